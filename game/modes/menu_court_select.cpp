/*
 * Lets a side pick the court, shown with a sliding preview, then starts the match or goes back to
 * character select. The screen works with cursor 0: its events reach the offline or the online
 * handler, which change the pictures and set choice, and the update leaves state 0 once choice is
 * set or, online, once netplay reports the phase complete. Online, one side is the chooser and the
 * other replays the moves it polls. Choice starts at -1, since 0 is a valid court.
 */
#include "modes/menu_court_select.h"

#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/log.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/ui.h"
#include "match/match.h"
#include "modes/arcade_ladder.h"
#include "modes/menu_char_select.h"
#include "modes/menu_common.h"
#include "modes/mode_match.h"
#include "netplay/svc.h"

// Cells run left to right and top to bottom in rows of five, three and two. Court 5 has no cell,
// and its row in menu_court_marks is zero.
const int32_t menu_court_cell_court[MENU_COURT_CELLS] = {1, 4, 0, 8, 2, 9, 7, 3, 10, 6};
// Up, down, left, right, with wrap-around at each edge: from cell 0, up goes to 8 in the bottom
// row and left to 4 at the row's other end.
const int8_t menu_court_cell_links[MENU_COURT_CELLS][4] = {
    {8, 5, 4, 1}, {8, 5, 0, 2}, {8, 6, 1, 3}, {9, 7, 2, 4}, {9, 7, 3, 0},
    {1, 8, 7, 6}, {2, 8, 5, 7}, {3, 9, 6, 5}, {5, 1, 9, 9}, {7, 3, 8, 8},
};
// Indexed by court, not by cell: y, then the x of the left and of the right marker.
const menu_court_mark_t menu_court_marks[11] = {
    {358, 920, 1020}, {358, 602, 740}, {358, 1212, 1344}, {286, 1048, 1192}, {358, 786, 870}, {0, 0, 0},
    {212, 1002, 1134}, {286, 926, 1013}, {358, 1070, 1180}, {286, 735, 890}, {212, 818, 943},
};

namespace {

// A choice of 0 or more is a court. Leaving counts to 60; a back starts at 59, so its fade begins
// on the next tick, while a pick is held for the full 60 ticks.
enum { CHOICE_NONE = -1, CHOICE_BACK = -2, LEAVE_TICKS = 60, BACK_FROM = 59 };
enum { QUARTER_TURN = 16384, PICK_CODE = 1, ONLINE_REMOTE_PAD = 3 };

bool online() { return game_mode_get() == GAME_MODE_ONLINE; }
int32_t online_local() { return match_setup_online_get()->online.local_place & 1; }
bool local_chooses(const menu_court_select_t* d) { return d->chooser == online_local(); }

// The preview between the two portraits (its slide and sway keep it clear of them), its name
// below it and the grid of the courts' labels below that.
constexpr int16_t kPreviewX = 960, kPreviewY = 640, kNameY = 470;
constexpr int16_t kPlateX[2] = {150, 1770};
constexpr int16_t kBannerY = 830;  // above the portrait, below the hints' plates
constexpr uint16_t kLabelSize = 40, kPlateNameSize = 44;
// Online, who chooses: above the title, where character select asks for the computer's pick.
constexpr int16_t kChooserY = 1058;
constexpr uint16_t kChooserSize = 36;
constexpr uint32_t kInk = 0, kPaper = 3;  // colour presets
// What a court's cell in the grid reads: the number its name plate gives it.
const char* const kCourtLabels[11] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};

void menu_court_show_cell(menu_court_select_t* d, int32_t cell) {
    const int32_t court = menu_court_cell_court[cell];
    const menu_court_mark_t& m = menu_court_marks[court];
    if (d->markers[0]) spr_set_position(d->markers[0], m.left_x, m.y);
    if (d->markers[1]) spr_set_position(d->markers[1], m.right_x, m.y);
    if (d->preview) {
        spr_set_image(d->preview, content_sel_preview(court));
        menu_court_preview_restart(d->preview);
    }
    if (d->name) spr_set_image(d->name, content_sel_court_name(court));
}

void menu_court_confirm(menu_court_select_t* d, int32_t cell) {
    if (d->choice != CHOICE_NONE) return;
    // Loaded at the pick, while the screen still waits for the peer, in the same way as the
    // characters' sets.
    if (online()) court_sets_load(menu_court_cell_court[cell]);
    d->choice = menu_court_cell_court[cell];
    menu_flash_start(d->name);
    menu_blink_stop(d->markers[0]);
    menu_blink_stop(d->markers[1]);
}

void menu_court_select_on_event(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_court_select_t*>(user);
    const int32_t cell = int32_t(ui_event_item(event));
    switch (ui_event_kind(event)) {
    case UI_EVENT_MOVED:
        if (cell < MENU_COURT_CELLS) menu_court_show_cell(d, cell);
        break;
    case UI_EVENT_CONFIRMED:
        if (cell < MENU_COURT_CELLS) menu_court_confirm(d, cell);
        break;
    case UI_EVENT_BACK:
        // The first of pick and back wins, since the confirm also refuses a choice that is already
        // set.
        if (d->choice == CHOICE_NONE) d->choice = CHOICE_BACK;
        break;
    case UI_EVENT_ACTION_8:
        if (d->choice == CHOICE_NONE)
            ui_menu_select(menu, 0, menu_random_cell(&d->random, menu->cursor_item[0], MENU_COURT_CELLS));
        break;
    default: break;
    }
}

// Online: no back; only the chooser moves, picks and draws a random cell, and its moves and pick
// go to the peer.
void menu_court_select_on_event_online(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_court_select_t*>(user);
    const int32_t cell = int32_t(ui_event_item(event));
    const bool own = local_chooses(d);
    switch (ui_event_kind(event)) {
    case UI_EVENT_MOVED:
        if (cell >= MENU_COURT_CELLS) break;
        // The peer's cursor, moved by online_step, comes through here too, so its moves change the
        // pictures but are not sent back.
        menu_court_show_cell(d, cell);
        if (own) svc_table.netplay_send_cursor(PICK_CODE, cell);
        else LOG("online: remote court cursor on cell %d", int(cell));
        break;
    case UI_EVENT_CONFIRMED:
        // Tested before the confirm, so a repeated confirm does not send the choice twice.
        if (cell >= MENU_COURT_CELLS || d->choice != CHOICE_NONE) break;
        menu_court_confirm(d, cell);
        if (own) svc_table.netplay_send_choice(PICK_CODE, 1);
        else LOG("online: remote court pick cell %d", int(cell));
        break;
    case UI_EVENT_ACTION_8:
        if (own && d->choice == CHOICE_NONE)
            ui_menu_select(menu, 0, menu_random_cell(&d->random, menu->cursor_item[0], MENU_COURT_CELLS));
        break;
    default: break;
    }
}

// The chooser by the previous match's winner code: after a draw, or a match both players left,
// the side that did not choose last time; after a win the other side (2: side 0 won, so side 1
// chooses); before the first match both programs draw the same bit from the shared start value.
// The choice is kept as the last chooser.
int32_t online_chooser() {
    match_setup_online_t& o = match_setup_online_get()->online;
    int32_t result = o.winner;
    if (result != 0 && (o.left_sides & 3) == 3) result = 1;
    int32_t chooser = 0;
    switch (result) {
    case 1: chooser = 1 - (o.last_chooser & 1); break;
    case 2: chooser = 1; break;
    case 3: chooser = 0; break;
    default: {
        // Drawn from a copy, so start_value itself does not advance.
        rnd_lfsr_t r = o.start_value;
        chooser = int32_t(rnd_lfsr_next(&r) & 1);
        break;
    }
    }
    // Written on each call, so both programs must call this equally often, or after a draw they
    // would name different choosers.
    o.last_chooser = uint8_t(chooser);
    return chooser;
}

void menu_court_select_build(menu_court_select_t* d) {
    menu_sets_load("select");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PICTURE);
    ui_ring_set(1.0f);
    layer->callback = online() ? menu_court_select_on_event_online : menu_court_select_on_event;
    layer->user = d;
    d->preview = ui_menu_add_image(layer, {kPreviewX, kPreviewY, 197}, {MENU_SET_OWN, content_sel_preview(1)});
    d->name = ui_menu_add_image(layer, {kPreviewX, kNameY, 198}, {MENU_SET_OWN, content_sel_court_name(1)});
    ui_menu_add_image(layer, {kPreviewX, kPreviewY, 199}, {MENU_SET_OWN, IMG_SEL_COURT_FRAME});
    for (int32_t side = 0; side < 2; ++side) {
        // Values outside 0 to 13 fall back to 0, as the pictures and names below are looked up
        // with it.
        const int32_t character = game->character[side] >= 0 && game->character[side] < 14 ? game->character[side] : 0;
        ui_menu_add_image(layer, {int16_t(side == 0 ? 330 : 1590), 540, 198}, {MENU_SET_OWN, content_sel_portrait(character, side)});
        ui_menu_add_image(layer, {kPlateX[side], kBannerY, 195}, {MENU_SET_OWN, side == 0 ? IMG_SEL_BANNER_0 : IMG_SEL_BANNER_1});
        ui_menu_add_image(layer, {kPlateX[side], 230, 196}, {MENU_SET_OWN, content_sel_plate(character)});
        menu_fitted_text(layer, kPlateX[side], 230, kPlateNameSize, content_sel_plate_width - 24, kPaper, arcade_short_names[character]);
    }
    ui_menu_add_image(layer, {960, 1020, 300}, {MENU_SET_OWN, IMG_SEL_TITLE});
    for (int32_t c = 0; c < MENU_COURT_CELLS; ++c) {
        // The cell's label between the places of its two markers.
        const int32_t court = menu_court_cell_court[c];
        const menu_court_mark_t& m = menu_court_marks[court];
        // Court 0 has its markers at 920 and 1020, so its label is centred at 970 and may be 76
        // wide, leaving 12 on each side.
        menu_fitted_text(layer, int16_t((m.left_x + m.right_x) / 2), m.y, kLabelSize, float(m.right_x - m.left_x - 24), kInk,
                         kCourtLabels[court]);
        ui_menu_add_placeholder(layer, c);
        const int8_t* l = menu_court_cell_links[c];
        ui_menu_item_set_links(layer, c, l[0], l[1], l[2], l[3]);
    }
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    ui_hint_set(layer, 4, 8, loc_get(TXT_MENU_RANDOM));
    if (online()) {
        olmenu_versus_panel(layer, &d->online, &d->countdown, PICK_CODE);
        // Set ahead of the text, the pads and the markers, which depend on it. Offline it keeps
        // the 0 from init, so side 0's marker pictures are used.
        d->chooser = online_chooser();
        d->chooser_text = menu_fitted_text(layer, 960, kChooserY, kChooserSize, 1180, kInk,
                                           loc_get(local_chooses(d) ? TXT_SEL_COURT_YOURS : TXT_SEL_COURT_THEIRS));
        // The chooser, local or remote, drives cursor 0; cursor 1 gets no pad, so the waiting
        // side's keys have no cursor to move.
        ui_menu_bind_pad(layer, 0, local_chooses(d) ? UI_MENU_PAD_ONLINE : uint32_t(ONLINE_REMOTE_PAD));
        ui_menu_bind_pad(layer, 1, 0);
    } else {
        ui_hint_set(layer, 2, 5, loc_get(TXT_MENU_BACK));
        ui_menu_bind_pad(layer, 0, 1);
        ui_menu_bind_pad(layer, 1, 2);
    }
    const uint32_t marks[2][2] = {{IMG_SEL_COURT_MARK_0_L, IMG_SEL_COURT_MARK_0_R}, {IMG_SEL_COURT_MARK_1_L, IMG_SEL_COURT_MARK_1_R}};
    for (int32_t i = 0; i < 2; ++i) {
        d->markers[i] = ui_menu_add_image(layer, {0, 0, 250}, {MENU_SET_OWN, marks[d->chooser][i]});
        menu_blink_start(d->markers[i], d->chooser);
    }
    // Comes last because showing cell 0 places the markers, which were added at 0, 0, and changes
    // the preview and the name, so these must exist by then.
    ui_menu_select(layer, 0, 0);
}

int32_t menu_court_select_init(screen_inst_t* inst) {
    scr_log_start("courtselect");
    auto* d = static_cast<menu_court_select_t*>(scr_alloc_data(inst, sizeof(menu_court_select_t)));
    if (!d) return 0;
    std::memset(d, 0, sizeof *d);
    // Zero would mean that court 0 is picked, so the cleared block is not enough.
    d->choice = CHOICE_NONE;
    d->random = static_cast<rnd_lfsr_t>(game_tick_count());
    if (d->random == 0) d->random = 0xC5C5;
    if (online() && !svc_table.netplay_is_host()) svc_table.netplay_send_cancel(PICK_CODE);
    menu_court_select_build(d);
    return 1;
}

// One tick of the online exchange; true when both programs report the court phase complete.
bool online_step(menu_court_select_t* d) {
    ui_menu_t* layer = ui_layer();
    // The host sends ready once, after its own copy of the choice is set, whether that came from
    // its pad or from the peer.
    if (svc_table.netplay_is_host() && !d->ready_sent && d->choice >= 0) {
        svc_table.netplay_send_ready(PICK_CODE);
        d->ready_sent = 1;
    }
    olmenu_countdown_tick(&d->countdown);
    olmenu_versus_panel_tick(&d->online);
    if (d->choice == CHOICE_NONE) {
        // The waiting side copies the chooser: first the cursor, then the confirm, so the pick
        // lands on the cell last received. Its own countdown does not pick for the chooser; only
        // the chooser's program does that.
        if (!local_chooses(d)) {
            const int32_t remote = online_local() ^ 1;
            const int32_t cell = olmenu_remote_court_cell(svc_table.netplay_get_pick(PICK_CODE, remote));
            if (cell >= 0) ui_menu_select(layer, 0, cell);
            if (svc_table.netplay_get_pick_b(PICK_CODE, remote)) ui_menu_confirm(layer, 0);
        } else if (olmenu_countdown_done(&d->countdown)) {
            ui_menu_confirm(layer, 0);
        }
    }
    return svc_table.netplay_get_pick_flag(PICK_CODE) != 0;
}

int32_t menu_court_select_update(screen_inst_t* inst) {
    auto* d = static_cast<menu_court_select_t*>(scr_get_data(inst));
    if (d->state == 0) {
        if (online()) {
            // Online the choice alone does not end the screen; it waits until both programs have
            // reported the phase complete.
            if (online_step(d)) {
                olmenu_countdown_stop(&d->countdown);
                d->state = 1;
                d->count = 0;
            }
        } else if (d->choice != CHOICE_NONE) {
            d->state = 1;
            d->count = d->choice == CHOICE_BACK ? BACK_FROM : 0;
        }
        return 0;
    }
    // The count stops at 60, so the fade starts on just one tick; the screen then ends when the
    // fade is over.
    if (d->count < LEAVE_TICKS && ++d->count == LEAVE_TICKS)
        ui_fade_start(d->choice == CHOICE_BACK ? UI_FADE_CURTAIN_OUT : UI_FADE_IRIS_OUT);
    return d->count >= LEAVE_TICKS && !ui_fade_busy() ? 1 : 0;
}

int32_t menu_court_select_exit(screen_inst_t* inst) {
    auto* d = static_cast<menu_court_select_t*>(scr_get_data(inst));
    // Missing data is handled like a back, since there is no choice to copy into game.
    if (!d || d->choice == CHOICE_BACK) {
        scr_set_next(&menu_char_select_screen);
    } else {
        game->court = d->choice;
        mode_match_start();
    }
    svc_table.netplay_clear_picks(PICK_CODE);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

void menu_court_preview_restart(sprite_t* preview) {
    // owner_word[0] is the offset from kPreviewX and owner_word[1] the sway's angle, where 65536
    // is a full turn. Starting at a quarter turn makes the sway begin at the sine's peak, not at
    // the middle.
    preview->owner_word[0] = MENU_COURT_SLIDE_START;
    preview->owner_word[1] = QUARTER_TURN;
    spr_set_position(preview, kPreviewX + MENU_COURT_SLIDE_START, kPreviewY);
    spr_set_callback(preview, menu_court_preview_slide_cb, nullptr);
}

int32_t menu_court_preview_slide_cb(sprite_t* s, int32_t run, int32_t draw) {
    const int32_t next = s->owner_word[0] + MENU_COURT_SLIDE_STEP;
    // The slide ends at the mirror image of its start offset. The sway is run in the same call, so
    // the preview is placed on that tick too.
    if (next >= -MENU_COURT_SLIDE_START) {
        spr_set_callback(s, menu_court_preview_sway_cb, nullptr);
        return menu_court_preview_sway_cb(s, run, draw);
    }
    s->owner_word[0] = next;
    spr_set_position(s, float(kPreviewX + next), kPreviewY);
    return 1;
}

int32_t menu_court_preview_sway_cb(sprite_t* s, int32_t, int32_t) {
    // The mask wraps the angle at a full turn, so the sway can run for as long as the cell stays
    // selected.
    s->owner_word[1] = (s->owner_word[1] + MENU_COURT_SWAY_STEP) & 0xFFFF;
    s->owner_word[0] = disc_sin16(s->owner_word[1]) / 32;
    spr_set_position(s, float(kPreviewX + s->owner_word[0]), kPreviewY);
    return 1;
}

const screen_desc_t menu_court_select_screen = {menu_court_select_init, menu_court_select_update, menu_court_select_exit};
