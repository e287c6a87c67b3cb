// The game-session connection through the client program against the test backend: the host and a
// client linked over P2P, the host-ready wait, a watcher following the host's spectator frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using mf2test::TestBackend;

struct Player {
    Player(TestBackend& backend, const std::string& user, std::vector<std::string> options = {})
    {
        std::vector<std::string> args{"--http", backend.httpEndpoint(), "--user", user, "--gamesessions", "--spectate"};
        args.insert(args.end(), options.begin(), options.end());
        program = std::make_unique<TestBackend>(MF2_TESTCLIENT_BINARY, args, "testclient ready", dir.path());
    }
    bool signIn()
    {
        program->command("login");
        return program->waitForEvent("logged-in", {}, 10000).has_value();
    }
    std::optional<mf2test::BackendEvent> connect(const std::string& token, const std::string& how = "")
    {
        program->command("gs-connect " + token + (how.empty() ? "" : " " + how));
        return program->waitForEvent("gs-connect-done", {}, 10000);
    }

    mf2test::TempDir dir;
    std::unique_ptr<TestBackend> program;
};

std::string tokenFor(TestBackend& backend, const std::string& scene, const std::string& user)
{
    backend.command("gs-token " + scene + " " + user);
    const auto issued = backend.waitForEvent("gs-token", {{"scene", scene}, {"user", user}});
    return issued ? (*issued)["token"] : "";
}

// Disabled while a game-session scene's creation in the client program fails "Dependency not found"
// (the scene commands of the session area fail the same way).
TEST(GameSessionConnection, DISABLED_TheHostAnswersAtOnceAndTheClientWaitsForTheHostsReadyOverItsLink)
{
    TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    Player a(backend, "alice");
    Player b(backend, "bob");
    ASSERT_TRUE(a.signIn());
    ASSERT_TRUE(b.signIn());
    const std::string scene = "gamesession-roles";
    const std::string tokenA = tokenFor(backend, scene, "alice");
    const std::string tokenB = tokenFor(backend, scene, "bob");

    const auto hosted = a.connect(tokenA);
    ASSERT_TRUE(hosted);

    EXPECT_EQ((*hosted)["outcome"], "ok");
    EXPECT_EQ((*hosted)["isHost"], "1");
    EXPECT_EQ((*hosted)["endpoint"], "");
    EXPECT_EQ((*hosted)["hostData"], "alice");
    ASSERT_TRUE(a.program->waitForEvent("gs-role", {{"isHost", "1"}}));
    a.program->command("gs-show");
    const auto hostShown = a.program->waitForEvent("gs-show");
    ASSERT_TRUE(hostShown);
    EXPECT_EQ((*hostShown)["isHost"], "1");
    EXPECT_EQ((*hostShown)["hostPeer"], "");
    EXPECT_EQ((*hostShown)["scene"], scene);

    b.program->command("gs-connect " + tokenB);
    ASSERT_TRUE(b.program->waitForEvent("gs-role", {{"isHost", "0"}}, 10000));
    // Neither a ready non-host nor the host's other status ends the wait.
    backend.command("gs-update " + scene + " bob 2 - false");
    backend.command("gs-update " + scene + " alice 1 - true");
    ASSERT_TRUE(b.program->waitForEvent("gs-player", {{"user", "alice"}, {"status", "1"}}));
    EXPECT_FALSE(b.program->waitForEvent("gs-connect-done", {}, 300));
    backend.command("gs-update " + scene + " alice 2 - true");
    const auto joined = b.program->waitForEvent("gs-connect-done");
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["outcome"], "ok");
    EXPECT_EQ((*joined)["isHost"], "0");
    EXPECT_EQ((*joined)["hostData"], "alice");
    b.program->command("gs-show");
    const auto clientShown = b.program->waitForEvent("gs-show");
    ASSERT_TRUE(clientShown);
    EXPECT_EQ((*clientShown)["isHost"], "0");
    EXPECT_NE((*clientShown)["hostPeer"], "");

    // Leaving: the accessors answer no session, and a second leave completes as well.
    for (int i = 0; i < 2; ++i) {
        b.program->command("gs-disconnect");
        const auto left = b.program->waitForEvent("gs-disconnect-done");
        ASSERT_TRUE(left);
        EXPECT_EQ((*left)["outcome"], "ok");
    }
    b.program->command("gs-show");
    const auto gone = b.program->waitForEvent("gs-show");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["scene"], "");
    EXPECT_EQ((*gone)["hostPeer"], "");
    EXPECT_EQ((*gone)["isHost"], "0");
}

TEST(GameSessionConnection, DISABLED_AWatcherReceivesTheHostsFramesAfterSubscribingUntilItStops)
{
    TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    Player a(backend, "alice");
    Player w(backend, "walt");
    ASSERT_TRUE(a.signIn());
    ASSERT_TRUE(w.signIn());
    const std::string scene = "gamesession-watched";
    const auto hosted = a.connect(tokenFor(backend, scene, "alice"));
    ASSERT_TRUE(hosted);
    ASSERT_EQ((*hosted)["outcome"], "ok");
    backend.command("gs-spectator-token " + scene);
    const auto spectator = backend.waitForEvent("gs-spectator-token", {{"scene", scene}});
    ASSERT_TRUE(spectator);
    const auto watching = w.connect((*spectator)["token"]);
    ASSERT_TRUE(watching);
    ASSERT_EQ((*watching)["outcome"], "ok");
    EXPECT_EQ((*watching)["isHost"], "0");

    w.program->command("spectate-subscribe");
    const auto subscribed = w.program->waitForEvent("spectate-subscribed");
    ASSERT_TRUE(subscribed);
    EXPECT_EQ((*subscribed)["stored"], "0");
    a.program->command("spectate-send 3 7 c0ffee");
    ASSERT_TRUE(a.program->waitForEvent("spectate-done", {{"op", "send"}, {"outcome", "ok"}}));
    const auto pushed = w.program->waitForEvent("spectate-frames");
    ASSERT_TRUE(pushed);
    EXPECT_EQ((*pushed)["count"], "1");
    const std::string frame = (*pushed)["frames"];
    ASSERT_EQ(frame.rfind("3:7:c0ffee:", 0), 0u) << frame;
    EXPECT_NE(frame, "3:7:c0ffee:00000000000000000000000000000000;");

    w.program->command("spectate-get 0 5");
    const auto got = w.program->waitForEvent("spectate-got");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["lists"], "0=" + frame + "|");

    w.program->command("spectate-stop");
    ASSERT_TRUE(w.program->waitForEvent("spectate-done", {{"op", "stop"}, {"outcome", "ok"}}));
    a.program->command("spectate-send 3 8 00");
    ASSERT_TRUE(backend.waitForEvent("spectate", {{"procedure", "Spectate.SendFrames"}, {"stored", "2"}}));
    EXPECT_FALSE(w.program->waitForEvent("spectate-frames", {}, 300));
}

}  // namespace
