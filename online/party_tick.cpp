// The party tick, an entry of the layer's event list run once a frame: it fetches the profiles of
// new members, keeps a lobby's readiness in step with its members, leaves a game session and the
// party when a lobby falls apart, and cleans up after the local member was removed. At most one
// chain of tick steps runs at a time (the tick request is active while it does).
#include <functional>
#include <optional>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"

namespace {

using step_t = std::function<pplx::task<void>(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>&)>;

// The frame's chain T: each appended step waits for the one before, ignores its outcome and takes
// the records anew.
class tick_chain_t {
public:
    tick_chain_t(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
        : _party(party), _app(app), _scheduler(sm_app_scheduler(app))
    {
    }

    bool empty() const { return !_tail.has_value(); }
    void set(pplx::task<void> task) { _tail = std::move(task); }

    // Starts the step now when the chain is empty, else after the last one.
    void append(const step_t& step)
    {
        if (!_tail) {
            _tail = step(_party.lock(), _app.lock());
            return;
        }
        const std::weak_ptr<sm_party_t> weak_party = _party;
        const std::weak_ptr<sm_app_t> weak_app = _app;
        _tail = _tail->then(
                [weak_party, weak_app, step](pplx::task<void> previous) {
                    sm_task_check(previous, -1);
                    const auto party = weak_party.lock();
                    if (!party) return pplx::task_from_exception<void>(sm_refusal(56));
                    const auto app = weak_app.lock();
                    if (!app) return pplx::task_from_exception<void>(sm_refusal(40));
                    if (party->session.expired()) return pplx::task_from_exception<void>(sm_refusal(58));
                    return step(party, app);
                },
                pplx::task_options(_scheduler));
    }

    // The last step: the tick request goes idle once the chain has ended.
    void finish()
    {
        const std::weak_ptr<sm_party_t> weak_party = _party;
        _tail->then(
                [weak_party](pplx::task<void> previous) {
                    sm_task_check(previous, -1);
                    const auto party = weak_party.lock();
                    if (!party) return sm_log(56);
                    party->tick_req.clear();
                },
                pplx::task_options(_scheduler));
    }

private:
    std::weak_ptr<sm_party_t> _party;
    std::weak_ptr<sm_app_t> _app;
    std::shared_ptr<pplx::scheduler_interface> _scheduler;
    std::optional<pplx::task<void>> _tail;
};

pplx::task<void> leave_step(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    return sm_party_leave_worker(party, app);
}

pplx::task<void> exit_step(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    return sm_party_exit_worker(party, app);
}

pplx::task<void> ready_step(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    return sm_party_ready_worker(party, app);
}

// The ready step of a kind-4 lobby behind another step: nothing when a match or a session has
// begun meanwhile.
pplx::task<void> ready_unless_busy(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    const auto session = party->session.lock();
    if (party->match_req.active() || (session && session->session_req.active())) return pplx::task_from_result();
    return sm_party_ready_worker(party, app);
}

bool local_ready(const sm_party_t& party)
{
    const auto index = static_cast<std::size_t>(party.local_member);
    return index < party.members.size() && party.members[index].is_ready;
}

// The local member was removed: leave the game session, report the loss, reset the record.
void clean_up_removal(sm_party_t& party, const std::shared_ptr<sm_app_t>& app)
{
    const auto session = party.session.lock();
    if (!session) return;
    sm_log(83);
    sm_hooks.sm_hook_party_leaving();
    sm_session_leave_worker(session, app)
            .then([](pplx::task<void> left) { sm_task_check(left, -1); }, pplx::task_options(sm_app_scheduler(app)));
    sm_hooks.sm_hook_party_left();
    sm_log(125);
    sm_party_reset(party, false);
    sm_set_field(party.party_req.value.state, 1, 21);
    sm_set_field(party.party_req.value.fail_code, 9, 88);
}

}  // namespace

void sm_party_tick(std::shared_ptr<void> context, float, const std::shared_ptr<sm_app_t>& app)
{
    const auto party = std::static_pointer_cast<sm_party_t>(context);
    if (!party || !party->party_req.active() || party->mode == 0) return;
    const int32_t state = party->party_req.value.state;
    if (state == 7) return clean_up_removal(*party, app);
    if (state != 4) return;
    if (party->tick_req.active()) return;
    const auto session = party->session.lock();
    if (!session) return;

    party->tick_req.begin();
    uint32_t in_use = 0;
    for (const sm_party_member_t& member : party->members) in_use += member.in_use ? 1 : 0;
    tick_chain_t chain(party, app);
    const auto stop = [&party] { party->tick_req.clear(); };

    if (!party->pending_profile_ids.empty()) {
        if (party->profiles_req->active() || party->profiles_req->count != 0) return stop();
        const std::weak_ptr<sm_party_t> weak_party = party;
        chain.set(sm_profiles_worker(party->profiles_req, party->pending_profile_ids, app)
                          .then([weak_party](pplx::task<void> fetched) { return sm_party_profiles_done(weak_party, fetched); },
                                pplx::task_options(sm_app_scheduler(app))));
        party->pending_profile_ids.clear();
    }

    const bool match_active = party->match_req.active();
    const bool session_active = session->session_req.active();
    if (party->mode == 2) {
        if (!party->departed_ids.empty()) {
            party->departed_ids.clear();
            if (in_use <= 1 && match_active && !party->leave_req.active() && !session_active) {
                chain.append(leave_step);
                chain.append(exit_step);
            }
        }
        if (in_use >= 2) {
            if (chain.empty()) return stop();
            if (!match_active && !session_active) chain.append(ready_step);
        }
    } else if (party->mode == 3) {
        party->departed_ids.clear();
        const int32_t match_state = party->match_req.value.state;
        if (match_active && !party->leave_req.active() && !session_active &&
            (match_state == 0 || match_state == 3 || match_state == 4) && party->local_member >= 0) {
            if (match_state == 0 || !local_ready(*party) ||
                !(sm_hooks.sm_hook_is_count_two() || sm_hooks.sm_hook_is_count_three())) {
                chain.append(leave_step);
            }
        }
        if (in_use >= 2 && sm_hooks.sm_hook_is_count_two()) {
            if (!chain.empty()) {
                chain.append(ready_unless_busy);
            } else {
                if (match_active || session_active) return stop();
                chain.append(ready_step);
            }
        }
    } else {
        party->departed_ids.clear();
    }

    if (chain.empty()) return stop();
    chain.finish();
}
