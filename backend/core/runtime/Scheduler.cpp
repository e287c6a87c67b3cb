/*
 * Puts delayed and periodic work on the shared timer thread, with entries that hold only a weak
 * reference to the scheduler's life. A periodic series is a chain: a run does its work and then
 * schedules a copy of itself, so one run cannot overlap the next. Cancellation, the scheduler's
 * end or an exception stops the series by leaving the next link out.
 */
#include "runtime/Scheduler.h"

#include <chrono>
#include <stdexcept>

#include "runtime/TaskFailureReport.h"

namespace Galewind {

namespace {

// One run of a periodic series; the next run is added only after `work` returned.
struct PeriodicEntry {
    std::function<void()> work;
    pplx::cancellation_token token = pplx::cancellation_token::none();
    std::weak_ptr<const bool> alive;  // the scheduler's: the series ends with it
    std::chrono::milliseconds delay{0};
    std::shared_ptr<pplx::scheduler_interface> scheduler;

    void run() const
    {
        if (token.is_canceled() || alive.expired()) {
            return;
        }
        try {
            work();
        } catch (...) {
            // A failed run ends the series; nobody else would hear of it.
            reportTaskFailure("Periodic work failed", std::current_exception());
            return;
        }
        // Tested again because the scheduler may have gone while the work ran. A token cancelled
        // meanwhile is noticed at the start of the next run.
        if (!alive.expired()) {
            PeriodicEntry next = *this;
            // The due time is taken after the work: with a delay of 100 ms, work that took 30 ms
            // is due again about 130 ms after it started.
            TimerThread::instance().schedule([next]() { next.run(); }, steadyDeadline(delay), scheduler);
        }
    }
};

}  // namespace

DefaultScheduler::DefaultScheduler() = default;

void DefaultScheduler::schedulePeriodic(std::chrono::milliseconds delay, std::function<void()> work,
                                        std::shared_ptr<pplx::scheduler_interface> scheduler,
                                        pplx::cancellation_token token)
{
    if (delay < std::chrono::milliseconds(1)) {
        throw std::out_of_range("Scheduler periodic delay must be positive.");
    }
    // The scheduler is copied here for the later runs, before the next statement moves it away for
    // the first.
    PeriodicEntry entry{std::move(work), std::move(token), _alive, delay, scheduler};
    TimerThread::instance().schedule([entry]() { entry.run(); }, steadyClockNanoseconds(), std::move(scheduler));
}

void DefaultScheduler::schedulePeriodic(std::chrono::milliseconds delay, std::function<void()> work,
                                        pplx::cancellation_token token)
{
    schedulePeriodic(delay, std::move(work), nullptr, std::move(token));
}

void DefaultScheduler::schedule(int64_t dueNs, std::function<void()> work,
                                std::shared_ptr<pplx::scheduler_interface> scheduler)
{
    TimerThread::instance().schedule(
        [alive = std::weak_ptr<const bool>(_alive), work = std::move(work)] {
            if (!alive.expired()) {
                work();
            }
        },
        dueNs, std::move(scheduler));
}

int64_t ticksToSeconds()
{
    using namespace std::chrono;
    // A tick is 100 ns, so 25,000,000 ticks give 2 whole seconds.
    const int64_t ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return ticks / 10'000'000;
}

}  // namespace Galewind
