// The match end phases of versus, training and arcade play, and the rating plate's bar.
#include "match/match_end.h"

#include <algorithm>
#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "match/match_ctx.h"

namespace {

// Ends an offline match: versus and training wait for a button, while arcade play runs a step
// machine from the score tally to a win, a paid continue or game over. The arcade phase moves at
// most one step per call, keeps its progress in one static record and writes its outcome to the
// set-up record just before it raises the match-over flag. The countdown prompt is a separate
// helper that works on whatever prompt record its caller owns. Because the static record outlives
// a match, the reset has to run before the next one.
enum { CUE_CONTINUE_PROMPT = 373, CUE_ACCEPT = 332, CUE_DIGIT = 340, CUE_GAME_OVER = 374, CUE_GAME_OVER_SHOW = 337 };
enum { VOICE_CONTINUE = 12 };
enum { ARCADE_WON = 1, ARCADE_CONTINUE = 2, ARCADE_GAME_OVER = 3 };
enum { HINT_ACTION_CONFIRM = 4, HINT_ACTION_BACK = 5 };
constexpr uint32_t kAccept = UI_PAD_CONFIRM | UI_PAD_ACTION_6;
// The sets summary comes up on tally tick 239, one tick before the earliest tick on which the
// tally step may end.
constexpr int32_t kSummaryShowTick = 239;
constexpr int32_t kSummaryTick = 240;
constexpr int32_t kDigitTicks = 60;
constexpr int32_t kContinueTicks = 120;
constexpr int32_t kGameOverTicks = 600;
constexpr int32_t kGameOverFadeTicks = 30;
constexpr int32_t kDigitGrowTicks = 30;
constexpr uint32_t kDigitImages[10] = {IMG_END_DIGIT_0, IMG_END_DIGIT_1, IMG_END_DIGIT_2, IMG_END_DIGIT_3,
                                       IMG_END_DIGIT_4, IMG_END_DIGIT_5, IMG_END_DIGIT_6, IMG_END_DIGIT_7,
                                       IMG_END_DIGIT_8, IMG_END_DIGIT_9};

// STEP_START has to stay 0, because the zeroed static record must begin there.
enum arcade_step : int32_t { STEP_START, STEP_TALLY, STEP_RESULT, STEP_CONTINUE, STEP_CONTINUED, STEP_GAME_OVER };

// The arcade end's state, in static memory zeroed at the phase's start (an offline phase: it is
// never rolled back).
struct arcade_end_t {
    int32_t step;
    // Counts ticks within the current step, so a step that counts has to be entered with it at 0.
    // The game over picture also reads it through a pointer for its fade.
    int32_t ticks;
    match_prompt_t prompt;
    sprite_t* game_over;
};
arcade_end_t arcade_end;

uint32_t pressed() { return scr_pressed_any(); }

void finish(match_ctx_t* m) { m->over = 1; }

// The game over picture fades in with the phase's tick count.
int32_t game_over_tick(sprite_t* s, int32_t, int32_t) {
    // The callback data points at the phase's own counter, so the sprite needs no count of its
    // own: tick 15 gives alpha 0.5, tick 30 and later 1.
    const int32_t t = *static_cast<const int32_t*>(s->callback_data);
    spr_set_alpha(s, std::min(1.0f, float(t) / float(kGameOverFadeTicks)));
    return 0;
}

void match_game_over_show() {
    ui_menu_cue(CUE_GAME_OVER_SHOW);
    arcade_end.game_over = ui_menu_add_image(ui_layer(), ui_placement_t{960, 540, 240}, ui_image_ref_t{1, IMG_END_GAME_OVER});
    if (arcade_end.game_over) {
        spr_set_alpha(arcade_end.game_over, 0.0f);
        spr_set_callback(arcade_end.game_over, game_over_tick, &arcade_end.ticks);
    }
}

void game_over_begin() {
    arcade_end.step = STEP_GAME_OVER;
    arcade_end.ticks = 0;
}

void continue_tick(match_ctx_t* m) {
    match_setup_arcade_t& a = match_setup_get()->arcade;
    const uint32_t p = pressed();
    // Accept is tested before the countdown runs, so a press on the last tick of digit 0 still
    // continues, and accept wins over back when both are pressed.
    if (p & kAccept) {
        match_prompt_close(&arcade_end.prompt);
        plr_voice(&m->players[a.local_side & 1], VOICE_CONTINUE);
        ui_menu_cue(CUE_ACCEPT);
        // Cannot go below 0: the prompt only opens when at least one credit is left.
        --a.credits;
        ++a.continues_used;
        a.score = 0;
        arcade_end.step = STEP_CONTINUED;
        arcade_end.ticks = 0;
        return;
    }
    if (match_prompt_count(&arcade_end.prompt, (p & UI_PAD_BACK) != 0)) {
        match_prompt_close(&arcade_end.prompt);
        game_over_begin();
    }
}

}  // namespace

void match_continue_prompt(match_prompt_t* p, uint32_t caption, uint32_t confirm_text, uint32_t back_text) {
    ui_menu_t* layer = ui_layer();
    p->digit = 9;
    p->ticks = 0;
    // The caption in white on its dark panel, whatever the court shows behind, above the reach of
    // the digit below as it grows in from four times its size.
    p->sprites[0] = ui_menu_add_image(layer, ui_placement_t{960, 940, 230}, ui_image_ref_t{1, IMG_TALLY_PANEL_CREDITS});
    ui_text_style_t st = ui_button_style;
    st.size = 64;
    st.preset = 3;
    p->sprites[1] = ui_menu_add_text_at(layer, ui_pack_position(960, 940), &st, loc_get(caption));
    p->sprites[2] = ui_menu_add_image(layer, ui_placement_t{960, 520, 232}, ui_image_ref_t{1, kDigitImages[9]});
    if (p->sprites[2]) spr_set_callback(p->sprites[2], match_countdown_digit_tick, nullptr);
    // Back on the left, confirm on the right, as on every menu.
    ui_hint_set(layer, 2, HINT_ACTION_BACK, loc_get(back_text));
    ui_hint_set(layer, 3, HINT_ACTION_CONFIRM, loc_get(confirm_text));
    ui_menu_cue(CUE_CONTINUE_PROMPT);
}

bool match_prompt_count(match_prompt_t* p, bool back) {
    if (p->digit < 0) return false;
    // The increment below takes this to 61, past the limit, so a single back press drops one
    // digit. From 9 it takes ten presses, or 600 ticks without any, to pass 0.
    if (back) p->ticks = kDigitTicks;  // the digit changes at once
    if (++p->ticks < kDigitTicks) return false;
    p->ticks = 0;
    if (--p->digit < 0) return true;
    ui_menu_cue(CUE_DIGIT);
    if (sprite_t* s = p->sprites[2]) {
        spr_set_image(s, kDigitImages[p->digit]);
        s->owner_word[0] = 0;  // the new digit grows in again
    }
    return false;
}

// Can be called again on a closed prompt: the sprite pointers are nulled after the free, and digit
// -1 makes match_prompt_count return false from then on.
void match_prompt_close(match_prompt_t* p) {
    for (sprite_t*& s : p->sprites) {
        if (s) spr_free(s);
        s = nullptr;
    }
    p->digit = -1;
    ui_hint_clear(ui_layer(), 2);
    ui_hint_clear(ui_layer(), 3);
}

int32_t match_countdown_digit_tick(sprite_t* s, int32_t, int32_t) {
    const int32_t t = s->owner_word[0]++;
    spr_set_scale(s, std::max(1.0f, 4.0f - 0.1f * float(t)));
    spr_set_alpha(s, std::min(1.0f, float(t) / 5.0f));
    // Holds the counter at 30, where the scale has reached 1 (4.0 at tick 0, 2.5 at tick 15), so
    // it does not grow for as long as the digit stands.
    if (t >= kDigitGrowTicks) s->owner_word[0] = kDigitGrowTicks;
    return 0;
}

float match_rating_bar_fill(int32_t rating, int32_t lower, int32_t upper) {
    if (upper <= lower) return 1.0f;
    // Converting to double before subtracting keeps extreme ratings from overflowing int32_t.
    // Rating 1250 between 1000 and 1500 gives 0.5.
    const double f = (double(rating) - double(lower)) / (double(upper) - double(lower));
    return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

int32_t match_end_wait(match_ctx_t* m) {
    // sub_step marks the one-time set-up as done, so the phase has to be entered with it at 0.
    if (m->sub_step == 0) {
        m->sub_step = 1;
        ui_menu_reset(ui_layer());
        ui_hint_set(ui_layer(), 3, HINT_ACTION_CONFIRM, loc_get(TXT_MATCH_CONTINUE));
    }
    if (pressed() & UI_PAD_CONFIRM) finish(m);
    return -1;
}

int32_t match_end_arcade(match_ctx_t* m) {
    const match_hooks_t* h = m->hooks;
    match_setup_arcade_t& a = match_setup_get()->arcade;
    // Both tally hooks are called unchecked below, and they work on the tally memory, so all three
    // must be there.
    if (!m->court_objects.tally || !h || !h->tally_fill || !h->tally_tick) return -1;
    switch (arcade_end.step) {
    case STEP_START:
        // Also drops the sprite pointers left from an earlier match without freeing them. It must
        // come before the step is set, since it clears that too.
        std::memset(&arcade_end, 0, sizeof arcade_end);
        ui_menu_reset(ui_layer());
        ui_background_set(UI_BG_NONE);
        h->tally_fill(m);
        arcade_end.step = STEP_TALLY;
        break;
    case STEP_TALLY:
        if (++arcade_end.ticks == kSummaryShowTick) match_set_summary_show(m);
        // The hook stands first so that it runs on every tick. A tally that finishes on tick 100
        // is still called until tick 240 and has to keep returning true.
        if (h->tally_tick(m) && arcade_end.ticks >= kSummaryTick) arcade_end.step = STEP_RESULT;
        break;
    case STEP_RESULT:
        // A win is the winner's side plus 2: 2 for side 0, 3 for side 1. Any other result takes
        // the losing path.
        if (m->result == (a.local_side & 1) + 2) {
            if (pressed() & UI_PAD_CONFIRM) {
                a.stage_result = ARCADE_WON;
                finish(m);
            }
            break;
        }
        ui_menu_reset(ui_layer());
        if (a.credits > 0) {
            match_continue_prompt(&arcade_end.prompt, TXT_MATCH_CONTINUE, TXT_MATCH_CONTINUE, TXT_HINT_BACK);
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
        // True only on the step's first tick. All sound is stopped before the cue starts, or the
        // cue would be cut off with the rest.
        if (arcade_end.ticks++ == 0) {
            snd_stop_all();
            ui_menu_cue(CUE_GAME_OVER);
            match_game_over_show();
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

// The last set's points go too: the sets banner would lie across their digits.
void match_set_summary_show(match_ctx_t* m) {
    hud_bars_clear(m);
    hud_points_clear(m);
    hud_sets_show(m);
}

// The phases start over in the next match.
void match_end_reset() {
    // Resetting the step is enough, since STEP_START clears the rest of the record when the phase
    // next runs.
    arcade_end.step = STEP_START;
    match_end_online_reset();
}
