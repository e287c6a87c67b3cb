// The real frame under Xvfb: the window opens at 1280 x 720, the loop runs its ticks, and closing
// the window ends the process with code 0.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/game.h"
#include "platform/sys.h"
#include "support/test_support.h"

namespace {

int run_until_closed(void* home) {
    setenv("XDG_DATA_HOME", static_cast<const char*>(home), 1);
    sys_main_loop_start();
    int w = 0, h = 0;
    glfwGetWindowSize(sys_platform.window, &w, &h);
    if (w != 1280 || h != 720) return 3;
    if (!sys_window_is_windowed()) return 4;
    uint32_t ticks_before = game_tick_count();
    for (int i = 0; i < 10; ++i) sys_main_loop_frame();
    if (game_tick_count() < ticks_before + 10) return 5;  // at least one tick per frame
    glfwSetWindowShouldClose(sys_platform.window, GLFW_TRUE);
    while (!sys_window_should_close()) sys_main_loop_frame();
    sys_quit();  // ends the process with 0
}

TEST(MainLoop, WindowRunsAndClosingEndsWithZero) {
    mf2test::TempDir home;
    auto r = mf2test::run_forked(run_until_closed, const_cast<char*>(home.path().c_str()), 30000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string log = mf2test::read_file(home.path() + "/Marrowfield 2/mfd.log");
    EXPECT_NE(log.find("[MF2]"), std::string::npos);
}

}  // namespace
