// Matchmaking and game sessions through the real client: two client programs (tests/backend/testclient)
// signed in on the test backend, each in a folder of its own, search its finders and meet in a
// game-session scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../kit/hex_text.h"
#include "support/test_backend.h"
#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

using backendkit::hexOf;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using Events = std::vector<std::string>;

// A short form of the finder's events: "s:<status>", "found:<players>", "failed:<reason>".
std::string shortForm(const BackendEvent& event)
{
    // Events of any other name give an empty string, which until() and gather() leave out. The
    // expected lists therefore hold finder events only, whatever else the program prints in
    // between.
    const std::string name = event["event"];
    if (name == "finder-status") return "s:" + event["status"];
    if (name == "game-found") return "found:" + event["players"];
    if (name == "find-failed") return "failed:" + event["reason"];
    if (name == "find-done") return "done:" + event["outcome"];
    return "";
}

// The backend and signed-in client programs A (client 1, user "u1") and B (client 2, "u2").
struct World {
    // Starts the backend, then signs in A and after it B. join() waits for each login, and this
    // order is what makes A client 1 with user u1 and B client 2 with user u2, as the tests take
    // for granted. If the backend does not start, a and b stay null, so a test has to assert
    // ready() before it uses them.
    explicit World(std::vector<std::string> options, int players = 2)
    {
        std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        backend = std::make_unique<TestBackend>(args);
        if (!backend->ready()) return;
        if (players > 0) a = join(aDir);
        if (players > 1) b = join(bDir);
    }
    // Starts a client in its own folder, pointed at the address the backend reports, and waits up
    // to 15 seconds for the login. The program is returned even when the login fails; only
    // signedIn tells the difference.
    std::unique_ptr<TestBackend> join(mf2test::TempDir& dir)
    {
        auto program = std::make_unique<TestBackend>(
            mf2build::testclient_binary,
            std::vector<std::string>{"--http", backend->httpEndpoint(), "--user", "player", "--gamefinder", "--gamesessions"},
            "testclient ready", dir.path());
        program->command("login");
        signedIn += program->waitForEvent("logged-in", {}, 15000) ? 1 : 0;
        return program;
    }
    // The number has to be the one given to the constructor: a World made with one player needs
    // ready(1), since the default asks for two. With zero players this says nothing about the
    // backend, whose own ready() has to be asked.
    bool ready(int players = 2) const { return signedIn == players; }

    // The finder events of `program` until an event named `last` (matching `match`), which is
    // returned in `stop`.
    static Events until(TestBackend& program, const std::string& last, const std::map<std::string, std::string>& match,
                        std::optional<BackendEvent>* stop = nullptr, int ms = 10000)
    {
        // The event waited for is not put in the list. An expected Events{} therefore means that
        // no finder event came before it, and a later call starts after it.
        Events seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            // Each wait gets only the time left until the common deadline, so a stream of other
            // events cannot stretch the total. The remainder is cut to whole milliseconds and
            // could become 0, hence the lower bound of 1.
            auto event = program.nextEvent(std::max(left, 1));
            if (!event) break;
            // The name and every pair in match have to agree. An event with the right name but
            // another value counts as an ordinary one: while waiting for status 0, a status 3 is
            // recorded as "s:3" and the wait goes on.
            bool matches = (*event)["event"] == last;
            for (const auto& [key, value] : match) matches = matches && (*event)[key] == value;
            if (matches) {
                if (stop) *stop = event;
                return seen;
            }
            const std::string form = shortForm(*event);
            if (!form.empty()) seen.push_back(form);
        }
        // The marker makes a timeout differ from every expected list, the empty one included, and
        // names the missing event in the failure text. On this path stop is left as it was.
        seen.push_back("<timed out waiting for " + last + ">");
        return seen;
    }
    // The finder events of `program` until `enough` holds for them.
    static Events gather(TestBackend& program, const std::function<bool(const Events&)>& enough, int ms = 10000)
    {
        // Unlike until(), this has no single last event: the condition is asked again after each
        // event or each 100 ms of silence. On timeout it returns what it has without a marker, so
        // the caller has to check the contents.
        Events seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!enough(seen) && std::chrono::steady_clock::now() < end) {
            auto event = program.nextEvent(100);
            const std::string form = event ? shortForm(*event) : "";
            if (!form.empty()) seen.push_back(form);
        }
        return seen;
    }
    static std::string outcomeOf(TestBackend& program, const std::string& command, const std::string& doneEvent)
    {
        program.command(command);
        auto done = program.waitForEvent(doneEvent, {}, 10000);
        return done ? (*done)["outcome"] : "<none>";
    }
    // How many times the backend reported `name` (matching `match`) within `ms`.
    int countEvents(const std::string& name, const std::map<std::string, std::string>& match, int ms = 500)
    {
        // Each match starts a new wait of the full ms, so the loop ends after the first such
        // period without a match. It relies on waitForEvent using up the event it returns, as one
        // event would otherwise be counted for ever.
        int n = 0;
        while (backend->waitForEvent(name, match, ms)) ++n;
        return n;
    }

    // Members are destroyed in reverse order, so the clients go first, then the backend, and the
    // folders last. Declared after the programs, the folders would be destroyed while the clients
    // still ran in them.
    mf2test::TempDir aDir, bDir;
    std::unique_ptr<TestBackend> backend;
    std::unique_ptr<TestBackend> a, b;
    int signedIn = 0;
};

const std::string foundPlayers = "found:u1,u2";

// A searches alone first, which gives a known state (status 0, one player counted) before B
// completes the pair. Both then have to see the same players and end at -1, the status the finder
// shows when idle.
TEST(Matchmaking, TwoSearchersAreMatchedIntoOneSessionAndTheFinderReturnsToIdle)
{
    World world({"--finder", "quick=2"});
    ASSERT_TRUE(world.ready()) << world.backend->errorOutput();
    // The client announced the finder's protocol with its first request.
    auto metadata = world.backend->waitForEvent("received", {{"client", "1"}, {"type", "0"}});
    ASSERT_TRUE(metadata);
    // Looks for the key's text directly followed by its value. The a9 between them is the msgpack
    // header of a nine-character string, so the match fails if the value has another length or
    // another type.
    EXPECT_NE((*metadata)["bytes"].find(hexOf(std::string("galewind.plugins.gamefinder.protocol")) + "a9" +
                                        hexOf(std::string("202006091"))),
              std::string::npos);

    world.a->command("find quick");
    EXPECT_EQ(World::until(*world.a, "finder-status", {{"status", "0"}}), Events{});
    world.a->command("finder-metrics quick");
    auto metrics = world.a->waitForEvent("finder-metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ((*metrics)["metrics"], "count=1");

    world.b->command("find quick");
    std::optional<BackendEvent> aDone, bDone;
    // B's list starts with "s:0" because nothing has read its events yet. A's has no "s:0", since
    // the until() above already took it.
    EXPECT_EQ(World::until(*world.b, "find-done", {}, &bDone), (Events{"s:0", "s:3", foundPlayers, "s:-1"}));
    EXPECT_EQ(World::until(*world.a, "find-done", {}, &aDone), (Events{"s:3", foundPlayers, "s:-1"}));
    ASSERT_TRUE(aDone && bDone);
    EXPECT_EQ((*aDone)["outcome"], "ok");
    EXPECT_EQ((*bDone)["outcome"], "ok");
    world.a->command("finder-statuses");
    auto statuses = world.a->waitForEvent("finder-statuses");
    ASSERT_TRUE(statuses);
    EXPECT_EQ((*statuses)["statuses"], "quick=-1");
}

// The finder needs two players and only one searches, so the search cannot end by a match. Waiting
// for status 0 before the cancellation makes sure that a search is really under way.
TEST(Matchmaking, CancelSendsOneCancellationEndsTheSearchAndFreesTheFinder)
{
    World world({"--finder", "quick=2"}, 1);
    ASSERT_TRUE(world.ready(1)) << world.backend->errorOutput();
    world.a->command("find quick");
    ASSERT_EQ(World::until(*world.a, "finder-status", {{"status", "0"}}), Events{});
    world.a->command("find-cancel quick");
    // The call ends cancelled at once (-1); the backend's answer, 5 then -1, comes before or after
    // the task's end reaches the program, and a backend that answers at once may get its 5 in
    // before the cancellation's -1, whose backend -1 then changes nothing.
    const Events seen = World::gather(*world.a, [](const Events& events) {
        // Enough has been seen once the task has ended and a -1 has followed the first 5. With
        // s:-1, done:cancelled, s:5 the condition is still false, as the only -1 came before the
        // 5; the next s:-1 completes it.
        const auto five = std::find(events.begin(), events.end(), "s:5");
        return std::count(events.begin(), events.end(), "done:cancelled") == 1 && five != events.end() &&
               std::find(five, events.end(), "s:-1") != events.end();
    });
    // Has to be an ASSERT, because seen[0] is read below and an empty list has no first element.
    ASSERT_FALSE(seen.empty());
    // The place of done:cancelled varies from run to run, so the events are compared as a
    // multiset: order is ignored, but the number of each still counts. The first event decides
    // whether one or two -1 are due.
    const std::multiset<std::string> all(seen.begin(), seen.end());
    if (seen[0] == "s:-1") EXPECT_EQ(all, (std::multiset<std::string>{"s:-1", "s:5", "s:-1", "done:cancelled"}));
    else EXPECT_EQ(all, (std::multiset<std::string>{"s:5", "s:-1", "done:cancelled"})) << "first " << seen[0];
    EXPECT_EQ(world.countEvents("finder-cancel", {{"client", "1"}}), 1);

    // A second search has to reach status 0 again and find itself alone. A count of 1 shows that
    // the cancelled search is not still counted beside it.
    world.a->command("find quick");
    EXPECT_EQ(World::until(*world.a, "finder-status", {{"status", "0"}}), Events{});
    world.a->command("finder-metrics quick");
    auto metrics = world.a->waitForEvent("finder-metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ((*metrics)["metrics"], "count=1");
}

// Both failures give status 4 and then -1, but they differ in the rest. A failure reported by the
// backend raises find-failed with its text and the find still ends "ok"; a closed scene raises no
// find-failed and the find ends with an error.
TEST(Matchmaking, AFailureCarriesItsReasonAndAClosedFinderSceneFailsWithoutOne)
{
    World world({"--finder", "quick=2"}, 1);
    ASSERT_TRUE(world.ready(1)) << world.backend->errorOutput();
    world.a->command("find quick");
    ASSERT_EQ(World::until(*world.a, "finder-status", {{"status", "0"}}), Events{});
    world.backend->command("finder-fail quick no server");
    std::optional<BackendEvent> done;
    EXPECT_EQ(World::until(*world.a, "find-done", {}, &done), (Events{"s:4", "failed:no server", "s:-1"}));
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["outcome"], "ok");

    // The backend closes the finder's scene during a search.
    world.a->command("find quick");
    ASSERT_EQ(World::until(*world.a, "finder-status", {{"status", "0"}}), Events{});
    // The command that closes the scene needs the handle of this connection, which the backend
    // reports when the client joins.
    auto scene = world.backend->waitForEvent("scene-connect", {{"client", "1"}, {"sceneId", "gamefinder-quick"}});
    ASSERT_TRUE(scene);
    world.backend->command("leave 1 " + (*scene)["handle"] + " closed");
    EXPECT_EQ(World::until(*world.a, "find-done", {}, &done), (Events{"s:4", "s:-1"}));
    ASSERT_TRUE(done);
    EXPECT_NE((*done)["outcome"], "ok");

    // The closed scene cannot serve another search, so the client has to join the finder's scene
    // again. The new scene-connect proves that it did, and status 0 that the search was accepted
    // there.
    world.a->command("find quick");
    EXPECT_TRUE(world.backend->waitForEvent("scene-connect", {{"client", "1"}, {"sceneId", "gamefinder-quick"}}));
    EXPECT_EQ(World::until(*world.a, "finder-status", {{"status", "0"}}), Events{});
}

TEST(Matchmaking, AnUnknownFinderFailsWithTheBackendsErrorAndIsAskedForAgain)
{
    World world({"--finder", "quick=2"}, 1);
    ASSERT_TRUE(world.ready(1)) << world.backend->errorOutput();
    // The second round matters most: a new locate has to reach the backend, which shows that the
    // client does not keep the failed connection and answer from it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(World::outcomeOf(*world.a, "find nope", "find-done"),
                  "Failed to connect to game finder. sceneName=nope reason=No scene for service type "
                  "'galewind.plugins.gamefinder'");
        EXPECT_TRUE(world.backend->waitForEvent("locate", {{"client", "1"}, {"name", "nope"}, {"scene", ""}}));
    }
}

TEST(Matchmaking, ReconnectingAFinderBeforeItsDisconnectionEndsKeepsOnlyTheNewScene)
{
    World world({"--finder", "quick=2"}, 1);
    ASSERT_TRUE(world.ready(1)) << world.backend->errorOutput();
    // The three commands are sent without waiting for an answer, so that the disconnection and the
    // second connection are asked for while the first connection may still be under way.
    world.a->command("finder-connect quick");
    world.a->command("finder-disconnect quick");
    world.a->command("finder-connect quick");
    // Both connections share the scene that connects; the disconnection waits for it.
    std::multiset<std::string> done;
    // Counts closing events, one for each command. Their order is not fixed, hence the multiset.
    // Ten seconds without any event ends the test through the ASSERT, so the loop cannot hang.
    while (done.size() < 3) {
        auto event = world.a->nextEvent(10000);
        ASSERT_TRUE(event);
        if ((*event)["event"].find("done") != std::string::npos) done.insert((*event)["event"] + ":" + (*event)["outcome"]);
    }
    EXPECT_EQ(done, (std::multiset<std::string>{"finder-connect-done:ok", "finder-connect-done:ok",
                                                "finder-disconnect-done:ok"}));
    // The scenes of the finder the client holds on the backend: joined minus left.
    std::map<std::string, int> open;
    // Replays the backend's new lines onto open, which lives outside the lambda so that the
    // balance carries over from one call to the next. Leaves are not filtered by scene, but
    // erasing a handle that was never added changes nothing.
    const auto held = [&]() {
        for (const std::string& line : world.backend->takeLines()) {
            auto event = mf2test::parseBackendEvent(line);
            if (!event || (*event)["client"] != "1") continue;
            if ((*event)["event"] == "scene-connect" && (*event)["sceneId"] == "gamefinder-quick") ++open[(*event)["handle"]];
            if ((*event)["event"] == "scene-leave") open.erase((*event)["handle"]);
        }
        int n = 0;
        for (const auto& entry : open) n += entry.second;
        return n;
    };
    // After one disconnection nothing may be held. A scene left behind by the overlapping commands
    // would show up here as 1, and as 2 after the next connection.
    EXPECT_EQ(World::outcomeOf(*world.a, "finder-disconnect quick", "finder-disconnect-done"), "ok");
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(World::outcomeOf(*world.a, "finder-connect quick", "finder-connect-done"), "ok");
    EXPECT_EQ(held(), 1);
}

// Malformed updates pushed by the backend leave the finder usable: each case's events, then a
// search that is matched at once (1 and 2 being the progress the backend adds).
TEST(Matchmaking, MalformedUpdatesEndAsWholeUpdatesAndTheNextSearchIsAccepted)
{
    // A finder for one player matches each search by itself, so a single client can run whole
    // searches. The connection is made beforehand because the backend can push only to a client
    // that has joined the finder's scene.
    World world({"--finder", "solo=1", "--finder-progress"}, 1);
    ASSERT_TRUE(world.ready(1)) << world.backend->errorOutput();
    ASSERT_EQ(World::outcomeOf(*world.a, "finder-connect solo", "finder-connect-done"), "ok");
    const Events search{"s:0", "s:1", "s:2", "s:3", "found:u1", "s:-1"};
    // The first byte is the status and the rest its msgpack content. 04a26f6b is status 4 with the
    // two-character text "ok", giving failed:ok. c1 is a byte msgpack never uses, so the reason
    // stays empty, but the failure is still raised and the finder still goes back to -1.
    const std::vector<std::pair<std::string, Events>> cases = {
        {"-", {}},                               // no status byte: dropped
        {"03", {"s:3", "s:-1"}},                 // found without a token
        {"0301", {"s:3", "s:-1"}},               // a token that is no text
        {"04c1", {"s:4", "failed:", "s:-1"}},    // a reason that does not read
        {"04a26f6b", {"s:4", "failed:ok", "s:-1"}},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        // The push leaves the backend before the search reaches it, so its events come first.
        ASSERT_TRUE(world.backend->commandInForce("finder-push 1 solo " + body));
        world.a->command("find solo");
        // The list is the events of the push followed by those of a full normal search. An event
        // too many from the malformed update, or a finder left busy by it, would break the
        // comparison.
        Events all = expected;
        all.insert(all.end(), search.begin(), search.end());
        EXPECT_EQ(World::until(*world.a, "find-done", {{"outcome", "ok"}}), all);
    }
    // An unknown status is stored and forwarded, and nothing more.
    world.backend->command("finder-push 1 solo ff");
    // The byte ff arrives as 255 and not as -1, so it cannot be taken for the idle status. The
    // empty list in the next check shows that no -1 or failure followed it.
    EXPECT_EQ(World::until(*world.a, "finder-status", {{"status", "255"}}), Events{});
    world.a->command("finder-statuses");
    EXPECT_EQ(World::until(*world.a, "finder-statuses", {{"statuses", "solo=255"}}), Events{});
}

// Follows one session from matchmaking to leaving. The steps build on each other: the token comes
// from the match, the player records from the connections, and the teams, lookup and results need
// a connected scene, as the first call shows by failing without one.
TEST(GameSessions, PlayersMeetReportReadinessReadTeamsLookUpUsersPostResultsAndLeave)
{
    World world({"--finder", "quick=2"});
    ASSERT_TRUE(world.ready()) << world.backend->errorOutput();
    // Without a connection the session answers nothing.
    EXPECT_EQ(World::outcomeOf(*world.a, "gs-api teams", "gs-api-done"), "Not connected to any game session");
    world.a->command("gs-accessors");
    auto accessors = world.a->waitForEvent("gs-accessors");
    ASSERT_TRUE(accessors);
    EXPECT_EQ((*accessors)["scene"] + (*accessors)["hostPeer"] + (*accessors)["isHost"], "00");

    // A queues first, so that A is the session's first player and hosts.
    world.a->command("find quick");
    // B may search only after A is known to be queued. If both were sent at once, either could
    // come first and the host checks below would depend on chance.
    ASSERT_TRUE(world.a->waitForEvent("finder-status", {{"status", "0"}}));
    world.b->command("find quick");
    auto found = world.a->waitForEvent("game-found", {}, 10000);
    ASSERT_TRUE(found);
    const std::string token = (*found)["token"];

    // The scene hooks fire for the session's scene only.
    world.a->command("gs-scene " + token);
    std::vector<std::string> hooks;
    // Reads on until the command's own event, so hooks holds every hook raised before the scene
    // was handed over, in order. Events of other kinds are skipped.
    for (;;) {
        auto event = world.a->nextEvent(10000);
        ASSERT_TRUE(event);
        if ((*event)["event"] == "gs-scene") break;
        if ((*event)["event"] == "gs-hook") hooks.push_back((*event)["hook"] + ":" + (*event)["scene"]);
    }
    EXPECT_EQ(hooks, (std::vector<std::string>{"created:gamesession-1", "connecting:gamesession-1"}));

    world.a->command("gs-ready a-data");
    auto aReady = world.a->waitForEvent("gs-player");
    ASSERT_TRUE(aReady);
    EXPECT_EQ((*aReady)["user"] + ":" + (*aReady)["status"] + ":" + (*aReady)["data"] + ":" + (*aReady)["host"],
              "u1:2:a-data:1");

    // B connects later: A's record comes first.
    world.b->command("gs-scene " + token);
    auto bFirst = world.b->waitForEvent("gs-player", {}, 10000);
    ASSERT_TRUE(bFirst);
    // B has not reported itself yet, so its first player event can only be about A: status 2, the
    // one gs-ready sets, and host flag 1.
    EXPECT_EQ((*bFirst)["user"] + ":" + (*bFirst)["status"] + ":" + (*bFirst)["host"], "u1:2:1");
    ASSERT_TRUE(world.b->waitForEvent("gs-scene"));
    world.b->command("gs-ready b-data");
    // An update has to reach both programs, the sender too. The second player's readiness
    // completes the session, so each also gets its all-ready event.
    for (TestBackend* program : {world.a.get(), world.b.get()}) {
        auto update = program->waitForEvent("gs-player", {{"user", "u2"}});
        ASSERT_TRUE(update);
        EXPECT_EQ((*update)["status"] + ":" + (*update)["data"] + ":" + (*update)["host"], "2:b-data:0");
        EXPECT_TRUE(program->waitForEvent("gs-allready"));
    }
    world.a->command("gs-players");
    auto players = world.a->waitForEvent("gs-players");
    ASSERT_TRUE(players);
    EXPECT_EQ((*players)["players"], "u1:2:1,u2:2:0");

    world.a->command("gs-teams");
    auto teams = world.a->waitForEvent("gs-teams");
    ASSERT_TRUE(teams);
    EXPECT_EQ((*teams)["count"], "2");
    // Both players searched alone and so form separate teams with one group each. 7531 and 7532
    // are the bytes of u1 and u2 in hex.
    EXPECT_EQ((*teams)["teams"], "team-u1/group-u1/u1:7531:u1:;team-u2/group-u2/u2:7532:u2:;");

    // Takes the token of client 2 and lets A look it up, so the answer u2 cannot come from A's own
    // identity. A token the backend never issued has to end in an error.
    world.backend->command("bearer-token 2");
    auto bearer = world.backend->waitForEvent("bearer-token");
    ASSERT_TRUE(bearer);
    world.a->command("gs-user " + (*bearer)["token"]);
    auto user = world.a->waitForEvent("gs-user");
    ASSERT_TRUE(user);
    EXPECT_EQ((*user)["user"], "u2");
    EXPECT_EQ(World::outcomeOf(*world.a, "gs-user made-up", "gs-user-done"), "Unknown bearer token");

    // Only A posts, and its reply arrives without B posting. The two changes in it cancel out, 15
    // for u1 and -15 for u2.
    world.a->command("gs-results u1 3 1");
    auto results = world.a->waitForEvent("gs-results");
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)["value"], "[\"u1\",15,\"u2\",-15,\"\",\"\"]");
    EXPECT_EQ(World::outcomeOf(*world.a, "gs-reset", "gs-reset-done"), "ok");
    // Still one all-ready each.
    EXPECT_FALSE(world.a->waitForEvent("gs-allready", {}, 200));

    world.a->command("gs-leave");
    hooks.clear();
    for (;;) {
        auto event = world.a->nextEvent(10000);
        ASSERT_TRUE(event);
        if ((*event)["event"] == "gs-leave-done") break;
        if ((*event)["event"] == "gs-hook") hooks.push_back((*event)["hook"] + ":" + (*event)["scene"] + (*event)["reason"]);
    }
    ASSERT_EQ(hooks.size(), 2u);
    // Leaving raises two hooks, and the first carries no reason. The second is checked by its
    // prefix only, because its scene and reason follow in the same string; it is printed on
    // failure.
    EXPECT_EQ(hooks[0], "disconnecting:gamesession-1");
    EXPECT_EQ(hooks[1].rfind("disconnected:", 0), 0u) << hooks[1];
}

TEST(GameSessions, ServerUpdatesAndMalformedRecordsAndTeams)
{
    // The team list is given as JSON so that it can hold what a real match would not: a member
    // whose first field is null. The token for the session comes from a backend command, so no
    // finder is needed.
    World world({"--teams", R"([["t",[["g",{"m":[null,"a","b"]},""]]]])"}, 1);
    ASSERT_TRUE(world.ready(1)) << world.backend->errorOutput();
    world.backend->command("gs-token gamesession-x u1");
    auto token = world.backend->waitForEvent("gs-token");
    ASSERT_TRUE(token);
    world.a->command("gs-scene " + (*token)["token"]);
    ASSERT_TRUE(world.a->waitForEvent("gs-scene", {}, 10000));

    // The server's own update raises the event and takes no record; a host flag given as 1 is no
    // boolean and drops its update.
    world.backend->command("gs-update gamesession-x server 7 hello true");
    // If this update got through, it would come out of the loop below as u1:1:dropped in the place
    // of u1:3:kept. Sending a good update after it proves the drop without waiting for a timeout.
    world.backend->command("gs-update gamesession-x u1 1 dropped 1");
    world.backend->command("gs-update gamesession-x u1 3 kept false");
    for (const char* expected : {"server:7:hello", "u1:3:kept"}) {
        auto update = world.a->waitForEvent("gs-player");
        ASSERT_TRUE(update);
        EXPECT_EQ((*update)["user"] + ":" + (*update)["status"] + ":" + (*update)["data"], expected);
    }
    world.a->command("gs-players");
    auto players = world.a->waitForEvent("gs-players");
    ASSERT_TRUE(players);
    // The server's update raised an event but adds no player, so u1 stands alone here with the
    // status of its last accepted update.
    EXPECT_EQ((*players)["players"], "u1:3:0");

    // A member whose binary field is nil fails the whole reply with msgpack's type error.
    EXPECT_EQ(World::outcomeOf(*world.a, "gs-teams", "gs-teams-done"), "std::bad_cast");
}

TEST(MatchmakingBackend, BadCommandValuesAreReportedAndBadOptionsEndTheProgram)
{
    World world({"--finder", "quick"}, 0);
    ASSERT_TRUE(world.backend->ready());
    // Some lines are wrong in two ways and fix which check comes first. "finder-push 1 quick 0"
    // has half a byte and names a client that is not there, and the status "two" goes to a session
    // that does not exist; both are answered with the usage.
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"finder-fail nope", "no finder nope"},
        {"finder-push 1 quick 0", "usage: finder-push C NAME HEX|-"},
        {"finder-push 7 quick 00", "client 7 has no scene of finder quick"},
        {"bearer-token 5", "client 5 is not signed in"},
        {"gs-token lobby u1", "usage: gs-token gamesession-NAME USER"},
        {"gs-update gamesession-9 u1 2 d true", "no session gamesession-9"},
        {"gs-update gamesession-9 u1 two d true", "usage: gs-update S USER STATUS DATA true|false|1|0"},
        {"gs-allready gamesession-9", "no session gamesession-9"},
    };
    for (const auto& [line, message] : commands) {
        world.backend->command(line);
        // The error event repeats the command line, so each message is tied to the command that
        // caused it and a late one cannot be taken for the next.
        auto error = world.backend->waitForEvent("error", {{"command", line}});
        ASSERT_TRUE(error) << line;
        EXPECT_EQ((*error)["message"], message) << line;
    }
    mf2test::TempDir folder;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--finder", ""}, {"--finder", "quick=0"}, {"--finder", "quick=x"}, {"--teams", "{bad"}}) {
        // Each run has to end by itself with exit code 2 within 10 seconds. A backend that
        // accepted the option would keep serving instead. The option's value is printed to tell
        // which run failed.
        const auto result = mf2test::run_program(mf2test::testBackendBinary(), args, {}, folder.path(), 10000);
        EXPECT_EQ(result.exit_code, 2) << args[1];
    }
}

}  // namespace
