// The match record: one match in one flat, fixed-size record taken from the screen arena, so that
// online play saves, restores and hashes it by copying it byte for byte. Pointers in it lead only
// into the screen arena, to constants or to functions, never into the heap. Every match function
// takes the record it works on; sprite callbacks find it in their callback data. The match's own
// files include this header; a mode reaches it through match_drive.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/gfx_queue.h"
#include "engine/mem.h"
#include "engine/sprite.h"
#include "engine/ui_menu.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/dmx.h"
#include "match/hud.h"
#include "match/match.h"
#include "match/match_end.h"
#include "match/match_stats_queue.h"
#include "match/plr_demo.h"
#include "match/plr.h"
#include "match/ready_countdown.h"

enum match_flag : uint16_t {
    MATCH_STARTED = 0x0001, MATCH_RESULTS_SHOWN = 0x0002, MATCH_POINT_OVER = 0x0004, MATCH_SET_RUNNING = 0x0008,
    MATCH_INTRO = 0x0010, MATCH_TIME_UP = 0x0020, MATCH_SET_BY_TIME = 0x0040, MATCH_TIE_BREAK = 0x0080,
    MATCH_SLOW_MOTION = 0x0100, MATCH_ACTION_FROZEN = 0x0200, MATCH_BONUS_STAGE_END = 0x0400, MATCH_LAUNCHED = 0x0800,
};

enum match_rally_flag : uint8_t {
    RALLY_IN_FLIGHT = 0x01, RALLY_TO_SIDE_0 = 0x02, RALLY_ON_FLOOR = 0x04, RALLY_POINT = 0x08, RALLY_BY_EX = 0x10,
};

enum {
    MATCH_COUNTERS = 31,
    MATCH_EFFECT_SPRITES = 17,
    MATCH_BLOCK_SPRITES = 26,     // effects, centre line, referee, flash, four player effects
    MATCH_PLAYER_FX_SPRITES = 8,
    MATCH_DISC_SPRITES = 32,
    MATCH_STATE_SLOTS = 16,
    MATCH_LAYER_MASK_SLOW = 0xFB63,
    MATCH_HEIGHT_LIFT_MAX = 0x73B6DB,
};

// Indexes into the 26-sprite block.
enum { MATCH_SPR_CENTRE = 17, MATCH_SPR_REFEREE = 20, MATCH_SPR_FLASH = 21, MATCH_SPR_PLAYER_FX = 22 };

struct match_camera_fields_t {
    int32_t focus_x;              // 18.14
    int32_t focus_y;              // offset, 18.14
    int32_t zoom;                 // 0x4000 = 1.0
    int32_t height_target;        // 18.14
    int32_t height;               // 18.14
    float shake_x;                // pixels
    uint16_t shake_amplitude;
    uint8_t shake_divisor;
    uint8_t shake_length;
    uint8_t shake_counter;
    uint8_t move_started;
    float pan_x;                  // pixels
    float pan_speed;              // pixels per tick
};

struct match_last_point_t {
    int32_t side;
    uint16_t speed;               // display speed of the scoring throw
    int16_t x, y;                 // goal position, court pixels
    uint8_t points;
    uint8_t drop;
    uint8_t quiet;
    // The disc as the point latched: the state whose tick gave the point and the flags then (a
    // goal's own state clears them, and a dead disc is already idle when the point is read).
    uint8_t disc_state;
    uint16_t disc_flags;
};

struct match_side_counts_t {
    uint16_t quick_streak;
    uint16_t touches;
};

struct match_side_rec_t;

struct alignas(16) match_ctx_t {
    uint16_t flags;               // match_flag
    uint8_t rally;                // match_rally_flag
    uint8_t time_left;            // seconds, 255 = no limit
    uint8_t second_tick;          // 0..59
    match_last_point_t last_point;
    uint8_t zone_level[2];
    uint8_t floor_points, inner_points, outer_points;
    uint8_t points[2];
    uint8_t sets[2];
    uint8_t wins[2];
    int32_t serving_side;
    int32_t phase_table;
    int32_t phase;
    int32_t sub_step;
    int32_t sub_ticks;
    uint32_t tick;                // the match frame: +1 at the start of every world tick
    int32_t result;
    uint8_t over;
    uint8_t freeze;
    uint8_t unused;
    uint8_t pause_allowed;
    rnd_lfsr_t random;
    rnd_lfsr_t random_start;      // the shared start value the random state began from
    match_camera_fields_t camera;
    uint8_t hit_stop;
    uint8_t power_side;
    dmx_board_t board;
    court_objects_t court_objects;
    court_obstacle_t obstacles[2];
    int32_t court_words[3];
    match_side_counts_t side_counts[2];
    uint16_t counters[2][MATCH_COUNTERS];
    disc_t disc;
    plr_t players[2];
    sprite_t block[MATCH_BLOCK_SPRITES];
    sprite_t player_fx_rest[4];
    sprite_t disc_sprites[MATCH_DISC_SPRITES];
    sprite_t point_sprites[2];
    sprite_t court_sprites[COURT_SPRITES];
    sprite_t lone;
    hud_t hud;
    arcade_countdown_t countdown;
    match_side_rec_t* side_rec;
    const match_hooks_t* hooks;   // a constant of the mode that started the match, or null
    uint32_t online_step;
    int32_t online_ticks;
};
static_assert(std::is_trivially_copyable_v<match_ctx_t>, "a save copies the match record byte for byte");
static_assert(std::is_standard_layout_v<match_ctx_t>);
static_assert(alignof(match_ctx_t) == 16);
static_assert(sizeof(match_ctx_t) % 16 == 0);

// Texture slots of the effects that the world tick starts, looked up once when the screen starts:
// the tick loads nothing (a missing texture would be read from disk again on every lookup).
struct match_fx_textures_t {
    uint32_t dust;
    uint32_t blink[4];            // character 9's blink marker ramps: first and second leg, then EX
};

// The match's interface state that is never rolled back.
struct match_side_rec_t {
    uint8_t paused;
    uint8_t paused_prev;
    uint8_t auto_paused;          // training: the overlay has opened by itself once
    sprite_t* row_values[4];      // training rows' value texts on the interface layer
    sprite_t* row_help;           // the focused training row's description
    ui_menu_t notice;             // the notice popup
    int32_t notice_shown;
    sprite_t ui_sprites[2];
    match_stats_queue_t stats;    // the world tick's statistics, waiting for their tick to be final
    plr_demo_t demo;              // demo step lists (off in play)
    match_fx_textures_t textures;
};

// The two cameras.
extern gfx_camera_t match_court_camera;
extern gfx_camera_t match_camera;

match_ctx_t* match_ctx_alloc();
void match_ctx_activate(match_ctx_t* m);
// Makes the match the screen's current match and sets the cameras, without loading sets.
void match_cameras_reset(match_ctx_t* m);
void match_player_setup(match_ctx_t* m, int32_t side, int32_t x, int32_t y, int32_t character);
void match_cpu_player_setup(match_ctx_t* m, int32_t side, int32_t x, int32_t y, int32_t character);
void match_world_tick(match_ctx_t* m);
int32_t match_camera_update(match_ctx_t* m);
uint16_t court_layer_from_position(int32_t y, int32_t height);
void match_screen_position(int32_t x, int32_t y, int32_t z, int32_t* out_x, int32_t* out_y);
int32_t match_height_scale(int32_t z);
float match_height_scale_f(int32_t z);
// The match's counters (none while watching an online match; m may be null).
uint16_t match_counter_get(const match_ctx_t* m, int32_t side, int32_t n);
void match_counter_add(match_ctx_t* m, int32_t side, int32_t n);
void match_counter_raise(match_ctx_t* m, int32_t side, int32_t n, uint16_t value);
void match_players_set_action(match_ctx_t* m, int32_t a, int32_t b);
void match_play_side_effect(const match_ctx_t* m, sprite_t* s, int32_t character, uint32_t sequence);
int32_t court_draw_point_value(match_ctx_t* m);
void match_side_figures_set_mode(match_ctx_t* m, int32_t side, int32_t mode);
void match_side_figure_animate(match_ctx_t* m, sprite_t* s);
void match_side_sprites_update(match_ctx_t* m, int32_t side);
void match_hit_stop(match_ctx_t* m, int32_t ticks, int32_t flash);
void match_super_throw_begin(match_ctx_t* m, const plr_t* p);
void match_power_toss_begin(match_ctx_t* m, const plr_t* p);
void plr_dust_drawable_init(const match_ctx_t* m, gfx_drawable_t* d);
// Looks up the effect textures of match_fx_textures_t for the match.
void match_fx_textures_load(match_ctx_t* m);
