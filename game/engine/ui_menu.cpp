/*
 * Builds menus from a fixed pool of sprites and moves up to two cursors through them. The add
 * functions fill items and chain each one to the last; input then selects, steps a value or
 * commits, which sets state bits and sends an event to the menu's callback. The refresh step later
 * turns those bits into images, colours and short animations. ui_menu_reset has to run before
 * anything is added. Popups are menus of their own attached as a child, and detaching one unlocks
 * the cursors of the menu beneath it.
 */
#include "engine/ui_menu.h"

#include <cmath>
#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "platform/sys.h"

const ui_icon_table_t ui_button_icons = {IMG_UI_BUTTON, IMG_UI_BUTTON_SELECTED, 3, 0, 16};
const ui_icon_table_t ui_spinner_icons = {IMG_UI_SPINNER, IMG_UI_SPINNER_SELECTED, 3, 0, 16};
const ui_text_style_t ui_button_style = {0, 64, 0, 0, 0, 0};

namespace {
void play_ui_cue(int32_t cue) { snd_ui_play(cue); }
}  // namespace

// Every cue of the menus goes through this pointer, so replacing it redirects all of them at once.
void (*ui_menu_cue)(int32_t cue) = play_ui_cue;

namespace {

// Indices into a menu's flags. A set flag lets the cue of that action play, but the event is sent
// either way. Move is on after a reset; confirm, back and the two extra actions are switched on by
// the hints that show them.
enum { FLAG_OTHER = 0, FLAG_MOVE = 1, FLAG_CONFIRM = 3, FLAG_RESET = 5, FLAG_BACK = 6, FLAG_ACTION_8 = 8, FLAG_ACTION_9 = 9 };
enum { DEPTH_MAIN = 200, DEPTH_TEXT = 250, DEPTH_HINT_BACK = 2512, DEPTH_HINT_FRONT = 2513 };
const int16_t kHintPos[UI_MENU_HINTS][2] = {{60, 100}, {60, 180}, {60, 1000}, {1600, 1000}, {1640, 920}, {1680, 840}};
const float kYellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
const float kRed[4] = {0.925f, 0.03f, 0.03f, 1.0f};
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// Digit texts of spinner values.
const char* const kDigits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

bool valid_item(int32_t item) { return item >= 0 && item < UI_MENU_ITEMS; }
bool has_sprites(uint32_t kind) { return kind == UI_ITEM_BUTTON || kind == UI_ITEM_CHOICE || kind == UI_ITEM_SPINNER; }

void send(ui_menu_t* m, uint32_t event, uint32_t item, uint32_t cursor) {
    if (m->callback) m->callback(m, ui_event_word(event, item, cursor), m->user);
}

void cue(int32_t c) { ui_menu_cue(c); }

// The layer base picks the sort group: text at depth 250 becomes 0xE0FA for base 0 and 0xF0FA for
// a popup's base 1, which puts popups over the interface layer.
uint16_t layer_word(const ui_menu_t* m, uint32_t depth) {
    return static_cast<uint16_t>(((m->layer_base + 14u) & 0xF) << 12 | (depth & 0xFFF));
}

// Null means that the pool is full. The builders then leave that sprite out and store null, which
// is why later code tests each item sprite before touching it.
sprite_t* pool_sprite(ui_menu_t* m) { return spr_find_free(m->pool, UI_MENU_POOL); }

int32_t free_sprites(const ui_menu_t* m) {
    int32_t n = 0;
    for (const sprite_t& s : m->pool) n += !(s.flags & SPR_IN_USE);
    return n;
}

sprite_t* image_at(ui_menu_t* m, int32_t slot, uint32_t hash, float x, float y, uint32_t depth) {
    sprite_t* s = pool_sprite(m);
    if (!s) return nullptr;
    spr_init_image(s, slot, hash);
    spr_set_position(s, x, y);
    spr_set_layer(s, layer_word(m, depth));
    return s;
}

// A null style stands for the button style, a size of 0 for 64 and a null text for an empty one.
sprite_t* text_at(ui_menu_t* m, const ui_text_style_t* st, float x, float y, const char* text) {
    sprite_t* s = pool_sprite(m);
    if (!s) return nullptr;
    const ui_text_style_t& style = st ? *st : ui_button_style;
    spr_init_text(s, style.font, int16_t(style.size ? style.size : 64), style.align, text ? text : "");
    spr_set_position(s, x, y);
    spr_set_layer(s, layer_word(m, DEPTH_TEXT));
    spr_set_color_preset(s, int32_t(style.preset));
    return s;
}

// Common part of adding a selectable item: kind, links, position, last index.
ui_menu_item_t* begin_item(ui_menu_t* m, int32_t item, uint32_t kind, uint32_t position, const ui_icon_table_t* icons) {
    if (!valid_item(item)) return nullptr;
    ui_menu_item_t& it = m->items[item];
    std::memset(&it, 0, sizeof it);
    it.kind = kind;
    it.state = UI_ITEM_REFRESH;
    // 255 means that no value has been set yet, so the first real value always counts as a change.
    it.value = 255;
    it.icons = icons;
    // Needs the kind, which decides the links, and last_item still naming the item added before,
    // which becomes the neighbour. Both would be wrong if this ran earlier or after the next line.
    ui_menu_item_link_default(m, item);
    if (item > m->last_item) m->last_item = static_cast<int8_t>(item);
    // The position packs x in the low and y in the high 16 bits; the casts bring negative
    // coordinates back.
    it.x = static_cast<int16_t>(position & 0xFFFF);
    it.y = static_cast<int16_t>(position >> 16);
    return &it;
}

struct edges_t {
    float left, bottom, width, height;
};

// Places the item's plate and returns its edges, from which the callers lay out labels, values and
// arrows. With y growing upwards, a 400 by 80 plate at (960, 440) has its left edge at 760 and its
// bottom at 400. Without a free sprite the size is 0 and the edges fall on the item's position.
edges_t main_sprite(ui_menu_t* m, ui_menu_item_t* it) {
    sprite_t* s = image_at(m, 0, it->icons->normal, it->x, it->y, DEPTH_MAIN);
    it->sprites[UI_SPR_MAIN] = s;
    float w = s ? s->width : 0.0f, h = s ? s->height : 0.0f;
    return {it->x - w / 2, it->y - h / 2, w, h};
}

void add_arrows(ui_menu_t* m, ui_menu_item_t* it, float x0, float y0, float x1, float y1) {
    it->sprites[UI_SPR_ARROW0] = image_at(m, 0, IMG_UI_ARROW, x0, y0, DEPTH_TEXT);
    it->sprites[UI_SPR_ARROW1] = image_at(m, 0, IMG_UI_ARROW, x1, y1, DEPTH_TEXT);
    for (int a = 0; a < 2; ++a)
        if (sprite_t* s = it->sprites[UI_SPR_ARROW0 + a]) spr_set_rgba(s, kYellow);
}

int32_t arrow_flash_cb(sprite_t* s, int32_t, int32_t) {
    float& counter = *reinterpret_cast<float*>(s->owner);
    counter -= 0.1f;
    if (counter > 0.0f) {
        const float flash[4] = {1.0f, 0.1f, 0.0f, 1.0f};
        float c[4];
        for (int k = 0; k < 4; ++k) c[k] = kYellow[k] + (flash[k] - kYellow[k]) * counter;
        spr_set_rgba(s, c);
        spr_set_scale(s, 1.0f + 0.4f * counter);
    } else {
        spr_set_scale_xy(s, 1.0f, 1.0f);
        spr_set_rgba(s, kYellow);
        spr_set_callback(s, nullptr, nullptr);
    }
    return 1;
}

// Shrinks a newly selected plate from 1.075 back to 1 in about ten steps; the last run sets
// exactly 1, which removes the rounding error, and ends the callback.
int32_t pop_cb(sprite_t* s, int32_t, int32_t) {
    if (s->scale_x > 1.0f) {
        s->scale_x -= 0.0075f;
    } else {
        spr_set_scale_xy(s, 1.0f, 1.0f);
        spr_set_callback(s, nullptr, nullptr);
    }
    return 1;
}

int32_t ornament_cb(sprite_t* s, int32_t, int32_t) {
    // About 8.2 degrees per tick; the 16-bit cast wraps the angle past zero.
    spr_set_rotation_z(s, static_cast<uint16_t>(s->rot_z - 1500));
    return 1;
}

void set_preset(sprite_t* s, int32_t preset) {
    if (s) spr_set_color_preset(s, preset);
}

// The pressed word of a cursor's pad (pad 1 or pad 2 of the game record, or the online player's).
uint32_t pad_word(uint32_t pad) {
    if (!game) return 0;
    // The online player's cursor listens to two pads at once. Below, pads count from 1 while the
    // array starts at 0, and pad 0 stands for a cursor without a pad.
    if (pad == UI_MENU_PAD_ONLINE) return game->pads[GAME_PAD_PLAYER1].pressed | game->pads[GAME_PAD_MENU].pressed;
    if (pad < 1 || pad > 2) return 0;
    return game->pads[pad - 1].pressed;
}

// Gives the index into an item's links, ordered up, down, left, right. Two directions pressed
// together match no case and give -1, so a diagonal moves nothing.
int32_t direction_link(uint32_t word) {
    switch (word & (UI_PAD_UP | UI_PAD_DOWN | UI_PAD_LEFT | UI_PAD_RIGHT)) {
    case UI_PAD_UP: return 0;
    case UI_PAD_DOWN: return 1;
    case UI_PAD_LEFT: return 2;
    case UI_PAD_RIGHT: return 3;
    default: return -1;
    }
}

// Without separate cursors both pads drive cursor 0, and any index other than 1 also falls back to
// 0.
int32_t cursor_of(const ui_menu_t* m, int32_t cursor) { return (m->separate_cursors && cursor == 1) ? 1 : 0; }

// The hint's button icon for its action on player 1's device.
void hint_icon(ui_hint_t* h) {
    // Looked up again on each hint update, so the icon follows a change of device or binding. The
    // set slot goes in before the image, because spr_set_image is given only the hash.
    int32_t device = game ? game->device[0] : INPUT_DEVICE_NONE;
    uint32_t hash = input_button_icon(device, input_binding_get(device, int32_t(h->action)));
    sprite_t* s = &h->sprites[1];
    s->set_slot = device == INPUT_DEVICE_KEYBOARD ? UI_SET_KEY_ICONS : UI_SET_PAD_ICONS;
    spr_set_image(s, hash);
}

bool hint_in_use(const ui_hint_t& h) { return h.sprites[1].flags & SPR_IN_USE; }
uint32_t hint_flag(const ui_hint_t& h) { return h.flag_index < UI_MENU_FLAGS ? h.flag_index : uint32_t(FLAG_OTHER); }

// Attaches a filled popup to its menu. The callback and user pointer go in first because selecting
// item 0 already sends a moved event, so the callback runs once while the popup is still opening.
// No move cue plays, as no item was selected before. A popup without items keeps no selection, and
// a null menu leaves it unattached.
void popup_open(ui_menu_t* menu, ui_menu_t* popup, ui_menu_event_fn callback) {
    popup->callback = callback;
    popup->user = menu ? menu->user : nullptr;
    popup->cursor_item[0] = -1;
    if (popup->last_item >= 0) ui_menu_select(popup, 0, 0);
    popup->cursor_pad[0] = 1;
    popup->cursor_pad[1] = 2;
    if (menu) ui_menu_set_child(menu, popup);
}

// Buttons stacked downwards from (960, 440), each lower by the height of the one above.
void popup_buttons(ui_menu_t* popup, const char* const* texts, int32_t count) {
    // With plates 90 high the centres are at 440, 350 and 260.
    float y = 440.0f;
    for (int32_t i = 0; i < count && i < UI_MENU_ITEMS; ++i)
        y -= ui_menu_add_button(popup, i, ui_pack_position(960, int16_t(y)), nullptr, nullptr, nullptr, texts[i]);
}

}  // namespace

// Empties the menu and frees its sprites, so sprite pointers handed out by the add functions must
// not be used afterwards. The layer base is left alone, which lets ui_popup_init set it
// beforehand. The hints lose their sprites but keep their action and flag index; ui_hint_clear
// allows for that.
void ui_menu_reset(ui_menu_t* m) {
    m->cursor_item[0] = m->cursor_item[1] = -1;
    m->confirmed[0] = m->confirmed[1] = 0;
    m->callback = nullptr;
    m->user = nullptr;
    m->fresh = 1;
    std::memset(m->items, 0, sizeof m->items);
    m->last_item = -1;
    m->separate_cursors = 0;
    m->hint_offset = 0;
    std::memset(m->flags, 0, sizeof m->flags);
    m->flags[FLAG_MOVE] = 1;
    m->flags[FLAG_RESET] = 1;
    spr_array_free(m->pool, UI_MENU_POOL);
    for (ui_hint_t& h : m->hints) spr_array_free(h.sprites, 3);
    m->cursor_pad[0] = 1;
    m->cursor_pad[1] = 2;
    m->child = nullptr;
    m->active = 1;
}

// Chains item a to the last item added, in both directions and without wrapping at the ends: three
// buttons 0, 1, 2 give item 1 the links up 0 and down 2. Spinners chain left and right, since up
// and down step their digit; choices use left and right for their value. The new item's kind
// decides which link of the previous one is overwritten, so a row of mixed kinds may need
// ui_menu_item_set_links.
void ui_menu_item_link_default(ui_menu_t* m, int32_t a) {
    if (!valid_item(a)) return;
    ui_menu_item_t& it = m->items[a];
    int8_t p = m->last_item;
    bool prev = p >= 0 && p != a;
    if (it.kind == UI_ITEM_SPINNER) {
        it.links[0] = UI_LINK_VALUE_UP;
        it.links[1] = UI_LINK_VALUE_DOWN;
        it.links[2] = prev ? p : int8_t(UI_LINK_NONE);
        it.links[3] = UI_LINK_NONE;
        if (prev) m->items[p].links[3] = static_cast<int8_t>(a);
    } else {
        bool choice = it.kind == UI_ITEM_CHOICE;
        it.links[0] = prev ? p : int8_t(UI_LINK_NONE);
        it.links[1] = UI_LINK_NONE;
        it.links[2] = choice ? UI_LINK_VALUE_DOWN : UI_LINK_NONE;
        it.links[3] = choice ? UI_LINK_VALUE_UP : UI_LINK_NONE;
        if (prev) m->items[p].links[1] = static_cast<int8_t>(a);
    }
}

// Returns the plate's height so that the caller can stack the next item, or 0 for an index out of
// range, in which case nothing is added.
float ui_menu_add_button(ui_menu_t* m, int32_t item, uint32_t position, const ui_icon_table_t* icons,
                         const ui_image_ref_t* icon, const ui_text_style_t* style, const char* label) {
    ui_menu_item_t* it = begin_item(m, item, UI_ITEM_BUTTON, position, icons ? icons : &ui_button_icons);
    if (!it) return 0.0f;
    edges_t e = main_sprite(m, it);
    ui_text_style_t st = style ? *style : ui_button_style;
    float label_y = e.bottom + it->icons->label_offset / 2.0f;
    float label_x = e.left + e.width / 2;
    if (icon) {
        sprite_t* s = image_at(m, icon->set_slot, icon->hash, e.left + 80, label_y, DEPTH_TEXT);
        // The icon follows the text size: 64 gives a scale of 0.5.
        if (s) spr_set_scale(s, (st.size ? st.size : 64) / 128.0f);
        it->sprites[UI_SPR_ICON] = s;
        st.align = 0x1;  // left-aligned after the icon
        label_x = e.left + 160;
    }
    it->sprites[UI_SPR_LABEL] = text_at(m, &st, label_x, label_y, label);
    return e.height;
}

// The value text starts empty and its sprite is handed back through value_text, because the
// refresh step writes digits for spinners only. The caller fills in the text itself, for example
// on value events.
float ui_menu_add_choice(ui_menu_t* m, int32_t item, uint32_t position, const ui_icon_table_t* icons,
                         const ui_choice_t* choice, sprite_t** value_text) {
    ui_menu_item_t* it = begin_item(m, item, UI_ITEM_CHOICE, position, icons ? icons : &ui_button_icons);
    if (!it) return 0.0f;
    edges_t e = main_sprite(m, it);
    float y = e.bottom + it->icons->label_offset / 2.0f;
    ui_text_style_t st = ui_button_style;
    float label_x;
    if (choice && choice->icon_hash) {
        sprite_t* s = image_at(m, choice->icon_slot, choice->icon_hash, e.left + 80, y, DEPTH_TEXT);
        if (s) spr_set_scale(s, 0.5f);
        it->sprites[UI_SPR_ICON] = s;
        st.align = 0x1;
        label_x = e.left + 160;
    } else {
        st.align = 0x2;
        label_x = e.left + e.width / 2;
    }
    it->sprites[UI_SPR_LABEL] = text_at(m, &st, label_x, y, choice ? choice->label : "");
    it->sprites[UI_SPR_VALUE] = text_at(m, &ui_button_style, e.left + 0.75f * e.width, y, "");
    if (value_text) *value_text = it->sprites[UI_SPR_VALUE];
    it->value_count = choice ? choice->value_count : 0;
    it->value = 255;
    // For a plate 800 wide whose left edge is at 560, the value sits at 1160 between arrows at
    // 1080 and 1240.
    add_arrows(m, it, e.left + 0.65f * e.width, y, e.left + 0.85f * e.width, y);
    if (it->sprites[UI_SPR_ARROW1]) spr_set_flip(it->sprites[UI_SPR_ARROW1], 1, 0);
    return e.height;
}

float ui_menu_add_spinner(ui_menu_t* m, int32_t item, uint32_t position, sprite_t** value_text) {
    ui_menu_item_t* it = begin_item(m, item, UI_ITEM_SPINNER, position, &ui_spinner_icons);
    if (!it) return 0.0f;
    edges_t e = main_sprite(m, it);
    it->sprites[UI_SPR_VALUE] = text_at(m, &ui_button_style, e.left + e.width / 2, e.bottom + 8, kDigits[0]);
    if (value_text) *value_text = it->sprites[UI_SPR_VALUE];
    it->value_count = 10;
    // The digit shown is already 0, so setting 0 right after this changes nothing and sends no
    // event.
    it->value = 0;
    float x = e.left + e.width / 2;
    // The first arrow, for stepping down, goes below the digit and the second above it; the
    // quarter turns below, one each way, stand them upright.
    add_arrows(m, it, x, e.bottom - 42, x, e.bottom + 58);
    if (it->sprites[UI_SPR_ARROW0]) spr_set_rotation_z(it->sprites[UI_SPR_ARROW0], 0x4000);
    if (it->sprites[UI_SPR_ARROW1]) spr_set_rotation_z(it->sprites[UI_SPR_ARROW1], 0xC000);
    return e.height;
}

// Adds an item without sprites that a cursor can still reach and confirm, for a caller that draws
// the entry itself. It does not raise last_item, so the next item added is not chained to it.
void ui_menu_add_placeholder(ui_menu_t* m, int32_t item) {
    if (!valid_item(item)) return;
    std::memset(&m->items[item], 0, sizeof m->items[item]);
    m->items[item].kind = UI_ITEM_PLACEHOLDER;
    m->items[item].value = 255;
    // Cleared links would all lead to item 0; a placeholder leads nowhere until it is given links.
    std::memset(m->items[item].links, 0xFF, sizeof m->items[item].links);
}

sprite_t* ui_menu_add_image(ui_menu_t* m, ui_placement_t p, ui_image_ref_t image) {
    return image_at(m, image.set_slot, image.hash, p.x, p.y, uint32_t(p.depth));
}

sprite_t* ui_menu_add_text(ui_menu_t* m, ui_box_t box, const ui_text_style_t* style, const char* text) {
    sprite_t* s = text_at(m, style, box.x, box.y, text);
    if (s) spr_set_size(s, box.width, box.height);
    return s;
}

sprite_t* ui_menu_add_text_at(ui_menu_t* m, uint32_t position, const ui_text_style_t* style, const char* text) {
    return text_at(m, style, int16_t(position & 0xFFFF), int16_t(position >> 16), text);
}

sprite_t* ui_menu_add_ttf_text(ui_menu_t* m, uint32_t position, uint16_t max_width, const ui_text_style_t* style,
                               const char* text, int32_t outline_slot) {
    sprite_t* s = pool_sprite(m);
    if (!s) return nullptr;
    const ui_text_style_t& st = style ? *style : ui_button_style;
    spr_init_text_static(s, outline_slot, uint16_t(st.size ? st.size : 64), max_width, text);
    float x = int16_t(position & 0xFFFF), y = int16_t(position >> 16);
    // Measured after the text has been set in the outline slot, since the width is asked by slot.
    // At x = 960 and width 200 the text starts at 760 when right-aligned, at 860 when centred and
    // at 960 otherwise.
    float width = font_ttf_text_width(outline_slot);
    if (st.align & 0x2)
        x -= width;
    else if (st.align == 0)
        x -= width / 2;
    spr_set_position(s, x, y);
    spr_set_layer(s, layer_word(m, DEPTH_TEXT));
    spr_set_color_preset(s, int32_t(st.preset));
    return s;
}

void ui_gauge_create(sprite_t* out[3], ui_menu_t* m, ui_placement_t* p, float fraction) {
    out[0] = out[1] = out[2] = nullptr;
    // Takes all three sprites or none, so the lines below can use them without a null test, and a
    // caller need test only the first.
    if (free_sprites(m) < 3) return;
    const uint32_t images[3] = {IMG_UI_GAUGE_FRAME, IMG_UI_GAUGE_FILL, IMG_UI_GAUGE_CAP};
    for (int32_t i = 0; i < 3; ++i) out[i] = image_at(m, UI_SET_MENU, images[i], p->x, p->y, uint32_t(p->depth + i));
    const float fill[4] = {1.0f, 0.9f, 0.0f, 1.0f};
    spr_set_rgba(out[1], fill);
    // Scales the fill along x alone, so 0.25 shows a quarter of its width.
    spr_set_scale_xy(out[1], fraction, 1.0f);
    // Leaves the depth at that of the cap, the topmost of the three.
    p->depth = int16_t(p->depth + 2);
}

// Builds one row of a tally at the right edge, all three sprites or none. Rows stack downwards 90
// apart: the panels of rows 0, 1 and 2 are at y 820, 730 and 640.
void ui_tally_row_create(sprite_t* out[3], ui_menu_t* m, int32_t row, const char* caption, const char* value) {
    out[0] = out[1] = out[2] = nullptr;
    if (free_sprites(m) < 3) return;
    float dy = 90.0f * float(row);
    out[0] = image_at(m, UI_SET_MENU, IMG_UI_TALLY_PANEL, 1920, 820 - dy, DEPTH_MAIN);
    const ui_text_style_t caption_style = {0, 48, 0, FONT_ALIGN_RIGHT | FONT_ALIGN_BOTTOM, 0, 7};
    const ui_text_style_t value_style = {0, 48, 0, FONT_ALIGN_RIGHT | FONT_ALIGN_TOP, 0, 3};
    out[1] = text_at(m, &caption_style, 1820, 828 - dy, caption);
    out[2] = text_at(m, &value_style, 1820, 836 - dy, value);
}

// Moves a cursor unless it is locked by a confirm or already there. Both the old and the new item
// get the changed bit, and ui_menu_item_refresh redraws them from it. The cue plays only when a
// valid item is left, so a first selection is silent. An item out of range, such as -1, clears the
// selection without an event. Disabled items can be selected too.
void ui_menu_select(ui_menu_t* m, int32_t cursor, int32_t item) {
    int32_t c = cursor_of(m, cursor);
    if (m->cursor_item[c] == item || m->confirmed[c]) return;
    int32_t old = m->cursor_item[c];
    m->cursor_item[c] = item;
    if (valid_item(old)) {
        if (m->flags[FLAG_MOVE]) cue(UI_CUE_MOVE);
        ui_menu_item_t& o = m->items[old];
        if (has_sprites(o.kind)) o.state = static_cast<uint8_t>((o.state & ~UI_ITEM_SELECTED) | UI_ITEM_SEL_CHANGED);
    }
    if (!valid_item(item)) return;
    ui_menu_item_t& n = m->items[item];
    if (has_sprites(n.kind)) n.state |= UI_ITEM_SEL_CHANGED | UI_ITEM_SELECTED;
    send(m, UI_EVENT_MOVED, uint32_t(item), uint32_t(c));
}

// Confirms an item and locks the cursor until ui_menu_uncommit or the detaching of a popup.
// Disabled items refuse. The lock is set before the event goes out, so a callback that calls
// ui_menu_uncommit at once really frees the cursor.
void ui_menu_commit(ui_menu_t* m, int32_t cursor, int32_t item) {
    int32_t c = cursor_of(m, cursor);
    if (m->confirmed[c] || !valid_item(item) || (m->items[item].state & UI_ITEM_DISABLED)) return;
    m->confirmed[c] = 1;
    if (m->flags[FLAG_CONFIRM] && !(m->items[item].state & UI_ITEM_SILENT)) cue(UI_CUE_CONFIRM);
    send(m, UI_EVENT_CONFIRMED, uint32_t(item), uint32_t(c));
}

void ui_menu_confirm(ui_menu_t* m, int32_t cursor) { ui_menu_commit(m, cursor, m->cursor_item[cursor_of(m, cursor)]); }

void ui_menu_uncommit(ui_menu_t* m, int32_t cursor) {
    int32_t c = cursor_of(m, cursor);
    if (!m->confirmed[c]) return;
    m->confirmed[c] = 0;
    send(m, UI_EVENT_UNCONFIRMED, uint32_t(m->cursor_item[c]), uint32_t(c));
}

namespace {

// Clamps or wraps v into the item's values; true when it had to.
bool fit_value(const ui_menu_item_t& it, int32_t* v) {
    // Choices stop at their ends and spinners go round: with four values a choice turns 4 into 3
    // and -1 into 0, while a spinner of ten turns 10 into 0 and -1 into 9.
    int32_t n = it.value_count;
    bool spinner = it.kind == UI_ITEM_SPINNER;
    if (*v < 0) {
        *v = spinner ? n - 1 : 0;
        return true;
    }
    if (*v >= n) {
        *v = spinner ? 0 : n - 1;
        return true;
    }
    return false;
}

// The value step itself; cursor is the event's cursor byte.
void set_value(ui_menu_t* m, int32_t item, int32_t v, bool animate, uint32_t cursor) {
    if (!valid_item(item)) return;
    ui_menu_item_t& it = m->items[item];
    // Only animated changes, such as a player's step, respect the disabled state; the program can
    // still set the value of a disabled item through ui_menu_item_set_value.
    if (animate && (it.state & UI_ITEM_DISABLED)) return;
    if (it.value_count == 0) return;
    int32_t old = it.value;
    bool wrapped = fit_value(it, &v);
    // Compared after the fitting, so a step past the end of a choice comes back to the old value
    // and ends here without cue or event.
    if (v == old) return;
    it.value = static_cast<uint8_t>(v);
    if (animate) {
        if (!(it.state & UI_ITEM_SILENT)) cue(UI_CUE_VALUE);
        it.state |= UI_ITEM_VALUE_CHANGED;
        if (old == 255 || v > old) it.state |= UI_ITEM_VALUE_UP;
        // A wrap makes the comparison above point the wrong way, so the bit is turned over. A
        // spinner going from 9 to 0 counts as up and flashes the upper arrow, and one going from 0
        // to 9 counts as down.
        if (wrapped) it.state ^= UI_ITEM_VALUE_UP;
    }
    send(m, UI_EVENT_VALUE, uint32_t(item), cursor);
}

}  // namespace

void ui_menu_change_value(ui_menu_t* m, int32_t item, int32_t v, bool animate) {
    set_value(m, item, v, animate, 0);
}

// Cursor byte 2 lets the callback tell a value set by the program from a player's step, which
// carries 0 or 1. ui_menu_change_value reports cursor 0.
void ui_menu_item_set_value(ui_menu_t* m, int32_t item, int32_t v) { set_value(m, item, v, false, 2); }

int32_t ui_menu_item_value(const ui_menu_t* m, int32_t item) { return valid_item(item) ? m->items[item].value : 255; }

void ui_menu_item_enable(ui_menu_t* m, int32_t item, bool enabled) {
    if (!valid_item(item)) return;
    uint8_t& st = m->items[item].state;
    st = static_cast<uint8_t>(enabled ? (st & ~UI_ITEM_DISABLED) : (st | UI_ITEM_DISABLED));
    st |= UI_ITEM_REFRESH;
}

void ui_menu_item_set_links(ui_menu_t* m, int32_t item, int8_t up, int8_t down, int8_t left, int8_t right) {
    if (!valid_item(item)) return;
    int8_t* l = m->items[item].links;
    l[0] = up, l[1] = down, l[2] = left, l[3] = right;
}

// Links the odd items 1 to 11 as a column: each leads left to the even item just before it and
// right to item 12. Item 3, for example, has up 1, down 5 and left 2. The column does not wrap.
void ui_menu_link_grid_extra(ui_menu_t* m) {
    const int8_t rows[6][4] = {{-1, 3, 0, 12}, {1, 5, 2, 12}, {3, 7, 4, 12}, {5, 9, 6, 12}, {7, 11, 8, 12}, {9, -1, 10, 12}};
    for (int i = 0; i < 6; ++i) ui_menu_item_set_links(m, 1 + 2 * i, rows[i][0], rows[i][1], rows[i][2], rows[i][3]);
}

void ui_menu_bind_pad(ui_menu_t* m, int32_t cursor, uint32_t pad) {
    if (cursor < 0 || cursor > 1) return;
    // A pad drives at most one cursor: with pads 1 and 2 bound, giving pad 2 to cursor 0 leaves
    // cursor 1 without a pad. Pad 0 means none and may be held by both.
    if (pad != 0 && m->cursor_pad[1 - cursor] == pad) m->cursor_pad[1 - cursor] = 0;
    m->cursor_pad[cursor] = pad;
}

void ui_menu_set_child(ui_menu_t* m, ui_menu_t* popup) {
    m->child = popup;
    // The confirm that opened the popup locked its cursor, so closing the popup has to release it
    // or the menu would stay stuck.
    if (!popup) m->confirmed[0] = m->confirmed[1] = 0;
}

void ui_menu_set_alpha(ui_menu_t* m, float alpha) {
    for (sprite_t& s : m->pool)
        if (s.flags & SPR_IN_USE) spr_set_alpha(&s, alpha);
}

void ui_menu_extra_button(ui_menu_t* m, int32_t cursor, int32_t which) {
    if (m->fresh) return;
    if (m->flags[which ? FLAG_ACTION_9 : FLAG_ACTION_8]) cue(UI_CUE_BACK);
    send(m, which ? UI_EVENT_ACTION_9 : UI_EVENT_ACTION_8, 0, uint32_t(cursor));
}

// Handles one pressed word in a fixed order: back, the two extra actions, a direction, then
// confirm. The first match ends the call, but a direction whose link leads nowhere still lets a
// confirm in the same word through.
void ui_menu_handle_word(ui_menu_t* m, uint32_t word, int32_t cursor) {
    int32_t c = cursor_of(m, cursor);
    int32_t item = m->cursor_item[c];
    if (word & UI_PAD_BACK) {
        if (m->fresh) return;
        if (m->flags[FLAG_BACK]) cue(UI_CUE_BACK);
        send(m, UI_EVENT_BACK, 0, 0);
        return;
    }
    if (word & UI_PAD_ACTION_8) return ui_menu_extra_button(m, c, 0);
    if (word & UI_PAD_ACTION_9) return ui_menu_extra_button(m, c, 1);
    if (!valid_item(item)) {
        // With nothing selected, as in a popup without buttons, a confirm reaches the callback as
        // an event of its own.
        if ((word & UI_PAD_CONFIRM) && !m->fresh) send(m, UI_EVENT_CONFIRM_NONE, 0, 0);
        return;
    }
    const ui_menu_item_t& it = m->items[item];
    int32_t dir = direction_link(word);
    bool navigable = it.kind == UI_ITEM_BUTTON || it.kind == UI_ITEM_CHOICE || it.kind == UI_ITEM_PLACEHOLDER ||
                     it.kind == UI_ITEM_SPINNER;
    if (dir >= 0 && navigable) {
        int8_t link = it.links[dir];
        if (link >= 0) return ui_menu_select(m, c, link);
        if (link == UI_LINK_VALUE_DOWN || link == UI_LINK_VALUE_UP) {
            // An unset value steps as if it were 0: up gives 1, and down gives -1, which a choice
            // clamps to 0.
            int32_t v = it.value == 255 ? 0 : it.value;
            return set_value(m, item, v + (link == UI_LINK_VALUE_UP ? 1 : -1), true, uint32_t(c));
        }
    }
    // Choices and spinners do not react to the confirm button; they change through their value
    // links.
    if ((word & UI_PAD_CONFIRM) && (it.kind == UI_ITEM_BUTTON || it.kind == UI_ITEM_PLACEHOLDER)) ui_menu_commit(m, c, item);
}

void ui_menu_input(ui_menu_t* m) {
    // A menu without any bound pad also ignores the menu pad below.
    if (!m->cursor_pad[0] && !m->cursor_pad[1]) return;
    for (int32_t c = 0; c < 2; ++c) {
        uint32_t word = pad_word(m->cursor_pad[c]);
        if (word) ui_menu_handle_word(m, word, c);
    }
    if (!game) return;
    if (game->device[0] == INPUT_DEVICE_KEYBOARD || game->device[1] == INPUT_DEVICE_KEYBOARD) return;
    // The online pad, numbered above 2, already merges the menu pad into its word; handling it
    // here as well would act twice on one press.
    if (m->cursor_pad[0] > 2 || m->cursor_pad[1] > 2) return;
    uint32_t kb = game->pads[GAME_PAD_MENU].pressed;
    // With separate cursors the menu pad may not move either of them, so just back and action 6
    // pass. Otherwise all but the low eight bits do.
    kb &= m->separate_cursors ? (UI_PAD_BACK | UI_PAD_ACTION_6) : ~0xFFu;
    if (kb) ui_menu_handle_word(m, kb, 0);
}

// Turns an item's state bits into what its sprites show, then clears the change bits so that each
// animation starts once per change. It runs every tick, which also keeps the selected plate's
// colour pulsing.
void ui_menu_item_refresh(ui_menu_item_t* it) {
    if (!has_sprites(it->kind)) return;
    sprite_t* main = it->sprites[UI_SPR_MAIN];
    // Both bits together mean that the item has just gained the selection; one that lost it has
    // the changed bit alone and gets no pop.
    if ((it->state & (UI_ITEM_SEL_CHANGED | UI_ITEM_SELECTED)) == (UI_ITEM_SEL_CHANGED | UI_ITEM_SELECTED) && main) {
        spr_set_scale_xy(main, 1.075f, 1.0f);
        spr_set_callback(main, pop_cb, nullptr);
    }
    it->state &= static_cast<uint8_t>(~(UI_ITEM_REFRESH | UI_ITEM_SEL_CHANGED));
    bool disabled = it->state & UI_ITEM_DISABLED;
    int32_t text_preset;
    if (it->state & UI_ITEM_SELECTED) {
        if (main) {
            spr_set_image(main, it->icons->selected);
            uint32_t t = game_tick_count();
            // The colour swings over eight ticks: ticks 0 to 3 go from yellow to orange in thirds,
            // ticks 4 to 7 go back. At tick 1 the green part is about 0.77.
            float x = float(t & 3) / 3.0f;
            const float yellow[3] = {1.0f, 1.0f, 0.0f}, orange[3] = {1.0f, 0.3f, 0.0f};
            const float* from = (t & 4) ? orange : yellow;
            const float* to = (t & 4) ? yellow : orange;
            spr_set_rgb(main, from[0] + (to[0] - from[0]) * x, from[1] + (to[1] - from[1]) * x,
                        from[2] + (to[2] - from[2]) * x);
        }
        text_preset = disabled ? 1 : 3;
    } else {
        if (main) {
            spr_set_image(main, it->icons->normal);
            spr_set_color_preset(main, disabled ? 1 : it->icons->preset);
        }
        text_preset = 0;
    }
    set_preset(it->sprites[UI_SPR_LABEL], text_preset);
    if (it->kind != UI_ITEM_BUTTON) {
        set_preset(it->sprites[UI_SPR_VALUE], text_preset);
        if (it->state & UI_ITEM_VALUE_CHANGED) {
            sprite_t* arrow = it->sprites[(it->state & UI_ITEM_VALUE_UP) ? UI_SPR_ARROW1 : UI_SPR_ARROW0];
            if (arrow) {
                float one = 1.0f;
                // Full strength for the counter that arrow_flash_cb runs down; a new step during a
                // flash starts it over.
                std::memcpy(arrow->owner, &one, sizeof one);
                spr_set_callback(arrow, arrow_flash_cb, nullptr);
            }
        }
        // The limit keeps the index inside the digit table.
        if (it->kind == UI_ITEM_SPINNER && it->sprites[UI_SPR_VALUE] && it->value < 10)
            spr_set_text(it->sprites[UI_SPR_VALUE], kDigits[it->value]);
        it->state &= static_cast<uint8_t>(~(UI_ITEM_VALUE_CHANGED | UI_ITEM_VALUE_UP));
    }
    set_preset(it->sprites[UI_SPR_ICON], text_preset);
}

void ui_menu_refresh_items(ui_menu_t* m) {
    for (int32_t i = 0; i <= m->last_item && i < UI_MENU_ITEMS; ++i) ui_menu_item_refresh(&m->items[i]);
}

namespace {

// A choice's value is scaled down to fit between its arrows, so that a long value never runs
// under them.
void fit_value(const ui_menu_item_t& it) {
    sprite_t* value = it.sprites[UI_SPR_VALUE];
    const sprite_t* a0 = it.sprites[UI_SPR_ARROW0];
    const sprite_t* a1 = it.sprites[UI_SPR_ARROW1];
    if (!value || !a0 || !a1 || !spr_fonts || value->text_style.font >= spr_font_count) return;
    constexpr float kMargin = 8.0f;
    // The free space between the arrows' inner edges, less a margin on both sides. Arrows at 1080
    // and 1240, each 40 wide, leave 104, so a text 208 wide is drawn at half size. The width comes
    // from the text and its font size, not from the current scale, so repeating this every tick
    // does not shrink it further.
    const float gap = (a1->x - a1->width / 2) - (a0->x + a0->width / 2) - 2 * kMargin;
    const float width = font_text_width(&spr_fonts[value->text_style.font], value->text, value->text_style.size);
    spr_set_scale(value, width > gap && gap > 0 ? gap / width : 1.0f);
}

}  // namespace

// Fits the choice values before the sprites are updated, so a text changed this tick is already
// scaled when it is drawn.
void ui_menu_update_sprites(ui_menu_t* m, int32_t draw) {
    for (int32_t i = 0; i <= m->last_item && i < UI_MENU_ITEMS; ++i)
        if (m->items[i].kind == UI_ITEM_CHOICE) fit_value(m->items[i]);
    spr_array_update(m->pool, UI_MENU_POOL, 1, draw);
}

// Frees a hint's sprites and switches off its cue flag, so that the action no longer makes a
// sound.
void ui_hint_clear(ui_menu_t* m, int32_t slot) {
    if (slot < 0 || slot >= UI_MENU_HINTS) return;
    ui_hint_t& h = m->hints[slot];
    // A slot left over from before the last reset holds a stale action: its flag belongs to
    // whichever hint now uses it.
    if (hint_in_use(h)) m->flags[hint_flag(h)] = 0;
    spr_array_free(h.sprites, 3);
}

void ui_hint_set(ui_menu_t* m, int32_t slot, uint32_t action, const char* text) {
    if (slot < 0 || slot >= UI_MENU_HINTS) return;
    ui_hint_clear(m, slot);
    ui_hint_t& h = m->hints[slot];
    float s = sys_safe_area_scale();
    float inset = 960.0f - 960.0f * s;
    // The first three slots are on the left and move inwards, the others on the right. At a
    // safe-area scale of 0.9 the inset is 96: slot 0 goes from x 60 to 156 and slot 3 from 1600 to
    // 1504, plus the menu's offset.
    float x = slot < 3 ? kHintPos[slot][0] + inset : kHintPos[slot][0] + m->hint_offset - inset;
    float y = kHintPos[slot][1];
    h.action = action;
    h.flag_index = action == 4 ? FLAG_CONFIRM : action == 5 ? FLAG_BACK : action == 8 ? FLAG_ACTION_8
                 : action == 9 ? FLAG_ACTION_9 : FLAG_OTHER;
    // Showing the hint is what switches on the cue of its action.
    m->flags[h.flag_index] = 1;
    spr_init_image(&h.sprites[0], 0, IMG_UI_HINT_BACKDROP);
    // The plate stretches to the right to hold a long label (the icon stays at its left end); a
    // plate that would then run past the screen's right edge moves left until it ends inside.
    const spr_frame_t* plate = spr_set_find_image(h.sprites[0].set_slot, IMG_UI_HINT_BACKDROP);
    float stretch = 1.0f;
    if (text && plate && plate->width > 0 && spr_fonts && 0 < spr_font_count) {
        constexpr float kLabelX = 40.0f, kMargin = 12.0f, kScreenRight = 1920.0f - 8.0f;
        const float label = font_text_width(&spr_fonts[0], text, 48);
        const float needed = float(plate->hot_x) + kLabelX + label + kMargin;
        // With a plate 300 wide, a hot spot at 30 and a label of 400, 482 is needed and the
        // stretch is about 1.61. Placed at x 1504 it would end at 1956, so the hint moves left by
        // 44 to end at 1912.
        if (needed > plate->width) stretch = needed / float(plate->width);
        const float right = x - float(plate->hot_x) + float(plate->width) * stretch;
        if (right > kScreenRight) x -= right - kScreenRight;
    }
    spr_set_scale_xy(&h.sprites[0], stretch, 1.0f);
    spr_set_position(&h.sprites[0], x, y);
    spr_set_layer(&h.sprites[0], layer_word(m, DEPTH_HINT_BACK));
    spr_init(&h.sprites[1], UI_SET_PAD_ICONS, "");
    hint_icon(&h);
    spr_set_position(&h.sprites[1], x, y);
    spr_set_layer(&h.sprites[1], layer_word(m, DEPTH_HINT_FRONT));
    spr_init_text(&h.sprites[2], 0, 48, 0x1, text ? text : "");
    spr_set_size(&h.sprites[2], 600, 0);
    spr_set_position(&h.sprites[2], x + 40, y);
    spr_set_layer(&h.sprites[2], layer_word(m, DEPTH_HINT_FRONT));
    spr_set_color_preset(&h.sprites[2], 0);
}

void ui_hint_show(ui_menu_t* m, int32_t slot, uint8_t shown) {
    if (slot < 0 || slot >= UI_MENU_HINTS) return;
    ui_hint_t& h = m->hints[slot];
    if (!hint_in_use(h)) return;
    // The flag follows the visibility: a hidden hint silences its cue, though the button still
    // sends its event.
    m->flags[hint_flag(h)] = shown;
    for (sprite_t& s : h.sprites) spr_set_visible(&s, shown);
}

// Takes effect at the next ui_hint_set of a right-hand slot; hints already placed stay where they
// are.
void ui_hint_set_offset(ui_menu_t* m, int16_t offset) { m->hint_offset = offset; }

void ui_hints_update(ui_menu_t* m) {
    // Without a game record each pass counts as drawn.
    int32_t draw = game ? game->tick_pass == GAME_TICK_DRAWN : 1;
    for (ui_hint_t& h : m->hints) {
        if (!(h.sprites[1].flags & SPR_IN_USE)) continue;
        hint_icon(&h);
        spr_array_update(h.sprites, 3, 1, draw);
    }
}

void ui_popup_init(ui_menu_t* p, const char* text, const float color[4], int16_t y_offset, bool ornaments) {
    // Set before any sprite is placed, because layer_word reads it; the popup's sprites then sort
    // into group 15, above the dimming rectangle.
    p->layer_base = 1;
    ui_menu_reset(p);
    sprite_t* back = image_at(p, 0, IMG_UI_POPUP_BACKDROP, 960, 540, 1);
    if (back) spr_set_rgba(back, color);
    if (ornaments) {
        for (float x : {630.0f, 1290.0f}) {
            sprite_t* o = image_at(p, 0, IMG_UI_ORNAMENT, x, 540, DEPTH_TEXT);
            if (!o) continue;
            spr_set_color_preset(o, 0);
            spr_set_callback(o, ornament_cb, nullptr);
        }
    }
    if (text) {
        ui_text_style_t st = ui_button_style;
        // Both boxes are centred on 960: 695 plus half of 530, or 630 plus half of 660. The
        // narrower one keeps the text between the ornaments.
        ui_box_t box = {int16_t(ornaments ? 695 : 630), int16_t(540 + y_offset), int16_t(ornaments ? 530 : 660), 9};
        ui_menu_add_text(p, box, &st, text);
    }
}

// Shows a text with one OK button; the default handler closes it on confirm or back.
void ui_popup_message(ui_menu_t* menu, ui_menu_t* popup, const char* text) {
    ui_popup_init(popup, text, kRed, 128, false);
    const char* ok = loc_get(TXT_UI_OK);
    popup_buttons(popup, &ok, 1);
    popup_open(menu, popup, ui_popup_default_handler);
}

void ui_popup_message_cb(ui_menu_t* menu, ui_menu_t* popup, const char* text, ui_menu_event_fn callback) {
    ui_popup_init(popup, text, kWhite, 128, false);
    const char* ok = loc_get(TXT_UI_OK);
    popup_buttons(popup, &ok, 1);
    popup_open(menu, popup, callback);
}

// Has no buttons, so nothing is selected and a confirm arrives at the callback as
// UI_EVENT_CONFIRM_NONE. Closing is left to the callback or the caller.
void ui_popup_notice(ui_menu_t* menu, ui_menu_t* popup, const char* text, ui_menu_event_fn callback) {
    ui_popup_init(popup, text, kWhite, 0, true);
    popup_open(menu, popup, callback);
}

void ui_popup_yes_no(ui_menu_t* menu, ui_menu_t* popup, ui_menu_event_fn callback) {
    ui_popup_init(popup, loc_get(TXT_UI_YES_NO_QUESTION), kRed, 192, false);
    ui_text_style_t st = ui_button_style;
    st.size = 40;
    ui_menu_add_text(popup, ui_box_t{510, 540, 900, 0}, &st, loc_get(TXT_UI_YES_NO_EXPLANATION));
    const char* texts[2] = {loc_get(TXT_UI_YES), loc_get(TXT_UI_NO)};
    popup_buttons(popup, texts, 2);
    popup_open(menu, popup, callback);
}

void ui_popup_choice(ui_menu_t* menu, ui_menu_t* popup, const char* title, const char* const* texts, int32_t count,
                     ui_menu_event_fn callback) {
    ui_popup_init(popup, title, kWhite, 128, false);
    popup_buttons(popup, texts, count);
    popup_open(menu, popup, callback);
}

sprite_t* ui_popup_countdown(ui_menu_t* menu, ui_menu_t* popup, const char* title, ui_menu_event_fn callback) {
    // Without a callback this is a plain waiting popup that no button can close, since its events
    // go nowhere; the caller has to end it. The result is then null.
    if (!callback) {
        ui_popup_init(popup, loc_get(TXT_UI_WAITING_PLAIN), kWhite, 0, false);
        popup_open(menu, popup, nullptr);
        return nullptr;
    }
    ui_popup_init(popup, title, kWhite, 128, false);
    // The returned sprite belongs to the popup's pool and lasts until the popup is reset. Nothing
    // here counts down: the caller writes the numbers. It is also null when the pool is full.
    sprite_t* counter = ui_menu_add_text_at(popup, ui_pack_position(960, 490), &ui_button_style, "99");
    const char* yes = loc_get(TXT_UI_YES);
    ui_menu_add_button(popup, 0, ui_pack_position(960, 390), nullptr, nullptr, nullptr, yes);
    popup_open(menu, popup, callback);
    return counter;
}

void ui_popup_default_handler(ui_menu_t* menu, uint64_t event, void*) {
    uint32_t kind = ui_event_kind(event);
    // Only marks the popup inactive. ui_draw_pass notices this, detaches it and so unlocks the
    // menu beneath.
    if (kind == UI_EVENT_CONFIRMED || kind == UI_EVENT_BACK) menu->active = 0;
}
