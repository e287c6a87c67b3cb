// The services' scenes through the locator, and the game-version plugin's updates, through the
// real client against the test backend.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../kit/cancellation.h"
#include "../core/runtime_test_helpers.h"
#include "../kit/live_signin.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;
using backendkit::LiveClient;
using mf2test::TestBackend;
using backendkit::failureOf;
using runtimetest::LogLine;
using runtimetest::waitUntil;

using backendkit::none;

// "level category: message [data]" of each line of the category.
std::vector<std::string> linesOf(const LiveClient& live, const std::string& category)
{
    // Turns one category of the captured log into plain strings, so a test can compare the whole
    // list, order included, with one assertion.
    std::vector<std::string> lines;
    for (const LogLine& line : live.logger->lines()) {
        if (line.category == category) {
            // The level is printed as its number and the data only when there is some: level 3
            // with message "m" gives "3 m", and with data "d" gives "3 m [d]".
            lines.push_back(std::to_string(static_cast<int>(line.level)) + " " + line.message +
                            (line.data.empty() ? "" : " [" + line.data + "]"));
        }
    }
    return lines;
}

TEST(SceneAccessThroughBackend, TheLocatorsAnswersAreLoggedAndPassedOn)
{
    TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--service", "galewind.profiles=profiles"});
    LiveClient live(backend.httpEndpoint());

    // Asking before login fails in the client and must leave nothing in this log category, so the
    // exact list compared further down starts with the first call made after the login.
    EXPECT_EQ(failureOf(live.users->getSceneConnectionToken("galewind.profiles", "", none)),
              "Authenticator disconnected. Call login before using the UsersApi.");
    EXPECT_TRUE(linesOf(live, "authentication").empty());

    ASSERT_EQ(failureOf(live.users->login()), "");
    ASSERT_EQ(failureOf(live.users->getSceneForService("galewind.profiles", "", none)), "");
    const std::string unknown = "No scene for service type 'galewind.nothing'";
    EXPECT_EQ(failureOf(live.users->getSceneForService("galewind.nothing", "", none)), unknown);
    // The scene name passed is empty, so the messages end in blanks, and linesOf puts one more
    // before the bracket. The fifth line therefore has three blanks there and the sixth has two.
    // The text of the locator's failure must reach both the log data and the caller unchanged.
    EXPECT_EQ(linesOf(live, "authentication"),
              (std::vector<std::string>{
                  "3 Getting token for galewind.profiles and name  ",
                  "3 Got token for galewind.profiles and name  ",
                  "3 Retrieved scene connection token for service type galewind.profiles and name  ",
                  "3 Getting token for galewind.nothing and name  ",
                  "1 Failed getting token for galewind.nothing and name   [" + unknown + "]",
                  "1 Failed to get scene connection token for service type galewind.nothing and name  [" + unknown + "]",
              }));
    // The locator was asked only after the sign-in, once per call.
    const auto first = backend.waitForEvent("locate");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "galewind.profiles");
    // This wait gives the next locate event, the one for the unknown type; its empty scene is how
    // the backend reports that nothing matched.
    const auto second = backend.waitForEvent("locate");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["scene"], "");
}

TEST(SceneAccessThroughBackend, TheGameVersionComesFromTheFirstSceneThatCarriesThePlugin)
{
    mf2test::TempDir folder;
    const std::string scenes = folder.path() + "/scenes.json";
    // The stream is a temporary that is closed at the end of this statement, so the scenes file is
    // complete on disk before the backend is started with its path.
    std::ofstream(scenes) << R"({"versioned": {"metadata": {"galewind.gameVersion": "1"}}})";
    TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--scenes", scenes});
    LiveClient live(backend.httpEndpoint());
    // The API is resolved and subscribed to before login, so that no update can come before the
    // callback is in place.
    auto versions = live.client->dependencyResolver().resolve<GameVersion::GameVersionApi>();
    std::vector<std::string> fired;
    std::mutex mutex;
    auto subscription = versions->gameVersionUpdated.subscribe([&](std::string version) {
        // The callback may run on another thread than the test, so both sides take the mutex
        // before touching `fired`.
        std::lock_guard<std::mutex> lock(mutex);
        fired.push_back(version);
    });
    ASSERT_EQ(failureOf(live.users->login()), "");
    const auto connected = backend.waitForEvent("scene-connect", {{"sceneId", "authenticator"}});
    ASSERT_TRUE(connected);
    EXPECT_EQ(versions->gameVersion(), "unknown");
    // The update is addressed by the handle of the authenticator scene, taken from the connect
    // event, and its payload is given as hex text. Until it arrives the version reads "unknown".
    backend.command("scene-send 1 " + (*connected)["handle"] + " gameVersion.update a5312e322e33");
    ASSERT_TRUE(waitUntil([&] { return versions->gameVersion() == "1.2.3"; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // One entry only: the initial "unknown" is not handed to subscribers, just the update.
        EXPECT_EQ(fired, (std::vector<std::string>{"1.2.3"}));
    }

    // The scenes file gives this scene the plugin's metadata too, so it would qualify by itself;
    // it is passed over because the authenticator scene came first and still holds the plugin.
    auto second = live.client->connectToPublicScene("versioned", [](std::shared_ptr<Scene>) {}, none);
    ASSERT_EQ(failureOf(second), "");
    EXPECT_EQ(linesOf(live, "GameVersionApi::sceneCreated"),
              (std::vector<std::string>{"2 GameVersion supports only a single scene. Current scene: authenticator, "
                                        "new scene: versioned. Ignoring the new scene."}));
    const auto declared = backend.waitForEvent("scene-connect", {{"sceneId", "versioned"}});
    ASSERT_TRUE(declared);
    // The ignored scene must not even declare the update route, so the refusal shows in what the
    // client sent and not just in its log.
    EXPECT_EQ((*declared)["routes"].find("gameVersion.update"), std::string::npos);
}

}  // namespace
