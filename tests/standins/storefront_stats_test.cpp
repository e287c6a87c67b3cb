// The storefront stand-in's statistics file: what it reads back, and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "storefront/storefront.h"
#include "support/test_support.h"

namespace {

// Each test gets its own temporary folder, named in the environment before sf_init, and clears the
// statistics both before and after, so no value passes from one test to the next.
struct StorefrontStatsTest : ::testing::Test {
    mf2test::TempDir dir;
    void SetUp() override {
        setenv("MF2_STOREFRONT_DIR", dir.path().c_str(), 1);
        sf_test_reset_stats();
        ASSERT_TRUE(sf_init());
    }
    void TearDown() override {
        sf_shutdown();
        sf_test_reset_stats();
        unsetenv("MF2_STOREFRONT_DIR");
    }
    // Loads the file as the first request does.
    void load(const std::string& text) {
        mf2test::write_file(dir.file("Storefront.stats"), text);
        ASSERT_TRUE(sf_stats_request_current());
    }
    static int32_t stat(const char* key) {
        // The start value is one no test expects, so a getter that returned true without writing
        // would show up.
        int32_t v = -99;
        EXPECT_TRUE(sf_stats_get_int(key, &v));
        return v;
    }
};

TEST_F(StorefrontStatsTest, StoredValuesSurviveARestart) {
    ASSERT_TRUE(sf_stats_request_current());
    sf_run_callbacks();
    ASSERT_TRUE(sf_stats_set_int("STAT_SLIDE", 12));
    ASSERT_TRUE(sf_achievement_set("ACH_500_SLIDE"));
    ASSERT_TRUE(sf_stats_store());
    // Drops the values held in memory, so the 12 read below has to come from the stored file.
    sf_test_reset_stats();
    ASSERT_TRUE(sf_stats_request_current());
    EXPECT_EQ(stat("STAT_SLIDE"), 12);
    bool a = false;
    EXPECT_TRUE(sf_achievement_get("ACH_500_SLIDE", &a));
    EXPECT_TRUE(a);
    EXPECT_FALSE(sf_stats_set_int("not a key", 1));
}

TEST_F(StorefrontStatsTest, DamagedFilesNeverCrashAndKeepOnlyGoodLines) {
    // A line counts only with its newline: a cut "stat STAT_TOSS 60" would otherwise pass for 6,
    // so the cut row expects 0 for toss but keeps slide. The binary row gives its length, 20,
    // because a plain literal would end at the zero byte.
    const struct {
        const char* what;
        std::string text;
        int32_t slide, toss;
    } cases[] = {
        {"good", "MF2STATS 1\nstat STAT_SLIDE 5\nstat STAT_TOSS 6\n", 5, 6},
        {"cut inside the last line", "MF2STATS 1\nstat STAT_SLIDE 5\nstat STAT_TOSS 6", 5, 0},
        {"cut inside the header", "MF2STA", 0, 0},
        {"wrong header", "MF2STATS 2\nstat STAT_SLIDE 5\n", 0, 0},
        {"malformed lines skipped", "MF2STATS 1\nstat STAT_SLIDE x\nstat bad-key 3\nstat STAT_TOSS 6 7\nstat STAT_TOSS 6\n", 0, 6},
        {"out of range", "MF2STATS 1\nstat STAT_SLIDE 99999999999\nach STAT_TOSS 2\n", 0, 0},
        {"binary junk", std::string("MF2STATS 1\n\0\xff\xfe stat\n", 20) + "stat STAT_TOSS 1\n", 0, 1},
        {"oversized", "MF2STATS 1\nstat STAT_SLIDE 5\n" + std::string(SF_STATS_FILE_MAX, '#') + "\n", 0, 0},
    };
    for (const auto& c : cases) {
        sf_test_reset_stats();
        load(c.text);
        EXPECT_EQ(stat("STAT_SLIDE"), c.slide) << c.what;
        EXPECT_EQ(stat("STAT_TOSS"), c.toss) << c.what;
    }
    // The size passed is larger than the text, so the call has to refuse on the size alone, before
    // it reads past the literal.
    EXPECT_FALSE(sf_stats_parse("MF2STATS 1\n", SF_STATS_FILE_MAX + 1));
    EXPECT_FALSE(sf_stats_parse(nullptr, 0));
}

TEST_F(StorefrontStatsTest, StoreFaultsForTests) {
    ASSERT_TRUE(sf_stats_request_current());
    sf_test_store_fault(SF_STORE_CALL_FAILS, 1);
    EXPECT_FALSE(sf_stats_store());
    EXPECT_TRUE(sf_stats_store());
    sf_stats_set_int("STAT_SLIDE", 3);
    // This fault differs from the one above: the store call itself returns true, and the failure
    // shows in the value going back to 0.
    sf_test_store_fault(SF_STORE_INVALID_PARAM, 1);
    EXPECT_TRUE(sf_stats_store());
    EXPECT_EQ(stat("STAT_SLIDE"), 0);  // reverted
    EXPECT_EQ(mf2test::read_file(dir.file("Storefront.stats")).find("STAT_SLIDE"), std::string::npos);
}

}  // namespace
