// The lobby browser: a menu of three ways into a lobby (create, join by code, search), the create
// form, the code fields and the search list. Once the lobby service reports the lobby created or
// joined, the lobby room follows.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/log.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "modes/menu_rules.h"
#include "modes/olmenu_common.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc.h"

namespace {

// The values index kBuild and the panel texts in build_page, and on_event adds a menu item's
// number to PAGE_FORM, so the order here, the two tables and kMenuItems must change together.
enum page_t : int32_t { PAGE_MENU = 0, PAGE_FORM = 1, PAGE_CODE = 2, PAGE_LIST = 3, PAGE_LIST_CODE = 4, PAGES = 5 };
enum exit_t : int32_t { EXIT_NONE = 0, EXIT_HUB = 1, EXIT_ROOM = 2 };
enum request_t : int32_t { REQUEST_NONE = 0, REQUEST_CREATE = 1, REQUEST_JOIN = 2 };
// The rows before FORM_CAPACITY share their numbers with menu_rules_rows and the saved rules
// array; the two from FORM_CAPACITY on map to lobby_option[0] and [1]. Tests such as row <
// FORM_CAPACITY depend on this split.
enum form_row_t : int32_t { FORM_TIME = 0, FORM_POINTS = 1, FORM_SETS = 2, FORM_CAPACITY = 3, FORM_OPTION = 4, FORM_ROWS = 5 };
enum {
    MUSIC_MENU = 368, LOBBY_KIND = 1, CAPACITY_LOWEST = 3, CAPACITY_CHOICES = 6, CAPACITY_FALLBACK = 5,
    OPTION_CHOICES = 2, OPTION_FALLBACK = 0, ROW_Y = 820, ROW_STEP = 84, ARROW_BLINK_TICKS = 16,
};

constexpr uint32_t kMenuItems[3] = {TXT_OL_LOBBY_CREATE, TXT_OL_LOBBY_JOIN_CODE, TXT_OL_LOBBY_SEARCH};
// Label i stands for the capacity CAPACITY_LOWEST + i, which is what create_lobby sends; index 5
// reads "8" and sends 3 + 5 = 8.
constexpr const char* kCapacityLabels[CAPACITY_CHOICES] = {"3", "4", "5", "6", "7", "8"};
constexpr const char* kDigitLabels[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
// Menu action 8 on the form.
constexpr uint8_t kFormReset[FORM_ROWS] = {3, 1, 1, 0, 0};
const ui_text_style_t& kRowText = olmenu_lobby_row_text;

// The labels of a form row: the rules rows', the capacities, "no" and "yes".
const char* form_label(int32_t row, int32_t index) {
    // The index is not checked here: callers pass one already held to the row's count, by
    // form_from_settings or by the menu item's own range.
    if (row < FORM_CAPACITY) return menu_rules_rows[row].labels[index];
    if (row == FORM_CAPACITY) return kCapacityLabels[index];
    return loc_get(index ? TXT_OL_YES : TXT_OL_NO);
}

uint8_t form_count(int32_t row) {
    if (row < FORM_CAPACITY) return menu_rules_rows[row].count;
    return row == FORM_CAPACITY ? CAPACITY_CHOICES : OPTION_CHOICES;
}

uint32_t form_title(int32_t row) {
    if (row < FORM_CAPACITY) return menu_rules_rows[row].label;
    return row == FORM_CAPACITY ? TXT_OL_LOBBY_CAPACITY : TXT_OL_LOBBY_PRIVATE;
}

// The stored choices, each checked against its row (an index out of range takes the default).
void form_from_settings(olmenu_lobby_browser_t* d) {
    const save_settings_t* s = save_settings_get();
    // The settings hold choice indices rather than the rule values themselves; create_lobby turns
    // them into values when it sends the request.
    for (int32_t r = 0; r < FORM_CAPACITY; ++r) d->form[r] = menu_rules_index(r, s->rules[r]);
    d->form[FORM_CAPACITY] = save_settings_choice(s->lobby_option[0], CAPACITY_CHOICES, CAPACITY_FALLBACK);
    d->form[FORM_OPTION] = save_settings_choice(s->lobby_option[1], OPTION_CHOICES, OPTION_FALLBACK);
}

bool popup_open() { return ui_layer()->child != nullptr; }

void show(sprite_t* s, bool shown) { olmenu_lobby_show(s, shown); }

// Page changes are only noted in page_wanted; browser_update rebuilds on a later pass, so the menu
// that raised the event is not reset while its handler runs.
void on_event(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<olmenu_lobby_browser_t*>(user);
    const uint32_t item = ui_event_item(event);
    switch (ui_event_kind(event)) {
    case UI_EVENT_CONFIRMED:
        // Items 0, 1 and 2 lead to pages 1, 2 and 3. PAGE_LIST_CODE cannot be reached from the
        // menu, only from a listed lobby in join_cursor_row.
        if (d->page_shown == PAGE_MENU && item < 3) d->page_wanted = PAGE_FORM + int32_t(item);
        break;
    case UI_EVENT_VALUE: {
        const int32_t v = ui_menu_item_value(menu, int32_t(item));
        if (d->page_shown == PAGE_FORM && item < FORM_ROWS) {
            d->form[item] = v;
            if (d->value_text[item]) spr_set_text(d->value_text[item], form_label(int32_t(item), v));
        } else if ((d->page_shown == PAGE_CODE || d->page_shown == PAGE_LIST_CODE) && item < OLMENU_LOBBY_CODE_DIGITS) {
            // The digit fields have ten choices, so v is 0 to 9 and the code stays a string of
            // decimal digits, which build_code relies on when it turns them back into indices.
            d->code[item] = char('0' + v);
            if (d->value_text[item]) spr_set_text(d->value_text[item], kDigitLabels[v]);
        }
        break;
    }
    case UI_EVENT_BACK:
        // While a create or join request runs, back does nothing: the screen stays until
        // watch_request sees how it ended.
        if (d->request != REQUEST_NONE) break;
        if (d->page_shown == PAGE_MENU) d->exit = EXIT_HUB;
        else d->page_wanted = d->page_shown == PAGE_LIST_CODE ? PAGE_LIST : PAGE_MENU;
        break;
    default: break;
    }
}

// ---- Pages ----

void build_menu(olmenu_lobby_browser_t*, ui_menu_t* layer) {
    float y = 760;
    // Each button's return value is taken off y, so the next one is placed below it whatever
    // height the button has.
    for (int32_t i = 0; i < 3; ++i)
        y -= ui_menu_add_button(layer, i, ui_pack_position(960, int16_t(y)), nullptr, nullptr, nullptr, loc_get(kMenuItems[i]));
    ui_menu_select(layer, 0, 0);
}

void build_form(olmenu_lobby_browser_t* d, ui_menu_t* layer) {
    for (int32_t r = 0; r < FORM_ROWS; ++r) {
        const ui_choice_t choice = {loc_get(form_title(r)), form_count(r), 0, 0};
        ui_menu_add_choice(layer, r, ui_pack_position(960, int16_t(800 - 110 * r)), nullptr, &choice, &d->value_text[r]);
        // The menu item and the text sprite keep separate copies of the choice: the item gets the
        // index and the sprite its label, so both are set from d->form.
        ui_menu_item_set_value(layer, r, d->form[r]);
        if (d->value_text[r]) spr_set_text(d->value_text[r], form_label(r, d->form[r]));
    }
    ui_menu_select(layer, 0, 0);
}

// Serves both code pages. The digits come from d->code, which outlives the page, so a code entered
// earlier is still there when the player returns.
void build_code(olmenu_lobby_browser_t* d, ui_menu_t* layer) {
    // What the page is and how its fields are filled, above and below the digits.
    ui_menu_add_text_at(layer, ui_pack_position(960, 930), &ui_button_style, loc_get(TXT_OL_CODE_TITLE));
    static constexpr ui_text_style_t kHelpText = {0, 40, 0, 0, 0, 0};  // centred
    ui_menu_add_text_at(layer, ui_pack_position(960, 200), &kHelpText, loc_get(TXT_OL_CODE_HELP));
    for (int32_t i = 0; i < OLMENU_LOBBY_CODE_DIGITS; ++i) {
        const ui_choice_t choice = {"", 10, UI_SET_MENU, IMG_OL_CODE_DIGIT};
        ui_menu_add_choice(layer, i, ui_pack_position(960, int16_t(820 - 100 * i)), nullptr, &choice, &d->value_text[i]);
        const int32_t v = d->code[i] - '0';
        ui_menu_item_set_value(layer, i, v);
        if (d->value_text[i]) spr_set_text(d->value_text[i], kDigitLabels[v]);
    }
    ui_menu_select(layer, 0, 0);
}

// Brings the row sprites in line with rows and cursor; a cursor of -1 matches no row. The lock
// markers are left alone because they depend on each entry, so fill_rows and start_search set
// them.
void show_rows(olmenu_lobby_browser_t* d) {
    for (int32_t r = 0; r < OLMENU_LOBBY_ROWS; ++r) {
        olmenu_lobby_list_row_t& row = d->row[r];
        const bool shown = r < d->rows;
        for (sprite_t* s : {row.back, row.name, row.rules, row.players}) show(s, shown);
        if (row.back) spr_set_image(row.back, r == d->cursor ? IMG_OL_ROW_CURSOR : IMG_OL_ROW);
    }
}

// Rows come only from the entries the search returns: the page shows entries first.. until one
// cannot be read or the count ends.
void fill_rows(olmenu_lobby_browser_t* d) {
    d->rows = 0;
    // The last page may be short: with total 10 and first 8, only r = 0 and 1 pass the test and
    // two rows are filled.
    for (int32_t r = 0; r < OLMENU_LOBBY_ROWS && d->first + r < d->total; ++r) {
        svc_lobby_entry_t e = {};
        // The entry number goes in through a pointer, so a local copy is passed and d->first stays
        // untouched. With a null entry the same parameter brings back the count, as list_input
        // uses it.
        int32_t number = d->first + r;
        if (!svc_table.lobby_list_entry(&e, &number)) break;
        olmenu_lobby_list_row_t& row = d->row[r];
        // The name field may lack its terminator: never read past it.
        char name[sizeof e.info.leader_name];
        const size_t length = strnlen(e.info.leader_name, OLMENU_LEADER_MAX);
        std::memcpy(name, e.info.leader_name, length);
        name[length] = '\0';
        olmenu_copy_text(row.name_text, name, OLMENU_LEADER_MAX);
        if (row.name) spr_text_layout(row.name, row.name_text);
        char time[8];
        olmenu_lobby_time_text(time, e.info.flags[0]);
        // Written into the buffer that build_list gave the row's text sprite, with no further call
        // to hand the text over; the players' text below works the same way.
        std::snprintf(row.rules_text, sizeof row.rules_text, "%s  %u  %u", time, unsigned(e.info.flags[1]),
                      unsigned(e.info.flags[2]));
        std::snprintf(row.players_text, sizeof row.players_text, "%d/%d", int(e.info.member_count),
                      int(e.info.capacity));
        show(row.lock, e.info.setting != 0);
        d->rows = r + 1;
    }
    // Rows past the last filled one may still show the lock of an earlier page, and show_rows does
    // not hide it.
    for (int32_t r = d->rows; r < OLMENU_LOBBY_ROWS; ++r) show(d->row[r].lock, false);
    // Keeps the cursor on a filled row: cursor 7 with two rows becomes 1, and -1 with rows becomes
    // 0. With no rows it is -1, which list_input checks before joining.
    d->cursor = d->rows > 0 ? std::min(std::max(d->cursor, 0), d->rows - 1) : -1;
    show_rows(d);
}

void start_search(olmenu_lobby_browser_t* d) {
    svc_lobby_filter_t filter = {};
    filter.info.setting = 1;  // lobbies that need their code too; full ones are left out
    svc_table.lobby_list_request(&filter);
    // Sends the request only; list_input polls for the answer on later ticks while this flag is
    // set.
    d->searching = 1;
    // A zero total and first also keep both page arrows hidden until results arrive, since
    // blink_arrows tests these two.
    d->total = d->first = d->rows = 0;
    d->cursor = -1;
    show_rows(d);
    for (olmenu_lobby_list_row_t& row : d->row) show(row.lock, false);
}

void build_list(olmenu_lobby_browser_t* d, ui_menu_t* layer) {
    // All eight rows are created at once and later only shown, hidden or given new text, so
    // turning a page does not rebuild the menu.
    for (int32_t r = 0; r < OLMENU_LOBBY_ROWS; ++r) {
        olmenu_lobby_list_row_t& row = d->row[r];
        const int16_t y = int16_t(ROW_Y - ROW_STEP * r);
        olmenu_lobby_row_start(layer, 240, y, 0.6f, 700, r, &row.back, &row.name);
        row.rules = ui_menu_add_text_at(layer, ui_pack_position(1100, y), &kRowText, row.rules_text);
        row.players = ui_menu_add_text_at(layer, ui_pack_position(1500, y), &kRowText, row.players_text);
        row.lock = ui_menu_add_image(layer, {1700, y, 200}, {UI_SET_MENU, IMG_OL_LOCK});
        if (row.lock) spr_set_scale(row.lock, 0.4f);
    }
    d->arrow[0] = ui_menu_add_image(layer, {960, ROW_Y + 70, 200}, {UI_SET_MENU, IMG_OL_ARROW});
    d->arrow[1] = ui_menu_add_image(layer, {960, int16_t(ROW_Y - ROW_STEP * int32_t(OLMENU_LOBBY_ROWS) + 20), 200},
                                    {UI_SET_MENU, IMG_OL_ARROW});
    if (d->arrow[1]) spr_set_flip(d->arrow[1], 0, 1);
    // Back from a lobby's code keeps the results; from the menu a new search starts.
    if (d->page_shown == PAGE_LIST_CODE) fill_rows(d);
    else start_search(d);
}

using build_fn = void (*)(olmenu_lobby_browser_t*, ui_menu_t*);
constexpr build_fn kBuild[PAGES] = {build_menu, build_form, build_code, build_list, build_code};

void build_page(olmenu_lobby_browser_t* d) {
    olmenu_layer_reset(on_event, d);
    ui_menu_t* layer = ui_layer();
    // These pointers belong to the page just reset. Clearing them lets the null tests in on_event
    // and the drawing helpers skip whatever the new page does not create.
    std::memset(d->value_text, 0, sizeof d->value_text);
    // This wipes the row texts too, so a return to the list reads its entries again through
    // fill_rows; total, first and cursor are outside the rows and survive.
    std::memset(d->row, 0, sizeof d->row);
    d->arrow[0] = d->arrow[1] = nullptr;
    kBuild[d->page_wanted](d, layer);
    static constexpr uint32_t kPanelTexts[PAGES] = {TXT_OL_SIDE_PANEL_LOBBIES, TXT_OL_SIDE_PANEL_FORM, TXT_OL_SIDE_PANEL_CODE,
                                                    TXT_OL_SIDE_PANEL_LOBBIES, TXT_OL_SIDE_PANEL_CODE};
    olmenu_side_panel(layer, &d->side_panel, kPanelTexts[d->page_wanted]);
    // The list's rows run under the panel's column (their players and lock markers): the panel
    // waits there hidden.
    if (d->page_wanted == PAGE_LIST) olmenu_side_panel_show(&d->side_panel, false);
    // Set only after the builder has run: build_list reads the old page_shown to tell a return
    // from a lobby's code, which keeps the results, from a fresh visit.
    d->page_shown = d->page_wanted;
    ui_hint_set(layer, 2, 5, loc_get(TXT_OL_HINT_BACK));
}

// ---- Requests ----

void wait_popup(olmenu_lobby_browser_t* d, uint32_t text) { ui_popup_notice(ui_layer(), &d->popup, loc_get(text), nullptr); }

void create_lobby(olmenu_lobby_browser_t* d) {
    save_settings_t* s = save_settings_get();
    bool changed = false;
    for (int32_t r = 0; r < FORM_CAPACITY; ++r) {
        // Compared before it is overwritten, so the settings are written out only when at least
        // one choice differs from the stored one.
        changed |= s->rules[r] != uint8_t(d->form[r]);
        s->rules[r] = uint8_t(d->form[r]);
    }
    for (int32_t i = 0; i < 2; ++i) {
        changed |= s->lobby_option[i] != uint8_t(d->form[FORM_CAPACITY + i]);
        s->lobby_option[i] = uint8_t(d->form[FORM_CAPACITY + i]);
    }
    if (changed) save_settings_write();
    // The service gets the rule values, looked up from the choice indices; the settings above keep
    // the indices.
    const svc_lobby_rules_t rules = {menu_rules_rows[0].values[d->form[FORM_TIME]],
                                     menu_rules_rows[1].values[d->form[FORM_POINTS]],
                                     menu_rules_rows[2].values[d->form[FORM_SETS]]};
    // The capacity index is turned into a number of places: index 0 asks for 3, index 5 for 8.
    svc_table.lobby_create(LOBBY_KIND, CAPACITY_LOWEST + d->form[FORM_CAPACITY], uint8_t(d->form[FORM_OPTION]), &rules);
    wait_popup(d, TXT_OL_LOBBY_CREATING);
    d->request = REQUEST_CREATE;
}

// Also used for a lobby picked from the list: the code alone is sent, not the entry the cursor was
// on.
void join_by_code(olmenu_lobby_browser_t* d) {
    svc_table.lobby_join_alt(d->code);
    wait_popup(d, TXT_OL_LOBBY_JOINING);
    d->request = REQUEST_JOIN;
}

// A digit typed on the keyboard fills the field under the cursor, which moves on to the next.
void type_digit(int32_t digit) {
    ui_menu_t* layer = ui_layer();
    const int32_t field = layer->cursor_item[0];
    // A negative digit means nothing was typed this tick.
    if (digit < 0 || field < 0 || field >= OLMENU_LOBBY_CODE_DIGITS) return;
    // d->code is not written here; on_event stores the digit when the value event arrives.
    ui_menu_change_value(layer, field, digit, true);
    // On the last field the cursor stays, so a further digit replaces the sixth one.
    if (field + 1 < OLMENU_LOBBY_CODE_DIGITS) ui_menu_select(layer, 0, field + 1);
}

// Needs a cursor of 0 or more, which list_input checks. The entry is read again from the service,
// and if that fails nothing happens and the list stays.
void join_cursor_row(olmenu_lobby_browser_t* d) {
    svc_lobby_entry_t e = {};
    int32_t number = d->first + d->cursor;
    if (!svc_table.lobby_list_entry(&e, &number)) return;
    // A lobby with this setting needs its code, so the code page opens and no request is sent yet.
    if (e.info.setting) {
        d->page_wanted = PAGE_LIST_CODE;
        return;
    }
    svc_table.lobby_join(&e);
    wait_popup(d, TXT_OL_LOBBY_JOINING);
    d->request = REQUEST_JOIN;
}

// The outcome of the running request: the room, or once the failure text of the party's code.
void watch_request(olmenu_lobby_browser_t* d) {
    // Comes before the request test because a failure message is shown with no request running;
    // until it is closed, message_shown keeps the pages from taking input.
    if (d->message_shown && !d->popup.active) d->message_shown = 0;
    if (d->request == REQUEST_NONE) return;
    const int32_t state = svc_table.lobby_get_state();
    // The two requests end in different states, 5 for a create and 6 for a join. A state that is
    // neither the expected one nor the failure leaves the request waiting.
    const int32_t done = d->request == REQUEST_CREATE ? OLMENU_LOBBY_CREATED : OLMENU_LOBBY_JOINED;
    if (state == done) {
        d->exit = EXIT_ROOM;
    } else if (state == OLMENU_LOBBY_FAILED) {
        // Ending the request here makes the message appear once, not every tick, and lets the
        // player try again after closing it.
        d->request = REQUEST_NONE;
        d->message_shown = 1;
        ui_popup_message(ui_layer(), &d->popup, loc_get(olmenu_join_failure_text(svc_table.party_get_fail_code())));
    }
}

// Takes the list's input in order of priority: a new search, then the pending result, then paging,
// then the cursor and joining. The first three return early, so the cursor and the confirm button
// act on rows already on screen.
void list_input(olmenu_lobby_browser_t* d, uint32_t pressed) {
    if (pressed & UI_PAD_ACTION_8) {
        start_search(d);
        return;
    }
    if (d->searching) {
        int32_t count = 0;
        // A null entry asks for the result count; false means it is not there yet, and the next
        // tick asks again.
        if (!svc_table.lobby_list_entry(nullptr, &count)) return;
        d->searching = 0;
        d->total = std::max(count, int32_t(0));
        d->first = 0;
        d->cursor = 0;
        fill_rows(d);
        return;
    }
    int32_t first = d->first;
    // Pages move by whole eights and never onto an empty page: with total 8, 0 + 8 < 8 fails and
    // first stays 0; with total 10 it moves to 8 and stops there.
    if ((pressed & UI_PAD_RIGHT) && d->first + OLMENU_LOBBY_ROWS < d->total) first += OLMENU_LOBBY_ROWS;
    if ((pressed & UI_PAD_LEFT) && d->first >= OLMENU_LOBBY_ROWS) first -= OLMENU_LOBBY_ROWS;
    if (first != d->first) {
        d->first = first;
        d->cursor = 0;
        fill_rows(d);
        return;
    }
    // The rows test is needed for the clamp as well: with no rows its upper bound would be -1,
    // below the lower one, which std::clamp does not allow.
    if (d->rows > 0 && (pressed & (UI_PAD_UP | UI_PAD_DOWN))) {
        d->cursor = std::clamp(d->cursor + ((pressed & UI_PAD_DOWN) ? 1 : -1), int32_t(0), d->rows - 1);
        show_rows(d);
    }
    // There is no return after a cursor move, so a confirm pressed in the same tick joins the row
    // the cursor has just reached.
    if ((pressed & UI_PAD_CONFIRM) && d->cursor >= 0) join_cursor_row(d);
}

void blink_arrows(olmenu_lobby_browser_t* d) {
    // The arrows are hidden for 16 ticks and shown for 16: ticks 0 to 15 give 0, ticks 16 to 31
    // give 1.
    const bool on = (game_tick_count() / ARROW_BLINK_TICKS) & 1;
    show(d->arrow[0], on && d->first > 0);
    show(d->arrow[1], on && d->first + OLMENU_LOBBY_ROWS < d->total);
}

// ---- The screen ----

int32_t browser_init(screen_inst_t* inst) {
    scr_log_start("lobby_browser");
    auto* d = static_cast<olmenu_lobby_browser_t*>(scr_alloc_data(inst, sizeof(olmenu_lobby_browser_t)));
    if (!d) return 0;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(true);
    // The copy takes seven bytes, the six digits and the terminator; the digits must be valid
    // before a code page is built, as build_code uses them as label indices.
    std::memcpy(d->code, "000000", sizeof d->code);
    form_from_settings(d);
    d->page_shown = -1;
    d->page_wanted = PAGE_MENU;
    d->cursor = -1;
    build_page(d);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

int32_t browser_update(screen_inst_t* inst) {
    auto* d = static_cast<olmenu_lobby_browser_t*>(scr_get_data(inst));
    if (d->page_wanted != d->page_shown) build_page(d);
    watch_request(d);
    if (d->exit != EXIT_NONE) return 1;
    // Buttons read directly from the pads bypass the menu, so this test keeps them from acting
    // behind a popup, during a request or while the screen fades.
    const bool idle = d->request == REQUEST_NONE && !d->message_shown && !popup_open() && !ui_fade_busy();
    const uint32_t pressed = game->pads[GAME_PAD_PLAYER1].pressed | game->pads[GAME_PAD_MENU].pressed;
    // The menu page has no case because on_event handles it. The form and code pages read confirm
    // here, since on_event acts on a confirmed item only on the menu page.
    switch (d->page_shown) {
    case PAGE_FORM:
        if (!idle) break;
        if (pressed & UI_PAD_CONFIRM) {
            create_lobby(d);
        } else if (pressed & UI_PAD_ACTION_8) {
            // Resets the record, the menu item and the visible label together. Capacity goes to
            // index 0, shown as "3", unlike the fallback for an invalid stored choice, index 5,
            // shown as "8".
            for (int32_t r = 0; r < FORM_ROWS; ++r) {
                d->form[r] = kFormReset[r];
                ui_menu_item_set_value(ui_layer(), r, kFormReset[r]);
                if (d->value_text[r]) spr_set_text(d->value_text[r], form_label(r, kFormReset[r]));
            }
        }
        break;
    case PAGE_CODE:
    case PAGE_LIST_CODE:
        if (!idle) break;
        if (pressed & UI_PAD_CONFIRM) join_by_code(d);
        else type_digit(input_typed_digit());
        break;
    case PAGE_LIST:
        // A running search is polled even when input is blocked, with the buttons passed as 0 so
        // that only the result can take effect.
        if (d->searching || idle) list_input(d, idle ? pressed : 0);
        blink_arrows(d);
        break;
    default: break;
    }
    return d->exit != EXIT_NONE ? 1 : 0;
}

int32_t browser_exit(screen_inst_t* inst) {
    auto* d = static_cast<olmenu_lobby_browser_t*>(scr_get_data(inst));
    if (d) d->popup.active = 0;
    // The record is null when browser_init could not allocate it; the hub follows then, as it does
    // after back. The arena is reset only after exit has been read.
    scr_set_next(d && d->exit == EXIT_ROOM ? &olmenu_lobby_room_screen : &olmenu_hub_screen);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t olmenu_lobby_browser_screen = {browser_init, browser_update, browser_exit};
