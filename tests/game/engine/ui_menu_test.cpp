// The menu widget driven by scripted pressed words: navigation, value steps with their cue and
// event, cursors and pads, popups over the interface layer, and the draw pass's input rules; the
// outline-text boxes, gauges and tally rows the menus build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_keys_interface.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "game/engine/content_fixtures.h"
#include "support/test_support.h"

namespace {

// Both logs are shared by the tests that record into them, so SetUp empties them. Many tests also
// clear them just before the press they check, because selecting an item or setting a value while
// building the menu can report as well.
std::vector<uint64_t> events;
std::vector<int32_t> cues;
void record_event(ui_menu_t*, uint64_t e, void*) { events.push_back(e); }
void record_cue(int32_t c) { cues.push_back(c); }

// The fixture offers two ways to drive menus. press() hands a word straight to ui_menu_input for a
// given menu and skips the draw pass. frame() runs the whole draw pass, which works on the shared
// interface layer and its popups, so tests about popups, fades or the fresh byte being cleared use
// frame().
class UiMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // The record is zeroed before the devices are assigned; the other way round would wipe
        // them. Each player starts on a pad, so the keyboard's word counts as an extra input.
        std::memset(&record, 0, sizeof record);
        game = &record;
        record.device[0] = INPUT_DEVICE_PAD0;
        record.device[1] = INPUT_DEVICE_PAD1;
        gfx_queue_init();
        gfx_queue_reset();
        ui_fade_clear();
        ui_menu_cue = record_cue;
        menu = std::make_unique<ui_menu_t>();
        // A reset does not wipe the hint slots, so the memory is zeroed first and no stale hint
        // action can be in the menu a test starts with.
        std::memset(menu.get(), 0, sizeof *menu);
        ui_menu_reset(menu.get());
        menu->callback = record_event;
        // ui_menu_reset leaves the menu fresh, and a fresh menu ignores back and the menu actions.
        // Clearing the byte after the reset lets a test's first press count.
        menu->fresh = 0;
        events.clear();
        cues.clear();
    }
    void TearDown() override {
        // The interface layer outlives the fixture, unlike the test's own menu, so it is emptied
        // and switched off here for the next test.
        ui_menu_reset(ui_layer());
        ui_layer()->active = 0;
        // game points at a member of the fixture and must not be left pointing there once the
        // fixture is destroyed.
        game = nullptr;
    }
    // Presses a word on a pad (0 = player 1, 1 = player 2, 2 = keyboard) for one input pass.
    void press(ui_menu_t* m, int pad, uint32_t word) {
        // Clearing the pads first guarantees that one pad alone carries a word. Clearing them
        // again after the input pass keeps the word from counting as pressed in a later pass.
        std::memset(record.pads, 0, sizeof record.pads);
        record.pads[pad].pressed = word;
        ui_menu_input(m);
        std::memset(record.pads, 0, sizeof record.pads);
    }
    // One draw pass of the frame composition with a word pressed on player 1's pad.
    void frame(uint32_t word) {
        // The fade is drawn after the menu pass, so the menu still sees a running fade during the
        // frame in which that fade draws its last tick. The queue is emptied first, so draws do
        // not pile up over the frames of a test.
        gfx_queue_reset();
        std::memset(record.pads, 0, sizeof record.pads);
        record.pads[0].pressed = word;
        ui_draw_pass();
        ui_fade_draw();
        record.pads[0].pressed = 0;
    }
    game_record_t record;
    std::unique_ptr<ui_menu_t> menu;
};

// Three buttons in a column, a choice of 3 values and a spinner to the right of the choice (the
// spinner's default links take the choice's right link).
void build_column(ui_menu_t* m) {
    // The buttons sit at heights 700, 600 and 500, and the choice follows at 400 with the spinner
    // beside it. The order of the add calls matters, because default links join an item to the
    // ones added before it.
    for (int i = 0; i < 3; ++i) ui_menu_add_button(m, i, ui_pack_position(960, int16_t(700 - 100 * i)), nullptr, nullptr, nullptr, "b");
    ui_choice_t choice = {"c", 3, 0, 0};
    ui_menu_add_choice(m, 3, ui_pack_position(960, 400), nullptr, &choice, nullptr);
    ui_menu_add_spinner(m, 4, ui_pack_position(1200, 400), nullptr);
}

TEST_F(UiMenu, DefaultLinksChainItemsInOrder) {
    build_column(menu.get());
    // The four links are up, down, left and right. A number from 0 is the item to go to, -1 leads
    // nowhere, -2 steps the value down and -3 steps it up. The choice at index 3 therefore goes up
    // to item 2, steps down on left, and leaves to the spinner on right.
    const int8_t expected[5][4] = {
        {-1, 1, -1, -1}, {0, 2, -1, -1}, {1, 3, -1, -1}, {2, -1, -2, 4}, {-3, -2, 3, -1},
    };
    for (int i = 0; i < 5; ++i)
        for (int d = 0; d < 4; ++d) EXPECT_EQ(menu->items[i].links[d], expected[i][d]) << "item " << i << " link " << d;
    EXPECT_EQ(menu->last_item, 4);
    EXPECT_EQ(menu->items[4].value_count, 10);
    EXPECT_EQ(menu->items[4].value, 0);
    // A new choice holds 255, outside its range of 0 to 2, until a value is set. A spinner starts
    // on a real value, 0 of its ten.
    EXPECT_EQ(menu->items[3].value, 255);
}

TEST_F(UiMenu, ScriptedWordsMoveStepAndConfirm) {
    // Each row is one press on a newly built menu. An empty event or cue list is a check too: the
    // press must report nothing. For the arrows, 1 goes with a step up and 0 with a step down.
    struct row_t {
        const char* what;
        int start_item;
        int start_value;        // -1: leave
        uint32_t word;
        int item_after;
        int value_after;        // -1: not checked
        std::vector<uint32_t> events;  // kinds
        std::vector<int32_t> cues;
        int flashed_arrow;      // -1 none, 0 or 1
    };
    // The rows pin down two rules that are easy to break. A choice stops at its ends (2 stays 2)
    // while a spinner wraps (9 to 0, 0 to 9). When several bits are pressed, back beats confirm,
    // an action beats a direction, and the tested pairs of directions cancel out.
    const row_t rows[] = {
        {"down moves", 0, -1, UI_PAD_DOWN, 1, -1, {UI_EVENT_MOVED}, {UI_CUE_MOVE}, -1},
        {"up at the top stays", 0, -1, UI_PAD_UP, 0, -1, {}, {}, -1},
        {"up and left together move nothing", 1, -1, UI_PAD_UP | UI_PAD_LEFT, 1, -1, {}, {}, -1},
        {"down and right together move nothing", 1, -1, UI_PAD_DOWN | UI_PAD_RIGHT, 1, -1, {}, {}, -1},
        {"confirm on a button", 2, -1, UI_PAD_CONFIRM, 2, -1, {UI_EVENT_CONFIRMED}, {}, -1},
        {"confirm on a choice does nothing", 3, 1, UI_PAD_CONFIRM, 3, 1, {}, {}, -1},
        {"right on a choice steps up", 3, 1, UI_PAD_RIGHT, 3, 2, {UI_EVENT_VALUE}, {UI_CUE_VALUE}, 1},
        {"right on a choice at its last value keeps it", 3, 2, UI_PAD_RIGHT, 3, 2, {}, {}, -1},
        {"left on a choice at 0 keeps it", 3, 0, UI_PAD_LEFT, 3, 0, {}, {}, -1},
        {"left on a choice steps down", 3, 2, UI_PAD_LEFT, 3, 1, {UI_EVENT_VALUE}, {UI_CUE_VALUE}, 0},
        {"up on a spinner at 9 wraps to 0", 4, 9, UI_PAD_UP, 4, 0, {UI_EVENT_VALUE}, {UI_CUE_VALUE}, 1},
        {"down on a spinner at 0 wraps to 9", 4, 0, UI_PAD_DOWN, 4, 9, {UI_EVENT_VALUE}, {UI_CUE_VALUE}, 0},
        {"up on a spinner steps up", 4, 4, UI_PAD_UP, 4, 5, {UI_EVENT_VALUE}, {UI_CUE_VALUE}, 1},
        {"left from the spinner goes to the choice", 4, -1, UI_PAD_LEFT, 3, -1, {UI_EVENT_MOVED}, {UI_CUE_MOVE}, -1},
        {"back", 1, -1, UI_PAD_BACK, 1, -1, {UI_EVENT_BACK}, {}, -1},
        {"menu action 8", 1, -1, UI_PAD_ACTION_8, 1, -1, {UI_EVENT_ACTION_8}, {}, -1},
        {"menu action 9 wins over a direction", 1, -1, UI_PAD_ACTION_9 | UI_PAD_DOWN, 1, -1, {UI_EVENT_ACTION_9}, {}, -1},
        {"back wins over confirm", 0, -1, UI_PAD_BACK | UI_PAD_CONFIRM, 0, -1, {UI_EVENT_BACK}, {}, -1},
        {"confirm with nothing selected", -1, -1, UI_PAD_CONFIRM, -1, -1, {UI_EVENT_CONFIRM_NONE}, {}, -1},
        {"a direction with nothing selected", -1, -1, UI_PAD_DOWN, -1, -1, {}, {}, -1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        // The menu is rebuilt for every row, so a confirmed cursor or a changed value cannot leak
        // into the next one.
        ui_menu_reset(menu.get());
        menu->callback = record_event;
        menu->fresh = 0;
        build_column(menu.get());
        // This has to follow build_column, because adding the spinner is what takes the choice's
        // right link. The spinner's own left link still leads back to item 3, which one row relies
        // on.
        ui_menu_item_set_links(menu.get(), 3, 2, -1, UI_LINK_VALUE_DOWN, UI_LINK_VALUE_UP);  // right steps the value
        // Rows with start item -1 skip the select and rely on the reset leaving cursor 0 on no
        // item.
        if (r.start_item >= 0) ui_menu_select(menu.get(), 0, r.start_item);
        if (r.start_value >= 0) ui_menu_item_set_value(menu.get(), r.start_item, r.start_value);
        for (int i = 0; i < 5; ++i) ui_menu_item_refresh(&menu->items[i]);
        events.clear();
        cues.clear();
        press(menu.get(), 0, r.word);
        EXPECT_EQ(menu->cursor_item[0], r.item_after);
        if (r.value_after >= 0) {
            EXPECT_EQ(ui_menu_item_value(menu.get(), r.item_after), r.value_after);
        }
        ASSERT_EQ(events.size(), r.events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(ui_event_kind(events[i]), r.events[i]);
            // These three kinds name an item and a cursor. For back, the actions and a confirm
            // without a selection, the kind alone is checked.
            if (r.events[i] == UI_EVENT_VALUE || r.events[i] == UI_EVENT_MOVED || r.events[i] == UI_EVENT_CONFIRMED) {
                EXPECT_EQ(ui_event_item(events[i]), uint32_t(r.item_after));
                EXPECT_EQ(ui_event_cursor(events[i]), 0u);
            }
        }
        EXPECT_EQ(cues, r.cues);
        if (r.flashed_arrow >= 0) {
            ui_menu_item_t& it = menu->items[r.item_after];
            // The flash shows in the sprites after a refresh, so the item is refreshed before its
            // arrows are read.
            ui_menu_item_refresh(&it);
            EXPECT_NE(it.sprites[UI_SPR_ARROW0 + r.flashed_arrow]->callback, nullptr) << "flashing arrow";
            // Subtracting picks the opposite arrow: with flashed_arrow 1 this is ARROW1 - 1, which
            // is arrow 0, and with 0 it is arrow 1 itself.
            EXPECT_EQ(it.sprites[UI_SPR_ARROW1 - r.flashed_arrow]->callback, nullptr) << "the other arrow";
        }
    }
}

TEST_F(UiMenu, HintsSetTheirActionSounds) {
    build_column(menu.get());
    ui_menu_select(menu.get(), 0, 0);
    cues.clear();
    press(menu.get(), 0, UI_PAD_BACK);
    press(menu.get(), 0, UI_PAD_CONFIRM);
    EXPECT_TRUE(cues.empty()) << "no hints, no back or confirm sound";
    // The confirm above left cursor 0 confirmed, and the second round has to start from an
    // unconfirmed cursor.
    ui_menu_uncommit(menu.get(), 0);
    // The arguments are the hint's slot, its action and its label. The action, not the slot,
    // decides which press gets a sound: 5 is back, 4 is confirm and 8 is menu action 8.
    ui_hint_set(menu.get(), 3, 5, "Back");
    ui_hint_set(menu.get(), 2, 4, "OK");
    ui_hint_set(menu.get(), 4, 8, "More");
    press(menu.get(), 0, UI_PAD_BACK);
    press(menu.get(), 0, UI_PAD_ACTION_8);
    press(menu.get(), 0, UI_PAD_CONFIRM);
    // Action 8 plays the same cue as back, so that cue is expected twice. Confirm is pressed last
    // because it locks the cursor.
    EXPECT_EQ(cues, (std::vector<int32_t>{UI_CUE_BACK, UI_CUE_BACK, UI_CUE_CONFIRM}));
    // Clearing a hint and merely hiding it must both silence the action, so one of each is tried.
    ui_hint_clear(menu.get(), 3);
    ui_hint_show(menu.get(), 4, 0);
    cues.clear();
    press(menu.get(), 0, UI_PAD_BACK);
    press(menu.get(), 0, UI_PAD_ACTION_8);
    EXPECT_TRUE(cues.empty());
}

// The fresh byte that the reset sets is left alone here. ui_menu_input does not clear it, so every
// press in this test meets a fresh menu, including the last confirm.
TEST_F(UiMenu, FreshMenuIgnoresBackButMoves) {
    ui_menu_reset(menu.get());
    menu->callback = record_event;
    build_column(menu.get());
    ui_menu_select(menu.get(), 0, 0);
    events.clear();
    press(menu.get(), 0, UI_PAD_BACK);
    press(menu.get(), 0, UI_PAD_ACTION_9);
    EXPECT_TRUE(events.empty());
    press(menu.get(), 0, UI_PAD_DOWN);
    EXPECT_EQ(menu->cursor_item[0], 1);
    ui_menu_select(menu.get(), 0, -1);
    events.clear();
    press(menu.get(), 0, UI_PAD_CONFIRM);
    EXPECT_TRUE(events.empty()) << "confirm without a selection is ignored while fresh";
}

TEST_F(UiMenu, CursorsAndPads) {
    build_column(menu.get());
    ui_menu_select(menu.get(), 0, 0);
    // Shared cursor: pad 2 moves cursor 0.
    press(menu.get(), 1, UI_PAD_DOWN);
    EXPECT_EQ(menu->cursor_item[0], 1);
    // Selecting the selected item again: no event, no cue.
    events.clear();
    cues.clear();
    ui_menu_select(menu.get(), 0, 1);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(cues.empty());
    // Separate cursors: each pad drives its own.
    menu->separate_cursors = 1;
    // Cursor 1 starts on item 2 and moves up to item 1, where cursor 0 already stands: two cursors
    // may share an item.
    ui_menu_select(menu.get(), 1, 2);
    press(menu.get(), 1, UI_PAD_UP);
    EXPECT_EQ(menu->cursor_item[1], 1);
    EXPECT_EQ(menu->cursor_item[0], 1);
    EXPECT_EQ(ui_event_cursor(events.back()), 1u);
    // Binding pad 1 to cursor 1 takes it from cursor 0.
    ui_menu_bind_pad(menu.get(), 1, 1);
    // Bindings count pads from 1 and use 0 for no pad, while press() counts from 0. The next press
    // on index 0 is therefore pad 1, which now drives cursor 1.
    EXPECT_EQ(menu->cursor_pad[0], 0u);
    EXPECT_EQ(menu->cursor_pad[1], 1u);
    press(menu.get(), 0, UI_PAD_DOWN);
    EXPECT_EQ(menu->cursor_item[1], 2);
    EXPECT_EQ(menu->cursor_item[0], 1);
    press(menu.get(), 1, UI_PAD_DOWN);  // pad 2 is bound to nothing now
    EXPECT_EQ(menu->cursor_item[0], 1);
    // A confirmed cursor does not move until undone.
    ui_menu_confirm(menu.get(), 1);
    press(menu.get(), 0, UI_PAD_UP);
    EXPECT_EQ(menu->cursor_item[1], 2);
    events.clear();
    ui_menu_uncommit(menu.get(), 1);
    // Undoing a confirm reports once, with the item and the cursor it was undone for, so a screen
    // can take back what that player chose.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(ui_event_kind(events[0]), UI_EVENT_UNCONFIRMED);
    EXPECT_EQ(ui_event_item(events[0]), 2u);
    EXPECT_EQ(ui_event_cursor(events[0]), 1u);
}

TEST_F(UiMenu, KeyboardWordJoinsCursorZeroUnlessAPlayerUsesTheKeyboard) {
    build_column(menu.get());
    ui_menu_select(menu.get(), 0, 0);
    press(menu.get(), 2, UI_PAD_DOWN);
    EXPECT_EQ(menu->cursor_item[0], 1);
    // With player 2 on the keyboard its word already belongs to a player. Joining it to cursor 0
    // as well would let player 2 move that cursor, so the press is dropped.
    record.device[1] = INPUT_DEVICE_KEYBOARD;
    press(menu.get(), 2, UI_PAD_DOWN);
    EXPECT_EQ(menu->cursor_item[0], 1);
    record.device[1] = INPUT_DEVICE_PAD1;
    menu->separate_cursors = 1;  // then only back and menu action 6
    press(menu.get(), 2, UI_PAD_DOWN);
    EXPECT_EQ(menu->cursor_item[0], 1);
    events.clear();
    press(menu.get(), 2, UI_PAD_BACK | UI_PAD_DOWN);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(ui_event_kind(events[0]), UI_EVENT_BACK);
}

TEST_F(UiMenu, DisabledItemsAreReachedButNotConfirmedOrStepped) {
    build_column(menu.get());
    // Disabling does not touch the links, so the cursor can still land on the item. What is
    // blocked is the confirm, and the value step for the spinner below.
    ui_menu_item_enable(menu.get(), 1, false);
    ui_menu_item_enable(menu.get(), 4, false);
    ui_menu_select(menu.get(), 0, 0);
    press(menu.get(), 0, UI_PAD_DOWN);
    EXPECT_EQ(menu->cursor_item[0], 1);
    events.clear();
    press(menu.get(), 0, UI_PAD_CONFIRM);
    EXPECT_TRUE(events.empty());
    ui_menu_select(menu.get(), 0, 4);
    events.clear();
    press(menu.get(), 0, UI_PAD_UP);
    EXPECT_EQ(ui_menu_item_value(menu.get(), 4), 0);
    EXPECT_TRUE(events.empty());
    ui_menu_item_set_value(menu.get(), 4, 12);  // the program's set: wraps, event with cursor byte 2
    EXPECT_EQ(ui_menu_item_value(menu.get(), 4), 0) << "12 is past the end: a spinner wraps to 0, no change";
    ui_menu_item_set_value(menu.get(), 4, -1);
    // The program may set a disabled spinner, since disabling blocks only the player's presses. -1
    // wraps to the last of ten values, 9. Setting 12 changed nothing, so the event checked below
    // comes from this call.
    EXPECT_EQ(ui_menu_item_value(menu.get(), 4), 9);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(ui_event_cursor(events.back()), 2u);
}

// The function writes links without needing items to exist. Down goes two items on, so item 1
// leads to 3, and it ends at item 11, where 13 would be past the grid.
TEST_F(UiMenu, GridExtraLinks) {
    ui_menu_link_grid_extra(menu.get());
    EXPECT_EQ(menu->items[1].links[1], 3);
    EXPECT_EQ(menu->items[1].links[0], -1);
    EXPECT_EQ(menu->items[11].links[1], -1);
    EXPECT_EQ(menu->items[7].links[2], 6);
    for (int i = 1; i < 12; i += 2) EXPECT_EQ(menu->items[i].links[3], 12);
}

TEST_F(UiMenu, PopupAnswersItsCallerAndFreezesTheHintsBeneath) {
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    layer->callback = record_event;
    build_column(layer);
    ui_menu_select(layer, 0, 0);
    ui_hint_set(layer, 3, 5, "Back");
    EXPECT_EQ(layer->hints[3].sprites[1].set_slot, UI_SET_PAD_ICONS);
    // This frame has to come before the popup opens, as input goes to the popup from then on.
    frame(0);  // clears the fresh byte

    static ui_menu_t popup;
    ui_popup_yes_no(layer, &popup, record_event);
    EXPECT_EQ(layer->child, &popup);
    EXPECT_TRUE(ui_is_open());
    // Yes is item 0 and is selected at the start; no is item 1, so a single down followed by
    // confirm answers no.
    EXPECT_EQ(popup.cursor_item[0], 0);
    // The top four bits of a sprite's layer are its group. Popups use 15, above the 14 of ordinary
    // menus, so they are drawn over the menu beneath.
    EXPECT_EQ((popup.pool[0].layer >> 12), 15);
    // Player 1 changes to the keyboard: the layer's hints beneath the popup keep their icon.
    record.device[0] = INPUT_DEVICE_KEYBOARD;
    events.clear();
    frame(UI_PAD_DOWN);
    EXPECT_EQ(layer->hints[3].sprites[1].set_slot, UI_SET_PAD_ICONS);
    EXPECT_EQ(layer->cursor_item[0], 0) << "input goes to the popup, not the layer";
    EXPECT_EQ(popup.cursor_item[0], 1);
    events.clear();
    frame(UI_PAD_CONFIRM);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(ui_event_kind(events[0]), UI_EVENT_CONFIRMED);
    EXPECT_EQ(ui_event_item(events[0]), 1u) << "no";
    // The caller closes it; the draw pass drops it and the hints follow the device again.
    popup.active = 0;
    frame(0);
    EXPECT_EQ(layer->child, nullptr);
    // The first frame after closing drops the popup; one more is run before the layer's icon is
    // checked against the new device.
    frame(0);
    EXPECT_EQ(layer->hints[3].sprites[1].set_slot, UI_SET_KEY_ICONS);

    // A message popup closes itself on confirm through its default handler.
    ui_popup_message(layer, &popup, "note");
    EXPECT_EQ(popup.callback, ui_popup_default_handler);
    frame(0);
    frame(UI_PAD_CONFIRM);
    EXPECT_EQ(popup.active, 0);
    frame(0);
    EXPECT_EQ(layer->child, nullptr);
    EXPECT_EQ(layer->confirmed[0], 0);
}

// A confirm on the layer opens a question; its answer closes it and opens a notice in the same
// pass. The notice is the popup from then on, and once it is gone the layer's cursor, confirmed
// when it opened the question, moves again.
ui_menu_t question, notice;
// The question opens without a callback of its own. The test installs the answer handler
// afterwards, once it has checked that the question is the layer's child.
void open_question(ui_menu_t* m, uint64_t e, void*) {
    if (ui_event_kind(e) == UI_EVENT_CONFIRMED) ui_popup_yes_no(m, &question, nullptr);
}
void answer_then_notice(ui_menu_t*, uint64_t e, void*) {
    if (ui_event_kind(e) != UI_EVENT_CONFIRMED) return;
    // The question is closed while its own confirm is still being handled, and the notice takes
    // its place as the layer's child. The pass must then drop the closed question without dropping
    // the notice.
    question.active = 0;
    ui_popup_message(ui_layer(), &notice, "done");
}

TEST_F(UiMenu, AnAnswerThatOpensAnotherPopupKeepsItAndTheLayerMovesAfterwards) {
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    build_column(layer);
    layer->callback = open_question;
    ui_menu_select(layer, 0, 0);
    frame(0);
    frame(UI_PAD_CONFIRM);
    ASSERT_EQ(layer->child, &question);
    EXPECT_EQ(layer->confirmed[0], 1);
    question.callback = answer_then_notice;
    frame(0);
    frame(UI_PAD_CONFIRM);
    EXPECT_EQ(layer->child, &notice) << "the popup opened by the answer stays";
    EXPECT_EQ(notice.fresh, 0);
    frame(UI_PAD_CONFIRM);  // the notice's default handler closes it
    frame(0);
    EXPECT_EQ(layer->child, nullptr);
    EXPECT_EQ(layer->confirmed[0], 0) << "dropping the popup clears the confirmed cursors";
    frame(UI_PAD_DOWN);
    EXPECT_EQ(layer->cursor_item[0], 1);
}

TEST_F(UiMenu, NoMenuInputWhileAFadeRuns) {
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    build_column(layer);
    ui_menu_select(layer, 0, 0);
    frame(0);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    // The curtain lasts 16 ticks plus one, and the menu's input runs before the fade is drawn in
    // each frame. All 17 presses therefore meet a running fade, and the eighteenth is the first to
    // move the cursor.
    for (int i = 0; i < 17; ++i) frame(UI_PAD_DOWN);
    EXPECT_EQ(layer->cursor_item[0], 0);
    frame(UI_PAD_DOWN);
    EXPECT_EQ(layer->cursor_item[0], 1);
}

// A hint slot set before a reset holds a stale action: clearing or showing that slot on the new
// menu must not touch the flag of the hint that now carries that action.
TEST_F(UiMenu, HintSlotsFromBeforeAResetLeaveTheNewHintsSoundsAlone) {
    ui_hint_set(menu.get(), 3, 5, "Back");
    ui_hint_set(menu.get(), 4, 8, "More");
    ui_menu_reset(menu.get());
    menu->callback = record_event;
    menu->fresh = 0;
    build_column(menu.get());
    ui_menu_select(menu.get(), 0, 0);
    ui_hint_set(menu.get(), 2, 5, "Back");   // back now lives in slot 2
    ui_hint_set(menu.get(), 3, 4, "OK");     // slot 3 was back before the reset
    ui_hint_show(menu.get(), 4, 1);          // slot 4 is not set on this menu
    cues.clear();
    press(menu.get(), 0, UI_PAD_BACK);
    press(menu.get(), 0, UI_PAD_ACTION_8);
    EXPECT_EQ(cues, (std::vector<int32_t>{UI_CUE_BACK})) << "back keeps its sound, action 8 has none";
    ui_hint_clear(menu.get(), 3);
    ui_hint_clear(menu.get(), 3);            // a second clear of the same slot
    cues.clear();
    press(menu.get(), 0, UI_PAD_BACK);
    EXPECT_EQ(cues, (std::vector<int32_t>{UI_CUE_BACK}));
}

// A placeholder holds the cursor: without links of its own no direction leaves it, and confirm
// on it confirms.
TEST_F(UiMenu, PlaceholderKeepsTheCursorUntilGivenLinks) {
    build_column(menu.get());
    ui_menu_add_placeholder(menu.get(), 6);
    ui_menu_select(menu.get(), 0, 6);
    for (uint32_t word : {UI_PAD_UP, UI_PAD_DOWN, UI_PAD_LEFT, UI_PAD_RIGHT}) {
        events.clear();
        press(menu.get(), 0, word);
        EXPECT_EQ(menu->cursor_item[0], 6) << std::hex << word;
        EXPECT_TRUE(events.empty());
    }
    press(menu.get(), 0, UI_PAD_CONFIRM);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(ui_event_kind(events[0]), UI_EVENT_CONFIRMED);
    EXPECT_EQ(ui_event_item(events[0]), 6u);
    // The confirm locked the cursor, so without this the up press below could not show that the
    // new link works.
    ui_menu_uncommit(menu.get(), 0);
    ui_menu_item_set_links(menu.get(), 6, 2, -1, -1, -1);
    press(menu.get(), 0, UI_PAD_UP);
    EXPECT_EQ(menu->cursor_item[0], 2);
}

// Takes pool sprites until only `left` are free.
void fill_pool(ui_menu_t* m, int left) {
    // The free sprites are counted first and then taken in pool order until the wanted number
    // remains: with 10 free and left at 2, eight are taken. If fewer are free already, nothing is
    // taken.
    int free_count = 0;
    for (sprite_t& s : m->pool) free_count += !(s.flags & SPR_IN_USE);
    for (sprite_t& s : m->pool)
        if (!(s.flags & SPR_IN_USE) && free_count > left) spr_init(&s, 0, ""), --free_count;
}

int pool_in_use(const ui_menu_t* m) {
    int n = 0;
    for (const sprite_t& s : m->pool) n += (s.flags & SPR_IN_USE) != 0;
    return n;
}

// Taking the colour as a reference to four floats makes the compiler reject an array of another
// length.
void expect_color(const sprite_t* s, const float (&rgba)[4], const char* what) {
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s->drawable.color[k], rgba[k]) << what << " component " << k;
}

// The group fills the top four bits and the depth the lower twelve, so group 14 at depth 250 gives
// 0xE0FA. A depth of 4096 or more would spill into the group.
uint16_t layer_of(int group, int depth) { return uint16_t(group << 12 | depth); }

// The menu sprite set (slot 0) with the gauge and tally pictures, and the generated outline font.
class UiMenuContent : public UiMenu {
protected:
    void SetUp() override {
        UiMenu::SetUp();
        const char* content = std::getenv("MF2_CONTENT_DIR");
        ASSERT_NE(content, nullptr);
        // The font is loaded before the change of folder below, so a relative content path still
        // resolves.
        ASSERT_TRUE(font_outline_init((std::string(content) + "/sets/fonts/NotoSansCJKtc-Black.otf").c_str()));
        std::filesystem::create_directories(dir.file("data/sets/t"));
        // The tests read these sizes back: the frame is 400 wide, the fill 380, the cap 24 and the
        // panel 500.
        mf2test::write_file(dir.file("data/sets/t/menu.spr"),
                            fixtures::spr(512, 256, 1,
                                          {{IMG_UI_GAUGE_FRAME, 0, 0, 0, 400, 40, 200, 20},
                                           {IMG_UI_GAUGE_FILL, 0, 0, 40, 380, 30, 190, 15},
                                           {IMG_UI_GAUGE_CAP, 0, 0, 70, 24, 48, 12, 24},
                                           {IMG_UI_TALLY_PANEL, 0, 0, 120, 500, 80, 500, 40}}));
        // The sprite set is looked up relative to the working folder, so the folder has to change
        // before the load.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        spr_set_load(UI_SET_MENU, "t", "menu");
        ASSERT_NE(spr_set_find_image(UI_SET_MENU, IMG_UI_TALLY_PANEL), nullptr);
    }
    void TearDown() override {
        // The base goes first so that the layer's sprites are released before the set and the font
        // they may use. The working folder is restored while the temporary one still exists.
        UiMenu::TearDown();
        spr_set_unload(UI_SET_MENU);
        font_outline_shutdown();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    mf2test::TempDir dir;
    std::string old_cwd = std::filesystem::current_path().string();
};

TEST_F(UiMenuContent, TtfTextMovesLeftByItsLaidOutWidthByAlignment) {
    struct row_t {
        uint8_t align;
        float shift;  // of the laid-out width
    };
    // No alignment bits centre the text, the right bit shifts it by its full width whatever else
    // is set, and the other bits alone leave it in place. A width of 200 at x 1000 would give 900,
    // 800 and 1000.
    const row_t rows[] = {
        {0, 0.5f},
        {FONT_ALIGN_RIGHT, 1.0f},
        {FONT_ALIGN_RIGHT | FONT_ALIGN_LEFT, 1.0f},
        {FONT_ALIGN_RIGHT | FONT_ALIGN_TOP, 1.0f},
        {FONT_ALIGN_RIGHT | FONT_ALIGN_BOTTOM, 1.0f},
        {FONT_ALIGN_LEFT, 0.0f},
        {FONT_ALIGN_LEFT | FONT_ALIGN_BOTTOM, 0.0f},
        {FONT_ALIGN_TOP, 0.0f},
        {FONT_ALIGN_BOTTOM, 0.0f},
    };
    // The width the box must use: the same text at the style's size in another slot.
    font_ttf_layout(5, "Marrowfield", 40, 600);
    const float width = font_ttf_text_width(5);
    // If the text had no width, every row would expect the same x and the alignment would go
    // untested.
    ASSERT_GT(width, 150.0f);
    for (const row_t& r : rows) {
        SCOPED_TRACE(int(r.align));
        ui_menu_reset(menu.get());
        const ui_text_style_t style = {0, 40, 0, r.align, 0, 7};
        sprite_t* s = ui_menu_add_ttf_text(menu.get(), ui_pack_position(1000, 300), 600, &style, "Marrowfield", 2);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(font_ttf_text_width(2), width);
        EXPECT_FLOAT_EQ(s->x, 1000.0f - r.shift * width);
        EXPECT_FLOAT_EQ(s->y, 300.0f);
        EXPECT_EQ(s->kind, uint32_t(SPR_KIND_TEXT_BOX));
        EXPECT_EQ(s->layer, layer_of(14, 250));
        EXPECT_EQ(s->box.pixel_size, 40);
        EXPECT_EQ(s->box.max_width, 600);
        expect_color(s, spr_color_presets[7], "preset");
        // The sprite draws from the slot's own vertices and texture, so laying out another text in
        // slot 2 would change what this box shows.
        EXPECT_EQ(s->drawable.geometry.vertices, font_ttf_slot(2)->vertices);
        EXPECT_EQ(s->drawable.texture[0], font_ttf_texture(2));
    }
}

TEST_F(UiMenuContent, TtfTextWidthIsCappedSizedByStyleAndPooled) {
    // Wider than its box: the shift is the capped width, not the text's own.
    const ui_text_style_t right = {0, 40, 0, FONT_ALIGN_RIGHT, 0, 3};
    sprite_t* s = ui_menu_add_ttf_text(menu.get(), ui_pack_position(1000, 300), 100, &right, "Marrowfield two", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(font_ttf_text_width(0), 100);
    EXPECT_FLOAT_EQ(s->x, 900.0f);
    // No style: size 64, centred.
    font_ttf_layout(5, "Marrowfield", 64, 1000);
    float w64 = font_ttf_text_width(5);
    s = ui_menu_add_ttf_text(menu.get(), ui_pack_position(-200, -50), 1000, nullptr, "Marrowfield", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->box.pixel_size, 64);
    EXPECT_FLOAT_EQ(s->x, -200.0f - w64 / 2);
    EXPECT_FLOAT_EQ(s->y, -50.0f);
    // A popup's text box is in group 15.
    static ui_menu_t popup;
    ui_popup_init(&popup, nullptr, spr_color_presets[3], 0, false);
    s = ui_menu_add_ttf_text(&popup, ui_pack_position(960, 540), 300, &right, "W", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->layer, layer_of(15, 250));
    // Full pool: null, and the slot keeps the text it had.
    fill_pool(menu.get(), 0);
    EXPECT_EQ(ui_menu_add_ttf_text(menu.get(), ui_pack_position(0, 0), 600, &right, "W", 0), nullptr);
    // Slot 0 still reports the capped width of the first text, which shows that a free sprite is
    // sought before the new text is laid out.
    EXPECT_EQ(font_ttf_text_width(0), 100);
}

TEST_F(UiMenuContent, GaugeFrameFillAndCapStackUpwards) {
    // The placement is x, y and depth, and the call moves the depth on. Frame, fill and cap take
    // 300, 301 and 302, and the placement is left at 302, the last depth used, so the next gauge's
    // frame shares it with this cap.
    ui_placement_t at = {400, 500, 300};
    sprite_t* g[3];
    ui_gauge_create(g, menu.get(), &at, 0.25f);
    const uint32_t images[3] = {IMG_UI_GAUGE_FRAME, IMG_UI_GAUGE_FILL, IMG_UI_GAUGE_CAP};
    const float widths[3] = {400, 380, 24};
    const float fill[4] = {1.0f, 0.9f, 0.0f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(g[i], nullptr);
        EXPECT_EQ(g[i]->image.hash, images[i]);
        EXPECT_EQ(g[i]->set_slot, UI_SET_MENU);
        EXPECT_FLOAT_EQ(g[i]->width, widths[i]);
        EXPECT_FLOAT_EQ(g[i]->x, 400.0f);
        EXPECT_FLOAT_EQ(g[i]->y, 500.0f);
        EXPECT_EQ(g[i]->layer, layer_of(14, 300 + i));
        // Only the fill is scaled by the amount: at 0.25 its 380 pixels are drawn 95 wide.
        EXPECT_FLOAT_EQ(g[i]->scale_x, i == 1 ? 0.25f : 1.0f);
        EXPECT_FLOAT_EQ(g[i]->scale_y, 1.0f);
        expect_color(g[i], i == 1 ? fill : spr_color_presets[3], "colour");
    }
    EXPECT_EQ(at.depth, 302);
    EXPECT_EQ(at.x, 400);
    // The next gauge starts at the advanced depth.
    ui_gauge_create(g, menu.get(), &at, 1.0f);
    ASSERT_NE(g[2], nullptr);
    EXPECT_EQ(g[0]->layer, layer_of(14, 302));
    EXPECT_EQ(g[2]->layer, layer_of(14, 304));
    EXPECT_EQ(at.depth, 304);
    // Two free sprites are not enough: nothing is made and the depth stays.
    fill_pool(menu.get(), 2);
    ui_gauge_create(g, menu.get(), &at, 0.5f);
    // The array still held the second gauge's sprites, so these nulls prove that the call writes
    // all three entries even when it makes nothing.
    EXPECT_EQ(g[0], nullptr);
    EXPECT_EQ(g[1], nullptr);
    EXPECT_EQ(g[2], nullptr);
    EXPECT_EQ(pool_in_use(menu.get()), UI_MENU_POOL - 2);
    EXPECT_EQ(at.depth, 304);
}

TEST_F(UiMenuContent, TallyRowsGoDownTheRightEdge) {
    for (int r : {0, 1, 4}) {
        SCOPED_TRACE(r);
        ui_menu_reset(menu.get());
        sprite_t* t[3];
        ui_tally_row_create(t, menu.get(), r, "Passes", "12");
        ASSERT_NE(t[0], nullptr);
        ASSERT_NE(t[1], nullptr);
        ASSERT_NE(t[2], nullptr);
        EXPECT_EQ(t[0]->image.hash, IMG_UI_TALLY_PANEL);
        EXPECT_FLOAT_EQ(t[0]->width, 500.0f);
        EXPECT_FLOAT_EQ(t[0]->x, 1920.0f);
        // Rows are 90 apart, going down from 820, so row 4 lies at 460. Its label is 8 higher at
        // 468 and its value 16 higher at 476.
        EXPECT_FLOAT_EQ(t[0]->y, 820.0f - 90 * r);
        EXPECT_EQ(t[0]->layer, layer_of(14, 200));
        struct text_t {
            const char* text;
            float y;
            uint8_t align;
            int preset;
        };
        const text_t texts[2] = {{"Passes", 828.0f - 90 * r, 10, 7}, {"12", 836.0f - 90 * r, 6, 3}};
        for (int i = 0; i < 2; ++i) {
            const sprite_t* s = t[1 + i];
            EXPECT_EQ(s->kind, uint32_t(SPR_KIND_TEXT));
            EXPECT_STREQ(s->text, texts[i].text);
            EXPECT_EQ(s->text_style.size, 48);
            EXPECT_EQ(s->text_style.font, 0);
            EXPECT_EQ(s->text_style.align, texts[i].align);
            EXPECT_FLOAT_EQ(s->x, 1820.0f);
            EXPECT_FLOAT_EQ(s->y, texts[i].y);
            // The texts lie at depth 250 and the panel at 200, which keeps the panel behind them.
            EXPECT_EQ(s->layer, layer_of(14, 250));
            expect_color(s, spr_color_presets[texts[i].preset], texts[i].text);
        }
    }
    sprite_t* t[3];
    // Row 4's sprites are still in the pool and count as used. With two free, a row needing three
    // must take none, so the pool count stays as it was.
    fill_pool(menu.get(), 2);
    ui_tally_row_create(t, menu.get(), 0, "Passes", "12");
    EXPECT_EQ(t[0], nullptr);
    EXPECT_EQ(t[1], nullptr);
    EXPECT_EQ(t[2], nullptr);
    EXPECT_EQ(pool_in_use(menu.get()), UI_MENU_POOL - 2);
}

}  // namespace
