#include "runtime/Tasks.h"

#include <utility>
#include <vector>

#include "runtime/TimerThread.h"

namespace Galewind {

namespace {
struct ShutdownSource {
    pplx::cancellation_token_source source;
    ~ShutdownSource() { source.cancel(); }
};
ShutdownSource& shutdownSource()
{
    static ShutdownSource instance;
    return instance;
}
}  // namespace

namespace details {
std::shared_ptr<pplx::scheduler_interface> inlineScheduler()
{
    struct Inline : pplx::scheduler_interface {
        void schedule(pplx::TaskProc_t procedure, void* parameter) override { procedure(parameter); }
    };
    // Never destroyed: pool threads may still set events while the process exits.
    static const auto* scheduler = new std::shared_ptr<pplx::scheduler_interface>(std::make_shared<Inline>());
    return *scheduler;
}
}  // namespace details

pplx::cancellation_token shutdownToken() { return shutdownSource().source.get_token(); }

pplx::cancellation_token linkWithShutdownToken(pplx::cancellation_token token)
{
    std::vector<pplx::cancellation_token> tokens{shutdownToken()};
    if (token.is_cancelable()) {
        tokens.push_back(token);
    }
    return pplx::cancellation_token_source::create_linked_source(tokens.begin(), tokens.end()).get_token();
}

namespace {
// A delay whose timer entry is dropped unrun (the timer stops at exit) ends cancelled rather than
// never: its continuations run and let go of what they hold, a token registration among them.
struct DelayEnd {
    explicit DelayEnd(pplx::task_completion_event<void> event) : done(std::move(event)) {}
    DelayEnd(const DelayEnd&) = delete;
    DelayEnd& operator=(const DelayEnd&) = delete;
    ~DelayEnd()
    {
        // Nothing once the delay has ended. The cancellation is read here, so that a delay nobody
        // waits for any more is not reported as a failure nobody read.
        if (done.set_exception(pplx::task_canceled())) {
            pplx::create_task(done).then(
                [](pplx::task<void> ended) {
                    try {
                        ended.wait();
                    } catch (...) {
                    }
                },
                pplx::task_options(details::inlineScheduler()));
        }
    }
    pplx::task_completion_event<void> done;
};
}  // namespace

pplx::task<void> taskDelay(std::chrono::milliseconds delay, pplx::task_options options)
{
    pplx::task_completion_event<void> done;
    TimerThread::instance().schedule([end = std::make_shared<DelayEnd>(done)]() { end->done.set(); },
                                     steadyDeadline(delay));
    if (options.has_cancellation_token()) {
        details::cancelOnToken(done, options.get_cancellation_token());
    }
    return pplx::create_task(done, options);
}

pplx::task<void> withCancellation(pplx::task_completion_event<void> event, pplx::task_options options)
{
    pplx::task_completion_event<void> result;
    pplx::create_task(event).then(
        [result](pplx::task<void> finished) {
            try {
                finished.get();
                result.set();
            } catch (const std::exception& failure) {
                // The failure's type is not kept, its text is.
                result.set_exception(std::runtime_error(failure.what()));
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        },
        // Where the event ends, at once: queued on the pool, an event dropped just before the
        // process exits would leave it there, never run and never freed.
        pplx::task_options(details::inlineScheduler()));
    if (options.has_cancellation_token()) {
        details::cancelOnToken(result, options.get_cancellation_token());
    }
    return pplx::create_task(result, options);
}

}  // namespace Galewind
