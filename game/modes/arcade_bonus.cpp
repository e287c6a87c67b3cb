/*
 * Plays the disc attack stage: a launcher serves a fixed list of discs, and those the player
 * finishes are counted and scored. The init hangs a zeroed stage record on the match record, where
 * the phases, the launcher's callback and the disc event find it. Each tick the shared world tick
 * runs one phase, from the title intro through play to the tally. The launcher's delay does not
 * run until play sets unlocked; served then steps through the list, and play ends after the last
 * disc has come to rest.
 */
#include "modes/arcade_bonus.h"

#include <cstdio>
#include <cstring>

#include "engine/content_keys_arcade.h"
#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "match/match_drive.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
#include "modes/arcade_tally.h"

// Offsets (x 4 px from the court's vertical centre), disc state, hold value, launch heading.
const hud_serve_t arcade_disc_attack_serves[ARCADE_DISC_ATTACK_SERVES + 1] = {
    {0, 2, 56, 4},    {0, 2, 48, 4},    {0, 2, 56, 5},   {0, 2, 56, 6},   {64, 2, 48, 4},  {64, 2, 32, 2},
    {64, 2, 32, 4},   {0xC0, 2, 48, 4}, {0xC0, 2, 32, 1}, {0xC0, 2, 32, 4}, {0, 16, 56, 4}, {0, 16, 56, 9},
    {0, 16, 56, 10},  {0, 16, 12, 4},   {0, 16, 12, 9},  {0, 16, 12, 10}, {64, 2, 0, 4},   {64, 16, 0, 10},
    {0xC0, 2, 0, 4},  {0xC0, 16, 0, 9}, {0, 16, 56, 10}, {0, 16, 48, 2},  {0, 16, 40, 6},  {0, 16, 32, 4},
    {0, 16, 24, 5},   {0, 16, 16, 1},   {0, 16, 8, 9},   {0, 2, 24, 9},   {0, 2, 22, 1},   {0, 2, 20, 5},
    {0, 2, 18, 4},    {0, 2, 16, 6},    {0, 2, 14, 2},   {0, 2, 12, 10},  {0, 0, 0, 0},
};

namespace {

enum { STAT_ARCADE_DISC_ATTACK = 27 };
enum { MUSIC_BONUS = 367, CUE_TITLES = 339, TITLE_LAYER = 0xC000, LAUNCH_DELAY = 40 };
enum { PHASE_INTRO = 0, PHASE_PLAY = 1, PHASE_TALLY = 2 };
enum { ACTION_START = 1, ACTION_LOCK = 2, ACTION_INPUT_ON = 7 };
constexpr uint32_t kPoints = 500, kAllBonus = 10000;
constexpr uint16_t kEndFlags = MATCH_POINT_OVER | MATCH_SET_BY_TIME;

// The court is checked first because dog distance keeps another type behind the same stage
// pointer, and a cast on the wrong court would misread it.
arcade_bonus_t* record(match_ctx_t* m) {
    return m && game->court == ARCADE_COURT_DISC_ATTACK ? static_cast<arcade_bonus_t*>(m->court_objects.stage) : nullptr;
}

int32_t centre_y() {
    const court_t* c = court_get_current();
    return (c->y_near + c->y_far) / 2;
}

// The intro's title words: where each starts and how far it moves a tick while flying in.
struct title_path_t {
    float x, y, dx, dy, shake_x, shake_y;
};
// Each start lies 16 ticks of flight, the length of step 1, before the resting place: the first
// title starts at y 1692 and lands at 700. If that length changes, these starts must change too.
constexpr title_path_t kTitles[3] = {
    {960, 700 + 16 * 62, 0, -62, 0, 4},
    {960 - 16 * 93, 540 - 16 * 62, 93, 62, -5, -3},
    {960 - 16 * 93, 380, 93, 0, -5, 0},
};
// The intro's steps and their lengths: still, fly in, shake, still, shrink.
constexpr int32_t kIntroSteps[5] = {30, 16, 20, 24, 24};

}  // namespace

const arcade_bonus_t* arcade_bonus_record(const match_ctx_t* m) { return record(const_cast<match_ctx_t*>(m)); }

// A returned disc is counted in both totals, so it scores in two rows of the tally. Outside disc
// attack the call does nothing.
void arcade_bonus_disc_event(match_ctx_t* m, int32_t returned) {
    arcade_bonus_t* b = record(m);
    if (!b) return;
    ++b->finished;
    if (returned) {
        ++b->returned;
        match_stat_max(m, match_setup_get()->arcade.local_side & 1, STAT_ARCADE_DISC_ATTACK, b->returned);
    }
    m->flags |= MATCH_BONUS_STAGE_END;
}

// Returns -1 to stay in this phase. A missing tally ends the stage at once instead of leaving it
// waiting.
int32_t arcade_tally_phase(match_ctx_t* m) {
    auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
    if (!t || arcade_score_tally(t)) m->over = 1;
    return -1;
}

// A null title becomes an empty string and a long one is cut to the buffer. The total is the
// arcade score as it stands at this call. The music parameter goes back to false here after
// arcade_bonus_begin set it.
void arcade_bonus_fill_tally(arcade_tally_t* t, const char* title, const uint32_t rows[3], const uint32_t captions[3]) {
    std::snprintf(t->title, sizeof t->title, "%s", title ? title : "");
    for (int32_t i = 0; i < 3; ++i) {
        t->values[i] = rows[i];
        t->captions[i] = loc_get(captions[i]);
    }
    t->rows = 3;
    t->total = match_setup_get()->arcade.score;
    snd_music_param_set(false);
}

// ---- disc attack ----

int32_t arcade_disc_attack_intro(match_ctx_t* m) {
    arcade_bonus_t* b = record(m);
    if (!b) return PHASE_PLAY;
    if (b->step == 0 && b->ticks == 0) {
        for (int32_t i = 0; i < 3; ++i) {
            sprite_t* s = &b->titles[i];
            spr_init_image(s, COURT_SET_SLOT, IMG_DA_TITLE_0 + uint32_t(i));
            spr_set_position(s, kTitles[i].x, kTitles[i].y);
            spr_set_layer(s, static_cast<uint16_t>(TITLE_LAYER + i));
        }
    }
    const int32_t t = b->ticks++;
    switch (b->step) {
    case 1:
        for (int32_t i = 0; i < 3; ++i)
            spr_set_position(&b->titles[i], b->titles[i].x + kTitles[i].dx, b->titles[i].y + kTitles[i].dy);
        break;
    case 2: {
        // left runs from 20 down to 1, so sign repeats 0, -1, 0, +1. Twenty ticks make five full
        // cycles, which cancel out and leave the titles where they landed.
        const int32_t left = kIntroSteps[2] - t;
        const float sign = left % 4 == 1 ? 1.0f : left % 4 == 3 ? -1.0f : 0.0f;
        for (int32_t i = 0; i < 3; ++i)
            spr_set_position(&b->titles[i], b->titles[i].x + sign * kTitles[i].shake_x, b->titles[i].y + sign * kTitles[i].shake_y);
        break;
    }
    case 4: {
        // Counting from t + 1 makes the last of the 24 ticks reach scale 0 exactly.
        const float scale = 1.0f - float(t + 1) / kIntroSteps[4];
        spr_set_scale(&b->titles[0], scale);
        spr_set_scale(&b->titles[1], scale);
        spr_set_scale_xy(&b->titles[2], scale, 1.0f);
        break;
    }
    default: break;
    }
    if (b->ticks < kIntroSteps[b->step]) return -1;
    b->ticks = 0;
    if (++b->step == 2) ui_menu_cue(CUE_TITLES);
    if (b->step < 5) return -1;
    spr_free(&b->titles[1]);
    spr_free(&b->titles[2]);
    // The shrink left this title at scale 0. Unlike the other two it stays allocated, but hidden.
    spr_reset_scale(&b->titles[0]);
    spr_set_position(&b->titles[0], 960, 540);
    spr_set_visible(&b->titles[0], 0);
    return PHASE_PLAY;
}

int32_t arcade_disc_attack_play(match_ctx_t* m) {
    arcade_bonus_t* b = record(m);
    if (!b) return PHASE_TALLY;
    if (!b->unlocked) {
        if (!arcade_ready_countdown(m)) return -1;
        b->unlocked = 1;
        match_players_set_action(m, ACTION_INPUT_ON, 0);
    }
    // served is the index of the next entry to launch, so the terminator here means that the whole
    // list has been launched.
    if (arcade_disc_attack_serves[b->served].disc_state != 0) return -1;
    // The stage ends once the last disc has come to rest: its finish still counts.
    if (!b->done) {
        if (m->disc.state != DISC_ST_IDLE) return -1;
        m->flags |= kEndFlags;
        match_players_set_action(m, ACTION_START, 0);
        b->done = 1;
        b->end_ticks = 0;
    }
    if (++b->end_ticks <= ARCADE_BONUS_END_TICKS) return -1;
    // With 30 of 34 discs finished and 12 returned the rows are 15000, 6000 and 0; finishing all
    // 34 gives 17000 and the 10000 bonus.
    const uint32_t rows[3] = {b->finished * kPoints, b->returned * kPoints, b->finished == b->served ? kAllBonus : 0};
    const uint32_t captions[3] = {TXT_DA_ROW_FINISHED, TXT_DA_ROW_RETURNED, TXT_DA_ROW_ALL};
    arcade_bonus_fill_tally(static_cast<arcade_tally_t*>(m->court_objects.tally), nullptr, rows, captions);
    return PHASE_TALLY;
}

namespace {

// State 0: the delay runs while serves remain and the player moves; state 2: the next disc leaves
// once the last one is at rest, and the launcher walks to the next entry's row.
void arcade_disc_attack_launcher_wait(match_ctx_t* m, arcade_bonus_t* b) {
    if (arcade_disc_attack_serves[b->served].disc_state != 0 && b->unlocked) match_launcher_tick(&m->hud.launcher);
}

void arcade_disc_attack_launcher_serve(match_ctx_t* m, arcade_bonus_t* b) {
    hud_launcher_t& l = m->hud.launcher;
    if (m->disc.state != DISC_ST_IDLE || arcade_disc_attack_serves[b->served].disc_state == 0) return;
    match_launch_disc(m, &l, &arcade_disc_attack_serves[b->served]);
    ++b->served;
    // The signed cast turns 0xC0 into -64, so that row is the centre y - 256, while 64 gives the
    // centre y + 256. After the last disc the terminator's offset 0 sends the launcher to the
    // centre.
    const int8_t next = static_cast<int8_t>(arcade_disc_attack_serves[b->served].mode_byte);
    l.target_y = static_cast<uint16_t>(centre_y() + 4 * next);
    l.delay = LAUNCH_DELAY;
    l.state = 0;
}

}  // namespace

// Launcher states other than 0 and 2 get no stage logic. The shared move step is called in each
// case, even without a stage record.
int32_t arcade_disc_attack_launcher_cb(sprite_t* body, int32_t run, int32_t draw) {
    auto* m = static_cast<match_ctx_t*>(body->callback_data);
    arcade_bonus_t* b = record(m);
    if (b && run) {
        if (m->hud.launcher.state == 0) arcade_disc_attack_launcher_wait(m, b);
        else if (m->hud.launcher.state == 2) arcade_disc_attack_launcher_serve(m, b);
    }
    return launcher_move_step(body, run, draw);
}

namespace {

// Indexed by the PHASE_ values, which the phases return to name the next phase.
constexpr match_phase_fn kDiscAttackPhases[3] = {arcade_disc_attack_intro, arcade_disc_attack_play, arcade_tally_phase};

// Once the stage is done, finishing every disc served wins.
int32_t disc_attack_result(const match_ctx_t* m) {
    const arcade_bonus_t* b = arcade_bonus_record(m);
    if (!b || !b->done) return -1;
    return b->finished == b->served ? 1 : 0;
}

constexpr match_hooks_t kDiscAttackHooks = {.stage_result = disc_attack_result, .disc_finished = arcade_bonus_disc_event};

int32_t arcade_disc_attack_init(screen_inst_t* inst) {
    const court_t* c = court_table[ARCADE_COURT_DISC_ATTACK];
    match_ctx_t* m = arcade_bonus_begin(inst, c->x_min + 77, (c->y_near + c->y_far) / 2, &kDiscAttackHooks);
    if (!m) return 0;
    scr_log_start("arcade_disc_attack");
    const int16_t seed = match_setup_get()->arcade.seed;
    // An LFSR seeded with 0 would stay at 0, so a zero seed is replaced by a fixed non-zero one.
    m->random = seed ? static_cast<rnd_lfsr_t>(seed) : 51108;
    auto* b = static_cast<arcade_bonus_t*>(mem_arena_alloc(&game->screen_arena, sizeof(arcade_bonus_t), 16));
    if (!b) return 0;
    std::memset(b, 0, sizeof *b);
    m->court_objects.stage = b;
    match_mid_sprites_setup(m, arcade_disc_attack_launcher_cb);
    match_players_set_action(m, ACTION_LOCK, 0);
    m->flags |= MATCH_STARTED;
    return 1;
}

int32_t arcade_disc_attack_update(screen_inst_t* inst) {
    auto* m = static_cast<match_ctx_t*>(inst->data);
    arcade_bonus_world_tick(m, kDiscAttackPhases, nullptr);
    if (arcade_bonus_t* b = record(m)) {
        const int32_t shown = scr_drawing_tick();
        // The shared tick does not update these sprites, so it is done here, after the phase has
        // moved them.
        for (sprite_t& s : b->titles) spr_update(&s, 1, shown);
    }
    return m->over ? 1 : 0;
}

}  // namespace

const screen_desc_t arcade_disc_attack_screen = {arcade_disc_attack_init, arcade_disc_attack_update, arcade_bonus_exit};
