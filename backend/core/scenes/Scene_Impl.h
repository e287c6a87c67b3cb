// The client's scene object, the one implementation of Scene.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "scenes/Scene.h"
#include "scenes/SceneMessages.h"

namespace Galewind {

class IActionDispatcher;
class P2PService;
class ILogger;
class IPlugin;

class Scene_Impl : public Scene, public std::enable_shared_from_this<Scene_Impl> {
public:
    Scene_Impl(std::weak_ptr<IConnection> connection, std::weak_ptr<ISceneClient> client, SceneAddress address,
               std::string token, const SceneInfosDto& infos, const DependencyScope& clientScope,
               std::vector<IPlugin*> plugins);
    ~Scene_Impl() override;
    Scene_Impl(const Scene_Impl&) = delete;
    Scene_Impl& operator=(const Scene_Impl&) = delete;

    // Subscribes to the host connection's states, builds the scene's scope (the plugins register
    // their scene services there), resolves the action dispatcher and runs the sceneCreated hooks.
    void initialize(const DependencyScope& clientScope);

    // Hands the scene to the client's connect sequence; while connecting or connected every call
    // returns the attempt under way.
    pplx::task<void> connect(pplx::cancellation_token token = pplx::cancellation_token::none());
    // Applies the server's answer to the connect request: the host peer and the local route handles.
    void completeConnectionInitialization(const ConnectionResult& result);

    // A scene message whose stream stands after the scene handle: queued while connecting, else
    // handed to the handlers of its route.
    void receivePacket(const std::shared_ptr<Packet>& packet);

    // The peer of a direct connection, made on first call (keyed by the connection's id); no event.
    std::shared_ptr<IP2PScenePeer> addConnectedPeer(std::shared_ptr<IConnection> peerConnection,
                                                    std::shared_ptr<P2PService> p2pService,
                                                    const P2PConnectToSceneMessage& message);
    // Announce a known peer's arrival, or remove it and announce its leave, on the dispatcher.
    void notifyPeerConnected(const std::string& sessionId);
    void removeConnectedPeer(const std::string& sessionId, const std::string& reason);

    // async: the change runs on the scene's action dispatcher and the task ends when it has run.
    pplx::task<void> setConnectionState(ConnectionState newState, bool async);

    // Scene
    pplx::task<void> disconnect(pplx::cancellation_token token = pplx::cancellation_token::none()) override;
    void send(const std::string& routeName, const StreamWriter& writer, int32_t priority = PacketPriority::Medium,
              int32_t reliability = PacketReliability::ReliableOrdered,
              const std::string& channelIdentifier = {}) override;
    void send(const PeerFilter& filter, const std::string& routeName, const StreamWriter& writer,
              int32_t priority = PacketPriority::Medium, int32_t reliability = PacketReliability::ReliableOrdered,
              const std::string& channelIdentifier = {}) override;
    using Scene::addRoute;
    void addRoute(const std::string& routeName, std::function<void(std::shared_ptr<ScenePacket>)> handler,
                  const RouteOptions& options = {}) override;
    ConnectionState getCurrentConnectionState() override;
    rx::observable<ConnectionState> getConnectionStateChangedObservable() override;
    std::string id() const override { return _sceneAddress.sceneId; }
    SceneAddress address() const override { return _sceneAddress; }
    std::string getHostMetadata(const std::string& key) const override;
    std::weak_ptr<IConnection> hostConnection() const override { return _connection; }
    std::vector<std::shared_ptr<Route>> localRoutes() override;
    std::vector<std::shared_ptr<Route>> remoteRoutes() override;
    std::shared_ptr<Route> remoteRoute(const std::string& name) override;
    rx::observable<std::shared_ptr<ScenePacket>> onMessage(const std::string& routeName,
                                                           const RouteOptions& options = {}) override;
    std::vector<std::shared_ptr<IScenePeer>> remotePeers() override { return {_hostPeer}; }
    std::shared_ptr<IScenePeer> host() override { return _hostPeer; }
    DependencyScope& dependencyResolver() override { return _scope; }
    Event<std::shared_ptr<Packet>>& packetReceived() override { return _packetReceived; }
    Event<std::shared_ptr<IP2PScenePeer>>& peerConnected() override { return _peerConnected; }
    Event<std::shared_ptr<IP2PScenePeer>, std::string>& peerDisconnected() override { return _peerDisconnected; }
    const std::unordered_map<std::string, std::shared_ptr<IP2PScenePeer>>& connectedPeers() override
    {
        return _connectedPeers;
    }
    std::shared_ptr<IP2PScenePeer> connectedPeer(const std::string& sessionId) override;
    std::vector<std::string> connectedPeerIds() override;
    const std::map<std::string, std::string>& hostMetadata() const override { return _hostMetadata; }
    std::shared_ptr<P2PTunnel> registerP2PServer(const std::string& serverId) override;
    pplx::task<std::shared_ptr<IP2PScenePeer>> openP2PConnection(const std::string& p2pToken,
                                                                 pplx::cancellation_token token) override;

private:
    void applyConnectionState(const ConnectionState& newState);
    void hostConnectionStateChanged(const ConnectionState& connectionState);
    // The peer a message came from: the host, a peer-to-peer peer, or none (logged).
    std::shared_ptr<IScenePeer> originOf(const Packet& message);
    void sendToPeer(const std::shared_ptr<IScenePeer>& peer, const std::string& routeName, const StreamWriter& writer,
                    int32_t priority, int32_t reliability, const std::string& channelIdentifier);
    pplx::task<void> disconnectAllPeers(pplx::cancellation_token token);
    pplx::task<void> disconnectFromServer(pplx::cancellation_token token);
    rx::observable<std::shared_ptr<ScenePacket>> routeStream(const std::shared_ptr<Route>& route);

    DependencyScope _scope;
    std::weak_ptr<IConnection> _connection;
    std::string _token;
    const std::map<std::string, std::string> _hostMetadata;
    const SceneAddress _sceneAddress;
    std::unordered_map<std::string, std::shared_ptr<Route>> _localRouteTable;
    std::unordered_map<std::string, std::shared_ptr<Route>> _remoteRouteTable;
    std::weak_ptr<ISceneClient> _client;
    std::unordered_map<uint16_t, std::vector<Route::Handler>> _localRoutesByHandle;
    std::vector<rx::subscription> _routeSubscriptions;
    std::shared_ptr<IScenePeer> _hostPeer;
    pplx::task<void> _connectTask;
    std::recursive_mutex _sceneMutex;
    pplx::task<void> _disconnectTask;
    Event<std::shared_ptr<Packet>> _packetReceived;
    ConnectionState _connectionState;
    // The state value alone, for the readers that take no lock (sends and intake).
    std::atomic<int32_t> _stateValue{ConnectionState::Disconnected};
    // Set by the first applied change: routes are declared only on a scene that never connected.
    std::atomic<bool> _leftInitialState{false};
    bool _stateClosed = false;
    rx::subject<ConnectionState> _stateSubject;
    rx::subscription _hostConnectionStateSubscription;
    std::unordered_map<std::string, std::shared_ptr<IP2PScenePeer>> _connectedPeers;
    Event<std::shared_ptr<IP2PScenePeer>> _peerConnected;
    Event<std::shared_ptr<IP2PScenePeer>, std::string> _peerDisconnected;
    std::shared_ptr<ILogger> _logger;
    std::vector<IPlugin*> _plugins;
    bool _disconnectRequested = false;
    pplx::cancellation_token_source _connectionCancellationSource;
    std::shared_ptr<IActionDispatcher> _dispatcher;
    // Held for the whole of a state change: its hooks, the replay of queued packets and the
    // publication run in order, and intake waits for them.
    std::recursive_mutex _stateMutex;
    // Guards only the copy of `_connectionState` that readers take. Held for no call, so a reader
    // holding a lock of its own (the scene's, a plugin's) never waits for a change's hooks, which
    // may take those locks.
    std::mutex _stateReadMutex;
    std::deque<std::shared_ptr<Packet>> _pendingPackets;
};

}  // namespace Galewind
