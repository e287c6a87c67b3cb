// The RakNet transport's event loop: one pass drains RakNet's packets, acts on the connection
// events and on messages 48, 115 and 140, hands every other payload to the packet handlers, gives
// up on cancelled requests and sends at most one queued ping.
#include <chrono>
#include <exception>
#include <stdexcept>

#include <GetTime.h>
#include <RakMemoryOverride.h>
#include <RakPeerInterface.h>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "transport/ConnectionsRepository.h"
#include "raknet/AddressText.h"
#include "raknet/RakNetConnection.h"
#include "raknet/RakNetTransport.h"
#include "transport/LinkMessages.h"
#include "transport/MessageIds.h"

namespace Galewind {

namespace {

const char* const category = "RakNetTransport";

// Ids that the event loop only logs, with their messages.
struct LoggedId {
    uint8_t id;
    const char* message;
};
const LoggedId loggedIds[] = {
    {ID_ADVERTISE_SYSTEM, "Inform a remote system of our IP/Port"},
};

// The remote's refusals of a connection attempt. RakNet ends its attempt on each and reports
// nothing more, so each ends the request: a final one with a ConnectionRefusedException, the
// passing one (an address that connected a moment ago) with an error a caller may retry.
struct Refusal {
    uint8_t id;
    const char* message;  // the log line
    const char* answer;   // what the failure names
    bool final;
};
const Refusal refusals[] = {
    {ID_NO_FREE_INCOMING_CONNECTIONS, "Connection failed because too many concurrent connections.",
     "no free incoming connections", true},
    {ID_CONNECTION_BANNED, "We are banned from the system we attempted to connect to", "this client is banned",
     true},
    {ID_INVALID_PASSWORD,
     "The remote system is using a password and has refused our connection because we did not set the correct "
     "password",
     "it asks for a password", true},
    {ID_IP_RECENTLY_CONNECTED, "this IP address connected recently, and can't connect again as a security measure",
     "this address connected too recently", false},
};

// Both ends of the middle range are included, while the last test has no upper end. handlePacket
// asks this only after its own cases, so an id it acts on itself doesn't get here even if it lies
// in one of these ranges.
bool reachesPacketHandlers(uint8_t id)
{
    return id == ID_P2P_RELAY || id == ID_TUNNEL_DATAGRAM || (id >= ID_SYSTEM_REQUEST && id <= ID_REPLY_ERROR) ||
           id >= ID_SCENES;
}

}  // namespace

// Failures are contained at two levels. One thrown while handling a packet is caught inside the
// loop, so the packet is still freed and the next one is read; one thrown by the steps after the
// loop ends this pass only.
void RakNetTransport::processEvents()
{
    try {
        for (;;) {
            // The local reference keeps the instance for this packet even when the pass drops it.
            std::shared_ptr<RakNet::RakPeerInterface> peer = currentPeer();
            if (!peer) {
                break;
            }
            RakNet::Packet* packet = peer->Receive();
            if (!packet) {
                break;
            }
            // What the packet owns, read before a handler can shut the peer down (which frees the
            // pooled packet records but not their data).
            const bool pooled = packet->deleteData;
            unsigned char* data = packet->data;
            try {
                if (packet->length > 0) {
                    handlePacket(*peer, *packet);
                }
            } catch (const ObjectDeletedException&) {
                // its owner is gone: nothing to tell
            } catch (const std::exception& failure) {
                log(1, category, "An error occured while handling a message", failure.what());
            } catch (...) {
                log(1, category, "An error occured while handling a message", "unknown exception");
            }
            // A handler may have stopped the transport (its last client reference went): the
            // shut-down peer freed its queued packets and its pool of packet records, but not
            // what the packet handed out here owns.
            if (!peer->IsActive()) {
                // With deleteData set, the data is an allocation of its own and its record went
                // with the pool, so only the data is freed. Otherwise record and data are one
                // allocation, freed through the packet pointer. DeallocatePacket would return the
                // record to a pool that is already gone.
                if (pooled) {
                    rakFree_Ex(data, _FILE_AND_LINE_);
                } else {
                    rakFree_Ex(packet, _FILE_AND_LINE_);
                }
                break;
            }
            peer->DeallocatePacket(packet);
        }
        // These steps run on each pass, also when there is no RakNet instance or no packet came
        // in, because cancellation and deadlines don't depend on traffic.
        completeCancelledRequests();
        failUnansweredFront();
        retryHeldFront();
        releaseClosedLinks();

        std::lock_guard<std::recursive_mutex> lock(_pingSendMutex);
        if (!_pingSends.empty()) {
            // One ping per pass: with three queued, the third goes out on the third pass. The
            // request is moved out before the pop destroys its queue entry.
            PingSendRequest request = std::move(_pingSends.front());
            _pingSends.pop_front();
            request.sent.set(sendUnconnectedPing(request.address));
        }
    } catch (const std::exception& failure) {
        log(1, category, "An error occured while running the transport", failure.what());
    }
}

// Needs at least one byte, which processEvents checks. An id is looked up in the switch, then in
// refusals, then in loggedIds, and only then offered to the packet handlers; the first match ends
// the search, so an id added to an earlier stage no longer reaches the later ones.
void RakNetTransport::handlePacket(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet)
{
    const uint8_t id = packet.data[0];
    switch (id) {
    case ID_UNCONNECTED_PING:
    case ID_UNCONNECTED_PING_OPEN_CONNECTIONS:
    case ID_NEW_INCOMING_CONNECTION:
        // A new incoming link makes no connection yet: that happens in onAdvertisePeerRequest,
        // once the remote has named its session.
        return;
    case ID_CONNECTION_REQUEST_ACCEPTED:
        onConnectionAccepted(peer, packet);
        return;
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_INCOMPATIBLE_PROTOCOL_VERSION:
        onConnectionFailed(peer, packet);
        return;
    case ID_ALREADY_CONNECTED:
        onAlreadyConnected(peer, packet);
        return;
    case ID_DISCONNECTION_NOTIFICATION:
        log(5, category, "Remote peer disconnected from this peer", addressText(packet.systemAddress));
        onLinkClosed(packet, "disconnected?requestedBy=remotePeer");
        return;
    case ID_CONNECTION_LOST:
        log(5, category, "Peer lost the connection", addressText(packet.systemAddress));
        onLinkClosed(packet, "timeout");
        releasePeerIfIdle();
        return;
    case ID_UNCONNECTED_PONG:
        onPong(packet);
        return;
    case ID_ADVERTISE_PEER:
        onAdvertisePeer(peer, packet);
        return;
    case ID_CLOSE_DETAILS:
        onCloseDetails(packet);
        return;
    case ID_CONNECTION_RESULT:
        onConnectionResult(packet);
        return;
    default:
        break;
    }
    for (const Refusal& refusal : refusals) {
        if (refusal.id == id) {
            log(5, category, refusal.message,
                id == ID_NO_FREE_INCOMING_CONNECTIONS ? std::string() : addressText(packet.systemAddress));
            onConnectionRefused(peer, packet, refusal.answer, refusal.final);
            return;
        }
    }
    for (const LoggedId& logged : loggedIds) {
        if (logged.id == id) {
            log(5, category, logged.message, addressText(packet.systemAddress));
            return;
        }
    }
    if (reachesPacketHandlers(id)) {
        onMessageReceived(packet);
    } else {
        log(5, category, "Unprocessed RakNet message ID", std::to_string(id));
    }
}

// Filters out late answers to attempts that were given up, which would otherwise be taken for an
// answer to the request now at the front. The caller holds _pendingMutex.
bool RakNetTransport::answersAbandonedAttempt(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet)
{
    if (_abandonedTargets.erase(addressText(packet.systemAddress, true, '|')) == 0) {
        return false;
    }
    if (packet.data[0] == ID_CONNECTION_REQUEST_ACCEPTED) {
        // Nobody waits for this link any more, so it is closed at once, and without a notification
        // to the remote.
        peer.CloseConnection(packet.guid, false, 0, LOW_PRIORITY);
    }
    log(5, category, "Answer to a connection attempt that was given up", addressText(packet.systemAddress));
    return true;
}

// Null means that the answer has been dealt with and logged, and the caller just returns. The
// pointer refers into _pending: it holds only while the caller keeps _pendingMutex and until the
// front is popped.
RakNetTransport::PendingConnection* RakNetTransport::frontAnsweredBy(RakNet::RakPeerInterface& peer,
                                                                   const RakNet::Packet& packet)
{
    if (answersAbandonedAttempt(peer, packet)) {
        return nullptr;
    }
    if (_pending.empty()) {
        log(1, category, "Can't get the pending connection TCE", addressText(packet.systemAddress));
        return nullptr;
    }
    // The request is found by its place in the queue, not by the packet's address, which relies on
    // only the front request being attempted at a time.
    return &_pending.front();
}

// Acceptance by RakNet is only the first half. The request stays at the front until the remote's
// next message completes it: a connection result from a server, or an advertise response from a
// peer.
void RakNetTransport::onConnectionAccepted(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet)
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    PendingConnection* answered = frontAnsweredBy(peer, packet);
    if (!answered) {
        return;
    }
    PendingConnection& front = *answered;
    log(5, category,
        front.socketIndex != 0 ? "connection request accepted (IPV6)." : "connection request accepted (IPV4).",
        addressText(packet.systemAddress));
    // The later steps recognise the link by this guid: onConnectionResult, onAdvertisePeer and
    // onLinkClosed compare it with the sender of their packet.
    front.acceptedGuid = packet.guid.g;
    // The wait for the second half is counted from the acceptance, so time spent connecting
    // doesn't shorten it.
    front.answerDeadline = std::chrono::steady_clock::now() + front.answerTimeout;
    if (front.token.is_canceled()) {
        cancelRequest(front, true);
        _pending.pop_front();
        processNextPendingConnection();
        return;
    }
    if (front.parentId.empty()) {
        return;  // a server: the request completes on its connection result (140)
    }
    const std::string ownSessionId = _handler ? _handler->sessionId() : std::string();
    log(5, category,
        "sending Advertise peer request parentid=" + front.parentId + " p2psessionId=" + front.p2pSessionId +
            " peerSessionId=" + ownSessionId);
    // The remote answers with the same message and isRequest false, which onAdvertisePeer matches
    // to this request.
    sendAdvertisePeer(peer, packet.guid, front.parentId, front.p2pSessionId, true);
}

// A request gets up to two attempts, socket 0 (IPv4) and then socket 1 (IPv6). The first failure
// keeps it at the front with its completion unset, so the caller sees an error only after the
// second.
void RakNetTransport::onConnectionFailed(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet)
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    PendingConnection* answered = frontAnsweredBy(peer, packet);
    if (!answered) {
        return;
    }
    PendingConnection& front = *answered;
    if (front.socketIndex != 0) {
        if (front.token.is_canceled()) {
            front.completion.set_exception(pplx::task_canceled());
        } else {
            log(1, category, "Connection request failed", addressText(packet.systemAddress));
            front.completion.set_exception(std::runtime_error("Connection attempt failed"));
        }
        // The reference named front is invalid from here on, so the completion has to be set
        // before the pop.
        _pending.pop_front();
        releasePeerIfIdle();
    } else {
        log(1, category, "Connection request failed (IPV4) retrying in IPV6.", addressText(packet.systemAddress));
        front.socketIndex = 1;
        // Clearing the flag marks the front as not yet started, so the call below can attempt it
        // again, now with socket 1.
        front.attempting = false;
    }
    processNextPendingConnection();
}

// The remote answered on this address: another socket would reach the same server, so the
// request fails at once, with the answer, instead of retrying on the IPv6 socket.
void RakNetTransport::onConnectionRefused(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet,
                                          const std::string& answer, bool final)
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    PendingConnection* answered = frontAnsweredBy(peer, packet);
    if (!answered) {
        return;
    }
    const std::string address = addressText(packet.systemAddress, true, '|');
    if (answered->token.is_canceled()) {
        answered->completion.set_exception(pplx::task_canceled());
    } else {
        log(1, category, "Connection request refused", address);
        const std::string text = "The server refused the connection: " + answer + " (" + address + ")";
        // The exception type tells the caller whether to retry: a ban gives
        // ConnectionRefusedException, an address that connected too recently a plain
        // runtime_error.
        if (final) {
            answered->completion.set_exception(ConnectionRefusedException(text));
        } else {
            answered->completion.set_exception(std::runtime_error(text));
        }
    }
    _pending.pop_front();
    releasePeerIfIdle();
    processNextPendingConnection();
}

// RakNet already has a link to this address, so no new handshake follows. The request either takes
// over the connection known for that link or, if there is none, has the link closed and tries
// again.
void RakNetTransport::onAlreadyConnected(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet)
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    log(2, category, "Peer already connected", addressText(packet.systemAddress));
    PendingConnection* answered = frontAnsweredBy(peer, packet);
    if (!answered) {
        return;
    }
    PendingConnection& front = *answered;
    if (front.token.is_canceled()) {
        front.completion.set_exception(pplx::task_canceled());
        _pending.pop_front();
    } else if (auto connection = getConnectionByGuid(peer.GetGuidFromSystemAddress(packet.systemAddress).g)) {
        // The caller gets the existing connection object, shared with whoever opened it, and not a
        // second one for the same link.
        front.completion.set(std::shared_ptr<IConnection>(connection));
        _pending.pop_front();
    } else {
        log(2, category, "Peer already connected but corresponding connection not found. Closing and retrying",
            addressText(packet.systemAddress));
        // The remote is notified here so that it drops its side too; otherwise the retry could
        // meet the same half-known link. The request stays at the front.
        peer.CloseConnection(packet.systemAddress, true, 0, LOW_PRIORITY);
        front.attempting = false;
    }
    processNextPendingConnection();
}

// The same reason serves both stages of a link: it fails the front request if that was accepted on
// this link, and is then passed on for a connection that may exist for the guid.
void RakNetTransport::onLinkClosed(const RakNet::Packet& packet, const std::string& reason)
{
    {
        // A link lost before it became a connection fails the request that waits on it.
        std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
        if (!_pending.empty() && _pending.front().acceptedGuid == packet.guid.g) {
            failFront(std::make_exception_ptr(std::runtime_error(reason)));
            processNextPendingConnection();
        }
    }
    onPeerDisconnected(packet.guid, reason);
}

// Second half of a connection to a server. A request with a parentId is one to a peer and is
// completed in onAdvertisePeer instead, so a result arriving for it is logged and dropped.
void RakNetTransport::onConnectionResult(const RakNet::Packet& packet)
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    if (_pending.empty()) {
        return;
    }
    // Only the server that accepted the front request completes it.
    if (_pending.front().acceptedGuid != packet.guid.g || !_pending.front().parentId.empty()) {
        log(2, category, "Connection result from a peer no request waits on", addressText(packet.systemAddress));
        return;
    }
    // Moved to a local and popped first, so that the request outlives its queue entry and is no
    // longer the front while it is being completed.
    PendingConnection request = std::move(_pending.front());
    _pending.pop_front();
    log(5, category, "Successfully connected to " + addressText(packet.systemAddress, true, '|') + " as " + request.id);
    // A server connection takes the id its request came with; a peer connection takes the session
    // id named in the peer's response.
    completePendingConnection(packet.systemAddress, packet.guid, request.id, request);
    processNextPendingConnection();
}

// Request and response share this layout and differ in isRequest. The order of the five fields is
// the wire format, so a change here has to be made together with readAdvertisePeer. The session id
// at the end is this client's own, or empty without a handler.
void RakNetTransport::sendAdvertisePeer(RakNet::RakPeerInterface& peer, const RakNet::RakNetGUID& to,
                                        const std::string& parentId, const std::string& p2pSessionId, bool isRequest)
{
    obytestream stream;
    stream << static_cast<uint8_t>(ID_ADVERTISE_PEER);
    details::PackSink sink{stream};
    msgpack::packer<details::PackSink> packer(sink);
    packer.pack_array(5);
    packer.pack(0);
    packer.pack(parentId);
    packer.pack(p2pSessionId);
    packer.pack(isRequest);
    packer.pack(_handler ? _handler->sessionId() : std::string());
    const std::vector<uint8_t> bytes = stream.bytes();
    peer.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), MEDIUM_PRIORITY, RELIABLE,
              0, to, false, 0);
}

// Handles both directions of the exchange. A request comes from a remote that opened a link to
// this client; a response completes the peer request that onConnectionAccepted left at the front.
void RakNetTransport::onAdvertisePeer(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet)
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    const details::AdvertisePeerMessage message = details::readAdvertisePeer(packet.data, packet.length);
    if (message.isRequest) {
        onAdvertisePeerRequest(peer, packet, message.parentId, message.p2pSessionId, message.peerSessionId);
        return;
    }
    log(5, category, "received Advertise peer response parentid=" + message.parentId + " id=" + message.peerSessionId);
    if (_pending.empty()) {
        log(1, category, "Can't get the pending connection TCE", addressText(packet.systemAddress));
        return;
    }
    // The response must come over the link that the front request was accepted on, and that
    // request must be one for a peer. Otherwise any connected remote could complete it under a
    // session id of its choosing.
    if (_pending.front().acceptedGuid != packet.guid.g || _pending.front().parentId.empty()) {
        log(2, category, "Advertise peer response from a peer no request waits on", addressText(packet.systemAddress));
        return;
    }
    PendingConnection request = std::move(_pending.front());
    _pending.pop_front();
    if (request.token.is_canceled()) {
        // The link is up but its request was cancelled in the meantime, so the link is closed
        // instead of becoming a connection.
        peer.CloseConnection(packet.guid, false, 0, LOW_PRIORITY);
        request.completion.set_exception(pplx::task_canceled());
    } else {
        log(5, category, "Connection request accepted", addressText(packet.systemAddress));
        completePendingConnection(packet.systemAddress, packet.guid, message.peerSessionId, request);
    }
    processNextPendingConnection();
}

// Decides whether an incoming link becomes a peer connection. It does only if it carries no
// connection yet, isn't the one the front request was accepted on, and names a session the handler
// awaits; otherwise the link is closed.
void RakNetTransport::onAdvertisePeerRequest(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet,
                                             const std::string& parentId, const std::string& p2pSessionId,
                                             const std::string& peerSessionId)
{
    log(5, category, "Received Advertise peer request parentid=" + parentId + " id=" + peerSessionId);
    // A link names its peer once, and only a link that this side did not open itself; a peer names
    // only a session this client was told to wait for.
    const char* refusal = nullptr;
    // Kept apart from the refusal text because both flags also steer the cleanup below: a link can
    // belong to the waiting request, carry a connection, or neither.
    const bool ours = !_pending.empty() && _pending.front().acceptedGuid == packet.guid.g;
    const bool carriesConnection = getConnectionByGuid(packet.guid.g) != nullptr;
    if (carriesConnection) {
        refusal = "Second advertise peer request on a link, closing the link";
    } else if (ours) {
        refusal = "Advertise peer request on a link this client opened, closing the link";
    } else if (!_handler || !_handler->hasPendingConnection(peerSessionId)) {
        refusal = "Advertise peer request from a session that is not awaited, closing the link";
    }
    if (!refusal) {
        // The parentId and p2pSessionId go back unchanged. The response is handed to RakNet before
        // onPeerConnected runs, so it is queued ahead of anything sent as a result of the new
        // connection.
        sendAdvertisePeer(peer, packet.guid, parentId, p2pSessionId, false);
        onPeerConnected(packet.systemAddress, packet.guid, peerSessionId, parentId);
        return;
    }
    log(2, category, refusal, peerSessionId);
    const std::string reason = "disconnected?requestedBy=localPeer&details=advertisePeerRefused";
    if (ours) {
        // The request waiting on this link can no longer succeed, so it fails now instead of
        // holding up the queue until its deadline.
        failFront(std::make_exception_ptr(std::runtime_error(reason)));
        processNextPendingConnection();
    }
    if (carriesConnection) {
        onPeerDisconnected(packet.guid, reason);  // its entry leaves the table before it closes
    }
    peer.CloseConnection(packet.guid, true, 0, LOW_PRIORITY);
}

// The text is kept on the connection object, so it has to arrive while the connection is still in
// the table; for an unknown guid it is dropped.
void RakNetTransport::onCloseDetails(const RakNet::Packet& packet)
{
    auto connection = getConnectionByGuid(packet.guid.g);
    if (!connection) {
        return;
    }
    connection->closeDetails = details::readCloseDetails(packet.data, packet.length);
}

void RakNetTransport::onPong(const RakNet::Packet& packet)
{
    const std::string address = addressText(packet.systemAddress, true, '|');
    log(5, category, "Received pong message.", address);
    const RakNet::TimeMS sentAt = details::readPongTime(packet.data, packet.length);
    // Both times are unsigned 32-bit milliseconds, so the difference stays right when the clock
    // wraps: sent at 4294967290 and received at 10 gives 16.
    const auto roundTrip = static_cast<int32_t>(RakNet::GetTimeMS() - sentAt);
    std::lock_guard<std::recursive_mutex> lock(_pingMutex);
    const auto [first, last] = _pendingPings.equal_range(address);
    // One pong answers each ping waiting on that address, so several callers pinging the same
    // server get the same round trip. The map's keys need the '|' form used above.
    for (auto it = first; it != last; ++it) {
        it->second.set(roundTrip);
    }
}

void RakNetTransport::onMessageReceived(const RakNet::Packet& packet)
{
    // The payload is copied with its id byte, because RakNet's packet is freed once handling ends,
    // while a handler may keep the shared copy. The connection is null when the guid has none.
    auto received = std::make_shared<Packet>(getConnectionByGuid(packet.guid.g),
                                             std::vector<uint8_t>(packet.data, packet.data + packet.length));
    std::shared_ptr<std::vector<PacketHandler>> handlers;
    {
        std::lock_guard<std::mutex> lock(_handlersMutex);
        handlers = _packetHandlers;
    }
    // The handlers run after _handlersMutex is released, so a slow one doesn't block code that
    // needs the lock; the shared pointer keeps the list alive. If a handler throws, the ones after
    // it miss this packet and processEvents logs the failure.
    for (const PacketHandler& handler : *handlers) {
        handler(received);
    }
}

}  // namespace Galewind
