// A party matchmaking as one group through the real clients against the test backend: both members
// follow the finder the settings name, report ready with the settings version they saw, search and
// find a game together, and reserve their place in the game session; a member turning back, a
// failing finder, outdated settings and the status rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../kit/cancellation.h"
#include "../kit/live_party.h"

namespace {

using namespace Galewind;
using backendkit::backendArgs;
using backendkit::BackendLog;
using backendkit::PartyPeer;
using mf2test::TestBackend;
using runtimetest::waitUntil;

using backendkit::none;

// A peer's matchmaking events: "status:N", "found:FINDER", "failure:REASON".
struct FinderEvents {
    explicit FinderEvents(PartyPeer& peer)
    {
        subscriptions.push_back(peer.party->subscribeOnGameFinderStatusUpdated([this](Party::PartyGameFinderStatus status) {
            add("status:" + std::to_string(static_cast<int32_t>(status)));
        }));
        subscriptions.push_back(peer.party->subscribeOnGameFound([this](GameFinder::GameFoundEvent found) {
            add("found:" + found.gameFinder);
            std::lock_guard<std::mutex> lock(mutex);
            token = found.connectionToken;
        }));
        subscriptions.push_back(peer.party->subscribeOnGameFinderFailure(
            [this](Party::PartyGameFinderFailure failure) { add("failure:" + failure.reason); }));
    }
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    bool waitFor(const std::vector<std::string>& expected, int ms = 5000)
    {
        return waitUntil([&] { return seen() == expected; }, std::chrono::milliseconds(ms));
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::string token;
    std::vector<Subscription> subscriptions;
};

int logged(PartyPeer& peer, LogLevel level, const std::string& message, const std::string& data = "*")
{
    const auto lines = peer.live.logger->lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const runtimetest::LogLine& line) {
        return line.level == level && line.message == message && (data == "*" || line.data == data);
    }));
}

// A party of A (leader, "u1") and B ("u2") on a backend with finder "duo" for two players.
struct DuoParty {
    explicit DuoParty(std::vector<std::string> extra = {}) : backend(backendArgs(withDuo(extra))), log(backend)
    {
        a = std::make_unique<PartyPeer>(backend.httpEndpoint());
        b = std::make_unique<PartyPeer>(backend.httpEndpoint());
        EXPECT_TRUE(a->login());
        EXPECT_TRUE(b->login());
        EXPECT_EQ(PartyPeer::failureOf(a->party->createParty({}, {}, none)), "");
        party = a->partyId();
        EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none)), "");
        aFinder = std::make_unique<FinderEvents>(*a);
        bFinder = std::make_unique<FinderEvents>(*b);
    }
    static std::vector<std::string> withDuo(std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), {"--finder", "duo=2"});
        return extra;
    }
    // The leader names the finder; both members are connected to it afterwards.
    void follow(const std::string& finder)
    {
        Party::PartySettings settings = a->party->getPartySettings();
        settings.gameFinderName = finder;
        EXPECT_EQ(PartyPeer::failureOf(a->party->updatePartySettings(settings)), "");
        for (PartyPeer* peer : {a.get(), b.get()}) {
            EXPECT_TRUE(waitUntil([&] { return logged(*peer, LogLevel::Trace, "Connected to the GameFinder", finder) == 1; }));
        }
    }
    int settingsVersion(PartyPeer& peer) { return peer.impl->getParty()->partyService()->stateCopy().settings.settingsVersion; }

    TestBackend backend;
    BackendLog log;
    std::unique_ptr<PartyPeer> a;
    std::unique_ptr<PartyPeer> b;
    std::unique_ptr<FinderEvents> aFinder;
    std::unique_ptr<FinderEvents> bFinder;
    std::string party;
};

TEST(PartyMatchmaking, ReadyMembersFindAGameTogetherAndReserveTheirPlace)
{
    DuoParty p;
    // Not ready without a finder; the same status sends nothing.
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePlayerStatus(1)), "party.partyNotReady");
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePlayerStatus(0)), "");
    EXPECT_EQ(p.log.count("party-status-request", {}, 100), 0);

    p.follow("duo");
    for (PartyPeer* peer : {p.a.get(), p.b.get()}) {
        EXPECT_EQ(logged(*peer, LogLevel::Trace, "Connecting to the party's GameFinder", "duo"), 1);
    }
    EXPECT_FALSE(p.a->party->isInGameSession());
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->requestGameSessionReservation(none)), "party.notInGameSession");

    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePlayerStatus(1)), "");
    const auto first = p.log.find("party-status-request", {{"client", "1"}});
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["status"], "1");
    EXPECT_EQ((*first)["settingsVersion"], std::to_string(p.settingsVersion(*p.a)));
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->updatePlayerStatus(1)), "");

    const std::vector<std::string> expected{"status:1", "status:0", "found:duo"};
    EXPECT_TRUE(p.aFinder->waitFor(expected)) << ::testing::PrintToString(p.aFinder->seen());
    EXPECT_TRUE(p.bFinder->waitFor(expected)) << ::testing::PrintToString(p.bFinder->seen());
    EXPECT_TRUE(p.log.find("game-found", {{"finder", "duo"}, {"parties", "1"}}));
    for (PartyPeer* peer : {p.a.get(), p.b.get()}) {
        EXPECT_TRUE(waitUntil([&] { return peer->party->isInGameSession(); }));
        auto reserved = peer->party->requestGameSessionReservation(none);
        ASSERT_EQ(PartyPeer::failureOf(reserved), "");
        auto session = peer->live.users->connectToPrivateSceneByToken(reserved.get(), {}, none);
        EXPECT_EQ(PartyPeer::failureOf(session), "");
    }
}

TEST(PartyMatchmaking, APartyFinderMakesOneGameOfAReadyPartyWhateverItsSize)
{
    DuoParty p({"--finder", "lobby=party"});
    p.follow("lobby");
    // B leaves: A alone is a whole party, and its game is a game of one.
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->leaveParty(none)), "");
    EXPECT_TRUE(waitUntil([&] { return p.a->party->getPartyMembers().size() == 1; }));
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePlayerStatus(1)), "");
    EXPECT_TRUE(p.aFinder->waitFor({"status:1", "status:0", "found:lobby"})) << ::testing::PrintToString(p.aFinder->seen());
    EXPECT_TRUE(p.log.find("game-found", {{"finder", "lobby"}, {"players", "1"}, {"parties", "1"}}));
}

TEST(PartyMatchmaking, AMemberTurningBackTakesThePartyOut)
{
    DuoParty p({"--finder", "trio=3"});
    p.follow("trio");
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePlayerStatus(1)), "");
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->updatePlayerStatus(1)), "");
    EXPECT_TRUE(p.log.find("party-queued", {{"finder", "trio"}, {"party", p.party}}));
    EXPECT_TRUE(p.aFinder->waitFor({"status:1"}));
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->updatePlayerStatus(0)), "");
    EXPECT_TRUE(p.log.find("party-withdrawn", {{"finder", "trio"}, {"party", p.party}}));
    EXPECT_TRUE(p.aFinder->waitFor({"status:1", "status:0"}));
    EXPECT_TRUE(p.bFinder->waitFor({"status:1", "status:0"}));
    EXPECT_FALSE(p.a->party->isInGameSession());
}

TEST(PartyMatchmaking, FailingFinderReachesQueuedPartiesAsTheirFailure)
{
    DuoParty p({"--finder", "trio=3"});
    p.follow("trio");
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePlayerStatus(1)), "");
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->updatePlayerStatus(1)), "");
    EXPECT_TRUE(p.bFinder->waitFor({"status:1"}));
    p.backend.command("finder-fail trio closed");
    EXPECT_TRUE(p.aFinder->waitFor({"status:1", "status:0", "failure:closed"}));
    EXPECT_TRUE(p.bFinder->waitFor({"status:1", "status:0", "failure:closed"}));
}

TEST(PartyMatchmaking, OutdatedSettingsAreResynchronisedAndTheStatusSentAgain)
{
    DuoParty p({"--outdated", "2"});
    p.follow("duo");
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePlayerStatus(1)), "");
    EXPECT_EQ(p.log.count("party-status-request", {{"client", "1"}}, 100), 3);
    EXPECT_EQ(p.log.count("party-status-request", {{"client", "1"}, {"answer", "outdated"}}), 2);
    const auto accepted = p.log.find("party-status-request", {{"client", "1"}, {"answer", "ok"}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ((*accepted)["settingsVersion"], std::to_string(p.settingsVersion(*p.a)));
    EXPECT_EQ(logged(*p.a, LogLevel::Debug, "Local settings outdated ; retrying", ""), 2);
}

TEST(PartyMatchmaking, FinderFollowUpChangesOnlyWithTheFinderName)
{
    DuoParty p({"--finder", "solo=1"});
    p.follow("duo");
    // Other fields: nothing more connects.
    Party::PartySettings settings = p.a->party->getPartySettings();
    settings.customData = "other";
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePartySettings(settings)), "");
    p.log.drain(200);
    EXPECT_EQ(logged(*p.a, LogLevel::Trace, "Connecting to the party's GameFinder"), 1);
    // Another finder: the previous one is left, the new one followed; its events count, duo's not.
    p.follow("solo");
    EXPECT_EQ(logged(*p.b, LogLevel::Trace, "Connecting to the party's GameFinder", "solo"), 1);
    EXPECT_TRUE(p.log.find("scene-leave", {{"client", "2"}}));
    // An empty name only disconnects.
    settings = p.a->party->getPartySettings();
    settings.gameFinderName = "";
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePartySettings(settings)), "");
    p.log.drain(200);
    EXPECT_EQ(logged(*p.a, LogLevel::Trace, "Connecting to the party's GameFinder"), 2);
    // A finder that cannot be reached makes the member leave the party.
    settings.gameFinderName = "nowhere";
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePartySettings(settings)), "");
    EXPECT_TRUE(waitUntil([&] { return logged(*p.b, LogLevel::Error, "Error connecting to the GameFinder 'nowhere'") == 1; }));
    EXPECT_TRUE(waitUntil([&] {
        const auto seen = p.b->seenEvents();
        return std::find(seen.begin(), seen.end(), "left:Left") != seen.end();
    }));
    EXPECT_FALSE(p.b->party->isInParty());
}


// Two finder names in a row while the members still reach the first (a slow locator): the attempt
// for the first ends cancelled, and every member follows the second and stays in the party.
TEST(PartyMatchmaking, ASecondFinderNameWhileTheFirstIsReachedIsFollowed)
{
    DuoParty p({"--finder", "solo=1", "--locator", "delay:300"});
    Party::PartySettings settings = p.a->party->getPartySettings();
    for (const char* finder : {"duo", "solo"}) {
        settings.gameFinderName = finder;
        EXPECT_EQ(PartyPeer::failureOf(p.a->party->updatePartySettings(settings)), "");
    }
    for (PartyPeer* peer : {p.a.get(), p.b.get()}) {
        EXPECT_TRUE(waitUntil([&] { return logged(*peer, LogLevel::Trace, "Connected to the GameFinder", "solo") == 1; }));
        EXPECT_EQ(logged(*peer, LogLevel::Trace, "Connected to the GameFinder", "duo"), 0);
        EXPECT_EQ(logged(*peer, LogLevel::Error, "Error connecting to the GameFinder 'duo'"), 0);
        EXPECT_EQ(logged(*peer, LogLevel::Error, "Error connecting to the GameFinder 'solo'"), 0);
        EXPECT_TRUE(peer->party->isInParty());
        const auto seen = peer->seenEvents();
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& e) { return e.rfind("left:", 0) == 0; }), 0);
    }
    EXPECT_TRUE(p.log.find("scene-connect", {{"client", "2"}, {"sceneId", "gamefinder-solo"}}));
}

}  // namespace

namespace {

// A finder-status subscriber that reads the party while settings and full states arrive: the
// status is raised outside the party lock, so the relays (state lock, then party lock) and the
// subscriber (party, then state lock) never wait on each other.
TEST(PartyMatchmaking, StatusSubscriberReadsThePartyWhileStatesArrive)
{
    DuoParty p;
    p.follow("duo");
    std::atomic<int> reads{0};
    auto reader = p.b->party->subscribeOnGameFinderStatusUpdated([&](Party::PartyGameFinderStatus) {
        p.b->party->getPartySettings();
        p.b->party->getPartyMembers();
        reads.fetch_add(1);
    });
    for (int i = 0; i < 30; ++i) {
        p.backend.command("finder-push 2 duo " + std::string(i % 2 == 0 ? "00" : "05"));
        p.backend.command("party-settings " + p.party + " {\"customData\":\"c" + std::to_string(i) + "\"}");
        if (i % 5 == 0) {
            p.backend.command("party-fault " + p.party + " gap");
        }
    }
    EXPECT_TRUE(waitUntil([&] { return reads.load() == 30; }, std::chrono::milliseconds(10000))) << reads.load();
    EXPECT_TRUE(waitUntil([&] { return p.b->mirror() == p.log.partyState(p.party); }));
}

}  // namespace
