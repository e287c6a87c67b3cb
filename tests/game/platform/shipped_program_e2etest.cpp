// The shipped program under Xvfb, driven by xdotool like a player at the keyboard: each key goes
// to the focused window after its screen's start line is in the log. Title, main menu, Quit: the
// program ends with code 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

using namespace std::chrono_literals;

bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// Waits until the log holds the text; false after the limit.
bool wait_for(const std::string& log, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(log) && mf2test::read_file(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// How often the text stands in the log.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Focuses the game's window (there is no window manager to do it) and sends one key.
void key(const char* name) {
    // Held for a few frames: a press and release inside one frame would never reach the poll.
    const std::string cmd = std::string("xdotool search --name '^Marrowfield 2$' windowfocus --sync keydown ") + name +
                            " sleep 0.15 keyup " + name + " sleep 0.1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::printf("key %s not sent (no window)\n", name);
}

TEST(ShippedProgram, TitleMainMenuQuitByKeysEndsWithCodeZero) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    if (!have_xdotool()) GTEST_SKIP() << "needs xdotool (scripts/setup installs it)";
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr);
    mf2test::TempDir home, work;
    std::filesystem::create_directory_symlink(content, work.file("data"));
    const std::string log = home.path() + "/Marrowfield 2/mfd.log";
    mf2test::ChildResult result;
    std::atomic<bool> finished{false};
    std::thread game([&] {
        result = mf2test::run_program(mf2build::game_binary, {}, {"XDG_DATA_HOME=" + home.path(), "ALSOFT_DRIVERS=null"},
                                      work.path(), 120000);
        finished = true;
    });
    bool reached = wait_for(log, "screen title starts", 60s);
    EXPECT_TRUE(reached) << "no title";
    // Confirm until the main menu starts (the first skips the intro, a later one starts the game);
    // the frame rate of the software renderer decides how many it takes.
    for (int i = 0; reached && i < 30 && !wait_for(log, "screen menu starts", 1s); ++i) key("Return");
    reached = reached && wait_for(log, "screen menu starts", 1s);
    EXPECT_TRUE(reached) << "no main menu";
    // Presses inside the menu's fade-in are not taken, so a confirm that arrives just after it
    // would pick the first item: wait it out first. Then down to Quit (the last item; further
    // downs stay there) and confirm, again until the program has gone. On a slow machine the menu
    // can miss a down while its cursor moves, and the confirm then opens another screen: back out
    // of it with Escape until the main menu starts again, and try once more.
    if (reached) std::this_thread::sleep_for(3s);
    for (int i = 0; reached && i < 10 && !finished; ++i) {
        const size_t menus = count(mf2test::read_file(log), "screen menu starts");
        const size_t screens = count(mf2test::read_file(log), " starts at tick");
        for (int d = 0; d < 6; ++d) key("Down");
        key("Return");
        for (int w = 0; w < 20 && !finished && count(mf2test::read_file(log), " starts at tick") == screens; ++w)
            std::this_thread::sleep_for(100ms);
        if (finished) break;
        for (int e = 0; e < 20 && !finished && count(mf2test::read_file(log), "screen menu starts") == menus; ++e) {
            if (count(mf2test::read_file(log), " starts at tick") == screens) break;  // still in the menu
            key("Escape");
            std::this_thread::sleep_for(1s);
        }
        if (count(mf2test::read_file(log), "screen menu starts") != menus) std::this_thread::sleep_for(3s);
    }
    game.join();
    const std::string text = mf2test::read_file(log);
    EXPECT_FALSE(result.timed_out) << text;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_LT(text.find("screen title starts"), text.find("screen menu starts")) << text;
    // The online service started with the program and stopped after its window: the stop chain
    // left the match and the party and signed out.
    const size_t started = text.find("go_20"), stopped = text.find("go_21");
    EXPECT_NE(started, std::string::npos) << text;
    EXPECT_LT(started, stopped) << text;
    EXPECT_LT(stopped, text.find("go_23")) << text;
    EXPECT_LT(text.find("go_23"), text.find("go_24")) << text;
    EXPECT_NE(text.find("go_24"), std::string::npos) << text;
}

}  // namespace
