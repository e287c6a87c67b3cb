// The dot-matrix scoreboard's record: a 128 x 32 field of palette indices drawn as round lamps
// above the court, its animations from "dotmatrix.dmc" and the driver's handler state.
#pragma once

#include <cstdint>

enum { DMX_WIDTH = 128, DMX_HEIGHT = 32, DMX_PALETTE = 16, DMX_HANDLERS = 7 };

struct dmx_anim_t {
    uint16_t steps;
    uint16_t width;
    uint16_t height;
    uint32_t image_size;          // width x height, in 32 bits so that it cannot wrap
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
    int32_t anim_count;           // animations in the table
};

struct match_ctx_t;
struct mem_arena_t;
struct sprite_t;

// Animations of the versus driver.
enum {
    DMX_ANIM_CASINO = 5, DMX_ANIM_SET_START = 11, DMX_ANIM_DEAD_DISC = 27, DMX_ANIM_DIGITS = 28,
    DMX_ANIM_INTRO = 29, DMX_ANIM_SUDDEN_DEATH = 30, DMX_ANIM_TIME_FRAME = 31, DMX_ANIM_TIME_DIGITS = 32,
    DMX_ANIM_COUNTDOWN = 33, DMX_ANIM_END = 34, DMX_ANIM_BIG_DIGITS = 35, DMX_ANIMS = 36,
};
enum { DMX_LAMP_COLOUR = 5, DMX_LIT_COLOUR = 9 };
extern const uint8_t dmx_palette[DMX_PALETTE][4];

// Checks and indexes a "dotmatrix.dmc" image held in `bytes` (which must outlive the table): the
// animation table goes into the arena. A damaged animation is dropped (left with no steps) and
// logged, and counted in `dropped` when given; returns the number of table entries (0 for a file
// too short for its header or its table).
int32_t dmx_parse(const uint8_t* bytes, uint64_t size, mem_arena_t* arena, dmx_anim_t** out, int32_t* dropped = nullptr);

void dmx_load(dmx_board_t* board, sprite_t* sprite);
void dmx_texture_upload(dmx_board_t* board);
void dmx_clear(dmx_board_t* board);
void dmx_blit(dmx_board_t* board, int32_t anim, int32_t image, int32_t x, int32_t y);
void dmx_anim_step(dmx_board_t* board);
void dmx_play(dmx_board_t* board, int32_t anim);
void dmx_draw_big_number(dmx_board_t* board, int32_t n);
void dmx_draw_side(dmx_board_t* board, int32_t side, int32_t sets, int32_t points);
void dmx_draw_lamp(dmx_board_t* board, int32_t x, int32_t row, bool lit);
void dmx_draw_time(dmx_board_t* board, int32_t seconds, bool flag);
void dmx_select(dmx_board_t* board, int32_t handler);
// The handler the versus driver wants for the match's state, or -1 to keep the current one.
int32_t dmx_handler_choice(const match_ctx_t* m);
void dmx_update(match_ctx_t* m);
void dmx_update_bonus(match_ctx_t* m);
void dmx_update_lesson(match_ctx_t* m);
