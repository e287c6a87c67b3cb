#include "modes/olmenu_leaderboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/ui.h"
#include "modes/menu_common.h"

namespace {

constexpr uint32_t kBoardNames[OLMENU_BOARDS] = {TXT_OL_BOARD_0, TXT_OL_BOARD_1, TXT_OL_BOARD_2};
constexpr ui_text_style_t kRowText = {0, 40, 0, 0x1, 0, 0};
constexpr ui_text_style_t kCentred = {0, 48, 0, 0, 0, 0};
constexpr int16_t kRowTop = 820, kRowStep = 83, kTabY = 960, kArrowX[2] = {360, 1560};
constexpr int16_t kColumnX[OLMENU_ROW_SPRITES] = {1010, 260, 400, 480, 1250, 1660, 170};
// A row's plate spans its columns (x 240 to 1780) and most of its step; its picture's hot spot is
// 22 px above its middle, so it is placed that much (scaled) higher to sit centred on the row.
constexpr float kPlateScaleX = 1540.0f / 840.0f, kPlateScaleY = 1.2f, kPlateRaise = 22.0f * kPlateScaleY;
// Dark texts on a light plate, light ones on the cursor's dark plate.
enum { INK = 0, PAPER = 3, ARROW_BLINK_TICKS = 4, PULSE_TICKS = 32, BOARD_GROUP = 0 };

int16_t row_y(int32_t i) { return int16_t(kRowTop - kRowStep * i); }

// A row's plate and the colour of its texts: the cursor's row dark with light texts.
void paint_row(olmenu_leaderboard_t* d, int32_t i) {
    olmenu_board_row_t& r = d->rows[i];
    const bool cursor = i == d->highlight;
    if (r.sprites[OLMENU_ROW_BACKING]) spr_set_image(r.sprites[OLMENU_ROW_BACKING], cursor ? IMG_OPT_ROW_SELECTED : IMG_OPT_ROW);
    for (int32_t k : {OLMENU_ROW_RANK, OLMENU_ROW_NAME, OLMENU_ROW_PLATFORM, OLMENU_ROW_RATING})
        if (r.sprites[k]) spr_set_color_preset(r.sprites[k], cursor ? PAPER : INK);
}

void start_query(olmenu_leaderboard_t* d) {
    svc_table.leaderboard_query(nullptr, d->board);
    d->waiting = 1;
}

void build_tabs(olmenu_leaderboard_t* d, ui_menu_t* layer) {
    // Up to three tabs, from two boards before the current one to the current one.
    for (int32_t slot = 0; slot < OLMENU_BOARDS; ++slot) {
        const int32_t b = d->board - 2 + slot;
        if (b < 0 || b >= d->board_count) continue;
        const int16_t x = int16_t(560 + 400 * slot);
        const uint32_t picture = b == d->board ? IMG_OL_BOARD_TAB_CURRENT : IMG_OL_BOARD_TAB;
        d->tabs[slot][0] = ui_menu_add_image(layer, {x, kTabY, 200}, {UI_SET_MENU, picture});
        d->tabs[slot][1] = ui_menu_add_text_at(layer, ui_pack_position(x, kTabY), &kCentred, loc_get(kBoardNames[b]));
    }
    if (d->board_count <= 1) return;
    d->arrows[0] = ui_menu_add_image(layer, {kArrowX[0], kTabY, 210}, {UI_SET_MENU, IMG_OL_ARROW});
    d->arrows[1] = ui_menu_add_image(layer, {kArrowX[1], kTabY, 210}, {UI_SET_MENU, IMG_OL_ARROW});
    if (d->arrows[1]) spr_set_flip(d->arrows[1], 1, 0);
}

void build_row(olmenu_leaderboard_t* d, ui_menu_t* layer, int32_t i) {
    olmenu_board_row_t& r = d->rows[i];
    const int16_t y = row_y(i);
    r.sprites[OLMENU_ROW_BACKING] = ui_menu_add_image(layer, {kColumnX[OLMENU_ROW_BACKING], int16_t(y + kPlateRaise), 200},
                                                      {UI_SET_MENU, IMG_OPT_ROW});
    if (r.sprites[OLMENU_ROW_BACKING]) spr_set_scale_xy(r.sprites[OLMENU_ROW_BACKING], kPlateScaleX, kPlateScaleY);
    if (i >= d->rows_shown) {  // an empty place
        paint_row(d, i);
        return;
    }
    r.sprites[OLMENU_ROW_RANK] = ui_menu_add_text_at(layer, ui_pack_position(kColumnX[OLMENU_ROW_RANK], y), &kRowText, r.rank_text);
    r.sprites[OLMENU_ROW_TIER] = ui_menu_add_image(layer, {kColumnX[OLMENU_ROW_TIER], y, 210}, {UI_SET_MENU, r.tier_picture});
    if (r.sprites[OLMENU_ROW_TIER]) spr_set_scale(r.sprites[OLMENU_ROW_TIER], 0.4f);
    // Names come from other players: the outline font draws any script, bad bytes as replacements.
    r.sprites[OLMENU_ROW_NAME] = ui_menu_add_ttf_text(layer, ui_pack_position(kColumnX[OLMENU_ROW_NAME], int16_t(y - 14)), 700,
                                                      &kRowText, r.name_text, i);
    if (r.platform_label)
        r.sprites[OLMENU_ROW_PLATFORM] = ui_menu_add_text_at(layer, ui_pack_position(kColumnX[OLMENU_ROW_PLATFORM], y),
                                                             &kRowText, loc_get(r.platform_label));
    r.sprites[OLMENU_ROW_RATING] = ui_menu_add_text_at(layer, ui_pack_position(kColumnX[OLMENU_ROW_RATING], y), &kRowText,
                                                       r.rating_text);
    // The local player's row is tagged left of its plate, on the background (dark text reads there).
    if (i == d->local_row)
        r.sprites[OLMENU_ROW_YOU] = ui_menu_add_text_at(layer, ui_pack_position(kColumnX[OLMENU_ROW_YOU], y), &kCentred,
                                                        loc_get(TXT_OL_BOARD_YOU));
    paint_row(d, i);
}

// The page: with_rows false while the board's query runs (nine empty places and "loading").
void build_page(olmenu_leaderboard_t* d, bool with_rows) {
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_menu_bind_pad(layer, 0, 0);  // the screen reads the pads itself
    ui_menu_bind_pad(layer, 1, 0);
    std::memset(d->tabs, 0, sizeof d->tabs);
    std::memset(d->arrows, 0, sizeof d->arrows);
    d->status = nullptr;
    for (olmenu_board_row_t& r : d->rows) std::memset(r.sprites, 0, sizeof r.sprites);
    if (!with_rows) {
        d->rows_shown = 0;
        d->local_row = d->highlight = -1;
    }
    ui_menu_add_image(layer, {960, 540, 190}, {MENU_SET_OWN, IMG_OL_BOARD_FRAME});
    build_tabs(d, layer);
    for (int32_t i = 0; i < OLMENU_BOARD_ROWS; ++i) build_row(d, layer, i);
    if (!with_rows || d->rows_shown == 0)
        d->status = ui_menu_add_text_at(layer, ui_pack_position(960, 480), &kCentred,
                                        loc_get(with_rows ? TXT_OL_BOARD_EMPTY : TXT_OL_BOARD_LOADING));
    ui_hint_set(layer, 2, 5, loc_get(TXT_OL_BOARD_HINT_BACK));
}

// A board's result into the screen data: at most nine rows, a local row index only when it names
// one of them, the names cut to OLMENU_NAME_MAX bytes.
void take_rows(olmenu_leaderboard_t* d, const svc_leaderboard_t* result) {
    // The service's count and local index are clamped to the rows the record holds.
    const int32_t n = std::clamp(result->row_count, int32_t(0), int32_t(OLMENU_BOARD_ROWS));
    d->rows_shown = int16_t(n);
    d->local_row = result->local_row >= 0 && result->local_row < n ? int16_t(result->local_row) : int16_t(-1);
    d->highlight = n == 0 ? int16_t(-1) : d->local_row >= 0 ? d->local_row : int16_t(0);
    for (int32_t i = 0; i < n; ++i) {
        const svc_leaderboard_row_t& in = result->rows[i];
        olmenu_board_row_t& r = d->rows[i];
        std::snprintf(r.rank_text, sizeof r.rank_text, "%d", int(in.position));
        std::snprintf(r.rating_text, sizeof r.rating_text, "%d", int(in.rating));
        r.tier_picture = game_rating_tier_icon(game_rating_tier(in.rating));
        r.platform_label = game_platform_label(in.platform_kind);
        olmenu_copy_text(r.name_text, in.display_name, OLMENU_NAME_MAX);
    }
    LOG("online: leaderboard %d shows %d rows, local row %d (%s)", int(d->board), int(n), int(d->local_row),
        d->local_row >= 0 ? d->rows[d->local_row].name_text : "");
}

// Once a tick: the arrows' blink and the loading pulse.
void animate(olmenu_leaderboard_t* d) {
    const uint32_t t = game_tick_count();
    const bool arrows_on = ((t / ARROW_BLINK_TICKS) & 1) == 0;
    for (sprite_t* a : d->arrows)
        if (a) spr_set_visible(a, arrows_on);
    if (d->status && d->waiting) {
        const int32_t phase = int32_t(t % PULSE_TICKS);
        const int32_t tri = phase < PULSE_TICKS / 2 ? phase : PULSE_TICKS - phase;
        spr_set_alpha(d->status, 0.4f + 0.6f * float(tri) / float(PULSE_TICKS / 2));
    }
}

void move_highlight(olmenu_leaderboard_t* d, int32_t step) {
    if (d->rows_shown <= 0) return;
    const int32_t to = std::clamp(d->highlight + step, 0, d->rows_shown - 1);
    if (to == d->highlight) return;
    const int32_t from = d->highlight;
    d->highlight = int16_t(to);
    for (int32_t i : {from, to})
        if (i >= 0) paint_row(d, i);
    menu_cue(UI_CUE_MOVE);
}

int32_t leaderboard_init(screen_inst_t* inst) {
    scr_log_start("online_leaderboards");
    auto* d = static_cast<olmenu_leaderboard_t*>(scr_alloc_data(inst, sizeof(olmenu_leaderboard_t)));
    if (!d) return 0;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->board_count = OLMENU_BOARDS;
    d->highlight = d->local_row = -1;
    olmenu_layer_reset(nullptr, nullptr);
    start_query(d);
    build_page(d, false);
    animate(d);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

int32_t leaderboard_update(screen_inst_t* inst) {
    auto* d = static_cast<olmenu_leaderboard_t*>(scr_get_data(inst));
    if (d->leaving) return ui_fade_busy() ? 0 : 1;
    const uint32_t pressed = scr_pressed_any();
    if (pressed & UI_PAD_BACK) {
        d->leaving = 1;
        menu_cue(UI_CUE_BACK);
        ui_fade_start(UI_FADE_CURTAIN_OUT);
        return 0;
    }
    // The board changes even while its query runs: a query that never answers would otherwise
    // hold the player on that board.
    const int32_t step = (pressed & UI_PAD_RIGHT) ? 1 : (pressed & UI_PAD_LEFT) ? -1 : 0;
    const int32_t board = std::clamp(int32_t(d->board) + step, 0, int32_t(d->board_count) - 1);
    if (board != d->board) {
        d->board = uint8_t(board);
        menu_cue(UI_CUE_VALUE);
        start_query(d);
        build_page(d, false);
    } else if (d->waiting) {
        svc_leaderboard_t result;
        std::memset(&result, 0, sizeof result);
        result.local_row = -1;
        if (svc_table.leaderboard_get_rows(&result, BOARD_GROUP, d->board)) {
            d->waiting = 0;
            take_rows(d, &result);
            build_page(d, true);
        }
    } else if (pressed & (UI_PAD_UP | UI_PAD_DOWN)) {
        // Row 0 is the top row: down moves to the next row.
        move_highlight(d, (pressed & UI_PAD_DOWN) ? 1 : -1);
    }
    animate(d);
    return 0;
}

}  // namespace

const screen_desc_t olmenu_leaderboard_screen = {leaderboard_init, leaderboard_update, olmenu_exit_to_hub};
