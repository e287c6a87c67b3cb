/*
 * Turns the federation JSON into Cluster values, and scene references into full addresses.
 * Federation::fromJson reads its clusters through the small helpers, where a missing member
 * surfaces as the JSON library's type error. The finished Federation then answers getCluster
 * lookups and gives parseSceneAddress its default cluster id.
 */
#include "http/Federation.h"

#include <stdexcept>

#include <cpprest/json.h>


namespace Galewind {

namespace {

std::vector<std::string> texts(const web::json::value& array)
{
    std::vector<std::string> list;
    for (const web::json::value& item : array.as_array()) {
        list.push_back(item.as_string());
    }
    return list;
}

// Reading a member that is absent gives null, which fails as a member of the wrong type does.
const web::json::value& member(const web::json::value& object, const char* name)
{
    // Static because a reference to it is returned. The other result points into the object passed
    // in, so it is valid only while that document lives.
    static const web::json::value absent = web::json::value::null();
    return object.is_object() && object.has_field(name) ? object.at(name) : absent;
}

// A non-null endpointsInstead replaces the list, and the object's own "endpoints" is then not
// read, so it may be missing; "id" and "tags" are still required.
Cluster readCluster(const web::json::value& object, const std::vector<std::string>* endpointsInstead)
{
    Cluster cluster;
    cluster.id = member(object, "id").as_string();
    cluster.endpoints = endpointsInstead ? *endpointsInstead : texts(member(object, "endpoints"));
    cluster.tags = texts(member(object, "tags"));
    return cluster;
}

}  // namespace

Federation Federation::fromJson(const std::string& document, const HttpSettings& settings)
{
    const web::json::value root = web::json::value::parse(document);
    Federation federation;
    const std::vector<std::string>* endpointsInstead =
        settings.useClusterEndpoints ? nullptr : &settings.serverEndpoints;
    for (const web::json::value& cluster : member(root, "clusters").as_array()) {
        federation.clusters.push_back(readCluster(cluster, endpointsInstead));
    }
    // Passing nullptr keeps the document's own endpoints for the current cluster, whatever the
    // settings say.
    federation.current = readCluster(member(root, "current"), nullptr);
    if (federation.current.endpoints.empty()) {
        throw std::runtime_error("Cluster endpoints is empty");
    }
    return federation;
}

Cluster Federation::getCluster(const std::string& id) const
{
    // Checked first because a listed cluster with the same id may carry the configured endpoints
    // instead of its own.
    if (id == current.id) {
        return current;
    }
    for (const Cluster& cluster : clusters) {
        if (cluster.id == id) {
            return cluster;
        }
    }
    throw std::runtime_error("Cluster '" + id + "' not found in federation.");
}

SceneAddress parseSceneAddress(const std::string& text, const Federation& federation, const std::string& account,
                               const std::string& application)
{
    SceneAddress address;
    if (text.size() >= 6 && text.compare(0, 6, "scene:") == 0) {
        std::vector<std::string> parts(1);
        for (char c : text) {
            if (c == '/') parts.emplace_back();
            else parts.back() += c;
        }
        if (parts.size() > 1 && parts.back().empty()) {
            parts.pop_back();  // a '/' at the very end adds no part
        }
        const std::size_t n = parts.size();
        address.sceneId = parts[n - 1];
        // These thresholds keep the first part, which holds "scene:", out of the three fields.
        // "scene:/app/id" gives n = 3: the scene id is "id", the application "app", and account
        // and cluster fall to the defaults.
        if (n >= 3) address.application = parts[n - 2];
        if (n >= 4) address.account = parts[n - 3];
        if (n >= 5) address.clusterId = parts[n - 4];
    } else {
        address.sceneId = text;
    }
    if (address.clusterId.empty()) address.clusterId = federation.current.id;
    if (address.account.empty()) address.account = account;
    if (address.application.empty()) address.application = application;
    return address;
}

}  // namespace Galewind
