// The signed-in connection after its scene or link goes, and sign-out, through the real client
// against the test backend's authenticator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "../kit/live_signin.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;
using backendkit::LiveClient;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using backendkit::failureOf;
using backendkit::backendArgs;
using runtimetest::waitUntil;

int loginsIn(TestBackend& backend)
{
    int logins = 0;
    for (const std::string& line : backend.takeLines()) {
        const auto event = mf2test::parseBackendEvent(line);
        logins += event && (*event)["event"] == "login" ? 1 : 0;
    }
    return logins;
}

// A client signed in; `handle` is its authenticator scene's handle on the link.
struct SignedIn {
    explicit SignedIn(std::vector<std::string> args = {}) : backend(backendArgs(std::move(args))), live(backend.httpEndpoint())
    {
        signedIn = live.users->login();
        const auto connected = backend.waitForEvent("scene-connect", {{"sceneId", "authenticator"}}, 10000);
        handle = connected ? (*connected)["handle"] : "";
    }
    bool ready() { return !handle.empty() && signedIn.wait() == pplx::completed && live.users->currentState().state == 2; }
    bool endsAt(int state)
    {
        return waitUntil([&] { return live.users->currentState().state == state; }, std::chrono::milliseconds(5000));
    }

    TestBackend backend;
    LiveClient live;
    pplx::task<void> signedIn;
    std::string handle;
};

// Each final reason ends the sign-in: 3 then 0 with the reason, the link closed, no new login.
TEST(ReconnectionThroughBackend, AFinalReasonEndsTheSignInAndTheLink)
{
    const std::vector<std::string> reasons = {"User connected elsewhere", "Authentication failed",
                                              "auth.login.new_connection"};
    std::vector<std::unique_ptr<SignedIn>> worlds;
    for (const std::string& reason : reasons) {
        worlds.push_back(std::make_unique<SignedIn>());
        ASSERT_TRUE(worlds.back()->ready()) << reason;
        worlds.back()->backend.command("leave 1 " + worlds.back()->handle + " " + reason);
    }
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        SCOPED_TRACE(reasons[i]);
        SignedIn& world = *worlds[i];
        ASSERT_TRUE(world.endsAt(0));
        EXPECT_EQ(world.live.users->lastError(), reasons[i]);
        EXPECT_EQ(world.live.users->currentState().reason, reasons[i]);
        EXPECT_EQ(world.live.seenStates(), (std::vector<int>{1, 1, 2, 3, 0}));
        EXPECT_TRUE(world.backend.waitForEvent("closed", {{"client", "1"}}));
        loginsIn(world.backend);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_EQ(loginsIn(worlds[i]->backend), 0) << reasons[i];
        EXPECT_EQ(worlds[i]->live.users->currentState().state, 0) << reasons[i];
    }
}

// A passing loss is restored: a lost link signs in again on a new one; the application's
// callback may decline.
TEST(ReconnectionThroughBackend, ALostLinkIsSignedInAgainUnlessTheCallbackDeclines)
{
    {
        SignedIn world;
        ASSERT_TRUE(world.ready());
        world.backend.command("close 1");
        ASSERT_TRUE(world.backend.waitForEvent("opened", {{"client", "2"}}, 10000));
        ASSERT_TRUE(world.backend.waitForEvent("login", {{"client", "2"}}, 10000));
        ASSERT_TRUE(waitUntil([&] { return world.live.seenStates().size() >= 5 && world.live.users->currentState().state == 2; },
                              std::chrono::milliseconds(5000)));
        const auto states = world.live.seenStates();
        EXPECT_EQ(std::count(states.begin(), states.end(), 0), 0);
        EXPECT_EQ(std::count(states.begin(), states.end(), 5), 1);
        EXPECT_EQ(states.back(), 2);
        EXPECT_EQ(world.live.users->userId(), "u2");
    }
    {
        SignedIn world;
        std::vector<std::string> asked;
        std::mutex mutex;
        world.live.users->reconnectionCallback = [&](const std::string& reason) {
            std::lock_guard<std::mutex> lock(mutex);
            asked.push_back(reason);
            return false;
        };
        ASSERT_TRUE(world.ready());
        world.backend.command("leave 1 " + world.handle + " maintenance");
        ASSERT_TRUE(world.endsAt(0));
        EXPECT_EQ(world.live.seenStates(), (std::vector<int>{1, 1, 2, 3, 0}));
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(asked, (std::vector<std::string>{"maintenance"}));
    }
}

// Sign-out leaves the scene (the client's 135), ends at 0 and signs in no more; the client's own
// disconnection signs out first.
TEST(ReconnectionThroughBackend, LogoutAndTheClientsDisconnectionLeaveTheSceneForGood)
{
    {
        SignedIn world;
        ASSERT_TRUE(world.ready());
        EXPECT_EQ(failureOf(world.live.users->logout()), "");
        EXPECT_TRUE(world.backend.waitForEvent("scene-leave", {{"handle", world.handle}, {"by", "client"}}));
        ASSERT_TRUE(world.endsAt(0));
        EXPECT_EQ(world.live.seenStates(), (std::vector<int>{1, 1, 2, 3, 0}));
    }
    {
        SignedIn world;
        ASSERT_TRUE(world.ready());
        EXPECT_EQ(failureOf(world.live.client->disconnect(pplx::cancellation_token::none())), "");
        ASSERT_TRUE(world.endsAt(0));
        EXPECT_EQ(world.live.seenStates(), (std::vector<int>{1, 1, 2, 3, 0}));
        loginsIn(world.backend);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(loginsIn(world.backend), 0);
    }
}

// A sign-in asked while the sign-out still leaves the old scene (the server answers its 135 late)
// is a new one: it logs in again, its first service call works, and the old scene's end changes
// nothing of it.
TEST(ReconnectionThroughBackend, ALoginRightAfterALogoutSignsInAgain)
{
    SignedIn world;
    ASSERT_TRUE(world.ready());
    ASSERT_TRUE(world.backend.commandInForce("leave-delay 500"));
    loginsIn(world.backend);
    auto logout = world.live.users->logout();
    EXPECT_EQ(failureOf(world.live.users->login()), "");
    EXPECT_EQ(failureOf(world.live.users->getSceneConnectionToken("galewind.friends", "", pplx::cancellation_token::none())),
              "");
    EXPECT_EQ(failureOf(logout), "");
    EXPECT_EQ(loginsIn(world.backend), 1);
    // The old scene's disconnection has come by now; the new sign-in stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(world.live.users->currentState().state, 2);
    EXPECT_EQ(world.live.seenStates(), (std::vector<int>{1, 1, 2, 3, 1, 1, 2}));
}

// A sign-out while the scene is still being reached: the attempt fails before its login call and
// is not retried.
TEST(ReconnectionThroughBackend, LogoutDuringTheSignInFailsItsAttemptUnretried)
{
    TestBackend backend(backendArgs({"--http", "/acc/app/scenes/authenticator/token=delay:1000"}));
    LiveClient live(backend.httpEndpoint());
    auto login = live.users->login();
    ASSERT_TRUE(backend.waitForEvent("http", {{"path", "/acc/app/scenes/authenticator/token"}}));
    auto logout = live.users->logout();
    EXPECT_EQ(failureOf(login), "Auto recconnection is disabled please login before");
    EXPECT_EQ(failureOf(logout), "");
    EXPECT_TRUE(waitUntil([&] { return live.users->currentState().state == 0; }, std::chrono::milliseconds(3000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(loginsIn(backend), 0);
    EXPECT_EQ(live.logger->count("Login failed with recoverable error"), 0);
}

}  // namespace
