// Timed step chains: multi-step operations that run a little every frame without blocking it. A
// step is due at a time of the net-play clock; when it is due its callback answers 0 (keep: call
// again later), 1 (done: its child takes its place) or 2 (done: drop the rest of the chain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum : int32_t { NETPLAY_STEP_KEEP = 0, NETPLAY_STEP_NEXT = 1, NETPLAY_STEP_DROP = 2 };

using netplay_step_fn = int32_t (*)(void* data, uint64_t now);

struct netplay_step_t {
    netplay_step_t* child;   // the step that follows this one, null for the last
    netplay_step_t* parent;  // the step whose child this is, null once it is active
    uint64_t due;            // net-play clock milliseconds
    netplay_step_fn callback;
    void* data;
    uint8_t owns_data;       // a private copy (freed with the step) or the caller's data
};

// The active steps in order, and the time of the latest pass.
struct netplay_steps_t {
    std::vector<netplay_step_t*> active;
    uint64_t last_pass;
};

// A step due at (latest pass + delay), appended to the active list. With a size, the step keeps its
// own copy of `size` bytes of `data`; with 0 it points at the caller's data.
netplay_step_t* netplay_step_start(uint64_t delay, netplay_step_fn callback, const void* data, std::size_t size);
// A step due at (the step's due time + delay) that follows `step`; it becomes active when `step`
// answers 1. Returns the new step, so calls chain.
netplay_step_t* netplay_step_then(netplay_step_t* step, uint64_t delay, netplay_step_fn callback, const void* data,
                                  std::size_t size);
// One pass over the active list at `now`.
void netplay_step_run(uint64_t now);
// Passes at the current net-play clock until no step is active (no sleep: the steps' own deadlines
// end it).
void netplay_step_run_all();
// Removes an active step with the rest of its chain; a step that is not active is left alone.
void netplay_step_cancel(netplay_step_t* step);
// Removes every active step with its chain.
void netplay_step_clear();
void* netplay_step_data(netplay_step_t* step);
