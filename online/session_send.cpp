// In-match buffers on the routes of the game-session scene, and to the watchers as spectate frames.
#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/session.h"
#include "online/spectate.h"
#include "online/spectate_frames.h"
#include "scenes/Scene.h"
#include "transport/PeerFilter.h"

namespace {

bool sm_is_spectate_peer(const std::string& peer_id)
{
    const char* spectate_id = sm_hooks.sm_hook_spectate_id();
    return !peer_id.empty() && spectate_id && peer_id == spectate_id;
}

// The scene send of a buffer to the players, done at once: no failure when it went out, else the
// failure (logged) that the worker's task carries.
std::exception_ptr sm_session_scene_send(const std::shared_ptr<sm_session_t>& session, const std::string& route,
                                         const std::string& peer_id, const uint8_t* data, std::size_t length,
                                         int32_t reliability_flag)
{
    const auto scene = session->scene.lock();
    if (!scene) return sm_refusal(60);
    int32_t reliability = 3;
    if (reliability_flag == 0) {
        reliability = 0;
    } else if (reliability_flag != 1) {
        sm_log(36);
    }
    const Galewind::PeerFilter filter =
            peer_id.empty() ? Galewind::PeerFilter(Galewind::PeerFilter::AllPeers{}) : Galewind::PeerFilter(peer_id);
    try {
        scene->send(
                filter, route,
                [data, length](Galewind::obytestream& stream) {
                    if (stream.good() && data && length) stream.write(data, static_cast<std::streamsize>(length));
                },
                0, reliability, std::string());
    } catch (...) {
        return sm_refusal(37);
    }
    return nullptr;
}

}  // namespace

pplx::task<void> sm_session_send_worker(const std::shared_ptr<sm_session_t>& session, const std::string& route,
                                        const std::string& peer_id, const uint8_t* data, std::size_t length,
                                        int32_t reliability_flag, const std::shared_ptr<sm_app_t>& app)
{
    if (!session) return sm_refused(58, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    if (sm_is_spectate_peer(peer_id)) {
        const std::shared_ptr<sm_spectate_t> spectate = session->spectate;
        if (!spectate || spectate->spectate_req.value.state != 3) {
            return pplx::task_from_result(pplx::task_options(sm_app_scheduler(app)));
        }
        if (spectate->frame_counter != 0) {
            const bool any = data && length;
            return sm_spectate_send_frames_worker(spectate, any ? data : nullptr, any ? length : 0, app);
        }
        // The first frame starts with the players' header.
        Galewind::obytestream stream;
        sm_spectate_write_header(stream, session->players);
        if (data && length) stream.write(data, static_cast<std::streamsize>(length));
        const std::vector<uint8_t> bytes = stream.bytes();
        return sm_spectate_send_frames_worker(spectate, bytes.data(), bytes.size(), app);
    }
    if (const std::exception_ptr failure = sm_session_scene_send(session, route, peer_id, data, length, reliability_flag))
        return pplx::task_from_exception<void>(failure, pplx::task_options(sm_app_scheduler(app)));
    return pplx::task_from_result(pplx::task_options(sm_app_scheduler(app)));
}

void sm_session_send(const char* route, const char* peer_id, const uint8_t* data, uint32_t length, int32_t flag)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    const std::string route_text = route ? route : "";
    const std::string peer_text = peer_id ? peer_id : "";
    const auto& session = sm_layer.session;
    pplx::task<void> sent;
    const bool to_watchers = sm_is_spectate_peer(peer_text);
    if (session && session->session_req.active() && to_watchers &&
        (!session->spectate || session->spectate->spectate_req.value.state != 3)) {
        // No watchers' feed: the frame is dropped, as the worker would, with nothing to report.
        return;
    }
    if (session && session->session_req.active() && !to_watchers) {
        // A buffer to the players goes out here and now; only a failure needs the task and its
        // logged check, so a sent one costs no task of its own.
        const std::exception_ptr failure = sm_session_scene_send(session, route_text, peer_text, data, length, flag);
        if (!failure) return;
        sent = pplx::task_from_exception<void>(failure, pplx::task_options(sm_app_scheduler(app)));
    } else {
        sent = sm_session_send_worker(session, route_text, peer_text, data, length, flag, app);
    }
    // Each failure was logged where it arose (a refusal's code, a frame call's 97): logged again
    // here, every refused frame would show twice.
    sent.then([](pplx::task<void> done) { sm_task_check(done, -1); }, pplx::task_options(sm_app_scheduler(app)));
}
