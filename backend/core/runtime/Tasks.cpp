#include "runtime/Tasks.h"

#include "runtime/TimerThread.h"

namespace Galewind {

pplx::task<void> taskDelay(std::chrono::milliseconds delay, pplx::task_options options)
{
    pplx::task_completion_event<void> done;
    TimerThread::instance().schedule([done]() { done.set(); }, steadyDeadline(delay));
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
        pplx::task_options(pplx::get_ambient_scheduler()));
    if (options.has_cancellation_token()) {
        details::cancelOnToken(result, options.get_cancellation_token());
    }
    return pplx::create_task(result, options);
}

}  // namespace Galewind
