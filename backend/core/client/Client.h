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
#include "http/ApiClient.h"

namespace Galewind {

class Configuration;
class IConnection;
class IConnectionManager;
class IPacketDispatcher;
class IPlugin;
class Packet;
class SyncClock;

class Client : public IClient, public std::enable_shared_from_this<Client> {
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

    // Scene connections and disconnection are not available in this version: the tasks fail.
    pplx::task<std::shared_ptr<Scene>> connectToPublicScene(const std::string& sceneId,
                                                            const SceneInitializer& initializer,
                                                            pplx::cancellation_token token) override;
    pplx::task<std::shared_ptr<Scene>> connectToPrivateScene(const std::string& sceneToken,
                                                             const SceneInitializer& initializer,
                                                             pplx::cancellation_token token) override;
    pplx::task<void> disconnect(pplx::cancellation_token token) override;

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
