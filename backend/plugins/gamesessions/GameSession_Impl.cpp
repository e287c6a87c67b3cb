/*
 * Joins a client to a game-session scene and forwards in-session requests to that scene's service.
 * connectToGameSession installs a fresh container, then chains tasks: connect the scene, fetch the
 * host information, set up peer-to-peer, wait for a role and, unless the role is host, wait for
 * the host to be ready. The service's events complete the container's completion events, which end
 * those two waits. Destroying the container cancels what is left of its attempt, so steps and
 * handlers hold it weakly. The in-session requests go through getSessionScene, so a connection has
 * to be started before them.
 */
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
#include "scenes/ScenePeer.h"
#include "p2p/P2PTunnels.h"

namespace Galewind::GameSessions::details {

namespace {

const char* const notConnected = "Not connected to any game session";

std::shared_ptr<GameSessionService> serviceOf(const std::shared_ptr<Scene>& scene)
{
    return scene->dependencyResolver().resolve<GameSessionService>();
}

// A null dispatcher gives default options, so callers can pass the result of a weak lock directly;
// the continuation then runs on the default scheduler instead of failing.
pplx::task_options optionsOn(const std::shared_ptr<IActionDispatcher>& dispatcher)
{
    return dispatcher ? pplx::task_options(pplx::scheduler_ptr(dispatcher)) : pplx::task_options();
}

// Falls back to the null logger when the scene's resolver throws for ILogger, so a scene without a
// logger does not make the connection step fail.
std::shared_ptr<ILogger> loggerOf(const std::shared_ptr<Scene>& scene)
{
    try {
        return scene->dependencyResolver().resolve<ILogger>();
    } catch (const DependencyResolutionException&) {
        return NullLogger::instance();
    }
}

// The task and its flag are copied together under one lock. A default-constructed pplx task throws
// when it is queried or continued, so `present` has to be tested before `task` is touched.
struct SceneTaskCopy {
    pplx::task<std::shared_ptr<Scene>> task;
    bool present = false;
};

SceneTaskCopy sceneTaskOf(const GameSessionContainer& container)
{
    std::lock_guard<std::mutex> lock(container.fieldsMutex);
    return {container.sceneTask, container.hasSceneTask};
}

}  // namespace

// The cancel comes first, so steps that were given this container's token stop before the
// host-ready wait is ended. If hostReady was already set, set_exception changes nothing and the
// wait returns normally. Otherwise the wait rethrows the stored cancellation and the catch absorbs
// it: pplx ends the process when a task's exception is destroyed without having been observed. The
// event is complete by then either way, so the wait has nothing to block on.
GameSessionContainer::~GameSessionContainer()
{
    cancellationSource.cancel();
    hostReady.set_exception(pplx::task_canceled());
    try {
        pplx::create_task(hostReady).wait();
    } catch (...) {
    }
}

// In the initialiser list `logger` names the parameter, not the member, so a null argument is
// replaced and the methods can log without a null check. The dispatcher and client are held weakly
// and have to be locked at each use.
GameSession_Impl::GameSession_Impl(std::shared_ptr<ILogger> logger, std::shared_ptr<ITokenHandler> tokenHandler,
                                   std::weak_ptr<IActionDispatcher> dispatcher, std::weak_ptr<IClient> client)
    : logger(logger ? std::move(logger) : NullLogger::instance()),
      tokenHandler(std::move(tokenHandler)),
      dispatcher(std::move(dispatcher)),
      client(std::move(client))
{
}

// Returns a strong copy, so the container outlives a concurrent drop while the caller uses it. If
// the caller turns out to be the last holder, the container's destructor runs on the caller's
// thread.
std::shared_ptr<GameSessionContainer> GameSession_Impl::currentContainer() const
{
    std::lock_guard<std::mutex> lock(_containerMutex);
    return container;
}

// Finished covers failed and cancelled as well as succeeded: is_done only promises that get() will
// not block. Callers that go on to read the task's result must therefore be ready for it to throw.
std::shared_ptr<GameSessionContainer> GameSession_Impl::finishedContainer() const
{
    std::shared_ptr<GameSessionContainer> current = currentContainer();
    if (!current) {
        return nullptr;
    }
    const SceneTaskCopy copy = sceneTaskOf(*current);
    if (!copy.present || !copy.task.is_done()) {
        return nullptr;
    }
    return current;
}

// The pointer is moved out under the lock and released after it. The container's destructor
// cancels a token source, and callbacks run by that cancel may come back for _containerMutex,
// which is not recursive.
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

void GameSession_Impl::dropContainerIf(const std::weak_ptr<GameSessionContainer>& expected)
{
    std::shared_ptr<GameSessionContainer> dropped;
    {
        std::lock_guard<std::mutex> lock(_containerMutex);
        // Neither pointer ordering before the other means both share one control block, a test
        // that works even when `expected` has expired and takes no extra strong reference under
        // the lock. For example, if attempt A's token is cancelled after attempt B replaced it,
        // the owners differ and B stays.
        if (container && !expected.owner_before(container) && !container.owner_before(expected)) {
            dropped = std::move(container);
            container.reset();
        }
    }
}

// The connection's mutex is released before dropContainerIf takes _containerMutex, so the two are
// never nested here. A new connection may slip in between them; passing `current` makes the drop
// check again that it is still the installed container.
void GameSession_Impl::dropContainerOf(const std::shared_ptr<Scene>& scene)
{
    std::shared_ptr<GameSessionContainer> current = currentContainer();
    if (!current) {
        return;
    }
    bool ofScene = false;
    {
        std::lock_guard<std::mutex> lock(current->connection->mutex);
        ofScene = current->connection->scene.lock() == scene;
    }
    if (ofScene) {
        dropContainerIf(current);
    }
}

// Without a session the task succeeds with a null scene instead of failing, so callers have to
// test the result. While a connection is under way the task completes only when that connection's
// scene task does, and it carries that task's failure.
pplx::task<std::shared_ptr<Scene>> GameSession_Impl::getSessionScene(pplx::cancellation_token ct)
{
    std::shared_ptr<GameSessionContainer> current = currentContainer();
    if (!current) {
        return pplx::task_from_result(std::shared_ptr<Scene>());
    }
    // A container whose token did not decode has no scene task: no session.
    const SceneTaskCopy copy = sceneTaskOf(*current);
    if (!copy.present) {
        return pplx::task_from_result(std::shared_ptr<Scene>());
    }
    // The pass-through continuation ties `ct` to this caller's wait alone: cancelling it cancels
    // the returned task, while the shared scene task carries on for its other users.
    return copy.task.then([](std::shared_ptr<Scene> scene) { return scene; }, ct);
}

pplx::task<GameSessionConnectionParameters> GameSession_Impl::connectToGameSession(const std::string& token,
                                                                                   const std::string& endpoint,
                                                                                   bool useTunnel,
                                                                                   pplx::cancellation_token ct)
{
    using Parameters = GameSessionConnectionParameters;
    // This check and the client check below come before the container is swapped, so a call
    // refused here leaves an existing session untouched.
    if (token.empty()) {
        return pplx::task_from_exception<Parameters>(std::runtime_error("Empty connection token"));
    }
    // Held only while the task chain is being built, not until the connection completes. A second
    // call can therefore start while the first is still connecting, and it replaces the first
    // one's container.
    std::lock_guard<std::mutex> connecting(_connectMutex);
    std::shared_ptr<IClient> connectingClient = client.lock();
    if (!connectingClient) {
        return pplx::task_from_exception<Parameters>(ObjectDeletedException("IClient"));
    }
    std::shared_ptr<IActionDispatcher> finalScheduler =
        connectingClient->dependencyResolver().resolve<IActionDispatcher>();

    // The container is installed before its scene task exists. Until the task is stored further
    // down, hasSceneTask is false and other threads see no session.
    auto attempt = std::make_shared<GameSessionContainer>();
    attempt->endpoint = endpoint;
    std::shared_ptr<GameSessionContainer> previous;
    {
        std::lock_guard<std::mutex> lock(_containerMutex);
        previous = std::move(container);
        container = attempt;
    }
    // The previous attempt's remaining work ends here when this was its last holder; its scene stays.
    previous.reset();

    // Handlers and steps capture weak pointers only. A strong one would keep the container alive
    // after it is dropped, and since its destructor does the cancelling, the attempt would carry
    // on.
    const std::weak_ptr<GameSession_Impl> weakSelf = weak_from_this();
    const std::weak_ptr<GameSessionContainer> weakAttempt = attempt;
    // Only a token that comes from a source accepts a callback. If `ct` is already cancelled the
    // callback runs at once, inside this call with _connectMutex held; that works because
    // dropContainerIf takes only _containerMutex.
    if (ct.is_cancelable()) {
        // Only this call's container: a later connection is not this token's to end.
        ct.register_callback([weakSelf, weakAttempt] {
            if (std::shared_ptr<GameSession_Impl> self = weakSelf.lock()) {
                self->dropContainerIf(weakAttempt);
            }
        });
    }

    if (!token.empty() && token.front() == '{') {
        tokenHandler->decodeEndpointToken(token);
    } else {
        tokenHandler->decodeToken(token);
    }

    // The steps below get the container's token, not `ct`. Cancelling `ct` reaches them
    // indirectly: the callback drops the container, the last release runs its destructor, and that
    // cancels this token.
    const pplx::cancellation_token connectionToken = attempt->cancellationSource.get_token();
    const std::shared_ptr<ConnectionScene> connection = attempt->connection;

    // Records the scene and subscribes to its service ahead of the P2P token request, so a role
    // announced during the peer-to-peer set-up finds its handler in place. If the container was
    // dropped meanwhile, it throws a cancellation instead of subscribing for a dead attempt.
    auto initializer = [weakSelf, weakAttempt, useTunnel](std::shared_ptr<Scene> scene) {
        std::shared_ptr<GameSessionContainer> current = weakAttempt.lock();
        if (!current) {
            throw pplx::task_canceled();
        }
        std::shared_ptr<GameSessionService> service = serviceOf(scene);
        {
            std::lock_guard<std::mutex> lock(current->connection->mutex);
            current->connection->scene = scene;
        }
        current->roleSubscription = service->onRoleReceived.subscribe(
            [weakSelf, weakAttempt, useTunnel](std::string hostData, P2PRole role) {
                std::shared_ptr<GameSession_Impl> self = weakSelf.lock();
                std::shared_ptr<GameSessionContainer> held = weakAttempt.lock();
                // A client using a tunnel gets its parameters from the tunnel handler, because its
                // endpoint is the tunnel's and not the one passed in. With useTunnel true, a Host
                // role continues here and a Client role returns; with useTunnel false both
                // continue and take the container's endpoint.
                if (!self || !held || (role == P2PRole::Client && useTunnel)) {
                    return;
                }
                Parameters parameters;
                parameters.isHost = role == P2PRole::Host;
                parameters.endpoint = held->endpoint;
                parameters.hostData = hostData;
                self->onRoleReceived(parameters);
                // A completion event keeps its first value and ignores later ones, so a repeated
                // role still raises the session's event but cannot change what the connect call
                // returns.
                held->connectionParameters.set(parameters);
            });
        if (useTunnel) {
            current->tunnelSubscription = service->onTunnelOpened.subscribe(
                [weakSelf, weakAttempt](std::string hostData, std::shared_ptr<P2PTunnel> tunnel) {
                    std::shared_ptr<GameSession_Impl> self = weakSelf.lock();
                    std::shared_ptr<GameSessionContainer> held = weakAttempt.lock();
                    if (!self || !held || !tunnel) {
                        return;
                    }
                    Parameters parameters;
                    // The endpoint joins address and port with a colon: address "host" and port
                    // 7777 give "host:7777".
                    parameters.endpoint = tunnel->address + ":" + std::to_string(tunnel->port);
                    parameters.hostData = hostData;
                    self->onTunnelOpened(parameters);
                    held->connectionParameters.set(parameters);
                });
        }
        current->allPlayersReadySubscription = service->onAllPlayersReady.subscribe([weakSelf] {
            if (std::shared_ptr<GameSession_Impl> self = weakSelf.lock()) {
                self->onAllPlayersReady();
            }
        });
        // Copies of a completion event share one state, so the handler can complete the
        // container's event without holding the container.
        pplx::task_completion_event<void> hostReady = current->hostReady;
        current->playerStateSubscription = service->onPlayerStateChanged.subscribe(
            [weakSelf, hostReady](SessionPlayer player, std::string data) {
                std::shared_ptr<GameSession_Impl> self = weakSelf.lock();
                if (!self) {
                    return;
                }
                self->onPlayerStateChanged(player, data);
                // Only a host's record with status 2 ends the client's wait; other updates are
                // just passed on to subscribers. Later matching updates set an event that is
                // already complete, which has no effect.
                if (player.isHost && player.status == 2) {
                    hostReady.set();
                }
            });
    };

    pplx::task<std::shared_ptr<Scene>> sceneTask =
        connectingClient->connectToPrivateScene(token, initializer, connectionToken)
            .then(
                [weakSelf, weakAttempt, connection, useTunnel,
                 connectionToken](std::shared_ptr<Scene> scene) -> pplx::task<std::shared_ptr<Scene>> {
                    std::shared_ptr<GameSession_Impl> self = weakSelf.lock();
                    if (!self) {
                        throw ObjectDeletedException("GameSession");
                    }
                    {
                        std::lock_guard<std::mutex> lock(connection->mutex);
                        // True only if the initializer of this attempt recorded the very scene
                        // that came back. If it did not run, the recorded pointer is empty, the
                        // comparison is false, and disconnectFailed will leave that scene
                        // connected.
                        connection->connected = connection->scene.lock() == scene;
                    }
                    self->logger->log(LogLevel::Debug, "GameSession", "Requesting P2P token", "");
                    std::shared_ptr<GameSessionService> service = serviceOf(scene);
                    // A scene that already applied its host information would give this attempt no role.
                    if (service->hostInformationApplied()) {
                        throw std::runtime_error("The game session scene " + scene->id() +
                                                 " already applied its host information");
                    }
                    return service->getP2PToken(connectionToken)
                        .then(
                            [scene, useTunnel, connectionToken](pplx::task<HostInfosMessage> answer) {
                                std::shared_ptr<GameSessionService> service = serviceOf(scene);
                                std::shared_ptr<ILogger> sceneLogger = loggerOf(scene);
                                HostInfosMessage hostInfos;
                                try {
                                    hostInfos = answer.get();
                                } catch (const std::exception& failure) {
                                    throw std::runtime_error(std::string("Cannot get p2pToken : ") + failure.what());
                                }
                                sceneLogger->log(LogLevel::Debug, "GameSession", "Initialize P2Ps", "");
                                return service->initializeP2P(hostInfos, useTunnel, connectionToken);
                            },
                            connectionToken)
                        .then(
                            [weakAttempt, scene](std::shared_ptr<IP2PScenePeer> peer) {
                                std::shared_ptr<GameSessionContainer> held = weakAttempt.lock();
                                if (!held) {
                                    throw pplx::task_canceled();
                                }
                                {
                                    std::lock_guard<std::mutex> lock(held->fieldsMutex);
                                    held->hostPeer = peer;
                                }
                                // Without a host peer the wait for the host ends at once, so a
                                // non-host caller gets its parameters as soon as its role arrives,
                                // whatever the player updates say.
                                if (!peer) {
                                    held->hostReady.set();
                                }
                                return scene;
                            },
                            connectionToken);
                },
                connectionToken);
    {
        // The accessors read these two fields from other threads, so both are written under the
        // lock and a reader never sees the flag without the task.
        std::lock_guard<std::mutex> lock(attempt->fieldsMutex);
        attempt->sceneTask = sceneTask;
        attempt->hasSceneTask = true;
    }
    // From here the session's `container` member is the lasting owner. If the container was
    // already dropped, by a cancelled `ct` for instance, this release destroys it and cancels the
    // chain.
    attempt.reset();

    return sceneTask
        .then([weakSelf, weakAttempt, connectionToken](std::shared_ptr<Scene>) -> pplx::task<Parameters> {
            std::shared_ptr<GameSessionContainer> held = weakAttempt.lock();
            std::shared_ptr<GameSession_Impl> self = weakSelf.lock();
            if (!held || !self) {
                throw pplx::task_canceled();
            }
            self->logger->log(LogLevel::Info, "GameSession", "Waiting role", "");
            // The event is copied out so that the waits below need no hold on the container.
            // Dropping it can then destroy it and cancel them through connectionToken.
            pplx::task_completion_event<void> hostReady = held->hostReady;
            pplx::task<Parameters> role =
                pplx::create_task(held->connectionParameters, pplx::task_options(connectionToken));
            held.reset();
            return role.then(
                [weakSelf, hostReady, connectionToken](Parameters parameters) -> pplx::task<Parameters> {
                    // The host does not wait for itself. Any other role goes on to wait for
                    // hostReady, which a null host peer, the host's status update or the
                    // container's destruction completes.
                    if (parameters.isHost) {
                        return pplx::task_from_result(parameters);
                    }
                    if (std::shared_ptr<GameSession_Impl> self = weakSelf.lock()) {
                        self->logger->log(LogLevel::Info, "GameSession", "Waiting host is ready", "");
                    }
                    return pplx::create_task(hostReady, pplx::task_options(connectionToken))
                        .then([weakSelf, parameters] {
                            if (std::shared_ptr<GameSession_Impl> self = weakSelf.lock()) {
                                self->logger->log(LogLevel::Info, "GameSession", "Host is ready", "");
                            }
                            return parameters;
                        });
                });
        })
        .then(
            [weakSelf, weakAttempt, connection, finalScheduler](pplx::task<Parameters> finished) -> pplx::task<Parameters> {
                // This step takes the task and no cancellation token, so it runs after success,
                // failure and cancellation alike. On success the parameters pass through;
                // otherwise the attempt is cleaned up before the caller learns of the failure.
                try {
                    return pplx::task_from_result(finished.get());
                } catch (...) {
                    // Saved here because the rethrow happens in a later continuation, after this
                    // catch block has ended.
                    const std::exception_ptr failure = std::current_exception();
                    std::shared_ptr<GameSession_Impl> self = weakSelf.lock();
                    if (!self) {
                        std::rethrow_exception(failure);
                    }
                    // The continuation keeps the logger itself, as the session may be gone by the
                    // time the disconnection finishes.
                    const std::shared_ptr<ILogger> sessionLogger = self->logger;
                    return self->disconnectFailed(weakAttempt, connection)
                        .then(
                            [sessionLogger, failure](pplx::task<void> cleaned) -> Parameters {
                                try {
                                    cleaned.get();
                                } catch (const std::exception& cleanup) {
                                    sessionLogger->log(LogLevel::Warn, "GameSessionConnection",
                                                       "Cannot disconnect from game session after connection "
                                                       "timeout or cancel.",
                                                       cleanup.what());
                                } catch (...) {
                                }
                                // The caller receives the connection's own failure even when the
                                // clean-up failed too; the clean-up's failure is at most logged.
                                std::rethrow_exception(failure);
                            },
                            optionsOn(finalScheduler));
                }
            },
            optionsOn(finalScheduler));
}

// Works from the shared ConnectionScene because the container may already be destroyed. The scene
// is disconnected only when this attempt connected it and it still exists; otherwise the task
// completes at once.
pplx::task<void> GameSession_Impl::disconnectFailed(const std::weak_ptr<GameSessionContainer>& failed,
                                                    const std::shared_ptr<ConnectionScene>& connection)
{
    std::shared_ptr<Scene> scene;
    {
        std::lock_guard<std::mutex> lock(connection->mutex);
        if (connection->connected) {
            scene = connection->scene.lock();
        }
    }
    dropContainerIf(failed);
    if (!scene) {
        return pplx::task_from_result();
    }
    logger->log(LogLevel::Info, "GameSession", "Disconnecting from previous games session", scene->id());
    try {
        // Uses no cancellation token, since the attempt's own may be the one already cancelled and
        // the disconnection still has to go out.
        return serviceOf(scene)->disconnect(pplx::cancellation_token::none());
    } catch (const std::exception& failure) {
        // A synchronous failure is returned as a failed task. Thrown from here, it would skip the
        // continuation that rethrows the original failure and would take its place.
        return pplx::task_from_exception<void>(std::runtime_error(failure.what()));
    }
}

// The task completes once playerReady has returned on the dispatcher, which says nothing about the
// server having received it. A failed connection surfaces here as its own exception, and a missing
// one as the not-connected error.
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
    // `ct` is used twice: it bounds the wait for the scene, then goes to the service to bound the
    // request itself.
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

pplx::task<std::shared_ptr<IP2PScenePeer>> GameSession_Impl::openP2PConnectionToPeer(const SessionId& sessionId,
                                                                                     pplx::cancellation_token ct)
{
    std::shared_ptr<IActionDispatcher> scheduler = dispatcher.lock();
    if (!scheduler) {
        return pplx::task_from_exception<std::shared_ptr<IP2PScenePeer>>(ObjectDeletedException("IActionDispatcher"));
    }
    using Target = std::pair<std::shared_ptr<Scene>, std::string>;
    return getSessionScene(ct)
        .then([sessionId](std::shared_ptr<Scene> scene) {
            if (!scene) {
                throw std::runtime_error("Not connected to a game session");
            }
            return serviceOf(scene)->createP2PToken(sessionId).then(
                [scene](std::string p2pToken) { return Target(scene, p2pToken); });
        })
        .then([ct](Target target) { return target.first->openP2PConnection(target.second, ct); },
              optionsOn(scheduler));
}

// Waits for a connection still under way before disconnecting it. No session, or a connection that
// failed, counts as already disconnected: the container is dropped and the task succeeds. Only a
// failure inside the task returned by the service reaches the caller.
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
                // The service is resolved before the container goes, and the local pointers keep
                // scene and service alive through the drop. Dropping first cancels the attempt's
                // remaining steps before the disconnection starts. If the session object itself is
                // gone, the scene is still disconnected.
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
        // Does not block, since finishedContainer returned only a container whose scene task is
        // done. A failed connection throws here and is reported as no scene.
        return sceneTaskOf(*finished).task.get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<IP2PScenePeer> GameSession_Impl::hostPeer()
{
    std::shared_ptr<GameSessionContainer> finished = finishedContainer();
    if (!finished) {
        return nullptr;
    }
    // The peer is written by a connection step on another thread, hence the lock. It stays null
    // when the attempt failed before storing one or when the set-up gave none.
    std::lock_guard<std::mutex> lock(finished->fieldsMutex);
    return finished->hostPeer;
}

bool GameSession_Impl::isHost()
{
    std::shared_ptr<GameSessionContainer> finished = finishedContainer();
    if (!finished) {
        return false;
    }
    try {
        std::shared_ptr<Scene> connected = sceneTaskOf(*finished).task.get();
        // The role is read from the scene's service at each call, so nothing here has to be kept
        // in step with it. No session, an unfinished connection and a failed one all answer false.
        return connected && serviceOf(connected)->p2pRole() == P2PRole::Host;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Galewind::GameSessions::details
