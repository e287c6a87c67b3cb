// A thread that starts work at a due time. It only dispatches: each due function is started as a
// task on the task library (on the entry's scheduler, or the ambient one), never run here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pplx/pplxtasks.h>

namespace Galewind {

// Nanoseconds of the monotonic clock; every due time is an absolute value on it.
int64_t steadyClockNanoseconds();

class TimerThread {
public:
    using Function = std::function<void()>;

    TimerThread();
    // Discards the pending entries unrun, joins the thread, and waits (for up to two seconds) until
    // the work it has already handed to the task library has run or been dropped.
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // The process-wide instance, created on first use. At exit its thread is stopped (entries
    // offered later are dropped) before the task library's pool goes; the object itself is never
    // destroyed, since pool tasks may still schedule delays while the process exits.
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

    // The functions handed to the task library and not yet destroyed (run or dropped). Shared
    // with the tasks, which may outlive this object.
    struct DispatchCount {
        std::mutex mutex;
        std::condition_variable idle;
        std::size_t count = 0;
    };
    // Holds one count for as long as the task holding it lives.
    struct InFlight {
        std::shared_ptr<DispatchCount> dispatched;
        ~InFlight();
    };

    void stop();
    void loop();
    void dispatch(Function function, const std::shared_ptr<pplx::scheduler_interface>& scheduler);

    mutable std::mutex _mutex;
    std::condition_variable _wakeUp;
    std::vector<Entry> _queue;
    std::shared_ptr<DispatchCount> _dispatched = std::make_shared<DispatchCount>();
    bool _stopping = false;
    std::thread _thread;
};

// A token cancelled `milliseconds` from now by the process-wide timer thread, or earlier when
// `source` is cancelled. The timer entry is never withdrawn.
pplx::cancellation_token timeoutToken(uint64_t milliseconds,
                                      pplx::cancellation_token source = pplx::cancellation_token::none(),
                                      std::shared_ptr<pplx::scheduler_interface> scheduler = {});

// The same with the time-out in seconds, as some callers count it.
pplx::cancellation_token createTimeoutToken(uint64_t seconds,
                                            pplx::cancellation_token linked = pplx::cancellation_token::none());

}  // namespace Galewind
