// The end phases on a match record filled by the test: the button wait, the arcade end with its
// tally, continue countdown and game over; and the rating plate's bar.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "engine/match_setup.h"
#include "engine/ui_menu.h"
#include "match/match_ctx.h"
#include "match/match_end.h"
#include "matchrun/matchrun.h"
#include "modes/arcade_tally.h"

namespace {

TEST(RatingBar, FillsBetweenTheTierBoundsFullWithoutASpanAndNeverPastItsEnds) {
    struct row_t { int32_t rating; float fill; };
    int32_t lower = 0, upper = 0;
    // The top tier has equal bounds, so dividing by its span would divide by zero; a full bar is
    // the expected answer instead.
    game_rating_tier_range(game_rating_tier(3500), &lower, &upper);
    ASSERT_EQ(lower, 3500);
    ASSERT_EQ(upper, 3500);
    EXPECT_EQ(match_rating_bar_fill(3500, lower, upper), 1.0f) << "the top tier at exactly 3500";
    game_rating_tier_range(game_rating_tier(1000), &lower, &upper);  // 900..1400
    // Within the tier the fill is the share of the span: (1150 - 900) / 500 = 0.5. The two extreme
    // ratings also guard the subtraction, as INT_MIN - 900 does not fit in 32 bits.
    const row_t rows[] = {{900, 0.0f}, {1150, 0.5f}, {1400, 1.0f}, {2000, 1.0f}, {100, 0.0f},
                          {INT_MIN, 0.0f}, {INT_MAX, 1.0f}};
    for (const row_t& r : rows) EXPECT_FLOAT_EQ(match_rating_bar_fill(r.rating, lower, upper), r.fill) << r.rating;
    EXPECT_EQ(match_rating_bar_fill(10, 50, 20), 1.0f) << "bounds the wrong way round: full";
}

class MatchEnd : public ::testing::Test {
protected:
    void begin(int32_t mode) {
        matchrun::options_t o;
        o.mode = mode;
        o.control[0] = o.control[1] = 1;
        ASSERT_TRUE(matchrun::start(o));
        const uint32_t words[3] = {};
        // One tick without any buttons runs before the match is asked for, and the tests then call
        // the end phases on it directly.
        matchrun::tick(words, GAME_TICK_DRAWN);
        m = matchrun::match();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override { matchrun::stop(); }
    // Runs the phase with the pressed word `press(tick)` until the match is over; the ticks taken.
    int32_t run(int32_t (*phase)(match_ctx_t*), const std::function<uint32_t(int32_t)>& press, int32_t limit) {
        for (int32_t t = 0; t < limit; ++t) {
            game->pads[0].pressed = press(t);
            // A phase returns -1 on every call, the last included; its end shows only in the
            // match's `over` flag. The tick returned counts from 0, and -1 means the limit was
            // reached.
            EXPECT_EQ(phase(m), -1);
            if (m->over) return t;
        }
        return -1;
    }
    match_ctx_t* m = nullptr;
};

TEST_F(MatchEnd, ButtonWaitEndsOnConfirmOnly) {
    begin(GAME_MODE_LOCAL);
    // Back is pressed on ticks 0 to 19 without effect, and the confirm at tick 30 ends the wait in
    // that same call.
    EXPECT_EQ(run(match_end_wait, [](int32_t t) { return t < 20 ? uint32_t(UI_PAD_BACK) : t == 30 ? uint32_t(UI_PAD_CONFIRM) : 0u; }, 100), 30);
}

TEST_F(MatchEnd, ArcadeEndByResultCreditsAndPresses) {
    enum { NONE, CONFIRM_AT_END, BACK_ALWAYS };
    struct row_t {
        const char* what;
        bool won;
        uint8_t credits;
        int32_t press;
        uint32_t result;
        uint8_t credits_after;
        uint32_t score_after;
        int32_t most_ticks;
    };
    // The tally adds 3000 to the 5000: 1000 for the counter throws and 2000 for the rest of the
    // record. Result 1 is a win, 2 a continue and 3 a game over. Only the continue takes a credit
    // (2 to 1), clears the score and counts as a continue used.
    const row_t rows[] = {
        {"won, confirmed", true, 2, CONFIRM_AT_END, 1, 2, 5000 + 3000, 2000},
        {"lost, no credits: game over at once", false, 0, CONFIRM_AT_END, 3, 0, 5000 + 3000, 2000},
        {"lost, continue accepted", false, 2, CONFIRM_AT_END, 2, 1, 0, 2000},
        {"lost, countdown runs out", false, 2, NONE, 3, 2, 5000 + 3000, 3000},
        {"lost, back skips each digit", false, 2, BACK_ALWAYS, 3, 2, 5000 + 3000, 2000},
    };
    for (const row_t& r : rows) {
        begin(GAME_MODE_ARCADE);
        match_setup_arcade_t& a = match_setup_get()->arcade;
        a.local_side = 0;
        a.credits = r.credits;
        a.score = 5000;
        m->sets[0] = 2;
        m->counters[0][14] = 2;  // two counter throws: 1000
        // Side 0 is the local player, and for it 2 stands for a win and 3 for a loss.
        m->result = r.won ? 2 : 3;
        const int32_t ticks = run(match_end_arcade, [&](int32_t t) {
            // Presses come on odd ticks only, so each one is a fresh press. Back starts at tick 1
            // and skips digit after digit; confirm waits until tick 901, leaving the earlier ticks
            // to run unhurried.
            if (r.press == BACK_ALWAYS) return t > 2000 ? 0u : (t % 2 ? uint32_t(UI_PAD_BACK) : 0u);
            if (r.press == CONFIRM_AT_END) return t > 900 && t % 2 ? uint32_t(UI_PAD_CONFIRM) : 0u;
            return 0u;
        }, 5000);
        EXPECT_GE(ticks, 0) << r.what;
        // Each row has its own bound, tighter than the 5000 given to the run; the countdown nobody
        // touches gets the longest, 3000.
        EXPECT_LE(ticks, r.most_ticks) << r.what;
        EXPECT_EQ(a.stage_result, r.result) << r.what;
        EXPECT_EQ(a.credits, r.credits_after) << r.what;
        EXPECT_EQ(a.score, r.score_after) << r.what;
        EXPECT_EQ(a.continues_used, r.result == 2 ? 1 : 0) << r.what;
        // Every row starts its own match, so it is stopped here; TearDown then stops once more
        // with no match running.
        matchrun::stop();
    }
}

}  // namespace
