// One finder scene's side of matchmaking: sends the search and its cancellation, reads the pushed
// status updates and turns them into events.
//
// Update body ("gamefinder.update", from the scene host): one raw status byte; for 3 the session's
// connection token (msgpack text) and whatever the server appends; for 4 an optional reason text.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "plugins/gamefinder/GameFinderApi.h"

namespace Galewind {
class ILogger;
class RpcService;
class Scene;
}

namespace Galewind::GameFinder {

namespace FinderNames {
inline const std::string pluginName = "GameFinder";
inline const std::string pluginVersion = "202006091";
inline const std::string protocolKey = "galewind.plugins.gamefinder.protocol";
// Host metadata of a finder scene, and the service type the locator is asked for.
inline const std::string sceneKey = "galewind.plugins.gamefinder";
inline const std::string serviceType = "galewind.plugins.gamefinder";
inline const std::string find = "gamefinder.find";
inline const std::string getMetrics = "gamefinder.getmetrics";
inline const std::string cancel = "gamefinder.cancel";
inline const std::string update = "gamefinder.update";
}  // namespace FinderNames

class GameFinderService : public std::enable_shared_from_this<GameFinderService> {
public:
    GameFinderService(std::weak_ptr<Scene> scene, std::shared_ptr<RpcService> rpc, std::shared_ptr<ILogger> logger);
    // A search still under way ends as Failed (with its status event).
    ~GameFinderService();
    GameFinderService(const GameFinderService&) = delete;
    GameFinderService& operator=(const GameFinderService&) = delete;

    // Registers the update route; before the scene connects.
    void initialize();
    // Fails "Already finding a game !" unless idle.
    pplx::task<void> find(const std::string& provider, const StreamWriter& data, pplx::cancellation_token token);
    // Asks the server to cancel the running search; the server answers with status 5.
    void cancel();
    pplx::task<std::map<std::string, int32_t>> getMetrics(pplx::cancellation_token token);

    // The scene starts disconnecting: a search under way ends as Failed (no failure event).
    void onSceneDisconnecting();
    // One update body as the route delivers it.
    void handleUpdate(const std::shared_ptr<ScenePacket>& packet);

    GameFinderStatus status() const { return static_cast<GameFinderStatus>(_status.load()); }

    Event<GameFinderStatus> statusChanged;
    Event<GameFinderResponse> gameFound;
    Event<std::string> findGameFailed;

private:
    void setStatus(int32_t status);
    void endSearchOnLeave();

    std::weak_ptr<Scene> _scene;
    std::shared_ptr<RpcService> _rpc;
    std::shared_ptr<ILogger> _logger;
    std::atomic<int32_t> _status{static_cast<int32_t>(GameFinderStatus::Idle)};
};

}  // namespace Galewind::GameFinder
