/*
 * Builds a static screen once in init and then idles, since its update returns 0 each time and so
 * never lets scr_run reach exit.
 */
#include "engine/menu_placeholder.h"

#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/ui.h"

namespace {

int32_t placeholder_init(screen_inst_t*) {
    scr_log_start("menu");
    ui_sets_load();
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PICTURE);
    ui_menu_add_button(layer, 0, ui_pack_position(960, 540), nullptr, nullptr, nullptr, loc_get(TXT_MENU_PLACEHOLDER));
    ui_menu_item_enable(layer, 0, false);
    ui_menu_select(layer, 0, 0);
    ui_fade_start(UI_FADE_WHITE_IN);
    return 1;
}

int32_t placeholder_update(screen_inst_t*) { return 0; }

// Runs when scr_switch_now replaces the screen; emptying the arena gives the successor its full
// space.
int32_t placeholder_exit(screen_inst_t*) {
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t menu_placeholder_screen = {placeholder_init, placeholder_update, placeholder_exit};
