/*
 * Returns the party record to its starting values and ties it to the app through a tick and a
 * platform join handler; the record holds the tick's handle until destruction.
 */
#include "online/party.h"

#include <pplx/pplxtasks.h>

#include "plugins/party/PartyApi.h"

sm_party_t::~sm_party_t() { sm_handles_drop(handles); }

// Leaves handles, session and member_index untouched, so the tick registration outlives a reset.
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
    // The arrow resets the shared request object; a dot would empty the pointer, and the next
    // reset would dereference null.
    party.profiles_req->reset();
    party.pending_profile_ids.clear();
    party.departed_ids.clear();
    party.local_member = -1;
    party.members.clear();
}

void sm_party_start(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    sm_party_reset(*party, true);
    // Added before the API check, so the tick stays registered even when start returns early with
    // code 28.
    party->handles.push_back(sm_event_list_add(app->events, {party, sm_party_tick}));
    const auto api = app->party_api.lock();
    if (!api) {
        sm_log(28);
        return;
    }
    // Weak copies keep the stored handler from prolonging the life of either record.
    std::weak_ptr<sm_party_t> weak_party = party;
    std::weak_ptr<sm_app_t> weak_app = app;
    try {
        api->setJoinPartyFromSystemHandler(
                [weak_party, weak_app](const Galewind::Party::JoinPartyFromSystemArgs& args) {
                    return sm_party_on_join_request(weak_party, weak_app, args.partyId.id, args.partyId.type,
                                                    args.partyId.platform);
                });
    } catch (const std::exception& failure) {
        // The layer runs without platform join requests.
        sm_log_text(failure.what());
    }
}
