/*
 * Sends for a relayed peer become messages on the server connection, with a relay header put
 * before the caller's bytes. Metadata and id belong to the relay itself and share one mutex, while
 * the closed and claimed flags are atomics that flip once. A relay should come from create,
 * because the constructor alone does not follow the server connection's close. Closing a relay
 * leaves the server connection open.
 */
#include "transport/RelayConnection.h"

#include <chrono>
#include <stdexcept>

#include "transport/ChannelUidStore.h"
#include "transport/SessionId.h"
#include "foundation/Serializer.h"
#include "transport/SceneTable.h"
#include "transport/MessageIds.h"

namespace Galewind {

// The scope is begun through the member _server because the parameter has already been moved from;
// this relies on _server being declared before _scope. The server connection must not be null.
RelayConnection::RelayConnection(std::shared_ptr<IConnection> serverConnection, std::string address,
                                 std::string peerId, std::string p2pSessionId, std::weak_ptr<Serializer> serializer)
    : _server(std::move(serverConnection)),
      _p2pSessionId(std::move(p2pSessionId)),
      _address(std::move(address)),
      _creationTime(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count()),
      _scope(_server->dependencyScope().beginLifetimeScope([](ContainerBuilder& builder) {
          // The relay gets its own scene table, so handle 141 can name one scene here and another
          // on the server connection.
          builder.registerInstance(std::make_shared<ChannelUidStore>());
          builder.registerInstance(std::make_shared<SceneTable>());
      })),
      _serializer(std::move(serializer)),
      _id(std::move(peerId))
{
}

std::shared_ptr<RelayConnection> RelayConnection::create(std::shared_ptr<IConnection> serverConnection,
                                                         std::string address, std::string peerId,
                                                         std::string p2pSessionId, std::weak_ptr<Serializer> serializer)
{
    auto relay = std::make_shared<RelayConnection>(serverConnection, std::move(address), std::move(peerId),
                                                   std::move(p2pSessionId), std::move(serializer));
    // Subscribing needs a finished shared_ptr, so it cannot happen in the constructor. The capture
    // is weak because the relay owns the server connection; a strong one would close a cycle that
    // keeps both alive.
    relay->_serverClosed =
        serverConnection->onClose.subscribe([weak = std::weak_ptr<RelayConnection>(relay)](std::string reason) {
            if (auto self = weak.lock()) {
                self->close(reason);
            }
        });
    return relay;
}

void RelayConnection::close(const std::string& reason)
{
    // exchange returns the old value, so of several concurrent callers exactly one sees false and
    // raises the event.
    if (!_closed.exchange(true)) {
        onClose(reason);
    }
}

bool isServerConnection(const IConnection& connection)
{
    return connection.typeId() != Galewind::typeId<RelayConnection>() && connection.getMetadata("type") == "server";
}

void writeRelayHeader(obytestream& stream, const std::vector<uint8_t>& session, int32_t priority,
                      int32_t reliability)
{
    details::PackSink sink{stream};
    msgpack::packer<details::PackSink> packer(sink);
    // The bin length field has 32 bits; a longer session must fail here rather than be cut by the
    // casts below.
    if (session.size() > 0xFFFFFFFFull) {
        throw msgpack::container_size_overflow("container size overflow");
    }
    packer.pack_bin(static_cast<uint32_t>(session.size()));
    packer.pack_bin_body(reinterpret_cast<const char*>(session.data()), static_cast<uint32_t>(session.size()));
    packer.pack_uint8(static_cast<uint8_t>(priority & 0xFF));
    packer.pack_uint8(static_cast<uint8_t>(reliability & 0xFF));
}

void RelayConnection::send(const StreamWriter& writer, int32_t channelUid, int32_t priority, int32_t reliability,
                           const SendMetadata&)
{
    // Captured by value, so the writer does not depend on this relay staying alive. The session
    // text is decoded when the writer runs, so invalid base64 throws from there.
    StreamWriter relayed = [serializer = _serializer, session = _p2pSessionId, priority, reliability,
                            writer](obytestream& stream) {
        stream << static_cast<uint8_t>(ID_P2P_RELAY);
        if (serializer.expired()) {
            return;
        }
        writeRelayHeader(stream, base64UrlDecode(session), priority, reliability);
        if (writer) {
            writer(stream);
        }
    };
    _server->send(relayed, channelUid, priority, reliability, SendMetadata());
}

void RelayConnection::setAccountInfo(const std::string&, const std::string&)
{
    throw std::runtime_error("Not implemented");
}

std::string RelayConnection::getMetadata(const std::string& key) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto found = _metadata.find(key);
    return found == _metadata.end() ? std::string() : found->second;
}

std::map<std::string, std::string> RelayConnection::getAllMetadata() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _metadata;
}

void RelayConnection::setMetadata(const std::string& key, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _metadata[key] = value;
}

void RelayConnection::addMetadata(const std::map<std::string, std::string>& values)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // insert keeps existing keys: adding a=2 and b=3 to a=1 leaves a=1 and gains b=3. setMetadata
    // overwrites instead.
    _metadata.insert(values.begin(), values.end());
}

std::string RelayConnection::id() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _id;
}

void RelayConnection::setId(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _id = id;
}

bool RelayConnection::claimSerializerSetup()
{
    // The flag is not reset, so later calls get false even if the first claimant fails.
    bool expected = false;
    return _serializerClaimed.compare_exchange_strong(expected, true);
}

uint64_t RelayConnection::typeId() const
{
    return Galewind::typeId<RelayConnection>();
}

void RelayConnection::setConnectionState(const ConnectionState&)
{
    throw std::runtime_error("Not supported");
}

}  // namespace Galewind
