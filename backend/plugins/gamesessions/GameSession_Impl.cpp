#include "plugins/gamesessions/GameSession_Impl.h"

#include <stdexcept>

#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "http/TokenHandler.h"
#include "plugins/gamesessions/GameSessionService.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Scene.h"

namespace Galewind::GameSessions::details {

namespace {

const char* const notConnected = "Not connected to any game session";

std::shared_ptr<GameSessionService> serviceOf(const std::shared_ptr<Scene>& scene)
{
    return scene->dependencyResolver().resolve<GameSessionService>();
}

pplx::task_options optionsOn(const std::shared_ptr<IActionDispatcher>& dispatcher)
{
    return dispatcher ? pplx::task_options(pplx::scheduler_ptr(dispatcher)) : pplx::task_options();
}

}  // namespace

GameSessionContainer::~GameSessionContainer()
{
    cancellationSource.cancel();
    hostReady.set_exception(pplx::task_canceled());
    try {
        pplx::create_task(hostReady).wait();
    } catch (...) {
    }
}

GameSession_Impl::GameSession_Impl(std::shared_ptr<ILogger> logger, std::shared_ptr<ITokenHandler> tokenHandler,
                                   std::weak_ptr<IActionDispatcher> dispatcher, std::weak_ptr<IClient> client)
    : logger(logger ? std::move(logger) : NullLogger::instance()),
      tokenHandler(std::move(tokenHandler)),
      dispatcher(std::move(dispatcher)),
      client(std::move(client))
{
}

std::shared_ptr<GameSessionContainer> GameSession_Impl::currentContainer() const
{
    std::lock_guard<std::mutex> lock(_containerMutex);
    return container;
}

std::shared_ptr<GameSessionContainer> GameSession_Impl::finishedContainer() const
{
    std::shared_ptr<GameSessionContainer> current = currentContainer();
    if (!current || !current->hasSceneTask || !current->sceneTask.is_done()) {
        return nullptr;
    }
    return current;
}

void GameSession_Impl::dropContainer()
{
    std::shared_ptr<GameSessionContainer> dropped;
    {
        std::lock_guard<std::mutex> lock(_containerMutex);
        dropped = std::move(container);
        container.reset();
    }
    // The last holder's destructor runs here, outside the lock.
}

pplx::task<std::shared_ptr<Scene>> GameSession_Impl::getSessionScene(pplx::cancellation_token ct)
{
    std::shared_ptr<GameSessionContainer> current = currentContainer();
    if (!current || !current->hasSceneTask) {
        return pplx::task_from_result(std::shared_ptr<Scene>());
    }
    return current->sceneTask.then([](std::shared_ptr<Scene> scene) { return scene; }, ct);
}

pplx::task<GameSessionConnectionParameters> GameSession_Impl::connectToGameSession(const std::string&,
                                                                                   const std::string&, bool,
                                                                                   pplx::cancellation_token)
{
    return pplx::task_from_exception<GameSessionConnectionParameters>(
        std::runtime_error("The game-session connection is not available"));
}

pplx::task<void> GameSession_Impl::setPlayerReady(const std::string& data, pplx::cancellation_token ct)
{
    std::shared_ptr<IActionDispatcher> scheduler = dispatcher.lock();
    if (!scheduler) {
        return pplx::task_from_exception<void>(ObjectDeletedException("IActionDispatcher"));
    }
    return getSessionScene(ct).then(
        [data](std::shared_ptr<Scene> scene) {
            if (!scene) {
                throw std::runtime_error(notConnected);
            }
            serviceOf(scene)->playerReady(data);
        },
        optionsOn(scheduler));
}

pplx::task<std::vector<Team>> GameSession_Impl::getTeams(pplx::cancellation_token ct)
{
    std::shared_ptr<IActionDispatcher> scheduler = dispatcher.lock();
    if (!scheduler) {
        return pplx::task_from_exception<std::vector<Team>>(ObjectDeletedException("IActionDispatcher"));
    }
    return getSessionScene(ct).then(
        [ct](std::shared_ptr<Scene> scene) {
            if (!scene) {
                throw std::runtime_error(notConnected);
            }
            return serviceOf(scene)->getTeams(ct);
        },
        optionsOn(scheduler));
}

pplx::task<std::shared_ptr<ScenePacket>> GameSession_Impl::postResults(const StreamWriter& writer,
                                                                       pplx::cancellation_token ct)
{
    return getSessionScene(ct).then(
        [writer, ct](std::shared_ptr<Scene> scene) {
            if (!scene) {
                throw std::runtime_error(notConnected);
            }
            return serviceOf(scene)->postResults(writer, ct);
        },
        optionsOn(dispatcher.lock()));
}

pplx::task<std::string> GameSession_Impl::getUserFromBearerToken(const std::string& token,
                                                                 pplx::cancellation_token ct)
{
    return getSessionScene(ct).then([token, ct](std::shared_ptr<Scene> scene) {
        if (!scene) {
            throw std::runtime_error(notConnected);
        }
        return serviceOf(scene)->getUserFromBearerToken(token, ct);
    });
}

pplx::task<std::shared_ptr<IP2PScenePeer>> GameSession_Impl::openP2PConnectionToPeer(const SessionId&,
                                                                                     pplx::cancellation_token)
{
    return pplx::task_from_exception<std::shared_ptr<IP2PScenePeer>>(
        std::runtime_error("Not connected to a game session"));
}

pplx::task<void> GameSession_Impl::disconnectFromGameSession(pplx::cancellation_token ct)
{
    const std::weak_ptr<GameSession_Impl> weakSelf = weak_from_this();
    return getSessionScene(ct).then(
        [weakSelf, ct](pplx::task<std::shared_ptr<Scene>> finished) -> pplx::task<void> {
            std::shared_ptr<GameSession_Impl> self = weakSelf.lock();
            try {
                std::shared_ptr<Scene> scene = finished.get();
                if (!scene) {
                    if (self) {
                        self->dropContainer();
                    }
                    return pplx::task_from_result();
                }
                if (self) {
                    self->logger->log(LogLevel::Info, "GameSession", "Disconnecting from previous games session",
                                      scene->id());
                }
                std::shared_ptr<GameSessionService> service = serviceOf(scene);
                if (self) {
                    self->dropContainer();
                }
                return service->disconnect(ct);
            } catch (const std::exception&) {
                if (self) {
                    self->dropContainer();
                }
                return pplx::task_from_result();
            }
        },
        optionsOn(dispatcher.lock()));
}

std::shared_ptr<Scene> GameSession_Impl::scene()
{
    std::shared_ptr<GameSessionContainer> finished = finishedContainer();
    if (!finished) {
        return nullptr;
    }
    try {
        return finished->sceneTask.get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<IP2PScenePeer> GameSession_Impl::hostPeer()
{
    std::shared_ptr<GameSessionContainer> finished = finishedContainer();
    return finished ? finished->hostPeer : nullptr;
}

bool GameSession_Impl::isHost()
{
    std::shared_ptr<GameSessionContainer> finished = finishedContainer();
    if (!finished) {
        return false;
    }
    try {
        std::shared_ptr<Scene> connected = finished->sceneTask.get();
        return connected && serviceOf(connected)->p2pRole() == P2PRole::Host;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Galewind::GameSessions::details
