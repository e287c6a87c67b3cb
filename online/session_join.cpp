// Joining a game session: the connection, its confirmation, the peer-to-peer phase of a lobby
// game, the places, the ready message and the start of spectating; the disconnection and leaving.
#include <algorithm>
#include <chrono>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/json.h"
#include "online/online.h"
#include "online/session.h"
#include "online/spectate_frames.h"
#include "plugins/gamesessions/GameSession.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TimerThread.h"
#include "scenes/ScenePeer.h"
#include "transport/SessionId.h"

// Decodes base64 text into a 16-byte session id. The id is written only at the end, after the
// length check, so on false the caller's array is unchanged. Text that cannot be decoded and text
// that decodes to another length, say 15 bytes, both give false rather than an exception.
bool sm_peer_session_id(const std::string& text, std::array<uint8_t, 16>& id)
{
    std::string bytes;
    try {
        bytes = sm_base64_decode(text);
    } catch (...) {
        return false;
    }
    if (bytes.size() != id.size()) return false;
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return true;
}

namespace {

using Galewind::GameSessions::GameSession;
using Galewind::GameSessions::GameSessionConnectionParameters;

// Carried by value through each continuation of a join. The references are weak, so a join that is
// still waiting does not keep the session alive; each step locks what it uses and ends with a code
// when it has gone.
struct join_refs_t {
    std::weak_ptr<sm_app_t> app;
    std::weak_ptr<sm_session_t> session;
    std::weak_ptr<GameSession> game_session;
};

// A task that is already complete but bound to the app's scheduler, so continuations chained to it
// run there by default. Callers pass a bare lock(), so the app may be null by then.
pplx::task<void> done(const std::shared_ptr<sm_app_t>& app)
{
    return pplx::task_from_result(pplx::task_options(sm_app_scheduler(app)));
}

// The failing counterpart of done: the code travels as the task's exception and reaches the next
// continuation that takes a task and checks it.
pplx::task<void> fail(int code, const std::shared_ptr<sm_app_t>& app)
{
    return pplx::task_from_exception<void>(sm_code_failure(code), pplx::task_options(sm_app_scheduler(app)));
}

// Must hold before local_slot, or local_slot ^ 1 for the other player, is used as an index: both
// players and slot_map have one element for 0 and one for 1.
bool slot_valid(const sm_session_t& session) { return session.local_slot == 0 || session.local_slot == 1; }

// The time-out of the host wait fires on the timer thread; it only posts, and every check runs on
// the game thread against the session's generation of the moment the wait began.
void host_wait_timed_out(const std::weak_ptr<sm_session_t>& weak, uint64_t generation)
{
    const auto session = weak.lock();
    if (!session) {
        sm_log(58);
        return;
    }
    // The number was copied when the wait began. A mismatch means the session has moved on, and
    // its present peer_wait is not the one this time-out was set for.
    if (session->generation != generation) {
        sm_log(127);
        return;
    }
    if (!session->session_req.active()) {
        sm_log(4);
        return;
    }
    // A task made from the event is done once the event has been set, so a peer that arrived just
    // before the time-out wins.
    const auto wait = session->peer_wait;
    if (!wait || pplx::create_task(*wait).is_done()) {
        sm_log(119);
        return;
    }
    // Ends the task that host_wait handed out; the continuation in peer_phase then checks it like
    // a failed connection.
    wait->set_exception(pplx::task_canceled());
}

// The host's side of the peer-to-peer phase. It opens nothing itself: it waits for the session's
// peer_wait event to be set, for 20 seconds at most.
pplx::task<void> host_wait(const std::shared_ptr<sm_session_t>& session, const std::shared_ptr<sm_app_t>& app)
{
    // Serves only as a clock. It is not given to the returned task; its callback posts
    // host_wait_timed_out, which ends the wait through the event.
    const pplx::cancellation_token token = Galewind::createTimeoutToken(std::chrono::seconds(20));
    if (!session->session_req.active()) return sm_refused(4, app);
    if (session->scene.expired()) return sm_refused(60, app);
    const std::weak_ptr<sm_session_t> weak = session;
    const uint64_t generation = session->generation;
    std::weak_ptr<Galewind::MainThreadActionDispatcher> dispatcher = app->dispatcher;
    token.register_callback([weak, generation, dispatcher]() {
        const auto held = dispatcher.lock();
        if (!held) return;
        try {
            held->post([weak, generation]() { host_wait_timed_out(weak, generation); });
        } catch (const std::exception&) {
            // The dispatcher has stopped with the layer.
        }
    });
    // Dereferences peer_wait, so the event has to exist before a host gets here.
    return pplx::create_task(*session->peer_wait, pplx::task_options(sm_app_scheduler(app)));
}

// Leaves the session, then fails with the code whatever the leave gave.
pplx::task<void> leave_then_fail(const join_refs_t& refs, int code)
{
    const auto app = refs.app.lock();
    if (!app) return sm_refused(40, app);
    const auto session = refs.session.lock();
    if (!session) return sm_refused(58, app);
    const std::weak_ptr<sm_app_t> weak_app = app;
    // The leave's own result is not passed on: asked for 109, the caller gets 109 whether the
    // leave worked, failed or was itself refused.
    return sm_session_leave_worker(session, app).then([weak_app, code](pplx::task<void> left) {
        sm_task_check(left, -1);
        return fail(code, weak_app.lock());
    });
}

// The kind-2 failure flow.
pplx::task<void> peer_failure(const join_refs_t& refs) { return leave_then_fail(refs, 109); }

// Runs after the connection is confirmed. Kinds other than 2 pass straight through; for kind 2 one
// player waits and the other connects, and the join goes on only when the two have met.
pplx::task<void> peer_phase(const join_refs_t& refs, pplx::task<void> confirmed)
{
    const auto app = refs.app.lock();
    const bool good = sm_task_check(confirmed, 25);
    if (!good) return fail(25, app);
    const auto session = refs.session.lock();
    if (!session) return sm_refused(58, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    const auto game_session = refs.game_session.lock();
    if (!game_session) return sm_refused(27, app);
    if (session->kind != 2) return done(app);
    if (!slot_valid(*session)) {
        // A lobby game always knows the local record; without it the phase cannot pick a side.
        sm_log(4);
        return leave_then_fail(refs, 4);
    }
    sm_log(108);
    // Replaces the host flag that connection_step took from the connection. Each client decides by
    // its own slot, so with slots 0 and 1 exactly one side waits and the other connects.
    session->is_host = session->local_slot == 0 ? 1 : 0;
    session->players[session->local_slot].host = session->is_host;
    pplx::task<void> reached;
    if (session->players[session->local_slot].host) {
        sm_log(117);
        reached = host_wait(session, app);
    } else {
        Galewind::SessionId id{};
        // local_slot ^ 1 is the other player's record: 0 gives 1 and 1 gives 0. An unusable id
        // becomes a failed task instead of an early return, so it takes the same leave as a failed
        // connection.
        if (!sm_peer_session_id(session->players[session->local_slot ^ 1].peer_session_id, id)) {
            reached = pplx::task_from_exception<void>(std::runtime_error("not a session id"));
        } else {
            const pplx::cancellation_token token = Galewind::createTimeoutToken(std::chrono::seconds(20));
            // The peer object itself is not kept, but get() must be called: it rethrows a failed
            // or timed-out connection and so makes the outer task fail too.
            reached = game_session->openP2PConnectionToPeer(id, token).then(
                    [](pplx::task<std::shared_ptr<Galewind::IP2PScenePeer>> opened) { opened.get(); });
        }
    }
    // Both sides meet here. A failure leaves the session before reporting 109, so a lobby game
    // never goes on to its places without the other player.
    return reached.then([refs](pplx::task<void> finished) -> pplx::task<void> {
        if (!sm_task_check(finished, 109)) return peer_failure(refs);
        sm_log(110);
        return done(refs.app.lock());
    });
}

// The last step of a join, run with the outcome of the ready message. That task is checked first,
// so its outcome is taken even when the app or the session has gone.
pplx::task<void> start_spectating(const join_refs_t& refs, pplx::task<void> ready)
{
    const bool good = sm_task_check(ready, -1);
    const auto app = refs.app.lock();
    if (!app) return sm_refused(40, app);
    const auto session = refs.session.lock();
    if (!session) return sm_refused(58, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    if (!good) {
        sm_session_reset(*session, false);
        // Written after the reset, so that 7 is the state that remains.
        sm_set_field(session->session_req.value.state, 7, 23);
        return sm_refused(25, app);
    }
    // A watcher's join ends with the start of the watching and fails with it. For players, below,
    // the sender starts on the side and its failure is only checked, so the join still succeeds.
    if (session->kind == 4) return sm_spectate_start_watcher(session->spectate, session, app);
    // Keeps the marks above zero: a clock of 12.5 gives 12.5, a clock still at 0 gives 0.01.
    const float mark = session->clock > 0.0f ? session->clock : 0.01f;
    session->joined_mark = mark;
    session->idle_mark = mark;
    sm_spectate_start_sender(session->spectate, session, app).then([](pplx::task<void> started) {
        sm_task_check(started, -1);
    });
    return done(app);
}

// Reached only when the whole connection chain succeeded. It gives the places, opens what the kind
// needs and sends the ready message, whose outcome goes to start_spectating.
pplx::task<void> assign_places(const join_refs_t& refs)
{
    const auto app = refs.app.lock();
    const auto session = refs.session.lock();
    if (!session) return sm_refused(58, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    const auto game_session = refs.game_session.lock();
    if (!game_session) return sm_refused(27, app);
    // connection_step sets 8 on confirmation. Another value means the state was changed meanwhile,
    // so the session is disconnected instead of being set up.
    if (session->session_req.value.state != 8) {
        sm_log(34);
        return sm_session_disconnect_worker(session, game_session, app);
    }
    if (session->kind == 4) {
        sm_hooks.sm_hook_open_watcher_channel();
    } else {
        if (!slot_valid(*session)) {
            // The places are given by the local record: a join without it is left.
            sm_log(4);
            return leave_then_fail(refs, 4);
        }
        // Comes before the hooks, so slot_map is final when they run; the last hook is told the
        // resulting place.
        const int32_t place = sm_session_assign_places(*session);
        sm_hooks.sm_hook_open_endpoint();
        sm_hooks.sm_hook_open_spectate_feed();
        sm_hooks.sm_hook_local_place(place, session->is_host);
    }
    pplx::task<void> ready;
    // A throw from the call itself is turned into a failed task, so start_spectating handles it
    // like a failure that comes later.
    try {
        ready = game_session->setPlayerReady("", pplx::cancellation_token::none());
    } catch (...) {
        ready = pplx::task_from_exception<void>(std::current_exception());
    }
    return ready.then([refs](pplx::task<void> finished) { return start_spectating(refs, finished); });
}

// Gathers the outcome of connection_step and peer_phase. The code of an earlier failure is not
// passed on: a join that failed with 109 ends here with 25, or with 4 if the request is no longer
// active.
pplx::task<void> complete_join(const join_refs_t& refs, pplx::task<void> chain)
{
    const bool good = sm_task_check(chain, -1);
    const auto app = refs.app.lock();
    const auto session = refs.session.lock();
    if (!session) return sm_refused(58, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    if (!good) {
        // A leave still running (its disconnection may be what failed the join) resets the
        // session when it ends; clearing the request now would fail that leave.
        if (!session->leave_req.active()) {
            session->session_req.clear();
            sm_req_cancel_all(session->session_req.cancel_handlers);
            session->session_id.clear();
            // Set after clear(), so that 7 is what stays in the request's value.
            sm_set_field(session->session_req.value.state, 7, 23);
        }
        return sm_refused(25, app);
    }
    return assign_places(refs);
}

// Takes the result of the connection. A failed one returns at once and skips peer_phase; the later
// outcomes are gathered in one task that peer_phase checks.
pplx::task<void> connection_step(const join_refs_t& refs, pplx::task<GameSessionConnectionParameters> connected)
{
    const auto app = refs.app.lock();
    if (!sm_task_check_result(connected, 25)) return fail(25, app);
    const auto session = refs.session.lock();
    if (!session) return sm_refused(58, app);
    session->is_host = connected.get().isHost ? 1 : 0;
    pplx::task<void> confirmed;
    if (!session->session_req.active()) {
        confirmed = sm_refused(4, app);
    } else if (const auto game_session = refs.game_session.lock(); !game_session) {
        confirmed = sm_refused(27, app);
    } else if (session->session_req.value.state == 6) {
        sm_log(26);
        sm_set_field(session->session_req.value.state, 8, 23);
        confirmed = done(app);
    } else {
        sm_log(34);
        confirmed = sm_session_disconnect_worker(session, game_session, app);
    }
    return confirmed.then([refs](pplx::task<void> finished) { return peer_phase(refs, finished); });
}

}  // namespace

// Puts the host at place 0 and the other player at place 1, and returns the local player's place.
// With is_host 1 and local_slot 1 the two disagree: slot_map[1] becomes 0, slot_map[0] becomes 1,
// and 0 is returned. When they agree, slot_map is left as it is. local_slot must be 0 or 1. In a
// kind-2 game peer_phase derives is_host from the slot, so no swap happens.
int32_t sm_session_assign_places(sm_session_t& session)
{
    const int32_t local = session.local_slot;
    if ((session.is_host && local != 0) || (!session.is_host && local == 0)) {
        session.slot_map[local] = local ^ 1;
        session.slot_map[local ^ 1] = local;
        return local ^ 1;
    }
    return local;
}

// Starts a join. The refusals come before the first change, so a refused call leaves the session
// as it was. Both continuations take a task rather than a value, so they also run when the
// connection fails or is cancelled.
pplx::task<void> sm_session_join_worker(const std::shared_ptr<sm_session_t>& session, const std::string& session_id,
                                        int32_t kind, const std::shared_ptr<sm_app_t>& app)
{
    if (!session) return sm_refused(58, app);
    if (session->session_req.active()) return sm_refused(5, app);
    const auto game_session = app ? app->game_session.lock() : nullptr;
    if (!game_session) return sm_refused(27, app);
    session->kind = kind;
    session->session_id = session_id;
    session->tick_handles.push_back(sm_event_list_add(app->events, {session, sm_session_tick}));
    sm_log(66);
    session->session_req.begin();
    // Subscribed before the connection starts, so events that come while connecting already have
    // their handlers.
    sm_session_subscribe_events(session, game_session);
    sm_set_field(session->session_req.value.state, 6, 23);
    pplx::task<GameSessionConnectionParameters> connected;
    try {
        // The token comes from this request's own source, which sm_session_leave_worker cancels
        // when the player leaves while the state is still 6.
        connected = game_session->connectToGameSession(std::string(session->session_id), "", kind == 3,
                                                       session->session_req.value.cancel_source->get_token());
    } catch (...) {
        connected = pplx::task_from_exception<GameSessionConnectionParameters>(std::current_exception());
    }
    const join_refs_t refs{app, session, game_session};
    return connected
            .then([refs](pplx::task<GameSessionConnectionParameters> finished) { return connection_step(refs, finished); })
            .then([refs](pplx::task<void> chain) { return complete_join(refs, chain); });
}

pplx::task<void> sm_session_disconnect_worker(const std::shared_ptr<sm_session_t>& session,
                                              const std::shared_ptr<GameSession>& game_session,
                                              const std::shared_ptr<sm_app_t>& app)
{
    if (!session) return sm_refused(58, app);
    // The id and the state change before the refusals that follow, so a call refused with 5 has
    // still emptied the id and set state 2.
    session->session_id.clear();
    sm_set_field(session->session_req.value.state, 2, 23);
    if (!session->session_req.active()) return sm_refused(4, app);
    if (session->leave_req.active()) return sm_refused(5, app);
    if (!game_session) return sm_refused(27, app);
    // Stays active while the disconnection runs. complete_join looks at it and then leaves the
    // clean-up to the continuation below.
    session->leave_req.begin();
    const pplx::cancellation_token token = Galewind::createTimeoutToken(std::chrono::seconds(10));
    pplx::task<void> left;
    try {
        left = game_session->disconnectFromGameSession(token);
    } catch (...) {
        left = pplx::task_from_exception<void>(std::current_exception());
    }
    const std::weak_ptr<sm_session_t> weak = session;
    const std::weak_ptr<sm_app_t> weak_app = app;
    return left.then([weak, weak_app](pplx::task<void> finished) -> pplx::task<void> {
        const bool good = sm_task_check(finished, 24);
        const auto app = weak_app.lock();
        const auto held = weak.lock();
        if (!held) return sm_refused(58, app);
        // The request has already been ended elsewhere, so the session is not reset a second time.
        if (!held->session_req.active()) return sm_refused(4, app);
        sm_log(68);
        // Runs for a failed disconnection too: the local session ends either way, and only the
        // returned task tells the difference, with code 24.
        sm_session_reset(*held, false);
        if (!good) return fail(24, app);
        return done(app);
    });
}

// Has two ways out: a join that is still connecting is cancelled locally, and a session past that
// point goes through sm_session_disconnect_worker.
pplx::task<void> sm_session_leave_worker(const std::shared_ptr<sm_session_t>& session,
                                         const std::shared_ptr<sm_app_t>& app)
{
    if (!session) return sm_refused(58, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    if (session->leave_req.active()) return sm_refused(5, app);
    const auto game_session = app ? app->game_session.lock() : nullptr;
    if (!game_session) return sm_refused(27, app);
    // Nothing is left to disconnect from, so the leave counts as done.
    if (session->session_id.empty()) return done(app);
    if (session->session_req.value.state == 6) {
        sm_set_field(session->session_req.value.state, 5, 23);
        // cancel() runs the token's callbacks before it returns, so they see state 5; state 4
        // follows once they have finished.
        if (session->session_req.value.cancel_source) session->session_req.value.cancel_source->cancel();
        sm_set_field(session->session_req.value.state, 4, 23);
        sm_session_reset(*session, false);
        sm_log(67);
        return done(app);
    }
    return sm_session_disconnect_worker(session, game_session, app);
}
