// Task helpers: a delay timed by the timer thread, a cancellable wait on a completion event, and
// retries with a delay and a predicate.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <pplx/pplxtasks.h>

namespace Galewind {

// The process-wide source cancelled when the program's static objects are destroyed at exit.
pplx::cancellation_token shutdownToken();
// A token cancelled when `token` or the shutdown source is cancelled.
pplx::cancellation_token linkWithShutdownToken(pplx::cancellation_token token);

// Completes `delay` from now (never earlier; huge delays saturate); ends cancelled when the
// options' token fires first, or when the process exits first.
pplx::task<void> taskDelay(std::chrono::milliseconds delay, pplx::task_options options = pplx::task_options());

// Completes when `event` is set (its failure passed on with its text), or ends cancelled when
// the options' token fires first. `event` itself is never touched.
pplx::task<void> withCancellation(pplx::task_completion_event<void> event,
                                  pplx::task_options options = pplx::task_options());

namespace details {

// Runs each task it is given at once, on the thread that hands it over: for short bookkeeping that
// must not wait in the pool's queue.
std::shared_ptr<pplx::scheduler_interface> inlineScheduler();

// Sets `event` to a cancellation when `token` fires (at once when it already has). Once `event` is
// set, by this or otherwise, the registration goes: a long-lived token keeps none of the events.
template <class Event>
void cancelOnToken(const Event& event, const pplx::cancellation_token& token)
{
    if (!token.is_cancelable()) {
        return;
    }
    const pplx::cancellation_token_registration registration =
        token.register_callback([event]() { event.set_exception(pplx::task_canceled()); });
    // Where the event is set, at once: queued on the pool, it could be dropped unrun at exit.
    using EventTask = decltype(pplx::create_task(event));
    pplx::create_task(event).then([token, registration](EventTask) { token.deregister_callback(registration); },
                                  pplx::task_options(inlineScheduler()));
}

template <class T>
struct RetryContext {
    std::function<pplx::task<T>(pplx::cancellation_token)> operation;
    std::chrono::milliseconds delay{0};
    int32_t attempts = 0;
    std::function<bool(const std::exception&)> predicate;
    std::shared_ptr<pplx::task_completion_event<T>> completion;
    std::shared_ptr<pplx::scheduler_interface> scheduler;
    pplx::cancellation_token token = pplx::cancellation_token::none();
};

template <class T>
void runRetryAttempt(const RetryContext<T>& context);

template <class T>
void afterRetryDelay(const RetryContext<T>& context, pplx::task<void> delay)
{
    try {
        delay.get();
        runRetryAttempt(context);
    } catch (...) {
        if (context.token.is_canceled()) {
            context.completion->set_exception(pplx::task_canceled());
        } else {
            context.completion->set_exception(std::current_exception());
        }
    }
}

template <class T>
void afterRetryAttempt(const RetryContext<T>& context, pplx::task<T> attempt)
{
    try {
        if constexpr (std::is_void_v<T>) {
            attempt.get();
            context.completion->set();
        } else {
            context.completion->set(attempt.get());
        }
    } catch (const std::exception& failure) {
        bool retry = !context.token.is_canceled();
        if (retry && context.predicate) {
            retry = context.predicate(failure);
        }
        if (retry && context.attempts - 1 > 0) {
            RetryContext<T> next = context;
            next.attempts -= 1;
            pplx::task_options delayOptions(context.token);
            pplx::task_options stepOptions(context.scheduler ? context.scheduler
                                                             : std::shared_ptr<pplx::scheduler_interface>(
                                                                   pplx::get_ambient_scheduler()));
            taskDelay(context.delay, delayOptions)
                .then([next](pplx::task<void> delay) { afterRetryDelay(next, std::move(delay)); }, stepOptions);
        } else {
            context.completion->set_exception(std::current_exception());
        }
    } catch (...) {
        // Not of the standard family: no predicate can judge it, so it is final.
        context.completion->set_exception(std::current_exception());
    }
}

template <class T>
void runRetryAttempt(const RetryContext<T>& context)
{
    pplx::task<T> attempt = context.operation(context.token);
    attempt.then([context](pplx::task<T> finished) { afterRetryAttempt(context, std::move(finished)); },
                 pplx::task_options(pplx::get_ambient_scheduler()));
}

}  // namespace details

// Runs `operation(token)`; on a failure that `predicate` accepts (an empty predicate accepts all)
// and while the token is not cancelled and attempts remain, waits `delay` and runs it again.
// `attempts` bounds the number of runs (1 or less: once). Later attempts start on `scheduler`
// (empty: the ambient scheduler). A failure thrown by the first call leaves this function.
template <class Operation>
auto withRetries(Operation operation, std::chrono::milliseconds delay, int32_t attempts,
                 std::function<bool(const std::exception&)> predicate,
                 std::shared_ptr<pplx::scheduler_interface> scheduler, pplx::cancellation_token token)
    -> decltype(operation(token))
{
    using Result = decltype(operation(token).get());
    details::RetryContext<Result> context;
    context.operation = std::move(operation);
    context.delay = delay;
    context.attempts = attempts;
    context.predicate = std::move(predicate);
    context.completion = std::make_shared<pplx::task_completion_event<Result>>();
    context.scheduler = std::move(scheduler);
    context.token = std::move(token);
    details::runRetryAttempt(context);
    return pplx::create_task(*context.completion);
}

}  // namespace Galewind
