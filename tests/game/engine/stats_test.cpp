// Storefront statistics and achievements against the storefront stand-in: increments and raises,
// which sides count, arcade completion, progress notices, failed and rejected stores, and values
// raised before the storefront's own arrive.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "engine/match_setup.h"
#include "engine/stats.h"
#include "game/user_folder_fixture.h"
#include "platform/storefront.h"
#include "storefront/storefront.h"
#include "support/test_support.h"

namespace {

enum { SCORE_ACE = 5, SCORE_PUSH = 4, SLIDE = 8, ARCADE_SCORE = 29 };

struct StatsTest : ::testing::Test {
    mf2test::TempDir dir;
    // The folder the process had: a match runner started earlier in the process set one and
    // started the storefront, which it keeps for its later runs. Each test stops that storefront
    // for its own, and gives both back after.
    std::optional<std::string> had_dir;
    void SetUp() override {
        if (const char* d = std::getenv("MF2_STOREFRONT_DIR")) had_dir = d;
        if (had_dir) sys_storefront_shutdown();
        setenv("MF2_STOREFRONT_DIR", dir.path().c_str(), 1);
        unsetenv("MF2_STOREFRONT_OFFLINE");
        sf_test_reset_stats();
    }
    void start() { ASSERT_EQ(sys_storefront_init(), 0); }
    void TearDown() override {
        sys_storefront_shutdown();
        if (had_dir) setenv("MF2_STOREFRONT_DIR", had_dir->c_str(), 1);
        else unsetenv("MF2_STOREFRONT_DIR");
        unsetenv("MF2_STOREFRONT_OFFLINE");
        sf_test_reset_stats();
        if (had_dir) sys_storefront_init();
        game_mode_set(GAME_MODE_FRONT_END);
    }
    // Runs the frame's storefront step a few times: request, callbacks, uploads, stores.
    static void frames(int n = 3) {
        for (int i = 0; i < n; ++i) sys_storefront_poll();
    }
    std::string file() const { return mf2test::read_file(dir.file("Storefront.stats")); }
    static std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (int i = 0; i < sf_test_progress_count(); ++i) out.push_back(sf_test_progress(i));
        return out;
    }
};

TEST_F(StatsTest, IncrementStopsAtTheMaximumAndRaiseOnlyGoesUp) {
    start();
    stats_state.stats[SLIDE].value = INT32_MAX;
    stats_increment(SLIDE);
    EXPECT_EQ(stats_state.stats[SLIDE].value, INT32_MAX);
    EXPECT_FALSE(stats_state.stats[SLIDE].dirty);
    stats_raise(ARCADE_SCORE, 100);
    stats_state.stats[ARCADE_SCORE].dirty = 0;
    stats_raise(ARCADE_SCORE, 100);
    stats_raise(ARCADE_SCORE, 50);
    EXPECT_EQ(stats_state.stats[ARCADE_SCORE].value, 100);
    EXPECT_FALSE(stats_state.stats[ARCADE_SCORE].dirty);
    stats_increment(-1);
    stats_raise(STATS_COUNT, 5);  // out of the table: nothing
}

TEST(StatsSides, WhichSidesCount) {
    struct Case {
        const char* what;
        stats_side_view_t view;
        bool side0, side1;
    };
    const Case cases[] = {
        {"local, both human: side 0 only", {3, {0, 0}, GAME_MODE_LOCAL, 0, 0}, true, false},
        {"local, computer on side 0", {3, {1, 0}, GAME_MODE_LOCAL, 0, 0}, false, true},
        {"local, computer on side 1", {3, {0, 1}, GAME_MODE_LOCAL, 0, 0}, true, false},
        {"lesson court counts nothing", {STATS_LESSON_COURT, {0, 1}, GAME_MODE_LOCAL, 0, 0}, false, false},
        {"online, local human vs remote", {3, {0, 2}, GAME_MODE_ONLINE, 0, 0}, true, false},
        {"online, watching", {3, {0, 2}, GAME_MODE_ONLINE, 1, 0}, false, false},
        {"arcade, human on side 1", {3, {1, 0}, GAME_MODE_ARCADE, 0, 1}, false, true},
        {"training", {3, {0, 0}, GAME_MODE_TRAINING, 0, 0}, false, false},
        {"front end", {3, {0, 0}, GAME_MODE_FRONT_END, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stats_side_counts(&c.view, 0), c.side0) << c.what;
        EXPECT_EQ(stats_side_counts(&c.view, 1), c.side1) << c.what;
    }
}

TEST_F(StatsTest, LocalRaisesFollowTheGameRecordAndMode) {
    start();
    int32_t court = 2, control[2] = {0, 1};
    stats_sides = {&court, control};
    game_mode_set(GAME_MODE_ARCADE);
    match_setup_get()->arcade.local_side = 1;
    stats_increment_local(0, SLIDE);
    stats_increment_local(1, SLIDE);
    stats_max_local(0, ARCADE_SCORE, 10);
    stats_max_local(1, ARCADE_SCORE, 20);
    EXPECT_EQ(stats_state.stats[SLIDE].value, 1);
    EXPECT_EQ(stats_state.stats[ARCADE_SCORE].value, 20);
    stats_sides = {nullptr, nullptr};
}

TEST_F(StatsTest, ArcadeCompletionCountsInTableOrderUntilTheFirstZero) {
    start();
    struct Case {
        const char* what;
        uint32_t completed;  // bit i: character i (statistic 32 + i) completed
        int32_t count;
    };
    const Case cases[] = {
        {"first ten", 0x3FF, 10}, {"first missing", 0x7FE, 0}, {"all eleven", 0x7FF, 11}, {"gap after two", 0x7FB, 2},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 11; ++i) stats_state.stats[STATS_ARCADE_FIRST + i].value = (c.completed >> i) & 1;
        EXPECT_EQ(stats_achievement_count(STATS_ARCADE_ROW), c.count) << c.what;
    }
    for (int i = 0; i < 11; ++i) stats_state.stats[STATS_ARCADE_FIRST + i].value = 0;
    frames();
    for (int i = STATS_ARCADE_FIRST; i < STATS_ARCADE_LAST; ++i) stats_increment(i);
    frames();
    EXPECT_FALSE(stats_state.achievements[STATS_ARCADE_ROW].achieved);
    stats_increment(STATS_ARCADE_LAST);  // the eleventh completion: row 22 unlocks on upload
    frames();
    EXPECT_TRUE(stats_state.achievements[STATS_ARCADE_ROW].achieved);
    EXPECT_NE(file().find("ach ACH_ARCADE_COMPLETE 1"), std::string::npos);
}

TEST_F(StatsTest, ProgressNoticesAtTheirSteps) {
    mf2test::write_file(dir.file("Storefront.stats"), "MF2STATS 1\nstat STAT_SCORE_PUSH 24\nstat STAT_SCORE_ACE 4\n");
    start();
    frames();
    // Levels reached already at the sync are set without a notice.
    EXPECT_EQ(stats_state.achievements[1].progress, 1);  // push 24 >= 50 / 10
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(stats_state.achievements[2].progress, 1);  // push 24 >= 100 / 10
    stats_increment(SCORE_PUSH);  // 25 >= 50 / 2: level 2; of 100 it stays at level 1
    stats_increment(SCORE_ACE);   // 5 of 25: level 1
    frames();
    EXPECT_EQ(stats_state.achievements[1].progress, 2);
    EXPECT_EQ(stats_state.achievements[2].progress, 1);
    EXPECT_EQ(stats_state.achievements[0].progress, 1);
    // Uploads go in table order: the push statistic (4) before the ace (5).
    EXPECT_EQ(notices(), (std::vector<std::string>{"ACH_SCORE_50_PUSH 25/50", "ACH_SCORE_25_ACE 5/25"}));
    // Targets without notices: the slide counts none until it unlocks.
    stats_raise(SLIDE, 499);
    frames();
    EXPECT_EQ(notices().size(), 2u);
    stats_increment(SLIDE);
    frames();
    EXPECT_TRUE(stats_state.achievements[13].achieved);
    EXPECT_EQ(stats_state.achievements[13].progress, 0);
}

TEST_F(StatsTest, ValuesRaisedBeforeTheStorefrontAnswersAreMerged) {
    mf2test::write_file(dir.file("Storefront.stats"),
                        "MF2STATS 1\nstat STAT_SLIDE 100\nstat STAT_ARCADE_SCORE 7000\nstat STAT_TOSS 40\n");
    start();
    // Before the first frame: the storefront has not answered yet.
    stats_increment(SLIDE);
    stats_increment(SLIDE);
    stats_increment(SLIDE);
    stats_raise(ARCADE_SCORE, 5000);  // below the stored best: the stored one stays
    stats_raise(9, 45);               // above the stored 40
    frames();
    EXPECT_EQ(stats_state.stats[SLIDE].value, 103);
    EXPECT_EQ(stats_state.stats[ARCADE_SCORE].value, 7000);
    EXPECT_EQ(stats_state.stats[9].value, 45);
    std::string f = file();
    EXPECT_NE(f.find("stat STAT_SLIDE 103\n"), std::string::npos) << f;
    EXPECT_NE(f.find("stat STAT_ARCADE_SCORE 7000\n"), std::string::npos) << f;
    EXPECT_NE(f.find("stat STAT_TOSS 45\n"), std::string::npos) << f;
}

TEST_F(StatsTest, FailedStoreIsRetriedEveryFrame) {
    start();
    frames();
    sf_test_store_fault(SF_STORE_CALL_FAILS, 2);
    stats_increment(SLIDE);
    sys_storefront_poll();
    sys_storefront_poll();
    EXPECT_TRUE(stats_state.store_needed);
    EXPECT_EQ(file().find("STAT_SLIDE"), std::string::npos);
    sys_storefront_poll();
    EXPECT_FALSE(stats_state.store_needed);
    EXPECT_NE(file().find("stat STAT_SLIDE 1\n"), std::string::npos);
}

TEST_F(StatsTest, InvalidParameterStoreRereadsEverythingWithoutNotices) {
    mf2test::write_file(dir.file("Storefront.stats"), "MF2STATS 1\nstat STAT_SCORE_PUSH 3\n");
    start();
    frames();
    sf_test_store_fault(SF_STORE_INVALID_PARAM, 1);
    stats_raise(SCORE_PUSH, 30);  // the storefront rejects it and reverts to 3
    frames(1);                    // upload + rejected store
    EXPECT_EQ(sf_test_progress_count(), 2);  // 30: level 2 of 50, level 1 of 100 (shown on upload)
    frames(1);                    // the stored callback re-reads
    EXPECT_EQ(stats_state.stats[SCORE_PUSH].value, 3);
    EXPECT_EQ(sf_test_progress_count(), 2);
    EXPECT_EQ(stats_state.achievements[1].progress, 2);  // levels never go down
}

TEST_F(StatsTest, WithoutLogOnNothingIsRequestedAndRaisesStayInMemory) {
    setenv("MF2_STOREFRONT_OFFLINE", "1", 1);
    start();
    stats_increment(SLIDE);
    frames();
    EXPECT_TRUE(stats_state.requested);
    EXPECT_FALSE(stats_state.received);
    EXPECT_EQ(stats_state.stats[SLIDE].value, 1);
    EXPECT_TRUE(stats_state.stats[SLIDE].dirty);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Storefront.stats")));
}

TEST_F(StatsTest, CallbacksForAnotherGameAreIgnored) {
    start();
    sf_user_stats_result_t other{stats_state.game_id + 1, SF_RESULT_OK};
    sf_post_callback(SF_CB_USER_STATS_RECEIVED, &other, sizeof other);
    sys_storefront_poll();  // also requests ours; its answer comes next frame
    EXPECT_FALSE(stats_state.received);
}

// Without a folder of its own the stand-in keeps its file in the game's per-user folder, the one
// the platform layer makes (every folder of the path, private), not a path of its own.
TEST_F(StatsTest, TheFileGoesIntoThePlatformsUserFolder) {
    unsetenv("MF2_STOREFRONT_DIR");
    const std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    mf2test::TempDir home;
    setenv("XDG_DATA_HOME", (home.path() + "/not/yet").c_str(), 1);
    mf2test::forget_user_dir();
    start();
    frames();
    stats_increment(SLIDE);
    frames();
    const std::string folder = home.path() + "/not/yet/Marrowfield 2";
    ASSERT_NE(sys_user_dir(), nullptr);
    EXPECT_EQ(std::string(sys_user_dir()), folder);
    EXPECT_NE(mf2test::read_file(folder + "/Storefront.stats").find("stat STAT_SLIDE 1"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    sf_set_user_folder(nullptr);
    setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    mf2test::forget_user_dir();
}

}  // namespace
