// The versus match screen: builds the match record and the court, then runs one world tick per
// game tick. Offline versus, arcade and training run it; net play runs it the same way.
#include "match/match_versus.h"

#include <algorithm>
#include <cstring>

#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/tex.h"
#include "engine/ui.h"
#include "match/court.h"
#include "match/match.h"
#include "match/match_state.h"
#include "modes/menu_char_select.h"

namespace {

constexpr int32_t kServeInset = 77;
constexpr uint64_t kArcadeTallyBytes = 256;
constexpr uint8_t kOnlineDensity[8] = {128, 160, 176, 192, 208, 224, 255, 255};
constexpr uint8_t kArcadeDensity[5] = {128, 160, 192, 224, 255};

void seed(match_ctx_t* m) {
    match_setup_t* setup = match_setup_get();
    if (game_mode_get() == GAME_MODE_ARCADE) {
        void* tally = mem_arena_alloc(&game->screen_arena, kArcadeTallyBytes, 16);
        if (tally) std::memset(tally, 0, kArcadeTallyBytes);
        m->court_objects.tally = tally;
        m->random = static_cast<rnd_lfsr_t>(setup->arcade.seed);
    } else {
        m->random = static_cast<rnd_lfsr_t>(game_tick_count());
    }
    if (m->random == 0) m->random = 1;
    m->random_start = m->random;
}

void players(match_ctx_t* m) {
    const court_t* c = court_get_current();
    const int32_t mid_y = (c->y_far + c->y_near) / 2;
    const int32_t x[2] = {c->x_min + kServeInset, c->x_max - kServeInset};
    for (int32_t side = 0; side < 2; ++side) {
        if (game->side_control[side] == GAME_SIDE_COMPUTER)
            match_cpu_player_setup(m, side, x[side], mid_y, game->character[side]);
        else
            match_player_setup(m, side, x[side], mid_y, game->character[side]);
        m->players[side].control |= PLR_WALK_TO_SERVE;
    }
}

uint8_t density(const match_ctx_t* m) {
    match_setup_t* setup = match_setup_get();
    switch (game_mode_get()) {
    case GAME_MODE_ONLINE: {
        int32_t tiers = game_rating_tier(static_cast<int32_t>(setup->online.rating[0])) +
                        game_rating_tier(static_cast<int32_t>(setup->online.rating[1]));
        return kOnlineDensity[std::clamp(tiers / 2, 0, 7)];
    }
    case GAME_MODE_ARCADE: return kArcadeDensity[std::min<int32_t>(setup->arcade.stage_counter, 4)];
    default: return static_cast<uint8_t>(m->random & 0xFF);
    }
}

int32_t versus_init(screen_inst_t* inst) {
    scr_log_start("match_versus");
    match_ctx_t* m = match_ctx_alloc();
    if (!m) return 0;
    inst->data = m;
    match_ctx_activate(m);
    ui_menu_reset(ui_layer());
    ui_fade_clear();
    seed(m);
    players(m);
    disc_set_appearance(&m->disc, court_get_current()->disc_color, 0);
    gfx_texture_load_cached(TEX_BG_EXMOVE);
    gfx_texture_load_cached(TEX_BG_POWER_TOSS);
    gfx_texture_load_cached(TEX_CLUT_DUST);  // dust effects start inside the world tick, which loads nothing
    spr_set_load(COURT_CROWD_SET_SLOT, "round", "spe");
    spr_seq_set_load(COURT_CROWD_SEQ_SLOT, "round", "spe", nullptr);
    court_setup(m, game->court, game_tick_count(), density(m));
    game->state_valid = 0;
    game->state_store = static_cast<match_ctx_t*>(
        mem_arena_alloc(&game->screen_arena, sizeof(match_ctx_t) * MATCH_STATE_SLOTS, alignof(match_ctx_t)));
    ui_layer()->active = 0;
    ui_background_set(UI_BG_NONE);
    m->flags |= MATCH_STARTED;
    return 1;
}

int32_t versus_update(screen_inst_t* inst) {
    auto* m = static_cast<match_ctx_t*>(inst->data);
    match_world_tick(m);
    match_camera_update(m);
    return m->over ? 1 : 0;
}

int32_t versus_exit(screen_inst_t* inst) {
    if (auto* m = static_cast<match_ctx_t*>(inst->data); m && m->side_rec) match_stats_commit_all(&m->side_rec->stats);
    snd_stop_all();
    scr_set_next(&menu_char_select_screen);
    game->state_store = nullptr;
    game->state_valid = 0;
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t match_versus_screen = {versus_init, versus_update, versus_exit};
