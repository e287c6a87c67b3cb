// The social plugins' registrations: their descriptions, and the scene services a scene gets from
// its host's metadata, on real scenes of the kit's pair.
#include <gtest/gtest.h>

#include "../kit/rpc_kit.h"
#include "plugins/friends/Friends.h"
#include "plugins/gameversion/GameVersion.h"
#include "plugins/leaderboards/Leaderboards.h"
#include "plugins/profiles/Profiles.h"
#include "plugins/users/UsersApi.h"

namespace social_plugins_test {

using namespace backendkit;
using namespace Galewind;

TEST(SocialPlugins, DescribeThemselves)
{
    Users::UsersPlugin users;
    GameVersion::GameVersionPlugin version;
    Leaderboards::LeaderboardPlugin leaderboards;
    Friends::FriendsPlugin friends;
    Profiles::ProfilePlugin profiles;
    // The pointers refer to the plugins above, which outlive the list. Going through IPlugin lets
    // one loop ask five different types.
    const std::vector<std::pair<IPlugin*, PluginDescription>> cases = {
        {&users, {"Users", "1.0.0"}},
        {&version, {"GameVersion", "1.0.0"}},
        {&leaderboards, {"Leaderboard", "1.0.0"}},
        {&friends, {"Friends", "1.0.0"}},
        {&profiles, {"Profile", "1.0.0"}},
    };
    for (const auto& [plugin, expected] : cases) {
        const PluginDescription description = plugin->getDescription();
        EXPECT_EQ(description.name, expected.name);
        EXPECT_EQ(description.version, expected.version);
    }
}

// A scene whose host's metadata holds `metadata`, made with the RPC plugin and the three social plugins.
struct SocialScene : RpcSceneFixture {
    // Lays the case's metadata over that of an RPC host, replacing a value whose key is already
    // there, then builds and initializes the scene. The services are asked for only after
    // initialize, once the plugins have seen the scene.
    explicit SocialScene(const std::map<std::string, std::string>& metadata)
    {
        SceneInfosDto infos = rpcHostInfos("1.1.0");
        for (const auto& entry : metadata) {
            infos.metadata[entry.first] = entry.second;
        }
        scene = std::make_shared<Scene_Impl>(host, client, address, "token", infos, pair.a.services.scope,
                                             std::vector<IPlugin*>{&rpcPlugin, &leaderboards, &friends, &profiles});
        scene->initialize(pair.a.services.scope);
    }
    // Resolving a type that was not registered throws; turning that into null lets a case compare
    // presence with a bool.
    template <class T>
    std::shared_ptr<T> service()
    {
        try {
            return scene->dependencyResolver().resolve<T>();
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    // Looks through the scene's own routes for an exact name; a scene without routes gives false.
    bool hasRoute(const std::string& name)
    {
        for (const auto& route : scene->localRoutes()) {
            if (route->name() == name) {
                return true;
            }
        }
        return false;
    }

    // Members are built before the constructor's body runs, so the pointers given to the scene
    // there refer to finished plugins.
    Leaderboards::LeaderboardPlugin leaderboards;
    Friends::FriendsPlugin friends;
    Profiles::ProfilePlugin profiles;
};

TEST(SocialPlugins, AHostDeclaresTheServicesItsSceneGets)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> metadata;
        bool leaderboard, friends, profiles;
    };
    // A key counts only with a value that is not empty: "yes" works as well as "1", while "" gives
    // no service. The leaderboard's metadata key, "galewind.leaderboard", differs from the type
    // its scene is located by, and the third case keeps the two from being mixed up.
    const std::vector<Case> cases = {
        {"none", {}, false, false, false},
        {"leaderboard by its scene key", {{"galewind.leaderboard", "1"}}, true, false, false},
        {"not by the key it is located with", {{"galewind.plugins.leaderboards", "1"}}, false, false, false},
        {"friends, any value", {{"galewind.friends", "yes"}}, false, true, false},
        {"an empty value", {{"galewind.friends", ""}, {"galewind.profiles", ""}}, false, false, false},
        {"two services", {{"galewind.friends", "1"}, {"galewind.profiles", "1"}}, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocialScene s(c.metadata);
        const auto leaderboard = s.service<Leaderboards::details::LeaderboardService>();
        EXPECT_EQ(leaderboard != nullptr, c.leaderboard);
        // Checked only when present, since the cases without the service hold null here. The
        // service must use the scene's own RPC service, and a second resolve must return the same
        // instance, not a new one.
        if (leaderboard) {
            EXPECT_EQ(leaderboard->rpcService(), s.rpc());
            EXPECT_EQ(s.service<Leaderboards::details::LeaderboardService>(), leaderboard);
        }
        const auto friendsService = s.service<Friends::details::FriendsService>();
        EXPECT_EQ(friendsService != nullptr, c.friends);
        // The notification route comes and goes with the friends service, so a scene without the
        // key must not have it.
        EXPECT_EQ(s.hasRoute("friends.notification"), c.friends);
        if (friendsService) {
            EXPECT_EQ(s.service<Friends::details::FriendsService>(), friendsService);
        }
        const auto profileService = s.service<Profiles::details::ProfileService>();
        EXPECT_EQ(profileService != nullptr, c.profiles);
        if (profileService) {
            EXPECT_EQ(s.service<Profiles::details::ProfileService>(), profileService);
        }
    }
}

}  // namespace social_plugins_test
