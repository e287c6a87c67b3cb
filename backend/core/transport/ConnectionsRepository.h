// The client's connections by id (a peer's session id, or the cluster id of a server
// connection). A connection can be awaited before it exists, or made once by a factory that all
// callers for the id share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "transport/Transport.h"

namespace Galewind {

class ILogger;

class IConnectionManager {
public:
    using Factory = std::function<pplx::task<std::shared_ptr<IConnection>>(const std::string&)>;

    virtual ~IConnectionManager() = default;
    virtual pplx::task<std::shared_ptr<IConnection>> addPendingConnection(const std::string& id) = 0;
    // As addPendingConnection; `registration` receives the number of this call's registration, which
    // is the id's until a later call registers it again.
    virtual pplx::task<std::shared_ptr<IConnection>> addPendingConnection(const std::string& id,
                                                                          uint64_t& registration) = 0;
    virtual void addConnection(std::shared_ptr<IConnection> connection) = 0;
    virtual void removeConnection(std::shared_ptr<IConnection> connection, const std::string& reason) = 0;
    virtual pplx::task<std::shared_ptr<IConnection>> getOrAddConnection(const std::string& id,
                                                                        const Factory& factory) = 0;
    virtual std::shared_ptr<IConnection> getConnection(const std::string& id) = 0;
    virtual int32_t getConnectionCount() = 0;
    virtual pplx::task<void> closeAllConnections(const std::string& reason) = 0;
    virtual pplx::task<void> setTimeout(int64_t timeoutMs, pplx::cancellation_token token) = 0;
    // True while a connection with this id is awaited (addPendingConnection without its addConnection).
    virtual bool hasPendingConnection(const std::string& id) = 0;
    // Stops awaiting the id: its waiters fail with std::runtime_error `reason`. False when it was
    // not awaited.
    virtual bool cancelPendingConnection(const std::string& id, const std::string& reason) = 0;
    // As cancelPendingConnection, while `registration` is still the id's latest: a time-out of an
    // earlier attempt leaves a later attempt's registration awaited.
    virtual bool cancelPendingConnection(const std::string& id, uint64_t registration, const std::string& reason) = 0;

    // This client's own session id, written by the session reply and the P2P requests and read
    // from every thread.
    std::string sessionId() const
    {
        std::lock_guard<std::mutex> lock(_sessionIdMutex);
        return _sessionId;
    }
    void setSessionId(std::string id)
    {
        std::lock_guard<std::mutex> lock(_sessionIdMutex);
        _sessionId = std::move(id);
    }

private:
    mutable std::mutex _sessionIdMutex;
    std::string _sessionId;
};

// Held by a shared pointer; its close handlers hold it weakly.
class ConnectionsRepository : public IConnectionManager, public std::enable_shared_from_this<ConnectionsRepository> {
public:
    explicit ConnectionsRepository(std::shared_ptr<ILogger> logger);
    // Fails every awaited connection's waiters (ObjectDeletedException "ConnectionsRepository").
    ~ConnectionsRepository() override;

    // Completes when addConnection registers a connection with this id; calls for one id share it.
    pplx::task<std::shared_ptr<IConnection>> addPendingConnection(const std::string& id) override;
    pplx::task<std::shared_ptr<IConnection>> addPendingConnection(const std::string& id,
                                                                  uint64_t& registration) override;
    // std::runtime_error "connection is null". An id already registered keeps its first entry.
    void addConnection(std::shared_ptr<IConnection> connection) override;
    // Forgets the connection without closing it.
    void removeConnection(std::shared_ptr<IConnection> connection, const std::string& reason) override;
    // Runs the factory once per id while its attempt is pending or its connection registered; a
    // failed or cancelled attempt is forgotten (its callers still get the failure), so the next
    // call runs the factory again. std::bad_function_call for an empty factory.
    pplx::task<std::shared_ptr<IConnection>> getOrAddConnection(const std::string& id,
                                                                const Factory& factory) override;
    // Null when absent or not ready yet.
    std::shared_ptr<IConnection> getConnection(const std::string& id) override;
    int32_t getConnectionCount() override;
    // Closes every registered connection; never fails because of one of them.
    pplx::task<void> closeAllConnections(const std::string& reason) override;
    // Every connection's setTimeout (updating its peer); fails when one of them fails.
    pplx::task<void> setTimeout(int64_t timeoutMs, pplx::cancellation_token token) override;
    bool hasPendingConnection(const std::string& id) override;
    bool cancelPendingConnection(const std::string& id, const std::string& reason) override;
    bool cancelPendingConnection(const std::string& id, uint64_t registration, const std::string& reason) override;

private:
    struct Pending {
        pplx::task_completion_event<std::shared_ptr<IConnection>> event;
        uint64_t registration = 0;  // the latest registration's number
    };
    // Drops the id's pending entry when `registration` is 0 or its latest.
    bool cancelPending(const std::string& id, uint64_t registration, const std::string& reason);

    struct ConnectionEntry {
        std::shared_ptr<IConnection> connection;
        Subscription closeSubscription;
    };
    using EntryTask = pplx::task<ConnectionEntry>;

    Subscription forgetOnClose(IConnection& connection, const std::string& id);
    // Erases `id` when its entry is still `entry` (a later attempt may have replaced it).
    void forget(const std::string& id, const std::shared_ptr<EntryTask>& entry);

    std::mutex _mutex;  // guards both maps
    std::unordered_map<std::string, std::shared_ptr<EntryTask>> _connections;
    std::unordered_map<std::string, Pending> _pending;
    uint64_t _registrations = 0;
    std::shared_ptr<ILogger> _logger;
};

}  // namespace Galewind
