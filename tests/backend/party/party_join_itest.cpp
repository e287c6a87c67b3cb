// Creating, joining and leaving parties and the members' requests, through the real client against
// the test backend: the events of a create and of joins by code and scene id, refusals and their
// retries, leaves during joins, kicks, and the optimistic member requests with their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../kit/cancellation.h"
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

using backendkit::none;

// Counts the lines whose category and message both equal the given texts exactly, over a snapshot
// of the peer's own client log. It does not wait, so callers first wait for the task whose logging
// they check.
int logged(PartyPeer& peer, const std::string& category, const std::string& message)
{
    const auto lines = peer.live.logger->lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const runtimetest::LogLine& line) {
        return line.category == category && line.message == message;
    }));
}

// Polls the peer's events until one equals the text exactly; a members event needs its trailing
// space, as in "members:u2=Joined ". The events stay in place for later checks. An event seen
// earlier satisfies it at once, so a test that expects the same text again must call takeEvents()
// first.
bool waitForEvent(PartyPeer& peer, const std::string& event, int ms = 5000)
{
    return waitUntil(
        [&] {
            const auto seen = peer.seenEvents();
            return std::find(seen.begin(), seen.end(), event) != seen.end();
        },
        std::chrono::milliseconds(ms));
}

// One backend with its log, built afresh by each test that declares it, so ids start over: the
// first party is "party-1" and the first peer is client 1 with user u1. The tests rely on this
// numbering, so the order of the peer() calls matters.
struct Parties {
    explicit Parties(std::vector<std::string> extra = {}) : backend(backendArgs(extra)), log(backend) {}

    // A signed-in peer, with the test platform and its hooks when `provider` is given.
    std::unique_ptr<PartyPeer> peer(std::shared_ptr<TestPlatformProvider> provider = nullptr)
    {
        // The lambda holds its own copy of the shared pointer, while the test keeps another to
        // read the recorded calls. With no provider the configuration is left as it was.
        auto made = std::make_unique<PartyPeer>(backend.httpEndpoint(), [provider](Configuration& configuration) {
            if (provider) {
                configuration.addPlugin(new TestPlatformPlugin(provider));
            }
        });
        // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function
        // that returns a value. After a failed login the test therefore goes on with this peer.
        EXPECT_TRUE(made->login());
        return made;
    }
    // A creates a party; its scene id.
    std::string create(PartyPeer& a)
    {
        // failureOf() gives an empty string for success, so comparing with "" both waits for the
        // create and checks it. The id is read only after that.
        EXPECT_EQ(PartyPeer::failureOf(a.party->createParty({}, {}, none)), "");
        return a.partyId();
    }
    // B joins A's party by its scene id; once A has seen it, both start with no events.
    void join(PartyPeer& a, PartyPeer& b, const std::string& party)
    {
        EXPECT_EQ(PartyPeer::failureOf(b.party->joinPartyBySceneId(party, {}, none)), "");
        // The end of B's join says nothing about what has reached A. A gets the list event before
        // the members event, so waiting for the second ensures that takeEvents() below clears both
        // and none leaks into the test's own checks.
        EXPECT_TRUE(waitForEvent(a, "members:" + b.live.users->userId() + "=Joined "));
        a.takeEvents();
        b.takeEvents();
    }
    std::string code(PartyPeer& a)
    {
        // The task is checked first so that a refusal shows its text; get() then rethrows if the
        // task failed, which ends the test instead of passing on an empty code.
        auto code = a.party->createInvitationCode(none);
        EXPECT_EQ(PartyPeer::failureOf(code), "");
        return code.get();
    }
    // A knob of party P ("VERB P ..."), in force once this returns: the backend reads its commands
    // in order, so the state asked for after it comes only once the knob was set.
    void command(const std::string& line)
    {
        // The party is taken from the second word: "party-delay party-1 400" gives "party-1". A
        // command with something else in that place, such as "leave 2 ...", has to go to the
        // backend directly.
        backend.command(line);
        std::istringstream words(line);
        std::string verb, party;
        words >> verb >> party;
        log.partyState(party);
    }

    // Must stay declared before the log: members are built in declaration order and the log is
    // built from the backend. They are destroyed in reverse, so the log goes first.
    TestBackend backend;
    BackendLog log;
};

TEST(PartyJoins, CreateAndJoinsByCodeAndSceneIdRaiseTheirEventsInOrder)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    EXPECT_EQ(party, "party-1");
    EXPECT_TRUE(a->party->isInParty());
    // The creator sees the same four kinds of event as someone who joins. Custom data is still
    // empty, hence the bare "settings:".
    EXPECT_EQ(a->takeEvents(), (std::vector<std::string>{"joined", "settings:", "list:u1,", "members:u1=Joined "}));

    auto b = p.peer();
    EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyByInvitationCode(p.code(*a), {}, none)), "");
    // A newcomer gets the present members and itself in one members event, while A below gets just
    // the change, u2.
    EXPECT_EQ(b->takeEvents(),
              (std::vector<std::string>{"joined", "settings:", "list:u1,u2,", "members:u1=Joined u2=Joined "}));
    EXPECT_TRUE(waitForEvent(*a, "members:u2=Joined "));
    EXPECT_EQ(a->takeEvents(), (std::vector<std::string>{"list:u1,u2,", "members:u2=Joined "}));

    auto c = p.peer();
    EXPECT_EQ(PartyPeer::failureOf(c->party->joinPartyBySceneId(party, {}, none)), "");
    EXPECT_TRUE(c->party->isInParty());
    EXPECT_TRUE(p.log.find("locate", {{"client", "3"}, {"type", "galewind.plugins.party"}, {"name", party}}));
    // Joined: a create or a join is refused at once.
    EXPECT_EQ(PartyPeer::failureOf(c->party->joinPartyBySceneId(party, {}, none)), "party.alreadyInParty");
    // Once joined, this call succeeds without creating anything: the backend still counts one
    // party-create, the one made by A. It differs from the same call during a running join, which
    // is refused.
    EXPECT_EQ(PartyPeer::failureOf(c->party->createPartyIfNotJoined({}, {}, none)), "");
    EXPECT_EQ(p.log.count("party-create", {}, 100), 1);
}

TEST(PartyJoins, SecondJoinWhileOneRunsIsRefused)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    // Keeps the first join running while the next calls are made. Without the delay it could
    // already be complete, and isInParty() below could be true.
    p.command("party-delay " + party + " 400");
    auto b = p.peer();
    auto first = b->party->joinPartyBySceneId(party, {}, none);
    EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none)), "party.alreadyInParty");
    // While a join is still running there is no party yet to be satisfied with, so even the "if
    // not joined" form is refused.
    EXPECT_EQ(PartyPeer::failureOf(b->party->createPartyIfNotJoined({}, {}, none)), "party.alreadyInParty");
    EXPECT_FALSE(b->party->isInParty());
    EXPECT_EQ(PartyPeer::failureOf(first), "");
    EXPECT_TRUE(b->party->isInParty());
}

TEST(PartyJoins, DeniedJoinMakesOneAttemptAndOnePartyError)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    p.command("party-deny " + party + " party.joinDenied: full");
    auto b = p.peer();
    EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none)), "party.joinDenied: full");
    // The full list is compared, so this also shows that no "joined" was raised before the
    // refusal.
    EXPECT_EQ(b->seenEvents(), std::vector<std::string>{"error:party.joinDenied: full"});
    EXPECT_EQ(logged(*b, "Party", "Join party failed"), 1);
    // Counted at the backend, for B as client 2: a silent retry by the client would show here as a
    // second refusal even if it raised no event.
    EXPECT_EQ(p.log.count("scene-refused", {{"client", "2"}}, 100), 1);
    EXPECT_FALSE(b->party->isInParty());
    // Nothing is left behind: the next join goes through.
    p.command("party-deny " + party + " off");
    EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none)), "");
}

TEST(PartyJoins, CancelledWaitForTheFirstStateEndsCancelledWithoutRetry)
{
    // The backend withholds the first party state, so the join connects to the scene and then
    // stays pending until it is cancelled.
    Parties p({"--no-initial-state"});
    auto a = p.peer();
    const std::string token = a->create();
    ASSERT_NE(token, "");
    pplx::cancellation_token_source source;
    auto join = a->party->joinPartyByConnectionToken(token, {}, source.get_token());
    // The cancel must come after the scene connection, or it would end an earlier step of the join
    // and not the wait for the state.
    ASSERT_TRUE(p.log.find("scene-connect", {{"client", "1"}, {"sceneId", "party-1"}}));
    p.log.drain(200);
    source.cancel();
    EXPECT_EQ(PartyPeer::failureOf(join), "cancelled");
    // A cancelled join is not logged as a failure, unlike a denied one, which logs this line once.
    EXPECT_EQ(logged(*a, "Party", "Join party failed"), 0);
    // Still the single connection made before the cancel, so the join was not started again.
    EXPECT_EQ(p.log.count("scene-connect", {{"client", "1"}, {"sceneId", "party-1"}}, 300), 1);
    EXPECT_FALSE(a->party->isInParty());
}

TEST(PartyJoins, LeaveRaisesLeftAfterItsHooksAndTheNextJoinWaitsForIt)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    auto provider = std::make_shared<TestPlatformProvider>();
    auto b = p.peer(provider);
    EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none)), "");
    // Drops the events of the first join, so that index 0 below is the first event of the leave.
    b->takeEvents();
    auto leave = b->party->leaveParty(none);
    // Checked before the leave task is waited for: the peer counts as out of the party as soon as
    // leaveParty() returns.
    EXPECT_FALSE(b->party->isInParty());
    // A second leave finds no party; a join right away starts only once the first leave ended.
    EXPECT_EQ(PartyPeer::failureOf(b->party->leaveParty(none)), "");
    auto rejoin = b->party->joinPartyBySceneId(party, {}, none);
    EXPECT_EQ(PartyPeer::failureOf(leave), "");
    EXPECT_EQ(PartyPeer::failureOf(rejoin), "");
    const auto events = b->seenEvents();
    // Only the first two events are fixed; the rejoin may add its settings, list and members
    // events after them. The fatal check keeps the indexing below in range.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "left:Left");
    EXPECT_EQ(events[1], "joined");
    const auto calls = provider->calls();
    // Gives the index of the first such call, or calls.size() if there is none. The scene is
    // joined twice, so the order is judged by first occurrences.
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    // Read after the rejoin, when B has a party scene again. Both joins were to the same scene, so
    // this id also matches the calls of the first leave.
    const std::string scene = b->impl->getPartyScene()->id();
    EXPECT_LT(at("leave:" + scene), at("hook-leaving:" + scene));
    EXPECT_LT(at("hook-leaving:" + scene), at("hook-left"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "join:" + scene), 2);
}

TEST(PartyJoins, LeaveDuringAJoinThatIsDeniedCompletesAndLaterJoinsRun)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    // The delay leaves time for the leave to be asked before the refusal arrives, so the leave has
    // to cope with a join that then fails.
    p.command("party-delay " + party + " 500");
    p.command("party-deny " + party + " party.joinDenied: closed");
    auto b = p.peer();
    auto join = b->party->joinPartyBySceneId(party, {}, none);
    auto leave = b->party->leaveParty(none);
    EXPECT_EQ(PartyPeer::failureOf(join), "party.joinDenied: closed");
    // The leave ends without error although there was never a party to leave, and it doesn't take
    // over the join's refusal.
    EXPECT_EQ(PartyPeer::failureOf(leave, 3000), "");
    // Lifts the refusal only; the delay is still in force, so the last join is slow but goes
    // through.
    p.command("party-deny " + party + " off");
    EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none)), "");
    EXPECT_TRUE(b->party->isInParty());
}

TEST(PartyJoins, LeaveDuringAJoinThatSucceedsEndsItWithNotInParty)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    p.command("party-delay " + party + " 300");
    auto b = p.peer();
    auto join = b->party->joinPartyBySceneId(party, {}, none);
    auto leave = b->party->leaveParty(none);
    // The backend accepts this join, but the leave asked meanwhile wins: the caller of the join
    // gets an error and not a party it has already left.
    EXPECT_EQ(PartyPeer::failureOf(join), "party.notInParty");
    EXPECT_EQ(PartyPeer::failureOf(leave), "");
    EXPECT_TRUE(waitForEvent(*b, "left:Left"));
    // The join does get as far as "joined", then reports its error, and the left event comes last.
    // Waiting for that one first makes the whole list complete.
    EXPECT_EQ(b->seenEvents(), (std::vector<std::string>{"joined", "error:party.notInParty", "left:Left"}));
    EXPECT_FALSE(b->party->isInParty());
    EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none)), "");
}

TEST(PartyJoins, KickedMemberLeavesWithKicked)
{
    Parties p;
    auto provider = std::make_shared<TestPlatformProvider>();
    // The provider is on A's side because the kick hooks checked below run at the member who
    // kicks, not at the one who is kicked.
    auto a = p.peer(provider);
    const std::string party = p.create(*a);
    auto b = p.peer();
    p.join(*a, *b, party);
    // A member who is not the leader is refused locally.
    EXPECT_EQ(PartyPeer::failureOf(b->party->kickPlayer("u1")), "unauthorized");
    EXPECT_EQ(PartyPeer::failureOf(b->party->promoteLeader("u2")), "unauthorized");
    // No request from client 2 reached the backend, which shows that the two refusals came from
    // the client itself.
    EXPECT_EQ(p.log.count("rpc-called", {{"client", "2"}, {"route", "party.kickplayer"}}, 100), 0);
    EXPECT_EQ(p.log.count("rpc-called", {{"client", "2"}, {"route", "party.promoteleader"}}, 0), 0);

    EXPECT_EQ(PartyPeer::failureOf(a->party->kickPlayer("u2")), "");
    EXPECT_TRUE(waitForEvent(*b, "left:Kicked"));
    // Passes only if B is not seen in a party at any poll during these 50 ms, so B must be out
    // when the event arrives and stay out.
    EXPECT_FALSE(waitUntil([&] { return b->party->isInParty(); }, std::chrono::milliseconds(50)));
    EXPECT_TRUE(waitUntil([&] {
        const auto calls = provider->calls();
        return std::find(calls.begin(), calls.end(), "hook-kicked:u2") != calls.end();
    }));
    const auto calls = provider->calls();
    // Both iterators come from the one snapshot above; comparing iterators from two calls()
    // results would be undefined.
    EXPECT_LT(std::find(calls.begin(), calls.end(), "kick:u2"), std::find(calls.begin(), calls.end(), "hook-kicked:u2"));
    // The mirror dropped B at once; the server's own update then changes nothing.
    EXPECT_EQ(a->seenEvents(), (std::vector<std::string>{"list:u1,", "members:u2=Left+Kicked "}));
    EXPECT_EQ(p.log.partyState(party).find("u2,"), std::string::npos);
}

// The server closes B's party scene (a kick, or its plain 135) and B asks to leave while the scene
// is already closing: the leave still ends with the left event, and the next join runs.
TEST(PartyJoins, ALeaveAskedWhileTheServerClosesTheSceneEndsAndTheNextJoinRuns)
{
    // One way for the server to close the scene. `close` builds the backend command from the party
    // id and B's connection handle, and each case uses just one of the two; `left` is the event B
    // must then see.
    struct Case {
        const char* name;
        const char* left;
        std::function<std::string(const std::string& party, const std::string& handle)> close;
    };
    const Case cases[] = {
        {"kick", "left:Kicked", [](const std::string& party, const std::string&) { return "party-remove " + party + " u2 1"; }},
        {"server's leave", "left:Left", [](const std::string&, const std::string& handle) { return "leave 2 " + handle + " gone"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parties p;
        auto a = p.peer();
        const std::string party = p.create(*a);
        auto b = p.peer();
        p.join(*a, *b, party);
        // B is client 2. The log entry of its scene connection holds the handle that the "leave"
        // command needs.
        const auto connected = p.log.find("scene-connect", {{"client", "2"}, {"sceneId", party}});
        ASSERT_TRUE(connected);
        // The subscription's callback may run on another thread than the test, so the optional is
        // set and polled under this mutex.
        std::mutex mutex;
        std::optional<pplx::task<void>> leave;
        // As a game that follows the scene's state: the leave is asked the moment the scene closes.
        auto closing = b->impl->getPartyScene()->getConnectionStateChangedObservable().subscribe([&](ConnectionState state) {
            std::lock_guard<std::mutex> lock(mutex);
            // The check on `leave` keeps a repeated Disconnecting state from asking for a second
            // leave and replacing the task the test waits for.
            if (state.state == ConnectionState::Disconnecting && !leave) {
                leave = b->party->leaveParty(none);
            }
        });
        // Sent straight to the backend, because the second word of "leave 2 ..." is no party id
        // and the helper would ask for the state of a party "2".
        p.backend.command(c.close(party, (*connected)["handle"]));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return leave.has_value();
        }));
        // The optional is set once and the wait above has seen it set, so it can be read here
        // without the lock.
        EXPECT_EQ(PartyPeer::failureOf(*leave, 5000), "");
        EXPECT_TRUE(waitForEvent(*b, c.left));
        // The callback refers to locals of this loop pass, so it has to end before they do.
        closing.unsubscribe();
        EXPECT_EQ(PartyPeer::failureOf(b->party->joinPartyBySceneId(party, {}, none), 5000), "");
        EXPECT_TRUE(b->party->isInParty());
    }
}

}  // namespace

namespace {

// The settings request's form and warnings by the server's revision.
TEST(PartyMemberRequests, SettingsFormAndWarningsFollowTheServerRevision)
{
    // Both texts must match the client's log to the letter, since logged() compares whole
    // messages.
    const std::string joinability = "The server does not support joinability restriction ; 'isJoinable' will have no "
                                    "effect. Please update your server-side Party plugin.";
    const std::string invitation = "The server does not support invitation restriction ; 'onlyLeaderCanInvite' will "
                                   "have no effect, and every party member will be able to send invitations. Please "
                                   "update your server-side Party plugin.";
    // A server revision and two settings, with the request form and the number of warnings they
    // must lead to.
    struct Case {
        const char* revision;
        bool onlyLeaderCanInvite;
        bool isJoinable;
        const char* form;
        int invitationWarnings;
        int joinabilityWarnings;
    };
    // A warning needs both an old server and a setting that restricts something. For 2019-11-01.1
    // with leader-only invites and a joinable party, the invitation warning comes once and the
    // joinability one not at all. 2019-11-22.1 drops the first warning, 2019-12-13.1 both, and an
    // unreadable revision behaves like the oldest one here. The short form goes with exactly the
    // rows that warn about invitations.
    const Case cases[] = {
        {"2019-11-01.1", true, true, "short", 1, 0},  {"2019-11-01.1", false, false, "long", 0, 1},
        {"2019-11-01.1", true, false, "short", 1, 1}, {"2019-11-22.1", true, false, "long", 0, 1},
        {"2019-12-13.1", true, false, "long", 0, 0},  {"not-a-revision", true, false, "short", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.revision) + (c.onlyLeaderCanInvite ? " invite" : "") + (c.isJoinable ? " joinable" : ""));
        // The revision is given when the backend starts, so each case needs its own backend and a
        // new party.
        Parties p({"--party-revision", c.revision});
        auto a = p.peer();
        const std::string party = p.create(*a);
        a->takeEvents();
        Party::PartySettings settings = a->party->getPartySettings();
        settings.gameFinderName = "duo";
        settings.onlyLeaderCanInvite = c.onlyLeaderCanInvite;
        settings.isJoinable = c.isJoinable;
        settings.indexedData = "idx";
        EXPECT_EQ(PartyPeer::failureOf(a->party->updatePartySettings(settings)), "");
        const auto request = p.log.find("party-request", {{"route", "party.updatepartysettings"}});
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)["form"], c.form);
        EXPECT_EQ(logged(*a, "PartyService::updatePartySettings", invitation), c.invitationWarnings);
        EXPECT_EQ(logged(*a, "PartyService::updatePartySettings", joinability), c.joinabilityWarnings);
    }
}

TEST(PartyMemberRequests, ChangesReachTheMirrorFirstThenTheServerAndTheOtherMember)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    auto b = p.peer();
    p.join(*a, *b, party);

    // Empty custom data goes as "{}"; the version rises by one at once; serverData stays local.
    Party::PartySettings settings = a->party->getPartySettings();
    settings.serverData["mine"] = "1";
    const int before = a->impl->getParty()->partyService()->stateCopy().settings.settingsVersion;
    // The task is kept and not waited for yet: the event and the raised version are checked first,
    // to show that the mirror changes before the call returns.
    auto update = a->party->updatePartySettings(settings);
    EXPECT_EQ(a->seenEvents(), std::vector<std::string>{"settings:{}"});
    EXPECT_EQ(a->impl->getParty()->partyService()->stateCopy().settings.settingsVersion, before + 1);
    EXPECT_EQ(PartyPeer::failureOf(update), "");
    const auto called = p.log.find("rpc-called", {{"client", "1"}, {"route", "party.updatepartysettings"}});
    ASSERT_TRUE(called);
    // The request is compared byte for byte, so a serverData entry slipping into it would fail
    // here. The literal's eight bytes are six escapes and the two characters of "{}".
    EXPECT_EQ((*called)["bytes"], backendkit::hexOf("\x95\xa0\xa2{}\xc3\xc3\xa0", 8));
    EXPECT_TRUE(waitForEvent(*b, "settings:{}"));
    b->takeEvents();
    EXPECT_EQ(p.log.partyState(party).find("mine"), std::string::npos);
    // The server's own update of the same change raises nothing more on A.
    p.log.drain(200);
    // The event from the optimistic change has not been taken yet, so one entry in total means
    // that the server's echo added none.
    EXPECT_EQ(a->takeEvents(), std::vector<std::string>{"settings:{}"});

    // User data: an event only when it changes, the request every time.
    EXPECT_EQ(PartyPeer::failureOf(b->party->updatePlayerData("blob")), "");
    // The members event is second in the list, after another event at index 0; at() throws if it
    // is missing.
    EXPECT_EQ(b->takeEvents().at(1), "members:u2=UserDataChanged ");
    EXPECT_TRUE(waitForEvent(*a, "members:u2=UserDataChanged "));
    // Same value as before: the backend has to count two requests, while B's event list stays
    // empty.
    EXPECT_EQ(PartyPeer::failureOf(b->party->updatePlayerData("blob")), "");
    EXPECT_EQ(p.log.count("rpc-called", {{"client", "2"}, {"route", "party.updatepartyuserdata"}}, 200), 2);
    EXPECT_EQ(b->takeEvents(), std::vector<std::string>{});

    // Promotion: both mirrors follow.
    a->takeEvents();
    EXPECT_EQ(PartyPeer::failureOf(a->party->promoteLeader("u2")), "");
    // Both changes of leadership arrive in a single members event, already there when the request
    // ends.
    EXPECT_EQ(a->seenEvents().at(1), "members:u1=LostLeadership u2=BecameLeader ");
    // B learns of it through the server's update, which may come after A's request has ended, so
    // this is polled. A's own mirror was changed locally and is checked directly.
    EXPECT_TRUE(waitUntil([&] { return b->party->isLeader(); }));
    EXPECT_FALSE(a->party->isLeader());
}

TEST(PartyMemberRequests, RefusedRequestIsFollowedByExactlyOneFullState)
{
    Parties p;
    auto a = p.peer();
    const std::string party = p.create(*a);
    a->takeEvents();
    // Entering the party may already have asked for the state, so the test counts from here and
    // expects one more.
    const int states = p.log.count("rpc-called", {{"client", "1"}, {"route", "party.getpartystate2"}}, 0);
    // Promoting a user who is not a member: the mirror changes, the server refuses, the state returns.
    EXPECT_EQ(PartyPeer::failureOf(a->party->promoteLeader("u9")), "no member 'u9'");
    // The optimistic change made u9 the leader in the mirror; u1 returns only with the full state
    // fetched after the refusal, which may arrive after the request's own failure.
    EXPECT_TRUE(waitUntil([&] { return a->party->getPartyLeaderId() == "u1"; }));
    EXPECT_EQ(p.log.count("rpc-called", {{"client", "1"}, {"route", "party.getpartystate2"}}, 300), states + 1);
    // A kick of a user not in the mirror raises nothing and is still sent.
    a->takeEvents();
    EXPECT_EQ(PartyPeer::failureOf(a->party->kickPlayer("u9")), "");
    EXPECT_EQ(p.log.count("rpc-called", {{"client", "1"}, {"route", "party.kickplayer"}}, 100), 1);
    EXPECT_EQ(a->seenEvents(), std::vector<std::string>{});
    // Without a party every request fails at once.
    auto b = p.peer();
    // B is signed in but has no party. All four requests are made while the list is built, before
    // the first result is checked.
    for (auto request : {b->party->updatePlayerData("x"), b->party->promoteLeader("u1"), b->party->kickPlayer("u1"),
                         b->party->updatePartySettings({})}) {
        EXPECT_EQ(PartyPeer::failureOf(request), "party.notInParty");
    }
}

}  // namespace
