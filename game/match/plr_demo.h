// Demo input: step lists of {input bits, pressed bits, duration} per side, played back or
// recorded by the players' input step. The lists live beside the match record and are never
// rolled back; the players keep only their step index and tick counter.
#pragma once

#include <cstdint>

enum { PLR_DEMO_OFF = 0, PLR_DEMO_RECORD = 1, PLR_DEMO_PLAY = 2, PLR_DEMO_STEPS = 8191 };

struct plr_demo_step_t {
    uint8_t input;
    uint8_t pressed;
    uint16_t duration;
};

struct plr_demo_t {
    uint8_t mode;                 // PLR_DEMO_*
    uint16_t count[2];
    plr_demo_step_t steps[2][PLR_DEMO_STEPS];
};
