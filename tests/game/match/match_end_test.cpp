// The rating plate's bar.
#include <gtest/gtest.h>

#include <climits>

#include "engine/match_setup.h"
#include "match/match_end.h"

namespace {

TEST(RatingBar, FillsBetweenTheTierBoundsFullWithoutASpanAndNeverPastItsEnds) {
    struct row_t { int32_t rating; float fill; };
    int32_t lower = 0, upper = 0;
    game_rating_tier_range(game_rating_tier(3500), &lower, &upper);
    ASSERT_EQ(lower, 3500);
    ASSERT_EQ(upper, 3500);
    EXPECT_EQ(match_rating_bar_fill(3500, lower, upper), 1.0f) << "the top tier at exactly 3500";
    game_rating_tier_range(game_rating_tier(1000), &lower, &upper);  // 900..1400
    const row_t rows[] = {{900, 0.0f}, {1150, 0.5f}, {1400, 1.0f}, {2000, 1.0f}, {100, 0.0f},
                          {INT_MIN, 0.0f}, {INT_MAX, 1.0f}};
    for (const row_t& r : rows) EXPECT_FLOAT_EQ(match_rating_bar_fill(r.rating, lower, upper), r.fill) << r.rating;
    EXPECT_EQ(match_rating_bar_fill(10, 50, 20), 1.0f) << "bounds the wrong way round: full";
}

}  // namespace
