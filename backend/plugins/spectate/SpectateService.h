// One spectate scene's service: the frames the scene host pushes, as an event, and the scene's
// RpcService, through which the game calls the spectate procedures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/Event.h"
#include "plugins/spectate/SpectateFrames.h"

namespace Galewind {
class ILogger;
class RpcService;
class Scene;
struct ScenePacket;
}

namespace Galewind::Spectate {

namespace SpectateNames {
inline const std::string pluginName = "Spectate";
inline const std::string pluginVersion = "1.0.0";
inline const std::string sceneKey = "galewind.spectate";
// Both the route of pushed frames (to the client) and the procedure a player sends them with.
inline const std::string sendFrames = "Spectate.SendFrames";
inline const std::string subscribeToFrames = "Spectate.SubscribeToFrames";
inline const std::string getFrames = "Spectate.GetFrames";
inline const std::string stop = "Spectate.Stop";
}  // namespace SpectateNames

class SpectateService : public std::enable_shared_from_this<SpectateService> {
public:
    SpectateService(std::shared_ptr<ILogger> logger, std::shared_ptr<RpcService> rpc);
    SpectateService(const SpectateService&) = delete;
    SpectateService& operator=(const SpectateService&) = delete;

    // Registers the pushed-frames route; before the scene connects.
    void initialize(const std::shared_ptr<Scene>& scene);
    std::shared_ptr<RpcService> rpcService() const { return _rpc; }
    // One pushed body: raises the frames event, or throws msgpack's type error and raises nothing.
    void handleFrames(const std::shared_ptr<ScenePacket>& packet);

    Event<std::vector<Frame>> onFramesReceived;

private:
    std::shared_ptr<RpcService> _rpc;
    std::shared_ptr<ILogger> _logger;
};

}  // namespace Galewind::Spectate
