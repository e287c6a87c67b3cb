// The fetch of users' profiles from the profiles service into a profiles request.
#include <chrono>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/profiles.h"
#include "plugins/profiles/Profiles.h"
#include "runtime/TimerThread.h"

namespace {

// sm_refusal also logs the code, so a refused call leaves a log line and gives its caller a task
// that has already failed.
pplx::task<void> failed(int code, const std::shared_ptr<pplx::scheduler_interface>& scheduler)
{
    return pplx::task_from_exception<void>(sm_refusal(code), pplx::task_options(scheduler));
}

}  // namespace

// The refusals come before begin, so a refused call leaves the request's state and count alone.
// After begin, a failure to start and a failed answer both reach sm_profiles_done.
pplx::task<void> sm_profiles_worker(const std::shared_ptr<sm_profiles_req_t>& request,
                                    const std::vector<std::string>& user_ids, const std::shared_ptr<sm_app_t>& app)
{
    const auto scheduler = sm_app_scheduler(app);
    if (!request) return failed(42, scheduler);
    // Two fetches at once would write the same entries, so a busy request is refused.
    if (request->active()) return failed(5, scheduler);
    if (!app) return failed(31, scheduler);
    const auto profiles = app->profiles_api.lock();
    if (!profiles) return failed(31, scheduler);
    if (user_ids.empty()) return failed(63, scheduler);
    request->begin();
    pplx::task<sm_profile_map_t> answer;
    try {
        answer = profiles
                         ->getProfiles(user_ids, sm_profile_display_options(),
                                       Galewind::timeoutToken(std::chrono::seconds(10)))
                         .then(
                                 [](std::map<std::string, Galewind::Profiles::Profile> found) {
                                     sm_profile_map_t documents;
                                     for (auto& [id, profile] : found) documents[id] = std::move(profile.data);
                                     return documents;
                                 },
                                 pplx::task_options(scheduler));
    } catch (...) {
        // An exception thrown while starting the call becomes a failed answer, so the continuation
        // below ends the request for it as well.
        answer = pplx::task_from_exception<sm_profile_map_t>(std::current_exception(), pplx::task_options(scheduler));
    }
    // The running fetch must not keep the request alive; its owner may drop it at any time.
    std::weak_ptr<sm_profiles_req_t> weak_request = request;
    // The continuation takes the task, not its value, so it runs after a failure or cancellation
    // too. One that took the map would be skipped then, and the request would stay active.
    return answer.then(
            [weak_request](pplx::task<sm_profile_map_t> finished) { return sm_profiles_done(weak_request, finished); },
            pplx::task_options(scheduler));
}

pplx::task<void> sm_profiles_done(const std::weak_ptr<sm_profiles_req_t>& weak_request,
                                  const pplx::task<sm_profile_map_t>& answer)
{
    // The answer is read before the request is looked at, so a failure counts as observed even
    // when the request is gone.
    const bool ok = sm_task_check_result(answer, 7);
    const auto request = weak_request.lock();
    if (!request) return pplx::task_from_exception<void>(sm_refusal(42));
    // An idle request no longer expects an answer, so its count and entries stay untouched.
    if (!request->active()) return pplx::task_from_exception<void>(sm_refusal(4));
    if (ok) {
        sm_log(62);
        try {
            // The records are written before clear, so a poller that sees the request idle after a
            // good fetch finds them complete.
            sm_profiles_convert(*request, answer.get());
        } catch (const std::exception& failure) {
            sm_log_text(failure.what());
        }
        request->clear();
        return pplx::task_from_result();
    }
    request->count = 0;
    request->clear();
    return pplx::task_from_exception<void>(sm_code_failure(7));
}
