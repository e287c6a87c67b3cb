// Character select: a grid of 12 cells (a thirteenth revealed by quick moves), a panel per side
// with portrait, name plate, name logo and stat bar. Offline it serves versus, training and arcade.
#pragma once

#include <cstdint>

#include "engine/mem.h"
#include "engine/scr.h"
#include "engine/sprite.h"
#include "modes/olmenu_common.h"

enum { MENU_CHAR_CELLS = 13, MENU_CHAR_EXTRA_CELL = 12, MENU_CHAR_ALTERNATE = 11, MENU_CHAR_REVEAL_AT = 400,
       MENU_CHAR_REVEAL_STEP = 11 };

struct menu_char_pos_t {
    int16_t x, y;
};

extern const int32_t menu_char_cell_character[MENU_CHAR_CELLS];
extern const menu_char_pos_t menu_char_cell_pos[MENU_CHAR_CELLS];
// The roster's frame around the cells' columns (the extra cell's included).
extern const menu_char_pos_t menu_char_frame_pos;
extern const int8_t menu_char_cell_links[MENU_CHAR_CELLS][4];
extern const uint8_t menu_char_bar_value[14];

struct menu_char_side_t {
    int32_t picked;          // the picked character, -1 none
    int32_t shown;           // the character under the cursor
    sprite_t* portrait;
    sprite_t* plate;
    sprite_t* name;
    sprite_t* marker;
    sprite_t* bar;
    sprite_t* banner;
    sprite_t* backing;
    sprite_t* plate_name;    // the shown character's name, on the name plate
};

struct menu_char_select_t {
    int32_t state;           // 0 choosing, 1 arcade wait, 2 arcade fade-out, 3 menu fade-out
    int32_t exit_code;       // 0 none; 1 main menu, 2 court select, 3 arcade opening, 4 training menu, 5 versus menu
    int32_t count;           // ticks of the current state
    int32_t alternate[2];    // 13 + cell for a cell confirmed with left held
    uint8_t has_picked[2];
    uint8_t ready_sent;
    uint8_t extra_shown;
    uint16_t reveal;         // the reveal counter
    int8_t hand_over;        // a side whose picking pad goes to the computer's cursor next tick, -1 none
    menu_char_side_t sides[2];
    sprite_t* extra_cell;
    sprite_t* computer_hint; // shown while a player picks the computer's character
    rnd_lfsr_t random;
    olmenu_countdown_t countdown;   // online: the pick countdown
    olmenu_versus_panel_t online;   // online: both players' panels
};

extern const screen_desc_t menu_char_select_screen;

// A roster cell: its picture at the cell's marker position and the character's name on it.
sprite_t* menu_char_add_cell(ui_menu_t* layer, int32_t cell, uint32_t image);

// The stat bar: its shown value steps towards the target (owner words: shown, target), by 4 when
// more than 8 away, else by 1; drawn as value / 128 of the bar, side 1 mirrored.
void menu_stat_bar_setup(sprite_t* bar, int32_t side, int32_t value);
int32_t menu_stat_bar_update(sprite_t* bar, int32_t run, int32_t draw);
