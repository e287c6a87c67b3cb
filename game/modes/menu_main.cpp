/*
 * Runs the front end's main menu and the two pick menus it leads to, as screens with an init, an
 * update and an exit step. Init allocates the screen's data and builds the shared UI layer; the
 * layer's callback writes the player's choice into that data; update watches the choice and ends
 * the screen; exit turns it into the next screen, the game mode and who controls the two sides. A
 * choice of -1 means nothing is picked yet, so it is set before the layer is built. Exit reads the
 * choice before it resets the screen arena.
 */
#include "modes/menu_main.h"

#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "modes/lesson_howto.h"
#include "modes/lesson_list.h"
#include "modes/menu_char_select.h"
#include "modes/menu_common.h"
#include "modes/menu_options.h"
#include "modes/menu_versus.h"
#include "modes/olmenu_screens.h"
#include "platform/sys.h"

namespace {

enum { MUSIC_MENU = 368, LANGUAGE_JAPANESE = 9 };
// Back values kept apart from -1, which means no choice yet, and from the items 0 to 2. The arcade
// exit takes a negative choice back to the main menu; the training exit gets there through its
// default case.
enum { DIFFICULTY_BACK = -2, TRAINING_BACK = 4 };
// Kept in menu_pick_t::cursor by the arcade difficulty screen, which has no use for a cursor
// number; the training screen stores the confirming cursor in the same field.
enum pick_state : int32_t { PICK_WAITING = 0, PICK_FADING = 1 };

const ui_icon_table_t kLargeA = {IMG_MAIN_BOX_LARGE_A, IMG_MAIN_BOX_LARGE_A_SELECTED, 3, 0, 48};
const ui_icon_table_t kLargeB = {IMG_MAIN_BOX_LARGE_B, IMG_MAIN_BOX_LARGE_B_SELECTED, 3, 0, 48};
const ui_icon_table_t kWide = {IMG_MAIN_BOX_WIDE, IMG_MAIN_BOX_WIDE_SELECTED, 3, 0, 40};
const ui_text_style_t kFullLabel = {0, 64, 0, 0, 0, 0};
// Integer arithmetic: 5120 / 128 gives 40, against 64 for the full label.
const ui_text_style_t kSmallLabel = {0, 64 * 80 / 128, 0, 0, 0, 0};

// Box style and label style per item; items 3 to 5 take the standard box and label.
const ui_icon_table_t* const kItemBoxes[MENU_MAIN_ITEMS] = {&kLargeA, &kLargeB, &kWide, nullptr, nullptr, nullptr};
const ui_text_style_t* const kItemLabels[MENU_MAIN_ITEMS] = {&kFullLabel, &kFullLabel, &kSmallLabel, nullptr, nullptr, nullptr};

}  // namespace

void (*menu_main_quit)() = sys_quit;

const menu_main_item_info_t menu_main_item_info[MENU_MAIN_ITEMS] = {
    {TXT_MAIN_ITEM_0, TXT_MAIN_DESC_0, IMG_MAIN_DESC_0, IMG_MAIN_ICON_0, -1,
     [] { return &olmenu_connect_screen; }},
    {TXT_MAIN_ITEM_1, TXT_MAIN_DESC_1, IMG_MAIN_DESC_1, IMG_MAIN_ICON_1, GAME_MODE_ARCADE,
     [] { return &menu_arcade_difficulty_screen; }},
    {TXT_MAIN_ITEM_2, TXT_MAIN_DESC_2, IMG_MAIN_DESC_2, IMG_MAIN_ICON_2, GAME_MODE_LOCAL, [] { return &menu_versus_screen; }},
    {TXT_MAIN_ITEM_3, TXT_MAIN_DESC_3, IMG_MAIN_DESC_3, IMG_MAIN_ICON_3, -1, [] { return &menu_training_screen; }},
    {TXT_MAIN_ITEM_4, TXT_MAIN_DESC_4, IMG_MAIN_DESC_4, IMG_MAIN_ICON_4, -1, [] { return &menu_options_screen; }},
    {TXT_MAIN_ITEM_5, TXT_MAIN_DESC_5, IMG_MAIN_DESC_5, IMG_MAIN_ICON_5, -1, nullptr},
};

namespace {

// ---- Main menu ----

void menu_main_on_event(ui_menu_t*, uint64_t event, void* user) {
    auto* d = static_cast<menu_main_t*>(user);
    const uint32_t item = ui_event_item(event);
    // The item indexes menu_main_item_info and is unsigned, so this one test guards the table for
    // moves and confirmations alike.
    if (item >= MENU_MAIN_ITEMS) return;
    if (ui_event_kind(event) == UI_EVENT_MOVED) {
        if (d->description) spr_set_text(d->description, loc_get(menu_main_item_info[item].description));
        if (d->picture) spr_set_image(d->picture, menu_main_item_info[item].picture);
    } else if (ui_event_kind(event) == UI_EVENT_CONFIRMED) {
        d->choice = int32_t(item);
    }
}

void menu_main_build(menu_main_t* d) {
    menu_sets_load("main");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PICTURE);
    ui_ring_set(0.0f);
    layer->callback = menu_main_on_event;
    layer->user = d;
    // Quit is the last item, so its number 5 is also the count of the items before it; without the
    // capability the loop makes items 0 to 4.
    const int32_t items = sys_platform.cap_quit_item ? MENU_MAIN_ITEMS : MENU_MAIN_QUIT;
    float y = 750.0f;
    for (int32_t i = 0; i < items; ++i) {
        const menu_main_item_info_t& info = menu_main_item_info[i];
        const ui_image_ref_t icon = {MENU_SET_OWN, info.icon};
        // The button is placed at the current y, then the returned amount is taken off to give the
        // next one's y, so boxes of different styles stack without a table of positions.
        y -= ui_menu_add_button(layer, i, ui_pack_position(500, int16_t(y)), kItemBoxes[i], &icon, kItemLabels[i],
                                loc_get(info.label));
    }
    ui_menu_item_enable(layer, MENU_MAIN_ONLINE, true);
    const bool japanese = game->text.language == LANGUAGE_JAPANESE;
    ui_menu_add_image(layer, {1260, 900, 300}, {MENU_SET_OWN, japanese ? IMG_MAIN_LOGO_JA : IMG_MAIN_LOGO});
    ui_menu_add_image(layer, {960, 540, 109}, {MENU_SET_OWN, IMG_MAIN_DECOR_0});
    ui_menu_add_image(layer, {1260, 160, 200}, {MENU_SET_OWN, IMG_MAIN_DECOR_1});
    // Picture and description start with item 0's, matching the cursor put on item 0 below.
    d->picture = ui_menu_add_image(layer, {1260, 520, 199}, {MENU_SET_OWN, menu_main_item_info[0].picture});
    ui_text_style_t style = ui_button_style;
    style.align = 3;
    d->description = ui_menu_add_text(layer, {1260, 57, 660, 250}, &style, loc_get(menu_main_item_info[0].description));
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    ui_menu_select(layer, 0, 0);
    ui_menu_bind_pad(layer, 0, 1);
    ui_menu_bind_pad(layer, 1, 2);
}

int32_t menu_main_init(screen_inst_t* inst) {
    scr_log_start("menu");
    auto* d = static_cast<menu_main_t*>(scr_alloc_data(inst, sizeof(menu_main_t)));
    if (!d) return 0;
    std::memset(d, 0, sizeof *d);
    // Zero would mean item 0, so the cleared record needs -1 before update looks at it.
    d->choice = -1;
    menu_main_build(d);
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(true);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    game_mode_set(GAME_MODE_FRONT_END);
    return 1;
}

int32_t menu_main_update(screen_inst_t* inst) {
    auto* d = static_cast<menu_main_t*>(scr_get_data(inst));
    // A choice confirmed during the fade-in stays in d->choice and is taken up in state 1.
    // Returning 1 ends the screen, here once the closing curtain has finished.
    switch (d->state) {
    case 0:
        if (!ui_fade_busy()) d->state = 1;
        return 0;
    case 1:
        if (d->choice >= 0) {
            ui_fade_start(UI_FADE_CURTAIN_OUT);
            d->state = 2;
        }
        return 0;
    default: return ui_fade_busy() ? 0 : 1;
    }
}

int32_t menu_main_exit(screen_inst_t* inst) {
    auto* d = static_cast<menu_main_t*>(scr_get_data(inst));
    // Copied out first, as d is not to be used after the arena reset; without data it counts as no
    // choice.
    const int32_t choice = d ? d->choice : -1;
    mem_arena_reset(&game->screen_arena);
    if (choice < 0 || choice >= MENU_MAIN_ITEMS) return 1;  // ended from outside (a switch to another screen)
    const menu_main_item_info_t& info = menu_main_item_info[choice];
    // If menu_main_quit returns, the quit row has mode -1 and no next screen, so the remaining
    // steps do nothing.
    if (!info.next) menu_main_quit();
    // The arcade row sets GAME_MODE_ARCADE here, and menu_arcade_difficulty_exit goes on to
    // character select when it still finds that mode.
    if (info.mode >= 0) game_mode_set(static_cast<game_mode_t>(info.mode));
    if (info.next) scr_set_next(info.next());
    return 1;
}

// ---- The two pick menus ----

menu_pick_t* pick_begin(screen_inst_t* inst, ui_menu_event_fn callback) {
    // Shared start of both pick menus: they add their buttons after it and then call pick_finish.
    // Null means the data could not be allocated, and the caller's init then returns 0.
    auto* d = static_cast<menu_pick_t*>(scr_alloc_data(inst, sizeof(menu_pick_t)));
    if (!d) return nullptr;
    d->choice = -1;
    d->cursor = 0;
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    layer->callback = callback;
    layer->user = d;
    return d;
}

void pick_finish() {
    ui_menu_t* layer = ui_layer();
    ui_menu_select(layer, 0, 0);
    ui_hint_set(layer, 2, 5, loc_get(TXT_MENU_BACK));
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    ui_menu_add_image(layer, {960, 900, 300}, {MENU_SET_OWN, IMG_MAIN_TITLE});
}

constexpr uint32_t kDifficultyLabels[3] = {TXT_DIFFICULTY_0, TXT_DIFFICULTY_1, TXT_DIFFICULTY_2};

void menu_arcade_difficulty_on_event(ui_menu_t*, uint64_t event, void* user) {
    auto* d = static_cast<menu_pick_t*>(user);
    if (ui_event_kind(event) == UI_EVENT_CONFIRMED) d->choice = int32_t(ui_event_item(event));
    if (ui_event_kind(event) == UI_EVENT_BACK) d->choice = DIFFICULTY_BACK;
}

int32_t menu_arcade_difficulty_init(screen_inst_t* inst) {
    scr_log_start("arcade_difficulty");
    // The title image comes from slot 1, which the main menu left holding "menu"/"main".
    menu_sets_load("main");
    if (!pick_begin(inst, menu_arcade_difficulty_on_event)) return 0;
    for (int32_t i = 0; i < 3; ++i)
        ui_menu_add_button(ui_layer(), i, ui_pack_position(960, int16_t(700 - 150 * i)), nullptr, nullptr, nullptr,
                           loc_get(kDifficultyLabels[i]));
    pick_finish();
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

int32_t menu_arcade_difficulty_update(screen_inst_t* inst) {
    auto* d = static_cast<menu_pick_t*>(scr_get_data(inst));
    if (d->cursor == PICK_WAITING) {
        // Back is -2, not -1, so it passes this test and fades out as a confirmed item does.
        if (d->choice != -1) {
            ui_fade_start(UI_FADE_CURTAIN_OUT);
            d->cursor = PICK_FADING;
        }
        return 0;
    }
    return ui_fade_busy() ? 0 : 1;
}

int32_t menu_arcade_difficulty_exit(screen_inst_t* inst) {
    auto* d = static_cast<menu_pick_t*>(scr_get_data(inst));
    // Back, missing data or a mode other than arcade leads to the main menu, with the match setup
    // and the side controls left as they were.
    if (d && d->choice >= 0 && game_mode_get() == GAME_MODE_ARCADE) {
        match_setup_get()->arcade.difficulty = uint8_t(d->choice);
        game_side_control_set(0, GAME_SIDE_HUMAN);
        game_side_control_set(1, GAME_SIDE_COMPUTER);
        scr_set_next(&menu_char_select_screen);
    } else {
        scr_set_next(&menu_main_screen);
    }
    mem_arena_reset(&game->screen_arena);
    return 1;
}

constexpr uint32_t kTrainingLabels[3] = {TXT_TRAINING_ITEM_0, TXT_TRAINING_ITEM_1, TXT_TRAINING_ITEM_2};
constexpr uint32_t kTrainingIcons[3] = {IMG_TRAINING_ICON_0, IMG_TRAINING_ICON_1, IMG_TRAINING_ICON_2};

void menu_training_on_event(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_pick_t*>(user);
    if (ui_event_kind(event) == UI_EVENT_CONFIRMED) {
        d->choice = int32_t(ui_event_item(event));
        // Needed by training_sides: the cursor that confirms decides which side its player gets.
        // Back leaves it at 0, where it is not read.
        d->cursor = menu_confirming_cursor(menu, event);
    }
    if (ui_event_kind(event) == UI_EVENT_BACK) d->choice = TRAINING_BACK;
}

int32_t menu_training_init(screen_inst_t* inst) {
    scr_log_start("training");
    menu_sets_load("main");
    if (!pick_begin(inst, menu_training_on_event)) return 0;
    float y = 700.0f;
    for (int32_t i = 0; i < 3; ++i) {
        const ui_image_ref_t icon = {MENU_SET_OWN, kTrainingIcons[i]};
        y -= ui_menu_add_button(ui_layer(), i, ui_pack_position(960, int16_t(y)), nullptr, &icon, nullptr,
                                loc_get(kTrainingLabels[i]));
    }
    pick_finish();
    ui_menu_bind_pad(ui_layer(), 0, 1);
    ui_menu_bind_pad(ui_layer(), 1, 2);
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(true);
    // Items 0 and 1 leave in this mode; item 2 changes it to GAME_MODE_TRAINING on exit.
    game_mode_set(GAME_MODE_LOCAL);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

// The side of the cursor that chose plays; the other side is the computer.
void training_sides(int32_t cursor) {
    // The cursor must be 0 or 1 for 1 - cursor to name the other side: cursor 1 makes side 1 human
    // and side 0 the computer.
    game_side_control_set(cursor, GAME_SIDE_HUMAN);
    game_side_control_set(1 - cursor, GAME_SIDE_COMPUTER);
}

int32_t menu_training_exit(screen_inst_t* inst) {
    auto* d = static_cast<menu_pick_t*>(scr_get_data(inst));
    // Null data is treated as back, so cases 1 and 2 can read d.
    switch (d ? d->choice : TRAINING_BACK) {
    case 0:
        game_side_control_set(0, GAME_SIDE_HUMAN);
        game_side_control_set(1, GAME_SIDE_HUMAN);
        scr_set_next(&lesson_howto_screen);
        break;
    case 1:
        training_sides(d->cursor);
        scr_set_next(&lesson_list_screen);
        break;
    case 2:
        game_mode_set(GAME_MODE_TRAINING);
        training_sides(d->cursor);
        scr_set_next(&menu_char_select_screen);
        break;
    default: scr_set_next(&menu_main_screen); break;
    }
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

// Serves directly as the training menu's update. Unlike the arcade menu it starts no fade-out: the
// first update that sees a choice, back included, ends the screen. Null data counts as no choice.
int32_t menu_pick_done(screen_inst_t* inst) {
    auto* d = static_cast<menu_pick_t*>(scr_get_data(inst));
    return d && d->choice != -1 ? 1 : 0;
}

const screen_desc_t menu_main_screen = {menu_main_init, menu_main_update, menu_main_exit};
const screen_desc_t menu_arcade_difficulty_screen = {menu_arcade_difficulty_init, menu_arcade_difficulty_update,
                                                     menu_arcade_difficulty_exit};
const screen_desc_t menu_training_screen = {menu_training_init, menu_pick_done, menu_training_exit};
