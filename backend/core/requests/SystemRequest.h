// The record of one system request awaiting its reply, and the metadata of one send.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

    // Completes the request with the reply packet (empty for a reply without data), or fails it
    // with `failure`. True when this call ended the request; false when it had ended already. The
    // origin is checked where the reply finds its request (PendingSystemRequests), not here.
    bool complete(std::shared_ptr<Packet> packet);
    bool setException(std::exception_ptr failure);
    // Registers `callback` on the request's token until the request ends (nothing once it has).
    void onCancelled(std::function<void()> callback);
    // Whether `packet` came from the connection the request went out on (always, when none was given).
    bool isFromOrigin(const Packet& packet) const;
    // Whether the request went out on `connection` (compared by owner: also once it is gone).
    bool sentOn(const std::weak_ptr<IConnection>& connection) const;

private:
    bool markCompleted();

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
    std::optional<pplx::cancellation_token_registration> _cancelRegistration;  // under _mutex
};

// The requests awaiting their replies, by id. A reply finds its request only when it comes from
// the connection the request went out on: a stray reply with a right id leaves the request pending
// for its own reply.
class PendingSystemRequests {
public:
    // False (and nothing added) when the id is taken.
    bool add(std::shared_ptr<SystemRequest> request);
    // An id that is not taken, the one after the previous reservation first (uint16 arithmetic:
    // 0 follows 65535), with the request `make` builds for it put in the table. Each taken id met
    // on the way is added to `occupied` with its request. Empty after 65536 taken ids.
    struct Occupied {
        uint16_t id;
        std::shared_ptr<SystemRequest> request;
    };
    std::shared_ptr<SystemRequest> reserve(const std::function<std::shared_ptr<SystemRequest>(uint16_t)>& make,
                                           std::vector<Occupied>& occupied);
    bool contains(uint16_t id) const;
    // Removes and returns the request `id` when `reply` came from its origin; empty when no such
    // request is pending or the reply came from another connection (the request then stays).
    std::shared_ptr<SystemRequest> takeReply(uint16_t id, const Packet& reply);
    // Removes and returns the request `id` whoever asks (cancellation, close); empty when none.
    std::shared_ptr<SystemRequest> remove(uint16_t id);
    // Removes `request` when it is still the one pending under its id.
    bool remove(const SystemRequest& request);
    // Removes and returns every request that went out on `connection`.
    std::vector<std::shared_ptr<SystemRequest>> takeSentOn(const std::weak_ptr<IConnection>& connection);
    std::size_t size() const;

private:
    mutable std::mutex _mutex;
    std::unordered_map<uint16_t, std::shared_ptr<SystemRequest>> _requests;
    uint16_t _lastId = 0;
};

}  // namespace Galewind
