// A transport double: a connection whose wire is memory. What it sends is kept for byte checks and
// handed to the far end's receive thread, which dispatches it, in order, as packets of the far
// end's connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "foundation/TypeId.h"
#include "transport/ConnectionBase.h"
#include "transport/PacketDispatcher.h"
#include "transport/SendPath.h"

namespace backendkit {

using namespace Galewind;

// The receive thread of one end: dispatches what arrives, in order, as packets of its connection.
class Receiver {
public:
    Receiver(std::shared_ptr<IPacketDispatcher> dispatcher, std::shared_ptr<ILogger> logger)
        : _dispatcher(std::move(dispatcher)), _logger(std::move(logger)), _thread([this] { run(); })
    {
    }
    ~Receiver() { stop(); }
    void attach(std::weak_ptr<IConnection> connection)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _connection = std::move(connection);
    }
    void deliver(std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back(std::move(bytes));
        _wake.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
            _wake.notify_one();
        }
        if (_thread.joinable()) {
            _thread.join();
        }
    }
    // Waits until everything delivered so far has been dispatched.
    bool drain(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _idle.wait_for(lock, timeout, [this] { return _queue.empty() && !_busy; });
    }
    // What the dispatch of a packet threw, in order.
    std::vector<std::string> failures() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _failures;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_stopping) {
                return;
            }
            std::vector<uint8_t> bytes = std::move(_queue.front());
            _queue.pop_front();
            _busy = true;
            auto connection = _connection.lock();
            lock.unlock();
            std::string failure;
            try {
                _dispatcher->dispatchPacket(std::make_shared<Packet>(connection, std::move(bytes)));
            } catch (const std::exception& e) {
                failure = e.what();
                _logger->log(LogLevel::Error, "kit", "An error occured while handling a message", failure);
            }
            connection.reset();
            lock.lock();
            if (!failure.empty()) {
                _failures.push_back(failure);
            }
            _busy = false;
            _idle.notify_all();
        }
    }

    std::shared_ptr<IPacketDispatcher> _dispatcher;
    std::shared_ptr<ILogger> _logger;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<std::vector<uint8_t>> _queue;
    std::weak_ptr<IConnection> _connection;
    std::vector<std::string> _failures;
    bool _stopping = false;
    bool _busy = false;
    std::thread _thread;  // last: starts once the rest is built
};

// A connection whose wire is the far end's receiver (none: the bytes are only kept).
class MemoryConnection : public ConnectionBase {
public:
    MemoryConnection(std::string id, std::shared_ptr<ILogger> logger, const DependencyScope& scope,
                     ConnectionServices services, std::shared_ptr<Receiver> far = {})
        : ConnectionBase(std::move(id), "", std::move(logger), scope, std::move(services)), _far(std::move(far))
    {
    }
    // Built with the services of one end: anything with a logger, a scope and connectionServices().
    template <class End>
    MemoryConnection(std::string id, const End& end, std::shared_ptr<Receiver> far = {})
        : MemoryConnection(std::move(id), end.logger, end.scope, end.connectionServices(), std::move(far))
    {
    }
    std::string ipAddress() const override { return "memory"; }
    int32_t ping() const override { return 0; }
    uint64_t typeId() const override { return Galewind::typeId<MemoryConnection>(); }

    std::vector<std::vector<uint8_t>> wire() const
    {
        std::lock_guard<std::mutex> lock(_wireMutex);
        return _wire;
    }
    void clearWire()
    {
        std::lock_guard<std::mutex> lock(_wireMutex);
        _wire.clear();
    }
    int64_t appliedTimeout() const { return _timeout; }
    bool failSends = false;

protected:
    void sendBytes(const std::vector<uint8_t>& bytes, int32_t, int32_t, int32_t) override
    {
        if (failSends) {
            throw std::runtime_error("the wire is down");
        }
        {
            std::lock_guard<std::mutex> lock(_wireMutex);
            _wire.push_back(bytes);
        }
        if (_far) {
            _far->deliver(bytes);
        }
    }
    void applyTimeout(uint32_t timeoutMs) override { _timeout = timeoutMs; }

private:
    std::shared_ptr<Receiver> _far;
    mutable std::mutex _wireMutex;
    std::vector<std::vector<uint8_t>> _wire;
    std::atomic<int64_t> _timeout{-1};
};

}  // namespace backendkit
