// The online screens through the real frame under Xvfb with the shipped default table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/e2e/harness.h"
#include "game/fake_svc.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "modes/menu_main.h"
#include "modes/olmenu_leaderboard.h"
#include "modes/olmenu_screens.h"

namespace {

TEST(OnlineFrame, DefaultTableShowsTheConnectionErrorThenTheMainMenu) {
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .on_screen(&menu_main_screen, 40, 0, SYS_PAD_A)
        .on_screen(&olmenu_error_screen, 40, 0, SYS_PAD_A)
        .until([] { return game->screen && game->screen->init == menu_main_screen.init &&
                           game_tick_count() > 200; }, 5)
        .ticks(1200);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const uint32_t connect = r.started("online_connect"), error = r.started("online_error");
    ASSERT_NE(connect, UINT32_MAX);
    ASSERT_NE(error, UINT32_MAX);
    EXPECT_LT(connect, error);
    EXPECT_LT(error, r.started("menu", 1)) << "the main menu after the error";
}

// The arrows blink every 4 ticks: frames 4 ticks apart show them and not. Ticks 40 to 43 show
// them and 44 to 47 do not, so a tick more or less in where the capture falls changes nothing.
TEST(OnlineFrame, LeaderboardArrowsDifferBetweenFramesFourTicksApart) {
    constexpr uint32_t kStart = 10, kShown = 42, kHidden = 46;
    mf2e2e::Run run;
    run.start_at(&olmenu_leaderboard_screen, [] {
        fake_svc::install();
        fake_svc::fake.calls.reserve(1 << 16);  // the fake's own log stays off the heap
        fake_svc::set(15, 4);
        std::vector<fake_svc::board_row_t> rows;
        for (int32_t i = 0; i < 9; ++i) rows.push_back({i + 1, 3000 - 200 * i, 0, "player"});
        fake_svc::set_board(0, rows, 2);
        game_mode_set(GAME_MODE_ONLINE);
    }, kStart)
        .capture(kShown, "shown")
        .capture(kHidden, "hidden")
        .ticks(kHidden + 1);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("online_leaderboards"), UINT32_MAX);
    const mf2e2e::Frame shown = r.frame("shown"), hidden = r.frame("hidden");
    ASSERT_TRUE(shown.ok() && hidden.ok());
    for (const int x : {360, 1560}) {
        EXPECT_GT(mf2e2e::distance(shown.at(x, 960), hidden.at(x, 960)), 60)
            << "arrow at x " << x << ": " << shown.at(x, 960) << " then " << hidden.at(x, 960);
    }
    EXPECT_LT(mf2e2e::distance(shown.at(960, 480), hidden.at(960, 480)), 10) << "the rows stay as they were";
    mf2e2e::expect_no_heap_in_ticks(r);
}

}  // namespace
