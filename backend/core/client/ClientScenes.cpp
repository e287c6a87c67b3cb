// The client's scene sequences: connecting a public or private scene, the scene table, the
// connect request with its confirmation, leaving one scene or all of them, and the connected
// scenes that requests of peers look up.
#include "client/Client.h"

#include <stdexcept>
#include <tuple>

#include "client/Configuration.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "http/Federation.h"
#include "http/TokenHandler.h"
#include "requests/RequestProcessor.h"
#include "requests/SyncClock.h"
#include "requests/TypedSystemRequest.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TaskFailureReport.h"
#include "runtime/Tasks.h"
#include "scenes/Plugin.h"
#include "scenes/SceneDispatcher.h"
#include "scenes/SceneMessages.h"
#include "scenes/Scene_Impl.h"
#include "transport/ConnectionsRepository.h"

namespace Galewind {

namespace {

// System request types in the order a scene uses them: 136 fetches the description, 134 connects,
// 16 confirms when the server's version asks for it, and 135 leaves.
constexpr uint8_t sceneInfosRequest = 136;
constexpr uint8_t connectToSceneRequest = 134;
constexpr uint8_t confirmationRequest = 16;
constexpr uint8_t sceneLeaveRequest = 135;
constexpr const char* userDisconnection = "Client disconnection requested by user";

// The scene id, the serializer, then "Routes:[handle:name;...] Metadata:[key:value;...]".
std::string describeSceneInfos(const SceneInfosDto& infos)
{
    // With no routes and no metadata the text still has both brackets: "id serializer Routes:[]
    // Metadata:[]".
    std::string text = infos.sceneId + " " + infos.selectedSerializer + " Routes:[";
    for (const RouteDto& route : infos.routes) {
        text += std::to_string(route.handle) + ":" + route.name + ";";
    }
    text += "] Metadata:[";
    for (const auto& [key, value] : infos.metadata) {
        text += key + ":" + value + ";";
    }
    return text + "]";
}

// The initializer run on the new scene, then its connection; the scene once connected.
pplx::task<std::shared_ptr<Scene_Impl>> initializeAndConnect(pplx::task<std::shared_ptr<Scene_Impl>> created,
                                                             IClient::SceneInitializer initializer,
                                                             pplx::cancellation_token token)
{
    // A failed creation skips this step and passes its exception on. An initializer that throws
    // fails the task before connect is called, so nothing has been asked of the server for that
    // scene's connection yet.
    return created.then([initializer, token](std::shared_ptr<Scene_Impl> scene) {
        if (initializer) {
            initializer(scene);
        }
        // The inner task is unwrapped, so the returned task completes only after connect has
        // finished, and a connect failure reaches the caller in place of the scene.
        return scene->connect(token).then([scene] { return scene; });
    });
}

// Widens the result type for the public interface. Each call hangs a new continuation on the same
// task, so several callers can share one attempt; failure and cancellation pass through unchanged.
pplx::task<std::shared_ptr<Scene>> asScene(const pplx::task<std::shared_ptr<Scene_Impl>>& task)
{
    return task.then([](std::shared_ptr<Scene_Impl> scene) -> std::shared_ptr<Scene> { return scene; });
}

// Makes a continuation run on the action dispatcher instead of the default scheduler. The
// scheduler pointer shares ownership, so the dispatcher lives at least as long as the options that
// hold it.
pplx::task_options onDispatcher(const std::shared_ptr<IActionDispatcher>& dispatcher)
{
    return pplx::task_options(pplx::scheduler_ptr(dispatcher));
}

}  // namespace

bool confirmsSceneConnection(const std::string& serverVersion)
{
    const ServerVersion server = parseServerVersion(serverVersion);
    const ServerVersion reference = parseServerVersion("7.0.3");
    // The tuple compares field by field from major to build, so 7.0.2 loses to 7.0.3 on patch (2 <
    // 3) and 7.1.0 wins on minor (1 > 0) without patch being looked at.
    const auto fields = [](const ServerVersion& v) { return std::tie(v.major, v.minor, v.patch, v.build); };
    if (fields(server) != fields(reference)) {
        return fields(server) > fields(reference);
    }
    // Reached only when all four numbers are equal, where the suffix decides. "7.0.3" itself
    // compares equal and therefore counts as confirming.
    return server.suffix >= reference.suffix;
}

// Defined in this source file, so its instantiations come from the calls below. The writer
// captures the payload by reference while callers pass locals or temporaries, so it must not be
// run after this call has returned.
template <class Payload, class Reply>
pplx::task<Reply> Client::sendSystemRequest(std::shared_ptr<IConnection> connection, uint8_t type,
                                            const Payload& payload, pplx::cancellation_token token)
{
    auto processor = _dependencyResolver.resolve<RequestProcessor>();
    return processor->sendSystemRequest<Reply>(
        std::move(connection), type, [&payload](obytestream& stream) { Serializer::serialize(stream, payload); },
        PacketPriority::Immediate, std::move(token));
}

pplx::task<SceneAddress> Client::resolveSceneAddress(const std::string& text, pplx::cancellation_token token)
{
    // Continuations hold the client weakly, so a pending request does not keep it alive.
    // lockClient then fails the task with ObjectDeletedException if the client went away in
    // between.
    std::weak_ptr<Client> weak = shared_from_this();
    auto dispatcher = _dependencyResolver.resolve<IActionDispatcher>();
    return getFederation(token).then(
        [weak, text](Federation federation) {
            auto self = lockClient(weak, "Client");
            return parseSceneAddress(text, federation, self->_configuration->account,
                                     self->_configuration->application);
        },
        onDispatcher(dispatcher));
}

SceneEndpoint Client::decodeSceneToken(const std::string& sceneToken)
{
    auto tokens = _dependencyResolver.resolve<ITokenHandler>();
    // A leading brace selects the endpoint token format; everything else goes to decodeToken. The
    // empty check comes first because front() on an empty string is undefined, so an empty token
    // also takes the second path.
    if (!sceneToken.empty() && sceneToken.front() == '{') {
        return tokens->decodeEndpointToken(sceneToken);
    }
    return tokens->decodeToken(sceneToken);
}

pplx::task<std::shared_ptr<Scene>> Client::connectToPublicScene(const std::string& sceneId,
                                                                const SceneInitializer& initializer,
                                                                pplx::cancellation_token token)
{
    // After a disconnection the cancelled source would end this request at once.
    renewCancellationWhenStopped();
    std::weak_ptr<Client> weak = shared_from_this();
    // The endpoint is requested on every call, even when the scene is already in the table,
    // because the table key needs the scene id found in the endpoint's token data. If
    // getOrConnectScene then finds an entry, this endpoint is dropped unused.
    return getFederation(token)
        .then([weak, sceneId, token](Federation federation) {
            auto self = lockClient(weak, "Client");
            const Configuration& settings = *self->_configuration;
            return self->_dependencyResolver.resolve<ApiClient>()->getSceneEndpoint(
                federation.current.endpoints, settings.account, settings.application, sceneId,
                settings.tokenRequestHeaders, token);
        })
        .then([weak, token](SceneEndpoint endpoint) {
            auto self = lockClient(weak, "Client");
            // The address comes from the scene id inside the token data, not from the caller's
            // text, so different spellings that the server maps to one scene end at one table key.
            return self->resolveSceneAddress(endpoint.tokenData.sceneId, token).then([endpoint](SceneAddress address) {
                return std::make_pair(address, endpoint);
            });
        })
        .then([weak, initializer, token](std::pair<SceneAddress, SceneEndpoint> resolved) {
            auto self = lockClient(weak, "Client");
            const SceneEndpoint endpoint = resolved.second;
            // The factory is a closure so that the server connection and scene are made only if
            // this caller turns out to be the first for the address.
            return self->getOrConnectScene(resolved.first, true,
                                           [weak, endpoint, initializer, token](const SceneAddress& address) {
                                               auto client = lockClient(weak, "Client");
                                               return initializeAndConnect(
                                                   client->createScene(address, endpoint, token), initializer, token);
                                           });
        });
}

pplx::task<std::shared_ptr<Scene>> Client::connectToPrivateScene(const std::string& sceneToken,
                                                                 const SceneInitializer& initializer,
                                                                 pplx::cancellation_token token)
{
    // Decoded here just to learn the scene id; getPrivateScene decodes the token again for the
    // endpoint if a new attempt is needed. An exception from this decoding leaves the method
    // directly, not through the returned task.
    const SceneEndpoint decoded = decodeSceneToken(sceneToken);
    std::weak_ptr<Client> weak = shared_from_this();
    return resolveSceneAddress(decoded.tokenData.sceneId, token)
        .then([weak, sceneToken, initializer, token](SceneAddress address) {
            auto self = lockClient(weak, "Client");
            return self->getOrConnectScene(
                address, false, [weak, sceneToken, initializer, token](const SceneAddress& sceneAddress) {
                    auto client = lockClient(weak, "Client");
                    return initializeAndConnect(client->getPrivateScene(sceneAddress, sceneToken, token), initializer,
                                                token);
                });
        });
}

pplx::task<std::shared_ptr<Scene_Impl>> Client::getPrivateScene(const SceneAddress& address,
                                                                const std::string& sceneToken,
                                                                pplx::cancellation_token token)
{
    // Must precede createScene, which links its token to the client's cancellation source. While
    // the transport is not started this call renews that source; a source cancelled by an earlier
    // disconnect would end the new attempt at once.
    initialize();
    logger()->log(LogLevel::Info, "Client", "Get private scene", buildSceneUri(address));
    return createScene(address, decodeSceneToken(sceneToken), token);
}

// Returns the shared attempt for an address or starts one. The table entry is published first with
// a task that waits on an event, and the factory's real connection is fed into that event
// afterwards, so a concurrent caller finds the entry even while the factory is still running.
pplx::task<std::shared_ptr<Scene>> Client::getOrConnectScene(const SceneAddress& address, bool isPublic,
                                                             const SceneFactory& factory)
{
    // The same URI is the key in disconnectScene and the text that getConnectedScene looks up, so
    // all of them must build it in the same way.
    const std::string key = buildSceneUri(address);
    // The factory's connection, handed to the table's entry once the factory returned.
    pplx::task_completion_event<pplx::task<std::shared_ptr<Scene_Impl>>> started;
    pplx::task<std::shared_ptr<Scene>> result;
    {
        std::lock_guard<std::recursive_mutex> lock(_scenesMutex);
        auto found = _scenes.find(key);
        if (found != _scenes.end()) {
            // A later caller shares the first attempt entirely: its own factory is not called, so
            // its initializer and token have no effect on the connection, and the entry keeps the
            // first caller's isPublic.
            return asScene(found->second.task);
        }
        ClientScene entry;
        entry.isPublic = isPublic;
        // Numbers the attempt so that late callbacks recognise their own entry. If attempt 1 is
        // erased and attempt 2 takes the same URI, a state change from scene 1 compares 2 with 1,
        // finds no entry of its own and leaves attempt 2 in the table.
        entry.attempt = ++_sceneAttempts;
        // The event carries a task rather than a scene; returning that task from the continuation
        // unwraps it, so `made` ends with the result, failure or cancellation of the connection
        // itself.
        pplx::task<std::shared_ptr<Scene_Impl>> made =
            pplx::create_task(started).then([](pplx::task<std::shared_ptr<Scene_Impl>> connecting) { return connecting; });
        std::weak_ptr<Client> weak = shared_from_this();
        const uint64_t attempt = entry.attempt;
        // Taking the task instead of its value makes this step run after a failure too. It cannot
        // run before the entry is in the table, because the event it depends on is set only after
        // the lock is released.
        entry.task = made.then([weak, key, attempt](pplx::task<std::shared_ptr<Scene_Impl>> done) {
            // Call it with _scenesMutex held: it returns an iterator into the table, which another
            // thread's insert or erase could invalidate.
            auto ownEntry = [key, attempt](Client& client) {
                auto entry = client._scenes.find(key);
                return entry != client._scenes.end() && entry->second.attempt == attempt ? entry : client._scenes.end();
            };
            std::shared_ptr<Scene_Impl> scene;
            try {
                scene = done.get();
            } catch (...) {
                // A failed or cancelled attempt removes its entry so that the next caller starts
                // afresh instead of receiving the old failure. The rethrow still delivers that
                // failure to everyone who shared this attempt.
                if (auto self = weak.lock()) {
                    std::lock_guard<std::recursive_mutex> relock(self->_scenesMutex);
                    if (auto entry = ownEntry(*self); entry != self->_scenes.end()) {
                        self->_scenes.erase(entry);
                    }
                }
                throw;
            }
            if (auto self = weak.lock()) {
                std::lock_guard<std::recursive_mutex> relock(self->_scenesMutex);
                if (auto entry = ownEntry(*self); entry != self->_scenes.end()) {
                    // The watch belongs to the entry and ends with it, as the entry's destructor
                    // unsubscribes. If the entry is already gone, for example because the scene
                    // was left meanwhile, no watch is set up.
                    entry->second.stateSubscription = scene->getConnectionStateChangedObservable().subscribe(
                        [weak, ownEntry](ConnectionState state) {
                            // Just the two leaving states remove the entry. It goes as early as
                            // Disconnecting, so a connect request arriving during the departure
                            // gets a new attempt rather than the scene being left.
                            if (state.state != ConnectionState::Disconnecting &&
                                state.state != ConnectionState::Disconnected) {
                                return;
                            }
                            if (auto client = weak.lock()) {
                                std::lock_guard<std::recursive_mutex> watch(client->_scenesMutex);
                                if (auto entry = ownEntry(*client); entry != client->_scenes.end()) {
                                    client->_scenes.erase(entry);
                                }
                            }
                        },
                        [](std::exception_ptr) {});
                }
            }
            return scene;
        });
        // Taken before the entry is moved into the table, since the move leaves the local entry's
        // task unusable. The emplace cannot meet a duplicate, because the lookup above missed
        // under the same lock.
        result = asScene(entry.task);
        _scenes.emplace(key, std::move(entry));
    }
    // The factory runs outside the table's lock: it takes the cancellation source's, the
    // connections' and the transport's locks, which threads holding those reach the table from.
    try {
        started.set(factory(address));
    } catch (...) {
        // A factory that throws before returning a task is turned into a failed task, so it takes
        // the same path as an asynchronous failure: the entry is erased and all waiting callers
        // get the exception.
        started.set(pplx::task_from_exception<std::shared_ptr<Scene_Impl>>(std::current_exception()));
    }
    return result;
}

pplx::task<std::shared_ptr<Scene_Impl>> Client::createScene(const SceneAddress& address, const SceneEndpoint& endpoint,
                                                            pplx::cancellation_token token)
{
    // From here the work ends with the caller's token, the client's own source or the process's
    // shutdown, whichever comes first.
    token = linkCancellationToken(token);
    auto dispatcher = _dependencyResolver.resolve<IActionDispatcher>();
    std::weak_ptr<Client> weak = shared_from_this();
    using Described = std::pair<std::shared_ptr<IConnection>, SceneInfosDto>;
    // Four stages: the server connection, the scene description, the serializer agreement and the
    // scene object. The connection travels beside the description in the pair, because the later
    // stages need both.
    return getServerConnection(address.clusterId, endpoint, token)
        .then([weak, endpoint, token](std::shared_ptr<IConnection> connection) {
            auto self = lockClient(weak);
            if (!connection) {
                throw std::runtime_error("Connection not available");
            }
            const SceneInfosRequestDto request{endpoint.token, connection->getAllMetadata()};
            self->logger()->log(LogLevel::Trace, "Client", "Send SceneInfosRequestDto", "");
            return self->sendSystemRequest<SceneInfosRequestDto, SceneInfosDto>(connection, sceneInfosRequest, request,
                                                                               token)
                .then([connection](SceneInfosDto infos) { return Described(connection, std::move(infos)); });
        })
        .then([weak, token](Described described) {
            auto self = lockClient(weak);
            const auto& [connection, infos] = described;
            self->logger()->log(LogLevel::Trace, "Client", "SceneInfosDto received", describeSceneInfos(infos));
            // The caller whose claim succeeds stores the selected serializer on the connection and
            // sends the changed metadata to the peer before its scene is built. When the claim is
            // refused, the description passes straight through.
            if (!connection->claimSerializerSetup()) {
                return pplx::task_from_result(described);
            }
            connection->setMetadata("serializer", infos.selectedSerializer);
            return connection->updatePeerMetadata(token).then([described] { return described; });
        })
        .then(
            [weak, address, endpoint](Described described) {
                auto self = lockClient(weak);
                // The scene gets only a weak reference to the client, so scenes held by the
                // application do not keep the client alive.
                auto scene = std::make_shared<Scene_Impl>(described.first, std::weak_ptr<ISceneClient>(self), address,
                                                          endpoint.token, described.second, self->_dependencyResolver,
                                                          self->_plugins);
                scene->initialize(self->_dependencyResolver);
                return scene;
            },
            onDispatcher(dispatcher));
}

pplx::task<void> Client::connectToScene(std::shared_ptr<Scene_Impl> scene, const std::string& token,
                                        std::vector<std::shared_ptr<Route>> localRoutes,
                                        pplx::cancellation_token cancellation)
{
    cancellation = linkCancellationToken(cancellation);
    std::weak_ptr<Client> weak = shared_from_this();
    // This check throws from the call itself rather than through the task, so a caller has to
    // expect both. Because the state moves to Connecting next, a second call for the same scene is
    // refused here.
    if (scene->getCurrentConnectionState().state != ConnectionState::Disconnected) {
        throw std::runtime_error("The scene is not in disconnected state.");
    }
    const std::string uri = buildSceneUri(scene->address());
    logger()->log(LogLevel::Trace, "client", "Connecting to scene", uri);
    return scene->setConnectionState({ConnectionState::Connecting, ""}, true)
        .then([weak, scene, token, localRoutes, cancellation, uri]() {
            auto self = lockClient(weak);
            ConnectToSceneMsg message;
            message.token = token;
            for (const auto& route : localRoutes) {
                message.routes.push_back({route->name(), route->handle(), route->metadata()});
            }
            // Only the manager's existence matters at this point; the connection itself comes from
            // the scene.
            if (!self->_connectionManager.lock()) {
                throw ObjectDeletedException("IConnectionManager");
            }
            auto connection = scene->hostConnection().lock();
            if (!connection) {
                throw ObjectDeletedException("IConnection");
            }
            message.connectionMetadata = connection->getAllMetadata();
            message.sceneMetadata = TextMap(scene->hostMetadata().begin(), scene->hostMetadata().end());
            self->logger()->log(LogLevel::Trace, "client", "Sending connect to scene request to ", uri);
            // The request itself outlives a cancellation: a connection the server grants after the
            // caller gave up is left at once, so that the server keeps no member that never comes.
            pplx::task_completion_event<ConnectionResult> answered;
            // From here two sides compete to complete `answered`: the caller's cancellation and
            // the server's reply. The first one wins, and the reply handler below learns from
            // set() whether it was first.
            details::cancelOnToken(answered, cancellation);
            const std::weak_ptr<IConnection> weakConnection = connection;
            self->sendSystemRequest<ConnectToSceneMsg, ConnectionResult>(connection, connectToSceneRequest, message,
                                                                         pplx::cancellation_token::none())
                .then([weak, answered, weakConnection, uri](pplx::task<ConnectionResult> reply) {
                    ConnectionResult result;
                    try {
                        result = reply.get();
                    } catch (...) {
                        answered.set_exception(std::current_exception());
                        return;
                    }
                    // set() returns false when the event is already completed. That means the
                    // cancellation came first and nobody will use the granted handle, so the rest
                    // of this handler gives it back with a leave request.
                    if (answered.set(result)) {
                        return;
                    }
                    auto late = weak.lock();
                    auto link = weakConnection.lock();
                    if (!late || !link) {
                        return;
                    }
                    late->logger()->log(LogLevel::Debug, "client", "Leaving a scene connected after its cancellation",
                                        uri);
                    late->sendSystemRequest<uint8_t, void>(link, sceneLeaveRequest, result.sceneHandle,
                                                           pplx::cancellation_token::none())
                        .then([](pplx::task<void> left) {
                            // Waiting observes a possible failure of the leave request. PPL treats
                            // a task exception that nobody observes as fatal to the process, so
                            // the empty catch is needed although the outcome does not matter.
                            try {
                                left.wait();
                            } catch (...) {
                            }
                        });
                });
            return pplx::create_task(answered);
        })
        .then([weak, scene, cancellation, uri](ConnectionResult result) {
            auto self = lockClient(weak);
            self->logger()->log(LogLevel::Trace, "client", "Connected to scene.", uri);
            // Checked before the host peer exists, so that a refused result leaves nothing behind.
            SceneDispatcher::checkSceneHandle(result.sceneHandle);
            // The link may have closed while the request was out.
            auto connection = scene->hostConnection().lock();
            if (!connection) {
                throw ObjectDeletedException("IConnection");
            }
            // The order matters: the result sets up the scene's host side, then the dispatcher
            // learns which scene belongs to this connection and handle, and only then are the
            // confirmation sent and the state set to Connected.
            scene->completeConnectionInitialization(result);
            self->_dependencyResolver.resolve<SceneDispatcher>()->addScene(connection, scene);
            self->confirmConnection(connection, result.sceneHandle, uri, cancellation);
        })
        .then([weak, scene]() {
            // Called for its exception alone: if the client is gone, the task fails here and the
            // scene is not reported as Connected.
            lockClient(weak);
            return scene->setConnectionState({ConnectionState::Connected, ""}, true);
        });
}

// Returns at once, and connectToScene goes on to Connected without waiting. The continuation reads
// the result so that a failure or cancellation is observed and logged instead of being left in the
// task.
void Client::confirmConnection(const std::shared_ptr<IConnection>& connection, uint8_t handle, const std::string& uri,
                               pplx::cancellation_token token)
{
    if (!confirmsSceneConnection(connection->getMetadata("server.version"))) {
        return;
    }
    logger()->log(LogLevel::Trace, "client", "Sending connection confirmation.", uri);
    std::weak_ptr<Client> weak = shared_from_this();
    sendSystemRequest<SceneHandle, void>(connection, confirmationRequest, SceneHandle{handle}, token)
        .then([weak](pplx::task<void> done) {
            try {
                done.get();
            } catch (...) {
                if (auto self = weak.lock()) {
                    self->logger()->log(LogLevel::Error, "client", "An error occured during connection confirmation.",
                                        failureText(std::current_exception()));
                }
            }
        });
}

pplx::task<void> Client::disconnectScene(std::shared_ptr<Scene_Impl> scene, bool requestedByServer,
                                         const std::string& reason, pplx::cancellation_token token)
{
    // Makes leaving repeatable: a null scene or one already disconnected gives a completed task.
    // disconnectSceneByHandle relies on this by passing on its lookup result unchecked.
    if (!scene || scene->getCurrentConnectionState().state == ConnectionState::Disconnected) {
        return pplx::task_from_result();
    }
    const std::string uri = buildSceneUri(scene->address());
    // Read before any state change, as the later steps need the handle to unregister and leave.
    // The 0 covers a scene without a host, for which the next step returns early if there is still
    // none.
    const uint8_t handle = scene->host() ? scene->host()->handle() : 0;
    {
        std::lock_guard<std::recursive_mutex> lock(_scenesMutex);
        // The scene changes tables in one locked step. Once it is out of _scenes a new connect for
        // the URI starts its own attempt, while _disconnectingScenes keeps the departing scene
        // owned until the final step.
        _scenes.erase(uri);
        _disconnectingScenes[uri] = scene;
    }
    std::weak_ptr<Client> weak = shared_from_this();
    auto log = logger();
    return scene->setConnectionState({ConnectionState::Disconnecting, reason}, true)
        .then([weak, scene, handle, requestedByServer, token]() {
            auto self = weak.lock();
            auto connections = self ? self->_connectionManager.lock() : nullptr;
            // Without a client, manager, host or live connection there is nobody to tell. The
            // completed task lets the chain continue, so the scene still reaches Disconnected.
            if (!connections || !scene->host()) {
                return pplx::task_from_result();
            }
            auto connection = connections->getConnection(scene->host()->id());
            if (!connection) {
                return pplx::task_from_result();
            }
            self->_dependencyResolver.resolve<SceneDispatcher>()->removeScene(connection, handle);
            // The scene is unregistered locally in both cases, but a server that asked for the
            // disconnection gets no leave request back.
            if (requestedByServer) {
                return pplx::task_from_result();
            }
            return self->sendSystemRequest<uint8_t, void>(connection, sceneLeaveRequest, handle, token);
        })
        .then([log, scene, uri, reason](pplx::task<void> told) {
            // A failed or cancelled leave request is only traced, so the local scene always goes
            // on to the Disconnected step. The logger was captured by shared pointer because the
            // client may be gone by now.
            try {
                told.get();
            } catch (...) {
                log->log(LogLevel::Trace, "client", "Error while disconnecting scene " + uri,
                         failureText(std::current_exception()));
            }
            log->log(LogLevel::Trace, "client", "Scene " + uri + " disconnected", "reason: " + reason);
            return scene->setConnectionState({ConnectionState::Disconnected, reason}, true);
        })
        .then([weak, uri](pplx::task<void> done) {
            // Runs after success and failure alike so that no departing scene stays in the table;
            // the final get() then hands a failure to the caller.
            if (auto self = weak.lock()) {
                std::lock_guard<std::recursive_mutex> lock(self->_scenesMutex);
                self->_disconnectingScenes.erase(uri);
            }
            done.get();
        });
}

pplx::task<void> Client::disconnectSceneByHandle(std::shared_ptr<IConnection> connection, uint8_t handle,
                                                 bool requestedByServer, const std::string& reason)
{
    auto scene = _dependencyResolver.resolve<SceneDispatcher>()->getScene(connection, handle);
    return disconnectScene(scene, requestedByServer, reason, pplx::cancellation_token::none());
}

pplx::task<void> Client::disconnectAllScenes()
{
    // Locks weakly instead of calling shared_from_this, which would throw once no shared owner is
    // left. In that case there is nothing to wait for and the task is already complete.
    auto self = weak_from_this().lock();
    if (!self) {
        return pplx::task_from_result();
    }
    std::weak_ptr<Client> weak = self;
    auto log = logger();
    std::vector<pplx::task<void>> each;
    // Held while the tasks are collected, because disconnectScene erases from the table being
    // iterated. Those calls sit in continuations that take this same mutex.
    std::lock_guard<std::recursive_mutex> lock(_scenesMutex);
    for (const auto& entry : _scenes) {
        // An entry that is still connecting is awaited first and then disconnected. If its attempt
        // fails, disconnectScene is skipped and the failure ends in the handler below, so one
        // scene cannot make the combined task fail for the others.
        each.push_back(entry.second.task
                           .then([weak](std::shared_ptr<Scene_Impl> scene) {
                               auto client = weak.lock();
                               return client ? client->disconnectScene(scene, false, "", pplx::cancellation_token::none())
                                             : pplx::task_from_result();
                           })
                           .then([log](pplx::task<void> done) {
                               try {
                                   done.get();
                               } catch (const ObjectDeletedException&) {
                               } catch (...) {
                                   log->log(LogLevel::Error, "Client", "Scene disconnection failed",
                                            failureText(std::current_exception()));
                               }
                           }));
    }
    // With an empty table this completes immediately.
    return pplx::when_all(each.begin(), each.end());
}

pplx::task<void> Client::disconnect(pplx::cancellation_token)
{
    // Cleared first: renewCancellationWhenStopped makes a new source only while the transport
    // counts as not started, and a later connect depends on that.
    _transportStarted = false;
    auto dispatcher = _dependencyResolver.resolve<IActionDispatcher>();
    pplx::cancellation_token_source source;
    {
        std::lock_guard<std::mutex> lock(_sourceMutex);
        // Copies of a source share one cancellation state, so this copy still cancels the current
        // work if a later connect replaces the member in the meantime.
        source = _cancellationSource;
    }
    bool noScene = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_scenesMutex);
        noScene = _scenes.empty();
    }
    if (noScene) {
        // Cancelled on the dispatcher, not in the caller: a caller may hold a scene's state lock
        // (a state handler ending the sign-in), and the cancellation stops the transport, whose
        // polling thread takes that lock.
        return pplx::create_task([source] { source.cancel(); }, onDispatcher(dispatcher));
    }
    auto self = shared_from_this();
    // Plugins are told and the clock is stopped while the scenes and connections still exist. The
    // path without scenes above skips both.
    for (IPlugin* plugin : _plugins) {
        plugin->clientDisconnecting(self);
    }
    if (auto clock = _syncClock.lock()) {
        clock->stopIfRunning();
    }
    auto log = logger();
    std::weak_ptr<IConnectionManager> connections = _connectionManager;
    return disconnectAllScenes().then(
        [log, connections, source](pplx::task<void> scenes) {
            try {
                scenes.get();
            } catch (...) {
                log->log(LogLevel::Trace, "Client", "Ignore client disconnection failure",
                         failureText(std::current_exception()));
            }
            // The connections close with the user's reason before the cancellation stops the
            // transport, which would close them with its own.
            auto live = connections.lock();
            // Without a live connection manager there is nothing to close, and the chain goes
            // directly to the cancellation.
            auto closed = live ? live->closeAllConnections(userDisconnection) : pplx::task_from_result();
            return closed.then([source](pplx::task<void> done) {
                // Cancels before looking at the result, so a failed close cannot leave the
                // client's work running; get() then reports that failure to the caller.
                source.cancel();
                done.get();
            });
        },
        onDispatcher(dispatcher));
}

// Looks up the table by exact URI without parsing or connecting. An empty URI fails the task,
// whereas an unknown one succeeds with a null scene, so callers must check the pointer. A scene
// still connecting is returned once its attempt finishes.
pplx::task<std::shared_ptr<Scene>> Client::getConnectedScene(const std::string& sceneUri,
                                                             pplx::cancellation_token token)
{
    auto log = logger();
    log->log(LogLevel::Trace, "Client", "Get connected scene.", sceneUri);
    if (sceneUri.empty()) {
        log->log(LogLevel::Error, "Client", "SceneId is empty", "");
        return pplx::task_from_exception<std::shared_ptr<Scene>>(std::runtime_error("SceneId is empty"));
    }
    std::lock_guard<std::recursive_mutex> lock(_scenesMutex);
    auto found = _scenes.find(sceneUri);
    if (found == _scenes.end()) {
        std::string known;
        for (const auto& entry : _scenes) {
            known += entry.first + ", ";
        }
        log->log(LogLevel::Trace, "Client", sceneUri + " not found.", known);
        return pplx::task_from_result(std::shared_ptr<Scene>());
    }
    // The caller's token ends only this wait, never the scene's own connection.
    pplx::task_completion_event<std::shared_ptr<Scene>> outcome;
    // The separate event detaches the caller's wait from the shared task. Failures arrive as a
    // runtime_error carrying just the text, so callers cannot tell the original exception types
    // apart, and a cancelled attempt also appears as an error.
    found->second.task.then([outcome](pplx::task<std::shared_ptr<Scene_Impl>> done) {
        try {
            outcome.set(done.get());
        } catch (...) {
            outcome.set_exception(std::runtime_error(failureText(std::current_exception())));
        }
    });
    return pplx::create_task(outcome, pplx::task_options(token));
}

}  // namespace Galewind
