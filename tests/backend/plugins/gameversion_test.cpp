// The game-version check: the version named by a refusal, the version added to every login, and
// the updates of the one scene that carries the service, through a real scene on the kit's pair.
#include <gtest/gtest.h>

#include <atomic>

#include "../kit/scene_kit.h"
#include "plugins/gameversion/GameVersion.h"

namespace {

using namespace backendkit;
using namespace Galewind;
using namespace Galewind::GameVersion;

// The verdict word is matched with its exact case. The result tells three things apart: no verdict
// (nullopt), a verdict that names no version (empty text), and a verdict with a version.
TEST(GameVersionVerdict, TheExpectedVersionIsTheFirstServerVersionAfterTheFirstVerdict)
{
    struct Case {
        const char* failure;
        std::optional<std::string> version;
    };
    // The search for serverVersion starts after the verdict, so "x?serverVersion=9
    // badGameVersion?serverVersion=4" gives 4, not 9. The value runs to the next ampersand or to
    // the end of the text, spaces included, and other parameters may come before it.
    const std::vector<Case> cases = {
        {"badGameVersion?serverVersion=2.0.0.0", "2.0.0.0"},
        {"Login failed : badGameVersion?serverVersion=2.0.0.0", "2.0.0.0"},
        {"badGameVersion", ""},
        {"badGameVersion?other=1", ""},
        {"badGameVersion?serverVersion=", ""},
        {"badGameVersion?serverVersion=3.1&region=eu", "3.1"},
        {"badGameVersion?region=eu&serverVersion=3.2", "3.2"},
        {"x?serverVersion=9 badGameVersion", ""},
        {"x?serverVersion=9 badGameVersion?serverVersion=4", "4"},
        {"badGameVersion?serverVersion=5&x badGameVersion?serverVersion=6", "5"},
        {"badGameVersion?serverVersion=5 runs to the end", "5 runs to the end"},
        {"badGameVersion then?a=b&serverVersion=7&", "7"},
        {"BadGameVersion?serverVersion=8", std::nullopt},
        {"badgameversion?serverVersion=8", std::nullopt},
        {"", std::nullopt},
        {"nope", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(expectedVersionOf(c.failure), c.version);
    }
    // The version is quoted even when it is empty, so a verdict that named none still gives a
    // complete message.
    EXPECT_STREQ(BadVersionException("2.0.0.0").what(), "Bad client version: the server expected '2.0.0.0'");
    EXPECT_STREQ(BadVersionException("").what(), "Bad client version: the server expected ''");
}

TEST(GameVersionAuthHandler, AddsTheConfiguredVersionAndTurnsAVerdictIntoBadVersion)
{
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        const char* logged;
    };
    // An empty version counts as configured: it is sent and logged like any other. Only a missing
    // entry brings the warning.
    const std::vector<Case> cases = {
        {"set", "1.0.0.0", "'gameVersion.clientVersion' is set to '1.0.0.0'"},
        {"empty", "", "'gameVersion.clientVersion' is set to ''"},
        {"absent", std::nullopt,
         "Entry 'gameVersion.clientVersion' was not found in Configuration::additionalParameters. You should set "
         "this value to the game client's version if server - side version checking is enabled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = Configuration::create("", "acc", "app", "5.0.2");
        auto logger = std::make_shared<runtimetest::CapturingLogger>();
        configuration->logger = logger;
        // For the absent case the key is left out altogether, because storing an empty text would
        // make it the empty case.
        if (c.configured) {
            configuration->additionalParameters[clientVersionKey] = *c.configured;
        }
        detail::AuthEventHandler handler(configuration);
        auto parameters = std::make_shared<Users::AuthParameters>();
        // A value already in place shows which path ran: a configured version must overwrite it,
        // and a missing one must leave it as "old".
        parameters->parameters[clientVersionKey] = "old";
        Users::CredentialsContext context{parameters};
        pplx::task<void> done = handler.retrieveCredentials(context);
        // The handler has nothing to wait for, so its task is complete on return and the
        // parameters can be checked without pumping.
        EXPECT_TRUE(done.is_done());
        EXPECT_EQ(parameters->parameters.at(clientVersionKey), c.configured ? *c.configured : "old");
        ASSERT_EQ(logger->lines().size(), 1u);
        EXPECT_EQ(logger->lines()[0].message, c.logged);
        EXPECT_EQ(logger->lines()[0].level, c.configured ? LogLevel::Trace : LogLevel::Warn);
        EXPECT_EQ(logger->lines()[0].category, "GameVersion");
    }

    detail::AuthEventHandler handler(Configuration::create("", "acc", "app", "5.0.2"));
    // The context starts with no exception. The handler reports a verdict by storing one there,
    // and for any other failure, such as "nope" below, leaves it null.
    Users::LoginFailedContext refused{"Login failed : badGameVersion?serverVersion=2.0.0.0", nullptr};
    handler.onLoginFailed(refused);
    ASSERT_TRUE(refused.exception);
    // An exception_ptr cannot be inspected directly, so it is rethrown. An exception of another
    // type would escape this catch and fail the test.
    try {
        std::rethrow_exception(refused.exception);
    } catch (const BadVersionException& e) {
        EXPECT_EQ(e.serverVersion(), "2.0.0.0");
    }
    Users::LoginFailedContext other{"Login failed : nope", nullptr};
    handler.onLoginFailed(other);
    EXPECT_FALSE(other.exception);
}

// A client scope with the plugin's registrations over the kit's end a, and scenes that carry it.
struct GameVersionScenes {
    GameVersionScenes()
    {
        // A child scope of the kit's client scope: the plugin's registrations are added on top,
        // and the kit's own services still resolve through it.
        clientScope = f.pair.a.services.scope.beginLifetimeScope(
            [this](ContainerBuilder& builder) { plugin.registerClientDependencies(builder); });
    }
    // Makes and initializes a scene but does not connect it. The plugin's routes are therefore in
    // place when this returns, and the connection stays a separate step. An empty declared value
    // is stored too and counts as no declaration.
    std::shared_ptr<Scene_Impl> scene(const std::string& id, const std::string& declared)
    {
        SceneInfosDto infos;
        infos.metadata["galewind.gameVersion"] = declared;
        auto made = std::make_shared<Scene_Impl>(f.host, f.client, SceneAddress{"cluster", "app", "acc", id}, "token",
                                                 infos, clientScope, std::vector<IPlugin*>{&plugin});
        made->initialize(clientScope);
        return made;
    }
    // Follows the order of a real connection: Connecting, then the handles assigned by the host,
    // then registration for incoming packets, and last Connected. The plugin's routes must exist
    // before this, since a connected scene accepts no new ones.
    void connect(const std::shared_ptr<Scene_Impl>& scene)
    {
        // The state change can need the dispatcher to finish, so it is pumped until done; get()
        // then rethrows a failure instead of losing it.
        auto apply = [&](ConnectionState::State state) {
            pplx::task<void> change = scene->setConnectionState({state, ""}, true);
            f.pumpUntil([&] { return change.is_done(); });
            change.get();
        };
        apply(ConnectionState::Connecting);
        ConnectionResult result;
        // This handle is the first byte of each packet the tests send, and the numbers mapped
        // below are the route bytes: 7 for the game version, 8 for the server version.
        result.sceneHandle = 142;
        result.routeMappings = {{"gameVersion.update", 7}, {"serverVersion.update", 8}};
        scene->completeConnectionInitialization(result);
        f.pair.a.services.scenes->addScene(f.host, scene);
        apply(ConnectionState::Connected);
    }
    // The host sends one text on a route handle.
    void send(uint8_t route, const std::string& text)
    {
        msgpack::sbuffer buffer;
        msgpack::pack(buffer, text);
        std::vector<uint8_t> bytes{142, route, 0};
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + buffer.size());
        // A fatal assertion leaves just this helper, so the calling test carries on after a
        // failure here.
        ASSERT_TRUE(f.fromHost(bytes));
    }

    SceneFixture f;
    GameVersionPlugin plugin;
    // Declared last so that it is destroyed first, while the plugin that filled it and the kit's
    // parent scope still exist.
    DependencyScope clientScope;
};

TEST(GameVersionScene, AnUpdateChangesTheVersionOnceAndASecondSceneIsIgnored)
{
    GameVersionScenes g;
    auto api = g.clientScope.resolve<GameVersionApi>();
    EXPECT_EQ(api, g.clientScope.resolve<GameVersionApi>());
    EXPECT_EQ(api->gameVersion(), "unknown");
    std::vector<std::string> games;
    std::vector<std::string> servers;
    auto gameSubscription = api->gameVersionUpdated.subscribe([&](std::string v) { games.push_back(v); });
    auto serverSubscription = api->serverVersionUpdated.subscribe([&](std::string v) { servers.push_back(v); });

    auto first = g.scene("versions", "1");
    ASSERT_EQ(first->localRoutes().size(), 2u);
    auto second = g.scene("other", "1");
    EXPECT_TRUE(second->localRoutes().empty());
    // Read right after the second scene was made and before anything connects, so that the refusal
    // is still the last line logged.
    const auto warns = g.f.logger()->lines();
    ASSERT_FALSE(warns.empty());
    EXPECT_EQ(warns.back().category, "GameVersionApi::sceneCreated");
    EXPECT_EQ(warns.back().message,
              "GameVersion supports only a single scene. Current scene: versions, new scene: other. Ignoring the new scene.");

    g.connect(first);
    // The server version goes first to show that the two are separate: its event fires while the
    // game version stays "unknown".
    g.send(8, "7.1.0");
    ASSERT_TRUE(g.f.pumpUntil([&] { return servers.size() == 1; }));
    EXPECT_EQ(servers[0], "7.1.0");
    EXPECT_EQ(api->gameVersion(), "unknown");
    g.send(7, "1.2.3.4");
    ASSERT_TRUE(g.f.pumpUntil([&] { return games.size() == 1; }));
    // Nothing more arrives however long the dispatcher runs.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // The condition looks only at the clock, so the dispatcher keeps running for 200 milliseconds
    // and a repeated event would show up as a second entry in games.
    g.f.pumpUntil([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_EQ(games, std::vector<std::string>{"1.2.3.4"});
    EXPECT_EQ(api->gameVersion(), "1.2.3.4");

    // Once the first scene object is gone, a new one is taken.
    first.reset();
    second.reset();
    auto third = g.scene("third", "1");
    EXPECT_EQ(third->localRoutes().size(), 2u);
}

TEST(GameVersionScene, ItsRoutesAcceptTheHostOnlyAndOnlyBeforeTheSceneConnects)
{
    GameVersionScenes g;
    auto first = g.scene("versions", "1");
    // Both routes are handled on the dispatcher, which is why the tests must pump before an update
    // can be seen.
    for (const auto& route : first->localRoutes()) {
        EXPECT_EQ(route->filter(), MessageOriginFilter::Host);
        EXPECT_TRUE(route->metadata().empty());
        EXPECT_EQ(route->dispatchMode(), DispatchMode::ActionDispatcher);
    }
    g.connect(first);
    try {
        first->addRoute("late", [](std::shared_ptr<ScenePacket>) {}, MessageOriginFilter::Host, {});
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "You have to add routes on a scene in disconnected state.");
    }
    // A payload that is no text is dropped; nothing changes.
    auto api = g.clientScope.resolve<GameVersionApi>();
    std::atomic<int> fired{0};
    auto subscription = api->gameVersionUpdated.subscribe([&](std::string) { ++fired; });
    // The payload 0x05 is the msgpack integer 5, sent on the game version's route where a string
    // is expected.
    ASSERT_TRUE(g.f.fromHost({142, 7, 0, 0x05}));
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    g.f.pumpUntil([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(api->gameVersion(), "unknown");
}

TEST(GameVersionScene, OnlyADeclaringSceneGetsTheServiceAndTheHandlerIsNewOnEachResolve)
{
    GameVersionScenes g;
    // The metadata key is present here with an empty value, and that is treated as not declaring
    // the service: no routes are added and the service cannot be resolved.
    auto undeclared = g.scene("plain", "");
    EXPECT_TRUE(undeclared->localRoutes().empty());
    EXPECT_ANY_THROW(undeclared->dependencyResolver().resolve<detail::GameVersionService>());
    auto declared = g.scene("declared", "yes");
    // Within one scene the service is shared, so both resolves must give the same object.
    EXPECT_EQ(declared->dependencyResolver().resolve<detail::GameVersionService>(),
              declared->dependencyResolver().resolve<detail::GameVersionService>());
    const auto handlers = g.clientScope.resolveAll<Users::IAuthenticationEventHandler>();
    ASSERT_EQ(handlers.size(), 1u);
    // Unlike GameVersionApi, which the client scope shares, the login handler is built anew for
    // each resolve, so it must not be relied on to keep state between logins.
    EXPECT_NE(handlers[0], g.clientScope.resolve<Users::IAuthenticationEventHandler>());
    EXPECT_EQ(g.plugin.getDescription().name, "GameVersion");
    EXPECT_EQ(g.plugin.getDescription().version, "1.0.0");
}

}  // namespace
