// The screen state machine: every screen is a constant {init, update, exit} triple; one instance
// runs at a time and names its successor, which starts on a later tick. Also the first two
// screens, boot (three splash pictures) and title (the scripted intro, then the title loop).
#pragma once

#include <cstdint>

#include "engine/sprite.h"
#include "engine/title_sprites.h"

struct screen_inst_t;

using screen_fn = int32_t (*)(screen_inst_t* inst);

// init and update finish with any non-zero result; exit finishes only with exactly 1.
struct screen_desc_t {
    screen_fn init;
    screen_fn update;
    screen_fn exit;
};

enum screen_state : int32_t { SCR_STATE_INIT = 0, SCR_STATE_UPDATE = 1, SCR_STATE_EXIT = 2 };

struct screen_inst_t {
    screen_fn init;
    screen_fn update;
    screen_fn exit;
    int32_t state;
    void* data;                   // from the screen arena, null until the screen allocates it
};

screen_inst_t* scr_inst_create(const screen_desc_t* desc);
bool scr_run(screen_inst_t* inst);  // true while the screen still runs
void scr_inst_free(screen_inst_t* inst);
void* scr_alloc_data(screen_inst_t* inst, uint64_t size);
void* scr_get_data(screen_inst_t* inst);
void scr_set_next(const screen_desc_t* desc);
void scr_switch_now(const screen_desc_t* desc);
// The screen step of the game tick: starts the next screen when none runs, else runs the current
// one and frees it when it finishes.
void scr_step();

// Helpers every screen uses: the start line in the log ("screen <name> starts at tick <n>"), the
// interface camera queued each tick, whether this tick draws, and the three pads' pressed words.
void scr_log_start(const char* name);
void scr_queue_ui_camera();
bool scr_drawing_tick();
uint32_t scr_pressed_any();

extern const screen_desc_t boot_screen;
extern const screen_desc_t title_screen;

// What the boot screen keeps.
struct boot_data_t {
    int32_t logo;                 // 0..3
    int32_t counter;
    int32_t limit;
    int32_t phase;
    sprite_t picture;             // the splash picture at the canvas centre
};

// The title's 13 sprites. The intro's slots 1-9 are freed when the title loop starts; the loop
// reuses 1-3 for the start plate, the rights notice and the version text.
enum title_sprite_slot : int32_t {
    TITLE_SPR_BACKGROUND = 0,
    TITLE_SPR_SKY_LEFT = 1, TITLE_SPR_SKY_RIGHT = 2, TITLE_SPR_OPENING = 3, TITLE_SPR_FULL = 4,
    TITLE_SPR_ARROW_A = 5, TITLE_SPR_ARROW_B = 6, TITLE_SPR_SEQUENCE = 7, TITLE_SPR_CHARACTERS = 8,
    TITLE_SPR_FLASH = 9,
    TITLE_SPR_PLATE = 1, TITLE_SPR_RIGHTS = 2, TITLE_SPR_VERSION = 3,
    TITLE_SPR_LOGO = 10, TITLE_SPR_GLOW = 11, TITLE_SPR_PROMPT = 12,
    TITLE_SPRITES = 13,
};
enum { TITLE_DEPTH_DISC = 30 };

// What the title screen keeps.
struct title_data_t {
    title_owner_t owner;          // what the sprite callbacks read: the phase and the arrow state
    int32_t phase;
    int32_t counter;
    uint8_t timed_out;
    uint32_t prev_raw[2];         // gamepad 0 and 1 raw buttons of the last tick
    sprite_t sprites[TITLE_SPRITES];
    gfx_drawable_t disc;          // the disc mesh with its texture and light ramp
    float disc_x, disc_y;
    uint16_t disc_spin;           // binary angle about the disc's axis
    uint8_t disc_shown;
};

enum {
    BOOT_LOGO_TICKS = 180,
    TITLE_LOOP_TICKS = 1801,
    TITLE_PHASE_LOOP = 10,
    TITLE_PHASE_CONFIRMED = 11,
    TITLE_PHASE_WAIT_FADE = 12,
};
// Bits of the pressed words that skip a splash or start the game: the four game buttons, confirm,
// back and menu actions 6 and 7.
enum : uint32_t { SCR_SKIP_BITS = 0xF000F0u };
