// What the front-end screens share: the small pick menus' record, the random grid cell, the
// blinking cursor markers and the white flash, the confirming pad of a menu event, and how the
// screens play their interface cues.
#pragma once

#include <cstdint>

#include "engine/mem.h"
#include "engine/sprite.h"
#include "engine/ui_menu.h"

// The result of the small pick menus: the choice (-1 until chosen: an item index or the menu's
// back code) and the cursor that chose (the difficulty menu keeps its state there).
struct menu_pick_t {
    int32_t choice;
    int32_t cursor;
};

// Sprite-set slot 1 holds the screen's own pictures ("menu"/file); slot 0 is the widget's.
enum { MENU_SET_OWN = 1 };
void menu_sets_load(const char* own_file);

// The next cell of a random move over count cells: never the current one.
int32_t menu_random_cell(rnd_lfsr_t* state, int32_t current, int32_t count);

// The cursor slot of the pad that pressed confirm for a confirm event: the event's own cursor with
// separate cursors; with a shared cursor (which reports cursor 0 for both pads) pad 2 when only
// pad 2 pressed confirm on this tick.
int32_t menu_confirming_cursor(const ui_menu_t* menu, uint64_t event);

// A text of the screen centred both ways on (x, y) in a colour preset, its size cut from `size`
// until it is no wider than `width`, so that a long name keeps every letter.
sprite_t* menu_fitted_text(ui_menu_t* layer, int16_t x, int16_t y, uint16_t size, float width, uint32_t preset,
                           const char* text);

// Interface cues of the front end go where the widget's do (tests listen there).
void menu_cue(int32_t cue);

// A marker that blinks with its side's phase while owner_word[0] (the side) and owner_word[1]
// (1 = blinking) say so: shown on the ticks where (tick AND 2) = 2 x side.
int32_t menu_blink_cursor_cb(sprite_t* s, int32_t run, int32_t draw);
void menu_blink_start(sprite_t* s, int32_t side);
void menu_blink_stop(sprite_t* s);
// A white flash over 10 ticks through shader preset 4 (owner_word[0] counts down).
int32_t menu_flash_fade_cb(sprite_t* s, int32_t run, int32_t draw);
void menu_flash_start(sprite_t* s);
