// The game-session singleton's record and its reset. Its flows (joining, events, the session tick,
// messages, scores) build on this record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "online/app.h"
#include "online/profiles.h"
#include "online/requests.h"
#include "online/spectate.h"

namespace pplx {
template <class T>
class task_completion_event;
}
namespace Galewind {
class Scene;
}

struct sm_session_player_t {
    uint8_t host = 0;
    int32_t status = 0;
    std::string peer_session_id;
    sm_profile_t profile;
};

struct sm_session_t {
    uint64_t generation = 0;
    sm_handle_list_t tick_handles;
    std::shared_ptr<pplx::task_completion_event<void>> peer_wait;
    int32_t kind = 0;
    std::string session_id;
    std::weak_ptr<Galewind::Scene> scene;
    sm_handle_list_t scene_handles;
    sm_session_player_t players[2];
    int32_t slot_map[2] = {0, 1};
    int32_t local_slot = -1;
    uint8_t is_host = 0;
    float clock = 0.0f;
    float joined_mark = 0.0f;
    float idle_mark = 0.0f;
    float watch_deadline = 0.0f;
    sm_async_req_value_t<session_value_t> session_req;
    sm_async_req_value_t<session_reset_value_t> reset_req;
    sm_async_req_value_t<score_value_t> score_req;
    sm_async_req_t leave_req;
    std::shared_ptr<sm_spectate_t> spectate;

    sm_session_t();
    ~sm_session_t();
};

// `full` also clears the two player records and the slot map.
void sm_session_reset(sm_session_t& session, bool full);
// The reset at the layer's creation (player records kept).
void sm_session_start(const std::shared_ptr<sm_session_t>& session);
bool sm_session_is_open(const sm_session_t& session);  // a session id is set

namespace Galewind::GameSessions {
class GameSession;
}

// The host plays place 0: swaps the slot map when the local record (0 or 1) is not on its side, and
// answers the local place.
int32_t sm_session_assign_places(sm_session_t& session);
// The first code of the peer-disconnection reasons whose text begins the reason; 4 for no match.
int32_t sm_peer_disconnect_reason(const std::string& reason);
// A peer's session id as its party member record keeps it (standard Base64 of 16 bytes); false for
// any other text.
bool sm_peer_session_id(const std::string& text, std::array<uint8_t, 16>& id);

// Joins the game session of `session_id` (the connection token) as kind 1, 2 or 3 (a player) or 4
// (a watcher); the task ends when the session is joined and spectating has started.
pplx::task<void> sm_session_join_worker(const std::shared_ptr<sm_session_t>& session, const std::string& session_id,
                                        int32_t kind, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_session_disconnect_worker(const std::shared_ptr<sm_session_t>& session,
                                              const std::shared_ptr<Galewind::GameSessions::GameSession>& game_session,
                                              const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_session_leave_worker(const std::shared_ptr<sm_session_t>& session,
                                         const std::shared_ptr<sm_app_t>& app);
// The subscriptions on the game session's events for the session's kind.
void sm_session_subscribe_events(const std::shared_ptr<sm_session_t>& session,
                                 const std::shared_ptr<Galewind::GameSessions::GameSession>& game_session);
// The session's entry of the layer's event list: the clock, the two timed hooks and the playback.
void sm_session_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app);
// A buffer on a route of the session's scene, to one peer or (empty id) to every peer; a buffer to
// the spectate pseudo-peer becomes a spectate frame.
pplx::task<void> sm_session_send_worker(const std::shared_ptr<sm_session_t>& session, const std::string& route,
                                        const std::string& peer_id, const uint8_t* data, std::size_t length,
                                        int32_t reliability_flag, const std::shared_ptr<sm_app_t>& app);

struct sm_party_t;

// Reports a match result (x, y, result kind 0..2) to the game session; with `reset_after` the
// session is reset after a good report.
pplx::task<void> sm_session_score_worker(const std::shared_ptr<sm_session_t>& session,
                                         const std::shared_ptr<sm_party_t>& party, int32_t x, int32_t y,
                                         int32_t kind, uint8_t reset_after, const std::shared_ptr<sm_app_t>& app);
// Score state 0 and the players' last change word cleared; logs code 58 or 56 without its records.
void sm_session_clear_score_worker(const std::shared_ptr<sm_session_t>& session,
                                   const std::shared_ptr<sm_party_t>& party);
