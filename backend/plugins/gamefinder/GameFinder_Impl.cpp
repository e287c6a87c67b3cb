/*
 * Connects named game finders on demand, runs searches on them and passes their services' events
 * on with the finder's name attached. _containers keeps one shared connection task per finder and
 * _searches one cancellation source per running search, both guarded by _mutex. A search reserves
 * its slot, waits for the finder's container, starts find on that scene's service and gives the
 * slot back when it ends. Connections are numbered, so late callbacks of an old one cannot remove
 * its successor.
 */
#include "plugins/gamefinder/GameFinder_Impl.h"

#include <stdexcept>
#include <vector>

#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "plugins/gamefinder/GameFinderService.h"
#include "plugins/users/UsersApi.h"
#include "scenes/Scene.h"

namespace Galewind::GameFinder {

namespace {

// Goes through the scene's own scope on each call, so it throws once that scope can no longer
// resolve the service; callers that run late must expect this.
std::shared_ptr<GameFinderService> serviceOf(const std::shared_ptr<GameFinderContainer>& container)
{
    return container->scene->dependencyResolver().resolve<GameFinderService>();
}

// Disconnecting already counts, so a request made during the teardown starts a new connection
// instead of getting the closing scene.
bool isLeaving(int32_t state)
{
    return state == ConnectionState::Disconnecting || state == ConnectionState::Disconnected;
}

}  // namespace

// The state handler captures the finder's name, the attempt and a weak reference, but not the
// container. It therefore does not keep the container alive, and the subscription can end here.
GameFinderContainer::~GameFinderContainer()
{
    if (sceneStateSubscription.is_subscribed()) {
        sceneStateSubscription.unsubscribe();
    }
}

GameFinder_Impl::GameFinder_Impl(std::weak_ptr<Users::UsersApi> users) : _users(std::move(users)) {}

// Removes the entry only if it still belongs to the given attempt. Say attempt 1 is disconnected
// and the finder connected again as attempt 2: a late state change from 1 finds 2 in the map and
// leaves it there.
void GameFinder_Impl::removeEntry(const std::string& gameFinder, uint64_t attempt)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto found = _containers.find(gameFinder);
    if (found != _containers.end() && found->second.attempt == attempt) {
        _containers.erase(found);
    }
}

GameFinder_Impl::ContainerTask GameFinder_Impl::finderContainer(const std::string& gameFinder,
                                                                pplx::cancellation_token token)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto found = _containers.find(gameFinder);
    if (found != _containers.end()) {
        // The task may be pending or finished. The caller shares it, and its own token has no
        // effect on a connection that another call started.
        return found->second.task;
    }
    const uint64_t attempt = ++_nextAttempt;
    // The lock stays held until the entry is stored. Concurrent callers thus share one connection,
    // and a continuation that fails quickly on another thread waits in removeEntry until there is
    // an entry to remove.
    ContainerTask task = connectFinderScene(gameFinder, attempt, token);
    _containers[gameFinder] = Entry{attempt, task};
    return task;
}

GameFinder_Impl::ContainerTask GameFinder_Impl::connectFinderScene(const std::string& gameFinder, uint64_t attempt,
                                                                   pplx::cancellation_token token)
{
    std::shared_ptr<Users::UsersApi> users = _users.lock();
    if (!users) {
        return pplx::task_from_exception<std::shared_ptr<GameFinderContainer>>(ObjectDeletedException("UsersApi"));
    }
    // The map owns the container through its task, and the container owns the subscriptions.
    // Handlers holding this object strongly would close that circle and keep it alive.
    const std::weak_ptr<GameFinder_Impl> weakSelf = weak_from_this();
    pplx::task<std::shared_ptr<Scene>> connecting;
    // An immediate throw is turned into a failed task, so it gets the same message and the same
    // cleanup as a connection that fails later.
    try {
        connecting = users->getSceneForService(FinderNames::serviceType, gameFinder, token);
    } catch (...) {
        connecting = pplx::task_from_exception<std::shared_ptr<Scene>>(std::current_exception());
    }
    return connecting
        .then([weakSelf, gameFinder, attempt](pplx::task<std::shared_ptr<Scene>> connected) {
            std::shared_ptr<Scene> scene;
            try {
                scene = connected.get();
            } catch (const std::exception& failure) {
                // For a finder "ranked" and the error "timeout" the text ends in "sceneName=ranked
                // reason=timeout". pplx's task_canceled is a std::exception too, so a canceled
                // connection also surfaces as this runtime_error.
                throw std::runtime_error("Failed to connect to game finder. sceneName=" + gameFinder +
                                         " reason=" + failure.what());
            }
            auto container = std::make_shared<GameFinderContainer>();
            container->scene = scene;
            container->sceneStateSubscription = scene->getConnectionStateChangedObservable().subscribe(
                [weakSelf, gameFinder, attempt](ConnectionState state) {
                    if (isLeaving(state.state)) {
                        if (std::shared_ptr<GameFinder_Impl> self = weakSelf.lock()) {
                            self->removeEntry(gameFinder, attempt);
                        }
                    }
                },
                [](std::exception_ptr) {});
            std::shared_ptr<GameFinderService> service = serviceOf(container);
            container->gameFoundSubscription = service->gameFound.subscribe([weakSelf, gameFinder](GameFinderResponse response) {
                if (std::shared_ptr<GameFinder_Impl> self = weakSelf.lock()) {
                    self->gameFound(GameFoundEvent{gameFinder, response.connectionToken, response.packet});
                }
            });
            container->statusSubscription = service->statusChanged.subscribe([weakSelf, gameFinder](GameFinderStatus status) {
                if (std::shared_ptr<GameFinder_Impl> self = weakSelf.lock()) {
                    self->statusChanged(GameFinderStatusChangedEvent{status, gameFinder});
                }
            });
            container->failureSubscription = service->findGameFailed.subscribe([weakSelf, gameFinder](std::string reason) {
                if (std::shared_ptr<GameFinder_Impl> self = weakSelf.lock()) {
                    self->findGameFailed(FindGameFailedEvent{reason, gameFinder});
                }
            });
            // The scene may have started leaving before the state subscription existed, in which
            // case the handler might not hear of it. Checking after subscribing closes that gap;
            // removing the entry twice does no harm.
            if (isLeaving(scene->getCurrentConnectionState().state)) {
                if (std::shared_ptr<GameFinder_Impl> self = weakSelf.lock()) {
                    self->removeEntry(gameFinder, attempt);
                }
            }
            return container;
        })
        .then([weakSelf, gameFinder, attempt](ContainerTask built) {
            try {
                return built.get();
            } catch (...) {
                if (std::shared_ptr<GameFinder_Impl> self = weakSelf.lock()) {
                    self->removeEntry(gameFinder, attempt);
                }
                throw;
            }
        });
}

pplx::task<void> GameFinder_Impl::findGame(const std::string& gameFinder, const std::string& provider,
                                           const StreamWriter& data, pplx::cancellation_token token)
{
    // Throws bad_weak_ptr for an object not owned by a shared pointer.
    const std::weak_ptr<GameFinder_Impl> weakSelf = shared_from_this();
    pplx::cancellation_token_source source;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_searches.count(gameFinder) != 0) {
            return pplx::task_from_exception<void>(
                std::runtime_error("A findGame request is already running for GameFinder '" + gameFinder + "'"));
        }
        // Reserved before connecting, so a second search is refused even while the first still
        // waits for its scene. Copies of a source share their state, so cancelling the stored one
        // reaches this search.
        _searches.emplace(gameFinder, source);
    }
    pplx::cancellation_token linked = source.get_token();
    // The search stops on either the caller's token or cancel(). The default token none() cannot
    // be canceled, so the search's own source is enough then.
    if (token.is_cancelable()) {
        const std::vector<pplx::cancellation_token> tokens{token, source.get_token()};
        linked = pplx::cancellation_token_source::create_linked_source(tokens.begin(), tokens.end()).get_token();
    }
    pplx::task<void> search =
        finderContainer(gameFinder, linked).then([linked, provider, data](std::shared_ptr<GameFinderContainer> container) {
            // A cancellation during the connection ends the search here, before the service leaves
            // Idle or anything is sent to the server.
            if (linked.is_canceled()) {
                pplx::cancel_current_task();
            }
            pplx::task<void> running = serviceOf(container)->find(provider, data, linked);
            // Registered after find has set Searching, because the service's cancel sends nothing
            // while idle. If the token was canceled in the meantime, pplx runs the callback at
            // once, so the request is not lost.
            linked.register_callback([container]() {
                try {
                    serviceOf(container)->cancel();
                } catch (...) {
                    // The scene's scope is gone: there is nothing to cancel on.
                }
            });
            return running;
        });
    // Runs on success, failure and cancellation alike. The slot is freed before get() rethrows, so
    // a caller that sees the error can search again at once.
    return search.then([weakSelf, gameFinder](pplx::task<void> outcome) {
        if (std::shared_ptr<GameFinder_Impl> self = weakSelf.lock()) {
            std::lock_guard<std::recursive_mutex> lock(self->_mutex);
            self->_searches.erase(gameFinder);
        }
        outcome.get();
    });
}

void GameFinder_Impl::cancel(const std::string& gameFinder)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto found = _searches.find(gameFinder);
    if (found != _searches.end()) {
        // The token's callbacks run on this thread, inside this call and with the lock held; the
        // recursive mutex lets them enter this object again. The slot stays until the search's
        // last continuation removes it.
        found->second.cancel();
    }
}

std::unordered_map<std::string, GameFinderStatusChangedEvent> GameFinder_Impl::finderStatuses()
{
    std::unordered_map<std::string, GameFinderStatusChangedEvent> statuses;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (const auto& [name, entry] : _containers) {
        GameFinderStatus status = GameFinderStatus::Connecting;
        if (entry.task.is_done()) {
            // get() does not block on a finished task, but it rethrows the error of a failed one,
            // which ends the whole query.
            status = serviceOf(entry.task.get())->status();
        }
        statuses[name] = GameFinderStatusChangedEvent{status, name};
    }
    return statuses;
}

pplx::task<void> GameFinder_Impl::connectFinder(const std::string& gameFinder, pplx::cancellation_token token)
{
    return finderContainer(gameFinder, token).then([](std::shared_ptr<GameFinderContainer>) {});
}

pplx::task<void> GameFinder_Impl::disconnectFinder(const std::string& gameFinder, pplx::cancellation_token token)
{
    ContainerTask task;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const auto found = _containers.find(gameFinder);
        if (found == _containers.end()) {
            return pplx::task_from_result();
        }
        task = found->second.task;
        // Removed before the scene closes, so a connectFinder issued meanwhile makes a new
        // connection. The disconnect itself runs outside the lock.
        _containers.erase(found);
    }
    // A connection still being made is awaited first and then closed. If it fails, this step is
    // skipped and the caller gets the connection's error.
    return task.then([token](std::shared_ptr<GameFinderContainer> container) { return container->scene->disconnect(token); });
}

Subscription GameFinder_Impl::onStatusChanged(std::function<void(GameFinderStatusChangedEvent)> handler)
{
    // One subscription covers all finders; the event's gameFinder field tells them apart.
    return statusChanged.subscribe(std::move(handler));
}

Subscription GameFinder_Impl::onGameFound(std::function<void(GameFoundEvent)> handler)
{
    return gameFound.subscribe(std::move(handler));
}

Subscription GameFinder_Impl::onFindGameFailed(std::function<void(FindGameFailedEvent)> handler)
{
    return findGameFailed.subscribe(std::move(handler));
}

pplx::task<std::map<std::string, int32_t>> GameFinder_Impl::getMetrics(const std::string& gameFinder,
                                                                      pplx::cancellation_token token)
{
    // Connects the finder first if it has no entry yet, so asking for metrics can open a scene
    // that then stays connected.
    return finderContainer(gameFinder, token).then([token](std::shared_ptr<GameFinderContainer> container) {
        return serviceOf(container)->getMetrics(token);
    });
}

}  // namespace Galewind::GameFinder
