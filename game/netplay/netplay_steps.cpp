/*
 * Runs chains of delayed callbacks from a polled clock. The active list holds the head of each
 * chain, and later steps hang behind it by their child pointers. netplay_step_run calls the heads
 * that are due and, by their answer, keeps them, puts the child in their place or frees the chain.
 * Callbacks may start and cancel steps themselves, so the pass looks its position up again after
 * each call.
 */
#include "netplay/netplay_steps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_ctx.h"
#include "netplay/netplay_transport.h"

namespace {

netplay_steps_t& steps() { return netplay_ctx()->steps; }

netplay_step_t* make_step(uint64_t due, netplay_step_fn callback, const void* data, std::size_t size)
{
    // With size 0 the caller's pointer is kept as it is and must stay valid until the step is
    // gone.
    auto* step = new netplay_step_t{nullptr, nullptr, due, callback, const_cast<void*>(data), 0};
    if (size > 0) {
        step->data = std::malloc(size);
        std::memcpy(step->data, data, size);
        step->owns_data = 1;
    }
    return step;
}

void free_step(netplay_step_t* step)
{
    if (step->parent) step->parent->child = nullptr;
    if (step->owns_data) std::free(step->data);
    delete step;
}

// The step and every step after it.
void free_chain(netplay_step_t* step)
{
    while (step) {
        netplay_step_t* child = step->child;
        // Both links are cut first, so free_step never reaches into a neighbour that is already
        // freed.
        step->child = nullptr;
        if (child) child->parent = nullptr;
        free_step(step);
        step = child;
    }
}

}  // namespace

netplay_step_t* netplay_step_start(uint64_t delay, netplay_step_fn callback, const void* data, std::size_t size)
{
    netplay_steps_t& list = steps();
    // The delay counts from the last pass, not from the clock: after a pass at 1000, a delay of 50
    // is due at 1050.
    netplay_step_t* step = make_step(list.last_pass + delay, callback, data, size);
    list.active.push_back(step);
    return step;
}

netplay_step_t* netplay_step_then(netplay_step_t* step, uint64_t delay, netplay_step_fn callback, const void* data,
                                  std::size_t size)
{
    // Counts from the parent's due time, not from its end: a parent due at 1000 with delay 50
    // gives 1050, which is already due if the parent finishes at 1100.
    netplay_step_t* next = make_step(step->due + delay, callback, data, size);
    // A step has one child, so a second call on the same step replaces the chain behind it.
    if (step->child) free_chain(step->child);
    step->child = next;
    next->parent = step;
    return next;
}

void netplay_step_run(uint64_t now)
{
    netplay_steps_t& list = steps();
    // Set before any callback, so steps started by one count from this pass. With delay 0 they run
    // within it, as the loop rereads the list size.
    list.last_pass = now;
    std::size_t i = 0;
    while (i < list.active.size()) {
        netplay_step_t* step = list.active[i];
        if (step->due > now) {
            ++i;
            continue;
        }
        const int32_t answer = step->callback(step->data, now);
        // The callback may have started or cancelled steps: find this one again.
        const auto at = std::find(list.active.begin(), list.active.end(), step);
        // A step cancelled during its own callback is already freed, so its answer is ignored.
        if (at == list.active.end()) continue;
        i = static_cast<std::size_t>(at - list.active.begin());
        if (answer == NETPLAY_STEP_NEXT) {
            netplay_step_t* child = step->child;
            if (child) {
                // The child takes the step's place and is examined next, in this pass.
                child->parent = nullptr;
                step->child = nullptr;
                list.active[i] = child;
            } else {
                list.active.erase(at);
            }
            free_step(step);
        } else if (answer == NETPLAY_STEP_DROP) {
            list.active.erase(at);
            free_chain(step);
        } else {
            ++i;
        }
    }
}

void netplay_step_run_all()
{
    while (!steps().active.empty()) netplay_step_run(net_clock_ms());
}

void netplay_step_cancel(netplay_step_t* step)
{
    netplay_steps_t& list = steps();
    const auto at = std::find(list.active.begin(), list.active.end(), step);
    if (at == list.active.end()) return;
    list.active.erase(at);
    free_chain(step);
}

void netplay_step_clear()
{
    netplay_steps_t& list = steps();
    std::vector<netplay_step_t*> active;
    active.swap(list.active);
    for (netplay_step_t* step : active) free_chain(step);
}

void* netplay_step_data(netplay_step_t* step) { return step->data; }
