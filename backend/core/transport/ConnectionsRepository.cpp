/*
 * Keeps connections in two maps under one mutex: entries, which are tasks either finished or still
 * being made, and events that callers wait on until a connection with their id is added.
 * addConnection links the two, storing a finished entry and completing the event waiting for that
 * id. getOrAddConnection stores an unfinished entry first, so that later callers share it, and
 * fills it when the factory's task ends. Events are completed, factories run and connections
 * closed with the mutex released, because their continuations and close handlers may come back
 * here and the mutex is not recursive.
 */
#include "transport/ConnectionsRepository.h"

#include <stdexcept>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"

namespace Galewind {

namespace {
constexpr const char* category = "connections";
}

ConnectionsRepository::ConnectionsRepository(std::shared_ptr<ILogger> logger) : _logger(std::move(logger)) {}

// Only awaited ids are failed here. An attempt begun by getOrAddConnection carries its own copy of
// the completion event, so its callers still get a result once the repository is gone.
ConnectionsRepository::~ConnectionsRepository()
{
    // A waiter's continuation may hold what holds this repository: it must not wait for ever.
    for (auto& [id, pending] : _pending) {
        pending.event.set_exception(ObjectDeletedException("ConnectionsRepository"));
    }
}

bool ConnectionsRepository::cancelPendingConnection(const std::string& id, const std::string& reason)
{
    // 0 matches any registration: real numbers come from a counter incremented before use, so they
    // start at 1.
    return cancelPending(id, 0, reason);
}

bool ConnectionsRepository::cancelPendingConnection(const std::string& id, uint64_t registration,
                                                    const std::string& reason)
{
    return cancelPending(id, registration, reason);
}

// If two calls for one id got numbers 1 and 2, cancelling with 1 returns false and changes
// nothing, while cancelling with 2 fails both callers, since they wait on the same event.
bool ConnectionsRepository::cancelPending(const std::string& id, uint64_t registration, const std::string& reason)
{
    pplx::task_completion_event<std::shared_ptr<IConnection>> event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _pending.find(id);
        if (found == _pending.end() || (registration != 0 && found->second.registration != registration)) {
            return false;
        }
        // The copy refers to the same event as the tasks already handed out, so they can still be
        // failed after the entry is erased and the lock released.
        event = found->second.event;
        _pending.erase(found);
    }
    _logger->log(LogLevel::Debug, category, "Pending connection dropped ( sessionId=" + id + ")", reason);
    event.set_exception(std::runtime_error(reason));
    return true;
}

pplx::task<std::shared_ptr<IConnection>> ConnectionsRepository::addPendingConnection(const std::string& id)
{
    uint64_t registration = 0;
    return addPendingConnection(id, registration);
}

pplx::task<std::shared_ptr<IConnection>> ConnectionsRepository::addPendingConnection(const std::string& id,
                                                                                     uint64_t& registration)
{
    _logger->log(LogLevel::Info, category, "Adding pending connection ( sessionId=" + id + ")", "");
    std::lock_guard<std::mutex> lock(_mutex);
    // try_emplace keeps an entry that is already there, so a repeated call returns a task on the
    // same event and only raises the number. The counter is shared by all ids and never reset, so
    // a number from a cancelled registration cannot match a later one.
    Pending& pending = _pending.try_emplace(id).first->second;
    pending.registration = registration = ++_registrations;
    return pplx::create_task(pending.event);
}

Subscription ConnectionsRepository::forgetOnClose(IConnection& connection, const std::string& id)
{
    // The subscription is stored in the repository's own entry, so a strong capture here would
    // make the repository keep itself alive.
    return connection.onClose.subscribe([weak = weak_from_this(), id](std::string) {
        if (auto self = weak.lock()) {
            // The entry may hold the last reference to the connection, and destroying a connection
            // can close it and run handlers that take this mutex. Locals are destroyed in reverse
            // order, so this must stay declared before the lock guard.
            std::shared_ptr<EntryTask> erased;  // released after the lock
            std::lock_guard<std::mutex> lock(self->_mutex);
            auto found = self->_connections.find(id);
            if (found != self->_connections.end()) {
                erased = std::move(found->second);
                self->_connections.erase(found);
            }
        }
    });
}

void ConnectionsRepository::addConnection(std::shared_ptr<IConnection> connection)
{
    if (!connection) {
        throw std::runtime_error("connection is null");
    }
    const std::string id = connection->id();
    _logger->log(LogLevel::Trace, "Connections",
                 "Adding connection (ip=" + connection->ipAddress() + ", sessionId=" + id + ")", "");
    auto entry = std::make_shared<EntryTask>(
        pplx::task_from_result(ConnectionEntry{connection, forgetOnClose(*connection, id)}));
    bool waiting = false;
    pplx::task_completion_event<std::shared_ptr<IConnection>> event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // When getOrAddConnection already stored an unfinished entry for the id, that entry stays
        // and its own attempt completes it. Waiters on the id are served below in either case.
        _connections.try_emplace(id, entry);
        auto pending = _pending.find(id);
        if (pending != _pending.end()) {
            event = pending->second.event;
            _pending.erase(pending);
            waiting = true;
        }
    }
    _logger->log(LogLevel::Info, category, "Completed connection", id);
    if (waiting) {
        connection->setId(id);
        _logger->log(LogLevel::Info, category, "associated " + id + " to session id" + id, "");
        // Set last, so a continuation of the waiter already finds the id registered and no longer
        // pending.
        event.set(connection);
    }
}

void ConnectionsRepository::removeConnection(std::shared_ptr<IConnection> connection, const std::string&)
{
    if (!connection) {
        return;
    }
    std::shared_ptr<EntryTask> erased;
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _connections.find(connection->id());
    if (found != _connections.end()) {
        erased = std::move(found->second);
        _connections.erase(found);
    }
}

// A null `entry` erases nothing, because the map never stores a null pointer.
void ConnectionsRepository::forget(const std::string& id, const std::shared_ptr<EntryTask>& entry)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _connections.find(id);
    if (found != _connections.end() && found->second == entry) {
        _connections.erase(found);
    }
}

pplx::task<std::shared_ptr<IConnection>> ConnectionsRepository::getOrAddConnection(const std::string& id,
                                                                                   const Factory& factory)
{
    std::shared_ptr<EntryTask> entry;
    pplx::task_completion_event<ConnectionEntry> made;
    bool runFactory = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _connections.find(id);
        if (found != _connections.end()) {
            entry = found->second;
        } else {
            // Checked before anything is stored, so an empty factory leaves no entry. It is
            // accepted when the id is already registered.
            if (!factory) {
                throw std::bad_function_call();
            }
            entry = std::make_shared<EntryTask>(pplx::create_task(made));
            _connections.emplace(id, entry);
            runFactory = true;
        }
    }
    // The factory runs outside the lock: it starts and connects the transport, whose event loop
    // takes this lock while holding its own.
    if (runFactory) {
        const std::weak_ptr<ConnectionsRepository> weak = shared_from_this();
        // Held weakly so that an entry removed during the attempt is not kept alive by it; lock()
        // then gives null and forget leaves the map alone.
        std::weak_ptr<EntryTask> weakEntry = entry;
        pplx::task<std::shared_ptr<IConnection>> attempt;
        try {
            attempt = factory(id);
        } catch (...) {
            // The entry goes before the event fails, so a continuation that retries finds the id
            // free. The rethrow reaches this caller, the event those who joined meanwhile.
            forget(id, entry);
            made.set_exception(std::current_exception());
            throw;
        }
        attempt.then([weak, weakEntry, id, made](pplx::task<std::shared_ptr<IConnection>> done) {
            try {
                // get() rethrows a failure or a cancellation, so both end in the catch branch.
                auto connection = done.get();
                auto self = weak.lock();
                made.set(ConnectionEntry{connection, self ? self->forgetOnClose(*connection, id) : Subscription()});
            } catch (...) {
                // A failed attempt leaves no entry behind: the next call tries again.
                if (auto self = weak.lock()) {
                    self->forget(id, weakEntry.lock());
                }
                made.set_exception(std::current_exception());
            }
        });
    }
    return entry->then([](ConnectionEntry made) { return made.connection; });
}

std::shared_ptr<IConnection> ConnectionsRepository::getConnection(const std::string& id)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _connections.find(id);
    if (found == _connections.end()) {
        return nullptr;
    }
    // Calling get() on an unfinished entry would block while holding the mutex that a failing
    // attempt needs in forget. Failed entries are erased before their task fails, so the get()
    // below meets only completed ones.
    if (!found->second->is_done()) {
        std::string list;
        for (const auto& entry : _connections) {
            list += entry.first + ", ";
        }
        _logger->log(LogLevel::Debug, category, "Connection not complete (id=" + id + ", connections=" + list + ")",
                     "");
        return nullptr;
    }
    return found->second->get().connection;
}

// Counts attempts still in progress too, but not ids that are merely awaited.
int32_t ConnectionsRepository::getConnectionCount()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int32_t>(_connections.size());
}

bool ConnectionsRepository::hasPendingConnection(const std::string& id)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _pending.count(id) != 0;
}

pplx::task<void> ConnectionsRepository::closeAllConnections(const std::string& reason)
{
    std::vector<std::shared_ptr<EntryTask>> entries;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& entry : _connections) {
            entries.push_back(entry.second);
        }
    }
    std::vector<pplx::task<void>> closes;
    for (const auto& entry : entries) {
        // Taking the task instead of its value makes this run after a failed attempt as well. An
        // unfinished attempt is closed once it completes, and the returned task waits for that.
        closes.push_back(entry->then([reason](EntryTask done) {
            try {
                done.get().connection->close(reason);
            } catch (...) {
                // A failed attempt or a failing close does not stop the others.
            }
        }));
    }
    return pplx::when_all(closes.begin(), closes.end());
}

pplx::task<void> ConnectionsRepository::setTimeout(int64_t timeoutMs, pplx::cancellation_token token)
{
    std::vector<std::shared_ptr<EntryTask>> entries;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& entry : _connections) {
            entries.push_back(entry.second);
        }
    }
    // Each outcome is read here, so a second failure is not left unobserved; the first one fails
    // the whole.
    std::vector<pplx::task<std::exception_ptr>> outcomes;
    for (const auto& entry : entries) {
        outcomes.push_back(entry
                               ->then([timeoutMs, token](ConnectionEntry made) {
                                   return made.connection->setTimeout(timeoutMs, true, token);
                               })
                               .then([](pplx::task<void> done) {
                                   try {
                                       done.get();
                                   } catch (...) {
                                       return std::current_exception();
                                   }
                                   return std::exception_ptr();
                               }));
    }
    // Runs after every connection has been tried. Failures are in the order of the copied entries,
    // not of time: with outcomes none, A, B, A is rethrown and B dropped.
    return pplx::when_all(outcomes.begin(), outcomes.end()).then([](std::vector<std::exception_ptr> failures) {
        for (const auto& failure : failures) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
    });
}

}  // namespace Galewind
