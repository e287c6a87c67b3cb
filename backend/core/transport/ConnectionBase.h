// What every connection of the transport shares: metadata, account, ids, its own dependency scope
// (with its channel store and scene table), its state stream, close and time-out handling, and the
// send path through the packet transform it was built with. A subclass puts the written bytes on
// its wire and names the log categories it writes under.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/SendPath.h"
#include "transport/Transport.h"

namespace Galewind {

class ILogger;

// The log categories and the time-out text of one kind of connection.
struct ConnectionLogNames {
    const char* category = "connection";
    const char* timeoutCategory = "Connection::setTimeout";
    const char* timeoutTooLarge = "timeout value doesn't fit in 32 bits";
    const char* metadataCategory = "Connection::updatePeerMetadata";
};

class ConnectionBase : public IConnection, public std::enable_shared_from_this<ConnectionBase> {
public:
    // Opens the connection's scope as a child of `parentScope`.
    ConnectionBase(std::string id, std::string parentId, std::shared_ptr<ILogger> logger,
                   const DependencyScope& parentScope, ConnectionServices services,
                   ConnectionLogNames logNames = {});
    // Closes with "Connection object destroyed".
    ~ConnectionBase() override;
    ConnectionBase(const ConnectionBase&) = delete;
    ConnectionBase& operator=(const ConnectionBase&) = delete;

    // Unless the metadata "type" is exactly "p2p" the message goes through the connection's
    // transform, keyed by the connection's id.
    void send(const StreamWriter& writer, int32_t channelUid, int32_t priority, int32_t reliability,
              const SendMetadata& metadata) final;
    void setAccountInfo(const std::string& account, const std::string& application) override;
    // Only from connecting or connected: disconnecting, onClose, then disconnected (which
    // completes the state stream). Otherwise it only logs.
    void close(const std::string& reason) override;
    std::string parentId() const override { return _parentId; }
    int64_t creationTime() const override { return _creationTime; }
    const std::string& account() const override { return _account; }
    const std::string& application() const override { return _application; }
    std::string getMetadata(const std::string& key) const override;
    std::map<std::string, std::string> getAllMetadata() const override;
    void setMetadata(const std::string& key, const std::string& value) override;
    void addMetadata(const std::map<std::string, std::string>& values) override;
    // System request 0 through the request layer the connection was built with, with the metadata
    // as a msgpack map of texts.
    pplx::task<void> updatePeerMetadata(pplx::cancellation_token token) override;
    const DependencyScope& dependencyScope() const override { return _scope; }
    ConnectionState getConnectionState() const override;
    rx::observable<ConnectionState> getConnectionStateChangedObservable() const override;
    // Fails for values outside 0 to 4294967295; only logs when not connected.
    pplx::task<void> setTimeout(int64_t timeoutMs, bool updatePeer, pplx::cancellation_token token) override;
    std::string id() const override;
    bool claimSerializerSetup() override;
    void setId(const std::string& id) override;
    // A change of the state number is stored and published; a reason alone changes nothing.
    void setConnectionState(const ConnectionState& state) override;

protected:
    // Puts the written message on the wire; throws when it cannot.
    virtual void sendBytes(const std::vector<uint8_t>& bytes, int32_t channelUid, int32_t priority,
                           int32_t reliability) = 0;
    // Hands a time-out that fits the wire's 32-bit milliseconds to the wire; throws when it cannot.
    virtual void applyTimeout(uint32_t timeoutMs) = 0;
    const std::shared_ptr<ILogger>& logger() const { return _logger; }

private:
    // Stores `state` when `accept` says yes to the current one; true when it changed.
    bool changeState(const ConnectionState& state, bool (*accept)(const ConnectionState& current,
                                                                  const ConnectionState& next));
    void publish(const ConnectionState& state);

    mutable std::recursive_mutex _mutex;  // guards the fields below up to _state
    std::map<std::string, std::string> _metadata;
    std::string _account;
    std::string _application;
    std::string _id;
    ConnectionState _state;
    const std::shared_ptr<IPacketTransform> _transform;
    const std::weak_ptr<ISystemRequestSender> _requests;
    const ConnectionLogNames _log;
    const std::string _parentId;
    const int64_t _creationTime;
    std::shared_ptr<ILogger> _logger;
    DependencyScope _scope;
    rx::subject<ConnectionState> _stateChanges;
    std::atomic<bool> _serializerClaimed{false};
};

}  // namespace Galewind
