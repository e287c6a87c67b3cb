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

// The name each timer thread carries (as ps, top and debuggers show it).
inline constexpr const char timerThreadName[] = "gw-timer";

class TimerThread {
public:
    using Function = std::function<void()>;

    // Starts the thread; a timer made once the process has begun to exit has none and drops every
    // entry.
    TimerThread();
    // Discards the pending entries unrun and joins the thread. Work already handed to the pool
    // goes on there; it is not waited for.
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // The process-wide instance, created on first use and never destroyed, since pool tasks may
    // still schedule delays while the process exits.
    //
    // At exit every timer thread still running, this one and those owned by other objects alike,
    // is stopped and joined (entries offered later are dropped), and the pool tasks they started
    // and then what is queued on the pool (a few rounds of it) are waited for (up to two seconds in
    // all), before the task library's pool is destroyed.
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

    // The pool tasks started and not yet ended. Shared with the tasks, which may outlive the
    // timer. A task ends once it has run its function or handed it to the entry's scheduler, so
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

    // What the thread works on. Shared with the exit handler, which may stop and join the thread
    // while this object is being destroyed on another thread.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wakeUp;
        std::vector<Entry> queue;
        bool stopping = false;
        std::shared_ptr<DispatchCount> dispatched = std::make_shared<DispatchCount>();
        std::mutex joinMutex;  // one joiner at a time: the destructor or the exit handler
        std::thread thread;
    };
    struct Running;

    static Running& running();
    static void stopAllAtExit();
    static void stop(State& state);
    static void waitForDispatched(DispatchCount& dispatched, std::chrono::steady_clock::time_point deadline);
    static void loop(State& state);
    static void dispatch(State& state, Entry entry);

    std::shared_ptr<State> _state = std::make_shared<State>();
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
