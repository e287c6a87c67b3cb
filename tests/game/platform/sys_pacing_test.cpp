// Fixed-step pacing and the tick loop of one frame, on a virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "engine/game.h"
#include "netplay/svc.h"
#include "platform/sys.h"

namespace {

uint32_t virtual_now;
uint32_t yield_step;  // how far the virtual clock moves on each yield
uint32_t yields;

uint32_t virtual_time_ms() { return virtual_now; }
void virtual_yield() {
    ++yields;
    virtual_now += yield_step;
}

struct PacingTest : ::testing::Test {
    sys_clock_t saved_clock{};
    void SetUp() override {
        saved_clock = *sys_clock();
        *sys_clock() = {virtual_time_ms, virtual_yield};
        *sys_pacing() = {0, 0.0, 0};
        virtual_now = 1000;
        yield_step = 1;
        yields = 0;
    }
    void TearDown() override { *sys_clock() = saved_clock; }
};

TEST_F(PacingTest, TickLengthsFollowTheSixtyHertzPattern) {
    // One tick at a time: the loop spins (yielding) until exactly the next tick is due.
    std::vector<uint32_t> lengths;
    uint32_t before = virtual_now;
    sys_ticks_due(50);  // starts the clock; spins until the first tick
    lengths.push_back(virtual_now - before);
    for (int i = 0; i < 5; ++i) {
        before = virtual_now;
        EXPECT_EQ(sys_ticks_due(50), 1u);
        lengths.push_back(virtual_now - before);
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{16, 17, 17, 16, 17, 17}));
}

TEST_F(PacingTest, SixThousandTicksTakeExactlyOneHundredSeconds) {
    yield_step = 7;  // a coarse clock must not change the long-run total
    uint32_t start = virtual_now;
    uint32_t ticks = 0;
    while (ticks < 6000) ticks += sys_ticks_due(50);
    EXPECT_EQ(ticks, 6000u);
    EXPECT_EQ(sys_pacing()->tick_index, 6000u);
    // The accumulator holds what the last coarse step overshot; time granted is exactly 100 s.
    EXPECT_EQ(static_cast<double>(virtual_now - start) - sys_pacing()->accumulator_ms, 100000.0);
}

TEST_F(PacingTest, StallIsCappedAtTheLimit) {
    struct Case { int32_t limit; uint32_t lo, hi; };
    for (Case c : {Case{50, 3, 4}, Case{283, 16, 17}}) {
        SCOPED_TRACE(c.limit);
        *sys_pacing() = {0, 0.0, 0};
        sys_ticks_due(c.limit);      // start the clock
        virtual_now += 2000;         // a two-second stall
        uint32_t n = sys_ticks_due(c.limit);
        EXPECT_GE(n, c.lo);
        EXPECT_LE(n, c.hi);
    }
}

TEST_F(PacingTest, NeverReturnsZeroAndYieldsWhileWaiting) {
    sys_ticks_due(50);
    yields = 0;
    EXPECT_GE(sys_ticks_due(50), 1u);
    EXPECT_GT(yields, 0u);
}

// --- the online tick loop with a scripted frame-advance slot ---

struct AdvanceCall { uint32_t pad1, pad2; bool more; uint32_t first; };
std::vector<AdvanceCall> advance_calls;
std::vector<int> advance_script;  // per call: -1 refuse, 0 run, e > 0 ask for e extra ticks
std::vector<std::pair<uint32_t, uint32_t>> ticked_pads;

bool scripted_advance(uint32_t* pad1, uint32_t* pad2, bool more, uint32_t first, uint32_t* extra) {
    size_t i = advance_calls.size();
    advance_calls.push_back({*pad1, *pad2, more, first});
    int step = i < advance_script.size() ? advance_script[i] : -1;
    if (step < 0) return false;
    if (step > 0) *extra = static_cast<uint32_t>(step);
    // Net play may rewrite the words; the tick must see what it left.
    *pad1 += 100;
    return true;
}

void pacing_init(game_memory_t*, sys_input_t*) {}
void pacing_map(sys_input_t*, input_frame_t*) {}
void pacing_tick(game_memory_t*, input_frame_t* f) { ticked_pads.push_back({f->pad[0], f->pad[1]}); }
const game_module_t pacing_module = {pacing_init, pacing_map, pacing_tick, nullptr};

struct FrameTicksTest : PacingTest {
    void SetUp() override {
        PacingTest::SetUp();
        advance_calls.clear();
        advance_script.clear();
        ticked_pads.clear();
        sys_loop_set_module(&pacing_module);
        svc_table.netplay_frame_advance = scripted_advance;
    }
    void TearDown() override {
        sys_loop_set_module(nullptr);
        svc_reset_defaults();
        PacingTest::TearDown();
    }
};

TEST_F(FrameTicksTest, OfflineRunsEveryDueTick) {
    input_frame_t frame = {{1, 2, 3}};
    EXPECT_FALSE(sys_frame_ticks(3, 50, false, &frame));
    EXPECT_EQ(ticked_pads.size(), 3u);
    EXPECT_TRUE(advance_calls.empty());
}

TEST_F(FrameTicksTest, OnlineRefusalRunsNoTickAndMovesTheClockBack) {
    input_frame_t frame = {{1, 2, 3}};
    sys_pacing()->last_ms = 5000;
    advance_script = {-1};
    EXPECT_TRUE(sys_frame_ticks(2, 283, true, &frame));
    EXPECT_TRUE(ticked_pads.empty());
    EXPECT_EQ(sys_pacing()->last_ms, 5000u - 283u);
    ASSERT_EQ(advance_calls.size(), 1u);
    EXPECT_EQ(advance_calls[0].first, 2u);
    EXPECT_TRUE(advance_calls[0].more);
}

TEST_F(FrameTicksTest, ExtraTicksOnTheFirstCallRunNMinusOnePlusE) {
    // n = 2, the first call asks for 3 extra: that call runs no tick, then 1 + 3 ticks follow.
    input_frame_t frame = {{10, 20, 0}};
    advance_script = {3, 0, 0, 0, 0};
    EXPECT_FALSE(sys_frame_ticks(2, 283, true, &frame));
    ASSERT_EQ(advance_calls.size(), 5u);
    EXPECT_EQ(ticked_pads.size(), 4u);
    // Remaining runs 2, (1 + 3 =) 4, 3, 2, 1: n is passed, and the saved words restored, exactly
    // when the remaining count equals n.
    std::vector<uint32_t> firsts;
    for (const auto& c : advance_calls) firsts.push_back(c.first);
    EXPECT_EQ(firsts, (std::vector<uint32_t>{2, 0, 0, 2, 0}));
    EXPECT_EQ(advance_calls[0].pad1, 10u);
    EXPECT_EQ(advance_calls[3].pad1, 10u);
    // Net play's rewritten words reach the tick.
    EXPECT_EQ(ticked_pads[0].first, 10u + 200u);
    // more-to-come is false on the last call.
    EXPECT_FALSE(advance_calls.back().more);
}

TEST_F(FrameTicksTest, SavedPadWordsAreRestoredWhenRemainingEqualsN) {
    // Remaining goes 2 -> (extra 1) 2 -> 1 -> 0: the second call sees remaining == n again.
    input_frame_t frame = {{10, 20, 0}};
    advance_script = {1, 0, 0};
    sys_frame_ticks(2, 283, true, &frame);
    ASSERT_EQ(advance_calls.size(), 3u);
    EXPECT_EQ(advance_calls[1].first, 2u);
    EXPECT_EQ(advance_calls[1].pad1, 10u);  // restored, not the +100 of the first call
    EXPECT_EQ(ticked_pads.size(), 2u);
}

}  // namespace
