#include "runtime/TimerThread.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <limits>
#include <stdexcept>

#include "runtime/TaskFailureReport.h"

namespace Galewind {

int64_t steadyClockNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t steadyDeadline(std::chrono::milliseconds delay)
{
    constexpr int64_t nanosecondsPerMillisecond = 1'000'000;
    const int64_t now = steadyClockNanoseconds();
    if (delay.count() <= 0) {
        return now;
    }
    if (delay.count() > (std::numeric_limits<int64_t>::max() - now) / nanosecondsPerMillisecond) {
        return std::numeric_limits<int64_t>::max();
    }
    return now + delay.count() * nanosecondsPerMillisecond;
}

namespace {

void drainPool(std::chrono::steady_clock::time_point deadline)
{
    // The task library frees a pool task as it runs it: one still queued when the pool is destroyed
    // is dropped unfreed, with all it holds (the continuations of what the exit cancelled, say). A
    // marker task is taken once all queued before it has been taken, and what those queue in turn
    // waits for the next marker: a few rounds of markers drain the short chains an exit sets off.
    // (Nothing runs on this thread: a task waiting there for the main thread would never end.)
    constexpr int rounds = 8;
    const std::shared_ptr<pplx::scheduler_interface> pool = pplx::get_ambient_scheduler();
    for (int round = 0; round < rounds; ++round) {
        auto* taken = new std::promise<void>();  // the marker's own
        std::future<void> marker = taken->get_future();
        pool->schedule(
            [](void* promise) { std::unique_ptr<std::promise<void>>(static_cast<std::promise<void>*>(promise))->set_value(); },
            taken);
        if (marker.wait_until(deadline) != std::future_status::ready) {
            return;
        }
    }
}

}  // namespace

// Every timer thread of the process that may still run, for the exit handler. Never destroyed:
// timers are made and destroyed on pool threads while the process exits.
struct TimerThread::Running {
    std::mutex mutex;
    std::vector<std::weak_ptr<State>> timers;
    bool exiting = false;
};

TimerThread::Running& TimerThread::running()
{
    static Running* registry = [] {
        // The task library's pool is a static of its own, destroyed at exit in the reverse order
        // of its first use: start it before the handler is registered, so that the handler runs
        // first, whichever of the two the process used first.
        pplx::create_task([] {}).wait();
        auto* made = new Running();
        std::atexit(stopAllAtExit);
        return made;
    }();
    return *registry;
}

void TimerThread::stopAllAtExit()
{
    std::vector<std::shared_ptr<State>> stopping;
    {
        Running& registry = running();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.exiting = true;
        for (const auto& timer : registry.timers) {
            if (auto state = timer.lock()) {
                stopping.push_back(std::move(state));
            }
        }
        registry.timers.clear();
    }
    // Outside the registry's lock: what a stopped timer lets go of may make or destroy timers.
    for (const auto& state : stopping) {
        stop(*state);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const auto& state : stopping) {
        waitForDispatched(*state->dispatched, deadline);
    }
    drainPool(deadline);
}


TimerThread::TimerThread()
{
    Running& registry = running();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.exiting) {
        _state->stopping = true;
        return;
    }
    std::erase_if(registry.timers, [](const std::weak_ptr<State>& timer) { return timer.expired(); });
    registry.timers.push_back(_state);
    _state->thread = std::thread([state = _state.get()] { loop(*state); });
}

TimerThread::~TimerThread() { stop(*_state); }

void TimerThread::stop(State& state)
{
    std::vector<Entry> discarded;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stopping = true;
        discarded.swap(state.queue);
    }
    state.wakeUp.notify_one();
    {
        std::lock_guard<std::mutex> joining(state.joinMutex);
        if (state.thread.joinable()) {
            state.thread.join();
        }
    }
    // The discarded functions are destroyed after this, outside the locks: their captures may schedule.
}

void TimerThread::waitForDispatched(DispatchCount& dispatched, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(dispatched.mutex);
    dispatched.idle.wait_until(lock, deadline, [&dispatched] { return dispatched.count == 0; });
}

TimerThread::InFlight::~InFlight()
{
    std::lock_guard<std::mutex> lock(dispatched->mutex);
    if (--dispatched->count == 0) {
        dispatched->idle.notify_all();
    }
}

TimerThread& TimerThread::instance()
{
    static TimerThread* timer = new TimerThread();
    return *timer;
}

void TimerThread::schedule(Function function, int64_t dueNs, std::shared_ptr<pplx::scheduler_interface> scheduler)
{
    State& state = *_state;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.stopping) {
        lock.unlock();
        return;  // the function is destroyed unrun, outside the lock
    }
    const bool wake = state.queue.empty() || dueNs < state.queue.front().due;
    state.queue.push_back(Entry{dueNs, std::move(function), std::move(scheduler)});
    std::push_heap(state.queue.begin(), state.queue.end(), LaterFirst{});
    if (wake) {
        state.wakeUp.notify_one();
    }
}

std::size_t TimerThread::pendingCount() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->queue.size();
}

void TimerThread::dispatch(State& state, Entry entry)
{
    {
        std::lock_guard<std::mutex> lock(state.dispatched->mutex);
        ++state.dispatched->count;
    }
    std::shared_ptr<InFlight> counted(new InFlight{state.dispatched});
    // The work's failure stays with the work (a periodic series reports its own).
    auto guarded = [function = std::move(entry.function)]() {
        try {
            function();
        } catch (...) {
        }
    };
    // The pool task hands the work on: a scheduler that runs it inline (the same-thread dispatcher)
    // then runs it on the pool thread, never on this one.
    pplx::create_task([guarded = std::move(guarded), scheduler = std::move(entry.scheduler), counted]() {
        if (scheduler) {
            pplx::create_task(guarded, pplx::task_options(scheduler));
        } else {
            guarded();
        }
    });
}

void TimerThread::loop(State& state)
{
    // The kernel may defer a timed wake-up by the thread's timer slack (50 us by default) to batch
    // it with others; this thread exists to wake on time, so it asks for 1 us.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    prctl(PR_SET_NAME, timerThreadName, 0UL, 0UL, 0UL);
    for (;;) {
        Entry due;
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            if (state.queue.empty()) {
                if (state.stopping) {
                    return;
                }
                state.wakeUp.wait(lock);
                continue;
            }
            // Due means due: a wake-up before the due time (early, spurious, or for a new earliest
            // entry) waits again.
            const int64_t dueAt = state.queue.front().due;
            if (steadyClockNanoseconds() < dueAt) {
                state.wakeUp.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueAt)));
                continue;
            }
            std::pop_heap(state.queue.begin(), state.queue.end(), LaterFirst{});
            due = std::move(state.queue.back());
            state.queue.pop_back();
        }
        // Each entry's failure is contained here: nothing may leave the loop.
        try {
            if (!due.function) {
                throw std::runtime_error("TimerThread: cannot run an empty function");
            }
            dispatch(state, std::move(due));
        } catch (...) {
            reportTaskFailure("TimerThread entry failed", std::current_exception());
        }
    }
}

pplx::cancellation_token timeoutToken(std::chrono::milliseconds delay, pplx::cancellation_token source,
                                      std::shared_ptr<pplx::scheduler_interface> scheduler)
{
    pplx::cancellation_token_source cts = source.is_cancelable()
                                              ? pplx::cancellation_token_source::create_linked_source(source)
                                              : pplx::cancellation_token_source();
    TimerThread::instance().schedule([cts]() mutable { cts.cancel(); }, steadyDeadline(delay), std::move(scheduler));
    return cts.get_token();
}

pplx::cancellation_token createTimeoutToken(std::chrono::seconds delay, pplx::cancellation_token linked)
{
    // Saturates where a conversion to milliseconds would overflow.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds::max());
    return timeoutToken(delay >= limit ? std::chrono::milliseconds::max() : std::chrono::milliseconds(delay),
                        std::move(linked));
}

}  // namespace Galewind
