// The local member's readiness and the party exit.
#include <chrono>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/party.h"
#include "plugins/party/PartyApi.h"
#include "runtime/TimerThread.h"

namespace {

// The first carries a refusal for a state found on return; the second is used where sm_task_check
// has already been given the same code, 16 or 17.
pplx::task<void> failed_here(int code) { return pplx::task_from_exception<void>(sm_refusal(code)); }
pplx::task<void> failed_quietly(int code) { return pplx::task_from_exception<void>(sm_code_failure(code)); }

// A throw from the call itself becomes a failed task, so the clean-up in the continuations also
// runs for a request that never started.
template <class Call>
pplx::task<void> started(Call call)
{
    try {
        return call();
    } catch (...) {
        return pplx::task_from_exception<void>(std::current_exception());
    }
}

}  // namespace

// On success the match request stays active with state 3, which blocks a second ready call and the
// exit with code 5. On failure it goes idle with state 2 and fail code 2, so readiness can be
// tried again.
pplx::task<void> sm_party_ready_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return sm_refused(56, app);
    if (party->session.expired()) return sm_refused(58, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (party->match_req.active()) return sm_refused(5, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return sm_refused(28, app);
    if (!api->isInParty()) return sm_refused(13, app);
    if (app->game_session.expired()) return sm_refused(27, app);

    sm_log(48);
    // Begun before the status is sent, so that a second call made while this one is waiting is
    // refused. The finder events are subscribed first as well, to have their handlers in place by
    // the time the new status can set any off.
    party->match_req.begin();
    sm_party_subscribe_finder_events(party, app);
    sm_set_field(party->match_req.value.state, 3, 22);
    auto ready = started([&] { return api->updatePlayerStatus(1); });
    std::weak_ptr<sm_party_t> weak_party = party;
    return ready.then(
            [weak_party](pplx::task<void> finished) {
                const bool ok = sm_task_check(finished, 17);
                const auto party = weak_party.lock();
                if (!party) return failed_here(56);
                // Either request may have ended while the status was being sent. The match fields
                // are then left alone, as they no longer belong to this attempt.
                if (!party->party_req.active() || !party->match_req.active()) return failed_here(4);
                if (ok) return pplx::task_from_result();
                party->match_req.clear();
                sm_req_cancel_all(party->match_req.cancel_handlers);
                sm_set_field(party->match_req.value.state, 2, 22);
                sm_set_field(party->match_req.value.fail_code, 2, 89);
                return failed_quietly(17);
            },
            pplx::task_options(sm_app_scheduler(app)));
}

// An active match request blocks the exit, which is why the party tick puts its leave step before
// its exit step.
pplx::task<void> sm_party_exit_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return sm_refused(56, app);
    if (party->match_req.active()) return sm_refused(5, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (party->exit_req.active()) return sm_refused(5, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return sm_refused(28, app);
    if (!api->isInParty()) return sm_refused(13, app);

    sm_log(47);
    // The party's own left event is not wanted once the exit has begun.
    sm_req_cancel_all(party->party_req.cancel_handlers);
    party->exit_req.begin();
    sm_hooks.sm_hook_party_exited();
    // The party request stays active, but with state 5 the workers that need state 4 refuse with
    // 13 and the tick does nothing while the exit runs.
    sm_set_field(party->party_req.value.state, 5, 21);
    // The token limits the wait to ten seconds, so a leave without an answer need not hold the
    // exit open.
    auto leaving = started([&] { return api->leaveParty(Galewind::timeoutToken(std::chrono::seconds(10))); });
    std::weak_ptr<sm_party_t> weak_party = party;
    return leaving.then(
            [weak_party](pplx::task<void> finished) {
                const bool ok = sm_task_check(finished, 16);
                const auto party = weak_party.lock();
                if (!party) return failed_here(56);
                if (party->match_req.active()) return failed_here(5);
                if (ok) sm_hooks.sm_hook_party_left();
                else sm_hooks.sm_hook_party_failed();
                // The record is reset after a failed leave too: locally the party is over whatever
                // the service answered, and only the hook and the returned task tell the two cases
                // apart.
                sm_party_reset(*party, false);
                if (!ok) return failed_quietly(16);
                sm_log(50);
                return pplx::task_from_result();
            },
            pplx::task_options(sm_app_scheduler(app)));
}
