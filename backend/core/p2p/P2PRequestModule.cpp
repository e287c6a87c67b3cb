/*
 * Answers the system requests by which the server pairs two clients, and the tunnel requests that
 * peers send over their link. A session record is created first; later requests report endpoints,
 * test the path, and make one side wait while the other connects, or set up a relay through the
 * server. Waiting and connecting both register the expected peer, and its arrival sets the
 * session's state and attaches the hook that later closes the session. The handlers share the
 * session records, keyed by the base64 text of the session id, and the connection repository,
 * keyed by peer id.
 */
#include "p2p/P2PRequestModule.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/SessionId.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/TypeId.h"
#include "foundation/Serializer.h"
#include "foundation/Utilities.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PMessages.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "runtime/TaskFailureReport.h"
#include "runtime/Tasks.h"
#include "runtime/TimerThread.h"
#include "transport/RelayConnection.h"
#include "transport/RequestContext.h"

namespace Galewind {

namespace {

using Services = P2PRequestModule::Services;
using Context = std::shared_ptr<RequestContext>;

// Request 4 runs both ways: the server sends it to closeSession below, and closeHook sends it to
// the server.
constexpr uint8_t closeSessionRequest = 4;
constexpr const char* category = "p2p";

template <class T>
T read(const Context& context)
{
    // Each call takes the next value from the same stream, so the order of reads in a handler is
    // the order on the wire, and an unneeded value must still be read to reach the one behind it.
    return Serializer::deserialize<T>(context->inputStream());
}

template <class T>
void answer(const Context& context, const T& value)
{
    // The writer holds its own copy of the value, so it does not depend on the handler's local
    // variable.
    context->send([value](obytestream& stream) { Serializer::serialize(stream, value); });
}

void emptyAnswer(const Context& context)
{
    context->send(StreamWriter());
}

bool isConnected(IConnectionManager& connections, const std::string& id)
{
    // An unknown id and a connection in any other state, such as one still being set up, both
    // count as not connected.
    auto connection = connections.getConnection(id);
    return connection && connection->getConnectionState().state == ConnectionState::Connected;
}

void log(const Services& services, LogLevel level, const std::string& category, const std::string& message,
         const std::string& data = {})
{
    services.logger->log(level, category, message, data);
}

// The close hook of a session's connection: tells the server (request 4, 5 s at most), then closes
// the session record.
void closeHook(const std::weak_ptr<P2PSessions>& weakSessions, const std::string& sessionKey,
               const std::weak_ptr<IConnection>& weakServer, const std::weak_ptr<RequestProcessor>& weakProcessor,
               const std::shared_ptr<ILogger>& logger, const std::string& reason)
{
    // If either is gone there is nobody to tell, and only the local record is closed.
    auto server = weakServer.lock();
    auto processor = weakProcessor.lock();
    if (server && processor) {
        const std::vector<uint8_t> bytes = base64UrlDecode(sessionKey);
        logger->log(LogLevel::Trace, "P2PRequestModule", "Closing P2P session " + sessionKey, reason);
        processor
            ->sendSystemRequest(
                server, closeSessionRequest,
                [bytes](obytestream& stream) {
                    // The id goes out as one msgpack bin value, first the length header and then
                    // the bytes: an id of 16 bytes takes 18, two for the header and 16 for the
                    // body.
                    details::PackSink sink{stream};
                    msgpack::packer<details::PackSink> packer(sink);
                    packer.pack_bin(static_cast<uint32_t>(bytes.size()));
                    packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()));
                },
                0, timeoutToken(std::chrono::milliseconds(5000)))
            .then([logger](pplx::task<std::shared_ptr<Packet>> reply) {
                // get() rethrows a failed or timed-out request. It has to be caught here, since
                // pplx ends the process when a task's exception is never observed.
                try {
                    reply.get();
                } catch (...) {
                    logger->log(LogLevel::Warn, "P2PRequestModule", "Send P2P Close session failed",
                                failureText(std::current_exception()));
                }
            });
    }
    // Does not wait for the server's reply, so a slow or silent server cannot hold up the local
    // close.
    if (auto sessions = weakSessions.lock()) {
        sessions->closeSession(sessionKey);
    }
}

// What a continuation of a handler may keep: the services it needs, weakly, so that a peer
// that never comes keeps nothing of the client alive.
struct WeakServices {
    std::weak_ptr<IConnectionManager> connections;
    std::weak_ptr<P2PSessions> sessions;
    std::weak_ptr<RequestProcessor> requestProcessor;
};

// Attaches the close hook once per session, to the first connection that completes it.
void completeConnection(IConnectionManager& connections, const std::shared_ptr<P2PSessions>& sessions,
                        const std::weak_ptr<RequestProcessor>& processor, const std::shared_ptr<ILogger>& logger,
                        const std::shared_ptr<IConnection>& connection, const std::string& sessionKey,
                        const std::string& serverKey)
{
    // Held weakly: if the server connection is gone by the time the peer's closes, the hook skips
    // the request and still closes the record.
    std::weak_ptr<IConnection> server = connections.getConnection(serverKey);
    bool found = false;
    sessions->getSession(sessionKey, found);
    // The session may have been closed while the peer was still connecting; then there is nothing
    // for a hook to close.
    if (!found) {
        return;
    }
    // The hook refers to the sessions, the server and the processor weakly, so an open peer
    // connection keeps none of them alive.
    Subscription hook = connection->onClose.subscribe(
        [weakSessions = std::weak_ptr<P2PSessions>(sessions), sessionKey, server, processor,
         logger](std::string reason) { closeHook(weakSessions, sessionKey, server, processor, logger, reason); });
    sessions->setCloseSubscription(sessionKey, std::move(hook));
}

void completeConnection(const Services& services, const std::shared_ptr<IConnection>& connection,
                        const std::string& sessionKey, const std::string& serverKey)
{
    // Used by handlers that find the peer already connected; awaitPeer calls the other overload
    // with what it locked from its weak references.
    completeConnection(*services.connections, services.sessions, services.requestProcessor, services.logger,
                       connection, sessionKey, serverKey);
}

// How long a peer may take to connect.
std::chrono::milliseconds connectionTimeout(const Services& services)
{
    // A negative setting counts as zero: -5 gives 0 ms, while 10000 stays 10000 ms.
    return std::chrono::milliseconds(std::max<int64_t>(services.settings->connectionTimeout, 0));
}

// The pending registration of the peer, completed by its connection. It is dropped (its waiters
// fail) when the session closes, when the repository goes, or after the connection time-out; the
// time-out drops only this registration, not a later attempt's registration of the same peer.
pplx::task<void> awaitPeer(const Services& services, const std::string& peerId, const std::string& sessionKey,
                           const std::string& serverKey)
{
    const WeakServices weak{services.connections, services.sessions, services.requestProcessor};
    uint64_t registration = 0;
    // The call fills in the registration number, and the timer's lambda below copies it, so it
    // must come before the delay is set up.
    pplx::task<std::shared_ptr<IConnection>> connected = services.connections->addPendingConnection(peerId, registration);
    taskDelay(connectionTimeout(services))
        .then([connections = weak.connections, peerId, registration]() {
            if (auto live = connections.lock()) {
                live->cancelPendingConnection(peerId, registration, "The peer did not connect in time: " + peerId);
            }
        });
    // This continuation takes the connection itself, so it is skipped when the registration fails,
    // and the failure passes on to the returned task, where logOutcome reports it.
    return connected.then(
        [weak, logger = services.logger, sessionKey, serverKey](std::shared_ptr<IConnection> connection) {
            connection->setMetadata("type", "p2p");
            auto connections = weak.connections.lock();
            auto sessions = weak.sessions.lock();
            // The wait may have outlived the client; throwing fails the returned task instead of
            // touching services that are gone.
            if (!connections || !sessions) {
                throw ObjectDeletedException("P2PSessions");
            }
            // The same state is set wherever a session gets its peer: here, in the already
            // connected branches of hostWait and clientConnect, and in relay.
            sessions->updateSessionState(sessionKey, 1);
            completeConnection(*connections, sessions, weak.requestProcessor, logger, connection, sessionKey,
                               serverKey);
        });
}

// Logs the end of a pending registration: `success` at Info (nothing when empty), a failure at Debug.
void logOutcome(const std::shared_ptr<ILogger>& logger, const char* where, pplx::task<void> pending,
                std::string success)
{
    // Taking the task rather than its result makes this run on failure too, so the exception is
    // always observed. The pointer in where is captured without its text, so callers must pass a
    // string that lives on, such as a literal.
    pending.then([logger, where, success](pplx::task<void> done) {
        try {
            done.get();
            if (!success.empty()) {
                logger->log(LogLevel::Info, where, success, "");
            }
        } catch (...) {
            logger->log(LogLevel::Debug, where, failureText(std::current_exception()), "");
        }
    });
}

pplx::task<void> createSession(const Services& services, const Context& context)
{
    // The first three values are read only to reach the session record behind them; their contents
    // are not used.
    read<std::vector<uint8_t>>(context);
    const msgpack::object_handle number = Serializer::deserializeObject(context->inputStream());
    // Checked by hand because the number is kept as a raw object: a negative number or a text
    // refuses the request before any record is made.
    if (number.get().type != msgpack::type::POSITIVE_INTEGER) {
        throw msgpack::type_error();
    }
    read<std::string>(context);
    const P2PSession session = read<P2PSession>(context);
    // Stored before the answer goes out, so the record is there when the server follows up with a
    // request that names the session.
    services.sessions->createSession(toBase64String(session.sessionId), session);
    services.connections->setSessionId(session.owningSessionId);
    emptyAnswer(context);
    return pplx::task_from_result();
}

pplx::task<void> closeSession(const Services& services, const Context& context)
{
    // The key is built as in createSession, from the raw bytes to base64, so that it matches the
    // stored record.
    services.sessions->closeSession(toBase64String(read<std::vector<uint8_t>>(context)));
    emptyAnswer(context);
    return pplx::task_from_result();
}

pplx::task<void> localEndpoints(const Services& services, const Context& context)
{
    const P2PSettings& settings = *services.settings;
    std::vector<std::string> endpoints;
    for (const std::string& address : settings.p2pLocalAddresses) {
        // Host and port are joined by a bar: an address "a" with port 4000 is reported as
        // "a|4000".
        endpoints.push_back(address + "|" + std::to_string(settings.p2pLocalPort));
    }
    // Configured addresses take precedence; the transport's own are used only when none are
    // configured and the setting allows it. Otherwise an empty list is answered.
    if (endpoints.empty() && settings.p2pUseTransportAddresses) {
        endpoints = services.transport->localAddresses();
    }
    answer(context, endpoints);
    return pplx::task_from_result();
}

pplx::task<void> listenerTest(const Services& services, const Context& context)
{
    const auto pairing = read<P2PPairing>(context);
    // An existing link to the client makes the test needless, and the request is then simply
    // acknowledged.
    if (!isConnected(*services.connections, toBase64String(pairing.clientSessionId))) {
        log(services, LogLevel::Debug, category, "Starting connectivity test (LISTENER) ");
        const P2PSettings& settings = *services.settings;
        // With configured addresses the NAT step is left out, as localEndpoints then reports those
        // addresses and not the transport's.
        if (settings.p2pLocalAddresses.empty() && settings.p2pUseTransportAddresses) {
            services.transport->openNat(pairing.clientEndpoint.address);
        }
    }
    emptyAnswer(context);
    return pplx::task_from_result();
}

pplx::task<void> clientTest(const Services& services, const Context& context)
{
    const auto pairing = read<P2PPairing>(context);
    // Already connected: 0 is answered at once, in the same integer type as a measured ping.
    if (isConnected(*services.connections, toBase64String(pairing.listenerSessionId))) {
        answer(context, int32_t{0});
        return pplx::task_from_result();
    }
    log(services, LogLevel::Debug, category, "Starting connectivity test (CLIENT) ");
    const P2PSettings& settings = *services.settings;
    if (settings.p2pUseTransportAddresses) {
        // The answer waits for the ping. The continuation keeps the context alive until then; if
        // the ping fails it is skipped, and the failure reaches the caller through the returned
        // task.
        return services.transport->sendPing(pairing.listenerEndpoint.address, pplx::cancellation_token::none())
            .then([logger = services.logger, context](int32_t ping) {
                logger->log(LogLevel::Debug, category, "Connectivity test complete  ping : " + std::to_string(ping),
                            "");
                answer(context, ping);
            });
    }
    // Without a ping the answer is a fixed code: -1 if this side has configured addresses or the
    // listener's endpoint begins with the loopback address, else 1. Searching backwards from
    // position 0 can match only at the start, so the same digits further on do not count.
    int32_t code = 1;
    if (!settings.p2pLocalAddresses.empty() || pairing.listenerEndpoint.address.rfind("127.0.0.1", 0) == 0) {
        code = -1;
    }
    answer(context, code);
    return pplx::task_from_result();
}

pplx::task<void> hostWait(const Services& services, const Context& context)
{
    const auto pairing = read<P2PPairing>(context);
    const std::string sessionKey = toBase64String(pairing.sessionId);
    const std::string clientId = toBase64String(pairing.clientSessionId);
    // The repository holds the server connection under its id (its parent id is empty).
    const std::string serverKey = context->packet()->connection->id();
    // An existing link serves the new session as well: its state is set and the close hook
    // attached without registering the peer again.
    if (isConnected(*services.connections, clientId)) {
        services.sessions->updateSessionState(sessionKey, 1);
        emptyAnswer(context);
        completeConnection(services, services.connections->getConnection(clientId), sessionKey, serverKey);
        return pplx::task_from_result();
    }
    log(services, LogLevel::Debug, category, "Waiting connection ");
    // The peer is registered before the answer below is sent, so the client is already expected
    // when the server hears that this side is ready. The answer does not wait for the client, and
    // the outcome is only logged.
    logOutcome(services.logger, "p2p.connect_host", awaitPeer(services, clientId, sessionKey, serverKey),
               "Successfully completed P2P connection to peer " + clientId + " with p2pSessionId = " + sessionKey);
    emptyAnswer(context);
    return pplx::task_from_result();
}

pplx::task<void> clientConnect(const Services& services, const Context& context)
{
    const auto pairing = read<P2PPairing>(context);
    const std::string sessionKey = toBase64String(pairing.sessionId);
    const std::string listenerId = toBase64String(pairing.listenerSessionId);
    const std::string serverId = context->packet()->connection->id();
    log(services, LogLevel::Debug, category, "Starting P2P client connection client peer",
        std::to_string(pairing.number));
    // The link is already there, so true is answered without a new attempt, and the session still
    // gets its close hook.
    if (isConnected(*services.connections, listenerId)) {
        services.sessions->updateSessionState(sessionKey, 1);
        answer(context, true);
        completeConnection(services, services.connections->getConnection(listenerId), sessionKey, serverId);
        return pplx::task_from_result();
    }
    log(services, LogLevel::Debug, category, "Connecting... ");
    // The listener must be registered before connect starts, since the arriving connection is what
    // completes the registration. The success text is empty because the continuation of connect
    // logs the success itself.
    logOutcome(services.logger, "p2p.connect_client", awaitPeer(services, listenerId, sessionKey, serverId), "");
    // The attempt ends with the client, and at the connection time-out, when both sides have
    // dropped the peer's registration: a link that came up later could no longer complete it, so
    // the server hears of the failure then and may pair the two again.
    return services.transport
        ->connect(pairing.listenerEndpoint.address, listenerId, serverId,
                  timeoutToken(connectionTimeout(services), services.clientCancellation()))
        .then([logger = services.logger, context, sessionKey](std::shared_ptr<IConnection> connection) {
            // Runs only when connect succeeds; a failed or cancelled attempt goes back to the
            // caller in the returned task. Session state and close hook are handled by awaitPeer,
            // not here.
            logger->log(LogLevel::Info, "p2p.connect_client",
                        "Successfully completed P2P connection to peer " + connection->id() + " with p2pSessionId=" +
                            sessionKey,
                        "");
            // The state is read again because the link may already have closed; the server then
            // hears false.
            answer(context, connection->getConnectionState().state == ConnectionState::Connected);
        });
}

pplx::task<void> relay(const Services& services, const Context& context)
{
    const auto result = read<P2PSessionResult>(context);
    // A working link makes the relay needless. This id arrives as text and is used as it is,
    // unlike the byte ids of a pairing.
    if (isConnected(*services.connections, result.remoteSessionId)) {
        emptyAnswer(context);
        return pplx::task_from_result();
    }
    const std::string sessionKey = toBase64String(result.sessionId);
    bool found = false;
    // The relay needs the peer's id from the record that createSession stored, so a session that
    // was never created or is already closed fails the request.
    const P2PSession session = services.sessions->getSession(sessionKey, found);
    if (!found) {
        throw std::runtime_error("P2PSession not found (" + sessionKey + ")");
    }
    // The relay sends over the connection this request came in on, which registerModule has
    // checked to be the server's.
    auto connection = RelayConnection::create(context->packet()->connection, result.address, session.remoteSessionId,
                                              sessionKey, services.serializer);
    // Added before the answer, because the processor of relayed messages looks the sender up in
    // the repository and throws when it finds no connection.
    services.connections->addConnection(connection);
    services.sessions->updateSessionState(sessionKey, 1);
    emptyAnswer(context);
    log(services, LogLevel::Info, category,
        "Established relay connection to peer " + session.remoteSessionId + " with p2pSessionId=" + sessionKey);
    return pplx::task_from_result();
}

pplx::task<void> forgetPeer(const Services& services, const Context& context)
{
    // An unknown peer is no error: nothing is removed and the request is acknowledged all the
    // same.
    if (auto connection = services.connections->getConnection(read<std::string>(context))) {
        // Removed before a relay is closed, so that whatever reacts to the close no longer finds
        // the peer in the repository. A direct connection is not closed by this handler.
        services.connections->removeConnection(connection, "");
        // A relay has no link of its own that could close: it ends here, with its requests.
        if (connection->typeId() == typeId<RelayConnection>()) {
            connection->close("The server ended the relay");
        }
    }
    emptyAnswer(context);
    return pplx::task_from_result();
}

// The tunnels, and the peer the request came from.
std::pair<std::shared_ptr<P2PTunnels>, std::string> tunnelsAndPeer(const Services& services, const Context& context)
{
    // The tunnels are held weakly and may be gone while the handlers are still registered; the
    // request then fails.
    auto tunnels = services.tunnels.lock();
    if (!tunnels) {
        throw ObjectDeletedException("");
    }
    // Tunnel requests skip the server check in registerModule, so a missing connection has to be
    // caught here before its id is taken.
    const auto& origin = context->packet()->connection;
    if (!origin) {
        throw std::runtime_error("A tunnel request needs the connection of its peer");
    }
    return {std::move(tunnels), origin->id()};
}

pplx::task<void> openTunnelHandle(const Services& services, const Context& context)
{
    const auto serverId = read<std::string>(context);
    const auto [tunnels, peerId] = tunnelsAndPeer(services, context);
    OpenTunnelResult result;
    // The endpoint is left empty; the peer gets the flag and the one-byte handle.
    result.useTunnel = true;
    result.handle = tunnels->createServerHandle(serverId, peerId);
    answer(context, result);
    return pplx::task_from_result();
}

pplx::task<void> closeTunnelHandle(const Services& services, const Context& context)
{
    const auto handle = read<uint8_t>(context);
    const auto [tunnels, peerId] = tunnelsAndPeer(services, context);
    // The peer's id goes along with the handle, so the tunnels can tell whose handle is meant.
    tunnels->destroyServerHandle(handle, peerId);
    return pplx::task_from_result();
}

using Handler = pplx::task<void> (*)(const Services&, const Context&);

// Ties a request number to a plain function. The tunnel requests, which come from peers, use the
// same type.
struct ServerRequest {
    uint8_t type;
    Handler handler;
};

// In registration order.
constexpr ServerRequest serverRequests[] = {
    {5, localEndpoints}, {3, createSession}, {4, closeSession}, {7, clientTest}, {6, listenerTest},
    {8, hostWait},       {9, clientConnect}, {12, relay},       {13, forgetPeer},
};

}  // namespace

P2PRequestModule::P2PRequestModule(std::shared_ptr<ITransport> transport,
                                   std::shared_ptr<IConnectionManager> connections,
                                   std::shared_ptr<P2PSessions> sessions, std::shared_ptr<Serializer> serializer,
                                   std::shared_ptr<ILogger> logger, std::shared_ptr<const P2PSettings> settings,
                                   std::shared_ptr<RequestProcessor> requestProcessor,
                                   ClientCancellation clientCancellation, std::weak_ptr<P2PTunnels> tunnels,
                                   SceneHandlers sceneHandlers)
    : _services{std::move(transport), std::move(connections), std::move(sessions),
                std::move(serializer), std::move(logger),     std::move(settings),
                requestProcessor,      std::move(clientCancellation), std::move(tunnels)},
      _sceneHandlers(std::move(sceneHandlers))
{
}

void P2PRequestModule::registerModule(SystemRequestHandlerBuilder& builder)
{
    for (const ServerRequest& request : serverRequests) {
        // The services are copied into each handler and the module itself is not captured, so
        // handlers do not depend on the module's lifetime.
        builder.addHandler(request.type, [services = _services, request](Context context) {
            const auto& origin = context->packet()->connection;
            // Every request in the table passes this test first, which is why hostWait,
            // clientConnect and relay can use the packet's connection without testing it.
            if (!origin || !isServerConnection(*origin)) {
                throw std::runtime_error("System request " + std::to_string(request.type) +
                                         " is only taken from the server");
            }
            return request.handler(services, context);
        });
    }
    // Tunnel handles, asked by a peer over their link.
    for (const ServerRequest& request : {ServerRequest{11, openTunnelHandle}, ServerRequest{10, closeTunnelHandle}}) {
        // No server check here, because the other client is the one that asks; tunnelsAndPeer
        // takes the peer's id from the link.
        builder.addHandler(request.type,
                           [services = _services, request](Context context) { return request.handler(services, context); });
    }
    // Scene handlers are optional: an empty function adds none.
    if (_sceneHandlers) {
        _sceneHandlers(builder);
    }
}

}  // namespace Galewind
