// Main-thread dispatcher throughput and timer-thread wake-up latency, each against a plain baseline.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client/Configuration.h"
#include "scenes/Plugin.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TimerThread.h"

namespace {

using namespace Galewind;

constexpr int actionCount = 100'000;

// Post 100,000 actions and run them all with one update.
void BM_MainThreadDispatcherPostAndRun(benchmark::State& state)
{
    auto configuration = Configuration::create("", "a", "b", "5.0.2");
    ContainerBuilder builder;
    builder.registerInstance<ILogger>(NullLogger::instance());
    builder.registerInstance<Configuration>(configuration);
    DependencyScope scope = builder.build();
    MainThreadActionDispatcher dispatcher;
    dispatcher.start(scope);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < actionCount; ++i) {
            dispatcher.post([&sum, i] { sum += i; });
        }
        dispatcher.update(std::chrono::seconds(1000));
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * actionCount);
    for (IPlugin* plugin : configuration->plugins) delete plugin;
}
BENCHMARK(BM_MainThreadDispatcherPostAndRun)->Unit(benchmark::kMillisecond);

// Baseline: the same actions through a locked deque of std::function and a plain loop.
void BM_BaselineLockedDequePostAndRun(benchmark::State& state)
{
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < actionCount; ++i) {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back([&sum, i] { sum += i; });
        }
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(queue);
        }
        for (auto& action : batch) action();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * actionCount);
}
BENCHMARK(BM_BaselineLockedDequePostAndRun)->Unit(benchmark::kMillisecond);

// The dispatcher reads the clock before each action, to keep within its budget: the cost of
// those reads alone, for as many actions.
void BM_SteadyClockReadsPerBatch(benchmark::State& state)
{
    int64_t last = 0;
    for (auto _ : state) {
        for (int i = 0; i < actionCount; ++i) {
            last = steadyClockNanoseconds();
            benchmark::DoNotOptimize(last);
        }
    }
    state.SetItemsProcessed(state.iterations() * actionCount);
}
BENCHMARK(BM_SteadyClockReadsPerBatch)->Unit(benchmark::kMillisecond);

// Lateness of 200 delays of state.range(0) ms: from the due time to the start of the work on a pool
// thread. Work never starts before its due time, so this is the whole wake-up delay.
template <class Wait>
void measureLateness(benchmark::State& state, Wait wait)
{
    const int64_t delayNs = state.range(0) * 1'000'000;
    std::vector<double> lateness;
    for (auto _ : state) {
        lateness.clear();
        for (int i = 0; i < 200; ++i) {
            const int64_t due = steadyClockNanoseconds() + delayNs;
            const int64_t ranAt = wait(due);
            lateness.push_back(static_cast<double>(ranAt - due) / 1000.0);
        }
    }
    std::sort(lateness.begin(), lateness.end());
    state.counters["median_us"] = lateness[lateness.size() / 2];
    state.counters["worst_us"] = lateness.back();
}

void BM_TimerThreadWakeUp(benchmark::State& state)
{
    measureLateness(state, [](int64_t due) {
        std::mutex mutex;
        std::condition_variable ran;
        int64_t at = 0;
        TimerThread::instance().schedule(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                at = steadyClockNanoseconds();
                ran.notify_one();
            },
            due);
        std::unique_lock<std::mutex> lock(mutex);
        ran.wait(lock, [&] { return at != 0; });
        return at;
    });
}
BENCHMARK(BM_TimerThreadWakeUp)->Arg(1)->Arg(2)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// Baseline: a thread that sleeps until the due time itself.
void BM_BaselineSleepUntil(benchmark::State& state)
{
    measureLateness(state, [](int64_t due) {
        const int64_t now = steadyClockNanoseconds();
        std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        return steadyClockNanoseconds();
    });
}
BENCHMARK(BM_BaselineSleepUntil)->Arg(1)->Arg(2)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same sleeping thread with the 1 us timer slack the timer thread asks for: what is left of
// the timer's lateness beyond this is the hand-off to the pool.
void BM_BaselineSleepUntilFineSlack(benchmark::State& state)
{
    const int previous = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    measureLateness(state, [](int64_t due) {
        const int64_t now = steadyClockNanoseconds();
        std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        return steadyClockNanoseconds();
    });
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous), 0UL, 0UL, 0UL);
}
BENCHMARK(BM_BaselineSleepUntilFineSlack)->Arg(1)->Arg(2)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
