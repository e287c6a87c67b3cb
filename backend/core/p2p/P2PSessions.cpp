/*
 * Keeps a mutex-guarded table of the peer sessions set up for this client, and turns a peer token
 * into a live connection. The connections themselves stay in the connection manager and are found
 * through the record's remote session id. Closing a session therefore goes in steps: take the
 * record out under the lock, stop awaiting the peer, then close the link with the lock released.
 * The service half sends the token to the server and, once the reply names the peer, fetches the
 * connection registered under that name.
 */
#include "p2p/P2PSessions.h"

#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Utilities.h"
#include "p2p/P2PTunnels.h"
#include "transport/ConnectionsRepository.h"
#include "requests/TypedSystemRequest.h"

namespace Galewind {

namespace {
constexpr uint8_t createSessionRequest = 3;
}

P2PSessions::P2PSessions(std::shared_ptr<IConnectionManager> connections) : _connections(std::move(connections)) {}

// emplace leaves an existing entry untouched, so a duplicate id throws without losing the first
// session's status or close hook.
void P2PSessions::createSession(const std::string& sessionId, const P2PSession& session)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_sessions.emplace(sessionId, Entry{session, {}}).second) {
        throw std::runtime_error("Session already created.");
    }
}

P2PSession P2PSessions::getSession(const std::string& sessionId, bool& found)
{
    found = false;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto entry = _sessions.find(sessionId);
    if (entry == _sessions.end()) {
        return P2PSession();
    }
    found = true;
    return entry->second.session;
}

// The test and the store share one lock, so of two racing callers for a session without a hook,
// one gets true and the other false.
bool P2PSessions::setCloseSubscription(const std::string& sessionId, Subscription subscription)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto entry = _sessions.find(sessionId);
    if (entry == _sessions.end() || entry->second.closeSubscription) {
        return false;
    }
    entry->second.closeSubscription = std::move(subscription);
    return true;
}

bool P2PSessions::updateSessionState(const std::string& sessionId, int32_t status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto entry = _sessions.find(sessionId);
    if (entry == _sessions.end()) {
        return false;
    }
    entry->second.session.status = status;
    return true;
}

bool P2PSessions::closeSession(const std::string& sessionId)
{
    std::shared_ptr<IConnection> connection;
    std::string peerId;
    bool awaitedElsewhere = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto entry = _sessions.find(sessionId);
        if (entry == _sessions.end()) {
            return false;
        }
        // Copied before the erase below destroys the entry; the shared pointer keeps the
        // connection usable once the lock is gone.
        peerId = entry->second.session.remoteSessionId;
        connection = _connections->getConnection(peerId);
        // Erasing the record drops its close hook first, so a session closed here sends no close
        // request back.
        _sessions.erase(entry);
        // A later session with the same peer (the backend's next attempt) keeps awaiting it.
        for (const auto& [id, other] : _sessions) {
            // With sessions A and B both naming peer P, closing A finds B here, so the wait for P
            // is not cancelled.
            awaitedElsewhere = awaitedElsewhere || other.session.remoteSessionId == peerId;
        }
    }
    // A peer still awaited for this session is no longer let in.
    if (!awaitedElsewhere) {
        _connections->cancelPendingConnection(peerId, "P2P session closed: " + sessionId);
    }
    // False means that no connection was closed, not that nothing happened: the record is already
    // gone and the wait may have been cancelled.
    if (!connection) {
        return false;
    }
    // Closed outside the lock: the link's close handlers may close another session of this table.
    connection->close("");
    return true;
}

std::vector<std::pair<std::string, int32_t>> P2PSessions::list()
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::pair<std::string, int32_t>> sessions;
    for (const auto& [key, entry] : _sessions) {
        sessions.emplace_back(key, entry.session.status);
    }
    return sessions;
}

P2PService::P2PService(std::shared_ptr<IConnectionManager> connections, std::shared_ptr<RequestProcessor> requests,
                       std::shared_ptr<ITransport> transport, std::shared_ptr<Serializer> serializer,
                       std::shared_ptr<P2PTunnels> tunnels)
    : _requests(std::move(requests)),
      _connections(std::move(connections)),
      _transport(std::move(transport)),
      _serializer(std::move(serializer)),
      _tunnels(std::move(tunnels))
{
}

P2PTunnels& P2PService::tunnels() const
{
    if (!_tunnels) {
        throw std::runtime_error("Tunnels are not available");
    }
    return *_tunnels;
}

pplx::task<std::shared_ptr<P2PTunnel>> P2PService::openTunnel(const std::string& peerSessionId,
                                                              const std::string& serverId,
                                                              pplx::cancellation_token token)
{
    return tunnels().openTunnel(peerSessionId, serverId, std::move(token));
}

std::shared_ptr<P2PTunnel> P2PService::registerServer(const std::string& serverId)
{
    // tunnels() throws first when there are none. The pointer passed along lets the returned
    // object keep the tunnels alive until its release has run.
    return tunnels().addServer(serverId, _tunnels);
}

pplx::task<std::shared_ptr<IConnection>> P2PService::connect(std::shared_ptr<IConnection> serverConnection,
                                                             const std::string& p2pToken,
                                                             pplx::cancellation_token token)
{
    if (!serverConnection) {
        return pplx::task_from_exception<std::shared_ptr<IConnection>>(std::runtime_error(
            "Cannot establish P2P connection. The client must be connected to the server"));
    }
    // Weak, so that the continuation of a request in flight does not keep the service alive.
    std::weak_ptr<P2PService> weak = weakFromThis(this);
    return _requests
        ->sendSystemRequest<P2PSessionResult>(
            serverConnection, createSessionRequest,
            [p2pToken](obytestream& stream) { Serializer::serialize(stream, p2pToken); }, 0, token)
        .then([weak](P2PSessionResult result) {
            auto self = weak.lock();
            if (!self) {
                throw ObjectDeletedException("P2PService");
            }
            // The reply carries an id, not a connection, so the peer's link must be registered by
            // the time the reply is handled; nothing waits for it here.
            auto connection = self->_connections->getConnection(result.remoteSessionId);
            if (!connection) {
                throw std::runtime_error("Failed to get P2P connection for peer " + result.remoteSessionId);
            }
            return connection;
        });
}

}  // namespace Galewind
