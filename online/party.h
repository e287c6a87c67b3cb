// The party singleton's record and its flows: start, creation and joining, the party events, the
// settings. Workers run on the game thread up to their first backend call and give a task that
// fails with a code's text; their continuations hold the records weakly and re-check the request
// states before writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "online/app.h"
#include "online/profiles.h"
#include "online/requests.h"

struct sm_party_id_t {
    std::string id;
    std::string type;
    std::string platform;
};

struct sm_party_member_t {
    std::string user_id;
    std::string session_id;
    sm_profile_t profile;
    uint8_t is_leader = 0;
    uint8_t is_ready = 0;
    uint8_t is_local = 0;
    uint8_t in_use = 0;
};

// Where the members update finds a record without walking the records: the in-use record of
// each user id, the free records (the highest is taken first) and the ids already in
// pending_profile_ids. Kept by the members update, and rebuilt from the records when they changed
// elsewhere (the reset empties them, the tick empties pending_profile_ids).
struct sm_party_member_index_t {
    std::unordered_map<std::string, std::size_t> by_user;
    std::set<std::size_t> free;
    std::unordered_set<std::string> pending;
    std::size_t records = 0;  // the record count the index was kept for
};

struct sm_party_t {
    sm_handle_list_t handles;
    int32_t mode = 0;
    int32_t kind = 0;
    int32_t create_flag = 0;
    uint8_t option = 0;
    int32_t capacity = 2;
    sm_party_id_t pending_id;
    sm_async_req_value_t<party_value_t> party_req;
    sm_async_req_value_t<match_value_t> match_req;
    sm_async_req_t exit_req;
    sm_async_req_t leave_req;
    sm_async_req_t tick_req;
    std::shared_ptr<sm_profiles_req_t> profiles_req = std::make_shared<sm_profiles_req_t>();
    std::vector<std::string> pending_profile_ids;
    std::vector<std::string> departed_ids;
    std::vector<sm_party_member_t> members;
    sm_party_member_index_t member_index;
    int32_t local_member = -1;
    std::weak_ptr<sm_session_t> session;

    ~sm_party_t();
};

// The party's reset; with `clear_pending` also the pending party id.
void sm_party_reset(sm_party_t& party, bool clear_pending);
// Reset with the pending id cleared, the party tick in the event list, the platform join handler.
void sm_party_start(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
// The party tick (an event-list callback); it acts only while the party request is active.
void sm_party_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app);

namespace pplx {
template <class T>
class task;
}
namespace Galewind::Party {
struct PartyCreationRequest;
struct PartySettings;
enum class MemberDisconnectionReason : int32_t;
class PartyApi;
}  // namespace Galewind::Party

// Creation and joining. The session record is reset when it holds a previous session.
pplx::task<void> sm_party_create_worker(const std::shared_ptr<sm_party_t>& party,
                                        const std::shared_ptr<sm_session_t>& session, int32_t kind,
                                        int32_t create_flag, uint32_t capacity, uint8_t option,
                                        const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_join_worker(const std::shared_ptr<sm_party_t>& party,
                                      const std::shared_ptr<sm_session_t>& session, const sm_party_id_t& id,
                                      const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_join_id_worker(const std::shared_ptr<sm_party_t>& party,
                                         const std::shared_ptr<sm_session_t>& session, const std::string& id,
                                         const std::shared_ptr<sm_app_t>& app);
// True when the joined party's status is its game session; refusals are logged only.
bool sm_party_query_game_status(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
// The failure code of a failed create or join: 1, 3, 5, 4, 6, 7, 9 or 8 by the beginning of its
// text, 10 for any other failure.
int32_t sm_party_failure_code(const std::exception_ptr& failure);

// Party events: joined, left, members update and settings updated, kept with the party request.
void sm_party_subscribe_events(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
void sm_party_on_joined(const std::weak_ptr<sm_party_t>& party);
void sm_party_on_left(const std::weak_ptr<sm_party_t>& party, Galewind::Party::MemberDisconnectionReason reason);
// Group-matchmaking status (0 not searching, 1 searching) and failure, kept with the match request.
void sm_party_on_finder_status(const std::weak_ptr<sm_party_t>& party, int32_t status);
void sm_party_on_finder_failure(const std::weak_ptr<sm_party_t>& party);
// The platform's request to join a party: stored as the pending party id.
pplx::task<bool> sm_party_on_join_request(const std::weak_ptr<sm_party_t>& party, const std::weak_ptr<sm_app_t>& app,
                                          const std::string& id, const std::string& type,
                                          const std::string& platform);

// Settings: the creation request of a new party, the settings update and the settings that arrive.
Galewind::Party::PartyCreationRequest sm_party_creation_request(const sm_party_t& party);
const std::string& sm_party_kind_name(int32_t kind);
pplx::task<void> sm_party_settings_worker(const std::shared_ptr<sm_party_t>& party, const uint8_t* blob,
                                          uint32_t blob_length, const char* text, uint32_t text_length,
                                          const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_settings_text_worker(const std::shared_ptr<sm_party_t>& party, const char* text,
                                               uint32_t length, const std::shared_ptr<sm_app_t>& app);
void sm_party_on_settings(const std::weak_ptr<sm_party_t>& party, const Galewind::Party::PartySettings& settings);

// Members: the records follow the party's members updates; the tick fetches new members' profiles.
namespace Galewind::Party {
struct MembersUpdate;
class PartyApi;
}  // namespace Galewind::Party
void sm_party_member_update(const std::weak_ptr<sm_party_t>& party, const std::weak_ptr<Galewind::Party::PartyApi>& api,
                            const Galewind::Party::MembersUpdate& update);
pplx::task<void> sm_party_profiles_done(const std::weak_ptr<sm_party_t>& party, const pplx::task<void>& fetched);

// Readiness and exit. The ready worker subscribes the group-matchmaking events with the match
// request; the exit leaves the party and resets the record (the pending id kept), also on failure.
void sm_party_subscribe_finder_events(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
namespace Galewind::GameFinder {
struct GameFoundEvent;
}
namespace Galewind::GameSessions {
class GameSession;
}
// What the game-found handler holds, all weakly.
struct sm_party_found_refs_t {
    std::weak_ptr<sm_party_t> party;
    std::weak_ptr<sm_session_t> session;
    std::weak_ptr<Galewind::Party::PartyApi> api;
    std::weak_ptr<Galewind::GameSessions::GameSession> game_session;
    std::weak_ptr<sm_app_t> app;
};
// A game found by the party's matchmaking: the two player records, then the session join (kind 2
// for a kind-4 lobby, else 1) when the local player plays; a failed join or a player list that
// cannot be read leaves the game session, then the party unless it is a kind-4 lobby.
void sm_party_on_game_found(const sm_party_found_refs_t& refs, const Galewind::GameFinder::GameFoundEvent& found);
pplx::task<void> sm_party_ready_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_exit_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
// Leaves the party's game session and marks the member not ready; the party stays.
pplx::task<void> sm_party_leave_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
// Joining the party's game session, and leaving the party after its game.
pplx::task<void> sm_party_game_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_leave_after_game_worker(const std::shared_ptr<sm_party_t>& party,
                                                  const std::shared_ptr<sm_app_t>& app);

// The local member's data, a member's removal and the platform's invitation screen; none marks a
// request active, each needs a joined party.
pplx::task<void> sm_party_member_data_worker(const std::shared_ptr<sm_party_t>& party, const uint8_t* data,
                                             uint32_t length, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_kick_worker(const std::shared_ptr<sm_party_t>& party, const std::string& user_id,
                                      const std::shared_ptr<sm_app_t>& app);
bool sm_party_platform_invite_flow(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
