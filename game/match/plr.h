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

// The flags the player's steps clear or set together, each mask by its number; the checks
// below say which flags it holds.
// A catch: stop, knock-down, dash start.
inline constexpr uint32_t PLR_MASK_CATCH_CLEARS = 0x3004u;
// A deflection: facing, anim done, wall, dash, hold, swing, throw.
inline constexpr uint32_t PLR_MASK_DEFLECT_CLEARS = 0x1FAu;
// The wait under a lob: facing, wall, dash, hold, swing, throw, deflect.
inline constexpr uint32_t PLR_MASK_LOB_WAIT_CLEARS = 0x5F2u;
// A throw's release: anim done, pushed.
inline constexpr uint32_t PLR_MASK_THROW_CLEARS = 0x208u;
// A quick counter: counter pending and quick counter.
inline constexpr uint32_t PLR_MASK_QUICK_COUNTER = 0x80800u;
// Standing still: pushed, counter pending, knock-down, stop, super ready.
inline constexpr uint32_t PLR_MASK_STILL_CLEARS = 0x13A00u;
// Walking: dash start, dash, hold, swing, throw, deflect.
inline constexpr uint32_t PLR_MASK_WALK_CLEARS = 0x5E4u;
// A swing: dash start, dash, hold, throw, deflect.
inline constexpr uint32_t PLR_MASK_SWING_CLEARS = 0x564u;
// A throw's end: throw, pushed.
inline constexpr uint32_t PLR_MASK_THROW_END_CLEARS = 0x300u;
// A rebound's end: pushed, deflect, knock-down.
inline constexpr uint32_t PLR_MASK_REBOUND_END_CLEARS = 0x1600u;
// A deflection's end: pushed, deflect.
inline constexpr uint32_t PLR_MASK_DEFLECT_END_CLEARS = 0x600u;
// No super ready while: dash, throw, deflect, counter pending, in air, super running.
inline constexpr uint32_t PLR_MASK_SUPER_BLOCKERS = 0x24D20u;
// No button action while: hold, throw, deflect, in air, super running.
inline constexpr uint32_t PLR_MASK_ACTION_BLOCKERS = 0x24540u;
static_assert(PLR_MASK_CATCH_CLEARS == (PLR_STOP | PLR_KNOCKED_DOWN | PLR_DASH_START));
static_assert(PLR_MASK_DEFLECT_CLEARS == (PLR_FACING_LEFT | PLR_ANIM_DONE | PLR_AT_WALL | PLR_DASHING | PLR_HOLDING |
                                          PLR_SWINGING | PLR_THROWING));
static_assert(PLR_MASK_LOB_WAIT_CLEARS == (PLR_FACING_LEFT | PLR_AT_WALL | PLR_DASHING | PLR_HOLDING | PLR_SWINGING |
                                           PLR_THROWING | PLR_DEFLECTING));
static_assert(PLR_MASK_THROW_CLEARS == (PLR_ANIM_DONE | PLR_PUSHED));
static_assert(PLR_MASK_QUICK_COUNTER == (PLR_COUNTER_PENDING | PLR_QUICK_COUNTER));
static_assert(PLR_MASK_STILL_CLEARS == (PLR_PUSHED | PLR_COUNTER_PENDING | PLR_KNOCKED_DOWN | PLR_STOP | PLR_SUPER_READY));
static_assert(PLR_MASK_WALK_CLEARS == (PLR_DASH_START | PLR_DASHING | PLR_HOLDING | PLR_SWINGING | PLR_THROWING |
                                       PLR_DEFLECTING));
static_assert(PLR_MASK_SWING_CLEARS == (PLR_DASH_START | PLR_DASHING | PLR_HOLDING | PLR_THROWING | PLR_DEFLECTING));
static_assert(PLR_MASK_THROW_END_CLEARS == (PLR_THROWING | PLR_PUSHED));
static_assert(PLR_MASK_REBOUND_END_CLEARS == (PLR_PUSHED | PLR_DEFLECTING | PLR_KNOCKED_DOWN));
static_assert(PLR_MASK_DEFLECT_END_CLEARS == (PLR_PUSHED | PLR_DEFLECTING));
static_assert(PLR_MASK_ACTION_BLOCKERS == (PLR_HOLDING | PLR_THROWING | PLR_DEFLECTING | PLR_IN_AIR | PLR_SUPER_RUNNING));
static_assert(PLR_MASK_SUPER_BLOCKERS == (PLR_DASHING | PLR_THROWING | PLR_DEFLECTING | PLR_COUNTER_PENDING | PLR_IN_AIR |
                                          PLR_SUPER_RUNNING));

enum plr_control : uint8_t { PLR_NO_INPUT = 0x01, PLR_WALK_TO_SERVE = 0x02, PLR_ROUTINE_STEERS = 0x04 };

enum { PLR_CHARACTERS = 14, PLR_DIRECTION_RING = 16 };

// The computer opponent's working bytes.
struct plr_cpu_t {
    uint8_t hold_target;          // as a signed byte; 255 = draw a new one
    int8_t cooldown;              // reaction cooldown
    int8_t wait;                  // wait ticks
    int32_t dot[2];               // cached products m and l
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
};

struct disc_t;
struct match_ctx_t;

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

// Pose groups (the pose word's bits 8..15).
enum plr_group : int32_t {
    PLR_GROUP_STAND = 0, PLR_GROUP_WALK = 1, PLR_GROUP_DASH = 2, PLR_GROUP_SWING = 3, PLR_GROUP_HOLD = 4,
    PLR_GROUP_THROW = 5, PLR_GROUP_KNOCKED = 6, PLR_GROUP_AIR = 7,
};

// Input bits: the low byte of a side's pad words.
enum plr_input_bit : uint8_t {
    PLR_UP = 0x01, PLR_DOWN = 0x02, PLR_LEFT = 0x04, PLR_RIGHT = 0x08, PLR_DIRECTIONS = 0x0F,
    PLR_BUTTON_THROW = 0x10, PLR_BUTTON_LOB = 0x20, PLR_BUTTON_3 = 0x40, PLR_BUTTON_JUMP = 0x80,
};

// Per-character constants.
struct plr_character_t {
    uint8_t walk_speed, swing_speed, routine_walk_speed;
    uint8_t quick_window, counter_window, dash_shift;
    uint8_t reach;                // pixels kept from the net line
    uint8_t lob_wait_limit;       // ticks under a lob before a counter is ready
};
extern const plr_character_t plr_characters[PLR_CHARACTERS];

// Direction bits to an 8-bit angle (0 for none or a contradiction), to an octant (-1) and back.
uint8_t plr_angle_from_bits(uint8_t bits);
int32_t plr_octant_from_bits(uint8_t bits);
uint8_t plr_bits_from_octant(int32_t octant);
// The steering bits of an angle >> 3 (32 entries).
uint8_t plr_dir_bits_from_octant(int32_t index);
// Throw directions by side and direction bits: the normal and counter tables, and the super
// throw's start table of a character.
uint8_t plr_throw_direction(int32_t side, uint8_t bits);
uint8_t plr_counter_throw_direction(int32_t side, uint8_t bits);
uint8_t plr_super_throw_direction(int32_t character, int32_t side, uint8_t bits);

// Motion.
void plr_velocity_from_angle(int32_t speed, uint8_t angle, int32_t* out_x, int32_t* out_y);
void plr_velocity_from_facing(plr_t* p);
void plr_damp_velocity(plr_t* p, int32_t shift);
void plr_clamp_to_court(match_ctx_t* m, plr_t* p);
// At a dash's start: a diagonal facing that would run into a court bound is mirrored off it.
void plr_dash_probe_walls(plr_t* p);
// The court bounds of a player, in pixels.
struct plr_bounds_t { int32_t x_lo, x_hi, y_lo, y_hi; };
plr_bounds_t plr_court_bounds(const plr_t* p);

// Queries.
inline int32_t plr_get_level(const plr_t* p) { return (p->pose >> 8) & 0xFF; }
inline int32_t plr_get_pose_sub(const plr_t* p) { return p->pose & 0xFF; }
inline int32_t plr_octant(const plr_t* p) { return ((p->facing + 16) & 0xFF) >> 5; }
void plr_position_px(const plr_t* p, int32_t* x, int32_t* y);
// The character's animation for a pose and octant: its index in the side's sequence slot, -1 = none.
int32_t plr_sequence_for(const plr_t* p, int32_t group, int32_t sub, int32_t octant);
int32_t plr_current_sequence(const plr_t* p);
// The catch-box set the current sequence names, or null (no set, or an index past the file's count).
const spr_box_set_t* plr_catch_boxes(const plr_t* p);
// The current frame's hand attachment, or null.
const struct spr_seq_attach_t* plr_hand_box(const plr_t* p);

// A catch box placed on the court: centre and half sizes in pixels.
struct plr_box_t { int32_t x, y, half_w, half_h; };
void plr_place_box(plr_box_t* out, const int16_t box[4], int32_t px, int32_t py, int32_t pz, int32_t scale,
                   bool mirror);

// Input.
void plr_read_input(match_ctx_t* m, plr_t* p, struct plr_demo_t* demo);
void plr_latches_update(plr_t* p);

// Catch and throw.
void plr_check_catch(plr_t* p, disc_t* d);
void plr_resolve_catch(match_ctx_t* m, plr_t* p);
void plr_throw_decide(match_ctx_t* m, plr_t* p);
void plr_counter_throw(match_ctx_t* m, plr_t* p);
void plr_release_disc(match_ctx_t* m, plr_t* p);
void plr_super_throw_check(match_ctx_t* m, plr_t* p);
void plr_time_up_throw(match_ctx_t* m, plr_t* p);
// The curve the direction ring shows: +1 clockwise, -1 anticlockwise, 0 none.
int32_t plr_ring_curve(const plr_t* p, bool confirm);
void plr_ring_write(plr_t* p, int32_t octant);

// States, gauge and the per-tick driver.
void plr_tick(match_ctx_t* m, plr_t* p, int32_t run, int32_t draw);
void plr_gauge_add(plr_t* p, int32_t amount);
void plr_button_actions(match_ctx_t* m, plr_t* p);
void plr_state_run(match_ctx_t* m, plr_t* p);
// The body animation of the pose just run, after the state function.
void plr_anim_update(plr_t* p);
// The deflection poses 1536 and 1537 (group 6 without the knocked-down flag).
inline bool plr_deflecting_pose(const plr_t* p) {
    return plr_get_level(p) == PLR_GROUP_KNOCKED && !(p->flags & PLR_KNOCKED_DOWN);
}
void plr_set_pose(plr_t* p, int32_t pose);
void plr_set_pose_won(plr_t* p, int32_t won);
void plr_special_begin(plr_t* p);
void plr_win_voice_tick(plr_t* p);
void plr_face_opponent(plr_t* p);
// Plays a cue (17 x character + offset for voices) on the player's instance.
void plr_cue(plr_t* p, int32_t cue);
void plr_voice(plr_t* p, int32_t offset);
bool plr_is_computer(const plr_t* p);
