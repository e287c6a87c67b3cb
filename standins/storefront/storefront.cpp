#include "storefront/storefront.h"
#include "storefront/storefront_env.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct registration {
    int32_t handle;
    int32_t id;
    sf_callback_fn fn;
    void* user;
};

struct pending_callback {
    int32_t id;
    std::vector<uint8_t> payload;
};

struct storefront_state {
    std::mutex lock;  // posts may come from other threads
    bool running = false;
    int32_t next_handle = 1;
    std::vector<registration> registrations;
    std::vector<pending_callback> pending;
};

storefront_state& state() {
    static storefront_state s;
    return s;
}

}  // namespace

bool sf_env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

bool sf_init() {
    if (sf_env_flag("MF2_STOREFRONT_FAIL")) return false;
    std::lock_guard<std::mutex> g(state().lock);
    state().running = true;
    return true;
}

void sf_shutdown() {
    std::lock_guard<std::mutex> g(state().lock);
    auto& s = state();
    s.running = false;
    s.registrations.clear();
    s.pending.clear();
}

bool sf_is_running() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().running;
}

int32_t sf_register_callback(int32_t id, sf_callback_fn fn, void* user) {
    if (!fn) return 0;
    std::lock_guard<std::mutex> g(state().lock);
    auto& s = state();
    int32_t handle = s.next_handle++;
    s.registrations.push_back({handle, id, fn, user});
    return handle;
}

void sf_unregister_callback(int32_t handle) {
    std::lock_guard<std::mutex> g(state().lock);
    auto& regs = state().registrations;
    for (auto it = regs.begin(); it != regs.end(); ++it) {
        if (it->handle == handle) {
            regs.erase(it);
            return;
        }
    }
}

void sf_post_callback(int32_t id, const void* payload, uint32_t size) {
    pending_callback cb{id, {}};
    if (payload && size) {
        const auto* p = static_cast<const uint8_t*>(payload);
        cb.payload.assign(p, p + size);
    }
    std::lock_guard<std::mutex> g(state().lock);
    if (state().running) state().pending.push_back(std::move(cb));
}

void sf_run_callbacks() {
    std::vector<pending_callback> due;
    {
        std::lock_guard<std::mutex> g(state().lock);
        due.swap(state().pending);
    }
    for (const auto& cb : due) {
        // Copy the matching registrations so a handler may (un)register while it runs.
        std::vector<registration> targets;
        {
            std::lock_guard<std::mutex> g(state().lock);
            for (const auto& r : state().registrations)
                if (r.id == cb.id) targets.push_back(r);
        }
        for (const auto& r : targets) r.fn(r.user, cb.id, cb.payload.empty() ? nullptr : cb.payload.data());
    }
}

uint32_t sf_app_id() {
    const char* v = std::getenv("MF2_STOREFRONT_APP_ID");
    if (v && *v) {
        char* end = nullptr;
        unsigned long id = std::strtoul(v, &end, 10);
        if (end && *end == '\0') return static_cast<uint32_t>(id);
    }
    return 480;
}

bool sf_overlay_is_open() { return false; }

const char* sf_game_language() {
    const char* v = std::getenv("MF2_STOREFRONT_LANGUAGE");
    return v && *v ? v : "english";
}
