// A thread that starts work at a due time. It only dispatches: each due function goes to a task on
// the task library's pool, which hands it to the entry's scheduler (or runs it there when the
// entry has none). Nothing an entry does ever runs on the timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pplx/pplxtasks.h>

namespace Galewind {

// Nanoseconds of the steady (monotonic) clock; every due time is an absolute value on it.
int64_t steadyClockNanoseconds();

// The steady-clock time `delay` from now, saturated at the clock's end for huge delays; a negative
// delay is now.
int64_t steadyDeadline(std::chrono::milliseconds delay);

class TimerThread {
public:
    using Function = std::function<void()>;

    TimerThread();
    // Discards the pending entries unrun and joins the thread. Work already handed to the pool
    // goes on there; it is not waited for.
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // The process-wide instance, created on first use. At exit its thread is stopped (entries
    // offered later are dropped) and the pool tasks it started are waited for (up to two seconds)
    // before the task library's pool goes; the object itself is never destroyed, since pool tasks
    // may still schedule delays while the process exits.
    static TimerThread& instance();

    // Adds an entry due at `dueNs` (steadyClockNanoseconds). Dropped once the thread is stopping.
    void schedule(Function function, int64_t dueNs, std::shared_ptr<pplx::scheduler_interface> scheduler = {});

    // Number of entries waiting (for tests and diagnostics).
    std::size_t pendingCount() const;

private:
    struct Entry {
        int64_t due = 0;
        Function function;
        std::shared_ptr<pplx::scheduler_interface> scheduler;
    };
    struct LaterFirst {
        bool operator()(const Entry& a, const Entry& b) const { return a.due > b.due; }
    };

    // The pool tasks started and not yet ended. Shared with the tasks, which may outlive this
    // object. A task ends once it has run its function or handed it to the entry's scheduler, so
    // work parked in a dispatcher's queue is not counted.
    struct DispatchCount {
        std::mutex mutex;
        std::condition_variable idle;
        std::size_t count = 0;
    };
    // Holds one count for as long as the pool task holding it lives.
    struct InFlight {
        std::shared_ptr<DispatchCount> dispatched;
        ~InFlight();
    };

    void stop();
    void waitForDispatched(std::chrono::milliseconds limit);
    void loop();
    void dispatch(Entry entry);

    mutable std::mutex _mutex;
    std::condition_variable _wakeUp;
    std::vector<Entry> _queue;
    std::shared_ptr<DispatchCount> _dispatched = std::make_shared<DispatchCount>();
    bool _stopping = false;
    std::thread _thread;
};

// A token cancelled `delay` from now by the process-wide timer thread, or earlier when `source`
// is cancelled. The timer entry is never withdrawn.
pplx::cancellation_token timeoutToken(std::chrono::milliseconds delay,
                                      pplx::cancellation_token source = pplx::cancellation_token::none(),
                                      std::shared_ptr<pplx::scheduler_interface> scheduler = {});

// The same with the time-out counted in whole seconds, as some callers count it.
pplx::cancellation_token createTimeoutToken(std::chrono::seconds delay,
                                            pplx::cancellation_token linked = pplx::cancellation_token::none());

}  // namespace Galewind
