// The menu widget: one record per menu (the interface layer, and each open popup) owning a pool of
// 80 sprites, six button-hint slots, up to 13 items and two cursors, each bound to a pad. It turns
// pressed pad words into cursor moves, value steps and events delivered to one callback.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

enum {
    UI_MENU_POOL = 80,
    UI_MENU_HINTS = 6,
    UI_MENU_ITEMS = 13,
    UI_MENU_FLAGS = 10,
};

enum ui_item_kind : uint32_t {
    UI_ITEM_NONE = 0, UI_ITEM_BUTTON = 1, UI_ITEM_CHOICE = 2, UI_ITEM_PLACEHOLDER = 5, UI_ITEM_SPINNER = 6,
};

enum ui_item_state : uint8_t {
    UI_ITEM_REFRESH = 1, UI_ITEM_DISABLED = 2, UI_ITEM_SEL_CHANGED = 4, UI_ITEM_SELECTED = 8,
    UI_ITEM_SILENT = 16, UI_ITEM_VALUE_CHANGED = 32, UI_ITEM_VALUE_UP = 64,
};

// Links: an item index, or one of these.
enum : int8_t { UI_LINK_NONE = -1, UI_LINK_VALUE_DOWN = -2, UI_LINK_VALUE_UP = -3 };

enum ui_menu_event : uint32_t {
    UI_EVENT_MOVED = 2, UI_EVENT_CONFIRMED = 3, UI_EVENT_UNCONFIRMED = 4, UI_EVENT_VALUE = 5,
    UI_EVENT_BACK = 6, UI_EVENT_CONFIRM_NONE = 7, UI_EVENT_ACTION_8 = 8, UI_EVENT_ACTION_9 = 9,
};

// Pressed-word bits the menus read.
enum : uint32_t {
    UI_PAD_UP = 0x10000, UI_PAD_DOWN = 0x20000, UI_PAD_LEFT = 0x40000, UI_PAD_RIGHT = 0x80000,
    UI_PAD_CONFIRM = 0x100000, UI_PAD_BACK = 0x200000, UI_PAD_ACTION_6 = 0x400000,
    UI_PAD_ACTION_8 = 0x1000000, UI_PAD_ACTION_9 = 0x2000000,
};

enum { UI_CUE_MOVE = 298, UI_CUE_CONFIRM = 299, UI_CUE_VALUE = 300, UI_CUE_BACK = 301 };

struct ui_icon_table_t {
    uint32_t normal;
    uint32_t selected;
    uint8_t preset;
    uint8_t spare;
    int16_t label_offset;
};

struct ui_text_style_t {
    uint16_t spare0;
    uint16_t size;                // 0 = 64
    uint8_t font;
    uint8_t align;
    uint16_t spare1;
    uint32_t preset;
};

struct ui_image_ref_t {
    uint8_t set_slot;
    uint32_t hash;
};

struct ui_choice_t {
    const char* label;
    uint8_t value_count;
    uint8_t icon_slot;
    uint32_t icon_hash;           // 0 = no icon
};

struct ui_placement_t {
    int16_t x, y, depth;
};

struct ui_box_t {
    int16_t x, y, width, height;
};

enum { UI_SPR_MAIN = 0, UI_SPR_ICON = 1, UI_SPR_LABEL = 2, UI_SPR_VALUE = 3, UI_SPR_ARROW0 = 4, UI_SPR_ARROW1 = 5 };

struct ui_menu_item_t {
    uint32_t kind;                // ui_item_kind
    uint8_t state;                // ui_item_state bits
    int8_t links[4];              // up, down, left, right
    int16_t x, y;
    const ui_icon_table_t* icons;
    sprite_t* sprites[6];
    uint8_t value_count;
    uint8_t value;                // 255 = none
};

struct ui_hint_t {
    sprite_t sprites[3];          // backdrop, button icon, label
    uint32_t flag_index;
    uint32_t action;
};

struct ui_menu_t;
// The event word: bits 0-31 the event, 32-39 the item, 40-47 the cursor.
using ui_menu_event_fn = void (*)(ui_menu_t* menu, uint64_t event, void* user);

struct ui_menu_t {
    uint8_t active;
    uint8_t fresh;                // set by reset, cleared by each draw pass
    uint8_t layer_base;           // sprites use layer group base + 14
    sprite_t pool[UI_MENU_POOL];
    ui_hint_t hints[UI_MENU_HINTS];
    int16_t hint_offset;          // added to the x of hint slots 3-5
    uint8_t flags[UI_MENU_FLAGS];
    ui_menu_item_t items[UI_MENU_ITEMS];
    int8_t last_item;             // -1 = none
    ui_menu_event_fn callback;
    void* user;
    uint8_t separate_cursors;     // 0: both pads drive cursor 0
    uint32_t cursor_pad[2];       // 0 none, 1 pad 1, 2 pad 2, UI_MENU_PAD_ONLINE, or a remote code
    int32_t cursor_item[2];       // -1 = none
    uint8_t confirmed[2];
    ui_menu_t* child;
};

inline uint64_t ui_event_word(uint32_t event, uint32_t item, uint32_t cursor) {
    return uint64_t(event) | (uint64_t(item & 0xFF) << 32) | (uint64_t(cursor & 0xFF) << 40);
}
inline uint32_t ui_event_kind(uint64_t word) { return uint32_t(word); }
inline uint32_t ui_event_item(uint64_t word) { return uint32_t(word >> 32) & 0xFF; }
inline uint32_t ui_event_cursor(uint64_t word) { return uint32_t(word >> 40) & 0xFF; }
inline uint32_t ui_pack_position(int16_t x, int16_t y) { return uint16_t(x) | (uint32_t(uint16_t(y)) << 16); }

// How the menus play their interface cues (the audio engine's direct play; tests listen here).
extern void (*ui_menu_cue)(int32_t cue);

extern const ui_icon_table_t ui_button_icons;
extern const ui_icon_table_t ui_spinner_icons;
extern const ui_text_style_t ui_button_style;

void ui_menu_reset(ui_menu_t* menu);
float ui_menu_add_button(ui_menu_t* menu, int32_t item, uint32_t position, const ui_icon_table_t* icons,
                         const ui_image_ref_t* icon, const ui_text_style_t* style, const char* label);
float ui_menu_add_choice(ui_menu_t* menu, int32_t item, uint32_t position, const ui_icon_table_t* icons,
                         const ui_choice_t* choice, sprite_t** value_text);
float ui_menu_add_spinner(ui_menu_t* menu, int32_t item, uint32_t position, sprite_t** value_text);
// A selectable item without sprites; its links are none until set with ui_menu_item_set_links.
void ui_menu_add_placeholder(ui_menu_t* menu, int32_t item);
sprite_t* ui_menu_add_image(ui_menu_t* menu, ui_placement_t placement, ui_image_ref_t image);
sprite_t* ui_menu_add_text(ui_menu_t* menu, ui_box_t box, const ui_text_style_t* style, const char* text);
sprite_t* ui_menu_add_text_at(ui_menu_t* menu, uint32_t position, const ui_text_style_t* style, const char* text);
// An outline-font text box (depth 250, the style's size and preset) for text the bitmap font cannot
// show: the text is laid out into the given outline slot, at most max_width pixels wide (null text
// shows what the slot already holds; every sprite on that slot shows the newest text). Its
// baseline sits at the position's y; x moves left by the laid-out width when the style's alignment
// has bit 1 set, by half of it when the alignment is 0, and stays put otherwise. A full pool gives
// null and leaves the outline slot as it was.
sprite_t* ui_menu_add_ttf_text(ui_menu_t* menu, uint32_t position, uint16_t max_width, const ui_text_style_t* style,
                               const char* text, int32_t outline_slot);
// A gauge at (x, y): frame at the placement's depth, yellow fill scaled in x by fraction at depth + 1,
// cap at depth + 2; the placement's depth then advances by 2. Needs three free pool sprites: with
// fewer, nothing is made, all three are null and the depth stays.
void ui_gauge_create(sprite_t* out[3], ui_menu_t* menu, ui_placement_t* placement, float fraction);
// Row r of a tally at the right edge: panel (1920, 820 - 90r), a yellow caption ending above
// y = 828 - 90r and a white value hanging below y = 836 - 90r, both right-aligned at x = 1820.
// out receives panel, caption, value; with fewer than three free pool sprites nothing is made and
// all three are null.
void ui_tally_row_create(sprite_t* out[3], ui_menu_t* menu, int32_t row, const char* caption, const char* value);

void ui_menu_select(ui_menu_t* menu, int32_t cursor, int32_t item);
void ui_menu_commit(ui_menu_t* menu, int32_t cursor, int32_t item);
void ui_menu_confirm(ui_menu_t* menu, int32_t cursor);
void ui_menu_uncommit(ui_menu_t* menu, int32_t cursor);
void ui_menu_change_value(ui_menu_t* menu, int32_t item, int32_t value, bool animate);
void ui_menu_item_set_value(ui_menu_t* menu, int32_t item, int32_t value);
int32_t ui_menu_item_value(const ui_menu_t* menu, int32_t item);
void ui_menu_item_enable(ui_menu_t* menu, int32_t item, bool enabled);
void ui_menu_item_set_links(ui_menu_t* menu, int32_t item, int8_t up, int8_t down, int8_t left, int8_t right);
void ui_menu_item_link_default(ui_menu_t* menu, int32_t item);
void ui_menu_link_grid_extra(ui_menu_t* menu);
// A cursor's pad: 1 or 2 (player 1's or player 2's word); UI_MENU_PAD_ONLINE, the player at this
// program online, who may use player 1's device or the keyboard; any other code above 2 drives
// nothing here (online, the other program's cursor, moved by its messages). A menu with a cursor
// bound to a code above 2 takes no keyboard word of its own.
constexpr uint32_t UI_MENU_PAD_ONLINE = 4;
void ui_menu_bind_pad(ui_menu_t* menu, int32_t cursor, uint32_t pad);
void ui_menu_set_child(ui_menu_t* menu, ui_menu_t* popup);
void ui_menu_set_alpha(ui_menu_t* menu, float alpha);

// Input: the pads' pressed words (and the keyboard's) applied to the cursors.
void ui_menu_input(ui_menu_t* menu);
void ui_menu_handle_word(ui_menu_t* menu, uint32_t word, int32_t cursor);
void ui_menu_extra_button(ui_menu_t* menu, int32_t cursor, int32_t which);
void ui_menu_item_refresh(ui_menu_item_t* item);
void ui_menu_refresh_items(ui_menu_t* menu);
void ui_menu_update_sprites(ui_menu_t* menu, int32_t draw);

// Button hints. Clearing or showing a slot that is not set (also one set before the last reset)
// leaves the action sound flags alone.
void ui_hint_set(ui_menu_t* menu, int32_t slot, uint32_t action, const char* text);
void ui_hint_clear(ui_menu_t* menu, int32_t slot);
void ui_hint_show(ui_menu_t* menu, int32_t slot, uint8_t shown);
void ui_hint_set_offset(ui_menu_t* menu, int16_t offset);
void ui_hints_update(ui_menu_t* menu);

// Popups: further menus in screen data, drawn in layer group 15 over the interface layer.
void ui_popup_init(ui_menu_t* popup, const char* text, const float color[4], int16_t y_offset, bool ornaments);
void ui_popup_message(ui_menu_t* menu, ui_menu_t* popup, const char* text);
void ui_popup_message_cb(ui_menu_t* menu, ui_menu_t* popup, const char* text, ui_menu_event_fn callback);
void ui_popup_notice(ui_menu_t* menu, ui_menu_t* popup, const char* text, ui_menu_event_fn callback);
void ui_popup_yes_no(ui_menu_t* menu, ui_menu_t* popup, ui_menu_event_fn callback);
void ui_popup_choice(ui_menu_t* menu, ui_menu_t* popup, const char* title, const char* const* texts, int32_t count,
                     ui_menu_event_fn callback);
// A countdown under `title` with a "Yes"; returns the counter's text sprite. Without a callback:
// a plain wait, no counter.
sprite_t* ui_popup_countdown(ui_menu_t* menu, ui_menu_t* popup, const char* title, ui_menu_event_fn callback);
void ui_popup_default_handler(ui_menu_t* menu, uint64_t event, void* user);
