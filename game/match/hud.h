// The match's interface records: the HUD sprite list stepped by the match draw and the disc
// launcher of the bonus stages and lessons. They are part of the match record and roll back
// with it. The functions set up gauges, points, sets, banners, popups and cut-ins; the match
// phases, the players and the modes decide when each shows.
#pragma once

#include <cstdint>

#include "engine/snd.h"
#include "engine/sprite.h"

enum { HUD_SPRITES = 64 };

// Fixed entries of the HUD sprite list, one group per display.
enum hud_sprite_index : int32_t {
    HUD_SPR_OVERLAY = 0,
    HUD_SPR_VERSUS = 1,       // 2: the versus banners
    HUD_SPR_NAMES = 3,        // 2: name plates (online)
    HUD_SPR_GAUGES = 5,       // 6: per side frame, bar, lamp
    HUD_SPR_POINTS = 11,      // 5: two digits per side and the separator
    HUD_SPR_PLATES = 16,      // 9: the score frame and eight point plates
    HUD_SPR_SETS = 25,        // 3: banner and one image per side
    HUD_SPR_SET_BANNER = 28,  // 3: banner, set number, arcade round
    HUD_SPR_BARS = 31,        // 3: frame and two bars
    HUD_SPR_WAIT = 34,        // 2: banner and blinking text
    HUD_SPR_RESULT = 36,      // 2: one result per side
    HUD_SPR_CUTIN = 38,       // 2: background and portrait
    HUD_SPR_FOCUS = 40,
    HUD_SPR_PROMPTS = 41,     // 6: three per side
    HUD_SPR_LINK = 47,        // 2: indicator and warning text
    HUD_SPR_PING = 49,        // 2: frame and text
    HUD_SPR_LAUNCHER = 51,    // 3: body, head, arm
    HUD_SPR_POPUP = 54,       // the popup at the disc
    HUD_SPR_WATCHING = 55,
    HUD_SPR_COUNTDOWN = 56,   // the ready countdown (bonus stages, lessons)
    HUD_SPR_NAME_TEXTS = 57,  // 2: the players' names on the plates (online)
    HUD_SPR_STRIPES = 59,     // the versus banner's full-screen scrolling stripes
    HUD_SPR_YOU = 60,         // the tag beside the local player's name plate (online)
};

// The stripes' texture scroll per game tick (65536 = one texture width).
enum { HUD_STRIPES_SCROLL = 1024 };

enum { HUD_NAME_CHARACTERS = 32 };

// One disc-launching machine.
struct hud_launcher_t {
    snd_instance_t walk_sound;    // null when none
    int16_t y;                    // pixels
    uint16_t target_y;
    uint8_t state;                // 0 idle, 1 walking, 2 arrived
    uint8_t delay;
};

// A launcher's serve entry, from a mode's serve list.
struct hud_serve_t {
    uint8_t mode_byte;
    uint8_t disc_state;
    uint8_t hold_ticks;
    uint8_t heading_index;
};

struct hud_t {
    sprite_t sprites[HUD_SPRITES];
    hud_launcher_t launcher;
    uint8_t cutin_side;           // the side whose power move shows
    uint8_t flash;                // flash effect ticks
    float alpha;                  // the HUD's fade: current value, target and step per tick
    float alpha_target;
    float alpha_step;
    char ping_text[8];            // "%3zu" of the last ping shown
    char names[2][HUD_NAME_CHARACTERS * 4 + 1];  // the plates' names, cut to 32 UTF-8 characters
};

struct match_ctx_t;
struct plr_t;

// Sets, fade and the per-frame draw.
void match_ui_sets_load();
void match_draw(match_ctx_t* m);
void hud_fade(match_ctx_t* m, float target, int32_t ticks);

// Displays.
void hud_intro_banner_show(match_ctx_t* m);
void hud_intro_banner_second(match_ctx_t* m);
void hud_intro_banner_fade(match_ctx_t* m, int32_t ticks);
void hud_overlay_show(match_ctx_t* m);
void hud_gauges_setup(match_ctx_t* m);
void hud_goal_plates_show(match_ctx_t* m);
void hud_goal_plates_clear(match_ctx_t* m);
void hud_points_show(match_ctx_t* m);
void hud_points_clear(match_ctx_t* m);
void hud_sets_show(match_ctx_t* m);
void hud_sets_clear(match_ctx_t* m);
void hud_set_banner_show(match_ctx_t* m);
void hud_banners_shrink(match_ctx_t* m);
void hud_bars_show(match_ctx_t* m);
void hud_bars_clear(match_ctx_t* m);
void hud_wait_banner_show(match_ctx_t* m);
void hud_final_show(match_ctx_t* m, const int32_t codes[2]);
void hud_names_show(match_ctx_t* m);
void hud_link_show(match_ctx_t* m);
void hud_ping_show(match_ctx_t* m);
void hud_watch_mark_show(match_ctx_t* m);
void hud_prompts_show(match_ctx_t* m, int32_t side);
void hud_prompts_clear(match_ctx_t* m, int32_t side);
void hud_slide_to(match_ctx_t* m, int32_t banner, float t);
// The point display at the goal: the side plate and the points digit (the match record's two
// point-display sprites).
void match_point_sprites_show(match_ctx_t* m);

// Power moves.
void hud_exmove_begin(match_ctx_t* m, const plr_t* p);
void hud_power_toss_begin(match_ctx_t* m, const plr_t* p);
void hud_cutin_background(match_ctx_t* m, const plr_t* p, int32_t kind);
void hud_focus_lines_show(hud_t* hud);

// The gauge hooks the players call.
void plr_hud_gauge_bar(const plr_t* p);
void plr_hud_gauge_full(const plr_t* p);

// The launcher of the bonus stages and lessons; its body's step gets the match record as the
// sprite's callback data.
void match_mid_sprites_setup(match_ctx_t* m, spr_callback_fn step);
void match_launch_disc(match_ctx_t* m, hud_launcher_t* launcher, const hud_serve_t* entry);
void match_launcher_tick(hud_launcher_t* launcher);
int32_t launcher_move_step(sprite_t* body, int32_t run, int32_t draw);
// The launch heading table of match_launch_disc (12 headings into side 0's half from x 336).
extern const uint8_t hud_launch_headings[12];

// Callbacks exposed for tests.
int32_t hud_gauge_bar_tick(sprite_t* s, int32_t run, int32_t draw);
int32_t hud_popup_tick(sprite_t* s, int32_t run, int32_t draw);
int32_t hud_stripes_tick(sprite_t* s, int32_t run, int32_t draw);
int32_t hud_prompt_tick(sprite_t* s, int32_t run, int32_t draw);
// The gauge bar's colour when full, by the game tick and whether the power move flags are set.
void hud_gauge_pulse_colour(uint32_t game_tick, bool power, float out[3]);
