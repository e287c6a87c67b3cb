// The score tally: rows poured at 50 points a tick (250 fast), empty rows passed in a tick,
// credits from the bonus gauge capped at 99, and the confirm that ends it.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/match_setup.h"
#include "engine/ui_menu.h"
#include "matchrun/matchrun.h"
#include "modes/arcade_tally.h"

namespace {

// Fixture for stepping arcade_score_tally by hand. The tally works on the pad and the arcade
// record of a running game, so an arcade run is started and ticked once before t is zeroed.
class Tally : public ::testing::Test {
protected:
    void SetUp() override {
        matchrun::options_t o;
        o.mode = GAME_MODE_ARCADE;
        o.control[0] = o.control[1] = 1;
        ASSERT_TRUE(matchrun::start(o));
        const uint32_t words[3] = {};
        matchrun::tick(words, GAME_TICK_DRAWN);
        std::memset(&t, 0, sizeof t);
    }
    void TearDown() override { matchrun::stop(); }
    // Writes the pad directly. No game tick follows in these tests, so the value stays until the
    // next call.
    void press(bool on) { game->pads[0].pressed = on ? uint32_t(UI_PAD_CONFIRM) : 0u; }
    // Runs to the pouring phase, then returns the steps (ticks that took points) of each row.
    std::vector<int32_t> pour(bool fast) {
        press(false);
        // The limit turns a tally that never pours into a failed expectation instead of a hang.
        for (int i = 0; i < 2000 && t.phase != 3; ++i) arcade_score_tally(&t);
        std::vector<int32_t> steps(t.rows, 0);
        for (int i = 0; i < 2000 && t.phase == 3; ++i) {
            press(fast);
            uint32_t before[ARCADE_TALLY_ROWS];
            std::memcpy(before, t.values, sizeof before);
            arcade_score_tally(&t);
            for (int r = 0; r < t.rows; ++r)
                if (t.values[r] != before[r]) ++steps[r];
        }
        press(false);
        return steps;
    }
    arcade_tally_t t;
};

TEST_F(Tally, RowsEmptyInStepsOf50Or250AndAnEmptyRowPassesInOneTick) {
    for (bool fast : {false, true}) {
        // The second pass needs this, because the first one leaves t in phase 4.
        std::memset(&t, 0, sizeof t);
        match_setup_get()->arcade.score = 7;
        t.rows = 3;
        t.values[0] = 1000, t.values[1] = 0, t.values[2] = 250;
        t.total = 7;
        const std::vector<int32_t> steps = pour(fast);
        // 1000 points take 20 steps of 50 or 4 of 250, and 250 points take 5 or 1. The empty row
        // takes none.
        EXPECT_EQ(steps, (fast ? std::vector<int32_t>{4, 0, 1} : std::vector<int32_t>{20, 0, 5}));
        // 7 + 1000 + 250 = 1257, in the shown total and in the stored score alike.
        EXPECT_EQ(t.total, 1257u);
        EXPECT_EQ(match_setup_get()->arcade.score, 1257u);
        EXPECT_EQ(t.phase, 4u);
        EXPECT_EQ(arcade_score_tally(&t), 0) << "waits for a button";
        press(true);
        EXPECT_EQ(arcade_score_tally(&t), 1);
    }
}

TEST_F(Tally, TheGaugeGivesACreditPer50000AndCreditsStopAt99) {
    struct row_t { uint8_t credits; uint32_t gauge, value; uint8_t after; uint32_t gauge_after; };
    // In the first row 49990 + 20 = 50010, which gives one credit and leaves 10. In the second
    // 49990 + 50020 = 100010 crosses twice, so 97 becomes 99 and 10 is left.
    const row_t rows[] = {
        {3, 49990, 20, 4, 10},          // one crossing
        {97, 49990, 50020, 99, 10},     // two crossings in one tally
        {98, 49990, 50020, 99, 10},     // the second adds none, the gauge still resets
        {99, 0, 60000, 99, 10000},
    };
    for (const row_t& r : rows) {
        std::memset(&t, 0, sizeof t);
        match_setup_arcade_t& a = match_setup_get()->arcade;
        a.credits = r.credits;
        a.bonus_gauge = r.gauge;
        t.rows = 1;
        t.values[0] = r.value;
        pour(true);
        EXPECT_EQ(a.credits, r.after) << int(r.credits) << " " << r.value;
        EXPECT_EQ(a.bonus_gauge, r.gauge_after) << int(r.credits) << " " << r.value;
        // The blink follows a real change in credits, so a crossing at 99 does not set it.
        EXPECT_EQ(t.blink, r.after != r.credits ? 1 : 0);
    }
}

TEST_F(Tally, RowsAreRevealedEvery60TicksOrAtOnceByConfirm) {
    t.rows = 2;
    t.values[0] = 10, t.values[1] = 20;
    arcade_score_tally(&t);  // start
    arcade_score_tally(&t);
    EXPECT_EQ(t.row, 1u) << "the first row at once";
    // With the call that revealed the first row this stays well under 60 ticks, so only confirm
    // can bring the second one.
    for (int i = 0; i < 30; ++i) arcade_score_tally(&t);
    EXPECT_EQ(t.row, 1u);
    press(true);
    arcade_score_tally(&t);
    EXPECT_EQ(t.row, 2u) << "confirm reveals the next row at once";
}

}  // namespace
