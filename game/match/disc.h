// The disc record: the one moving object of a match. It lives inside the match record; its state
// functions and motion are built on top of this record.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

// Scratch of the disc's states: a lob path or the fields of a weaving pattern.
struct disc_lob_t {
    int32_t t;                    // 0..0x4000 = 0..1.0
    int32_t dt;
    int32_t p0[3], p1[3], p2[3];  // start, control and end point (18.14); p2 lies on the floor
};

struct disc_pattern_t {
    int16_t reference;            // a heading, or a court coordinate in pixels
    uint8_t small_a, small_b;
    uint8_t counter;
    uint8_t counter2;
    uint16_t saved_speed;
};

union disc_scratch_t {
    disc_lob_t lob;
    disc_pattern_t pattern;
};

enum disc_flag : uint16_t {
    DISC_SETUP_DONE = 0x0001, DISC_LOB = 0x0002, DISC_HEAVY = 0x0004, DISC_MIRRORED = 0x0008,
    DISC_FLAT = 0x0010, DISC_NO_SPARK = 0x0020, DISC_EX = 0x0040, DISC_GOAL_CROSSING = 0x0080,
    DISC_POWER = 0x0100, DISC_LEFTWARD = 0x0200, DISC_CATCHABLE = 0x0400, DISC_JUMP = 0x0800,
    DISC_BOUNCED = 0x1000,
};

struct disc_t {
    sprite_t body;                // the disc; its layer word places the other disc sprites
    sprite_t outline;             // drawn one layer below the body
    uint8_t color[4];             // red, green, blue, ignored
    int32_t thrower_character;    // 0..13
    uint16_t hold_ticks;
    uint8_t throw_input;          // direction bits at the throw
    int32_t state;                // 0..61
    uint16_t flags;               // disc_flag
    uint8_t step;
    uint8_t side;                 // the attacking side
    disc_scratch_t scratch;
    int32_t target_x, target_y;   // whole pixels
    int16_t effect_timer, effect_reload;
    int32_t x, y, z;              // 18.14
    int32_t vx, vy, vz;           // 18.14 per tick
    uint16_t speed;
    uint32_t heading;             // 8-bit angle in bits 16..23
    int32_t heading_rate;
    int32_t draw_mode;            // 0..4
    uint16_t spin;                // 0..4095
    uint16_t spin_rate;
    uint32_t contact;             // 0 none, 1 bounced, 2 goal, 4 obstacle pop
    uint8_t wall_kind;            // 0 far, 1 near, 3 obstacle
    uint8_t bounce_normal;
    uint8_t state_ticks;
};
