/*
 * Runs the client's side of one scene: its connection state, routes, peers and messages. Local
 * routes are declared first; completeConnectionInitialization gives them the server's handles, by
 * which receivePacket finds the handlers that routeStream attached. Outgoing messages pass through
 * send, which picks the receivers, and sendToPeer, which writes the handles before the payload.
 * State changes go through applyConnectionState, which tells the plugins and then the subscribers.
 * _stateMutex puts those changes in sequence, while _sceneMutex is taken to change the local
 * routes and the peers. The scene must be owned by a shared_ptr, and initialize must run before it
 * is used.
 */
#include "scenes/Scene_Impl.h"

#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/ThreadKept.h"
#include "runtime/ActionDispatcher.h"
#include "p2p/P2PSessions.h"
#include "requests/RequestProcessor.h"
#include "requests/TypedSystemRequest.h"
#include "scenes/SceneDispatcher.h"
#include "scenes/P2PScenePeer.h"
#include "scenes/Plugin.h"
#include "transport/ChannelUidStore.h"

namespace Galewind {

namespace {

// An exception_ptr gives no direct access to its exception, so the error is thrown again and
// caught by type. The pointer must not be null, as rethrowing a null one is undefined.
std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// Only stores its arguments and builds the host's routes. Whatever needs a shared pointer to the
// scene waits for initialize, since shared_from_this cannot work inside a constructor.
Scene_Impl::Scene_Impl(std::weak_ptr<IConnection> connection, std::weak_ptr<ISceneClient> client, SceneAddress address,
                       std::string token, const SceneInfosDto& infos, const DependencyScope& clientScope,
                       std::vector<IPlugin*> plugins)
    : _connection(std::move(connection)),
      _token(std::move(token)),
      _hostMetadata(infos.metadata),
      _sceneAddress(std::move(address)),
      _client(std::move(client)),
      _logger(clientScope.resolve<ILogger>()),
      _plugins(std::move(plugins))
{
    for (const RouteDto& dto : infos.routes) {
        // A name listed twice keeps the later route.
        _remoteRouteTable[dto.name] = std::make_shared<Route>(dto.name, dto.handle, MessageOriginFilter::Host,
                                                              dto.metadata, DispatchMode::ActionDispatcher);
    }
}

Scene_Impl::~Scene_Impl()
{
    _hostConnectionStateSubscription.unsubscribe();
    const std::string uri = buildSceneUri(_sceneAddress);
    _logger->log(LogLevel::Trace, "Scene", "destroying scene", uri);
    // Unsubscribing runs the cleanup that routeStream added, which takes the handler off its
    // Route. It therefore comes before the tables release the routes.
    for (const rx::subscription& subscription : _routeSubscriptions) {
        subscription.unsubscribe();
    }
    _routeSubscriptions.clear();
    _localRouteTable.clear();
    _remoteRouteTable.clear();
    _logger->log(LogLevel::Info, "Scene", "Scene destroyed", uri);
}

// The second half of construction, to be called once a shared_ptr owns the scene; before that
// shared_from_this throws. The steps are ordered so that the plugins' sceneCreated hooks find the
// scope and the dispatcher ready.
void Scene_Impl::initialize(const DependencyScope& clientScope)
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    std::shared_ptr<Scene_Impl> self = shared_from_this();
    // Checked before anything is subscribed or created, so a connection that is already gone
    // leaves the scene untouched.
    std::shared_ptr<IConnection> connection = _connection.lock();
    if (!connection) {
        throw ObjectDeletedException("IConnection");
    }
    // The scene keeps the subscription and the scope made below, so both refer back to it weakly;
    // a strong pointer in either would form a cycle and the destructor would not run.
    std::weak_ptr<Scene_Impl> weakSelf = self;
    _hostConnectionStateSubscription = connection->getConnectionStateChangedObservable().subscribe(
        [weakSelf](ConnectionState state) {
            if (auto scene = weakSelf.lock()) {
                scene->hostConnectionStateChanged(state);
            }
        },
        [](std::exception_ptr) {});
    _scope = clientScope.beginLifetimeScope("", [this, &self, weakSelf](ContainerBuilder& builder) {
        builder.registerDependency<Scene_Impl>([weakSelf](const DependencyScope&) { return weakSelf.lock(); })
            .as<Scene>();
        for (IPlugin* plugin : _plugins) {
            plugin->registerSceneDependencies(builder, self);
        }
    });
    // Taken from the scene's own scope, after the plugins had their turn to register dependencies
    // in it.
    _dispatcher = _scope.resolve<IActionDispatcher>();
    // A second pass over the plugins, so that each sceneCreated hook sees what all of them
    // registered and not just those before it.
    for (IPlugin* plugin : _plugins) {
        plugin->sceneCreated(self);
    }
}

// Without async the change is applied on the caller's thread before the call returns, and an
// exception from a hook goes straight to the caller. With async it runs on the scene's dispatcher,
// and the exception ends up in the returned task.
pplx::task<void> Scene_Impl::setConnectionState(ConnectionState newState, bool async)
{
    if (!async) {
        applyConnectionState(newState);
        return pplx::task_from_result();
    }
    // A strong pointer on purpose: it keeps the scene alive until the queued change has been
    // applied.
    std::shared_ptr<Scene_Impl> self = shared_from_this();
    return pplx::create_task([self, newState]() { self->applyConnectionState(newState); },
                             pplx::task_options(pplx::scheduler_ptr(_dispatcher)));
}

// Hooks and subscribers run with _stateMutex held, so changes reach them one at a time and in
// order. The mutex has to be recursive because receivePacket, called below for the queued packets,
// locks it again on the same thread.
void Scene_Impl::applyConnectionState(const ConnectionState& newState)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    // Repeating the current state does nothing. Once a change to Disconnected has been applied,
    // _stateClosed stays set and refuses every later change, so subscribers see at most one such
    // ending.
    if (newState.state == _connectionState.state || _stateClosed) {
        return;
    }
    {
        // A lock of its own, held just for the copy: getCurrentConnectionState uses it alone and
        // so does not wait for hooks running under _stateMutex. It also makes the new state
        // visible to the hooks themselves.
        std::lock_guard<std::mutex> stored(_stateReadMutex);
        _connectionState = newState;
    }
    // These atomics let send and onMessage test the state without a state lock. _leftInitialState
    // is set by the first accepted change and is not cleared by later ones.
    _stateValue.store(newState.state, std::memory_order_release);
    _leftInitialState.store(true, std::memory_order_release);
    _stateClosed = newState.state == ConnectionState::Disconnected;
    rx::subscriber<ConnectionState> publisher = _stateSubject.get_subscriber();
    std::shared_ptr<Scene_Impl> self = shared_from_this();
    // The plugins belong to the client, held while they run; a change applied once the client has
    // gone (a chore run late by a torn-down layer's dispatcher) reaches none of them.
    if (const std::shared_ptr<ISceneClient> client = _client.lock()) {
        for (IPlugin* plugin : _plugins) {
            switch (newState.state) {
            case ConnectionState::Disconnected:
                plugin->sceneDisconnected(self);
                // Both overloads run, the plain one first; only this one carries the reason.
                plugin->sceneDisconnected(self, newState.reason);
                break;
            case ConnectionState::Connecting:
                plugin->sceneConnecting(self);
                break;
            case ConnectionState::Connected:
                plugin->sceneConnected(self);
                // What came while connecting reaches the routes right after the first plugin's hook.
                while (plugin == _plugins.front() && !_pendingPackets.empty()) {
                    // receivePacket adds at the front, so taking from the back replays in order of
                    // arrival: after A and then B the queue is B, A, and A leaves first. The state
                    // is already Connected here, so receivePacket delivers the packet instead of
                    // queuing it again.
                    std::shared_ptr<Packet> pending = std::move(_pendingPackets.back());
                    // Removed before delivery, so that an exception from a handler does not leave
                    // an emptied pointer in the queue.
                    _pendingPackets.pop_back();
                    receivePacket(pending);
                }
                break;
            case ConnectionState::Disconnecting:
                plugin->sceneDisconnecting(self);
                break;
            }
        }
    }
    // Subscribers hear of a change after the plugins have handled it.
    if (publisher.is_subscribed()) {
        publisher.on_next(newState);
    }
    // No state follows Disconnected, so the stream ends with it. The subscription is tested again
    // because a subscriber may have left during on_next.
    if (newState.state == ConnectionState::Disconnected && publisher.is_subscribed()) {
        publisher.on_completed();
    }
}

// Makes the scene follow the loss of its connection. A Connected scene whose connection reports
// Disconnected goes through Disconnecting and then Disconnected; one that is already Disconnecting
// gets just the second change. Connecting and Connected are ignored, as a working connection does
// not by itself mean that the scene was joined.
void Scene_Impl::hostConnectionStateChanged(const ConnectionState& change)
{
    std::shared_ptr<Scene_Impl> self = shared_from_this();
    const int32_t current = getCurrentConnectionState().state;
    pplx::task<void> result = pplx::task_from_result();
    if (change.state == ConnectionState::Disconnecting && current != ConnectionState::Disconnecting &&
        current != ConnectionState::Disconnected) {
        // Applied through the dispatcher, so the hooks do not run on the thread that reported the
        // connection's change.
        result = setConnectionState({ConnectionState::Disconnecting, change.reason}, true);
    } else if (change.state == ConnectionState::Disconnected && current != ConnectionState::Disconnected) {
        pplx::task<void> first = current != ConnectionState::Disconnecting
                                     ? setConnectionState({ConnectionState::Disconnecting, change.reason}, true)
                                     : pplx::task_from_result();
        result = first.then([self, change](pplx::task<void> previous) {
            // Disconnected is requested only after the Disconnecting hooks have finished; get()
            // passes an exception from them on to the logging step below.
            previous.get();
            return self->setConnectionState({ConnectionState::Disconnected, change.reason}, true);
        });
    } else {
        return;
    }
    std::weak_ptr<Scene_Impl> weakSelf = self;
    // Nobody waits for this task, so its outcome is read here; pplx can end the process over a
    // task exception that is never observed.
    result.then([weakSelf](pplx::task<void> done) {
        try {
            done.get();
        } catch (const std::exception& e) {
            if (auto scene = weakSelf.lock()) {
                scene->_logger->log(LogLevel::Warn, "Scene::hostConnectionStateSubscription",
                                    "An error occurred while running ConnectionState event handlers", e.what());
            }
        }
    });
}

// Returns a copy that may be out of date as soon as the lock is released, so a caller that acts on
// it must allow for a change in between.
ConnectionState Scene_Impl::getCurrentConnectionState()
{
    std::lock_guard<std::mutex> lock(_stateReadMutex);
    return _connectionState;
}

rx::observable<ConnectionState> Scene_Impl::getConnectionStateChangedObservable()
{
    return _stateSubject.get_observable();
}

// An unknown key gives an empty string, which cannot be told from a key whose value is empty.
std::string Scene_Impl::getHostMetadata(const std::string& key) const
{
    auto found = _hostMetadata.find(key);
    return found == _hostMetadata.end() ? std::string() : found->second;
}

std::vector<std::shared_ptr<Route>> Scene_Impl::localRoutes()
{
    // connect and openP2PConnection call this while they already hold _sceneMutex, which works
    // because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    std::vector<std::shared_ptr<Route>> routes;
    for (const auto& entry : _localRouteTable) {
        routes.push_back(entry.second);
    }
    return routes;
}

std::vector<std::shared_ptr<Route>> Scene_Impl::remoteRoutes()
{
    // Read without a lock: the table is filled in the constructor and cleared in the destructor,
    // and nothing between them changes it.
    std::vector<std::shared_ptr<Route>> routes;
    for (const auto& entry : _remoteRouteTable) {
        routes.push_back(entry.second);
    }
    return routes;
}

std::shared_ptr<Route> Scene_Impl::remoteRoute(const std::string& name)
{
    const auto found = _remoteRouteTable.find(name);
    return found == _remoteRouteTable.end() ? nullptr : found->second;
}

// Declares a local route and returns its message stream. The checks come before the table is
// touched, so a refused route leaves nothing behind.
rx::observable<std::shared_ptr<ScenePacket>> Scene_Impl::onMessage(const std::string& routeName,
                                                                   const RouteOptions& options)
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    if (!_client.lock()) {
        throw ObjectDeletedException("Client");
    }
    // The local routes go out with the connect request and get their handles from its reply. A
    // route added after that would have no handle by which messages could reach it.
    if (_leftInitialState.load(std::memory_order_acquire)) {
        throw std::runtime_error("You have to add routes on a scene in disconnected state.");
    }
    if (routeName.empty() || routeName.front() == '@') {
        throw std::invalid_argument("A route cannot be empty or start with the '@' character.");
    }
    if (_localRouteTable.count(routeName) != 0) {
        throw std::runtime_error("A route already exists for this route name.");
    }
    // Handle 0 is provisional; completeConnectionInitialization replaces it with the server's
    // choice.
    auto route = std::make_shared<Route>(routeName, 0, options.originFilter, options.metadata, options.dispatchMode);
    _localRouteTable.emplace(routeName, route);
    return routeStream(route);
}

// Nothing is attached until somebody subscribes, and each subscription adds a handler of its own
// to the route. Subscribe before the scene connects, since completeConnectionInitialization takes
// over the handlers that the route has at that moment.
rx::observable<std::shared_ptr<ScenePacket>> Scene_Impl::routeStream(const std::shared_ptr<Route>& route)
{
    // The scene owns the route and the route owns the handler made here, so the handler refers to
    // both weakly; strong pointers would close a cycle.
    std::weak_ptr<Scene_Impl> weakSelf = weak_from_this();
    std::weak_ptr<Route> weakRoute = route;
    return rx::create<std::shared_ptr<ScenePacket>>([weakSelf, weakRoute](
                                                        const rx::subscriber<std::shared_ptr<ScenePacket>>& target) {
        auto route = weakRoute.lock();
        // Subscribing after the route is gone gives a stream that stays silent, not an error.
        if (!route) {
            return;
        }
        const uint64_t id = route->addHandler([weakSelf, target, weakRoute](std::shared_ptr<Packet> message) {
            auto scene = weakSelf.lock();
            if (!scene) {
                throw ObjectDeletedException("");
            }
            auto held = weakRoute.lock();
            if (!held) {
                return;
            }
            std::shared_ptr<IScenePeer> origin = scene->originOf(*message);
            // originOf has already logged the unknown sender; the message is dropped for this
            // handler.
            if (!origin) {
                return;
            }
            // The filter is a set of bits: a route whose filter holds just the Host bit drops a
            // peer's message here, while one with both bits accepts either sender.
            const int32_t needed = origin == scene->_hostPeer ? MessageOriginFilter::Host : MessageOriginFilter::Peer;
            if ((held->filter() & needed) == 0) {
                return;
            }
            auto packet = std::make_shared<ScenePacket>();
            packet->origin = std::move(origin);
            // receivePacket has already read the route handle, so the stream starts at the
            // payload. With 12 bytes after the scene handle, the handler sees the last 10.
            packet->stream.reset(message->stream.currentPtr(), message->stream.available());
            packet->metadata = message->metadata;
            // Moved last, since the lines above still read from message. Holding it here keeps the
            // message alive as long as the scene packet, which matters when delivery is put off.
            packet->transportPacket = std::move(message);
            switch (held->dispatchMode()) {
            case DispatchMode::Immediate:
                // Runs the subscriber on the thread that brought the packet, before receivePacket
                // goes on to the next handler.
                target.on_next(std::move(packet));
                return;
            case DispatchMode::ActionDispatcher:
                // The subscriber and the packet are captured by value, because this handler may
                // have returned by the time the posted work runs.
                scene->_dispatcher->post([target, packet]() { target.on_next(packet); });
                return;
            }
            throw std::runtime_error("Unhandled switch value");
        });
        // Runs when the subscription ends. The id names this one handler, so other subscriptions
        // to the same route stay attached.
        target.add([weakRoute, id]() {
            if (auto held = weakRoute.lock()) {
                held->removeHandler(id);
            }
        });
    });
}

// Finds the sender by the id of the connection the message came over, trying the host first and
// then the connected peers. An empty result means that the sender does not belong to this scene.
std::shared_ptr<IScenePeer> Scene_Impl::originOf(const Packet& message)
{
    const std::string key = message.connection ? message.connection->id() : std::string();
    if (_hostPeer && key == _hostPeer->id()) {
        return _hostPeer;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
        auto found = _connectedPeers.find(key);
        if (found != _connectedPeers.end()) {
            return found->second;
        }
    }
    _logger->log(LogLevel::Warn, "Scene", "Peer (" + key + ") not found on scene '" + buildSceneUri(_sceneAddress) + "'",
                 "");
    return {};
}

// Delivers one packet on the calling thread: it is queued while the scene is connecting; otherwise
// its route handle is read, the route's filter is checked and the handlers run. It is called by
// SceneDispatcher, and by applyConnectionState for packets that were queued.
void Scene_Impl::receivePacket(const std::shared_ptr<Packet>& packet)
{
    {
        // Testing the state and queuing must be one step with respect to applyConnectionState,
        // which empties the queue under the same mutex. Otherwise a packet could be queued just
        // after the emptying and stay there. The lock is released before the handlers run.
        std::lock_guard<std::recursive_mutex> lock(_stateMutex);
        if (_connectionState.state == ConnectionState::Connecting) {
            _logger->log(LogLevel::Trace, "Scene", "Packet received while the scene in connecting state, queuing the packet",
                         "Scene=" + buildSceneUri(_sceneAddress));
            _pendingPackets.push_front(packet);
            return;
        }
    }
    // Raised while the stream still stands at the route handle, and also for packets that no route
    // will take.
    _packetReceived(packet);
    uint16_t routeHandle = 0;
    packet->stream >> routeHandle;
    if (!packet->stream.good()) {
        return;  // no route handle: nothing to deliver
    }
    auto entry = _localRoutesByHandle.find(routeHandle);
    if (entry == _localRoutesByHandle.end()) {
        return;
    }
    // The handle table holds only handlers, so the Route itself, needed for its filter and name,
    // is looked up among the local routes.
    std::shared_ptr<Route> route;
    for (const auto& local : _localRouteTable) {
        if (local.second->handle() == routeHandle) {
            route = local.second;
            break;
        }
    }
    if (!route) {
        return;
    }
    // A packet without a connection counts as coming from a peer, not from the host.
    const bool fromHost = _hostPeer && packet->connection && packet->connection->id() == _hostPeer->id();
    if ((route->filter() & (fromHost ? MessageOriginFilter::Host : MessageOriginFilter::Peer)) == 0) {
        return;
    }
    // Set before the handlers run, as each of them copies the metadata into its own scene packet.
    packet->metadata["routeId"] = route->name();
    // The loop runs over a copy, so a handler that changes the stored list does not disturb it.
    const std::vector<Route::Handler> handlers = entry->second;
    for (const Route::Handler& handler : handlers) {
        handler(packet);
    }
}

// Adds a peer once for each connection id. A second call for the same connection returns the peer
// already there and ignores the new message.
std::shared_ptr<IP2PScenePeer> Scene_Impl::addConnectedPeer(std::shared_ptr<IConnection> peerConnection,
                                                            std::shared_ptr<P2PService> p2pService,
                                                            const P2PConnectToSceneMessage& message)
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    // Read before peerConnection is moved into the new peer below, which leaves it empty.
    const std::string key = peerConnection ? peerConnection->id() : std::string();
    auto found = _connectedPeers.find(key);
    if (found != _connectedPeers.end()) {
        return found->second;
    }
    auto peer = std::make_shared<P2PScenePeer>(weak_from_this(), std::move(peerConnection), std::move(p2pService),
                                               _scope.resolve<RequestProcessor>(), message);
    _connectedPeers.emplace(key, peer);
    return peer;
}

std::shared_ptr<P2PTunnel> Scene_Impl::registerP2PServer(const std::string& serverId)
{
    // The scene id is put in front so that scenes can use the same server id without a clash:
    // scene "lobby" with server "game" registers "lobby.game".
    return _scope.resolve<P2PService>()->registerServer(id() + "." + serverId);
}

// Joins a peer in stages: connect through the P2P service, send this scene's handle and routes in
// request 134, then create the peer from the reply and confirm with request 137. If the scene is
// destroyed between stages, the returned task fails with ObjectDeletedException.
pplx::task<std::shared_ptr<IP2PScenePeer>> Scene_Impl::openP2PConnection(const std::string& p2pToken,
                                                                         pplx::cancellation_token token)
{
    auto service = _scope.resolve<P2PService>();
    std::shared_ptr<IConnection> server;
    {
        std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
        server = _hostPeer ? _hostPeer->connection() : nullptr;
    }
    if (!server) {
        // Reported through the task, so callers handle this like a failure of the later stages.
        return pplx::task_from_exception<std::shared_ptr<IP2PScenePeer>>(
            std::runtime_error("The scene is not connected"));
    }
    // The stages hold the scene weakly, so a slow connection attempt does not keep it alive; each
    // stage locks the pointer again before using the scene.
    std::weak_ptr<Scene_Impl> weakSelf = weak_from_this();
    auto requests = _scope.resolve<RequestProcessor>();
    const auto gone = []() { return ObjectDeletedException(""); };
    return service->connect(server, p2pToken, token)
        .then(
            [weakSelf, requests, token, gone](std::shared_ptr<IConnection> peer) {
                auto self = weakSelf.lock();
                if (!self) {
                    throw gone();
                }
                P2PConnectToSceneMessage message;
                {
                    std::lock_guard<std::recursive_mutex> lock(self->_sceneMutex);
                    // The handle is taken and filed before the request tells the peer about it, so
                    // messages that the peer sends with it already find this scene.
                    message.sceneHandle = takePeerSceneHandle(*peer, self);
                    message.sceneId = buildSceneUri(self->_sceneAddress);
                    for (const auto& route : self->localRoutes()) {
                        // Routes that accept messages from the host alone are not offered to the
                        // peer.
                        if ((route->filter() & MessageOriginFilter::Peer) != 0) {
                            message.routes.push_back({route->name(), route->handle(), route->metadata()});
                        }
                    }
                    message.sceneMetadata = TextMap(self->_hostMetadata.begin(), self->_hostMetadata.end());
                    message.connectionMetadata = peer->getAllMetadata();
                }
                return requests
                    ->sendSystemRequest<P2PConnectToSceneMessage>(
                        peer, 134, [message](obytestream& stream) { Serializer::serialize(stream, message); },
                        PacketPriority::Immediate, token)
                    .then([peer](P2PConnectToSceneMessage reply) { return std::make_pair(peer, reply); });
            },
            pplx::task_options(pplx::scheduler_ptr(_dispatcher)))
        .then([weakSelf, service, requests, token, gone](std::pair<std::shared_ptr<IConnection>, P2PConnectToSceneMessage> joined) {
            auto self = weakSelf.lock();
            if (!self) {
                throw gone();
            }
            const auto& peer = joined.first;
            std::shared_ptr<IP2PScenePeer> scenePeer = self->addConnectedPeer(peer, service, joined.second);
            // The confirmation does not hold up the result; the peer is announced once it ended.
            const std::string uri = buildSceneUri(self->_sceneAddress);
            requests
                ->sendSystemRequest(
                    peer, 137, [uri](obytestream& stream) { Serializer::serialize(stream, uri); },
                    PacketPriority::Immediate, token)
                .then([weakSelf, id = peer->id()](pplx::task<std::shared_ptr<Packet>> confirmed) {
                    try {
                        confirmed.get();
                    } catch (...) {
                        // A failed confirmation still announces the peer.
                    }
                    if (auto scene = weakSelf.lock()) {
                        scene->notifyPeerConnected(id);
                    }
                });
            return scenePeer;
        });
}

std::shared_ptr<IP2PScenePeer> Scene_Impl::connectedPeer(const std::string& sessionId)
{
    // Gives null for a session id that has no connected peer.
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    auto found = _connectedPeers.find(sessionId);
    return found == _connectedPeers.end() ? nullptr : found->second;
}

std::vector<std::string> Scene_Impl::connectedPeerIds()
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    std::vector<std::string> ids;
    ids.reserve(_connectedPeers.size());
    for (const auto& entry : _connectedPeers) {
        ids.push_back(entry.first);
    }
    return ids;
}

void Scene_Impl::notifyPeerConnected(const std::string& sessionId)
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    auto found = _connectedPeers.find(sessionId);
    // A peer that was removed before its confirmation ended is not announced.
    if (found == _connectedPeers.end()) {
        return;
    }
    std::weak_ptr<Scene_Impl> weakSelf = weak_from_this();
    // Captured now, so the event still carries the peer if it leaves the table before the posted
    // work runs.
    std::shared_ptr<IP2PScenePeer> peer = found->second;
    _dispatcher->post([weakSelf, peer]() {
        if (auto scene = weakSelf.lock()) {
            scene->_peerConnected(peer);
        }
    });
}

// Takes the peer out of the table before posting the event, so connectedPeerIds no longer lists it
// when listeners run. A second call for the same session finds nothing and raises no second event.
void Scene_Impl::removeConnectedPeer(const std::string& sessionId, const std::string& reason)
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    auto found = _connectedPeers.find(sessionId);
    if (found == _connectedPeers.end()) {
        return;
    }
    // Copied before the erase, which invalidates found and may release the table's pointer to the
    // peer.
    std::shared_ptr<IP2PScenePeer> peer = found->second;
    _connectedPeers.erase(found);
    std::weak_ptr<Scene_Impl> weakSelf = weak_from_this();
    _dispatcher->post([weakSelf, peer, reason]() {
        if (auto scene = weakSelf.lock()) {
            scene->_peerDisconnected(peer, reason);
        }
    });
}

// Declares a route with onMessage and subscribes at once, keeping the subscription until the scene
// is destroyed. The errors of onMessage, such as a name already in use, pass through to the
// caller.
void Scene_Impl::addRoute(const std::string& routeName, std::function<void(std::shared_ptr<ScenePacket>)> handler,
                          const RouteOptions& options)
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    rx::observable<std::shared_ptr<ScenePacket>> stream = onMessage(routeName, options);
    // The error callback gets the logger and not the scene: the scene holds the subscription, so
    // capturing the scene would tie the two together.
    std::shared_ptr<ILogger> logger = _logger;
    _routeSubscriptions.push_back(stream.subscribe(std::move(handler), [logger, routeName](std::exception_ptr error) {
        logger->log(LogLevel::Error, "Scene", "Error reading message on route '" + routeName + "'", describe(error));
    }));
}

// Takes over the server's reply to the connect request. It has to run before the state becomes
// Connected, because the packets replayed at that point need the handle table, and sending to the
// host needs _hostPeer.
void Scene_Impl::completeConnectionInitialization(const ConnectionResult& result)
{
    std::shared_ptr<Scene_Impl> self = shared_from_this();
    _hostPeer = std::make_shared<ScenePeer>(_connection.lock(), result.sceneHandle,
                                            RouteMap(_remoteRouteTable.begin(), _remoteRouteTable.end()), self);
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    for (const auto& entry : _localRouteTable) {
        const std::shared_ptr<Route>& route = entry.second;
        auto mapped = result.routeMappings.find(route->name());
        // A route that the reply does not mention gets handle 0. With routes "chat" and "move" and
        // the mapping "chat" to 7, "chat" gets 7 and "move" gets 0.
        const uint16_t handle = mapped == result.routeMappings.end() ? 0 : mapped->second;
        route->setHandle(handle);
        // Two routes of one handle: the later one's handlers win.
        _localRoutesByHandle[handle] = route->handlers();
    }
}

void Scene_Impl::send(const std::string& routeName, const StreamWriter& writer, int32_t priority, int32_t reliability,
                      const std::string& channelIdentifier)
{
    send(PeerFilter(), routeName, writer, priority, reliability, channelIdentifier);
}

// Checks the scene and the name, then sends to each receiver that the filter selects. Problems are
// thrown to the caller, and the writer must be able to run more than once, since it is passed on
// for every receiver.
void Scene_Impl::send(const PeerFilter& filter, const std::string& routeName, const StreamWriter& writer,
                      int32_t priority, int32_t reliability, const std::string& channelIdentifier)
{
    if (!_client.lock()) {
        throw ObjectDeletedException("Client");
    }
    // Reads the atomic copy of the state, so sending does not wait for a state change whose hooks
    // are still running.
    if (_stateValue.load(std::memory_order_acquire) != ConnectionState::Connected) {
        throw std::runtime_error("The scene is not connected");
    }
    if (routeName.empty()) {
        throw std::invalid_argument("The Route name is invalid");
    }
    switch (filter.type) {
    case PeerFilter::MatchHost:
        sendToPeer(_hostPeer, routeName, writer, priority, reliability, channelIdentifier);
        break;
    case PeerFilter::MatchAll: {
        // Held for the whole loop so that no peer joins or leaves the table during it. With no
        // peers connected nothing is sent, and that is not an error.
        std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
        for (const auto& entry : _connectedPeers) {
            sendToPeer(entry.second, routeName, writer, priority, reliability, channelIdentifier);
        }
        break;
    }
    case PeerFilter::MatchPeers:
        if (filter.peerIds.empty()) {
            throw std::invalid_argument("peerFilter: A MatchPeers filter needs to have at least one Peer Session Id");
        }
        // Ids are served in order: an unknown one throws after those before it were sent to, and
        // one listed twice gets the message twice.
        for (const std::string& peerId : filter.peerIds) {
            std::shared_ptr<IScenePeer> peer;
            {
                // Locked for the lookup alone; the shared pointer keeps the peer valid during the
                // send.
                std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
                auto found = _connectedPeers.find(peerId);
                if (found == _connectedPeers.end()) {
                    throw std::runtime_error("Peer not found");
                }
                peer = found->second;
            }
            sendToPeer(peer, routeName, writer, priority, reliability, channelIdentifier);
        }
        break;
    default:
        break;
    }
}

void Scene_Impl::sendToPeer(const std::shared_ptr<IScenePeer>& peer, const std::string& routeName,
                            const StreamWriter& writer, int32_t priority, int32_t reliability,
                            const std::string& channelIdentifier)
{
    // These are the routes the receiver declared, not the local ones, because the handle written
    // below must mean something to the receiver.
    const RouteMap& routes = peer->routes();
    auto found = routes.find(routeName);
    if (found == routes.end()) {
        throw std::invalid_argument("The route '" + routeName + "' doesn't exist in the ScenePeer");
    }
    const uint16_t routeHandle = found->second->handle();
    std::shared_ptr<IConnection> connection = peer->connection();
    auto channels = connection->dependencyScope().resolve<ChannelUidStore>();
    // Built in a buffer the thread keeps: a send then costs no allocation for the name.
    struct RouteChannel {
        std::string name;
    };
    RouteChannel* kept = ThreadKept<RouteChannel>::get();
    std::string own;
    // When the thread has no buffer to give, the local string takes its place.
    std::string& routeChannel = kept ? kept->name : own;
    // Without a channel from the caller each route gets one of its own: scene "lobby" and route
    // "chat" use "Scene_lobby_chat". assign starts the text afresh, since the kept buffer still
    // holds the name from an earlier send.
    if (channelIdentifier.empty()) {
        routeChannel.assign("Scene_").append(_sceneAddress.sceneId).append("_").append(routeName);
    }
    const int channel = channels->getChannelUid(channelIdentifier.empty() ? routeChannel : channelIdentifier);
    const uint8_t sceneHandle = peer->handle();
    // The message is the scene handle, which SceneDispatcher looks up, then the route handle,
    // which receivePacket reads, then the payload. writer is captured by reference, so the lambda
    // must run before this call returns. An empty writer sends the two handles alone.
    connection->send(
        [sceneHandle, routeHandle, &writer](obytestream& stream) {
            stream << sceneHandle << routeHandle;
            if (writer) {
                writer(stream);
            }
        },
        channel, priority, reliability, SendMetadata(weak_from_this()));
}

// Starts an attempt when the scene is Disconnected. While it is Connecting or Connected, the task
// of the existing attempt is returned and the new token is not used. Failures come back in the
// task, not as exceptions.
pplx::task<void> Scene_Impl::connect(pplx::cancellation_token token)
{
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    const int32_t state = getCurrentConnectionState().state;
    if (state == ConnectionState::Disconnected) {
        if (auto client = _client.lock()) {
            // The attempt can be stopped from two sides: by disconnectFromServer through the
            // scene's own source, or by the caller's token. A token that cannot be cancelled has
            // nothing to add and is left out.
            std::vector<pplx::cancellation_token> tokens{_connectionCancellationSource.get_token()};
            if (token.is_cancelable()) {
                tokens.push_back(token);
            }
            auto linked = pplx::cancellation_token_source::create_linked_source(tokens.begin(), tokens.end());
            _connectTask = client->connectToScene(shared_from_this(), _token, localRoutes(), linked.get_token());
        } else {
            _connectTask = pplx::task_from_exception<void>(ObjectDeletedException("Client"));
        }
    } else if (state == ConnectionState::Disconnecting) {
        _connectTask = pplx::task_from_exception<void>(std::runtime_error("Scene is disconnecting."));
    }
    return _connectTask;
}

// Leaves the peers first and the server after them. The work starts once; later calls get the task
// of the first one, and their token has no effect.
pplx::task<void> Scene_Impl::disconnect(pplx::cancellation_token token)
{
    _logger->log(LogLevel::Trace, "Scene", "Scene disconnecting", "");
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    if (!_disconnectRequested) {
        _disconnectRequested = true;
        std::weak_ptr<Scene_Impl> weakSelf = weak_from_this();
        _disconnectTask = disconnectAllPeers(token)
                              .then([weakSelf, token]() {
                                  auto scene = weakSelf.lock();
                                  if (!scene) {
                                      throw ObjectDeletedException("");
                                  }
                                  return scene->disconnectFromServer(token);
                              })
                              .then([](pplx::task<void> done) {
                                  try {
                                      // Only a cancellation is swallowed; any other failure leaves
                                      // through get() and reaches whoever waits for the task.
                                      done.get();
                                  } catch (const pplx::task_canceled&) {
                                      // A cancelled disconnection still ends.
                                  }
                              });
    }
    return _disconnectTask;
}

pplx::task<void> Scene_Impl::disconnectAllPeers(pplx::cancellation_token token)
{
    std::vector<pplx::task<void>> peerTasks;
    {
        std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
        if (_connectedPeers.empty()) {
            return pplx::task_from_result();
        }
        // The loop runs over a copy: if a disconnect led to removeConnectedPeer on this thread,
        // the recursive mutex would let it in, and erasing would invalidate the iterator.
        auto peers = _connectedPeers;
        for (const auto& entry : peers) {
            peerTasks.push_back(entry.second->disconnect(token));
        }
    }
    // With a real token the joint wait can be cancelled before all the peers have finished; the
    // continuation below then still runs, because it takes the task and not its value.
    pplx::task<void> joined = token == pplx::cancellation_token::none()
                                  ? pplx::when_all(peerTasks.begin(), peerTasks.end())
                                  : pplx::when_all(peerTasks.begin(), peerTasks.end(), pplx::task_options(token));
    std::weak_ptr<Scene_Impl> weakSelf = weak_from_this();
    std::shared_ptr<ILogger> logger = _logger;
    return joined.then([weakSelf, logger, peerTasks](pplx::task<void> all) {
        try {
            all.get();
        } catch (...) {
            // A failed or cancelled wait does not fail this step, so disconnect goes on to the
            // server. The remaining peers are dropped from the table here without a
            // _peerDisconnected event.
            if (auto scene = weakSelf.lock()) {
                std::lock_guard<std::recursive_mutex> lock(scene->_sceneMutex);
                scene->_connectedPeers.clear();
            }
        }
        // when_all hands on just one exception, so each task is read separately to log its own
        // failure and to leave none unobserved.
        for (const pplx::task<void>& peerTask : peerTasks) {
            peerTask.then([logger](pplx::task<void> done) {
                try {
                    done.get();
                } catch (const std::exception& e) {
                    logger->log(LogLevel::Error, "Scene", "Peer disconnection failed", e.what());
                }
            });
        }
    });
}

// What is needed depends on the state: a connected scene is taken off through the client, a
// connecting one has its attempt cancelled and awaited, and in the other states there is nothing
// to do.
pplx::task<void> Scene_Impl::disconnectFromServer(pplx::cancellation_token token)
{
    const int32_t state = getCurrentConnectionState().state;
    if (state == ConnectionState::Connected) {
        if (auto client = _client.lock()) {
            return client->disconnectScene(shared_from_this(), false, "", token);
        }
        return pplx::task_from_result();
    }
    if (state != ConnectionState::Connecting) {
        return pplx::task_from_result();
    }
    // Reaches the running attempt through the linked token that connect gave to the client.
    _connectionCancellationSource.cancel();
    std::lock_guard<std::recursive_mutex> lock(_sceneMutex);
    // A default-made task means that connect has not stored an attempt; calling then on such a
    // task would throw.
    if (_connectTask == pplx::task<void>()) {
        return pplx::task_from_result();
    }
    // An attempt that completes although it was cancelled leaves the scene connected: it is then
    // taken off the server as a connected scene would be.
    std::weak_ptr<Scene_Impl> weakSelf = weak_from_this();
    return _connectTask.then([weakSelf, token](pplx::task<void> attempt) {
        try {
            attempt.get();
        } catch (...) {
            // The attempt failed or was cancelled, so there is no joined scene to leave. Its error
            // belongs to the caller of connect and is not repeated here.
            return pplx::task_from_result();
        }
        auto scene = weakSelf.lock();
        // The state is read again because the scene may have been disconnected in another way
        // while the attempt was ending.
        if (!scene || scene->getCurrentConnectionState().state != ConnectionState::Connected) {
            return pplx::task_from_result();
        }
        auto client = scene->_client.lock();
        return client ? client->disconnectScene(scene, false, "", token) : pplx::task_from_result();
    });
}

}  // namespace Galewind
