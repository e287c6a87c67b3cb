#include "client/Client.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include <cpprest/asyncrt_utils.h>

#include "client/Configuration.h"
#include "scenes/Plugin.h"
#include "scenes/RpcPlugin.h"
#include "http/TokenHandler.h"
#include "crypto/AESGcmCipher.h"
#include "crypto/PacketTransform.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "foundation/Utilities.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PPacketDispatcher.h"
#include "p2p/P2PRequestModule.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "raknet/RakNetTransport.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/Scheduler.h"
#include "requests/SyncClock.h"
#include "runtime/TaskFailureReport.h"
#include "runtime/Tasks.h"
#include "requests/RequestProcessor.h"
#include "scenes/SceneDispatcher.h"
#include "scenes/Scene_Impl.h"

namespace Galewind {

namespace {

constexpr const char* libraryVersion = "5.0.2";
constexpr const char* category = "Client";
constexpr uint8_t sessionRequest = 14;
constexpr const char* clockDisabled = "SyncClock is disabled. Please enable it in the Configuration.";

template <class T>
TypedRegistration<T>& singleton(TypedRegistration<T>& registration)
{
    registration.lifetime = Lifetime::Singleton;
    return registration;
}

std::string chooseAddress(const std::vector<std::string>& addresses)
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    if (addresses.empty()) {
        throw std::out_of_range("The server lists no endpoint for the transport");
    }
    std::uniform_int_distribution<std::size_t> pick(0, addresses.size() - 1);
    return addresses[pick(generator)];
}

std::shared_ptr<IScheduler> findScheduler(const DependencyScope& scope)
{
    try {
        return scope.resolve<IScheduler>();
    } catch (const DependencyResolutionException&) {
        return nullptr;
    }
}

// What every connection a transport builds sends through: the client's packet transform and its
// request processor.
ConnectionServices connectionServices(const DependencyScope& scope)
{
    return ConnectionServices{scope.resolve<AESPacketTransform>(), scope.resolve<RequestProcessor>()};
}

// The client's defaults for what the caller left empty; the configuration holds them afterwards,
// so that its readers see what the client uses. The RPC plugin goes first unless it is there.
void applyDefaults(Configuration& configuration)
{
    if (!configuration.actionDispatcher) {
        configuration.actionDispatcher = std::make_shared<SameThreadActionDispatcher>();
    }
    if (!configuration.logger) {
        configuration.logger = std::make_shared<NullLogger>();
    }
    if (!configuration.scheduler) {
        configuration.scheduler = std::make_shared<DefaultScheduler>();
    }
    if (!configuration.packetDispatcherFactory) {
        configuration.packetDispatcherFactory = [](const DependencyScope& scope) -> std::shared_ptr<IPacketDispatcher> {
            return std::make_shared<DefaultPacketDispatcher>(scope.resolve<ILogger>());
        };
    }
    if (!configuration.transportFactory) {
        configuration.transportFactory = [](const DependencyScope& scope) -> std::shared_ptr<ITransport> {
            const TransportSettings settings{scope.resolve<Configuration>()->connectionTimeout};
            return std::make_shared<RakNetTransport>(scope, settings, scope.resolve<ILogger>(), findScheduler(scope),
                                                     scope.resolve<IActionDispatcher>(), connectionServices(scope));
        };
    }
    const bool hasRpc = std::any_of(configuration.plugins.begin(), configuration.plugins.end(),
                                    [](IPlugin* plugin) { return dynamic_cast<RpcPlugin*>(plugin) != nullptr; });
    if (!hasRpc) {
        configuration.plugins.insert(configuration.plugins.begin(), new RpcPlugin());
    }
}

}  // namespace

std::shared_ptr<IClient> IClient::create(std::shared_ptr<Configuration> configuration)
{
    if (!configuration) {
        return nullptr;
    }
    applyDefaults(*configuration);
    auto client = std::make_shared<Client>(std::move(configuration));
    client->initialize();
    return client;
}

Client::Client(std::shared_ptr<Configuration> configuration)
    : _maxPeers(configuration->maxPeers),
      _plugins(configuration->plugins),
      _configuration(configuration),
      _serverTimeout(configuration->connectionTimeout)
{
    for (IPlugin* plugin : _plugins) {
        plugin->configuration = _configuration;
    }
}

Client::~Client()
{
    if (auto log = logger()) {
        log->log(LogLevel::Trace, category, "Deleting the client...", "");
    }
    {
        // Settled scenes end at once, before the transport stops (a scene would otherwise follow its
        // closing connection, with the transport's reason); a scene still connecting is left to
        // its own attempt.
        auto endScene = [](const std::shared_ptr<Scene_Impl>& scene) {
            try {
                if (scene && scene->getCurrentConnectionState().state != ConnectionState::Disconnected) {
                    scene->setConnectionState({ConnectionState::Disconnecting, ""}, false).wait();
                    scene->setConnectionState({ConnectionState::Disconnected, ""}, false).wait();
                }
            } catch (...) {
            }
        };
        std::lock_guard<std::recursive_mutex> lock(_scenesMutex);
        for (auto& entry : _scenes) {
            try {
                if (entry.second.task.is_done()) {
                    endScene(entry.second.task.get());
                }
            } catch (...) {
            }
        }
        _scenes.clear();
        for (auto& entry : _disconnectingScenes) {
            endScene(entry.second);
        }
        _disconnectingScenes.clear();
    }
    // Cancelled outside the lock: the cancellation stops the transport, which takes its own locks.
    pplx::cancellation_token_source source;
    {
        std::lock_guard<std::mutex> lock(_sourceMutex);
        source = _cancellationSource;
    }
    source.cancel();
    if (auto clock = _syncClock.lock()) {
        clock->stopIfRunning();
    }
    for (IPlugin* plugin : _plugins) {
        delete plugin;
    }
    _plugins.clear();
}

void Client::registerCoreServices(ContainerBuilder& builder, std::shared_ptr<Configuration> configuration)
{
    std::weak_ptr<Client> weak = shared_from_this();
    builder.registerDependency<Client>([weak](const DependencyScope&) { return weak.lock(); })
        .as<IClient>()
        .as<Client>();
    singleton(builder.registerDependency<KeyStore>([](const DependencyScope&) { return std::make_shared<KeyStore>(); }));
    builder.registerInstance<Configuration>(configuration);
    builder.registerInstance<ILogger>(configuration->logger);
    builder.registerInstance(
        std::make_shared<AdditionalParameters>(AdditionalParameters{configuration->additionalParameters}));
    builder.registerDependency<TokenHandler>([](const DependencyScope& scope) {
        return std::make_shared<TokenHandler>(scope.resolve<ILogger>());
    }).as<ITokenHandler>();
    singleton(builder.registerDependency<ApiClient>([](const DependencyScope& scope) {
        auto tokens = scope.resolve<ITokenHandler>();
        auto configuration = scope.resolve<Configuration>();
        HttpSettings settings{configuration->serverEndpoints, configuration->useClusterEndpoints,
                              configuration->validateCertificates, configuration->endpointSelectionMode};
        return std::make_shared<ApiClient>(scope.resolve<ILogger>(), std::move(settings), tokens);
    }));
    singleton(builder.registerDependency<Serializer>([](const DependencyScope&) { return std::make_shared<Serializer>(); }));
    builder.registerInstance<IScheduler>(configuration->scheduler);
    singleton(builder.registerDependency<ITransport>(
        [factory = configuration->transportFactory](const DependencyScope& scope) { return factory(scope); }));
    builder.registerInstance<IActionDispatcher>(configuration->actionDispatcher);
    singleton(builder.registerDependency<P2PPacketDispatcher>([](const DependencyScope& scope) {
        std::weak_ptr<Serializer> serializer = scope.resolve<Serializer>();
        auto logger = scope.resolve<ILogger>();
        return std::make_shared<P2PPacketDispatcher>(scope.resolve<IConnectionManager>(), logger, serializer,
                                                     scope.resolve<P2PTunnels>());
    }));
    builder.registerDependency<SceneDispatcher>([](const DependencyScope& scope) {
        return std::make_shared<SceneDispatcher>(scope.resolve<ILogger>());
    });
    singleton(builder.registerDependency<SyncClock>([](const DependencyScope& scope) {
        auto settings = scope.resolve<Configuration>();
        return std::make_shared<SyncClock>(std::chrono::milliseconds(settings->synchronisedClockInterval),
                                           scope.resolve<ILogger>(), findScheduler(scope),
                                           scope.resolve<RequestProcessor>(), settings->additionalParameters);
    }));
    singleton(builder.registerDependency<RequestProcessor>([](const DependencyScope& scope) {
        return std::make_shared<RequestProcessor>(scope.resolve<ILogger>());
    }));
    singleton(builder.registerDependency<PacketTransformProcessor>([](const DependencyScope& scope) {
        return std::make_shared<PacketTransformProcessor>(scope.resolve<AESPacketTransform>());
    }));
    singleton(builder.registerDependency<IPacketDispatcher>([](const DependencyScope& scope) {
        auto dispatcher = scope.resolve<Configuration>()->packetDispatcherFactory(scope);
        dispatcher->addProcessor(scope.resolve<RequestProcessor>());
        dispatcher->addProcessor(scope.resolve<SceneDispatcher>());
        dispatcher->addProcessor(scope.resolve<P2PPacketDispatcher>());
        dispatcher->addProcessor(scope.resolve<PacketTransformProcessor>());
        return dispatcher;
    }));
    singleton(builder.registerDependency<AESPacketTransform>([](const DependencyScope& scope) {
        const bool encryption = scope.resolve<Configuration>()->encryptionEnabled;
        return std::make_shared<AESPacketTransform>(scope.resolve<IAES>(), encryption);
    }));
    singleton(builder.registerDependency<IAES>([](const DependencyScope& scope) {
        return std::make_shared<AESGcmCipher>(scope.resolve<KeyStore>());
    }));
    singleton(builder.registerDependency<ConnectionsRepository>([](const DependencyScope& scope) {
        return std::make_shared<ConnectionsRepository>(scope.resolve<ILogger>());
    })).as<IConnectionManager>();
    singleton(builder.registerDependency<P2PSessions>([](const DependencyScope& scope) {
        return std::make_shared<P2PSessions>(scope.resolve<IConnectionManager>());
    }));
    singleton(builder.registerDependency<P2PService>([](const DependencyScope& scope) {
        auto serializer = scope.resolve<Serializer>();
        auto transport = scope.resolve<ITransport>();
        auto requests = scope.resolve<RequestProcessor>();
        return std::make_shared<P2PService>(scope.resolve<IConnectionManager>(), requests, transport, serializer,
                                            scope.resolve<P2PTunnels>());
    }));
    singleton(builder.registerDependency<P2PTunnels>([](const DependencyScope& scope) {
        auto configuration = scope.resolve<Configuration>();
        TunnelSettings settings{configuration->tunnelServerPort, configuration->tunnelClientPort,
                                configuration->tunnelUseIpv6, false};
        const auto logging = configuration->additionalParameters.find("p2p.tunnel.loggingEnabled");
        settings.loggingEnabled = logging != configuration->additionalParameters.end() && logging->second == "true";
        return std::make_shared<P2PTunnels>(scope.resolve<RequestProcessor>(), scope.resolve<IConnectionManager>(),
                                            scope.resolve<ILogger>(), settings);
    }));
    singleton(builder.registerDependency<P2PRequestModule>([](const DependencyScope& scope) {
        std::weak_ptr<Client> client = scope.resolve<Client>();
        auto requests = scope.resolve<RequestProcessor>();
        auto configuration = scope.resolve<Configuration>();
        auto settings = std::make_shared<const P2PSettings>(
            P2PSettings{configuration->p2pLocalAddresses, configuration->p2pLocalPort,
                        configuration->p2pUseTransportAddresses, configuration->connectionTimeout});
        auto linked = [client] {
            auto live = client.lock();
            if (!live) {
                throw ObjectDeletedException("Client");
            }
            return live->linkCancellationToken(pplx::cancellation_token::none());
        };
        auto logger = scope.resolve<ILogger>();
        auto serializer = scope.resolve<Serializer>();
        auto sessions = scope.resolve<P2PSessions>();
        auto connections = scope.resolve<IConnectionManager>();
        auto transport = scope.resolve<ITransport>();
        std::weak_ptr<P2PTunnels> tunnels = scope.resolve<P2PTunnels>();
        auto sceneHandlers = [client, logger](SystemRequestHandlerBuilder& handlers) {
            addPeerSceneHandlers(handlers, std::weak_ptr<IConnectedScenes>(client.lock()), logger);
        };
        return std::make_shared<P2PRequestModule>(transport, connections, sessions, serializer, logger, settings,
                                                  requests, linked, tunnels, sceneHandlers);
    }));
}

void Client::renewCancellationWhenStopped()
{
    if (!_transportStarted) {
        std::lock_guard<std::mutex> lock(_sourceMutex);
        _cancellationSource = pplx::cancellation_token_source();
    }
}

void Client::initialize()
{
    renewCancellationWhenStopped();
    if (!_initializePending) {
        return;
    }
    _initializePending = false;
    setTaskFailureLogger(_configuration->logger);

    ContainerBuilder builder;
    registerCoreServices(builder, _configuration);
    for (IPlugin* plugin : _plugins) {
        plugin->registerClientDependencies(builder);
    }
    _dependencyResolver = builder.build();
    auto self = shared_from_this();
    for (IPlugin* plugin : _plugins) {
        plugin->clientCreated(self);
    }
    _dependencyResolver.resolve<IActionDispatcher>()->start(_dependencyResolver);
    if (_configuration->synchronisedClock) {
        _syncClock = _dependencyResolver.resolve<SyncClock>();
    }
    _dependencyResolver.resolve<RequestProcessor>()->registerModules({_dependencyResolver.resolve<P2PRequestModule>()});
    auto transport = _dependencyResolver.resolve<ITransport>();
    transport->onPacketReceived([weak = std::weak_ptr<Client>(self)](std::shared_ptr<Packet> packet) {
        auto client = lockClient(weak);
        client->dispatchPacket(std::move(packet));
    });
    _connectionManager = _dependencyResolver.resolve<IConnectionManager>();

    std::vector<std::string> descriptions;
    for (IPlugin* plugin : _plugins) {
        descriptions.push_back(plugin->getDescription().displayText());
        plugin->clientInitialized(self);
    }
    const std::string pluginList = stringJoin(descriptions, "; ");
    auto log = logger();
    log->log(LogLevel::Trace, category, std::string("Initializing client (version: ") + libraryVersion + ")...", "");
    log->log(LogLevel::Trace, category, "Plugins initialized", pluginList);
    setMetadata("plugins", pluginList);
    setMetadata("serializers", "msgpack/array");
    setMetadata("transport", transport->name());
    setMetadata("version", libraryVersion);
    setMetadata("platform", "x64");
    setMetadata("protocol", "4");
    const std::string headers = _configuration->headersVersion ? _configuration->headersVersion : "";
    if (headers != libraryVersion) {
        log->log(LogLevel::Warn, category,
                 "The version of the galewind headers (" + headers + ") is different from the version of the library (" +
                     libraryVersion + "), this may cause issues.",
                 "");
    }
    log->log(LogLevel::Trace, category, "Client initialized", "");
}

std::shared_ptr<Client> Client::lockClient(const std::weak_ptr<Client>& weak, const char* name)
{
    auto client = weak.lock();
    if (!client) {
        throw ObjectDeletedException(name);
    }
    return client;
}

std::shared_ptr<ILogger> Client::logger() const
{
    try {
        return _dependencyResolver.resolve<ILogger>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<SyncClock> Client::lockClock() const
{
    auto clock = _syncClock.lock();
    if (!clock) {
        throw std::runtime_error(clockDisabled);
    }
    return clock;
}

int64_t Client::clock() { return lockClock()->clock(); }

int32_t Client::lastPing() { return lockClock()->lastPing(); }

void Client::setMetadata(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(_metadataMutex);
    _metadata[key] = value;
}

std::unordered_map<std::string, std::string> Client::metadata()
{
    std::lock_guard<std::mutex> lock(_metadataMutex);
    return _metadata;
}

pplx::task<void> Client::setServerTimeout(int64_t timeoutMs, pplx::cancellation_token token)
{
    _serverTimeout = timeoutMs;
    if (auto connections = _connectionManager.lock()) {
        return connections->setTimeout(timeoutMs, linkWithShutdownToken(token));
    }
    return pplx::task_from_result();
}

std::string Client::sessionId() { return _dependencyResolver.resolve<IConnectionManager>()->sessionId(); }

pplx::cancellation_token Client::linkCancellationToken(pplx::cancellation_token token)
{
    std::vector<pplx::cancellation_token> tokens{shutdownToken()};
    {
        std::lock_guard<std::mutex> lock(_sourceMutex);
        tokens.push_back(_cancellationSource.get_token());
    }
    if (token.is_cancelable()) {
        tokens.push_back(token);
    }
    return pplx::cancellation_token_source::create_linked_source(tokens.begin(), tokens.end()).get_token();
}

void Client::dispatchPacket(std::shared_ptr<Packet> packet)
{
    for (IPlugin* plugin : _plugins) {
        plugin->packetReceived(packet);
    }
    auto dispatcher = _packetDispatcher.lock();
    if (!dispatcher) {
        dispatcher = _dependencyResolver.resolve<IPacketDispatcher>();
        _packetDispatcher = dispatcher;
    }
    if (dispatcher) {
        dispatcher->dispatchPacket(std::move(packet));
    }
}

pplx::task<Federation> Client::getFederation(pplx::cancellation_token token)
{
    std::lock_guard<std::recursive_mutex> lock(_clusterMutex);
    if (_federation) {
        return *_federation;
    }
    std::weak_ptr<Client> weak = shared_from_this();
    pplx::task<void> chain = pplx::task_from_result();
    for (IPlugin* plugin : _plugins) {
        chain = chain
                    .then([weak, plugin]() {
                        auto self = weak.lock();
                        if (!self) {
                            throw ObjectDeletedException("Client");
                        }
                        return plugin->prepareNetworkAccess(self, self->_configuration);
                    })
                    .then([](pplx::task<void> step) {
                        try {
                            step.get();
                        } catch (const std::exception& failure) {
                            throw std::runtime_error(failure.what());
                        }
                    });
    }
    auto federation = chain.then([weak, token](pplx::task<void> hooks) {
        auto self = weak.lock();
        try {
            hooks.get();
        } catch (const std::exception& failure) {
            if (self) {
                self->logger()->log(LogLevel::Error, category,
                                    "An exception was thrown by an 'onConfigurationSet' handler", failure);
            }
            throw;
        }
        if (!self) {
            throw ObjectDeletedException("Client");
        }
        auto log = self->logger();
        log->log(LogLevel::Trace, category, "Calling network access requested event handlers", "");
        NetworkAccessContext request;
        request.client = self;
        std::exception_ptr firstFailure;
        for (IPlugin* plugin : self->_plugins) {
            try {
                plugin->networkAccessRequested(request);
            } catch (const std::exception& failure) {
                log->log(LogLevel::Error, "Client.getFederation", "error encountered in event networkAccessRequested",
                         request.error);
                if (!firstFailure) {
                    firstFailure = std::current_exception();
                    request.allowed = false;
                    request.error = failure.what();
                }
            }
        }
        if (firstFailure) {
            std::rethrow_exception(firstFailure);
        }
        return self->_dependencyResolver.resolve<ApiClient>()->getFederation(self->_configuration->serverEndpoints,
                                                                            token);
    });
    _federation = std::make_shared<pplx::task<Federation>>(federation);
    federation.then([weak, stored = _federation](pplx::task<Federation> done) {
        try {
            done.wait();
            done.get();
        } catch (...) {
            if (auto self = weak.lock()) {
                std::lock_guard<std::recursive_mutex> relock(self->_clusterMutex);
                if (self->_federation == stored) {
                    self->_federation.reset();
                }
            }
        }
    });
    return federation;
}

std::string Client::firstEndpoint(const Federation& federation, const std::string& clusterId)
{
    const Cluster cluster = federation.getCluster(clusterId);
    if (cluster.endpoints.empty()) {
        throw std::runtime_error("Cluster '" + clusterId + "' has no endpoints");
    }
    return cluster.endpoints.front();
}

pplx::task<int32_t> Client::pingCluster(const std::string& clusterId, pplx::cancellation_token token)
{
    std::weak_ptr<Client> weak = shared_from_this();
    return getFederation(token).then([weak, clusterId, token](Federation federation) {
        auto self = lockClient(weak);
        auto api = self->_dependencyResolver.resolve<ApiClient>();
        return api->ping(firstEndpoint(federation, clusterId), token).then([](int64_t ms) {
            return static_cast<int32_t>(ms);
        });
    });
}

pplx::task<ServerInfo> Client::getServerInfo(const std::string& clusterId, pplx::cancellation_token token)
{
    std::weak_ptr<Client> weak = shared_from_this();
    return getFederation(token).then([weak, clusterId, token](Federation federation) {
        auto self = lockClient(weak);
        return self->_dependencyResolver.resolve<ApiClient>()->getServerInfo(firstEndpoint(federation, clusterId),
                                                                            token);
    });
}

pplx::task<std::shared_ptr<IConnection>> Client::getServerConnection(const std::string& clusterId,
                                                                     const SceneEndpoint& endpoint,
                                                                     pplx::cancellation_token token)
{
    token = linkCancellationToken(token);
    std::shared_ptr<ITransport> transport;
    try {
        transport = _dependencyResolver.resolve<ITransport>();
    } catch (const DependencyResolutionException&) {
    }
    auto connections = _connectionManager.lock();
    if (!connections) {
        return pplx::task_from_exception<std::shared_ptr<IConnection>>(ObjectDeletedException("IConnectionManager"));
    }
    if (!transport) {
        return pplx::task_from_exception<std::shared_ptr<IConnection>>(ObjectDeletedException("ITransport"));
    }
    std::weak_ptr<Client> weak = shared_from_this();
    return connections->getOrAddConnection(clusterId, [weak, endpoint, token](const std::string& id) {
        auto self = weak.lock();
        if (!self) {
            return pplx::task_from_exception<std::shared_ptr<IConnection>>(ObjectDeletedException(""));
        }
        try {
            return self->makeServerConnection(id, endpoint, token);
        } catch (const std::exception& failure) {
            return pplx::task_from_exception<std::shared_ptr<IConnection>>(
                std::runtime_error("Failed to establish connection with " + id + " : " + failure.what()));
        }
    });
}

pplx::task<std::shared_ptr<IConnection>> Client::makeServerConnection(const std::string& clusterId,
                                                                      const SceneEndpoint& endpoint,
                                                                      pplx::cancellation_token token)
{
    auto transport = _dependencyResolver.resolve<ITransport>();
    const auto& endpoints = endpoint.tokenResponse.endpoints;
    const auto listed = endpoints.find(transport->name());
    if (listed == endpoints.end()) {
        throw std::runtime_error("No transport of type '" + transport->name() + "' available on this server");
    }
    std::string address = chooseAddress(listed->second);
    if (!_configuration->serverEndpointOverride.empty()) {
        address = _configuration->serverEndpointOverride;
    }
    auto log = logger();
    log->log(LogLevel::Trace, category, "Calling transport connecting event handlers", address);
    auto self = shared_from_this();
    for (IPlugin* plugin : _plugins) {
        plugin->transportConnecting(self, transport);
    }
    if (!_transportStarted.exchange(true)) {
        const uint16_t peers = static_cast<uint16_t>(_maxPeers + 1);
        log->log(LogLevel::Trace, category, "Starting transport",
                 "port:" + std::to_string(_configuration->localPort) + "; maxPeers:" + std::to_string(peers));
        pplx::cancellation_token stopToken = pplx::cancellation_token::none();
        {
            std::lock_guard<std::mutex> lock(_sourceMutex);
            stopToken = _cancellationSource.get_token();
        }
        try {
            transport->start("client", _connectionManager.lock(), self, stopToken, _configuration->localPort, peers);
        } catch (...) {
            _transportStarted = false;
            throw;
        }
        for (IPlugin* plugin : _plugins) {
            plugin->transportStarted(transport);
        }
    }
    log->log(LogLevel::Trace, category, "Connecting transport to server", address);

    std::weak_ptr<Client> weak = self;
    // The link once it is open: a step after it that fails closes it again.
    auto link = std::make_shared<std::shared_ptr<IConnection>>();
    return transport->connect(address, clusterId, "", token)
        .then([weak, clusterId, token, link](std::shared_ptr<IConnection> connection) {
            *link = connection;
            auto client = lockClient(weak);
            client->trackServerConnection(connection, clusterId, token);
            return client->getServerInfo(clusterId, token).then([connection](ServerInfo info) {
                connection->setMetadata("server.name", info.name);
                connection->setMetadata("server.version", info.version);
                return connection;
            });
        })
        .then([weak, endpoint, token](std::shared_ptr<IConnection> connection) {
            auto client = lockClient(weak);
            return client->setUpServerConnection(connection, endpoint, token).then([connection] { return connection; });
        })
        .then([weak, token](std::shared_ptr<IConnection> connection) {
            auto client = lockClient(weak);
            return client->requestSessionToken(connection, 1, token).then([connection] { return connection; });
        })
        .then([weak](std::shared_ptr<IConnection> connection) {
            auto client = lockClient(weak);
            if (auto clock = client->_syncClock.lock()) {
                std::lock_guard<std::mutex> lock(client->_sourceMutex);
                clock->start(connection, client->_cancellationSource.get_token());
            }
            return connection;
        })
        .then([link](pplx::task<std::shared_ptr<IConnection>> done) {
            try {
                return done.get();
            } catch (...) {
                // The server must not keep a link that this client gave up on, nor may the P2P
                // handlers take it for the server.
                if (auto connection = *link) {
                    connection->setMetadata("type", "");
                    connection->close("Server connection set-up failed: " + failureText(std::current_exception()));
                }
                throw;
            }
        });
}

void Client::trackServerConnection(const std::shared_ptr<IConnection>& connection, const std::string& clusterId,
                                   pplx::cancellation_token)
{
    Subscription subscription = connection->onClose.subscribe([weak = weak_from_this(), clusterId](std::string) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        Subscription ended;  // released after the lock
        std::lock_guard<std::recursive_mutex> lock(self->_clusterMutex);
        self->_federation.reset();
        auto found = self->_serverConnectionSubscriptions.find(clusterId);
        if (found != self->_serverConnectionSubscriptions.end()) {
            ended = std::move(found->second);
            self->_serverConnectionSubscriptions.erase(found);
        }
    });
    Subscription replaced;
    std::lock_guard<std::recursive_mutex> lock(_clusterMutex);
    replaced = std::move(_serverConnectionSubscriptions[clusterId]);
    _serverConnectionSubscriptions[clusterId] = std::move(subscription);
}

pplx::task<void> Client::setUpServerConnection(const std::shared_ptr<IConnection>& connection,
                                               const SceneEndpoint& endpoint, pplx::cancellation_token token)
{
    std::unordered_map<std::string, std::string> metadata;
    {
        std::lock_guard<std::mutex> lock(_metadataMutex);
        metadata = _metadata;
    }
    for (const auto& [key, value] : metadata) {
        connection->setMetadata(key, value);
    }
    connection->setMetadata("type", "server");
    const bool encrypted = _configuration->encryptionEnabled;
    if (encrypted) {
        const auto& encryption = endpoint.tokenResponse.encryption;
        connection->setMetadata("encryption", encryption.token);
        const std::vector<unsigned char> key = utility::conversions::from_base64(encryption.key);
        if (key.size() != AESGcmCipher::keyLength) {
            throw std::runtime_error("Unexpected key size. received " + std::to_string(key.size() * 8) +
                                     " bits expected 256 bits ");
        }
        std::lock_guard<std::recursive_mutex> lock(_clusterMutex);
        // A reopened connection has the id of the one before: its new key replaces the old.
        _dependencyResolver.resolve<KeyStore>()->keys[connection->id()] = std::vector<uint8_t>(key.begin(), key.end());
        _dependencyResolver.resolve<IAES>()->addKey(connection->id());
    }
    return connection->setTimeout(_serverTimeout, encrypted, token);
}

std::string Client::getSessionToken()
{
    std::lock_guard<std::mutex> lock(_sourceMutex);
    return _sessionToken;
}

pplx::task<void> Client::requestSessionToken(std::shared_ptr<IConnection> connection, int retries,
                                             pplx::cancellation_token token)
{
    if (!connection) {
        return pplx::task_from_exception<void>(std::runtime_error("Peer disconnected"));
    }
    auto processor = _dependencyResolver.resolve<RequestProcessor>();
    auto connections = _dependencyResolver.resolve<IConnectionManager>();
    const std::string sessionToken = getSessionToken();
    auto reply = processor->sendSystemRequest(
        connection, sessionRequest,
        [sessionToken](obytestream& stream) {
            if (!sessionToken.empty()) {
                Serializer::serialize(stream, sessionToken);
            }
        },
        PacketPriority::Medium, token);
    std::weak_ptr<Client> weak = shared_from_this();
    return reply.then([weak, connection, connections, retries, token](pplx::task<std::shared_ptr<Packet>> done) {
        auto self = lockClient(weak);
        std::exception_ptr failure;
        try {
            auto packet = done.get();
            if (!packet) {
                throw std::runtime_error("The session reply carries no token");
            }
            const auto received = Serializer::deserialize<std::string>(packet->stream);
            {
                std::lock_guard<std::mutex> lock(self->_sourceMutex);
                if (self->_sessionToken.empty()) {
                    self->_sessionToken = received;
                }
            }
            if (packet->stream.available() > 0) {
                const auto sessionId = Serializer::deserialize<std::string>(packet->stream);
                if (!sessionId.empty()) {
                    self->logger()->log(LogLevel::Info, "session", "Session id acquired from cluster.", sessionId);
                    connections->setSessionId(sessionId);
                }
            }
            return pplx::task_from_result();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(self->_sourceMutex);
            self->_sessionToken.clear();
        }
        const std::string message = failureText(failure);
        if (retries > 0) {
            self->logger()->log(LogLevel::Warn, "Client::requestSessionToken",
                                "Server returned an error: " + message + ", trying " + std::to_string(retries) +
                                    " more time(s)",
                                "");
            return self->requestSessionToken(connection, retries - 1, token);
        }
        throw std::runtime_error(message);
    });
}

}  // namespace Galewind
