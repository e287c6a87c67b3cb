// The record of one system request awaiting its reply, and the metadata of one send.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <pplx/pplxtasks.h>

namespace Galewind {

class IConnection;
class Packet;

class SystemRequest {
public:
    // `origin` is the connection the request goes out on: only a reply from it completes it.
    SystemRequest(uint8_t operation, uint16_t id, std::string&& description, pplx::cancellation_token&& token,
                  std::weak_ptr<IConnection> origin = {});

    uint16_t id() const { return _id; }
    uint8_t operation() const { return _operation; }
    std::string description() const { return _description; }
    void setLastActivity(int64_t ticks) { _lastActivity.store(ticks, std::memory_order_relaxed); }
    int64_t lastActivity() const { return _lastActivity.load(std::memory_order_relaxed); }
    const pplx::cancellation_token& token() const { return _token; }

    pplx::task<std::shared_ptr<Packet>> task(const pplx::task_options& options = pplx::task_options()) const;

    // True when this call completed the request. A reply from another connection than the
    // request's origin (when one was given) is ignored and gives false.
    bool complete(std::shared_ptr<Packet> packet);
    // Whether `packet` came from the connection the request went out on.
    bool isFromOrigin(const Packet& packet) const;

private:
    uint16_t _id;
    uint8_t _operation;
    std::atomic<bool> _completed{false};
    std::atomic<int64_t> _lastActivity{0};
    std::recursive_mutex _mutex;
    std::shared_ptr<pplx::task_completion_event<std::shared_ptr<Packet>>> _completion;
    pplx::cancellation_token _token;
    std::string _description;
    std::weak_ptr<IConnection> _origin;
    bool _hasOrigin;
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

}  // namespace Galewind
