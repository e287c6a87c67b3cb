/*
 * Keeps a route's fixed properties and its list of handlers, which is changed and copied under one
 * mutex.
 */
#include "scenes/Route.h"

#include <algorithm>

namespace Galewind {

Route::Route(std::string name, uint16_t handle, int32_t originFilter, std::map<std::string, std::string> metadata,
             DispatchMode dispatchMode)
    : _handle(handle),
      _originFilter(originFilter),
      _name(std::move(name)),
      _metadata(std::move(metadata)),
      _dispatchMode(dispatchMode)
{
}

uint64_t Route::addHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(_handlersMutex);
    // Ids count up from 0 and are not reused after a removal, so 0 is a valid id and a stale one
    // cannot remove a newer handler.
    const uint64_t id = _nextHandlerId++;
    _handlers.emplace_back(id, std::move(handler));
    return id;
}

void Route::removeHandler(uint64_t id)
{
    Handler removed;  // destroyed after the lock: its captures may hold what takes other locks
    std::lock_guard<std::mutex> lock(_handlersMutex);
    auto found = std::find_if(_handlers.begin(), _handlers.end(), [id](const auto& entry) { return entry.first == id; });
    if (found != _handlers.end()) {
        removed = std::move(found->second);
        _handlers.erase(found);
    }
}

// Returns a copy in order of addition, so the caller can run handlers without the lock. A handler
// removed after the copy was taken may therefore still be called from it.
std::vector<Route::Handler> Route::handlers() const
{
    std::lock_guard<std::mutex> lock(_handlersMutex);
    std::vector<Handler> copy;
    copy.reserve(_handlers.size());
    for (const auto& entry : _handlers) {
        copy.push_back(entry.second);
    }
    return copy;
}

}  // namespace Galewind
