/*
 * Holds the completion event of one request and decides which call may set it. Tasks handed out by
 * the request share that event, so they all end with the one accepted reply.
 */
#include "runtime/SystemRequest.h"

#include "transport/Transport.h"

namespace Galewind {

SystemRequest::SystemRequest(uint8_t operation, uint16_t id, std::string&& description,
                             pplx::cancellation_token&& token, std::weak_ptr<IConnection> origin)
    : _id(id),
      _operation(operation),
      _completion(std::make_shared<pplx::task_completion_event<std::shared_ptr<Packet>>>()),
      _token(std::move(token)),
      _description(std::move(description)),
      _origin(std::move(origin))
{
    // An empty weak reference that never pointed anywhere means "no origin given".
    const std::weak_ptr<IConnection> empty;
    // Testing for expiry could not tell a reference never set from one whose connection has died.
    // Ownership order can: a dead origin still counts as given, and then matches no packet.
    _hasOrigin = _origin.owner_before(empty) || empty.owner_before(_origin);
    token = pplx::cancellation_token::none();
    description.clear();
}

pplx::task<std::shared_ptr<Packet>> SystemRequest::task(const pplx::task_options& options) const
{
    return pplx::create_task(*_completion, options);
}

bool SystemRequest::isFromOrigin(const Packet& packet) const
{
    if (!_hasOrigin) {
        return true;
    }
    auto origin = _origin.lock();
    return origin && origin == packet.connection;
}

bool SystemRequest::complete(std::shared_ptr<Packet> packet)
{
    if (_completed.load(std::memory_order_acquire)) {
        return false;
    }
    // A null packet has no connection to compare, so it completes the request whatever the origin.
    if (packet && !isFromOrigin(*packet)) {
        return false;
    }
    bool completedHere = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (!_completed.load(std::memory_order_relaxed)) {
            _completed.store(true, std::memory_order_release);
            completedHere = true;
        }
    }
    if (completedHere) {
        // Set after the lock is released, since continuations may run inline on this thread.
        _completion->set(std::move(packet));
    }
    return completedHere;
}

}  // namespace Galewind
