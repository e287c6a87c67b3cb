/*
 * Routes storefront deliveries to handlers through one process-wide table instead of through
 * object pointers. Each registration object owns a key, which is handed to the storefront as its
 * user pointer; a delivery looks the key up and calls the handler it finds. Owners may therefore
 * disappear at any moment: their key is then missing from the table and the delivery ends. One
 * mutex guards both maps and the key counter.
 */
#include "plugins/steam/SteamCallbacks.h"

#include <map>
#include <mutex>

#include "storefront/storefront.h"

namespace Galewind::Steam {
namespace {

struct Handlers {
    std::mutex mutex;
    uint64_t nextKey = 1;
    std::map<uint64_t, SteamCallback::Handler> callbacks;
    std::map<uint64_t, SteamCallResult::Handler> results;
};

Handlers& handlers()
{
    static Handlers* table = new Handlers();  // outlives every static owner
    return *table;
}

// The pointer only carries the key's value and must never be dereferenced.
void* keyPointer(uint64_t key) { return reinterpret_cast<void*>(static_cast<uintptr_t>(key)); }

void deliverCallback(void* user, int32_t, const void* payload)
{
    SteamCallback::Handler handler;
    {
        std::lock_guard<std::mutex> lock(handlers().mutex);
        auto found = handlers().callbacks.find(reinterpret_cast<uintptr_t>(user));
        if (found == handlers().callbacks.end()) {
            return;
        }
        // Copied so that the handler runs without the lock: it may bind, set or release a
        // registration, which takes this same non-recursive mutex.
        handler = found->second;
    }
    if (handler) {
        handler(payload);
    }
}

void deliverResult(void* user, int32_t, const void* payload, bool ioFailure)
{
    SteamCallResult::Handler handler;
    {
        std::lock_guard<std::mutex> lock(handlers().mutex);
        auto found = handlers().results.find(reinterpret_cast<uintptr_t>(user));
        if (found == handlers().results.end()) {
            return;
        }
        handler = found->second;
    }
    if (handler) {
        handler(payload, ioFailure);
    }
}

uint64_t newKey()
{
    std::lock_guard<std::mutex> lock(handlers().mutex);
    // Keys only count upwards, so a late delivery for a destroyed object cannot reach a newer
    // object's handler.
    return handlers().nextKey++;
}

}  // namespace

SteamCallback::SteamCallback(int32_t callbackId) : _key(newKey())
{
    {
        std::lock_guard<std::mutex> lock(handlers().mutex);
        // The empty entry makes a delivery before bind() a no-op.
        handlers().callbacks[_key] = nullptr;
    }
    _handle = sf_register_callback(callbackId, deliverCallback, keyPointer(_key));
}

SteamCallback::~SteamCallback()
{
    sf_unregister_callback(_handle);
    std::lock_guard<std::mutex> lock(handlers().mutex);
    handlers().callbacks.erase(_key);
}

void SteamCallback::bind(Handler handler)
{
    std::lock_guard<std::mutex> lock(handlers().mutex);
    handlers().callbacks[_key] = std::move(handler);
}

SteamCallResult::SteamCallResult() : _key(newKey()) {}

SteamCallResult::~SteamCallResult()
{
    release();
}

void SteamCallResult::set(uint64_t call, Handler handler)
{
    release();
    {
        std::lock_guard<std::mutex> lock(handlers().mutex);
        // Stored before the call is registered, so an answer that comes at once finds its handler.
        handlers().results[_key] = std::move(handler);
    }
    _call = call;
    // For call 0 the handler is stored but nothing is registered, and isBound() stays false.
    if (call != 0) {
        sf_register_call_result(call, deliverResult, keyPointer(_key));
    }
}

void SteamCallResult::release()
{
    // Clearing _call makes a second release harmless, such as the destructor's after an explicit
    // one.
    if (_call != 0) {
        sf_unregister_call_result(_call);
        _call = 0;
    }
    std::lock_guard<std::mutex> lock(handlers().mutex);
    handlers().results.erase(_key);
}

}  // namespace Galewind::Steam
