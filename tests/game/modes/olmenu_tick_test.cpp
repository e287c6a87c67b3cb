// The game tick's online watchdog and invitation pull.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "game/modes/olmenu_fixture.h"

namespace {

using namespace olmenu_fixture;

// With the hub up, a service state of 1 makes the next tick leave the online mode for the front
// end and show the error screen.
TEST_F(Online, WatchdogForcesTheErrorScreenCallingTheExitOnce) {
    at_hub();
    ASSERT_TRUE(on(&olmenu_hub_screen));
    // Drops the calls made while reaching the hub, so the count below covers just the forced
    // switch.
    fake_svc::fake.calls.clear();
    fake_svc::set(SLOT_STATE, 1);
    tick();
    EXPECT_TRUE(on(&olmenu_error_screen)) << "within one tick";
    EXPECT_EQ(fake_svc::count(SLOT_CLEAR_PENDING), 1 + 1) << "the hub's exit once (to the main menu), the error's init";
    EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END);
    ticks(3);
    EXPECT_TRUE(on(&olmenu_error_screen)) << "no more forcing once offline";
}

// The cases share one service table and match setup: slots keep their values until set again, so
// their order matters.
TEST_F(Online, WatchdogLeavesABusyPartyAndHandsLostPeersToTheNotice) {
    at_hub();
    fake_svc::set(SLOT_PENDING, 1);
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(56, 1);
    fake_svc::set(SLOT_PARTY_STATE, 3);
    tick();
    EXPECT_EQ(fake_svc::count(SLOT_LEAVE_SESSION), 1);
    fake_svc::set(SLOT_PENDING, 0);
    // A running match: the other place is marked as gone.
    match_setup_online_get()->online.notice_pending = 1;
    match_setup_online_get()->online.in_match = 1;
    match_setup_online_get()->online.local_place = 0;
    fake_svc::set(SLOT_PEERS, 0);
    tick();
    // With local place 0 the other is place 1, and 2 is 1 << 1; it is no count, as one place is
    // gone.
    EXPECT_EQ(match_setup_online_get()->online.left_sides, 2);
    EXPECT_EQ(match_setup_online_get()->online.notice_pending, 0);
    // No match running: the notice screen at once.
    match_setup_online_get()->online.notice_pending = 1;
    // The peers slot is still 0 here, so the match flag alone turns the outcome from a mark into a
    // screen.
    match_setup_online_get()->online.in_match = 0;
    tick();
    EXPECT_TRUE(on(&olmenu_notice_screen));
}

TEST_F(Online, InvitationPullSwitchesOfflineMenusButNotBootOrHub) {
    fake_svc::set(SLOT_STATE, 2);  // signing in
    start(&menu_main_screen);
    ticks(3);
    ASSERT_TRUE(on(&menu_main_screen));
    fake_svc::set(SLOT_PENDING, 1);
    tick();
    EXPECT_TRUE(on(&olmenu_connect_screen));
    EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END);
    fake_svc::install();
    at_hub();
    // Set once the hub is up, so the invitation arrives on a running hub.
    fake_svc::set(SLOT_PENDING, 1);
    tick();
    EXPECT_FALSE(on(&olmenu_connect_screen)) << "the hub joins the invitation itself";
    EXPECT_EQ(fake_svc::count(47), 1) << "joined at once";
    fake_svc::install();
    // Keeps the boot case independent of the mode the hub case leaves behind.
    game_mode_set(GAME_MODE_FRONT_END);
    start(&boot_screen);
    fake_svc::set(SLOT_PENDING, 1);
    tick();
    EXPECT_TRUE(on(&boot_screen)) << "the boot screen is not interrupted";
}

}  // namespace
