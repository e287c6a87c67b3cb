/*
 * Turns a table of names and labels into an array of screen descriptors at compile time, which
 * callers fetch by id. Every descriptor shares one update and one exit; only its init differs,
 * carrying the id that picks the table row. Init builds the menu, update holds the screen until
 * back is pressed, and exit resets the screen arena.
 */
#include "engine/standin_screen.h"

#include <array>
#include <utility>

#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/ui.h"
#include "modes/menu_main.h"

namespace {

struct standin_entry_t {
    const char* name;  // as the real screen's start line will name it
    uint32_t text;     // the label of its one button
};

// Rows follow the order of standin_id, because the id is the index; a new id needs its row at the
// same place.
constexpr standin_entry_t kStandins[STANDIN_COUNT] = {
    {"arcade_opening", TXT_STANDIN_ARCADE_OPENING},
    {"arcade_map", TXT_STANDIN_ARCADE_MAP},
    {"arcade_ending", TXT_STANDIN_ARCADE_ENDING},
    {"online_connect", TXT_STANDIN_ONLINE_CONNECT},
    {"online_hub", TXT_STANDIN_ONLINE_HUB},
    {"after_match", TXT_STANDIN_AFTER_MATCH},
    {"online_notice", TXT_STANDIN_ONLINE_NOTICE},
};

int32_t standin_init_common(standin_id id) {
    scr_log_start(kStandins[id].name);
    ui_sets_load();
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PICTURE);
    ui_menu_add_button(layer, 0, ui_pack_position(960, 540), nullptr, nullptr, nullptr, loc_get(kStandins[id].text));
    ui_menu_item_enable(layer, 0, false);
    ui_menu_select(layer, 0, 0);
    ui_fade_start(UI_FADE_WHITE_IN);
    return 1;
}

int32_t standin_update(screen_inst_t*) {
    if (!(scr_pressed_any() & INPUT_BACK)) return 0;
    scr_set_next(&menu_main_screen);
    return 1;
}

// An init callback receives no id, so each id gets its own instantiation with the id baked in.
template <int Id>
int32_t standin_init(screen_inst_t*) {
    return standin_init_common(static_cast<standin_id>(Id));
}


int32_t standin_exit(screen_inst_t*) {
    mem_arena_reset(&game->screen_arena);
    return 1;
}

template <int Id>
constexpr screen_desc_t standin_desc() {
    return {standin_init<Id>, standin_update, standin_exit};
}

template <int... Ids>
constexpr auto make_descs(std::integer_sequence<int, Ids...>) {
    return std::array<screen_desc_t, sizeof...(Ids)>{standin_desc<Ids>()...};
}

constexpr auto kDescs = make_descs(std::make_integer_sequence<int, STANDIN_COUNT>{});

}  // namespace

// The id isn't range-checked: it must be at least 0 and below STANDIN_COUNT.
const screen_desc_t* standin_screen(standin_id id) { return &kDescs[id]; }

const char* standin_name(standin_id id) { return kStandins[id].name; }
