// The real versus match played through net play and the main loop's tick loop, the other place a
// script on the wire: its inputs held back past the predicted window and released with a
// differing byte force a restore, and the match still ends as it does with the same inputs sent
// on time.
#include <gtest/gtest.h>

#include <cstdio>

#include "game/netplay/netplay_real_match.h"

namespace {

using netplay_test::hold_t;
using netplay_test::outcome_t;
using netplay_test::play_real_match;

TEST(NetplayRealMatch, AForcedRestoreEndsTheMatchAsInputsOnTimeDo) {
    const outcome_t on_time = play_real_match(hold_t{0, 0, 600}), held = play_real_match(hold_t{});
    ASSERT_TRUE(on_time.over);
    ASSERT_TRUE(held.over);
    EXPECT_GT(held.restores, 0u);
    EXPECT_EQ(held.wins[0], on_time.wins[0]);
    EXPECT_EQ(held.wins[1], on_time.wins[1]);
    EXPECT_EQ(held.wins[0] + held.wins[1], 1) << "the results show the new match win";
    EXPECT_EQ(held.sets[0], on_time.sets[0]);
    EXPECT_EQ(held.sets[1], on_time.sets[1]);
    EXPECT_EQ(held.stats, on_time.stats) << "the statistics committed at the exit";
    int32_t counted = 0;
    for (int32_t v : held.stats) counted += v != 0;
    EXPECT_GT(counted, 0) << "the match counted statistics";
    std::printf("restores %u, deepest %u frames\n", held.restores, held.deepest);
}

}  // namespace
