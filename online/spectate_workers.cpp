// The spectating workers: a frame sender's start and its frames, a watcher's start with its
// subscription and the fetch of earlier frames, and the stop.
#include <msgpack.hpp>
#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Serializer.h"
#include "online/app.h"
#include "online/online.h"
#include "online/session.h"
#include "online/spectate.h"
#include "online/spectate_frames.h"
#include "plugins/spectate/SpectateService.h"
#include "runtime/TimerThread.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace {

using Galewind::Spectate::SpectateService;
namespace names = Galewind::Spectate::SpectateNames;

// A watcher waits for the subscription's and the fetch's answers as long as it waits for a frame
// once playing: a server that never answers fails the start instead of holding it for good.
constexpr std::chrono::milliseconds watch_answer_time{5000};

// A missing scene and a resolver that throws both give null, so callers have one case to test.
std::shared_ptr<SpectateService> resolve_service(const std::shared_ptr<Galewind::Scene>& scene)
{
    if (!scene) return nullptr;
    try {
        return scene->dependencyResolver().resolve<SpectateService>();
    } catch (...) {
        return nullptr;
    }
}

pplx::task<void> completed(const std::shared_ptr<sm_app_t>& app)
{
    return pplx::task_from_result(pplx::task_options(sm_app_scheduler(app)));
}

// For a call that was made and went wrong: each caller has already given the same code to its task
// check. Calls turned down beforehand use sm_refused.
pplx::task<void> failed(int code, const std::shared_ptr<sm_app_t>& app)
{
    return pplx::task_from_exception<void>(sm_code_failure(code), pplx::task_options(sm_app_scheduler(app)));
}

// "Spectate.SubscribeToFrames": one positive integer.
pplx::task<uint64_t> subscribe_to_frames(const std::shared_ptr<SpectateService>& service, pplx::cancellation_token ct)
{
    return service->rpcService()->rpc<uint64_t>(names::subscribeToFrames, ct);
}

}  // namespace

void sm_spectate_attach_scene(const std::shared_ptr<sm_spectate_t>& spectate, const std::shared_ptr<sm_session_t>& session)
{
    if (!spectate) {
        sm_log(91);
        return;
    }
    if (!session) {
        sm_log(58);
        return;
    }
    // The reset clears the scene, so it has to come before the new one is set. It also resets both
    // requests, which is why the start functions turn down an active request before they call
    // this.
    sm_spectate_reset(*spectate);
    spectate->scene = session->scene;
    if (spectate->scene.expired()) {
        sm_log(60);
        spectate->scene.reset();
    }
}

pplx::task<void> sm_spectate_start_sender(const std::shared_ptr<sm_spectate_t>& spectate,
                                          const std::shared_ptr<sm_session_t>& session,
                                          const std::shared_ptr<sm_app_t>& app)
{
    if (!spectate) return sm_refused(91, app);
    if (spectate->spectate_req.active()) return sm_refused(5, app);
    sm_spectate_attach_scene(spectate, session);
    // The attach returns nothing, so its outcome is read from the scene: a session whose scene is
    // gone leaves this pointer empty.
    const auto scene = spectate->scene.lock();
    if (!scene) return sm_refused(60, app);
    (void)resolve_service(scene);
    sm_log(92);
    spectate->spectate_req.begin();
    sm_set_field(spectate->role, 1, 131);
    // A sender asks the server for nothing at its start, so it goes straight to state 3, the state
    // in which sm_session_send_worker passes frames on.
    sm_set_field(spectate->spectate_req.value.state, 3, 106);
    return completed(app);
}

pplx::task<void> sm_spectate_send_frames_worker(const std::shared_ptr<sm_spectate_t>& spectate, const uint8_t* data,
                                                std::size_t length, const std::shared_ptr<sm_app_t>& app)
{
    if (!spectate) return sm_refused(91, app);
    if (spectate->role != 1) return sm_refused(130, app);
    if (!data) return sm_refused(98, app);
    if (length == 0) return sm_refused(99, app);
    if (!spectate->spectate_req.active()) return sm_refused(4, app);
    // The stop worker holds send_req while it waits for its answer, so no frame goes out once a
    // stop has begun.
    if (spectate->send_req.active()) return sm_refused(5, app);
    const auto scene = spectate->scene.lock();
    if (!scene) return sm_refused(60, app);
    const auto service = resolve_service(scene);
    if (!service) return sm_refused(60, app);
    // Taken after all the checks, so a refused frame leaves no gap in the numbers. It also keeps
    // the counter at 0 until a frame gets this far, and sm_session_send_worker puts the players'
    // header before a buffer while the counter is 0. A call that fails later has still used its
    // number.
    const uint64_t number = spectate->frame_counter++;
    // One frame per call: [[1, number, bin data]].
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + length);
    pplx::task<void> sent;
    try {
        // The writer shares ownership of the copied bytes, since the caller's buffer may not
        // outlast the call: for the first frame sm_session_send_worker passes a local vector.
        sent = service->rpcService()->rpc(names::sendFrames, pplx::cancellation_token::none(),
                                          [bytes, number](Galewind::obytestream& stream) {
                                              Galewind::details::PackSink sink{stream};
                                              msgpack::packer<Galewind::details::PackSink> packer(sink);
                                              // A list holding one frame. For frame 0 with three
                                              // data bytes the stream gets 91 93 01 00 C4 03 and
                                              // then the three bytes.
                                              packer.pack_array(1);
                                              packer.pack_array(3);
                                              packer.pack(1);
                                              packer.pack(number);
                                              packer.pack_bin(static_cast<uint32_t>(bytes->size()));
                                              packer.pack_bin_body(reinterpret_cast<const char*>(bytes->data()),
                                                                   static_cast<uint32_t>(bytes->size()));
                                          });
    } catch (...) {
        // A throw while the call is being made becomes a failed task, so the continuation below
        // handles both kinds of failure.
        sent = pplx::task_from_exception<void>(std::current_exception());
    }
    // The call's own task ends the frame's: a failure is logged and carried as code 97, with no
    // task in between (a match sends one frame each of its frames).
    return sent.then([](pplx::task<void> finished) {
        // The caller sees code 97 whatever the call itself threw.
        if (!sm_task_check(finished, 97)) std::rethrow_exception(sm_code_failure(97));
    });
}

// The state is 1 while the subscription is awaited, 2 while earlier frames are fetched and 3 once
// playback may run; 6 marks a failed call. With no earlier frames, state 2 is skipped. The request
// stays active after a good start, until a stop or a reset ends it.
pplx::task<void> sm_spectate_start_watcher(const std::shared_ptr<sm_spectate_t>& spectate,
                                           const std::shared_ptr<sm_session_t>& session,
                                           const std::shared_ptr<sm_app_t>& app)
{
    if (!spectate) return sm_refused(91, app);
    if (spectate->spectate_req.active()) return sm_refused(5, app);
    sm_spectate_attach_scene(spectate, session);
    const auto scene = spectate->scene.lock();
    if (!scene) return sm_refused(60, app);
    const auto service = resolve_service(scene);
    if (!service) return sm_refused(60, app);
    sm_log(128);
    spectate->spectate_req.begin();
    // Must come before the new subscription's handler is added below, or it would drop that
    // subscription as well.
    sm_req_cancel_all(spectate->spectate_req.cancel_handlers);
    const std::weak_ptr<sm_spectate_t> weak = spectate;
    // Subscribed before the server is asked, so frames that arrive right after it agrees are not
    // missed. The handler holds the state weakly: the state keeps the subscription in its cancel
    // handlers, and a strong pointer back could keep both alive for good.
    Galewind::Subscription subscription =
            service->onFramesReceived.subscribe([weak](std::vector<Galewind::Spectate::Frame> frames) {
                const auto held = weak.lock();
                if (!held) {
                    sm_log(91);
                    return;
                }
                // Active from state 1 on, so live frames are already stored while the earlier ones
                // are being fetched.
                if (!held->spectate_req.active()) {
                    sm_log(4);
                    return;
                }
                sm_spectate_store_frames(held, frames);
            });
    // This copy keeps the subscription after the function returns; running the handler lets it go.
    spectate->spectate_req.cancel_handlers.push_back([subscription]() mutable { subscription.reset(); });
    sm_set_field(spectate->role, 2, 131);
    sm_set_field(spectate->spectate_req.value.state, 1, 106);

    pplx::task<uint64_t> subscribed;
    try {
        // The wait ends at the time limit or when the request's own source is cancelled, whichever
        // comes first.
        subscribed = subscribe_to_frames(
                service, Galewind::timeoutToken(watch_answer_time, spectate->spectate_req.value.cancel_source->get_token()));
    } catch (...) {
        subscribed = pplx::task_from_exception<uint64_t>(std::current_exception());
    }
    const std::weak_ptr<SpectateService> weak_service = service;
    const std::weak_ptr<sm_app_t> weak_app = app;
    return subscribed.then([weak, weak_service, weak_app](pplx::task<uint64_t> finished) -> pplx::task<void> {
        // The result is checked before anything else, so a failure is dealt with even if the state
        // has gone in the meantime.
        const bool good = sm_task_check_result(finished, 104);
        const auto app = weak_app.lock();
        const auto held = weak.lock();
        if (!held) return sm_refused(91, app);
        // A reset may have come while the answer was on its way; a late answer must not move the
        // state of a request that has ended.
        if (!held->spectate_req.active()) return sm_refused(4, app);
        const auto service = weak_service.lock();
        if (!service) return sm_refused(94, app);
        if (!good) {
            // The request and the subscription end first and state 6 is set last, so the failure
            // is what remains to be read.
            held->spectate_req.clear();
            sm_req_cancel_all(held->spectate_req.cancel_handlers);
            sm_set_field(held->spectate_req.value.state, 6, 106);
            return failed(104, app);
        }
        // Does not throw here, as a failed task was handled above.
        const uint64_t count = finished.get();
        if (count == 0) {
            sm_set_field(held->spectate_req.value.state, 3, 106);
            return completed(app);
        }
        sm_set_field(held->spectate_req.value.state, 2, 106);
        pplx::task<std::vector<Galewind::Spectate::FrameList>> fetched;
        try {
            // Asks from frame 0, because playback starts there and the players' header is in that
            // frame.
            fetched = service->rpcService()->rpc<std::vector<Galewind::Spectate::FrameList>>(
                    names::getFrames, Galewind::timeoutToken(watch_answer_time), uint64_t(0), count);
        } catch (...) {
            fetched = pplx::task_from_exception<std::vector<Galewind::Spectate::FrameList>>(std::current_exception());
        }
        // Returning this inner task makes the caller's task wait for the fetch too, so a start
        // counts as done only when the earlier frames are stored.
        return fetched.then([weak, weak_app](pplx::task<std::vector<Galewind::Spectate::FrameList>> lists)
                                    -> pplx::task<void> {
            const bool fetched_good = sm_task_check_result(lists, 96);
            const auto app = weak_app.lock();
            const auto held = weak.lock();
            if (!held) return sm_refused(91, app);
            if (!held->spectate_req.active()) return sm_refused(4, app);
            if (!fetched_good) {
                sm_set_field(held->spectate_req.value.state, 6, 106);
                return failed(96, app);
            }
            // A frame that also came in live during the fetch is stored once, since a filled slot
            // is skipped.
            for (const Galewind::Spectate::FrameList& list : lists.get()) sm_spectate_store_frames(held, list.frames);
            // Set after the last list is stored, as state 3 is what lets the session tick play.
            sm_set_field(held->spectate_req.value.state, 3, 106);
            return completed(app);
        });
    });
}

// Serves a sender and a watcher alike, as the role is not tested. The spectating request stays
// active until the answer comes, so a new start is refused while a stop is under way.
pplx::task<void> sm_spectate_stop_worker(const std::shared_ptr<sm_spectate_t>& spectate,
                                         const std::shared_ptr<sm_app_t>& app)
{
    if (!spectate) return sm_refused(91, app);
    if (!spectate->spectate_req.active()) return sm_refused(4, app);
    if (spectate->send_req.active()) return sm_refused(5, app);
    const auto scene = spectate->scene.lock();
    if (!scene) return sm_refused(60, app);
    const auto service = resolve_service(scene);
    if (!service) return sm_refused(60, app);
    sm_log(129);
    // Drops a watcher's subscription before the server is asked, so no more live frames are stored
    // during the wait.
    sm_req_cancel_all(spectate->spectate_req.cancel_handlers);
    // Marks the stop as under way: a second stop and further frames are refused with code 5.
    spectate->send_req.begin();
    // Playback needs state 3, so it pauses from the next tick without waiting for the server.
    sm_set_field(spectate->spectate_req.value.state, 4, 106);
    pplx::task<void> stopped;
    try {
        stopped = service->rpcService()->rpc<void>(names::stop, pplx::cancellation_token::none());
    } catch (...) {
        stopped = pplx::task_from_exception<void>(std::current_exception());
    }
    const std::weak_ptr<sm_spectate_t> weak = spectate;
    const std::weak_ptr<sm_app_t> weak_app = app;
    return stopped.then([weak, weak_app](pplx::task<void> finished) -> pplx::task<void> {
        const bool good = sm_task_check(finished, 105);
        const auto app = weak_app.lock();
        const auto held = weak.lock();
        if (!held) return sm_refused(91, app);
        // Both requests must still be the running ones; after a reset during the wait there is
        // nothing left to finish.
        if (!held->spectate_req.active() || !held->send_req.active()) return sm_refused(4, app);
        // The state is kept through the request's reset, which would clear it.
        const int32_t state = held->spectate_req.value.state;
        held->spectate_req.reset();
        held->spectate_req.value.state = state;
        // Both requests end before the result is looked at, so a failed stop does not block a
        // later start.
        held->send_req.clear();
        if (!good) {
            // The role is left as it was here; only a good stop sets it back to 0.
            sm_set_field(held->spectate_req.value.state, 6, 106);
            return failed(105, app);
        }
        sm_set_field(held->role, 0, 131);
        sm_set_field(held->spectate_req.value.state, 5, 106);
        return completed(app);
    });
}
