// The player record: one per side inside the match record, and its set-up. Side 0 plays the left
// half of the court, side 1 the right.
#pragma once

#include <cstdint>

#include "engine/snd.h"
#include "engine/sprite.h"

struct spr_box_set_t;

enum plr_flag : uint32_t {
    PLR_ACTIVE = 0x1, PLR_FACING_LEFT = 0x2, PLR_DASH_START = 0x4, PLR_ANIM_DONE = 0x8, PLR_AT_WALL = 0x10,
    PLR_DASHING = 0x20, PLR_HOLDING = 0x40, PLR_SWINGING = 0x80, PLR_THROWING = 0x100, PLR_PUSHED = 0x200,
    PLR_DEFLECTING = 0x400, PLR_COUNTER_PENDING = 0x800, PLR_KNOCKED_DOWN = 0x1000, PLR_STOP = 0x2000,
    PLR_IN_AIR = 0x4000, PLR_SUPER = 0x8000, PLR_SUPER_READY = 0x10000, PLR_SUPER_RUNNING = 0x20000,
    PLR_TRAIL = 0x40000, PLR_QUICK_COUNTER = 0x80000,
};

enum plr_control : uint8_t { PLR_NO_INPUT = 0x01, PLR_WALK_TO_SERVE = 0x02, PLR_ROUTINE_STEERS = 0x04 };

enum { PLR_CHARACTERS = 14, PLR_DIRECTION_RING = 16 };

// The computer opponent's working bytes.
struct plr_cpu_t {
    uint8_t hold_target;
    uint8_t countdown[2];
    int16_t dot[2];               // cached dot products
    uint8_t dot_age;
};

struct plr_t {
    sprite_t body, overlay, shadow;
    snd_instance_t voice;         // the last voice cue started with an instance
    uint8_t flash_ticks;
    uint8_t side;
    int32_t character;            // 0..13
    int32_t pending_action;       // 0 or 1..7
    int32_t pose;                 // group in bits 8..15, sub-pose in bits 0..7
    int32_t pose_prev;
    int32_t pose_after_catch;
    uint8_t routine[16];          // the character routine's scratch
    uint32_t flags;               // plr_flag
    uint8_t control;              // plr_control
    uint8_t pose_ticks;
    uint8_t ticks2;
    int8_t throw_bonus;
    int16_t hold_ticks;           // 0..64
    int16_t hold_average;
    uint8_t tick_count;
    uint16_t random;              // the match random state at set-up, redrawn at every catch
    int16_t gauge;                // 0..256
    int16_t gauge_shown;
    uint8_t cpu_strength;
    plr_cpu_t cpu;
    int32_t caught_state;
    int32_t throw_state;
    uint8_t throw_direction;
    uint8_t throw_input;
    int32_t x, y, z;              // 18.14 court pixels
    int32_t vx, vy, vz;           // 18.14 per tick
    uint16_t move_speed;
    uint16_t push_speed;
    uint8_t facing;               // 8-bit angle
    int32_t trail_x, trail_y;     // pixels
    uint8_t trail_counter;
    uint16_t demo_tick, demo_step;
    uint8_t input_prev, input, pressed, both_buttons;
    uint8_t latch_a, latch_b;     // buttons 0x10 and 0x20
    uint8_t ring_index;
    int8_t ring[PLR_DIRECTION_RING];  // octants 0..7, -1 = none
    int32_t catch_kind;           // 0 none, 1..4
    uint8_t catch_direction;      // also the wall angle
    uint8_t wall_id;
    const spr_box_set_t* box_sets;  // the side's catch-box sets, in the screen arena
};

// Sprite-set and sequence-set slots of a side's character.
enum {
    PLR_BODY_SET_SLOT = 5, PLR_BODY_SEQ_SLOT = 4, PLR_FX_SET_SLOT = 7, PLR_FX_SEQ_SLOT = 6,
    PLR_SHADOW_LAYER = 0x4800,
};

// Loads the side's character sets and prepares the player (flags 1 for side 0, 3 for side 1).
void plr_setup(plr_t* p, int32_t x, int32_t y, int32_t side, int32_t character, uint16_t random);
// Reload only the body set or the effect sets of a side.
void plr_sets_load(plr_t* p);
void plr_fx_sets_load(plr_t* p);
// The body set of a side: "pal1" when side 1 plays the character side 0 plays, else "main".
const char* plr_palette_name(int32_t side, int32_t character, int32_t other_character);
// "ch0X" with the character's hexadecimal digit.
void plr_folder(char out[5], int32_t character);
