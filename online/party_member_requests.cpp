// Requests about members: the local member's data (as Base64 text), the removal of a member and
// the platform's invitation screen. The member records change only when the server's members
// update arrives.
#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/json.h"
#include "online/online.h"
#include "online/party.h"
#include "plugins/party/PartyApi.h"

namespace {

// The workers below test the two parts one at a time instead, since an inactive request is refused
// with 4 and a wrong state with 13.
bool joined(const sm_party_t& party) { return party.party_req.active() && party.party_req.value.state == 4; }

// Runs the call at once and turns an exception thrown before a task exists into a failed task. The
// continuation then meets both kinds of failure in one place; without this, an early throw would
// leave the worker and skip the continuation.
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

// Null data or a zero length is not refused: it sends an empty text. The checks made before
// sending are made again in the continuation, because the party may be gone or have changed state
// while the request was under way.
pplx::task<void> sm_party_member_data_worker(const std::shared_ptr<sm_party_t>& party, const uint8_t* data,
                                             uint32_t length, const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return sm_refused(56, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (party->party_req.value.state != 4) return sm_refused(13, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return sm_refused(28, app);
    const std::string text = data && length ? sm_base64_encode_buf(data, length) : std::string();
    auto update = started([&] { return api->updatePlayerData(text); });
    // Held weakly, so that a pending request does not keep the party alive.
    std::weak_ptr<sm_party_t> weak_party = party;
    return update.then(
            [weak_party, text](pplx::task<void> finished) {
                // The result is not used: the hook below runs after a failed update too, and the
                // returned task carries the outcome to the caller.
                sm_task_check(finished, 115);
                const auto party = weak_party.lock();
                if (!party) return pplx::task_from_exception<void>(sm_refusal(56));
                if (!party->party_req.active()) return pplx::task_from_exception<void>(sm_refusal(4));
                if (party->party_req.value.state != 4) return pplx::task_from_exception<void>(sm_refusal(13));
                // The text is the program's own Base64.
                const std::string bytes = sm_base64_decode(text);
                // The bytes come from the captured text because the caller's buffer need not
                // outlive the call. The pointer is good only while the hook runs.
                sm_hooks.sm_hook_member_data_sent(static_cast<uint32_t>(party->local_member),
                                                  reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  static_cast<uint32_t>(bytes.size()));
                return finished;
            },
            pplx::task_options(sm_app_scheduler(app)));
}

pplx::task<void> sm_party_kick_worker(const std::shared_ptr<sm_party_t>& party, const std::string& user_id,
                                      const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return sm_refused(56, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (party->party_req.value.state != 4) return sm_refused(13, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return sm_refused(28, app);
    sm_log(121);
    // Capturing the id by reference is enough, since the call is made before the worker returns.
    auto kick = started([&] { return api->kickPlayer(user_id); });
    return kick.then(
            [](pplx::task<void> finished) {
                if (sm_task_check(finished, 123)) sm_log(122);
                return finished;
            },
            pplx::task_options(sm_app_scheduler(app)));
}

// Answers at once with a bool rather than a task, so each refusal is logged here and becomes
// false. Mode 2 is required: a party whose kind was found to be 3 passes, while kind 4 gives mode
// 3 and is refused with 43.
bool sm_party_platform_invite_flow(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    const auto refused = [](int code) {
        sm_log(code);
        return false;
    };
    if (!app) return refused(40);
    if (!party) return refused(56);
    if (!party->party_req.active()) return refused(4);
    if (!joined(*party)) return refused(13);
    if (party->mode != 2) return refused(43);
    const auto api = app->party_api.lock();
    if (!api) return refused(28);
    try {
        return api->showSystemInvitationUI();
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
        return false;
    }
}
