/*
 * Runs the options as one screen with five pages: a top list, window and sound, pad bindings, key
 * bindings and game settings. Event handlers change settings at once but ask for another page by
 * writing requested; options_update then rebuilds the shared UI layer through build_page and runs
 * the shown page's tick. The two binding pages capture a button in that tick, after a confirmed
 * row has set waiting, and refreshing their icons copies the bindings into the settings record.
 * The record is written on exit if a handler has set changed.
 */
#include "modes/menu_options.h"

#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "modes/menu_common.h"
#include "modes/menu_main.h"
#include "platform/sys.h"

namespace {

enum options_page : int32_t { PAGE_TOP = 0, PAGE_SOUND = 1, PAGE_PAD = 2, PAGE_KEYS = 3, PAGE_GAME = 4 };
enum { EXIT_LEAVE = -2, CUE_REBOUND = 345, PAD_ROWS = 5, KEY_ROWS = 9, MAX_ROWS = 9 };
enum { VOLUME_VALUES = 11, DELAY_VALUES = 6 };

constexpr uint8_t kPadActions[PAD_ROWS] = {14, 15, 16, 17, 18};
// The first five entries repeat kPadActions, so the pad page can use the first five of
// kActionLabels. copy_bindings_to_settings also relies on the order: entries 0 to 4 are stored as
// key buttons, 5 to 8 as key directions.
constexpr uint8_t kKeyActions[KEY_ROWS] = {14, 15, 16, 17, 18, 10, 11, 12, 13};
constexpr uint32_t kActionLabels[KEY_ROWS] = {TXT_OPT_ACTION_0, TXT_OPT_ACTION_1, TXT_OPT_ACTION_2, TXT_OPT_ACTION_3,
                                              TXT_OPT_ACTION_4, TXT_OPT_DIRECTION_0, TXT_OPT_DIRECTION_1,
                                              TXT_OPT_DIRECTION_2, TXT_OPT_DIRECTION_3};
constexpr uint32_t kVolumeLabels[VOLUME_VALUES] = {TXT_OPT_VOLUME_0, TXT_OPT_VOLUME_1, TXT_OPT_VOLUME_2, TXT_OPT_VOLUME_3,
                                                   TXT_OPT_VOLUME_4, TXT_OPT_VOLUME_5, TXT_OPT_VOLUME_6, TXT_OPT_VOLUME_7,
                                                   TXT_OPT_VOLUME_8, TXT_OPT_VOLUME_9, TXT_OPT_VOLUME_10};
constexpr uint32_t kOnOffLabels[2] = {TXT_OPT_OFF, TXT_OPT_ON};
constexpr uint32_t kDelayLabels[DELAY_VALUES] = {TXT_OPT_DELAY_0, TXT_OPT_DELAY_1, TXT_OPT_DELAY_2,
                                                 TXT_OPT_DELAY_3, TXT_OPT_DELAY_4, TXT_OPT_DELAY_5};
constexpr int16_t kPadIconX[2] = {518, 1402};
constexpr int16_t kKeyIconX = 566;

// State of one player's half of the pad page; the key page uses entry 0 alone. row is the last
// item moved to or confirmed, active says that the half shows a device, and waiting that the next
// button is to be bound to row.
struct options_side_t {
    sprite_t* title;
    sprite_t* marker;
    int32_t row;
    uint8_t active;
    uint8_t waiting;
};

// shown is the page on the layer and requested the page wanted; while they are equal nothing is
// rebuilt. icons_shown belongs to the key page: build_page clears it, and the first refresh sets
// it.
struct options_data_t {
    int32_t exit_state;
    uint8_t changed;
    uint8_t icons_shown;
    sprite_t* value_text[3];
    sprite_t* description;
    int32_t shown;
    int32_t requested;
    int32_t top_pages[4];            // the page each top item opens
    sprite_t* icons[MAX_ROWS][2];
    options_side_t sides[2];
};

// A choice of a settings page: its settings byte, labels and description.
struct options_choice_t {
    uint32_t label;
    uint32_t description;
    uint8_t count;
    const uint32_t* value_labels;
    uint8_t save_settings_t::*byte;
};


// Page 1 (window mode, music, effects) and page 4 (online intro, frame delay, online matches).
const options_choice_t kSoundChoices[3] = {
    {TXT_OPT_SOUND_0, TXT_OPT_SOUND_DESC_0, 2, kOnOffLabels, &save_settings_t::windowed},
    {TXT_OPT_SOUND_1, TXT_OPT_SOUND_DESC_1, VOLUME_VALUES, kVolumeLabels, &save_settings_t::music_volume},
    {TXT_OPT_SOUND_2, TXT_OPT_SOUND_DESC_2, VOLUME_VALUES, kVolumeLabels, &save_settings_t::sfx_volume},
};
const options_choice_t kGameChoices[3] = {
    {TXT_OPT_GAME_0, TXT_OPT_GAME_DESC_0, 2, kOnOffLabels, &save_settings_t::online_intro},
    {TXT_OPT_GAME_1, TXT_OPT_GAME_DESC_1, DELAY_VALUES, kDelayLabels, &save_settings_t::online_delay},
    {TXT_OPT_GAME_2, TXT_OPT_GAME_DESC_2, 2, kOnOffLabels, &save_settings_t::online_match},
};
// In the order of kGameChoices: on, the first delay step, on.
constexpr uint8_t kGameDefaults[3] = {1, 0, 1};
constexpr uint32_t kPageTitles[5] = {TXT_OPT_TITLE_0, TXT_OPT_TITLE_1, TXT_OPT_TITLE_2, TXT_OPT_TITLE_3, TXT_OPT_TITLE_4};
constexpr uint32_t kTopLabels[4] = {TXT_OPT_TOP_0, TXT_OPT_TOP_1, TXT_OPT_TOP_2, TXT_OPT_TOP_3};
constexpr uint32_t kTopIcons[4] = {IMG_OPT_ICON_0, IMG_OPT_ICON_1, IMG_OPT_ICON_2, IMG_OPT_ICON_3};
constexpr uint32_t kPadDescriptions[INPUT_ICON_FAMILIES] = {TXT_OPT_PAD_DESC_0, TXT_OPT_PAD_DESC_1, TXT_OPT_PAD_DESC_2};
constexpr uint32_t kPadPageDescriptions[INPUT_ICON_FAMILIES] = {TXT_OPT_PAD_PAGE_DESC_0, TXT_OPT_PAD_PAGE_DESC_1,
                                                                TXT_OPT_PAD_PAGE_DESC_2};

options_data_t* data_of(void* user) { return static_cast<options_data_t*>(user); }

bool is_pad(int32_t device) { return device == INPUT_DEVICE_PAD0 || device == INPUT_DEVICE_PAD1; }
bool any_pad() { return is_pad(game->device[0]) || is_pad(game->device[1]); }

void set_description(options_data_t* d, uint32_t text) {
    if (d->description) spr_set_text(d->description, loc_get(text));
}

const options_choice_t* page_choices(int32_t page) { return page == PAGE_SOUND ? kSoundChoices : kGameChoices; }

// ---- Binding icons; refreshing them also copies the bindings into the settings record ----

void copy_bindings_to_settings() {
    save_settings_t* s = save_settings_get();
    for (int32_t pad = 0; pad < 2; ++pad)
        for (int32_t k = 0; k < PAD_ROWS; ++k) s->pad_buttons[pad][k] = input_binding_get(INPUT_DEVICE_PAD0 + pad, kPadActions[k]);
    for (int32_t k = 0; k < 5; ++k) s->key_buttons[k] = input_binding_get(INPUT_DEVICE_KEYBOARD, kKeyActions[k]);
    for (int32_t k = 0; k < 4; ++k) s->key_directions[k] = input_binding_get(INPUT_DEVICE_KEYBOARD, kKeyActions[5 + k]);
}

// Shows a device's current bindings in one icon column. The icon set is chosen before the image,
// because build_rows creates the icons in the pad set and the key page needs the other. Full alpha
// undoes the pulse that blink leaves behind. The copy at the end keeps the settings record in
// step, so a changed binding must be followed by a refresh.
void refresh_icons(options_data_t* d, int32_t column, int32_t device, int32_t rows, const uint8_t* actions) {
    for (int32_t r = 0; r < rows; ++r) {
        sprite_t* icon = d->icons[r][column];
        if (!icon) continue;
        icon->set_slot = device == INPUT_DEVICE_KEYBOARD ? UI_SET_KEY_ICONS : UI_SET_PAD_ICONS;
        spr_set_image(icon, input_button_icon(device, input_binding_get(device, actions[r])));
        spr_set_visible(icon, device != INPUT_DEVICE_NONE);
        spr_set_alpha(icon, 1.0f);
    }
    copy_bindings_to_settings();
}

// The action of the marked row gets the new binding; an action of the list that already had it
// receives the row's old one.
void rebind(int32_t device, const uint8_t* actions, int32_t rows, int32_t row, uint8_t binding) {
    // Read before anything is overwritten, as the swap needs it. With row 0 on 5 and row 2 on 7,
    // pressing 7 for row 0 gives row 2 the 5 and row 0 the 7. Actions outside the list are not
    // checked.
    const uint8_t old = input_binding_get(device, actions[row]);
    for (int32_t r = 0; r < rows; ++r)
        if (r != row && input_binding_get(device, actions[r]) == binding) input_binding_set(device, actions[r], old);
    input_binding_set(device, actions[row], binding);
    menu_cue(CUE_REBOUND);
}

// ---- Pages ----

void furniture(options_data_t* d, int32_t page) {
    ui_menu_t* layer = ui_layer();
    ui_menu_add_image(layer, {960, 540, 200}, {UI_SET_MENU, IMG_OPT_PANEL});
    ui_menu_add_image(layer, {960, 540, 300}, {MENU_SET_OWN, IMG_MAIN_FRAME});
    ui_text_style_t style = ui_button_style;
    style.size = page == PAGE_GAME ? 53 : 48;
    style.preset = 3;
    // A text box starts at its x: the 1600-pixel box centred on the screen wraps the description
    // inside it (from x 960 it ran past the right edge).
    d->description = ui_menu_add_text(layer, {160, 80, 1600, 2}, &style, "");
    style.size = 64;
    ui_menu_add_text_at(layer, ui_pack_position(960, 855), &style, loc_get(kPageTitles[page]));
    ui_hint_set(layer, 2, 5, loc_get(TXT_MENU_BACK));
}

void build_top(options_data_t* d) {
    ui_menu_t* layer = ui_layer();
    float y = 700.0f;
    // item counts the buttons made, i the pages. Without a keyboard player the key page is skipped
    // and top_pages becomes 1, 2, 4, so item 2 opens the game page.
    int32_t item = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (i == 2 && !sys_platform.cap_keyboard_player) continue;
        const ui_image_ref_t icon = {MENU_SET_OWN, kTopIcons[i]};
        y -= ui_menu_add_button(layer, item, ui_pack_position(960, int16_t(y)), nullptr, &icon, nullptr, loc_get(kTopLabels[i]));
        d->top_pages[item++] = i + 1;
    }
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    // The pad page is item 1 in both layouts, since the page that may be skipped comes after it.
    ui_menu_item_enable(layer, 1, any_pad());
    ui_menu_select(layer, 0, 0);
}

void build_choices(options_data_t* d, int32_t page) {
    ui_menu_t* layer = ui_layer();
    const options_choice_t* choices = page_choices(page);
    const bool shown[3] = {page == PAGE_GAME || sys_platform.cap_options_screen, true,
                           page == PAGE_SOUND || sys_platform.cap_online_match};
    // The game page's rows as far apart as the display page's, so that their plates do not overlap.
    const int16_t step = page == PAGE_GAME && !shown[2] ? 150 : 110;
    // y moves on for the rows that are shown, while the item number stays i. A sound page without
    // its window row puts items 1 and 2 at 700 and 590, and their numbers still index
    // kSoundChoices and value_text.
    int16_t y = 700;
    for (int32_t i = 0; i < 3; ++i) {
        if (!shown[i]) continue;
        const ui_choice_t choice = {loc_get(choices[i].label), choices[i].count, 0, 0};
        ui_menu_add_choice(layer, i, ui_pack_position(960, y), nullptr, &choice, &d->value_text[i]);
        y = int16_t(y - step);
    }
    const save_settings_t* s = save_settings_get();
    for (int32_t i = 0; i < 3; ++i) {
        if (!shown[i]) continue;
        // The window item shows the window's actual mode.
        const int32_t value = page == PAGE_SOUND && i == 0 ? (sys_window_is_windowed() ? 1 : 0) : s->*choices[i].byte;
        ui_menu_item_set_value(layer, i, value);
    }
    if (page == PAGE_SOUND) ui_menu_add_image(layer, {1600, 400, 200}, {MENU_SET_OWN, IMG_OPT_SOUND_ART});
    if (page == PAGE_GAME) {
        ui_hint_set_offset(layer, -150);
        ui_hint_set(layer, 3, 8, loc_get(TXT_MENU_DEFAULTS));
    }
    ui_menu_select(layer, 0, shown[0] ? 0 : 1);
}

// The binding rows stand 64 or 74 px apart: a box lower than the standard button, and a smaller
// label, so that neighbouring rows do not overlap.
const ui_icon_table_t kRowBox = {IMG_OPT_ROW, IMG_OPT_ROW_SELECTED, 3, 0, 16};
const ui_text_style_t kRowLabel = {0, 44, 0, 0, 0, 0};

void build_rows(options_data_t* d, int32_t page) {
    ui_menu_t* layer = ui_layer();
    const bool pad = page == PAGE_PAD;
    const int32_t rows = pad ? PAD_ROWS : KEY_ROWS;
    const int16_t x = pad ? 960 : 1000, top = pad ? 662 : 772, step = pad ? 74 : 64;
    // One pass more than there are rows: the last button is the reset item, which has no icon. Pad
    // rows run from 662 down to 292 and key rows from 772 down to 196; on_rows_event repeats these
    // numbers to move the marker, so both places must change together.
    for (int32_t r = 0; r <= rows; ++r) {
        const char* label = loc_get(r < rows ? kActionLabels[r] : TXT_OPT_RESET);
        const int16_t y = int16_t(top - step * r);
        ui_menu_add_button(layer, r, ui_pack_position(x, y), &kRowBox, nullptr, &kRowLabel, label);
        if (r == rows) continue;
        for (int32_t c = 0; c < (pad ? 2 : 1); ++c)
            d->icons[r][c] = ui_menu_add_image(layer, {pad ? kPadIconX[c] : kKeyIconX, y, 251}, {UI_SET_PAD_ICONS, 0});
    }
    // On the pad page the two players edit side by side, each with a cursor; the key page has one
    // marker for both cursors.
    layer->separate_cursors = pad ? 1 : 0;
    for (int32_t side = 0; side < (pad ? 2 : 1); ++side) {
        options_side_t& s = d->sides[side];
        // Under the row's icon (one depth below it), whatever order the two are queued in.
        s.marker = ui_menu_add_image(layer, {int16_t(pad ? kPadIconX[side] : kKeyIconX), top, 250},
                                     {MENU_SET_OWN, side == 0 ? IMG_OPT_MARKER_0 : IMG_OPT_MARKER_1});
        if (pad) s.title = ui_menu_add_text_at(layer, ui_pack_position(side == 0 ? 350 : 1570, 772), nullptr, "");
        ui_menu_select(layer, side, 0);
    }
    if (pad) {
        ui_menu_add_image(layer, {960, 0, 200}, {MENU_SET_OWN, IMG_OPT_PAD_DECOR});
        sprite_t* mirrored = ui_menu_add_image(layer, {960, 0, 200}, {MENU_SET_OWN, IMG_OPT_PAD_DECOR});
        if (mirrored) spr_set_flip(mirrored, 1, 0);
    }
    ui_menu_add_image(layer, {200, 300, 200}, {MENU_SET_OWN, pad ? IMG_OPT_PAD_ART_0 : IMG_OPT_KEY_ART_0});
    ui_menu_add_image(layer, {1720, 300, 200}, {MENU_SET_OWN, pad ? IMG_OPT_PAD_ART_1 : IMG_OPT_KEY_ART_1});
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    set_description(d, pad ? kPadPageDescriptions[input_icon_family()] : TXT_OPT_KEY_DESC);
}

void on_event(ui_menu_t* menu, uint64_t event, void* user);

void build_page(options_data_t* d) {
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    layer->user = d;
    d->shown = d->requested;
    d->icons_shown = 0;
    // These pointers are those of the page just reset, so they are cleared before the new page
    // fills in what it has. Clearing sides also sets active to 0, which makes pad_page_tick fetch
    // the pad name and icons on its first pass.
    std::memset(d->value_text, 0, sizeof d->value_text);
    std::memset(d->icons, 0, sizeof d->icons);
    std::memset(d->sides, 0, sizeof d->sides);
    // Rebinds both cursors, which a binding page may have left cut off with 0 while it waited or
    // found no pad.
    ui_menu_bind_pad(layer, 0, 1);
    ui_menu_bind_pad(layer, 1, 2);
    furniture(d, d->shown);
    // Installed after furniture, so a move event finds the new description sprite and not the
    // previous page's.
    layer->callback = on_event;
    switch (d->shown) {
    case PAGE_TOP: build_top(d); break;
    case PAGE_SOUND:
    case PAGE_GAME: build_choices(d, d->shown); break;
    default: build_rows(d, d->shown); break;
    }
}

// ---- Events ----

void on_choice_value(options_data_t* d, int32_t page, int32_t item, uint32_t cursor) {
    const options_choice_t& choice = page_choices(page)[item];
    const int32_t value = ui_menu_item_value(ui_layer(), item);
    // A value outside the labels is dropped before it can index them or reach the settings.
    if (value < 0 || value >= choice.count) return;
    save_settings_t* s = save_settings_get();
    if (d->value_text[item]) spr_set_text(d->value_text[item], loc_get(choice.value_labels[value]));
    // Cursor 2 stands for a change that neither player's cursor made. For the window row such a
    // change updates the label alone: it neither toggles the window nor is stored.
    const bool by_cursor = cursor != 2;
    if (page == PAGE_SOUND && item == 0) {
        // Compared first, as a toggle while the window is already in the wanted mode would switch
        // it away.
        if (by_cursor && sys_window_is_windowed() != (value == 1)) sys_window_toggle_fullscreen();
        if (by_cursor) s->windowed = uint8_t(value);
    } else {
        s->*choice.byte = uint8_t(value);
    }
    // Steps 0 to 10 become 0.0 to 1.0, so step 7 sets 0.7; applied at once, saved on exit.
    if (page == PAGE_SOUND && item == 1) snd_set_music_volume(float(value) * 0.1f);
    if (page == PAGE_SOUND && item == 2) snd_set_sfx_volume(float(value) * 0.1f);
    // On the game page a value set without a cursor counts too, so that restored defaults are
    // saved.
    if (by_cursor || page == PAGE_GAME) d->changed = 1;
}

// Either cursor may have confirmed the key row, so both are released there; on the pad page the
// other player may be in a wait of their own and is left alone. The refresh stores a new binding
// and, after a cancelled wait, still brings the pulsing icon back to full alpha.
void end_wait(options_data_t* d, int32_t side) {
    ui_menu_t* layer = ui_layer();
    d->sides[side].waiting = 0;
    if (d->shown == PAGE_KEYS) {
        ui_menu_uncommit(layer, 0);
        ui_menu_uncommit(layer, 1);
        refresh_icons(d, 0, INPUT_DEVICE_KEYBOARD, KEY_ROWS, kKeyActions);
    } else {
        ui_menu_uncommit(layer, side);
        refresh_icons(d, side, game->device[side], PAD_ROWS, kPadActions);
    }
}

void on_rows_event(options_data_t* d, uint64_t event) {
    ui_menu_t* layer = ui_layer();
    const bool pad = d->shown == PAGE_PAD;
    const int32_t rows = pad ? PAD_ROWS : KEY_ROWS;
    const int32_t side = pad ? int32_t(ui_event_cursor(event)) & 1 : 0;
    const int32_t item = int32_t(ui_event_item(event));
    switch (ui_event_kind(event)) {
    case UI_EVENT_CONFIRMED:
        d->changed = 1;
        // Confirming a row binds nothing yet: the page's tick sees waiting and takes the next
        // button. The item equal to rows is the reset button, which acts at once.
        if (item < rows) {
            d->sides[side].waiting = 1;
            d->sides[side].row = item;
        } else if (pad) {
            ui_menu_uncommit(layer, side);
            input_bindings_reset(game->device[side]);
            refresh_icons(d, side, game->device[side], PAD_ROWS, kPadActions);
        } else {
            ui_menu_uncommit(layer, 0);
            ui_menu_uncommit(layer, 1);
            input_bindings_reset(INPUT_DEVICE_KEYBOARD);
            refresh_icons(d, 0, INPUT_DEVICE_KEYBOARD, KEY_ROWS, kKeyActions);
        }
        break;
    case UI_EVENT_MOVED:
        d->sides[side].row = item;
        if (d->sides[side].marker) {
            const int16_t top = pad ? 662 : 772, step = pad ? 74 : 64;
            spr_set_position(d->sides[side].marker, pad ? kPadIconX[side] : kKeyIconX, float(top - step * item));
        }
        break;
    case UI_EVENT_BACK:
        // Back is ignored during a wait on either side, since leaving would rebuild the page and
        // clear that side's state.
        if (!d->sides[0].waiting && !d->sides[1].waiting) d->requested = PAGE_TOP;
        break;
    default: break;
    }
}

// A page change is noted in requested and carried out by options_update, so the layer is not reset
// from inside its own event callback.
void on_event(ui_menu_t*, uint64_t event, void* user) {
    options_data_t* d = data_of(user);
    const uint32_t kind = ui_event_kind(event);
    const int32_t item = int32_t(ui_event_item(event));
    switch (d->shown) {
    case PAGE_TOP:
        if (kind == UI_EVENT_CONFIRMED && item < 4) d->requested = d->top_pages[item];
        if (kind == UI_EVENT_BACK) d->exit_state = EXIT_LEAVE;
        if (kind == UI_EVENT_MOVED && item < 4) {
            const int32_t page = d->top_pages[item];
            set_description(d, page == PAGE_PAD ? kPadDescriptions[input_icon_family()]
                               : page == PAGE_SOUND ? TXT_OPT_TOP_DESC_0 : page == PAGE_KEYS ? TXT_OPT_TOP_DESC_1 : TXT_OPT_TOP_DESC_2);
        }
        break;
    case PAGE_SOUND:
    case PAGE_GAME:
        if (kind == UI_EVENT_VALUE && item < 3) on_choice_value(d, d->shown, item, ui_event_cursor(event));
        if (kind == UI_EVENT_BACK) d->requested = PAGE_TOP;
        if (kind == UI_EVENT_MOVED && item < 3) set_description(d, page_choices(d->shown)[item].description);
        if (kind == UI_EVENT_ACTION_8 && d->shown == PAGE_GAME)
            for (int32_t i = 0; i < 3; ++i) ui_menu_item_set_value(ui_layer(), i, kGameDefaults[i]);
        break;
    default: on_rows_event(d, event); break;
    }
}

// ---- Per tick ----

bool wait_ended_by_menu_button() {
    // The three pad records are merged, so a confirm or back press in one of them is enough to end
    // a wait without a new binding.
    const uint32_t pressed = game->pads[0].pressed | game->pads[1].pressed | game->pads[2].pressed;
    return pressed & (INPUT_CONFIRM | INPUT_BACK);
}

void blink(options_data_t* d, int32_t side, int32_t column) {
    const options_side_t& s = d->sides[side];
    // The marker stays lit during a wait and otherwise changes every 4 ticks.
    if (s.marker) spr_set_visible(s.marker, s.active && (s.waiting || ((game_tick_count() >> 2) & 1)));
    // waiting is tested before row is used: on the key page's reset item row is 9, one past the
    // end of icons. Alpha climbs from 0 to 1 over 16 ticks, reaching 15/15 at tick 15 and 0 again
    // at tick 16.
    if (s.waiting && d->icons[s.row][column]) spr_set_alpha(d->icons[s.row][column], float(game_tick_count() & 15) / 15.0f);
}

void pad_page_tick(options_data_t* d) {
    ui_menu_t* layer = ui_layer();
    for (int32_t i = 0; i < 2; ++i) {
        options_side_t& s = d->sides[i];
        const int32_t device = game->device[i];
        // Without a pad the half goes blank and loses its wait. active drops to 0, so a pad that
        // comes back gets its name and icons fetched anew.
        if (!is_pad(device)) {
            ui_menu_bind_pad(layer, i, 0);
            if (s.title) spr_set_text(s.title, loc_get(TXT_OPT_NO_PAD));
            for (int32_t r = 0; r < PAD_ROWS; ++r)
                if (d->icons[r][i]) spr_set_visible(d->icons[r][i], 0);
            s.active = 0;
            s.waiting = 0;
            blink(d, i, i);
            continue;
        }
        if (!s.active) {
            const char* name = sys_pad_name(device - INPUT_DEVICE_PAD0);
            if (s.title) spr_set_text(s.title, name && *name ? name : loc_get(i == 0 ? TXT_OPT_PAD_1 : TXT_OPT_PAD_2));
            refresh_icons(d, i, device, PAD_ROWS, kPadActions);
            s.active = 1;
        }
        if (s.waiting) {
            // The cursor is cut off so that the button being captured does not also move or
            // confirm in the menu.
            ui_menu_bind_pad(layer, i, 0);
            const int32_t button = input_last_button(device);
            // A button of this pad comes before the menu test below, so confirm and back buttons
            // can themselves be bound; the menu test lets another input cancel the wait.
            if (button >= 0 && button < INPUT_PAD_BUTTONS) {
                rebind(device, kPadActions, PAD_ROWS, s.row, uint8_t(button));
                end_wait(d, i);
            } else if (wait_ended_by_menu_button()) {
                end_wait(d, i);
            }
        } else {
            ui_menu_bind_pad(layer, i, uint32_t(i + 1));
        }
        blink(d, i, i);
    }
    // With both pads gone there is nothing to edit; the next update builds the top page, with its
    // pad item disabled.
    if (!is_pad(game->device[0]) && !is_pad(game->device[1])) d->requested = PAGE_TOP;
}

// Codes 3, 4 and 9 to 68 pass; 5 and 69, for example, are refused. The upper end also keeps the
// key within the uint8_t it is cast to.
bool bindable_key(int32_t key) { return key == 3 || key == 4 || (key >= 9 && key <= 68); }

void key_page_tick(options_data_t* d) {
    ui_menu_t* layer = ui_layer();
    options_side_t& s = d->sides[0];
    s.active = 1;
    if (!d->icons_shown) {
        refresh_icons(d, 0, INPUT_DEVICE_KEYBOARD, KEY_ROWS, kKeyActions);
        d->icons_shown = 1;
    }
    if (s.waiting) {
        ui_menu_bind_pad(layer, 0, 0);
        ui_menu_bind_pad(layer, 1, 0);
        const int32_t key = input_last_button(INPUT_DEVICE_KEYBOARD);
        // A key outside the bindable set ends the wait too, and the old binding stays.
        if (key >= 0) {
            if (bindable_key(key)) rebind(INPUT_DEVICE_KEYBOARD, kKeyActions, KEY_ROWS, s.row, uint8_t(key));
            end_wait(d, 0);
        } else if (wait_ended_by_menu_button()) {
            end_wait(d, 0);
        }
    } else {
        ui_menu_bind_pad(layer, 0, 1);
        ui_menu_bind_pad(layer, 1, 2);
    }
    blink(d, 0, 0);
}

int32_t options_init(screen_inst_t* inst) {
    scr_log_start("options");
    auto* d = static_cast<options_data_t*>(scr_alloc_data(inst, sizeof(options_data_t)));
    if (!d) return 0;
    std::memset(d, 0, sizeof *d);
    menu_sets_load("main");
    d->shown = d->requested = PAGE_TOP;
    build_page(d);
    ui_fade_reverse();
    return 1;
}

int32_t options_update(screen_inst_t* inst) {
    auto* d = data_of(scr_get_data(inst));
    if (d->exit_state < 0) return 1;
    // The rebuild comes before the switch, so a page's tick works on that page's own sprites. A
    // page requested during the tick is built on the next update.
    if (d->requested != d->shown) build_page(d);
    switch (d->shown) {
    case PAGE_TOP: ui_menu_item_enable(ui_layer(), 1, any_pad()); break;
    case PAGE_SOUND: {
        // Alt+Enter while the page is open: the window item follows the window.
        ui_menu_t* layer = ui_layer();
        const int32_t windowed = sys_window_is_windowed() ? 1 : 0;
        // Item 0 is on the page only with cap_options_screen, so its value is read after that
        // test. The comparison keeps the item from being set again on each tick.
        if (sys_platform.cap_options_screen && layer->items[0].value != windowed) ui_menu_item_set_value(layer, 0, windowed);
        break;
    }
    case PAGE_PAD: pad_page_tick(d); break;
    case PAGE_KEYS: key_page_tick(d); break;
    default: break;
    }
    return 0;
}

int32_t options_exit(screen_inst_t* inst) {
    auto* d = data_of(scr_get_data(inst));
    // Without a marked change nothing is written. The online delay is applied here, not while the
    // player steps through its values.
    if (d && d->changed) {
        save_settings_write();
        game_apply_delay_setting(save_settings_get()->online_delay);
    }
    scr_set_next(&menu_main_screen);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t menu_options_screen = {options_init, options_update, options_exit};
