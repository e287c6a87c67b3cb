// Whole matches through the headless runner: computer against computer on courts 0 to 10 reach
// the result within 20,000 ticks and, to a while into the results table, print the same lines from
// two processes, the unoptimised build and other shown-tick patterns, and a re-run from any saved
// state finds no mismatch.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runner_process.h"

namespace {

using mf2test::run;
using mf2test::runner;

// The first tick whose line shows the results table's end phase (table 3, phase 4 or more).
int result_tick(const std::string& out) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string field[7];
        for (std::string& x : field) f >> x;
        if (field[5] == "3" && field[6] >= "4" && field[6].size() == 1) return std::stoi(field[0]);
    }
    return -1;
}

// The first n lines of a runner's output.
std::string first_lines(const std::string& out, int n) {
    size_t end = 0;
    for (int i = 0; i < n; ++i) {
        end = out.find('\n', end);
        if (end == std::string::npos) return out;
        ++end;
    }
    return out.substr(0, end);
}

// The first run plays up to the tick bound; the others stop 600 ticks into the results table's
// wait for a button (its poses cycle every 200 ticks or so, the rest of the bound shows nothing
// new) and must print the first run's lines up to there.
void expect_whole_match(const std::string& args) {
    const mf2test::process_result_t a = run(runner() + args + " 2>/dev/null");
    ASSERT_EQ(a.code, 0) << args;
    const int t = result_tick(a.out);
    ASSERT_GT(t, 0) << args << ": no result within the ticks";
    const int ticks = t + 600;
    const std::string upto = args + " --ticks " + std::to_string(ticks);
    const std::string expected = first_lines(a.out, ticks + 2);  // two heading lines, then a line a tick
    ASSERT_NE(expected, a.out) << args << ": the first run ended before tick " << ticks;
    EXPECT_EQ(run(runner() + upto + " 2>/dev/null").out, expected) << args;
    EXPECT_EQ(run(runner("matchrun_o0") + upto + " 2>/dev/null").out, expected) << args;
    EXPECT_EQ(run(runner() + upto + " --pass every:3 2>/dev/null").out, expected) << args;
    const mf2test::process_result_t sync = run(runner() + upto + " --sync cycle 2>/dev/null");
    EXPECT_EQ(sync.code, 0) << args << sync.out.substr(sync.out.size() > 200 ? sync.out.size() - 200 : 0);
    EXPECT_NE(sync.out.find("\n" + std::to_string(ticks) + " "), std::string::npos) << args << ": the re-runs reach the end";
}

// One case per court, so that the eleven courts' runs share the cores with the other tests.
class WholeMatchByCourt : public ::testing::TestWithParam<int> {};
TEST_P(WholeMatchByCourt, ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult) {
    const int court = GetParam();
    expect_whole_match(" --court " + std::to_string(court) + " --chars " + std::to_string(court) + "," +
                       std::to_string(13 - court) + " --control 1,1 --rules 15,12,1,3 --ticks 20000 --seed " +
                       std::to_string(100 + court));
}
INSTANTIATE_TEST_SUITE_P(Court, WholeMatchByCourt, ::testing::Range(0, 11));

// Matches that once never ended: a power toss froze the action for good (court 5, seeds 1 and 7;
// court 6, seed 12), a dash ended by a catch left the player unable to walk to the serve (court
// 1, seed 2; court 4, seed 6), and the tracer special circled without end (court 3, seed 8).
TEST(WholeMatch, FormerlyEndlessMatchesReachTheResult) {
    struct row_t { int court, chars[2], sets, seed; } rows[] = {
        {5, {5, 8}, 2, 1}, {5, {5, 8}, 2, 7}, {6, {6, 7}, 2, 12}, {1, {1, 12}, 2, 2}, {4, {4, 9}, 1, 6}, {3, {3, 10}, 1, 8},
    };
    for (const row_t& r : rows) {
        const std::string args = " --court " + std::to_string(r.court) + " --chars " + std::to_string(r.chars[0]) + "," +
                                 std::to_string(r.chars[1]) + " --control 1,1 --rules 15,12," + std::to_string(r.sets) +
                                 ",3 --ticks 20000 --seed " + std::to_string(r.seed);
        const mf2test::process_result_t a = run(runner() + args + " 2>/dev/null");
        EXPECT_EQ(a.code, 0) << args;
        EXPECT_GT(result_tick(a.out), 0) << args << ": no result within the ticks";
    }
}

TEST(WholeMatch, TwoSetsReachATieBreakAndTheResult) {
    const std::string args = " --court 6 --chars 6,7 --control 1,1 --rules 15,12,2,3 --ticks 20000 --seed 13";
    const mf2test::process_result_t a = run(runner() + args + " 2>/dev/null");
    ASSERT_EQ(a.code, 0);
    // Both sides at two sets: the tie-break set follows, and someone wins it.
    EXPECT_NE(a.out.find(" 2-2 "), std::string::npos);
    EXPECT_GT(result_tick(a.out), 0);
    expect_whole_match(args);
}

}  // namespace
