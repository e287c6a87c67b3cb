// The backend client: owns the root dependency scope with every core service, the plugins and
// the client metadata, and opens one encrypted server connection per cluster with its session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <pplx/pplxtasks.h>

#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "foundation/Observable.h"
#include "http/ApiClient.h"
#include "scenes/PeerSceneRequests.h"
#include "scenes/Scene.h"

namespace Galewind {

class Configuration;
class IConnection;
class IConnectionManager;
class IPacketDispatcher;
class IPlugin;
class Packet;
class Scene_Impl;
class SyncClock;
struct SceneInfosDto;

// The scene table's entry for one scene URI: the one connection attempt that every caller shares.
struct ClientScene {
    ClientScene() = default;
    ClientScene(ClientScene&&) = default;
    ClientScene& operator=(ClientScene&&) = delete;
    // Ends the watch of the scene's states.
    ~ClientScene() { stateSubscription.unsubscribe(); }

    pplx::task<std::shared_ptr<Scene_Impl>> task;
    bool isPublic = false;
    rx::subscription stateSubscription;
    uint64_t attempt = 0;  // tells this attempt's entry from a later one of the same URI
};

// True when a server of that version expects the connection confirmation (7.0.3 and later).
bool confirmsSceneConnection(const std::string& serverVersion);

class Client : public IClient,
               public ISceneClient,
               public IConnectedScenes,
               public std::enable_shared_from_this<Client> {
public:
    explicit Client(std::shared_ptr<Configuration> configuration);
    // Cancels the client's work, stops the clock and deletes the plugins.
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Builds the scope (core registrations, then the plugins'), tells the plugins, starts the
    // action dispatcher and hooks the client into the transport. Only the first call does this;
    // every call renews the cancellation source while the transport is not started.
    void initialize();
    // The core registrations, in their fixed order. Needs a shared owner of the client.
    void registerCoreServices(ContainerBuilder& builder, std::shared_ptr<Configuration> configuration);

    // The scene connected (federation, token, server connection, description, initializer,
    // connect and confirmation); callers asking for one scene URI at once share one attempt.
    pplx::task<std::shared_ptr<Scene>> connectToPublicScene(const std::string& sceneId,
                                                            const SceneInitializer& initializer,
                                                            pplx::cancellation_token token) override;
    pplx::task<std::shared_ptr<Scene>> connectToPrivateScene(const std::string& sceneToken,
                                                             const SceneInitializer& initializer,
                                                             pplx::cancellation_token token) override;
    // Every scene disconnected, then every connection closed; with no scene only the cancellation.
    pplx::task<void> disconnect(pplx::cancellation_token token) override;

    // ISceneClient: the connect request, its result and the confirmation; leaving a scene.
    pplx::task<void> connectToScene(std::shared_ptr<Scene_Impl> scene, const std::string& token,
                                    std::vector<std::shared_ptr<Route>> localRoutes,
                                    pplx::cancellation_token cancellation) override;
    pplx::task<void> disconnectScene(std::shared_ptr<Scene_Impl> scene, bool requestedByServer,
                                     const std::string& reason, pplx::cancellation_token token) override;
    // IConnectedScenes
    pplx::task<std::shared_ptr<Scene>> getConnectedScene(const std::string& sceneUri,
                                                         pplx::cancellation_token token) override;
    pplx::task<void> disconnectSceneByHandle(std::shared_ptr<IConnection> connection, uint8_t handle,
                                             bool requestedByServer, const std::string& reason) override;
    pplx::task<void> disconnectAllScenes();
    // The address of a scene id or "scene:" URI, parsed on the action dispatcher.
    pplx::task<SceneAddress> resolveSceneAddress(const std::string& text, pplx::cancellation_token token);

    // "SyncClock is disabled. Please enable it in the Configuration." without a clock.
    int64_t clock() override;
    int32_t lastPing() override;
    const DependencyScope& dependencyResolver() override { return _dependencyResolver; }
    void setMetadata(const std::string& key, const std::string& value) override;
    // A copy of the client metadata that every server connection receives.
    std::unordered_map<std::string, std::string> metadata();
    pplx::task<int32_t> pingCluster(const std::string& clusterId, pplx::cancellation_token token) override;
    // One federation task for every caller until it fails or a server connection closes.
    pplx::task<Federation> getFederation(pplx::cancellation_token token) override;
    pplx::task<void> setServerTimeout(int64_t timeoutMs, pplx::cancellation_token token) override;
    std::string sessionId() override;

    // The connection to a server of the cluster, made once per cluster id: metadata, key,
    // time-out, session request and clock.
    pplx::task<std::shared_ptr<IConnection>> getServerConnection(const std::string& clusterId,
                                                                 const SceneEndpoint& endpoint,
                                                                 pplx::cancellation_token token);
    // Request 14, retried `retries` times without the token after a failure.
    pplx::task<void> requestSessionToken(std::shared_ptr<IConnection> connection, int retries,
                                         pplx::cancellation_token token);
    pplx::task<ServerInfo> getServerInfo(const std::string& clusterId, pplx::cancellation_token token);
    // Cancelled by the token, the client's cancellation source or the process's shutdown.
    pplx::cancellation_token linkCancellationToken(pplx::cancellation_token token);
    // Empty when no logger is registered.
    std::shared_ptr<ILogger> logger() const;

    // The incoming packet: every plugin's hook, then the packet dispatcher.
    void dispatchPacket(std::shared_ptr<Packet> packet);

private:
    // The client of a continuation; ObjectDeletedException with that name (empty by default) when
    // it is gone.
    static std::shared_ptr<Client> lockClient(const std::weak_ptr<Client>& weak, const char* name = "");
    using SceneFactory = std::function<pplx::task<std::shared_ptr<Scene_Impl>>(const SceneAddress&)>;
    pplx::task<std::shared_ptr<Scene>> getOrConnectScene(const SceneAddress& address, bool isPublic,
                                                         const SceneFactory& factory);
    pplx::task<std::shared_ptr<Scene_Impl>> getPrivateScene(const SceneAddress& address, const std::string& sceneToken,
                                                            pplx::cancellation_token token);
    // The scene built and initialised on the action dispatcher, not yet connected.
    pplx::task<std::shared_ptr<Scene_Impl>> createScene(const SceneAddress& address, const SceneEndpoint& endpoint,
                                                        pplx::cancellation_token token);
    // Request 16 when the server's version asks for it; its failure is logged, never awaited.
    void confirmConnection(const std::shared_ptr<IConnection>& connection, uint8_t handle, const std::string& uri,
                           pplx::cancellation_token token);
    // The typed system requests of the scene sequences: the payload written, the reply read.
    template <class Payload, class Reply>
    pplx::task<Reply> sendSystemRequest(std::shared_ptr<IConnection> connection, uint8_t type, const Payload& payload,
                                        pplx::cancellation_token token);
    // A new cancellation source when the transport is not started (after disconnect).
    void renewCancellationWhenStopped();
    SceneEndpoint decodeSceneToken(const std::string& sceneToken);
    pplx::task<std::shared_ptr<IConnection>> makeServerConnection(const std::string& clusterId,
                                                                  const SceneEndpoint& endpoint,
                                                                  pplx::cancellation_token token);
    // The connection set up: metadata, key and time-out.
    pplx::task<void> setUpServerConnection(const std::shared_ptr<IConnection>& connection,
                                           const SceneEndpoint& endpoint, pplx::cancellation_token token);
    void trackServerConnection(const std::shared_ptr<IConnection>& connection, const std::string& clusterId,
                               pplx::cancellation_token token);
    // The first endpoint of the cluster; "Cluster '<id>' has no endpoints" when it lists none.
    static std::string firstEndpoint(const Federation& federation, const std::string& clusterId);
    std::shared_ptr<SyncClock> lockClock() const;
    std::string getSessionToken();

    DependencyScope _dependencyResolver;
    std::atomic<bool> _transportStarted{false};
    std::mutex _sourceMutex;  // guards the cancellation source and the session token
    pplx::cancellation_token_source _cancellationSource;
    uint16_t _maxPeers;
    std::mutex _metadataMutex;  // guards _metadata
    std::unordered_map<std::string, std::string> _metadata;
    std::unordered_map<std::string, ClientScene> _scenes{8};
    std::unordered_map<std::string, std::shared_ptr<Scene_Impl>> _disconnectingScenes{8};
    std::recursive_mutex _scenesMutex;  // guards _scenes and _disconnectingScenes
    uint64_t _sceneAttempts = 0;        // under _scenesMutex
    std::vector<IPlugin*> _plugins;
    std::recursive_mutex _clusterMutex;  // guards the federation, the subscriptions and the key store
    std::shared_ptr<Configuration> _configuration;
    std::weak_ptr<IPacketDispatcher> _packetDispatcher;
    std::string _sessionToken;
    bool _initializePending = true;
    std::shared_ptr<pplx::task<Federation>> _federation;
    std::weak_ptr<IConnectionManager> _connectionManager;
    std::unordered_map<std::string, Subscription> _serverConnectionSubscriptions;
    std::atomic<int64_t> _serverTimeout;
    std::weak_ptr<SyncClock> _syncClock;
};

}  // namespace Galewind
