// The test backend's scenes. Request 136 answers the description of the scene its token names (its
// metadata and routes from the --scenes file, serializer "msgpack/array"), 134 gives the scene the
// link's next free handle and each route sent a handle of its own, 16 and the client's 135 are
// answered by a nil value; the `leave` command sends the server's 135, `scene-send` a message on
// one of the client's routes, and scene messages from a client are logged. A scene whose metadata
// names the RPC plugin ("galewind.plugins.rpc" = "1.1.0") also declares its procedures and the four
// reply routes; its messages on them go to the procedure host, which answers and logs them. A scene
// the file does not describe may be played by a built-in kind (BuiltInScenes.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "Options.h"
#include "Procedures.h"

namespace testbackend {

class ServerSession;

struct SceneRouteSpec {
    std::string name;
    uint16_t handle = 0;
    std::map<std::string, std::string> metadata;
};

struct SceneSpec {
    std::map<std::string, std::string> metadata;
    std::vector<SceneRouteSpec> routes;
    std::map<std::string, Behaviour> procedures;  // by route
};

struct SceneSettings {
    std::map<std::string, SceneSpec> scenes;  // by scene id; other ids have none
    int firstHandle = 141;
};

std::vector<Option> sceneOptions(SceneSettings& settings);

class SceneSide {
public:
    // Registers its handlers with the session and gives the built-in kinds their link.
    SceneSide(SceneSettings settings, ServerSession& session, BuiltInScenes& builtIns);

    // `leave C HANDLE [REASON]` and `scene-send C HANDLE ROUTE HEX`: an error text, or "" when done.
    std::string leave(std::istringstream& in);
    // The server's 135 taking the client off its scene `handle`: an error text, or "".
    std::string closeScene(int client, int handle, const std::string& reason);
    std::string send(std::istringstream& in);
    // `leave-delay MS`: a client's later scene disconnections (its 135) are answered MS later (0: at once).
    std::string leaveDelay(std::istringstream& in);
    // `rpc-call C HANDLE ROUTE HEX`, `rpc-cancel C HANDLE ID`, `procedure SCENE ROUTE BEHAVIOUR`.
    std::string rpcCall(std::istringstream& in);
    std::string rpcCancel(std::istringstream& in);
    std::string procedure(std::istringstream& in);
    // A client's link ended: its scenes and its procedures' due answers go.
    void forget(int client);

private:
    struct Joined {
        std::string sceneId;
        std::map<std::string, uint16_t> localRoutes;  // the handles this backend gave them
    };

    void describe(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void join(int client, uint16_t id, const std::vector<uint8_t>& payload);
    // The answer to a connection request once its scene's kind admitted or refused it.
    void answerJoin(int client, uint16_t id, const Joined& joined, const std::string& sent,
                    const std::map<std::string, std::string>& sceneMetadata, const std::string& refusal);
    void confirm(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void left(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void message(int client, const std::vector<uint8_t>& bytes);
    // The scene's routes, an RPC scene's procedures and reply routes given handles as they first
    // appear (so a procedure set live is declared from then on). Called with _mutex held.
    std::vector<SceneRouteSpec> routesOf(const std::string& sceneId);
    // Sends `payload` on the client's route `route` of its scene `handle`: an error text, or "".
    std::string sendOnRoute(int client, int handle, const std::string& route, const std::vector<uint8_t>& payload);

    SceneSettings _settings;
    ServerSession& _session;
    BuiltInScenes& _builtIns;
    std::mutex _mutex;  // guards _joined, the routes of _settings and _leaveDelay
    std::chrono::milliseconds _leaveDelay{0};
    std::map<int, std::map<int, Joined>> _joined;  // by client, then scene handle
    ProcedureHost _procedures;  // last: its thread sends through the members above
};

}  // namespace testbackend
