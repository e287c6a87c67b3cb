// The reliable-UDP transport over one RakNet peer with an IPv4 and an IPv6 socket. Starting it
// schedules the event loop; the peer itself is created by the first connection request and dropped
// again when its last link is gone. Connection requests are queued and worked on one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <RakNetTypes.h>
#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "transport/SendPath.h"
#include "transport/Transport.h"
#include "transport/TransportSettings.h"

namespace RakNet {
class RakPeerInterface;
struct Packet;
}  // namespace RakNet

namespace Galewind {

class IActionDispatcher;
class IClient;
class IConnectionManager;
class ILogger;
class IScheduler;
class RakNetConnection;

namespace details {

struct ServerEndpoint {
    std::string host;
    uint16_t port = 0;
};

// "host:port", else "host|port". std::invalid_argument "Bad server endpoint, no port (...)" or
// "... no host (...)"; std::runtime_error "Server endpoint port should not be 0 (...)". The port is
// the decimal prefix of its text modulo 65536 (no digits count as 0).
ServerEndpoint parseServerEndpoint(const std::string& endpoint);

// The parts of a peer address: split at '|' when that gives exactly two, otherwise at ':'.
std::vector<std::string> splitPeerAddress(const std::string& address);

}  // namespace details

class RakNetTransport : public ITransport, public std::enable_shared_from_this<RakNetTransport> {
public:
    // `parentScope` (the client's) is the parent of the transport's scope, and so of every
    // connection's; each connection is built with `connectionServices`.
    RakNetTransport(const DependencyScope& parentScope, TransportSettings settings, std::shared_ptr<ILogger> logger,
                    std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IActionDispatcher> dispatcher,
                    ConnectionServices connectionServices);
    // Stops a started transport first.
    ~RakNetTransport() override;
    RakNetTransport(const RakNetTransport&) = delete;
    RakNetTransport& operator=(const RakNetTransport&) = delete;

    // A second call does nothing. std::invalid_argument "Handler is null for server." when maxPeers
    // is not 0 and there is no handler (the transport then counts as started, without its loop).
    void start(std::string type, std::shared_ptr<IConnectionManager> handler, std::shared_ptr<IClient> client,
               pplx::cancellation_token token, uint16_t bindPort, uint16_t maxPeers) override;
    // Every request ends: with its connection, a failure, or cancelled when its token fires (a link
    // or attempt it had open is closed).
    pplx::task<std::shared_ptr<IConnection>> connect(const std::string& endpoint, const std::string& id,
                                                     const std::string& parentId,
                                                     pplx::cancellation_token token) override;
    bool isRunning() const override { return _started; }
    std::string name() const override { return _name; }
    DependencyScope& dependencyScope() override { return _scope; }
    void onPacketReceived(PacketHandler handler) override;
    std::string identifier() const override { return _identifier; }
    // The IPv4 socket's port; 0 without a RakNet peer.
    uint16_t localPort() const override;
    [[noreturn]] void notImplementedOperation() override;
    // The host's IPv4 interface addresses as they are at the call, loopback ones last, each with
    // the IPv4 socket's port; empty without a RakNet peer.
    std::vector<std::string> localAddresses() const override;
    // Pings sent 300 ms apart, answered within 1500 ms or -1; an address without a port is never
    // pinged. ObjectDeletedException when the transport went meanwhile.
    pplx::task<int32_t> sendPing(const std::string& address, int32_t count, pplx::cancellation_token token) override;
    pplx::task<int32_t> sendPing(const std::string& address, pplx::cancellation_token token) override;
    // std::invalid_argument naming an endpoint without a port; "invalid stoi argument" /
    // "stoi argument out of range" for a port that is not a number. Nothing without a RakNet peer.
    void openNat(const std::string& endpoint) override;

    // Closes every connection ("disconnected?requestedBy=localPeer&details=clientTransportStopped"),
    // fails the queued requests and shuts the peer down. std::runtime_error "RakNet transport is not
    // started" when it is not.
    void stop();

private:
    struct PendingConnection {
        pplx::task_completion_event<std::shared_ptr<IConnection>> completion;
        std::string endpoint;
        pplx::cancellation_token token = pplx::cancellation_token::none();
        std::string p2pSessionId;
        std::string id;
        std::string parentId;
        uint32_t socketIndex = 0;  // 0 the IPv4 socket, 1 the IPv6 one
        // The attempt in flight: where it goes, and the remote that accepted it (16).
        bool attempting = false;
        RakNet::SystemAddress target;
        std::optional<uint64_t> acceptedGuid;
        // How long the remote may take after its accept to answer (140, or 48 for a peer), and
        // when that wait ends.
        std::chrono::milliseconds answerTimeout{0};
        std::chrono::steady_clock::time_point answerDeadline;
        // An attempt held back until RakNet has let go of a closing link to the same endpoint.
        std::optional<std::chrono::steady_clock::time_point> retryAt;
        int closingWaits = 0;
    };
    struct ConnectionEntry {
        std::shared_ptr<RakNetConnection> connection;
        Subscription closeSubscription;
    };
    // A link closed from this side: RakNet reports nothing more for it, so it is watched until
    // RakNet has let it go before the peer may be released; one whose notice a second did not see
    // acknowledged is dropped without it.
    struct ClosingLink {
        RakNet::RakNetGUID guid;
        std::chrono::steady_clock::time_point giveUpAt;
    };
    struct PingSendRequest {
        std::string address;
        pplx::task_completion_event<bool> sent;
    };

    std::shared_ptr<RakNet::RakPeerInterface> currentPeer() const;
    void setPeer(std::shared_ptr<RakNet::RakPeerInterface> peer);
    void poll(const pplx::cancellation_token& token);

    // What wakes the event loop's thread: packets RakNet holds for it, or work queued for the loop.
    struct PollSignal {
        std::mutex mutex;
        std::condition_variable wake;
        uint64_t wakes = 0;
        void notify();
    };
    // One run's event-loop thread; `ending` (under the signal's mutex) ends it.
    struct PollThread {
        std::shared_ptr<bool> ending;
        std::thread thread;
    };
    static void pollLoop(std::weak_ptr<RakNetTransport> weak, std::shared_ptr<PollSignal> signal,
                         std::shared_ptr<bool> ending, pplx::cancellation_token token);
    // How soon the loop runs a pass without a wake: for queued pings, a pending connection request
    // or a watched closing link; nothing when it waits for a wake alone.
    std::optional<std::chrono::milliseconds> timedWorkPeriod();
    void endPollThread();

    // Connection requests (pending-connections mutex held).
    void processNextPendingConnection();
    // true: an attempt is in flight; false: the front request was completed and removed.
    bool startFrontAttempt(PendingConnection& front);
    std::shared_ptr<RakNet::RakPeerInterface> initializePeer(uint16_t maxPeers, uint16_t bindPort,
                                                             const DependencyScope& parentScope);
    void failFront(std::exception_ptr failure);
    void cancelRequest(PendingConnection& request, bool isFront);
    void completeCancelledRequests();
    // Fails the front request when its remote accepted the link and did not answer in time.
    void failUnansweredFront();
    // Starts the front request's attempt that waited for a closing link, once its wait is over.
    void retryHeldFront();
    void releasePeerIfIdle();
    // Closes the RakNet link of a connection that closed on this side.
    void closeLink(const RakNet::RakNetGUID& guid);
    void releaseClosedLinks();

    // Connections.
    std::shared_ptr<RakNetConnection> createNewConnection(const RakNet::RakNetGUID& guid, const std::string& id,
                                                          const std::string& parentId);
    std::shared_ptr<IConnection> onPeerConnected(const RakNet::SystemAddress& address, const RakNet::RakNetGUID& guid,
                                                 const std::string& id, const std::string& parentId);
    std::shared_ptr<IConnection> completePendingConnection(const RakNet::SystemAddress& address,
                                                           const RakNet::RakNetGUID& guid, const std::string& id,
                                                           PendingConnection& request);
    std::shared_ptr<RakNetConnection> getConnectionByGuid(uint64_t guid) const;
    void onPeerDisconnected(const RakNet::RakNetGUID& guid, std::string reason);

    // The event loop (polling mutex held).
    void processEvents();
    void handlePacket(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet);
    void onConnectionAccepted(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet);
    void onConnectionFailed(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet);
    // Ends the front request on the remote's refusal: a ConnectionRefusedException when `final`.
    void onConnectionRefused(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet, const std::string& answer,
                             bool final);
    void onAlreadyConnected(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet);
    void onLinkClosed(const RakNet::Packet& packet, const std::string& reason);
    void onConnectionResult(const RakNet::Packet& packet);
    void onAdvertisePeer(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet);
    // The listening end's side of 48: one request per link, only from an awaited session.
    void onAdvertisePeerRequest(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet,
                                const std::string& parentId, const std::string& p2pSessionId,
                                const std::string& peerSessionId);
    void onCloseDetails(const RakNet::Packet& packet);
    void onPong(const RakNet::Packet& packet);
    void onMessageReceived(const RakNet::Packet& packet);
    // True when the packet answers an attempt that was given up; it is then dealt with here.
    bool answersAbandonedAttempt(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet);
    // The front request that an answer of RakNet's (16, 17, 18, 20, 25) is for; null when the answer
    // is for an attempt given up, or when nothing is pending (logged).
    PendingConnection* frontAnsweredBy(RakNet::RakPeerInterface& peer, const RakNet::Packet& packet);
    void sendAdvertisePeer(RakNet::RakPeerInterface& peer, const RakNet::RakNetGUID& to, const std::string& parentId,
                           const std::string& p2pSessionId, bool isRequest);
    bool sendUnconnectedPing(const std::string& address);
    pplx::task<bool> queuePingSend(const std::string& address);

    void log(int level, const std::string& category, const std::string& message, const std::string& data = {}) const;

    std::atomic<bool> _started{false};
    // Counts the starts: a stop token of an earlier run never stops a later one.
    std::atomic<uint64_t> _runs{0};
    DependencyScope _scope;
    std::shared_ptr<IConnectionManager> _handler;
    mutable std::mutex _peerMutex;  // guards _peer only
    std::shared_ptr<RakNet::RakPeerInterface> _peer;
    std::shared_ptr<ILogger> _logger;
    std::string _type;
    mutable std::mutex _connectionsMutex;  // guards _connections and _closingLinks
    std::unordered_map<uint64_t, ConnectionEntry> _connections;
    std::vector<ClosingLink> _closingLinks;
    std::recursive_mutex _pendingMutex;
    std::deque<PendingConnection> _pending;
    // Attempts given up while in flight, by target: a late answer to one is not the front's.
    std::set<std::string> _abandonedTargets;
    std::shared_ptr<IScheduler> _scheduler;
    std::shared_ptr<IActionDispatcher> _dispatcher;
    const TransportSettings _settings;
    const ConnectionServices _connectionServices;
    const DependencyScope _parentScope;  // a child of the client's scope, which it does not keep alive
    std::shared_ptr<RakNet::SocketDescriptor> _ipv4Socket;
    std::shared_ptr<RakNet::SocketDescriptor> _ipv6Socket;
    std::recursive_mutex _pollingMutex;
    const std::shared_ptr<PollSignal> _pollSignal = std::make_shared<PollSignal>();
    std::mutex _pollThreadMutex;  // guards _pollThread
    PollThread _pollThread;
    const std::string _name = "raknet";
    std::mutex _handlersMutex;
    std::shared_ptr<std::vector<PacketHandler>> _packetHandlers = std::make_shared<std::vector<PacketHandler>>();
    const std::string _identifier;
    std::recursive_mutex _pingMutex;
    std::unordered_multimap<std::string, pplx::task_completion_event<int32_t>> _pendingPings;
    std::recursive_mutex _pingSendMutex;
    std::deque<PingSendRequest> _pingSends;
    uint16_t _maxPeers = 0;
    uint16_t _bindPort = 0;
    std::weak_ptr<IClient> _client;
};

}  // namespace Galewind
