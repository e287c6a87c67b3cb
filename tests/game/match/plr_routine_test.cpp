// The winners' routines: a routine starts once, the walk-to cell test, every character's
// celebration steering its player, and the same celebration after a restore.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "match/match_ctx.h"
#include "match/match_state.h"
#include "match/plr.h"
#include "match/plr_routine.h"
#include "match_session.h"

namespace {

// A live match on which player 0 is made the winner by win(). The tests then either call the
// routine functions on that player directly or step the whole match and watch the routine work
// from the stand state.
class PlrRoutine : public mf2test::MatchSession {
protected:
    // Side 0 has won the match: its stand state starts the routine from the next tick on.
    void win(int32_t character) {
        matchrun::options_t o;
        // The opponent is kept different from the winner: character 0 meets character 1, and the
        // others meet character 0.
        o.chars[0] = character;
        o.chars[1] = character == 0 ? 1 : 0;
        begin(o);
        plr_t& p = m->players[0];
        // With the serve walk cleared and pad input blocked, the routine is left to steer the
        // player.
        p.control = static_cast<uint8_t>((p.control & ~PLR_WALK_TO_SERVE) | PLR_NO_INPUT);
        m->sets[0] = game->rules.sets;
        plr_set_pose(&p, 0);
    }
};

TEST_F(PlrRoutine, StartsOnceLaterCallsOnlySetThePose) {
    win(2);
    plr_t& p = m->players[0];
    plr_special_begin(&p);
    EXPECT_TRUE(p.control & PLR_ROUTINE_STEERS);
    EXPECT_EQ(p.pose, 6);
    EXPECT_EQ(p.routine[0], 2) << "character 2's start";
    EXPECT_EQ(p.facing, 128);
    // Marker values go into the scratch, and the pose is cleared, so a second start that ran the
    // setup again would show up as a changed byte.
    p.routine[0] = 0x77;
    p.routine[9] = 5;
    p.pose = 0;
    void* voice = p.voice;
    plr_special_begin(&p);
    EXPECT_EQ(p.pose, 6);
    EXPECT_EQ(p.routine[0], 0x77) << "the scratch stays";
    EXPECT_EQ(p.routine[9], 5);
    EXPECT_EQ(p.voice, voice) << "no second win voice";
}

TEST_F(PlrRoutine, StartsOfTheTableBySide) {
    win(0);
    struct row_t { int32_t character, side; uint8_t facing; int32_t byte, value; };
    // A byte of -1 means the row checks no scratch value. Where both sides of a character are
    // listed, side 1 mirrors side 0 around the circle of 256: 200 and 56, 4 and 252, or the
    // scratch values 1 and 255.
    const row_t rows[] = {
        {0, 0, 200, -1, 0}, {0, 1, 56, -1, 0}, {3, 0, 4, -1, 0}, {3, 1, 252, -1, 0}, {11, 1, 252, -1, 0},
        {5, 0, 56, 1, 56}, {5, 1, 200, 1, 200}, {6, 0, 104, 1, 104}, {6, 1, 152, 1, 152},
        {10, 0, 0, 2, 1}, {10, 1, 0, 2, 255}, {12, 0, 32, 5, 32}, {12, 1, 224, 5, 224},
        {1, 0, 0, 1, 1}, {4, 0, 0, 2, 1}, {7, 0, 0, 0, 1}, {8, 1, 0, 2, 1}, {9, 0, 0, 1, 1}, {13, 1, 0, 0, 1},
    };
    for (const row_t& r : rows) {
        // Each row works on its own copy, so one character's start leaves nothing behind for the
        // next.
        plr_t p = m->players[0];
        p.side = static_cast<uint8_t>(r.side);
        p.character = r.character;
        p.control = 0;
        p.facing = 0;
        plr_special_begin(&p);
        EXPECT_EQ(p.facing, r.facing) << r.character << " side " << r.side;
        if (r.byte >= 0) {
            EXPECT_EQ(p.routine[r.byte], r.value) << r.character << " side " << r.side;
        }
    }
}

TEST_F(PlrRoutine, WalkToIsDoneInTheTargetsThirtyTwoPixelCell) {
    win(0);
    plr_t& p = m->players[0];
    struct row_t { int32_t px, py, tx, ty; bool done; };
    const row_t rows[] = {
        {100, 500, 100, 500, true},
        {100, 500, 116, 500, false},  // 116 and 132: cells 96 and 128
        {96, 500, 111, 500, true},    // 112 and 127: both in cell 96
        {96, 500, 112, 500, false},   // 16 pixels away across a cell boundary (112 and 128)
        {100, 500, 84, 500, true},    // 16 pixels away within one cell (116 and 100)
        {112, 500, 96, 500, false},
        {-16, 500, 0, 500, true},     // 0 and 16: cell 0
        {100, 500, 100, 532, false},
        {100, 497, 100, 500, true},
    };
    for (const row_t& r : rows) {
        p.x = r.px << 14, p.y = r.py << 14;
        // Adding 16 and dropping the low five bits gives the cell: 111 becomes 127 and then 96,
        // while 112 becomes 128 and stays there.
        const auto cell = [](int32_t v) { return (v + 16) & 0xFFE0; };
        const bool expect = cell(r.px) == cell(r.tx) && cell(r.py) == cell(r.ty);
        // The expected column is checked against the cell formula first, so a wrong table row is
        // told apart from a wrong plr_walk_to.
        ASSERT_EQ(expect, r.done) << "row " << r.px << "," << r.py << " -> " << r.tx << "," << r.ty;
        p.input = 0;
        EXPECT_EQ(plr_walk_to(&p, r.tx, r.ty), r.done) << r.px << "," << r.py << " -> " << r.tx << "," << r.ty;
        if (!r.done) {
            EXPECT_NE(p.input & PLR_DIRECTIONS, 0) << "steers when not there";
        }
    }
    // Steering: facing from the angle, whole octants only.
    p.x = 0, p.y = 500 << 14;
    plr_walk_to(&p, 400, 500);  // towards larger x
    EXPECT_EQ(p.facing, 64);
    plr_walk_to(&p, 0, 900);    // towards the far wall
    EXPECT_EQ(p.facing, 0);
}

TEST_F(PlrRoutine, EveryCharacterCelebratesAndMovesUnderItsRoutine) {
    for (int32_t c = 0; c < PLR_CHARACTERS; ++c) {
        win(c);
        plr_t& p = m->players[0];
        const int32_t x0 = p.x, y0 = p.y;
        int32_t walked = 0;
        for (int i = 0; i < 600; ++i) {
            step();
            // Walking and dashing both count, because characters may use either to get around.
            if (plr_get_level(&p) == PLR_GROUP_WALK || plr_get_level(&p) == PLR_GROUP_DASH) ++walked;
        }
        EXPECT_TRUE(p.control & PLR_ROUTINE_STEERS) << "character " << c;
        EXPECT_GT(walked, 0) << "character " << c << " never walked";
        EXPECT_TRUE(p.x != x0 || p.y != y0) << "character " << c << " never moved";
        matchrun::stop();
    }
}

TEST_F(PlrRoutine, TheCelebrationRepeatsTickForTickAfterARestore) {
    for (int32_t c : {5, 6, 10, 12, 2, 8}) {
        win(c);
        for (int i = 0; i < 30; ++i) step();
        match_state_save(m, 4);
        // The tick counter lives in the game and not in the match, so it is kept by hand and put
        // back after the load.
        const uint32_t counter = game->tick_counter;
        std::vector<uint32_t> first;
        for (int i = 0; i < 400; ++i) {
            step();
            // One digest per tick lets the replay name the first tick that differs, not just a
            // different end state.
            first.push_back(matchrun::full_digest(m));
        }
        match_state_load(m, 4);
        game->tick_counter = counter;
        for (int i = 0; i < 400; ++i) {
            // Ticks 0, 3, 6 and so on are drawn and the others are re-runs, so the digest must not
            // depend on which kind of tick produced it.
            step(0, 0, 0, i % 3 ? GAME_TICK_RERUN : GAME_TICK_DRAWN);
            ASSERT_EQ(matchrun::full_digest(m), first[i]) << "character " << c << " tick " << i;
        }
        matchrun::stop();
    }
}

}  // namespace
