#include "runtime/TimerThread.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstdlib>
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

TimerThread::TimerThread() : _thread([this] { loop(); }) {}

TimerThread::~TimerThread() { stop(); }

void TimerThread::stop()
{
    std::vector<Entry> discarded;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        discarded.swap(_queue);
    }
    _wakeUp.notify_one();
    if (_thread.joinable()) {
        _thread.join();
    }
    // The discarded functions are destroyed after this, outside the lock: their captures may schedule.
}

void TimerThread::waitForDispatched(std::chrono::milliseconds limit)
{
    DispatchCount& d = *_dispatched;
    std::unique_lock<std::mutex> lock(d.mutex);
    d.idle.wait_for(lock, limit, [&d] { return d.count == 0; });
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
    static TimerThread* timer = [] {
        // The task library's pool is a static of its own: start it first, so that it is destroyed
        // after the exit handler below has stopped this thread, which would dispatch into it, and
        // the pool tasks it started have ended.
        pplx::create_task([] {}).wait();
        auto* created = new TimerThread();
        std::atexit([] {
            instance().stop();
            instance().waitForDispatched(std::chrono::seconds(2));
        });
        return created;
    }();
    return *timer;
}

void TimerThread::schedule(Function function, int64_t dueNs, std::shared_ptr<pplx::scheduler_interface> scheduler)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (_stopping) {
        lock.unlock();
        return;  // the function is destroyed unrun, outside the lock
    }
    const bool wake = _queue.empty() || dueNs < _queue.front().due;
    _queue.push_back(Entry{dueNs, std::move(function), std::move(scheduler)});
    std::push_heap(_queue.begin(), _queue.end(), LaterFirst{});
    if (wake) {
        _wakeUp.notify_one();
    }
}

std::size_t TimerThread::pendingCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
}

void TimerThread::dispatch(Entry entry)
{
    {
        std::lock_guard<std::mutex> lock(_dispatched->mutex);
        ++_dispatched->count;
    }
    std::shared_ptr<InFlight> counted(new InFlight{_dispatched});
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

void TimerThread::loop()
{
    // The kernel may defer a timed wake-up by the thread's timer slack (50 us by default) to batch
    // it with others; this thread exists to wake on time, so it asks for 1 us.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    for (;;) {
        Entry due;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_queue.empty()) {
                if (_stopping) {
                    return;
                }
                _wakeUp.wait(lock);
                continue;
            }
            // Due means due: a wake-up before the due time (early, spurious, or for a new earliest
            // entry) waits again.
            const int64_t dueAt = _queue.front().due;
            if (steadyClockNanoseconds() < dueAt) {
                _wakeUp.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueAt)));
                continue;
            }
            std::pop_heap(_queue.begin(), _queue.end(), LaterFirst{});
            due = std::move(_queue.back());
            _queue.pop_back();
        }
        // Each entry's failure is contained here: nothing may leave the loop.
        try {
            if (!due.function) {
                throw std::runtime_error("TimerThread: cannot run an empty function");
            }
            dispatch(std::move(due));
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
