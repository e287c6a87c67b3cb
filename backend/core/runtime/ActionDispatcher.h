// Where the client's continuations and events run: queued for the game thread, or inline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <pplx/pplxtasks.h>

namespace Galewind {

class DependencyScope;
class ILogger;

// The client configuration's additional parameters, registered in the client's scope for the
// services that read them when they start.
struct AdditionalParameters {
    std::map<std::string, std::string> values;
};

class IActionDispatcher : public pplx::scheduler_interface {
public:
    virtual ~IActionDispatcher() = default;
    // Runs function(data) as an action (the task library's entry point).
    void schedule(pplx::TaskProc_t function, void* data) override = 0;
    // std::logic_error "Dispatcher isn't running" when not running.
    virtual void post(std::function<void()> action) = 0;
    virtual void start(const DependencyScope& scope) = 0;
    // Completes when the dispatcher has stopped.
    virtual pplx::task<void> stop() = 0;
    virtual bool isRunning() const = 0;
};

// Queues actions; the game thread runs them in `update`, within a time budget per call.
// Plain posted actions are dropped by `stop` and the destructor. The task library's chores
// (`schedule`) are never dropped, since their tasks would never end and what they hold would live
// for ever: `stop` and the destructor run the chores still queued, and chores scheduled while the
// dispatcher is not running or is stopping run at once on the calling thread.
class MainThreadActionDispatcher : public IActionDispatcher {
public:
    MainThreadActionDispatcher();
    ~MainThreadActionDispatcher() override;

    void schedule(pplx::TaskProc_t function, void* data) override;
    void post(std::function<void()> action) override;
    void start(const DependencyScope& scope) override;
    pplx::task<void> stop() override;
    bool isRunning() const override { return _running.load(std::memory_order_acquire); }

    // Runs queued actions until `maxDuration` has passed (tested before each action; huge budgets
    // saturate). An action that throws leaves here after the actions behind it were put back in
    // the queue.
    void update(std::chrono::milliseconds maxDuration);

    int32_t updatesWarningThreshold() const { return _updatesWarningThreshold; }

private:
    // A task-library chore, which must run: told from the plain actions by its type, so that the
    // queue holds bare callables.
    struct Chore {
        pplx::TaskProc_t function;
        void* data;
        void operator()() const { function(data); }
    };
    using Action = std::function<void()>;
    void requeueFront(std::deque<Action>::iterator from, std::deque<Action>::iterator to);
    // Runs the chores of `taken` in order and drops the plain actions.
    static void runChores(std::deque<Action>& taken);

    std::atomic<bool> _running{false};
    bool _stopRequested = false;
    std::deque<Action> _pending;
    std::mutex _mutex;
    pplx::task_completion_event<void> _stopped;
    std::shared_ptr<ILogger> _logger;
    int32_t _overdueUpdates = 0;
    int32_t _updatesWarningThreshold = 100;
};

// Runs every action at once on the posting thread.
class SameThreadActionDispatcher : public IActionDispatcher {
public:
    void schedule(pplx::TaskProc_t function, void* data) override;
    void post(std::function<void()> action) override;
    void start(const DependencyScope& scope) override;
    pplx::task<void> stop() override;
    bool isRunning() const override { return _running.load(std::memory_order_acquire); }

private:
    std::atomic<bool> _running{false};
};

}  // namespace Galewind
