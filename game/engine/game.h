// The game module the main loop drives: the game memory block and the 60 Hz game tick.
#pragma once

#include <cstdint>

#include "engine/input.h"

struct sys_input_t;

enum : uint64_t { GAME_MEMORY_SIZE = 4194304 };

// The 4 MiB block reserved at start; the game record sits at its base.
struct game_memory_t {
    uint64_t size;
    uint8_t* base;
};

// What the main loop calls, in this order: once game_init, then every frame map_devices and
// every due tick game_tick.
struct game_module_t {
    void (*game_init)(game_memory_t* memory, sys_input_t* input);
    void (*input_map_devices)(sys_input_t* input, input_frame_t* frame);
    void (*game_tick)(game_memory_t* memory, input_frame_t* frame);
};

extern const game_module_t game_module;

void game_init(game_memory_t* memory, sys_input_t* input);
void game_tick(game_memory_t* memory, input_frame_t* frame);
uint32_t game_tick_count();
