// Frame composition: after a screen's update the game tick calls ui_draw_pass (the two interface
// cameras, the shared background, the interface layer with its hints, an open popup over a dimming
// rectangle, and the menus' input) and then ui_fade_draw (the screen transition over everything).
#pragma once

#include <cstdint>

#include "engine/gfx_queue.h"
#include "engine/sprite.h"
#include "engine/ui_menu.h"

// Fade types: even fade in, odd fade out. Types below 8 last 16 ticks, the others 64.
enum ui_fade_type : uint32_t {
    UI_FADE_NONE_IN = 0, UI_FADE_NONE_OUT = 1,        // draw nothing while running, black when held
    UI_FADE_CURTAIN_IN = 2, UI_FADE_CURTAIN_OUT = 3,  // two black bars from the edges
    UI_FADE_WHITE_IN = 4, UI_FADE_WHITE_OUT = 5,      // white full-screen rectangle
    UI_FADE_IRIS_IN = 6, UI_FADE_IRIS_OUT = 7,        // black outside a circle at the centre
    UI_FADE_WHITE_SLOW_IN = 8, UI_FADE_WHITE_SLOW_OUT = 9,
    UI_FADE_IRIS_SLOW_IN = 10, UI_FADE_IRIS_SLOW_OUT = 11,
};

enum { UI_FADE_SHORT_TICKS = 16, UI_FADE_LONG_TICKS = 64 };

struct ui_fade_t {
    uint32_t type;
    float color[4];               // the colour held after a fade-out
    int32_t remaining;
    int32_t total;
    uint8_t running;
};

// Sprite-set slots the interface pictures come from. Slot 0 holds "menu"/"common", the widget's
// pictures (buttons, arrows, hints, popups, gauges, tallies, background overlays): every screen
// that draws them loads it itself in its init (ui_sets_load). The game's start-up loads the
// button icons of the pads and keys into slots 14 and 15 ("ui"/"pads", "ui"/"keys").
enum { UI_SET_MENU = 0, UI_SET_PAD_ICONS = 14, UI_SET_KEY_ICONS = 15 };
#define UI_SET_MENU_FOLDER "menu"
#define UI_SET_MENU_FILE "common"

enum ui_background_type : uint32_t { UI_BG_NONE = 0, UI_BG_PICTURE = 1, UI_BG_PATTERN = 2 };

struct ui_background_t {
    uint32_t type;
    sprite_t sprites[4];          // picture or pattern base, overlay or pattern, checker, ring
};

// The frame composition's record: the two interface cameras, the shared background, the fade and
// the interface layer (the menu every menu screen resets and fills).
struct ui_frame_t {
    gfx_camera_t cameras[2];      // sort groups 0 and 14
    ui_background_t background;
    ui_fade_t fade;
    ui_menu_t layer;
};

ui_frame_t* ui_frame();
ui_menu_t* ui_layer();

// Once at start-up: the two interface cameras, the unit quad of the rectangles (a static range of
// the start-up) and the outline font. It loads no sprite set.
void ui_init();
// Slot 0 from "menu"/"common", for a screen that draws the widget's pictures (a set already in the
// slot costs nothing).
void ui_sets_load();
// Once per tick after the screen's update.
void ui_draw_pass();
void ui_background_set(uint32_t type);
void ui_ring_set(float band);
// The ring's callback: each tick the band and the turning angle go to its shader.
int32_t ui_ring_cb(sprite_t* s, int32_t run, int32_t draw);
// The interface layer is active or a popup is open.
bool ui_is_open();

void ui_fade_start(uint32_t type);
void ui_fade_reverse();
void ui_fade_clear();
uint8_t ui_fade_busy();
// Whether this tick's fade draw is an opaque full-screen rectangle (the held colour after a
// fade-out, or a white fade at its fully white end): nothing drawn under it shows.
bool ui_fade_covers();
void ui_fade_draw();

// Queues a solid rectangle (program 2, alpha blend) at a 16-bit layer word.
void gfx_draw_rect(float x0, float y0, float x1, float y1, const float color[4], uint16_t layer);
