// Where a scene lives: its cluster, application, account and id, and the URI that names it.
#pragma once

#include <string>

namespace Galewind {

struct SceneAddress {
    std::string clusterId;
    std::string application;
    std::string account;
    std::string sceneId;

    bool operator==(const SceneAddress&) const = default;
};

// "scene:/" + cluster id + "/" + account + "/" + application + "/" + scene id, nothing escaped.
std::string buildSceneUri(const SceneAddress& address);

}  // namespace Galewind
