// Sign-in and scene access through the real client against the test backend's authenticator and
// locator.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "../kit/live_signin.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;
using backendkit::LiveClient;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using runtimetest::waitUntil;

const pplx::cancellation_token none = pplx::cancellation_token::none();

std::vector<std::string> backendArgs(std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// "" when the task succeeded within the time, else its failure's text.
template <class T>
std::string failureOf(pplx::task<T> task, int ms = 15000)
{
    if (!waitUntil([&] { return task.is_done(); }, std::chrono::milliseconds(ms))) {
        return "still running";
    }
    try {
        task.get();
        return "";
    } catch (const pplx::task_canceled&) {
        return "cancelled";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

std::string hexOf(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST(SignInThroughBackend, LoginTakesTheBackendsUserAndSendsTheClientVersion)
{
    TestBackend backend(backendArgs({}));
    LiveClient live(backend.httpEndpoint());
    ASSERT_EQ(failureOf(live.users->login()), "");
    EXPECT_EQ(live.users->userId(), "u1");
    EXPECT_EQ(live.users->username(), "u1");
    EXPECT_EQ(live.users->authentications(), (std::map<std::string, std::string>{{"test", "u1"}}));
    EXPECT_EQ(live.users->currentState().state, 2);
    EXPECT_EQ(live.seenStates(), (std::vector<int>{1, 1, 2}));
    const auto login = backend.waitForEvent("login", {{"client", "1"}});
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["outcome"], "accepted");
    EXPECT_EQ((*login)["bytes"].substr(0, 2), "92");
    EXPECT_NE((*login)["bytes"].find(hexOf("gameVersion.clientVersion")), std::string::npos);
}

// With a users file the "user" of a test login picks the user; the login mode changes live.
TEST(SignInThroughBackend, UsersFileNamesTheUserAndTheLoginModeChangesLive)
{
    mf2test::TempDir folder;
    const std::string users = folder.path() + "/users.json";
    std::ofstream(users) << R"([{"id": "alice", "name": "Alice A", "extra": {"kept": true}}, {"id": "bob", "name": "Bob"}])";
    TestBackend backend(backendArgs({"--users", users}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();

    LiveClient alice(backend.httpEndpoint(), {"alice"});
    ASSERT_EQ(failureOf(alice.users->login()), "");
    EXPECT_EQ(alice.users->userId(), "alice");
    EXPECT_EQ(alice.users->username(), "Alice A");
    EXPECT_EQ(alice.users->authentications(), (std::map<std::string, std::string>{{"test", "alice"}}));

    LiveClient carol(backend.httpEndpoint(), {"carol"});
    EXPECT_EQ(failureOf(carol.users->login()), "Login failed : unknown user");
    EXPECT_EQ(carol.users->currentState().state, 0);

    backend.command("login-mode refuse:closed for repairs");
    backend.command("login-mode sometimes");
    const auto bad = backend.waitForEvent("error", {{"command", "login-mode sometimes"}});
    ASSERT_TRUE(bad);
    EXPECT_NE((*bad)["message"].find("usage: login-mode"), std::string::npos);
    LiveClient bob(backend.httpEndpoint(), {"bob"});
    EXPECT_EQ(failureOf(bob.users->login()), "Login failed : closed for repairs");
    EXPECT_EQ(bob.users->lastError(), "Login failed : closed for repairs");

    backend.command("login-mode accept");
    backend.command("clock");  // commands run in order: the mode is set once the clock is out
    ASSERT_TRUE(backend.waitForEvent("clock"));
    ASSERT_EQ(failureOf(bob.users->login()), "");
    EXPECT_EQ(bob.users->userId(), "bob");
}

// The locator names the scene of a known service type in either token form; the client connects it.
TEST(SignInThroughBackend, LocatorTokensConnectTheServiceScene)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json token" : "raw token");
        std::vector<std::string> extra = {"--service", "galewind.profiles=profiles"};
        if (json) {
            extra.push_back("--locator-json");
        }
        TestBackend backend(backendArgs(extra));
        LiveClient live(backend.httpEndpoint());
        ASSERT_EQ(failureOf(live.users->login()), "");
        auto token = live.users->getSceneConnectionToken("galewind.profiles", "", none);
        ASSERT_EQ(failureOf(token), "");
        EXPECT_EQ(token.get().front() == '{', json);
        auto scene = live.users->getSceneForService("galewind.profiles", "", none);
        ASSERT_EQ(failureOf(scene), "");
        EXPECT_EQ(scene.get()->id(), "profiles");
        const auto locate = backend.waitForEvent("locate", {{"type", "galewind.profiles"}});
        ASSERT_TRUE(locate);
        EXPECT_EQ((*locate)["scene"], "profiles");
        EXPECT_EQ((*locate)["name"], "");
        EXPECT_TRUE(backend.waitForEvent("scene-connect", {{"sceneId", "profiles"}}));

        EXPECT_EQ(failureOf(live.users->getSceneForService("galewind.nothing", "", none)),
                  "No scene for service type 'galewind.nothing'");
    }
}

}  // namespace
