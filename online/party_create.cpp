// Party creation and joining: the two workers, their completions, the join by an id text, the
// failure codes of a failed start and the game-status query.
#include <array>
#include <chrono>
#include <mutex>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "plugins/party/PartyApi.h"
#include "runtime/TimerThread.h"

namespace {

using Galewind::Party::PartyApi;

// Each backend call takes its own token from this limit. A creation that goes on to ask for an
// invitation code can therefore wait through two spans, up to about 20 seconds.
constexpr auto start_timeout = std::chrono::seconds(10);

// The workers use this for refusals made before they change the party. Continuations use
// failed_here instead, which needs no app.
pplx::task<void> failed(int code, const std::shared_ptr<sm_app_t>& app) { return sm_refused(code, app); }

pplx::task<void> failed_here(int code) { return pplx::task_from_exception<void>(sm_refusal(code)); }

// A failure whose code the task check has logged already.
pplx::task<void> failed_quietly(int code) { return pplx::task_from_exception<void>(sm_code_failure(code)); }

// State and failure code are written together so that a new start, which passes 0, replaces the
// code of an earlier failure. 21 and 88 accompany these two fields, as 22 and 89 accompany the
// match request's, so keep the pairs matched.
void set_party(sm_party_t& party, int32_t state, int32_t fail_code)
{
    sm_set_field(party.party_req.value.state, state, 21);
    sm_set_field(party.party_req.value.fail_code, fail_code, 88);
}

void set_match(sm_party_t& party, int32_t state, int32_t fail_code)
{
    sm_set_field(party.match_req.value.state, state, 22);
    sm_set_field(party.match_req.value.fail_code, fail_code, 89);
}

// A start that failed: the subscriptions end and the values say why.
void start_failed(sm_party_t& party, const std::exception_ptr& failure)
{
    // Ends the request first: while party_req is active, the create and join workers refuse with 5
    // and no new attempt could begin.
    party.party_req.clear();
    // A handler already posted to the dispatcher can still run after this. It finds party_req
    // inactive and stops with code 4, so the state 1 written below stands.
    sm_req_cancel_all(party.party_req.cancel_handlers);
    set_party(party, 1, sm_party_failure_code(failure));
    // sm_party_on_finder_failure also writes match state 2, but with failure code 2, so the code
    // tells a failed start from failed matchmaking.
    set_match(party, 2, 1);
    party.mode = 0;
    party.kind = 0;
    // Comes last, so a hook that reads the party sees the final values.
    sm_hooks.sm_hook_party_failed();
}

// The party holds its session weakly and locks it before use, so the session's owner must keep it
// alive. A session whose state is not 0 is reset before it is taken over.
void take_session(sm_party_t& party, const std::shared_ptr<sm_session_t>& session)
{
    if (session->session_req.value.state != 0) sm_session_reset(*session, false);
    party.session = session;
}

// Gives the exception a finished task holds, or null after success. It is called from
// continuations, where the task is already done, so get() does not block.
std::exception_ptr failure_of(const pplx::task<void>& finished)
{
    try {
        finished.get();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

pplx::task<void> invitation_code(const std::weak_ptr<PartyApi>& weak_api, const std::shared_ptr<sm_app_t>& app)
{
    const auto api = weak_api.lock();
    if (!api) return failed_here(28);
    sm_log(111);
    pplx::task<std::string> code;
    try {
        code = api->createInvitationCode(Galewind::timeoutToken(start_timeout));
    } catch (...) {
        // A throw from the call itself becomes a failed task and meets the same continuation as a
        // later failure, so the hook is called in both cases.
        code = pplx::task_from_exception<std::string>(std::current_exception());
    }
    return code.then(
            [](pplx::task<std::string> finished) {
                if (!sm_task_check_result(finished, 112)) {
                    // A failed code request leaves the party created: the hook is called and the
                    // returned task fails with 112, but start_failed does not run.
                    sm_hooks.sm_hook_party_code("");
                    return failed_quietly(112);
                }
                sm_log(113);
                // The local string owns the characters given to the hook, so the pointer must not
                // be kept beyond the hook call.
                const std::string text = finished.get();
                sm_hooks.sm_hook_party_code(text.c_str());
                return pplx::task_from_result();
            },
            pplx::task_options(sm_app_scheduler(app)));
}

// Runs when createParty has finished, possibly seconds after the worker returned. Party and
// service are therefore held weakly and looked up again.
pplx::task<void> created(const pplx::task<void>& finished, const std::weak_ptr<sm_party_t>& weak_party,
                         const std::weak_ptr<PartyApi>& weak_api, const std::shared_ptr<sm_app_t>& app)
{
    // The check precedes the early returns, so a failed creation is logged even if the party is
    // gone by now.
    const bool ok = sm_task_check(finished, 14);
    const auto party = weak_party.lock();
    if (!party) return failed_here(56);
    // The party may have moved on during the wait. If its request has ended or matchmaking has
    // begun, its values are left alone and the task alone reports it.
    if (!party->party_req.active()) return failed_here(4);
    if (party->match_req.active()) return failed_here(5);
    if (!ok) {
        // The original exception is passed on because its text selects the failure code. Code 14
        // would not tell the causes apart.
        start_failed(*party, failure_of(finished));
        return failed_quietly(14);
    }
    const int32_t state = party->party_req.value.state;
    // The joined event can run before or after this completion. If it came first the state is
    // already 4 and must not fall back to 3; otherwise 2 becomes 3 here and the event later makes
    // it 4.
    if (state != 3 && state != 4) sm_set_field(party->party_req.value.state, 3, 21);
    if (party->mode == 3) return invitation_code(weak_api, app);
    sm_hooks.sm_hook_party_code("");
    return pplx::task_from_result();
}

// Completion of a join. It writes no state on success: the join worker has set 3, and
// sm_party_on_joined moves it to 4.
pplx::task<void> joined(const pplx::task<void>& finished, const std::weak_ptr<sm_party_t>& weak_party,
                        const std::weak_ptr<PartyApi>& weak_api)
{
    const bool ok = sm_task_check(finished, 15);
    const auto party = weak_party.lock();
    if (!party) return failed_here(56);
    if (weak_api.expired()) return failed_here(28);
    if (!party->party_req.active()) return failed_here(4);
    if (party->match_req.active()) return failed_here(5);
    if (!ok) {
        start_failed(*party, failure_of(finished));
        return failed_quietly(15);
    }
    sm_hooks.sm_hook_party_joined();
    return pplx::task_from_result();
}

// The first backend call of a worker: a call that throws gives its failed task.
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

// Compares the failure's text with the beginnings held in the settings and returns the code of the
// first match, or 10 for no match or a null failure. A text starting with party_failure_2's
// setting gives 3. Table order matters when one beginning is a prefix of another.
int32_t sm_party_failure_code(const std::exception_ptr& failure)
{
    static const std::array<std::pair<sm_setting_t, int32_t>, 8> table{{
            {sm_setting_t::party_failure_1, 1},
            {sm_setting_t::party_failure_2, 3},
            {sm_setting_t::party_failure_3, 5},
            {sm_setting_t::party_failure_4, 4},
            {sm_setting_t::party_failure_5, 6},
            {sm_setting_t::party_failure_6, 7},
            {sm_setting_t::party_failure_7, 9},
            {sm_setting_t::party_failure_8, 8},
    }};
    if (!failure) return 10;
    const std::string text = sm_failure_text(failure);
    for (const auto& [id, code] : table) {
        const std::string& start = sm_setting(id);
        // An empty setting must be skipped, since every text starts with the empty string and its
        // code would win. Searching backwards from position 0 tests the beginning of the text and
        // nothing further.
        if (!start.empty() && text.rfind(start, 0) == 0) return code;
    }
    return 10;
}

// The refusals come first and leave the party untouched. After them the order is fixed: fields,
// active request, subscriptions, values, backend call.
pplx::task<void> sm_party_create_worker(const std::shared_ptr<sm_party_t>& party,
                                        const std::shared_ptr<sm_session_t>& session, int32_t kind,
                                        int32_t create_flag, uint32_t capacity, uint8_t option,
                                        const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return failed(56, app);
    if (!session) return failed(58, app);
    if (party->party_req.active() || party->match_req.active()) return failed(5, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return failed(28, app);
    // Asks the service itself, as it can still be in a party when this party's request is idle.
    if (api->isInParty()) return failed(12, app);

    take_session(*party, session);
    party->create_flag = create_flag;
    party->kind = kind;
    party->option = option;
    // Compared before the cast: 5 stays 5, 12 becomes 8, and a value above the int32_t range also
    // becomes 8 instead of turning negative.
    party->capacity = capacity <= 8 ? static_cast<int32_t>(capacity) : 8;
    // Kind 3 gives mode 2, kind 4 gives mode 3 and other kinds give mode 1. Mode 3 later leads to
    // the invitation code and keeps the party after a failed game join.
    party->mode = kind == 3 ? 2 : kind == 4 ? 3 : 1;
    sm_log(44);
    // The event handlers and the completion give up unless the request is active, so it begins
    // before them. Subscribing before createParty means an early joined event is not missed.
    party->party_req.begin();
    sm_party_subscribe_events(party, app);
    set_party(*party, 2, 0);
    set_match(*party, 1, 0);

    // Built from the party's fields, so they must be filled in by now.
    const auto request = sm_party_creation_request(*party);
    auto creation = started([&] { return api->createParty(request, {}, Galewind::timeoutToken(start_timeout)); });
    std::weak_ptr<sm_party_t> weak_party = party;
    std::weak_ptr<PartyApi> weak_api = api;
    return creation.then(
            [weak_party, weak_api, app](pplx::task<void> finished) { return created(finished, weak_party, weak_api, app); },
            pplx::task_options(sm_app_scheduler(app)));
}

pplx::task<void> sm_party_join_worker(const std::shared_ptr<sm_party_t>& party,
                                      const std::shared_ptr<sm_session_t>& session, const sm_party_id_t& id_record,
                                      const std::shared_ptr<sm_app_t>& app)
{
    // The caller may pass the pending id itself, which is emptied once this returns.
    const sm_party_id_t id = id_record;
    // Tested on the copy and before the other refusals, so an empty id gives 65 even when the
    // party is missing too.
    if (id.id.empty()) return failed(65, app);
    if (!party) return failed(56, app);
    if (party->party_req.active() || party->match_req.active()) return failed(5, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return failed(28, app);
    if (api->isInParty()) return failed(12, app);
    if (!session) return failed(58, app);

    take_session(*party, session);
    // Clears what an earlier creation left. A leftover mode 3 would change how a found game is
    // joined and whether the party is left after a failed join.
    party->create_flag = 0;
    party->kind = 0;
    party->mode = 0;
    sm_log(46);
    party->party_req.begin();
    sm_party_subscribe_events(party, app);
    // A join starts at state 3, where a creation starts at 2.
    set_party(*party, 3, 0);
    set_match(*party, 1, 0);

    // The lambda runs inside started before this statement ends, so capturing the locals by
    // reference is enough.
    auto joining = started([&] {
        const auto token = Galewind::timeoutToken(start_timeout);
        // The record's type selects the call: the invitation code type sends the id text as a
        // code, while other types are sent as a full party id.
        if (id.type == sm_setting(sm_setting_t::party_code_type))
            return api->joinPartyByInvitationCode(id.id, {}, token);
        Galewind::Party::PartyId party_id;
        party_id.type = id.type;
        party_id.id = id.id;
        party_id.platform = id.platform;
        return api->joinParty(party_id, {}, token);
    });
    std::weak_ptr<sm_party_t> weak_party = party;
    std::weak_ptr<PartyApi> weak_api = api;
    return joining.then(
            [weak_party, weak_api](pplx::task<void> finished) { return joined(finished, weak_party, weak_api); },
            pplx::task_options(sm_app_scheduler(app)));
}

// Completes a bare id with the type and platform from the settings and hands it to
// sm_party_join_worker, which makes all the checks.
pplx::task<void> sm_party_join_id_worker(const std::shared_ptr<sm_party_t>& party,
                                         const std::shared_ptr<sm_session_t>& session, const std::string& id,
                                         const std::shared_ptr<sm_app_t>& app)
{
    sm_party_id_t record;
    record.id = id;
    record.type = sm_setting(sm_setting_t::party_id_type);
    record.platform = sm_setting(sm_setting_t::party_id_platform);
    return sm_party_join_worker(party, session, record, app);
}

// False means either that no game session is running or that the question could not be asked; in
// the second case a code is logged. The party must have reached state 4, which the joined event
// sets.
bool sm_party_query_game_status(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    if (!app) return sm_log(40), false;
    if (!party) return sm_log(56), false;
    if (!party->party_req.active()) return sm_log(4), false;
    if (party->party_req.value.state != 4) return sm_log(13), false;
    const auto api = app->party_api.lock();
    if (!api) return sm_log(28), false;
    return api->isInGameSession();
}
