// The plain functions the game calls: starters hand the singletons to their workers, getters read
// the polled state, copiers fill the game's flat records.
#include <cstring>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/client.h"
#include "online/connection.h"
#include "online/metrics.h"
#include "online/online.h"
#include "online/party.h"
#include "online/party_list.h"
#include "online/session.h"
#include "online/session_score.h"

// Flattens a profile into the game's record. An empty user id marks a profile that is not there:
// out is left all zero and the answer is false. The text pointers borrow from the profile's
// strings, so they hold only while that profile lives and those strings are unchanged.
bool sm_profile_copy_out(const sm_profile_t& profile, sm_profile_info_t* out)
{
    std::memset(out, 0, sizeof *out);
    if (profile.user_id.empty()) return false;
    static const int words[9] = {0, 2, 3, 6, 7, 8, 9, 10, 11};
    // words[i] is the source index, so the output is packed: out->stats[1] is profile.stats[2] and
    // out->stats[3] is profile.stats[6].
    for (int i = 0; i < 9; ++i) out->stats[i] = profile.stats[words[i]];
    out->stat15 = profile.stats[15];
    out->stat18 = profile.stats[18];
    out->display_name = profile.display_name.c_str();
    out->platform_kind = profile.platform_kind;
    out->platform_user = profile.platform_user.c_str();
    return true;
}

namespace {

// False means only that the profile is empty; the member fields are filled even so. The id
// pointers borrow from the member, so a change to the member list can leave them dangling.
bool copy_member(const sm_party_member_t& member, uint32_t index, sm_member_info_t* out)
{
    out->user_id = member.user_id.c_str();
    out->session_id = member.session_id.c_str();
    out->index = static_cast<int32_t>(index);
    out->leader = member.is_leader;
    out->ready = member.is_ready;
    out->local = member.is_local;
    // The profile part last: a member whose profile has not arrived keeps its member fields.
    return sm_profile_copy_out(member.profile, &out->profile);
}

}  // namespace

void sm_app_login()
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    // The continuation takes the task and not its value, so it runs even when the worker threw,
    // and sm_task_check gets to see the failure.
    sm_app_login_worker(app).then([](pplx::task<void> finished) { sm_task_check(finished, -1); },
                                  pplx::task_options(sm_app_scheduler(app)));
}

void sm_party_clear_pending()
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    if (sm_layer.party) sm_layer.party->pending_id = {};
    const auto scheduler = sm_app_scheduler(app);
    // Either way the layer ends signed out and built again: by the deferred sign-out when one was
    // pending, else by a sign-out of its own.
    sm_app_signout_if_flagged().then(
            [](pplx::task<int32_t> finished) {
                int32_t rebuilt = 0;
                try {
                    // get() rethrows what the deferred sign-out threw. In that case, as with a
                    // nonzero answer, no second sign-out starts.
                    rebuilt = finished.get();
                } catch (...) {
                    return;
                }
                if (rebuilt != 0) return;
                // Read again and not captured: this runs later, when sm_layer.app may be empty or
                // another object.
                const auto current = sm_layer.app;
                if (!current) return;
                sm_app_signout_worker(current).then(
                        [](pplx::task<void> signed_out) {
                            sm_task_check(signed_out, -1);
                            // The answer of sm_task_check is not used, so the layer is destroyed
                            // and created again even after a failed sign-out.
                            sm_app_destroy();
                            sm_app_create(nullptr);
                        },
                        pplx::task_options(sm_app_scheduler(current)));
            },
            pplx::task_options(scheduler));
}

bool sm_app_is_online()
{
    if (!sm_layer.app) {
        sm_log(40);
        return false;
    }
    return sm_layer.app->connect_req.active();
}

void sm_app_logout() { sm_app_signout(); }

// 0 also stands for no app, here and in the next getter.
int32_t sm_app_get_state() { return sm_layer.app ? sm_layer.app->connect_req.value.state : 0; }

int32_t sm_app_get_fail_reason() { return sm_layer.app ? sm_layer.app->connect_req.value.fail_reason : 0; }

int32_t sm_platform_get_kind() { return sm_platform_get().kind; }

// 0 means either no app, which is also logged, or not signed in.
uint64_t sm_app_get_server_clock()
{
    if (!sm_layer.app) {
        sm_log(40);
        return 0;
    }
    return static_cast<uint64_t>(sm_app_server_clock(sm_layer.app));
}

// Answers from the first entry, and only when the request is not active. sm_session_send_score
// empties this list, so after it the answer is false until new entries arrive, and texts handed
// out earlier no longer hold.
bool sm_app_get_local_profile(sm_profile_info_t* out)
{
    std::memset(out, 0, sizeof *out);
    const auto app = sm_layer.app;
    if (!app || !app->profiles_req || app->profiles_req->active() || app->profiles_req->count == 0 ||
        app->profiles_req->entries.empty())
        return false;
    return sm_profile_copy_out(app->profiles_req->entries.front(), out);
}

// Valid kinds are 0 to 4, checked before the value indexes entries. Outside that range, or without
// metrics, the answer is 0, the same as for a count of zero.
uint32_t sm_metric_get_users_count(int32_t kind)
{
    if (!sm_layer.metrics || kind < 0 || kind > 4) return 0;
    return sm_layer.metrics->entries[kind].request.value.count;
}

// The getters from here to sm_party_get_fail_code answer 0 without a party, so 0 alone does not
// show that a party exists.
int32_t sm_party_get_match_state() { return sm_layer.party ? sm_layer.party->match_req.value.state : 0; }
int32_t sm_party_get_match_fail_code() { return sm_layer.party ? sm_layer.party->match_req.value.fail_code : 0; }
int32_t sm_party_get_kind() { return sm_layer.party ? sm_layer.party->kind : 0; }
int32_t sm_party_get_create_flag() { return sm_layer.party ? sm_layer.party->create_flag : 0; }
int32_t sm_party_get_mode() { return sm_layer.party ? sm_layer.party->mode : 0; }
int32_t sm_party_get_state() { return sm_layer.party ? sm_layer.party->party_req.value.state : 0; }
int32_t sm_party_get_fail_code() { return sm_layer.party ? sm_layer.party->party_req.value.fail_code : 0; }

// An index inside the list is not enough: a slot with an empty user id counts as unset.
bool sm_party_member_is_set(uint32_t index)
{
    const auto party = sm_layer.party;
    return party && index < party->members.size() && !party->members[index].user_id.empty();
}

// Counts slots, including those whose user id is empty. A caller walking from 0 to count - 1 has
// to expect sm_party_get_member to answer false for some.
uint32_t sm_party_get_member_count()
{
    return sm_layer.party ? static_cast<uint32_t>(sm_layer.party->members.size()) : 0;
}

// False has two meanings. With no party, an index past the end or an empty slot, out stays zeroed
// and user_id is null. With a member whose profile is empty, user_id is set and only the profile
// part is zero.
bool sm_party_get_member(sm_member_info_t* out, uint32_t index)
{
    std::memset(out, 0, sizeof *out);
    const auto party = sm_layer.party;
    if (!party || index >= party->members.size() || party->members[index].user_id.empty()) return false;
    return copy_member(party->members[index], index, out);
}

// Compares whole ids and stops at the first match. As in sm_party_get_member, false with user_id
// set means the member was found without a profile.
bool sm_party_find_member(sm_member_info_t* out, const char* user_id)
{
    std::memset(out, 0, sizeof *out);
    const auto party = sm_layer.party;
    if (!party || !user_id) return false;
    const std::string wanted(user_id);
    for (std::size_t i = 0; i < party->members.size(); ++i)
        if (party->members[i].user_id == wanted) return copy_member(party->members[i], static_cast<uint32_t>(i), out);
    return false;
}

// Either the party's id or the app's pending_join is enough, but both objects have to exist.
bool sm_party_has_pending()
{
    return sm_layer.party && sm_layer.app && (!sm_layer.party->pending_id.id.empty() || sm_layer.app->pending_join);
}

// While the request is active the answer is false with a count of 0. An inactive request with no
// results gives true and 0, so the two can be told apart.
bool sm_party_list_get_count(uint32_t* count)
{
    *count = 0;
    const auto list = sm_layer.party_list;
    if (!list || list->request.active()) return false;
    *count = static_cast<uint32_t>(list->request.count);
    return true;
}

// The pointers in out borrow from the list's entry, so they hold only as long as that entry is
// unchanged.
bool sm_party_list_get_entry(sm_party_list_info_t* out, uint32_t index)
{
    std::memset(out, 0, sizeof *out);
    const auto list = sm_layer.party_list;
    if (!list || list->request.active() || index >= list->request.count || index >= list->request.entries.size())
        return false;
    const sm_party_list_entry_t& entry = list->request.entries[index];
    out->id = entry.id.c_str();
    out->type = entry.type.c_str();
    out->platform = entry.platform.c_str();
    out->indexed_data = entry.indexed_data.c_str();
    // The size goes along because a std::string may hold zero bytes, where a reader of the pointer
    // alone would stop.
    out->indexed_data_len = entry.indexed_data.size();
    out->custom_data = entry.custom_data.c_str();
    out->custom_data_len = entry.custom_data.size();
    return true;
}

// The argument picks the overload that takes a session, so this does not call itself.
bool sm_session_is_open() { return sm_layer.session && sm_session_is_open(*sm_layer.session); }
int32_t sm_session_get_state() { return sm_layer.session ? sm_layer.session->session_req.value.state : 0; }
int32_t sm_session_get_reset_state() { return sm_layer.session ? sm_layer.session->reset_req.value.state : 0; }
int32_t sm_session_get_score_state() { return sm_layer.session ? sm_layer.session->score_req.value.state : 0; }

int32_t sm_spectate_get_state()
{
    const auto& session = sm_layer.session;  // read each frame: no count taken
    return session && session->spectate ? session->spectate->spectate_req.value.state : 0;
}

int32_t sm_spectate_get_role()
{
    const auto session = sm_layer.session;
    return session && session->spectate ? session->spectate->role : 0;
}

// The place goes through slot_map before a record is read: if slot_map[0] is 1, place 0 gives
// players[1]. Both numbers have to be 0 or 1.
bool sm_session_get_player_profile(sm_profile_info_t* out, int32_t place)
{
    std::memset(out, 0, sizeof *out);
    const auto session = sm_layer.session;
    if (!session || place < 0 || place > 1) return false;
    const int32_t record = session->slot_map[place];
    if (record < 0 || record > 1) return false;
    return sm_profile_copy_out(session->players[record].profile, out);
}

bool sm_session_get_opponent_profile(sm_profile_info_t* out)
{
    std::memset(out, 0, sizeof *out);
    const auto session = sm_layer.session;
    // Before a game is found no record is the local player's, so none is the opponent's.
    if (!session || session->local_slot < 0 || session->local_slot > 1) return false;
    // XOR with 1 turns 0 into 1 and 1 into 0. The range check has to come first, as -1 ^ 1 is -2.
    // slot_map plays no part here.
    return sm_profile_copy_out(session->players[session->local_slot ^ 1].profile, out);
}

// ---- Starters of the party and game-session flows ----

namespace {

// Ends a worker's task with the silent check, on the layer's dispatcher.
void observe_silently(const pplx::task<void>& task, const std::shared_ptr<sm_app_t>& app)
{
    task.then([](pplx::task<void> finished) { sm_task_check(finished, -1); },
              pplx::task_options(sm_app_scheduler(app)));
}

}  // namespace

// Runs in two steps, create and then ready, with the capacity fixed at 2. A failed creation ends
// the chain; a failed ready step starts sm_party_exit_worker.
void sm_party_create(int32_t kind, int32_t create_flag, uint8_t option)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    const auto scheduler = sm_app_scheduler(app);
    // The continuations capture weak pointers, so a waiting task does not itself keep the app or
    // the party alive. Each step locks them again, because they can go away between the steps.
    std::weak_ptr<sm_app_t> weak_app = app;
    std::weak_ptr<sm_party_t> weak_party = sm_layer.party;
    sm_party_create_worker(sm_layer.party, sm_layer.session, kind, create_flag, 2, option, app)
            .then([weak_app, weak_party, scheduler](pplx::task<void> created) {
                if (!sm_task_check(created, -1)) return;
                const auto party = weak_party.lock();
                if (!party) return sm_log(56);
                const auto held = weak_app.lock();
                if (!held) return sm_log(40);
                sm_party_ready_worker(party, held)
                        .then([weak_app, weak_party](pplx::task<void> ready) {
                            if (sm_task_check(ready, -1)) return;
                            const auto party = weak_party.lock();
                            if (!party) return sm_log(56);
                            const auto held = weak_app.lock();
                            if (!held) return sm_log(40);
                            observe_silently(sm_party_exit_worker(party, held), held);
                        },
                              pplx::task_options(scheduler));
            },
                  pplx::task_options(scheduler));
}

// The exit worker starts only after the leave has finished. With flag 0 a party in mode 3 gets no
// exit while one in mode 2 does; with flag 1 both do.
void sm_party_leave(uint8_t flag)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    std::weak_ptr<sm_app_t> weak_app = app;
    std::weak_ptr<sm_party_t> weak_party = sm_layer.party;
    sm_party_leave_worker(sm_layer.party, app)
            .then([weak_app, weak_party, flag](pplx::task<void> left) {
                // The leave's outcome is not logged; the exit follows either way.
                sm_task_check(left, -1);
                const auto party = weak_party.lock();
                if (!party) return sm_log(56);
                const auto held = weak_app.lock();
                if (!held) return sm_log(40);
                // A party of mode 3 stays together after its match unless the lobby is left.
                if (flag == 0 && party->mode == 3) return;
                observe_silently(sm_party_exit_worker(party, held), held);
            },
                  pplx::task_options(sm_app_scheduler(app)));
}

void sm_peer_close_all() { sm_hooks.sm_hook_close_peers(); }

// Either is enough: the session is asked only when the party's status query says no.
bool sm_party_is_in_game_session()
{
    if (sm_party_query_game_status(sm_layer.party, sm_layer.app)) return true;
    return sm_session_is_open();
}

void sm_party_list_search(const char* filter)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_list_worker(sm_layer.party_list, filter ? filter : "", app), app);
}

// Takes only kinds 3 and 4 and refuses others before looking for the app. Unlike sm_party_create,
// it passes 1 as the create flag and the caller's capacity, and no ready step follows.
void sm_party_create_lobby(int32_t kind, int32_t capacity, uint8_t option)
{
    if (kind != 3 && kind != 4) {
        sm_log(107);
        return;
    }
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_create_worker(sm_layer.party, sm_layer.session, kind, 1, static_cast<uint32_t>(capacity),
                                            option, app),
                     app);
}

void sm_party_join(const char* id, const char* type, const char* platform)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    // A null argument becomes an empty text, because building a std::string from null is
    // undefined.
    const sm_party_id_t record{id ? id : "", type ? type : "", platform ? platform : ""};
    observe_silently(sm_party_join_worker(sm_layer.party, sm_layer.session, record, app), app);
}

void sm_party_join_by_id(const char* id)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_join_id_worker(sm_layer.party, sm_layer.session, id ? id : "", app), app);
}

void sm_party_join_pending()
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    const auto party = sm_layer.party;
    // Passed when there is no party, so pending_id is not read through a null pointer.
    static const sm_party_id_t none;
    // The call has to come before the clearing, or the worker would be handed an empty record. The
    // id is dropped whatever becomes of the join, so a failed join is not repeated by calling
    // again.
    const pplx::task<void> joining =
            sm_party_join_worker(party, sm_layer.session, party ? party->pending_id : none, app);
    // The worker has read the record before its first backend call.
    if (party) party->pending_id = {};
    observe_silently(joining, app);
}

// Flag 1 makes the exit follow in mode 3 as well.
void sm_party_leave_lobby() { sm_party_leave(1); }

void sm_party_join_game_session()
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_game_worker(sm_layer.party, app), app);
}

void sm_party_leave_after_game()
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_leave_after_game_worker(sm_layer.party, app), app);
}

void sm_party_set_settings_data(const uint8_t* bytes, uint32_t length)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    // Passes the bytes alone, with a null text of length 0; sm_party_update_settings gives the
    // same worker both parts.
    observe_silently(sm_party_settings_worker(sm_layer.party, bytes, length, nullptr, 0, app), app);
}

void sm_party_set_settings_text(const char* text, uint32_t length)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_settings_text_worker(sm_layer.party, text, length, app), app);
}

void sm_party_update_settings(const uint8_t* bytes, uint32_t length, const char* text, uint32_t text_length)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_settings_worker(sm_layer.party, bytes, length, text, text_length, app), app);
}

void sm_party_kick_member(const char* user_id)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    // Null is tested before the first character is read. An empty id also starts no worker, and
    // neither case is logged.
    if (!user_id || !*user_id) return;
    observe_silently(sm_party_kick_worker(sm_layer.party, user_id, app), app);
}

void sm_party_set_member_data(const uint8_t* bytes, uint32_t length)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    observe_silently(sm_party_member_data_worker(sm_layer.party, bytes, length, app), app);
}

bool sm_party_platform_invite() { return sm_party_platform_invite_flow(sm_layer.party, sm_layer.app); }

void sm_session_send_score(int32_t x, int32_t y, int32_t kind, uint8_t reset_after)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    // The local profile reads as absent until the refreshed one has arrived.
    if (app->profiles_req) {
        app->profiles_req->count = 0;
        app->profiles_req->entries.clear();
    }
    std::weak_ptr<sm_app_t> weak_app = app;
    sm_session_score_worker(sm_layer.session, sm_layer.party, x, y, kind, reset_after, app)
            .then([weak_app](pplx::task<void> reported) {
                // The answer is not used, so the profile is refreshed even after a failed report.
                // If the app is gone by then, lock() gives a null pointer.
                sm_task_check(reported, -2);
                sm_app_refresh_profile(weak_app.lock());
            },
                  pplx::task_options(sm_app_scheduler(app)));
}

// Unlike sm_session_send_score, this passes no app and attaches no continuation here.
void sm_session_clear_score() { sm_session_clear_score_worker(sm_layer.session, sm_layer.party); }
