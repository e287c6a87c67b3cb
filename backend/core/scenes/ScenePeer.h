// The peers of a scene that messages come from and go to, and the one that stands for the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <pplx/pplxtasks.h>

#include "scenes/Route.h"
#include "transport/Transport.h"

namespace Galewind {

class P2PTunnel;
class Scene_Impl;

using RouteMap = std::unordered_map<std::string, std::shared_ptr<Route>>;

class IScenePeer {
public:
    virtual ~IScenePeer() = default;
    virtual std::string id() const = 0;
    virtual uint8_t handle() const = 0;
    virtual std::string sceneId() const = 0;
    virtual std::shared_ptr<IConnection> connection() const = 0;
    virtual const RouteMap& routes() const = 0;
    virtual void send(const std::string& routeName, const StreamWriter& writer, int32_t priority, int32_t reliability,
                      const std::string& channelIdentifier) = 0;
    virtual pplx::task<void> disconnect(pplx::cancellation_token token) = 0;
};

// A peer of a scene reached over a peer-to-peer connection.
class IP2PScenePeer : public IScenePeer {
public:
    // A tunnel to the peer's game server `serverId` of this scene, delivered on the scene's
    // action dispatcher.
    virtual pplx::task<std::shared_ptr<P2PTunnel>> openP2PTunnel(const std::string& serverId,
                                                                 pplx::cancellation_token token) = 0;
    virtual std::string sessionId() const = 0;
    virtual bool isRelayed() const = 0;
};

// The scene's host: the handle the server gave the scene and the routes the host declared.
class ScenePeer : public IScenePeer {
public:
    ScenePeer(std::shared_ptr<IConnection> connection, uint8_t handle, RouteMap routes, std::weak_ptr<Scene_Impl> scene);

    std::string id() const override { return _connection->id(); }
    uint8_t handle() const override { return _handle; }
    std::string sceneId() const override;
    std::shared_ptr<IConnection> connection() const override { return _connection; }
    const RouteMap& routes() const override { return _routes; }
    void send(const std::string& routeName, const StreamWriter& writer, int32_t priority, int32_t reliability,
              const std::string& channelIdentifier) override;
    pplx::task<void> disconnect(pplx::cancellation_token token) override;

private:
    uint8_t _handle;
    RouteMap _routes;
    std::shared_ptr<IConnection> _connection;
    std::weak_ptr<Scene_Impl> _scene;
};

}  // namespace Galewind
