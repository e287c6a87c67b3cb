// Timed step chains: multi-step operations (leave the match, leave the party, report a result)
// that run over several frames without blocking one. A step is due at a time of the net-play
// clock; its callback answers 0 (call again), 1 (done: its child takes its place) or 2 (done:
// drop the rest of the chain).
#pragma once

#include <cstdint>

using netplay_step_fn = int32_t (*)(void* data, uint64_t now);

struct netplay_step_t {
    netplay_step_t* child;
    netplay_step_t* parent;
    uint64_t due;
    netplay_step_fn callback;
    void* data;
    uint8_t owns_data;
};

// A step due at (the latest pass + delay), appended to the active list. With a size the step
// keeps its own copy of the data, else it points at the caller's.
netplay_step_t* netplay_step_start(uint64_t delay, netplay_step_fn callback, const void* data, uint32_t size);
// The child of `step`, due at the step's due time + delay; not active until the step is done.
netplay_step_t* netplay_step_then(netplay_step_t* step, uint64_t delay, netplay_step_fn callback, const void* data, uint32_t size);
void netplay_step_run(uint64_t now);
// Passes until no step is left (shut-down only; the steps' deadlines end it).
void netplay_step_run_all();
// Removes an active step with its chain; a step not in the active list is left alone.
void netplay_step_cancel(netplay_step_t* step);
void netplay_step_clear();
void* netplay_step_data(netplay_step_t* step);
bool netplay_step_active(const netplay_step_t* step);
