// The backend's federation of clusters as the "/_federation" document gives it, and how a scene
// reference (a scene id or a "scene:" URI) becomes a full scene address.
#pragma once

#include <string>
#include <vector>

#include "http/HttpSettings.h"
#include "scenes/SceneAddress.h"

namespace Galewind {

struct Cluster {
    std::string id;
    std::vector<std::string> endpoints;  // base URLs, in document order
    std::vector<std::string> tags;

    bool operator==(const Cluster&) const = default;
};

struct Federation {
    Cluster current;  // never without endpoints
    std::vector<Cluster> clusters;

    // The JSON library's error for a malformed document or a missing or mistyped member
    // ("clusters" is read first); std::runtime_error "Cluster endpoints is empty" when "current"
    // lists none. With useClusterEndpoints false every listed cluster gets the configured endpoints.
    static Federation fromJson(const std::string& document, const HttpSettings& settings);
    // The current cluster when the id is its own, else the first listed one with that id;
    // std::runtime_error "Cluster '<id>' not found in federation." when none has it.
    Cluster getCluster(const std::string& id) const;

    bool operator==(const Federation&) const = default;
};

// "scene:..." is split at '/' and read from the end (scene id, application, account, cluster id);
// any other text is a scene id. Parts left empty take the current cluster, the account and the
// application given.
SceneAddress parseSceneAddress(const std::string& text, const Federation& federation, const std::string& account,
                               const std::string& application);

}  // namespace Galewind
