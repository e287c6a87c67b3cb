// Two connected ends in memory. Each end has its own services (logger, configuration, key store,
// cipher, request processor, packet dispatcher with the request and the 135 processors). A send
// runs the connections' own transform step and arrives, in order, on a receive thread of the far
// end, which dispatches it through its DefaultPacketDispatcher. Every message put on the wire is
// kept for byte checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capturing_logger.h"
#include "client/Configuration.h"
#include "client/Plugin.h"
#include "crypto/AESGcmCipher.h"
#include "crypto/PacketTransform.h"
#include "foundation/DependencyScope.h"
#include "foundation/TypeId.h"
#include "transport/PacketDispatcher.h"
#include "requests/RequestProcessor.h"
#include "transport/ConnectionBase.h"

namespace backendkit {

using namespace Galewind;

// The services of one end, in a root scope that connections open their own scopes under.
struct Services {
    explicit Services(bool encryption = true)
    {
        configuration->encryptionEnabled = encryption;
        ContainerBuilder builder;
        builder.registerInstance<ILogger>(logger);
        builder.registerInstance<Configuration>(configuration);
        builder.registerInstance<KeyStore>(keys);
        builder.registerInstance<IAES>(cipher);
        builder.registerInstance<RequestProcessor>(requests);
        scope = builder.build();
    }
    // The configuration's plugins belong to whoever plays the client: here, the services.
    ~Services()
    {
        for (IPlugin* plugin : configuration->plugins) {
            delete plugin;
        }
        configuration->plugins.clear();
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    void addKey(const std::string& keyId, std::vector<uint8_t> material)
    {
        keys->keys[keyId] = std::move(material);
        cipher->addKey(keyId);
    }
    // Registers the processors; request handlers must be added before.
    void registerProcessors()
    {
        dispatcher->addProcessor(requests);
        dispatcher->addProcessor(std::make_shared<PacketTransformProcessor>(
            std::make_shared<AESPacketTransform>(cipher, *configuration)));
    }

    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<Configuration> configuration = Configuration::create("", "acc", "app", "5.0.2");
    std::shared_ptr<KeyStore> keys = std::make_shared<KeyStore>();
    std::shared_ptr<AESGcmCipher> cipher = std::make_shared<AESGcmCipher>(keys);
    std::shared_ptr<RequestProcessor> requests = std::make_shared<RequestProcessor>(logger);
    std::shared_ptr<DefaultPacketDispatcher> dispatcher = std::make_shared<DefaultPacketDispatcher>(logger);
    DependencyScope scope;
};

class MemoryConnection;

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
    MemoryConnection(std::string id, const Services& services, std::shared_ptr<Receiver> far = {})
        : ConnectionBase(std::move(id), "", services.logger, services.scope), _far(std::move(far))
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

// End a talks to end b: a.connection sends to b, whose packets come from b.connection.
struct ConnectionPair {
    struct End {
        explicit End(bool encryption) : services(encryption) {}
        Services services;
        std::shared_ptr<Receiver> receiver;
        std::shared_ptr<MemoryConnection> connection;
    };

    // Both connections connected, metadata "type" as given ("" leaves it absent), one shared key
    // under each connection's id.
    explicit ConnectionPair(bool encryption = true, const std::string& type = "server")
        : a(encryption), b(encryption)
    {
        a.receiver = std::make_shared<Receiver>(a.services.dispatcher, a.services.logger);
        b.receiver = std::make_shared<Receiver>(b.services.dispatcher, b.services.logger);
        a.connection = std::make_shared<MemoryConnection>("to-b", a.services, b.receiver);
        b.connection = std::make_shared<MemoryConnection>("to-a", b.services, a.receiver);
        a.receiver->attach(a.connection);
        b.receiver->attach(b.connection);
        const std::vector<uint8_t> key(32, 0x5a);
        for (End* end : {&a, &b}) {
            end->services.addKey(end->connection->id(), key);
            if (!type.empty()) {
                end->connection->setMetadata("type", type);
            }
            end->connection->setConnectionState(ConnectionState::Connecting);
            end->connection->setConnectionState(ConnectionState::Connected);
        }
    }
    ~ConnectionPair()
    {
        a.receiver->stop();
        b.receiver->stop();
    }
    // Registers both ends' processors (add request handlers before).
    void start()
    {
        a.services.registerProcessors();
        b.services.registerProcessors();
    }
    bool drain() { return a.receiver->drain() && b.receiver->drain() && a.receiver->drain(); }

    End a;
    End b;
};

}  // namespace backendkit
