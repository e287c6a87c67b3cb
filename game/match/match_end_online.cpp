// The online results: name plates, match-win icons and rating plates, then the rematch vote. A
// local result the backend did not accept reads "not recorded" in place of its result word.
//
// The phase runs inside the world tick, and net play re-runs world ticks after a restore. Its
// progress therefore lives here, outside the match record, and advances only on a match tick
// above the highest one it acted on: the messages to the peer and the set-up record's count go
// out once, and the local answer is read from the press of its own tick (net play restores only
// the low byte of the pad words). The two displays it puts into the HUD, which is part of the
// record, are remade, and the result word it takes out of it taken out again, whenever their
// tick runs again.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/content_keys_match.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "match/hud.h"
#include "match/match_ctx.h"
#include "match/match.h"
#include "match/match_end.h"
#include "netplay/svc.h"

namespace {

enum { CODE_RESULTS = 3, KIND_SCORED = 1, KIND_RATED = 2, KIND_LOBBY = 4, SCORE_BUSY = 1, SCORE_DONE = 2, PICK_NONE = 255 };
enum { CUE_ACCEPT = 332, CUE_TIER_UP = 296 };
enum { HINT_ACTION_CONFIRM = 4 };
enum step_t : int32_t {
    STEP_START = 1, STEP_SUMMARY, STEP_PLATES, STEP_COUNT, STEP_PROMPT, STEP_VOTE, STEP_CLOSING, STEP_END,
};
// Match wins of the match just played: the match record's; the set-up record gets them only when
// the statistics queue commits at the screen's exit.
const uint8_t* match_wins() {
    return match_current ? match_current->wins : match_setup_online_get()->online.wins;
}

constexpr int32_t kScoreWaitMost = 300;
constexpr int32_t kRatingDelay = 119;
constexpr int32_t kTierUpTicks = 10;
constexpr int32_t kSparkleFrames = 16;
constexpr int32_t kWinIconTicks = 16;
// The rows of the results, from the top: the HUD's result words in the top strip (y 1036), the
// name plates (y 712 to 808) and match-win icons, the rematch answers under them where the
// match-win icons were (a rated match's are gone by the vote), and the rating plates at three
// quarters' size just above the HUD's set summary (y 176 to 304).
constexpr float kPlateScale = 0.75f;
constexpr int16_t kPlateY = 382;
constexpr int16_t kAnswerY = 666;
constexpr float kAnswerScale = 0.9f;
constexpr uint16_t kAnswerTextSize = 30;
// The local player's "You" tag under the right end of its name plate, clear of the win icons and
// the answers in the middle: a text on a short plate, readable over any court.
constexpr int16_t kYouDx = 250, kYouY = 690;
constexpr float kYouPlateScale[2] = {0.25f, 0.6f};
constexpr uint16_t kYouTextSize = 32;
// The "not recorded" notice takes the place of the local side's result word in the top strip
// (where the HUD puts the words), as a text on a name plate at the word's height.
constexpr int16_t kResultX[2] = {620, 1300};
constexpr int16_t kResultY = 1036;
constexpr float kNoticePlateScale = 0.6f;
constexpr uint16_t kNoticeTextSize = 32;

// Waits by match kind: {other kinds, lobby match}.
struct waits_t {
    int32_t summary, plates, prompt, closing;
};
constexpr waits_t kWaits[2] = {{180, 60, 120, 300}, {60, 0, 0, 120}};

match_online_end_t state;

const waits_t& waits() { return kWaits[match_setup_online_get()->online.match_kind == KIND_LOBBY ? 1 : 0]; }
int32_t local_place() {
    const int32_t place = match_setup_online_get()->online.local_place;
    return match_watching() || place < 0 || place > 1 ? -1 : place;
}
bool player() { return !match_watching(); }
float side_x(int32_t side) { return side ? 1440.0f : 480.0f; }
int16_t side_xi(int32_t side) { return side ? 1440 : 480; }

// ---- the displays of the interface layer ----

int32_t win_icon_tick(sprite_t* s, int32_t, int32_t) {
    const int32_t t = std::min(s->owner_word[0]++, kWinIconTicks);
    const float f = float(t) / float(kWinIconTicks);
    spr_set_scale(s, 2.0f - f);
    spr_set_alpha(s, f);
    return 0;
}

void match_name_plate(int32_t side) {
    const match_setup_online_t& o = match_setup_online_get()->online;
    ui_menu_t* layer = ui_layer();
    sprite_t** out = state.side_sprites[side];
    out[0] = ui_menu_add_image(layer, ui_placement_t{side_xi(side), 760, 210}, ui_image_ref_t{1, IMG_END_PLAYER_PLATE});
    ui_text_style_t st = ui_button_style;
    st.size = 40;
    out[1] = ui_menu_add_text_at(layer, ui_pack_position(side_xi(side), 750), &st, o.name[side]);
    if (o.rating[side] != 0) {
        const int32_t rating = int32_t(std::min<uint32_t>(o.rating[side], 1000000));
        out[2] = ui_menu_add_image(layer, ui_placement_t{int16_t(side_xi(side) - 280), 760, 212},
                                   ui_image_ref_t{0, game_rating_tier_icon(game_rating_tier(rating))});
    }
    if (side == local_place()) {
        const int16_t x = int16_t(side_xi(side) + kYouDx);
        state.you_tag[0] = ui_menu_add_image(layer, ui_placement_t{x, kYouY, 210}, ui_image_ref_t{1, IMG_END_PLAYER_PLATE});
        if (state.you_tag[0]) spr_set_scale_xy(state.you_tag[0], kYouPlateScale[0], kYouPlateScale[1]);
        st.size = kYouTextSize;
        state.you_tag[1] = ui_menu_add_text_at(layer, ui_pack_position(x, kYouY), &st, loc_get(TXT_OL_YOU));
    }
}

// One icon per match win; the last one grows in and fades in.
void match_win_icons(int32_t side) {
    const int32_t wins = std::min<int32_t>(match_wins()[side], 3);
    for (int32_t i = 0; i < wins; ++i) {
        sprite_t* s = ui_menu_add_image(ui_layer(), ui_placement_t{int16_t(side_xi(side) - 64 + 64 * i), 660, 212},
                                        ui_image_ref_t{1, IMG_END_WIN_ICON});
        state.side_sprites[side][3 + i] = s;
        if (s && i == wins - 1) {
            s->owner_word[0] = 0;
            spr_set_callback(s, win_icon_tick, nullptr);
        }
    }
}

void match_result_sprites_free(int32_t side) {
    for (sprite_t*& s : state.side_sprites[side]) {
        if (s) spr_free(s);
        s = nullptr;
    }
}

// One side's answer: its image with the answer in words on it.
void match_rematch_answer(int32_t side) {
    if (state.answer_sprites[side]) return;
    const bool yes = state.answer[side] == MATCH_ANSWER_YES;
    ui_menu_t* layer = ui_layer();
    state.answer_sprites[side] = ui_menu_add_image(layer, ui_placement_t{side_xi(side), kAnswerY, 234},
                                                   ui_image_ref_t{1, yes ? IMG_END_ANSWER_YES : IMG_END_ANSWER_NO});
    if (state.answer_sprites[side]) spr_set_scale(state.answer_sprites[side], kAnswerScale);
    ui_text_style_t st = ui_button_style;
    st.size = kAnswerTextSize;
    state.answer_texts[side] = ui_menu_add_text_at(layer, ui_pack_position(side_xi(side), kAnswerY), &st,
                                                   loc_get(yes ? TXT_RESULTS_ANSWER_YES : TXT_RESULTS_ANSWER_NO));
}

int32_t match_sparkle_tick(sprite_t* s, int32_t, int32_t) {
    const int32_t t = ++s->owner_word[0];
    if (t >= kSparkleFrames) {
        spr_free(s);
        return 0;
    }
    spr_set_scale(s, 1.0f + float(t) / 8.0f);
    spr_set_alpha(s, 1.0f - float(t) / float(kSparkleFrames));
    spr_set_rotation_z(s, uint16_t(t * 4096));
    return 0;
}

// A risen tier's icon grows in from scale 4 and fades in, then sparkles.
int32_t match_tier_up_tick(sprite_t* s, int32_t, int32_t) {
    const int32_t t = ++s->owner_word[0];
    const float f = std::min(1.0f, float(t) / float(kTierUpTicks));
    spr_set_scale(s, (4.0f - 3.0f * f) * kPlateScale);
    spr_set_alpha(s, f);
    if (t < kTierUpTicks) return 0;
    spr_set_callback(s, nullptr, nullptr);
    ui_menu_cue(CUE_TIER_UP);
    if (sprite_t* k = ui_menu_add_image(ui_layer(), ui_placement_t{int16_t(s->x), int16_t(s->y), 236},
                                        ui_image_ref_t{1, IMG_END_SPARKLE})) {
        k->owner_word[0] = 0;
        spr_set_callback(k, match_sparkle_tick, nullptr);
    }
    return 0;
}

int32_t shown_rating(const match_rating_plate_t* p) { return p->rating - p->change; }

void plate_texts(match_rating_plate_t* p) {
    const int32_t shown = shown_rating(p);
    std::snprintf(p->change_text, sizeof p->change_text, "%5d", std::min(std::abs(p->change), 99999));
    std::snprintf(p->rating_text, sizeof p->rating_text, "%6d / %4d", shown, p->upper);
    if (p->sprites[4]) spr_set_text(p->sprites[4], p->change_text);
    if (p->sprites[5]) spr_set_text(p->sprites[5], p->rating_text);
    if (p->sprites[2])
        spr_set_scale_xy(p->sprites[2], match_rating_bar_fill(shown, p->lower, p->upper) * kPlateScale, kPlateScale);
}

void plate_tier(match_rating_plate_t* p) {
    p->tier = game_rating_tier(shown_rating(p));
    game_rating_tier_range(p->tier, &p->lower, &p->upper);
}

// ---- whether the local result reached the backend ----

// The game session records the results of scored and rated matches; a watcher has none of its
// own and a void end claims none.
bool result_to_record() {
    const int32_t kind = match_setup_online_get()->online.match_kind;
    return local_place() >= 0 && (kind == KIND_SCORED || kind == KIND_RATED) && !match_setup_end_is_void();
}

void record_notice_show() {
    const int32_t side = local_place();
    ui_menu_t* layer = ui_layer();
    sprite_t* plate =
        ui_menu_add_image(layer, ui_placement_t{kResultX[side], kResultY, 210}, ui_image_ref_t{1, IMG_END_PLAYER_PLATE});
    if (plate) spr_set_scale(plate, kNoticePlateScale);
    ui_text_style_t st = ui_button_style;
    st.size = kNoticeTextSize;
    state.record_sprites[0] = plate;
    state.record_sprites[1] =
        ui_menu_add_text_at(layer, ui_pack_position(kResultX[side], kResultY), &st, loc_get(TXT_RESULTS_NOT_RECORDED));
}

// Settles the record once the report has gone out (net play clears its match-phase flag when it
// sends it) and its request is no longer busy, or when the wait for the answer is over. Only a
// report the backend accepted (score state 2) is recorded: a failed one, one still unanswered, or
// one refused because the link was down is not.
void record_settle(const match_ctx_t* m, bool wait_over) {
    if (state.record != MATCH_RECORD_OPEN) return;
    if (!result_to_record()) {
        state.record = MATCH_RECORD_NONE;
        return;
    }
    const int32_t score = svc_table.session_get_score_state();
    const bool answered = !svc_table.netplay_is_running() && score != SCORE_BUSY;
    if (!answered && !wait_over) return;
    if (score == SCORE_DONE) {
        state.record = MATCH_RECORD_DONE;
        return;
    }
    state.record = MATCH_RECORD_MISSING;
    state.record_tick = m->tick;
    LOG("online: result not recorded, score state %d", score);
    record_notice_show();
}

// ---- the steps ----

void start() {
    match_setup_online_t& o = match_setup_online_get()->online;
    ui_menu_reset(ui_layer());
    if (player() && !svc_table.netplay_is_host()) svc_table.netplay_send_cancel(CODE_RESULTS);
    ++o.netplay_count;
    for (int32_t side = 0; side < 2; ++side) match_name_plate(side);
    const bool rated = o.match_kind == KIND_RATED;
    if (rated)
        for (int32_t side = 0; side < 2; ++side) match_win_icons(side);
    const uint8_t* wins = match_wins();
    // A rematch is offered after a match that both sides played to its end, while both are there.
    const bool played_out = o.left_sides == 0 && !match_setup_end_is_void() && svc_table.netplay_peers_connected();
    state.rematch_allowed = o.rematch_allowed && played_out && (rated ? wins[0] < 2 && wins[1] < 2 : o.match_kind != KIND_LOBBY);
}

void plates() {
    if (match_setup_online_get()->online.match_kind != KIND_RATED || svc_table.session_get_score_state() != SCORE_DONE)
        return;
    for (int32_t place = 0; place < 2; ++place) {
        svc_profile_t profile = {};
        if (svc_table.session_get_player_profile(&profile, place))
            match_rating_plate(&state.plates[place], place, profile.rating, profile.rating_change);
    }
}

bool plates_done() {
    for (const match_rating_plate_t& p : state.plates)
        if (p.shown && p.change != 0) return false;
    return true;
}

void vote_decided(bool rematch) {
    match_setup_online_get()->online.rematch = rematch ? 1 : 0;
    if (player() && svc_table.netplay_is_host()) svc_table.netplay_send_ready(CODE_RESULTS);
    match_prompt_close(&state.prompt);
    if (rematch) ui_menu_cue(CUE_ACCEPT);
    state.step = rematch ? STEP_END : STEP_CLOSING;
    state.ticks = 0;
}

void local_answer(int32_t local, bool yes) {
    svc_table.netplay_send_cursor(CODE_RESULTS, yes ? 0 : 1);
    svc_table.netplay_send_choice(CODE_RESULTS, 1);
    state.answer[local] = yes ? MATCH_ANSWER_YES : MATCH_ANSWER_NO;
    match_rematch_answer(local);
}

void vote() {
    const int32_t local = local_place();
    const uint32_t pressed = game->pads[GAME_PAD_PLAYER1].pressed | game->pads[GAME_PAD_MENU].pressed;
    // Confirm accepts and back declines, each at once.
    const bool local_open = local >= 0 && state.answer[local] == MATCH_ANSWER_NONE;
    if (local_open && (pressed & UI_PAD_CONFIRM)) local_answer(local, true);
    else if (local_open && (pressed & UI_PAD_BACK)) local_answer(local, false);
    if (svc_table.netplay_peers_connected()) {
        for (int32_t place = 0; place < 2; ++place) {
            if (place == local || state.answer[place] != MATCH_ANSWER_NONE) continue;
            const int32_t value = svc_table.netplay_get_pick(CODE_RESULTS, place);
            if (value == PICK_NONE || !svc_table.netplay_get_pick_b(CODE_RESULTS, place)) continue;
            state.answer[place] = value == 0 ? MATCH_ANSWER_YES : MATCH_ANSWER_NO;
            match_rematch_answer(place);
        }
    }
    if (state.answer[0] == MATCH_ANSWER_YES && state.answer[1] == MATCH_ANSWER_YES) return vote_decided(true);
    if (state.answer[0] == MATCH_ANSWER_NO || state.answer[1] == MATCH_ANSWER_NO) return vote_decided(false);
    if (!match_prompt_count(&state.prompt, false)) return;
    // The countdown passed 0: an open local answer becomes "no"; a vote still missing the other
    // side's answer ends without a rematch rather than wait for good.
    if (local >= 0 && state.answer[local] == MATCH_ANSWER_NONE) local_answer(local, false);
    vote_decided(false);
}

void advance(match_ctx_t* m) {
    const waits_t& w = waits();
    ++state.ticks;
    switch (state.step) {
    case STEP_START:
        start();
        state.end_display_tick = m->tick;
        state.step = STEP_SUMMARY;
        state.ticks = 0;
        return;
    case STEP_SUMMARY:
        if (state.ticks < w.summary) return;
        state.summary_tick = m->tick;
        state.step = STEP_PLATES;
        state.ticks = 0;
        return;
    case STEP_PLATES:
        if (state.ticks < w.plates) return;
        if ((state.record == MATCH_RECORD_OPEN || svc_table.session_get_score_state() == SCORE_BUSY) &&
            state.ticks < kScoreWaitMost)
            return;
        record_settle(m, true);
        plates();
        state.step = STEP_COUNT;
        return;
    case STEP_COUNT:
        for (match_rating_plate_t& p : state.plates) match_rating_tick(&p);
        if (plates_done()) state.step = STEP_PROMPT, state.ticks = 0;
        return;
    case STEP_PROMPT:
        if (state.ticks < w.prompt) return;
        if (match_setup_online_get()->online.match_kind == KIND_RATED)
            for (int32_t side = 0; side < 2; ++side) match_result_sprites_free(side);
        if (state.rematch_allowed) {
            match_continue_prompt(&state.prompt, TXT_RESULTS_REMATCH, TXT_RESULTS_YES, TXT_RESULTS_NO);
            state.step = STEP_VOTE;
        } else {
            state.step = STEP_CLOSING;
        }
        state.ticks = 0;
        return;
    case STEP_VOTE: vote(); return;
    case STEP_CLOSING:
        // No platform popup is due until the online layer defines one.
        if (state.ticks == 1) ui_hint_set(ui_layer(), 3, HINT_ACTION_CONFIRM, loc_get(TXT_RESULTS_CLOSE));
        if (state.ticks >= w.closing) state.step = STEP_END;
        return;
    default:
        svc_table.netplay_clear_picks(CODE_RESULTS);
        state.ended = 1;
        return;
    }
}

}  // namespace

void match_rating_plate(match_rating_plate_t* p, int32_t place, int32_t rating, int32_t change) {
    std::memset(p, 0, sizeof *p);
    // The profile comes from the backend: keep the figures where the texts and the count stay sane.
    p->rating = std::clamp(rating, -999999, 999999);
    p->change = std::clamp(change, -99999, 99999);
    p->shown = 1;
    plate_tier(p);
    ui_menu_t* layer = ui_layer();
    const float x = side_x(place), y = kPlateY, k = kPlateScale;
    // A part of the plate at (dx, dy) from its centre at full size.
    auto at = [&](float dx, float dy, int16_t depth) { return ui_placement_t{int16_t(x + dx * k), int16_t(y + dy * k), depth}; };
    auto scaled = [k](sprite_t* s) {
        if (s) spr_set_scale(s, k);
        return s;
    };
    p->sprites[0] = scaled(ui_menu_add_image(layer, at(0, 0, 214), ui_image_ref_t{1, IMG_END_RATING_PLATE}));
    p->sprites[1] = scaled(ui_menu_add_image(layer, at(-230, 0, 216), ui_image_ref_t{0, game_rating_tier_icon(p->tier)}));
    p->sprites[2] = ui_menu_add_image(layer, at(40, -50, 216), ui_image_ref_t{1, IMG_END_RATING_BAR});
    if (p->sprites[2]) spr_set_anchor(p->sprites[2], 0.0f, 0.5f);
    p->sprites[3] = scaled(ui_menu_add_image(layer, at(-120, 40, 216),
                                             ui_image_ref_t{1, p->change < 0 ? IMG_END_ARROW_DOWN : IMG_END_ARROW_UP}));
    ui_text_style_t st = ui_button_style;
    st.size = uint16_t(40 * k);
    const ui_placement_t change_at = at(20, 40, 0), rating_at = at(60, -10, 0);
    p->sprites[4] = ui_menu_add_text_at(layer, ui_pack_position(change_at.x, change_at.y), &st, "");
    p->sprites[5] = ui_menu_add_text_at(layer, ui_pack_position(rating_at.x, rating_at.y), &st, "");
    plate_texts(p);
}

void match_rating_tick(match_rating_plate_t* p) {
    if (!p->shown || p->change == 0) return;
    if (++p->ticks <= kRatingDelay) return;
    p->change += p->change > 0 ? -1 : 1;
    const int32_t before = p->tier;
    plate_tier(p);
    if (p->tier != before && p->sprites[1]) {
        spr_set_image(p->sprites[1], game_rating_tier_icon(p->tier));
        if (p->tier > before) {
            p->sprites[1]->owner_word[0] = 0;
            spr_set_callback(p->sprites[1], match_tier_up_tick, nullptr);
        }
    }
    plate_texts(p);
}

int32_t match_end_online(match_ctx_t* m) {
    if (!state.started) {
        std::memset(&state, 0, sizeof state);
        state.started = 1;
        state.step = STEP_START;
        state.prompt.digit = -1;
    }
    if (!state.ended && m->tick > state.highest_tick) {
        state.highest_tick = m->tick;
        advance(m);
        record_settle(m, false);
    }
    if (m->tick == state.end_display_tick) hud_bars_show(m);
    if (m->tick == state.summary_tick) match_set_summary_show(m);
    // The result word is part of the record too: gone again whenever its tick runs again.
    if (state.record == MATCH_RECORD_MISSING && m->tick == state.record_tick)
        spr_free(&m->hud.sprites[HUD_SPR_RESULT + local_place()]);
    if (state.ended) m->over = 1;
    return -1;
}

const match_online_end_t* match_end_online_state() { return &state; }

void match_end_online_reset() { state.started = 0; }
