// The federation document, cluster look-up and scene references.
#include <gtest/gtest.h>

#include <cpprest/json.h>

#include <stdexcept>

#include "http/Federation.h"

namespace {

using namespace Galewind;

HttpSettings configuration(bool useClusterEndpoints = true)
{
    HttpSettings settings;
    settings.serverEndpoints = {"http://configured:1"};
    settings.useClusterEndpoints = useClusterEndpoints;
    return settings;
}

const char* const document = R"({"extra":1,
  "current":{"id":"c1","endpoints":["http://a:1","http://b:2"],"tags":["eu"]},
  "clusters":[{"id":"c2","endpoints":[],"tags":[]},{"id":"c1","endpoints":["http://other:3"],"tags":["x","y"]}]})";

TEST(Federation, ReadsTheDocument)
{
    const Federation federation = Federation::fromJson(document, configuration());
    EXPECT_EQ(federation.current, (Cluster{"c1", {"http://a:1", "http://b:2"}, {"eu"}}));
    ASSERT_EQ(federation.clusters.size(), 2u);
    EXPECT_EQ(federation.clusters[0], (Cluster{"c2", {}, {}}));  // an empty list is accepted here
    EXPECT_EQ(federation.clusters[1].tags, (std::vector<std::string>{"x", "y"}));
    // The current cluster wins over a listed one with the same id.
    EXPECT_EQ(federation.getCluster("c1"), federation.current);
    EXPECT_EQ(federation.getCluster("c2").id, "c2");
    try {
        federation.getCluster("c3");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cluster 'c3' not found in federation.");
    }

    // Without the document's endpoints every listed cluster takes the configured ones; the current
    // cluster keeps its own, and the listed endpoints are not even read.
    const Federation configured = Federation::fromJson(
        R"({"current":{"id":"c1","endpoints":["http://a:1"],"tags":[]},"clusters":[{"id":"c2","endpoints":7,"tags":[]}]})",
        configuration(false));
    EXPECT_EQ(configured.clusters[0].endpoints, (std::vector<std::string>{"http://configured:1"}));
    EXPECT_EQ(configured.current.endpoints, (std::vector<std::string>{"http://a:1"}));
}

TEST(Federation, BadDocumentsRefused)
{
    const struct {
        const char* document;
        const char* runtimeError;  // null: the JSON library's error
    } cases[] = {
        {R"({"current":{"id":"c1","endpoints":[],"tags":[]},"clusters":[]})", "Cluster endpoints is empty"},
        {R"({"current":{"id":"c1","endpoints":["e"]},"clusters":[]})", nullptr},               // no tags
        {R"({"current":{"id":"c1","endpoints":["e"],"tags":[]}})", nullptr},                   // no clusters
        {R"({"clusters":[]})", nullptr},                                                       // no current
        {R"({"current":{"id":1,"endpoints":["e"],"tags":[]},"clusters":[]})", nullptr},        // id a number
        {R"({"current":{"id":"c","endpoints":[1],"tags":[]},"clusters":[]})", nullptr},        // endpoint a number
        {R"({"current":{"id":"c","endpoints":["e"],"tags":[]},"clusters":{}})", nullptr},      // clusters an object
        {R"({"current":{"id":"c","endpoints":["e"],"tags":[]},"clusters":[{"id":"x","endpoints":[]}]})", nullptr},
        {R"([1,2])", nullptr},
        {R"({"current":)", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        if (c.runtimeError) {
            try {
                Federation::fromJson(c.document, configuration());
                ADD_FAILURE() << c.document;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.runtimeError);
            }
        } else {
            EXPECT_THROW(Federation::fromJson(c.document, configuration()), web::json::json_exception) << c.document;
        }
    }
    // "clusters" is read first, so its error is the one reported.
    EXPECT_THROW(Federation::fromJson(R"({"current":{"id":"c","endpoints":[],"tags":[]},"clusters":[{}]})",
                                      configuration()),
                 web::json::json_exception);
}

TEST(Federation, SceneReferences)
{
    Federation federation;
    federation.current.id = "cur";
    const struct {
        const char* text;
        SceneAddress expected;  // cluster id, application, account, scene id
    } cases[] = {
        {"scene:/c1/acc/app/lobby", {"c1", "app", "acc", "lobby"}},
        {"scene:/lobby", {"cur", "dapp", "dacc", "lobby"}},
        {"scene:lobby", {"cur", "dapp", "dacc", "scene:lobby"}},
        {"lobby", {"cur", "dapp", "dacc", "lobby"}},
        {"scene:/x/acc/app/", {"cur", "acc", "x", "app"}},
        {"scene://acc/app/lobby", {"cur", "app", "acc", "lobby"}},
        {"Scene:/c1/acc/app/lobby", {"cur", "dapp", "dacc", "Scene:/c1/acc/app/lobby"}},
        {"scene:/z/c1/acc/app/lobby", {"c1", "app", "acc", "lobby"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSceneAddress(c.text, federation, "dacc", "dapp"), c.expected) << c.text;
    }
}

}  // namespace
