// The how-to-play book of the training menu: 18 pages, each with a picture, a heading, a text and
// the icons of player 1's own keys or buttons for the actions it explains. The icon rows are
// shared with the lesson prompt.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"
#include "engine/ui_menu.h"

enum { HOWTO_PAGES = 18, HOWTO_ROWS = 4, HOWTO_ROW_SLOTS = 4 };

struct lesson_howto_t {
    uint8_t exit;
    int32_t page;                 // 0..17
    int32_t previous_page;
    sprite_t* picture;
    sprite_t* section;
    sprite_t* heading;
    sprite_t* body;
    sprite_t icons[HOWTO_ROWS][HOWTO_ROW_SLOTS];  // first icon, second icon, plus sign, third icon
};

// What an icon shows: player 1's movement control, or the button bound to a game action.
enum lesson_icon_kind : uint8_t {
    LESSON_ICON_NONE = 0, LESSON_ICON_MOVE = 1, LESSON_ICON_A14 = 14, LESSON_ICON_A15 = 15, LESSON_ICON_A16 = 16,
    LESSON_ICON_A17 = 17, LESSON_ICON_A18 = 18,
};

// One icon row: the first icon, an optional arrow laid over it, and an optional third icon after
// a plus sign.
struct lesson_icon_row_t {
    uint8_t first;                // lesson_icon_kind
    uint8_t third;                // LESSON_ICON_NONE: no plus sign and no third icon
    uint8_t arrow;                // 0 none, else 1 + index into the art's arrows
    uint8_t mirrored;             // the arrow flipped
    uint16_t turn;                // the arrow's rotation, 65536 a turn
};

// The pictures a row draws with, and the layer word of its icons (the arrow one depth above).
struct lesson_icon_art_t {
    uint8_t set_slot;
    uint32_t plus;
    uint32_t arrows[3];
    uint16_t layer;
};

struct lesson_howto_page_t {
    uint32_t picture;
    uint32_t heading;             // text ids; body 0 = the empty text
    uint32_t body;
    lesson_icon_row_t rows[HOWTO_ROWS];  // rows with first = none are empty
};
extern const lesson_howto_page_t lesson_howto_pages[HOWTO_PAGES];

enum { HOWTO_ICON_X = 140, HOWTO_ROW_Y = 635, HOWTO_ROW_STEP = 112, HOWTO_SLIDE_DISTANCE = 80 };

// Player 1's device for the icons and names (the keyboard when player 1 has none).
int32_t lesson_icon_device();
// The image and its sprite-set slot of an icon on a device.
uint32_t lesson_icon_image(int32_t device, uint8_t kind, uint8_t* set_slot);

// Lays out a row in out (first, second, plus, third; unused slots are freed) with its first icon
// at (x, y): the arrow at the same place one depth up, the plus sign 80 px to the right and the
// third icon 160 px to the right. Every icon slides in after 8 ticks per row index.
void lesson_howto_add_icon_row(sprite_t out[HOWTO_ROW_SLOTS], const lesson_icon_row_t& row, int32_t row_index,
                               float x, float y, const lesson_icon_art_t& art);
// Starts an icon's slide: hidden for delay ticks, then 12 ticks fading in from 80 px to the left.
void lesson_icon_slide_start(sprite_t* s, int32_t delay);
int32_t lesson_howto_icon_slide_cb(sprite_t* s, int32_t run, int32_t draw);

void lesson_howto_build(lesson_howto_t* d);
void lesson_howto_draw_page(lesson_howto_t* d);
void lesson_howto_on_event(ui_menu_t* menu, uint64_t event, void* user);

extern const screen_desc_t lesson_howto_screen;
