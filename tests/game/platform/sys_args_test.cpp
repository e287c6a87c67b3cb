// Command-line arguments, the start-up lobby switch, the kernel check and monitor choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay/svc.h"
#include "engine/mem.h"
#include "platform/sys.h"
#include "game/user_folder_fixture.h"
#include "support/test_support.h"

namespace {

// Runs the argument steps of the entry and start-up on a list of arguments.
const char* lobby_for(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    sys_args_set(static_cast<int>(argv.size()), argv.data());
    sys_platform_init();
    return sys_platform.connect_lobby;
}

struct ArgsTest : mf2test::UserFolderTest {
    void TearDown() override {
        sys_platform_shutdown();
        UserFolderTest::TearDown();
    }
};

TEST_F(ArgsTest, KeepsAtMostSixtyFourArguments) {
    std::vector<std::string> args(65, "x");
    args[0] = "mf2";
    args[63] = "+connect_lobby";
    args[64] = "123";  // the 65th: dropped, so the switch has no value
    EXPECT_EQ(lobby_for(args), nullptr);
    EXPECT_EQ(sys_platform.argc, 64);
}

TEST_F(ArgsTest, ConnectLobbyCases) {
    struct Case { std::vector<std::string> args; const char* lobby; };
    const Case cases[] = {
        {{"mf2", "+connect_lobby", "109775241234567890"}, "109775241234567890"},
        {{"mf2", "+connect_lobby"}, nullptr},                               // last: no value
        {{"mf2", "+connect_lobby", "1", "+connect_lobby", "2"}, "2"},       // twice: the second wins
        {{"mf2", "+connect_lobby", "5", "+connect_lobby"}, "5"},            // a trailing switch has no pair
        {{"mf2", "+connect_lobby", "18446744073709551615"}, "18446744073709551615"},
        {{"mf2", "+connect_lobby", "18446744073709551616"}, nullptr},       // does not fit in 64 bits
        {{"mf2", "+connect_lobby", "-5"}, nullptr},
        {{"mf2", "+connect_lobby", "12; rm -rf ~"}, nullptr},
        {{"mf2", "+connect_lobby", "0x10"}, nullptr},
        {{"mf2", "+connect_lobby", ""}, nullptr},                           // empty arguments are null
        {{"mf2", "+connect_lobby", "7", "+connect_lobby", "bad"}, "7"},     // a bad value is absent
        {{"mf2", "connect_lobby", "7"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const char* got = lobby_for(c.args);
        if (c.lobby) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.lobby);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        sys_platform_shutdown();
    }
}

// The start entry of the service table gets the lobby id.
const char* started_with = "unset";
void record_start(const svc_start_t* s) { started_with = s->lobby_id; }

TEST_F(ArgsTest, StartEntryReceivesTheLobbyId) {
    // The table is filled once: start-up's own svc_install keeps the recording entry.
    svc_install();
    svc_table.start = record_start;
    lobby_for({"mf2", "+connect_lobby", "42"});
    ASSERT_NE(started_with, nullptr);
    EXPECT_STREQ(started_with, "42");
    svc_reset_defaults();
}

TEST(KernelCheck, VersionTable) {
    struct Case { const char* release; int ok; };
    const Case cases[] = {
        {"6.1.0-13-amd64", 1}, {"3.10.0", 1}, {"3.9.12", 0}, {"2.6.32", 0},
        {"4.0", 1}, {"3", 0}, {"", 0}, {"abc", 0}, {"10.2", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(sys_kernel_version_ok(c.release), c.ok) << c.release;
    EXPECT_EQ(sys_kernel_version_ok(nullptr), 0);
}

TEST(Fullscreen, PicksTheMonitorWithTheLargestOverlap) {
    const sys_rect_t monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    struct Case { sys_rect_t window; int best; };
    const Case cases[] = {
        {{1500, 100, 1280, 720}, 1},   // 420 px on the first, 860 on the second
        {{1000, 100, 1280, 720}, 0},   // 920 on the first, 360 on the second
        {{1280, 0, 1280, 720}, 0},     // a tie: the first wins
        {{-5000, -5000, 100, 100}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(sys_best_monitor(c.window, monitors, 2), c.best);
    EXPECT_EQ(sys_best_monitor({0, 0, 10, 10}, monitors, 0), -1);
}

TEST(KeyTable, IndicesFollowTheTable) {
    EXPECT_EQ(sys_key_index(256), 0);     // Escape
    EXPECT_EQ(sys_key_index(65), 20);     // A
    EXPECT_EQ(sys_key_index(90), 45);     // Z
    EXPECT_EQ(sys_key_index(290), 72);    // F1
    EXPECT_EQ(sys_key_index(320), 84);    // keypad 0
    EXPECT_EQ(sys_key_index(335), 99);    // keypad enter, the last entry
    EXPECT_EQ(sys_key_index(336), -1);    // keypad equal is not in the table
    EXPECT_EQ(sys_key_index(-1), -1);
}

}  // namespace
