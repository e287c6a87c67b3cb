// Timer thread, time-out tokens, task helpers and the report of unobserved task failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/TaskFailureReport.h"
#include "runtime/Tasks.h"
#include "runtime/TimerThread.h"
#include "runtime_test_helpers.h"

namespace {

using namespace Galewind;
using namespace runtimetest;
using Clock = std::chrono::steady_clock;

int64_t inMs(int64_t ms) { return steadyClockNanoseconds() + ms * 1'000'000; }

// Records the order in which entries ran.
struct RunOrder {
    std::mutex mutex;
    std::vector<int> order;
    void add(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(id);
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size();
    }
};

// Runs every task it is given at once on the thread that hands it over, as the same-thread
// dispatcher does.
struct InlineScheduler : pplx::scheduler_interface {
    void schedule(pplx::TaskProc_t function, void* data) override { function(data); }
};

// Schedules five entries out of order, 25 ms apart, half of them for an inline scheduler; returns
// for each id the delay from its due time to its run and whether it ran off the caller's thread.
struct SpacedRun {
    int id;
    int64_t lateNs;
    bool offCaller;
};
std::vector<SpacedRun> runSpacedEntries()
{
    TimerThread timer;
    struct State {
        std::mutex mutex;
        std::vector<SpacedRun> runs;
    };
    auto state = std::make_shared<State>();  // a pool task may end after this returns
    const std::thread::id caller = std::this_thread::get_id();
    const int64_t base = inMs(30);
    for (int id : {3, 1, 4, 2, 0}) {
        const int64_t due = base + id * 25'000'000;
        timer.schedule(
            [state, caller, id, due] {
                const int64_t now = steadyClockNanoseconds();
                std::lock_guard<std::mutex> lock(state->mutex);
                state->runs.push_back({id, now - due, std::this_thread::get_id() != caller});
            },
            due, id % 2 ? std::make_shared<InlineScheduler>() : nullptr);
    }
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->runs.size() == 5;
    }));
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->runs;
}

// Every entry runs on the pool, off the caller's thread, and never before it is due. (Separate
// pool tasks have no run order of their own: the order is a figure, below.)
TEST(TimerThread, EntriesRunOnThePoolWhenDue)
{
    const std::vector<SpacedRun> runs = runSpacedEntries();
    ASSERT_EQ(runs.size(), 5u);
    std::vector<int> ids;
    for (const SpacedRun& run : runs) {
        ids.push_back(run.id);
        EXPECT_GE(run.lateNs, 0) << run.id;
        EXPECT_TRUE(run.offCaller) << run.id;
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The run order of entries dispatched 25 ms apart, and how late each ran: in due order unless
// the pool was held up for longer than the spacing.
TEST(TimerThread, MeasureRunOrderOfSpacedEntries)
{
    const std::vector<SpacedRun> runs = runSpacedEntries();
    std::string order;
    int64_t latest = 0;
    for (const SpacedRun& run : runs) {
        order += std::to_string(run.id);
        latest = std::max(latest, run.lateNs);
    }
    std::printf("run order %s (due order 01234), latest run %.2f ms after its due time\n", order.c_str(),
                latest / 1e6);
}

// An inline scheduler's long work runs on a pool thread, so the timer thread is free for the
// entries behind it; work that destroys the scheduler owning the timer ends cleanly.
TEST(TimerThread, InlineWorkNeverHoldsTheTimerThread)
{
    auto timer = std::make_shared<TimerThread>();
    auto inline_ = std::make_shared<InlineScheduler>();
    // The long work lasts until the entry behind it has run (5 s at most): had it held the timer
    // thread, that entry would only run after it.
    std::atomic<bool> longDone{false};
    std::atomic<bool> laterRan{false};
    std::atomic<bool> longDoneWhenLaterRan{true};
    timer->schedule(
        [&] {
            waitUntil([&] { return laterRan.load(); }, std::chrono::milliseconds(5000));
            longDone = true;
        },
        inMs(0), inline_);
    timer->schedule(
        [&] {
            longDoneWhenLaterRan = longDone.load();
            laterRan = true;
        },
        inMs(50), inline_);
    ASSERT_TRUE(waitUntil([&] { return longDone.load(); }, std::chrono::milliseconds(10000)));
    EXPECT_TRUE(laterRan.load());
    EXPECT_FALSE(longDoneWhenLaterRan.load());

    // The work holds the last owner of its timer and drops it: the timer is joined from the pool.
    std::atomic<bool> dropped{false};
    auto holder = std::make_shared<std::shared_ptr<TimerThread>>(timer);
    timer->schedule(
        [holder, &dropped] {
            holder->reset();
            dropped = true;
        },
        inMs(20), inline_);
    timer.reset();
    EXPECT_TRUE(waitUntil([&] { return dropped.load(); }));
}

TEST(TimerThread, EarlierEntryWakesTheSleepingThread)
{
    TimerThread timer;
    RunOrder runs;
    timer.schedule([&] { runs.add(2); }, inMs(60'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread now sleeps for a minute
    const auto start = Clock::now();
    timer.schedule([&] { runs.add(1); }, inMs(30));
    ASSERT_TRUE(waitUntil([&] { return runs.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_GE(millisecondsSince(start), 29);
    EXPECT_EQ(runs.order.front(), 1);
    EXPECT_EQ(timer.pendingCount(), 1u);
}

// An entry runs when it is due, not before: no window of early firing, even below a millisecond.
TEST(TimerThread, EntriesNeverRunBeforeTheirDueTime)
{
    TimerThread timer;
    for (int64_t delay : {300'000, 1'000'000, 5'000'000}) {
        SCOPED_TRACE(delay);
        std::atomic<int64_t> ranAt{0};
        const int64_t due = steadyClockNanoseconds() + delay;
        timer.schedule([&] { ranAt = steadyClockNanoseconds(); }, due);
        ASSERT_TRUE(waitUntil([&] { return ranAt.load() != 0; }));
        EXPECT_GE(ranAt.load(), due);
    }
}

TEST(TimerThread, FailingWorkAndEmptyFunctionsDoNotStopTheLoop)
{
    auto logger = std::make_shared<CapturingLogger>();
    setTaskFailureLogger(logger);
    TimerThread timer;
    std::atomic<int> ran{0};
    timer.schedule([] { throw std::runtime_error("work failed"); }, inMs(0));
    timer.schedule(TimerThread::Function(), inMs(0));
    timer.schedule([&] { ++ran; }, inMs(5));
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return logger->count("TimerThread entry failed") == 1; }));
    auto lines = logger->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().data, "TimerThread: cannot run an empty function");
    setTaskFailureLogger(nullptr);
}

TEST(TimerThread, DestructionDropsPendingAndLaterEntriesWhileOthersSchedule)
{
    std::atomic<int> ran{0};
    std::atomic<bool> done{false};
    auto timer = std::make_unique<TimerThread>();
    TimerThread* raw = timer.get();
    for (int i = 0; i < 100; ++i) {
        raw->schedule([&] { ++ran; }, inMs(10'000));
    }
    // Others keep scheduling while the destructor runs; the object outlives them (joined below).
    std::atomic<bool> stopSchedulers{false};
    std::vector<std::thread> schedulers;
    std::atomic<TimerThread*> target{raw};
    std::mutex lifetime;
    for (int t = 0; t < 4; ++t) {
        schedulers.emplace_back([&] {
            while (!stopSchedulers) {
                std::lock_guard<std::mutex> lock(lifetime);
                if (TimerThread* live = target.load()) {
                    live->schedule([&] { ++ran; }, inMs(10'000));
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> lock(lifetime);
        target = nullptr;
        timer.reset();  // returns once the thread has ended
    }
    done = true;
    stopSchedulers = true;
    for (auto& thread : schedulers) {
        thread.join();
    }
    EXPECT_EQ(ran.load(), 0);
}

// Runs every task it is given on a thread of its own, so that work handed on can block.
struct ThreadPerTaskScheduler : pplx::scheduler_interface {
    void schedule(pplx::TaskProc_t function, void* data) override { std::thread(function, data).detach(); }
};

// Destroying a timer does not wait for work it handed on: the destruction is asked from inside one
// piece of that work while another is held until the destructor has returned, and work parked in a
// dispatcher queue that only the destroying thread drains stays parked until the destructor has
// returned. A destructor that waited would hold each until the ten-second release.
constexpr std::chrono::seconds release{10};

TEST(TimerThread, DestructionDoesNotWaitForDispatchedWork)
{
    auto threads = std::make_shared<ThreadPerTaskScheduler>();
    auto timer = std::make_shared<TimerThread>();
    // Shared with the handed-on work, which may still be ending on its own thread when the test ends.
    struct Latches {
        std::promise<void> destroyed;
        std::shared_future<void> destroyedSignal = destroyed.get_future().share();
        std::atomic<bool> heldStarted{false};
        std::promise<bool> heldSawDestruction;
    };
    auto latches = std::make_shared<Latches>();
    std::future<bool> held = latches->heldSawDestruction.get_future();
    timer->schedule(
        [latches] {
            latches->heldStarted = true;
            latches->heldSawDestruction.set_value(latches->destroyedSignal.wait_for(release) == std::future_status::ready);
        },
        inMs(0), threads);
    timer->schedule(
        [owner = std::make_shared<std::shared_ptr<TimerThread>>(timer), latches]() mutable {
            waitUntil([&] { return latches->heldStarted.load(); });
            owner->reset();
            latches->destroyed.set_value();
        },
        inMs(20), threads);
    timer.reset();
    ASSERT_EQ(held.wait_for(2 * release), std::future_status::ready);
    EXPECT_TRUE(held.get()) << "the destructor returned only after the held work let go";

    // Parked work: a queue drained only by this thread, after the destruction.
    struct ParkingScheduler : pplx::scheduler_interface {
        std::mutex mutex;
        std::vector<std::pair<pplx::TaskProc_t, void*>> parked;
        void schedule(pplx::TaskProc_t function, void* data) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            parked.emplace_back(function, data);
        }
        std::size_t size()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return parked.size();
        }
    };
    auto parking = std::make_shared<ParkingScheduler>();
    std::atomic<bool> ran{false};
    auto second = std::make_unique<TimerThread>();
    second->schedule([&] { ran = true; }, inMs(0), parking);
    ASSERT_TRUE(waitUntil([&] { return parking->size() == 1; }));
    auto destroying = std::async(std::launch::async, [&] { second.reset(); });
    EXPECT_EQ(destroying.wait_for(release), std::future_status::ready) << "the destructor waits for parked work";
    EXPECT_FALSE(ran.load());
    for (auto& [function, data] : parking->parked) {
        function(data);
    }
    destroying.get();
    EXPECT_TRUE(ran.load());
}

TEST(TimeoutToken, CancelsAfterItsTimeOrWithItsSource)
{
    const auto start = Clock::now();
    pplx::cancellation_token timed = timeoutToken(std::chrono::milliseconds(80));
    EXPECT_FALSE(timed.is_canceled());
    ASSERT_TRUE(waitUntil([&] { return timed.is_canceled(); }));
    EXPECT_GE(millisecondsSince(start), 79);

    pplx::cancellation_token_source source;
    pplx::cancellation_token linked = timeoutToken(std::chrono::milliseconds(5000), source.get_token());
    source.cancel();
    EXPECT_TRUE(linked.is_canceled());

    pplx::cancellation_token seconds = createTimeoutToken(std::chrono::seconds(1));
    EXPECT_FALSE(seconds.is_canceled());
    ASSERT_TRUE(waitUntil([&] { return seconds.is_canceled(); }));
    EXPECT_GE(millisecondsSince(start), 999);
}

template <class T>
bool endsCancelled(pplx::task<T> task)
{
    try {
        task.get();
        return false;
    } catch (const pplx::task_canceled&) {
        return true;
    }
}

TEST(TaskDelay, CompletesAfterItsTimeOrEndsCancelledAtOnce)
{
    // "At once" is told from the ten-second delays it would otherwise take.
    auto start = Clock::now();
    taskDelay(std::chrono::milliseconds(0)).get();
    EXPECT_LT(millisecondsSince(start), 5000);

    start = Clock::now();
    taskDelay(std::chrono::milliseconds(60)).get();
    EXPECT_GE(millisecondsSince(start), 60);

    for (int i = 0; i < 20; ++i) {
        const int64_t before = steadyClockNanoseconds();
        taskDelay(std::chrono::milliseconds(1)).get();
        ASSERT_GE(steadyClockNanoseconds() - before, 1'000'000);
    }

    pplx::cancellation_token_source source;
    start = Clock::now();
    auto delayed = taskDelay(std::chrono::milliseconds(10'000), pplx::task_options(source.get_token()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    source.cancel();
    EXPECT_TRUE(endsCancelled(delayed));
    EXPECT_LT(millisecondsSince(start), 5000);

    pplx::cancellation_token_source already;
    already.cancel();
    start = Clock::now();
    EXPECT_TRUE(endsCancelled(taskDelay(std::chrono::milliseconds(10'000), pplx::task_options(already.get_token()))));
    EXPECT_LT(millisecondsSince(start), 5000);
}

// Exits with a long delay pending whose continuation, on the pool, says how it ended. (A
// continuation queued by one still running when the exit's drain of the pool ends may still be
// dropped: the drain waits for what was queued, not for what that queues later.)
void exitWithADelayPending()
{
    taskDelay(std::chrono::hours(1)).then([](pplx::task<void> delay) {
        try {
            delay.get();
            std::fprintf(stderr, "delay completed\n");
        } catch (const pplx::task_canceled&) {
            std::fprintf(stderr, "delay cancelled\n");
        }
    });
    std::exit(0);
}

TEST(TaskDelay, PendingAtExitEndsCancelledAndItsContinuationRunsBeforeThePoolGoes)
{
    // A fresh start of the program runs it alone (a forked child would inherit other threads' locks).
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithADelayPending(), testing::ExitedWithCode(0), "delay cancelled\n");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(WithCancellation, FollowsTheEventUnlessCancelledFirst)
{
    pplx::task_completion_event<void> set;
    pplx::cancellation_token_source late;
    auto completed = withCancellation(set, pplx::task_options(late.get_token()));
    set.set();
    completed.get();
    late.cancel();
    EXPECT_EQ(completed.wait(), pplx::completed);

    pplx::task_completion_event<void> never;
    pplx::cancellation_token_source early;
    auto abandoned = withCancellation(never, pplx::task_options(early.get_token()));
    early.cancel();
    EXPECT_TRUE(endsCancelled(abandoned));

    pplx::task_completion_event<void> failing;
    auto failed = withCancellation(failing);
    failing.set_exception(std::invalid_argument("went wrong"));
    try {
        failed.get();
        FAIL() << "no failure";
    } catch (const std::invalid_argument&) {
        FAIL() << "the failure's own type is not kept";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "went wrong");
    }
}

// A long-lived token lets go of each event once the event is set, with what the event holds; one
// cancelled first still cancels the event.
TEST(CancelOnToken, ASetEventLeavesNothingOnTheTokenAndACancellationStillReachesIt)
{
    pplx::cancellation_token_source longLived;
    std::weak_ptr<int> held;
    {
        pplx::task_completion_event<std::shared_ptr<int>> event;
        details::cancelOnToken(event, longLived.get_token());
        const auto value = std::make_shared<int>(7);
        held = value;
        event.set(value);
        EXPECT_EQ(*pplx::create_task(event).get(), 7);
    }
    EXPECT_TRUE(waitUntil([&held] { return held.expired(); })) << "the token still holds the set event";

    pplx::task_completion_event<std::shared_ptr<int>> waiting;
    details::cancelOnToken(waiting, longLived.get_token());
    longLived.cancel();
    EXPECT_TRUE(endsCancelled(pplx::create_task(waiting)));
}

// An operation that fails `failures` times, then yields its attempt number.
struct FlakyOperation {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    int failures;
    pplx::task<int> operator()(pplx::cancellation_token) const
    {
        const int attempt = ++*calls;
        if (attempt <= failures) {
            return pplx::task_from_exception<int>(std::runtime_error("attempt " + std::to_string(attempt)));
        }
        return pplx::task_from_result(attempt);
    }
};

TEST(WithRetries, RetriesAfterTheDelayUntilSuccessOrTheLimit)
{
    struct Case {
        int failures;
        int attempts;
        int expectedCalls;
        const char* expectedFailure;  // null: succeeds with the last attempt number
    };
    const Case cases[] = {
        {3, 10, 4, nullptr},        // three failures, three waits, then the fourth result
        {100, 10, 10, "attempt 10"},  // attempts used up: the tenth failure
        {100, 1, 1, "attempt 1"},     // one attempt: no wait
        {100, 0, 1, "attempt 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempts);
        FlakyOperation operation{.failures = c.failures};
        const auto start = Clock::now();
        auto result = withRetries(operation, std::chrono::milliseconds(20), c.attempts, {}, nullptr, pplx::cancellation_token::none());
        if (c.expectedFailure) {
            try {
                result.get();
                FAIL() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.expectedFailure);
            }
        } else {
            EXPECT_EQ(result.get(), c.expectedCalls);
        }
        EXPECT_EQ(operation.calls->load(), c.expectedCalls);
        EXPECT_GE(millisecondsSince(start), 20 * (c.expectedCalls - 1) - 1);
    }
}

TEST(WithRetries, PredicateRefusalEndsWithoutDelay)
{
    FlakyOperation operation{.failures = 100};
    int asked = 0;
    const auto start = Clock::now();
    auto result = withRetries(
        operation, std::chrono::milliseconds(10'000), 10, [&](const std::exception&) { return ++asked, false; }, nullptr,
        pplx::cancellation_token::none());
    EXPECT_THROW(result.get(), std::runtime_error);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(operation.calls->load(), 1);
    EXPECT_LT(millisecondsSince(start), 5000) << "one retry delay takes ten seconds";
}

TEST(WithRetries, CancellingDuringTheDelayEndsPromptlyAsCancelled)
{
    FlakyOperation operation{.failures = 100};
    pplx::cancellation_token_source source;
    const auto start = Clock::now();
    auto result = withRetries(operation, std::chrono::milliseconds(5000), 10, {}, nullptr, source.get_token());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    source.cancel();
    EXPECT_TRUE(endsCancelled(result.then([](int) {})));
    EXPECT_LT(millisecondsSince(start), 2000);
    EXPECT_EQ(operation.calls->load(), 1);
}

TEST(WithRetries, CancelledDuringAnAttemptKeepsThatAttemptsOutcome)
{
    pplx::cancellation_token_source source;
    int asked = 0;
    auto failing = [&](pplx::cancellation_token) {
        source.cancel();
        return pplx::task_from_exception<int>(std::runtime_error("failed while cancelled"));
    };
    auto result = withRetries(
        failing, std::chrono::milliseconds(10), 10, [&](const std::exception&) { return ++asked, true; }, nullptr,
        source.get_token());
    EXPECT_THROW(result.get(), std::runtime_error);
    EXPECT_EQ(asked, 0);

    pplx::cancellation_token_source second;
    auto succeeding = [&](pplx::cancellation_token) {
        second.cancel();
        return pplx::task_from_result(7);
    };
    EXPECT_EQ(withRetries(succeeding, std::chrono::milliseconds(10), 10, {}, nullptr, second.get_token()).get(), 7);
}

TEST(WithRetries, LaterAttemptsStartOnTheGivenScheduler)
{
    struct CountingScheduler : pplx::scheduler_interface {
        std::atomic<int> scheduled{0};
        void schedule(pplx::TaskProc_t function, void* data) override
        {
            ++scheduled;
            pplx::get_ambient_scheduler()->schedule(function, data);
        }
    };
    auto scheduler = std::make_shared<CountingScheduler>();
    FlakyOperation operation{.failures = 2};
    EXPECT_EQ(withRetries(operation, std::chrono::milliseconds(1), 5, {}, scheduler, pplx::cancellation_token::none()).get(), 3);
    EXPECT_EQ(scheduler->scheduled.load(), 2);
}

// Failed tasks nobody reads: the report logs them and the process goes on. Run in this process
// (a forked child has no pool threads): without the report the task library ends the test program.
TEST(UnobservedTaskFailure, IsLoggedAndDoesNotEndTheProcess)
{
    auto logger = std::make_shared<CapturingLogger>();
    setTaskFailureLogger(logger);
    {
        auto failed = pplx::task_from_exception<void>(std::runtime_error("nobody reads this"));
        pplx::create_task([] { throw std::logic_error("thrown on the pool"); });
        auto chained = pplx::create_task([] { return 1; }).then([](int) -> int { throw std::runtime_error("chain"); });
    }
    EXPECT_TRUE(waitUntil([&] { return logger->count("Unobserved task failure") == 3; }));
    std::vector<std::string> texts;
    for (const LogLine& line : logger->lines()) {
        EXPECT_EQ(line.level, LogLevel::Error);
        EXPECT_EQ(line.category, "Tasks");
        texts.push_back(line.data);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"chain", "nobody reads this", "thrown on the pool"}));
    setTaskFailureLogger(nullptr);
}

}  // namespace
