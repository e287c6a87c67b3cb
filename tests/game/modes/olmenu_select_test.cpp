// Online character and court select through the fake peer.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "game/modes/olmenu_fixture.h"

namespace {

using namespace olmenu_fixture;

// Checks online character and court select with a scripted peer at the other place. The fixture
// makes place 0 the local human and place 1 the remote side; a test presses local input or writes
// the peer's pick, flag and ready values, ticks, and compares the cursors, the picks and the
// messages sent. In the peer's arrays the first index is the stage, 0 for characters and 1 for
// courts, and the second is the place. Tests that run several rounds pass through the main menu
// between them and then set the online mode again before the next screen starts.
class OnlineSelect : public OnlineTexts {
protected:
    void SetUp() override {
        OnlineTexts::SetUp();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_get()->online.local_place = 0;
        match_setup_online_get()->online.match_kind = 1;
        game_side_control_set(0, GAME_SIDE_HUMAN);
        game_side_control_set(1, GAME_SIDE_REMOTE);
    }
    menu_char_select_t* select() { return static_cast<menu_char_select_t*>(record->screen->data); }
    int32_t remote_cursor() const { return ui_layer()->cursor_item[1]; }
    // A press of `word` in the frame words `words` picks (bit 0 player 1's, 1 player 2's, 2 the
    // keyboard's), released on the next tick.
    void press_in(uint32_t words, uint32_t word) {
        // The same word can reach several players' frame words at once: words 5 puts it into
        // player 1's and the keyboard's, words 4 into the keyboard's alone. This is how one key on
        // a keyboard that belongs to player 1 arrives twice in a frame.
        input_frame_t frame = {{words & 1 ? word : 0, words & 2 ? word : 0, words & 4 ? word : 0}};
        game_tick(&memory, &frame);
        gfx_queue_reset();
        tick();
    }
};

// Online the player at this program moves and picks with whatever it plays on: player 1's device,
// or the keyboard when that is player 2's device or no player's; the other place's cursor moves
// only by its messages.
TEST_F(OnlineSelect, TheLocalPlayerPicksWithItsDeviceOrTheKeyboard) {
    constexpr int32_t KB = INPUT_DEVICE_KEYBOARD, PAD0 = INPUT_DEVICE_PAD0, PAD1 = INPUT_DEVICE_PAD1;
    struct row_t {
        const char* what;
        int32_t devices[2];
        uint32_t words;  // the frame words a press of that device reaches
    };
    const row_t rows[] = {
        {"player 1 on the keyboard", {KB, INPUT_DEVICE_NONE}, 1 | 4},
        {"player 1's gamepad", {PAD0, KB}, 1},
        {"the keyboard as player 2's device", {PAD0, KB}, 2 | 4},
        {"the keyboard as no player's device", {PAD0, PAD1}, 4},
    };
    for (const row_t& r : rows) {
        for (int32_t place : {0, 1}) {
            // Four devices at two places make eight rounds. Resetting the fake also empties its
            // call log, which lets the check below expect exactly one pick message per round.
            fake_svc::install();
            fake_svc::set(SLOT_STATE, 4);
            game_mode_set(GAME_MODE_ONLINE);
            match_setup_online_get()->online.local_place = place;
            fake_svc::fake.local_place = place;
            game_side_control_set(place, GAME_SIDE_HUMAN);
            game_side_control_set(1 - place, GAME_SIDE_REMOTE);
            record->device[0] = r.devices[0];
            record->device[1] = r.devices[1];
            start(&menu_char_select_screen);
            ticks(20);
            press_in(r.words, DOWN);
            // A cursor starts on the cell with its place's number, and DOWN adds 2 because a row
            // has two cells: place 0 goes from 0 to 2, place 1 from 1 to 3. The other cursor must
            // still be on its starting cell.
            EXPECT_EQ(ui_layer()->cursor_item[place], place + 2) << r.what << ", place " << place;
            EXPECT_EQ(ui_layer()->cursor_item[1 - place], 1 - place) << r.what << ", place " << place;
            press_in(r.words, OK);
            EXPECT_EQ(select()->sides[place].picked, menu_char_cell_character[place + 2]) << r.what << ", place " << place;
            EXPECT_EQ(select()->has_picked[1 - place], 0) << r.what << ", place " << place;
            // With words 1 | 4 the confirm arrives through two frame words in one tick, so this
            // count also shows that the pick is not sent twice.
            EXPECT_EQ(fake_svc::count(136), 1) << r.what << ", place " << place << ": the pick goes out once";
            scr_switch_now(&menu_main_screen);
            tick();
        }
    }
}

TEST_F(OnlineSelect, InitCallsAndTheRemoteAlternatePick) {
    fake_svc::set(112, 0);
    start(&menu_char_select_screen);
    EXPECT_EQ(fake_svc::count(37), 1);
    ASSERT_EQ(fake_svc::count(116), 1);
    EXPECT_EQ(fake_svc::calls_of(116)[0].args[0], 1);
    ASSERT_EQ(fake_svc::count(139), 1) << "not the host: the cancel message";
    EXPECT_EQ(fake_svc::calls_of(139)[0].args[0], 0);
    ticks(20);
    fake_svc::fake.peer.pick[0][1] = 15;  // the alternate of cell 2
    tick();
    EXPECT_EQ(remote_cursor(), 2);
    // The flag turns the peer's cursor position into a pick. The value 15 put the cursor on cell
    // 2, but the picked character is 11, the alternate, and not the 3 that cell 2 gives without
    // it.
    fake_svc::fake.peer.flag[0][1] = 1;
    tick();
    EXPECT_EQ(select()->sides[1].picked, 11);
}

TEST_F(OnlineSelect, ALobbyMatchTellsTheLobbyThatCharacterSelectStarted) {
    for (int32_t kind : {1, 2, 3, 4}) {
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_get()->online.local_place = 0;
        match_setup_online_get()->online.match_kind = kind;
        fake_svc::fake.calls.clear();
        start(&menu_char_select_screen);
        const auto notices = fake_svc::calls_of(SLOT_LOBBY_NOTICE);
        ASSERT_EQ(notices.size(), kind == 4 ? 1u : 0u) << kind;
        if (kind == 4) {
            EXPECT_EQ(notices[0].args[0], 5);
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(OnlineSelect, ValuesOutsideTheTableLeaveTheRemoteCursor) {
    start(&menu_char_select_screen);
    ticks(20);
    // 26 is the first value past the 13 cells and their 13 alternates. None of these values may
    // move the cursor from cell 1, where place 1 starts.
    for (int32_t v : {26, 100, 254, -1, 255}) {
        fake_svc::fake.peer.pick[0][1] = v;
        tick();
        EXPECT_EQ(remote_cursor(), 1) << v;
    }
    fake_svc::fake.peer.pick[0][1] = 12;
    tick();
    EXPECT_EQ(remote_cursor(), 12) << "cell 12 is a cell";
}

TEST_F(OnlineSelect, LocalMovesPickAndReadyReachCourtSelect) {
    fake_svc::set(112, 1);  // the host
    start(&menu_char_select_screen);
    ticks(20);
    press(DOWN);
    const auto moves = fake_svc::calls_of(135);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().args[0], 0);
    EXPECT_EQ(moves.back().args[1], 2);
    press(OK);
    ASSERT_EQ(fake_svc::count(136), 1);
    EXPECT_EQ(fake_svc::calls_of(136)[0].args[1], 1);
    EXPECT_EQ(select()->sides[0].picked, 3);
    EXPECT_EQ(fake_svc::count(137), 0) << "ready only once both have picked";
    // The peer's position and flag are set together, so its pick counts on the next tick. From
    // then on both sides have picked, and the ready message, held back until now, may go out once.
    fake_svc::fake.peer.pick[0][1] = 5;
    fake_svc::fake.peer.flag[0][1] = 1;
    tick();
    tick();
    EXPECT_EQ(fake_svc::count(137), 1);
    fake_svc::fake.peer.ready[0][1] = 1;  // the peer's ready; ours arrives a second after sending
    ticks(59);
    EXPECT_TRUE(reach(&menu_court_select_screen, 20));
    EXPECT_EQ(record->character[0], 3);
    EXPECT_EQ(record->character[1], menu_char_cell_character[5]);
    EXPECT_GE(fake_svc::count(146), 1);
}

TEST_F(OnlineSelect, CountdownExpiryForcesTheLocalPick) {
    fake_svc::set(112, 0);
    start(&menu_char_select_screen);
    // The countdown is 20 seconds of 60 ticks, 1200 in all. After 1170 ticks nothing may be picked
    // yet; 40 more pass the end with some room for the ticks that start needs.
    ticks(20 * 60 - 30);
    EXPECT_LT(select()->sides[0].picked, 0);
    ticks(40);
    EXPECT_EQ(select()->sides[0].picked, menu_char_cell_character[0]) << "the local cursor's cell";
    EXPECT_EQ(fake_svc::count(136), 1);
}

TEST_F(OnlineSelect, CourtChooserFromTheStartValueAndTheRemoteCursor) {
    // Start values whose first random bit makes each place the chooser.
    for (int32_t want : {0, 1}) {
        // Tries seeds from 1 upward and draws from a copy, so start_value keeps the seed itself.
        // The screen must draw the same first bit from it.
        uint16_t start_value = 1;
        for (;; ++start_value) {
            rnd_lfsr_t r = start_value;
            if (int32_t(rnd_lfsr_next(&r) & 1) == want) break;
        }
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);  // after the main menu's exit of the last round
        match_setup_online_get()->online.local_place = 0;
        match_setup_online_get()->online.start_value = start_value;
        record->character[0] = 3;
        record->character[1] = 5;
        start(&menu_court_select_screen);
        ticks(20);
        auto* d = static_cast<menu_court_select_t*>(record->screen->data);
        EXPECT_EQ(d->chooser, want);
        if (want == 0) {
            press(INPUT_MENU_RIGHT);
            ASSERT_FALSE(fake_svc::calls_of(135).empty()) << "the local chooser's moves go out";
            EXPECT_EQ(fake_svc::calls_of(135).back().args[1], 1);
        } else {
            // The courts have ten cells, 0 to 9, so 10 is the first value outside them and leaves
            // the cursor where it is.
            for (int32_t v : {10, 200, 254}) {
                fake_svc::fake.peer.pick[1][1] = v;
                tick();
                EXPECT_EQ(ui_layer()->cursor_item[0], 0) << v;
            }
            fake_svc::fake.peer.pick[1][1] = 3;
            tick();
            EXPECT_EQ(ui_layer()->cursor_item[0], 3);
            press(OK);
            EXPECT_EQ(d->choice, -1) << "the watcher's pad does nothing";
            press_in(4, OK);
            EXPECT_EQ(d->choice, -1) << "nor its keyboard";
            EXPECT_EQ(ui_layer()->cursor_item[0], 3);
            fake_svc::fake.peer.flag[1][1] = 1;
            tick();
            EXPECT_EQ(d->choice, menu_court_cell_court[3]);
            fake_svc::set(145, 1);
            // The versus screen needs a GL context: stop where court select names it.
            for (int i = 0; i < 100 && record->screen; ++i) tick();
            EXPECT_EQ(record->next_screen, &match_versus_screen);
            EXPECT_EQ(record->court, menu_court_cell_court[3]);
            EXPECT_GE(fake_svc::count(146), 1);
            // Clears the named screen so that the next tick does not start the versus screen.
            record->next_screen = nullptr;
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(OnlineSelect, CourtChooserFollowsThePreviousResult) {
    // A start value whose first random bit is 1, so that a chooser from it differs from side 0.
    uint16_t start_value = 1;
    // Every pass seeds r anew from the next start value, so the condition tests the first bit of a
    // fresh seed and not a later bit of the same one.
    for (rnd_lfsr_t r = start_value; (rnd_lfsr_next(&r) & 1) == 0; r = ++start_value) {}
    struct row_t {
        const char* what;
        int32_t winner;         // the previous result code
        uint8_t left_sides;
        uint8_t last_chooser;
        int32_t local_place;
        int32_t chooser;
    };
    // Without a result the start value's bit decides. After a win the loser chooses: code 2 gives
    // side 1 and code 3 gives side 0. After a draw, or when left_sides has both bits (3), it is
    // the side that did not choose last. For example, winner 2 with left_sides 3 and last_chooser
    // 1 gives side 0, where the win alone would give side 1.
    const row_t rows[] = {
        {"first match: the start value's bit", 0, 0, 0, 0, 1},
        {"first match seen from place 1: the same side", 0, 0, 0, 1, 1},
        {"no result yet while both left: still the start value", 0, 3, 0, 0, 1},
        {"a draw: the side that did not choose last time", 1, 0, 1, 0, 0},
        {"a draw after side 0 chose", 1, 0, 0, 1, 1},
        {"side 0 won: side 1", 2, 0, 1, 0, 1},
        {"side 1 won: side 0", 3, 0, 0, 1, 0},
        {"one player left: the result stands", 3, 1, 0, 0, 0},
        {"both players left: counts as a draw", 2, 3, 1, 1, 0},
        {"both players left after a side 1 win", 3, 3, 0, 0, 1},
    };
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_t& o = match_setup_online_get()->online;
        o.local_place = r.local_place;
        o.start_value = start_value;
        o.winner = r.winner;
        o.left_sides = r.left_sides;
        o.last_chooser = r.last_chooser;
        start(&menu_court_select_screen);
        auto* d = static_cast<menu_court_select_t*>(record->screen->data);
        EXPECT_EQ(d->chooser, r.chooser) << r.what;
        // The screen writes its choice back into the online setup. The draw rule of the next match
        // reads it from there, so both programs must store the same side.
        EXPECT_EQ(o.last_chooser, r.chooser) << r.what << ": kept as the last chooser";
        EXPECT_EQ(ui_layer()->cursor_pad[0], r.chooser == r.local_place ? uint32_t(UI_MENU_PAD_ONLINE) : 3u)
            << r.what << ": only the chooser's program drives the cursor";
        ASSERT_NE(d->chooser_text, nullptr) << r.what;
        EXPECT_STREQ(d->chooser_text->text,
                     loc_get(r.chooser == r.local_place ? TXT_SEL_COURT_YOURS : TXT_SEL_COURT_THEIRS))
            << r.what << ": the screen says who chooses";
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// The icon's picture through the real frame: OnlineFrame.QuickMatchFromTheHubToTheVersusScreen.
TEST_F(OnlineSelect, CourtCountdownExpiryForcesTheLocalChoosersPick) {
    match_setup_online_get()->online.winner = 3;  // side 1 won: side 0, the local place, chooses
    fake_svc::set(112, 0);
    start(&menu_court_select_screen);
    auto* d = static_cast<menu_court_select_t*>(record->screen->data);
    ASSERT_EQ(d->chooser, 0);
    ticks(20 * 60 - 30);
    EXPECT_EQ(d->choice, -1);
    ticks(40);
    EXPECT_EQ(d->choice, menu_court_cell_court[0]) << "the cursor's cell";
    const auto sent = fake_svc::calls_of(136);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[0], 1);
    EXPECT_EQ(sent[0].args[1], 1);
}

TEST_F(OnlineSelect, ConnectionQualityFollowsTheRoundTripEveryTick) {
    fake_svc::set(107, 99);
    start(&menu_char_select_screen);
    const olmenu_versus_panel_t& panel = select()->online;
    ASSERT_NE(panel.link, nullptr);
    struct row_t { uint32_t rtt; int32_t quality; };
    // The quality changes at 100 and at 200 ms, and the last row returns to 99 to show that it
    // also goes back down.
    const row_t rows[] = {{99, 0}, {100, 1}, {199, 1}, {200, 2}, {99, 0}};
    for (const row_t& r : rows) {
        fake_svc::set(107, r.rtt);
        tick();
        EXPECT_EQ(panel.link_quality, r.quality) << r.rtt << " ms";
    }
    const auto asked = fake_svc::calls_of(107);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().args[0], 1) << "the other place's round trip";
}

}  // namespace
