/*
 * Holds the part of a connection that does not depend on the transport: its id, metadata, account
 * and state. Outgoing messages are framed here and passed to sendBytes, while closing and timeouts
 * reach the transport through onClose and applyTimeout. A state change takes two steps:
 * changeState decides and stores under the mutex, then publish tells subscribers once that lock is
 * released. Closing publishes Disconnecting, runs onClose, then publishes Disconnected, which also
 * ends the state stream.
 */
#include "transport/ConnectionBase.h"

#include <chrono>
#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "transport/ChannelUidStore.h"
#include "transport/SceneTable.h"

namespace Galewind {

namespace {
// Compares the state value alone, so the same state with a new reason is neither stored nor
// published.
bool anyChange(const ConnectionState& current, const ConnectionState& next)
{
    return current.state != next.state;
}
// Lets a close begin only from Connecting or Connected; a repeated close, or one on a connection
// that never opened, is refused.
bool fromOpen(const ConnectionState& current, const ConnectionState&)
{
    return current.state == ConnectionState::Connecting || current.state == ConnectionState::Connected;
}
}  // namespace

ConnectionBase::ConnectionBase(std::string id, std::string parentId, std::shared_ptr<ILogger> logger,
                               const DependencyScope& parentScope, ConnectionServices services,
                               ConnectionLogNames logNames)
    : _id(std::move(id)),
      _transform(std::move(services.transform)),
      _requests(std::move(services.requests)),
      _log(logNames),
      _parentId(std::move(parentId)),
      _creationTime(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count()),
      _logger(std::move(logger)),
      _scope(parentScope.beginLifetimeScope([](ContainerBuilder& builder) {
          // Registered in the connection's own child scope, so channel assignments and the scene
          // table are not shared with other connections.
          builder.registerInstance(std::make_shared<ChannelUidStore>());
          builder.registerInstance(std::make_shared<SceneTable>());
      }))
{
}

ConnectionBase::~ConnectionBase()
{
    // A connection closed earlier publishes nothing here, since close returns as soon as fromOpen
    // refuses.
    _logger->log(LogLevel::Trace, _log.category, "Destroying connection object ", id());
    close("Connection object destroyed");
}

void ConnectionBase::send(const StreamWriter& writer, int32_t channelUid, int32_t priority, int32_t reliability,
                          const SendMetadata& metadata)
{
    IPacketTransform* transform = nullptr;  // the connection's own, which lives as long as it does
    std::string keyId;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const auto type = _metadata.find("type");
        // A connection without a "type" entry counts as not peer-to-peer and gets the transform;
        // for "p2p" the pointer stays null.
        if (type == _metadata.end() || type->second != "p2p") {
            transform = _transform.get();
        }
        // Copied under the lock because setId may replace the id while a send is being prepared.
        keyId = _id;
    }
    // Runs after the lock is released, so the caller's writer and the transport do not hold up
    // other users of the connection.
    sendBytes(writeOutgoingMessage(transform, keyId, writer, metadata), channelUid, priority, reliability);
}

void ConnectionBase::setAccountInfo(const std::string& account, const std::string& application)
{
    // An empty account leaves the application unchanged too.
    if (account.empty()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _account = account;
    _application = application;
}

void ConnectionBase::close(const std::string& reason)
{
    _logger->log(LogLevel::Trace, _log.category, "Closing connection " + reason, id());
    const ConnectionState closing(ConnectionState::Disconnecting, reason);
    // Test and store happen under one lock, so of two threads closing at once only one goes on to
    // publish and call onClose.
    if (!changeState(closing, fromOpen)) {
        return;
    }
    publish(closing);
    onClose(reason);
    // If onClose has already set Disconnected, anyChange refuses this one and the state is not
    // published twice.
    setConnectionState(ConnectionState(ConnectionState::Disconnected, reason));
}

std::string ConnectionBase::getMetadata(const std::string& key) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto found = _metadata.find(key);
    return found == _metadata.end() ? std::string() : found->second;
}

std::map<std::string, std::string> ConnectionBase::getAllMetadata() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _metadata;
}

void ConnectionBase::setMetadata(const std::string& key, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _metadata[key] = value;
}

void ConnectionBase::addMetadata(const std::map<std::string, std::string>& values)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Existing keys win: with "type" already "p2p", a "type" in the given values is ignored,
    // whereas setMetadata overwrites.
    _metadata.insert(values.begin(), values.end());
}

pplx::task<void> ConnectionBase::updatePeerMetadata(pplx::cancellation_token token)
{
    pplx::task<std::shared_ptr<Packet>> reply;
    try {
        // A request processor that is gone, or an exception while sending, reaches the caller as a
        // failed task, not as a throw.
        auto requests = _requests.lock();
        if (!requests) {
            throw ObjectDeletedException("RequestProcessor");
        }
        const std::map<std::string, std::string> metadata = getAllMetadata();
        reply = requests->sendSystemRequest(
            shared_from_this(), 0, [&metadata](obytestream& stream) { Serializer::serialize(stream, metadata); },
            PacketPriority::Medium, token);
    } catch (...) {
        return pplx::task_from_exception<void>(std::current_exception());
    }
    // Captures copies of the logger and category instead of the connection, which may be gone when
    // the reply arrives.
    return reply.then([logger = _logger, category = _log.metadataCategory](pplx::task<std::shared_ptr<Packet>> done) {
        logger->log(LogLevel::Trace, category, "Updated peer metadata", "");
        // Rethrows a failed or cancelled request, so the returned task fails with it.
        done.get();
    });
}

ConnectionState ConnectionBase::getConnectionState() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state;
}

rx::observable<ConnectionState> ConnectionBase::getConnectionStateChangedObservable() const
{
    return _stateChanges.get_observable();
}

pplx::task<void> ConnectionBase::setTimeout(int64_t timeoutMs, bool updatePeer, pplx::cancellation_token token)
{
    const std::string text = std::to_string(timeoutMs);
    // applyTimeout takes 32 bits: 4294967295 is accepted, while 4294967296 would be cast to 0 and
    // is refused with a failed task.
    if (timeoutMs < 0 || timeoutMs > 0xffffffffll) {
        _logger->log(LogLevel::Error, _log.timeoutCategory, _log.timeoutTooLarge, text);
        return pplx::task_from_exception<void>(std::runtime_error(_log.timeoutTooLarge));
    }
    const ConnectionState current = getConnectionState();
    // Unlike a value out of range, a connection that is not up is logged and yields a successful
    // task, with nothing stored or applied.
    if (current.state != ConnectionState::Connected) {
        _logger->log(LogLevel::Error, _log.timeoutCategory,
                     "Failed to set timeout because connection is not established", std::to_string(current.state));
        return pplx::task_from_result();
    }
    // Stored before the peer update, which sends the whole metadata map and so carries the new
    // timeout.
    setMetadata("timeout", text);
    try {
        applyTimeout(static_cast<uint32_t>(timeoutMs));
    } catch (...) {
        return pplx::task_from_exception<void>(std::current_exception());
    }
    return updatePeer ? updatePeerMetadata(token) : pplx::task_from_result();
}

std::string ConnectionBase::id() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _id;
}

bool ConnectionBase::claimSerializerSetup()
{
    // The exchange succeeds only while the flag is false, so among racing callers a single one
    // gets true.
    bool expected = false;
    return _serializerClaimed.compare_exchange_strong(expected, true);
}

void ConnectionBase::setId(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _id = id;
}

void ConnectionBase::setConnectionState(const ConnectionState& state)
{
    if (changeState(state, anyChange)) {
        publish(state);
    }
}

bool ConnectionBase::changeState(const ConnectionState& state,
                                 bool (*accept)(const ConnectionState&, const ConnectionState&))
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The accept function runs with the mutex held, so the state it judges is the one replaced.
    if (!accept(_state, state)) {
        return false;
    }
    _state = state;
    return true;
}

void ConnectionBase::publish(const ConnectionState& state)
{
    auto subscriber = _stateChanges.get_subscriber();
    subscriber.on_next(state);
    if (state.state == ConnectionState::Disconnected) {
        // After completion subscribers receive nothing more, even if a later state is stored.
        subscriber.on_completed();
    }
}

}  // namespace Galewind
