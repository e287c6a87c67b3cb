// The online screens through the real frame under Xvfb with the shipped default table.
#include <gtest/gtest.h>

#include <string>

#include "game/e2e/harness.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "modes/menu_main.h"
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

}  // namespace
