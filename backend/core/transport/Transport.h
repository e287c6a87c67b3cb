// The transport's connections and incoming packets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "foundation/Observable.h"

namespace Galewind {

// Writes one message into a stream.
using StreamWriter = std::function<void(obytestream&)>;

// The state of a connection or a scene, with the reason of its last change.
struct ConnectionState {
    enum State : int32_t {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Disconnecting = 3,
    };
    ConnectionState() = default;
    ConnectionState(State value, std::string why = {}) : state(value), reason(std::move(why)) {}

    State state = Disconnected;
    std::string reason;
};

// Travels with every send on a connection and on into the packet transforms.
struct SendMetadata {
    SendMetadata() = default;
    explicit SendMetadata(std::weak_ptr<void> target) : scene(std::move(target)) {}

    std::string first;
    std::string second;
    uint64_t value = 0;
    bool skipEncryption = false;  // exempts the send from packet encryption
    std::weak_ptr<void> scene;    // the scene, for scene messages
};

// RakNet's priorities and reliabilities, as the connections pass them on.
namespace PacketPriority {
constexpr int Immediate = 0;
constexpr int High = 1;
constexpr int Medium = 2;
constexpr int Low = 3;
}  // namespace PacketPriority
namespace PacketReliability {
constexpr int Unreliable = 0;
constexpr int UnreliableSequenced = 1;
constexpr int Reliable = 2;
constexpr int ReliableOrdered = 3;
constexpr int ReliableSequenced = 4;
}  // namespace PacketReliability

// One connection to the server or a peer.
class IConnection {
public:
    virtual ~IConnection() = default;

    // Writes the message (through the connection's packet transforms) and hands it to the wire.
    // Failures are exceptions; nothing is sent then.
    virtual void send(const StreamWriter& writer, int32_t channelUid, int32_t priority, int32_t reliability,
                      const SendMetadata& metadata) = 0;
    virtual void setAccountInfo(const std::string& account, const std::string& application) = 0;
    virtual void close(const std::string& reason) = 0;
    virtual std::string ipAddress() const = 0;
    virtual int32_t ping() const = 0;
    virtual std::string parentId() const = 0;
    virtual int64_t creationTime() const = 0;
    virtual const std::string& account() const = 0;
    virtual const std::string& application() const = 0;
    virtual std::string getMetadata(const std::string& key) const = 0;
    virtual std::map<std::string, std::string> getAllMetadata() const = 0;
    virtual void setMetadata(const std::string& key, const std::string& value) = 0;
    // Adds the pairs whose key is not present yet.
    virtual void addMetadata(const std::map<std::string, std::string>& values) = 0;
    virtual pplx::task<void> updatePeerMetadata(pplx::cancellation_token token) = 0;
    virtual const DependencyScope& dependencyScope() const = 0;
    virtual ConnectionState getConnectionState() const = 0;
    virtual rx::observable<ConnectionState> getConnectionStateChangedObservable() const = 0;
    virtual pplx::task<void> setTimeout(int64_t timeoutMs, bool updatePeer, pplx::cancellation_token token) = 0;
    virtual std::string id() const = 0;
    // True for the one call that claims the serializer set-up of this connection.
    virtual bool claimSerializerSetup() = 0;
    virtual uint64_t typeId() const = 0;
    virtual void setId(const std::string& id) = 0;
    virtual void setConnectionState(const ConnectionState& state) = 0;

    // Raised with the close reason.
    Event<std::string> onClose;
};

class IClient;
class IConnectionManager;
class Packet;

// The client's transport: it links the client to servers and peers, hands what they send to the
// packet handlers and measures round trips.
class ITransport {
public:
    using PacketHandler = std::function<void(std::shared_ptr<Packet>)>;

    virtual ~ITransport() = default;
    // `handler` receives every new connection; the transport holds `client` weakly. Cancelling
    // `token` stops the transport.
    virtual void start(std::string type, std::shared_ptr<IConnectionManager> handler, std::shared_ptr<IClient> client,
                       pplx::cancellation_token token, uint16_t bindPort, uint16_t maxPeers) = 0;
    // endpoint: "host:port", or "host|port" for hosts that contain ':'. A non-empty parentId makes
    // it a link to a peer, which the two ends name to each other before the task completes.
    virtual pplx::task<std::shared_ptr<IConnection>> connect(const std::string& endpoint, const std::string& id,
                                                             const std::string& parentId,
                                                             pplx::cancellation_token token) = 0;
    virtual bool isRunning() const = 0;
    virtual std::string name() const = 0;
    virtual DependencyScope& dependencyScope() = 0;
    // Handlers are called in the order they were added, on the transport's thread.
    virtual void onPacketReceived(PacketHandler handler) = 0;
    virtual std::string identifier() const = 0;
    virtual uint16_t localPort() const = 0;
    [[noreturn]] virtual void notImplementedOperation() = 0;
    // "ip|port" for every local address, each with the IPv4 socket's port.
    virtual std::vector<std::string> localAddresses() const = 0;
    // The round trip in milliseconds to "ip|port", or -1.
    virtual pplx::task<int32_t> sendPing(const std::string& address, int32_t count,
                                         pplx::cancellation_token token) = 0;
    virtual pplx::task<int32_t> sendPing(const std::string& address, pplx::cancellation_token token) = 0;
    // Opens the local NAT mapping towards "ip|port" (or "ip:port") without reaching it.
    virtual void openNat(const std::string& endpoint) = 0;
};

// An incoming packet: its origin connection (empty when the sender has none), its metadata and a
// stream over its bytes, positioned at the first unread byte.
class Packet {
public:
    Packet(std::shared_ptr<IConnection> origin, std::vector<uint8_t> bytes)
        : connection(std::move(origin)), _bytes(std::move(bytes)),
          stream(_bytes.data(), static_cast<std::streamsize>(_bytes.size()))
    {
    }
    virtual ~Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // The packet's own bytes, which a layer may rewrite in place (decryption).
    uint8_t* data() { return _bytes.data(); }
    std::size_t size() const { return _bytes.size(); }
    // Points the stream at `length` bytes from `offset` of the packet's own bytes.
    void resetStream(std::size_t offset, std::size_t length)
    {
        stream.reset(_bytes.data() + offset, static_cast<std::streamsize>(length));
    }

    std::shared_ptr<IConnection> connection;
    std::map<std::string, std::string> metadata;

private:
    std::vector<uint8_t> _bytes;  // before `stream`, which reads it

public:
    ibytestream stream;
};

}  // namespace Galewind
