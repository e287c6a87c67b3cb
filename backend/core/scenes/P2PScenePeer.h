// A peer of a scene reached over a direct peer-to-peer connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/Observable.h"
#include "p2p/P2PMessages.h"
#include "scenes/ScenePeer.h"

namespace Galewind {

class P2PService;
class RequestProcessor;
class Scene_Impl;

class P2PScenePeer : public IP2PScenePeer {
public:
    // The message is the remote side's join message: its handle and routes are the peer's.
    // Throws std::runtime_error "Connection cannot be null" without a connection.
    P2PScenePeer(std::weak_ptr<Scene_Impl> scene, std::shared_ptr<IConnection> connection,
                 std::shared_ptr<P2PService> p2pService, std::shared_ptr<RequestProcessor> requests,
                 P2PConnectToSceneMessage message);
    ~P2PScenePeer() override;
    P2PScenePeer(const P2PScenePeer&) = delete;
    P2PScenePeer& operator=(const P2PScenePeer&) = delete;

    std::string id() const override { return _connection->id(); }
    uint8_t handle() const override { return _handle; }
    std::string sceneId() const override;
    std::shared_ptr<IConnection> connection() const override { return _connection; }
    const RouteMap& routes() const override { return _routes; }
    // Through the scene's send, to this peer alone.
    void send(const std::string& routeName, const StreamWriter& writer, int32_t priority, int32_t reliability,
              const std::string& channelIdentifier) override;
    // Leaves the scene's peers, then tells the peer (request 135) and ends with its answer.
    pplx::task<void> disconnect(pplx::cancellation_token token) override;
    // The peer's tunnel server "<scene id>.<serverId>".
    pplx::task<std::shared_ptr<P2PTunnel>> openP2PTunnel(const std::string& serverId,
                                                         pplx::cancellation_token token) override;
    std::string sessionId() const override { return id(); }
    bool isRelayed() const override;

private:
    uint8_t _handle;
    TextMap _metadata;
    RouteMap _routes;
    std::shared_ptr<IConnection> _connection;
    std::weak_ptr<Scene_Impl> _scene;
    std::shared_ptr<P2PService> _p2pService;
    std::shared_ptr<RequestProcessor> _requests;
    rx::subscription _connectionStateSubscription;
};

}  // namespace Galewind
