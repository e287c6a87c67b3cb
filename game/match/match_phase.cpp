/*
 * Drives a match from the intro to the final result as a state machine of four phase tables:
 * intro, rally, point and results. Each tick match_flow_tick updates the set clock, the camera
 * height and the freezes, then calls the current phase, which returns the index of the next phase
 * or a negative number to stay. A latched point leads from the rally to the point table, and from
 * there back to a rally or through match_set_end to the results. The results start another set or
 * end the match. Phases time themselves by sub_step and sub_ticks in the match context.
 */
#include "match/match_phase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/content_keys_base.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/hud.h"
#include "match/match_ctx.h"
#include "match/match_stats_queue.h"
#include "match/ref.h"
#include "netplay/svc.h"

// While false, match_flow_tick still runs the camera height and the freezes, but no clock and no
// phases.
bool match_flow_enabled = true;

namespace {

// CUE_POINT_BASE and CUE_MUSIC_COURT are bases: the points scored or the court number is added, so
// 3 points play cue 273.
enum {
    CUE_COUNTDOWN = 308, CUE_TIME_UP = 309, CUE_TIE_BREAK = 310, CUE_JACKPOT = 311, CUE_FLOOR_POINT = 283,
    CUE_POINT_BASE = 270, CUE_VERSUS = 375, CUE_MUSIC_COURT = 356,
};
enum { STAT_SPECIAL_GOAL = 0, STAT_SPIN_GOAL = 1, STAT_LOB_GOAL = 2, STAT_SMASH_GOAL = 3, STAT_GRAB_GOAL = 4,
       STAT_ONE_TOUCH_GOAL = 5, STAT_FIVES_ONLY = 15 };

constexpr int32_t kIntroZoom = 13107;
constexpr int32_t kIntroFocusY = 0xD30000;
constexpr int32_t kPlayFocusY = 0xC40000;
constexpr int32_t kTieBreakSeconds = 20;
constexpr int32_t kHeightStep = 0x10000;
// The limit is six fast steps or twelve slow ones.
constexpr float kPanFast = 19.285715f, kPanSlow = 9.642857f, kPanLimit = 115.71429f;
// Both pan speeds are whole multiples of kPanBack (4 and 2 times), so the way back lands within
// kPanBackNear of zero. A speed that is no multiple could make point_pan_back step over zero again
// and again without ending.
constexpr float kPanBack = 4.8214288f, kPanBackNear = 0.3013393f;
constexpr int32_t kFastSpeed = 192;

uint16_t clear_bits(uint16_t word, uint16_t bits) { return static_cast<uint16_t>(word & ~bits); }

void cue(int32_t n) { snd_cue_start(n); }

// Ends the current sub-step: the next tick starts the following one at tick 0.
void next_sub(match_ctx_t* m) {
    ++m->sub_step;
    m->sub_ticks = -1;
}

bool training() { return game_mode_get() == GAME_MODE_TRAINING; }
bool online() { return game_mode_get() == GAME_MODE_ONLINE; }

// ---- intro (table 0) ----

int32_t intro_start(match_ctx_t* m) {
    ref_set_variant(m, REF_WATCH);
    m->camera.zoom = kIntroZoom;
    m->camera.focus_x = 0;
    m->camera.focus_y = kIntroFocusY;
    // Holds the set clock until intro_end clears the flag.
    m->flags |= MATCH_INTRO;
    return 1;
}

// The versus banner: shown at tick 0, the second banner at 25, held 128 ticks, then both fade
// out (the HUD over 16 ticks, the banners over 48) and 16 ticks later the phase ends.
constexpr int32_t kBannerSecond = 25, kBannerFade = kBannerSecond + 128, kBannerEnd = kBannerFade + 48 + 16;

// By the constants above, the second banner comes at tick 25, the fades start at 153 and the phase
// ends at 217.
int32_t intro_banner(match_ctx_t* m) {
    const int32_t t = m->sub_ticks;
    if (t == 0) {
        hud_intro_banner_show(m);
        hud_names_show(m);
        snd_music_stop();
        cue(CUE_VERSUS);
        hud_fade(m, 1.0f, 24);
    }
    if (t == kBannerSecond) hud_intro_banner_second(m);
    if (t == kBannerFade) {
        hud_fade(m, 0.0f, 16);
        hud_intro_banner_fade(m, 48);
    }
    return t >= kBannerEnd ? 2 : -1;
}

int32_t intro_hud_in(match_ctx_t* m) {
    if (m->sub_ticks < 16) return -1;
    // intro_banner has faded the HUD out by now, so the gauges and online marks are put up before
    // it fades back in.
    hud_gauges_setup(m);
    hud_fade(m, 1.0f, 16);
    if (online()) {
        if (match_watching()) hud_watch_mark_show(m);
        else hud_ping_show(m), hud_link_show(m);
    }
    return 3;
}

// After six steps the focus has moved 0xF0000, exactly to kPlayFocusY, but the zoom is 13107 + 6 *
// 546 = 16383, one short of 0x4000. The seventh step overshoots both, which is why both are set to
// their exact values at the end.
int32_t intro_zoom(match_ctx_t* m) {
    m->camera.focus_y -= 0x28000;
    m->camera.zoom += 546;
    if (m->camera.zoom < 0x4000) return -1;
    m->camera.focus_y = kPlayFocusY;
    m->camera.zoom = 0x4000;
    snd_music_play(CUE_MUSIC_COURT + game->court);
    return 4;
}

// Each wait counts from the start of its own sub-step. The goal plates therefore stand for 122
// ticks: 45 up to the end of sub-step 1 and 77 more in the last.
int32_t intro_plates(match_ctx_t* m) {
    const int32_t t = m->sub_ticks;
    switch (m->sub_step) {
    case 0:
        if (t < 12) return -1;
        hud_goal_plates_show(m);
        hud_points_show(m);
        next_sub(m);
        return -1;
    case 1:
        if (t < 44) return -1;
        next_sub(m);
        return -1;
    default:
        if (t < 76) return -1;
        hud_goal_plates_clear(m);
        hud_set_banner_show(m);
        return 5;
    }
}

int32_t intro_end(match_ctx_t* m) {
    if (m->sub_ticks < 76) return -1;
    hud_banners_shrink(m);
    m->serving_side = 0;
    m->flags = clear_bits(m->flags, MATCH_INTRO);
    match_phase_switch(m, MATCH_TABLE_RALLY);
    return -1;
}

// ---- rally (table 1) ----

int32_t rally_start(match_ctx_t* m) {
    m->pause_allowed = 1;
    ref_set_variant(m, REF_SERVE);
    match_players_set_action(m, 7, 7);
    // The counts are per rally; match_score_goal relies on this to tell a one-touch goal.
    for (match_side_counts_t& c : m->side_counts) c = {};
    hud_overlay_show(m);
    return 1;
}

// Sets the score one step before the end and lets match_set_end finish it. With 2 sets to win, the
// side that stayed gets 1 set and full points, and the set end makes it 2, a win. A void end gets
// 2-2 with no points, which the set end turns into 3-3, a draw. In a tie-break each number is one
// higher. Once a result is recorded, nothing is changed.
void online_forfeit(match_ctx_t* m) {
    const match_setup_online_t& o = match_setup_online_get()->online;
    if (m->result != 0 || !online() || !o.left_sides) return;
    const int32_t a = match_sets_to_win() - 1 + ((m->flags & MATCH_TIE_BREAK) ? 1 : 0);
    if (match_setup_end_is_void()) {
        m->points[0] = m->points[1] = 0;
        m->sets[0] = m->sets[1] = static_cast<uint8_t>(a + 1);
    } else {
        // The side whose place quit: place p plays side p.
        const int32_t quit = (o.left_sides & 1) ? 0 : 1, other = quit ^ 1;
        m->points[quit] = 0, m->sets[quit] = 0;
        m->points[other] = static_cast<uint8_t>(match_points_to_win(m));
        m->sets[other] = static_cast<uint8_t>(a);
        m->last_point.side = other;
    }
    // With no disc in flight and no point latched, this is what makes rally() call match_set_end.
    m->flags |= MATCH_TIME_UP;
    if (m->rally & RALLY_IN_FLIGHT) {
        // The disc stops where it is, in a state that stays still (a flying state would rebuild
        // its velocity), so that the set end waiting for it comes; a latched point keeps its side.
        const uint8_t rally = m->rally;
        disc_state_enter(m, &m->disc, DISC_ST_IDLE);
        m->rally = static_cast<uint8_t>(rally & ~RALLY_IN_FLIGHT);
    }
}

// Credits the latched point and hands over to the point table. RALLY_TO_SIDE_0 gives it to side 0,
// otherwise side 1 gets it, and the conceding side serves next.
void point_scored(match_ctx_t* m) {
    disc_t* d = &m->disc;
    m->flags |= MATCH_POINT_OVER;
    m->last_point.x = static_cast<int16_t>(d->x >> 14);
    // Must be stored before match_score_goal, which picks the zone by last_point.y.
    m->last_point.y = static_cast<int16_t>(d->y >> 14);
    const int32_t b = (m->rally & RALLY_TO_SIDE_0) ? 0 : 1;
    if (m->rally & RALLY_ON_FLOOR) {
        m->rally = static_cast<uint8_t>(m->rally & ~RALLY_ON_FLOOR);
        m->last_point.drop = 1;
        const int32_t s = m->last_point.disc_state;
        // A disc that came to rest or a landed lob scores without the floor cue.
        m->last_point.quiet = (s == DISC_ST_REST || s == DISC_ST_LOB_LANDED) ? 1 : 0;
        if (!m->last_point.quiet) cue(CUE_FLOOR_POINT);
        match_counter_add(m, b, MC_FLOOR_POINTS);
        match_award_points(m, b, m->floor_points);
    } else {
        m->last_point.drop = 0;
        m->last_point.quiet = 0;
        match_score_goal(m);
    }
    for (int32_t side = 0; side < 2; ++side) match_counter_raise(m, side, MC_RALLY_TOUCHES_MOST, m->side_counts[side].touches);
    match_players_set_action(m, b == 0 ? 4 : 1, b == 1 ? 4 : 1);
    m->serving_side = b ^ 1;
    match_phase_switch(m, MATCH_TABLE_POINT);
}

int32_t rally(match_ctx_t* m) {
    online_forfeit(m);
    // A latched point goes first, so one made as time runs out still counts; point_end then sees
    // MATCH_TIME_UP and ends the set. A disc in flight is played out before the time ends
    // anything.
    if (m->rally & RALLY_POINT) point_scored(m);
    else if (!(m->rally & RALLY_IN_FLIGHT) && (m->flags & MATCH_TIME_UP)) match_set_end(m);
    return -1;
}

// ---- point (table 2) ----

int32_t conceding(const match_ctx_t* m) { return m->last_point.side ^ 1; }
bool fast(const match_ctx_t* m) { return m->last_point.speed >= kFastSpeed; }

// Three grades: under 3 points, 3 or 4, and 5 or more. Five points on a loud court give cue 304,
// three on another court 306.
int32_t point_cue(const match_ctx_t* m) {
    const int32_t p = m->last_point.points;
    const int32_t kind = p >= 5 ? 2 : p >= 3 ? 1 : 0;
    return (court_traits_current()->loud_points ? 302 : 305) + kind;
}

int32_t point_display(match_ctx_t* m) {
    m->camera.pan_x = 0.0f;
    m->camera.move_started = 0;
    match_point_sprites_show(m);
    // No cue for the point that reaches the set's target.
    if (m->points[m->last_point.side] < match_points_to_win(m)) cue(point_cue(m));
    return 1;
}

// Only a goal moves the camera, towards negative x when side 1 scored; a dropped disc just waits
// 120 ticks. The pan holds still while the action is frozen.
int32_t point_pan_out(match_ctx_t* m) {
    if (m->last_point.drop) return m->sub_ticks >= 120 ? 2 : -1;
    match_camera_fields_t& c = m->camera;
    if (!c.move_started) {
        c.move_started = 1;
        c.pan_speed = (fast(m) ? kPanFast : kPanSlow) * (m->last_point.side == 1 ? -1.0f : 1.0f);
        match_side_figures_set_mode(m, conceding(m), fast(m) ? 2 : 1);
    }
    if (!(m->flags & MATCH_ACTION_FROZEN)) c.pan_x += c.pan_speed;
    return std::fabs(c.pan_x) > kPanLimit ? 2 : -1;
}

int32_t point_sound(match_ctx_t* m) {
    cue(CUE_POINT_BASE + m->last_point.points);
    return 3;
}

int32_t point_shake(match_ctx_t* m) {
    match_camera_fields_t& c = m->camera;
    if (m->last_point.drop) {
        // A dropped disc shakes nothing: the points under the court change after the same pause.
        if (m->sub_ticks < 6) return -1;
        hud_points_show(m);
        return 4;
    }
    if (m->sub_ticks == 0) {
        c.shake_amplitude = fast(m) ? 24 : 12;
        c.shake_length = fast(m) ? 48 : 36;
        c.shake_counter = c.shake_length;
    }
    if (m->sub_ticks < 48) {
        const float length = c.shake_length, counter = c.shake_counter;
        // One swing takes 3 ticks while the strength falls evenly to zero. A fast goal starts at
        // 24, and the next tick gives cos(120 degrees) * 24 * 47 / 48 = -11.75. A slow goal's
        // shake runs out after 36 ticks, and the rest of the 48 pass at zero.
        const float turn = (length - counter) * 6.2831855f / 3.0f;
        c.shake_x = std::cos(turn) * c.shake_amplitude * counter / length * (m->last_point.side == 1 ? -1.0f : 1.0f);
        if (c.shake_counter) --c.shake_counter;
        return -1;
    }
    c.shake_x = 0.0f;
    // The new score is shown only now, although the points were added when the goal was latched.
    hud_points_show(m);
    return 4;
}

int32_t point_pan_back(match_ctx_t* m) {
    match_camera_fields_t& c = m->camera;
    if (m->last_point.drop) return m->sub_ticks >= 120 ? 5 : -1;
    if (std::fabs(c.pan_x) > kPanBackNear) {
        c.pan_x += c.pan_x > 0 ? -kPanBack : kPanBack;
        return -1;
    }
    c.pan_x = 0.0f;
    match_side_figures_set_mode(m, conceding(m), 3);
    return 5;
}

int32_t point_end(match_ctx_t* m) {
    if (m->sub_ticks < 40) return -1;
    spr_free(&m->point_sprites[0]);
    spr_free(&m->point_sprites[1]);
    const int32_t to_win = match_points_to_win(m);
    // The time limit is checked here too, for a clock that ran out during the last flight or while
    // the point was being shown.
    if (m->points[0] >= to_win || m->points[1] >= to_win || (m->flags & MATCH_TIME_UP)) {
        match_set_end(m);
    } else {
        hud_banners_shrink(m);
        match_rally_resume(m);
    }
    return -1;
}

// ---- results (table 3) ----

// The side the set-end cue is chosen for: side 0, or 1 when side 0 is not a local human.
int32_t view_side() {
    // A local place below 0 is viewed as side 0.
    if (game_mode_get() == GAME_MODE_ONLINE) return std::max(match_setup_online_get()->online.local_place, 0) & 1;
    return game->side_control[0] == GAME_SIDE_HUMAN ? 0 : 1;
}

// Runs after match_set_end has counted the set but before results_set may raise the tie-break
// flag, so e is the target of the set just played. The cases go from a decided match through a
// draw to a match that goes on. In arcade a won match at 2-1 gives 377 and at 2-0 gives 376.
int32_t set_end_cue(const match_ctx_t* m) {
    const int32_t k = view_side(), w = match_sets_to_win();
    const int32_t e = w + ((m->flags & MATCH_TIE_BREAK) ? 1 : 0);
    const game_mode_t mode = game_mode_get();
    if (m->sets[0] != m->sets[1] && (m->sets[0] >= e || m->sets[1] >= e)) {
        const bool k_won = m->sets[k] > m->sets[k ^ 1];
        if (mode == GAME_MODE_ARCADE) {
            if (!k_won) return 379;
            if (match_setup_get()->arcade.stage_counter == 4) return 378;
            return m->sets[k] - m->sets[k ^ 1] == 1 ? 377 : 376;
        }
        if (mode == GAME_MODE_ONLINE) return k_won ? 385 : 384;
        return 388;
    }
    if (m->sets[0] == m->sets[1] && m->sets[0] > w) return 391;
    // 1 when both sides are one set short of the target, such as 1-1 with 2 to win; it picks the
    // second cue of each pair below.
    const int32_t last = m->sets[0] == w - 1 && m->sets[1] == w - 1 ? 1 : 0;
    if (m->points[0] == m->points[1]) return 389 + last;
    if (mode == GAME_MODE_ARCADE) return (m->points[k] > m->points[k ^ 1] ? 380 : 382) + last;
    return 386 + last;
}

int32_t results_cue(match_ctx_t* m) {
    m->flags |= MATCH_RESULTS_SHOWN;
    hud_bars_show(m);
    // results_set lifts this pause only when another set follows.
    if (snd_state.music) snd_event_set_paused(snd_state.music, true);
    cue(set_end_cue(m));
    return 1;
}

int32_t results_pause(match_ctx_t* m) { return m->sub_ticks >= 64 ? 2 : -1; }

void finished_actions(match_ctx_t* m, int32_t outcome) {
    if (outcome == MATCH_DRAW) match_players_set_action(m, 3, 3);
    else if (outcome == MATCH_SIDE_0_WON) match_players_set_action(m, 6, 3);
    else match_players_set_action(m, 3, 6);
    if (outcome >= MATCH_SIDE_0_WON) {
        // Relies on the code for side 1 following directly on the one for side 0.
        const int32_t winner = outcome - MATCH_SIDE_0_WON;
        // The winner needs at least one 5-point goal, no 3-point goal and no floor points. Goals
        // of other values are in none of these counters and do not stand in the way.
        if (match_counter_get(m, winner, MC_FLOOR_POINTS) == 0 && match_counter_get(m, winner, MC_GOALS_3) == 0 &&
            match_counter_get(m, winner, MC_GOALS_5) != 0)
            match_stat_increment(m, winner, STAT_FIVES_ONLY);
    }
}

int32_t results_set(match_ctx_t* m) {
    const int32_t outcome = match_outcome(m), w = match_sets_to_win(), t = m->sub_ticks;
    switch (m->sub_step) {
    case 0:
        // Equal sets at the target, such as 2-2 with 2 to win, bring one more set. From here on
        // the flag raises the sets target by one, lowers the points target to 1 and gives the next
        // set kTieBreakSeconds.
        if (m->sets[0] == w && m->sets[1] == w) m->flags |= MATCH_TIE_BREAK;
        if (t < 64) return -1;
        hud_bars_clear(m);
        hud_sets_show(m);
        if (outcome == MATCH_GOES_ON) hud_set_banner_show(m);
        next_sub(m);
        return -1;
    case 1:
        if (t < 10) return -1;
        if (outcome != MATCH_GOES_ON) {
            finished_actions(m, outcome);
            return 3;
        }
        if (m->flags & MATCH_TIE_BREAK) cue(CUE_TIE_BREAK);
        next_sub(m);
        return -1;
    default:
        if (t < 120) return -1;
        if (snd_state.music) snd_event_set_paused(snd_state.music, false);
        // Cleared only here because the set-end cue still compares the points.
        m->points[0] = m->points[1] = 0;
        // Dropping MATCH_SET_RUNNING makes match_flow_tick load the clock for the new set.
        // MATCH_TIE_BREAK is left out on purpose of the list, so the extra set keeps its rules.
        m->flags = clear_bits(m->flags, MATCH_RESULTS_SHOWN | MATCH_POINT_OVER | MATCH_SET_RUNNING | MATCH_TIME_UP |
                                            MATCH_SET_BY_TIME);
        hud_sets_clear(m);
        hud_banners_shrink(m);
        hud_points_show(m);
        match_rally_resume(m);
        return -1;
    }
}

// Result codes per side: won 0, lost 2, the side that quit online 3, a void online end 4, a draw 1.
void result_codes(const match_ctx_t* m, int32_t out[2]) {
    const int32_t outcome = match_outcome(m);
    if (online() && match_setup_end_is_void()) {
        out[0] = out[1] = 4;
        return;
    }
    if (outcome == MATCH_DRAW) {
        out[0] = out[1] = 1;
        return;
    }
    const int32_t winner = outcome == MATCH_SIDE_1_WON ? 1 : 0;
    out[winner] = 0;
    const uint8_t left = match_setup_online_get()->online.left_sides;
    // With side 0 the winner and left_sides 2, side 1 gets 3 instead of 2. The mode is tested
    // first, so left_sides has no say outside online play.
    out[winner ^ 1] = online() && (left & (1 << (winner ^ 1))) ? 3 : 2;
}

int32_t results_match(match_ctx_t* m) {
    if (m->sub_ticks == 0) {
        int32_t codes[2];
        result_codes(m, codes);
        hud_sets_clear(m);
        hud_banners_shrink(m);
        hud_final_show(m, codes);
        // With pausing off, match_pause_step closes an overlay that is still open.
        m->pause_allowed = 0;
        hud_fade(m, 0.0f, 24);
    }
    if (m->sub_ticks < 24) return -1;
    // The returned numbers are places in kResults: the plain wait, the arcade end or the online
    // end.
    switch (game_mode_get()) {
    case GAME_MODE_ONLINE: return 6;
    case GAME_MODE_ARCADE: return 5;
    default: return 4;
    }
}

// The order in these arrays is the numbering that the phase functions return, so moving an entry
// means changing those numbers, and the counts in kTables are kept by hand.
constexpr match_phase_fn kIntro[] = {intro_start, intro_banner, intro_hud_in, intro_zoom, intro_plates, intro_end};
constexpr match_phase_fn kRally[] = {rally_start, rally};
constexpr match_phase_fn kPoint[] = {point_display, point_pan_out, point_sound, point_shake, point_pan_back, point_end};
constexpr match_phase_fn kResults[] = {results_cue,    results_pause,    results_set,     results_match,
                                       match_end_wait, match_end_arcade, match_end_online};
struct phase_table_t {
    const match_phase_fn* phases;
    int32_t count;
};
constexpr phase_table_t kTables[4] = {{kIntro, 6}, {kRally, 2}, {kPoint, 6}, {kResults, 7}};

// A phase that names its successor has it called in the same tick with sub_ticks at 0, so one-time
// setup under tick 0 is not skipped. A negative return ends the tick's work. A table or phase
// number out of range runs nothing.
void run_phases(match_ctx_t* m) {
    ++m->sub_ticks;
    // A phase may hand over to the next one at once; no table chains more than its length.
    for (int32_t guard = 0; guard < 8; ++guard) {
        if (m->phase_table < 0 || m->phase_table > 3) return;
        const phase_table_t& table = kTables[m->phase_table];
        if (m->phase < 0 || m->phase >= table.count) return;
        const int32_t next = table.phases[m->phase](m);
        if (next < 0) return;
        m->phase = next;
        m->sub_step = 0;
        m->sub_ticks = 0;
    }
}

// A time of 255 means no limit, and training has no clock. Every 60 counted ticks take one off,
// and the time is up one full count after 0 is reached: a limit of 15 shows 0 after 900 ticks and
// ends after 960. The clock runs on while a point is being shown.
void set_timer(match_ctx_t* m) {
    if ((m->flags & (MATCH_TIME_UP | MATCH_SET_BY_TIME | MATCH_INTRO | MATCH_ACTION_FROZEN)) || m->time_left == 255 ||
        training())
        return;
    if (++m->second_tick < 60) return;
    m->second_tick = 0;
    if (m->time_left > 0) {
        --m->time_left;
        if ((m->time_left >= 1 && m->time_left <= 5) || m->time_left == 10) cue(CUE_COUNTDOWN);
        return;
    }
    cue(CUE_TIME_UP);
    m->flags |= MATCH_TIME_UP;
    // With the disc in flight this flag waits, and match_set_end sets it once the rally is over.
    if (!(m->rally & RALLY_IN_FLIGHT)) m->flags |= MATCH_SET_BY_TIME;
}

void camera_height(match_ctx_t* m) {
    const disc_t& d = m->disc;
    match_camera_fields_t& c = m->camera;
    c.height_target = ((d.flags & DISC_LOB) && d.z > 0) ? d.z / 5 : 0;
    // Follows the target by at most kHeightStep per tick, so the camera does not jump when a lob
    // starts or ends.
    c.height += std::clamp(c.height_target - c.height, -kHeightStep, kHeightStep);
}

// During slow motion the freeze lasts until the power side's player drops PLR_SUPER_RUNNING, and
// the slow motion itself until the disc has also lost DISC_EX. A pending hit-stop is not counted
// down meanwhile. Otherwise a hit_stop of 3 freezes exactly three ticks, and the fourth clears the
// flag.
void slow_motion(match_ctx_t* m) {
    if (m->flags & MATCH_SLOW_MOTION) {
        if (!(m->players[m->power_side & 1].flags & PLR_SUPER_RUNNING)) m->flags = clear_bits(m->flags, MATCH_ACTION_FROZEN);
        if (!(m->flags & MATCH_ACTION_FROZEN) && !(m->disc.flags & DISC_EX))
            m->flags = clear_bits(m->flags, MATCH_SLOW_MOTION);
    } else if (m->hit_stop) {
        --m->hit_stop;
        m->flags |= MATCH_ACTION_FROZEN;
    } else {
        m->flags = clear_bits(m->flags, MATCH_ACTION_FROZEN);
    }
}

}  // namespace

// A rule value of 0 is taken as 1, so a match cannot count as won before a set is played.
int32_t match_sets_to_win() { return std::max<int32_t>(game->rules.sets, 1); }

int32_t match_points_to_win(const match_ctx_t* m) {
    return (m->flags & MATCH_TIE_BREAK) ? 1 : std::max<int32_t>(game->rules.points, 1);
}

// A phase that calls this must return a negative number; otherwise run_phases would write its
// return value over the phase set here.
void match_phase_switch(match_ctx_t* m, int32_t table) {
    m->phase_table = table;
    m->phase = 0;
    m->sub_step = 0;
    m->sub_ticks = -1;  // the flow tick counts it to 0 before the first call
}

void match_rally_resume(match_ctx_t* m) {
    m->flags = clear_bits(m->flags, MATCH_POINT_OVER);
    // Without clearing RALLY_POINT, the next rally would score the same point again.
    m->rally = static_cast<uint8_t>(m->rally & ~(RALLY_POINT | RALLY_BY_EX));
    match_phase_switch(m, MATCH_TABLE_RALLY);
}

void match_award_points(match_ctx_t* m, int32_t side, int32_t points) {
    side &= 1;
    m->last_point.side = side;
    m->last_point.points = static_cast<uint8_t>(points);
    m->last_point.speed = disc_speed_from_vx(m->disc.vx);
    // Training leaves the score alone, so a rally there never reaches the set's points target.
    // Elsewhere the sum stops at 255 to fit its byte.
    if (!training()) m->points[side] = static_cast<uint8_t>(std::min(m->points[side] + points, 255));
    // Under this scheme the scorer's level climbs by one per point up to 3, and the other side's
    // falls back to 0.
    if (court_get_current()->zone_scheme == 1) {
        m->zone_level[side] = static_cast<uint8_t>(std::min(m->zone_level[side] + 1, 3));
        m->zone_level[side ^ 1] = 0;
    }
    if (court_traits_current()->floor_lights) {
        // Drawn after the current points are credited, so the new value counts for the next point,
        // whether on the floor or in either goal zone.
        const uint8_t value = static_cast<uint8_t>(court_draw_point_value(m));
        m->floor_points = m->inner_points = m->outer_points = value;
        if (value == 8) cue(CUE_JACKPOT);
    }
}

void match_score_goal(match_ctx_t* m) {
    const int32_t b = (m->rally & RALLY_TO_SIDE_0) ? 0 : 1;
    const court_t* c = court_get_current();
    const int32_t mid = (c->y_near + c->y_far) / 2;
    // The width follows the conceding side's level, held within the table.
    const int32_t level = std::min<int32_t>(m->zone_level[b ^ 1], COURT_ZONE_LEVELS - 1);
    const int32_t width = court_zone_widths[c->zone_scheme & 3][level];
    // Picked before match_award_points, which may replace these values for the next point.
    const int32_t points = std::abs(m->last_point.y - mid) > width ? m->outer_points : m->inner_points;
    match_award_points(m, b, points);
    if (points == 3) match_counter_add(m, b, MC_GOALS_3);
    if (points == 5) match_counter_add(m, b, MC_GOALS_5);
    // Both sides' touches together: a single touch in the whole rally went in.
    if (m->side_counts[0].touches + m->side_counts[1].touches == 1) match_stat_increment(m, b, STAT_ONE_TOUCH_GOAL);
    // By the disc as the point latched: the goal's own state has cleared its flags since.
    const uint16_t flags = m->last_point.disc_flags;
    if ((flags & (DISC_JUMP | DISC_HEAVY)) == (DISC_JUMP | DISC_HEAVY)) match_counter_add(m, b, MC_GOALS_JUMP_HEAVY);
    const int32_t s = m->last_point.disc_state;
    // The branches exclude one another, so each goal is counted under one kind at most. A throw or
    // curve state without DISC_POWER matches none of them.
    if (s >= DISC_ST_THROW && s <= DISC_ST_CURVE_M && (flags & DISC_POWER)) {
        match_counter_add(m, b, MC_GOALS_POWER);
    } else if (s == DISC_ST_GRABBED) {
        match_counter_add(m, b, MC_GOALS_GRABBED), match_stat_increment(m, b, STAT_GRAB_GOAL);
    } else if (s == DISC_ST_SUPER_LOB || s == DISC_ST_SLIDE) {
        match_counter_add(m, b, MC_GOALS_SUPER_LOB), match_stat_increment(m, b, STAT_LOB_GOAL);
    } else if (s == DISC_ST_SUPER_SMASH) {
        match_counter_add(m, b, MC_GOALS_SUPER_SMASH), match_stat_increment(m, b, STAT_SMASH_GOAL);
    } else if (s == DISC_ST_SPIN || s == DISC_ST_SPIN_M) {
        match_counter_add(m, b, MC_GOALS_SPIN), match_stat_increment(m, b, STAT_SPIN_GOAL);
    } else if (s >= DISC_ST_SPECIAL && s < DISC_ST_SPECIAL_EX) {
        match_counter_add(m, b, MC_GOALS_SPECIAL), match_stat_increment(m, b, STAT_SPECIAL_GOAL);
    }
}

// With 2 sets to win, 2-0 and 2-1 are wins and 2-2 goes on. In the tie-break the target is 3, so
// 3-2 wins and 3-3 is a draw.
int32_t match_outcome(const match_ctx_t* m) {
    const int32_t w = match_sets_to_win();
    if (m->sets[0] == m->sets[1]) return m->sets[0] > w ? MATCH_DRAW : MATCH_GOES_ON;
    const int32_t e = w + ((m->flags & MATCH_TIE_BREAK) ? 1 : 0);
    if (m->sets[0] >= e) return MATCH_SIDE_0_WON;
    if (m->sets[1] >= e) return MATCH_SIDE_1_WON;
    return MATCH_GOES_ON;
}

// Counts the set, records the match result once and switches to the results table. Equal points
// give both sides the set. The time counters read time_left, so it is zeroed only after them.
void match_set_end(match_ctx_t* m) {
    // MATCH_SET_BY_TIME is set however the set ended; it stops the clock until results_set clears
    // it.
    m->flags |= MATCH_POINT_OVER | MATCH_SET_BY_TIME;
    int32_t action[2] = {2, 2};
    if (m->points[0] == m->points[1]) {
        ++m->sets[0], ++m->sets[1];
        // After a tied set the side with fewer sets serves; if the sets are level too, the parity
        // of the tick count decides.
        if (m->sets[0] != m->sets[1]) m->serving_side = m->sets[0] < m->sets[1] ? 0 : 1;
        else m->serving_side = (game_tick_count() & 1) ? 0 : 1;
        for (int32_t side = 0; side < 2; ++side) {
            if (m->time_left) match_counter_raise(m, side, MC_TIME_LEFT_MOST, m->time_left);
            else match_counter_add(m, side, MC_SETS_AT_TIME_0);
        }
    } else {
        const int32_t winner = m->points[0] > m->points[1] ? 0 : 1, loser = winner ^ 1;
        ++m->sets[winner];
        m->serving_side = loser;
        action[winner] = 5;
        m->disc.side = static_cast<uint8_t>(winner);
        match_counter_raise(m, winner, MC_SET_POINTS_MOST, m->points[winner]);
        match_counter_raise(m, winner, MC_TIME_LEFT_MOST, m->time_left);
        if (m->time_left == 0) match_counter_add(m, winner, MC_SETS_AT_TIME_0);
        if (m->points[loser] == 0) match_counter_add(m, winner, MC_SETS_TO_NIL);
    }
    // Once a result stands, a later set end can neither add wins nor send the result again.
    if (m->result == 0) {
        const int32_t outcome = match_outcome(m);
        if (outcome == MATCH_SIDE_0_WON || outcome == MATCH_DRAW) ++m->wins[0];
        if (outcome == MATCH_SIDE_1_WON || outcome == MATCH_DRAW) ++m->wins[1];
        if (online() && outcome != MATCH_GOES_ON) {
            // The record's result fields wait in the statistics queue, so that a rollback that takes
            // the match end back leaves them unset.
            match_stat_online_result(m, outcome, m->sets, m->wins);
            const int32_t place = match_setup_online_get()->online.local_place;
            // A watcher, or a peer without a place, has no result to send. A player sends the own
            // side's sets first.
            if (match_watching() || place < 0) svc_table.netplay_begin(0);
            else svc_table.netplay_send_result(m->sets[place & 1], m->sets[(place & 1) ^ 1]);
        }
        m->result = outcome;
    }
    m->time_left = 0;
    m->second_tick = 0;
    match_players_set_action(m, action[0], action[1]);
    match_phase_switch(m, MATCH_TABLE_RESULTS);
}

// The order matters: the clock runs before slow_motion and so sees the freeze of the tick before,
// while the phases run after it and see this tick's.
void match_flow_tick(match_ctx_t* m) {
    if (match_flow_enabled) {
        // The first tick of each set loads the clock and drops a time-up left from before.
        if (!(m->flags & MATCH_SET_RUNNING)) {
            m->time_left = (m->flags & MATCH_TIE_BREAK) ? kTieBreakSeconds : game->rules.time_limit;
            m->second_tick = 0;
            m->flags = clear_bits(m->flags, MATCH_TIME_UP);
            m->flags |= MATCH_SET_RUNNING;
        }
        set_timer(m);
    }
    // Rallies without the course still end the power moves' freezes and the hit-stops.
    camera_height(m);
    slow_motion(m);
    if (!match_flow_enabled) return;
    run_phases(m);
    spr_array_update(m->point_sprites, 2, 1, scr_drawing_tick() ? 1 : 0);
}
