// The arcade map: the route with the markers of its stages, a camera that flies between them, the
// branch choice before each of the first four matches, the panel of the player's score, credits
// and next opponent, and the quit popup. Entered after the opening and after every stage.
#pragma once

#include <cstdint>

#include "engine/gfx_queue.h"
#include "engine/scr.h"
#include "engine/sprite.h"
#include "engine/ui_menu.h"
#include "modes/arcade_ladder.h"

enum arcade_map_state : int32_t {
    MAP_INTRO = 0, MAP_RETURN = 1, MAP_PREPARE = 2, MAP_BANNER = 3, MAP_CHOOSING = 4, MAP_TRAVEL = 5, MAP_CONFIRMED = 6,
};
enum arcade_map_exit_code : int32_t { MAP_EXIT_NONE = 0, MAP_EXIT_STAGE = 1, MAP_EXIT_QUIT = 2 };
enum { MAP_PANEL_SPRITES = 16 };

struct arcade_map_t {
    int32_t state;
    int32_t exit_code;
    int32_t branch;
    int32_t character;
    float cam_x, cam_y, zoom;
    int32_t ticks;
    gfx_camera_t camera;
    sprite_t map;
    sprite_t markers[ARCADE_MARKERS];
    sprite_t figure;              // the opponent on the current marker
    sprite_t backdrop;
    arcade_option_t options[2];
    int32_t option_count;
    int32_t current, target;      // markers
    ui_menu_t popup;
    sprite_t* banner;
    sprite_t* panel[MAP_PANEL_SPRITES];
    sprite_t* gauge[3];
    sprite_t* opponent_portrait;
    sprite_t* opponent_name;
};

extern const screen_desc_t arcade_map_screen;

// The map's camera centre and zoom as this tick submits them (tests read where a marker lands).
void arcade_map_view(const arcade_map_t* d, float* x, float* y, float* zoom);
