/*
 * Sets up a ladder and runs the opening screen in front of it. The opening counts ticks while its
 * sprites drift past one another, fades out, and on exit draws the new ladder before naming the
 * map as the next screen. Route and opponents both come from one 16-bit seed and are kept in the
 * set-up record, where the map later looks up a stage's courts and opponents by stage kind and
 * branch.
 */
#include "modes/arcade_ladder.h"

#include <initializer_list>

#include "engine/content_keys_arcade.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/mem.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "modes/arcade_map.h"

const int32_t arcade_stage_kinds[ARCADE_STAGES] = {0, 1, ARCADE_KIND_BONUS_1, 2, 3, ARCADE_KIND_BONUS_2, 4};
// Stage kind 3, branch 1 reads index 2 x 3 + 1 = 7: court 10 on route 0, court 7 on route 1.
const uint8_t arcade_route_courts[2][ARCADE_ROUTE_COURTS] = {{1, 2, 6, 4, 9, 7, 0, 10, 3}, {0, 1, 9, 2, 6, 4, 10, 7, 8}};
// Courts may share a marker: 0 and 5 use marker 0, 1 and 12 marker 1, 6 and 11 marker 5.
const uint8_t arcade_court_markers[13] = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 5, 1};
const arcade_marker_t arcade_markers[ARCADE_MARKERS] = {
    {1760, -1495, 1750, -1360}, {2440, -1694, 2437, -1569}, {3165, -1230, 2900, -1248}, {1080, -1783, 1110, -1642},
    {1395, -1010, 1375, -1175}, {1070, -1275, 1240, -1406}, {2220, -740, 2202, -640},   {1960, -1207, 1950, -1064},
    {1800, -710, 1916, -866},   {2040, -414, 2040, -620},
};
const uint8_t arcade_start_strength[3] = {16, 48, 80};
const char* const arcade_short_names[ARCADE_CHARACTERS] = {
    "G.TARVO", "R.HELMI", "B.OBURN", "H.DRAVIK", "O.FENWYR", "T.KESU", "O.ARVEL",
    "Q.ZOLT",  "E.VELISA", "Y.UL",   "ROVEX",    "N.SEFA",   "K.RZ51", "M.VANTOREK",
};

int32_t arcade_map_node_options(int32_t kind, arcade_option_t out[2]) {
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    if (kind == ARCADE_KIND_BONUS_1 || kind == ARCADE_KIND_BONUS_2) {
        out[0] = {kind == ARCADE_KIND_BONUS_1 ? ARCADE_COURT_DISC_ATTACK : ARCADE_COURT_DOG_DISTANCE, -1};
        return 1;
    }
    // An unknown kind returns 0 and leaves out untouched, so the caller has to check the count.
    if (kind < 0 || kind > ARCADE_KIND_LAST_MATCH) return 0;
    const int32_t count = kind < ARCADE_KIND_LAST_MATCH ? 2 : 1;
    // Court and opponent share the index, so each branch has its own opponent: kind 2 reads
    // entries 4 and 5, the last match entry 8 alone.
    for (int32_t i = 0; i < count; ++i) out[i] = {arcade_route_courts[a.route & 1][2 * kind + i], a.opponents[2 * kind + i]};
    return count;
}

void arcade_ladder_setup() {
    match_setup_arcade_t& a = match_setup_get()->arcade;
    uint16_t seed = static_cast<uint16_t>(game_tick_count());
    // An LFSR cannot leave the all-zero state, and the low 16 bits of the tick count are zero once
    // every 65536 ticks.
    if (seed == 0) seed = ARCADE_DEFAULT_SEED;
    a.route = seed & 1;
    a.score = 0;
    a.bonus_gauge = 0;
    // The clamp keeps the table index in range and the credits from going below zero: 2, 1 or 0
    // for difficulty 0, 1 or 2.
    const uint8_t difficulty = a.difficulty > 2 ? 2 : a.difficulty;
    a.credits = static_cast<uint8_t>(2 - difficulty);
    a.stage_kind = 0;
    a.seed = static_cast<int16_t>(seed);
    a.cpu_strength = arcade_start_strength[difficulty];
    game->rules.time_limit = 90;
    game->rules.points = 15;
    game->rules.sets = 2;
    // Characters 10 and 11 are never opponents, nor is the player's own character.
    const int32_t own = game->character[a.local_side & 1];
    // Holds 11 entries, or all 12 when the player is character 10 or 11; either way enough for the
    // nine opponents.
    uint8_t pool[12];
    int32_t n = 0;
    for (int32_t c : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13})
        if (c != own) pool[n++] = static_cast<uint8_t>(c);
    rnd_lfsr_t r = seed;
    // Shuffles from the end: swaps a random entry of the first size into the last place, then
    // shrinks the range. The unsigned cast keeps the index from being negative.
    for (int32_t size = n; size >= 1; --size) {
        const int32_t i = static_cast<uint16_t>(rnd_lfsr_next(&r)) % size;
        const uint8_t t = pool[i];
        pool[i] = pool[size - 1];
        pool[size - 1] = t;
    }
    for (int32_t i = 0; i < 9; ++i) a.opponents[i] = pool[i];
}

namespace {

enum { OPENING_JINGLE = 393, OPENING_TICKS = 240 };

void place(sprite_t* s, uint32_t hash, float x, float y, uint32_t depth) {
    spr_init_image(s, 1, hash);
    spr_set_position(s, x, y);
    spr_set_layer(s, static_cast<uint16_t>(0x1000 | depth));
}

int32_t arcade_opening_init(screen_inst_t* inst) {
    auto* d = static_cast<arcade_opening_t*>(scr_alloc_data(inst, sizeof(arcade_opening_t)));
    if (!d) return 0;
    scr_log_start("arcade_opening");
    ui_sets_load();
    spr_set_load(1, "menu", "arcade_opening");
    ui_menu_reset(ui_layer());
    ui_background_set(UI_BG_NONE);
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    place(&d->backdrop, IMG_OPEN_BACKDROP, 960, 540, 249);
    spr_set_scale(&d->backdrop, 2.2f);
    spr_init_text(&d->title, 0, 400, 1, loc_get(TXT_OPEN_TITLE));
    spr_set_position(&d->title, 2020, 740);
    spr_set_layer(&d->title, 0x10FF);
    place(&d->layers[0], IMG_OPEN_LAYER_0, -200, 540, 251);
    place(&d->layers[1], IMG_OPEN_LAYER_1, -300, 400, 252);
    place(&d->picture, content_open_picture(game->character[a.local_side & 1]), -300, 540, 253);
    place(&d->frame, IMG_OPEN_FRAME, 960, 64, 254);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    ui_menu_cue(OPENING_JINGLE);
    return 1;
}

// Backdrop and layers drift at different speeds for depth; the title crosses at 25 px a tick, from
// 2020 to -3980 by tick 240.
int32_t arcade_opening_update(screen_inst_t* inst) {
    auto* d = static_cast<arcade_opening_t*>(scr_get_data(inst));
    ++d->ticks;
    spr_set_position(&d->title, d->title.x - 25.0f, d->title.y);
    spr_set_position(&d->backdrop, d->backdrop.x - 0.75f, d->backdrop.y);
    spr_set_position(&d->layers[0], d->layers[0].x + 0.5f, d->layers[0].y);
    spr_set_position(&d->layers[1], d->layers[1].x + 0.75f, d->layers[1].y);
    spr_set_position(&d->picture, d->picture.x + 0.75f, d->picture.y);
    if (d->ticks == OPENING_TICKS) ui_fade_start(UI_FADE_WHITE_SLOW_OUT);
    scr_queue_ui_camera();
    const int32_t draw = scr_drawing_tick();
    for (sprite_t* s : {&d->backdrop, &d->layers[0], &d->layers[1], &d->picture, &d->frame, &d->title}) spr_update(s, 1, draw);
    // The fade starts at tick 240 and is first polled a tick later, so the screen cannot end
    // before it has begun.
    return d->ticks > OPENING_TICKS && !ui_fade_busy() ? 1 : 0;
}

int32_t arcade_opening_exit(screen_inst_t*) {
    // The map's init reads the route, stage kind and opponents, so they have to be drawn before it
    // runs.
    arcade_ladder_setup();
    scr_set_next(&arcade_map_screen);
    spr_set_unload(1);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t arcade_opening_screen = {arcade_opening_init, arcade_opening_update, arcade_opening_exit};
