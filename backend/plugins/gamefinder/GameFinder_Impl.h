// The client's matchmaking: one container per finder name (its connected scene and the
// subscriptions to its service), at most one running search per finder name.
//
// The recursive mutex guards both maps: cancelling a search under it may run, on the same thread,
// continuations that take it again. Events are raised outside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <pplx/pplxtasks.h>

#include "foundation/Observable.h"
#include "plugins/gamefinder/GameFinderApi.h"

namespace Galewind {
class Scene;
namespace Users {
class UsersApi;
}
}  // namespace Galewind

namespace Galewind::GameFinder {

class GameFinderService;

struct GameFinderContainer {
    ~GameFinderContainer();

    std::shared_ptr<Scene> scene;
    Subscription gameFoundSubscription;
    Subscription statusSubscription;
    Subscription failureSubscription;
    rx::subscription sceneStateSubscription;
};

class GameFinder_Impl : public GameFinderApi, public std::enable_shared_from_this<GameFinder_Impl> {
public:
    explicit GameFinder_Impl(std::weak_ptr<Users::UsersApi> users);

    pplx::task<void> findGame(const std::string& gameFinder, const std::string& provider, const StreamWriter& data,
                              pplx::cancellation_token token = pplx::cancellation_token::none()) override;
    void cancel(const std::string& gameFinder) override;
    std::unordered_map<std::string, GameFinderStatusChangedEvent> finderStatuses() override;
    pplx::task<void> connectFinder(const std::string& gameFinder,
                                   pplx::cancellation_token token = pplx::cancellation_token::none()) override;
    pplx::task<void> disconnectFinder(const std::string& gameFinder,
                                      pplx::cancellation_token token = pplx::cancellation_token::none()) override;
    Subscription onStatusChanged(std::function<void(GameFinderStatusChangedEvent)> handler) override;
    Subscription onGameFound(std::function<void(GameFoundEvent)> handler) override;
    Subscription onFindGameFailed(std::function<void(FindGameFailedEvent)> handler) override;
    pplx::task<std::map<std::string, int32_t>> getMetrics(
        const std::string& gameFinder, pplx::cancellation_token token = pplx::cancellation_token::none()) override;

    Event<GameFinderStatusChangedEvent> statusChanged;
    Event<GameFoundEvent> gameFound;
    Event<FindGameFailedEvent> findGameFailed;

private:
    using ContainerTask = pplx::task<std::shared_ptr<GameFinderContainer>>;
    // A container map entry: the connection's task and the attempt that stored it. Only that
    // attempt's own watchers remove it, so a finder connected again after a disconnection keeps
    // its new entry when the old scene or attempt ends late.
    struct Entry {
        uint64_t attempt = 0;
        ContainerTask task;
    };

    ContainerTask finderContainer(const std::string& gameFinder, pplx::cancellation_token token);
    ContainerTask connectFinderScene(const std::string& gameFinder, uint64_t attempt, pplx::cancellation_token token);
    void removeEntry(const std::string& gameFinder, uint64_t attempt);

    std::weak_ptr<Users::UsersApi> _users;
    std::recursive_mutex _mutex;
    std::map<std::string, Entry> _containers;
    std::map<std::string, pplx::cancellation_token_source> _searches;
    uint64_t _nextAttempt = 0;
};

}  // namespace Galewind::GameFinder
