// The match end phases of versus, training and arcade play, and the rating plate's bar.
#include "match/match_end.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "match/match.h"
#include "modes/arcade_tally.h"

namespace {

enum { CUE_CONTINUE_PROMPT = 373, CUE_ACCEPT = 332, CUE_DIGIT = 340, CUE_GAME_OVER = 374 };
enum { VOICE_CONTINUE = 12 };
enum { ARCADE_WON = 1, ARCADE_CONTINUE = 2, ARCADE_GAME_OVER = 3 };
enum { HINT_ACTION_CONFIRM = 4, HINT_ACTION_BACK = 5 };
enum { STAT_SETS_CLEAN = 25, STAT_COUNTER_FIRST = 14, STAT_SWING_FIRST = 20 };
constexpr uint32_t kAccept = UI_PAD_CONFIRM | UI_PAD_ACTION_6;
constexpr int32_t kSummaryTick = 240;
constexpr int32_t kDigitTicks = 60;
constexpr int32_t kContinueTicks = 120;
constexpr int32_t kGameOverTicks = 600;
constexpr const char* kDigits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

enum arcade_step : int32_t { STEP_START, STEP_TALLY, STEP_RESULT, STEP_CONTINUE, STEP_CONTINUED, STEP_GAME_OVER };

// The arcade end's state, in static memory zeroed at the phase's start (an offline phase: it is
// never rolled back).
struct arcade_end_t {
    int32_t step;
    int32_t ticks;
    int32_t digit;
    int32_t digit_ticks;
    sprite_t* digit_sprite;
    const char* captions[ARCADE_TALLY_ROWS];
};
arcade_end_t arcade_end;

uint32_t pressed() { return scr_pressed_any(); }

void finish(match_ctx_t* m) { m->over = 1; }

void tally_fill(match_ctx_t* m, arcade_tally_t* t) {
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    const int32_t h = a.local_side & 1;
    const uint16_t* c = m->counters[h];
    std::memset(t, 0, sizeof *t);
    t->rows = ARCADE_TALLY_ROWS;
    const uint32_t values[ARCADE_TALLY_ROWS] = {
        uint32_t(m->sets[h]) * 1000u, uint32_t(c[STAT_SETS_CLEAN]) * 1000u,
        (uint32_t(c[STAT_COUNTER_FIRST]) + c[STAT_COUNTER_FIRST + 1] + c[STAT_COUNTER_FIRST + 2] + c[STAT_COUNTER_FIRST + 3]) * 500u,
        (uint32_t(c[STAT_SWING_FIRST]) + c[STAT_SWING_FIRST + 1] + c[STAT_SWING_FIRST + 2]) * 500u,
    };
    static constexpr uint32_t kCaptions[ARCADE_TALLY_ROWS] = {TXT_TALLY_ROW_SETS, TXT_TALLY_ROW_CLEAN,
                                                              TXT_TALLY_ROW_COUNTERS, TXT_TALLY_ROW_SWINGS};
    for (int32_t r = 0; r < ARCADE_TALLY_ROWS; ++r) {
        t->values[r] = values[r];
        t->captions[r] = loc_get(kCaptions[r]);
    }
    t->total = a.score;
}

void prompt_open() {
    ui_menu_t* layer = ui_layer();
    arcade_end.digit = 9;
    arcade_end.digit_ticks = 0;
    ui_text_style_t st = ui_button_style;
    st.size = 192;
    arcade_end.digit_sprite = ui_menu_add_text_at(layer, ui_pack_position(960, 540), &st, kDigits[9]);
    ui_hint_set(layer, 2, HINT_ACTION_CONFIRM, loc_get(TXT_MATCH_CONTINUE));
    ui_hint_set(layer, 3, HINT_ACTION_BACK, loc_get(TXT_HINT_BACK));
    ui_menu_cue(CUE_CONTINUE_PROMPT);
}

void prompt_close() {
    if (arcade_end.digit_sprite) spr_free(arcade_end.digit_sprite);
    arcade_end.digit_sprite = nullptr;
    ui_hint_clear(ui_layer(), 2);
    ui_hint_clear(ui_layer(), 3);
}

void game_over_begin() {
    arcade_end.step = STEP_GAME_OVER;
    arcade_end.ticks = 0;
}

void continue_tick(match_ctx_t* m) {
    match_setup_arcade_t& a = match_setup_get()->arcade;
    const uint32_t p = pressed();
    if (p & kAccept) {
        prompt_close();
        plr_voice(&m->players[a.local_side & 1], VOICE_CONTINUE);
        ui_menu_cue(CUE_ACCEPT);
        --a.credits;
        ++a.continues_used;
        a.score = 0;
        arcade_end.step = STEP_CONTINUED;
        arcade_end.ticks = 0;
        return;
    }
    if (p & UI_PAD_BACK) arcade_end.digit_ticks = kDigitTicks;  // the digit changes at once
    if (++arcade_end.digit_ticks < kDigitTicks) return;
    arcade_end.digit_ticks = 0;
    if (--arcade_end.digit < 0) {
        prompt_close();
        game_over_begin();
        return;
    }
    ui_menu_cue(CUE_DIGIT);
    if (arcade_end.digit_sprite) spr_set_text(arcade_end.digit_sprite, kDigits[arcade_end.digit]);
}

}  // namespace

float match_rating_bar_fill(int32_t rating, int32_t lower, int32_t upper) {
    if (upper <= lower) return 1.0f;
    const double f = (double(rating) - double(lower)) / (double(upper) - double(lower));
    return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

int32_t match_end_wait(match_ctx_t* m) {
    if (m->sub_step == 0) {
        m->sub_step = 1;
        ui_menu_reset(ui_layer());
        ui_hint_set(ui_layer(), 3, HINT_ACTION_CONFIRM, loc_get(TXT_MATCH_CONTINUE));
    }
    if (pressed() & UI_PAD_CONFIRM) finish(m);
    return -1;
}

int32_t match_end_arcade(match_ctx_t* m) {
    auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
    match_setup_arcade_t& a = match_setup_get()->arcade;
    if (!t) return -1;
    switch (arcade_end.step) {
    case STEP_START:
        std::memset(&arcade_end, 0, sizeof arcade_end);
        ui_menu_reset(ui_layer());
        ui_background_set(UI_BG_NONE);
        tally_fill(m, t);
        arcade_end.step = STEP_TALLY;
        break;
    case STEP_TALLY:
        ++arcade_end.ticks;
        arcade_score_tally(t);
        if (arcade_end.ticks >= kSummaryTick && t->phase >= 4) arcade_end.step = STEP_RESULT;
        break;
    case STEP_RESULT:
        if (m->result == (a.local_side & 1) + 2) {
            if (pressed() & UI_PAD_CONFIRM) {
                a.stage_result = ARCADE_WON;
                finish(m);
            }
            break;
        }
        ui_menu_reset(ui_layer());
        if (a.credits > 0) {
            prompt_open();
            arcade_end.step = STEP_CONTINUE;
        } else {
            game_over_begin();
        }
        break;
    case STEP_CONTINUE: continue_tick(m); break;
    case STEP_CONTINUED:
        if (++arcade_end.ticks >= kContinueTicks) {
            a.stage_result = ARCADE_CONTINUE;
            finish(m);
        }
        break;
    case STEP_GAME_OVER:
        if (arcade_end.ticks++ == 0) {
            snd_stop_all();
            ui_menu_cue(CUE_GAME_OVER);
        }
        if (arcade_end.ticks >= kGameOverTicks) {
            a.stage_result = ARCADE_GAME_OVER;
            finish(m);
        }
        break;
    default: break;
    }
    return -1;
}

// The phase starts over in the next match.
void match_end_arcade_reset() { arcade_end.step = STEP_START; }

// Until the online results exist, an online match ends with the button wait.
int32_t match_end_online(match_ctx_t* m) { return match_end_wait(m); }
