/*
 * Builds the lesson menu from the saved progress and turns the player's pick into the next screen.
 * The event callback writes the pick into the menu_pick_t that init allocated and the menu layer
 * carries as its user pointer; exit reads it back. A pick of 0..6 reaches the lesson match through
 * lesson_index, and any other value leads back to the training menu.
 */
#include "modes/lesson_list.h"

#include "engine/content_keys_front_end.h"
#include "engine/content_keys_lesson.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_match.h"
#include "modes/menu_common.h"
#include "modes/menu_main.h"

namespace {

enum { MUSIC_MENU = 368 };

constexpr uint32_t kTitles[LESSONS] = {TXT_LESSON_TITLE_0, TXT_LESSON_TITLE_1, TXT_LESSON_TITLE_2, TXT_LESSON_TITLE_3,
                                       TXT_LESSON_TITLE_4, TXT_LESSON_TITLE_5, TXT_LESSON_TITLE_6};

}  // namespace

int32_t lesson_progress() { return static_cast<int32_t>(save_progress_get()->lessons_passed & 0xFF); }

void lesson_list_on_event(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_pick_t*>(user);
    if (ui_event_kind(event) == UI_EVENT_CONFIRMED) {
        d->choice = static_cast<int32_t>(ui_event_item(event));
        d->cursor = menu_confirming_cursor(menu, event);
    }
    // LESSON_LIST_BACK is 8, outside the lesson numbers 0..6, so the range check in
    // lesson_list_exit sends it to the training menu.
    if (ui_event_kind(event) == UI_EVENT_BACK) d->choice = LESSON_LIST_BACK;
}

void lesson_list_build(menu_pick_t* d) {
    d->choice = -1;
    d->cursor = 0;
    menu_sets_load("main");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    layer->callback = lesson_list_on_event;
    layer->user = d;
    // Lessons before p are passed; lesson p is the next to play; those after it stay closed.
    const int32_t p = lesson_progress();
    float y = 900.0f;
    for (int32_t i = 0; i < LESSONS; ++i) {
        const ui_image_ref_t icon = {MENU_SET_OWN, i < p ? IMG_LESSON_DONE : IMG_LESSON_OPEN};
        // The button is placed at the old y; the value returned is then taken off, so the next
        // button goes below it.
        y -= ui_menu_add_button(layer, i, ui_pack_position(960, static_cast<int16_t>(y)), nullptr, &icon, nullptr,
                                loc_get(kTitles[i]));
        if (i > p) ui_menu_item_enable(layer, i, false);
    }
    // With p = 3 the cursor starts on lesson 3. With p = 7 all lessons are passed and no item 7
    // exists, so it starts on lesson 0.
    ui_menu_select(layer, 0, p < LESSONS ? p : 0);
    ui_hint_set(layer, 2, 5, loc_get(TXT_MENU_BACK));
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    ui_menu_add_image(layer, {960, 1000, 300}, {MENU_SET_OWN, IMG_LESSON_LIST_TITLE});
    ui_menu_bind_pad(layer, 0, 1);
    ui_menu_bind_pad(layer, 1, 2);
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(true);
    game_mode_set(GAME_MODE_LOCAL);
    ui_fade_start(UI_FADE_CURTAIN_IN);
}

namespace {

int32_t lesson_list_init(screen_inst_t* inst) {
    scr_log_start("lesson_list");
    auto* d = static_cast<menu_pick_t*>(scr_alloc_data(inst, sizeof(menu_pick_t)));
    if (!d) return 0;
    lesson_list_build(d);
    return 1;
}

int32_t lesson_list_exit(screen_inst_t* inst) {
    const auto* d = static_cast<const menu_pick_t*>(scr_get_data(inst));
    // The choice is copied out before the arena reset; a screen without data counts as going back.
    const int32_t choice = d ? d->choice : LESSON_LIST_BACK;
    mem_arena_reset(&game->screen_arena);
    if (choice >= 0 && choice < LESSONS) {
        game_side_control_set(0, GAME_SIDE_HUMAN);
        game_side_control_set(1, GAME_SIDE_HUMAN);
        // Must be set before the match screen starts, because its init looks up the lesson through
        // this index.
        lesson_index = choice;
        snd_music_stop();
        scr_set_next(&lesson_match_screen);
    } else {
        scr_set_next(&menu_training_screen);
    }
    return 1;
}

}  // namespace

const screen_desc_t lesson_list_screen = {lesson_list_init, menu_pick_done, lesson_list_exit};
