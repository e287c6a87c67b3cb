/*
 * Supplies the main loop's table of entry points, whose start function fills the screen registry
 * before the engine comes up.
 */
#include "modes/front_end_module.h"

#include "engine/game.h"
#include "engine/input.h"
#include "engine/scr.h"
#include "modes/boot_screen.h"
#include "modes/olmenu_screens.h"

void front_end_register_screens() {
    scr_register(SCR_ID_BOOT, &boot_screen);
    scr_register(SCR_ID_ONLINE_CONNECT, &olmenu_connect_screen);
    scr_register(SCR_ID_ONLINE_ERROR, &olmenu_error_screen);
    scr_register(SCR_ID_ONLINE_NOTICE, &olmenu_notice_screen);
    scr_register(SCR_ID_ONLINE_HUB, &olmenu_hub_screen);
}

namespace {

void front_end_init(game_memory_t* memory, sys_input_t* input) {
    // Must stay ahead of game_init, so that the screen ids already resolve when the engine begins
    // to use them.
    front_end_register_screens();
    game_init(memory, input);
}

}  // namespace

const game_module_t game_module = {front_end_init, input_map_devices, game_tick, game_init_late};
