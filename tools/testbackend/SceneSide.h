// The test backend's scenes. Request 136 answers the description of the scene its token names (its
// metadata and routes from the --scenes file, serializer "msgpack/array"), 134 gives the scene the
// link's next free handle and each route sent a handle of its own, 16 and the client's 135 are
// answered by a nil value; the `leave` command sends the server's 135, `scene-send` a message on
// one of the client's routes, and scene messages from a client are logged.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Options.h"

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
};

struct SceneSettings {
    std::map<std::string, SceneSpec> scenes;  // by scene id; other ids have none
    int firstHandle = 141;
};

std::vector<Option> sceneOptions(SceneSettings& settings);

class SceneSide {
public:
    // Registers its handlers with the session.
    SceneSide(SceneSettings settings, ServerSession& session);

    // `leave C HANDLE [REASON]` and `scene-send C HANDLE ROUTE HEX`: an error text, or "" when done.
    std::string leave(std::istringstream& in);
    std::string send(std::istringstream& in);

private:
    struct Joined {
        std::string sceneId;
        std::map<std::string, uint16_t> localRoutes;  // the handles this backend gave them
    };

    void describe(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void join(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void confirm(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void left(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void message(int client, const std::vector<uint8_t>& bytes);

    SceneSettings _settings;
    ServerSession& _session;
    std::mutex _mutex;  // guards _joined
    std::map<int, std::map<int, Joined>> _joined;  // by client, then scene handle
};

}  // namespace testbackend
