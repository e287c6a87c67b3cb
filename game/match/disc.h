// The disc record: the one moving object of a match. It lives inside the match record; its state
// functions and motion are built on top of this record.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

struct match_ctx_t;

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

// Units: positions are 18.14 fixed point (one pixel = 16384), velocities 18.14 per tick, headings
// 8-bit angles in bits 16..23 of a 32-bit word (0 = towards the far wall, 64 = right).
enum : int32_t {
    DISC_STATES = 62,
    DISC_FLOOR_Z = -0x134000,     // the floor, 77 pixels below throwing height
    DISC_AIR_Z = -1261567,        // z below this has reached the floor
    DISC_RADIUS = 38,             // pixels, in every collision test
    DISC_POWER_SPEED = 288,
    DISC_HEADING_RATE_MAX = 0xA0000,
    DISC_COUNTER_EX = 18,         // per-side match counters
    DISC_COUNTER_CURVE = 19,
};

enum disc_state_id : int32_t {
    DISC_ST_IDLE = 0, DISC_ST_HELD = 1, DISC_ST_THROW = 2, DISC_ST_CURVE = 3, DISC_ST_CURVE_M = 4,
    DISC_ST_SMASH = 5, DISC_ST_POP = 6, DISC_ST_POP_QUIET = 7, DISC_ST_TOSS_UP = 8, DISC_ST_TOSS_DEF = 9,
    DISC_ST_DROPSHOT = 10, DISC_ST_DROPSHOT_P = 11, DISC_ST_SLAPSHOT = 12, DISC_ST_REST = 13, DISC_ST_GOAL = 14,
    DISC_ST_SERVE = 15, DISC_ST_LOB = 16, DISC_ST_GRABBED = 17, DISC_ST_LOB_LANDED = 18, DISC_ST_REBOUND = 19,
    DISC_ST_SUPER_LOB = 20, DISC_ST_SLIDE = 21, DISC_ST_SUPER_SMASH = 22, DISC_ST_SMASH_REBOUND = 23,
    DISC_ST_SPIN = 24, DISC_ST_SPIN_M = 25, DISC_ST_SPECIAL = 26, DISC_ST_SPECIAL_EX = 40, DISC_ST_DROPPED = 54,
    DISC_ST_SLAMMED = 55, DISC_ST_AWAY_LOW = 56, DISC_ST_AWAY_HIGH = 57, DISC_ST_WAVE = 58, DISC_ST_FIXED = 59,
    DISC_ST_MACHINE_DROP = 60, DISC_ST_MACHINE_DROP_AIR = 61,
};

// One row of the state table: the enter function runs once on entry, the update every tick.
struct disc_state_t {
    void (*enter)(match_ctx_t* m, disc_t* d);
    void (*update)(match_ctx_t* m, disc_t* d);
};
extern const disc_state_t disc_state_table[DISC_STATES];

// The catch box of the players' catch test, in pixels.
struct disc_box_t {
    int32_t x, y, width, height;
};

// Driver.
void disc_tick(match_ctx_t* m, disc_t* d);
void disc_state_enter(match_ctx_t* m, disc_t* d, int32_t n);
void disc_state_update(match_ctx_t* m, disc_t* d);
// The point latch after an update; `from_state` is the state the disc was in when the update began.
void disc_point_check(match_ctx_t* m, disc_t* d, int32_t from_state);

// Throw speed, velocity and heading.
uint16_t disc_speed_from_hold(disc_t* d);
void disc_velocity_from_heading(disc_t* d);
void disc_velocity_of(int32_t speed, uint32_t heading, int32_t* out_vx, int32_t* out_vy);
// The reverse of the velocity formula, for states that change vx directly.
uint16_t disc_speed_from_vx(int32_t vx);
void disc_speed_from_velocity(disc_t* d);
uint16_t disc_heading_get(const disc_t* d);
void disc_heading_set(disc_t* d, uint32_t h);
void disc_heading_clear(disc_t* d);
void disc_heading_mirror(disc_t* d);
uint32_t disc_heading_step(disc_t* d);
int32_t disc_forward_heading(const disc_t* d);
// The heading rate of a curving throw (single precision, as the rounding must match every build).
int32_t disc_curve_rate(int32_t speed, int32_t k);

// Setters and queries used by players, referee, HUD and modes.
void disc_set_position(disc_t* d, int32_t x, int32_t y);
void disc_set_draw(disc_t* d, int32_t mode, uint16_t spin_rate);
void disc_set_leftward(disc_t* d, int32_t on);
void disc_set_target(match_ctx_t* m, disc_t* d, int32_t x, int32_t y);
bool disc_catch_box(const disc_t* d, disc_box_t* out);
void disc_reset(match_ctx_t* m, disc_t* d);
void disc_serve_toss(match_ctx_t* m, disc_t* d, int32_t from_x, int32_t from_y, int32_t towards_x, int32_t towards_y,
                     uint16_t speed);
void disc_smash_end(match_ctx_t* m, disc_t* d, int32_t technical);
void disc_set_appearance(match_ctx_t* m, disc_t* d, const uint8_t colour[4], int32_t texture_index);
void disc_set_casino_look(sprite_t* s, int32_t kind);
sprite_t* disc_effect_sprite_get(match_ctx_t* m);

// Operations the states share.
void disc_spin_step(disc_t* d);
void disc_move(disc_t* d);
void disc_collide(match_ctx_t* m, disc_t* d);
// One sub-step's test at cursor (cx, cy); true when it ends the loop.
bool disc_collide_at(match_ctx_t* m, disc_t* d, int32_t cx, int32_t cy);
bool disc_collide_obstacle(disc_t* d, int32_t cx, int32_t cy, int32_t obstacle_y);
uint8_t disc_bounce_heading(match_ctx_t* m, disc_t* d);
uint8_t disc_clamp_heading(const disc_t* d, uint8_t h);
void disc_goal_heading(match_ctx_t* m, disc_t* d);
void disc_wall_cue(const disc_t* d);
void disc_bounce(match_ctx_t* m, disc_t* d);
void disc_net_check(match_ctx_t* m, disc_t* d);
void disc_lob_step(disc_t* d);
bool disc_landed(const disc_t* d);
void disc_zero_velocity(disc_t* d);
void disc_set_in_play(match_ctx_t* m);
// Cues panned by the disc's x, or plain.
void disc_cue(const disc_t* d, int32_t cue);
void disc_cue_plain(int32_t cue);

// 64 - (atan2(dy, dx) >> 8): the 8-bit heading from a vector in pixels.
uint8_t disc_heading_towards(int32_t dx, int32_t dy);
// (a * b) >> shift in 64 bits, for 18.14 products that pass 2^31.
inline int32_t disc_mul_shift(int64_t a, int64_t b, int32_t shift) { return static_cast<int32_t>((a * b) >> shift); }

// Sprites, every tick (also while frozen).
void disc_sprites_update(match_ctx_t* m, disc_t* d);

// Effects (drawing only): each takes a sprite of the disc's effect pool and is skipped when the
// pool is full, unless said.
void disc_fx_wall_spark(match_ctx_t* m, disc_t* d);
void disc_fx_ground_dust(match_ctx_t* m, disc_t* d);
void disc_fx_bounce_dust(match_ctx_t* m, disc_t* d);
void disc_fx_smash(match_ctx_t* m, disc_t* d);
void disc_fx_drop(match_ctx_t* m, disc_t* d);
void disc_fx_power_trail(match_ctx_t* m, disc_t* d);
void disc_fx_power_spark(match_ctx_t* m, disc_t* d);  // takes the lone sprite when the pool is full
void disc_fx_spin_ring(match_ctx_t* m, disc_t* d);
void disc_fx_landing_marker(match_ctx_t* m, disc_t* d, int32_t kind);
void disc_fx_lob_trail(match_ctx_t* m, disc_t* d);
void disc_fx_smash_ring(match_ctx_t* m, disc_t* d);
void disc_fx_goal(match_ctx_t* m, disc_t* d);         // takes the lone sprite when the pool is full
// A one-shot effect sequence of the "round" set at the disc, y_offset pixels lower, layer relative
// to the disc's.
sprite_t* disc_fx_at(match_ctx_t* m, disc_t* d, uint32_t sequence, int32_t y_offset, int32_t layer_delta);
// A one-shot of the thrower's character effect set (the specials' effects), placed as disc_fx_at.
sprite_t* disc_fx_side(match_ctx_t* m, disc_t* d, uint32_t sequence, int32_t y_offset, int32_t layer_delta);

// How long a started effect lasts beyond its sequence. The followers stay on the disc and free
// themselves once it moves on; the rule and what it compares with live in the sprite's owner
// fields, so a restored record carries them.
enum disc_fx_life_t : uint8_t {
    DISC_FX_WHILE_STATE = 1,   // while the disc stays in the state the effect started in
    DISC_FX_WHILE_STEP_1,      // the same, and while the state's step is at most 1
    DISC_FX_WHILE_BRAKING,     // the same, and while the step is 0
    DISC_FX_RIBBON,            // the same, until the next turn (step or bounce count changes)
    DISC_FX_POWER,             // 16 ticks while the power flag stays set, fading over the last 8
};
sprite_t* disc_fx_follow(sprite_t* s, disc_t* d, disc_fx_life_t life);
// The weaving specials' ribbon: follows the disc until its next turn, stretched by the distance
// from the pattern's reference along x, or along y.
void disc_fx_ribbon(match_ctx_t* m, disc_t* d, bool along_y);
// Stays where it started: after `ticks` it fades out over `fade` ticks and frees itself.
sprite_t* disc_fx_timed(sprite_t* s, int32_t ticks, int32_t fade);

// Calls into the match's interface layer and the stage's hooks that the disc makes.
void match_popup_show(match_ctx_t* m, int32_t popup, int32_t x, int32_t y);
// A disc of the stage is finished (returned by a catch, or not): the stage's hook, if it has one.
void match_stage_disc_finished(match_ctx_t* m, int32_t returned);

// The character specials (states 26..53): one enter and one update, picked by the character.
void disc_special_enter(match_ctx_t* m, disc_t* d);
void disc_special_update(match_ctx_t* m, disc_t* d);
