// A headless match in the test process: the runner's session on the null GL backend, with the
// generated content.
#pragma once

#include <gtest/gtest.h>

#include "engine/game.h"
#include "match/match_ctx.h"
#include "matchrun/matchrun.h"

namespace mf2test {

class MatchSession : public ::testing::Test {
protected:
    // Starts the match and runs its first tick (the screen's init).
    void begin(const matchrun::options_t& options = {}) {
        ASSERT_TRUE(matchrun::start(options));
        step();
        m = matchrun::match();
        ASSERT_NE(m, nullptr);
    }
    void step(uint32_t p1 = 0, uint32_t p2 = 0, uint32_t keyboard = 0, int32_t pass = GAME_TICK_DRAWN) {
        const uint32_t words[3] = {p1, p2, keyboard};
        matchrun::tick(words, pass);
    }
    void TearDown() override { matchrun::stop(); }

    match_ctx_t* m = nullptr;
};

inline matchrun::options_t on_court(int32_t court) {
    matchrun::options_t o;
    o.court = court;
    return o;
}

// A computer match between two characters: a minute a set, 12 points, two sets, computer level 7.
inline matchrun::options_t computer_match(int32_t court, int32_t c0, int32_t c1, uint32_t seed) {
    matchrun::options_t o = on_court(court);
    o.chars[0] = c0, o.chars[1] = c1;
    o.control[0] = o.control[1] = GAME_SIDE_COMPUTER;
    o.rules = {60, 12, 2, 7};
    o.seed = seed;
    return o;
}

}  // namespace mf2test
