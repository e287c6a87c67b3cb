// The real frame under Xvfb: the window opens, takes the saved window mode, the loop runs its
// ticks, and closing the window ends the process with code 0.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/game.h"
#include "engine/save.h"
#include "platform/sys.h"
#include "game/user_folder_fixture.h"
#include "support/test_support.h"

namespace {

struct LoopRun {
    const char* home;
    int windowed_setting;  // -1: no settings file yet
};

// The window opens windowed at 1280 x 720; the game's start-up then applies the saved window mode
// (fullscreen by default on a first start).
int run_until_closed(void* arg) {
    const LoopRun* run = static_cast<const LoopRun*>(arg);
    setenv("XDG_DATA_HOME", run->home, 1);
    mf2test::forget_user_dir();  // an earlier test of this process may have found another folder
    if (run->windowed_setting >= 0) {
        save_settings_defaults(save_settings_get());
        save_settings_get()->windowed = static_cast<uint8_t>(run->windowed_setting);
        if (!save_settings_write()) return 6;
    }
    sys_main_loop_start();
    int w = 0, h = 0;
    glfwGetWindowSize(sys_platform.window, &w, &h);
    const bool windowed = run->windowed_setting == 1;
    if (sys_window_is_windowed() != windowed) return 4;
    if (windowed && (w != 1280 || h != 720)) return 3;
    if (!windowed && (w != 1920 || h != 1080)) return 3;  // the whole 1920 x 1080 test screen
    uint32_t ticks_before = game_tick_count();
    for (int i = 0; i < 10; ++i) sys_main_loop_frame();
    if (game_tick_count() < ticks_before + 10) return 5;  // at least one tick per frame
    glfwSetWindowShouldClose(sys_platform.window, GLFW_TRUE);
    while (!sys_window_should_close()) sys_main_loop_frame();
    sys_quit();  // ends the process with 0
}

TEST(MainLoop, WindowRunsAndClosingEndsWithZero) {
    for (int setting : {1, -1, 0}) {
        SCOPED_TRACE(setting);
        mf2test::TempDir home;
        LoopRun run = {home.path().c_str(), setting};
        auto r = mf2test::run_forked(run_until_closed, &run, 30000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string log = mf2test::read_file(home.path() + "/Marrowfield 2/mfd.log");
        EXPECT_NE(log.find("[MF2]"), std::string::npos);
    }
}

}  // namespace
