// The test backend as a host of remote procedure calls. A scene's procedures map a route to a
// behaviour (how the backend answers a call on it); the host answers the calls of every scene,
// keeps the delayed answers until they are due or the client cancels the call, numbers the calls
// it makes to a client's own procedures and reads the client's answers.
//
// Behaviours (the text form used by `--scenes` and the `procedure` command):
//   value:HEX[,HEX...]  each HEX (a msgpack value) as a value, then the completion with flag 1
//   bytes:HEX           the bytes as one value, not checked to be msgpack (a malformed answer)
//   void                the completion with flag 0
//   error:TEXT          the error with TEXT (empty: the client's default text)
//   complete-first:HEX  the completion with flag 1 before the value, both at once
//   echo                the call's arguments as the value, then the completion with flag 1
//   never               no answer (until the client cancels)
//   delay:MS:BEHAVIOUR  BEHAVIOUR's answers MS milliseconds after the call
//   unknown-id          one completion naming an id the call does not have
//   short-next          a value message of one byte (too short for its id)
//   bad-error           an error whose text is an integer
//   short-complete      a completion of its flag and one byte (too short for its id)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

namespace testbackend {

using Bytes = std::vector<uint8_t>;

// The bytes that `write` packs with a msgpack packer.
template <class Write>
Bytes packed(Write write)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    write(packer);
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

namespace rpc {
inline constexpr const char* metadataKey = "galewind.plugins.rpc";
inline constexpr const char* version = "1.1.0";
inline constexpr const char* next = "galewind.rpc.next";
inline constexpr const char* error = "galewind.rpc.error";
inline constexpr const char* completed = "galewind.rpc.completed";
inline constexpr const char* cancel = "galewind.rpc.cancel";
}  // namespace rpc

// One RPC message: the route it goes on and its payload.
struct RpcMessage {
    std::string route;
    Bytes payload;
};

class Behaviour {
public:
    // Throws std::invalid_argument "unknown behaviour 'TEXT'" for a text that is none of the above.
    static Behaviour parse(const std::string& text);

    const std::string& text() const { return _text; }
    std::chrono::milliseconds delay() const { return _delay; }
    // The messages that answer call `id` with `arguments` (its bytes after the id), in order.
    std::vector<RpcMessage> answer(uint16_t id, const Bytes& arguments) const;

private:
    enum class Kind { Values, Void, Error, CompleteFirst, Echo, Never, UnknownId, ShortNext, BadError, ShortComplete };

    std::string _text;
    Kind _kind = Kind::Void;
    std::vector<Bytes> _values;
    std::string _errorText;
    std::chrono::milliseconds _delay{0};
};

// A scene's "procedures" member of the scenes file, {"ROUTE": "BEHAVIOUR"} as JSON text. Throws
// std::invalid_argument naming the first unknown behaviour (or a member that is not a text).
std::map<std::string, Behaviour> readProcedures(const std::string& json);

// A route of a scene as the backend declares it.
struct DeclaredRoute {
    std::string name;
    std::map<std::string, std::string> metadata;
};

// The routes an RPC scene declares: each procedure, then the four routes the client answers and
// cancels on, each with the RPC metadata.
std::vector<DeclaredRoute> rpcRoutes(const std::vector<std::string>& procedureNames);
std::vector<DeclaredRoute> rpcRoutes(const std::map<std::string, Behaviour>& procedures);

// A client's message on one of the four routes: `next`, `error`, `completed` or `cancelled`, its
// id, and the bytes after the id (for a completion, the flag byte). Empty when too short.
struct RpcAnswer {
    std::string kind;
    uint16_t id = 0;
    Bytes bytes;
};
std::optional<RpcAnswer> readAnswer(const std::string& route, const Bytes& payload);

class ProcedureHost {
public:
    // Sends one RPC message to a client on a scene (by its handle on the client's link).
    using Sender = std::function<void(int client, int handle, const RpcMessage& message)>;

    explicit ProcedureHost(Sender sender);
    ~ProcedureHost();
    ProcedureHost(const ProcedureHost&) = delete;
    ProcedureHost& operator=(const ProcedureHost&) = delete;

    // Sets (or replaces, live) the behaviour of a scene's route.
    void setProcedure(const std::string& sceneId, const std::string& route, Behaviour behaviour);
    std::map<std::string, Behaviour> procedures(const std::string& sceneId) const;
    // `procedure SCENE ROUTE BEHAVIOUR`: an error text, or "" when set.
    std::string command(std::istringstream& in);

    // A call from `client` on scene `sceneId` (its handle `handle`) on `route`. False when the
    // route is no procedure of the scene. Logs `rpc-called`; a payload too short for its id is
    // logged and answered with nothing.
    bool call(int client, int handle, const std::string& sceneId, const std::string& route, const Bytes& payload);
    // A client's message on a reply route of scene `sceneId`: a cancellation drops what is still
    // due for that call (`rpc-cancelled`), the rest is logged as `rpc-answer`. False for other routes.
    bool reply(int client, const std::string& sceneId, const std::string& route, const Bytes& payload);

    // The payload of the next call this backend makes to a client's procedure: its id (from 1,
    // one counter per client) then `arguments`.
    Bytes nextCall(int client, const Bytes& arguments);
    // The payload of a cancellation of call `id`.
    static Bytes cancellation(uint16_t id);

    // Forgets a client's due answers (its link or scene is gone).
    void forget(int client);

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        int client;
        int handle;
        uint16_t id;
        std::vector<RpcMessage> messages;
    };

    void run();

    Sender _sender;
    mutable std::mutex _mutex;  // guards everything below
    std::condition_variable _changed;
    std::map<std::string, std::map<std::string, Behaviour>> _procedures;  // by scene id, then route
    std::vector<Due> _due;
    std::map<int, uint16_t> _lastCallId;  // by client
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace testbackend
