/*
 * Keeps requests under their ids until they are answered, and lets each one end only once. A
 * request enters the table through reserve or add and leaves it through takeReply, takeSentOn or
 * remove; ending it with complete or setException is a separate step on the request itself. The
 * table and each request have their own mutex, and the table calls only request methods that take
 * no lock.
 */
#include "requests/SystemRequest.h"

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
    // An origin that has already expired still differs from an empty reference by owner, so it
    // counts as given and isFromOrigin then refuses every packet.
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
    // The null check keeps a packet without a connection from matching an origin that is gone.
    return origin && origin == packet.connection;
}

bool SystemRequest::sentOn(const std::weak_ptr<IConnection>& connection) const
{
    return _hasOrigin && !_origin.owner_before(connection) && !connection.owner_before(_origin);
}

bool SystemRequest::markCompleted()
{
    if (_completed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Checked again because another thread may have ended the request between the first check and
    // the lock.
    if (_completed.load(std::memory_order_relaxed)) {
        return false;
    }
    _completed.store(true, std::memory_order_release);
    // A long-lived token would otherwise keep one callback per request it ever saw.
    if (_cancelRegistration) {
        _token.deregister_callback(*_cancelRegistration);
        _cancelRegistration.reset();
    }
    return true;
}

void SystemRequest::onCancelled(std::function<void()> callback)
{
    if (!_token.is_cancelable()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_completed.load(std::memory_order_relaxed) || _cancelRegistration) {
        return;
    }
    // On a token that is already cancelled the callback runs inside this call. It may end the
    // request and so lock _mutex again on this thread, which the recursive mutex allows.
    _cancelRegistration = _token.register_callback(std::move(callback));
}


bool SystemRequest::complete(std::shared_ptr<Packet> packet)
{
    if (!markCompleted()) {
        return false;
    }
    // Set after markCompleted has released the lock, so waiting continuations do not run under it.
    _completion->set(std::move(packet));
    return true;
}

bool SystemRequest::setException(std::exception_ptr failure)
{
    if (!markCompleted()) {
        return false;
    }
    _completion->set_exception(std::move(failure));
    return true;
}

bool PendingSystemRequests::add(std::shared_ptr<SystemRequest> request)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const uint16_t id = request->id();
    return _requests.emplace(id, std::move(request)).second;
}

std::shared_ptr<SystemRequest> PendingSystemRequests::reserve(
    const std::function<std::shared_ptr<SystemRequest>(uint16_t)>& make, std::vector<Occupied>& occupied)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The counter is 32 bits wide because a 16-bit one could never reach 65536. The first id given
    // is 1, and 0 comes only after 65535.
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        const uint16_t id = ++_lastId;
        auto found = _requests.find(id);
        if (found == _requests.end()) {
            // Runs under the table's non-recursive mutex, so make must not call back into this
            // table. If it throws, nothing is added and the id is merely skipped.
            auto request = make(id);
            _requests.emplace(id, request);
            return request;
        }
        occupied.push_back({id, found->second});
    }
    return {};
}

bool PendingSystemRequests::remove(const SystemRequest& request)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _requests.find(request.id());
    // The pointer is compared because ids are reused: once request 7 has left and a new one holds
    // id 7, a late removal of the old request must not take the new one.
    if (found == _requests.end() || found->second.get() != &request) {
        return false;
    }
    _requests.erase(found);
    return true;
}

std::vector<std::shared_ptr<SystemRequest>> PendingSystemRequests::takeSentOn(
    const std::weak_ptr<IConnection>& connection)
{
    std::vector<std::shared_ptr<SystemRequest>> taken;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _requests.begin(); it != _requests.end();) {
        if (it->second && it->second->sentOn(connection)) {
            taken.push_back(std::move(it->second));
            it = _requests.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

bool PendingSystemRequests::contains(uint16_t id) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests.count(id) != 0;
}

std::shared_ptr<SystemRequest> PendingSystemRequests::takeReply(uint16_t id, const Packet& reply)
{
    std::shared_ptr<SystemRequest> taken;
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _requests.find(id);
    // Lookup, origin check and removal share one lock, so two replies with the same id cannot both
    // take the request.
    if (found == _requests.end() || !found->second || !found->second->isFromOrigin(reply)) {
        return taken;
    }
    taken = std::move(found->second);
    _requests.erase(found);
    return taken;
}

std::shared_ptr<SystemRequest> PendingSystemRequests::remove(uint16_t id)
{
    std::shared_ptr<SystemRequest> taken;
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _requests.find(id);
    if (found != _requests.end()) {
        taken = std::move(found->second);
        _requests.erase(found);
    }
    return taken;
}

std::size_t PendingSystemRequests::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests.size();
}

}  // namespace Galewind
