// The locator: "Locator.GetSceneConnectionToken" on the authenticator scene. Its arguments are two
// msgpack texts, the service type and the service name; it answers a scene connection token (one
// msgpack text) for the scene the registry names for that type (`--service TYPE=SCENE`, or a
// built-in kind's `addService`), or the error "No scene for service type '<type>'". Each call is
// one `locate` event.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "Options.h"

namespace testbackend {

struct LocatorSettings {
    std::map<std::string, std::string> services;  // type -> scene id, from --service
    bool json = false;                            // the JSON token reply in place of the bare token
    bool never = false;                           // never answers (until the client cancels)
    std::chrono::milliseconds delay{0};
};

std::vector<Option> locatorOptions(LocatorSettings& settings);

class Locator {
public:
    // Makes the token of a scene: (scene id, JSON form).
    using TokenMaker = std::function<std::string(const std::string& sceneId, bool json)>;

    // Adds the --service types to the registry.
    Locator(LocatorSettings settings, BuiltInScenes& scenes, TokenMaker tokens);

    static constexpr const char* procedureName = "Locator.GetSceneConnectionToken";
    // The procedure's handler.
    void locate(const Call& call, Reply reply);

private:
    LocatorSettings _settings;
    BuiltInScenes& _scenes;
    TokenMaker _tokens;
};

}  // namespace testbackend
