// Built-in scene kinds: scenes the test backend plays itself, whose procedures are C++ handlers
// rather than the canned behaviours of a scenes file.
//
// A kind (`SceneKind`) names the scene ids it plays (one id, or every id starting with a prefix),
// the host metadata and plain routes of such a scene, and its procedures. A scene described by
// `--scenes` wins over a kind for the same id. A kind's scene is an RPC scene: besides its plain
// routes it declares each procedure and the four RPC reply routes, with handles 1, 2, ... in that
// order.
//
// A procedure is called with the `Call` (the caller's client, its scene handle, the call id and the
// argument bytes after the id) and a `Reply` through which it answers: values, an error, the
// completion, now on the receive thread or later from any thread (keep the `Reply`; it is cheap to
// copy). A client's cancellation of the call marks the `Reply` cancelled, and answers sent after
// that are dropped. `BuiltInScenes::later` runs a function after a delay on the registry's timer
// thread, so that a kind needs no thread of its own.
//
// A kind calls a client's own procedures with `BuiltInScenes::callClient` (the same numbering as
// the `rpc-call` command; the client's answers are logged as `rpc-answer`), finds a client's scene
// with `handleOf`, and hears of a client leaving its scene or losing its link through `left`. It
// pushes on a client's route with `push` (one `pushed` event each), hears of a client's confirmed
// connection through `joined`, of a message on one of its plain routes (a `Call` without id)
// through `message`, and of a client's cancellation of a running call through `cancelled`, and takes a client off a scene with `closeScene`.
//
// The locator (Locator.h) asks the registry for the scene of a service type: a kind that hosts a
// service adds its type with `addService`, mapping the service name the client asks with to the
// scene id to connect (issues of the profiles, finders and party add theirs beside the others).
//
// Adding a kind: a file pair of its own with its options (`std::vector<Option>`) and a class
// derived from `SceneKind`; main.cpp creates it and calls `BuiltInScenes::add`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "Procedures.h"

namespace testbackend {

// One call of a built-in procedure.
struct Call {
    int client = 0;
    int handle = 0;         // the scene's handle on the client's link
    uint16_t id = 0;
    std::string sceneId;
    std::string route;
    Bytes arguments;        // the msgpack values after the id
};

// Answers one call. Every operation may be used from any thread; after a cancellation, or after an
// error or completion went out, further answers are dropped.
class Reply {
public:
    using Send = std::function<void(int client, int handle, const RpcMessage& message)>;

    Reply(const Call& call, Send send);

    // One value (its packed msgpack bytes).
    void value(const Bytes& packed);
    // The value, then the completion with flag 1.
    void result(const Bytes& packed);
    void error(const std::string& text);
    // The completion; `afterValue`: a value was sent.
    void complete(bool afterValue);
    bool cancelled() const;
    // An error or completion went out, or the call was cancelled.
    bool ended() const;
    // The client cancelled the call.
    void cancel();

private:
    struct State {
        mutable std::mutex mutex;
        bool ended = false;
        bool cancelled = false;
    };
    void deliver(const RpcMessage& message, bool ends);

    int _client;
    int _handle;
    uint16_t _id;
    Send _send;
    std::shared_ptr<State> _state;
};

using Procedure = std::function<void(const Call& call, Reply reply)>;

class SceneKind {
public:
    virtual ~SceneKind() = default;

    // The scene ids this kind plays.
    virtual bool plays(const std::string& sceneId) const = 0;
    virtual std::map<std::string, std::string> metadata(const std::string& sceneId) const = 0;
    // Plain routes the scene declares (server to client ones live on the client side and need none).
    virtual std::vector<DeclaredRoute> routes(const std::string& /*sceneId*/) const { return {}; }
    virtual std::map<std::string, Procedure> procedures(const std::string& sceneId) = 0;
    // The client left scene `handle` (its 135, the backend's `leave`) or its link ended (handle -1).
    virtual void left(int /*client*/, int /*handle*/) {}
    // The client confirmed its connection to scene `handle`: its routes can be reached.
    virtual void joined(int /*client*/, int /*handle*/, const std::string& /*sceneId*/) {}
    // A message on a plain route the scene declared; false: not handled (logged as a scene message).
    virtual bool message(const Call& /*message*/) { return false; }
    // The client cancelled a call of one of the kind's procedures that was still running.
    virtual void cancelled(int /*client*/, uint16_t /*id*/) {}
    // Asked before a client's connection to one of the kind's scenes is answered: a refusal's text
    // (empty: admitted) and how much later the answer goes.
    struct Admission {
        std::string refusal;
        std::chrono::milliseconds delay{0};
    };
    virtual Admission admit(int /*client*/, const std::string& /*sceneId*/) { return {}; }
};

// A scene as a client sees it described: metadata and routes with their handles.
struct BuiltInDescription {
    std::map<std::string, std::string> metadata;
    std::vector<std::pair<DeclaredRoute, uint16_t>> routes;  // route and handle
};

// How the registry reaches the clients' links (the scene side gives it one).
struct SceneLink {
    // Sends a payload on the client's route of its scene `handle`: an error text, or "".
    std::function<std::string(int client, int handle, const std::string& route, const Bytes& payload)> send;
    // The handle of the client's scene `sceneId`, the first when it joined it twice.
    std::function<std::optional<int>(int client, const std::string& sceneId)> handleOf;
    // The payload of the backend's next call to a client's procedure (id then arguments).
    std::function<Bytes(int client, const Bytes& arguments)> nextCall;
    // Takes the client off its scene `handle` as the `leave` command does: an error text, or "".
    std::function<std::string(int client, int handle, const std::string& reason)> close;
};

class BuiltInScenes {
public:
    // A service's scene for the name the client asks with; nothing: the service has no such scene.
    using ServiceScene = std::function<std::optional<std::string>(const std::string& name)>;

    BuiltInScenes();
    ~BuiltInScenes();
    BuiltInScenes(const BuiltInScenes&) = delete;
    BuiltInScenes& operator=(const BuiltInScenes&) = delete;

    // Ends the timer thread (what is still due is dropped); the destructor does it too. Call it
    // before the scene side goes, which the timed answers reach.
    void stop();

    // Before the first link.
    void add(std::shared_ptr<SceneKind> kind);
    void addService(const std::string& type, ServiceScene scene);
    void setLink(SceneLink link);

    // The kind that plays the scene, or null.
    std::shared_ptr<SceneKind> kindOf(const std::string& sceneId) const;
    std::optional<BuiltInDescription> describe(const std::string& sceneId) const;
    // How a client's connection to the scene is answered (admitted at once when no kind plays it).
    SceneKind::Admission admit(int client, const std::string& sceneId) const;
    // The scene id for a service type and name; nothing when the type is unknown or has no scene.
    std::optional<std::string> serviceScene(const std::string& type, const std::string& name) const;

    // A client's message on route `route` of a built-in scene: a call of a procedure or an answer
    // on a reply route. False when the route is neither (the caller logs it as a scene message).
    bool message(int client, int handle, const std::string& sceneId, const std::string& route, const Bytes& payload);
    void left(int client, int handle);

    // The client confirmed its connection to scene `handle` of `sceneId`.
    void joined(int client, int handle, const std::string& sceneId);
    // Sends `payload` on the client's route of its scene `handle`, as one `pushed` event: an error
    // text, or "".
    std::string push(int client, int handle, const std::string& sceneId, const std::string& route,
                     const Bytes& payload);

    // Calls the client's procedure `route` on its scene `handle` with the argument bytes: an error
    // text, or "".
    std::string callClient(int client, int handle, const std::string& route, const Bytes& arguments);
    // The same, handing the call's answers (value, error, completion) to `onAnswer` as they come
    // (from the receive thread), each before its event: false from it leaves the bytes out of the
    // event (an answer that holds a secret). `id`, when given, gets the call's id.
    using Answer = std::function<bool(const RpcAnswer& answer)>;
    std::string callClient(int client, int handle, const std::string& route, const Bytes& arguments, Answer onAnswer,
                           uint16_t* id = nullptr);
    // Cancels the backend's call `id` of the client's procedure on its scene `handle`: an error text, or "".
    std::string cancelClientCall(int client, int handle, uint16_t id);
    std::optional<int> handleOf(int client, const std::string& sceneId) const;
    // Takes the client off its scene `handle` with the reason: an error text, or "".
    std::string closeScene(int client, int handle, const std::string& reason);
    // Runs `action` after `delay` on the timer thread (dropped when the backend ends first).
    void later(std::chrono::milliseconds delay, std::function<void()> action);

private:
    struct Timed {
        std::chrono::steady_clock::time_point at;
        std::function<void()> action;
    };
    void runTimers();

    std::vector<std::shared_ptr<SceneKind>> _kinds;
    std::map<std::string, ServiceScene> _services;
    SceneLink _link;

    std::mutex _callsMutex;  // guards _running, _watched
    std::map<std::pair<int, uint16_t>, Reply> _running;  // calls not yet ended, by client and id
    std::map<std::pair<int, uint16_t>, Answer> _watched;  // the backend's calls whose answers are heard

    std::mutex _timerMutex;  // guards _timed, _stopping
    std::condition_variable _timerChanged;
    std::vector<Timed> _timed;
    bool _stopping = false;
    std::thread _timerThread;  // last: it runs on the members above
};

// Reads the consecutive msgpack values of an argument block; throws std::runtime_error for bytes
// that are not whole values.
std::vector<msgpack::object_handle> readArguments(const Bytes& arguments);

}  // namespace testbackend
