// The game module the main loop drives: the game record at the base of the 4 MiB game memory
// block, the game's start-up, the 60 Hz game tick, the side-control table and the listener lists.
#pragma once

#include <cstdint>

#include "engine/gfx_queue.h"
#include "engine/font.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/mem.h"

struct sys_input_t;
struct screen_inst_t;
struct screen_desc_t;

enum : uint64_t {
    GAME_MEMORY_SIZE = 4194304,
    GAME_RECORD_SIZE = 31000,
    GAME_TICK_ARENA_SIZE = 131072,
};

// The 4 MiB block reserved at start; the game record sits at its base.
struct game_memory_t {
    uint64_t size;
    uint8_t* base;
};

// What the main loop calls, in this order: once game_init, then every frame map_devices and
// every due tick game_tick; once, right after the first frame, game_init_late.
struct game_module_t {
    void (*game_init)(game_memory_t* memory, sys_input_t* input);
    void (*input_map_devices)(sys_input_t* input, input_frame_t* frame);
    void (*game_tick)(game_memory_t* memory, input_frame_t* frame);
    void (*game_init_late)(game_memory_t* memory);  // may be null
};

// The game's module, defined by the front end (game/modes), which registers its screens before
// game_init runs.
extern const game_module_t game_module;

// Held is this tick's word; pressed = held and not held the tick before, and on a frame's first
// tick also the frame's menu presses of keys held on (input_frame_t::menu_pressed).
struct input_pad_state_t {
    uint32_t held;
    uint32_t pressed;
};

// One device's binding record (the input module's).
using game_binding_rec_t = input_binding_rec_t;

// The tick pass. The game reads only whether it is GAME_TICK_DRAWN: the last tick of the frame,
// whose picture is shown, the only tick on which screens rebuild their drawing; on any other value
// sprites run their callbacks and nothing is drawn. Offline every tick is drawn; online net play
// writes its run codes (1 for a middle or re-run tick, 2 for the first of several); the headless
// runner and the tests use the re-run code for ticks that are not shown.
enum game_tick_pass : int32_t { GAME_TICK_DRAWN = 0, GAME_TICK_RERUN = 1 };

enum game_side_kind : int32_t { GAME_SIDE_HUMAN = 0, GAME_SIDE_COMPUTER = 1, GAME_SIDE_REMOTE = 2 };
enum game_device : int32_t { GAME_DEVICE_NONE = 0, GAME_DEVICE_KEYBOARD = 1, GAME_DEVICE_PAD0 = 2, GAME_DEVICE_PAD1 = 3 };
enum { GAME_PAD_PLAYER1 = 0, GAME_PAD_PLAYER2 = 1, GAME_PAD_MENU = 2 };
enum { GAME_BIND_PAD0 = 0, GAME_BIND_PAD1 = 1, GAME_BIND_KEYBOARD = 2 };
enum { GAME_MESH_RECORDS = 6 };

struct game_rules_t {
    uint8_t time_limit;           // seconds, 255 = no limit
    uint8_t points;
    uint8_t sets;
    uint8_t cpu_level;            // 0..7 for levels 1..8
};

struct match_ctx_t;

// The training settings of the pause overlay.
struct game_training_t {
    uint8_t serve_side;           // 0 by the rule, 1 side 0 always, 2 side 1 always
    uint8_t cpu_strength;
    uint8_t cpu_hold;             // 0: the computer waits the full 64 ticks
    uint8_t gauge;                // 0 normal, 1 off, 2 fast
};

struct game_record_t {
    mem_arena_t screen_arena;
    mem_arena_t tick_arena;
    uint8_t input_paused;
    uint32_t tick_counter;
    int32_t tick_pass;            // game_tick_pass
    loc_tables_t text;            // text tables and the language
    font_t ui_font;               // the bitmap font, MF2RegularComplete.fnt
    gfx_geometry_t disc_mesh[GAME_MESH_RECORDS];  // two records per mesh: shaded and outline
    float disc_colors[3][4];
    void* music_instance;
    uint8_t title_variety;        // 0..5
    game_rules_t rules;
    int32_t court;
    int32_t character[2];
    int32_t side_control[2];      // game_side_kind
    screen_inst_t* screen;
    const screen_desc_t* next_screen;
    int32_t device[2];            // player 1 and player 2 devices, game_device
    game_binding_rec_t bindings[3];
    input_pad_state_t pads[3];
    void* popup;                  // the interface layer's current popup
    game_training_t training;
    match_ctx_t* state_store;     // 16 saved match records (screen arena) while a match runs
    uint32_t state_valid;         // bit n: store slot n holds a saved state
    uint32_t dmx_textures[2];     // the scoreboard's board and palette textures, created once per run
    int32_t online_hub_item;      // the online hub's item chosen last: its cursor starts there
};
static_assert(sizeof(game_record_t) <= GAME_RECORD_SIZE, "the game record must fit its 31000 bytes");

// The record of this run (the block's base), set by game_init.
extern game_record_t* game;

void game_init(game_memory_t* memory, sys_input_t* input);
// The start-up's second step, for after the first frame: what the boot screen does not draw (the
// UI font's page texture, the outline font, the button icons).
void game_init_late(game_memory_t* memory);
void game_tick(game_memory_t* memory, input_frame_t* frame);
void game_load_assets(game_record_t* record, mem_arena_t* temp);
void game_apply_delay_setting(uint8_t value);
uint32_t game_tick_count();
// Net play's frame step writes the pass of each online tick; the main loop sets GAME_TICK_DRAWN
// for offline ticks.
void game_set_tick_pass(int32_t pass);
int32_t game_side_control_get(int32_t side);
void game_side_control_set(int32_t side, int32_t value);
// Devices for the first players from the connected gamepads.
void game_assign_devices(game_record_t* record, const sys_input_t* input);

// Lists of callbacks by event kind; a callback that returns 0 is removed.
using game_listener_fn = int32_t (*)(void* argument);

struct game_listener_node_t {
    game_listener_node_t* next;
    game_listener_node_t* prev;
    game_listener_fn callback;
};

struct game_listeners_t {
    uint32_t count;
    game_listener_node_t* lists;  // count heads; an empty head points at itself
};

void game_listeners_create(game_listeners_t** out, uint32_t count);
game_listener_node_t* game_listeners_add(game_listeners_t* table, uint32_t list, game_listener_fn callback);
void game_listeners_notify(game_listeners_t* table, uint32_t list, void* argument);
void game_listeners_clear(game_listeners_t* table);
void game_listeners_destroy(game_listeners_t** table);
