// Parties through the online layer: layer drivers (tests/online/driver) signed in to the local test
// backend find a quick match through their parties' group matchmaking, and run a lobby party with
// its invitation code, settings, member data and removals, its readiness driven by the party tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "layer_driver_process.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using mf2test::BackendEvent;
using mf2test::TestBackend;
using onlinekit::Driver;

const char* const party_users_json = R"([{"id":"alice","name":"Alice"},{"id":"bob","name":"Bob"},)"
                               R"({"id":"carol","name":"Carol"}])";

class OnlineParties : public ::testing::Test {
protected:
    void SetUp() override
    {
        mf2test::write_file(folder.file("users.json"), party_users_json);
        backend = std::make_unique<TestBackend>(
                std::vector<std::string>{"--raknet-port", "0", "--http-port", "0", "--users", folder.file("users.json")});
        ASSERT_TRUE(backend->ready());
    }

    static BackendEvent party_state(Driver& d)
    {
        d.command("party-state");
        const auto found = d.event("party-state");
        return found ? *found : BackendEvent{};
    }
    // Waits until the driver's party-state has the party state `state` (checked every 50 ms).
    static bool party_state_is(Driver& d, int64_t state, int timeout_ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (party_state(d).number("state") == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static bool logged(Driver& d, const std::string& text, int timeout_ms = 10000)
    {
        return d.seen_or_until([&text](const BackendEvent& e) { return e["log"] == text; }, timeout_ms).has_value();
    }
    // Waits for a transition of the field logged with `code` into `value` ("sm_NN (old, value)").
    static bool reached(Driver& d, const std::string& code, int64_t value, int timeout_ms = 20000)
    {
        const std::string prefix = code + " (";
        const std::string suffix = ", " + std::to_string(value) + ")";
        return d.seen_or_until(
                        [&](const BackendEvent& e) {
                            const std::string text = e["log"];
                            return text.rfind(prefix, 0) == 0 && text.size() > suffix.size() &&
                                   text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
                        },
                        timeout_ms)
                .has_value();
    }
    // The new values of the field's logged transitions, in order.
    static std::vector<int64_t> values_of(const Driver& d, const std::string& code)
    {
        std::vector<int64_t> values;
        for (const auto& line : d.seen) {
            int from = 0, to = 0;
            if (std::sscanf(line.event["log"].c_str(), (code + " (%d, %d)").c_str(), &from, &to) == 2) values.push_back(to);
        }
        return values;
    }
    // True when `wanted` appears in `values` in order (other values may stand between).
    static bool in_order(const std::vector<int64_t>& values, const std::vector<int64_t>& wanted)
    {
        std::size_t next = 0;
        for (int64_t v : values)
            if (next < wanted.size() && v == wanted[next]) ++next;
        return next == wanted.size();
    }
    static const BackendEvent* hook(Driver& d, int64_t number)
    {
        d.seen_or_until([number](const BackendEvent& e) { return e.number("hook") == number; });
        return d.first_hook(number);
    }

    mf2test::TempDir folder;
    std::unique_ptr<TestBackend> backend;
};

TEST_F(OnlineParties, AQuickMatchOfTwoKindTwoPartiesJoinsOneGameAndLeavesAndExitsAfterIt)
{
    Driver a("A"), b("B");
    ASSERT_TRUE(a.ready() && b.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
    a.command("create 2");
    ASSERT_TRUE(logged(a, "sm_22 (0, 3)"));
    b.command("create 2");

    // Ready, searching, found: then the session join of each.
    for (Driver* d : {&a, &b}) {
        SCOPED_TRACE(d == &a ? "A" : "B");
        EXPECT_TRUE(reached(*d, "sm_22", 5));
        EXPECT_TRUE(reached(*d, "sm_23", 8)) << d->transcript();
        EXPECT_TRUE(in_order(values_of(*d, "sm_22"), {3, 4, 5})) << d->transcript();
    }
    const BackendEvent sa = a.state(), sb = b.state();
    for (const BackendEvent* s : {&sa, &sb}) {
        EXPECT_EQ(s->number("state"), 8) << s->line;
        EXPECT_EQ(s->number("kind"), 1) << s->line;
        EXPECT_EQ((*s)["p0_user"], sa["p0_user"]) << s->line;
        EXPECT_EQ((*s)["p1_user"], sa["p1_user"]) << s->line;
    }
    EXPECT_NE(sa["p0_user"], sa["p1_user"]);
    const BackendEvent* place_a = hook(a, 30);
    const BackendEvent* place_b = hook(b, 30);
    ASSERT_TRUE(place_a && place_b);
    EXPECT_EQ(place_a->number("place"), 1 - place_b->number("place"));

    // The leave: match 6, then 0 with the status not ready on the backend; the exit: hooks 7, 10.
    a.command("party-leave 0");
    EXPECT_TRUE(logged(a, "sm_22 (5, 6)"));
    EXPECT_TRUE(backend->waitForEvent("party-status-request", {{"status", "0"}}));
    ASSERT_TRUE(party_state_is(a, 0));
    const BackendEvent left = party_state(a);
    EXPECT_EQ(left.number("match"), 0);
    EXPECT_EQ(left.number("mode"), 0);
    std::vector<int64_t> ends;
    for (int64_t number : a.hooks())
        if (number == 7 || number == 10 || number == 8) ends.push_back(number);
    EXPECT_EQ(ends, (std::vector<int64_t>{7, 10}));
}

// The leader's user id in a party-state's members ("user:leader:ready;" each), and their count.
std::string leader_of(const BackendEvent& state)
{
    const std::string members = state["members"];
    for (std::size_t at = 0; at < members.size();) {
        const std::size_t end = members.find(';', at);
        const std::string member = members.substr(at, end - at);
        if (member.size() > 4 && member.compare(member.size() - 4, 2, ":1") == 0) return member.substr(0, member.find(':'));
        at = end == std::string::npos ? members.size() : end + 1;
    }
    return "";
}
std::size_t member_count(const BackendEvent& state)
{
    const std::string members = state["members"];
    return static_cast<std::size_t>(std::count(members.begin(), members.end(), ';'));
}

TEST_F(OnlineParties, ALobbyPartyCarriesItsCodeSettingsAndMemberDataAndOnlyItsLeaderRemovesAMember)
{
    Driver a("A"), b("B");
    ASSERT_TRUE(a.ready() && b.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));

    // A's creation reports the backend's code; B joins by it.
    a.command("lobby 4 2");
    const BackendEvent* hooked = hook(a, 5);
    ASSERT_TRUE(hooked);
    const std::string code = (*hooked)["code"];
    const auto made = backend->waitForEvent("party-code");
    ASSERT_TRUE(made);
    EXPECT_EQ(code, (*made)["code"]);
    b.command("join-code " + code);
    for (Driver* d : {&a, &b}) {
        SCOPED_TRACE(d == &a ? "A" : "B");
        ASSERT_TRUE(party_state_is(*d, 4));
        ASSERT_TRUE(d->seen_or_until([](const BackendEvent& e) { return e.number("hook") == 13 && e["member"] == "1"; }));
        const BackendEvent state = party_state(*d);
        EXPECT_EQ(member_count(state), 2u) << state.line;
        EXPECT_EQ(leader_of(state), "alice") << state.line;
        EXPECT_EQ(state.number("mode"), 3) << state.line;
    }

    // A's settings blob and text reach B's hook 11 and A's hook 12 byte for byte.
    a.command("settings 00ff7f80 lobby-text");
    const BackendEvent* changed = hook(b, 11);
    const BackendEvent* sent = hook(a, 12);
    ASSERT_TRUE(changed && sent);
    EXPECT_EQ((*changed)["hex"], "00ff7f80");
    EXPECT_EQ((*changed)["text"], "lobby-text");
    EXPECT_EQ((*sent)["hex"], "00ff7f80");
    EXPECT_EQ((*sent)["text"], "lobby-text");

    // B's member data reaches A's hook 17 and B's hook 18.
    b.command("member-data 0a000b");
    ASSERT_TRUE(a.seen_or_until([](const BackendEvent& e) { return e.number("hook") == 17 && e["hex"] == "0a000b"; }));
    const BackendEvent* data_sent = hook(b, 18);
    ASSERT_TRUE(data_sent);
    EXPECT_EQ((*data_sent)["hex"], "0a000b");

    // B is not the leader: its kick is refused and changes nothing.
    b.command("kick " + a.user_id);
    EXPECT_TRUE(logged(b, "sm_123"));
    EXPECT_EQ(member_count(party_state(a)), 2u);
    EXPECT_EQ(party_state(b).number("state"), 4);

    // A's kick of B: on B the party state 7, then hooks 31 and 10 and state 1 with failure code 9.
    a.command("kick " + b.user_id);
    EXPECT_TRUE(logged(b, "sm_21 (4, 7)"));
    ASSERT_TRUE(party_state_is(b, 1));
    EXPECT_EQ(party_state(b).number("fail"), 9);
    std::vector<int64_t> after;
    bool removed = false;
    for (const auto& line : b.seen) {
        if (line.event["log"] == "sm_21 (4, 7)") removed = true;
        const int64_t number = line.event.number("hook");
        if (removed && (number == 31 || number == 10)) after.push_back(number);
    }
    EXPECT_EQ(after, (std::vector<int64_t>{31, 10}));
    EXPECT_TRUE(a.seen_or_until([](const BackendEvent& e) { return e.number("hook") == 15; }));
    EXPECT_EQ(member_count(party_state(a)), 1u);
}

TEST_F(OnlineParties, TheTickReadiesALobbyWhoseGameIsJoinedAsKindTwoAndAThirdMemberWatchesIt)
{
    Driver a("A"), b("B"), c("C");
    ASSERT_TRUE(a.ready() && b.ready() && c.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
    ASSERT_NO_FATAL_FAILURE(c.sign_in(backend->httpEndpoint(), "carol"));
    a.command("answer-count-two 1");
    b.command("answer-count-two 1");
    a.command("lobby 4 3");
    const BackendEvent* made = hook(a, 5);
    ASSERT_TRUE(made);
    const std::string code = (*made)["code"];
    b.command("join-code " + code);

    // Two members: the tick makes both ready; the party's game is joined as kind 2.
    for (Driver* d : {&a, &b}) {
        SCOPED_TRACE(d == &a ? "A" : "B");
        EXPECT_TRUE(reached(*d, "sm_22", 3));
        EXPECT_TRUE(reached(*d, "sm_22", 5)) << d->transcript();
        EXPECT_TRUE(logged(*d, "sm_110", 20000)) << d->transcript();
        EXPECT_TRUE(reached(*d, "sm_23", 8)) << d->transcript();
        EXPECT_EQ(d->state().number("kind"), 2);
    }
    EXPECT_TRUE(backend->waitForEvent("game-found", {{"finder", "mf2-custom"}, {"players", "2"}}));

    // C joins the running party, is never made ready, and takes a watcher's place.
    c.command("join-code " + code);
    ASSERT_TRUE(party_state_is(c, 4));
    c.command("game-session");
    ASSERT_TRUE(hook(c, 27)) << "no place in the party's game";
    EXPECT_EQ(c.count_hook(26), 0);
    EXPECT_EQ(c.state().number("kind"), 4);
    c.command("leave-after-game");
    EXPECT_TRUE(hook(c, 28));
}

// A later lobby round: all three members are made ready and found one game together; the leader,
// whose turn it is not, takes its readiness back and never comes, and the two who play still get
// their roles in that game, one of them hosting.
TEST_F(OnlineParties, TheTwoPlayersOfAGameOfTheWholeLobbyGetTheirRolesWithoutTheLeaderWhoWatches)
{
    Driver a("A"), b("B"), c("C");
    ASSERT_TRUE(a.ready() && b.ready() && c.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
    ASSERT_NO_FATAL_FAILURE(c.sign_in(backend->httpEndpoint(), "carol"));
    a.command("answer-player 0");
    a.command("lobby 4 3");
    const BackendEvent* made = hook(a, 5);
    ASSERT_TRUE(made);
    const std::string code = (*made)["code"];
    for (Driver* d : {&b, &c}) {
        d->command("join-code " + code);
        ASSERT_TRUE(party_state_is(*d, 4));
    }
    ASSERT_TRUE(a.seen_or_until([](const BackendEvent& e) { return e.number("hook") == 13 && e["member"] == "2"; }));
    for (Driver* d : {&a, &b, &c}) d->command("answer-count-two 1");

    const auto found = backend->waitForEvent("game-found", {{"finder", "mf2-custom"}, {"players", "3"}}, 20000);
    ASSERT_TRUE(found);
    const std::string scene = (*found)["scene"];
    EXPECT_TRUE(logged(a, "sm_116", 20000)) << a.transcript();
    std::map<int64_t, int64_t> roles;  // client -> isHost
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (roles.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        const auto role = backend->waitForEvent("gs-p2ptoken", {{"scene", scene}}, 1000);
        if (role) roles[role->number("client")] = role->number("isHost");
    }
    ASSERT_EQ(roles.size(), 2u) << "the players' roles in " << scene;
    EXPECT_EQ(roles.count(1), 0u) << "the leader is no player of this match";
    EXPECT_EQ(roles[2] + roles[3], 1) << "one host";
}

TEST_F(OnlineParties, ALobbysDescriptionIsFoundByASearchAndReadsBackIntoTheSameBlock)
{
    Driver a("A"), b("B");
    ASSERT_TRUE(a.ready() && b.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
    a.command("lobby 4 3");
    const BackendEvent* made = hook(a, 5);
    ASSERT_TRUE(made);
    const std::string code = (*made)["code"];
    ASSERT_TRUE(party_state_is(a, 4));

    // The description becomes the party's indexed data.
    a.command("describe " + code + " alice");
    const auto described = a.event("described");
    ASSERT_TRUE(described);
    ASSERT_TRUE(a.seen_or_until([&](const BackendEvent& e) { return e.number("hook") == 12 && e["text"] == (*described)["text"]; }));

    // The backend records the filter text as it was sent; the party found reads back.
    b.command("search-lobbies 3");
    const auto searching = b.event("searching");
    ASSERT_TRUE(searching);
    const auto recorded = backend->waitForEvent("party-search");
    ASSERT_TRUE(recorded);
    EXPECT_EQ((*recorded)["query"], (*searching)["text"]);
    BackendEvent found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        b.command("found-lobby");
        const auto answer = b.event("found-lobby");
        ASSERT_TRUE(answer);
        found = *answer;
        if (found.number("count") > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(found.number("count"), 1) << found.line;
    EXPECT_EQ(found["block"], (*described)["block"]);
}


// Players with names and ratings in their profiles: alice shown as "Alice Shown" with 10, bob under
// the users file's name with 100.
const char* const rated_users_json =
        R"([{"id":"alice","name":"Alice","profile":{"user":{"displayName":"Alice Shown"},"mf2stats":{"rating":10}}},)"
        R"({"id":"bob","name":"Bob","profile":{"mf2stats":{"rating":100}}}])";

class OnlineResults : public OnlineParties {
protected:
    void SetUp() override
    {
        mf2test::write_file(folder.file("users.json"), rated_users_json);
        backend = std::make_unique<TestBackend>(
                std::vector<std::string>{"--raknet-port", "0", "--http-port", "0", "--users", folder.file("users.json")});
        ASSERT_TRUE(backend->ready());
    }

    // Alice and bob find a game through parties of `kind`; alice loses it (5:3 for bob) and both
    // report it. Each side's session state after the reports.
    void play_lost_by_alice(int kind, BackendEvent& alice_state, BackendEvent& bob_state)
    {
        Driver a("A"), b("B");
        ASSERT_TRUE(a.ready() && b.ready());
        ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
        ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
        a.command("create " + std::to_string(kind));
        ASSERT_TRUE(logged(a, "sm_22 (0, 3)"));
        b.command("create " + std::to_string(kind));
        for (Driver* d : {&a, &b}) ASSERT_TRUE(reached(*d, "sm_23", 8)) << d->transcript();
        // The found game names its players as their profiles do, with their ratings.
        const BackendEvent found = a.state();
        const int alice = found["p0_user"] == "alice" ? 0 : 1;
        const std::string pa = "p" + std::to_string(alice) + "_", pb = "p" + std::to_string(1 - alice) + "_";
        EXPECT_EQ(found[pa + "name"], "Alice Shown") << found.line;
        EXPECT_EQ(found[pb + "name"], "Bob") << found.line;
        a.command("score 3 5 0 0");
        ASSERT_TRUE(a.event_of({"scored", "score-failed"}));
        EXPECT_EQ(a.seen.back().event["event"], "scored");
        b.command("score 5 3 0 0");
        ASSERT_TRUE(b.event_of({"scored", "score-failed"}));
        EXPECT_EQ(b.seen.back().event["event"], "scored");
        alice_state = a.state();
        bob_state = b.state();
    }
    // The stored rating of a user, as a fresh profile fetch reads it.
    std::string rating_of(const std::string& user)
    {
        Driver d("R");
        EXPECT_TRUE(d.ready());
        d.sign_in(backend->httpEndpoint(), "bob");
        d.command("profile " + user);
        const auto profile = d.event("profile");
        return profile ? (*profile)["rating"] : std::string("none");
    }
    // The local record's words 3 (score) and 6 (last change) of the kind's words, from a state.
    static std::string words_of(const BackendEvent& state, const std::string& user, int score_word)
    {
        const std::string p = state["p0_user"] == user ? "p0_" : "p1_";
        std::vector<std::string> words;
        std::string text = state[p + "stats"];
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find(',', at), text.size());
            words.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        if (words.size() < 24) return "short: " + text;
        return words[static_cast<std::size_t>(score_word)] + " " + words[static_cast<std::size_t>(score_word + 3)];
    }
};

// A quick match moves only the quick score; a ranked one moves the rating, which stops at 0 (alice
// had 10 and lost 15), as the layer's own records, the stored profiles and the rating board say.
TEST_F(OnlineResults, OnlyRankedResultsMoveTheRatingItStopsAtZeroAndTheRatingBoardShowsIt)
{
    BackendEvent alice, bob;
    ASSERT_NO_FATAL_FAILURE(play_lost_by_alice(1, alice, bob));
    // Quick: words 15 (score) and 18 (last change); the rating words keep the found 10 and 100.
    EXPECT_EQ(words_of(alice, "alice", 15), "0 0") << alice.line;
    EXPECT_EQ(words_of(bob, "bob", 15), "15 15") << bob.line;
    EXPECT_EQ(words_of(alice, "alice", 3), "10 0") << alice.line;
    EXPECT_EQ(rating_of("alice"), "10");
    EXPECT_EQ(rating_of("bob"), "100");

    ASSERT_NO_FATAL_FAILURE(play_lost_by_alice(2, alice, bob));
    EXPECT_EQ(words_of(alice, "alice", 3), "0 -10") << alice.line;
    EXPECT_EQ(words_of(bob, "bob", 3), "115 15") << bob.line;
    EXPECT_EQ(rating_of("alice"), "0");
    EXPECT_EQ(rating_of("bob"), "115");

    Driver d("L");
    ASSERT_TRUE(d.ready());
    ASSERT_NO_FATAL_FAILURE(d.sign_in(backend->httpEndpoint(), "alice"));
    d.command("board");
    const auto board = d.event("board");
    ASSERT_TRUE(board);
    EXPECT_EQ((*board)["rows"], "1:Bob:115;2:Alice Shown:0;");
}

}  // namespace

// A quick match whose host never comes (it takes its readiness back at the found game): the other
// player's wait for its peer token ends at once with a failed join, not at some later limit.
TEST_F(OnlineParties, APlayerWhoseHostNeverComesEndsItsJoinAtOnce)
{
    Driver a("A"), b("B");
    ASSERT_TRUE(a.ready() && b.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
    a.command("answer-player 0");
    a.command("create 2");
    ASSERT_TRUE(logged(a, "sm_22 (0, 3)"));
    b.command("create 2");
    ASSERT_TRUE(backend->waitForEvent("game-found", {{"players", "2"}}, 20000));
    ASSERT_TRUE(logged(a, "sm_116", 10000)) << a.transcript();
    const auto withdrawn = std::chrono::steady_clock::now();
    EXPECT_TRUE(reached(b, "sm_23", 7, 5000)) << b.transcript();
    EXPECT_LT(std::chrono::steady_clock::now() - withdrawn, std::chrono::seconds(5));
    EXPECT_FALSE(backend->waitForEvent("gs-p2ptoken", {{"client", "2"}}, 500)) << "the lone player got a role";
}

// Lobby creations whose party scene answers late, side by side on one backend that sends no first
// state by itself (a member gets it only by asking, which a settings change out of turn makes it
// do): a connection granted after the creation's time-out is left at once; a connected scene whose
// first state never comes is left when its wait ends; a first state that comes after the creation's
// time-out, but within the wait of a scene that connected late, still completes the creation.
TEST(OnlinePartyCreation, ALateConnectionIsLeftAndALateFirstStateStillCompletesTheCreation)
{
    struct case_t {
        const char* user;
        int connect_delay_ms;
        int state_after_ms;  // after the connection; -1: never
        bool created;
    };
    const case_t cases[] = {{"alice", 11000, -1, false}, {"bob", 3000, -1, false}, {"carol", 3000, 8000, true}};
    constexpr std::size_t count = std::size(cases);

    mf2test::TempDir folder;
    mf2test::write_file(folder.file("users.json"), party_users_json);
    TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--users", folder.file("users.json"),
                         "--no-initial-state"});
    ASSERT_TRUE(backend.ready());
    std::vector<std::unique_ptr<Driver>> drivers;
    std::vector<BackendEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        drivers.push_back(std::make_unique<Driver>(cases[i].user));
        ASSERT_TRUE(drivers[i]->ready());
        ASSERT_NO_FATAL_FAILURE(drivers[i]->sign_in(backend.httpEndpoint(), cases[i].user));
    }
    // Party i + 1 is case i's: each creation starts once the one before has its party.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string party = "party-" + std::to_string(i + 1);
        ASSERT_TRUE(backend.commandInForce("party-delay " + party + " " + std::to_string(cases[i].connect_delay_ms)));
        drivers[i]->command("lobby 4 2");
        const auto made = backend.waitForEvent("party-create", {{"party", party}}, 10000);
        ASSERT_TRUE(made) << cases[i].user;
    }

    // Every event until each creation has its outcome and each left scene its leave.
    struct outcome_t {
        int64_t client = -1, handle = -1;
        std::chrono::steady_clock::time_point connected;
        bool pushed = false, left = false;
        int64_t hook = 0;  // 5 created, 8 failed
    };
    std::vector<outcome_t> outcomes(count);
    const auto done = [&] {
        for (std::size_t i = 0; i < count; ++i)
            if (outcomes[i].hook == 0 || outcomes[i].left == cases[i].created) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        while (const auto e = backend.nextEvent(20)) {
            for (std::size_t i = 0; i < count; ++i) {
                outcome_t& o = outcomes[i];
                if ((*e)["event"] == "scene-connect" && (*e)["sceneId"] == "party-" + std::to_string(i + 1)) {
                    o.client = e->number("client");
                    o.handle = e->number("handle");
                    o.connected = std::chrono::steady_clock::now();
                }
                if ((*e)["event"] == "scene-leave" && e->number("client") == o.client && e->number("handle") == o.handle)
                    o.left = true;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            outcome_t& o = outcomes[i];
            if (o.client >= 0 && !o.pushed && cases[i].state_after_ms >= 0 &&
                std::chrono::steady_clock::now() >= o.connected + std::chrono::milliseconds(cases[i].state_after_ms)) {
                backend.command("party-settings party-" + std::to_string(i + 1) + R"( {"customData":"late"})");
                o.pushed = true;
            }
            if (o.hook == 0)
                if (const auto h = drivers[i]->until([](const BackendEvent& e) { return e.number("hook") == 5 || e.number("hook") == 8; }, 5))
                    o.hook = h->number("hook");
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].user);
        EXPECT_GE(outcomes[i].client, 0) << "no connection to the party scene";
        EXPECT_EQ(outcomes[i].hook, cases[i].created ? 5 : 8) << drivers[i]->transcript();
        EXPECT_EQ(outcomes[i].left, !cases[i].created) << "the party scene's leave";
    }
}
