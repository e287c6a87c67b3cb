// Rallies in process: no heap calls over a long rally, and the statistics a rolled-back run
// commits equal those of the straight run.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "audio/audio.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/stats.h"
#include "match/match_state.h"
#include "match/plr.h"
#include "match_session.h"
#include "support/heap_calls.h"
#include "support/build_paths.h"

namespace {

// Both sides start under computer control; a test that feeds scripted pads overrides control[0] on
// the returned options.
matchrun::options_t rally(int32_t court) {
    matchrun::options_t o = mf2test::on_court(court);
    o.rally = true;
    o.control[0] = o.control[1] = GAME_SIDE_COMPUTER;
    o.rules = {255, 99, 1, 7};
    return o;
}

class Rally : public mf2test::MatchSession {};

TEST_F(Rally, TwentyThousandTicksMakeNoHeapCall) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    begin(rally(4));
    // Counting starts only after begin(), so what the session allocates while it is set up stays
    // out of the total, and it stops before the expectations are evaluated.
    mf2test::heap_calls_reset();
    mf2test::heap_calls_count(true, true);
    // Every fourth tick, from i = 0, is a drawn one and the three after it are reruns: 5000 drawn
    // and 15000 rerun ticks, so both kinds are covered.
    for (int i = 0; i < 20000; ++i) step(0, 0, 0, (i & 3) ? GAME_TICK_RERUN : GAME_TICK_DRAWN);
    mf2test::heap_calls_count(false);
    EXPECT_EQ(mf2test::heap_calls_ours(), 0);
    // Guards against an empty pass: a match in which neither player ever ticked would make no heap
    // calls either.
    EXPECT_GT(m->players[0].tick_count + m->players[1].tick_count, 0);
}

TEST_F(Rally, AWholeComputerMatchMakesNoHeapCallAfterTheScreensStart) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    matchrun::options_t o = mf2test::on_court(1);
    o.chars[0] = 1, o.chars[1] = 12;
    o.control[0] = o.control[1] = GAME_SIDE_COMPUTER;
    o.rules = {15, 12, 1, 3};
    o.seed = 101;
    begin(o);
    mf2test::heap_calls_reset();
    mf2test::heap_calls_count(true, true);
    // Counts the steps until the result's wait is reached. The cap ends a match that never gets
    // there, and ticks is then exactly 20000, which the check after the loop rejects.
    int32_t ticks = 0;
    // Through the intro, the serves, points, the set end and the result, into the button wait.
    while (ticks < 20000 && !(m->phase_table == 3 && m->phase >= 4)) {
        step(0, 0, 0, (ticks & 3) ? GAME_TICK_RERUN : GAME_TICK_DRAWN);
        ++ticks;
    }
    // Still counted: 120 more steps inside the wait, so a heap call made only there is caught too.
    for (int i = 0; i < 120; ++i) step();
    mf2test::heap_calls_count(false);
    EXPECT_LT(ticks, 20000) << "the match reached its result";
    EXPECT_EQ(mf2test::heap_calls_ours(), 0);
}

// Runs one whole match with its output discarded and returns the statistics in table order, so two
// results can be compared as vectors.
std::vector<int32_t> stats_after(const matchrun::options_t& o) {
    // The table is global and outlives a run; zeroing it gives both runs of a comparison the same
    // start.
    for (stats_stat_t& s : stats_state.stats) s.value = 0;
    std::FILE* null = std::fopen("/dev/null", "w");
    EXPECT_EQ(matchrun::run(o, null), 0);
    std::fclose(null);
    std::vector<int32_t> values;
    for (const stats_stat_t& s : stats_state.stats) values.push_back(s.value);
    return values;
}

// The scripted human side's pad words.
std::vector<matchrun::pad_line_t> scripted_pads() {
    std::FILE* f = std::fopen((std::string(mf2build::source_dir) + "/tests/game/match/data/rally_human.pads").c_str(), "r");
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. The read loop and the close therefore test f themselves.
    EXPECT_NE(f, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    if (f) std::fclose(f);
    std::vector<matchrun::pad_line_t> pads;
    std::string error;
    EXPECT_TRUE(matchrun::parse_pads(text, "rally_human.pads", &pads, &error)) << error;
    return pads;
}

TEST(RallyStats, ASyncWholeMatchCommitsTheSameStatisticsAndResultAsTheStraightMatch) {
    matchrun::options_t o = mf2test::on_court(1);
    o.chars[0] = 3, o.chars[1] = 5;
    o.control[0] = GAME_SIDE_HUMAN, o.control[1] = GAME_SIDE_COMPUTER;
    o.rules = {15, 12, 1, 3};
    o.ticks = 6000;
    o.pads = scripted_pads();
    const std::vector<int32_t> straight = stats_after(o);
    // Taken by value before the second run, so that it keeps the straight run's result for the
    // comparisons below.
    const match_setup_online_t result = match_setup_online_get()->online;
    int32_t total = 0;
    for (int32_t v : straight) total += v;
    // Two all-zero vectors would compare equal and prove nothing, so the straight run must have
    // raised something.
    EXPECT_GT(total, 0) << "the scripted side raises statistics";
    // The one option that differs between the two runs; pads, characters, rules and tick count
    // stay the same.
    o.sync = 8;
    EXPECT_EQ(stats_after(o), straight);
    // Offline nothing writes them; online the set end does, through the statistics queue.
    const match_setup_online_t again = match_setup_online_get()->online;
    EXPECT_EQ(again.winner, result.winner);
    EXPECT_EQ(again.sets[0], result.sets[0]);
    EXPECT_EQ(again.sets[1], result.sets[1]);
    EXPECT_EQ(again.wins[0], result.wins[0]);
    EXPECT_EQ(again.wins[1], result.wins[1]);
}

TEST(RallyStats, ASyncRunCommitsTheSameStatisticsAsTheStraightRun) {
    matchrun::options_t o = rally(0);
    // Side 0 takes the scripted pads in place of the computer that rally() gave it.
    o.control[0] = GAME_SIDE_HUMAN;
    o.chars[0] = 3, o.chars[1] = 5;
    o.ticks = 4000;
    o.pads = scripted_pads();
    const std::vector<int32_t> straight = stats_after(o);
    int32_t total = 0;
    for (int32_t v : straight) total += v;
    EXPECT_GT(total, 0) << "the scripted side raises statistics";
    o.sync = 8;
    EXPECT_EQ(stats_after(o), straight);
}

}  // namespace

namespace {

TEST_F(Rally, ARestoredVoiceHandleOfAReleasedInstanceDoesNothing) {
    begin();
    // A reference into the live match record, so after the load below p.voice reads the restored
    // handle.
    plr_t& p = m->players[0];
    // The voice of a cue the generated banks hold, on the player's instance.
    int32_t cue = 0;
    while (cue < SND_CUE_COUNT && !snd_cue_play(cue, 0.0f, 1.0f, p.voice, &p.voice)) ++cue;
    ASSERT_TRUE(p.voice) << "a cue of the generated banks plays on the silent device";
    const snd_instance_t voice = p.voice;
    // The saved record holds the handle while its instance is still alive.
    match_state_save(m, 0);
    snd_event_stop(p.voice);
    for (int i = 0; i < 8; ++i) snd_update();
    // Confirms that the instance is really gone; otherwise the load would bring back a working
    // handle and the calls after it would test nothing.
    EXPECT_FALSE(au_event_is_valid(static_cast<au_event_t*>(voice)));
    match_state_load(m, 0);
    EXPECT_EQ(p.voice, voice);
    // These four calls have no expectation of their own: the test passes them by getting through
    // each with the stale handle.
    snd_event_stop(p.voice);
    snd_event_set_param(p.voice, 0, 0.5f);
    snd_event_set_pitch(p.voice, 2.0f);
    snd_cue_stop(&p.voice);
    // A new voice on the stale handle starts a fresh instance.
    snd_cue_play(cue, 0.0f, 1.0f, p.voice, &p.voice);
    EXPECT_TRUE(au_event_is_valid(static_cast<au_event_t*>(p.voice)));
}

}  // namespace
