// Joining through a platform, with the test platform provider, through the real client against
// the test backend: party ids resolved by their provider, join requests handed to the game's
// handler, the leave of another party before the join, and a subscription that throws; in process,
// then through the client program's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../kit/cancellation.h"
#include "../kit/live_party.h"
#include "../kit/party_test_platform.h"
#include "support/build_paths.h"

namespace {

using namespace Galewind;
using backendkit::backendArgs;
using backendkit::BackendLog;
using backendkit::PartyPeer;
using backendkit::TestPlatformPlugin;
using backendkit::TestPlatformProvider;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using runtimetest::waitUntil;

using backendkit::none;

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

// Client programs signed in as `user`, with their own event logs; `extra` adds options.
struct PlatformPrograms {
    struct Program {
        std::unique_ptr<TestBackend> process;
        std::unique_ptr<BackendLog> log;

        // Writes the command; the first `event` with the members after it.
        std::optional<BackendEvent> ask(const std::string& command, const std::string& event,
                                        const std::map<std::string, std::string>& match = {})
        {
            const std::size_t from = log->size();
            process->command(command);
            return log->find(event, match, 15000, from);
        }
        std::string outcome(const std::string& command)
        {
            const std::string verb = command.substr(0, command.find(' '));
            const auto done = ask(command, verb + "-done");
            return done ? (*done)["outcome"] : "no answer";
        }
        std::string calls()
        {
            const auto calls = ask("platform-calls", "platform-calls");
            return calls ? (*calls)["calls"] : "no answer";
        }
        std::string members()
        {
            const auto mirror = ask("party-mirror", "party-mirror");
            return mirror ? (*mirror)["members"] : "no answer";
        }
    };

    PlatformPrograms() : backend(backendArgs({})) {}

    Program start(const std::string& user, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--http", backend.httpEndpoint(), "--party-user", user};
        args.insert(args.end(), extra.begin(), extra.end());
        Program program;
        program.process = std::make_unique<TestBackend>(mf2build::testclient_binary, args, "testclient ready", "");
        program.log = std::make_unique<BackendLog>(*program.process);
        EXPECT_TRUE(program.ask("party-login", "party-login")) << program.process->errorOutput();
        return program;
    }
    // A new party of `leader`; its scene id as the backend names it.
    std::string party(Program& leader)
    {
        const std::size_t from = log.size();
        EXPECT_EQ(leader.outcome("party-new"), "ok");
        const auto created = log.find("party-create", {}, 5000, from);
        return created ? (*created)["party"] : "";
    }

    TestBackend backend;
    BackendLog log{backend};
};

TEST(PartyPlatformPrograms, TheProgramsHandlerDecidesAndTheJoiningHookCanFailTheJoin)
{
    PlatformPrograms p;
    auto a = p.start("a");
    auto b = p.start("b", {"--test-platform"});
    const std::string first = p.party(a);
    ASSERT_FALSE(first.empty());

    // No: the request reaches the handler, nothing is joined. An error request raises only the
    // party error.
    EXPECT_EQ(b.outcome("party-join-handler no"), "ok");
    const auto declined = b.ask("platform-request test.sceneId " + first, "party-join-request");
    ASSERT_TRUE(declined);
    EXPECT_EQ((*declined)["type"], "test.sceneId");
    EXPECT_EQ((*declined)["id"], first);
    const auto error = b.ask("platform-request test.sceneId " + first + " platform.failure", "party-error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["message"], "platform.failure");
    EXPECT_EQ(b.log->count("party-join-request"), 1);
    EXPECT_EQ(b.members(), "");

    // Yes: the party is joined, the provider resolving the id and running its joining step.
    EXPECT_EQ(b.outcome("party-join-handler yes"), "ok");
    ASSERT_TRUE(b.ask("platform-request test.sceneId " + first, "party-joined"));
    EXPECT_EQ(b.members(), "u1,0;u2,0;");
    EXPECT_TRUE(a.log->find("party-members", {{"updates", "u2=1;"}}, 10000));
    const std::string joinedCalls = b.calls();
    EXPECT_NE(joinedCalls.find("sceneId:" + first + ";join:"), std::string::npos) << joinedCalls;

    // A request into another party whose joining step fails (with a text the join does not retry):
    // the first party is left, the join fails with the step's error and is logged; B is in no
    // party, and the second party has only its leader.
    auto c = p.start("c", {});
    const std::string second = p.party(c);
    const std::string hookFailure = "party.joinDenied:testplatform";
    EXPECT_EQ(b.outcome("fail-join-hook " + second + " " + hookFailure), "ok");
    const std::size_t from = b.log->size();
    b.process->command("platform-request test.sceneId " + second);
    EXPECT_TRUE(b.log->find("party-left", {{"reason", "Left"}}, 15000, from));
    const auto failed = b.log->find("party-error", {{"message", hookFailure}}, 15000, from);
    EXPECT_TRUE(failed);
    const auto logged = b.log->find("log", {{"message", "Could not join party"}}, 15000, from);
    ASSERT_TRUE(logged);
    EXPECT_NE((*logged)["data"].find(hookFailure), std::string::npos) << (*logged)["data"];
    EXPECT_EQ(b.log->count("party-joined"), 1);
    EXPECT_EQ(b.members(), "");
    std::string state;
    EXPECT_TRUE(waitUntil([&] {
        state = p.log.partyState(second);
        return state.find("members=u3,") != std::string::npos && state.find("u2,") == std::string::npos;
    })) << state;
    const std::string calls = b.calls();
    const auto leftFirst = calls.find("leave:");
    const auto joinSecond = calls.find("sceneId:" + second + ";join:");
    EXPECT_TRUE(leftFirst != std::string::npos && joinSecond != std::string::npos && leftFirst < joinSecond) << calls;

    // Cleared: a request reaches no handler.
    EXPECT_EQ(b.outcome("party-join-handler off"), "ok");
    EXPECT_EQ(b.outcome("platform-request test.sceneId " + first), "ok");
    EXPECT_FALSE(b.log->find("party-join-request", {}, 300, b.log->size()));
}

TEST(PartyPlatformPrograms, ASubscriptionThatThrowsFailsTheCommandAndTheNextSetSubscribes)
{
    PlatformPrograms p;
    auto a = p.start("a");
    auto b = p.start("b", {"--test-platform", "--throw-subscribe-once"});
    const std::string party = p.party(a);

    const auto refused = b.ask("party-join-handler yes", "failed");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["message"], "testplatform: subscription refused");
    EXPECT_EQ(b.outcome("party-join-handler yes"), "ok");
    const std::size_t from = b.log->size();
    b.process->command("platform-request test.sceneId " + party);
    const auto asked = b.log->find("party-join-request", {}, 15000, from);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["id"], party);
    EXPECT_TRUE(b.log->find("party-joined", {}, 15000, from));
    EXPECT_EQ(b.members(), "u1,0;u2,0;");
}

}  // namespace
