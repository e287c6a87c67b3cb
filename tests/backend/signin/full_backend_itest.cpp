// Signing in against a backend that holds as many links as it takes: the client programs beyond
// them are refused at once with the reason, and a freed link takes the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../kit/live_signin.h"
#include "../kit/raw_peer.h"
#include "support/build_paths.h"
#include "support/test_backend.h"
#include "support/test_support.h"

// A named namespace: the test files are compiled in batches.
namespace fullbackend {

using backendkit::backendArgs;
using mf2test::TestBackend;
using Clock = std::chrono::steady_clock;

const char* const fullReason = "no free incoming connections";

// A client program with a test credential handler for `user`.
struct Player {
    Player(TestBackend& backend, const std::string& user)
    {
        program = std::make_unique<TestBackend>(
            mf2build::testclient_binary, std::vector<std::string>{"--http", backend.httpEndpoint(), "--user", user},
            "testclient ready", dir.path());
    }
    // The sign-in's end within the time: "ok", the failure's message, or "none".
    std::string signInOutcome(int timeoutMs)
    {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            const auto event = program->nextEvent(static_cast<int>(left.count()) + 1);
            if (!event) {
                break;
            }
            if ((*event)["event"] == "logged-in") {
                return "ok";
            }
            if ((*event)["event"] == "failed" && (*event)["command"] == "login") {
                return (*event)["message"];
            }
        }
        return "none";
    }
    std::string signIn(int timeoutMs = 20000)
    {
        program->command("login");
        return signInOutcome(timeoutMs);
    }

    mf2test::TempDir dir;
    std::unique_ptr<TestBackend> program;
};

bool refusedAsFull(const std::string& outcome)
{
    return outcome.find(fullReason) != std::string::npos;
}

TEST(FullBackend, RefusesTheSignInBeyondItsLinksAtOnceWithTheReasonAndTakesOneWhenALinkFrees)
{
    TestBackend backend(backendArgs({"--max-clients", "2"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    Player first(backend, "alice");
    Player second(backend, "bob");
    ASSERT_EQ(first.signIn(), "ok");
    ASSERT_EQ(second.signIn(), "ok");

    Player third(backend, "carol");
    backend.takeLines();
    const Clock::time_point asked = Clock::now();
    const std::string refused = third.signIn(8000);
    EXPECT_TRUE(refusedAsFull(refused)) << refused;
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
    // The sign-in is over: no further attempt, the state says why.
    EXPECT_FALSE(backend.waitForEvent("opened", {}, 2500));
    third.program->command("state");
    const auto state = third.program->waitForEvent("state");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"], "0");
    EXPECT_TRUE(refusedAsFull((*state)["lastError"])) << (*state)["lastError"];

    // One leaves: a new program gets in, and so does the refused one on its next sign-in; the
    // backend is then full again.
    first.program->command("client-disconnect");
    ASSERT_TRUE(backend.waitForEvent("closed", {{"client", "1"}}, 10000));
    Player fourth(backend, "dave");
    EXPECT_EQ(fourth.signIn(), "ok");
    EXPECT_TRUE(refusedAsFull(third.signIn(8000)));
    second.program->command("client-disconnect");
    ASSERT_TRUE(backend.waitForEvent("closed", {{"client", "2"}}, 10000));
    EXPECT_EQ(third.signIn(), "ok");
}

// A signed-in client whose link is lost while another takes the last free one: its reconnection
// meets the refusal and ends at 0 with the reason instead of trying again and again.
TEST(FullBackend, AReconnectionThatMeetsAFullBackendEndsWithTheReason)
{
    // The federation answered late, so that the bare peer below takes the freed link first.
    TestBackend backend(backendArgs({"--max-clients", "1", "--http", "/_federation=delay:1500"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    backendkit::LiveClient live(backend.httpEndpoint());
    ASSERT_EQ(backendkit::failureOf(live.users->login()), "");
    backend.command("close 1");
    ASSERT_TRUE(backend.waitForEvent("closed", {{"client", "1"}}));
    backendkit::RawPeer other;
    ASSERT_TRUE(other.connect("127.0.0.1", backend.raknetPort()));
    ASSERT_FALSE(other.waitFor(140).empty());

    ASSERT_TRUE(runtimetest::waitUntil([&] { return live.users->currentState().state == 0; },
                                       std::chrono::milliseconds(10000)));
    EXPECT_TRUE(refusedAsFull(live.users->lastError())) << live.users->lastError();
    const std::vector<int> states = live.seenStates();
    EXPECT_EQ(std::count(states.begin(), states.end(), 5), 1);
    EXPECT_EQ(states.back(), 0);
    // Nothing tries again.
    backend.takeLines();
    EXPECT_FALSE(backend.waitForEvent("http", {{"path", "/_federation"}}, 3000));
    EXPECT_EQ(live.users->currentState().state, 0);
}

// Programs that sign in at once, more than the backend takes: as many as it takes get in, each of
// the others is refused with the reason (whether RakNet refused its handshake or the backend closed
// a link that got past that check beside the others).
TEST(FullBackend, ABurstOfSignInsGetsExactlyTheLinksItHoldsAndTheRestAreRefused)
{
    TestBackend backend(backendArgs({"--max-clients", "2"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    const char* const users[] = {"u1", "u2", "u3", "u4", "u5"};
    std::vector<std::unique_ptr<Player>> players;
    for (const char* user : users) {
        players.push_back(std::make_unique<Player>(backend, user));
    }
    for (auto& player : players) {
        player->program->command("login");
    }
    int signedIn = 0;
    for (auto& player : players) {
        const std::string outcome = player->signInOutcome(30000);
        if (outcome == "ok") {
            ++signedIn;
        } else {
            EXPECT_TRUE(refusedAsFull(outcome)) << outcome;
        }
    }
    EXPECT_EQ(signedIn, 2);
}

// Figure: 100 client programs started, then all told to sign in at once; the time until the last
// one signed in.
TEST(FullBackend, MeasureAHundredSignInsAtOnce)
{
    TestBackend backend(backendArgs({}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    constexpr int count = 100;
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < count; ++i) {
        players.push_back(std::make_unique<Player>(backend, "user" + std::to_string(i)));
        ASSERT_TRUE(players.back()->program->ready());
    }
    const Clock::time_point start = Clock::now();
    for (auto& player : players) {
        player->program->command("login");
    }
    int signedIn = 0;
    for (auto& player : players) {
        const std::string outcome = player->signInOutcome(120000);
        signedIn += outcome == "ok";
        EXPECT_EQ(outcome, "ok");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d of %d clients signed in at once in %.2f s\n", signedIn, count, seconds);
}

}  // namespace fullbackend
