/*
 * Runs the match rules menu and, in online mode, also the steps that bring two friends into one
 * session. Menu events leave a row's new index, a result or the next step in the screen's data.
 * rules_update advances friend_step once per tick while there is no result, then fades out;
 * rules_exit turns the result into the next screen and stores the indices in the settings. Offline
 * the chosen values go into the game record, online they go to the peer, both looked up in the
 * same row table.
 */
#include "modes/menu_rules.h"

#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/ui.h"
#include "modes/menu_char_select.h"
#include "modes/menu_common.h"
#include "modes/menu_main.h"
#include "modes/olmenu_hub.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc.h"

// Row order matters: code below takes time, points and sets by the fixed numbers 0, 1 and 2. The
// last field is an index, not a value, so the time row's 3 stands for 90 and the points row's 1
// for 15.
const menu_rules_row_t menu_rules_rows[MENU_RULES_ROWS] = {
    {TXT_RULES_TIME, 5, {15, 30, 45, 90, MENU_RULES_NO_LIMIT}, {"15", "30", "45", "90", "\xe2\x88\x9e"}, 3},
    {TXT_RULES_POINTS, 3, {12, 15, 21}, {"12", "15", "21"}, 1},
    {TXT_RULES_SETS, 3, {1, 2, 3}, {"1", "2", "3"}, 1},
    {TXT_RULES_LEVEL, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {"1", "2", "3", "4", "5", "6", "7", "8"}, 1},
};

uint8_t menu_rules_index(int32_t row, uint8_t stored) {
    const menu_rules_row_t& r = menu_rules_rows[row];
    // The stored byte is an index too: in the time row 1 means 30, while a stored 30 is beyond the
    // five choices and gives index 3, which is 90.
    return save_settings_choice(stored, r.count, r.fallback);
}

bool menu_rules_value_valid(int32_t row, uint8_t value) {
    const menu_rules_row_t& r = menu_rules_rows[row];
    // Stops at the row's count because the unused tail of values is zero filled: a scan of all
    // eight slots would accept 0 for the sets row, which has 1, 2 and 3.
    for (uint8_t i = 0; i < r.count; ++i)
        if (r.values[i] == value) return true;
    return false;
}

namespace {

enum rules_result : int32_t { RESULT_NONE = 0, RESULT_HUB = 1, RESULT_CHARACTER_SELECT = 2, RESULT_MAIN_MENU = 3 };
enum { ITEM_GO_ON = MENU_RULES_ROWS };

constexpr uint32_t kExplanations[MENU_RULES_ROWS + 1] = {
    TXT_RULES_EXPLAIN_0, TXT_RULES_EXPLAIN_1, TXT_RULES_EXPLAIN_2, TXT_RULES_EXPLAIN_3, TXT_RULES_EXPLAIN_4,
};
struct rules_data_t {
    int32_t index[MENU_RULES_ROWS];
    int32_t result;
    uint8_t leaving;
    sprite_t* value_text[MENU_RULES_ROWS];
    sprite_t* description;
    // Online: the friends' match steps.
    int32_t step;
    int32_t counter;
    uint8_t invitation_open;
    uint8_t invite_again;  // menu action 8 asked for the invitation dialog again
    int32_t invite_ticks;  // since the party was ready, while the dialog did not open
    // Set by the popup's back event, acted on by a later tick, and cleared in step 0.
    uint8_t cancel_requested;
    ui_menu_t popup;
};

bool online() { return game_mode_get() == GAME_MODE_ONLINE; }

void on_event(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<rules_data_t*>(user);
    const uint32_t item = ui_event_item(event);
    switch (ui_event_kind(event)) {
    case UI_EVENT_MOVED:
        // The description is still null while rules_init adds the rows. The bound also lets the
        // button's item 4 through, which has its own explanation.
        if (d->description && item <= MENU_RULES_ROWS) spr_set_text(d->description, loc_get(kExplanations[item]));
        break;
    case UI_EVENT_VALUE:
        if (item < MENU_RULES_ROWS) {
            d->index[item] = ui_menu_item_value(menu, int32_t(item));
            if (d->value_text[item]) spr_set_text(d->value_text[item], menu_rules_rows[item].labels[d->index[item]]);
        }
        break;
    case UI_EVENT_CONFIRMED:
        if (item == ITEM_GO_ON && online()) d->step = 2;
        else if (item == ITEM_GO_ON) d->result = RESULT_CHARACTER_SELECT;
        break;
    case UI_EVENT_BACK: d->result = online() ? RESULT_HUB : RESULT_MAIN_MENU; break;
    case UI_EVENT_ACTION_8:
        for (int32_t r = 0; r < MENU_RULES_ROWS; ++r)
            if (menu->items[r].kind == UI_ITEM_CHOICE) ui_menu_item_set_value(menu, r, menu_rules_rows[r].fallback);
        break;
    default: break;
    }
}

int32_t rules_init(screen_inst_t* inst) {
    scr_log_start("rules");
    auto* d = static_cast<rules_data_t*>(scr_alloc_data(inst, sizeof(rules_data_t)));
    if (!d) return 0;
    // Zero is a meaningful start: no result, step 0, and null sprites that on_event tests before
    // it uses them.
    std::memset(d, 0, sizeof *d);
    menu_sets_load("main");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    // Installed before the rows get their values, since the value event in on_event is the sole
    // writer of index and of the value labels.
    layer->callback = on_event;
    layer->user = d;
    const save_settings_t* settings = save_settings_get();
    for (int32_t r = 0; r < MENU_RULES_ROWS; ++r) {
        const menu_rules_row_t& row = menu_rules_rows[r];
        const ui_choice_t choice = {loc_get(row.label), row.count, 0, 0};
        // Rows step down by 110: y is 760, 650, 540 and 430, and the button follows at 320.
        ui_menu_add_choice(layer, r, ui_pack_position(960, int16_t(760 - 110 * r)), nullptr, &choice, &d->value_text[r]);
        ui_menu_item_set_value(layer, r, menu_rules_index(r, settings->rules[r]));
    }
    const bool computer = game->side_control[0] == GAME_SIDE_COMPUTER || game->side_control[1] == GAME_SIDE_COMPUTER;
    // The level row is enabled only in a local match with the computer on at least one side; its
    // index is stored on exit either way.
    ui_menu_item_enable(layer, MENU_RULES_LEVEL_ROW, computer && !online());
    ui_menu_add_button(layer, ITEM_GO_ON, ui_pack_position(960, 760 - 110 * ITEM_GO_ON), nullptr, nullptr, nullptr,
                       loc_get(online() ? TXT_OL_RULES_GO_ON : TXT_RULES_GO_ON));
    ui_text_style_t style = ui_button_style;
    style.size = 48;
    d->description = ui_menu_add_text(layer, {960, 150, 1400, 2}, &style, loc_get(kExplanations[0]));
    ui_menu_add_image(layer, {960, 540, 300}, {MENU_SET_OWN, IMG_MAIN_FRAME});
    ui_hint_set(layer, 2, 5, loc_get(TXT_MENU_BACK));
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    ui_hint_set(layer, 4, 8, loc_get(TXT_MENU_DEFAULTS));
    ui_menu_select(layer, 0, 0);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

enum { FRIEND_CAPACITY = 2, PARTY_READY = 4, STAGE_TICKS = 1800, INVITE_TICKS = 240, INVITE_EVERY = 30 };

void popup_event(ui_menu_t*, uint64_t event, void* user) {
    auto* d = static_cast<rules_data_t*>(user);
    if (ui_event_kind(event) == UI_EVENT_BACK) d->cancel_requested = 1;
    // Menu action 8 opens the storefront's invitation dialog again (at the next step, outside the
    // popup's own event).
    if (ui_event_kind(event) == UI_EVENT_ACTION_8 && d->step == 4) d->invite_again = 1;
}

void wait_popup(rules_data_t* d, uint32_t text, bool cancellable) {
    ui_popup_notice(ui_layer(), &d->popup, loc_get(text), cancellable ? popup_event : nullptr);
    d->popup.user = d;
}

// An empty table entry counts as a failed try, so callers need no separate check.
bool open_invitation() { return svc_table.party_platform_invite && svc_table.party_platform_invite(); }

// The popup that waits for the friend; it says so when the invitation dialog could not be opened.
void invitation_popup(rules_data_t* d, bool opened) {
    d->invite_again = 0;
    wait_popup(d, opened ? TXT_OL_WAITING_FRIEND : TXT_OL_INVITE_FAILED, true);
    ui_hint_set(&d->popup, 2, 5, loc_get(TXT_OL_HINT_BACK));
    ui_hint_set(&d->popup, 3, 8, loc_get(TXT_OL_RULES_GO_ON));
}

// The step passed in is 5 or 8; both wait until the popup is inactive and then go to step 0.
void message(rules_data_t* d, uint32_t text, int32_t step) {
    ui_popup_message(ui_layer(), &d->popup, loc_get(text));
    d->step = step;
}

void leave_session(rules_data_t* d, uint32_t text) {
    svc_table.netplay_quit();
    message(d, text, 8);
}

// The steps shared by 4, 6 and 7: a party that disappeared, or a cancel. True when one applied.
bool party_gone_or_cancelled(rules_data_t* d) {
    // Tested before the cancel, so a party that is already gone gives the failure message even if
    // back was pressed in the same tick.
    if (svc_table.party_get_mode() == 0) {
        message(d, TXT_OL_PARTY_FAILED, 5);
        return true;
    }
    if (!d->cancel_requested) return false;
    svc_table.netplay_quit();
    d->popup.active = 0;
    d->step = 0;
    return true;
}

// One tick of the friends' match: create a two-place party, invite, wait for the friend and the
// peers, send the rules, then character select.
void friend_step(rules_data_t* d) {
    match_setup_online_t& setup = match_setup_online_get()->online;
    // Step 1 has no case: it is the idle state, left when the menu's button sets step 2. The
    // normal path is then 3 for the party, 4 for the friend, 6 for the peer link and 7 for the
    // selection, while 5 and 8 hold a failure message. Cancels and failures return through step 0.
    switch (d->step) {
    case 0:
        ui_menu_uncommit(ui_layer(), 0);
        d->cancel_requested = 0;
        d->step = 1;
        break;
    case 2:
        wait_popup(d, TXT_OL_CREATING_PARTY, false);
        svc_table.party_create_lobby(OLMENU_KIND_FRIEND, FRIEND_CAPACITY, save_settings_get()->online_match != 0);
        d->step = 3;
        d->counter = 0;
        d->invite_ticks = 0;
        break;
    case 3:
        if (svc_table.party_get_state() == PARTY_READY) {
            // The storefront lobby behind the party may come a moment after it: the dialog is
            // tried for a few seconds before the popup says that it could not be opened.
            const bool opened = d->invite_ticks++ % INVITE_EVERY == 0 && open_invitation();
            // Tries fall on counts 0, 30, 60 and so on up to 240, nine in all. The last one raises
            // invite_ticks to 241, so it passes this test whatever its outcome, and the popup text
            // then tells which it was.
            if (!opened && d->invite_ticks <= INVITE_TICKS) break;
            invitation_popup(d, opened);
            d->step = 4;
            d->invitation_open = 1;
        } else if (svc_table.party_get_mode() != 0) {
            if (++d->counter > STAGE_TICKS) {
                svc_table.party_leave_lobby();
                message(d, TXT_OL_PARTY_FAILED, 5);
            }
        } else {
            d->popup.active = 0;
            d->step = 0;
        }
        break;
    case 4:
        if (party_gone_or_cancelled(d)) break;
        if (d->invite_again) invitation_popup(d, open_invitation());
        if (svc_table.session_is_open()) {
            d->invitation_open = 0;
            svc_profile_t opponent = {};
            // An open session without an opponent profile is treated as a failure at once, not
            // waited out.
            if (svc_table.session_get_opponent_profile(&opponent)) {
                wait_popup(d, TXT_OL_OPPONENT_FOUND, true);
                d->step = 6;
                d->counter = 0;
            } else {
                leave_session(d, TXT_OL_NO_OPPONENT);
            }
        }
        break;
    case 5:
    case 8:
        if (!d->popup.active) d->step = 0;
        break;
    case 6:
        if (party_gone_or_cancelled(d)) break;
        if (svc_table.netplay_peer_connecting() || svc_table.netplay_peers_connected()) {
            // The record carries values, not indices: with the default choices it is 90, 15, 2 and
            // then the local side.
            const uint8_t record[4] = {menu_rules_rows[0].values[d->index[0]], menu_rules_rows[1].values[d->index[1]],
                                       menu_rules_rows[2].values[d->index[2]], uint8_t(svc_table.netplay_local_side())};
            svc_table.netplay_send_selection(record);
            d->step = 7;
            d->counter = 0;
        } else if (d->counter++ >= STAGE_TICKS || !svc_table.session_is_open()) {
            leave_session(d, TXT_OL_CONNECTION_FAILED);
        }
        break;
    case 7: {
        if (party_gone_or_cancelled(d)) break;
        if (svc_table.netplay_peers_connected()) {
            // Zero means that no word has been taken yet, so it is asked for again on each tick
            // and kept once it is nonzero.
            if (setup.start_value == 0) setup.start_value = svc_table.netplay_take_remote_word();
            uint8_t record[4] = {0, 0, 0, 0x80};
            const uint8_t* got = svc_table.netplay_get_selection(record);
            // The buffer starts with the top bit of its fourth byte set. The match goes on only
            // when a record comes back with that bit clear and start_value is known; until then
            // the tick counts towards the timeout.
            if (setup.start_value != 0 && got && !(got[3] & 0x80)) {
                setup.notice_pending = 1;
                d->popup.active = 0;
                d->result = RESULT_CHARACTER_SELECT;
                break;
            }
        }
        if (++d->counter > STAGE_TICKS) leave_session(d, TXT_OL_CONNECTION_FAILED);
        break;
    }
    default: break;
    }
}

int32_t rules_update(screen_inst_t* inst) {
    auto* d = static_cast<rules_data_t*>(scr_get_data(inst));
    if (d->result == RESULT_NONE && online()) friend_step(d);
    if (d->result == RESULT_NONE) return 0;
    // The flag keeps the fade from being restarted on each tick while it runs.
    if (!d->leaving) {
        d->leaving = 1;
        ui_fade_start(UI_FADE_CURTAIN_OUT);
    }
    return ui_fade_busy() ? 0 : 1;
}

int32_t rules_exit(screen_inst_t* inst) {
    auto* d = static_cast<rules_data_t*>(scr_get_data(inst));
    if (d) d->popup.active = 0;
    if (d && d->result == RESULT_HUB) {
        scr_set_next(&olmenu_hub_screen);
    } else if (d && d->result == RESULT_CHARACTER_SELECT && online()) {
        // The chosen values were already sent in step 6, so the game record's rules are not
        // written on this path.
        olmenu_hub_take_match(OLMENU_KIND_FRIEND);
        scr_set_next(&menu_char_select_screen);
    } else if (d && d->result == RESULT_CHARACTER_SELECT) {
        game->rules.time_limit = menu_rules_rows[0].values[d->index[0]];
        game->rules.points = menu_rules_rows[1].values[d->index[1]];
        game->rules.sets = menu_rules_rows[2].values[d->index[2]];
        game->rules.cpu_level = uint8_t(d->index[MENU_RULES_LEVEL_ROW]);
        scr_set_next(&menu_char_select_screen);
    } else {
        scr_set_next(&menu_main_screen);
    }
    if (d) {
        save_settings_t* settings = save_settings_get();
        bool changed = false;
        // Runs for every result, back included. Each byte is compared before it is overwritten,
        // and the settings are written out only if at least one row differs.
        for (int32_t r = 0; r < MENU_RULES_ROWS; ++r) {
            changed |= settings->rules[r] != uint8_t(d->index[r]);
            settings->rules[r] = uint8_t(d->index[r]);
        }
        if (changed) save_settings_write();
    }
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t menu_rules_screen = {rules_init, rules_update, rules_exit};
