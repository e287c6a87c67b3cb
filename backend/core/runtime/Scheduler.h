// Delayed and periodic work on a timer thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <pplx/pplxtasks.h>

#include "runtime/TimerThread.h"

namespace Galewind {

class IScheduler {
public:
    // Runs `work` at once and then `delay` after each run ended, until `token` is cancelled or
    // `work` throws (the failure is reported through the task-failure report). Runs start on
    // `scheduler` (empty: the ambient one) and never overlap.
    // `delay` below 1 ms: std::out_of_range "Scheduler periodic delay must be positive.".
    virtual void schedulePeriodic(std::chrono::milliseconds delay, std::function<void()> work,
                                  std::shared_ptr<pplx::scheduler_interface> scheduler,
                                  pplx::cancellation_token token) = 0;
    virtual void schedulePeriodic(std::chrono::milliseconds delay, std::function<void()> work,
                                  pplx::cancellation_token token) = 0;
    // Runs `work` once at `dueNs` (steadyClockNanoseconds); no cancellation.
    virtual void schedule(int64_t dueNs, std::function<void()> work,
                          std::shared_ptr<pplx::scheduler_interface> scheduler) = 0;
    virtual ~IScheduler() = default;
};

// On the process-wide timer thread (one for the whole program, however many clients it runs).
// Its work ends with it: entries still waiting when it is destroyed are dropped when due, unrun.
class DefaultScheduler : public IScheduler {
public:
    DefaultScheduler();
    void schedulePeriodic(std::chrono::milliseconds delay, std::function<void()> work,
                          std::shared_ptr<pplx::scheduler_interface> scheduler,
                          pplx::cancellation_token token) override;
    void schedulePeriodic(std::chrono::milliseconds delay, std::function<void()> work,
                          pplx::cancellation_token token) override;
    void schedule(int64_t dueNs, std::function<void()> work,
                  std::shared_ptr<pplx::scheduler_interface> scheduler) override;

private:
    // Entries hold it weakly: expired, they do nothing.
    std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

// Whole seconds of wall-clock time since 1970-01-01 UTC.
int64_t ticksToSeconds();

}  // namespace Galewind
