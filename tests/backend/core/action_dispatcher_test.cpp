// Main-thread and same-thread action dispatchers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DependencyScope.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TaskFailureReport.h"
#include "runtime_test_helpers.h"

namespace {

using namespace Galewind;
using namespace runtimetest;

struct DispatcherFixture : ::testing::Test {
    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
    std::shared_ptr<AdditionalParameters> parameters = std::make_shared<AdditionalParameters>();
    MainThreadActionDispatcher dispatcher;

    DependencyScope scope()
    {
        ContainerBuilder builder;
        builder.registerInstance<ILogger>(logger);
        builder.registerInstance<AdditionalParameters>(parameters);
        return builder.build();
    }
    void start() { dispatcher.start(scope()); }
    // Posts actions that append their number to `ran`.
    void postNumbers(std::vector<int>& ran, int from, int count)
    {
        for (int i = from; i < from + count; ++i) dispatcher.post([&ran, i] { ran.push_back(i); });
    }
};

TEST_F(DispatcherFixture, PostNeedsARunningDispatcher)
{
    try {
        dispatcher.post([] {});
        FAIL() << "posted before start";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Dispatcher isn't running");
    }
    start();
    EXPECT_TRUE(dispatcher.isRunning());
    std::vector<int> ran;
    postNumbers(ran, 0, 3);
    EXPECT_TRUE(ran.empty());  // nothing runs before update
    dispatcher.update(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST_F(DispatcherFixture, BudgetZeroRunsNothingAndLeftoversComeFirst)
{
    start();
    std::vector<int> ran;
    postNumbers(ran, 0, 3);
    dispatcher.update(std::chrono::milliseconds(0));
    EXPECT_TRUE(ran.empty());

    // A budget of 20 ms with 10 ms actions: the third one waits for the next call.
    std::vector<int> slow;
    for (int i = 0; i < 3; ++i) {
        dispatcher.post([&slow, i] {
            slow.push_back(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        });
    }
    ran.clear();
    dispatcher.update(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    // The first slow action always runs; after two (24 ms or more) the budget is used up.
    ASSERT_GE(slow.size(), 1u);
    EXPECT_LE(slow.size(), 2u);
    postNumbers(ran, 10, 1);  // posted after the leftovers
    dispatcher.update(std::chrono::milliseconds(1000));
    EXPECT_EQ(slow, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 10}));
}

TEST_F(DispatcherFixture, OverdueWarningAtEveryThresholdOfConsecutiveCalls)
{
    parameters->values["mainthreadactiondispatcher.updatesWarningThreshold"] = "5";
    start();
    EXPECT_EQ(dispatcher.updatesWarningThreshold(), 5);
    const std::string warning = "Could not run all pending actions for the last ";
    dispatcher.post([] {});
    for (int i = 0; i < 9; ++i) dispatcher.update(std::chrono::milliseconds(0));
    EXPECT_EQ(logger->count(warning), 1);
    dispatcher.update(std::chrono::milliseconds(0));
    ASSERT_EQ(logger->count(warning), 2);
    const LogLine last = logger->lines().back();
    EXPECT_EQ(last.level, LogLevel::Warn);
    EXPECT_EQ(last.category, "MainThreadActionDispatcher::update");
    EXPECT_EQ(last.message,
              "Could not run all pending actions for the last 10 calls to update(). Num pending actions=1. "
              "You might be accumulating delay in the processing of actions.");

    // A call that ran everything restarts the count.
    dispatcher.update(std::chrono::milliseconds(100));
    dispatcher.post([] {});
    for (int i = 0; i < 4; ++i) dispatcher.update(std::chrono::milliseconds(0));
    EXPECT_EQ(logger->count(warning), 2);
    dispatcher.update(std::chrono::milliseconds(0));
    EXPECT_EQ(logger->count(warning), 3);
}

TEST_F(DispatcherFixture, WarningThresholdTexts)
{
    struct Case {
        const char* text;
        int32_t threshold;
        const char* error;  // null: no error
    };
    const Case cases[] = {
        {"0", 100, "mainthreadactiondispatcher.updatesWarningThreshold must be > 0"},
        {"-5", 100, "mainthreadactiondispatcher.updatesWarningThreshold must be > 0"},
        {"abc", 100, "Could not parse mainthreadactiondispatcher.updatesWarningThreshold value"},
        {"", 100, "Could not parse mainthreadactiondispatcher.updatesWarningThreshold value"},
        {"99999999999", 100, "Could not parse mainthreadactiondispatcher.updatesWarningThreshold value"},
        {"25x", 25, nullptr},
        {"  +7", 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MainThreadActionDispatcher fresh;
        logger->clear();
        parameters->values["mainthreadactiondispatcher.updatesWarningThreshold"] = c.text;
        fresh.start(scope());
        EXPECT_EQ(fresh.updatesWarningThreshold(), c.threshold);
        auto lines = logger->lines();
        if (c.error) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, LogLevel::Error);
            EXPECT_EQ(lines[0].category, "MainThreadActionDispatcher");
            EXPECT_EQ(lines[0].message, c.error);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(DispatcherFixture, StopCompletesAtTheFirstUpdateWithNothingToRun)
{
    start();
    std::vector<int> ran;
    postNumbers(ran, 0, 2);
    auto stopped = dispatcher.stop();  // drops the queue
    postNumbers(ran, 5, 1);            // still accepted until an update finds nothing
    dispatcher.update(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, (std::vector<int>{5}));
    EXPECT_FALSE(stopped.is_done());
    EXPECT_TRUE(dispatcher.isRunning());
    dispatcher.update(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopped.is_done());
    EXPECT_FALSE(dispatcher.isRunning());
    EXPECT_THROW(dispatcher.post([] {}), std::logic_error);

    start();  // usable again
    postNumbers(ran, 7, 1);
    dispatcher.update(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, (std::vector<int>{5, 7}));
}

TEST_F(DispatcherFixture, ThrowingActionKeepsTheRestOfItsBatch)
{
    start();
    std::vector<int> ran;
    postNumbers(ran, 0, 1);
    dispatcher.post([] { throw std::runtime_error("action failed"); });
    postNumbers(ran, 1, 2);
    EXPECT_THROW(dispatcher.update(std::chrono::milliseconds(100)), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{0}));
    postNumbers(ran, 9, 1);
    dispatcher.update(std::chrono::milliseconds(100));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 9}));
}

// An action lets go of what it captured once it has run, before the next action of its batch
// runs (the last owner of an object may be an action).
TEST_F(DispatcherFixture, AnActionReleasesItsCapturesBeforeTheNextRuns)
{
    start();
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    int seen = 0;
    dispatcher.post([held = std::move(held), &seen] { seen = *held; });
    bool releasedBeforeNext = false;
    dispatcher.post([&] { releasedBeforeNext = watch.expired(); });
    dispatcher.update(std::chrono::milliseconds(100));
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(releasedBeforeNext);
}

// Task-library chores are never lost: queued ones run at update, at stop or at destruction;
// scheduled before start, while stopping or after the stop they run at once on the calling thread.
// Plain posted actions are dropped by stop and the destructor.
TEST_F(DispatcherFixture, TaskChoresAlwaysRun)
{
    int ranBeforeStart = 0;
    dispatcher.schedule([](void* ran) { ++*static_cast<int*>(ran); }, &ranBeforeStart);
    EXPECT_EQ(ranBeforeStart, 1);

    start();
    auto shared = std::shared_ptr<MainThreadActionDispatcher>(&dispatcher, [](MainThreadActionDispatcher*) {});
    const pplx::task_options onDispatcher(shared);
    auto viaUpdate = pplx::create_task([] { return 3; }, onDispatcher);
    EXPECT_FALSE(viaUpdate.is_done());
    dispatcher.update(std::chrono::milliseconds(10));
    EXPECT_EQ(viaUpdate.get(), 3);  // ran on the thread that called update

    // Queued before the stop: run by the stop, while the plain action is dropped.
    bool plainRan = false;
    dispatcher.post([&] { plainRan = true; });
    auto queued = pplx::create_task([] { return 4; }, onDispatcher);
    auto stopped = dispatcher.stop();
    EXPECT_EQ(queued.wait(), pplx::completed);
    EXPECT_EQ(queued.get(), 4);
    EXPECT_FALSE(plainRan);
    // Scheduled while stopping and after the stop: inline.
    EXPECT_EQ(pplx::create_task([] { return 5; }, onDispatcher).get(), 5);
    dispatcher.update(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopped.is_done());
    auto continuation = pplx::task_from_result(6).then([](int v) { return v + 1; }, onDispatcher);
    EXPECT_EQ(continuation.get(), 7);
}

// A task holds its scheduler, which holds its queue: a continuation the stop dropped would keep
// its captures and the dispatcher alive for ever. Run, it lets both go.
TEST_F(DispatcherFixture, StoppedDispatcherReleasesWhatItsContinuationsHeld)
{
    auto shared = std::make_shared<MainThreadActionDispatcher>();
    shared->start(scope());
    std::weak_ptr<MainThreadActionDispatcher> dispatcherWatch = shared;
    auto onDispatcher = std::make_unique<pplx::task_options>(std::shared_ptr<pplx::scheduler_interface>(shared));
    auto captured = std::make_shared<int>(8);
    std::weak_ptr<int> capturedWatch = captured;
    pplx::task_completion_event<int> ready;
    auto chained = pplx::create_task(ready).then([captured](int v) { return v + *captured; }, *onDispatcher);
    captured.reset();
    ready.set(1);
    shared->stop();
    ASSERT_TRUE(waitUntil([&] { return chained.is_done(); }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(chained.get(), 9);
    auto after = chained.then([](int v) { return v * 2; }, *onDispatcher);
    ASSERT_TRUE(waitUntil([&] { return after.is_done(); }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(after.get(), 18);
    chained = pplx::task<int>();
    after = pplx::task<int>();
    onDispatcher.reset();
    shared.reset();
    EXPECT_TRUE(waitUntil([&] { return dispatcherWatch.expired() && capturedWatch.expired(); }));

    // The destructor runs the chores still queued.
    auto owned = std::make_unique<MainThreadActionDispatcher>();
    owned->start(scope());
    auto unowned = std::shared_ptr<pplx::scheduler_interface>(owned.get(), [](pplx::scheduler_interface*) {});
    auto queued = pplx::create_task([] { return 5; }, pplx::task_options(unowned));
    EXPECT_FALSE(queued.is_done());
    owned.reset();
    EXPECT_EQ(queued.get(), 5);
}

TEST_F(DispatcherFixture, HugeBudgetRunsEverything)
{
    start();
    std::vector<int> ran;
    postNumbers(ran, 0, 3);
    dispatcher.update(std::chrono::milliseconds::max());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// Posting threads race the game thread's stop: every accepted post runs, or the stop completes
// only after it ran; no post is stranded in a stopped dispatcher.
TEST_F(DispatcherFixture, StopAndPostRace)
{
    for (int round = 0; round < 200; ++round) {
        start();
        std::atomic<int> accepted{0};
        std::atomic<int> ran{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < 3; ++t) {
            posters.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 50; ++i) {
                    try {
                        dispatcher.post([&] { ++ran; });
                        ++accepted;
                    } catch (const std::logic_error&) {
                        return;
                    }
                }
            });
        }
        go = true;
        auto stopped = dispatcher.stop();
        int updates = 0;
        while (dispatcher.isRunning() && updates < 100000) {
            dispatcher.update(std::chrono::milliseconds(10));
            ++updates;
        }
        for (auto& thread : posters) thread.join();
        ASSERT_FALSE(dispatcher.isRunning());
        ASSERT_TRUE(stopped.is_done());
        // Posts accepted after the stop dropped the queue ran; none waits in a stopped queue.
        dispatcher.update(std::chrono::milliseconds(10));
        EXPECT_LE(ran.load(), accepted.load());
        start();
        const int before = ran.load();
        dispatcher.update(std::chrono::milliseconds(10));
        ASSERT_EQ(ran.load(), before) << "a post was stranded across the stop";
        dispatcher.stop();
        dispatcher.update(std::chrono::milliseconds(0));
        dispatcher.update(std::chrono::milliseconds(0));
    }
}

TEST(SameThreadActionDispatcher, RunsInlineBetweenStartAndStop)
{
    SameThreadActionDispatcher dispatcher;
    EXPECT_THROW(dispatcher.post([] {}), std::logic_error);
    dispatcher.start(DependencyScope());
    int ran = 0;
    dispatcher.post([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(dispatcher.stop().is_done());
    EXPECT_FALSE(dispatcher.isRunning());
    EXPECT_THROW(dispatcher.post([] {}), std::logic_error);
}

}  // namespace
