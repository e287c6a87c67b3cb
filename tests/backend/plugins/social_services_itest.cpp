// Leaderboards, profiles and friends through the real client with the game's plugins against the
// test backend's default service scenes, over a users file, a board and friend lists of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../kit/cancellation.h"
#include "../core/runtime_test_helpers.h"
#include "../kit/hex_text.h"
#include "../kit/live_signin.h"
#include "plugins/friends/Friends.h"
#include "plugins/leaderboards/Leaderboards.h"
#include "plugins/profiles/Profiles.h"
#include "runtime/TimerThread.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace social_services_itest {

using namespace Galewind;
using namespace Galewind::Leaderboards;
using backendkit::LiveClient;
using backendkit::LiveClientOptions;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using backendkit::failureOf;
using runtimetest::waitUntil;

using backendkit::none;

// Pads to two digits for numbers from 0 to 99: 7 gives "07" and 12 gives "12". The data files and
// the expectations both build their ids with it, so they agree.
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Users p01..p12, each with a profile; the board "ranked" of 40 rows whose positions 15 to 26 are
// p01..p12 and the others x01..x40; p07 has two friends.
struct Data {
    // Writes the three files the backend is started with. The streams are closed by the time the
    // constructor returns, so a backend started afterwards finds complete files.
    Data()
    {
        std::ofstream users(folder.path() + "/users.json");
        users << "[";
        for (int i = 1; i <= 12; ++i) {
            // The id is padded but the name is not: user 1 is "p01" and "Player 1". "Player 1" is
            // therefore also the start of "Player 10" to "Player 12", which the paged profile
            // query relies on. The level is a JSON number and the title a JSON text, so that both
            // kinds are read back.
            users << (i > 1 ? "," : "") << R"({"id": "p)" << two(i) << R"(", "name": "Player )" << i
                  << R"(", "profile": {"level": )" << i << R"(, "title": "t)" << i << R"("}})";
        }
        users << "]";
        std::ofstream board(folder.path() + "/board.json");
        board << R"({"ranked": [)";
        // The score falls by 10 with each position, so the rows are written in ranking order:
        // position 1 has 2990, position 21 has 2790 and position 40 has 2600. The tests compute
        // the expected rows with the same formula.
        for (int position = 1; position <= 40; ++position) {
            board << (position > 1 ? "," : "") << R"({"id": ")" << idAt(position) << R"(", "scores": {"MMR": )"
                  << 3000 - 10 * position << R"(, "TotalGamesPlayed": )" << position << R"(}, "stamp": )" << position
                  << R"(, "document": {"Name": "name-)" << idAt(position) << R"(", "PlatformIds": {"pc": "pc-)"
                  << idAt(position) << R"("}}})";
        }
        board << "]}";
        std::ofstream(folder.path() + "/friends.json")
            << R"({"p07": {"k1": {"userId": "p01", "number": 3, "status": 1, "labels": ["a"]},)"
            << R"( "k2": {"userId": "p02", "attributes": {"x": "y"}}}})";
    }
    // Gives the id at a board position counted from 1. Positions 15 to 26 are shifted by 14, so 15
    // is p01, 21 is p07 and 26 is p12; the others keep their own number, so 14 is x14 and 27 is
    // x27.
    static std::string idAt(int position)
    {
        return position >= 15 && position <= 26 ? "p" + two(position - 14) : "x" + two(position);
    }
    // The extra options come after the common ones. The ports are given as 0 and the tests ask the
    // backend for its endpoint, so no port number is fixed here.
    std::vector<std::string> args(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> all = {"--raknet-port", "0", "--http-port", "0", "--users", folder.path() + "/users.json",
                                        "--leaderboard", folder.path() + "/board.json", "--friends",
                                        folder.path() + "/friends.json"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    // Each test that uses Data declares it before its backend, so the folder object is destroyed
    // after the backend that was given its paths.
    mf2test::TempDir folder;
};

// A client with the game's social plugins (in the game's order) and the test sign-in.
LiveClientOptions socialClient(const std::string& user)
{
    LiveClientOptions options;
    options.user = user;
    // Factories, each returning a new plugin when called, so the options hold no plugin
    // themselves.
    options.plugins = {[] { return new LeaderboardPlugin(); }, [] { return new Friends::FriendsPlugin(); },
                       [] { return new Profiles::ProfilePlugin(); }};
    return options;
}

// Sets only the board, anchor and page size; the direction and offset keep the query's defaults
// unless the test changes them. An empty anchor reads from the start of the board.
LeaderboardQuery around(const std::string& anchor, int pageSize)
{
    LeaderboardQuery query;
    query.boardName = "ranked";
    query.anchorId = anchor;
    query.pageSize = pageSize;
    return query;
}

// The events named `name` among `lines` whose members include every pair of `match`.
std::size_t countEvents(const std::vector<std::string>& lines, const std::string& name,
                        const std::map<std::string, std::string>& match)
{
    // A line that does not parse as an event is skipped. With an empty `match` the name alone
    // decides, which is how the cancellations are counted.
    std::size_t count = 0;
    for (const std::string& line : lines) {
        const auto event = mf2test::parseBackendEvent(line);
        if (!event || (*event)["event"] != name) {
            continue;
        }
        bool all = true;
        for (const auto& [key, value] : match) {
            all = all && (*event)[key] == value;
        }
        count += all ? 1 : 0;
    }
    return count;
}

// Reads a page on each side of the player, joins the two into one run of rows and checks it
// against the board's formulas, then feeds the ids of those rows to the profile lookup. Positions
// and ids are both derived from Data::idAt, so a change to the board's layout must be carried into
// the numbers 17, 9 and 3 to 11 used here.
TEST(SocialServices, TheRowsAroundThePlayerAndTheirProfiles)
{
    Data data;
    TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    LiveClient live(backend.httpEndpoint(), socialClient("p07"));
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto leaderboard = live.client->dependencyResolver().resolve<Leaderboard>();
    auto profiles = live.client->dependencyResolver().resolve<Profiles::ProfilesApi>();
    // Resolving again must give the same object: the shared scene connection the other tests check
    // depends on callers sharing the API object.
    EXPECT_EQ(live.client->dependencyResolver().resolve<Leaderboard>(), leaderboard);
    EXPECT_EQ(live.client->dependencyResolver().resolve<Profiles::ProfilesApi>(), profiles);
    auto friends = live.client->dependencyResolver().resolve<Friends::Friends>();
    EXPECT_EQ(live.client->dependencyResolver().resolve<Friends::Friends>(), friends);

    // The rows around the player: the player's row and the four above it (direction 0, nearest
    // first), then the player's row and the four below it (direction 1).
    LeaderboardQuery upward = around(live.users->userId(), 5);
    upward.direction = 0;
    // Both queries are started before either is waited for.
    auto above = leaderboard->query(upward);
    auto below = leaderboard->query(around(live.users->userId(), 5));
    ASSERT_EQ(failureOf(above), "");
    ASSERT_EQ(failureOf(below), "");
    const GameLeaderboardResult result = below.get();
    EXPECT_EQ(result.boardName, "ranked");
    EXPECT_EQ(result.total, 40);
    const GameLeaderboardResult upper = above.get();
    ASSERT_EQ(upper.entries.size(), 5u);
    ASSERT_EQ(result.entries.size(), 5u);
    std::vector<std::decay_t<decltype(result.entries[0])>> rows;
    std::vector<std::string> ids;
    // The upper page comes nearest first, as positions 21, 20, 19, 18, 17; reading it backwards
    // gives 17 to 21. The lower page is 21 to 25 and starts with the player's row again, so its
    // first entry is left out below. Five and four rows make the nine expected.
    rows.assign(upper.entries.rbegin(), upper.entries.rend());
    rows.insert(rows.end(), result.entries.begin() + 1, result.entries.end());
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& entry = rows[i];
        // The player p07 is at position 21 and four rows above it are included, so index 0 is
        // position 17 and index 8 is position 25.
        const int position = 17 + static_cast<int>(i);
        SCOPED_TRACE(position);
        EXPECT_EQ(entry.position, position);
        EXPECT_EQ(entry.score.id, Data::idAt(position));
        EXPECT_EQ(entry.score.scores.MMR, 3000 - 10 * position);
        EXPECT_EQ(entry.score.scores.TotalGamesPlayed, static_cast<uint64_t>(position));
        EXPECT_EQ(entry.score.recordStamp, position);
        EXPECT_EQ(entry.score.document.Name, "name-" + Data::idAt(position));
        EXPECT_EQ(entry.score.document.PlatformIds, (std::map<std::string, std::string>{{"pc", "pc-" + Data::idAt(position)}}));
        ids.push_back(entry.score.id);
    }
    EXPECT_EQ(ids[4], "p07");

    // An id without a profile is left out of the result and does not fail the call: ten ids are
    // sent and nine profiles come back.
    ids.push_back("nobody");
    auto read = profiles->getProfiles(ids, {{"detail", "all"}}, timeoutToken(std::chrono::seconds(10)));
    ASSERT_EQ(failureOf(read), "");
    const auto found = read.get();
    ASSERT_EQ(found.size(), 9u);
    // Positions 17 to 25 hold p03 to p11. A part that is not a text in the users file arrives as
    // its JSON form: the level 3 as "3", and the title still in its quotes, as "\"t3\"".
    for (int i = 3; i <= 11; ++i) {
        const std::string id = "p" + two(i);
        ASSERT_EQ(found.count(id), 1u) << id;
        EXPECT_EQ(found.at(id).data, (std::map<std::string, std::string>{{"level", std::to_string(i)},
                                                                        {"title", "\"t" + std::to_string(i) + "\""}}));
    }
    // The call as the server received it: the ids, then the options.
    const auto call = backend.waitForEvent("profile", {{"procedure", "Profile.GetProfiles"}});
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["bytes"], backendkit::packedHex(ids, std::map<std::string, std::string>{{"detail", "all"}}));

    // From the board's start, and an unknown board.
    LeaderboardQuery top = around("", 3);
    // Skipping 38 of the 40 rows leaves positions 39 and 40, so a page of three comes back with
    // two entries and no error.
    top.offset = 38;
    auto tail = leaderboard->query(top);
    ASSERT_EQ(failureOf(tail), "");
    ASSERT_EQ(tail.get().entries.size(), 2u);
    EXPECT_EQ(tail.get().entries[0].position, 39);
    LeaderboardQuery unknown = around("", 3);
    unknown.boardName = "nope";
    EXPECT_EQ(failureOf(leaderboard->query(unknown)), "Unknown leaderboard 'nope'");
}

// Two threads each start a query and a profile read on a client that has reached neither scene
// yet. The backend's events then show how often each service was located and connected.
TEST(SocialServices, CallersAtOnceShareOneLocateAndOneSceneConnectionPerService)
{
    Data data;
    TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    LiveClient live(backend.httpEndpoint(), socialClient("p02"));
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto leaderboard = live.client->dependencyResolver().resolve<Leaderboard>();
    auto profiles = live.client->dependencyResolver().resolve<Profiles::ProfilesApi>();
    std::vector<pplx::task<GameLeaderboardResult>> queries;
    std::vector<pplx::task<std::map<std::string, Profiles::Profile>>> reads;
    std::vector<std::thread> callers;
    std::mutex mutex;
    for (int i = 0; i < 2; ++i) {
        callers.emplace_back([&] {
            auto q = leaderboard->query(around("p02", 5));
            auto r = profiles->getProfiles({"p01", "p02"}, {}, none);
            // Guards only the two lists. The calls above are made outside the lock, so the threads
            // really can overlap in them.
            std::lock_guard<std::mutex> lock(mutex);
            queries.push_back(q);
            reads.push_back(r);
        });
    }
    for (auto& caller : callers) {
        // Once both threads have ended, the lists can be read without the lock.
        caller.join();
    }
    for (auto& q : queries) {
        ASSERT_EQ(failureOf(q), "");
        EXPECT_EQ(q.get().entries.size(), 5u);
    }
    for (auto& r : reads) {
        ASSERT_EQ(failureOf(r), "");
        EXPECT_EQ(r.get().size(), 2u);
    }
    // Every event up to the second query and the second profile read.
    std::vector<std::string> lines;
    // Calls are counted in the events collected so far, and one more event is read until both
    // services have served two. The loop cannot spin forever on a quiet backend, because a missing
    // event ends the test at the assertion.
    while (countEvents(lines, "rpc-called", {{"route", "Profile.GetProfiles"}}) < 2 ||
           countEvents(lines, "rpc-called", {{"route", "leaderboard.query"}}) < 2) {
        const auto event = backend.nextEvent();
        ASSERT_TRUE(event);
        lines.push_back(event->line);
    }
    EXPECT_EQ(countEvents(lines, "locate", {{"type", "galewind.plugins.leaderboards"}}), 1u);
    EXPECT_EQ(countEvents(lines, "locate", {{"type", "galewind.profiles"}}), 1u);
    EXPECT_EQ(countEvents(lines, "scene-connect", {{"sceneId", "leaderboards"}}), 1u);
    EXPECT_EQ(countEvents(lines, "scene-connect", {{"sceneId", "profiles"}}), 1u);
    EXPECT_EQ(countEvents(lines, "rpc-called", {{"route", "leaderboard.query"}}), 2u);
}

// Three ways for the shared connection to fail: its request is cancelled, its scene lacks the
// service, or the sign-in service is gone. Callers get the failure through their task, with the
// same text whichever of them began the request.
TEST(SocialServices, TheSharedConnectionFailsEveryCallerAlike)
{
    Data data;
    {
        SCOPED_TRACE("a cancelled first call under a silent locator");
        TestBackend backend(data.args({"--locator", "never"}));
        ASSERT_TRUE(backend.ready()) << backend.errorOutput();
        LiveClient live(backend.httpEndpoint(), socialClient("p01"));
        ASSERT_EQ(failureOf(live.users->login()), "");
        auto profiles = live.client->dependencyResolver().resolve<Profiles::ProfilesApi>();
        pplx::cancellation_token_source source;
        auto first = profiles->getProfiles({"p01"}, {}, source.get_token());
        // The second call joins the request the first one started. Its own token can never be
        // cancelled, yet it ends as "cancelled", because the request they share ran under the
        // first call's token.
        auto second = profiles->getProfile("p01", {}, none);
        // Cancelling only after the locate request has reached the backend makes sure the request
        // is under way and not merely planned.
        ASSERT_TRUE(backend.waitForEvent("locate", {{"type", "galewind.profiles"}}));
        source.cancel();
        EXPECT_EQ(failureOf(first), "cancelled");
        EXPECT_EQ(failureOf(second), "cancelled");
    }
    {
        SCOPED_TRACE("a scene without the service");
        // The profiles type is pointed at the leaderboards scene. Locating and connecting succeed,
        // and the failure appears only when the profile service is looked up in that scene.
        TestBackend backend(data.args({"--service", "galewind.profiles=leaderboards"}));
        ASSERT_TRUE(backend.ready()) << backend.errorOutput();
        LiveClient live(backend.httpEndpoint(), socialClient("p01"));
        ASSERT_EQ(failureOf(live.users->login()), "");
        auto profiles = live.client->dependencyResolver().resolve<Profiles::ProfilesApi>();
        EXPECT_EQ(failureOf(profiles->getProfiles({"p01"}, {}, none)), "Dependency not found");
        EXPECT_EQ(failureOf(profiles->updateUserHandle("abcd", none)), "Dependency not found");
        // This event carries the client and handle that the leave command needs to name the
        // connection.
        const auto connected = backend.waitForEvent("scene-connect", {{"sceneId", "leaderboards"}});
        ASSERT_TRUE(connected);
        backend.command("leave " + (*connected)["client"] + " " + (*connected)["handle"] + " moved");
        ASSERT_TRUE(backend.waitForEvent("scene-leave", {{"by", "backend"}}));
        // Once it left, the next call locates again.
        ASSERT_TRUE(waitUntil(
            [&] {
                // The client learns of the leave a little later than the backend reports it, so an
                // early call may still meet the old scene. Each round makes a new call, ignores
                // its outcome and looks briefly for a locate event; one such event within five
                // seconds is enough.
                auto again = profiles->getProfiles({"p01"}, {}, none);
                failureOf(again);
                return backend.waitForEvent("locate", {{"type", "galewind.profiles"}}, 50).has_value();
            },
            std::chrono::seconds(5)));
    }
    // Without the sign-in service.
    auto orphan = std::make_shared<Leaderboard>(std::weak_ptr<Users::UsersApi>());
    EXPECT_EQ(failureOf(orphan->query({})), "object_deleted: UsersApi");
    auto orphanProfiles = std::make_shared<Profiles::details::Profiles_Impl>(std::weak_ptr<Users::UsersApi>());
    EXPECT_EQ(failureOf(orphanProfiles->getProfile("p01", {}, none)), "object_deleted: UsersApi");
}

// Four threads read profiles while the server makes the client leave the service scene, round
// after round: each scene is located and connected once and shared while it lives, and the next
// call after it left connects a new one.
TEST(SocialServices, CallersOnFourThreadsShareEachSceneWhileTheServerDropsIt)
{
    Data data;
    TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    LiveClient live(backend.httpEndpoint(), socialClient("p01"));
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto profiles = live.client->dependencyResolver().resolve<Profiles::ProfilesApi>();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // How often each outcome occurred, by its failure text; a served call is counted under the
    // empty text.
    std::map<std::string, int> outcomes;
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!stop) {
                // Each thread waits for its call to end before it makes the next, so no more than
                // four calls are out at once.
                const std::string outcome = failureOf(profiles->getProfiles({"p01"}, {}, none));
                std::lock_guard<std::mutex> lock(mutex);
                ++outcomes[outcome];
            }
        });
    }
    // Every event of the run; the profiles scene connected last and the calls it served.
    std::vector<std::string> lines;
    std::optional<BackendEvent> current;
    int served = 0;
    // Reads one event, keeps its line for the checks at the end and updates the state of the
    // current scene. A new connection restarts the count, so calls served by an earlier scene are
    // not credited to it. Returns false when no event came.
    auto take = [&] {
        const auto event = backend.nextEvent();
        if (!event) {
            return false;
        }
        lines.push_back(event->line);
        if ((*event)["event"] == "scene-connect" && (*event)["sceneId"] == "profiles") {
            current = event;
            served = 0;
        } else if ((*event)["event"] == "rpc-called" && (*event)["route"] == "Profile.GetProfiles") {
            ++served;
        }
        return true;
    };
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // The scene is dropped only after it has served four calls, so each round shows a
        // connection that was in real use.
        while (!current || served < 4) {
            ASSERT_TRUE(take());
        }
        backend.command("leave " + (*current)["client"] + " " + (*current)["handle"] + " round");
        // Forgetting the scene makes the next wait last until a new connection is seen. The old
        // count may still be four or more, so testing `served` alone would end that wait at once.
        current.reset();
    }
    // After the last leave, a fifth scene must connect and serve four calls before the callers are
    // stopped.
    while (!current || served < 4) {
        ASSERT_TRUE(take());
    }
    stop = true;
    for (auto& caller : callers) {
        caller.join();
    }
    // Adds the events that had not been read yet, so the counts below also cover what happened
    // while the threads were ending.
    for (const std::string& line : backend.takeLines()) {
        lines.push_back(line);
    }
    // Connected, left, connected again: never two connections at once, one locate for each.
    std::string sequence;
    // Reduces the run to a text, C for a connection and L for a leave. Four rounds give four pairs
    // and a last C; a second connection beside a living one would show as "CC".
    for (const std::string& line : lines) {
        const auto event = mf2test::parseBackendEvent(line);
        if (!event) {
            continue;
        }
        if ((*event)["event"] == "scene-connect" && (*event)["sceneId"] == "profiles") {
            sequence += "C";
        } else if ((*event)["event"] == "scene-leave") {
            sequence += "L";
        }
    }
    EXPECT_EQ(sequence, "CLCLCLCLC");
    EXPECT_EQ(countEvents(lines, "locate", {{"type", "galewind.profiles"}}), static_cast<std::size_t>(rounds) + 1);
    // A call that was out when its scene left ends with the reason, one sent as it left finds it
    // no longer connected; every other call is served.
    for (const auto& [outcome, count] : outcomes) {
        EXPECT_TRUE(outcome.empty() || outcome == "Scene disconnected: round" || outcome == "The scene is not connected")
                << outcome << " x" << count;
    }
    // Four rounds of four calls ask for at least 16 served calls. If none were served, the lookup
    // would add a zero and the check would fail.
    EXPECT_GE(outcomes[""], 4 * rounds);
}

// Replaces the server's reply to the query with bytes of the test's own and checks that it is
// either read into an entry or fails the task. It then checks the bytes of the request itself and
// how a query without an answer ends.
TEST(SocialServices, LeaderboardRepliesAreReadWholeOrNotAtAll)
{
    Data data;
    TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    LiveClient live(backend.httpEndpoint(), socialClient("p01"));
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto leaderboard = live.client->dependencyResolver().resolve<Leaderboard>();
    struct Case {
        const char* name;
        std::string reply;  // hex of the one value
        const char* outcome;
        int mmr;
    };
    // The first reply is well formed with its keys in another order, and reads as position 5 with
    // an MMR of 7. The others each spoil one thing: 2^31 is one more than the largest signed
    // 32-bit number, an entry is a bare number, and a count that cannot be negative is. A single
    // bad field fails the whole reply.
    const std::vector<Case> cases = {
        {"keys in any order", "92a162" "91" "9205" "94a17a" "83a178c0a957696e53747265616b02a34d4d5207" "00" "80", "", 7},
        {"MMR 2^31", "92a162" "91" "9205" "92a17a" "81a34d4d52ce80000000", "std::bad_cast", 0},
        {"an entry that is not an array", "92a162" "91" "9205" "05", "std::bad_cast", 0},
        {"a negative count", "92a162" "91" "9205" "92a17a" "81ad546f74616c47616d6573576f6eff", "std::bad_cast", 0},
    };
    std::optional<BackendEvent> connected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply must be in force before the query goes out, or the backend could still answer
        // from the board.
        ASSERT_TRUE(backend.commandInForce(std::string("procedure leaderboards leaderboard.query value:") + c.reply));
        auto task = leaderboard->query(around("", 1));
        ASSERT_EQ(failureOf(task), c.outcome);
        // Reading the result of a failed task would throw its error again, so the entry is looked
        // at only when success is expected.
        if (std::string(c.outcome).empty()) {
            ASSERT_EQ(task.get().entries.size(), 1u);
            EXPECT_EQ(task.get().entries[0].position, 5);
            EXPECT_EQ(task.get().entries[0].score.scores.MMR, c.mmr);
        }
        // The queries share one scene, so it connects only once, during the first case. The event
        // is kept for the leave command at the end.
        if (!connected) {
            connected = backend.waitForEvent("scene-connect", {{"sceneId", "leaderboards"}});
            ASSERT_TRUE(connected);
        }
    }
    // The query as the server received it: the ten fields of the record.
    backend.takeLines();
    ASSERT_TRUE(backend.commandInForce("procedure leaderboards leaderboard.query never"));
    auto pending = leaderboard->query(around("p01", 9));
    const auto called = backend.waitForEvent("rpc-called", {{"route", "leaderboard.query"}});
    ASSERT_TRUE(called);
    EXPECT_EQ((*called)["bytes"], "9aa3703031909009" "00a672616e6b6564" "9001a0c2");
    // The silent query ends with the scene.
    EXPECT_EQ(failureOf(pending, 300), "still running");
    // The reason given to the leave command becomes part of the failure text, which shows that the
    // pending query was ended by the leave.
    backend.command("leave " + (*connected)["client"] + " " + (*connected)["handle"] + " shut down");
    EXPECT_EQ(failureOf(pending), "Scene disconnected: shut down");
}

// Takes one user through the profile calls in an order that matters: the new handle is searched
// for by its text, the uploaded part is read back before it is deleted, and the last step compares
// the user name with the handle set at the start.
TEST(SocialServices, ProfileChangesReachTheServer)
{
    Data data;
    TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    LiveClient live(backend.httpEndpoint(), socialClient("p03"));
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto profiles = live.client->dependencyResolver().resolve<Profiles::ProfilesApi>();

    auto handle = profiles->updateUserHandle("abcd", none);
    ASSERT_EQ(failureOf(handle), "");
    // The server adds "#" and four digits of its own choosing, so the test matches a pattern. The
    // user name held by the sign-in service must then equal the full handle the server returned,
    // not the text that was asked for.
    EXPECT_TRUE(std::regex_match(handle.get(), std::regex("abcd#[0-9]{4}"))) << handle.get();
    EXPECT_EQ(live.users->username(), handle.get());
    const auto renamed = backend.waitForEvent("profile", {{"procedure", "Profile.UpdateUserHandle"}});
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["bytes"], "a461626364");
    // The user is found by the handle just set, and the result is keyed by user id.
    auto query = profiles->queryProfiles("abcd", 0, 5, {}, none);
    ASSERT_EQ(failureOf(query), "");
    EXPECT_EQ(query.get().size(), 1u);
    EXPECT_EQ(query.get().count("p03"), 1u);
    auto players = profiles->queryProfiles("Player 1", 1, 2, {}, none);
    ASSERT_EQ(failureOf(players), "");
    EXPECT_EQ(players.get().size(), 2u);  // Player 1, 10, 11, 12: from the second, two
    EXPECT_EQ(players.get().count("p10"), 1u);
    EXPECT_EQ(players.get().count("p11"), 1u);
    const std::string session = live.client->sessionId();
    // The result is keyed by session id here, and an unknown session is left out like an unknown
    // user id.
    auto bySession = profiles->getProfilesBySessionIds({session, "unknown"}, {}, none);
    ASSERT_EQ(failureOf(bySession), "");
    ASSERT_EQ(bySession.get().size(), 1u);
    EXPECT_EQ(bySession.get().at(session).data.at("level"), "3");

    // The writer puts its bytes straight into the request after the part's name and format. They
    // go out as they are, with no length before them, so the recorded request ends in 01ff. The
    // backend returns the stored part as hex text.
    auto part = profiles->updateCustomProfilePart(
        "avatar", [](obytestream& stream) { stream << uint8_t{0x01} << uint8_t{0xff}; }, "png", none);
    ASSERT_EQ(failureOf(part), "");
    const auto stored = backend.waitForEvent("profile", {{"procedure", "Profile.UpdateCustomProfilePart"}});
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["bytes"], "a6617661746172a3706e6701ff");
    auto mine = profiles->getProfile("p03", {}, none);
    ASSERT_EQ(failureOf(mine), "");
    EXPECT_EQ(mine.get().data.at("avatar"), "01ff");
    // A lookup of several ids leaves an unknown one out, while a lookup of a single id fails when
    // nothing is found.
    EXPECT_EQ(failureOf(profiles->getProfile("nobody", {}, none)), "No profile");

    // A deletion whose token is cancelled once the service is reached still goes out.
    ASSERT_TRUE(backend.commandInForce("procedure profiles Profile.DeleteCustomProfilePart delay:300:void"));
    pplx::cancellation_token_source source;
    auto deletion = profiles->deleteCustomProfilePart("avatar", source.get_token());
    // Waiting for the call to arrive places the cancellation inside the 300 ms the server holds
    // back its answer.
    ASSERT_TRUE(backend.waitForEvent("rpc-called", {{"route", "Profile.DeleteCustomProfilePart"}}));
    source.cancel();
    EXPECT_EQ(failureOf(deletion), "");
    // Drops the events so far, so the cancellation looked for below can only come from the read
    // that follows.
    backend.takeLines();

    // A read bounded by its token against a server that never answers: cancelled, one cancellation.
    ASSERT_TRUE(backend.commandInForce("procedure profiles Profile.GetProfiles never"));
    // Taken before the token is made, so the measured time cannot be shorter than the wait itself.
    // The limit of 250 ms leaves some room below the 300 ms of the token, yet still shows that the
    // read did not end at once.
    const auto started = std::chrono::steady_clock::now();
    auto bounded = profiles->getProfiles({"p01"}, {}, timeoutToken(std::chrono::milliseconds(300)));
    EXPECT_EQ(failureOf(bounded), "cancelled");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    ASSERT_TRUE(backend.waitForEvent("rpc-cancelled", {}));
    // Gives a second cancellation time to arrive before the remaining events are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(countEvents(backend.takeLines(), "rpc-cancelled", {}), 0u);

    // The sign-in service goes while a handle change is out: the server's handle is not applied.
    // The API sees the service through a pointer of its own, which is let go during the call.
    auto holder = std::make_shared<std::shared_ptr<Users::UsersApi>>(live.users);
    // Points at the same sign-in service as live.users but shares ownership with `holder`. Once
    // `holder` is reset, signIn is the only owner of that block, so resetting it expires the weak
    // pointer inside the API although the service itself lives on in live.users.
    std::shared_ptr<Users::UsersApi> signIn(holder, holder->get());
    holder.reset();
    auto own = std::make_shared<Profiles::details::Profiles_Impl>(signIn);
    ASSERT_TRUE(backend.commandInForce("procedure profiles Profile.UpdateUserHandle delay:300:value:a47a7a7a7a"));
    auto late = own->updateUserHandle("zzzz", none);
    // The pointer must go after the request was sent and before the delayed answer arrives, so the
    // loss is met when the answer is handled.
    ASSERT_TRUE(backend.waitForEvent("rpc-called", {{"route", "Profile.UpdateUserHandle"}}));
    signIn.reset();
    EXPECT_EQ(failureOf(late), "object_deleted: users destroyed.");
    // Still the handle from the start of the test: the late answer changed nothing.
    EXPECT_EQ(live.users->username(), handle.get());
}

// Follows the list through its states: not reached, loaded but not ready, ready after a
// notification, replaced by a refresh, and lost with its scene. The subscription records each
// change, so the order of the events is checked as well as the contents.
TEST(SocialServices, TheFriendListFollowsTheServer)
{
    Data data;
    // A slow locator, so that a lost scene's next request is still running when it is asked.
    TestBackend backend(data.args({"--locator", "delay:2500"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    LiveClient live(backend.httpEndpoint(), socialClient("p07"));
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto friends = live.client->dependencyResolver().resolve<Friends::Friends>();
    std::mutex mutex;
    std::vector<std::string> events;
    // The callback may run on another thread than the test's, so it and `seen` take the same
    // mutex.
    auto subscription = friends->subscribeFriendListUpdated([&](Friends::FriendListUpdatedEvent event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::to_string(event.operation) + ":" + event.friendEntry->userId);
    });
    auto seen = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    };

    // Not reached yet: false at once, and the request starts.
    EXPECT_FALSE(friends->getFriends().first);
    // The long limit leaves room for the 2.5 seconds the locator takes.
    const auto connected = backend.waitForEvent("scene-connect", {{"sceneId", "friends"}}, 15000);
    ASSERT_TRUE(connected);
    const std::string client = (*connected)["client"];
    // The list from the friends file; no notification yet, so not ready.
    ASSERT_EQ(failureOf(friends->refresh()), "");
    // A refresh alone does not make the list ready, and until it is ready getFriends returns no
    // entries, even though two have been loaded.
    EXPECT_FALSE(friends->isReady());
    EXPECT_EQ(friends->getFriends().second.size(), 0u);
    // A notification: [["k9", 0, ["p09", 1, 2, [], {}]]].
    backend.command("scene-send " + client + " " + (*connected)["handle"] +
                    " friends.notification 9193a26b390095a3703039010290" "80");
    // The notification arrives in its own time, so the test polls for it. It adds k9 to the two
    // entries loaded before, which then show too, making three.
    ASSERT_TRUE(waitUntil([&] { return friends->isReady(); }, std::chrono::seconds(5)));
    auto list = friends->getFriends();
    EXPECT_TRUE(list.first);
    EXPECT_EQ(list.second.size(), 3u);

    // The server's list holds only k1 and k2, so the refresh removes k9, which had come by
    // notification alone.
    ASSERT_EQ(failureOf(friends->refresh()), "");
    list = friends->getFriends();
    ASSERT_EQ(list.second.size(), 2u);
    EXPECT_EQ(list.second.at("k1")->userId, "p01");
    EXPECT_EQ(list.second.at("k1")->number, 3u);
    EXPECT_EQ(list.second.at("k1")->labels, std::vector<std::string>{"a"});
    EXPECT_EQ(list.second.at("k2")->attributes, (std::map<std::string, std::string>{{"x", "y"}}));
    // Each text is the operation and the user id. The first refresh and the notification add
    // entries (0); the second refresh removes p09 (1) before it updates the two that stayed (2).
    EXPECT_EQ(seen(), (std::vector<std::string>{"0:p01", "0:p02", "0:p09", "1:p09", "2:p01", "2:p02"}));
    EXPECT_TRUE(friends->isReady());

    ASSERT_EQ(failureOf(friends->inviteFriend("p05")), "");
    ASSERT_EQ(failureOf(friends->answerFriendInvitation("p06", false)), "");
    ASSERT_EQ(failureOf(friends->removeFriend("p01")), "");
    ASSERT_EQ(failureOf(friends->setStatus(-3, "away")), "");
    // Each call sends its arguments one after another with no array around them. The status -3
    // fits in the single byte fd, and the text "away" follows it.
    for (const auto& [procedure, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"friends.invitefriend", "a3703035"},
             {"friends.acceptfriendinvitation", "a3703036c2"},
             {"friends.removefriend", "a3703031"},
             {"friends.setstatus", "fda461776179"}}) {
        const auto call = backend.waitForEvent("friends", {{"procedure", procedure}});
        ASSERT_TRUE(call) << procedure;
        EXPECT_EQ((*call)["bytes"], bytes);
    }

    // The scene is lost and the next request waits on a slow locator: getFriends answers at once,
    // on the dispatcher's thread too, without waiting for it.
    backend.command("leave " + client + " " + (*connected)["handle"] + " gone");
    ASSERT_TRUE(backend.waitForEvent("scene-leave", {{"by", "backend"}}));
    // The client notices the leave a little after the backend reports it, so the test waits for
    // the list to stop being ready.
    ASSERT_TRUE(waitUntil([&] { return !friends->isReady(); }, std::chrono::seconds(5)));
    std::atomic<bool> answered{false};
    std::atomic<bool> ready{true};
    std::atomic<std::size_t> size{99};
    live.dispatcher->post([&] {
        const auto start = std::chrono::steady_clock::now();
        auto now = friends->getFriends();
        ready = now.first;
        size = now.second.size();
        answered = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500);  // the locator takes 2.5 s
    });
    ASSERT_TRUE(waitUntil([&] { return size.load() != 99; }, std::chrono::seconds(5)));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(ready);
    // The two friends known before the loss are no longer handed out.
    EXPECT_EQ(size.load(), 0u);
}

// Fixes the exact request for an empty id list, then gives getProfile a series of prepared replies
// to show which it accepts.
TEST(SocialServices, ProfileRepliesAsTheServerShapesThem)
{
    Data data;
    TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    LiveClient live(backend.httpEndpoint(), socialClient("p01"));
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto profiles = live.client->dependencyResolver().resolve<Profiles::ProfilesApi>();

    // An empty id list goes as one byte 0x90, then the options.
    auto empty = profiles->getProfiles({}, {}, none);
    ASSERT_EQ(failureOf(empty), "");
    EXPECT_TRUE(empty.get().empty());
    const auto sent = backend.waitForEvent("profile", {{"procedure", "Profile.GetProfiles"}});
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["bytes"], "9080");

    struct Case {
        const char* name;
        const char* reply;  // the server's map, hex
        const char* outcome;
        const char* data;  // the profile's parts, "k=v;..."
    };
    // getProfile wants exactly one entry and does not compare its key with the id asked for: none
    // or two give "No profile", while one under another id is accepted. An empty array gives a
    // profile without parts. A value of the wrong type fails with "std::bad_cast", since msgpack's
    // type error derives from that class.
    const std::vector<Case> cases = {
        {"no entry", "80", "No profile", ""},
        {"two entries", "82a370303191" "80" "a370303291" "80", "No profile", ""},
        {"one entry under another id", "81a47030303991" "81a161a162", "", ""},
        {"an empty array", "81a370303190", "", ""},
        {"bin and nil texts", "81c4037030319181c0c40178", "", "=x;"},
        {"a value that is not an array", "81a370303180", "std::bad_cast", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(backend.commandInForce(std::string("procedure profiles Profile.GetProfiles value:") + c.reply));
        auto one = profiles->getProfile("p01", {}, none);
        ASSERT_EQ(failureOf(one), c.outcome);
        if (std::string(c.outcome).empty()) {
            // Joins the parts into "k=v;" texts, so a part with an empty key still shows, as
            // "=x;".
            std::string parts;
            for (const auto& [key, value] : one.get().data) {
                parts += key + "=" + value + ";";
            }
            EXPECT_EQ(parts, c.data);
        }
    }
}

// Starts a backend on each bad file and expects it to exit with code 2 before it is ready, naming
// the file and the place of the mistake.
TEST(SocialServices, DataFilesThatDoNotReadStopTheBackend)
{
    mf2test::TempDir folder;
    struct Case {
        const char* option;
        const char* content;
        const char* message;
    };
    // The first text is cut off and fails in the JSON parser; the others parse but have the wrong
    // shape. Rows are counted from 1, so the bad id in the second element is reported as row 2,
    // and a stamp of 1.5 is refused instead of being rounded.
    const std::vector<Case> cases = {
        {"--leaderboard", R"({"ranked": [ {"id": )", "Line 1, Column"},
        {"--leaderboard", R"({"ranked": [{"id": "a"}, {"id": 7}]})", "board 'ranked' row 2: not an object with a text 'id'"},
        {"--leaderboard", R"({"ranked": [{"id": "a", "stamp": 1.5}]})", "'stamp' is not a whole number"},
        {"--friends", R"({"u1": {"k": {"number": "x"}}})", "user 'u1' item 'k': 'number' is not a whole number"},
        {"--friends", R"([1, 2])", "not an object of friend lists by user id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = folder.path() + "/data.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when the backend starts. Truncating clears the text of the previous case, as all cases
        // share one path.
        std::ofstream(path, std::ios::trunc) << c.content;
        TestBackend backend({"--raknet-port", "0", "--http-port", "0", c.option, path}, 3000);
        EXPECT_FALSE(backend.ready());
        EXPECT_EQ(backend.waitExit(), 2);
        const std::string errors = backend.errorOutput();
        EXPECT_NE(errors.find("file '" + path + "': "), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

}  // namespace social_services_itest
