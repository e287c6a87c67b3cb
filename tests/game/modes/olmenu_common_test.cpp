// The pieces the online screens share: countdown, link quality, remote values, texts.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "game/modes/olmenu_fixture.h"

namespace {

using namespace olmenu_fixture;

// The text shows one less than the value, and a second is 60 ticks. From 2, the first tick sets
// the state to 1, the 60th brings the value to 1 and the 120th ends the countdown.
TEST(OnlineCountdown, CountsSecondsAndEndsBelowOne) {
    olmenu_countdown_t c;
    std::string last;
    olmenu_countdown_init(&c, 2, nullptr, nullptr, [](void* o, const char* t) { *static_cast<std::string*>(o) = t; },
                          &last);
    EXPECT_EQ(c.value, 2);
    // The text is sent by init itself, before a tick has run.
    EXPECT_EQ(last, "1");
    olmenu_countdown_tick(&c);
    EXPECT_EQ(c.state, 1);
    for (int i = 0; i < 59; ++i) olmenu_countdown_tick(&c);
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(last, "0") << "a countdown at 1 shows 0";
    EXPECT_FALSE(olmenu_countdown_done(&c));
    for (int i = 0; i < 60; ++i) olmenu_countdown_tick(&c);
    EXPECT_TRUE(olmenu_countdown_done(&c));
    // Start values are held to 1 to 99, and each callback may be null.
    olmenu_countdown_init(&c, 500, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.value, 99);
    olmenu_countdown_init(&c, -3, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.value, 1);
}

// While the gate is closed, 100 ticks change nothing. Once it opens, the external value replaces
// the countdown's own within one tick, and an external 0 ends it.
TEST(OnlineCountdown, WaitsForMayStartAndTakesTheExternalValue) {
    struct owner_t { bool go = false; int32_t word = -1; } o;
    olmenu_countdown_t c;
    olmenu_countdown_init(&c, 20, [](void* p) { return static_cast<owner_t*>(p)->go; },
                          [](void* p) { return static_cast<owner_t*>(p)->word; }, nullptr, &o);
    for (int i = 0; i < 100; ++i) olmenu_countdown_tick(&c);
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.value, 20);
    o.go = true;
    o.word = 7;
    olmenu_countdown_tick(&c);
    EXPECT_EQ(c.value, 7);
    o.word = 0;
    olmenu_countdown_tick(&c);
    EXPECT_TRUE(olmenu_countdown_done(&c));
}

TEST(OnlineShared, LinkQualityBounds) {
    // Pairs on either side of the bounds: below 100 gives 0, 100 to 199 gives 1, and 200 or more
    // gives 2.
    const uint32_t rtts[] = {0, 99, 100, 199, 200, 5000};
    const int32_t want[] = {0, 0, 1, 1, 2, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(olmenu_link_quality(rtts[i]), want[i]) << rtts[i];
}

TEST(OnlineShared, RemoteValuesOutsideTheirRangesAreIgnored) {
    struct row_t { int32_t value; int32_t character; int32_t court; };
    // Character values 0 to 12 are cells as they stand; 13 to 25 name the same cells again, so 15
    // gives 15 - 13 = 2. Courts have only 0 to 9, so 10 is a character but no court.
    const row_t rows[] = {{0, 0, 0}, {9, 9, 9}, {10, 10, -1}, {12, 12, -1}, {13, 0, -1}, {15, 2, -1},
                          {25, 12, -1}, {26, -1, -1}, {254, -1, -1}, {255, -1, -1}, {-1, -1, -1}, {100000, -1, -1}};
    for (const row_t& r : rows) {
        EXPECT_EQ(olmenu_remote_char_cell(r.value), r.character) << r.value;
        EXPECT_EQ(olmenu_remote_court_cell(r.value), r.court) << r.value;
    }
}

TEST(OnlineShared, JoinFailureCodesOutsideTheTableGiveCodeZerosText) {
    // Code 3 has a text of its own, which shows that the fallback below is not simply the answer
    // to every code.
    EXPECT_EQ(olmenu_join_failure_text(3), 0x9e818566u);
    for (int32_t code : {0, 6, 9, 10, -1, 1000}) EXPECT_EQ(olmenu_join_failure_text(code), 0x5002e123u) << code;
}

TEST(OnlineShared, ServiceTextsAreCutWithinTheirLimitsOnACharacterBoundary) {
    // The limit leaves out the terminator, so the buffer needs one byte more: 200 letters are cut
    // to 127.
    char out[OLMENU_NAME_MAX + 1];
    const std::string long_name(200, 'a');
    olmenu_copy_text(out, long_name.c_str(), OLMENU_NAME_MAX);
    EXPECT_EQ(std::strlen(out), 127u);
    // 126 letters and 3 bytes make 129. Only one byte of the last character would fit, so the
    // whole character is dropped and 126 remain.
    std::string cjk = std::string(126, 'a') + "\xe5\xb0\x8f";  // a 3-byte character across the limit
    olmenu_copy_text(out, cjk.c_str(), OLMENU_NAME_MAX);
    EXPECT_EQ(std::strlen(out), 126u);
    olmenu_copy_text(out, "%s%n%x%s", OLMENU_NAME_MAX);
    EXPECT_STREQ(out, "%s%n%x%s");
    olmenu_copy_text(out, "bad\xe5", OLMENU_NAME_MAX);
    EXPECT_STREQ(out, "bad\xe5") << "a bad ending is kept for the decoder to replace";
    // A null text gives an empty string, not a stale buffer.
    olmenu_copy_text(out, nullptr, OLMENU_NAME_MAX);
    EXPECT_STREQ(out, "");
}

}  // namespace
