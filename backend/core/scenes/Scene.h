// A scene: one room on a server that the client joined over a connection, with its routes, its
// connection state and the stream of its state changes, and the scope of its per-scene services.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "foundation/Observable.h"
#include "scenes/Route.h"
#include "scenes/SceneAddress.h"
#include "transport/Transport.h"

namespace Galewind {

class Scene {
public:
    virtual ~Scene() = default;
    virtual void addRoute(const std::string& routeName, std::function<void(std::shared_ptr<ScenePacket>)> handler,
                          const RouteOptions& options = {}) = 0;
    virtual ConnectionState getCurrentConnectionState() = 0;
    virtual rx::observable<ConnectionState> getConnectionStateChangedObservable() = 0;
    virtual std::string id() const = 0;
    virtual SceneAddress address() const = 0;
    virtual std::string getHostMetadata(const std::string& key) const = 0;
    virtual std::weak_ptr<IConnection> hostConnection() const = 0;
    virtual std::vector<std::shared_ptr<Route>> localRoutes() = 0;
    virtual std::vector<std::shared_ptr<Route>> remoteRoutes() = 0;
    virtual rx::observable<std::shared_ptr<ScenePacket>> onMessage(const std::string& routeName,
                                                                   const RouteOptions& options = {}) = 0;
    virtual DependencyScope& dependencyResolver() = 0;
    virtual const std::map<std::string, std::string>& hostMetadata() const = 0;
};

class Scene_Impl;
class Route;

// What a scene needs of the client that made it: the two halves of the client's scene sequences.
class ISceneClient {
public:
    virtual ~ISceneClient() = default;
    virtual pplx::task<void> connectToScene(std::shared_ptr<Scene_Impl> scene, const std::string& token,
                                            std::vector<std::shared_ptr<Route>> localRoutes,
                                            pplx::cancellation_token cancellation) = 0;
    virtual pplx::task<void> disconnectScene(std::shared_ptr<Scene_Impl> scene, bool requestedByServer,
                                             const std::string& reason, pplx::cancellation_token token) = 0;
};

}  // namespace Galewind
