/*
 * Offers a match for two players or one against the computer, and sets who controls each side
 * before the rules screen opens. on_event stores the choice and the confirming cursor in the pick,
 * versus_update ends the screen once a choice is there, and versus_exit reads the pick to set the
 * sides. Two players need a second device, which is checked again on each update.
 */
#include "modes/menu_versus.h"

#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "modes/menu_common.h"
#include "modes/menu_main.h"
#include "modes/menu_rules.h"

namespace {

enum { MUSIC_MENU = 368 };
// 0 and 1 are also the item numbers of the two buttons, because on_event stores the confirmed item
// as the choice unchanged.
enum versus_choice : int32_t { CHOICE_NONE = -1, CHOICE_TWO_PLAYERS = 0, CHOICE_COMPUTER = 1, CHOICE_BACK = 2 };

struct versus_t {
    menu_pick_t pick;
    sprite_t* pad_note;  // why "Two players" is greyed, shown while there is no second device
};

bool two_players() { return game->device[1] != GAME_DEVICE_NONE; }

void show_pad_note(versus_t* d) {
    const bool two = two_players();
    ui_menu_item_enable(ui_layer(), 0, two);
    if (d->pad_note) spr_set_visible(d->pad_note, !two);
}

void on_event(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_pick_t*>(user);
    if (ui_event_kind(event) == UI_EVENT_CONFIRMED) {
        d->choice = int32_t(ui_event_item(event));
        d->cursor = menu_confirming_cursor(menu, event);
    } else if (ui_event_kind(event) == UI_EVENT_BACK) {
        d->choice = CHOICE_BACK;
    }
}

int32_t versus_init(screen_inst_t* inst) {
    scr_log_start("versus");
    auto* d = static_cast<versus_t*>(scr_alloc_data(inst, sizeof(versus_t)));
    if (!d) return 0;
    // A zero here would already mean two players and end the screen on its first update.
    d->pick.choice = CHOICE_NONE;
    d->pick.cursor = 0;
    menu_sets_load("main");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    // on_event casts this pointer to menu_pick_t, so it has to be the address of the pick.
    layer->user = &d->pick;
    layer->callback = on_event;
    ui_menu_add_button(layer, 0, ui_pack_position(960, 700), nullptr, nullptr, nullptr, loc_get(TXT_VERSUS_ITEM_0));
    ui_menu_add_button(layer, 1, ui_pack_position(960, 550), nullptr, nullptr, nullptr, loc_get(TXT_VERSUS_ITEM_1));
    static constexpr ui_text_style_t kNote = {0, 44, 0, 0, 0, 0};  // dark: it reads on the dots and between them
    d->pad_note = ui_menu_add_text_at(layer, ui_pack_position(960, 400), &kNote, loc_get(TXT_VERSUS_NEEDS_PAD));
    show_pad_note(d);
    // With one device the two-player button is greyed: the cursor starts on the first button it
    // can confirm.
    ui_menu_select(layer, 0, two_players() ? 0 : 1);
    ui_hint_set(layer, 2, 5, loc_get(TXT_MENU_BACK));
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    ui_menu_add_image(layer, {960, 540, 300}, {MENU_SET_OWN, IMG_MAIN_FRAME});
    ui_menu_bind_pad(layer, 0, 1);
    ui_menu_bind_pad(layer, 1, 2);
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(false);
    // The rules screen tests the mode: in online mode it would run its friend steps.
    game_mode_set(GAME_MODE_LOCAL);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

int32_t versus_update(screen_inst_t* inst) {
    auto* d = static_cast<versus_t*>(scr_get_data(inst));
    show_pad_note(d);
    return d->pick.choice != CHOICE_NONE ? 1 : 0;
}

int32_t versus_exit(screen_inst_t* inst) {
    const menu_pick_t* d = scr_get_data(inst) ? &static_cast<versus_t*>(scr_get_data(inst))->pick : nullptr;
    // Without data the choice counts as back, so a next screen is still set.
    switch (d ? d->choice : CHOICE_BACK) {
    case CHOICE_TWO_PLAYERS:
        game_side_control_set(0, GAME_SIDE_HUMAN);
        game_side_control_set(1, GAME_SIDE_HUMAN);
        scr_set_next(&menu_rules_screen);
        break;
    case CHOICE_COMPUTER:
        // The cursor that confirmed gets the human side: with cursor 1, side 1 is human and side 0
        // the computer. The rules screen looks for a computer side to enable its level row.
        game_side_control_set(d->cursor, GAME_SIDE_HUMAN);
        game_side_control_set(1 - d->cursor, GAME_SIDE_COMPUTER);
        scr_set_next(&menu_rules_screen);
        break;
    default: scr_set_next(&menu_main_screen); break;
    }
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t menu_versus_screen = {versus_init, versus_update, versus_exit};
