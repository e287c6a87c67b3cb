/*
 * Routes clients' messages to the kinds that play their scenes and carries calls in both
 * directions. An incoming call gets a Reply, kept in _running so that a later cancellation finds
 * it; answers to the backend's own calls find their watcher in _watched. Both maps are keyed by
 * client and call id under one mutex, which is released before handlers and watchers run. Sending
 * goes through the SceneLink, so setLink comes before any traffic. A separate thread runs delayed
 * actions, earliest deadline first.
 */
#include "BuiltInScenes.h"

#include <algorithm>
#include <stdexcept>

#include "BoundedUnpack.h"
#include "EventLog.h"

namespace testbackend {

namespace {

// Inserts the id, low byte first, at idAt, which is clamped to the end of rest. Id 258 (0x0102)
// with the byte AA gives 02 01 AA; with idAt 1 it gives AA 02 01.
Bytes withId(uint16_t id, const Bytes& rest, std::size_t idAt = 0)
{
    Bytes bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(idAt, rest.size())));
    bytes.push_back(static_cast<uint8_t>(id & 0xFF));
    bytes.push_back(static_cast<uint8_t>(id >> 8));
    bytes.insert(bytes.end(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(idAt, rest.size())), rest.end());
    return bytes;
}

bool isReplyRoute(const std::string& route)
{
    return route == rpc::next || route == rpc::error || route == rpc::completed || route == rpc::cancel;
}

}  // namespace

// An empty block gives an empty vector. One bad value discards those read before it, since the
// throw leaves no partial result.
std::vector<msgpack::object_handle> readArguments(const Bytes& arguments)
{
    std::vector<msgpack::object_handle> values;
    std::size_t offset = 0;
    try {
        while (offset < arguments.size()) {
            values.push_back(unpackBounded(reinterpret_cast<const char*>(arguments.data()), arguments.size(), offset));
        }
    } catch (const msgpack::unpack_error& failure) {
        throw std::runtime_error(std::string("bad arguments: ") + failure.what());
    }
    return values;
}

// Copies of a Reply share one State, so cancelling the copy in _running also silences the copy a
// handler kept.
Reply::Reply(const Call& call, Send send)
    : _client(call.client), _handle(call.handle), _id(call.id), _send(std::move(send)), _state(std::make_shared<State>())
{
}

// The lock is held across the send, so answers from several threads go out one at a time and none
// follows the one that ended the call. _send must therefore not use this Reply again: the mutex is
// not recursive.
void Reply::deliver(const RpcMessage& message, bool ends)
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    if (_state->ended) {
        return;
    }
    _state->ended = ends;
    _send(_client, _handle, message);
}

void Reply::value(const Bytes& packed) { deliver({rpc::next, withId(_id, packed)}, false); }

// These are two separate deliveries: a cancellation landing between them lets the value out and
// drops the completion.
void Reply::result(const Bytes& packed)
{
    value(packed);
    complete(true);
}

void Reply::error(const std::string& text)
{
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, text);
    deliver({rpc::error, withId(_id, Bytes(buffer.data(), buffer.data() + buffer.size()))}, true);
}

// The flag byte goes first and the id after it, hence idAt 1: call 5 after a value sends 01 05 00.
void Reply::complete(bool afterValue)
{
    deliver({rpc::completed, withId(_id, Bytes{static_cast<uint8_t>(afterValue ? 1 : 0)}, 1)}, true);
}

bool Reply::cancelled() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->cancelled;
}

bool Reply::ended() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->ended;
}

// Setting ended as well is what makes deliver() drop later answers; nothing is sent to the client
// here.
void Reply::cancel()
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->cancelled = true;
    _state->ended = true;
}

BuiltInScenes::BuiltInScenes() : _timerThread([this]() { runTimers(); }) {}

BuiltInScenes::~BuiltInScenes() { stop(); }

void BuiltInScenes::stop()
{
    {
        // Set under the mutex, so that the timer thread cannot check _stopping and then miss the
        // wake-up before it waits.
        std::lock_guard<std::mutex> lock(_timerMutex);
        _stopping = true;
    }
    _timerChanged.notify_all();
    // The join waits for an action already running, so stop() must not be called from a timed
    // action. A second call finds nothing to join.
    if (_timerThread.joinable()) {
        _timerThread.join();
    }
}

void BuiltInScenes::add(std::shared_ptr<SceneKind> kind) { _kinds.push_back(std::move(kind)); }

void BuiltInScenes::addService(const std::string& type, ServiceScene scene) { _services[type] = std::move(scene); }

void BuiltInScenes::setLink(SceneLink link) { _link = std::move(link); }

// The first kind added wins when two play the same id.
std::shared_ptr<SceneKind> BuiltInScenes::kindOf(const std::string& sceneId) const
{
    for (const auto& kind : _kinds) {
        if (kind->plays(sceneId)) {
            return kind;
        }
    }
    return nullptr;
}

SceneKind::Admission BuiltInScenes::admit(int client, const std::string& sceneId) const
{
    const auto kind = kindOf(sceneId);
    return kind ? kind->admit(client, sceneId) : SceneKind::Admission{};
}

std::optional<BuiltInDescription> BuiltInScenes::describe(const std::string& sceneId) const
{
    const auto kind = kindOf(sceneId);
    if (!kind) {
        return std::nullopt;
    }
    BuiltInDescription description;
    description.metadata = kind->metadata(sceneId);
    std::vector<DeclaredRoute> routes = kind->routes(sceneId);
    std::vector<std::string> names;
    for (const auto& procedure : kind->procedures(sceneId)) {
        names.push_back(procedure.first);
    }
    for (DeclaredRoute& route : rpcRoutes(names)) {
        routes.push_back(std::move(route));
    }
    // Handles follow the list's order: two plain routes take 1 and 2, and the RPC routes start at
    // 3, so adding a plain route shifts the later ones.
    uint16_t handle = 1;
    for (DeclaredRoute& route : routes) {
        description.routes.emplace_back(std::move(route), handle++);
    }
    return description;
}

std::optional<std::string> BuiltInScenes::serviceScene(const std::string& type, const std::string& name) const
{
    const auto found = _services.find(type);
    if (found == _services.end()) {
        return std::nullopt;
    }
    return found->second(name);
}

bool BuiltInScenes::message(int client, int handle, const std::string& sceneId, const std::string& route,
                            const Bytes& payload)
{
    const auto kind = kindOf(sceneId);
    if (!kind) {
        return false;
    }
    if (isReplyRoute(route)) {
        const std::optional<RpcAnswer> answer = readAnswer(route, payload);
        if (!answer) {
            writeEvent("rpc-answer", {{"client", client}, {"id", -1}, {"kind", "short"},
                                      {"bytes", hexBytes(payload.data(), payload.size())}});
        } else if (answer->kind == "cancelled") {
            // The entry is taken out under _callsMutex, but the Reply is cancelled after its
            // release, because cancel() may wait for a send in progress.
            std::optional<Reply> running;
            {
                std::lock_guard<std::mutex> lock(_callsMutex);
                const auto found = _running.find({client, answer->id});
                if (found != _running.end()) {
                    running = found->second;
                    _running.erase(found);
                }
            }
            // Read before cancel(), which sets ended itself. A call already ended or unknown is
            // logged with running 0, and the kind is not told.
            const bool wasRunning = running && !running->ended();
            if (running) {
                running->cancel();
            }
            writeEvent("rpc-cancelled", {{"client", client}, {"scene", sceneId}, {"id", answer->id},
                                         {"running", wasRunning ? 1 : 0}});
            if (wasRunning) {
                kind->cancelled(client, answer->id);
            }
        } else {
            // The watcher is copied out so that it runs without _callsMutex and may itself make or
            // cancel calls. It stays registered after a value, since more can follow.
            Answer answered;
            {
                std::lock_guard<std::mutex> lock(_callsMutex);
                const auto found = _watched.find({client, answer->id});
                if (found != _watched.end()) {
                    answered = found->second;
                    // A completion that says a value was sent may overtake that value: the
                    // watcher stays for it.
                    const bool valueDue = answer->kind == "completed" && !answer->bytes.empty() && answer->bytes[0] != 0;
                    if (answer->kind == "error" || (answer->kind == "completed" && !valueDue)) {
                        _watched.erase(found);
                    }
                }
            }
            const bool shown = answered ? answered(*answer) : true;
            writeEvent("rpc-answer", {{"client", client}, {"id", answer->id}, {"kind", answer->kind},
                                      {"bytes", shown ? hexBytes(answer->bytes.data(), answer->bytes.size()) : ""}});
        }
        return true;
    }
    const std::map<std::string, Procedure> procedures = kind->procedures(sceneId);
    const auto procedure = procedures.find(route);
    if (procedure == procedures.end()) {
        return kind->message(Call{client, handle, 0, sceneId, route, payload});
    }
    // Too short to hold an id, so there is no call to answer: it is logged with id -1 and counts
    // as handled.
    if (payload.size() < 2) {
        writeEvent("rpc-called", {{"client", client}, {"scene", sceneId}, {"route", route}, {"id", -1},
                                  {"bytes", hexBytes(payload.data(), payload.size())}});
        return true;
    }
    // The id is little-endian: bytes 05 01 give 5 + 256 = 261.
    Call call{client, handle, static_cast<uint16_t>(payload[0] | (payload[1] << 8)), sceneId, route,
              Bytes(payload.begin() + 2, payload.end())};
    writeEvent("rpc-called", {{"client", client}, {"scene", sceneId}, {"route", route}, {"id", call.id},
                              {"bytes", hexBytes(call.arguments.data(), call.arguments.size())}});
    Reply reply(call, [this](int to, int scene, const RpcMessage& message) {
        const std::string error = _link.send(to, scene, message.route, message.payload);
        if (!error.empty()) {
            writeEvent("error", {{"command", "rpc answer"}, {"message", error}});
        }
    });
    {
        std::lock_guard<std::mutex> lock(_callsMutex);
        // Ended calls are cleared when the next one arrives. ended() takes the Reply's mutex under
        // _callsMutex, so the send path, which holds the Reply's mutex, must not take _callsMutex.
        for (auto it = _running.begin(); it != _running.end();) {
            it = it->second.ended() ? _running.erase(it) : std::next(it);
        }
        // Registered before the handler runs, so a cancellation finds the call even if the handler
        // answers later from another thread. A reused id replaces the older entry.
        _running.insert_or_assign({client, call.id}, reply);
    }
    try {
        procedure->second(call, reply);
    } catch (const std::exception& failure) {
        // A handler that throws (arguments it cannot read) answers with the failure's text.
        reply.error(failure.what());
    }
    return true;
}

void BuiltInScenes::joined(int client, int handle, const std::string& sceneId)
{
    if (const std::shared_ptr<SceneKind> kind = kindOf(sceneId)) {
        kind->joined(client, handle, sceneId);
    }
}

std::string BuiltInScenes::closeScene(int client, int handle, const std::string& reason)
{
    return _link.close ? _link.close(client, handle, reason) : "no scene side";
}

void BuiltInScenes::left(int client, int handle)
{
    // Entries are keyed by client, not by scene, so they go when the whole link has ended. Every
    // kind is told below, since no scene id says which one is concerned.
    if (handle < 0) {
        std::lock_guard<std::mutex> lock(_callsMutex);
        for (auto it = _running.begin(); it != _running.end();) {
            it = it->first.first == client ? _running.erase(it) : std::next(it);
        }
        for (auto it = _watched.begin(); it != _watched.end();) {
            it = it->first.first == client ? _watched.erase(it) : std::next(it);
        }
    }
    for (const auto& kind : _kinds) {
        kind->left(client, handle);
    }
}

std::string BuiltInScenes::push(int client, int handle, const std::string& sceneId, const std::string& route,
                                const Bytes& payload)
{
    writeEvent("pushed", {{"client", client}, {"scene", sceneId}, {"handle", handle}, {"route", route},
                          {"bytes", hexBytes(payload.data(), payload.size())}});
    return _link.send(client, handle, route, payload);
}

std::string BuiltInScenes::callClient(int client, int handle, const std::string& route, const Bytes& arguments)
{
    return _link.send(client, handle, route, _link.nextCall(client, arguments));
}

std::string BuiltInScenes::callClient(int client, int handle, const std::string& route, const Bytes& arguments,
                                      Answer onAnswer, uint16_t* id)
{
    const Bytes call = _link.nextCall(client, arguments);
    const uint16_t callId = static_cast<uint16_t>(call[0] | (call[1] << 8));
    if (id) {
        *id = callId;
    }
    {
        std::lock_guard<std::mutex> lock(_callsMutex);
        // Registered before the send, because the answer can arrive on the receive thread before
        // the send returns.
        _watched[{client, callId}] = std::move(onAnswer);
    }
    const std::string error = _link.send(client, handle, route, call);
    if (!error.empty()) {
        std::lock_guard<std::mutex> lock(_callsMutex);
        _watched.erase({client, callId});
    }
    return error;
}

std::string BuiltInScenes::cancelClientCall(int client, int handle, uint16_t id)
{
    {
        std::lock_guard<std::mutex> lock(_callsMutex);
        // Answers still on their way are then logged without reaching the watcher.
        _watched.erase({client, id});
    }
    writeEvent("rpc-cancel-sent", {{"client", client}, {"id", id}});
    return _link.send(client, handle, rpc::cancel, Bytes{static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8)});
}

std::optional<int> BuiltInScenes::handleOf(int client, const std::string& sceneId) const
{
    return _link.handleOf(client, sceneId);
}

void BuiltInScenes::later(std::chrono::milliseconds delay, std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> lock(_timerMutex);
        _timed.push_back({std::chrono::steady_clock::now() + delay, std::move(action)});
    }
    // Wakes the timer thread even from a wait for a later deadline, since the new action may be
    // due first.
    _timerChanged.notify_all();
}

void BuiltInScenes::runTimers()
{
    std::unique_lock<std::mutex> lock(_timerMutex);
    while (!_stopping) {
        // Equal deadlines run in the order added, as min_element gives the first of them.
        const auto earliest = std::min_element(_timed.begin(), _timed.end(),
                                               [](const Timed& a, const Timed& b) { return a.at < b.at; });
        if (earliest == _timed.end()) {
            _timerChanged.wait(lock);
            continue;
        }
        if (earliest->at > std::chrono::steady_clock::now()) {
            // A copy: the wait reads its deadline again after waking, and a timer added meanwhile
            // may have moved the vector's elements.
            const auto at = earliest->at;
            _timerChanged.wait_until(lock, at);
            continue;
        }
        // Moved out and erased before the unlock, because an action added meanwhile may invalidate
        // the iterator. Without the unlock, an action calling later() would deadlock. Actions run
        // one at a time, so a slow one holds up the rest, and an exception leaving one would end
        // the process.
        std::function<void()> action = std::move(earliest->action);
        _timed.erase(earliest);
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace testbackend
