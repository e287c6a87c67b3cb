// Net play's share of the online service's start, tick and stop: the clock, the scratch stream,
// the transport, the modules, the scheduled lists and the local record come up and go down
// together; each frame the modules tick, scheduled messages fall due and the transport is polled.
#pragma once

#include <cstdint>

void netplay_start();
void netplay_stop();
// phase: NET_PHASE_RECEIVE before the frame, NET_PHASE_SEND after it (both once when not split);
// seconds: the frame time (0 on the after-frame call); now: this frame's net_clock_ms.
void netplay_tick(uint32_t phase, float seconds, uint64_t now);
