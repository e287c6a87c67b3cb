// The boot screen: three splash pictures, the first screen of a run (and of each attract cycle).
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"

extern const screen_desc_t boot_screen;

// What the boot screen keeps.
struct boot_data_t {
    int32_t logo;                 // 0..3
    int32_t counter;
    int32_t limit;
    int32_t phase;
    sprite_t picture;             // the splash picture at the canvas centre
};

enum { BOOT_LOGO_TICKS = 180 };
// Bits of the pressed words that skip a splash or start the game: the four game buttons, confirm,
// back and menu actions 6 and 7.
enum : uint32_t { SCR_SKIP_BITS = 0xF000F0u };
