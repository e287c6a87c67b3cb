// Joining through a platform, with the test platform provider, through the real client against
// the test backend: party ids resolved by their provider, join requests handed to the game's
// handler, the leave of another party before the join, and a subscription that throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

struct PlatformJoins {
    PlatformJoins() : backend(backendArgs({})), log(backend)
    {
        a = std::make_unique<PartyPeer>(backend.httpEndpoint());
        b = std::make_unique<PartyPeer>(backend.httpEndpoint(), [this](Configuration& configuration) {
            configuration.addPlugin(new TestPlatformPlugin(provider));
        });
        EXPECT_TRUE(a->login());
        EXPECT_TRUE(b->login());
    }
    // A's new party; its scene id.
    std::string party()
    {
        auto created = a->party->createParty({}, {}, none);
        EXPECT_EQ(PartyPeer::failureOf(created), "");
        return a->partyId();
    }
    // B's handler answers `join` and counts its calls.
    void answer(bool join)
    {
        b->party->setJoinPartyFromSystemHandler([this, join](const Party::JoinPartyFromSystemArgs& args) {
            lastType = args.partyId.type;
            asked += 1;
            return pplx::task_from_result(join);
        });
    }

    std::shared_ptr<TestPlatformProvider> provider = std::make_shared<TestPlatformProvider>();
    TestBackend backend;
    BackendLog log;
    std::unique_ptr<PartyPeer> a;
    std::unique_ptr<PartyPeer> b;
    std::atomic<int> asked{0};
    std::string lastType;
};

TEST(PartyPlatform, PartyIdOfThePlatformIsResolvedByItsProvider)
{
    PlatformJoins p;
    const std::string party = p.party();
    Party::PartyId id{TestPlatformProvider::sceneIdType, party, TestPlatformProvider::platformName};
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->joinParty(id, {}, none)), "");
    EXPECT_EQ(p.b->partyId(), party);
    const auto calls = p.provider->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sceneId:" + party), calls.end());
    EXPECT_TRUE(p.log.find("locate", {{"client", "2"}, {"type", "galewind.plugins.party"}, {"name", party}}));
}

TEST(PartyPlatform, JoinRequestsReachTheHandlerWhichDecides)
{
    PlatformJoins p;
    const std::string first = p.party();
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->joinPartyBySceneId(first, {}, none)), "");
    // Another party to be asked into.
    auto c = std::make_unique<PartyPeer>(p.backend.httpEndpoint());
    EXPECT_TRUE(c->login());
    EXPECT_EQ(PartyPeer::failureOf(c->party->createParty({}, {}, none)), "");
    const std::string second = c->partyId();

    // Set twice: one subscription; an error request raises only the party error.
    p.answer(false);
    p.answer(false);
    EXPECT_EQ(p.provider->subscribeCalls(), 1);
    p.provider->request(TestPlatformProvider::sceneIdType, second, "platform.failure");
    EXPECT_TRUE(waitUntil([&] {
        const auto seen = p.b->seenEvents();
        return std::find(seen.begin(), seen.end(), "error:platform.failure") != seen.end();
    }));
    EXPECT_EQ(p.asked, 0);
    // False: nothing changes.
    p.provider->request(TestPlatformProvider::sceneIdType, second);
    EXPECT_TRUE(waitUntil([&] { return p.asked == 1; }));
    p.log.drain(200);
    EXPECT_EQ(p.b->partyId(), first);
    // True while in another party: that party is left first, then the asked one joined.
    p.answer(true);
    p.provider->request(TestPlatformProvider::sceneIdType, second);
    // The party is B's as soon as its task completes; "joined" is raised after that, so the
    // join has ended only once that event came.
    const auto joinedAfterLeft = [&] {
        const auto seen = p.b->seenEvents();
        const auto left = std::find(seen.begin(), seen.end(), "left:Left");
        return left != seen.end() && std::find(left, seen.end(), "joined") != seen.end();
    };
    EXPECT_TRUE(waitUntil(joinedAfterLeft, std::chrono::milliseconds(8000)));
    EXPECT_EQ(p.b->partyId(), second);
    EXPECT_EQ(p.lastType, TestPlatformProvider::sceneIdType);
    // Cleared, then set again: subscribed again.
    p.b->party->setJoinPartyFromSystemHandler({});
    p.answer(false);
    EXPECT_EQ(p.provider->subscribeCalls(), 2);
}

TEST(PartyPlatform, SubscriptionThatThrowsKeepsNoHandlerAndTheNextSetSubscribes)
{
    PlatformJoins p;
    p.provider->throwSubscribeOnce();
    EXPECT_THROW(p.answer(false), std::runtime_error);
    EXPECT_EQ(p.provider->subscribeCalls(), 0);
    p.answer(false);
    EXPECT_EQ(p.provider->subscribeCalls(), 1);
    p.provider->request(TestPlatformProvider::sceneIdType, "party-9");
    EXPECT_TRUE(waitUntil([&] { return p.asked == 1; }));
}

}  // namespace
