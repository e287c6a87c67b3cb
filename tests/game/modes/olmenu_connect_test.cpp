// The connect, error and notice screens.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "game/modes/olmenu_fixture.h"

namespace {

using namespace olmenu_fixture;

// State 4 means the sign-in is done, so the screen opens no popup, makes no login call and reaches
// the hub within two ticks.
TEST_F(Online, ConnectedAlreadyGoesToTheHubWithoutSignIn) {
    fake_svc::set(SLOT_STATE, 4);
    start(&olmenu_connect_screen);
    EXPECT_EQ(fake_svc::count(SLOT_LOGIN), 0);
    EXPECT_FALSE(popup_open());
    tick();
    tick();
    EXPECT_TRUE(on(&olmenu_hub_screen));
    EXPECT_EQ(game_mode_get(), GAME_MODE_ONLINE);
}

// Runs the connect screen once per service state and looks at where it stands after the given
// wait. The online check is what decides state 1: without it the screen fails, with it the screen
// goes on waiting.
TEST_F(Online, SignInStatesAndTimeouts) {
    struct row_t {
        const char* what;
        int32_t state;
        int32_t online;
        int32_t wait;            // ticks before the outcome is looked at
        const screen_desc_t* next;
    };
    // State 2 is looked at after 5403 ticks, three past its limit, the same margin the immediate
    // failures get.
    const row_t rows[] = {
        {"state 0 fails at once", 0, 0, 3, &olmenu_error_screen},
        {"state 9 fails", 9, 0, 3, &olmenu_error_screen},
        {"state 10 fails", 10, 0, 3, &olmenu_error_screen},
        {"state 1 without the online check fails", 1, 0, 3, &olmenu_error_screen},
        {"state 1 with the online check waits", 1, 1, 1000, &olmenu_connect_screen},
        {"state 2 gives up after 5400 ticks", 2, 0, 5403, &olmenu_error_screen},
    };
    for (const row_t& r : rows) {
        // A fresh table and call log for each row; the counts of exactly 1 below depend on it.
        fake_svc::install();
        fake_svc::set(SLOT_STATE, r.state);
        fake_svc::set(SLOT_ONLINE_CHECK, r.online);
        start(&olmenu_connect_screen);
        EXPECT_EQ(fake_svc::count(SLOT_HUB_GATE), 1) << r.what;
        EXPECT_EQ(fake_svc::count(SLOT_LOGIN), 1) << r.what << ": the gate allows the sign-in";
        ticks(r.wait);
        EXPECT_TRUE(on(r.next)) << r.what;
        // Giving up must also clear the pending sign-in. The row that goes on waiting is left out
        // of this check.
        if (r.next == &olmenu_error_screen) {
            EXPECT_GE(fake_svc::count(SLOT_CLEAR_PENDING), 1) << r.what;
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// State 2 keeps the screen waiting, and the whole test stays far below the 5400 ticks at which it
// would give up by itself. The early press is not remembered: a new one is needed after tick 600.
TEST_F(Online, CloseIsIgnoredBefore600AndCancelsAfter) {
    fake_svc::set(SLOT_STATE, 2);
    start(&olmenu_connect_screen);
    ticks(20);
    press(BACK);
    ticks(5);
    EXPECT_TRUE(on(&olmenu_connect_screen)) << "no cancel before tick 600";
    ticks(600);
    press(BACK);
    EXPECT_TRUE(reach(&menu_main_screen, 5));
    EXPECT_GE(fake_svc::count(SLOT_CLEAR_PENDING), 1);
    EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END);
}

// Reason 1 has its own text and reason 0 the general one. OK on the popup leads to the main menu
// and leaves the hub exactly once.
TEST_F(OnlineTexts, ErrorScreenTextByReasonThenMainMenu) {
    for (int32_t reason : {0, 1}) {
        fake_svc::install();
        fake_svc::set(SLOT_FAIL_REASON, reason);
        game_mode_set(GAME_MODE_ONLINE);
        start(&olmenu_error_screen);
        EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END) << "the error screen leaves online mode at once";
        ASSERT_TRUE(popup_open());
        EXPECT_TRUE(shows(ui_layer()->child, reason == 1 ? 0xae96d133u : 0x43d4c6c5u)) << reason;
        ticks(20);
        press(OK);
        EXPECT_TRUE(reach(&menu_main_screen, 5)) << reason;
        EXPECT_EQ(fake_svc::count(SLOT_HUB_LEAVE), 1);
    }
}

// With the fake table removed the default one answers, and its failure shows the same text as
// reason 0 above.
TEST_F(OnlineTexts, DefaultTableShowsTheConnectionErrorThenTheMainMenu) {
    fake_svc::uninstall();
    start(&olmenu_connect_screen);
    EXPECT_TRUE(reach(&olmenu_error_screen, 5)) << "the default state 1 has no online check";
    tick();
    EXPECT_TRUE(shows(ui_layer()->child, 0x43d4c6c5u));
    ticks(20);
    press(OK);
    EXPECT_TRUE(reach(&menu_main_screen, 5));
}

// Only match kind 4 closes the notice by itself. The lobby state then picks the target: 5 leads to
// the room, 2 to the hub.
TEST_F(Online, NoticeClosesItselfAfterALobbyMatchOnly) {
    struct row_t { int32_t kind; int32_t lobby_state; const screen_desc_t* next; };
    const row_t rows[] = {{4, 5, &olmenu_lobby_room_screen}, {4, 2, &olmenu_hub_screen}, {1, 0, &olmenu_hub_screen}};
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        fake_svc::set(SLOT_LOBBY_STATE, r.lobby_state);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_get()->online.match_kind = r.kind;
        // Set before the screen starts, because the start itself takes the flag and clears it.
        match_setup_online_get()->online.notice_pending = 1;
        start(&olmenu_notice_screen);
        EXPECT_EQ(match_setup_online_get()->online.notice_pending, 0);
        // 118 ticks and then 4 more look at the screen just before and just after its limit of
        // 120.
        ticks(118);
        EXPECT_TRUE(on(&olmenu_notice_screen)) << r.kind;
        ticks(4);
        if (r.kind == 4) {
            EXPECT_TRUE(reach(r.next, 4)) << "closed by itself after 120 ticks";
            // The service is told only when the player returns to a room, that is with a lobby
            // state above 4.
            EXPECT_EQ(fake_svc::count(SLOT_LOBBY_NOTICE), r.lobby_state > 4 ? 1 : 0);
            if (r.lobby_state > 4) {
                EXPECT_EQ(fake_svc::calls_of(SLOT_LOBBY_NOTICE)[0].args[0], 9);
            }
        } else {
            // 300 further ticks are well past the limit, so only the press can be what closes this
            // one.
            ticks(300);
            EXPECT_TRUE(on(&olmenu_notice_screen)) << "other matches wait for the player";
            press(OK);
            EXPECT_TRUE(reach(r.next, 5));
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

}  // namespace
