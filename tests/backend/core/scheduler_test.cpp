// The default scheduler's periodic series and the wall-clock seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/Scheduler.h"
#include "runtime/TaskFailureReport.h"
#include "runtime_test_helpers.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;
using namespace runtimetest;

// Rejected calls must throw and start nothing, and the same scheduler must still accept a valid
// series afterwards.
TEST(DefaultScheduler, PeriodMustBePositive)
{
    DefaultScheduler scheduler;
    // Runs may still be under way on the pool when the test ends: they hold their state.
    auto runs = std::make_shared<std::atomic<int>>(0);
    // Zero is the boundary value: a check that refused only negative delays would let it through.
    for (std::chrono::milliseconds delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(-5)}) {
        try {
            scheduler.schedulePeriodic(delay, [runs] { ++*runs; }, pplx::cancellation_token::none());
            FAIL() << "accepted " << delay.count();
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Scheduler periodic delay must be positive.");
        }
    }
    pplx::cancellation_token_source source;
    // This has to come before the valid series starts, because that series shares the counter and
    // would hide a run started by a refused call.
    EXPECT_EQ(runs->load(), 0);
    scheduler.schedulePeriodic(std::chrono::milliseconds(1), [runs] { ++*runs; }, source.get_token());
    ASSERT_TRUE(waitUntil([&] { return runs->load() >= 3; }));
    source.cancel();
}

// CPU time summed over the threads of the process, so pool and timer threads count as well as the
// caller.
int64_t processCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // The cast comes before the multiplication so that the product is computed in 64 bits: 2 s and
    // 5 ns give 2,000,000,005.
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Counts the calling thread alone, so both readings of a difference must be taken on the thread
// being measured.
int64_t threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A 1 ms series waits its millisecond each time: at most about a thousand runs a second, and its
// threads sleep between runs (a few wake-ups a run), never polling the clock in between. Both are
// counts: a loaded machine only wakes the series late, so fewer.
TEST(DefaultScheduler, OneMillisecondSeriesIsNotABusyLoop)
{
    DefaultScheduler scheduler;
    auto runs = std::make_shared<std::atomic<int>>(0);
    pplx::cancellation_token_source source;
    pplx::create_task([] {}).wait();  // the pool starts its threads on first use: not counted
    const long sleepsBefore = mf2test::process_sleeps();
    scheduler.schedulePeriodic(std::chrono::milliseconds(1), [runs] { ++*runs; }, source.get_token());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int count = runs->load();
    // Read after the run count: runs that slip in between can only add sleeps, which the fixed
    // allowance of 100 below absorbs.
    const long sleeps = mf2test::process_sleeps() - sleepsBefore;
    source.cancel();
    // The lower bound keeps a series that hardly ran from passing the two upper bounds. With 900
    // runs, up to 3,700 sleeps are accepted.
    EXPECT_GE(count, 10);
    EXPECT_LE(count, 1100);
    EXPECT_LE(sleeps, 4L * count + 100) << count << " runs";
}

// The same second beside a busy loop: the series' process CPU against what the loop got.
TEST(DefaultScheduler, MeasureOneMillisecondSeriesCpuBesideABusyLoop)
{
    DefaultScheduler scheduler;
    auto runs = std::make_shared<std::atomic<int>>(0);
    pplx::cancellation_token_source source;
    pplx::create_task([] {}).wait();
    std::atomic<bool> spin{true};
    std::atomic<int64_t> busyCpu{0};
    // Taken before the busy thread exists, so that all the loop's CPU time falls inside the window
    // and can be subtracted whole.
    const int64_t cpuBefore = processCpuNanoseconds();
    std::thread busy([&] {
        const int64_t start = threadCpuNanoseconds();
        // Relaxed order is enough, since the flag only ends the loop; the join makes the busyCpu
        // result visible.
        while (spin.load(std::memory_order_relaxed)) {
        }
        busyCpu = threadCpuNanoseconds() - start;
    });
    scheduler.schedulePeriodic(std::chrono::milliseconds(1), [runs] { ++*runs; }, source.get_token());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int count = runs->load();
    spin = false;
    busy.join();
    // The process total less the loop's share: 1,020 ms with 1,000 ms in the loop leaves 20 ms.
    // The remainder also holds what the test's own thread used.
    const int64_t seriesCpu = processCpuNanoseconds() - cpuBefore - busyCpu.load();
    source.cancel();
    // The figures are printed, not asserted.
    std::printf("1 ms series: %d runs, %.1f ms process CPU in one second (a busy loop beside it: %.1f ms)\n", count,
                seriesCpu / 1e6, busyCpu.load() / 1e6);
}

// The delay counts from the end of a run, so a 30 ms run and a 100 ms delay put starts about 130
// ms apart: 0, 130, 260. Counting from start to start would give 100 and fail.
TEST(DefaultScheduler, DelaySeparatesTheEndOfOneRunFromTheNextAndRunsNeverOverlap)
{
    DefaultScheduler scheduler;
    struct State {
        std::mutex mutex;
        std::vector<int64_t> starts;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    };
    auto state = std::make_shared<State>();  // a run may outlive the test
    pplx::cancellation_token_source source;
    scheduler.schedulePeriodic(
        std::chrono::milliseconds(100),
        [state] {
            // The increment returns the new value, so anything above 1 means another run has not
            // left yet. The flag is never reset, so one overlap is enough to fail the test.
            if (++state->inside > 1) state->overlapped = true;
            {
                // The lock covers only the push and is released before the sleep, so the polling
                // test thread is not held up for the length of a run.
                std::lock_guard<std::mutex> lock(state->mutex);
                state->starts.push_back(millisecondsSince(state->begin));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --state->inside;
        },
        source.get_token());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->starts.size() >= 4;
    }));
    source.cancel();
    // Cancelling does not wait for a run under way, which may still append, so the lock is held
    // while the starts are read.
    std::lock_guard<std::mutex> lock(state->mutex);
    const std::vector<int64_t>& starts = state->starts;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // One less than 130, because starts are kept in whole milliseconds and rounding can
        // shorten a gap by one. The upper bound is wide to leave room for a loaded machine.
        EXPECT_GE(starts[i] - starts[i - 1], 129);
        EXPECT_LT(starts[i] - starts[i - 1], 1000);
    }
    EXPECT_FALSE(state->overlapped.load());
}

TEST(DefaultScheduler, TheFirstRunComesAtOnceNotAfterOneDelay)
{
    DefaultScheduler scheduler;
    auto runs = std::make_shared<std::atomic<int>>(0);
    pplx::cancellation_token_source source;
    scheduler.schedulePeriodic(std::chrono::seconds(60), [runs] { ++*runs; }, source.get_token());
    // The wait is a third of the delay, so a series that began with its delay could not have run
    // by then.
    EXPECT_TRUE(waitUntil([&] { return runs->load() == 1; }, std::chrono::seconds(20)));
    source.cancel();
}

TEST(DefaultScheduler, SeriesEndsOnCancellationOnFailureAndWithItsScheduler)
{
    auto logger = std::make_shared<CapturingLogger>();
    setTaskFailureLogger(logger);
    // These two counters are captured by reference and so are declared outside the scheduler's
    // block. The orphan counter is shared instead, as its series is left running when the
    // scheduler is destroyed.
    std::atomic<int> cancelledRuns{0};
    std::atomic<int> failingRuns{0};
    auto orphanRuns = std::make_shared<std::atomic<int>>(0);
    pplx::cancellation_token_source source;
    {
        DefaultScheduler scheduler;
        scheduler.schedulePeriodic(
            std::chrono::milliseconds(20),
            [&] {
                // The second run cancels its own series from inside, so a third run would show
                // that the token was ignored.
                if (++cancelledRuns == 2) source.cancel();
            },
            source.get_token());
        scheduler.schedulePeriodic(
            std::chrono::milliseconds(5),
            [&] {
                ++failingRuns;
                throw std::runtime_error("once");
            },
            pplx::cancellation_token::none());
        ASSERT_TRUE(waitUntil([&] { return cancelledRuns.load() == 2 && failingRuns.load() == 1; }));
        // Five periods of the first series and twenty of the second: time enough for a series that
        // had not ended to run again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(cancelledRuns.load(), 2);
        EXPECT_EQ(failingRuns.load(), 1);
        ASSERT_EQ(logger->count("Periodic work failed"), 1);  // a failed series does not end unheard
        EXPECT_EQ(logger->lines().front().data, "once");
        setTaskFailureLogger(nullptr);
        // With no token to cancel and no failure, only the scheduler's destruction can end this
        // series.
        scheduler.schedulePeriodic(std::chrono::milliseconds(10), [orphanRuns] { ++*orphanRuns; }, pplx::cancellation_token::none());
        ASSERT_TRUE(waitUntil([&] { return orphanRuns->load() >= 1; }));
    }
    // The scheduler and its timer thread are gone: the series ends.
    const int afterDestruction = orphanRuns->load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Six periods have passed, yet one more run is allowed: it may already have been handed to the
    // pool when the scheduler went.
    EXPECT_LE(orphanRuns->load(), afterDestruction + 1);
}

TEST(DefaultScheduler, OneShotRunsAtItsDueTime)
{
    DefaultScheduler scheduler;
    std::atomic<int64_t> ranAt{0};
    // The due time is an absolute reading of the steady clock in nanoseconds, here 40 ms ahead,
    // not a delay.
    const int64_t due = steadyClockNanoseconds() + 40'000'000;
    scheduler.schedule(due, [&] { ranAt = steadyClockNanoseconds(); }, nullptr);
    ASSERT_TRUE(waitUntil([&] { return ranAt.load() != 0; }));
    // Running up to 1 ms early is tolerated. Lateness is bounded only by the wait above, since
    // load can delay the run.
    EXPECT_GE(ranAt.load(), due - 1'000'000);
}

TEST(TicksToSeconds, IsTheWallClockInWholeSeconds)
{
    // Two readings bracket the call because the second may turn over in between: with 1000 before
    // and 1001 after, either value is right.
    const int64_t before = std::time(nullptr);
    const int64_t seconds = ticksToSeconds();
    const int64_t after = std::time(nullptr);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

}  // namespace
