// The RPC plugin: which scenes get a service and the reply routes, their order against the
// service plugins, and the one service per scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../kit/rpc_kit.h"

namespace rpc_plugin_test {

using namespace backendkit;
using namespace Galewind;

// Initializes scenes built with different version strings and checks what the RPC plugin left on
// each: its reply routes and a resolvable service, or neither. The names listed here are the full
// set an enabled scene holds before a service plugin adds its own. Route names are compared in
// sorted order, so the order of registration doesn't matter. The remaining tests cover two scenes
// side by side, the plugin's description and a disconnection without the service.
const std::vector<std::string> replyRoutes = {"galewind.rpc.next", "galewind.rpc.cancel", "galewind.rpc.error",
                                              "galewind.rpc.completed"};

// The result is sorted, so a list compared with it must be sorted too.
std::vector<std::string> routeNames(Scene& scene)
{
    std::vector<std::string> names;
    for (const auto& route : scene.localRoutes()) {
        names.push_back(route->name());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RpcPlugin, OnlyTheExactVersionGivesAServiceAndTheReplyRoutes)
{
    struct VersionCase {
        const char* name;
        std::string version;  // "" leaves the key out
        bool enabled;
    };
    // Only the first entry enables the plugin; the trailing blank shows that the version is
    // compared without trimming.
    const std::vector<VersionCase> cases = {
        {"1.1.0", "1.1.0", true},
        {"a trailing blank", "1.1.0 ", false},
        {"an older version", "1.0.0", false},
        {"no key", "", false},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        RpcSceneFixture f(c.version);
        std::vector<std::string> seenByServicePlugin;
        // The hook must be set before initialize, which runs it. It takes the names before adding
        // its own route, so "service.route" is not among them.
        f.pluginA.onCreated = [&](std::shared_ptr<Scene> scene) {
            seenByServicePlugin = routeNames(*scene);
            scene->addRoute("service.route", [](std::shared_ptr<ScenePacket>) {});
        };
        f.scene->initialize(f.pair.a.services.scope);
        std::vector<std::string> expected = c.enabled ? replyRoutes : std::vector<std::string>{};
        std::sort(expected.begin(), expected.end());
        // The reply routes exist before any service plugin's sceneCreated runs.
        EXPECT_EQ(seenByServicePlugin, expected);
        if (c.enabled) {
            auto service = f.rpc();
            ASSERT_NE(service, nullptr);
            // Resolving twice must give the same pointer, not a new service for each resolve.
            EXPECT_EQ(f.rpc(), service);
            for (const auto& route : f.scene->localRoutes()) {
                // The hook added this route with default options, so the checks for reply routes
                // don't apply to it.
                if (route->name() != "service.route") {
                    EXPECT_EQ(route->dispatchMode(), DispatchMode::Immediate) << route->name();
                    EXPECT_EQ(route->filter(), MessageOriginFilter::Host);
                    EXPECT_TRUE(route->metadata().empty());
                }
            }
        } else {
            try {
                f.rpc();
                ADD_FAILURE() << "resolved";
            } catch (const DependencyResolutionException& e) {
                EXPECT_STREQ(e.what(), "Dependency not found");
            }
        }
    }
}

TEST(RpcPlugin, EachSceneHasItsOwnService)
{
    RpcSceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    // This scene shares the host, client and parent scope with the fixture's scene, so a service
    // registered in one of those would show up as the same pointer in both.
    auto other = std::make_shared<Scene_Impl>(f.host, f.client, SceneAddress{"cluster", "app", "acc", "other"}, "token",
                                              rpcHostInfos("1.1.0"), f.pair.a.services.scope,
                                              std::vector<IPlugin*>{&f.rpcPlugin});
    other->initialize(f.pair.a.services.scope);
    auto mine = f.rpc();
    auto theirs = other->dependencyResolver().resolve<RpcService>();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(other->dependencyResolver().resolve<RpcService>(), theirs);
}

TEST(RpcPlugin, TheDescription)
{
    RpcPlugin plugin;
    EXPECT_EQ(plugin.getDescription().displayText(), "RPC(1.0.0)");
}

TEST(RpcPlugin, ADisconnectionOfASceneWithoutRpcIsLeftAlone)
{
    RpcSceneFixture f("1.0.0");
    f.scene->initialize(f.pair.a.services.scope);
    ConnectionResult result;
    result.sceneHandle = 142;
    f.connectWith(result);
    f.apply(ConnectionState::Disconnecting);
    f.apply(ConnectionState::Disconnected, "timeout");
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, ConnectionState::Disconnected);
    auto hooks = f.hooks->taken();
    // The hook line includes the reason, which shows that the disconnection reached the service
    // plugin complete even though no RPC service exists.
    EXPECT_NE(std::find(hooks.begin(), hooks.end(), "A:disconnected(timeout)"), hooks.end());
}

}  // namespace rpc_plugin_test
