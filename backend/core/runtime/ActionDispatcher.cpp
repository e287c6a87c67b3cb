#include "runtime/ActionDispatcher.h"

#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "runtime/TimerThread.h"

namespace Galewind {

namespace {

const char* const thresholdKey = "mainthreadactiondispatcher.updatesWarningThreshold";

// Decimal text to int as the standard conversion reads it: leading blanks and a sign, digits up
// to the first other character, at least one digit, the value within 32 bits.
bool parseInt32(const std::string& text, int32_t& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

void throwNotRunning() { throw std::logic_error("Dispatcher isn't running"); }

// The budget test before each action reads a coarse clock first: the kernel's time at its last
// tick, read without the clock device, at a few nanoseconds against some tens for the steady
// clock. It runs on the steady clock's time base and trails it by less than one tick, so while it
// reads more than a margin before the deadline the steady clock is before it too; only near the
// deadline is the steady clock read, and the budget is kept as exactly as by reading it each time.
struct CoarseClock {
    int64_t margin = -1;  // twice the resolution; below 0 when there is no coarse clock
    CoarseClock()
    {
#ifdef CLOCK_MONOTONIC_COARSE
        timespec resolution{};
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0) {
            margin = 2 * (int64_t(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec);
        }
#endif
    }
    static int64_t now()
    {
        timespec at{};
#ifdef CLOCK_MONOTONIC_COARSE
        clock_gettime(CLOCK_MONOTONIC_COARSE, &at);
#endif
        return int64_t(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
    }
};

const CoarseClock& coarseClock()
{
    static const CoarseClock clock;
    return clock;
}

}  // namespace

MainThreadActionDispatcher::MainThreadActionDispatcher() = default;

MainThreadActionDispatcher::~MainThreadActionDispatcher()
{
    std::deque<Action> left;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        left.swap(_pending);
    }
    runChores(left);
}

void MainThreadActionDispatcher::runChores(std::deque<Action>& taken)
{
    for (Action& action : taken) {
        if (const Chore* chore = action.target<Chore>()) {
            (*chore)();
        }
    }
    // The plain actions are destroyed with `taken`, outside any lock: their captures may post.
}

void MainThreadActionDispatcher::schedule(pplx::TaskProc_t function, void* data)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_running.load(std::memory_order_relaxed) && !_stopRequested) {
            _pending.emplace_back(Chore{function, data});
            return;
        }
    }
    // Not running, or stopping: no update may come to run it, so it runs here.
    function(data);
}

void MainThreadActionDispatcher::post(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_running.load(std::memory_order_relaxed)) {
        throwNotRunning();
    }
    _pending.push_back(std::move(action));
}

void MainThreadActionDispatcher::start(const DependencyScope& scope)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stopped = pplx::task_completion_event<void>();
    _running.store(true, std::memory_order_release);
    _stopRequested = false;
    _logger = scope.resolve<ILogger>();
    // A scope without the parameters (a dispatcher started outside a client) keeps the defaults.
    std::shared_ptr<AdditionalParameters> parameters;
    try {
        parameters = scope.resolve<AdditionalParameters>();
    } catch (const DependencyResolutionException&) {
        parameters = std::make_shared<AdditionalParameters>();
    }
    auto found = parameters->values.find(thresholdKey);
    if (found != parameters->values.end()) {
        if (!parseInt32(found->second, _updatesWarningThreshold)) {
            _logger->log(LogLevel::Error, "MainThreadActionDispatcher",
                         "Could not parse mainthreadactiondispatcher.updatesWarningThreshold value", "");
        }
    }
    if (_updatesWarningThreshold < 1) {
        _logger->log(LogLevel::Error, "MainThreadActionDispatcher",
                     "mainthreadactiondispatcher.updatesWarningThreshold must be > 0", "");
        _updatesWarningThreshold = 100;
    }
    _overdueUpdates = 0;
}

pplx::task<void> MainThreadActionDispatcher::stop()
{
    std::deque<Action> taken;
    pplx::task_completion_event<void> stopped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopRequested = true;
        taken.swap(_pending);
        stopped = _stopped;
    }
    runChores(taken);
    return pplx::create_task(stopped);
}

void MainThreadActionDispatcher::requeueFront(std::deque<Action>::iterator from, std::deque<Action>::iterator to)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _pending.insert(_pending.begin(), std::make_move_iterator(from), std::make_move_iterator(to));
}

void MainThreadActionDispatcher::update(std::chrono::milliseconds maxDuration)
{
    if (!_running.load(std::memory_order_acquire)) {
        return;
    }
    std::deque<Action> batch;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        batch.swap(_pending);
        // Decided under the lock that took the batch, so that no post can slip in between.
        if (batch.empty() && _stopRequested) {
            _running.store(false, std::memory_order_release);
            _stopped.set();
        }
    }
    const int64_t deadline = steadyDeadline(maxDuration);
    const CoarseClock& coarse = coarseClock();
    // Before this the coarse clock says nothing about the deadline; the first action always
    // reads the steady clock, so a budget of 0 runs nothing.
    int64_t coarseSure = std::numeric_limits<int64_t>::min();
    if (coarse.margin >= 0 && deadline > std::numeric_limits<int64_t>::min() + coarse.margin) {
        coarseSure = deadline - coarse.margin;
    }
    bool first = true;
    // Walked by iterator: indexing a deque costs a division per step.
    auto next = batch.begin();
    const auto end = batch.end();
    while (next != end) {
        if ((first || CoarseClock::now() >= coarseSure) && steadyClockNanoseconds() >= deadline) {
            break;
        }
        first = false;
        // Run where it stands, and its captures let go before the next action as if it had been
        // taken out.
        Action& action = *next;
        ++next;
        try {
            action();
        } catch (...) {
            requeueFront(next, end);
            throw;
        }
        action = nullptr;
    }
    if (next == end) {
        _overdueUpdates = 0;
        return;
    }
    const std::size_t left = static_cast<std::size_t>(end - next);
    requeueFront(next, end);
    ++_overdueUpdates;
    if (_overdueUpdates > 0 && _overdueUpdates % _updatesWarningThreshold == 0 && _logger) {
        _logger->log(LogLevel::Warn, "MainThreadActionDispatcher::update",
                     "Could not run all pending actions for the last " + std::to_string(_overdueUpdates) +
                         " calls to update(). Num pending actions=" + std::to_string(left) +
                         ". You might be accumulating delay in the processing of actions.",
                     "");
    }
}

void SameThreadActionDispatcher::schedule(pplx::TaskProc_t function, void* data) { function(data); }

void SameThreadActionDispatcher::post(std::function<void()> action)
{
    if (!_running.load(std::memory_order_acquire)) {
        throwNotRunning();
    }
    action();
}

void SameThreadActionDispatcher::start(const DependencyScope&) { _running.store(true, std::memory_order_release); }

pplx::task<void> SameThreadActionDispatcher::stop()
{
    _running.store(false, std::memory_order_release);
    return pplx::task_from_result();
}

}  // namespace Galewind
