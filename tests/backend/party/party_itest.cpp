// The party through the real client against the test backend: a party created through the
// management scene and installed, a second member joining by code, every pushed change reaching
// both mirrors, updates out of turn refused and re-synchronised, the full-state request's retries,
// and a lost change during a re-synchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../kit/live_party.h"

namespace {

using namespace Galewind;
using backendkit::BackendLog;
using backendkit::hexOf;
using backendkit::PartyPeer;
using mf2test::TestBackend;
using backendkit::backendArgs;
using runtimetest::waitUntil;

// Runs the caller's packing function on a fresh buffer and returns the bytes as hex, the form in
// which the backend's push command takes a payload and its log shows one. Packing "x" gives the
// two bytes a1 78.
template <class Pack>
std::string packedHexOf(Pack&& pack)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    pack(packer);
    return hexOf(buffer.data(), buffer.size());
}

// Counts events by their leading text: "left:" matches both "left:Kicked" and "left:Left". An
// event shorter than the prefix compares unequal and is not counted.
int countOf(const std::vector<std::string>& events, const std::string& prefix)
{
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& event) {
        return event.compare(0, prefix.size(), prefix) == 0;
    }));
}

// A party of A (client 1, "u1") and, when asked, B (client 2, "u2") on one backend.
struct TwoMembers {
    // Creating a party only yields a token; installing with that token is what joins it. B gets
    // its token through an invitation code, so every test with two members also passes through the
    // code path. Without B the constructor stops early and b stays null, which settled() allows
    // for.
    explicit TwoMembers(std::vector<std::string> extra = {}, bool withB = true) : backend(backendArgs(extra)), log(backend)
    {
        a = std::make_unique<PartyPeer>(backend.httpEndpoint());
        EXPECT_TRUE(a->login());
        const std::string token = a->create();
        EXPECT_NE(token, "");
        EXPECT_EQ(a->install(token), "");
        party = a->partyId();
        if (!withB) {
            return;
        }
        b = std::make_unique<PartyPeer>(backend.httpEndpoint());
        EXPECT_TRUE(b->login());
        auto code = a->party->createInvitationCode(pplx::cancellation_token::none());
        EXPECT_EQ(PartyPeer::failureOf(code), "");
        // A code a player can type: six digits.
        EXPECT_EQ(code.get().size(), 6u);
        EXPECT_EQ(code.get().find_first_not_of("0123456789"), std::string::npos) << code.get();
        // An empty token means that the code was not accepted, so it is checked before it is used
        // to install.
        const std::string bToken = b->tokenOfCode(code.get());
        EXPECT_NE(bToken, "");
        EXPECT_EQ(b->install(bToken), "");
    }
    // Both mirrors (or A's alone) equal to the backend's state within the time.
    ::testing::AssertionResult settled(int ms = 5000)
    {
        // Outside the lambda, so that a failure prints the backend state of the last comparison.
        std::string expected;
        const bool equal = waitUntil(
            [&] {
                // Read again at each poll, because the backend may still be changing while the
                // mirrors catch up.
                expected = log.partyState(party);
                return a->mirror() == expected && (!b || b->mirror() == expected);
            },
            std::chrono::milliseconds(ms));
        if (equal) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "backend " << expected << "\nA " << a->mirror()
                                             << "\nB " << (b ? b->mirror() : "-");
    }

    // Declared before the peers and so destroyed after them: the clients close while their server
    // still runs.
    TestBackend backend;
    BackendLog log;
    std::unique_ptr<PartyPeer> a;
    std::unique_ptr<PartyPeer> b;
    std::string party;
};

TEST(PartyThroughBackend, CreatedPartyInstallsAtItsFirstVersionWithoutEvents)
{
    TwoMembers p({}, false);
    EXPECT_EQ(p.party, "party-1");
    EXPECT_EQ(p.a->version(), 1);
    EXPECT_EQ(p.a->party->getPartyLeaderId(), "u1");
    EXPECT_TRUE(p.a->party->isLeader());
    EXPECT_TRUE(p.settled());
    // The first full state reached the service's events only.
    EXPECT_EQ(p.a->seenEvents(), std::vector<std::string>{});
    const auto created = p.log.find("party-create", {{"client", "1"}});
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["party"], "party-1");
    EXPECT_EQ((*created)["firstFlag"], "1");
    EXPECT_EQ((*created)["thirdFlag"], "0");
    // Request 0 carried the client's three revisions.
    const auto metadata = p.log.find("received", {{"client", "1"}, {"type", "0"}});
    ASSERT_TRUE(metadata);
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"galewind.party", "2022-06-09.1"},
                                     {"galewind.partymanagement", "2020-05-20.1"},
                                     {"galewind.party.plugin", "2020-08-21.1"}}) {
        // Key and value are packed one right after the other, so finding the joined hex ties the
        // revision to its key, wherever the pair stands in the map.
        const std::string pair = packedHexOf([&](auto& packer) { packer.pack(std::string(key)), packer.pack(std::string(value)); });
        EXPECT_NE((*metadata)["bytes"].find(pair), std::string::npos) << key;
    }
    const auto lines = p.a->live.logger->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const runtimetest::LogLine& line) {
        return line.level == LogLevel::Info && line.category == "PartyPlugin" &&
               line.message == "Registered Party plugin, revision" && line.data == "2020-08-21.1";
    }));
}

TEST(PartyThroughBackend, TwoMembersFollowEveryChange)
{
    TwoMembers p;
    ASSERT_TRUE(p.settled());
    // Version 1 was the created party and 2 is B's arrival. Each push below adds one, which gives
    // the fixed numbers this test waits for.
    EXPECT_EQ(p.a->version(), 2);
    EXPECT_EQ(p.b->mirror(), p.a->mirror());
    // A was there when B arrived and hears of it. B learnt of both members from its first full
    // state, which raises no member event.
    EXPECT_EQ(p.a->takeEvents(), (std::vector<std::string>{"list:u1,u2,", "members:u2=Joined "}));
    EXPECT_EQ(p.b->takeEvents(), std::vector<std::string>{});

    p.backend.command("party-settings " + p.party + R"( {"customData":"first","settingsVersion":5})");
    ASSERT_TRUE(p.settled());
    // The same settings version again: the version is taken, the settings are not.
    p.backend.command("party-settings " + p.party + R"( {"customData":"second","settingsVersion":5})");
    // Waits for version 4 and not for settled(): the backend now holds "second" while the mirrors
    // rightly keep "first", so the two would not become equal.
    ASSERT_TRUE(waitUntil([&] { return p.a->version() == 4 && p.b->version() == 4; }));
    EXPECT_NE(p.a->mirror().find("custom=first"), std::string::npos);
    EXPECT_EQ(p.a->takeEvents(), std::vector<std::string>{"settings:first"});
    EXPECT_EQ(p.b->takeEvents(), std::vector<std::string>{"settings:first"});
    p.backend.command("party-settings " + p.party + R"( {"customData":"second","settingsVersion":6})");
    ASSERT_TRUE(p.settled());
    EXPECT_EQ(p.a->takeEvents(), std::vector<std::string>{"settings:second"});
    EXPECT_EQ(p.b->takeEvents(), std::vector<std::string>{"settings:second"});

    // Three statuses, one of them a change: one event of three entries.
    p.backend.command("party-status " + p.party + " u1 0 u2 0 u2 3");
    ASSERT_TRUE(p.settled());
    const std::vector<std::string> statuses = {"list:u1,u2,",
                                               "members:u1=StatusChanged u2=StatusChanged u2=StatusChanged "};
    EXPECT_EQ(p.a->takeEvents(), statuses);
    EXPECT_EQ(p.b->takeEvents(), statuses);
    p.backend.command("party-status " + p.party + " u1 0");
    // A status that changes nothing still uses up version 7. That it raises no event shows below,
    // where the leader change is the sole event taken.
    ASSERT_TRUE(waitUntil([&] { return p.a->version() == 7 && p.b->version() == 7; }));

    p.backend.command("party-leader " + p.party + " u2");
    ASSERT_TRUE(waitUntil([&] { return p.a->version() == 8 && p.b->version() == 8; }));
    // One push gives one event with both entries, the former leader's before the new one's.
    const std::vector<std::string> leader = {"list:u1,u2,", "members:u1=LostLeadership u2=BecameLeader "};
    EXPECT_EQ(p.a->takeEvents(), leader);
    EXPECT_EQ(p.b->takeEvents(), leader);
    EXPECT_TRUE(p.b->party->isLeader());
    EXPECT_FALSE(p.a->party->isLeader());

    // The leader removed with reason 1: kicked off its scene; the other sees it go, then leads.
    p.backend.command("party-remove " + p.party + " u2 1");
    ASSERT_TRUE(waitUntil([&] { return countOf(p.b->seenEvents(), "left:") == 1; }));
    // The removal is version 9 and the new leader 10. Waiting for 10 ensures that both pairs of
    // events are there before they are taken.
    ASSERT_TRUE(waitUntil([&] { return p.a->version() == 10; }));
    EXPECT_EQ(p.a->takeEvents(), (std::vector<std::string>{"list:u1,", "members:u2=Left+Kicked ", "list:u1,",
                                                           "members:u1=BecameLeader "}));
    // Compares the last event alone, so whatever B saw before it was removed does not matter.
    EXPECT_EQ(p.b->takeEvents().back(), "left:Kicked");
    // B is no longer a member and its mirror stops following; with b null, settled() compares A's
    // alone.
    p.b.reset();
    ASSERT_TRUE(p.settled());

    // A second connection of a listed user pushed by hand adds a second entry of that user.
    const std::string member = packedHexOf([](auto& packer) {
        packer.pack_array(4), packer.pack("u1"), packer.pack(0), packer.pack(""), packer.pack_nil();
    });
    // The version is written by hand and must be A's current 10 plus one, or the push would be
    // refused as out of turn.
    p.backend.command("party-push " + p.party + " party.memberConnected 11 " + member);
    ASSERT_TRUE(waitUntil([&] { return p.a->version() == 11; }));
    EXPECT_EQ(p.a->party->getPartyMembers().size(), 2u);
    EXPECT_EQ(p.a->takeEvents(), (std::vector<std::string>{"list:u1,u1,", "members:u1=Joined "}));
}

TEST(PartyThroughBackend, UpdatesOutOfTurnAreRefusedAndResynchronised)
{
    TwoMembers p;
    ASSERT_TRUE(p.settled());
    for (const char* fault : {"gap", "duplicate", "stale", "reorder"}) {
        SCOPED_TRACE(fault);
        // Baselines for this round: the logger and the backend's log keep growing over the loop,
        // so only differences tell what one fault caused.
        const int before = p.a->version();
        const int mismatches = p.a->live.logger->count("Version number mismatch ; current=");
        const int requests = p.log.count("rpc-called", {{"route", "party.getpartystate2"}});
        p.backend.command(std::string("party-fault ") + p.party + " " + fault);
        ASSERT_TRUE(p.settled());
        // Equality alone could hold before the fault has arrived; the higher version and the new
        // mismatch line show that it was really handled.
        EXPECT_GT(p.a->version(), before);
        ASSERT_TRUE(waitUntil([&] { return p.a->live.logger->count("Version number mismatch ; current=") > mismatches; }));
        // One full-state request per member for the burst.
        EXPECT_EQ(p.log.count("rpc-called", {{"route", "party.getpartystate2"}}, 300) - requests, 2);
    }
    // The refusal names both versions.
    p.a->live.logger->clear();
    // Five ahead of the mirror, a clear gap: at version 12 the line would read "current=12,
    // received=17". The logger was cleared just before, so exactly one such line must appear.
    const int version = p.a->version();
    p.backend.command("party-push " + p.party + " party.memberDataUpdated " + std::to_string(version + 5) + " " +
                      packedHexOf([](auto& packer) { packer.pack_array(2), packer.pack("u1"), packer.pack("x"); }));
    ASSERT_TRUE(waitUntil([&] {
        return p.a->live.logger->count("Version number mismatch ; current=" + std::to_string(version) +
                                       ", received=" + std::to_string(version + 5)) == 1;
    }));
    // The refused update is not applied, but refusing it asks for the full state, which brings the
    // mirrors back.
    EXPECT_TRUE(p.settled());
}

TEST(PartyThroughBackend, FullStateRequestFollowsTheServersRevision)
{
    struct Case {
        std::vector<std::string> args;
        const char* route;
    };
    // Of these three revisions only 2019-08-30.1 uses the older route. The still earlier
    // 2018-12-31.1 gets getpartystate2, so the choice is not a plain "older than" test.
    const Case cases[] = {
        {{"--party-revision", "2019-08-30.1"}, "party.getpartystate"},
        {{"--party-revision", "2019-08-30.2"}, "party.getpartystate2"},
        {{"--party-revision", "2018-12-31.1"}, "party.getpartystate2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TwoMembers p(c.args, false);
        ASSERT_TRUE(p.settled());
        p.backend.command("party-fault " + p.party + " gap");
        EXPECT_TRUE(p.settled());
        // With a single member, one gap makes exactly one request, which must go to the route of
        // this row.
        EXPECT_EQ(p.log.count("rpc-called", {{"route", c.route}}), 1);
    }
}

TEST(PartyThroughBackend, AStateAtVersionZeroRefusesUpdatesUntilTheNextState)
{
    TwoMembers p({"--party-first-version", "0"}, false);
    EXPECT_EQ(p.a->version(), 0);
    p.backend.command("party-data " + p.party + " u1 hello");
    // Version 1 would be the regular successor of 0, yet it is refused: at 0 the mirror takes no
    // update, whatever its number.
    ASSERT_TRUE(waitUntil([&] { return p.a->live.logger->count("Version number mismatch ; current=0, received=1") == 1; }));
    EXPECT_TRUE(p.settled());
    // The version comes from the full state requested after the refusal, not from the refused
    // update.
    EXPECT_EQ(p.a->version(), 1);
}

TEST(PartyThroughBackend, FailedFullStateRequestsAreRetriedEvery200Ms)
{
    TwoMembers p({"--fail-getpartystate", "3"}, false);
    // Taken before the fault, so the measured time includes the first request and the waits after
    // each failure.
    const auto start = std::chrono::steady_clock::now();
    p.backend.command("party-fault " + p.party + " gap");
    ASSERT_TRUE(p.settled(8000));
    // Three waits of 200 ms at least.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    std::vector<runtimetest::LogLine> errors;
    for (const runtimetest::LogLine& line : p.a->live.logger->lines()) {
        if (line.message == "An error occurred during syncPartyState, retrying") {
            errors.push_back(line);
        }
    }
    // Three configured failures give three logged errors; the fourth request succeeds, hence the
    // four calls counted next.
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(p.log.count("rpc-called", {{"route", "party.getpartystate2"}}), 4);
}

TEST(PartyThroughBackend, AClientGoneDuringRetriesAsksNoMore)
{
    TwoMembers p({"--fail-getpartystate", "1000"}, false);
    p.backend.command("party-fault " + p.party + " gap");
    // Two requests prove that the retry loop is running, and not merely the first attempt, before
    // the client is destroyed.
    ASSERT_TRUE(waitUntil([&] { return p.log.count("rpc-called", {{"route", "party.getpartystate2"}}) >= 2; }));
    p.a.reset();
    // The short wait lets a request that was already under way reach the log before the baseline
    // is fixed.
    const int asked = p.log.count("rpc-called", {{"route", "party.getpartystate2"}}, 100);
    // At one retry per 200 ms, these 700 ms would show three more requests if the loop had
    // outlived its client.
    EXPECT_EQ(p.log.count("rpc-called", {{"route", "party.getpartystate2"}}, 700), asked);
}

TEST(PartyThroughBackend, AnUnreadablePayloadLeavesTheMirrorAndResynchronises)
{
    TwoMembers p;
    ASSERT_TRUE(p.settled());
    const std::string before = p.a->mirror();
    // The push below uses this plus one, so it is in turn and can be refused for its payload
    // alone.
    const int version = p.a->version();
    const int requests = p.log.count("rpc-called", {{"route", "party.getpartystate2"}});
    // The next version with settings that are not an array.
    p.backend.command("party-push " + p.party + " party.settingsUpdated " + std::to_string(version + 1) + " " +
                      packedHexOf([](auto& packer) { packer.pack("not settings"); }));
    ASSERT_TRUE(p.log.find("rpc-answer", {{"client", "1"}, {"kind", "error"}}));
    ASSERT_TRUE(p.log.find("rpc-answer", {{"client", "2"}, {"kind", "error"}}));
    // One full-state request from each of the two members.
    EXPECT_EQ(p.log.count("rpc-called", {{"route", "party.getpartystate2"}}, 300) - requests, 2);
    // Nothing changed on the backend, so both a kept mirror and the state fetched again must give
    // the same text and version.
    EXPECT_EQ(p.a->mirror(), before);
    EXPECT_EQ(p.a->version(), version);
    // The next change follows on the kept version.
    p.backend.command("party-data " + p.party + " u2 after");
    EXPECT_TRUE(p.settled());
    EXPECT_NE(p.a->mirror().find(hexOf(std::string("after"))), std::string::npos);
}

// A full state with more members than the party's capacity is refused whole, before its members
// are read: the capacity its custom data names, else (and at most) the plugin's bound. Arrivals
// one by one stop at the capacity too.
TEST(PartyThroughBackend, AStateOfMoreMembersThanTheCapacityIsRefused)
{
    using Galewind::Party::details::maxPartyMembers;
    TwoMembers p;
    ASSERT_TRUE(p.settled());
    const struct {
        const char* customData;  // as a JSON string's contents
        int64_t added;           // members added to the party's two
        // The party's own two members count. Capacity 3 takes 2 + 1 but not 2 + 2, and capacity 2
        // refuses 2 + 1. Without a named capacity, 2 + (maxPartyMembers - 2) just fits and one
        // more does not. A named 100000 does not lift that bound, as the same one-too-many state
        // is still refused.
        bool refused;
    } rows[] = {
        {R"({\"capacity\":3})", 1, false},
        {R"({\"capacity\":3})", 2, true},
        {R"({\"capacity\":2})", 1, true},
        {"", maxPartyMembers - 2, false},
        {"", maxPartyMembers - 1, true},
        {R"({\"capacity\":100000})", maxPartyMembers - 1, true},
        {"", 100000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.customData) + " + " + std::to_string(row.added));
        // The row's text keeps its backslashes, so the inner quotes stay escaped within the JSON
        // string that carries the custom data.
        p.backend.command("party-settings " + p.party + " {\"customData\":\"" + row.customData + "\"}");
        ASSERT_TRUE(p.settled());
        // Discards the events of the settings change and of earlier rows, so that the member
        // events counted below belong to the swollen state.
        p.a->takeEvents();
        const std::string before = p.a->mirror();
        // The position in the log before the command: earlier refused rows left error answers too,
        // and the search must not find those.
        const std::size_t from = p.log.size();
        p.backend.command("party-swell " + p.party + " " + std::to_string(row.added));
        if (row.refused) {
            for (const char* client : {"1", "2"}) {
                EXPECT_TRUE(p.log.find("rpc-answer", {{"client", client}, {"kind", "error"}}, 10000, from)) << client;
            }
            // Refused whole means that not even the members within the capacity are taken over.
            EXPECT_EQ(p.a->mirror(), before);
            EXPECT_EQ(p.b->mirror(), before);
            EXPECT_EQ(countOf(p.a->takeEvents(), "members:"), 0);
        } else {
            const std::size_t members = static_cast<std::size_t>(2 + row.added);
            // Compares member counts and not settled(), since the swollen state differs from the
            // one the backend keeps.
            EXPECT_TRUE(waitUntil([&] {
                return p.a->party->getPartyMembers().size() == members &&
                       p.b->party->getPartyMembers().size() == members;
            }));
            // Back to the backend's own state.
            p.backend.command("party-fault " + p.party + " gap");
            // The gap makes both members ask for the full state, which replaces the added members
            // before the next row starts from two again.
            ASSERT_TRUE(p.settled());
        }
    }

    p.backend.command("party-settings " + p.party + R"( {"customData":"{\"capacity\":2}"})");
    ASSERT_TRUE(p.settled());
    const int version = p.a->version();
    const std::string member = packedHexOf([](auto& packer) {
        packer.pack_array(4), packer.pack("u3"), packer.pack(0), packer.pack(""), packer.pack_nil();
    });
    p.backend.command("party-push " + p.party + " party.memberConnected " + std::to_string(version + 1) + " " + member);
    // The refused arrival still uses up its version: the mirror moves to version + 1 with its two
    // members unchanged, so later updates stay in turn.
    ASSERT_TRUE(waitUntil([&] { return p.a->version() == version + 1; }));
    EXPECT_EQ(p.a->party->getPartyMembers().size(), 2u);
    EXPECT_EQ(p.a->live.logger->count("A member arrival beyond the party's capacity was refused"), 1);
}

TEST(PartyThroughBackend, AChangeRefusedDuringAResynchronisationIsNotLost)
{
    // Holds the state answers long enough for the change below, made after 100 ms, to fall into
    // the wait of 300.
    TwoMembers p({"--delay-getpartystate", "300"});
    ASSERT_TRUE(p.settled());
    p.backend.command("party-fault " + p.party + " gap");
    // Made while the state answers are held, and refused since the mirrors still wait for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.backend.command("party-data " + p.party + " u1 during");
    // Reached only if a refusal during a pending request still leads to a state that contains the
    // change.
    EXPECT_TRUE(p.settled(3000));
    EXPECT_NE(p.a->mirror().find(hexOf(std::string("during"))), std::string::npos);
}

// Readers of the mirror on a thread of their own while pushes arrive on the dispatcher and full
// states on the task library's threads.
TEST(PartyThroughBackend, ReadersRaceThePushesAndTheFullStates)
{
    TwoMembers p;
    ASSERT_TRUE(p.settled());
    // Atomic because the reader thread polls it while the test thread sets it; a plain bool would
    // be a data race.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            try {
                // The three reads are separate calls and may straddle an update; the test asks
                // that they run alongside the writers, not that they agree with one another.
                const auto members = p.a->party->getPartyMembers();
                const auto settings = p.a->party->getPartySettings();
                if (!members.empty() && p.a->party->isLeader() && settings.isJoinable) {
                    ++reads;
                }
            } catch (const std::exception&) {
            }
        }
    });
    // Data goes to u1 for even i and to u2 for odd i. Faults come at i = 0, 5, 10 and 15,
    // alternating gap and reorder, so full states mix with ordinary pushes.
    for (int i = 0; i < 20; ++i) {
        p.backend.command("party-data " + p.party + " u" + std::to_string(1 + i % 2) + " data-" + std::to_string(i));
        if (i % 5 == 0) {
            p.backend.command("party-fault " + p.party + (i % 10 == 0 ? " gap" : " reorder"));
        }
    }
    // EXPECT and not ASSERT: an early return here would destroy a thread that is still joinable,
    // which terminates the process. The flag and the join must follow whatever the result.
    EXPECT_TRUE(p.settled(10000));
    stop = true;
    reader.join();
    // Guards against an empty test in which the reader never completed a round.
    EXPECT_GT(reads.load(), 0);
}

TEST(PartyThroughBackend, AKickIsTheExactReasonText)
{
    // A trailing space or a capital letter is enough to make the reason an ordinary departure: the
    // comparison is exact, neither trimmed nor case-blind.
    const std::pair<const char*, const char*> cases[] = {
        {"party.kicked", "left:Kicked"},
        {"party.kicked ", "left:Left"},
        {"Party.kicked", "left:Left"},
    };
    for (const auto& [reason, seen] : cases) {
        SCOPED_TRACE(std::string("'") + reason + "'");
        // A new backend per case, because the reason text is one of its start arguments.
        TwoMembers p({"--kick-reason", reason});
        ASSERT_TRUE(p.settled());
        p.backend.command("party-remove " + p.party + " u2 1");
        ASSERT_TRUE(waitUntil([&] { return countOf(p.b->seenEvents(), "left:") == 1; }));
        EXPECT_EQ(p.b->seenEvents().back(), seen);
        EXPECT_FALSE(p.b->party->isInParty());
    }
}

TEST(PartyThroughBackend, ManagementSearchCodesAndProviders)
{
    TestBackend backend(backendArgs());
    BackendLog log(backend);
    PartyPeer a(backend.httpEndpoint());
    ASSERT_TRUE(a.login());
    // Two searches before the management scene is connected share one connection.
    auto first = a.party->searchParties("{}", 0, 100);
    auto second = a.party->searchParties("{\"q\":1}", 0, 100);
    ASSERT_EQ(PartyPeer::failureOf(first), "");
    ASSERT_EQ(PartyPeer::failureOf(second), "");
    // No party exists yet, so both searches succeed with nothing found.
    EXPECT_EQ(first.get().count, 0u);
    EXPECT_TRUE(second.get().hits.empty());
    EXPECT_EQ(log.count("scene-connect", {{"sceneId", "partymanagement"}}), 1);
    EXPECT_EQ(log.count("party-search", {{"query", "{\"q\":1}"}}), 1);

    Party::PartyCreationRequest request;
    request.customData = "{\"mode\":3}";
    // Creating returns a token without joining, so the same client can make two parties and still
    // be outside both.
    ASSERT_NE(a.create(request), "");
    ASSERT_NE(a.create(), "");
    auto found = a.party->searchParties("{}", 1, 5);
    ASSERT_EQ(PartyPeer::failureOf(found), "");
    // The count covers every match, while the hits hold only the requested page: skipping 1 of 2
    // with room for 5 leaves one hit, party-2.
    EXPECT_EQ(found.get().count, 2u);
    ASSERT_EQ(found.get().hits.size(), 1u);
    EXPECT_EQ(found.get().hits[0].sceneId, "party-2");
    EXPECT_EQ(found.get().hits[0].data, "{\"customData\":\"\",\"indexedData\":\"\"}");

    // Outside a party: the codes fail without traffic; the providers advertise nothing.
    EXPECT_EQ(PartyPeer::failureOf(a.party->createInvitationCode()), "party.notInParty");
    EXPECT_EQ(PartyPeer::failureOf(a.party->cancelInvitationCode()), "party.notInParty");
    EXPECT_FALSE(a.party->showSystemInvitationUI());
    auto advertised = a.party->getAdvertisedParties();
    ASSERT_EQ(PartyPeer::failureOf(advertised), "");
    EXPECT_TRUE(advertised.get().empty());
    // A code that no party gave out yields no token.
    EXPECT_EQ(a.tokenOfCode("999999"), "");
}

// Platform support providers that record what the party asks of them.
struct ProviderLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Hands over the calls and empties the list under one lock, so a call arriving meanwhile is
    // neither lost nor reported twice, and each check sees just what came since the last.
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(calls, {});
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
    // For calls whose place among the others is not fixed, where comparing the full list would
    // depend on timing.
    bool has(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

class FakeProvider : public Party::Platform::IPlatformSupportProvider {
public:
    // The tests fill this by position, as in {"second", 0, true}, so reordering the fields would
    // silently change what those providers do.
    struct Behaviour {
        std::string name;
        int advertised = 0;             // parties it advertises
        bool advertisingFails = false;
        bool membersUpdateFails = false;
        bool showsInvitationUI = false;
    };
    FakeProvider(std::shared_ptr<Party::Platform::InvitationMessenger> messenger, Behaviour behaviour,
                 std::shared_ptr<ProviderLog> log)
        : IPlatformSupportProvider(std::move(messenger)), _behaviour(std::move(behaviour)), _log(std::move(log))
    {
    }
    std::string getPlatformName() override { return _behaviour.name; }
    void onPartySceneCreated(std::shared_ptr<Scene> scene) override
    {
        // Records the revision found on the scene, which shows that the party's metadata is set
        // before the providers are called.
        _log->add(_behaviour.name + " scene " + scene->getHostMetadata("galewind.party"));
    }
    pplx::task<void> updateSessionMembers(const Party::MembersUpdate&) override
    {
        // Recorded before the possible failure, so a failing provider still shows up in the log.
        _log->add(_behaviour.name + " members");
        if (_behaviour.membersUpdateFails) {
            return pplx::task_from_exception<void>(std::runtime_error("members refused"));
        }
        return pplx::task_from_result();
    }
    pplx::task<std::vector<Party::AdvertisedParty>> getAdvertisedParties(pplx::cancellation_token token) override
    {
        if (_behaviour.advertisingFails) {
            // Fails at once, while the other providers are still in their 50 ms sleep and can be
            // cancelled.
            return pplx::task_from_exception<std::vector<Party::AdvertisedParty>>(std::runtime_error("no lobby list"));
        }
        std::vector<Party::AdvertisedParty> parties(static_cast<std::size_t>(_behaviour.advertised));
        for (std::size_t i = 0; i < parties.size(); ++i) {
            // Provider name and index, for example "second-2", so that the joined list shows both
            // the provider order and the order within one provider.
            parties[i].advertisedText = _behaviour.name + "-" + std::to_string(i);
        }
        // Answers a little later, so that a failing provider before it can cancel its token.
        auto log = _log;
        // The task captures copies and not this, so it can finish after the provider has been
        // destroyed.
        const std::string name = _behaviour.name;
        return pplx::create_task([parties, token, log, name] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The cancellation is noted but the parties are still returned: the token is a request
            // that a provider may see too late.
            if (token.is_canceled()) {
                log->add(name + " saw the cancellation");
            }
            return parties;
        });
    }
    bool showPlatformInvitationUI(std::shared_ptr<Party::PartyApi>) override
    {
        _log->add(_behaviour.name + " asked to show");
        return _behaviour.showsInvitationUI;
    }

private:
    Behaviour _behaviour;
    std::shared_ptr<ProviderLog> _log;
};

// Brings the fake providers in through the client's plugin mechanism, so the party finds them by
// dependency resolution like real ones. The shared log outlives the client and stays readable for
// the test.
class FakeProvidersPlugin : public IPlugin {
public:
    FakeProvidersPlugin(std::vector<FakeProvider::Behaviour> providers, std::shared_ptr<ProviderLog> log)
        : _providers(std::move(providers)), _log(std::move(log))
    {
    }
    PluginDescription getDescription() override { return {"FakeProviders", "1"}; }
    void registerClientDependencies(ContainerBuilder& builder) override
    {
        // One registration per behaviour, in the order given, which is the provider order the
        // tests expect.
        for (const FakeProvider::Behaviour& behaviour : _providers) {
            // A local copy for the factory to capture; naming the member in the lambda would
            // capture this and tie the factory to the plugin's lifetime.
            auto log = _log;
            builder
                .registerDependency<Party::Platform::IPlatformSupportProvider>([behaviour, log](const DependencyScope& scope) {
                    // The messenger comes from the resolving scope, so the provider is built only
                    // when the party asks for its providers.
                    return std::make_shared<FakeProvider>(scope.resolve<Party::Platform::InvitationMessenger>(), behaviour, log);
                })
                .lifetime = Lifetime::Singleton;
        }
    }

private:
    std::vector<FakeProvider::Behaviour> _providers;
    std::shared_ptr<ProviderLog> _log;
};

// Returns the configuration step that a PartyPeer applies while it builds its client. The lambda
// owns copies of its arguments, so the caller's lists may be temporaries.
std::function<void(Configuration&)> withProviders(std::vector<FakeProvider::Behaviour> providers,
                                                  std::shared_ptr<ProviderLog> log)
{
    return [providers, log](Configuration& configuration) {
        configuration.addPlugin(new FakeProvidersPlugin(providers, log));
    };
}

TEST(PartyProviders, AdvertisedPartiesJoinInProviderOrderAndOneFailureCancelsTheOthers)
{
    TestBackend backend(backendArgs());
    {
        auto log = std::make_shared<ProviderLog>();
        PartyPeer a(backend.httpEndpoint(), withProviders({{"first", 2}, {"second", 3}}, log));
        // Called without a login or a party: advertised parties come from the providers alone.
        auto parties = a.party->getAdvertisedParties();
        ASSERT_EQ(PartyPeer::failureOf(parties), "");
        std::vector<std::string> texts;
        for (const Party::AdvertisedParty& party : parties.get()) {
            texts.push_back(party.advertisedText);
        }
        // Both providers answer after the same pause, so either may finish first; the result still
        // follows the order of registration.
        EXPECT_EQ(texts, (std::vector<std::string>{"first-0", "first-1", "second-0", "second-1", "second-2"}));
    }
    {
        auto log = std::make_shared<ProviderLog>();
        PartyPeer a(backend.httpEndpoint(),
                    withProviders({{"first", 1}, {"second", 0, true}, {"third", 1}}, log));
        EXPECT_EQ(PartyPeer::failureOf(a.party->getAdvertisedParties()), "no lobby list");
        ASSERT_TRUE(waitUntil([&] { return a.live.logger->count("An IPartyAdvertiser failed") >= 1; }));
        // The failure is reported without waiting for the slower providers, so the third one's
        // entry can come later and needs a wait of its own.
        ASSERT_TRUE(waitUntil([&] { return log->has("third saw the cancellation"); }));
        const auto lines = a.live.logger->lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const runtimetest::LogLine& line) {
            return line.category == "Party" && line.message == "An IPartyAdvertiser failed" &&
                   line.data == "Exception: no lobby list";
        }));
    }
}

TEST(PartyProviders, HooksRunInProviderOrderAndAFailureStopsNoOther)
{
    TestBackend backend(backendArgs());
    BackendLog events(backend);
    auto log = std::make_shared<ProviderLog>();
    // By position: the first provider fails its member updates, the second shows the invitation
    // UI, the third keeps the defaults.
    PartyPeer a(backend.httpEndpoint(),
                withProviders({{"first", 0, false, true, false}, {"second", 0, false, false, true}, {"third"}}, log));
    ASSERT_TRUE(a.login());
    // Outside a party no provider is asked, although the second would agree, as the empty log
    // confirms.
    EXPECT_FALSE(a.party->showSystemInvitationUI());
    EXPECT_EQ(log->taken(), std::vector<std::string>{});
    ASSERT_EQ(a.install(a.create()), "");
    // Each provider in turn before the scene connects (the backend's own provider does nothing).
    EXPECT_EQ(log->taken(), (std::vector<std::string>{"first scene 2022-06-09.1", "second scene 2022-06-09.1",
                                                      "third scene 2022-06-09.1"}));
    EXPECT_TRUE(a.party->showSystemInvitationUI());
    // Asking stops at the first provider that shows its UI: the first declines, the second
    // accepts, and the third is not called.
    EXPECT_EQ(log->taken(), (std::vector<std::string>{"first asked to show", "second asked to show"}));

    backend.command("party-data " + a.partyId() + " u1 changed");
    // Waits for three entries before taking the log, as taking it earlier would split the calls of
    // one update.
    ASSERT_TRUE(waitUntil([&] { return log->size() >= 3; }));
    // The second and third are called although the first one's task failed; that failure ends up
    // as the warning searched for next.
    EXPECT_EQ(log->taken(), (std::vector<std::string>{"first members", "second members", "third members"}));
    ASSERT_TRUE(waitUntil([&] {
        return a.live.logger->count(
                   "An error occurred while updating platform-specific session members for platform first") == 1;
    }));
}

TEST(PartyThroughBackend, SubscribingToInvitationsNeedsTheClient)
{
    TestBackend backend(backendArgs());
    PartyPeer a(backend.httpEndpoint());
    // A reference of the test's own, which keeps the party object alive while everything around it
    // is released.
    std::shared_ptr<Party::PartyApi> party = a.party;
    EXPECT_TRUE(party->subscribeOnInvitationReceived([](Party::PartyInvitation) {}));
    // The peer's holders are let go one after another, the client last, so that the party is left
    // without it.
    a.subscriptions.clear();
    a.party.reset();
    a.impl.reset();
    a.live.users.reset();
    a.live.client.reset();
    try {
        party->subscribeOnInvitationReceived([](Party::PartyInvitation) {});
        ADD_FAILURE() << "subscribed without a client";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "party.clientDestroyed");
    }
    // Leaving is an event of the party object itself, so subscribing to it and asking for
    // membership still work without the client.
    EXPECT_TRUE(party->subscribeOnLeftParty([](Party::MemberDisconnectionReason) {}));
    EXPECT_FALSE(party->isInParty());
}

TEST(PartyThroughBackend, OnlyTheLeaderCancelsTheCode)
{
    TwoMembers p;
    ASSERT_TRUE(p.settled());
    const int calls = p.log.count("rpc-called", {{"route", "Party.CancelInvitationCode"}});
    // The refusal is made on the client's side: the call count stays where it was, so the server
    // was not asked.
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->cancelInvitationCode()), "unauthorized");
    EXPECT_EQ(p.log.count("rpc-called", {{"route", "Party.CancelInvitationCode"}}, 200), calls);
    // A member who does not lead may still ask for a code.
    auto code = p.b->party->createInvitationCode();
    ASSERT_EQ(PartyPeer::failureOf(code), "");
    // The leader may cancel a code that another member created, after which the code gives no
    // token.
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->cancelInvitationCode()), "");
    EXPECT_EQ(p.a->tokenOfCode(code.get()), "");
}

}  // namespace
