#include "online/party.h"

sm_party_t::~sm_party_t() { sm_handles_drop(handles); }

void sm_party_reset(sm_party_t& party, bool clear_pending)
{
    party.capacity = 2;
    party.mode = 0;
    party.kind = 0;
    party.create_flag = 0;
    party.option = 0;
    if (clear_pending) party.pending_id = {};
    party.party_req.reset();
    party.match_req.reset();
    party.exit_req.reset();
    party.leave_req.reset();
    party.tick_req.reset();
    party.profiles_req->reset();
    party.pending_profile_ids.clear();
    party.departed_ids.clear();
    party.local_member = -1;
    party.members.clear();
}

void sm_party_start(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    sm_party_reset(*party, true);
    party->handles.push_back(sm_event_list_add(app->events, {party, sm_party_tick}));
    // The platform join-request handler needs the party service.
    if (app->party_api.expired()) {
        sm_log(28);
        return;
    }
}

void sm_party_tick(std::shared_ptr<void> context, float, const std::shared_ptr<sm_app_t>&)
{
    auto* party = static_cast<sm_party_t*>(context.get());
    if (!party || !party->party_req.active()) return;
}
