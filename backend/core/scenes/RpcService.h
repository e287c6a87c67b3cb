// Remote procedure calls over a scene's routes, both ways: calls to the host's procedures (each a
// cold stream of reply packets, and typed calls that turn the stream into a task), and procedures
// of this client that the host calls. One service per RPC-enabled scene, made by the RPC plugin.
//
// Wire form (the payload of a scene message): a call is [id: 16-bit LE][arguments] on the
// procedure's route; answers are [id][value] on "galewind.rpc.next", [id][text] on
// "galewind.rpc.error" and [value-sent byte][id] on "galewind.rpc.completed"; the caller
// cancels with [id] on "galewind.rpc.cancel".
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

#include <pplx/pplxtasks.h>

#include "foundation/Logger.h"
#include "foundation/Observable.h"
#include "foundation/Serializer.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Route.h"
#include "scenes/Scene.h"

namespace Galewind {

namespace RpcRoutes {
inline const std::string next = "galewind.rpc.next";
inline const std::string error = "galewind.rpc.error";
inline const std::string completed = "galewind.rpc.completed";
inline const std::string cancel = "galewind.rpc.cancel";
// The metadata key of an RPC route, and the one version spoken.
inline const std::string metadataKey = "galewind.plugins.rpc";
inline const std::string version = "1.1.0";
}  // namespace RpcRoutes

using RpcPacket = std::shared_ptr<ScenePacket>;

struct RpcCallOptions {
    int32_t priority = PacketPriority::Medium;
    DispatchMode dispatchMode = DispatchMode::ActionDispatcher;
};

struct RpcProcedureOptions {
    int32_t originFilter = MessageOriginFilter::Host;
    bool ordered = false;  // values go reliable ordered when set, reliable when not
    DispatchMode dispatchMode = DispatchMode::ActionDispatcher;
};

// One outgoing call, from its subscription until its unsubscription.
struct PendingRpcRequest {
    uint16_t id = 0;
    rx::subscriber<RpcPacket> observer;
    // Set once a value has reached the observer, or by a completion that says none was sent.
    pplx::task_completion_event<void> firstValueDelivered;
    // Completion, error or disconnection: releasing the call then sends no cancellation.
    std::atomic<bool> ended{false};
    std::string route;
    DispatchMode dispatchMode = DispatchMode::ActionDispatcher;
};

// One call of a local procedure by the host. It keeps the call packet, so the arguments stay
// readable for as long as the procedure holds the context.
class RpcRequestContext {
public:
    RpcRequestContext(RpcPacket packet, std::weak_ptr<Scene> scene, uint16_t id, bool ordered,
                      pplx::cancellation_token token);

    IScenePeer* origin() const { return _packet->origin.get(); }
    // The arguments: the call's stream, after the request id.
    ibytestream& inputStream() { return _packet->stream; }
    const RpcPacket& packet() const { return _packet; }
    uint16_t id() const { return _id; }
    pplx::cancellation_token cancellationToken() const { return _token; }
    bool messageSent() const { return _messageSent.load(std::memory_order_acquire); }

    // Each throws "The scene is invalid" once the scene is gone, and the scene send's failures.
    void sendValue(const StreamWriter& writer, int32_t priority = PacketPriority::Medium);
    void sendComplete();
    void sendError(const std::string& text);

private:
    std::shared_ptr<Scene> lockScene() const;

    RpcPacket _packet;
    std::weak_ptr<Scene> _scene;
    uint16_t _id;
    bool _ordered;
    std::atomic<bool> _messageSent{false};
    pplx::cancellation_token _token;
};

using RpcProcedure = std::function<pplx::task<void>(std::shared_ptr<RpcRequestContext>)>;

class RpcService : public std::enable_shared_from_this<RpcService> {
public:
    RpcService(std::weak_ptr<Scene> scene, std::shared_ptr<IActionDispatcher> dispatcher);
    virtual ~RpcService() = default;
    RpcService(const RpcService&) = delete;
    RpcService& operator=(const RpcService&) = delete;

    // A cold stream of the call's value packets (each positioned after the id); every subscription
    // sends one call. Throws "The scene is invalid" when the scene is already gone.
    rx::observable<RpcPacket> rpcObservable(const std::string& route, const StreamWriter& writer,
                                            const RpcCallOptions& options = {});

    // Handlers of the reply routes and of the host's cancellations. None throws: a malformed
    // message is logged (Warn, "RpcService") and dropped, and the route keeps serving.
    void next(const RpcPacket& packet);
    void error(const RpcPacket& packet);
    void complete(const RpcPacket& packet);
    void cancel(const RpcPacket& packet);

    // Reads the request id; the pending call or none (logged).
    std::shared_ptr<PendingRpcRequest> getPendingRequest(const RpcPacket& packet);

    // Fails every pending call with `reason` and cancels every running procedure.
    void cancelAll(const std::string& reason);

    // Declares a procedure the host may call; before the scene connects. A handler that throws is
    // answered as a failed task.
    void addProcedure(const std::string& route, RpcProcedure handler, const RpcProcedureOptions& options = {});

    // Typed calls: the arguments are packed one msgpack value each after the id; the task (run on
    // the dispatcher) takes the first value read as TOut, or ends when the call completes for
    // void. Cancelled when the call ends without a value or `ct` fires; a reply that does not read
    // as TOut fails it with msgpack's error and cancels the call on the host.
    template <class TOut, class... TArgs>
    pplx::task<TOut> rpc(const std::string& route, pplx::cancellation_token ct, const TArgs&... args)
    {
        const StreamWriter writer = [&args...](obytestream& stream) { Serializer::serialize(stream, args...); };
        rx::observable<RpcPacket> replies = rpcObservable(route, writer, typedCallOptions());
        if constexpr (std::is_void_v<TOut>) {
            return observableToVoidTask(replies, route, ct);
        } else {
            return observableToTask<TOut>(replies, route, ct);
        }
    }
    // The caller writes the arguments; ends at the call's completion.
    pplx::task<void> rpc(const std::string& route, pplx::cancellation_token ct, const StreamWriter& writer)
    {
        return observableToVoidTask(rpcObservable(route, writer, typedCallOptions()), route, ct);
    }
    template <class Writer, class = std::enable_if_t<std::is_invocable_v<Writer&, obytestream&> &&
                                                     !std::is_same_v<std::decay_t<Writer>, StreamWriter>>>
    pplx::task<void> rpc(const std::string& route, pplx::cancellation_token ct, Writer writer)
    {
        return rpc(route, ct, StreamWriter(std::move(writer)));
    }

    template <class TOut>
    pplx::task<TOut> observableToTask(const rx::observable<RpcPacket>& replies, const std::string& route,
                                      pplx::cancellation_token ct)
    {
        pplx::task_completion_event<TOut> event;
        return subscribeToTask<TOut>(
            replies, event, route,
            [event](RpcPacket packet) { event.set(Serializer::deserialize<TOut>(packet->stream)); }, []() {}, ct);
    }
    pplx::task<void> observableToVoidTask(const rx::observable<RpcPacket>& replies, const std::string& route,
                                          pplx::cancellation_token ct);
    // The first value's packet, unread.
    pplx::task<RpcPacket> observableToPacketTask(const rx::observable<RpcPacket>& replies, const std::string& route,
                                                 pplx::cancellation_token ct);

    template <class T>
    pplx::task<T> subscribeToTask(const rx::observable<RpcPacket>& replies, pplx::task_completion_event<T> event,
                                  const std::string& route, std::function<void(RpcPacket)> onValue,
                                  std::function<void()> onCompleted, pplx::cancellation_token ct)
    {
        std::shared_ptr<ILogger> logger = _logger;
        rx::subscription subscription = replies.subscribe(
            std::move(onValue),
            [logger, event, route](std::exception_ptr failure) {
                logger->log(LogLevel::Trace, "Rpc", "An exception occurred during the rpc '" + route + "'", "");
                event.set_exception(failure);
            },
            std::move(onCompleted));
        if (ct.is_cancelable()) {
            ct.register_callback([subscription]() {
                if (subscription.is_subscribed()) {
                    subscription.unsubscribe();
                }
            });
        }
        return pplx::create_task(event, pplx::task_options(pplx::scheduler_ptr(_dispatcher)));
    }

    const std::shared_ptr<IActionDispatcher>& dispatcher() const { return _dispatcher; }

private:
    static RpcCallOptions typedCallOptions() { return RpcCallOptions{PacketPriority::Medium, DispatchMode::ActionDispatcher}; }

    void startCall(const rx::subscriber<RpcPacket>& target, const std::string& route, const StreamWriter& writer,
                   const RpcCallOptions& options);
    // The unsubscription of a call: its cancellation when it had not ended, and its release.
    void releaseCall(const std::shared_ptr<PendingRpcRequest>& request);
    void handleCall(const RpcPacket& packet, const RpcProcedure& procedure, const RpcProcedureOptions& options);
    void endCall(pplx::task<void> outcome, uint16_t id, const std::shared_ptr<RpcRequestContext>& context);
    // Runs one handler of a reply or cancel route; a failure is logged and dropped.
    void guarded(const RpcPacket& packet, void (RpcService::*handler)(const RpcPacket&));
    // Runs a reply's delivery to its observer at once or on the action dispatcher.
    void deliverAs(DispatchMode mode, std::function<void()> deliver);
    void nextImpl(const RpcPacket& packet);
    void errorImpl(const RpcPacket& packet);
    void completeImpl(const RpcPacket& packet);
    void cancelImpl(const RpcPacket& packet);

    std::shared_ptr<IActionDispatcher> _dispatcher;
    std::unordered_map<uint16_t, std::shared_ptr<PendingRpcRequest>> _pendingRequests;
    std::mutex _pendingMutex;
    struct RunningRpcRequest {
        pplx::cancellation_token_source cancellationSource;
        DispatchMode dispatchMode;
    };
    std::unordered_map<uint16_t, RunningRpcRequest> _runningRequests;
    std::mutex _runningMutex;
    std::weak_ptr<Scene> _scene;
    const std::string _channelIdentifier = "RPC_server";
    std::shared_ptr<ILogger> _logger;
    uint16_t _idCounter = 0;
};

}  // namespace Galewind
