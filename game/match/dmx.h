// The dot-matrix scoreboard's record: a 128 x 32 field of palette indices drawn as round lamps
// above the court, its animations from "dotmatrix.dmc" and the driver's handler state.
#pragma once

#include <cstdint>

enum { DMX_WIDTH = 128, DMX_HEIGHT = 32, DMX_PALETTE = 16, DMX_HANDLERS = 7 };

struct dmx_anim_t {
    uint16_t steps;
    uint16_t width;
    uint16_t height;
    uint16_t image_size;          // width x height
    uint16_t loop;                // 0 = play once
    const uint8_t* step_list;     // {duration, image} per step, in the screen arena
    const uint8_t* images;
};

struct dmx_board_t {
    uint32_t texture;             // slot of the board texture
    const dmx_anim_t* anims;      // screen arena
    uint8_t pixels[DMX_WIDTH * DMX_HEIGHT];  // row-major, row 0 at the top
    int32_t anim;                 // -1 = none
    int32_t step;
    int32_t step_ticks;
    int32_t scroll_x;
    int32_t handler;              // 0..6
    int32_t handler_phase;
    int32_t handler_timer;
    int32_t handler_value;
};
