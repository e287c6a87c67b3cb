// The front-end screens through the screen machine and the menu widget, tick by tick with scripted
// pad words, in an empty working folder (no content, no GL) with a user folder of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/input.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "engine/ui.h"
#include "game/user_folder_fixture.h"
#include "match/match.h"
#include "modes/lesson_howto.h"
#include "modes/lesson_list.h"
#include "modes/menu_char_select.h"
#include "modes/menu_common.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/menu_options.h"
#include "modes/menu_rules.h"
#include "modes/menu_versus.h"
#include "modes/olmenu_screens.h"
#include "platform/sys.h"
#include "support/test_support.h"

namespace {

// Each cue number that the menu code sends through ui_menu_cue lands here in order. The list is
// emptied at set-up, and tests look for a given number in it with std::find.
std::vector<int32_t> fe_cues;
void fe_record_cue(int32_t c) { fe_cues.push_back(c); }
// Choosing the quit item calls fake_quit, which only counts, so the test process keeps running and
// a test can check how often quit was asked for.
int fe_quits = 0;
void fake_quit() { ++fe_quits; }

constexpr uint32_t UP = INPUT_MENU_UP, DOWN = INPUT_MENU_DOWN, FE_LEFT = INPUT_MENU_LEFT, FE_RIGHT = INPUT_MENU_RIGHT,
                   FE_OK = INPUT_CONFIRM, FE_BACK = INPUT_BACK, RANDOM = 0x1000000;

// Fixture that builds a game record by hand and drives it one tick at a time. A test normally
// calls start(), then settle() to get past the fade-in, then press(), and last leave() to learn
// which screen follows.
class FrontEnd : public mf2test::UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        // The working folder belongs to the whole process, so it is remembered before the change
        // and put back in TearDown, or later tests would run in this one's folder.
        previous_dir = std::filesystem::current_path();
        std::filesystem::current_path(empty_dir.path());
        // The record is a plain member with no initial values. Zeroing it gives a null screen,
        // which TearDown tests, and empty pad words, which tick() reads. It has to come before the
        // arena and device fields are filled, or it would wipe them.
        std::memset(&record, 0, sizeof record);
        arena = std::make_unique<uint8_t[]>(kArena);
        mem_arena_init(&record.screen_arena, arena.get(), kArena);
        game = &record;
        record.tick_counter = 1;
        record.device[0] = INPUT_DEVICE_PAD0;
        record.device[1] = INPUT_DEVICE_PAD1;
        // The input state points into the record, so a test that later changes record.device or
        // record.bindings changes what the input code sees, with no further call.
        input_state = {record.device, record.bindings, &record.input_paused, 1, 0, 0};
        input_start(&input_state);
        save_settings_defaults(save_settings_get());
        // sys_platform is global. Setting the flags for each test gives the same menu items on
        // every host and undoes the test that clears cap_quit_item.
        sys_platform.cap_quit_item = 1;
        sys_platform.cap_keyboard_player = 1;
        sys_platform.cap_online_match = 1;
        sys_platform.cap_options_screen = 1;
        gfx_queue_init();
        ui_fade_clear();
        // Both hooks are set before any screen starts, so no cue or quit request from a test goes
        // to the real handlers.
        ui_menu_cue = fe_record_cue;
        menu_main_quit = fake_quit;
        fe_cues.clear();
        fe_quits = 0;
        game_mode_set(GAME_MODE_FRONT_END);
    }
    // Undoes SetUp while the members are still alive: a screen left running is freed before the
    // arena goes, and the input code and the game pointer let go of the record before the fixture
    // is destroyed.
    void TearDown() override {
        if (record.screen) scr_inst_free(record.screen);
        ui_menu_reset(ui_layer());
        ui_layer()->active = 0;
        input_start(nullptr);
        game = nullptr;
        std::filesystem::current_path(previous_dir);
        UserFolderTest::TearDown();
    }
    // One game tick with the three pad words held (pressed = held and not held the tick before).
    void tick(uint32_t p1 = 0, uint32_t p2 = 0, uint32_t keyboard = 0) {
        const uint32_t words[3] = {p1, p2, keyboard};
        for (int i = 0; i < 3; ++i) {
            // pressed must be worked out before held is overwritten, or it would always be 0. With
            // DOWN sent on two ticks in a row, the first gives pressed = DOWN and the second gives
            // pressed = 0.
            record.pads[i].pressed = words[i] & ~record.pads[i].held;
            record.pads[i].held = words[i];
        }
        // The screen steps first and the menu is drawn afterwards, so the drawing shows this
        // tick's state. The counter moves on last, so step and draw see the same tick number.
        scr_step();
        gfx_queue_reset();
        ui_draw_pass();
        ui_fade_draw();
        ++record.tick_counter;
    }
    // A press on one pad: a tick with the word, a tick without.
    void press(int pad, uint32_t word) {
        // Pads 0 and 1 are the players and 2 is the keyboard. The empty second tick releases the
        // button; without it, a repeat of the same word would count as held and not as a new
        // press. One press therefore costs two ticks.
        uint32_t w[3] = {0, 0, 0};
        w[pad] = word;
        tick(w[0], w[1], w[2]);
        tick();
    }
    // The tick after the switch lets the new screen run once, so its data and the mode it sets can
    // be checked straight after start().
    void start(const screen_desc_t* desc) {
        scr_switch_now(desc);
        tick();
    }
    // Ticks without input until the screen finishes; the screen it names.
    const screen_desc_t* leave(int limit = 400) {
        // Stops on the tick that ends the screen, before the next one starts. A null result has
        // two meanings: the screen was still running at the limit, or it ended without naming a
        // successor.
        for (int i = 0; i < limit && record.screen; ++i) tick();
        return record.screen ? nullptr : record.next_screen;
    }
    // The default of 20 ticks has to outlast the fade-in, because menu input is ignored while a
    // fade runs.
    void settle(int ticks = 20) {
        for (int i = 0; i < ticks; ++i) tick();
    }
    // The cast is unchecked: T must be the data type of the screen now running. After leave() has
    // succeeded record.screen is null, so values needed later must be copied out before that.
    template <typename T> T* data() { return static_cast<T*>(record.screen->data); }
    std::string settings_file() { return home.path() + "/Marrowfield 2/" SAVE_SETTINGS_FILE; }

    static constexpr uint64_t kArena = 1 << 20;
    mf2test::TempDir empty_dir;
    std::filesystem::path previous_dir;
    game_record_t record;
    // Backing memory for the screen arena. The record only points to it, so it must outlive any
    // screen, which is why TearDown frees the screen itself.
    std::unique_ptr<uint8_t[]> arena;
    input_state_t input_state;
};

// ---- Main menu and the mode menus ----

TEST_F(FrontEnd, MainMenuItemsLeadWhereTheirTableSays) {
    struct row_t {
        int downs;
        const screen_desc_t* next;
        game_mode_t mode;
        int quits;
    };
    // downs is the position of the item counted from the top. The last row is quit: it names no
    // next screen and must raise the quit count to exactly one.
    const row_t rows[] = {
        {0, &olmenu_connect_screen, GAME_MODE_FRONT_END, 0},
        {1, &menu_arcade_difficulty_screen, GAME_MODE_ARCADE, 0},
        {2, &menu_versus_screen, GAME_MODE_LOCAL, 0},
        {3, &menu_training_screen, GAME_MODE_FRONT_END, 0},
        {4, &menu_options_screen, GAME_MODE_FRONT_END, 0},
        {5, nullptr, GAME_MODE_FRONT_END, 1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.downs);
        // Mode and difficulty are first set to values the main menu must replace, so the two
        // checks after start() cannot pass on leftovers.
        game_mode_set(GAME_MODE_ARCADE);
        match_setup_get()->arcade.difficulty = 2;
        fe_quits = 0;
        start(&menu_main_screen);
        EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END) << "the main menu resets the mode";
        EXPECT_EQ(match_setup_get()->arcade.difficulty, 0) << "and clears the set-up record";
        settle();
        for (int i = 0; i < r.downs; ++i) press(0, DOWN);
        press(0, FE_OK);
        EXPECT_EQ(leave(), r.next);
        EXPECT_EQ(game_mode_get(), r.mode);
        EXPECT_EQ(fe_quits, r.quits);
    }
}

TEST_F(FrontEnd, WithoutTheQuitFlagTheCursorStopsAtOptions) {
    sys_platform.cap_quit_item = 0;
    start(&menu_main_screen);
    settle();
    // Without quit there are five items, 0 to 4. Eight moves down would end on item 3 if the
    // cursor wrapped, so ending on options shows that it stops at the bottom.
    for (int i = 0; i < 8; ++i) press(0, DOWN);
    EXPECT_EQ(ui_layer()->cursor_item[0], MENU_MAIN_OPTIONS);
    EXPECT_EQ(ui_layer()->items[MENU_MAIN_QUIT].kind, UI_ITEM_NONE);
}

TEST_F(FrontEnd, AConfirmInsideTheFadeInDoesNothingOneOnTheNextTickIsActedOn) {
    start(&menu_main_screen);
    ASSERT_TRUE(ui_fade_busy());
    // This confirm falls inside the fade and must be dropped, not kept for later: choice is still
    // -1 once the fade is over.
    press(0, FE_OK);
    while (ui_fade_busy()) tick();
    EXPECT_EQ(data<menu_main_t>()->choice, -1) << "no menu input while a fade runs";
    // A single tick, not press(), so that choice can be checked on the tick of the confirm and the
    // state change one tick after it.
    tick(FE_OK);
    EXPECT_EQ(data<menu_main_t>()->choice, 0);
    tick();
    EXPECT_EQ(data<menu_main_t>()->state, 2) << "the fade-out starts";
}

TEST_F(FrontEnd, BackFromTheDifficultyMenuReachesTheMainMenuWhichClearsTheArcadeMode) {
    game_mode_set(GAME_MODE_ARCADE);
    start(&menu_arcade_difficulty_screen);
    settle();
    press(0, FE_BACK);
    ASSERT_EQ(leave(), &menu_main_screen);
    EXPECT_EQ(game_mode_get(), GAME_MODE_ARCADE) << "until the main menu starts";
    // leave() ended with the main menu only named as next. This tick starts it, and that start is
    // what resets the mode.
    tick();
    EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END);

    game_mode_set(GAME_MODE_ARCADE);
    start(&menu_arcade_difficulty_screen);
    settle();
    press(0, DOWN);
    press(0, DOWN);
    press(0, FE_OK);
    ASSERT_EQ(leave(), &menu_char_select_screen);
    EXPECT_EQ(match_setup_get()->arcade.difficulty, 2);
    EXPECT_EQ(record.side_control[0], GAME_SIDE_HUMAN);
    EXPECT_EQ(record.side_control[1], GAME_SIDE_COMPUTER);
}

TEST_F(FrontEnd, ThePadThatConfirmsTrainingOrTheComputerMatchPlays) {
    struct row_t {
        const screen_desc_t* menu;
        int downs;
        int pad;
        const screen_desc_t* next;
        game_mode_t mode;
        int32_t side0, side1;
    };
    // In most rows the confirming pad's side becomes human and the other the computer. The first
    // item of either menu makes both sides human whichever pad confirms.
    const row_t rows[] = {
        {&menu_training_screen, 2, 1, &menu_char_select_screen, GAME_MODE_TRAINING, GAME_SIDE_COMPUTER, GAME_SIDE_HUMAN},
        {&menu_training_screen, 2, 0, &menu_char_select_screen, GAME_MODE_TRAINING, GAME_SIDE_HUMAN, GAME_SIDE_COMPUTER},
        {&menu_training_screen, 1, 1, &lesson_list_screen, GAME_MODE_LOCAL, GAME_SIDE_COMPUTER, GAME_SIDE_HUMAN},
        {&menu_training_screen, 0, 1, &lesson_howto_screen, GAME_MODE_LOCAL, GAME_SIDE_HUMAN, GAME_SIDE_HUMAN},
        {&menu_versus_screen, 1, 1, &menu_rules_screen, GAME_MODE_LOCAL, GAME_SIDE_COMPUTER, GAME_SIDE_HUMAN},
        {&menu_versus_screen, 1, 0, &menu_rules_screen, GAME_MODE_LOCAL, GAME_SIDE_HUMAN, GAME_SIDE_COMPUTER},
        {&menu_versus_screen, 0, 1, &menu_rules_screen, GAME_MODE_LOCAL, GAME_SIDE_HUMAN, GAME_SIDE_HUMAN},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.menu == &menu_versus_screen ? "versus " : "training ") << r.downs << " pad " << r.pad);
        // No row expects GAME_SIDE_REMOTE, so a menu that left a side untouched would fail the
        // checks below.
        record.side_control[0] = record.side_control[1] = GAME_SIDE_REMOTE;
        start(r.menu);
        settle();
        for (int i = 0; i < r.downs; ++i) press(r.pad, DOWN);
        press(r.pad, FE_OK);
        EXPECT_EQ(leave(), r.next);
        EXPECT_EQ(game_mode_get(), r.mode);
        EXPECT_EQ(record.side_control[0], r.side0);
        EXPECT_EQ(record.side_control[1], r.side1);
    }
}

// With one device the cursor starts on the match against the computer; moved up onto the greyed
// two-player button it cannot confirm it until player 2 has a device.
TEST_F(FrontEnd, TheTwoPlayerButtonIsGreyedWithoutASecondDevice) {
    record.device[1] = INPUT_DEVICE_NONE;
    start(&menu_versus_screen);
    settle();
    EXPECT_EQ(ui_layer()->cursor_item[0], 1) << "the first button it can confirm";
    press(0, UP);
    EXPECT_EQ(ui_layer()->cursor_item[0], 0);
    press(0, FE_OK);
    EXPECT_TRUE(record.screen) << "the greyed button cannot be confirmed";
    // The device is added while the menu is on screen. The tick before the press gives the menu a
    // chance to notice it and enable the button.
    record.device[1] = INPUT_DEVICE_KEYBOARD;  // one pad: player 2 has the keyboard
    tick();
    press(0, FE_OK);
    EXPECT_EQ(leave(), &menu_rules_screen);
    EXPECT_EQ(record.side_control[1], GAME_SIDE_HUMAN) << "two players";
}

TEST_F(FrontEnd, WithOneDeviceTheVersusMenuConfirmsTheMatchAgainstTheComputerAtOnce) {
    record.device[1] = INPUT_DEVICE_NONE;
    start(&menu_versus_screen);
    settle();
    press(0, FE_OK);
    EXPECT_EQ(leave(), &menu_rules_screen);
    EXPECT_EQ(record.side_control[0], GAME_SIDE_HUMAN);
    EXPECT_EQ(record.side_control[1], GAME_SIDE_COMPUTER);
}

// ---- Rules ----

TEST_F(FrontEnd, RulesRowsStoreValuesBackSavesAndDefaultsRestore) {
    // With the computer on side 1 the level row is in play, so the confirm item lies four moves
    // down, after time, points, sets and level.
    record.side_control[1] = GAME_SIDE_COMPUTER;
    game_mode_set(GAME_MODE_LOCAL);
    start(&menu_rules_screen);
    settle();
    press(0, FE_RIGHT);  // 90 -> no limit
    press(0, DOWN);
    press(0, FE_LEFT);   // 15 -> 12
    press(0, DOWN);
    press(0, FE_LEFT);   // 2 -> 1
    press(0, DOWN);
    press(0, FE_RIGHT);  // level 2 -> 3
    press(0, DOWN);
    press(0, FE_OK);
    ASSERT_EQ(leave(), &menu_char_select_screen);
    // 255 is the stored form of no time limit. The level counts from 0 in the record, so level 3
    // on the screen is 2 here.
    EXPECT_EQ(record.rules.time_limit, 255);
    EXPECT_EQ(record.rules.points, 12);
    EXPECT_EQ(record.rules.sets, 1);
    EXPECT_EQ(record.rules.cpu_level, 2);
    const std::string saved = mf2test::read_file(settings_file());
    ASSERT_EQ(saved.size(), size_t(SAVE_SETTINGS_SIZE));
    // Bytes 15 to 18 of the file hold the position in each row, not the value: 4 is no limit, 0 is
    // 12 points, 0 is 1 set and 2 is level 3.
    EXPECT_EQ(std::vector<int>(saved.begin() + 15, saved.begin() + 19), (std::vector<int>{4, 0, 0, 2}));

    // Back still saves a change; menu action 8 gives the defaults.
    start(&menu_rules_screen);
    settle();
    press(0, RANDOM);
    press(0, FE_BACK);
    ASSERT_EQ(leave(), &menu_main_screen);
    const std::string back = mf2test::read_file(settings_file());
    // The defaults as row positions: 3 is 90 seconds, 1 is 15 points, 1 is 2 sets and 1 is level
    // 2.
    EXPECT_EQ(std::vector<int>(back.begin() + 15, back.begin() + 19), (std::vector<int>{3, 1, 1, 1}));
}

TEST_F(FrontEnd, AStoredRulesIndexOutsideItsRowReadsAsItsDefault) {
    struct row_t {
        uint8_t stored[4];
        uint8_t time, points, sets, level;
    };
    // The rows have 5, 3, 3 and 8 choices. The second case is one past the end of each, so all
    // four fall back to their defaults; the third is the last valid position of each and must be
    // kept.
    const row_t rows[] = {
        {{200, 1, 1, 1}, 90, 15, 2, 1},
        {{5, 3, 3, 8}, 90, 15, 2, 1},
        {{4, 2, 2, 7}, 255, 21, 3, 7},
        {{0, 0, 0, 0}, 15, 12, 1, 0},
    };
    record.side_control[1] = GAME_SIDE_COMPUTER;
    for (const row_t& r : rows) {
        SCOPED_TRACE(int(r.stored[0]));
        // The indices go straight into the live settings before the screen starts, so the screen
        // meets bad values without a file being read.
        std::memcpy(save_settings_get()->rules, r.stored, 4);
        start(&menu_rules_screen);
        settle();
        for (int i = 0; i < 4; ++i) press(0, DOWN);
        press(0, FE_OK);
        ASSERT_EQ(leave(), &menu_char_select_screen);
        EXPECT_EQ(record.rules.time_limit, r.time);
        EXPECT_EQ(record.rules.points, r.points);
        EXPECT_EQ(record.rules.sets, r.sets);
        EXPECT_EQ(record.rules.cpu_level, r.level);
    }
    // Arguments are the stored index, the number of choices and the default. 200 is outside 0 to 4
    // and gives 3, while 4 is the last valid index and stays.
    EXPECT_EQ(save_settings_choice(200, 5, 3), 3);
    EXPECT_EQ(save_settings_choice(4, 5, 3), 4);
}

// ---- Character select ----

void versus_sides(game_record_t& r, int32_t s0, int32_t s1) {
    // Character select takes its behaviour from the mode and the two side controls, so these must
    // be set before the screen starts.
    game_mode_set(GAME_MODE_LOCAL);
    r.side_control[0] = s0;
    r.side_control[1] = s1;
}

TEST_F(FrontEnd, TheRevealComesOnTheMoveThatReachesFourHundredNeverWithMovesTwelveTicksApart) {
    // Gaps of 1, 5 and 10 ticks between moves must reach the reveal, and 12 and 20 must not, even
    // though 6000 ticks leave room for 500 and 300 moves.
    for (int gap : {1, 5, 10, 12, 20}) {
        SCOPED_TRACE(gap);
        versus_sides(record, GAME_SIDE_HUMAN, GAME_SIDE_HUMAN);
        start(&menu_char_select_screen);
        auto* d = data<menu_char_select_t>();
        d->reveal = 0;
        int moves = 0, revealed_at = -1;
        for (int t = 0; t < 6000 && revealed_at < 0; ++t) {
            const bool move = t % gap == 0;
            const uint16_t before = d->reveal;
            // Up and down alternate so that each move is a new press even at a gap of 1, where no
            // empty tick lies between; the same word twice would count as held.
            tick(move ? ((moves & 1) ? UP : DOWN) : 0);
            if (move) ++moves;
            if (d->extra_shown) {
                revealed_at = moves;
                EXPECT_TRUE(move) << "only a move reveals";
                // The two checks pin down the crossing: the counter was below the threshold before
                // this move, and one more step is enough to reach it.
                EXPECT_GE(before + MENU_CHAR_REVEAL_STEP - 1, MENU_CHAR_REVEAL_AT - 1);
                EXPECT_LT(before, MENU_CHAR_REVEAL_AT);
            }
        }
        if (gap >= 11)
            EXPECT_EQ(revealed_at, -1);
        else
            EXPECT_GT(revealed_at, 36);
    }
}

TEST_F(FrontEnd, AfterTheRevealRightFromTheRightColumnReachesTheExtraCell) {
    versus_sides(record, GAME_SIDE_HUMAN, GAME_SIDE_HUMAN);
    start(&menu_char_select_screen);
    for (int i = 0; i < 50 && !data<menu_char_select_t>()->extra_shown; ++i) tick(i & 1 ? UP : DOWN);
    ASSERT_TRUE(data<menu_char_select_t>()->extra_shown);
    EXPECT_NE(std::find(fe_cues.begin(), fe_cues.end(), 174), fe_cues.end()) << "the reveal cue";
    // The grid has two columns, so the odd cells form the right one. Link 3 is the one to the
    // right, and after the reveal it leads from each of them to the extra cell.
    for (int cell : {1, 3, 5, 7, 9, 11}) EXPECT_EQ(ui_layer()->items[cell].links[3], MENU_CHAR_EXTRA_CELL) << cell;
}

TEST_F(FrontEnd, RandomMovesNeverRepeatTheCellNorReachTheExtraCellBeforeTheReveal) {
    // The seeds start at 1 and stay below 65536, so none is zero and all fit in 16 bits.
    for (uint32_t seed = 1; seed < 65536; seed += 97) {
        rnd_lfsr_t state = static_cast<rnd_lfsr_t>(seed);
        int32_t cell = int32_t(seed % 12);
        for (int i = 0; i < 50; ++i) {
            // A count of 12 keeps the draw to the normal cells, and 13 in the second loop lets in
            // the extra one. Each result becomes the next current cell, so the no-repeat rule is
            // tested along a chain of moves.
            const int32_t next = menu_random_cell(&state, cell, 12);
            ASSERT_NE(next, cell) << seed;
            ASSERT_GE(next, 0);
            ASSERT_LT(next, 12) << seed;
            cell = next;
        }
        for (int i = 0; i < 50; ++i) {
            const int32_t next = menu_random_cell(&state, cell, 13);
            ASSERT_NE(next, cell) << seed;
            ASSERT_LT(next, 13);
            cell = next;
        }
    }
}

TEST_F(FrontEnd, CharacterThreeWithLeftHeldIsTheAlternateWithItsVoice) {
    for (bool left : {false, true}) {
        SCOPED_TRACE(left);
        versus_sides(record, GAME_SIDE_HUMAN, GAME_SIDE_HUMAN);
        start(&menu_char_select_screen);
        settle();
        press(0, DOWN);  // cell 2: character 3
        fe_cues.clear();
        // Left goes down one tick early, so on the confirm tick it is held but not newly pressed,
        // and confirm is the only new press.
        tick(left ? FE_LEFT : 0);
        tick(left ? (FE_LEFT | FE_OK) : FE_OK);
        tick();
        const menu_char_side_t& s = data<menu_char_select_t>()->sides[0];
        EXPECT_EQ(s.picked, left ? 11 : 3);
        EXPECT_EQ(s.shown, left ? 11 : 3) << "portrait, plate and name follow";
        // Voice cues are spaced 17 apart per character, with the select voice at offset 12:
        // character 3 gives 63 and the alternate, 11, gives 199.
        EXPECT_NE(std::find(fe_cues.begin(), fe_cues.end(), 17 * (left ? 11 : 3) + 12), fe_cues.end()) << "the select voice";
    }
}

TEST_F(FrontEnd, AgainstTheComputerThePickingPadThenPicksForTheComputer) {
    struct row_t {
        game_mode_t mode;
        int32_t s0, s1;
        int pad;
        int32_t first, second;  // the sides in pick order
    };
    const row_t rows[] = {
        {GAME_MODE_LOCAL, GAME_SIDE_HUMAN, GAME_SIDE_COMPUTER, 0, 0, 1},
        {GAME_MODE_TRAINING, GAME_SIDE_COMPUTER, GAME_SIDE_HUMAN, 1, 1, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.pad);
        game_mode_set(r.mode);
        record.side_control[0] = r.s0;
        record.side_control[1] = r.s1;
        start(&menu_char_select_screen);
        settle();
        const uint32_t other_pad = 1 - r.pad;
        // The pad on the computer's side must not be able to pick for either side, neither at the
        // start nor for its own.
        press(int(other_pad), FE_OK);
        EXPECT_FALSE(data<menu_char_select_t>()->has_picked[0] || data<menu_char_select_t>()->has_picked[1]);
        press(r.pad, FE_OK);
        EXPECT_TRUE(data<menu_char_select_t>()->has_picked[r.first]);
        press(r.pad, DOWN);
        press(r.pad, FE_OK);
        EXPECT_TRUE(data<menu_char_select_t>()->has_picked[r.second]);
        // The picks are copied before leave(), because the screen's data cannot be reached once
        // the screen has ended.
        const int32_t picked_first = data<menu_char_select_t>()->sides[r.first].picked;
        const int32_t picked_second = data<menu_char_select_t>()->sides[r.second].picked;
        EXPECT_EQ(leave(), &menu_court_select_screen);
        EXPECT_EQ(record.character[r.first], picked_first);
        EXPECT_EQ(record.character[r.second], picked_second);
        // The computer's cursor starts on the cell with its side's number, and one move down adds
        // 2 in the two-column grid: side 1 goes from cell 1 to 3, side 0 from cell 0 to 2.
        EXPECT_EQ(picked_second, menu_char_cell_character[r.second + 2]) << "moved down from the computer's own cell";
    }
}

TEST_F(FrontEnd, BackFromCharacterSelectByMode) {
    struct row_t {
        game_mode_t mode;
        const screen_desc_t* next;
    };
    // In a local match back goes to the versus menu and skips the rules screen that came before
    // character select.
    for (const row_t& r : {row_t{GAME_MODE_LOCAL, &menu_versus_screen}, row_t{GAME_MODE_TRAINING, &menu_training_screen},
                           row_t{GAME_MODE_ARCADE, &menu_main_screen}}) {
        game_mode_set(r.mode);
        record.side_control[0] = GAME_SIDE_HUMAN;
        record.side_control[1] = GAME_SIDE_COMPUTER;
        start(&menu_char_select_screen);
        settle();
        press(0, FE_BACK);
        EXPECT_EQ(leave(), r.next) << r.mode;
    }
}

TEST_F(FrontEnd, StatBarStepsByFourFarFromItsTargetThenByOne) {
    sprite_t bar;
    std::memset(&bar, 0, sizeof bar);
    menu_stat_bar_setup(&bar, 0, 0);
    // Word 1 is the target and word 0 the length shown. At 8 there are 12 to go and the bar still
    // jumps by 4; at 12 there are 8 to go and it moves by 1, so after six ticks it is at 15, still
    // short of 20.
    bar.owner_word[1] = 20;
    std::vector<int32_t> shown;
    for (int i = 0; i < 6; ++i) {
        menu_stat_bar_update(&bar, 1, 0);
        shown.push_back(bar.owner_word[0]);
    }
    EXPECT_EQ(shown, (std::vector<int32_t>{4, 8, 12, 13, 14, 15}));
}

// ---- Court select ----

TEST_F(FrontEnd, CourtLinksWrapEveryRowAndBetweenFirstAndLastRows) {
    // The court grid row by row, with -1 filling the shorter rows. The links of a cell are in the
    // order up, down, left, right.
    const int rows[3][5] = {{0, 1, 2, 3, 4}, {5, 6, 7, -1, -1}, {8, 9, -1, -1, -1}};
    for (const auto& row : rows) {
        int n = 0;
        while (n < 5 && row[n] >= 0) ++n;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(menu_court_cell_links[row[i]][3], row[(i + 1) % n]) << row[i];
            // Adding n before taking 1 away keeps the index from going negative: for cell 5, i is
            // 0 and n is 3, so its left neighbour is row[2], which is cell 7.
            EXPECT_EQ(menu_court_cell_links[row[i]][2], row[(i + n - 1) % n]) << row[i];
        }
    }
    for (int c = 0; c < 5; ++c) EXPECT_GE(menu_court_cell_links[c][0], 8) << "up from the first row is the last";
    for (int c = 8; c < 10; ++c) EXPECT_LT(menu_court_cell_links[c][1], 5) << "down from the last row is the first";
    // A set drops duplicates, so a court listed for two cells would leave fewer than ten entries.
    // Court 5 has no cell.
    std::set<int32_t> courts(menu_court_cell_court, menu_court_cell_court + MENU_COURT_CELLS);
    EXPECT_EQ(courts, (std::set<int32_t>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10}));
}

TEST_F(FrontEnd, PreviewSlidesThenSwaysWithoutAJump) {
    sprite_t s;
    std::memset(&s, 0, sizeof s);
    menu_court_preview_restart(&s);
    std::vector<int32_t> x;
    for (int i = 0; i < 10; ++i) {
        // The callback is run by hand, without the engine, and word 0 is the horizontal offset
        // after each tick.
        s.callback(&s, 1, 0);
        x.push_back(s.owner_word[0]);
    }
    // Seven ticks of 32 each carry the picture from -96 to 96. The sway then takes over at 127,
    // about one more step along, which is why no jump shows.
    EXPECT_EQ(std::vector<int32_t>(x.begin(), x.begin() + 7), (std::vector<int32_t>{-96, -64, -32, 0, 32, 64, 96}));
    // The sway's k-th tick: 128 cos(45 (k + 1) units), just below 128 and falling.
    EXPECT_EQ(x[7], 127);
    EXPECT_LE(x[8], x[7]);
    EXPECT_LE(x[9], x[8]);
    EXPECT_GE(x[9], 126);
}

TEST_F(FrontEnd, EitherPadConfirmsTheCourtAndBackLeavesWithoutThePause) {
    versus_sides(record, GAME_SIDE_HUMAN, GAME_SIDE_HUMAN);
    start(&menu_court_select_screen);
    settle();
    press(1, FE_RIGHT);
    press(1, FE_OK);
    EXPECT_EQ(data<menu_court_select_t>()->choice, 4);
    press(0, FE_OK);
    EXPECT_EQ(data<menu_court_select_t>()->choice, 4) << "a second confirm changes nothing";
    // Counted by hand, since leave() does not report how long it took. The presses above have
    // already used a few ticks after the confirm, so the whole wait is longer than this count.
    int ticks = 0;
    while (record.screen && ticks < 200) tick(), ++ticks;
    EXPECT_EQ(record.next_screen, &match_versus_screen);
    EXPECT_EQ(record.court, 4);
    // At least 74 ticks after a confirm against fewer than 24 after back: the difference is the
    // pause that back must skip.
    EXPECT_GE(ticks, 58 + 16);

    start(&menu_court_select_screen);
    settle();
    press(0, FE_BACK);
    ticks = 0;
    while (record.screen && ticks < 200) tick(), ++ticks;
    EXPECT_EQ(record.next_screen, &menu_char_select_screen);
    EXPECT_LT(ticks, 24) << "no one-second pause after back";
}

// ---- Options ----

TEST_F(FrontEnd, KeyboardRebindSwapsAndUntouchedOptionsWriteNothing) {
    save_settings_apply(save_settings_get());
    ASSERT_TRUE(save_settings_write());
    const std::string before = mf2test::read_file(settings_file());
    // Equal bytes alone would not show a needless save, because rewriting the same settings gives
    // the same file. The write time is compared as well.
    const auto stamp = std::filesystem::last_write_time(settings_file());
    start(&menu_options_screen);
    settle();
    press(0, DOWN);
    press(0, UP);
    press(0, FE_BACK);
    ASSERT_EQ(leave(), &menu_main_screen);
    EXPECT_EQ(mf2test::read_file(settings_file()), before);
    EXPECT_EQ(std::filesystem::last_write_time(settings_file()), stamp);

    // Keyboard page, row 1 (action 15) rebound to action 10's key.
    start(&menu_options_screen);
    settle();
    press(0, DOWN);
    press(0, DOWN);
    press(0, FE_OK);
    settle(3);
    press(0, DOWN);
    press(0, FE_OK);
    settle(2);
    // last_raw is where the waiting page finds the raw code of a key. The test puts the code there
    // for one tick and then sets -1, no key, so the press is not taken twice.
    record.bindings[INPUT_REC_KEYBOARD].last_raw = input_binding_get(INPUT_DEVICE_KEYBOARD, 10);
    tick();
    record.bindings[INPUT_REC_KEYBOARD].last_raw = -1;
    settle(2);
    EXPECT_NE(std::find(fe_cues.begin(), fe_cues.end(), 345), fe_cues.end());
    // The first back closes the keyboard page and the second leaves the options screen; the file
    // is read only after that.
    press(0, FE_BACK);
    settle(2);
    press(0, FE_BACK);
    ASSERT_EQ(leave(), &menu_main_screen);
    const std::string after = mf2test::read_file(settings_file());
    ASSERT_EQ(after.size(), size_t(SAVE_SETTINGS_SIZE));
    // The two bytes are the slots of the swapped pair. Both are checked because the action that
    // owned the key must receive the old one in exchange.
    EXPECT_EQ(uint8_t(after[39]), 59);
    EXPECT_EQ(uint8_t(after[43]), 43);
}

TEST_F(FrontEnd, BackWhileWaitingForAPadButtonKeepsTheBindings) {
    start(&menu_options_screen);
    settle();
    press(0, DOWN);
    press(0, FE_OK);
    settle(3);
    const std::string before(reinterpret_cast<const char*>(save_settings_get()->pad_buttons), 10);
    press(0, FE_OK);  // wait on row 0 of side 0
    settle(2);
    // Back only ends the wait and leaves the page open on the same row, which is why the next
    // confirm starts waiting again.
    press(0, FE_BACK);
    settle(2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(save_settings_get()->pad_buttons), 10), before);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD0, 14), 4);

    press(0, FE_OK);  // wait again; pad 0's B (raw 5) is taken and swapped with action 15's
    settle(2);
    record.bindings[INPUT_REC_PAD0].last_raw = 5;
    tick();
    record.bindings[INPUT_REC_PAD0].last_raw = -1;
    // Before the press action 14 had raw 4 and action 15 raw 5. Taking 5 for action 14 hands 4 to
    // action 15, and the live binding and the stored settings must agree on it.
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD0, 14), 5);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD0, 15), 4);
    EXPECT_EQ(save_settings_get()->pad_buttons[0][0], 5);
    EXPECT_EQ(save_settings_get()->pad_buttons[0][1], 4);
}

TEST_F(FrontEnd, GamePageVisitWritesAndNoPadGreysTheGamepadItem) {
    record.device[0] = record.device[1] = INPUT_DEVICE_NONE;
    start(&menu_options_screen);
    settle();
    EXPECT_TRUE(ui_layer()->items[1].state & UI_ITEM_DISABLED);
    // With no pads, the keyboard word, pad 2 here, still drives the menu.
    press(2, DOWN);
    press(2, FE_OK);
    tick();
    press(2, FE_BACK);  // back on whatever page opened (none for the greyed item)
    settle(2);
    // Removing the file first means that its presence at the end can only come from the second
    // visit. If there is no file, remove() just returns false.
    std::filesystem::remove(settings_file());
    start(&menu_options_screen);
    settle();
    // The game page is the fourth item. tick() writes the pad words directly, so pad 0 works here
    // even though no device is assigned to either side.
    for (int i = 0; i < 3; ++i) press(0, DOWN);
    press(0, FE_OK);
    settle(3);
    press(0, FE_BACK);
    settle(2);
    press(0, FE_BACK);
    ASSERT_EQ(leave(), &menu_main_screen);
    // No value was changed on the page, so opening it is enough to cause a save, unlike moving the
    // cursor on the main options list.
    EXPECT_TRUE(std::filesystem::exists(settings_file())) << "visiting the game page writes Settings.bin";
}

}  // namespace
