// The versus match screen: builds the match record and the court, then runs one world tick per
// game tick. Offline versus, arcade and training run it; net play runs it the same way.

#include <algorithm>
#include <cstring>

#include "engine/content_keys_base.h"
#include "engine/game.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/tex.h"
#include "engine/ui.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "match/match_end.h"
#include "match/match_pause.h"
#include "match/match_state.h"
#include "match/ref.h"
#include "netplay/svc.h"

namespace {

constexpr int32_t kServeInset = 77;
constexpr uint8_t kOnlineDensity[8] = {128, 160, 176, 192, 208, 224, 255, 255};
constexpr uint8_t kArcadeDensity[5] = {128, 160, 192, 224, 255};
constexpr int32_t kLobbyMatch = 4;
constexpr int32_t kLobbyPlaceNotice = 6;
constexpr int32_t kPrematchTicks = 360;
constexpr int32_t kCodeStart = 2;
constexpr int32_t kCodeResults = 3;
constexpr int32_t kTimeSynced = 2;
constexpr uint16_t kNoFrameHook = 0x54;
enum { STEP_WAIT_OTHER = 0, STEP_READY = 1, STEP_WAIT_SYNC = 2, STEP_RUNNING = 3 };

bool online() { return game_mode_get() == GAME_MODE_ONLINE; }

// The hooks the next match screen takes, filled by the mode that starts it.
const match_hooks_t* pending_hooks = nullptr;

void seed_online(match_ctx_t* m) {
    match_setup_online_t& o = match_setup_online_get()->online;
    o.spectating = svc_table.netplay_is_spectating() ? 1 : 0;
    if (o.start_value == 0) o.start_value = 1;
    // A lobby match plays the lobby's rules, on its watchers as on its players (whose rules the
    // watchers' inputs were recorded under).
    if (o.match_kind == kLobbyMatch) {
        if (o.local_place >= 0) svc_table.lobby_notify(kLobbyPlaceNotice);
        uint8_t options[3] = {};
        svc_table.lobby_get_flags(options);
        const uint8_t selection[4] = {options[0], options[1], options[2], 0};
        svc_table.netplay_set_selection(selection);
    }
    uint8_t buffer[4] = {};
    const uint8_t* selection = svc_table.netplay_get_selection(buffer);
    match_rules_from_selection(selection ? selection : buffer, &game->rules);
    game->tick_counter = o.start_value;
    LOG("online: match court %d characters %d %d start value %u", int(game->court), int(game->character[0]),
        int(game->character[1]), unsigned(o.start_value));
    svc_table.stats_count_match();
    m->random = o.start_value;
    o.left_sides = 0;
    o.rematch = 0;
    o.rematch_allowed = 1;  // until the match ends otherwise than played out (the results decide)
    o.sets[0] = o.sets[1] = 0;
    o.winner = 0;
    o.in_match = 1;
    m->wins[0] = o.wins[0];
    m->wins[1] = o.wins[1];
    // The watchers start from this match's value, so it goes out before the step below.
    svc_table.netplay_send_match_setup();
    rnd_lfsr_t next = o.start_value;
    rnd_lfsr_next(&next);
    o.start_value = next;  // the following match starts from a new value
}

void seed(match_ctx_t* m) {
    match_setup_t* setup = match_setup_get();
    if (online()) {
        seed_online(m);
    } else {
        if (m->hooks && m->hooks->tally_bytes) {
            void* tally = mem_arena_alloc(&game->screen_arena, m->hooks->tally_bytes, 16);
            if (tally) std::memset(tally, 0, m->hooks->tally_bytes);
            m->court_objects.tally = tally;
        }
        if (game_mode_get() == GAME_MODE_ARCADE) m->random = static_cast<rnd_lfsr_t>(setup->arcade.seed);
        else m->random = static_cast<rnd_lfsr_t>(game_tick_count());
    }
    if (m->random == 0) m->random = 1;
    m->random_start = m->random;  // online: the shared start value, before its step for the next match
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
        int32_t tiers = 0;
        for (int32_t place = 0; place < 2; ++place) {
            svc_profile_t profile = {};
            if (svc_table.session_get_player_profile(&profile, place)) tiers += game_rating_tier(profile.rating);
        }
        return kOnlineDensity[std::clamp(tiers / 2, 0, 7)];
    }
    case GAME_MODE_ARCADE: return kArcadeDensity[std::min<int32_t>(setup->arcade.stage_counter, 4)];
    default:
        m->side_rec->auto_paused = 0;
        return static_cast<uint8_t>(m->random & 0xFF);
    }
}

void prematch_begin(match_ctx_t* m) {
    m->online_ticks = 0;
    if (match_watching()) {
        m->online_step = STEP_READY;
    } else if (!svc_table.netplay_is_host()) {
        svc_table.netplay_send_cancel(kCodeStart);
        m->online_step = STEP_READY;
    } else {
        m->online_step = STEP_WAIT_OTHER;
    }
}

// While waiting: give up after 360 ticks; lost peers start the match at once.
void prematch_wait_checks(match_ctx_t* m) {
    if (m->online_ticks > kPrematchTicks) svc_table.netplay_quit();
    if (!svc_table.netplay_peers_connected()) m->online_step = STEP_RUNNING;
}

// Online, holds the match back until both programs agree on its start; true when it runs.
bool prematch(match_ctx_t* m) {
    if (!online()) return true;
    const match_setup_online_t& o = match_setup_online_get()->online;
    switch (m->online_step) {
    case STEP_WAIT_OTHER:
        ++m->online_ticks;
        if (svc_table.netplay_is_host() && svc_table.netplay_get_pick_c(kCodeStart, 1 - (o.local_place & 1))) {
            svc_table.netplay_send_ready(kCodeStart);
            m->online_step = STEP_READY;
            m->online_ticks = 0;
        }
        prematch_wait_checks(m);
        return false;
    case STEP_READY:
        ++m->online_ticks;
        if (!match_watching() && !svc_table.netplay_get_pick_flag(kCodeStart)) {
            prematch_wait_checks(m);
            return false;
        }
        svc_table.netplay_clear_picks(kCodeStart);
        game->tick_counter = m->random_start;
        svc_table.netplay_begin(1);
        m->random = m->random_start;
        m->online_ticks = 0;
        m->online_step = match_watching() ? STEP_WAIT_SYNC : STEP_RUNNING;
        return true;
    case STEP_WAIT_SYNC:
        if (svc_table.netplay_get_sync_phase() < kTimeSynced) return false;
        m->online_step = STEP_RUNNING;
        return true;
    default: return true;
    }
}

// Leaves the online match (net play stops, the selection starts over) around the mode's choice of
// the screen after it.
const screen_desc_t* next_screen(const match_hooks_t* hooks) {
    if (online()) {
        match_setup_online_get()->online.in_match = 0;
        svc_table.netplay_begin(0);
        svc_table.netplay_set_match_phase(0);
        svc_table.netplay_reset_selection();
    }
    const screen_desc_t* next = hooks && hooks->after_match ? hooks->after_match() : nullptr;
    if (online()) svc_table.netplay_clear_picks(kCodeResults);
    return next;
}

int32_t versus_init(screen_inst_t* inst) {
    scr_log_start("match_versus");
    match_ctx_t* m = match_ctx_alloc();
    if (!m) return 0;
    inst->data = m;
    m->hooks = pending_hooks;
    match_ctx_activate(m);
    ui_menu_reset(ui_layer());
    ui_fade_clear();
    match_end_reset();
    seed(m);
    players(m);
    disc_set_appearance(m, &m->disc, court_get_current()->disc_color, 0);
    gfx_texture_load_cached(TEX_BG_EXMOVE);
    gfx_texture_load_cached(TEX_BG_POWER_TOSS);
    match_fx_textures_load(m);  // effects start inside the world tick, which loads nothing
    spr_set_load(COURT_CROWD_SET_SLOT, "round", "spe");
    spr_seq_set_load(COURT_CROWD_SEQ_SLOT, "round", "spe", nullptr);
    court_setup(m, game->court, game_tick_count(), density(m));
    ref_setup(m);
    match_ui_sets_load();
    game->state_valid = 0;
    game->state_store = static_cast<match_ctx_t*>(
        mem_arena_alloc(&game->screen_arena, sizeof(match_ctx_t) * MATCH_STATE_SLOTS, alignof(match_ctx_t)));
    ui_layer()->active = 0;
    ui_background_set(UI_BG_NONE);
    m->flags |= MATCH_STARTED;
    if (online()) prematch_begin(m);
    return 1;
}

int32_t versus_update(screen_inst_t* inst) {
    auto* m = static_cast<match_ctx_t*>(inst->data);
    if (!prematch(m)) return 0;
    match_pause_step(m);
    match_notice_devices(m);
    match_world_tick(m);
    match_camera_update(m);
    if (online() && !(m->flags & kNoFrameHook)) svc_table.match_frame_hook();
    match_draw(m);
    return m->over ? 1 : 0;
}

int32_t versus_exit(screen_inst_t* inst) {
    auto* m = static_cast<match_ctx_t*>(inst->data);
    if (m && m->side_rec) match_stats_commit_all(&m->side_rec->stats);
    snd_stop_all();
    game_session_end_hook();
    scr_set_next(next_screen(m ? m->hooks : pending_hooks));
    game->state_store = nullptr;
    game->state_valid = 0;
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t match_versus_screen = {versus_init, versus_update, versus_exit};

void match_versus_hooks_set(const match_hooks_t* hooks) { pending_hooks = hooks; }
const match_hooks_t* match_versus_hooks() { return pending_hooks; }

// Statistics upload every frame, so the end of a session has nothing left to send.
void game_session_end_hook() {}
