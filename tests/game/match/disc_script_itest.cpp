// Disc scripts in the headless runner: a script entering every one of the 62 states prints the
// same lines from two processes, the unoptimised build and every shown-tick pattern, re-runs
// without a mismatch, and a bad script line stops the runner with its line number.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "runner_process.h"
#include "support/test_support.h"

namespace {

using mf2test::run;
using mf2test::runner;
using result_t = mf2test::process_result_t;

// Every state in turn, 150 ticks each, with varied characters, holds, inputs, headings and sides.
std::string every_state_script() {
    std::ostringstream s;
    s << "# every disc state\n2 players -400 700 400 700\n";
    for (int st = 0; st < 62; ++st) {
        const int t = 10 + st * 150, y = 700 + (st % 2 ? -60 : 60);
        if (st == 15) s << t << " toss -100 700 200 750 160\n";
        else
            s << t << " place " << st << " -200 " << y << " 0 " << st % 14 << " " << (st * 5) % 70 << " " << st % 16 << " "
              << (st * 37) % 256 << " " << st % 2 << " " << (st % 3 == 0) << "\n";
    }
    return s.str();
}

TEST(DiscScript, EveryStateRunsAlikeEverywhere) {
    mf2test::TempDir dir;
    const std::string path = dir.file("states.disc");
    std::ofstream(path) << every_state_script();
    const std::string args = " --disc " + path + " --ticks 10000 2>/dev/null";
    const result_t a = run(runner() + args);
    ASSERT_EQ(a.code, 0);
    std::set<std::string> states;
    std::istringstream lines(a.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string field[8];
        for (std::string& x : field) f >> x;
        if (field[7].size() > 1 && field[7][0] == 'd') states.insert(field[7]);
    }
    EXPECT_EQ(states.size(), 62u);
    EXPECT_EQ(run(runner() + args).out, a.out);
    EXPECT_EQ(run(runner("matchrun_o0") + args).out, a.out);
    for (const char* pass : {"every:2", "every:3", "every:1000"}) EXPECT_EQ(run(runner() + args + " --pass " + pass).out, a.out) << pass;
    const result_t sync = run(runner() + args + " --sync cycle");
    EXPECT_EQ(sync.code, 0) << sync.out.substr(sync.out.size() > 300 ? sync.out.size() - 300 : 0);
}

TEST(DiscScript, BadLinesExitTwoWithTheirLineNumber) {
    mf2test::TempDir dir;
    struct script_t {
        const char* text;
        const char* where;
    } scripts[] = {
        {"2 place 2 0 700 0 0 8 0 64 0\n", ":1:"},              // a field missing
        {"2 players 0 0 0 0\n3 place 62 0 700 0 0 8 0 64 0 0\n", ":2:"},  // no state 62
        {"2 place 2 0 700 0 14 8 0 64 0 0\n", ":1:"},           // no character 14
        {"5 toss 0 0 10 10 100\n4 toss 0 0 10 10 100\n", ":2:"},  // not ascending
        {"2 throw 0 0 0 0\n", ":1:"},                           // unknown action
        {"0 players 0 0 0 0\n", ":1:"},                         // tick 0 runs before the match
        {"2 place 2 0 700 0 0 8 0 256 0 0\n", ":1:"},           // heading past a byte
    };
    for (const script_t& s : scripts) {
        const std::string path = dir.file("bad.disc");
        std::ofstream(path) << s.text;
        const result_t r = run(runner() + " --ticks 5 --disc " + path + " 2>&1");
        EXPECT_EQ(r.code, 2) << s.text;
        EXPECT_NE(r.out.find(std::string("bad.disc") + s.where), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("content version"), std::string::npos) << "no tick ran";
    }
    EXPECT_EQ(run(runner() + " --disc /nonexistent 2>&1").code, 2);
}

}  // namespace
