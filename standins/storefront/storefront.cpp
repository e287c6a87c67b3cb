#include "storefront/storefront.h"
#include "storefront/storefront_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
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
    sf_call_t call = 0;  // a call result when not 0
    bool io_failure = false;
};

struct call_binding {
    sf_call_t call;
    sf_call_result_fn fn;
    void* user;
};

struct storefront_state {
    std::mutex lock;  // posts may come from other threads
    bool running = false;
    int32_t next_handle = 1;
    std::vector<registration> registrations;
    std::vector<pending_callback> pending;
    std::vector<call_binding> calls;
    sf_call_t next_call = 1;
    int32_t faults[SF_FAULT_COUNT] = {};
    sf_log_fn log_fn = nullptr;
    void* log_user = nullptr;
};

// Names of the failure knobs, in the order of sf_fault_t.
const char* const fault_names[SF_FAULT_COUNT] = {
    "ticket-no-handle", "ticket-result", "ticket-zero-response", "ticket-silent", "ticket-unrecorded",
    "lobby-data-refused", "lobby-data-unsuccessful", "lobby-data-silent", "list-io-failure", "list-no-call",
    "create-result", "create-io-failure", "create-no-call", "enter-io-failure", "set-data-refused",
    "set-joinable-refused",
};

// MF2_STOREFRONT_FAULTS: "name[=value],...".
void read_fault_setting() {
    const char* v = std::getenv("MF2_STOREFRONT_FAULTS");
    if (!v) return;
    std::string text(v);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string name = item.substr(0, eq);
        int32_t value = eq == std::string::npos ? 1 : static_cast<int32_t>(std::strtol(item.c_str() + eq + 1, nullptr, 10));
        sf_fault_t f = sf_fault_from_name(name.c_str());
        if (f == SF_FAULT_COUNT) {
            std::string line = "storefront: unknown fault \"" + name + "\" in MF2_STOREFRONT_FAULTS";
            sf_log(line.c_str());
            continue;
        }
        sf_test_fault(f, value);
    }
}

storefront_state& state() {
    static storefront_state s;
    return s;
}

}  // namespace

bool sf_env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// A second start while running (the game's frame and the backend plugin both start it) changes nothing.
bool sf_init() {
    if (sf_env_flag("MF2_STOREFRONT_FAIL")) return false;
    {
        std::lock_guard<std::mutex> g(state().lock);
        if (state().running) return true;
        state().running = true;
    }
    read_fault_setting();
    sf_social_start();
    return true;
}

void sf_shutdown() {
    {
        std::lock_guard<std::mutex> g(state().lock);
        if (!state().running) return;
    }
    sf_lobbies_reset();
    sf_social_stop();
    std::lock_guard<std::mutex> g(state().lock);
    auto& s = state();
    s.running = false;
    s.registrations.clear();
    s.pending.clear();
    s.calls.clear();
    for (auto& f : s.faults) f = 0;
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

sf_call_t sf_new_call() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().next_call++;
}

void sf_post_call_result(sf_call_t call, int32_t id, const void* payload, uint32_t size, bool io_failure) {
    pending_callback cb{id, {}, call, io_failure};
    if (payload && size) {
        const auto* p = static_cast<const uint8_t*>(payload);
        cb.payload.assign(p, p + size);
    }
    std::lock_guard<std::mutex> g(state().lock);
    if (state().running) state().pending.push_back(std::move(cb));
}

bool sf_register_call_result(sf_call_t call, sf_call_result_fn fn, void* user) {
    if (!call || !fn) return false;
    std::lock_guard<std::mutex> g(state().lock);
    auto& calls = state().calls;
    for (auto& c : calls)
        if (c.call == call) return c.fn = fn, c.user = user, true;
    calls.push_back({call, fn, user});
    return true;
}

void sf_unregister_call_result(sf_call_t call) {
    std::lock_guard<std::mutex> g(state().lock);
    auto& calls = state().calls;
    for (auto it = calls.begin(); it != calls.end(); ++it)
        if (it->call == call) {
            calls.erase(it);
            return;
        }
}

void sf_run_callbacks() {
    sf_social_poll();
    std::vector<pending_callback> due;
    {
        std::lock_guard<std::mutex> g(state().lock);
        due.swap(state().pending);
    }
    for (const auto& cb : due) {
        const void* payload = cb.payload.empty() ? nullptr : cb.payload.data();
        if (cb.call) {
            // A call result goes once to its binding, which ends with it.
            call_binding target{0, nullptr, nullptr};
            {
                std::lock_guard<std::mutex> g(state().lock);
                auto& calls = state().calls;
                for (auto it = calls.begin(); it != calls.end(); ++it)
                    if (it->call == cb.call) {
                        target = *it;
                        calls.erase(it);
                        break;
                    }
            }
            if (target.fn) target.fn(target.user, cb.id, payload, cb.io_failure);
            continue;
        }
        // Copy the matching registrations so a handler may (un)register while it runs.
        std::vector<registration> targets;
        {
            std::lock_guard<std::mutex> g(state().lock);
            for (const auto& r : state().registrations)
                if (r.id == cb.id) targets.push_back(r);
        }
        for (const auto& r : targets) r.fn(r.user, cb.id, payload);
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

void sf_set_log(sf_log_fn fn, void* user) {
    std::lock_guard<std::mutex> g(state().lock);
    state().log_fn = fn;
    state().log_user = user;
}

void sf_log(const char* line) {
    sf_log_fn fn;
    void* user;
    {
        std::lock_guard<std::mutex> g(state().lock);
        fn = state().log_fn;
        user = state().log_user;
    }
    if (fn) fn(user, line);
    else std::fprintf(stderr, "%s\n", line);
}

void sf_test_fault(sf_fault_t fault, int32_t value) {
    if (fault < 0 || fault >= SF_FAULT_COUNT) return;
    std::lock_guard<std::mutex> g(state().lock);
    state().faults[fault] = value;
}

int32_t sf_fault(sf_fault_t fault) {
    if (fault < 0 || fault >= SF_FAULT_COUNT) return 0;
    std::lock_guard<std::mutex> g(state().lock);
    return state().faults[fault];
}

const char* sf_fault_name(sf_fault_t fault) { return fault >= 0 && fault < SF_FAULT_COUNT ? fault_names[fault] : ""; }

sf_fault_t sf_fault_from_name(const char* name) {
    for (int32_t i = 0; i < SF_FAULT_COUNT; ++i)
        if (name && std::strcmp(name, fault_names[i]) == 0) return static_cast<sf_fault_t>(i);
    return SF_FAULT_COUNT;
}
