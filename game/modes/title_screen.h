// The title screen: the scripted intro, then the title loop; confirming leads to the main menu,
// waiting times out back to the boot screen.
#pragma once

#include <cstdint>

#include "engine/gfx_queue.h"
#include "engine/scr.h"
#include "engine/sprite.h"
#include "modes/boot_screen.h"
#include "modes/title_sprites.h"

extern const screen_desc_t title_screen;

// The title's 13 sprites. The intro's slots 1-9 are freed when the title loop starts; the loop
// reuses 1-3 for the start plate, the rights notice and the version text.
enum title_sprite_slot : int32_t {
    TITLE_SPR_BACKGROUND = 0,
    TITLE_SPR_SKY_LEFT = 1, TITLE_SPR_SKY_RIGHT = 2, TITLE_SPR_OPENING = 3, TITLE_SPR_FULL = 4,
    TITLE_SPR_ARROW_A = 5, TITLE_SPR_ARROW_B = 6, TITLE_SPR_SEQUENCE = 7, TITLE_SPR_CHARACTERS = 8,
    TITLE_SPR_FLASH = 9,
    TITLE_SPR_PLATE = 1, TITLE_SPR_RIGHTS = 2, TITLE_SPR_VERSION = 3,
    TITLE_SPR_LOGO = 10, TITLE_SPR_GLOW = 11, TITLE_SPR_PROMPT = 12,
    TITLE_SPRITES = 13,
};
enum { TITLE_DEPTH_DISC = 30 };

// What the title screen keeps.
struct title_data_t {
    title_owner_t owner;          // what the sprite callbacks read: the phase and the arrow state
    int32_t phase;
    int32_t counter;
    uint8_t timed_out;
    uint32_t prev_raw[2];         // gamepad 0 and 1 raw buttons of the last tick
    sprite_t sprites[TITLE_SPRITES];
    gfx_drawable_t disc;          // the disc mesh with its texture and light ramp
    float disc_x, disc_y;
    uint16_t disc_spin;           // binary angle about the disc's axis
    uint8_t disc_shown;
};

enum {
    TITLE_LOOP_TICKS = 1801,
    TITLE_PHASE_LOOP = 10,
    TITLE_PHASE_CONFIRMED = 11,
    TITLE_PHASE_WAIT_FADE = 12,
};
