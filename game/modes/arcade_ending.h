// The end of the arcade ladder: the ending (two pictures of the winner and the ladder's
// statistics), the credits (the winner's ending animation, then a scripted roll of headings and
// names) and the logo, which leads back to the boot screen.
#pragma once

#include <cstdint>

#include "engine/gfx_queue.h"
#include "engine/scr.h"
#include "engine/sprite.h"

enum { ARCADE_CREDITS_STEPS = 240, ARCADE_END_SPRITES = 5, ARCADE_CREDITS_POOL = 160 };

enum arcade_credits_kind : uint32_t {
    CREDITS_IMAGE = 0, CREDITS_HEADING = 1, CREDITS_SUBHEADING = 2, CREDITS_NAMES = 3, CREDITS_NAMES_SMALL = 4,
    CREDITS_PAUSE = 5,
};

struct arcade_credits_step_t {
    uint32_t reserved;            // always 0
    uint32_t kind;
    union {
        uint32_t image;           // kind 0, sprite-set slot 1
        uint32_t text;            // kinds 1 and 2, a text id
        uint16_t pause;           // kind 5, 0 = 64 ticks
        const char* first;        // kinds 3 and 4
    };
    const char* second;           // kinds 3 and 4, null when absent
    const char* third;
};
// The built-in script: 240 steps.
extern const arcade_credits_step_t* const arcade_credits_script;

// The winner's ending animation: up to five sprites of the "end" set (slot 5) in layer group 12,
// seen through a circle mask, driven through phases by a tick count.
struct arcade_end_anim_t {
    sprite_t sprites[ARCADE_END_SPRITES];
    int32_t character;            // 11 plays 3's
    uint8_t phase;
    uint16_t ticks;
    uint8_t done;
    uint8_t iris;                 // the closing iris runs
};
void arcade_end_anim_start(arcade_end_anim_t* a, int32_t character);
// One tick; sets the done flag at the end.
void arcade_end_anim(arcade_end_anim_t* a);
// The ending animation of each character: the sprites it uses, its phases before the iris-out and
// the cues it plays.
struct arcade_end_routine_info_t {
    uint8_t sprites;
    uint8_t phases;
    uint8_t cues;
};
arcade_end_routine_info_t arcade_end_routine_info(int32_t character);

struct arcade_ending_t {
    int32_t state;
    int32_t ticks;
    sprite_t backdrop, picture, glow, congrats, second;
};

struct arcade_credits_t {
    int32_t state;
    int32_t step;
    int32_t ticks;
    int32_t wait;
    gfx_camera_t camera;
    arcade_end_anim_t anim;
    sprite_t roll[ARCADE_CREDITS_POOL];
};

struct arcade_logo_t {
    int32_t ticks;
    int32_t leaving;              // ticks since confirm, 0 before
    sprite_t logo, text[2];
};

extern const screen_desc_t arcade_ending_screen;
extern const screen_desc_t arcade_credits_screen;
extern const screen_desc_t arcade_logo_screen;

// Counts the ladder-complete statistics of the local side (the ending's start).
void arcade_ending_statistics();
