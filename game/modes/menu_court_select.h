// Court select: ten cells of a grid, each a court; the highlighted one shows its preview and name.
#pragma once

#include <cstdint>

#include "engine/mem.h"
#include "engine/scr.h"
#include "engine/sprite.h"
#include "modes/olmenu_common.h"

enum { MENU_COURT_CELLS = 10, MENU_COURT_SLIDE_START = -128, MENU_COURT_SLIDE_STEP = 32, MENU_COURT_SWAY_STEP = 45 };

struct menu_court_mark_t {
    int16_t y, left_x, right_x;
};

extern const int32_t menu_court_cell_court[MENU_COURT_CELLS];
extern const int8_t menu_court_cell_links[MENU_COURT_CELLS][4];
// By court index 0..10 (court 5 has none: all zero).
extern const menu_court_mark_t menu_court_marks[11];

struct menu_court_select_t {
    int32_t state;           // 0 choosing, 1 leaving
    int32_t chooser;         // offline always 0
    int32_t choice;          // -1 none, -2 back, else the court
    uint16_t count;
    uint8_t ready_sent;
    sprite_t* preview;
    sprite_t* name;
    sprite_t* markers[2];
    sprite_t* chooser_text;  // online: who chooses the court
    rnd_lfsr_t random;
    olmenu_countdown_t countdown;   // online: the pick countdown of the chooser
    olmenu_versus_panel_t online;   // online: both players' panels
};

extern const screen_desc_t menu_court_select_screen;

// The preview's motion (owner words: x, sway phase): the slide from -128 by 32 a tick until it
// would reach 128, then x = 128 cos(phase), the phase growing by 45 units (65536 a turn) a tick.
void menu_court_preview_restart(sprite_t* preview);
int32_t menu_court_preview_slide_cb(sprite_t* s, int32_t run, int32_t draw);
int32_t menu_court_preview_sway_cb(sprite_t* s, int32_t run, int32_t draw);
