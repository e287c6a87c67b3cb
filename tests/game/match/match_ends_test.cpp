// Every match ends, whatever the pads do: the scripts that once froze a match for good, random
// pads on both sides, and a long computer sweep that meets every disc state a versus match can
// reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/game.h"
#include "match/match_ctx.h"
#include "match/disc.h"
#include "match/match_phase.h"
#include "match_session.h"

namespace {

constexpr uint32_t kHour = 60 * 60 * 60;  // ticks of game time

class MatchEnds : public mf2test::MatchSession {
protected:
    bool at_result() const { return m->phase_table == MATCH_TABLE_RESULTS && m->phase >= 4; }
    // Plays ticks 2.. with side 0's and side 1's words from `words` (tick -> {p1, p2}) until the
    // result or `limit` ticks; returns the tick of the result, 0 when it never came.
    template <typename F>
    uint32_t play(const matchrun::options_t& o, uint32_t limit, F words) {
        begin(o);
        for (uint32_t t = 2; t <= limit; ++t) {
            uint32_t w[2] = {0, 0};
            words(t, w);
            step(w[0], w[1]);
            if (at_result()) return t;
        }
        return 0;
    }
    // Random words on both pads, each held 1 to 29 ticks, ten matches from number `first`.
    void random_matches(uint32_t first) {
        for (uint32_t n = first; n < first + 10; ++n) {
            matchrun::options_t o = mf2test::on_court(int32_t(n % 11));
            o.chars[0] = int32_t(n % 14), o.chars[1] = int32_t((n * 5 + 3) % 14);
            o.control[0] = o.control[1] = GAME_SIDE_HUMAN;
            o.seed = n;
            uint32_t state = 0x9E3779B9u * (n + 1), next = 0, word[2] = {0, 0};
            auto draw = [&state] { return (state = state * 1664525u + 1013904223u) >> 16; };
            const uint32_t at = play(o, kHour, [&](uint32_t t, uint32_t w[2]) {
                if (t >= next) {
                    word[0] = draw() & 0xFF, word[1] = draw() & 0xFF;
                    next = t + 1 + draw() % 29;
                }
                w[0] = word[0], w[1] = word[1];
            });
            EXPECT_GT(at, 0u) << "match " << n << " on court " << o.court << " never reached its result";
            matchrun::stop();
        }
    }
    // Computer against computer, match numbers [first, first + count): every character on both
    // sides, courts 0 to 10, sets of 30 seconds, computer strengths from `strengths`. Returns the
    // disc states seen.
    std::vector<bool> sweep(uint32_t first, uint32_t count, const std::vector<uint8_t>& strengths, int32_t base = 0,
                            int32_t span = 14) {
        std::vector<bool> seen(DISC_STATES, false);
        for (uint32_t n = first; n < first + count; ++n) {
            matchrun::options_t o = mf2test::on_court(int32_t(n % 11));
            o.chars[0] = base + int32_t(n % span), o.chars[1] = base + int32_t((n * 5 + 3) % span);
            o.control[0] = o.control[1] = GAME_SIDE_COMPUTER;
            o.rules = {30, 12, 2, strengths[n % strengths.size()]};
            o.seed = n;
            const uint32_t at = play(o, 40000, [&](uint32_t, uint32_t[2]) { seen[m->disc.state] = true; });
            EXPECT_GT(at, 0u) << "match " << n << " never reached its result";
            matchrun::stop();
        }
        return seen;
    }
    // Fails naming every expected state the sweep never saw.
    static void expect_seen(const std::vector<bool>& seen, const std::vector<int32_t>& expected) {
        std::string missing;
        for (int32_t s : expected)
            if (!seen[s]) missing += " " + std::to_string(s);
        EXPECT_TRUE(missing.empty()) << "disc states never seen:" << missing;
    }
};

// The word of the last line at or before tick t.
uint32_t scripted(const std::vector<matchrun::pad_line_t>& lines, uint32_t t) {
    uint32_t w = 0;
    for (const matchrun::pad_line_t& l : lines)
        if (l.tick <= t) w = l.words[0];
    return w;
}

// Side 0 played by the pads, the computer on side 1.
matchrun::options_t against_computer(int32_t court, int32_t c0, int32_t c1, uint32_t seed) {
    matchrun::options_t o = mf2test::on_court(court);
    o.chars[0] = c0, o.chars[1] = c1;
    o.control[0] = GAME_SIDE_HUMAN, o.control[1] = GAME_SIDE_COMPUTER;
    o.seed = seed;
    return o;
}

// A jump out of a dash (the computer scores while side 0 lands), and a wall rebound while
// jumping every 41 ticks: both once left the match in one state for good.
TEST_F(MatchEnds, TheFormerlyFrozenJumpScriptsEndWithTheResult) {
    const std::vector<matchrun::pad_line_t> dash_jump = {
        {1, {0}},    {540, {0x09}}, {545, {0x25}}, {555, {0x86}}, {563, {0x38}}, {572, {0x3a}},
        {581, {0x39}}, {591, {0x25}}, {603, {0x36}}, {615, {0x41}}, {626, {0x82}}, {632, {0}},
    };
    EXPECT_GT(play(against_computer(4, 8, 9, 5), 12000, [&](uint32_t t, uint32_t w[2]) { w[0] = scripted(dash_jump, t); }),
              0u)
        << "the dash-jump script";
    matchrun::stop();
    EXPECT_GT(play(against_computer(2, 3, 4, 9), 12000,
                   [](uint32_t t, uint32_t w[2]) { w[0] = t > 1 && (t - 1) % 41 < 3 ? uint32_t(PLR_BUTTON_JUMP) : 0u; }),
              0u)
        << "the jump every 41 ticks";
}

TEST_F(MatchEnds, RandomPadsOnBothSidesReachTheResultWithinAnHourFirstTen) { random_matches(0); }
TEST_F(MatchEnds, RandomPadsOnBothSidesReachTheResultWithinAnHourSecondTen) { random_matches(10); }

// The long computer sweep. Strong computers jump to meet a lob with a counter ready (the super
// smash) and curve their throws; weak ones throw their counters straight (the specials). Not
// listed: 3 and 23, which a computer reaches about once in a hundred matches, and 24, the
// counter curved clockwise, which it almost never throws (its own curve write always turns the
// other way); the scripted-pad tests throw those.
TEST_F(MatchEnds, StrongComputersMeetEveryCommonStateTheSuperSmashAndEveryExSpecial) {
    std::vector<int32_t> expected = {0,  1,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                     15, 16, 17, 18, 19, 20, 21, 22, 25, 54, 55, 56, 57};
    for (int32_t c = 0; c < 14; ++c) expected.push_back(DISC_ST_SPECIAL_EX + c);
    expect_seen(sweep(0, 120, {3, 4, 5, 6, 7}), expected);
}

TEST_F(MatchEnds, WeakComputersThrowTheSpecialsOfCharactersZeroToSix) {
    std::vector<int32_t> expected;
    for (int32_t c = 0; c < 7; ++c) expected.push_back(DISC_ST_SPECIAL + c), expected.push_back(DISC_ST_SPECIAL_EX + c);
    expect_seen(sweep(0, 84, {0, 1, 2}, 0, 7), expected);
}

TEST_F(MatchEnds, WeakComputersThrowTheSpecialsOfCharactersSevenToThirteen) {
    std::vector<int32_t> expected;
    for (int32_t c = 7; c < 14; ++c) expected.push_back(DISC_ST_SPECIAL + c), expected.push_back(DISC_ST_SPECIAL_EX + c);
    expect_seen(sweep(0, 84, {0, 1, 2}, 7, 7), expected);
}

}  // namespace
