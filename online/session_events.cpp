// The game session's events while a session is joined or being joined, the scene's peer events,
// and the session tick.
#include <cstring>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/session.h"
#include "online/spectate_frames.h"
#include "plugins/gamesessions/GameSession.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Scene.h"
#include "scenes/ScenePeer.h"

namespace {

using Galewind::GameSessions::GameSessionConnectionParameters;
using Galewind::GameSessions::SessionPlayer;

// The session if it is there and its request active; else the code is logged and null answered.
std::shared_ptr<sm_session_t> live(const std::weak_ptr<sm_session_t>& weak)
{
    // Event handlers run long after they were subscribed, so each one starts here. The shared
    // pointer it gets back keeps the session alive until the handler ends.
    auto session = weak.lock();
    if (!session) {
        sm_log(58);
        return nullptr;
    }
    if (!session->session_req.active()) {
        sm_log(4);
        return nullptr;
    }
    return session;
}

// A missing event counts as ended. The task made from the event is only asked whether it is done,
// so nothing blocks, and a failed wait counts as ended just as a completed one does.
bool wait_ended(const std::shared_ptr<pplx::task_completion_event<void>>& wait)
{
    return !wait || pplx::create_task(*wait).is_done();
}

// The slot is -1 after a reset, so this must hold before local_slot indexes the players.
bool slot_valid(const sm_session_t& session) { return session.local_slot == 0 || session.local_slot == 1; }

void on_parameters(const std::weak_ptr<sm_session_t>& weak, const GameSessionConnectionParameters& parameters)
{
    const auto session = live(weak);
    if (!session) return;
    if (!slot_valid(*session)) {
        sm_log(4);
        return;
    }
    session->players[session->local_slot].host = parameters.isHost ? 1 : 0;
}

void on_player(const std::weak_ptr<sm_session_t>& weak, const SessionPlayer& player)
{
    const auto session = live(weak);
    if (!session) return;
    // The hook hears of each player's change, even when neither record below matches.
    sm_hooks.sm_hook_player_status(player.userId.c_str(), player.status, nullptr);
    for (sm_session_player_t& record : session->players) {
        // The empty check keeps an unused record from matching a player without an id.
        if (record.profile.user_id.empty() || record.profile.user_id != player.userId) continue;
        sm_set_field(record.status, player.status, 35);
        record.host = player.isHost ? 1 : 0;
    }
}

void on_peer_connected(const std::weak_ptr<sm_session_t>& weak, const std::shared_ptr<Galewind::IP2PScenePeer>& peer)
{
    const auto session = live(weak);
    if (!session || !peer) return;
    if (session->kind == 2) {
        // Only kind 2 uses the wait. It ends when the peer from the other slot connects: the xor
        // turns slot 0 into 1 and 1 into 0, which is why the slot is checked first. Another peer
        // leaves the wait running.
        if (wait_ended(session->peer_wait)) {
            sm_log(119);
        } else if (!slot_valid(*session)) {
            sm_log(4);
        } else if (peer->sessionId() == session->players[session->local_slot ^ 1].peer_session_id) {
            session->peer_wait->set();
        }
    }
    sm_hooks.sm_hook_peer_joined(peer);
    sm_log(peer->isRelayed() ? 134 : 69);
}

void on_peer_disconnected(const std::weak_ptr<sm_session_t>& weak, const std::shared_ptr<Galewind::IP2PScenePeer>& peer,
                          const std::string& reason)
{
    const auto session = live(weak);
    if (!session) return;
    sm_hooks.sm_hook_peer_disconnected(peer, sm_peer_disconnect_reason(reason));
    sm_log(70);
}

void on_scene_created(const std::weak_ptr<sm_session_t>& weak, const std::shared_ptr<Galewind::Scene>& scene)
{
    const auto session = live(weak);
    if (!session || !scene) return;
    sm_log(84);
    session->scene = scene;
    // Kind 4 keeps the scene but gets no peer events and no scene hook.
    if (session->kind == 4) return;
    // These handles are kept apart from the request's cancel handlers, so they can be dropped with
    // the scene while the request stays active.
    session->scene_handles.push_back(scene->peerConnected().subscribe(
            [weak](std::shared_ptr<Galewind::IP2PScenePeer> peer) { on_peer_connected(weak, peer); }));
    session->scene_handles.push_back(scene->peerDisconnected().subscribe(
            [weak](std::shared_ptr<Galewind::IP2PScenePeer> peer, std::string reason) {
                on_peer_disconnected(weak, peer, reason);
            }));
    sm_hooks.sm_hook_session_scene(scene);
}

void on_scene_disconnecting(const std::weak_ptr<sm_session_t>& weak)
{
    const auto session = live(weak);
    if (!session) return;
    if (session->kind == 2) {
        if (wait_ended(session->peer_wait)) {
            sm_log(119);
        } else {
            // The copy holds on to this event even if the session's own is replaced while the
            // failure is passed on.
            const auto wait = session->peer_wait;
            wait->set_exception(sm_code_failure(118));
            // Read here, so that a wait nobody awaits is not reported as an unobserved failure.
            pplx::create_task(*wait).then([](pplx::task<void> ended) {
                try {
                    ended.wait();
                } catch (...) {
                }
            });
        }
    }
    // This is the value's state, not the request's: the request stays active, so live still lets
    // events through. Leaving state 8 stops the timed hooks and the playback in sm_session_tick.
    sm_set_field(session->session_req.value.state, 3, 23);
    session->scene.reset();
    sm_handles_drop(session->scene_handles);
}

// Runs the handler on the game thread: the game session raises some of its events on the task
// pool's threads, so they are posted to the layer's dispatcher.
template <class F>
void on_game_thread(const std::weak_ptr<Galewind::MainThreadActionDispatcher>& dispatcher, F handler)
{
    // Without a dispatcher the event is dropped, since there is no game thread to run it on.
    const auto held = dispatcher.lock();
    if (!held) return;
    try {
        held->post(std::move(handler));
    } catch (const std::exception&) {
        // The dispatcher has stopped: the layer is being torn down.
    }
}

// A cancel handler that ends a backend subscription when it runs.
sm_cancel_handler_t keep(Galewind::Subscription subscription)
{
    // The lambda owns the subscription, and mutable lets it reset its own copy.
    return [subscription]() mutable { subscription.reset(); };
}

}  // namespace

int32_t sm_peer_disconnect_reason(const std::string& reason)
{
    // The order matters because the first matching prefix wins. "disconnected" also begins the two
    // longer texts, so it must follow them: placed first, it would turn
    // "disconnected?requestedBy=remotePeer" from 1 into 2. An empty reason matches nothing and
    // gives 4.
    static const struct {
        const char* text;
        int32_t code;
    } reasons[] = {
            {"disconnected?requestedBy=localPeer", 0},
            {"disconnected?requestedBy=remotePeer", 1},
            {"disconnected", 2},
            {"timeout", 3},
    };
    for (const auto& entry : reasons) {
        if (reason.compare(0, std::strlen(entry.text), entry.text) == 0) return entry.code;
    }
    return 4;
}

void sm_session_subscribe_events(const std::shared_ptr<sm_session_t>& session,
                                 const std::shared_ptr<Galewind::GameSessions::GameSession>& game_session)
{
    if (!session || !game_session) return;
    sm_cancel_list_t& handlers = session->session_req.cancel_handlers;
    // Subscribing again first ends the earlier subscriptions, so no event is handled twice.
    sm_req_cancel_all(handlers);
    // The session owns these handlers, so a shared pointer inside them would form a cycle and keep
    // it alive.
    const std::weak_ptr<sm_session_t> weak = session;
    std::weak_ptr<Galewind::MainThreadActionDispatcher> dispatcher;
    if (sm_layer.app) dispatcher = sm_layer.app->dispatcher;
    // The kind decides which events are subscribed, so it must be set before this call.
    if (session->kind != 4) {
        // The role and, for a tunnel, its opening both carry the connection's parameters.
        handlers.push_back(keep(game_session->onRoleReceived.subscribe(
                [weak, dispatcher](GameSessionConnectionParameters parameters) {
                    // Only the weak pointer travels with the post. The session is checked when the
                    // handler runs, so a reset between the two is noticed.
                    on_game_thread(dispatcher, [weak, parameters]() { on_parameters(weak, parameters); });
                })));
        handlers.push_back(keep(game_session->onTunnelOpened.subscribe(
                [weak, dispatcher](GameSessionConnectionParameters parameters) {
                    on_game_thread(dispatcher, [weak, parameters]() { on_parameters(weak, parameters); });
                })));
        handlers.push_back(keep(game_session->onPlayerStateChanged.subscribe(
                [weak, dispatcher](SessionPlayer player, std::string) {
                    on_game_thread(dispatcher, [weak, player]() { on_player(weak, player); });
                })));
    }
    // Raised while the scene is being created, before it connects: the in-match routes must be
    // declared then, so this handler runs where the event is raised.
    handlers.push_back(keep(game_session->onSceneCreated.subscribe(
            [weak](std::shared_ptr<Galewind::Scene> scene) { on_scene_created(weak, scene); })));
    handlers.push_back(keep(game_session->onSceneDisconnecting.subscribe(
            [weak, dispatcher](std::shared_ptr<Galewind::Scene>) {
                on_game_thread(dispatcher, [weak]() { on_scene_disconnecting(weak); });
            })));
}

void sm_session_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app)
{
    // The cast is unchecked: the context must have been registered as an sm_session_t.
    const auto session = std::static_pointer_cast<sm_session_t>(context);
    if (!session) return;
    // The clock runs in every state, while the timers and the playback below need state 8.
    session->clock += seconds;
    if (session->session_req.value.state != 8) return;
    // A mark of 0 means no timer. With a mark of 10.0 the hook is called on the first tick at 12.0
    // or later; if it answers true at 12.1, the next call is due at 14.1, and false ends the
    // repeats.
    if (session->joined_mark > 0.0f && session->clock >= session->joined_mark + 2.0f) {
        session->joined_mark = sm_hooks.sm_hook_session_joined() ? session->clock : 0.0f;
    }
    // This timer fires once: a mark of 20.0 expires at 110.0 and is cleared whatever the hook
    // answers. The answer only decides whether the code is logged.
    if (session->idle_mark > 0.0f && session->clock >= session->idle_mark + 90.0f) {
        if (sm_hooks.sm_hook_peer_wait_expired()) sm_log(85);
        session->idle_mark = 0.0f;
    }
    sm_spectate_playback(session, app);
}
