// The game's log file: its place, its line format and its limits.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "engine/mem.h"
#include "platform/sys.h"
#include "game/user_folder_fixture.h"
#include "support/test_support.h"

namespace {

// Writes lines through the logger, then reads mfd.log back to check the exact text that reached
// it. Each test that reads the file calls log_shutdown first, so the file is closed by then.
// TearDown shuts the logger down once more for tests that leave it running, and does so before the
// base fixture takes its own turn. The last test needs no file and checks the time prefix alone.
struct LogTest : mf2test::UserFolderTest {
    void TearDown() override {
        log_shutdown();
        UserFolderTest::TearDown();
    }
    std::string log_text() { return mf2test::read_file(home.path() + "/Marrowfield 2/mfd.log"); }
};

TEST_F(LogTest, WrittenAnewAtEachStartWithPrefixAndTag) {
    log_init();
    LOG("first run %d", 1);
    log_shutdown();
    log_init();
    LOG("second run");
    LOG("%s", "100% composed elsewhere %n %s");  // outside text is an argument, never a format
    log_shutdown();

    std::stringstream lines(log_text());
    std::string line;
    // regex_match has to cover the whole line, so a line that lacks the prefix or starts in the
    // middle fails. The day count is pinned to 0 and the milliseconds to three digits.
    const std::regex shape(R"(\[0d\(s\), \d\d:\d\d:\d\d:\d\d\d\]> \[MF2\].*)");
    std::vector<std::string> all;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 2u);  // the first run's line is gone
    EXPECT_NE(all[0].find("[MF2]second run"), std::string::npos);
    EXPECT_NE(all[1].find("[MF2]100% composed elsewhere %n %s"), std::string::npos);
}

TEST_F(LogTest, LongMessagesAreCutTo8191Bytes) {
    log_init();
    // 809 bytes over the limit, so the cut has to happen.
    std::string big(9000, 'a');
    LOG("%s", big.c_str());
    log_shutdown();
    std::string text = log_text();
    size_t tag = text.find("[MF2]");
    ASSERT_NE(tag, std::string::npos);
    std::string message = text.substr(tag + 5);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.back(), '\n');
    // The limit counts the message alone: prefix, tag and newline come on top, hence the newline
    // is taken off before comparing.
    EXPECT_EQ(message.size() - 1, 8191u);
}

TEST_F(LogTest, NoUserFolderMeansNoLogAndNoFailure) {
    // A plain file stands where the data folder should be, so no folder can be made beneath it.
    mf2test::write_file(home.file("blocker"), "x");
    setenv("XDG_DATA_HOME", home.file("blocker").c_str(), 1);
    log_init();
    EXPECT_EQ(log_file(), nullptr);
    EXPECT_EQ(LOG("dropped %d", 5), 9);  // composed, not written
}

TEST_F(LogTest, LinesWithoutFlagsOrTag) {
    log_init();
    // Without the newline flag the line stays open, and the next call continues it: "raw" and
    // "-line" end up as one line.
    log_printf(LOG_TARGET_FILE, 0, log_file(), nullptr, "raw");
    log_printf(LOG_TARGET_FILE, LOG_LINE_NEWLINE, log_file(), nullptr, "-line");
    // The target bits decide: with none set, passing the open file is not enough to get the text
    // written.
    log_printf(0, LOG_LINE_NEWLINE, log_file(), LOG_TAG, "not to the file");
    log_shutdown();
    EXPECT_EQ(log_text(), "raw-line\n");
}

// The online half logs from pool threads: lines from many threads at once never interleave or
// tear, and none is lost.
TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    log_init();
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) LOG("thread %d line %d %s", t, i, "with some words to make it long");
        });
    // All threads must be done before log_shutdown, or late lines would find the file closed and
    // the count would fall short.
    for (std::thread& th : threads) th.join();
    log_shutdown();

    std::stringstream lines(log_text());
    const std::regex shape(R"(\[0d\(s\), \d\d:\d\d:\d\d:\d\d\d\]> \[MF2\]thread (\d) line (\d+) with some words to make it long)");
    // The set folds repeated pairs while count takes every line. Both reaching 16000 proves that
    // no line is missing and none came twice.
    std::set<std::pair<int, int>> seen;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "line " << count << ": " << line;
        seen.insert({std::stoi(m[1]), std::stoi(m[2])});
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines)) << "every line once";
}

// A file the logger does not hold (closed at shut-down while another thread still had it) gets
// nothing; the line is still composed.
TEST_F(LogTest, AFileTheLoggerDoesNotHoldGetsNothing) {
    log_init();
    sys_file_t* closed = log_file();
    ASSERT_NE(closed, nullptr);
    log_shutdown();
    mf2test::TempDir other;
    sys_file_t* foreign = sys_file_open(other.file("x.log").c_str(), SYS_FILE_WRITE);
    ASSERT_NE(foreign, nullptr);
    // The result is the length of "abc" without tag or newline, the same as if it had been
    // written.
    EXPECT_EQ(log_printf(LOG_TARGET_FILE, LOG_LINE_NEWLINE, foreign, LOG_TAG, "%s", "abc"), 3);
    sys_file_close(foreign);
    EXPECT_EQ(mf2test::read_file(other.file("x.log")), "");
}

TEST(LogPrefix, ElapsedTimeTable) {
    struct Case { uint64_t us; const char* text; };
    const uint64_t h = 3600000000ull, m = 60000000ull, s = 1000000ull;
    const Case cases[] = {
        {0, "[0d(s), 00:00:00:000]> "},
        {1 * h + 2 * m + 3 * s + 456000, "[0d(s), 01:02:03:456]> "},
        {(9 * 24 + 23) * h + 59 * m + 59 * s + 999000, "[9d(s), 23:59:59:999]> "},
        {10 * 24 * h, "[10d(s), 00:00:00:000]>"},    // cut to 23 characters
        {100 * 24 * h, "[100d(s), 00:00:00:000]"},   // the whole "> " is lost
    };
    for (const auto& c : cases) {
        char out[LOG_PREFIX_MAX + 1];
        // The full text for one-digit days is exactly 23 characters. Ten days make it 24, so the
        // last space goes; a hundred make it 25, so ">" goes as well. The returned length is that
        // of the cut text.
        int32_t n = log_time_prefix(c.us, out);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(n, static_cast<int32_t>(strlen(c.text)));
        EXPECT_LE(n, 23);
    }
}

}  // namespace
