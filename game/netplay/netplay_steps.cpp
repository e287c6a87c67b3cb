#include "netplay/netplay_steps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_ctx.h"
#include "netplay/netplay_transport.h"

namespace {

std::vector<netplay_step_t*>& active() { return netplay_ctx()->steps; }

netplay_step_t* make(uint64_t due, netplay_step_fn callback, const void* data, uint32_t size) {
    auto* s = new netplay_step_t{};
    s->due = due;
    s->callback = callback;
    if (size && data) {
        s->data = std::malloc(size);
        std::memcpy(s->data, data, size);
        s->owns_data = 1;
    } else {
        s->data = const_cast<void*>(data);
    }
    return s;
}

void free_one(netplay_step_t* s) {
    if (s->parent && s->parent->child == s) s->parent->child = nullptr;
    if (s->owns_data) std::free(s->data);
    delete s;
}

void free_chain(netplay_step_t* s) {
    while (s) {
        netplay_step_t* child = s->child;
        if (child) child->parent = nullptr;
        s->child = nullptr;
        free_one(s);
        s = child;
    }
}

}  // namespace

netplay_step_t* netplay_step_start(uint64_t delay, netplay_step_fn callback, const void* data, uint32_t size) {
    netplay_step_t* s = make(netplay_ctx()->steps_pass_ms + delay, callback, data, size);
    active().push_back(s);
    return s;
}

netplay_step_t* netplay_step_then(netplay_step_t* step, uint64_t delay, netplay_step_fn callback, const void* data, uint32_t size) {
    if (!step) return nullptr;
    netplay_step_t* s = make(step->due + delay, callback, data, size);
    if (step->child) free_chain(step->child);
    step->child = s;
    s->parent = step;
    return s;
}

void netplay_step_run(uint64_t now) {
    netplay_ctx()->steps_pass_ms = now;
    for (size_t i = 0; i < active().size();) {
        netplay_step_t* s = active()[i];
        if (s->due > now) {
            ++i;
            continue;
        }
        const int32_t answer = s->callback(s->data, now);
        // The callback may have started or cancelled steps: find this one again.
        auto& list = active();
        auto at = std::find(list.begin(), list.end(), s);
        if (at == list.end()) continue;
        i = size_t(at - list.begin());
        if (answer == 1) {
            netplay_step_t* child = s->child;
            if (child) {
                child->parent = nullptr;
                s->child = nullptr;
                list[i] = child;
            } else {
                list.erase(list.begin() + ptrdiff_t(i));
            }
            free_one(s);
        } else if (answer == 2) {
            list.erase(list.begin() + ptrdiff_t(i));
            free_chain(s);
        } else {
            ++i;
        }
    }
}

void netplay_step_run_all() {
    while (!active().empty()) netplay_step_run(net_clock_ms());
}

void netplay_step_cancel(netplay_step_t* step) {
    auto& list = active();
    auto at = std::find(list.begin(), list.end(), step);
    if (at == list.end()) return;
    list.erase(at);
    free_chain(step);
}

void netplay_step_clear() {
    std::vector<netplay_step_t*> list;
    list.swap(active());
    for (netplay_step_t* s : list) free_chain(s);
}

void* netplay_step_data(netplay_step_t* step) { return step ? step->data : nullptr; }

bool netplay_step_active(const netplay_step_t* step) {
    const auto& list = active();
    return std::find(list.begin(), list.end(), step) != list.end();
}
