/*
 * Runs the score tally as a state machine that advances one phase step per call of
 * arcade_score_tally. It builds the panels from the ladder record, shows the rows one by one,
 * pauses, then drains each row's value into the shown total, the ladder score and the bonus gauge
 * together. The values are used up on the way, so they stand at 0 once counting is over. Phase,
 * row and counter live in the caller's struct, which has to persist between ticks.
 */
#include "modes/arcade_tally.h"

#include <algorithm>
#include <cstdio>

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/stats.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"

namespace {

// PHASE_START is 0, so a zeroed record begins with start(). That function leaves row, fast and
// blink alone, so they must arrive as 0.
enum { PHASE_START, PHASE_REVEAL, PHASE_PAUSE, PHASE_COUNT, PHASE_DONE };
enum { CUE_ROW = 334, CUE_COUNT = 335, CUE_CREDIT = 336 };
enum { STAT_ARCADE_SCORE = 29 };
constexpr uint32_t kConfirmOrBack = UI_PAD_CONFIRM | UI_PAD_BACK;
constexpr uint32_t kRevealTicks = 60;
constexpr uint32_t kPauseTicks = 210;
constexpr uint32_t kStep = 50, kFastStep = 250;
constexpr uint32_t kScoreStatistic = 100000;
constexpr uint8_t kPanelSlot = 1;  // the match interface's set, "round"/"ui"

bool confirm_or_back() { return (scr_pressed_any() & kConfirmOrBack) != 0; }

sprite_t* text(ui_menu_t* layer, int16_t x, int16_t y, uint16_t size, uint8_t align, uint32_t preset, const char* s) {
    ui_text_style_t st = ui_button_style;
    st.size = size;
    st.align = align;
    st.preset = preset;
    return ui_menu_add_text_at(layer, ui_pack_position(x, y), &st, s);
}

void start(arcade_tally_t* t) {
    match_setup_arcade_t& a = match_setup_get()->arcade;
    ui_background_set(UI_BG_NONE);
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_menu_add_image(layer, ui_placement_t{960, 510, 200}, ui_image_ref_t{kPanelSlot, IMG_TALLY_PANEL_TITLE});
    text(layer, 960, 510, 128, 0, 3, t->title[0] ? t->title : loc_get(TXT_TALLY_TITLE));
    // Under the total, its label and the gauge; under the credits. Both end short of the screen's
    // right edge and of the title's and the last row's panels.
    ui_menu_add_image(layer, ui_placement_t{1460, 310, 200}, ui_image_ref_t{kPanelSlot, IMG_TALLY_PANEL_TOTAL});
    ui_menu_add_image(layer, ui_placement_t{1600, 144, 200}, ui_image_ref_t{kPanelSlot, IMG_TALLY_PANEL_CREDITS});
    text(layer, 1394, 400, 64, 0, 8, loc_get(TXT_TALLY_TOTAL));
    std::snprintf(t->total_text, sizeof t->total_text, "%u", t->total);
    t->total_sprite = text(layer, 1820, 300, 192, 2, 3, t->total_text);
    text(layer, 1648, 144, 40, 2, 3, loc_get(TXT_TALLY_CREDITS));
    std::snprintf(t->credits_text, sizeof t->credits_text, "%2d", a.credits);
    t->credits_sprite = text(layer, 1782, 144, 40, 0, 7, t->credits_text);
    ui_placement_t gauge = {1400, 205, 202};
    ui_gauge_create(t->gauge, layer, &gauge, float(a.bonus_gauge) / float(ARCADE_GAUGE_CREDIT));
    ui_menu_add_image(layer, ui_placement_t{1606, 215, 251}, ui_image_ref_t{kPanelSlot, IMG_TALLY_ORNAMENT});
    t->counter = 0;
    t->phase = PHASE_REVEAL;
}

// The counter holds the ticks left before the next row, and a press cuts the wait short. The last
// row has no wait of its own: the following call finds no row left and goes to the pause.
void reveal(arcade_tally_t* t) {
    if (t->row >= t->rows) {
        t->counter = 0;
        t->phase = PHASE_PAUSE;
        return;
    }
    if (t->counter != 0 && !confirm_or_back()) {
        --t->counter;
        return;
    }
    const uint32_t r = t->row++;
    std::snprintf(t->value_texts[r], sizeof t->value_texts[r], "%u", t->values[r]);
    ui_tally_row_create(t->row_sprites[r], ui_layer(), int32_t(r), t->captions[r] ? t->captions[r] : "", t->value_texts[r]);
    t->counter = kRevealTicks;
    ui_menu_cue(CUE_ROW);
}

// Moves one step of one row per call. A row of 120 gives 50, 50 and 20, and a fourth call finds 0
// and goes on to the next row.
void count(arcade_tally_t* t) {
    if (t->row >= t->rows) {
        t->phase = PHASE_DONE;
        return;
    }
    // One press speeds up the rest of the current row only; the flag is cleared when the row is
    // empty.
    if (confirm_or_back()) t->fast = 1;
    const uint32_t r = t->row;
    if (t->values[r] == 0) {
        t->fast = 0;
        if (++t->row >= t->rows) t->phase = PHASE_DONE;
        return;
    }
    match_setup_arcade_t& a = match_setup_get()->arcade;
    if (++t->counter % (t->fast ? 2 : 4) == 0) ui_menu_cue(CUE_COUNT);
    // The min keeps the unsigned value from wrapping below 0 on a row's last step.
    const uint32_t step = std::min(t->values[r], t->fast ? kFastStep : kStep);
    t->values[r] -= step;
    t->total += step;
    a.score += step;
    if (a.score >= kScoreStatistic) stats_max_local(a.local_side, STAT_ARCADE_SCORE, 1);
    a.bonus_gauge += step;
    // One subtraction is enough because a step is at most 250: 49980 + 50 becomes 30 and a credit.
    // At 99 credits the gauge still wraps, but nothing is added.
    if (a.bonus_gauge >= ARCADE_GAUGE_CREDIT) {
        a.bonus_gauge -= ARCADE_GAUGE_CREDIT;
        if (a.credits < ARCADE_CREDITS_MAX) {
            ++a.credits;
            ui_menu_cue(CUE_CREDIT);
            t->blink = 1;
            std::snprintf(t->credits_text, sizeof t->credits_text, "%2d", a.credits);
            if (t->credits_sprite) spr_set_text(t->credits_sprite, t->credits_text);
        }
    }
    if (t->gauge[1]) spr_set_scale_xy(t->gauge[1], float(a.bonus_gauge) / float(ARCADE_GAUGE_CREDIT), 1.0f);
    std::snprintf(t->value_texts[r], sizeof t->value_texts[r], "%u", t->values[r]);
    if (t->row_sprites[r][2]) spr_set_text(t->row_sprites[r][2], t->value_texts[r]);
    std::snprintf(t->total_text, sizeof t->total_text, "%u", t->total);
    if (t->total_sprite) spr_set_text(t->total_sprite, t->total_text);
}

}  // namespace

int32_t arcade_score_tally(arcade_tally_t* t) {
    // Runs before the switch, so the blink goes on in the final phase too, changing colour every 4
    // game ticks.
    if (t->blink && t->credits_sprite) spr_set_color_preset(t->credits_sprite, (game_tick_count() / 4) & 1 ? 9 : 7);
    switch (t->phase) {
    case PHASE_START: start(t); return 0;
    case PHASE_REVEAL: reveal(t); return 0;
    case PHASE_PAUSE:
        // Presses are not read here; counting starts from row 0 after the 211th call.
        if (++t->counter > kPauseTicks) {
            t->phase = PHASE_COUNT;
            t->row = 0;
            t->counter = 0;
        }
        return 0;
    case PHASE_COUNT: count(t); return 0;
    default: return confirm_or_back() ? 1 : 0;
    }
}
