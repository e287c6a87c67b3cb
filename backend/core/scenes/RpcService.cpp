/*
 * Runs remote procedure calls over a scene's routes, in both directions. An outgoing call gets a
 * 16-bit id, waits in _pendingRequests and sends the id ahead of its arguments; next, error and
 * complete find it again by that id and pass the reply to its observer. An incoming call is
 * entered in _runningRequests under the id its caller chose, runs the procedure with an
 * RpcRequestContext and is answered in endCall. Each map has its own mutex, which is released
 * before procedure or observer code runs. cancelAll empties both maps.
 */
#include "scenes/RpcService.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace Galewind {

namespace {

// An exception_ptr can be read only by rethrowing it. The catch-all gives a text for types outside
// std::exception too, so endCall has something to send for them.
std::string describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The 16-bit request id at the stream's position.
uint16_t readRequestId(ibytestream& stream)
{
    // With a single byte left this throws before the read; guarded and handleCall catch it and
    // drop the message.
    if (!stream.good() || stream.available() < 2) {
        throw std::runtime_error("The message is too short for its request id");
    }
    uint16_t id = 0;
    stream >> id;
    return id;
}

void writeRequestId(obytestream& stream, uint16_t id) { stream << id; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The context of a call of a local procedure

RpcRequestContext::RpcRequestContext(RpcPacket packet, std::weak_ptr<Scene> scene, uint16_t id, bool ordered,
                                     pplx::cancellation_token token)
    : _packet(std::move(packet)), _scene(std::move(scene)), _id(id), _ordered(ordered), _token(std::move(token))
{
}

// A procedure may still hold its context after the scene is gone, so each send locks the scene
// anew and throws when it no longer exists.
std::shared_ptr<Scene> RpcRequestContext::lockScene() const
{
    auto scene = _scene.lock();
    if (!scene) {
        throw std::runtime_error("The scene is invalid");
    }
    return scene;
}

// Sends one value: the request id, then whatever the writer adds. An empty writer gives a message
// of the id alone. The writer is captured by reference, so this relies on send running it before
// returning.
void RpcRequestContext::sendValue(const StreamWriter& writer, int32_t priority)
{
    auto scene = lockScene();
    const uint16_t id = _id;
    scene->send(
        PeerFilter(), RpcRoutes::next,
        [id, &writer](obytestream& stream) {
            writeRequestId(stream, id);
            if (writer) {
                writer(stream);
            }
        },
        priority, _ordered ? PacketReliability::ReliableOrdered : PacketReliability::Reliable, "RPC_client");
    // Set after the send, so a value whose send threw does not count in the flag that sendComplete
    // passes on.
    _messageSent.store(true, std::memory_order_release);
}

// Here the flag byte comes before the id, while the next, error and cancel messages start with the
// id; completeImpl reads in the same order. After a value for call 5 the message is 1, then 5. The
// caller needs the flag because values of an unordered call may arrive after the completion.
void RpcRequestContext::sendComplete()
{
    auto scene = lockScene();
    const uint8_t sent = messageSent() ? 1 : 0;
    const uint16_t id = _id;
    scene->send(
        PeerFilter(), RpcRoutes::completed,
        [sent, id](obytestream& stream) {
            stream << sent;
            writeRequestId(stream, id);
        },
        PacketPriority::Medium, PacketReliability::ReliableOrdered, "RPC_client");
}

void RpcRequestContext::sendError(const std::string& text)
{
    auto scene = lockScene();
    const uint16_t id = _id;
    scene->send(
        PeerFilter(), RpcRoutes::error,
        [id, &text](obytestream& stream) {
            writeRequestId(stream, id);
            Serializer::serialize(stream, text);
        },
        PacketPriority::Medium, PacketReliability::ReliableOrdered, "RPC_client");
}

// ---------------------------------------------------------------------------------------------
// Outgoing calls

RpcService::RpcService(std::weak_ptr<Scene> scene, std::shared_ptr<IActionDispatcher> dispatcher)
    : _dispatcher(std::move(dispatcher)), _scene(std::move(scene))
{
    auto locked = _scene.lock();
    if (!locked) {
        throw std::runtime_error("The scene is invalid");
    }
    _logger = locked->dependencyResolver().resolve<ILogger>();
}

// Nothing is sent yet: the call starts on subscription, and each subscription makes a call of its
// own with its own id. The service is held weakly, so an observable kept by the caller does not
// keep the service alive.
rx::observable<RpcPacket> RpcService::rpcObservable(const std::string& route, const StreamWriter& writer,
                                                    const RpcCallOptions& options)
{
    if (!_scene.lock()) {
        throw std::runtime_error("The scene is invalid");
    }
    std::weak_ptr<RpcService> weakSelf = weak_from_this();
    return rx::create<RpcPacket>([weakSelf, route, writer, options](const rx::subscriber<RpcPacket>& target) {
        auto self = weakSelf.lock();
        if (!self) {
            throw std::runtime_error("The scene is invalid");
        }
        self->startCall(target, route, writer, options);
    });
}

// Checks the remote route, records the call, sends it and ties its cleanup to the subscriber. The
// route checks throw before an id is taken, so those paths have nothing to undo.
void RpcService::startCall(const rx::subscriber<RpcPacket>& target, const std::string& route,
                           const StreamWriter& writer, const RpcCallOptions& options)
{
    auto scene = _scene.lock();
    if (!scene) {
        throw std::runtime_error("The scene is invalid");
    }
    const std::shared_ptr<Route> remote = scene->remoteRoute(route);
    if (!remote) {
        const std::string message = "The target route '" + route + "' does not exist on the remote host.";
        _logger->log(LogLevel::Error, "RpcService", message, "");
        throw std::runtime_error(message);
    }
    auto version = remote->metadata().find(RpcRoutes::metadataKey);
    if (version == remote->metadata().end()) {
        const std::string message = "The target remote route '" + route + "' is not an RPC route.";
        _logger->log(LogLevel::Error, "RpcService", message, route);
        throw std::runtime_error(message);
    }
    // The versions must be equal; no range is accepted, so a route that announces a newer version
    // is refused as well.
    if (version->second != RpcRoutes::version) {
        const std::string message =
            "The target remote route '" + route + "' does not support the plugin RPC version " + RpcRoutes::version;
        _logger->log(LogLevel::Error, "RpcService", message, route);
        throw std::runtime_error(message);
    }

    auto request = std::make_shared<PendingRpcRequest>();
    request->observer = target;
    request->route = route;
    request->dispatchMode = options.dispatchMode;
    {
        // The id is chosen and taken under one lock, so two callers never share it.
        std::lock_guard<std::mutex> lock(_pendingMutex);
        bool found = false;
        // 65536 attempts try each 16-bit value once. With the counter at 7 and id 8 still pending,
        // the loop passes over 8 and takes 9; it gives up only when every id is pending.
        for (uint32_t attempt = 0; attempt < 65536 && !found; ++attempt) {
            ++_idCounter;  // 65535 wraps to 0
            found = _pendingRequests.count(_idCounter) == 0;
        }
        if (!found) {
            throw std::overflow_error("Unable to create a new RPC request: Too many pending requests.");
        }
        request->id = _idCounter;
        // Entered before the send, since a reply may be handled on another thread before send
        // returns and would otherwise find no request.
        _pendingRequests.emplace(request->id, request);
    }
    const uint16_t id = request->id;
    if (_logger->writes(LogLevel::Trace)) {
        _logger->log(LogLevel::Trace, "RpcService",
                     "Sending rpc route='" + route + "', scene='" + scene->id() + "' id=" + std::to_string(id), "");
    }
    try {
        scene->send(
            PeerFilter(), route,
            [id, &writer](obytestream& stream) {
                writeRequestId(stream, id);
                if (writer) {
                    writer(stream);
                }
            },
            options.priority, PacketReliability::ReliableOrdered, _channelIdentifier);
    } catch (const std::exception& e) {
        {
            // The teardown that normally removes the entry has not been added yet, so a call whose
            // send failed is taken out here. For the same reason the on_error below sends no
            // cancel message.
            std::lock_guard<std::mutex> lock(_pendingMutex);
            _pendingRequests.erase(id);
        }
        _logger->log(LogLevel::Error, "RpcService", "Failed to send rpc packet on route '" + route + "'", e.what());
        target.on_error(std::current_exception());
        return;
    }
    std::weak_ptr<RpcService> weakSelf = weak_from_this();
    std::weak_ptr<PendingRpcRequest> weakRequest = request;
    // Runs when the subscriber unsubscribes or its stream ends. The request owns the observer,
    // which in turn holds this callback, so a strong pointer to the request would close a cycle.
    target.add([weakSelf, weakRequest]() {
        auto self = weakSelf.lock();
        auto held = weakRequest.lock();
        if (self && held) {
            self->releaseCall(held);
        }
    });
}

// Ends the caller's side of a call. A cancel message goes out only if the host has not ended the
// call and the scene is still connected. A failure to send it is logged and does not stop the
// removal below.
void RpcService::releaseCall(const std::shared_ptr<PendingRpcRequest>& request)
{
    try {
        if (!request->ended.load(std::memory_order_acquire)) {
            auto scene = _scene.lock();
            if (scene && scene->getCurrentConnectionState().state == ConnectionState::Connected) {
                const uint16_t id = request->id;
                scene->send(
                    PeerFilter(), RpcRoutes::cancel, [id](obytestream& stream) { writeRequestId(stream, id); },
                    PacketPriority::Immediate, PacketReliability::ReliableOrdered, _channelIdentifier);
            }
        }
    } catch (const std::exception& e) {
        _logger->log(LogLevel::Error, "RpcService",
                     "Failed to send rpc cancellation packet (route: " + request->route + ")", e.what());
    }
    std::lock_guard<std::mutex> lock(_pendingMutex);
    auto found = _pendingRequests.find(request->id);
    // The pointer is compared as well as the id: once cancelAll has emptied the map, a new call
    // may have taken the same id, and its entry must stay.
    if (found != _pendingRequests.end() && found->second == request) {
        _pendingRequests.erase(found);
    }
}

// ---------------------------------------------------------------------------------------------
// Replies

void RpcService::guarded(const RpcPacket& packet, void (RpcService::*handler)(const RpcPacket&))
{
    // A throw stops here as a warning, so one bad message does not end the reply route's
    // subscription, which serves the other calls too.
    try {
        (this->*handler)(packet);
    } catch (const std::exception& e) {
        auto route = packet->metadata.find("routeId");
        _logger->log(LogLevel::Warn, "RpcService", "Dropped a malformed RPC message",
                     (route == packet->metadata.end() ? std::string() : route->second + ": ") + e.what());
    }
}

void RpcService::next(const RpcPacket& packet) { guarded(packet, &RpcService::nextImpl); }
void RpcService::error(const RpcPacket& packet) { guarded(packet, &RpcService::errorImpl); }
void RpcService::complete(const RpcPacket& packet) { guarded(packet, &RpcService::completeImpl); }
void RpcService::cancel(const RpcPacket& packet) { guarded(packet, &RpcService::cancelImpl); }

// Takes the id off the stream, which then stands at the payload for the observer or the error
// text. An unknown id gives a warning and an empty pointer; a reply already under way when its
// caller unsubscribed ends like this.
std::shared_ptr<PendingRpcRequest> RpcService::getPendingRequest(const RpcPacket& packet)
{
    const uint16_t id = readRequestId(packet->stream);
    {
        std::lock_guard<std::mutex> lock(_pendingMutex);
        auto found = _pendingRequests.find(id);
        if (found != _pendingRequests.end()) {
            return found->second;
        }
    }
    _logger->log(LogLevel::Warn, "RpcService", "Pending RPC request not found", std::to_string(id));
    return {};
}

// Delivers where the call's options asked for it: at once on the current thread, or later through
// the dispatcher. Both cases return, so the throw is reached only by a value outside the enum.
void RpcService::deliverAs(DispatchMode mode, std::function<void()> deliver)
{
    switch (mode) {
    case DispatchMode::Immediate:
        deliver();
        return;
    case DispatchMode::ActionDispatcher:
        _dispatcher->post(std::move(deliver));
        return;
    }
    throw std::runtime_error("Unhandled switch value");
}

void RpcService::nextImpl(const RpcPacket& packet)
{
    auto request = getPendingRequest(packet);
    if (!request) {
        return;
    }
    if (_logger->writes(LogLevel::Trace)) {
        _logger->log(LogLevel::Trace, "RpcService", "RPC next",
                     "id: " + std::to_string(request->id) + ", route: " + request->route);
    }
    // The lambda holds the request and the packet, so a posted delivery still has both if the call
    // is released meanwhile. The event is set after on_next, which keeps a waiting completion
    // behind the first value; setting it again for later values has no effect.
    auto deliver = [request, packet]() {
        request->observer.on_next(packet);
        request->firstValueDelivered.set();
    };
    deliverAs(request->dispatchMode, std::move(deliver));
}

void RpcService::errorImpl(const RpcPacket& packet)
{
    auto request = getPendingRequest(packet);
    if (!request) {
        return;
    }
    _logger->log(LogLevel::Trace, "RpcService", "RPC error",
                 "id: " + std::to_string(request->id) + ", route: " + request->route);
    // Read before the call is marked ended: a text that does not read leaves the call pending.
    std::string text = Serializer::deserialize<std::string>(packet->stream);
    if (text.empty()) {
        text = "RPC failed (An unknown error occured on the server)";
    }
    // Marked before the delivery: on_error ends the subscription, and its teardown must find the
    // call ended or it would send the host a needless cancel message.
    request->ended.store(true, std::memory_order_release);
    auto deliver = [request, text]() { request->observer.on_error(std::make_exception_ptr(std::runtime_error(text))); };
    deliverAs(request->dispatchMode, std::move(deliver));
}

// Completes the observer, but not ahead of a first value that is still on its way. With flag 1 and
// no value delivered yet, the continuation waits until nextImpl's delivery sets the event. With
// flag 0 no value will come, so the event is set here and the completion follows at once or
// through the dispatcher.
void RpcService::completeImpl(const RpcPacket& packet)
{
    if (!packet->stream.good() || packet->stream.available() < 1) {
        throw std::runtime_error("The message is too short for its value-sent flag");
    }
    uint8_t valueSent = 0;
    packet->stream >> valueSent;
    auto request = getPendingRequest(packet);
    if (!request) {
        return;
    }
    if (_logger->writes(LogLevel::Trace)) {
        _logger->log(LogLevel::Trace, "RpcService", "RPC complete",
                     "id: " + std::to_string(request->id) + ", route: " + request->route +
                         ", messageSent: " + (valueSent != 0 ? "true" : "false"));
    }
    // Checked before the call is marked ended, so an unknown mode leaves it pending.
    if (request->dispatchMode != DispatchMode::Immediate && request->dispatchMode != DispatchMode::ActionDispatcher) {
        throw std::runtime_error("Unhandled switch value");
    }
    // The completion reaches the observer where its values did, after them.
    const pplx::task_options options = request->dispatchMode == DispatchMode::ActionDispatcher
                                           ? pplx::task_options(pplx::scheduler_ptr(_dispatcher))
                                           : pplx::task_options();
    request->ended.store(true, std::memory_order_release);
    pplx::task<void> delivered = pplx::create_task(request->firstValueDelivered, options);
    if (valueSent == 0 && !delivered.is_done()) {
        request->firstValueDelivered.set();
    }
    // Held weakly during the wait: if the caller unsubscribes first, releaseCall drops the request
    // and no completion is delivered.
    std::weak_ptr<PendingRpcRequest> weakRequest = request;
    delivered.then(
        [weakRequest](pplx::task<void>) {
            if (auto held = weakRequest.lock()) {
                if (held->observer.is_subscribed()) {
                    held->observer.on_completed();
                }
            }
        },
        options);
}

// Cancels the running local procedures and fails the pending outgoing calls with the reason as
// their error text. Each map is swapped out under its mutex, so the loops work on a private copy
// and a call entered later is not touched.
void RpcService::cancelAll(const std::string& reason)
{
    // Sources are cancelled after the lock is released: their callbacks run procedure code.
    std::unordered_map<uint16_t, RunningRpcRequest> running;
    {
        std::lock_guard<std::mutex> lock(_runningMutex);
        running.swap(_runningRequests);
    }
    for (auto& entry : running) {
        entry.second.cancellationSource.cancel();
    }
    std::unordered_map<uint16_t, std::shared_ptr<PendingRpcRequest>> pending;
    {
        std::lock_guard<std::mutex> lock(_pendingMutex);
        pending.swap(_pendingRequests);
    }
    for (auto& entry : pending) {
        const std::shared_ptr<PendingRpcRequest>& request = entry.second;
        // The exchange reads and sets the flag in one step. A call already marked ended gets no
        // second end from here, and for the others the teardown run by on_error sends no cancel
        // message.
        if (request->ended.exchange(true, std::memory_order_acq_rel)) {
            continue;
        }
        if (request->observer.is_subscribed()) {
            request->observer.on_error(std::make_exception_ptr(std::runtime_error(reason)));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Local procedures

void RpcService::addProcedure(const std::string& route, RpcProcedure handler, const RpcProcedureOptions& options)
{
    auto scene = _scene.lock();
    if (!scene) {
        throw std::runtime_error("The scene ptr is invalid");
    }
    RouteOptions routeOptions;
    routeOptions.originFilter = options.originFilter;
    // This metadata is what startCall looks for on a remote route, so without it a caller would
    // refuse the procedure as not being an RPC route.
    routeOptions.metadata = {{RpcRoutes::metadataKey, RpcRoutes::version}};
    routeOptions.dispatchMode = options.dispatchMode;
    // The scene keeps the route's handler, so the service is held weakly there; a call that
    // arrives after the service is gone is ignored.
    std::weak_ptr<RpcService> weakSelf = weak_from_this();
    try {
        scene->addRoute(
            route,
            [weakSelf, handler = std::move(handler), options](RpcPacket packet) {
                if (auto self = weakSelf.lock()) {
                    self->handleCall(packet, handler, options);
                }
            },
            routeOptions);
    } catch (const std::exception& e) {
        _logger->log(LogLevel::Error, "RpcService", "Failed to add procedure on the scene", e.what());
        throw;
    }
}

// Enters the call as running, starts the procedure and leaves the answer to endCall, which runs
// when the procedure's task ends.
void RpcService::handleCall(const RpcPacket& packet, const RpcProcedure& procedure, const RpcProcedureOptions& options)
{
    // Nothing may leave here: a throw would end the procedure route's subscription.
    uint16_t id = 0;
    try {
        id = readRequestId(packet->stream);
    } catch (const std::exception& e) {
        auto route = packet->metadata.find("routeId");
        _logger->log(LogLevel::Warn, "RpcService", "Dropped a malformed RPC message",
                     (route == packet->metadata.end() ? std::string() : route->second + ": ") + e.what());
        return;
    }
    pplx::cancellation_token_source source;
    std::shared_ptr<RpcRequestContext> context;
    {
        std::lock_guard<std::mutex> lock(_runningMutex);
        if (_runningRequests.count(id) == 0) {
            // Copies of a source share one cancellation state, so cancelling the copy in the map
            // reaches the token given to the context. The test and the entry are made under one
            // lock, so two messages with the same id cannot both start.
            _runningRequests.emplace(id, RunningRpcRequest{source, options.dispatchMode});
            context = std::make_shared<RpcRequestContext>(packet, _scene, id, options.ordered, source.get_token());
        }
    }
    if (!context) {
        return;  // that id is still running: the call is dropped unanswered
    }
    pplx::task<void> outcome;
    try {
        outcome = procedure(context);
        // A default-constructed task accepts no continuation, so the then below would throw; it is
        // turned into a failure that the caller hears of.
        if (outcome == pplx::task<void>()) {
            throw std::runtime_error("The procedure returned no task");
        }
    } catch (...) {
        // A handler that throws instead of failing its task is answered the same way.
        outcome = pplx::task_from_exception<void>(std::current_exception());
    }
    // The strong pointer keeps the service alive until the procedure has ended. The continuation
    // takes the task itself, so it also runs after a failure or a cancellation.
    std::shared_ptr<RpcService> self = shared_from_this();
    outcome.then([self, id, context](pplx::task<void> ended) { self->endCall(std::move(ended), id, context); });
}

// Takes the call out of the running map and answers it with an error or a completion.
void RpcService::endCall(pplx::task<void> outcome, uint16_t id, const std::shared_ptr<RpcRequestContext>& context)
{
    auto scene = _scene.lock();
    std::exception_ptr failure;
    try {
        // Rethrows a failed or cancelled outcome, which is kept so that the map is updated before
        // anything is sent.
        outcome.get();
    } catch (...) {
        failure = std::current_exception();
    }
    bool wasRunning = false;
    if (scene) {
        std::lock_guard<std::mutex> lock(_runningMutex);
        // Erases nothing when the id has no entry, as after cancelImpl or cancelAll took it out; a
        // normal end then sends no completion. A failure is sent in either case.
        wasRunning = _runningRequests.erase(id) != 0;
    }
    try {
        if (failure) {
            context->sendError(describe(failure));
        } else if (wasRunning) {
            context->sendComplete();
        }
    } catch (...) {
        // The scene went, or its link: nobody is left to answer.
    }
}

// Cancels a running local procedure at its caller's request. An id without an entry is ignored,
// since the procedure may have ended while the message was on its way.
void RpcService::cancelImpl(const RpcPacket& packet)
{
    const uint16_t id = readRequestId(packet->stream);
    pplx::cancellation_token_source source;
    DispatchMode mode;
    {
        std::lock_guard<std::mutex> lock(_runningMutex);
        auto found = _runningRequests.find(id);
        if (found == _runningRequests.end()) {
            return;
        }
        source = found->second.cancellationSource;
        mode = found->second.dispatchMode;
        _runningRequests.erase(found);
    }
    // Cancelled without the lock: the token's callbacks run procedure code.
    switch (mode) {
    case DispatchMode::Immediate:
        source.cancel();
        return;
    case DispatchMode::ActionDispatcher:
        // Posted so that the token's callbacks run on the dispatcher, as the procedure's own route
        // deliveries do. The source is copied because the map entry is already gone.
        _dispatcher->post([source]() { source.cancel(); });
        return;
    }
    throw std::runtime_error("Unhandled switch value");
}

// ---------------------------------------------------------------------------------------------
// Typed-call bridges

pplx::task<void> RpcService::observableToVoidTask(const rx::observable<RpcPacket>& replies, const std::string& route,
                                                  pplx::cancellation_token ct)
{
    // For calls without a result: values are ignored and the event is set when the stream
    // completes.
    pplx::task_completion_event<void> event;
    return subscribeToTask<void>(
        replies, event, route, [](RpcPacket) {}, [event]() { event.set(); }, ct);
}

pplx::task<RpcPacket> RpcService::observableToPacketTask(const rx::observable<RpcPacket>& replies,
                                                         const std::string& route, pplx::cancellation_token ct)
{
    // The event is set by the first packet, without waiting for the completion. A completion event
    // keeps the first value it is given, so later packets do not change the result.
    pplx::task_completion_event<RpcPacket> event;
    return subscribeToTask<RpcPacket>(
        replies, event, route, [event](RpcPacket packet) { event.set(packet); }, []() {}, ct);
}

}  // namespace Galewind
