/*
 * Sets up, resets and tears down the record of one game session. A reset ends what still hangs on
 * the old session (handles, the peer wait, the requests) and puts the plain fields back to their
 * start values, so the same object can serve the next session.
 */
#include "online/session.h"

#include <pplx/pplxtasks.h>

sm_session_t::sm_session_t() : peer_wait(std::make_shared<pplx::task_completion_event<void>>()) {}

sm_session_t::~sm_session_t()
{
    sm_handles_drop(tick_handles);
    sm_handles_drop(scene_handles);
}

void sm_session_reset(sm_session_t& session, bool full)
{
    session.generation += 1;
    sm_handles_drop(session.tick_handles);
    if (session.peer_wait) {
        try {
            // False when the wait already ended. A cancellation that nobody awaits is read here,
            // so that it is not reported as an unobserved failure when the event goes.
            if (session.peer_wait->set_exception(pplx::task_canceled())) pplx::create_task(*session.peer_wait).wait();
        } catch (...) {
        }
    }
    // A completion event can end only once, so the next session needs a new one.
    session.peer_wait = std::make_shared<pplx::task_completion_event<void>>();
    session.kind = 0;
    session.session_id.clear();
    session.scene.reset();
    sm_handles_drop(session.scene_handles);
    session.is_host = 0;
    session.clock = 0.0f;
    session.joined_mark = 0.0f;
    session.idle_mark = 0.0f;
    session.watch_deadline = 0.0f;
    session.local_slot = -1;
    // Cancel handlers run from here on, when the session id is already empty and the scene
    // released.
    session.session_req.reset();
    session.reset_req.reset();
    session.score_req.reset();
    session.leave_req.reset();
    session.spectate = sm_spectate_create();
    if (full) {
        for (sm_session_player_t& player : session.players) {
            player.host = 0;
            player.status = 0;
            player.peer_session_id.clear();
            sm_profile_clear(player.profile);
        }
        // Each slot maps to itself again.
        session.slot_map[0] = 0;
        session.slot_map[1] = 1;
    }
}

void sm_session_start(const std::shared_ptr<sm_session_t>& session) { sm_session_reset(*session, false); }

bool sm_session_is_open(const sm_session_t& session) { return !session.session_id.empty(); }
