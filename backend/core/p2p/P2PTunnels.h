// Local UDP tunnels over peer-to-peer connections. A host registers a game server on a loopback
// port; a peer opens a tunnel to it and gets a loopback port of its own. On each side a
// P2PTunnelClient owns a UDP socket on the loopback address: what a local program sends there
// crosses the peer connection as message 59 (id, handle, datagram) and leaves the other side's
// socket towards its local program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pplx/pplxtasks.h>

namespace Galewind {

class IConnectionManager;
class ILogger;
class RequestProcessor;
class ibytestream;

// What the game receives for a registered server or an opened tunnel. The release action runs
// once, when the last reference goes.
class P2PTunnel {
public:
    P2PTunnel(std::string address, uint16_t port, std::string serverId, std::function<void()> release = {});
    ~P2PTunnel();
    P2PTunnel(const P2PTunnel&) = delete;
    P2PTunnel& operator=(const P2PTunnel&) = delete;

    const std::string address;
    const uint16_t port;
    const std::string serverId;

private:
    std::function<void()> _release;
};

// The client configuration's tunnel settings, under its names.
struct TunnelSettings {
    uint16_t tunnelServerPort = 7777;  // the loopback port of a registered game server
    uint16_t tunnelClientPort = 0;     // the port an opened tunnel binds (0: any)
    bool tunnelUseIpv6 = false;        // bind "::1" instead of "127.0.0.1"
    bool loggingEnabled = false;       // trace every datagram ("p2p.tunnel.loggingEnabled" = "true")
};

// One datagram as the tunnel socket received it.
struct TunnelDatagram {
    const uint8_t* data;
    std::size_t length;
    uint16_t sourcePort;
};

// One tunnel end: a UDP socket on the loopback address with its own receive thread. The thread
// polls the socket together with an eventfd that the destructor signals; it closes the socket
// when it ends, so tearing a tunnel down never waits for it.
class P2PTunnelClient : public std::enable_shared_from_this<P2PTunnelClient> {
public:
    static constexpr std::size_t maxDatagram = 1200;  // longer local datagrams are dropped

    using Callback = std::function<void(const std::shared_ptr<P2PTunnelClient>&, const TunnelDatagram&)>;

    // Binds the socket and starts its thread; std::runtime_error "Failed to bind socket" when the
    // address cannot be bound.
    static std::shared_ptr<P2PTunnelClient> create(Callback callback, std::shared_ptr<ILogger> logger, uint16_t port,
                                                   bool ipv6, std::string peerSessionId, std::string serverId,
                                                   uint8_t handle, bool hostSide, uint16_t localPort);
    ~P2PTunnelClient();
    P2PTunnelClient(const P2PTunnelClient&) = delete;
    P2PTunnelClient& operator=(const P2PTunnelClient&) = delete;

    const std::string peerSessionId;
    const std::string serverId;
    const uint8_t handle;
    const bool hostSide;  // made for a peer's request 11, not by openTunnel

    uint16_t boundPort() const;
    bool ipv6() const { return _ipv6; }
    // The port on the loopback address that datagrams from the peer go to.
    uint16_t localPort() const { return _localPort.load(); }
    void setLocalPort(uint16_t port) { _localPort.store(port); }
    // Sends the bytes from the tunnel socket to the loopback address at the local port; a local
    // port of 0 or a failed send drops them.
    void forward(const uint8_t* data, std::size_t length);

    struct Socket;

private:
    P2PTunnelClient(std::string peerSessionId, std::string serverId, uint8_t handle, bool hostSide, uint16_t localPort,
                    bool ipv6);

    std::atomic<uint16_t> _localPort;
    const bool _ipv6;
    std::shared_ptr<Socket> _socket;
};

class P2PTunnels : public std::enable_shared_from_this<P2PTunnels> {
public:
    P2PTunnels(std::shared_ptr<RequestProcessor> requests, std::shared_ptr<IConnectionManager> connections,
               std::shared_ptr<ILogger> logger, TunnelSettings settings);

    // Host side: registers the server on the configured port (replacing one of the same id) and
    // returns its tunnel, whose release closes the server's tunnels and tells each peer. The
    // registration itself stays.
    std::shared_ptr<P2PTunnel> addServer(const std::string& serverId, std::shared_ptr<P2PTunnels> tunnels);
    // Host side, for a peer's request 11: the lowest free handle (0 to 254) of that peer, with a
    // socket towards the server. "The server does not exist"; "Unable to create tunnel handle :
    // Too many tunnels opened between the peers.".
    uint8_t createServerHandle(const std::string& serverId, const std::string& peerSessionId);
    // Request 10 from the peer: drops its tunnel of that handle, if any.
    void destroyServerHandle(uint8_t handle, const std::string& peerSessionId);
    // Client side: request 11 to the peer. Throws "No p2p connection established to the target
    // peer" without a connection. A direct endpoint that is not "host:port" fails the task with
    // std::invalid_argument naming it.
    pplx::task<std::shared_ptr<P2PTunnel>> openTunnel(const std::string& peerSessionId, const std::string& serverId,
                                                      pplx::cancellation_token token);
    // Client side: drops the tunnel and tells the peer (request 10); never fails.
    pplx::task<void> closeTunnel(const std::string& peerSessionId, uint8_t handle);
    // Host side: drops the server's tunnels and tells each peer; never fails.
    pplx::task<void> closeServerTunnels(const std::string& serverId);
    // A datagram from a local program: to the tunnel's peer as message 59.
    void send(const std::shared_ptr<P2PTunnelClient>& tunnel, const TunnelDatagram& datagram);
    // Message 59 from a peer, its stream after the id byte: the handle, then at most 1464 bytes
    // of datagram, forwarded from the tunnel's socket. Dropped when the handle byte is missing or
    // no tunnel of that handle is open with the peer.
    void receive(const std::string& peerSessionId, ibytestream& stream);

    struct Entry {
        uint8_t handle;
        std::string peerSessionId;
        std::string serverId;
        bool hostSide;
        uint16_t port;  // the socket's own port
    };
    // The open tunnels of both sides, by handle and peer.
    std::vector<Entry> list();

    static constexpr std::size_t maxForwarded = 1464;

private:
    using Key = std::pair<uint8_t, std::string>;
    struct Server {
        std::string serverId;
        std::string host;
        uint16_t port;
    };

    P2PTunnelClient::Callback datagramCallback();

    std::shared_ptr<RequestProcessor> _requests;
    std::shared_ptr<IConnectionManager> _connections;
    std::shared_ptr<ILogger> _logger;
    const TunnelSettings _settings;
    std::map<std::string, Server> _servers;
    std::map<Key, std::shared_ptr<P2PTunnelClient>> _tunnels;
    std::mutex _mutex;
};

}  // namespace Galewind
