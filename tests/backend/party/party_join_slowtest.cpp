// Joins that run through their whole retry cycle (ten attempts a second apart) against the test
// backend: a refusal that is not a denial, a client dropped during a join, and a join whose
// failure comes after its member left it for another party.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../kit/live_party.h"
#include "../kit/party_test_platform.h"

namespace {

using namespace Galewind;
using backendkit::backendArgs;
using backendkit::BackendLog;
using backendkit::PartyPeer;
using backendkit::TestPlatformPlugin;
using backendkit::TestPlatformProvider;
using mf2test::TestBackend;
using runtimetest::waitUntil;

const auto none = pplx::cancellation_token::none();

// Matches category and message exactly, over the log as it stands at the call. The count can still
// grow while a join is retrying, so an exact total means something only once that join's task has
// ended.
int joinFailures(PartyPeer& peer)
{
    const auto lines = peer.live.logger->lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const runtimetest::LogLine& line) {
        return line.category == "Party" && line.message == "Join party failed";
    }));
}

// A failed creation is recorded but does not stop the test; the id is returned either way.
std::string createParty(PartyPeer& peer)
{
    EXPECT_EQ(PartyPeer::failureOf(peer.party->createParty({}, {}, none)), "");
    return peer.partyId();
}

TEST(PartyJoinRetries, RefusalNotStartingWithTheDenialIsTriedTenTimesASecondApart)
{
    TestBackend backend(backendArgs({}));
    BackendLog log(backend);
    PartyPeer a(backend.httpEndpoint());
    PartyPeer b(backend.httpEndpoint());
    ASSERT_TRUE(a.login());
    ASSERT_TRUE(b.login());
    const std::string party = createParty(a);
    // The denial text sits behind "x ", so a check on how the message starts does not take it for
    // a denial and the join goes on retrying.
    backend.command("party-deny " + party + " x party.joinDenied");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PartyPeer::failureOf(b.party->joinPartyBySceneId(party, {}, none), 20000), "x party.joinDenied");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Ten attempts have nine one-second pauses between them: 9 x 1000 = 9000 ms at least. The
    // upper bound leaves 5000 ms for the attempts themselves.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(14000));
    EXPECT_EQ(joinFailures(b), 10);
    EXPECT_EQ(log.count("scene-refused", {{"client", "2"}}, 100), 10);
    // Ten failed attempts raise a single error event, so the retries stay hidden from the game.
    EXPECT_EQ(b.seenEvents(), std::vector<std::string>{"error:x party.joinDenied"});
}

TEST(PartyJoinRetries, ClientDroppedDuringAJoinNeverReportsSuccess)
{
    TestBackend backend(backendArgs({}));
    PartyPeer a(backend.httpEndpoint());
    ASSERT_TRUE(a.login());
    const std::string party = createParty(a);
    backend.command("party-delay " + party + " 500");
    auto b = std::make_unique<PartyPeer>(backend.httpEndpoint());
    ASSERT_TRUE(b->login());
    auto join = b->party->joinPartyBySceneId(party, {}, none);
    // The game's update thread outlives the client: its queue keeps running here.
    std::shared_ptr<MainThreadActionDispatcher> dispatcher = b->live.dispatcher;
    // The dispatcher has to be copied out before this, because b->live goes away with the peer.
    b.reset();
    waitUntil(
        [&] {
            // Polling also runs the queue, so that work the join posts there can still complete
            // it.
            dispatcher->update(std::chrono::milliseconds(5));
            return join.is_done();
        },
        std::chrono::milliseconds(20000));
    // The waiting is already done, hence the zero timeout; a join that never ended shows up as
    // "still running".
    const std::string outcome = PartyPeer::failureOf(join, 0);
    EXPECT_NE(outcome, "");
    EXPECT_NE(outcome, "still running");
}

TEST(PartyJoinRetries, FailingJoinLeftForAnotherPartyLeavesThatPartyAlone)
{
    TestBackend backend(backendArgs({}));
    BackendLog log(backend);
    PartyPeer a(backend.httpEndpoint());
    PartyPeer c(backend.httpEndpoint());
    auto provider = std::make_shared<TestPlatformProvider>();
    PartyPeer b(backend.httpEndpoint(), [provider](Configuration& configuration) {
        configuration.addPlugin(new TestPlatformPlugin(provider));
    });
    // Login order decides the user names the backend gives: b comes second and is "u2" in the
    // party state checked at the end.
    for (PartyPeer* peer : {&a, &b, &c}) {
        ASSERT_TRUE(peer->login());
    }
    const std::string first = createParty(a);
    const std::string second = createParty(c);
    provider->failJoinFor(first);
    auto failing = b.party->joinPartyBySceneId(first, {}, none);
    // Leaving only after a logged failure puts the leave inside the retry cycle.
    ASSERT_TRUE(waitUntil([&] { return joinFailures(b) >= 1; }));
    EXPECT_EQ(PartyPeer::failureOf(b.party->leaveParty(none)), "");
    EXPECT_EQ(PartyPeer::failureOf(b.party->joinPartyBySceneId(second, {}, none)), "");
    EXPECT_EQ(b.partyId(), second);
    EXPECT_EQ(PartyPeer::failureOf(failing, 20000), "testplatform: join hook failed");
    // All ten come from the first join: leaving did not cut its retries short, and joining the
    // second party added no failure.
    EXPECT_EQ(joinFailures(b), 10);
    // Gives a late leave caused by the failed join time to show before the membership checks.
    log.drain(300);
    EXPECT_TRUE(b.party->isInParty());
    EXPECT_EQ(b.partyId(), second);
    EXPECT_NE(log.partyState(second).find("u2,"), std::string::npos);
}

}  // namespace
