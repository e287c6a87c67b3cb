// The party's events: joined and left, group matchmaking's status and failure, and the platform's
// request to join a party. The party service may raise its events on pool threads; each handler is
// posted to the layer's dispatcher and runs on the game thread.
#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/party.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/party/PartyApi.h"
#include "runtime/ActionDispatcher.h"

namespace {

using namespace Galewind::Party;

// Runs `action` on the game thread: through the layer's dispatcher when there is one.
template <class Action>
void on_game_thread(const std::weak_ptr<sm_app_t>& weak_app, Action action)
{
    const auto app = weak_app.lock();
    if (!app || !app->dispatcher) {
        // Without an app or dispatcher the action runs at once on the thread that raised the
        // event.
        action();
        return;
    }
    try {
        app->dispatcher->post(std::move(action));
    } catch (const std::exception& failure) {
        // A failed post is logged and goes no further, so it does not travel back into the party
        // service that raised the event.
        sm_log_text(failure.what());
    }
}

// The subscription lives inside its cancel handler, so it lasts as long as the request keeps that
// handler. The lambda is mutable because reset() changes the captured copy.
void keep(sm_async_req_t& request, Galewind::Subscription subscription)
{
    request.cancel_handlers.push_back([subscription]() mutable { subscription.reset(); });
}

}  // namespace

void sm_party_subscribe_events(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    // Earlier subscriptions end first, so a second call does not deliver an event twice. This
    // happens even when there is no service to subscribe to.
    sm_req_cancel_all(party->party_req.cancel_handlers);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return;
    // The party's own request stores these subscriptions, so a shared pointer in a handler could
    // keep the party alive through itself. Each handler locks the party when it runs instead.
    std::weak_ptr<sm_party_t> weak_party = party;
    std::weak_ptr<sm_app_t> weak_app = app;
    keep(party->party_req, api->subscribeOnJoinedParty([weak_party, weak_app] {
        on_game_thread(weak_app, [weak_party] { sm_party_on_joined(weak_party); });
    }));
    keep(party->party_req, api->subscribeOnLeftParty([weak_party, weak_app](MemberDisconnectionReason reason) {
        on_game_thread(weak_app, [weak_party, reason] { sm_party_on_left(weak_party, reason); });
    }));
    std::weak_ptr<PartyApi> weak_api = api;
    keep(party->party_req, api->subscribeOnPartyMembersUpdated([weak_party, weak_api, weak_app](MembersUpdate update) {
        on_game_thread(weak_app, [weak_party, weak_api, update] { sm_party_member_update(weak_party, weak_api, update); });
    }));
    keep(party->party_req, api->subscribeOnPartySettingsUpdated([weak_party, weak_app](PartySettings settings) {
        on_game_thread(weak_app, [weak_party, settings] { sm_party_on_settings(weak_party, settings); });
    }));
}

// Matchmaking events are kept on match_req, apart from those on party_req, so ending matchmaking
// leaves the joined, left and member events running.
void sm_party_subscribe_finder_events(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    sm_req_cancel_all(party->match_req.cancel_handlers);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return;
    std::weak_ptr<sm_party_t> weak_party = party;
    std::weak_ptr<sm_app_t> weak_app = app;
    keep(party->match_req, api->subscribeOnGameFinderStatusUpdated([weak_party, weak_app](PartyGameFinderStatus status) {
        on_game_thread(weak_app, [weak_party, status] { sm_party_on_finder_status(weak_party, static_cast<int32_t>(status)); });
    }));
    keep(party->match_req, api->subscribeOnGameFinderFailure([weak_party, weak_app](PartyGameFinderFailure) {
        on_game_thread(weak_app, [weak_party] { sm_party_on_finder_failure(weak_party); });
    }));
    // The references are gathered at subscription time. A session given to the party later is not
    // seen by this handler until the finder events are subscribed again.
    const sm_party_found_refs_t refs{party, party->session, api, app->game_session, app};
    keep(party->match_req, api->subscribeOnGameFound([refs, weak_app](Galewind::GameFinder::GameFoundEvent found) {
        on_game_thread(weak_app, [refs, found] { sm_party_on_game_found(refs, found); });
    }));
}

// Event counterpart of the create and join completions. State 4 is what sm_party_query_game_status
// waits for.
void sm_party_on_joined(const std::weak_ptr<sm_party_t>& weak_party)
{
    const auto party = weak_party.lock();
    if (!party) return sm_log(56);
    if (!party->party_req.active()) return sm_log(4);
    sm_set_field(party->party_req.value.state, 4, 21);
}

void sm_party_on_left(const std::weak_ptr<sm_party_t>& weak_party, MemberDisconnectionReason reason)
{
    const auto party = weak_party.lock();
    if (!party) return sm_log(56);
    if (!party->party_req.active()) return sm_log(4);
    // Being kicked gives 7 and every other reason gives 6. The request stays active, so leaving by
    // itself does not yet allow a new create or join.
    sm_set_field(party->party_req.value.state, reason == MemberDisconnectionReason::Kicked ? 7 : 6, 21);
}

void sm_party_on_finder_status(const std::weak_ptr<sm_party_t>& weak_party, int32_t status)
{
    const auto party = weak_party.lock();
    if (!party) return sm_log(56);
    if (!party->match_req.active()) return sm_log(4);
    // A reference to the stored field, so the calls below change the party and not a copy.
    int32_t& state = party->match_req.value.state;
    // State 5 marks a found game, and a status 0 arriving after it must not undo that: 4 with
    // status 0 becomes 0, but 5 stays 5. Status 1 sets 4 from any state, and other statuses change
    // nothing.
    if (status == 0 && state != 5) sm_set_field(state, 0, 22);
    else if (status == 1) sm_set_field(state, 4, 22);
}

// Ends the matchmaking request and its subscriptions but leaves party_req alone, so the members
// stay together. Values are written after clear(), in the same order as in start_failed.
void sm_party_on_finder_failure(const std::weak_ptr<sm_party_t>& weak_party)
{
    const auto party = weak_party.lock();
    if (!party) return sm_log(56);
    if (!party->match_req.active()) return sm_log(4);
    party->match_req.clear();
    sm_req_cancel_all(party->match_req.cancel_handlers);
    sm_set_field(party->match_req.value.state, 2, 22);
    sm_set_field(party->match_req.value.fail_code, 2, 89);
    sm_log(17);
}

// Starts no join. It stores the id as pending for a later join, replacing one already waiting, and
// answers false. A missing app fails the task, while a missing party is logged and answered
// normally.
pplx::task<bool> sm_party_on_join_request(const std::weak_ptr<sm_party_t>& weak_party,
                                          const std::weak_ptr<sm_app_t>& weak_app, const std::string& id,
                                          const std::string& type, const std::string& platform)
{
    if (weak_app.expired()) return pplx::task_from_exception<bool>(sm_refusal(40));
    const auto party = weak_party.lock();
    if (!party) {
        sm_log(56);
        return pplx::task_from_result(false);
    }
    sm_log(45);
    party->pending_id.id = id;
    party->pending_id.type = type;
    party->pending_id.platform = platform;
    return pplx::task_from_result(false);
}
