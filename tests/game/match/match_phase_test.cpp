// The match's course in process: the outcome, set ends, awards by court and zone, the set timer
// and the referee's serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/match_setup.h"
#include "match/court.h"
#include "match/hud.h"
#include "match/match_phase.h"
#include "match/ref.h"
#include "engine/content_keys_match.h"
#include "engine/spr_set.h"
#include "match_session.h"
#include "netplay/svc.h"

namespace {

// Checks scoring, set ends, the set timer and the referee's serve on a real match. Some tests
// write the match state directly and call one rule function, such as match_set_end or
// match_score_goal; others step the match until a phase table or disc state is reached, with a
// tick limit so that a stalled match fails instead of hanging. Tests that need a fresh match for
// each row pair begin() with matchrun::stop() inside the loop. A derived fixture also records the
// sound cues the match plays.
class Phases : public mf2test::MatchSession {};

TEST_F(Phases, OutcomeBySetsToWinTieBreakAndDraw) {
    begin();
    // Each row holds the sets to win, the tie-break flag, both sides' sets and the outcome. Level
    // scores at or above the target go on without the flag. With it the target is one set higher:
    // for w = 2, 3-2 wins and 3-3 is a draw, while for w = 3, 3-3 still goes on and 4-4 is the
    // draw.
    struct row_t { uint8_t w; bool tie_break; uint8_t s0, s1; int32_t outcome; } rows[] = {
        {1, false, 0, 0, MATCH_GOES_ON}, {1, false, 1, 0, MATCH_SIDE_0_WON}, {1, false, 0, 1, MATCH_SIDE_1_WON},
        {1, false, 1, 1, MATCH_GOES_ON}, {1, true, 2, 1, MATCH_SIDE_0_WON},  {1, true, 2, 2, MATCH_DRAW},
        {2, false, 1, 0, MATCH_GOES_ON}, {2, false, 2, 1, MATCH_SIDE_0_WON}, {2, false, 1, 2, MATCH_SIDE_1_WON},
        {2, false, 2, 2, MATCH_GOES_ON}, {2, true, 3, 2, MATCH_SIDE_0_WON},  {2, true, 2, 3, MATCH_SIDE_1_WON},
        {2, true, 3, 3, MATCH_DRAW},     {3, false, 3, 2, MATCH_SIDE_0_WON}, {3, false, 2, 2, MATCH_GOES_ON},
        {3, true, 3, 3, MATCH_GOES_ON},  {3, true, 4, 3, MATCH_SIDE_0_WON},  {3, true, 4, 4, MATCH_DRAW},
    };
    for (const row_t& r : rows) {
        game->rules.sets = r.w;
        m->flags = r.tie_break ? MATCH_TIE_BREAK : 0;
        m->sets[0] = r.s0, m->sets[1] = r.s1;
        EXPECT_EQ(match_outcome(m), r.outcome) << int(r.w) << " " << r.tie_break << " " << int(r.s0) << "-" << int(r.s1);
    }
}

TEST_F(Phases, SetEndsGiveSetsServesAndCounters) {
    begin();
    // The first six values go in, the rest are expected out. The loser of a set serves next. A tie
    // gives both sides a set, and then the side with fewer sets serves; if the sets are level too,
    // the tick's parity decides.
    struct row_t {
        uint8_t p0, p1, s0, s1, time;
        uint32_t tick;
        uint8_t sets0, sets1;
        int32_t serving;
        uint16_t c25, c26, c27, c28;  // of side 0
    } rows[] = {
        {5, 0, 0, 0, 7, 10, 1, 0, 1, 1, 0, 7, 5},   // side 0 wins to nil with time left
        {3, 2, 0, 0, 0, 10, 1, 0, 1, 0, 1, 0, 3},   // at time 0
        {1, 4, 0, 0, 9, 10, 0, 1, 0, 0, 0, 0, 0},   // side 1 wins: side 0 serves
        {2, 2, 0, 0, 0, 10, 1, 1, 1, 0, 1, 0, 0},   // tied at time 0, even tick: side 1 serves
        {2, 2, 0, 0, 0, 11, 1, 1, 0, 0, 1, 0, 0},   // odd tick: side 0
        {2, 2, 0, 1, 4, 11, 1, 2, 0, 0, 0, 4, 0},   // tied with time left, fewer sets serve
    };
    // No row takes a side past 2 sets, so with 3 to win none of them ends the match.
    game->rules.sets = 3;
    for (const row_t& r : rows) {
        // The counters outlive a set. Without this reset the 7 and 5 left by the first row would
        // still stand in the second, which expects 0 and 3.
        for (auto& side : m->counters)
            for (uint16_t& c : side) c = 0;
        m->result = 0;
        m->points[0] = r.p0, m->points[1] = r.p1;
        m->sets[0] = r.s0, m->sets[1] = r.s1;
        m->time_left = r.time;
        game->tick_counter = r.tick;
        match_set_end(m);
        EXPECT_EQ(m->sets[0], r.sets0) << int(r.p0) << "-" << int(r.p1);
        EXPECT_EQ(m->sets[1], r.sets1);
        EXPECT_EQ(m->serving_side, r.serving) << int(r.p0) << "-" << int(r.p1) << " tick " << r.tick;
        EXPECT_EQ(m->counters[0][MC_SETS_TO_NIL], r.c25);
        EXPECT_EQ(m->counters[0][MC_SETS_AT_TIME_0], r.c26);
        EXPECT_EQ(m->counters[0][MC_TIME_LEFT_MOST], r.c27);
        EXPECT_EQ(m->counters[0][MC_SET_POINTS_MOST], r.c28);
        EXPECT_EQ(m->phase_table, MATCH_TABLE_RESULTS);
        EXPECT_EQ(m->time_left, 0);
        EXPECT_TRUE(m->flags & MATCH_POINT_OVER);
    }
}

TEST_F(Phases, AMatchEndAddsTheWinsOnceAndATieBreakFollowsTwoTiedSets) {
    begin();
    game->rules.sets = 2;
    // The tied points give each side a set, so 1-1 becomes 2-2: both reach the target, and the
    // match goes on.
    m->sets[0] = m->sets[1] = 1;
    m->points[0] = m->points[1] = 3;
    match_set_end(m);
    EXPECT_EQ(m->result, MATCH_GOES_ON);
    // The set result phase sets the tie-break flag; the next set has 20 seconds and 1 point to win.
    for (int i = 0; i < 70 && !(m->flags & MATCH_TIE_BREAK); ++i) step();
    ASSERT_TRUE(m->flags & MATCH_TIE_BREAK);
    EXPECT_EQ(match_points_to_win(m), 1);
    for (int i = 0; i < 400 && m->phase_table != MATCH_TABLE_RALLY; ++i) step();
    ASSERT_EQ(m->phase_table, MATCH_TABLE_RALLY);
    step();
    EXPECT_EQ(m->time_left, 20);
    // From 2-2, winning this set makes it 3-2, which meets the tie-break target of 2 + 1.
    m->points[0] = 1, m->points[1] = 0;
    match_set_end(m);
    EXPECT_EQ(m->result, MATCH_SIDE_0_WON);
    EXPECT_EQ(m->wins[0], 1);
    // The winning point is given again, so an unchanged win count must come from the existing
    // result and not from an empty score.
    m->points[0] = 1;
    match_set_end(m);  // a result that exists is not counted again
    EXPECT_EQ(m->wins[0], 1);
}

TEST_F(Phases, GoalsScoreByZoneWidthAndLevelAndSchemeOneGrows) {
    // The conceding side's level picks the zone width and the limit itself counts as inner: on
    // court 3, level 1 gives 77, so 77 is inner and 78 outer. In scheme 1 a goal of either kind
    // raises the scorer's level, up to 3, and returns the conceding side's to 0. Scheme 0 leaves
    // both levels alone.
    struct row_t {
        int32_t court;
        uint8_t levels[2];        // scorer side 0, conceding side 1, before
        int32_t y_offset;
        bool inner;
        uint8_t after[2];
    } rows[] = {
        {0, {1, 0}, 38, true, {1, 0}},  {0, {1, 0}, -39, false, {1, 0}},  // scheme 0: widths 38, 115, 183, 270
        {0, {1, 2}, 183, true, {1, 2}}, {0, {1, 2}, 184, false, {1, 2}},
        {3, {0, 1}, 77, true, {1, 0}},  {3, {0, 1}, 78, false, {1, 0}},   // scheme 1: 38, 77, 154, 231, growing
        {3, {3, 3}, -231, true, {3, 0}}, {3, {2, 3}, 232, false, {3, 0}},
    };
    for (const row_t& r : rows) {
        begin(mf2test::on_court(r.court));
        const court_t* c = court_get_current();
        m->zone_level[0] = r.levels[0], m->zone_level[1] = r.levels[1];
        m->rally = RALLY_TO_SIDE_0;
        // The offset is taken from the line midway between y_near and y_far, so rows of either
        // sign test both halves of the goal line.
        m->last_point.y = static_cast<int16_t>((c->y_near + c->y_far) / 2 + r.y_offset);
        match_score_goal(m);
        const uint8_t expected = r.inner ? c->inner_points : c->outer_points;
        EXPECT_EQ(m->last_point.points, expected) << r.court << " " << r.y_offset;
        EXPECT_EQ(m->points[0], expected);
        EXPECT_EQ(m->zone_level[0], r.after[0]) << r.court << " " << r.y_offset;
        EXPECT_EQ(m->zone_level[1], r.after[1]) << r.court << " " << r.y_offset;
        // The fresh match of each row starts this counter at 0. The choice fits goals worth 3 or 5
        // points.
        EXPECT_EQ(m->counters[0][expected == 3 ? MC_GOALS_3 : MC_GOALS_5], 1);
        matchrun::stop();
    }
}

TEST_F(Phases, CourtTenRedrawsAllThreeValuesAfterEveryPoint) {
    begin(mf2test::on_court(10));
    for (uint32_t tick = 0; tick < 32; ++tick) {
        // The draw depends on the tick counter, so setting it by hand makes each value
        // predictable.
        game->tick_counter = tick;
        match_award_points(m, 1, 2);
        EXPECT_EQ(m->floor_points, m->inner_points);
        EXPECT_EQ(m->inner_points, m->outer_points);
        // Of the 32 ticks, 0 to 5 give 1, 6 to 14 give 2, 15 to 23 give 3, 24 to 29 give 5, and 30
        // and 31 give 8.
        EXPECT_EQ(m->outer_points, tick >= 30 ? 8 : tick >= 24 ? 5 : tick >= 15 ? 3 : tick >= 6 ? 2 : 1) << tick;
    }
}

// Played points, dropped discs and goals alike: when a point's phases end, the points under the
// court show the score the board holds.
TEST_F(Phases, ThePointsUnderTheCourtFollowEveryPlayedPoint) {
    constexpr uint32_t kDigits[10] = {IMG_HUD_DIGIT_0, IMG_HUD_DIGIT_1, IMG_HUD_DIGIT_2, IMG_HUD_DIGIT_3, IMG_HUD_DIGIT_4,
                                      IMG_HUD_DIGIT_5, IMG_HUD_DIGIT_6, IMG_HUD_DIGIT_7, IMG_HUD_DIGIT_8, IMG_HUD_DIGIT_9};
    // Computers of the lowest level, no time limit: they let discs drop as well as score.
    matchrun::options_t o = mf2test::computer_match(0, 0, 1, 5);
    o.rules = {255, 30, 1, 0};
    begin(o);
    int32_t points[2] = {0, 0};  // drops, goals
    // Ends as soon as two drops and one goal have been seen; the limit is 14,400 ticks.
    for (int32_t tick = 0; tick < 60 * 60 * 4 && (points[0] < 2 || points[1] < 1); ++tick) {
        const int32_t table = m->phase_table;
        step();
        // Passes only on the tick that leaves the point table, so each point is compared once,
        // after its phases have run.
        if (table != MATCH_TABLE_POINT || m->phase_table == MATCH_TABLE_POINT) continue;
        ++points[m->last_point.drop ? 0 : 1];
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t p = m->points[side];
            // Each side has two sprites, tens first. With 27 points, side 1 shows 2 in
            // HUD_SPR_POINTS + 2 and 7 in the next one. The outer remainder drops the hundreds, so
            // 123 shows as 23.
            EXPECT_EQ(m->hud.sprites[HUD_SPR_POINTS + side * 2].image.hash, kDigits[p / 10 % 10])
                << "side " << side << " after a " << (m->last_point.drop ? "drop" : "goal") << " at tick " << tick;
            EXPECT_EQ(m->hud.sprites[HUD_SPR_POINTS + side * 2 + 1].image.hash, kDigits[p % 10])
                << "side " << side << " after a " << (m->last_point.drop ? "drop" : "goal") << " at tick " << tick;
        }
    }
    EXPECT_GE(points[0], 2) << "points from a dropped disc";
    EXPECT_GE(points[1], 1) << "goals";
}

TEST_F(Phases, TrainingAddsNoPointsAndRunsNoTimer) {
    matchrun::options_t o;
    o.mode = GAME_MODE_TRAINING;
    begin(o);
    match_award_points(m, 0, 5);
    EXPECT_EQ(m->points[0], 0);
    m->flags = MATCH_SET_RUNNING;
    m->time_left = 30;
    // A second lasts 60 ticks, so a running timer would have lost three seconds by the end of this
    // loop.
    for (int i = 0; i < 200; ++i) step();
    EXPECT_EQ(m->time_left, 30);
}

TEST_F(Phases, TimeUpWaitsForTheDiscToLand) {
    begin();
    // Past the serve: a serve under way at time up takes the disc back itself.
    for (int i = 0; i < 3000 && (m->phase_table != MATCH_TABLE_RALLY || ref_get_variant(m) == REF_SERVE || m->phase == 0); ++i) step();
    const court_t* c = court_get_current();
    disc_set_position(&m->disc, 0, (c->y_near + c->y_far) / 2);
    disc_heading_set(&m->disc, 64u << 16);
    m->disc.speed = 32;
    disc_state_enter(m, &m->disc, DISC_ST_THROW);
    m->rally |= RALLY_IN_FLIGHT;
    m->time_left = 0;
    // The next tick completes a second that began with no time left, which is what raises time up.
    m->second_tick = 59;
    step();
    EXPECT_TRUE(m->flags & MATCH_TIME_UP);
    // The flag is already set when this tick starts, so staying in the rally is a real wait and
    // not a delay of one tick.
    step();
    EXPECT_EQ(m->phase_table, MATCH_TABLE_RALLY) << "the set goes on while the disc flies";
    disc_reset(m, &m->disc);
    m->rally = 0;
    step();
    EXPECT_EQ(m->phase_table, MATCH_TABLE_RESULTS);
}

TEST_F(Phases, TheRefereeServesTheFirstSetFromItsHandToSideZero) {
    begin();
    int32_t serve_tick = -1;
    for (int i = 0; i < 1200 && serve_tick < 0; ++i) {
        step();
        if (m->disc.state == DISC_ST_SERVE) serve_tick = i;
    }
    ASSERT_GE(serve_tick, 0);
    EXPECT_EQ(m->disc.speed, REF_SERVE_SPEED);
    EXPECT_LE(m->disc.x, 0) << "heads for side 0";
    EXPECT_EQ(m->serving_side, 0);
    EXPECT_TRUE(m->players[0].control & PLR_WALK_TO_SERVE);
    EXPECT_FALSE(m->players[1].control & PLR_WALK_TO_SERVE);
}

// The cue hook is a plain function without access to the fixture, so its record lives at namespace
// scope and a test must clear it before counting.
std::vector<int32_t> phase_cues;
bool phase_record_cue(int32_t cue, float, void*, void**) {
    phase_cues.push_back(cue);
    return false;  // the cue still plays
}

class PhasesCues : public Phases {
protected:
    // The recording hook is removed before the base class tears down, even when a fatal assertion
    // ended the test early.
    void TearDown() override {
        svc_reset_defaults();
        Phases::TearDown();
    }
    // Runs until the first rally is under way, the serve over.
    void to_rally() {
        for (int i = 0; i < 3000 && (m->phase_table != MATCH_TABLE_RALLY || ref_get_variant(m) == REF_SERVE || m->phase == 0); ++i)
            step();
        // A fatal assertion needs a void function, and it leaves this helper, not the test that
        // called it.
        ASSERT_EQ(m->phase_table, MATCH_TABLE_RALLY);
    }
    int32_t count(int32_t cue) const { return int32_t(std::count(phase_cues.begin(), phase_cues.end(), cue)); }
};

TEST_F(PhasesCues, TheSetTimerCuesTheLastSecondsAndTimeUp) {
    begin();
    to_rally();
    // Installed after the serve, so cues played on the way to the rally are not recorded.
    svc_table.netplay_sound_play = phase_record_cue;
    // The time left before the second ends, then: cue 308 (new value 1..5 or 10), 309 (it was 0).
    struct row_t { uint8_t left, after; int32_t c308, c309; bool up; } rows[] = {
        {12, 11, 0, 0, false}, {11, 10, 1, 0, false}, {10, 9, 0, 0, false}, {7, 6, 0, 0, false},
        {6, 5, 1, 0, false},   {2, 1, 1, 0, false},   {1, 0, 0, 0, false},  {0, 0, 0, 1, true},
    };
    for (const row_t& r : rows) {
        m->time_left = r.left;
        // Puts the timer one tick before the end of a second, so a single step shows the change
        // instead of 60.
        m->second_tick = 59;
        // The complement is an int, so the cast brings the mask back to 16 bits. Flags outside
        // 0x0270 keep their values from row to row.
        m->flags &= static_cast<uint16_t>(~0x0270);
        phase_cues.clear();
        step();
        EXPECT_EQ(m->time_left, r.after) << int(r.left);
        EXPECT_EQ(m->second_tick, 0) << int(r.left);
        EXPECT_EQ(count(308), r.c308) << int(r.left);
        EXPECT_EQ(count(309), r.c309) << int(r.left);
        EXPECT_EQ((m->flags & MATCH_TIME_UP) != 0, r.up) << int(r.left);
    }
}

TEST_F(PhasesCues, TimeUpDuringTheServeTakesTheDiscBackAndTheSignalFacesTheScorer) {
    begin();
    int i = 0;
    while (i < 1200 && m->disc.state != DISC_ST_SERVE) step(), ++i;
    ASSERT_EQ(m->disc.state, DISC_ST_SERVE);
    // Setting the flag by hand brings time up in the middle of the toss without running the timer
    // down.
    m->flags |= MATCH_TIME_UP;
    step();
    EXPECT_EQ(m->disc.state, DISC_ST_IDLE) << "the toss returns to state 0";
    EXPECT_TRUE(m->disc.body.flags & SPR_HIDDEN);
    EXPECT_EQ(ref_get_variant(m), REF_SIGNAL);
    matchrun::stop();
    // A point: the signal's sequence is the scoring side's.
    const sprite_t* ref = nullptr;
    for (int scorer = 0; scorer < 2; ++scorer) {
        begin();
        to_rally();
        // Fetched again after each begin(), since the previous round's match has been stopped.
        ref = &m->block[MATCH_SPR_REFEREE];
        // RALLY_TO_SIDE_0 marks side 0 as the scorer; for side 1 the point flag is added alone.
        m->rally |= static_cast<uint8_t>(RALLY_POINT | (scorer == 0 ? RALLY_TO_SIDE_0 : 0));
        step();
        step();
        EXPECT_EQ(ref_get_variant(m), REF_SIGNAL) << scorer;
        EXPECT_EQ(ref->anim.seq_index, spr_seq_index(REF_SEQ_SLOT, scorer ? SEQ_REF_SIGNAL_1 : SEQ_REF_SIGNAL_0)) << scorer;
        matchrun::stop();
    }
}

// A human server walks to the serve on the automatic path, catches the toss, and from the catch
// plays it: the aim held with the throw decides the disc's course.
TEST_F(Phases, AHumanServerCatchesTheServeThenAimsAndThrowsIt) {
    // The right-only throw is the baseline. Each run stores its vy here, and the comparison waits
    // until all three are done, so no exact speed has to be known.
    struct aim_t { uint32_t stick; int32_t vy; } aims[] = {{PLR_UP, 0}, {PLR_DOWN, 0}, {PLR_RIGHT, 0}};
    for (aim_t& a : aims) {
        begin();  // side 0 human, side 1 the computer
        int i = 0;
        while (i < 1200 && m->disc.state != DISC_ST_SERVE) step(), ++i;
        ASSERT_EQ(m->disc.state, DISC_ST_SERVE);
        EXPECT_TRUE(m->players[0].control & PLR_WALK_TO_SERVE) << "walks while the toss flies";
        while (i < 1500 && m->disc.state == DISC_ST_SERVE) step(), ++i;
        ASSERT_EQ(m->disc.state, DISC_ST_HELD) << "the server caught the toss";
        EXPECT_FALSE(m->players[0].control & PLR_WALK_TO_SERVE) << "the catch ends the walk";
        // The aim is held before, during and after the button press, until the disc leaves the
        // hand. These fixed steps do not advance i, so the limit of 1700 leaves them out.
        for (int k = 0; k < 3; ++k) step(a.stick);
        for (int k = 0; k < 2; ++k) step(a.stick | PLR_BUTTON_THROW);
        while (i < 1700 && m->disc.state == DISC_ST_HELD) step(a.stick), ++i;
        EXPECT_NE(m->disc.state, DISC_ST_HELD) << "thrown";
        EXPECT_GT(m->disc.vx, 0) << "towards side 1";
        a.vy = m->disc.vy;
        matchrun::stop();
    }
    EXPECT_GT(aims[0].vy, aims[2].vy) << "aimed up";
    EXPECT_LT(aims[1].vy, aims[2].vy) << "aimed down";
}

// The image index is asked for by angle alone, so this is a plain TEST with no match running.
TEST(RefWatch, ImageFollowsTheAngleByTheSixteenEntryTable) {
    EXPECT_EQ(ref_watch_image_index(72), 2);
    EXPECT_EQ(ref_watch_image_index(40), 1);
    EXPECT_EQ(ref_watch_image_index(0), 0);
    EXPECT_EQ(ref_watch_image_index(200), 4);
    EXPECT_EQ(ref_watch_image_index(100), 3);
}

}  // namespace
