// A peer reached through the server's relay: it has no link of its own; each send goes to the
// server over the server connection as message 58, naming the peer-to-peer session. Its state is
// the server connection's; it closes (raising onClose once) when the server connection closes or
// when it is closed itself, as when the server ends the relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Event.h"
#include "transport/Transport.h"

namespace Galewind {

class Serializer;

class RelayConnection : public IConnection, public std::enable_shared_from_this<RelayConnection> {
public:
    // `p2pSessionId`: the session id's base64 text; `peerId`: the peer's session id. The relay
    // follows the server connection's close.
    static std::shared_ptr<RelayConnection> create(std::shared_ptr<IConnection> serverConnection, std::string address,
                                                   std::string peerId, std::string p2pSessionId,
                                                   std::weak_ptr<Serializer> serializer);
    RelayConnection(std::shared_ptr<IConnection> serverConnection, std::string address, std::string peerId,
                    std::string p2pSessionId, std::weak_ptr<Serializer> serializer);

    // 58, the session id as bin, priority and reliability, then the caller's message, sent through
    // the server connection (and its packet transforms) with empty send metadata.
    void send(const StreamWriter& writer, int32_t channelUid, int32_t priority, int32_t reliability,
              const SendMetadata& metadata) override;
    // std::runtime_error "Not implemented".
    void setAccountInfo(const std::string& account, const std::string& application) override;
    // Raises onClose with the reason, the first time only.
    void close(const std::string& reason) override;
    std::string ipAddress() const override { return _address; }
    int32_t ping() const override { return _server->ping(); }
    std::string parentId() const override { return _p2pSessionId; }
    int64_t creationTime() const override { return _creationTime; }
    const std::string& account() const override { return _server->account(); }
    const std::string& application() const override { return _server->application(); }
    std::string getMetadata(const std::string& key) const override;
    std::map<std::string, std::string> getAllMetadata() const override;
    void setMetadata(const std::string& key, const std::string& value) override;
    void addMetadata(const std::map<std::string, std::string>& values) override;
    pplx::task<void> updatePeerMetadata(pplx::cancellation_token) override { return pplx::task_from_result(); }
    const DependencyScope& dependencyScope() const override { return _scope; }
    ConnectionState getConnectionState() const override { return _server->getConnectionState(); }
    rx::observable<ConnectionState> getConnectionStateChangedObservable() const override
    {
        return _server->getConnectionStateChangedObservable();
    }
    pplx::task<void> setTimeout(int64_t, bool, pplx::cancellation_token) override { return pplx::task_from_result(); }
    std::string id() const override;
    bool claimSerializerSetup() override;
    uint64_t typeId() const override;
    void setId(const std::string& id) override;
    // std::runtime_error "Not supported".
    void setConnectionState(const ConnectionState& state) override;

private:
    std::shared_ptr<IConnection> _server;
    mutable std::recursive_mutex _mutex;  // guards the metadata and the id
    std::map<std::string, std::string> _metadata;
    const std::string _p2pSessionId;
    const std::string _address;
    const int64_t _creationTime;
    DependencyScope _scope;
    std::weak_ptr<Serializer> _serializer;
    std::string _id;
    std::atomic<bool> _serializerClaimed{false};
    std::atomic<bool> _closed{false};
    Subscription _serverClosed;
};

// True for a connection to the server: "type" "server" and not a relayed peer (which copies no
// metadata but could be given any).
bool isServerConnection(const IConnection& connection);

// The relay header of an outgoing 58 after its id byte: the session id's bytes as msgpack bin,
// then priority and reliability as msgpack unsigned 8-bit numbers.
void writeRelayHeader(obytestream& stream, const std::vector<uint8_t>& session, int32_t priority,
                      int32_t reliability);

}  // namespace Galewind
