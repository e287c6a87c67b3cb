/*
 * Creates the match record, prepares its cameras and players, and advances the whole match world
 * one tick at a time. The record and its side record come from the screen arena;
 * match_cameras_reset then publishes the record through match_current. Each call of
 * match_world_tick steps players, then disc, then catches, court sprites and the board, and ends
 * with the match flow on ticks that are not frozen. Power moves and freezes work by setting fields
 * of the record that the next tick turns into run flags. The remaining functions convert court
 * positions to layers, pixels and scales, or guard and update the match counters.
 */
#include "match/match_ctx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/stats.h"
#include "engine/tex.h"
#include "match/court.h"
#include "match/match_phase.h"
#include "match/plr.h"

match_ctx_t* match_current = nullptr;
gfx_camera_t match_court_camera;
gfx_camera_t match_camera;

namespace {

// Sort groups of the two cameras: the court camera draws the fixed backdrop groups 0 and 1, the
// match camera everything on the court from group 2 up.
constexpr uint32_t kCourtCameraGroup = 0;
constexpr uint32_t kMatchCameraGroup = 2;
constexpr int32_t kSideFigureEntries = 7;
constexpr int32_t kStatCharacter10Matches = 26;

// Which match counters and side figures a side figure's tag follows: tags 7 and 9 side 0, 8 and 10 side 1.
int32_t figure_side(uint32_t tag) { return (tag == 8 || tag == 10) ? 1 : 0; }

// Gives 0 for a tag outside 7 to 10 or an entry outside the seven; match_side_figure_animate takes
// 0 to mean that the current image stays.
uint32_t figure_image(uint32_t tag, int32_t entry) {
    if (tag < 7 || tag > 10 || entry < 0 || entry >= kSideFigureEntries) return 0;
    return content_side_figure_images[tag - 7][entry];
}

// Under scheme 3 the idle figure cycles through entries 0 to 4 once the point or set has ended, 16
// ticks each: a counter of 37 gives 37 >> 4 = 2, and at 80 the cycle restarts.
int32_t figure_entry_idle(const match_ctx_t* m, const sprite_t* s) {
    const court_t* c = court_get_current();
    int32_t level = m->zone_level[figure_side(s->tag)];
    if (c->zone_scheme == 1) return level;
    if (c->zone_scheme == 3) {
        if (m->flags & (MATCH_RESULTS_SHOWN | MATCH_POINT_OVER | MATCH_SET_BY_TIME)) return (s->owner_word[1] % 80) >> 4;
        return level;
    }
    return 0;
}

}  // namespace

bool match_watching() {
    return game_mode_get() == GAME_MODE_ONLINE && match_setup_online_get()->online.spectating != 0;
}

void match_stage_disc_finished(match_ctx_t* m, int32_t returned) {
    if (m && m->hooks && m->hooks->disc_finished) m->hooks->disc_finished(m, returned);
}

// Returns null if either allocation fails. The side record can be linked only after the memset,
// which would otherwise wipe the pointer.
match_ctx_t* match_ctx_alloc() {
    mem_arena_t* arena = &game->screen_arena;
    auto* m = static_cast<match_ctx_t*>(mem_arena_alloc(arena, sizeof(match_ctx_t), alignof(match_ctx_t)));
    if (!m) return nullptr;
    auto* side = static_cast<match_side_rec_t*>(mem_arena_alloc(arena, sizeof(match_side_rec_t), 16));
    if (!side) return nullptr;
    std::memset(m, 0, sizeof *m);
    std::memset(side, 0, sizeof *side);
    m->side_rec = side;
    return m;
}

void match_cameras_reset(match_ctx_t* m) {
    match_current = m;
    gfx_camera_init_ui(&match_court_camera, kCourtCameraGroup);
    gfx_camera_init_ui(&match_camera, kMatchCameraGroup);
    // Scaled orthographic: the zoom applies and the camera position is the canvas's centre (the
    // box projection ignored the zoom and put the court's middle at the left edge).
    match_camera.kind = GFX_PROJ_SCALED_ORTHO;
    // Matches a zoom of 0x4000, which is 1.0: match_camera_update computes 0x4000 / (960 * 16384),
    // the same 1/960.
    match_camera.fov = 1.0f / 960.0f;
    m->camera.zoom = 0x4000;
}

void match_ctx_activate(match_ctx_t* m) {
    match_cameras_reset(m);
    spr_set_load(4, "round", "fx");
    spr_seq_set_load(3, "round", "fx", nullptr);
}

// A result of -1 means the mode sets no strength, and match_cpu_player_setup then leaves the
// player's value alone. In arcade a set-up byte of 100 gives 100 >> 4 = 6.
int32_t match_cpu_strength() {
    switch (game_mode_get()) {
    case GAME_MODE_LOCAL:
    case GAME_MODE_TRAINING: return game->rules.cpu_level;
    // The set-up byte reaches 128; the computer's tables have eight rows, so 7 is the most stored.
    case GAME_MODE_ARCADE: return std::min(match_setup_get()->arcade.cpu_strength >> 4, 7);
    default: return -1;
    }
}

// The character 10 statistic is counted here and not in match_cpu_player_setup, so computer
// players set up there don't add to it.
void match_player_setup(match_ctx_t* m, int32_t side, int32_t x, int32_t y, int32_t character) {
    plr_setup(&m->players[side], x, y, side, character, m->random);
    if (character == 10) stats_increment_local(side, kStatCharacter10Matches);
}

void match_cpu_player_setup(match_ctx_t* m, int32_t side, int32_t x, int32_t y, int32_t character) {
    plr_setup(&m->players[side], x, y, side, character, m->random);
    int32_t strength = match_cpu_strength();
    if (strength >= 0) m->players[side].cpu_strength = static_cast<uint8_t>(strength);
}

// Depth runs from 0 at y_far to 256 at y_near, and y is clamped so it can't leave that range; an
// empty span gives 0 instead of a division by zero. From height 8 up the base changes from 0x6000
// to 0x8000, which puts raised objects in a separate range. Halfway across the court at height 68,
// depth is 128 and lift 60 * 2048 / 120 = 1024, giving 0x8480.
uint16_t court_layer_from_position(int32_t y, int32_t height) {
    const court_t* c = court_get_current();
    int32_t span = c->y_far - c->y_near;
    int32_t depth = span > 0 ? ((c->y_far - std::clamp<int32_t>(y, c->y_near, c->y_far)) * 256) / span : 0;
    if (height < 8) return static_cast<uint16_t>(0x6000 | (depth & 0xFFF));
    int32_t lift = height <= 128 ? ((height - 8) * 2048) / 120 : 0x700;
    return static_cast<uint16_t>(0x8000 | ((depth + lift) & 0xFFF));
}

// Positions have 14 fraction bits. Height moves only y, by half its pixels: below the cap, a z of
// 40 pixels adds 20.
void match_screen_position(int32_t x, int32_t y, int32_t z, int32_t* out_x, int32_t* out_y) {
    *out_x = x >> 14;
    *out_y = (y >> 14) + (std::min(z, static_cast<int32_t>(MATCH_HEIGHT_LIFT_MAX)) >> 14) / 2;
}

// The scale is 1.0 at 0x4000 and stops at 5.0. A height of 100 pixels gives 16384 + 14100 = 30484,
// about 1.86; 100 pixels below the floor gives 15084, about 0.92. The product is taken in 64 bits
// because 32 would overflow above roughly 929 pixels.
int32_t match_height_scale(int32_t z) {
    if (z > 0) return static_cast<int32_t>(std::min<int64_t>(0x4000 + ((int64_t{z} * 141) >> 14), 0x14000));
    if (z < 0) return static_cast<int32_t>(0x4000 - ((int64_t{-13} * z) >> 14));
    return 0x4000;
}

// Follows nearly the same curve as match_height_scale, but its factors differ slightly, so the two
// results are not bit for bit interchangeable.
float match_height_scale_f(int32_t z) {
    float zf = static_cast<float>(z) / 16384.0f;
    float s = z > 0 ? zf * 0.008641975f + 1.0f : (z < 0 ? 1.0f + zf * 0.00081018516f : 1.0f);
    return std::min(s, 5.0f);
}

namespace {
// While watching, counters read as 0 and ignore writes, so callers need no check of their own.
bool counter_kept(const match_ctx_t* m, int32_t side, int32_t n) {
    return m && !match_watching() && side >= 0 && side <= 1 && n >= 0 && n < MATCH_COUNTERS;
}
}  // namespace

uint16_t match_counter_get(const match_ctx_t* m, int32_t side, int32_t n) {
    return counter_kept(m, side, n) ? m->counters[side][n] : 0;
}

void match_counter_add(match_ctx_t* m, int32_t side, int32_t n) {
    if (counter_kept(m, side, n)) ++m->counters[side][n];
}

void match_counter_raise(match_ctx_t* m, int32_t side, int32_t n, uint16_t value) {
    if (!counter_kept(m, side, n)) return;
    uint16_t& c = m->counters[side][n];
    if (value > c) c = value;
}

void match_players_set_action(match_ctx_t* m, int32_t a, int32_t b) {
    if (m->players[0].flags & PLR_ACTIVE) m->players[0].pending_action = a;
    if (m->players[1].flags & PLR_ACTIVE) m->players[1].pending_action = b;
}

// The side is found by comparing with player 0's character, so when both players use the same one,
// side 0's slots are taken.
void match_play_side_effect(const match_ctx_t* m, sprite_t* s, int32_t character, uint32_t sequence) {
    if (!m) return;
    int32_t side = m->players[0].character == character ? 0 : 1;
    spr_init(s, PLR_FX_SET_SLOT + side, "side effect");
    spr_seq_start(s, PLR_FX_SEQ_SLOT + side, sequence);
    spr_set_callback(s, spr_anim_step_free, nullptr);
}

// The low five bits of the game tick pick the value, so the draw leaves the match's random state
// untouched. Of 32 entries, six give 1, nine give 2, nine give 3, six give 5 and two give 8. Tick
// 70 gives index 6, value 2 and level 1, which figure_entry_idle may then show.
int32_t court_draw_point_value(match_ctx_t* m) {
    static constexpr uint8_t kValues[32] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3,
                                            3, 3, 3, 5, 5, 5, 5, 5, 5, 8, 8};
    uint8_t value = kValues[game_tick_count() & 31];
    uint8_t level = value == 2 ? 1 : value == 3 ? 2 : value == 5 ? 3 : value == 8 ? 4 : 0;
    m->zone_level[0] = m->zone_level[1] = level;
    return value;
}

void match_side_figures_set_mode(match_ctx_t* m, int32_t side, int32_t mode) {
    for (int32_t entry : {COURT_SPR_FIGURE_FAR_0 + side, COURT_SPR_FIGURE_NEAR_0 + side}) {
        // The counter restarts with the mode, since mode 3 measures its blink from 0.
        m->court_sprites[entry].owner_word[0] = mode;
        m->court_sprites[entry].owner_word[1] = 0;
    }
}

void match_side_figure_animate(match_ctx_t* m, sprite_t* s) {
    if (!(s->flags & SPR_IN_USE)) return;
    int32_t& mode = s->owner_word[0];
    int32_t& counter = s->owner_word[1];
    int32_t entry = 0;
    switch (mode) {
    case 1: entry = 5; break;
    case 2: entry = 6; break;
    case 3:
        // The blink alternates entries 5 and 0 every three ticks, 5 first, for ticks 0 to 11. At
        // 12 it falls back to idle, with the counter cleared first so that an idle cycle starts at
        // its beginning.
        if (counter / 3 >= 4) {
            mode = 0;
            counter = 0;
            entry = figure_entry_idle(m, s);
        } else {
            entry = (counter / 3) & 1 ? 0 : 5;
        }
        break;
    default: entry = figure_entry_idle(m, s); break;
    }
    ++counter;
    uint32_t image = figure_image(s->tag, entry);
    if (image && image != s->image.hash) spr_set_image(s, image);
}

// Each call advances the figures' counters, and match_world_tick already animates all four, so a
// call in the same tick moves them on twice.
void match_side_sprites_update(match_ctx_t* m, int32_t side) {
    match_side_figure_animate(m, &m->court_sprites[COURT_SPR_FIGURE_FAR_0 + side]);
    match_side_figure_animate(m, &m->court_sprites[COURT_SPR_FIGURE_NEAR_0 + side]);
}

void match_hit_stop(match_ctx_t* m, int32_t ticks, int32_t flash) {
    // A zero request leaves a stop already under way unchanged; any other replaces the remaining
    // count rather than adding to it. The count is kept in 8 bits, so pass at most 255.
    if (!m || ticks == 0) return;
    m->hit_stop = static_cast<uint8_t>(ticks);
    if (flash) m->hud.flash = 1;
}

namespace {
// The flags and sides are stored before the HUD function is called. From the next evaluation in
// match_world_tick, MATCH_ACTION_FROZEN holds players, block and disc sprites, while
// MATCH_SLOW_MOTION narrows the layer mask.
void power_move_begin(match_ctx_t* m, const plr_t* p) {
    m->flags |= MATCH_SLOW_MOTION | MATCH_ACTION_FROZEN;
    m->power_side = p->side;
    m->hud.cutin_side = p->side;
}
}  // namespace

void match_super_throw_begin(match_ctx_t* m, const plr_t* p) {
    if (!m) return;
    power_move_begin(m, p);
    hud_exmove_begin(m, p);
}

void match_power_toss_begin(match_ctx_t* m, const plr_t* p) {
    if (!m) return;
    power_move_begin(m, p);
    hud_power_toss_begin(m, p);
}

void match_fx_textures_load(match_ctx_t* m) {
    if (!m->side_rec) return;
    match_fx_textures_t& t = m->side_rec->textures;
    t.dust = gfx_texture_load_cached(TEX_CLUT_DUST);
    const char* const blink[4] = {TEX_CLUT_SC_BLINK01, TEX_CLUT_SC_BLINK02, TEX_CLUT_SC_BLINK03, TEX_CLUT_SC_BLINK04};
    for (int i = 0; i < 4; ++i) t.blink[i] = gfx_texture_load_cached(blink[i]);
}

void plr_dust_drawable_init(const match_ctx_t* m, gfx_drawable_t* d) {
    gfx_drawable_set_shader(d, GFX_PROG_PALETTE);
    // Only slot 1 is filled, with 0 when the textures' record is absent; slot 0 is left as it was,
    // although the count covers both.
    d->texture[1] = m && m->side_rec ? m->side_rec->textures.dust : 0;
    d->texture_count = 2;
    d->color[3] = 0.75f;
}

int32_t match_camera_update(match_ctx_t* m) {
    const match_camera_fields_t& c = m->camera;
    // Single precision throughout, rounded once.
    float x = static_cast<float>(c.focus_x) * (1.0f / 16384.0f) + c.shake_x + c.pan_x;
    // Shake and pan affect x alone. The sum is rounded rather than its parts: a focus of 100.4
    // with a shake of 0.4 gives 101, where separate rounding would give 100.
    float y = static_cast<float>(c.height >> 14) + static_cast<float>(c.focus_y) * (1.0f / 16384.0f);
    int32_t ix = static_cast<int32_t>(roundf(x));
    int32_t iy = static_cast<int32_t>(roundf(y));
    gfx_camera_set_position(&match_camera, static_cast<float>(ix), static_cast<float>(iy), 0.0f);
    match_camera.fov = static_cast<float>(c.zoom) * (1.0f / (960.0f * 16384.0f));
    return ix;
}

void match_world_tick(match_ctx_t* m) {
    ++m->tick;
    match_stats_tick_begin(&m->side_rec->stats, m->tick);
    // Read once, so a freeze that begins during this tick takes effect on the next one.
    const int32_t frozen = m->freeze;
    const int32_t shown = scr_drawing_tick() ? 1 : 0;
    const int32_t run = !frozen;
    const int32_t run_action = !frozen && !(m->flags & MATCH_ACTION_FROZEN);
    // Set ahead of the sprite updates below, so they all run under this tick's mask.
    spr_set_layer_mask((m->flags & MATCH_SLOW_MOTION) ? MATCH_LAYER_MASK_SLOW : 0xFFFF);
    gfx_camera_submit(&match_court_camera);
    gfx_camera_submit(&match_camera);
    spr_update(&m->lone, run, shown);
    for (plr_t& p : m->players) plr_tick(m, &p, run_action, shown);
    spr_array_update(m->block, MATCH_BLOCK_SPRITES, run_action, shown);
    // The disc step and the random step get no run flag and are called on frozen ticks too, so the
    // generator advances once here per world tick.
    disc_tick(m, &m->disc);
    rnd_lfsr_next(&m->random);
    spr_array_update(m->disc_sprites, MATCH_DISC_SPRITES, run_action, shown);
    // Catches are tested after players and disc have stepped, so both are at this tick's
    // positions.
    if ((m->disc.flags & DISC_CATCHABLE) && m->disc.state != 1)
        for (plr_t& p : m->players)
            if (p.flags & PLR_ACTIVE) plr_check_catch(&p, &m->disc);
    for (int32_t entry : {COURT_SPR_FIGURE_FAR_0, COURT_SPR_FIGURE_NEAR_0, COURT_SPR_FIGURE_FAR_1, COURT_SPR_FIGURE_NEAR_1})
        match_side_figure_animate(m, &m->court_sprites[entry]);
    const court_traits_t* traits = court_traits_current();
    if (traits->floor_lights) court_lights_update(m, run, shown);
    if (traits->swinging_nets && run_action) court_obstacles_move(m);
    spr_array_update(m->court_sprites, COURT_SPRITES, run, shown);
    if (m->court_objects.layout) spr_array_update(m->court_objects.layout, m->court_objects.layout_count, run, shown);
    if (!frozen) dmx_update(m);
    // Uploaded even when frozen; only the board's update stops.
    dmx_texture_upload(&m->board);
    spr_array_update(m->player_fx_rest, 4, run, shown);
    // The shared interface layer is stepped by the frame composition, not here.
    if (!frozen) match_flow_tick(m);
}
