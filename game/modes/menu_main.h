// The main menu (the hub of the front end) and the two small menus of the same build: the arcade
// difficulty menu and the training menu.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"

struct menu_main_t {
    sprite_t* picture;       // the description picture
    sprite_t* description;   // the description text
    int32_t choice;          // -1 until an item is confirmed
    int32_t state;           // 0 waiting for the fade-in, 1 waiting for a choice, 2 fading out
};

enum menu_main_item : int32_t {
    MENU_MAIN_ONLINE = 0, MENU_MAIN_ARCADE = 1, MENU_MAIN_VERSUS = 2, MENU_MAIN_TRAINING = 3,
    MENU_MAIN_OPTIONS = 4, MENU_MAIN_QUIT = 5, MENU_MAIN_ITEMS = 6,
};

// One row per main menu item, in item order: what it shows and where it leads.
struct menu_main_item_info_t {
    uint32_t label;
    uint32_t description;            // text
    uint32_t picture;                // description picture
    uint32_t icon;
    int32_t mode;                    // game mode set on the way out, -1 none
    const screen_desc_t* (*next)();  // null: the program ends
};
extern const menu_main_item_info_t menu_main_item_info[MENU_MAIN_ITEMS];

// How the quit item ends the program (sys_quit; tests put their own here).
extern void (*menu_main_quit)();

extern const screen_desc_t menu_main_screen;
extern const screen_desc_t menu_arcade_difficulty_screen;
extern const screen_desc_t menu_training_screen;

// True once the pick menu's choice is no longer -1 (the training menu's update).
int32_t menu_pick_done(screen_inst_t* inst);
