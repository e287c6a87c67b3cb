// Throws a player makes through the real tick with scripted pads: the super throw, the counter
// throws by the throw chosen, the time-up throws at a set's end, the wait under a lob and the dash
// that stops at a lob's landing point.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/spr_set.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "match/plr.h"
#include "match_session.h"

namespace {

constexpr uint32_t kUp = PLR_UP, kRight = PLR_RIGHT, kThrow = PLR_BUTTON_THROW, kLob = PLR_BUTTON_LOB,
                   kJump = PLR_BUTTON_JUMP;

class Play : public mf2test::MatchSession {
protected:
    plr_t& p0() { return m->players[0]; }
    disc_t& disc() { return m->disc; }

    // Rallies served by the runner: side 0 played by the pads, side 1 standing still.
    void begin_rally(int32_t character) {
        matchrun::options_t o = mf2test::on_court(0);
        o.rally = true;
        o.chars[0] = character, o.chars[1] = character == 1 ? 2 : 1;
        o.control[0] = o.control[1] = GAME_SIDE_HUMAN;
        o.rules = {255, 99, 1, 7};
        begin(o);
    }
    // Steps with side 0's pad word until `done` (checked before each tick) or `limit` ticks.
    template <typename F>
    bool step_until(F done, int32_t limit, uint32_t word = 0) {
        for (int32_t i = 0; i < limit; ++i) {
            if (done()) return true;
            step(word);
        }
        return done();
    }
    bool holding() { return (p0().flags & PLR_HOLDING) && disc().state == DISC_ST_HELD; }
    // The state the held disc leaves the hand in (-1 when it is still held after `limit` ticks).
    int32_t released(int32_t limit = 120) {
        return step_until([&] { return disc().state != DISC_ST_HELD; }, limit) ? disc().state : -1;
    }
    // Side 1 lobs from x = 300 on side 0's row (heading 192: the lob lands on that row); side 0 is
    // placed with its standing pose's first catch box on the landing point.
    void lob_at_side_0(int32_t hold) {
        disc_t* d = &disc();
        disc_set_position(d, 300, p0().y >> 14);
        d->z = 0;
        d->thrower_character = m->players[1].character;
        d->hold_ticks = uint16_t(hold);
        d->throw_input = 0;
        disc_heading_set(d, 192);
        d->side = 1;
        disc_set_leftward(d, 1);
        disc_state_enter(m, d, DISC_ST_LOB);
        const spr_box_set_t* boxes = plr_catch_boxes(&p0());
        ASSERT_NE(boxes, nullptr);
        p0().x = (d->target_x - boxes->boxes[0][0]) << 14;
        p0().y = (d->target_y - 19 - boxes->boxes[0][1]) << 14;
    }
    // Side 0 waits under a lob until its counter throw is pending, and returns the ticks it
    // spent in the waiting pose.
    int32_t wait_for_counter() {
        step();
        lob_at_side_0(32);
        int32_t waited = 0;
        for (int32_t i = 0; i < 60 && !(p0().flags & PLR_COUNTER_PENDING); ++i) {
            step();
            if (p0().pose == 1) ++waited;
        }
        return waited;
    }
};

TEST_F(Play, BothButtonsWhileHoldingInTheSuperStateThrowTheCharactersExSpecial) {
    for (int32_t c = 0; c < PLR_CHARACTERS; ++c) {
        begin_rally(c);
        ASSERT_TRUE(step_until([&] { return holding() && p0().pose == 1025; }, 600)) << c;
        p0().gauge = 256;
        step();
        ASSERT_TRUE(p0().flags & PLR_SUPER) << c << ": the full gauge starts the super state";
        step(kThrow | kLob);
        EXPECT_EQ(p0().pose, 1290) << c;
        EXPECT_EQ(p0().gauge, 0) << c << ": the super throw spends the whole gauge";
        EXPECT_EQ(released(), 40 + c) << c;
        EXPECT_EQ(p0().gauge, 0) << c << ": the release of a super throw adds nothing";
        matchrun::stop();
    }
}

TEST_F(Play, ACounterThrowTakesItsKindFromTheThrowChosen) {
    struct row_t {
        const char* what;
        int32_t character;
        std::vector<uint32_t> pads;   // one word a tick while holding; the last one throws
        bool in_air;                  // jump to catch the lob in the air, throw while hovering
        int32_t state;
    };
    const row_t rows[] = {
        {"straight", 0, {kThrow}, false, 26},
        {"straight", 5, {kThrow}, false, 31},
        {"curve +", 0, {kUp, kUp | kRight, kRight | kThrow}, false, 24},
        {"curve -", 0, {kRight, kUp | kRight, kUp | kThrow}, false, 25},
        {"lob", 0, {kLob}, false, 20},
        {"in the air", 0, {kThrow}, true, 22},
    };
    for (const row_t& r : rows) {
        const std::string what = std::string(r.what) + " " + std::to_string(r.character);
        begin_rally(r.character);
        wait_for_counter();
        ASSERT_TRUE(p0().flags & PLR_COUNTER_PENDING) << what;
        if (r.in_air) {
            // Up from the wait as the lob comes down, caught rising, held in the hover.
            step(kJump);
            ASSERT_TRUE(step_until([&] { return p0().pose == 1793; }, 60)) << what << ": pose " << p0().pose;
        } else {
            ASSERT_TRUE(step_until([&] { return holding(); }, 60)) << what;
        }
        for (uint32_t word : r.pads) step(word);
        EXPECT_EQ(released(), r.state) << what;
        if (r.state == DISC_ST_SUPER_SMASH) {
            // It dives to the floor and bounces up (side 1 stands aside in a corner).
            const court_t* c = court_get_current();
            m->players[1].x = (c->x_max - 100) << 14, m->players[1].y = (c->y_near + 100) << 14;
            ASSERT_TRUE(step_until([&] { return disc().state != DISC_ST_SUPER_SMASH; }, 120)) << what;
            EXPECT_EQ(disc().state, DISC_ST_SMASH_REBOUND) << what;
        }
        matchrun::stop();
    }
}

TEST_F(Play, TheWaitUnderALobCountsFromItsStart) {
    for (int32_t c : {0, 3, 8}) {
        begin_rally(c);
        p0().ticks2 = 236;  // as a set-end celebration leaves the counter
        EXPECT_EQ(wait_for_counter(), plr_characters[c].lob_wait_limit + 1) << c;
        matchrun::stop();
    }
}

TEST_F(Play, ADashAcrossALobsLandingPointStopsThere) {
    begin_rally(0);
    step();
    lob_at_side_0(32);
    const int32_t land = p0().x;
    p0().x -= 150 << 14;  // on the landing row, 150 pixels short of the point
    ASSERT_TRUE(step_until([&] { return p0().pose == 512; }, 5, kRight | kThrow));
    ASSERT_TRUE(step_until([&] { return p0().pose != 512; }, 60, kRight | kThrow));
    EXPECT_EQ(p0().pose, 513);
    EXPECT_GT(p0().vx, 100000) << "the point ends the dash at full speed, the button still held";
    ASSERT_TRUE(step_until([&] { return plr_get_level(&p0()) != PLR_GROUP_DASH; }, 60, kRight | kThrow));
    EXPECT_LT(std::abs(p0().x - land) >> 14, 60) << "the slide ends at the landing point";
}

// A set that ends by time while side 0 holds the disc: the throw the score decides, then no
// catch and no point while the results show.
TEST_F(Play, TimeUpWhileHoldingThrowsByTheScoreAndTheResultsTakeNoCatchOrPoint) {
    struct row_t { const char* what; uint8_t points[2]; int32_t pose, state; };
    const row_t rows[] = {
        {"leading by less than 6", {3, 1}, 1293, DISC_ST_AWAY_LOW}, {"leading by 6", {6, 0}, 1294, DISC_ST_AWAY_HIGH},
        {"trailing by less than 6", {1, 3}, 1291, DISC_ST_DROPPED}, {"trailing by 7", {0, 7}, 1292, DISC_ST_SLAMMED},
        {"level", {2, 2}, 1280, DISC_ST_IDLE},
    };
    for (const row_t& r : rows) {
        matchrun::options_t o = mf2test::on_court(1);
        o.control[0] = GAME_SIDE_HUMAN, o.control[1] = GAME_SIDE_COMPUTER;
        o.rules = {60, 15, 2, 3};
        o.seed = 4;
        begin(o);
        // Side 0 takes the referee's first serve and holds it.
        ASSERT_TRUE(step_until([&] { return holding(); }, 2000)) << r.what;
        m->points[0] = r.points[0], m->points[1] = r.points[1];
        m->time_left = 0, m->second_tick = 59;
        EXPECT_EQ(released(), r.state) << r.what;
        EXPECT_EQ(p0().pose, r.pose) << r.what;
        const int32_t x = disc().x, y = disc().y;
        bool caught = false, scored = false, moved = false;
        int32_t results = 0;
        for (int32_t i = 0; i < 600; ++i) {
            step();
            if (m->phase_table != MATCH_TABLE_RESULTS) {
                if (results) break;
                continue;
            }
            ++results;
            caught = caught || disc().state == DISC_ST_HELD || (m->players[1].flags & PLR_HOLDING);
            scored = scored || m->points[0] != r.points[0] || m->points[1] != r.points[1] || (m->rally & RALLY_POINT);
            moved = moved || disc().x != x || disc().y != y;
        }
        EXPECT_GT(results, 100) << r.what << ": the results showed";
        EXPECT_FALSE(caught) << r.what;
        EXPECT_FALSE(scored) << r.what;
        if (r.state == DISC_ST_IDLE) {
            EXPECT_FALSE(moved) << r.what << ": the disc stays where it left the hand";
        }
        matchrun::stop();
    }
}

}  // namespace

// Computer matches watched tick by tick: a ground catch that pushes the player carries it along
// the caught disc's direction, so that a push toward the own wall ends in the wall rebound.
class Pushes : public mf2test::MatchSession {
protected:
    int32_t pushed_catches = 0, rebounds = 0;

    void watch(int32_t court, int32_t c0, int32_t c1, uint32_t seed) {
        begin(mf2test::computer_match(court, c0, c1, seed));
        disc_t disc_was = m->disc;
        plr_t was[2] = {m->players[0], m->players[1]};
        for (int32_t t = 0; t < 30000 && !(m->phase_table == 3 && m->phase >= 4); ++t) {
            step();
            for (int32_t side = 0; side < 2; ++side) {
                const plr_t& p = m->players[side];
                if (p.pose == 1538 && was[side].pose != 1538) ++rebounds;
                // Caught on the ground in this tick and still carried in a pushed hold: the
                // tick's velocity is the catch's push along the disc's heading as it arrived.
                const bool caught = (p.flags & PLR_HOLDING) && !(was[side].flags & PLR_HOLDING);
                if (!caught || (p.flags & PLR_IN_AIR) || !(p.flags & PLR_PUSHED) || p.pose < 1027 || p.pose > 1029)
                    continue;
                int32_t vx = 0, vy = 0;
                plr_velocity_from_angle(disc_was.speed, static_cast<uint8_t>(disc_heading_get(&disc_was)), &vx, &vy);
                EXPECT_EQ(p.vx, vx) << "court " << court << " seed " << seed << " tick " << t << " side " << side;
                EXPECT_EQ(p.vy, vy) << "court " << court << " seed " << seed << " tick " << t << " side " << side;
                ++pushed_catches;
            }
            if (HasFailure()) return;
            disc_was = m->disc;
            was[0] = m->players[0], was[1] = m->players[1];
        }
        matchrun::stop();
    }
};

TEST_F(Pushes, AGroundCatchPushesAlongTheDiscAndAPushIntoTheOwnWallRebounds) {
    struct row_t { int32_t court, c0, c1; };
    const row_t rows[] = {{0, 0, 6},  {1, 7, 8},  {2, 13, 3}, {3, 1, 2},  {4, 4, 5},  {5, 9, 10}, {7, 11, 12},
                          {8, 13, 6}, {6, 2, 7},  {9, 8, 0},  {10, 5, 13}, {0, 12, 9}, {1, 3, 11}, {2, 10, 4},
                          {3, 6, 1},  {4, 12, 0}, {5, 2, 13}, {7, 9, 3},  {8, 5, 11}, {9, 7, 10}};
    for (const row_t& r : rows) {
        watch(r.court, r.c0, r.c1, 7 + r.court);
        if (HasFailure()) return;
    }
    EXPECT_GT(pushed_catches, 0);
    EXPECT_GT(rebounds, 0) << "no wall rebound in " << sizeof(rows) / sizeof(rows[0]) << " matches";
}

// The power toss runs its own animation to the end, whatever the walk before it left: both
// buttons in the tick after a walk cycle wrapped once ended the toss at once (the disc never
// went up).
TEST_F(Play, APowerTossStartedAsTheWalkCycleWrapsRunsItsAnimation) {
    begin_rally(0);
    ASSERT_TRUE(step_until([&] { return holding(); }, 600));
    step(kThrow);
    ASSERT_NE(released(), -1);
    p0().gauge = 256;
    step();
    ASSERT_TRUE(p0().flags & PLR_SUPER);
    ASSERT_TRUE(step_until([&] { return p0().pose == 256 && (p0().flags & PLR_ANIM_DONE); }, 240, kUp))
        << "the walk cycle wraps";
    step(kUp | kThrow | kLob);
    ASSERT_EQ(p0().pose, 10) << "the power toss starts";
    int32_t toss_ticks = 1;
    while (p0().pose == 10 && toss_ticks < 240) step(), ++toss_ticks;
    EXPECT_GT(toss_ticks, 4) << "the toss's animation ran";
    EXPECT_EQ(p0().pose, 768) << "the power run follows the toss";
}
