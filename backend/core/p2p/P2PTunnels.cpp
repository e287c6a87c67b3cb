/*
 * Carries the UDP datagrams of local programs over peer connections, so that a game and its server
 * on two machines each talk to a loopback port. A tunnel owns one socket and one detached thread:
 * what the thread reads goes through the callback to the peer connection, and what the peer sends
 * is matched by handle and written back out of the same socket. The hosting side picks the handle
 * and the other side learns it from the reply to its open request, so both tables use the same
 * number. The tables are guarded by one mutex, and dropping a tunnel's last reference is what
 * stops its thread.
 */
#include "p2p/P2PTunnels.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "foundation/ByteStream.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "p2p/P2PMessages.h"
#include "requests/TypedSystemRequest.h"
#include "runtime/TaskFailureReport.h"
#include "transport/ChannelUidStore.h"
#include "transport/ConnectionsRepository.h"
#include "transport/MessageIds.h"

namespace Galewind {

namespace {

constexpr const char* category = "p2p.tunnel";
constexpr uint8_t closeTunnelRequest = 10;
constexpr uint8_t openTunnelRequest = 11;
constexpr int handleCount = 255;  // handles 0 to 254; 255 is never given

// Fills `address` with the loopback address (127.0.0.1 or ::1) and `port`; returns its length.
socklen_t loopbackAddress(bool ipv6, uint16_t port, sockaddr_storage& address)
{
    if (ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        in6.sin6_addr = in6addr_loopback;
        return sizeof(sockaddr_in6);
    }
    auto& in4 = reinterpret_cast<sockaddr_in&>(address);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof(sockaddr_in);
}

// Two digits per byte, high half first: the bytes 10 and 255 give "0AFF".
std::string upperHex(const uint8_t* data, std::size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// "host:port" of a direct tunnel endpoint.
std::pair<std::string, uint16_t> splitEndpoint(const std::string& endpoint)
{
    // The text before the first colon is the host, the rest the port: "host:7777" gives "host" and
    // 7777.
    const std::size_t colon = endpoint.find(':');
    if (colon == std::string::npos) {
        throw std::invalid_argument("Invalid tunnel endpoint (expected host:port): " + endpoint);
    }
    int port = 0;
    try {
        port = std::stoi(endpoint.substr(colon + 1));
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    }
    // Checked before the narrowing cast, which would turn 65536 into port 0.
    if (port < 0 || port > 65535) {
        throw std::out_of_range("stoi argument out of range");
    }
    return {endpoint.substr(0, colon), static_cast<uint16_t>(port)};
}

// The request's completion, its failure dropped.
pplx::task<void> ignoringFailure(pplx::task<std::shared_ptr<Packet>> request)
{
    // Taking the task rather than its value makes this run after a failure or cancellation too.
    // The get() matters: pplx ends the process when a task's exception is never observed.
    return request.then([](pplx::task<std::shared_ptr<Packet>> done) {
        try {
            done.get();
        } catch (...) {
        }
    });
}

}  // namespace

P2PTunnel::P2PTunnel(std::string address_, uint16_t port_, std::string serverId_, std::function<void()> release)
    : address(std::move(address_)), port(port_), serverId(std::move(serverId_)), _release(std::move(release))
{
}

P2PTunnel::~P2PTunnel()
{
    // Empty for a direct endpoint, which has nothing to give back. An exception must not leave a
    // destructor, as that would end the process.
    if (_release) {
        try {
            _release();
        } catch (...) {
        }
    }
}

// The socket and the eventfd that wakes its thread; both are closed by the last owner, the
// thread once it has seen the wake-up.
struct P2PTunnelClient::Socket {
    Socket(int socketFd, int wakeFd, uint16_t port, std::shared_ptr<ILogger> log)
        : fd(socketFd), wake(wakeFd), boundPort(port), logger(std::move(log))
    {
    }
    ~Socket()
    {
        ::close(fd);
        ::close(wake);
    }
    // A copy would close the same two descriptors a second time, by then perhaps reused for
    // something else.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void run(const std::weak_ptr<P2PTunnelClient>& owner, const Callback& callback);
    void deliver(const std::weak_ptr<P2PTunnelClient>& owner, const Callback& callback, const TunnelDatagram& datagram);

    const int fd;
    const int wake;
    const uint16_t boundPort;
    const std::shared_ptr<ILogger> logger;
};

// The thread's loop: sleep until the socket or the wake-up descriptor is ready, then drain the
// socket. It returns on the wake-up, on a failed poll or on a broken socket, and the thread ends
// with it.
void P2PTunnelClient::Socket::run(const std::weak_ptr<P2PTunnelClient>& owner, const Callback& callback)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            logger->log(LogLevel::Error, "P2PTunnelClient", "An exception occured in raknet polling thread",
                        std::strerror(errno));
            return;
        }
        // Looked at before the socket, so steady traffic cannot hold off the end of the thread.
        // The eventfd is not read and stays signalled, so a wake-up that came before poll is still
        // seen.
        if (fds[1].revents != 0) {
            return;
        }
        // poll reports these conditions without being asked and without waiting, so going round
        // again with nothing to read could spin.
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
            return;
        }
        // Every datagram waiting, each in a buffer of its own.
        for (;;) {
            std::vector<uint8_t> buffer(maxDatagram);
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            // MSG_TRUNC: the datagram's real length, so that a longer one is seen and dropped
            // rather than forwarded cut short.
            const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;  // EAGAIN (drained) or an error report of an earlier send
            }
            // A 1500-byte datagram returns 1500 here although the buffer holds just its first
            // maxDatagram bytes.
            if (static_cast<std::size_t>(got) > maxDatagram) {
                logger->log(LogLevel::Debug, category, "Tunnel datagram longer than 1200 bytes dropped",
                            std::to_string(got));
                continue;
            }
            // The port sits in a different structure for each family and in network byte order.
            const uint16_t sourcePort = from.ss_family == AF_INET6
                                            ? ntohs(reinterpret_cast<const sockaddr_in6&>(from).sin6_port)
                                            : ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
            // The datagram points into this round's buffer, so it is valid for the duration of the
            // call and the callback must not keep the pointer.
            deliver(owner, callback, TunnelDatagram{buffer.data(), static_cast<std::size_t>(got), sourcePort});
        }
    }
}

void P2PTunnelClient::Socket::deliver(const std::weak_ptr<P2PTunnelClient>& owner, const Callback& callback,
                                      const TunnelDatagram& datagram)
{
    // Holding the tunnel for the call keeps it alive inside the callback. If the other owners let
    // go meanwhile, its destructor runs on this thread when the function returns, and the wake-up
    // it writes ends the loop.
    auto client = owner.lock();
    if (!client || datagram.sourcePort == boundPort) {
        return;  // the tunnel is gone, or the socket heard itself
    }
    // An exception leaving a thread's function ends the process. Caught here, it costs one
    // datagram and the loop goes on.
    try {
        callback(client, datagram);
    } catch (...) {
        logger->log(LogLevel::Error, "P2PTunnelClient", "An exception occured in raknet polling thread",
                    failureText(std::current_exception()));
    }
}

P2PTunnelClient::P2PTunnelClient(std::string peer, std::string server, uint8_t tunnelHandle, bool host,
                                 uint16_t local, bool useIpv6)
    : peerSessionId(std::move(peer)),
      serverId(std::move(server)),
      handle(tunnelHandle),
      hostSide(host),
      _localPort(local),
      _ipv6(useIpv6)
{
}

// Binds first and starts the thread last, so a failure on the way leaves no thread behind. Until
// the Socket object exists the descriptor has no owner, which is why the early exits close it by
// hand.
std::shared_ptr<P2PTunnelClient> P2PTunnelClient::create(Callback callback, std::shared_ptr<ILogger> logger,
                                                         uint16_t port, bool ipv6, std::string peerSessionId,
                                                         std::string serverId, uint8_t handle, bool hostSide,
                                                         uint16_t localPort)
{
    // Non-blocking because the thread reads until the socket is empty; a blocking read would hang
    // there and miss the wake-up.
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("Failed to bind socket");
    }
    sockaddr_storage address{};
    socklen_t length = loopbackAddress(ipv6, port, address);
    // With port 0 the system picks a free port at bind, and getsockname reads back which one it
    // was.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("Failed to bind socket");
    }
    const uint16_t bound = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        throw std::runtime_error("Failed to bind socket");
    }
    auto socket = std::make_shared<Socket>(fd, wake, bound, logger);
    std::shared_ptr<P2PTunnelClient> client(
        new P2PTunnelClient(std::move(peerSessionId), std::move(serverId), handle, hostSide, localPort, ipv6));
    client->_socket = socket;
    // The thread shares the socket but holds the tunnel weakly; a strong reference would keep the
    // tunnel from ever being destroyed. It is detached because the last reference can go away on
    // this very thread, which could not join itself.
    std::thread([socket, owner = std::weak_ptr<P2PTunnelClient>(client), callback = std::move(callback)] {
        socket->run(owner, callback);
    }).detach();
    return client;
}

// Signals the thread and leaves the descriptors open, as the thread may still be polling them.
// They are closed when the thread drops its share of the Socket.
P2PTunnelClient::~P2PTunnelClient()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_socket->wake, &one, sizeof one);
}

uint16_t P2PTunnelClient::boundPort() const { return _socket->boundPort; }

void P2PTunnelClient::forward(const uint8_t* data, std::size_t length)
{
    // Zero means that no local program has sent through this tunnel yet, so there is nowhere to
    // deliver. Tunnels made by openTunnel start like this; those of a hosted server start with the
    // server's port.
    const uint16_t port = localPort();
    if (port == 0) {
        return;
    }
    sockaddr_storage address{};
    const socklen_t addressLength = loopbackAddress(_ipv6, port, address);
    // Unreliable like the datagram itself: a full socket buffer drops it.
    [[maybe_unused]] const ssize_t sent =
        ::sendto(_socket->fd, data, length, 0, reinterpret_cast<sockaddr*>(&address), addressLength);
}

P2PTunnels::P2PTunnels(std::shared_ptr<RequestProcessor> requests, std::shared_ptr<IConnectionManager> connections,
                       std::shared_ptr<ILogger> logger, TunnelSettings settings)
    : _requests(std::move(requests)),
      _connections(std::move(connections)),
      _logger(std::move(logger)),
      _settings(settings)
{
}

// Weak, because the table owns the tunnels and their threads own this callback. The exception for
// a vanished table ends in the thread's catch, which logs it.
P2PTunnelClient::Callback P2PTunnels::datagramCallback()
{
    return [weak = weak_from_this()](const std::shared_ptr<P2PTunnelClient>& tunnel, const TunnelDatagram& datagram) {
        auto self = weak.lock();
        if (!self) {
            throw ObjectDeletedException("P2PTunnels");
        }
        self->send(tunnel, datagram);
    };
}

// Adding the same id again overwrites its entry. The returned object holds the tunnels strongly,
// so they are still there when its release closes the server's tunnels.
std::shared_ptr<P2PTunnel> P2PTunnels::addServer(const std::string& serverId, std::shared_ptr<P2PTunnels> tunnels)
{
    const uint16_t port = _settings.tunnelServerPort;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _servers[serverId] = Server{serverId, "127.0.0.1", port};
    }
    return std::make_shared<P2PTunnel>("127.0.0.1", port, serverId,
                                       [tunnels, serverId] { tunnels->closeServerTunnels(serverId); });
}

// Gives the lowest number not in use with this peer: with 0, 1 and 3 taken it returns 2. Handles
// are counted per peer, so two peers may both hold 0. The lock spans the search and the store, so
// two requests cannot be given the same handle.
uint8_t P2PTunnels::createServerHandle(const std::string& serverId, const std::string& peerSessionId)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto server = _servers.find(serverId);
    if (server == _servers.end()) {
        throw std::runtime_error("The server does not exist");
    }
    int handle = 0;
    while (handle < handleCount && _tunnels.count(Key(static_cast<uint8_t>(handle), peerSessionId)) != 0) {
        ++handle;
    }
    if (handle == handleCount) {
        throw std::runtime_error("Unable to create tunnel handle : Too many tunnels opened between the peers.");
    }
    const auto chosen = static_cast<uint8_t>(handle);
    // Local port 0 gives the tunnel a system-chosen port of its own, by which the server tells
    // peers apart. Passing the server's port as the destination lets the peer's first datagram
    // through before the server has sent anything. The socket is created before the map entry, so
    // a failure adds no empty entry.
    _tunnels[Key(chosen, peerSessionId)] = P2PTunnelClient::create(
        datagramCallback(), _logger, 0, _settings.tunnelUseIpv6, peerSessionId, serverId, chosen, true,
        server->second.port);
    return chosen;
}

// An unknown handle is ignored, so a close that arrives twice does no harm.
void P2PTunnels::destroyServerHandle(uint8_t handle, const std::string& peerSessionId)
{
    std::shared_ptr<P2PTunnelClient> removed;  // its end signals the socket's thread, outside the lock
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _tunnels.find(Key(handle, peerSessionId));
    if (found != _tunnels.end()) {
        removed = std::move(found->second);
        _tunnels.erase(found);
    }
}

// A missing peer connection throws straight from the call; later failures, such as a bad endpoint
// or a failed bind, arrive through the task.
pplx::task<std::shared_ptr<P2PTunnel>> P2PTunnels::openTunnel(const std::string& peerSessionId,
                                                             const std::string& serverId,
                                                             pplx::cancellation_token token)
{
    auto connection = _connections->getConnection(peerSessionId);
    if (!connection) {
        throw std::runtime_error("No p2p connection established to the target peer");
    }
    return _requests
        ->sendSystemRequest<OpenTunnelResult>(
            connection, openTunnelRequest, [serverId](obytestream& stream) { Serializer::serialize(stream, serverId); },
            0, token)
        .then([weak = weak_from_this(), peerSessionId, serverId](OpenTunnelResult result) {
            auto self = weak.lock();
            if (!self) {
                throw ObjectDeletedException("P2PTunnels");
            }
            // The host may name an endpoint to be reached directly. No socket or table entry is
            // made then, and the result has no release.
            if (!result.useTunnel) {
                const auto [host, port] = splitEndpoint(result.endpoint);
                return std::make_shared<P2PTunnel>(host, port, serverId);
            }
            auto tunnel = P2PTunnelClient::create(self->datagramCallback(), self->_logger,
                                                  self->_settings.tunnelClientPort, self->_settings.tunnelUseIpv6,
                                                  peerSessionId, serverId, result.handle, false, 0);
            const uint16_t port = tunnel->boundPort();
            // Declared outside the locked block, so a tunnel previously stored under this handle
            // is destroyed after the mutex is released.
            std::shared_ptr<P2PTunnelClient> replaced;
            {
                std::lock_guard<std::mutex> lock(self->_mutex);
                replaced = std::exchange(self->_tunnels[Key(result.handle, peerSessionId)], tunnel);
            }
            const uint8_t handle = result.handle;
            // Unlike a registered server's, this release holds the tunnels weakly: if they are
            // gone, there is nothing left to close.
            return std::make_shared<P2PTunnel>("127.0.0.1", port, serverId,
                                               [weakTunnels = std::weak_ptr<P2PTunnels>(self), peerSessionId, handle] {
                                                   if (auto tunnels = weakTunnels.lock()) {
                                                       tunnels->closeTunnel(peerSessionId, handle);
                                                   }
                                               });
        });
}

// Drops the local tunnel, then tells the peer. An unknown handle or a lost connection gives a
// finished task, and a failed request is swallowed, so the caller learns when the attempt ended,
// not whether the peer agreed.
pplx::task<void> P2PTunnels::closeTunnel(const std::string& peerSessionId, uint8_t handle)
{
    std::shared_ptr<P2PTunnelClient> removed;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _tunnels.find(Key(handle, peerSessionId));
    if (found == _tunnels.end()) {
        return pplx::task_from_result();
    }
    // The connection manager is called with _mutex held here, so code holding the manager's own
    // lock must not call into this table.
    auto connection = _connections->getConnection(peerSessionId);
    removed = std::move(found->second);
    _tunnels.erase(found);
    if (!connection) {
        return pplx::task_from_result();
    }
    return ignoringFailure(_requests->sendSystemRequest(
        connection, closeTunnelRequest, [handle](obytestream& stream) { Serializer::serialize(stream, handle); },
        PacketPriority::Medium, pplx::cancellation_token::none()));
}

pplx::task<void> P2PTunnels::closeServerTunnels(const std::string& serverId)
{
    std::vector<pplx::task<void>> requests;
    std::vector<std::shared_ptr<P2PTunnelClient>> removed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto entry = _tunnels.begin(); entry != _tunnels.end();) {
            const auto& tunnel = entry->second;
            // Tunnels this client opened to other hosts are skipped even when the server id
            // matches.
            if (!tunnel || !tunnel->hostSide || tunnel->serverId != serverId) {
                ++entry;
                continue;
            }
            // tunnel refers to the map entry, so the peer id and handle must be read before the
            // move below empties it. Without a connection the tunnel is still removed, just
            // without a request.
            if (auto connection = _connections->getConnection(tunnel->peerSessionId)) {
                const uint8_t handle = tunnel->handle;
                requests.push_back(ignoringFailure(_requests->sendSystemRequest(
                    connection, closeTunnelRequest,
                    [handle](obytestream& stream) { Serializer::serialize(stream, handle); }, PacketPriority::Medium,
                    pplx::cancellation_token::none())));
            }
            removed.push_back(std::move(entry->second));
            entry = _tunnels.erase(entry);
        }
    }
    if (requests.empty()) {
        return pplx::task_from_result();
    }
    return pplx::when_all(requests.begin(), requests.end());
}

// Runs on the tunnel's own thread and does not take _mutex, so a slow send does not hold up the
// table.
void P2PTunnels::send(const std::shared_ptr<P2PTunnelClient>& tunnel, const TunnelDatagram& datagram)
{
    auto connection = _connections->getConnection(tunnel->peerSessionId);
    if (!connection) {
        return;
    }
    // A tunnel that starts at 0 learns 50000 from a game sending from that port; if the game comes
    // back on 50010, its first datagram moves the replies there.
    if (datagram.sourcePort != tunnel->localPort()) {
        tunnel->setLocalPort(datagram.sourcePort);  // replies go to the latest local sender
    }
    const int channel =
        connection->dependencyScope().resolve<ChannelUidStore>()->getChannelUid("P2PTunnels_" + connection->id());
    if (_settings.loggingEnabled) {
        _logger->log(LogLevel::Trace, category, "Sending data through tunnel to peer " + connection->id(),
                     upperHex(datagram.data, datagram.length));
    }
    const uint8_t handle = tunnel->handle;
    connection->send(
        [handle, &datagram](obytestream& stream) {
            // Two bytes go before the payload and no length is written: receive takes whatever
            // follows the handle as the datagram.
            stream << uint8_t{ID_TUNNEL_DATAGRAM} << handle;
            stream.write(datagram.data, static_cast<std::streamsize>(datagram.length));
        },
        channel, PacketPriority::Immediate, PacketReliability::Unreliable, SendMetadata());
}

// The counterpart of send, entered with the stream just past the message id. The sender's id is
// part of the key, so a peer reaches just the tunnels it shares with this client, whatever handle
// it writes.
void P2PTunnels::receive(const std::string& peerSessionId, ibytestream& stream)
{
    if (stream.available() < 1) {
        return;
    }
    uint8_t handle = 0;
    stream >> handle;
    // Raised to at least 0 before the cast, since a negative count would become a huge size;
    // anything beyond maxForwarded is cut off.
    const auto length = static_cast<std::size_t>(std::min<std::streamsize>(
        std::max<std::streamsize>(stream.available(), 0), static_cast<std::streamsize>(maxForwarded)));
    std::vector<uint8_t> datagram(length);
    stream.read(datagram.data(), static_cast<std::streamsize>(length));

    std::shared_ptr<P2PTunnelClient> removed;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _tunnels.find(Key(handle, peerSessionId));
    if (found == _tunnels.end()) {
        return;
    }
    const auto& tunnel = found->second;
    if (!tunnel) {
        removed = std::move(found->second);
        _tunnels.erase(found);
        return;
    }
    if (_settings.loggingEnabled) {
        _logger->log(LogLevel::Trace, category,
                     "Received data from " + tunnel->peerSessionId + ", forwarding to " +
                         (tunnel->ipv6() ? "::1" : "127.0.0.1") + "|" + std::to_string(tunnel->localPort()),
                     upperHex(datagram.data(), datagram.size()));
    }
    // Called under the lock, which keeps the entry in place; the socket is non-blocking, so a full
    // buffer cannot stall the table here.
    tunnel->forward(datagram.data(), datagram.size());
}

// A snapshot: tunnels may open or close as soon as the lock is released.
std::vector<P2PTunnels::Entry> P2PTunnels::list()
{
    std::vector<Entry> entries;
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [key, tunnel] : _tunnels) {
        if (tunnel) {
            entries.push_back(Entry{key.first, key.second, tunnel->serverId, tunnel->hostSide, tunnel->boundPort()});
        }
    }
    return entries;
}

}  // namespace Galewind
