// Storefront callback and call-result registrations whose deliveries reach their owner through a
// handler bound after construction. A delivery that comes while the registration ends, or before
// its handler is bound, does nothing: the handler is looked up under a lock at each delivery.
#pragma once

#include <cstdint>
#include <functional>

namespace Galewind::Steam {

class SteamCallback {
public:
    using Handler = std::function<void(const void* payload)>;
    explicit SteamCallback(int32_t callbackId);
    ~SteamCallback();
    SteamCallback(const SteamCallback&) = delete;
    SteamCallback& operator=(const SteamCallback&) = delete;
    void bind(Handler handler);

private:
    uint64_t _key;
    int32_t _handle;
};

// One asynchronous call's result at a time: a new call replaces the previous binding.
class SteamCallResult {
public:
    using Handler = std::function<void(const void* payload, bool ioFailure)>;
    SteamCallResult();
    ~SteamCallResult();
    SteamCallResult(const SteamCallResult&) = delete;
    SteamCallResult& operator=(const SteamCallResult&) = delete;
    // Releases the previous call, then binds `call` (registered with the storefront unless 0).
    void set(uint64_t call, Handler handler);
    void release();
    bool isBound() const { return _call != 0; }

private:
    uint64_t _key;
    uint64_t _call = 0;
};

}  // namespace Galewind::Steam
