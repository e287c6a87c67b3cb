#include "engine/game.h"

#include "engine/log.h"
#include "platform/sys.h"

// The smallest game: counts ticks. The game record, its start-up and the screen machine replace it.
namespace {
uint32_t tick_counter;
}

const game_module_t game_module = {game_init, input_map_devices, game_tick};

void game_init(game_memory_t* memory, sys_input_t* input) {
    (void)memory;
    (void)input;
    tick_counter = 0;
    LOG("game_init");
}

void game_tick(game_memory_t* memory, input_frame_t* frame) {
    (void)memory;
    (void)frame;
    ++tick_counter;
}

uint32_t game_tick_count() { return tick_counter; }
