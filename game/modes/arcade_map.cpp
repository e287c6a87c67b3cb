/*
 * Runs the map between ladder stages as a state machine, one step a tick. A fresh ladder starts
 * with a slow intro zoom, a return from a stage with a quick zoom out and, if it was cleared, a
 * banner; both then pass through a prepare step that advances the ladder and builds the panel
 * before the player chooses a branch. The chosen branch, the current marker and the target marker
 * tie the camera, the markers and the panel together. On exit the choice is written to the ladder
 * record and the game state for the next screen.
 */
#include "modes/arcade_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/content_keys_arcade.h"
#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/mem.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "modes/arcade_bonus.h"
#include "modes/menu_main.h"
#include "modes/mode_match.h"

namespace {

enum { MUSIC_INTRO = 369, MUSIC_CHOOSING = 370, CUE_CLEARED = 333, CUE_CONFIRM = 328, CUE_MOVE = 329 };
constexpr int32_t INTRO_TICKS = 180, RETURN_TICKS = 20, TRAVEL_TICKS = 16, SLIDE_TICKS = 64, CONFIRM_FADE_TICK = 39,
                  CONFIRM_TICKS = 40, PULSE_REST = 150, BACKDROP_REST = 90, FIGURE_GROW = 5, FIGURE_SWAP = 10;
enum { MAP_SLOT = 1 };
constexpr float kIntroX = 2048.0f, kIntroY = -1064.0f;
constexpr float kMapScale = 6.25f;
constexpr float kMarkerScale = 0.6f, kMarkerRest = 0.5f;
constexpr uint16_t kMapLayer = 0x2100, kMarkerLayer = 0x2101, kFigureLayer = 0x2102;
const float kWhite[4] = {1, 1, 1, 1}, kBlack[4] = {0, 0, 0, 1};

match_setup_arcade_t& ladder() { return match_setup_get()->arcade; }

// The result indexes arcade_markers directly, so a court outside 0..12 falls back to marker 0.
int32_t marker_of(int32_t court) { return court >= 0 && court <= 12 ? arcade_court_markers[court] : 0; }
float marker_cam_x(int32_t m) { return arcade_markers[m].camera_x; }
float marker_cam_y(int32_t m) { return arcade_markers[m].camera_y; }

// ---- sprite callbacks ----

// The marked marker: grows by 5 % a tick to full size, shrinks by 0.05 a tick to 0.8, twice, then
// rests 150 ticks. owner[0] phase (0 grow, 1 shrink, 2 rest), owner[1] pulses, owner_word[0] rest.
int32_t arcade_map_marker_pulse_cb(sprite_t* s, int32_t, int32_t) {
    float scale = s->scale_x;
    switch (s->owner[0]) {
    case 0:
        // From 0.8 this takes five ticks: 0.84, 0.882, 0.926, 0.972, then 1.0. The clamp makes the
        // end test reliable despite rounding.
        scale = std::min(scale * 1.05f, 1.0f);
        if (scale >= 1.0f) s->owner[0] = 1;
        break;
    case 1:
        scale = std::max(scale - 0.05f, 0.8f);
        // The first shrink makes the pulse count 1 and grows again; the second makes it 2 and
        // rests.
        if (scale <= 0.8f) s->owner[0] = ++s->owner[1] < 2 ? 0 : 2;
        break;
    default:
        if (++s->owner_word[0] >= PULSE_REST) s->owner[0] = s->owner[1] = 0, s->owner_word[0] = 0;
        break;
    }
    spr_set_scale(s, scale);
    return 0;
}

// The opponent on the marker: grows in over 5 ticks, swaps its two images every 10 ticks and
// shrinks out over 5 ticks once owner[0] is set. owner_word[0] ticks, owner[1] the shrink's
// ticks, owner[2] the character.
int32_t arcade_map_opponent_cb(sprite_t* s, int32_t, int32_t) {
    int32_t& t = s->owner_word[0];
    ++t;
    // Growing gives 0.2 on the first tick and 1.0 on the fifth; shrinking gives 0.8 on its first
    // and 0 on its fifth, after which the sprite is hidden.
    const float grow = s->owner[0] ? std::max(0.0f, 1.0f - float(s->owner[1]++ + 1) / float(FIGURE_GROW))
                                   : std::min(1.0f, float(t) / float(FIGURE_GROW));
    spr_set_scale(s, grow);
    if (s->owner[0] && grow <= 0.0f) spr_set_visible(s, 0);
    const int32_t character = s->owner[2];
    spr_set_image(s, content_map_figure(character, (t / FIGURE_SWAP) & 1));
    return 0;
}

// Panel parts: slide from 640 px to the right of their place over 64 ticks (owner_word[0] the
// tick, owner_word[1] the place's x).
int32_t arcade_map_slide_in_cb(sprite_t* s, int32_t, int32_t) {
    // The tick stops at 64, which holds the part in place. The squared remainder slows the slide
    // towards its end: the offset is 640 px at the start, 160 at tick 32 and 0 at tick 64.
    int32_t& t = s->owner_word[0];
    if (t < SLIDE_TICKS) ++t;
    const float left = 1.0f - float(t) / float(SLIDE_TICKS);
    spr_set_position(s, float(s->owner_word[1]) + 640.0f * left * left, s->y);
    return 0;
}

// Branch arrows: slide in, then blink every 16 ticks.
int32_t arcade_map_arrow_cb(sprite_t* s, int32_t run, int32_t draw) {
    arcade_map_slide_in_cb(s, run, draw);
    // The blink follows the game tick, not the sprite's own, so both arrows blink together. The
    // slide's counter, advanced by the call above, holds it back until they have arrived.
    spr_set_alpha(s, s->owner_word[0] >= SLIDE_TICKS && (game_tick_count() / 16) & 1 ? 0.4f : 1.0f);
    return 0;
}

// Slides in like the other parts, but blinks every 20 ticks from the start, during the slide as
// well.
int32_t arcade_map_bonus_icon_cb(sprite_t* s, int32_t run, int32_t draw) {
    arcade_map_slide_in_cb(s, run, draw);
    spr_set_alpha(s, (game_tick_count() / 20) & 1 ? 0.6f : 1.0f);
    return 0;
}

// 0.8 down to 0.5 by 0.004 a tick, 90 ticks of rest, back up to 0.8, over and over (owner[0]
// phase: 0 down, 1 rest, 2 up; owner_word[0] rest ticks).
int32_t arcade_map_backdrop_pulse_cb(sprite_t* s, int32_t, int32_t) {
    // The alpha itself is the state carried between ticks. Down or up takes about 0.3 / 0.004 = 75
    // ticks, so with the rest a full cycle is about 240.
    float a = s->drawable.color[3];
    switch (s->owner[0]) {
    case 0:
        a = std::max(0.5f, a - 0.004f);
        if (a <= 0.5f) s->owner[0] = 1, s->owner_word[0] = 0;
        break;
    case 1:
        if (++s->owner_word[0] >= BACKDROP_REST) s->owner[0] = 2;
        break;
    default:
        a = std::min(0.8f, a + 0.004f);
        if (a >= 0.8f) s->owner[0] = 0;
        break;
    }
    spr_set_alpha(s, a);
    return 0;
}

// ---- panel ----

sprite_t* panel_image(arcade_map_t* d, int32_t& n, uint32_t hash, int16_t x, int16_t y, int16_t depth, spr_callback_fn cb) {
    // Adds a menu image that slides in and records it in d->panel, the list panel_clear frees
    // from. The place's x is kept in owner_word[1] because the slide overwrites the sprite's own x
    // every tick. Returns null if the menu gives no sprite.
    sprite_t* s = ui_menu_add_image(ui_layer(), {x, y, depth}, {MAP_SLOT, hash});
    if (!s) return nullptr;
    s->owner_word[0] = 0;
    s->owner_word[1] = x;
    spr_set_callback(s, cb ? cb : arcade_map_slide_in_cb, nullptr);
    if (n < MAP_PANEL_SPRITES) d->panel[n++] = s;
    return s;
}

sprite_t* panel_text(arcade_map_t* d, int32_t& n, int16_t x, int16_t y, uint16_t size, uint8_t align, uint32_t preset,
                     const char* text) {
    // Works on a copy, so the size, alignment and preset set here do not leak into the shared
    // button style.
    ui_text_style_t st = ui_button_style;
    st.size = size;
    st.align = align;
    st.preset = preset;
    sprite_t* s = ui_menu_add_text_at(ui_layer(), ui_pack_position(x, y), &st, text);
    if (!s) return nullptr;
    s->owner_word[0] = 0;
    s->owner_word[1] = x;
    spr_set_callback(s, arcade_map_slide_in_cb, nullptr);
    if (n < MAP_PANEL_SPRITES) d->panel[n++] = s;
    return s;
}

// Clears each pointer as it frees, so a second call does nothing. The opponent's portrait and name
// point at sprites also held in d->panel; they are only reset here, never freed on their own.
void panel_clear(arcade_map_t* d) {
    for (sprite_t*& s : d->panel)
        if (s) spr_free(s), s = nullptr;
    for (sprite_t*& s : d->gauge)
        if (s) spr_free(s), s = nullptr;
    d->opponent_portrait = d->opponent_name = nullptr;
}

const char kStageNumbers[5][2] = {"1", "2", "3", "4", "5"};

// Rebuilds the whole panel for the current stage kind. options_rebuild has to run first, because
// the opponent's portrait and name are looked up from the chosen option.
void arcade_map_panel_build(arcade_map_t* d) {
    panel_clear(d);
    match_setup_arcade_t& a = ladder();
    int32_t n = 0;
    // One dark panel under every part, the arrows included, within the screen.
    panel_image(d, n, IMG_MAP_PANEL, 1616, 728, 200, nullptr);
    panel_image(d, n, content_map_portrait(d->character), 1420, 900, 201, nullptr);
    ui_placement_t gauge = {1616, 760, 202};
    // The gauge takes a fraction, with 50000 as full: a bonus of 25000 shows half.
    ui_gauge_create(d->gauge, ui_layer(), &gauge, float(a.bonus_gauge) / 50000.0f);
    // The digits are written to buffers in the ladder record, which outlive this call, unlike a
    // local array.
    std::snprintf(a.score_text, sizeof a.score_text, "%d", static_cast<int32_t>(a.score));
    std::snprintf(a.credits_text, sizeof a.credits_text, "%d", a.credits);
    panel_text(d, n, 1500, 960, 40, 1, 8, loc_get(TXT_MAP_SCORE));
    panel_text(d, n, 1860, 960, 48, 2, 3, a.score_text);
    panel_text(d, n, 1500, 900, 40, 1, 8, loc_get(TXT_MAP_CREDITS));
    panel_text(d, n, 1860, 900, 48, 2, 3, a.credits_text);
    const int32_t kind = a.stage_kind;
    if (kind <= ARCADE_KIND_LAST_MATCH) {
        panel_text(d, n, 1420, 640, 40, 1, 8, loc_get(TXT_MAP_STAGE));
        // The number counts matches, not ladder positions: the fourth position, after the first
        // bonus stage, has kind 2 and shows 3.
        panel_text(d, n, 1600, 640, 64, 1, 3, kStageNumbers[std::clamp(kind, 0, 4)]);
        const int32_t opponent = d->options[d->branch].opponent;
        d->opponent_portrait = panel_image(d, n, content_map_portrait(opponent), 1460, 520, 201, nullptr);
        d->opponent_name = panel_text(d, n, 1560, 520, 48, 1, 3, arcade_short_names[opponent]);
        // The last match has a single option, so it gets no arrows.
        if (kind < ARCADE_KIND_LAST_MATCH) {
            panel_image(d, n, IMG_MAP_ARROW_LEFT, 1380, 520, 203, arcade_map_arrow_cb);
            panel_image(d, n, IMG_MAP_ARROW_RIGHT, 1880, 520, 203, arcade_map_arrow_cb);
        }
    } else {
        panel_image(d, n, IMG_MAP_BONUS_PANEL, 1600, 620, 201, arcade_map_bonus_icon_cb);
        panel_image(d, n, kind == ARCADE_KIND_BONUS_1 ? IMG_MAP_BONUS_TITLE_1 : IMG_MAP_BONUS_TITLE_2, 1600, 520, 202,
                    nullptr);
    }
}

// ---- markers ----

void show_figure(arcade_map_t* d) {
    sprite_t* f = &d->figure;
    const int32_t opponent = d->options[d->branch].opponent;
    // Bonus stages have opponent -1, which has no figure to look up.
    if (opponent < 0) {
        spr_set_visible(f, 0);
        return;
    }
    spr_init_image(f, MAP_SLOT, content_map_figure(opponent, 0));
    spr_set_layer(f, kFigureLayer);
    spr_set_position(f, arcade_markers[d->current].sprite_x, arcade_markers[d->current].sprite_y + 140.0f);
    f->owner[2] = static_cast<uint8_t>(opponent);
    // Starts at nothing, since the callback grows the figure from its first tick.
    spr_set_scale(f, 0.0f);
    spr_set_callback(f, arcade_map_opponent_cb, nullptr);
}

// Marks the current marker and shows the chosen option's opponent. d->current has to be that
// option's marker already, and the panel has to be built, as its portrait and name are changed in
// place. On a bonus stage both are left alone and the figure is hidden.
void arcade_map_select_marker(arcade_map_t* d) {
    sprite_t* m = &d->markers[d->current];
    spr_set_image(m, IMG_MAP_MARKER_CURRENT);
    m->owner[0] = m->owner[1] = 0;
    m->owner_word[0] = 0;
    // 0.8 is the low end of the pulse, so phase 0 starts growing from there without a jump.
    spr_set_scale(m, 0.8f);
    spr_set_callback(m, arcade_map_marker_pulse_cb, nullptr);
    const arcade_option_t& o = d->options[d->branch];
    if (o.opponent >= 0) {
        if (d->opponent_portrait) spr_set_image(d->opponent_portrait, content_map_portrait(o.opponent));
        if (d->opponent_name) spr_set_text(d->opponent_name, arcade_short_names[o.opponent]);
    }
    show_figure(d);
}

// Undoes arcade_map_select_marker. It works on d->current, so call it before the current marker
// changes. The callback is removed first, or the pulse would go on overwriting the rest scale.
void marker_unmark(arcade_map_t* d) {
    sprite_t* m = &d->markers[d->current];
    spr_set_callback(m, nullptr, nullptr);
    spr_set_image(m, IMG_MAP_MARKER);
    spr_set_scale(m, kMarkerRest);
    d->figure.owner[0] = 1;  // the figure shrinks out
    d->figure.owner[1] = 0;
}

// Guarantees at least one option and a branch within the count, so options[branch] can be read
// without a check. A branch of 1 carried over to a bonus stage, which has one option, becomes 0.
void options_rebuild(arcade_map_t* d) {
    d->option_count = arcade_map_node_options(ladder().stage_kind, d->options);
    if (d->option_count < 1) d->options[0] = {0, 0}, d->option_count = 1;
    if (d->branch >= d->option_count) d->branch = 0;
}

// Every state counts its own ticks from 0, so change state through here rather than by setting
// d->state.
void enter(arcade_map_t* d, int32_t state) {
    d->state = state;
    d->ticks = 0;
}

// Enters the prepare state rather than choosing directly, so the ladder is advanced and the panel
// built on the next tick, before any input is read.
void go_choosing(arcade_map_t* d) {
    enter(d, MAP_PREPARE);
    ui_hint_set(ui_layer(), 0, 5, loc_get(TXT_MAP_QUIT_QUIT));
    ui_hint_set(ui_layer(), 1, 4, loc_get(TXT_MENU_SELECT));
}

// A stage result of 1 moves the ladder on and sends the camera to the new stage; any other result
// offers the same stage again. It must run once per visit: the result stays 1 until the exit
// clears it, and a second run would skip a stage. Both paths therefore leave this state at once.
void prepare(arcade_map_t* d) {
    match_setup_arcade_t& a = ladder();
    if (a.stage_result == 1) {
        // Stops at the last position, 6, so the lookup in the stage table stays in range.
        if (a.stage_counter + 1 < ARCADE_STAGES) ++a.stage_counter;
        a.stage_kind = arcade_stage_kinds[a.stage_counter];
        // Bonus stages do not raise the strength. The four matches after the first do, so a start
        // of 48 gives 48 + 4 x 8 = 80 in the last match.
        if (a.stage_kind <= ARCADE_KIND_LAST_MATCH)
            a.cpu_strength = static_cast<uint8_t>(std::min(a.cpu_strength + ARCADE_STRENGTH_STEP, int32_t(ARCADE_STRENGTH_MAX)));
        d->branch = 0;
        options_rebuild(d);
        arcade_map_panel_build(d);
        // d->current is still the marker of the cleared stage here; it changes only when the
        // travel ends.
        marker_unmark(d);
        d->target = marker_of(d->options[0].court);
        enter(d, MAP_TRAVEL);
    } else {
        options_rebuild(d);
        arcade_map_panel_build(d);
        arcade_map_select_marker(d);
        enter(d, MAP_CHOOSING);
    }
    snd_music_play(MUSIC_CHOOSING);
}

void arcade_map_quit_event(ui_menu_t* popup, uint64_t event, void* user) {
    auto* d = static_cast<arcade_map_t*>(user);
    const uint32_t kind = ui_event_kind(event);
    // Item 1 is the quit entry. It has to be tested before the general case below, where the
    // continue entry and back merely close the popup.
    if (kind == UI_EVENT_CONFIRMED && ui_event_item(event) == 1) {
        if (d) d->exit_code = MAP_EXIT_QUIT;
        popup->active = 0;
    } else if (kind == UI_EVENT_CONFIRMED || kind == UI_EVENT_BACK) {
        popup->active = 0;
    }
}

void choose(arcade_map_t* d) {
    // While the popup is open the map ignores the pads, or a confirm meant for the popup would
    // also start the stage.
    if (ui_layer()->child) return;
    if (scr_pressed_any() & UI_PAD_BACK) {
        const char* const entries[2] = {loc_get(TXT_MAP_QUIT_CONTINUE), loc_get(TXT_MAP_QUIT_QUIT)};
        ui_popup_choice(ui_layer(), &d->popup, loc_get(TXT_MAP_QUIT_TITLE), entries, 2, arcade_map_quit_event);
        ui_hint_set(&d->popup, 3, 4, loc_get(TXT_MENU_SELECT));
        return;
    }
    // Back is taken from any pad, but confirm and left or right only from the local player's side.
    const uint32_t pressed = game->pads[ladder().local_side & 1].pressed;
    if (pressed & UI_PAD_CONFIRM) {
        enter(d, MAP_CONFIRMED);
        snd_music_stop();
        ui_menu_cue(CUE_CONFIRM);
        return;
    }
    if (!(pressed & (UI_PAD_LEFT | UI_PAD_RIGHT)) || ladder().stage_kind >= ARCADE_KIND_LAST_MATCH || d->option_count < 2)
        return;
    // With just two options, left and right do the same: switch to the other one.
    d->branch = 1 - d->branch;
    d->target = marker_of(d->options[d->branch].court);
    // Branches that share a marker need no travel; only the opponent shown is refreshed.
    if (d->target == d->current) {
        arcade_map_select_marker(d);
        return;
    }
    marker_unmark(d);
    ui_menu_cue(CUE_MOVE);
    enter(d, MAP_TRAVEL);
}

void step(arcade_map_t* d) {
    // Counting from 1 makes the last tick of a move give a fraction of exactly 1, so the camera
    // ends on its goal.
    const float t = float(d->ticks + 1);
    switch (d->state) {
    case MAP_INTRO: {
        const float f = t / float(INTRO_TICKS);
        // Zooms from 0.5 to 1.0 while the camera moves to the marker; halfway, at tick 90, the
        // zoom is 0.75.
        d->zoom = (1.0f + f) / 2.0f;
        d->cam_x = kIntroX + (marker_cam_x(d->current) - kIntroX) * f;
        d->cam_y = kIntroY + (marker_cam_y(d->current) - kIntroY) * f;
        if (++d->ticks >= INTRO_TICKS) go_choosing(d);
        break;
    }
    case MAP_RETURN:
        d->zoom = 4.0f - 0.15f * t;
        if (++d->ticks < RETURN_TICKS) break;
        // 4.0 - 0.15 x 20 is 1.0 already; setting it drops the rounding error before the later
        // states build on it.
        d->zoom = 1.0f;
        if (ladder().stage_result == 1) {
            ui_menu_cue(CUE_CLEARED);
            d->banner = ui_menu_add_image(ui_layer(), {int16_t(960 + 3840), 540, 220}, {MAP_SLOT, IMG_MAP_CLEARED});
            enter(d, MAP_BANNER);
        } else {
            go_choosing(d);
        }
        break;
    case MAP_BANNER: {
        // x is the distance from the centre. From 3840 it moves 96 a tick and lands on 0 after 40
        // ticks, creeps 1 px a tick to -30, then speeds off to the left. The start is a multiple
        // of 96, which is what makes it land on 0; another start would cut the slow part short or
        // miss it. Without a sprite, -2000 ends the state on its first tick.
        float x = d->banner ? d->banner->x - 960.0f : -2000.0f;
        x -= std::fabs(x) < 30.0f ? 1.0f : 96.0f;
        if (d->banner) spr_set_position(d->banner, 960.0f + x, d->banner->y);
        if (x < -1920.0f) {
            if (d->banner) spr_free(d->banner), d->banner = nullptr;
            go_choosing(d);
        }
        break;
    }
    case MAP_PREPARE: prepare(d); break;
    case MAP_CHOOSING: choose(d); break;
    case MAP_TRAVEL: {
        const float f = t / float(TRAVEL_TICKS);
        d->cam_x = marker_cam_x(d->current) + (marker_cam_x(d->target) - marker_cam_x(d->current)) * f;
        d->cam_y = marker_cam_y(d->current) + (marker_cam_y(d->target) - marker_cam_y(d->current)) * f;
        if (++d->ticks < TRAVEL_TICKS) break;
        // The target has to become current before the call below, which marks d->current.
        d->current = d->target;
        arcade_map_select_marker(d);
        enter(d, MAP_CHOOSING);
        break;
    }
    case MAP_CONFIRMED:
        d->zoom += 0.02f;
        // The fade starts on the state's 40th tick and is first polled on the 41st, so the map
        // stays until the iris has closed.
        if (d->ticks == CONFIRM_FADE_TICK) ui_fade_start(UI_FADE_IRIS_OUT);
        if (++d->ticks > CONFIRM_TICKS && !ui_fade_busy()) d->exit_code = MAP_EXIT_STAGE;
        break;
    default: break;
    }
}

int32_t arcade_map_init(screen_inst_t* inst) {
    auto* d = static_cast<arcade_map_t*>(scr_alloc_data(inst, sizeof(arcade_map_t)));
    if (!d) return 0;
    scr_log_start("arcade_map");
    ui_sets_load();
    spr_set_load(MAP_SLOT, "menu", "arcade_map");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    // Keep this in step with choose(), which takes its input from the pads, not from the menu's
    // cursor.
    layer->cursor_pad[0] = layer->cursor_pad[1] = 0;  // the map reads the pads itself
    layer->user = d;
    ui_background_set(UI_BG_NONE);
    const match_setup_arcade_t& a = ladder();
    d->character = game->character[a.local_side & 1];
    spr_init_image(&d->backdrop, MAP_SLOT, IMG_MAP_BACKDROP);
    spr_set_position(&d->backdrop, 960, 540);
    spr_set_scale_xy(&d->backdrop, 7.5f, 4.22f);
    spr_set_layer(&d->backdrop, 0x1000 | 199);
    spr_set_alpha(&d->backdrop, 0.8f);
    spr_set_callback(&d->backdrop, arcade_map_backdrop_pulse_cb, nullptr);
    gfx_camera_init_ui(&d->camera, 2);
    d->camera.kind = GFX_PROJ_SCALED_ORTHO;
    spr_init_image(&d->map, MAP_SLOT, IMG_MAP);
    spr_set_position(&d->map, 2005, -1030);
    spr_set_scale(&d->map, kMapScale);
    spr_set_layer(&d->map, kMapLayer);
    for (int32_t i = 0; i < ARCADE_MARKERS; ++i) {
        sprite_t* m = &d->markers[i];
        spr_init_image(m, MAP_SLOT, IMG_MAP_MARKER);
        spr_set_position(m, arcade_markers[i].sprite_x, arcade_markers[i].sprite_y);
        spr_set_scale(m, kMarkerScale);
        spr_set_layer(m, kMarkerLayer);
    }
    d->branch = a.branch & 1;
    options_rebuild(d);
    // The stage kind has not been advanced yet, so after a stage this is the marker of the one
    // just played, where the return zoom begins.
    d->current = d->target = marker_of(d->options[d->branch].court);
    d->zoom = 0.5f;
    d->cam_x = kIntroX;
    d->cam_y = kIntroY;
    // Any result other than 0 means a stage was just played: begin close up on its marker instead
    // of with the intro.
    if (a.stage_result != 0) {
        d->cam_x = marker_cam_x(d->current);
        d->cam_y = marker_cam_y(d->current);
        d->zoom = 4.0f;
        enter(d, MAP_RETURN);
    } else {
        snd_music_play(MUSIC_INTRO);
        enter(d, MAP_INTRO);
    }
    ui_fade_reverse();
    // White lasts only for the map; the exit sets black again.
    gfx_set_clear_color(kWhite);
    return 1;
}

int32_t arcade_map_update(screen_inst_t* inst) {
    auto* d = static_cast<arcade_map_t*>(scr_get_data(inst));
    // Once an exit is chosen the state stands still, but sprites and camera are still submitted
    // for this last tick.
    if (d->exit_code == MAP_EXIT_NONE) step(d);
    const int32_t draw = scr_drawing_tick();
    spr_update(&d->backdrop, 1, draw);
    spr_update(&d->map, 1, draw);
    spr_array_update(d->markers, ARCADE_MARKERS, 1, draw);
    spr_update(&d->figure, 1, draw);
    gfx_camera_set_position(&d->camera, d->cam_x, d->cam_y + 100.0f, 0.0f);
    gfx_camera_set_fov(&d->camera, d->zoom / 960.0f);
    gfx_camera_submit(&d->camera);
    return d->exit_code != MAP_EXIT_NONE ? 1 : 0;
}

int32_t arcade_map_exit(screen_inst_t* inst) {
    auto* d = static_cast<arcade_map_t*>(scr_get_data(inst));
    match_setup_arcade_t& a = ladder();
    // Quitting leaves the ladder's branch and result as they are; only a chosen stage writes them.
    if (!d || d->exit_code == MAP_EXIT_QUIT) {
        scr_set_next(&menu_main_screen);
    } else {
        const arcade_option_t& o = d->options[d->branch];
        // The branch is saved so that the next visit to the map can find the marker of the stage
        // played.
        a.branch = static_cast<uint8_t>(d->branch);
        a.stage_result = 0;
        game->court = o.court;
        if (a.stage_kind == ARCADE_KIND_BONUS_1) {
            scr_set_next(&arcade_disc_attack_screen);
        } else if (a.stage_kind == ARCADE_KIND_BONUS_2) {
            scr_set_next(&arcade_dog_distance_screen);
        } else {
            // The opponent goes on the side the player is not on. Bonus stages skip this, as their
            // opponent is -1. Court and character are both set before the match is started.
            game->character[(a.local_side & 1) ^ 1] = o.opponent;
            mode_match_start();
        }
    }
    gfx_set_clear_color(kBlack);
    ui_menu_reset(ui_layer());
    spr_set_unload(MAP_SLOT);
    // d lies in the screen's data, so everything needed from it is read before the arena is reset.
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t arcade_map_screen = {arcade_map_init, arcade_map_update, arcade_map_exit};

// Gives the same view the update hands to the camera, the 100 added to y included; change both
// together.
void arcade_map_view(const arcade_map_t* d, float* x, float* y, float* zoom) {
    *x = d->cam_x;
    *y = d->cam_y + 100.0f;
    *zoom = d->zoom;
}
