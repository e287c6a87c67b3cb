// The "3, 2, 1, go" countdown that starts the bonus stages and the lessons. It shows on the HUD's
// countdown sprite (HUD_SPR_COUNTDOWN, centred on the screen); a screen may have left a picture of
// its own there, which the countdown takes over. Its steps live in the match record, so it rolls
// back with it.
#pragma once

#include <cstdint>

struct match_ctx_t;

enum arcade_countdown_step : uint8_t {
    COUNTDOWN_IDLE = 0, COUNTDOWN_DIGITS = 1, COUNTDOWN_GO_GROW = 2, COUNTDOWN_GO_PULSE = 3,
    COUNTDOWN_GO_STILL = 4, COUNTDOWN_GO_FLATTEN = 5,
};

struct arcade_countdown_t {
    uint8_t step;                 // arcade_countdown_step
    uint8_t digit;                // the digit showing: 3, 2, 1
    uint8_t ticks;                // ticks left in the step, counting down
    uint8_t unused;
};

enum { COUNTDOWN_LAYER = 0xC001, COUNTDOWN_CUE_DIGIT = 340, COUNTDOWN_CUE_GO = 309 };

// One tick of the countdown; true on the tick it ends (the sprite hidden, the steps back to idle,
// so a later call starts a new countdown). 3, 2 and 1 show 24 ticks each, shrinking from full
// size; "go" grows in 8 ticks, pulses 8, stands 16 and flattens away in 8.
bool arcade_ready_countdown(match_ctx_t* m);
