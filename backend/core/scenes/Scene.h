// A scene: one room on a server that the client joined over a connection, with its routes, its
// connection state and the stream of its state changes, and the scope of its per-scene services.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "foundation/Observable.h"
#include "scenes/Route.h"
#include "scenes/SceneAddress.h"
#include "scenes/ScenePeer.h"
#include "transport/PeerFilter.h"
#include "transport/Transport.h"

namespace Galewind {

class Scene {
public:
    virtual ~Scene() = default;
    // Takes the peer-to-peer peers down, then the scene off the server; every call shares one task.
    virtual pplx::task<void> disconnect(pplx::cancellation_token token = pplx::cancellation_token::none()) = 0;
    virtual void addRoute(const std::string& routeName, std::function<void(std::shared_ptr<ScenePacket>)> handler,
                          const RouteOptions& options = {}) = 0;
    // Declares a route that accepts `originFilter` and carries `metadata`, delivered through the
    // scene's action dispatcher; the scene's refusals pass on. A message whose handler throws is
    // logged (Warn, "Scene") and dropped, and the route goes on.
    void addRoute(const std::string& routeName, const std::function<void(std::shared_ptr<ScenePacket>)>& handler,
                  int32_t originFilter, const std::map<std::string, std::string>& metadata);
    // To the host, on a route the host declared.
    virtual void send(const std::string& routeName, const StreamWriter& writer,
                      int32_t priority = PacketPriority::Medium, int32_t reliability = PacketReliability::ReliableOrdered,
                      const std::string& channelIdentifier = {}) = 0;
    virtual void send(const PeerFilter& filter, const std::string& routeName, const StreamWriter& writer,
                      int32_t priority = PacketPriority::Medium, int32_t reliability = PacketReliability::ReliableOrdered,
                      const std::string& channelIdentifier = {}) = 0;
    virtual ConnectionState getCurrentConnectionState() = 0;
    virtual rx::observable<ConnectionState> getConnectionStateChangedObservable() = 0;
    virtual std::string id() const = 0;
    virtual SceneAddress address() const = 0;
    virtual std::string getHostMetadata(const std::string& key) const = 0;
    virtual std::weak_ptr<IConnection> hostConnection() const = 0;
    virtual std::vector<std::shared_ptr<Route>> localRoutes() = 0;
    virtual std::vector<std::shared_ptr<Route>> remoteRoutes() = 0;
    // The host's route of that name, or none; a look-up without a copy of the table.
    virtual std::shared_ptr<Route> remoteRoute(const std::string& name) = 0;
    virtual rx::observable<std::shared_ptr<ScenePacket>> onMessage(const std::string& routeName,
                                                                   const RouteOptions& options = {}) = 0;
    // Exactly the host peer.
    virtual std::vector<std::shared_ptr<IScenePeer>> remotePeers() = 0;
    virtual std::shared_ptr<IScenePeer> host() = 0;
    virtual DependencyScope& dependencyResolver() = 0;
    // Raised for every message that reaches the scene while it is not connecting.
    virtual Event<std::shared_ptr<Packet>>& packetReceived() = 0;
    // Read under the scene's lock by its own operations; changed only by peers joining and leaving.
    virtual const std::unordered_map<std::string, std::shared_ptr<IP2PScenePeer>>& connectedPeers() = 0;
    // The connected peer-to-peer peer of that session id (null when none), looked up under the
    // scene's lock: callable from any thread.
    virtual std::shared_ptr<IP2PScenePeer> connectedPeer(const std::string& sessionId) = 0;
    // The session ids of the connected peer-to-peer peers, copied under the scene's lock: callable
    // from any thread, in the peer map's order.
    virtual std::vector<std::string> connectedPeerIds() = 0;
    // Raised on the scene's action dispatcher when a peer-to-peer peer joins or leaves.
    virtual Event<std::shared_ptr<IP2PScenePeer>>& peerConnected() = 0;
    virtual Event<std::shared_ptr<IP2PScenePeer>, std::string>& peerDisconnected() = 0;
    virtual const std::map<std::string, std::string>& hostMetadata() const = 0;
    // Publishes a local tunnel server under "<scene id>.<serverId>".
    virtual std::shared_ptr<P2PTunnel> registerP2PServer(const std::string& serverId) = 0;
    // Opens a direct connection with a token the server issued, joins this scene over it and
    // yields the remote player as a peer of the scene. Fails "The scene is not connected" before
    // the scene has its host.
    virtual pplx::task<std::shared_ptr<IP2PScenePeer>> openP2PConnection(
        const std::string& p2pToken, pplx::cancellation_token token = pplx::cancellation_token::none()) = 0;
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
