// The peer-to-peer sessions the server set up for this client, by the base64 text of the session
// id, and the service through which scenes ask the server for a connection to a peer.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "p2p/P2PMessages.h"

namespace Galewind {

class IConnection;
class IConnectionManager;
class ITransport;
class P2PTunnel;
class P2PTunnels;
class RequestProcessor;
class Serializer;

class P2PSessions {
public:
    explicit P2PSessions(std::shared_ptr<IConnectionManager> connections);

    // std::runtime_error "Session already created." when the key exists (the record stays).
    void createSession(const std::string& sessionId, const P2PSession& session);
    // A copy; the empty record (status 3) and found false when absent.
    P2PSession getSession(const std::string& sessionId, bool& found);
    // Stores the close hook's subscription once per session; false when absent or already set.
    bool setCloseSubscription(const std::string& sessionId, Subscription subscription);
    bool updateSessionState(const std::string& sessionId, int32_t status);
    // Removes the record, then closes its peer's connection (reason ""); true when one was closed.
    // Takes the registry's lock inside its own.
    bool closeSession(const std::string& sessionId);
    // Every session's key and status.
    std::vector<std::pair<std::string, int32_t>> list();

private:
    struct Entry {
        P2PSession session;
        Subscription closeSubscription;
    };

    std::shared_ptr<IConnectionManager> _connections;
    std::unordered_map<std::string, Entry> _sessions;
    std::mutex _mutex;
};

class P2PService : public std::enable_shared_from_this<P2PService> {
public:
    P2PService(std::shared_ptr<IConnectionManager> connections, std::shared_ptr<RequestProcessor> requests,
               std::shared_ptr<ITransport> transport, std::shared_ptr<Serializer> serializer,
               std::shared_ptr<P2PTunnels> tunnels = nullptr);

    // Request 3 with the token on the server connection; yields the connection registered under
    // the reply's remote session id. Fails "Cannot establish P2P connection. The client must be
    // connected to the server" without a server connection, "Failed to get P2P connection for peer
    // <id>" when none is registered, ObjectDeletedException "P2PService" when the service went.
    pplx::task<std::shared_ptr<IConnection>> connect(std::shared_ptr<IConnection> serverConnection,
                                                     const std::string& p2pToken, pplx::cancellation_token token);
    // The tunnels' openTunnel and addServer (P2PTunnels.h); std::runtime_error "Tunnels are not
    // available" on a service built without them.
    pplx::task<std::shared_ptr<P2PTunnel>> openTunnel(const std::string& peerSessionId, const std::string& serverId,
                                                      pplx::cancellation_token token);
    std::shared_ptr<P2PTunnel> registerServer(const std::string& serverId);

private:
    P2PTunnels& tunnels() const;

    std::shared_ptr<RequestProcessor> _requests;
    std::shared_ptr<IConnectionManager> _connections;
    std::shared_ptr<ITransport> _transport;
    std::shared_ptr<Serializer> _serializer;
    std::shared_ptr<P2PTunnels> _tunnels;
};

}  // namespace Galewind
