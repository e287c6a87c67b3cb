// The menu widget driven by scripted pressed words: navigation, value steps with their cue and
// event, cursors and pads, popups over the interface layer, and the draw pass's input rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"

namespace {

std::vector<uint64_t> events;
std::vector<int32_t> cues;
void record_event(ui_menu_t*, uint64_t e, void*) { events.push_back(e); }
void record_cue(int32_t c) { cues.push_back(c); }

class UiMenu : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&record, 0, sizeof record);
        game = &record;
        record.device[0] = INPUT_DEVICE_PAD0;
        record.device[1] = INPUT_DEVICE_PAD1;
        gfx_queue_init();
        gfx_queue_reset();
        ui_fade_clear();
        ui_menu_cue = record_cue;
        menu = std::make_unique<ui_menu_t>();
        std::memset(menu.get(), 0, sizeof *menu);
        ui_menu_reset(menu.get());
        menu->callback = record_event;
        menu->fresh = 0;
        events.clear();
        cues.clear();
    }
    void TearDown() override {
        ui_menu_reset(ui_layer());
        ui_layer()->active = 0;
        game = nullptr;
    }
    // Presses a word on a pad (0 = player 1, 1 = player 2, 2 = keyboard) for one input pass.
    void press(ui_menu_t* m, int pad, uint32_t word) {
        std::memset(record.pads, 0, sizeof record.pads);
        record.pads[pad].pressed = word;
        ui_menu_input(m);
        std::memset(record.pads, 0, sizeof record.pads);
    }
    // One draw pass of the frame composition with a word pressed on player 1's pad.
    void frame(uint32_t word) {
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
    for (int i = 0; i < 3; ++i) ui_menu_add_button(m, i, ui_pack_position(960, int16_t(700 - 100 * i)), nullptr, nullptr, nullptr, "b");
    ui_choice_t choice = {"c", 3, 0, 0};
    ui_menu_add_choice(m, 3, ui_pack_position(960, 400), nullptr, &choice, nullptr);
    ui_menu_add_spinner(m, 4, ui_pack_position(1200, 400), nullptr);
}

TEST_F(UiMenu, DefaultLinksChainItemsInOrder) {
    build_column(menu.get());
    const int8_t expected[5][4] = {
        {-1, 1, -1, -1}, {0, 2, -1, -1}, {1, 3, -1, -1}, {2, -1, -2, 4}, {-3, -2, 3, -1},
    };
    for (int i = 0; i < 5; ++i)
        for (int d = 0; d < 4; ++d) EXPECT_EQ(menu->items[i].links[d], expected[i][d]) << "item " << i << " link " << d;
    EXPECT_EQ(menu->last_item, 4);
    EXPECT_EQ(menu->items[4].value_count, 10);
    EXPECT_EQ(menu->items[4].value, 0);
    EXPECT_EQ(menu->items[3].value, 255);
}

TEST_F(UiMenu, ScriptedWordsMoveStepAndConfirm) {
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
        ui_menu_reset(menu.get());
        menu->callback = record_event;
        menu->fresh = 0;
        build_column(menu.get());
        ui_menu_item_set_links(menu.get(), 3, 2, -1, UI_LINK_VALUE_DOWN, UI_LINK_VALUE_UP);  // right steps the value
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
            if (r.events[i] == UI_EVENT_VALUE || r.events[i] == UI_EVENT_MOVED || r.events[i] == UI_EVENT_CONFIRMED) {
                EXPECT_EQ(ui_event_item(events[i]), uint32_t(r.item_after));
                EXPECT_EQ(ui_event_cursor(events[i]), 0u);
            }
        }
        EXPECT_EQ(cues, r.cues);
        if (r.flashed_arrow >= 0) {
            ui_menu_item_t& it = menu->items[r.item_after];
            ui_menu_item_refresh(&it);
            EXPECT_NE(it.sprites[UI_SPR_ARROW0 + r.flashed_arrow]->callback, nullptr) << "flashing arrow";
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
    ui_menu_uncommit(menu.get(), 0);
    ui_hint_set(menu.get(), 3, 5, "Back");
    ui_hint_set(menu.get(), 2, 4, "OK");
    ui_hint_set(menu.get(), 4, 8, "More");
    press(menu.get(), 0, UI_PAD_BACK);
    press(menu.get(), 0, UI_PAD_ACTION_8);
    press(menu.get(), 0, UI_PAD_CONFIRM);
    EXPECT_EQ(cues, (std::vector<int32_t>{UI_CUE_BACK, UI_CUE_BACK, UI_CUE_CONFIRM}));
    ui_hint_clear(menu.get(), 3);
    ui_hint_show(menu.get(), 4, 0);
    cues.clear();
    press(menu.get(), 0, UI_PAD_BACK);
    press(menu.get(), 0, UI_PAD_ACTION_8);
    EXPECT_TRUE(cues.empty());
}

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
    ui_menu_select(menu.get(), 1, 2);
    press(menu.get(), 1, UI_PAD_UP);
    EXPECT_EQ(menu->cursor_item[1], 1);
    EXPECT_EQ(menu->cursor_item[0], 1);
    EXPECT_EQ(ui_event_cursor(events.back()), 1u);
    // Binding pad 1 to cursor 1 takes it from cursor 0.
    ui_menu_bind_pad(menu.get(), 1, 1);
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
    EXPECT_EQ(ui_menu_item_value(menu.get(), 4), 9);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(ui_event_cursor(events.back()), 2u);
}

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
    frame(0);  // clears the fresh byte

    static ui_menu_t popup;
    ui_popup_yes_no(layer, &popup, record_event);
    EXPECT_EQ(layer->child, &popup);
    EXPECT_TRUE(ui_is_open());
    EXPECT_EQ(popup.cursor_item[0], 0);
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

TEST_F(UiMenu, NoMenuInputWhileAFadeRuns) {
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    build_column(layer);
    ui_menu_select(layer, 0, 0);
    frame(0);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    for (int i = 0; i < 17; ++i) frame(UI_PAD_DOWN);
    EXPECT_EQ(layer->cursor_item[0], 0);
    frame(UI_PAD_DOWN);
    EXPECT_EQ(layer->cursor_item[0], 1);
}

}  // namespace
