#include "runtime/TimerThread.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "runtime/TaskFailureReport.h"

namespace Galewind {

int64_t steadyClockNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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
    // Work already handed to the task library finishes before the library's pool goes at exit;
    // work that never runs (its scheduler was dropped) releases its count when it is destroyed.
    DispatchCount& d = *_dispatched;
    std::unique_lock<std::mutex> lock(d.mutex);
    d.idle.wait_for(lock, std::chrono::seconds(2), [&d] { return d.count == 0; });
    // The discarded functions are destroyed after this, outside the lock: their captures may schedule.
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
        // after the exit handler below has stopped this thread, which would dispatch into it.
        pplx::create_task([] {}).wait();
        auto* created = new TimerThread();
        std::atexit([] { instance().stop(); });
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

void TimerThread::dispatch(Function function, const std::shared_ptr<pplx::scheduler_interface>& scheduler)
{
    {
        std::lock_guard<std::mutex> lock(_dispatched->mutex);
        ++_dispatched->count;
    }
    std::shared_ptr<InFlight> counted(new InFlight{_dispatched});
    pplx::task_options options = scheduler ? pplx::task_options(scheduler) : pplx::task_options();
    pplx::create_task(
        [function = std::move(function), counted]() {
            try {
                function();
            } catch (...) {
                // The work's failure stays with the work (periodic series end this way).
            }
        },
        options);
}

void TimerThread::loop()
{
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
            const int64_t remaining = _queue.front().due - steadyClockNanoseconds();
            if (remaining > 1'000'000) {
                _wakeUp.wait_for(lock, std::chrono::nanoseconds(remaining));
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
            dispatch(std::move(due.function), due.scheduler);
        } catch (...) {
            reportTaskFailure("TimerThread entry failed", std::current_exception());
        }
    }
}

pplx::cancellation_token timeoutToken(uint64_t milliseconds, pplx::cancellation_token source,
                                      std::shared_ptr<pplx::scheduler_interface> scheduler)
{
    pplx::cancellation_token_source cts = source.is_cancelable()
                                              ? pplx::cancellation_token_source::create_linked_source(source)
                                              : pplx::cancellation_token_source();
    const int64_t due = steadyClockNanoseconds() + static_cast<int64_t>(milliseconds) * 1'000'000;
    TimerThread::instance().schedule([cts]() mutable { cts.cancel(); }, due, std::move(scheduler));
    return cts.get_token();
}

pplx::cancellation_token createTimeoutToken(uint64_t seconds, pplx::cancellation_token linked)
{
    return timeoutToken(seconds * 1000, std::move(linked));
}

}  // namespace Galewind
