// The headless match runner as a program: the same lines from two processes and from the
// unoptimised build, no re-run mismatch on any court, digests independent of the shown ticks, bad
// input refused before any tick, and builds with value-changing float flags refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "runner_process.h"
#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

using mf2test::run;
using mf2test::runner;
using result_t = mf2test::process_result_t;

TEST(Matchrun, TwoProcessesAndTheUnoptimisedBuildPrintTheSame) {
    const std::string args = " --court 10 --chars 3,5 --control 0,1 --ticks 1200 --seed 4242 2>/dev/null";
    result_t a = run(runner() + args), b = run(runner() + args), c = run(runner("matchrun_o0") + args);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(c.code, 0);
    EXPECT_NE(a.out.find("content version "), std::string::npos);
    EXPECT_NE(a.out.find("sizeof(match_ctx_t) "), std::string::npos);
    EXPECT_NE(a.out.find("\n1200 "), std::string::npos);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, c.out);
}

TEST(Matchrun, SyncCycleFindsNoMismatchOnAnyCourt) {
    for (int court = 0; court < 15; ++court) {
        if (court == 13) continue;  // not a match court: refused below
        result_t r = run(runner() + " --court " + std::to_string(court) + " --chars 2,2 --ticks 3600 --sync cycle 2>/dev/null");
        EXPECT_EQ(r.code, 0) << "court " << court << ": " << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
        EXPECT_NE(r.out.find("\n3600 "), std::string::npos) << court;
    }
}

TEST(Matchrun, DigestsDoNotDependOnWhichTicksAreShown) {
    const std::string args = " --court 6 --chars 1,9 --ticks 900 2>/dev/null";
    result_t every = run(runner() + args);
    ASSERT_EQ(every.code, 0);
    for (const char* pass : {"every:2", "every:7", "every:1000"}) {
        result_t r = run(runner() + args + " --pass " + pass);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, every.out) << pass;
    }
}

TEST(Matchrun, BadOptionsAndScriptsExitTwoBeforeAnyTick) {
    mf2test::TempDir dir;
    struct script_t {
        const char* text;
        const char* where;
    } scripts[] = {
        {"1 0 0 0\n5 10 0\n", ":2:"},              // a field missing
        {"1 0 0 0\n2 zz 0 0\n", ":2:"},            // not hexadecimal
        {"4 0 0 0\n# note\n4 1 1 1\n", ":3:"},     // not ascending
        {"x 0 0 0\n", ":1:"},                      // tick not decimal
        {"1 0 0 0 7\n", ":1:"},                    // a field too many
        {"1 100000000 0 0\n", ":1:"},              // past 32 bits
    };
    for (const script_t& s : scripts) {
        std::string path = dir.file("pads.txt");
        std::ofstream(path) << s.text;
        result_t r = run(runner() + " --ticks 5 --pads " + path + " 2>&1");
        EXPECT_EQ(r.code, 2) << s.text;
        EXPECT_NE(r.out.find(std::string("pads.txt") + s.where), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("content version"), std::string::npos) << "no tick ran";
    }
    for (const char* args : {"--court 15", "--chars 3", "--chars 3,14", "--mode 1", "--rules 90,15,2,8", "--sync 16",
                             "--sync 0", "--pass every:0", "--pass 3", "--ticks", "--frobnicate 1", "--pads /nonexistent"}) {
        result_t r = run(runner() + " " + args + " 2>&1");
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.out.find("argument "), std::string::npos) << args << ": " << r.out;
    }
    std::ofstream(dir.file("good.txt")) << "1 0 0 0\n30 00000010 00000020 00800000\n";
    result_t good = run(runner() + " --ticks 40 --pads " + dir.file("good.txt") + " --sync 15 2>/dev/null");
    EXPECT_EQ(good.code, 0) << good.out;
}

TEST(Matchrun, RefusesFoldersTheOpenCourtAndSyncOutsideVersusAndPrintsItsUsage) {
    mf2test::TempDir dir;
    const std::string folder = dir.file("scripts");
    run("mkdir -p " + folder);
    struct refused_t {
        std::string args;
        const char* says;
    } refused[] = {
        {"--pads " + folder, "is a folder"},
        {"--disc " + folder, "is a folder"},
        {"--court 13", "court 13 is not a match court"},
        {"--mode 3 --sync 5", "only a versus match"},
        {"--sync cycle --mode 4", "only a versus match"},
    };
    for (const refused_t& r : refused) {
        result_t out = run(runner() + " --ticks 5 " + r.args + " 2>&1");
        EXPECT_EQ(out.code, 2) << r.args;
        EXPECT_NE(out.out.find(r.says), std::string::npos) << r.args << ": " << out.out;
        EXPECT_EQ(out.out.find("content version"), std::string::npos) << r.args << ": no tick ran";
    }
    result_t help = run(runner() + " --help 2>&1");
    EXPECT_EQ(help.code, 0);
    for (const char* option : {"usage: matchrun", "--court", "--pads", "--disc", "--sync", "--rally", "--help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.out.find("content version"), std::string::npos) << "no tick ran";
    // Runs leave the audio library nothing to complain of.
    for (const char* args : {" --ticks 30", " --ticks 30 --rally"}) {
        result_t r = run(runner() + args + " 2>&1 >/dev/null");
        EXPECT_EQ(r.out.find("not closed"), std::string::npos) << args << ": " << r.out;
    }
}

TEST(Matchrun, ValueChangingFloatFlagsStopTheConfigure) {
    mf2test::TempDir dir;
    // One build folder for all, so that the compiler checks run once; each configure sets every
    // flag variable, so that no flag of an earlier one stays in the cache.
    const std::string build = dir.file("build");
    const std::string reset = " -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS= -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS_RELEASE= ";
    for (const char* flags : {"-DCMAKE_CXX_FLAGS=-ffast-math", "-DCMAKE_CXX_FLAGS=-Ofast", "-DCMAKE_C_FLAGS=-funsafe-math-optimizations",
                              "-DCMAKE_CXX_FLAGS_RELEASE=-march=native -DCMAKE_BUILD_TYPE=Release"}) {
        result_t r = run("cmake -S " + std::string(mf2build::source_dir) + " -B " + build + reset + flags + " 2>&1");
        EXPECT_NE(r.code, 0) << flags;
        EXPECT_NE(r.out.find("the match must stay"), std::string::npos) << flags << "\n" << r.out;
    }
}

}  // namespace

namespace {

// Runs the commands side by side and returns their outputs in order.
std::vector<result_t> run_all(const std::vector<std::string>& commands) {
    mf2test::TempDir dir;
    std::string script;
    for (size_t i = 0; i < commands.size(); ++i)
        script += "(" + commands[i] + " >" + dir.file("out" + std::to_string(i)) + " 2>/dev/null; echo $? >" +
                  dir.file("rc" + std::to_string(i)) + ") & ";
    script += "wait";
    run("bash -c '" + script + "'");
    std::vector<result_t> out;
    for (size_t i = 0; i < commands.size(); ++i) {
        std::ifstream o(dir.file("out" + std::to_string(i))), c(dir.file("rc" + std::to_string(i)));
        std::stringstream text;
        text << o.rdbuf();
        int code = -1;
        c >> code;
        out.push_back({code, text.str()});
    }
    return out;
}

void expect_rally_agrees(const std::string& args, uint32_t ticks) {
    const std::vector<result_t> r = run_all({runner() + args, runner() + args, runner("matchrun_o0") + args,
                                             runner() + args + " --pass every:3", runner() + args + " --pass every:1000",
                                             runner() + args + " --sync cycle"});
    ASSERT_EQ(r[0].code, 0) << args;
    EXPECT_NE(r[0].out.find("\n" + std::to_string(ticks) + " "), std::string::npos) << args;
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(r[i].code, 0) << args << " run " << i;
        EXPECT_TRUE(r[i].out == r[0].out) << args << " run " << i;
    }
    EXPECT_EQ(r[5].code, 0) << args << ": " << r[5].out.substr(r[5].out.size() > 200 ? r[5].out.size() - 200 : 0);
}

// One case per court, so that the eleven courts' runs share the cores with the other tests.
class MatchrunRallyByCourt : public ::testing::TestWithParam<int> {};
TEST_P(MatchrunRallyByCourt, ComputerRalliesOnEveryCourtAgreeEverywhere) {
    const int court = GetParam();
    expect_rally_agrees(" --rally --court " + std::to_string(court) + " --chars " + std::to_string(court) + "," +
                            std::to_string(13 - court) + " --control 1,1 --rules 255,99,1,7 --ticks 20000",
                        20000);
}
INSTANTIATE_TEST_SUITE_P(Court, MatchrunRallyByCourt, ::testing::Range(0, 11));

// Side 0's pose and the disc state of each per-tick line.
struct rally_line_t {
    int tick, disc, pose0;
};
std::vector<rally_line_t> rally_lines(const std::string& out) {
    std::vector<rally_line_t> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string field[11];
        for (std::string& x : field) f >> x;
        if (field[7].size() < 2 || field[7][0] != 'd') continue;
        lines.push_back({std::stoi(field[0]), std::stoi(field[7].substr(1)), std::stoi(field[10])});
    }
    return lines;
}

TEST(MatchrunRally, ScriptedHumanRallyCatchesCurvesLobsPowerTossesAndJumpSmashes) {
    const std::string pads = std::string(mf2build::source_dir) + "/tests/game/match/data/rally_human.pads";
    const std::string args = " --rally --court 0 --chars 3,5 --control 0,1 --ticks 16000 --pads " + pads;
    expect_rally_agrees(args, 16000);
    const std::vector<rally_line_t> lines = rally_lines(run(runner() + args + " 2>/dev/null").out);
    auto side0_shows = [&](int pose) {
        for (const rally_line_t& l : lines)
            if (l.pose0 == pose) return true;
        return false;
    };
    // A catch, a curve and a lob.
    for (int pose : {1025, 1281, 1283}) EXPECT_TRUE(side0_shows(pose)) << pose;
    // The power toss (pose 10) sends the disc up in the defensive toss (state 9) when it ends; the
    // throw in the air is the jump smash (pose 1284, state 5).
    int toss_end = -1, smash = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i - 1].pose0 == 10 && lines[i].pose0 != 10 && lines[i].disc == 9) toss_end = lines[i].tick;
        if (lines[i].pose0 == 1284 && lines[i].disc == 5 && lines[i - 1].disc == 1) smash = lines[i].tick;
    }
    EXPECT_GT(toss_end, 0);
    EXPECT_GT(smash, toss_end);
}

}  // namespace

// A whole match of the computer on each court of court select, in its order: from the intro to
// the wait for a button after the result, the same everywhere.
TEST(MatchrunWhole, AMatchOnEachCourtOfCourtSelectAgreesEverywhere) {
    const uint32_t ticks = 3000;
    for (int court : {1, 4, 0, 8, 2, 9, 7, 3, 10, 6}) {
        const std::string args = " --court " + std::to_string(court) + " --chars " + std::to_string(court) + "," +
                                 std::to_string(12 - court) + " --control 1,1 --rules 15,12,1,3 --ticks " +
                                 std::to_string(ticks);
        expect_rally_agrees(args, ticks);
        const result_t r = run(runner() + args + " 2>/dev/null");
        const size_t last = r.out.find("\n" + std::to_string(ticks) + " ");
        ASSERT_NE(last, std::string::npos) << court;
        std::istringstream line(r.out.substr(last + 1));
        std::string t, hash, full, points, sets;
        int table = -1, phase = -1;
        line >> t >> hash >> full >> points >> sets >> table >> phase;
        EXPECT_EQ(table, 3) << "court " << court << ": the results";
        EXPECT_EQ(phase, 4) << "court " << court << ": the wait for a button";
    }
}

// A whole match with a scripted human side 0 (tests/game/match/data/match_human.pads): it catches
// and throws, the match reaches the result and the wait for a button, and the script's first
// confirm in the wait (tick 1800) ends the screen; the same from every run.
TEST(MatchrunWhole, AScriptedHumanSidePlaysToTheResultAndConfirmsTheWait) {
    const std::string pads = std::string(mf2build::source_dir) + "/tests/game/match/data/match_human.pads";
    const std::string args = " --court 1 --chars 3,5 --control 0,1 --rules 15,12,1,3 --ticks 3000 --pads " + pads;
    expect_rally_agrees(args, 1800);
    const result_t r = run(runner() + args + " 2>/dev/null");
    const size_t over = r.out.find("\n1800 match over");
    ASSERT_NE(over, std::string::npos) << "the confirm ends the match screen";
    const size_t last = r.out.rfind('\n', over - 1);
    std::istringstream line(r.out.substr(last + 1, over - last - 1));
    std::string t, hash, full, points, sets;
    int table = -1, phase = -1;
    line >> t >> hash >> full >> points >> sets >> table >> phase;
    EXPECT_EQ(table, 3);
    EXPECT_EQ(phase, 4) << "the tick before the confirm waits for a button";
    const std::vector<rally_line_t> lines = rally_lines(r.out);
    auto side0_shows = [&](int pose) {
        for (const rally_line_t& l : lines)
            if (l.pose0 == pose) return true;
        return false;
    };
    for (int pose : {1025, 1280}) EXPECT_TRUE(side0_shows(pose)) << "the human side's catch and throw: " << pose;
}
