// The game-session connection through the client program against the test backend: the host and a
// client linked over P2P, the host-ready wait, tunnels, a server without P2P, bad host information,
// cancellation, links to further peers, and a watcher following the host's spectator frames.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../kit/udp_echo.h"
#include "support/test_backend.h"
#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

using mf2test::BackendEvent;
using mf2test::TestBackend;
using SessionEvents = std::vector<BackendEvent>;

// Every event of `program` up to the first named `name` whose members include `match`, that one
// last; empty when none came within the time.
SessionEvents sessionEventsUntil(TestBackend& program, const std::string& name, const std::map<std::string, std::string>& match = {},
                   int ms = 10000)
{
    SessionEvents seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        auto event = program.nextEvent(std::max<int>(static_cast<int>(left.count()), 1));
        if (!event) {
            break;
        }
        seen.push_back(*event);
        bool matches = (*event)["event"] == name;
        for (const auto& [key, value] : match) {
            matches = matches && (*event)[key] == value;
        }
        if (matches) {
            return seen;
        }
    }
    std::string lines;
    for (const BackendEvent& event : seen) {
        lines += event.line + "\n";
    }
    ADD_FAILURE() << "no " << name << " came; before it:\n" << lines;
    return {};
}

bool anyNamed(const SessionEvents& events, const std::string& name, const std::map<std::string, std::string>& match = {})
{
    for (const BackendEvent& event : events) {
        bool matches = event["event"] == name;
        for (const auto& [key, value] : match) {
            matches = matches && event[key] == value;
        }
        if (matches) {
            return true;
        }
    }
    return false;
}

struct SessionPlayer {
    SessionPlayer(TestBackend& backend, const std::string& user, std::vector<std::string> options = {})
    {
        std::vector<std::string> args{"--http", backend.httpEndpoint(), "--user", user, "--gamesessions", "--spectate"};
        args.insert(args.end(), options.begin(), options.end());
        program = std::make_unique<TestBackend>(mf2build::testclient_binary, args, "testclient ready", dir.path());
        program->command("login");
        signedIn = program->waitForEvent("logged-in", {}, 15000).has_value();
    }
    // The connection's result event (nothing when none came).
    std::optional<BackendEvent> connect(const std::string& token, const std::string& how = "")
    {
        program->command("gs-connect " + token + (how.empty() ? "" : " " + how));
        return program->waitForEvent("gs-connect-done", {}, 10000);
    }
    BackendEvent show()
    {
        program->command("gs-show");
        return program->waitForEvent("gs-show").value_or(BackendEvent{});
    }
    // The accessors until `wanted` holds of them, at most 5 s.
    template <class Wanted>
    BackendEvent showUntil(Wanted wanted)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        BackendEvent shown = show();
        while (!wanted(shown) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            shown = show();
        }
        return shown;
    }
    std::string sessionId()
    {
        program->command("sessions");
        const auto listed = program->waitForEvent("sessions");
        return listed ? (*listed)["sessionId"] : "";
    }

    mf2test::TempDir dir;
    std::unique_ptr<TestBackend> program;
    bool signedIn = false;
};

// The backend with four known users; each player signs in as its own.
struct Match {
    explicit Match(std::vector<std::string> options = {})
    {
        const std::string users = folder.file("users.json");
        std::ofstream(users) << R"([{"id":"alice","name":"Alice"},{"id":"bob","name":"Bob"},)"
                                R"({"id":"carol","name":"Carol"},{"id":"walt","name":"Walt"}])";
        std::vector<std::string> args{"--raknet-port", "0", "--http-port", "0", "--users", users};
        args.insert(args.end(), options.begin(), options.end());
        backend = std::make_unique<TestBackend>(args);
    }
    std::string token(const std::string& user, const std::string& sceneId = scene)
    {
        backend->command("gs-token " + sceneId + " " + user);
        const auto issued = backend->waitForEvent("gs-token", {{"scene", sceneId}, {"user", user}});
        return issued ? (*issued)["token"] : "";
    }
    // The backend's record of the next connection to `sceneId`: client and handle.
    std::pair<std::string, std::string> sceneConnection(const std::string& sceneId = scene)
    {
        const auto connected = backend->waitForEvent("scene-connect", {{"sceneId", sceneId}}, 10000);
        return connected ? std::make_pair((*connected)["client"], (*connected)["handle"])
                         : std::make_pair(std::string(), std::string());
    }

    static inline const std::string scene = "gamesession-match";
    mf2test::TempDir folder;
    std::unique_ptr<TestBackend> backend;
};

// Alice and Bob, each a client program signed in on a match of `options` (Alice's program with
// `aliceOptions` too), each with a token to the match's scene.
struct Duo {
    explicit Duo(std::vector<std::string> options = {}, std::vector<std::string> aliceOptions = {})
        : match(std::move(options)), a(*match.backend, "alice", std::move(aliceOptions)), b(*match.backend, "bob")
    {
        if (ready()) {
            tokenA = match.token("alice");
            tokenB = match.token("bob");
        }
    }
    bool ready() const { return match.backend->ready() && a.signedIn && b.signedIn; }

    Match match;
    SessionPlayer a;
    SessionPlayer b;
    std::string tokenA;
    std::string tokenB;
};

// B reaches the session before its host: its P2P token call waits until A has joined, and then
// both connect as when the host came first.
TEST(GameSessionConnection, AClientThatComesBeforeTheHostGetsItsTokenOnceTheHostJoins)
{
    Duo duo;
    ASSERT_TRUE(duo.ready());
    Match& match = duo.match;
    SessionPlayer &a = duo.a, &b = duo.b;
    b.program->command("gs-connect " + duo.tokenB);
    ASSERT_TRUE(match.backend->waitForEvent("rpc-called", {{"scene", Match::scene}, {"route", "GameSession.GetP2PToken"}},
                                            10000));
    // No answer yet: the connection neither ends nor fails while the host is away.
    EXPECT_FALSE(b.program->waitForEvent("gs-connect-done", {}, 1500));
    a.program->command("gs-connect " + duo.tokenA);
    const SessionEvents hosting = sessionEventsUntil(*a.program, "gs-connect-done");
    ASSERT_FALSE(hosting.empty());
    EXPECT_EQ(hosting.back()["outcome"], "ok");
    EXPECT_EQ(hosting.back()["isHost"], "1");
    ASSERT_TRUE(b.program->waitForEvent("gs-role", {{"isHost", "0"}, {"hostData", "alice"}}, 10000));
    EXPECT_EQ(b.showUntil([](const BackendEvent& shown) { return !shown["hostPeer"].empty(); })["hostPeer"],
              a.sessionId());
}

// A, the session's first player, hosts; B links to A and waits until A is ready.
TEST(GameSessionConnection, TheHostAnswersAtOnceAndTheClientWaitsForTheHostsReadyOverItsLink)
{
    Duo duo;
    ASSERT_TRUE(duo.ready());
    Match& match = duo.match;
    SessionPlayer &a = duo.a, &b = duo.b;
    const std::string &tokenA = duo.tokenA, &tokenB = duo.tokenB;

    a.program->command("gs-connect " + tokenA);
    const SessionEvents hosting = sessionEventsUntil(*a.program, "gs-connect-done");
    ASSERT_FALSE(hosting.empty());
    const BackendEvent& hosted = hosting.back();
    EXPECT_EQ(hosted["outcome"], "ok");
    EXPECT_EQ(hosted["isHost"], "1");
    EXPECT_EQ(hosted["endpoint"], "");
    EXPECT_EQ(hosted["hostData"], "alice");
    int roles = 0;
    for (const BackendEvent& event : hosting) {
        roles += event["event"] == "gs-role" && event["isHost"] == "1" && event["hostData"] == "alice";
    }
    EXPECT_EQ(roles, 1);
    const BackendEvent hostShown = a.show();
    EXPECT_EQ(hostShown["isHost"], "1");
    EXPECT_EQ(hostShown["hostPeer"], "");
    EXPECT_EQ(hostShown["scene"], Match::scene);
    ASSERT_TRUE(match.backend->waitForEvent("gs-p2ptoken", {{"scene", Match::scene}, {"isHost", "1"}}));

    b.program->command("gs-connect " + tokenB);
    ASSERT_TRUE(b.program->waitForEvent("gs-role", {{"isHost", "0"}, {"hostData", "alice"}}, 10000));
    // The role comes once the link is up; the host peer, A, is stored right after it.
    EXPECT_EQ(b.showUntil([](const BackendEvent& shown) { return !shown["hostPeer"].empty(); })["hostPeer"],
              a.sessionId());
    // Neither a ready non-host nor the host's other status ends the wait.
    match.backend->command("gs-update " + Match::scene + " bob 2 - false");
    match.backend->command("gs-update " + Match::scene + " alice 1 - true");
    const SessionEvents waiting = sessionEventsUntil(*b.program, "gs-player", {{"user", "alice"}, {"status", "1"}});
    ASSERT_FALSE(waiting.empty());
    EXPECT_FALSE(anyNamed(waiting, "gs-connect-done"));
    EXPECT_FALSE(b.program->waitForEvent("gs-connect-done", {}, 300));

    // B's scene message on A's "player.update" over their link is not the host's: A drops it.
    const std::string routes = hostShown["routes"];
    const auto named = routes.find("player.update:");
    ASSERT_NE(named, std::string::npos) << routes;
    const std::string updateHandle = routes.substr(named + 14, routes.find(';', named) - named - 14);
    b.program->command("gs-host-send " + updateHandle + " 94a3626f6202a0c3");
    ASSERT_FALSE(sessionEventsUntil(*b.program, "gs-host-sent").empty());
    match.backend->command("gs-update " + Match::scene + " server 0 - false");
    const SessionEvents atHost = sessionEventsUntil(*a.program, "gs-player", {{"user", "server"}});
    ASSERT_FALSE(atHost.empty());
    EXPECT_FALSE(anyNamed(atHost, "gs-player", {{"user", "bob"}, {"status", "2"}, {"host", "1"}}));

    match.backend->command("gs-update " + Match::scene + " alice 2 - true");
    const auto joined = b.program->waitForEvent("gs-connect-done");
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["outcome"], "ok");
    EXPECT_EQ((*joined)["isHost"], "0");
    EXPECT_EQ((*joined)["endpoint"], "");
    EXPECT_EQ((*joined)["hostData"], "alice");
    const BackendEvent clientShown = b.show();
    EXPECT_EQ(clientShown["isHost"], "0");
    EXPECT_EQ(clientShown["scene"], Match::scene);
    EXPECT_EQ(clientShown["hostPeer"], a.sessionId());

    // A player coming after the host's ready learns it from the replayed record: no wait.
    SessionPlayer c(*match.backend, "carol");
    ASSERT_TRUE(c.signedIn);
    const auto late = c.connect(match.token("carol"));
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)["outcome"], "ok");
    EXPECT_EQ((*late)["isHost"], "0");

    // Leaving: the accessors answer no session, and a second leave completes as well.
    for (int i = 0; i < 2; ++i) {
        b.program->command("gs-disconnect");
        const auto left = b.program->waitForEvent("gs-disconnect-done");
        ASSERT_TRUE(left);
        EXPECT_EQ((*left)["outcome"], "ok");
    }
    const BackendEvent gone = b.show();
    EXPECT_EQ(gone["scene"], "");
    EXPECT_EQ(gone["hostPeer"], "");
    EXPECT_EQ(gone["isHost"], "0");
}

// A party of A (leader) and B, ready on a two-player finder, is placed in a game session; each
// member's reservation token connects it with the roles of a matchmaking token: A hosts, B links
// to A and waits for A's ready.
TEST(GameSessionConnection, APartyReservationTokenConnectsWithTheSameRoles)
{
    Match match({"--finder", "duo=2"});
    ASSERT_TRUE(match.backend->ready());
    SessionPlayer a(*match.backend, "alice", {"--party-user", "alice"});
    SessionPlayer b(*match.backend, "bob", {"--party-user", "bob"});
    ASSERT_TRUE(a.signedIn && b.signedIn);
    const auto done = [](SessionPlayer& player, const std::string& command) {
        player.program->command(command);
        const std::string verb = command.substr(0, command.find(' '));
        const auto finished = player.program->waitForEvent(verb + "-done", {}, 15000);
        return finished ? (*finished)["outcome"] : "no answer";
    };
    ASSERT_EQ(done(a, "party-new"), "ok");
    ASSERT_EQ(done(b, "party-join-scene party-1"), "ok");
    ASSERT_EQ(done(a, "party-set-settings duo following"), "ok");
    ASSERT_TRUE(b.program->waitForEvent("party-settings", {{"customData", "following"}}, 10000));
    ASSERT_EQ(done(a, "party-ready 1"), "ok");
    ASSERT_EQ(done(b, "party-ready 1"), "ok");
    const auto found = match.backend->waitForEvent("game-found", {{"finder", "duo"}, {"parties", "1"}}, 15000);
    ASSERT_TRUE(found);
    const std::string scene = (*found)["scene"];

    // The reservation, once the party's settings say it is in the game session.
    const auto reserve = [](SessionPlayer& player) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            player.program->command("party-reservation");
            const auto reserved = player.program->waitForEvent("party-reservation-done", {}, 15000);
            if (!reserved || (*reserved)["outcome"] != "party.notInGameSession") {
                return reserved && (*reserved)["outcome"] == "ok" ? (*reserved)["token"] : std::string();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    };
    const std::string tokenA = reserve(a);
    const std::string tokenB = reserve(b);
    ASSERT_FALSE(tokenA.empty());
    ASSERT_FALSE(tokenB.empty());

    const auto hosted = a.connect(tokenA);
    ASSERT_TRUE(hosted);
    EXPECT_EQ((*hosted)["outcome"], "ok");
    EXPECT_EQ((*hosted)["isHost"], "1");
    EXPECT_EQ((*hosted)["endpoint"], "");
    EXPECT_EQ((*hosted)["hostData"], "alice");
    EXPECT_EQ(a.show()["scene"], scene);

    b.program->command("gs-connect " + tokenB);
    ASSERT_TRUE(b.program->waitForEvent("gs-role", {{"isHost", "0"}, {"hostData", "alice"}}, 10000));
    EXPECT_EQ(b.showUntil([](const BackendEvent& shown) { return !shown["hostPeer"].empty(); })["hostPeer"],
              a.sessionId());
    EXPECT_FALSE(b.program->waitForEvent("gs-connect-done", {}, 300));
    match.backend->command("gs-update " + scene + " alice 2 - true");
    const auto joined = b.program->waitForEvent("gs-connect-done", {}, 10000);
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["outcome"], "ok");
    EXPECT_EQ((*joined)["isHost"], "0");
    EXPECT_EQ((*joined)["hostData"], "alice");
    EXPECT_EQ(b.show()["scene"], scene);
}

TEST(GameSessionConnection, AWatcherReceivesTheHostsFramesAfterSubscribingUntilItStops)
{
    Match match;
    ASSERT_TRUE(match.backend->ready());
    SessionPlayer a(*match.backend, "alice");
    SessionPlayer w(*match.backend, "walt");
    ASSERT_TRUE(a.signedIn && w.signedIn);
    const auto hosted = a.connect(match.token("alice"));
    ASSERT_TRUE(hosted);
    ASSERT_EQ((*hosted)["outcome"], "ok");
    match.backend->command("gs-spectator-token " + Match::scene);
    const auto spectator = match.backend->waitForEvent("gs-spectator-token", {{"scene", Match::scene}});
    ASSERT_TRUE(spectator);
    const auto watching = w.connect((*spectator)["token"]);
    ASSERT_TRUE(watching);
    ASSERT_EQ((*watching)["outcome"], "ok");
    EXPECT_EQ((*watching)["isHost"], "0");

    w.program->command("spectate-subscribe");
    const auto subscribed = w.program->waitForEvent("spectate-subscribed");
    ASSERT_TRUE(subscribed);
    EXPECT_EQ((*subscribed)["stored"], "0");
    a.program->command("spectate-send 3 7 c0ffee");
    ASSERT_TRUE(a.program->waitForEvent("spectate-done", {{"op", "send"}, {"outcome", "ok"}}));
    const auto pushed = w.program->waitForEvent("spectate-frames");
    ASSERT_TRUE(pushed);
    EXPECT_EQ((*pushed)["count"], "1");
    const std::string frame = (*pushed)["frames"];
    ASSERT_EQ(frame.rfind("3:7:c0ffee:", 0), 0u) << frame;
    EXPECT_NE(frame, "3:7:c0ffee:00000000000000000000000000000000;");

    w.program->command("spectate-get 0 5");
    const auto got = w.program->waitForEvent("spectate-got");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["lists"], "0=" + frame + "|");

    w.program->command("spectate-stop");
    ASSERT_TRUE(w.program->waitForEvent("spectate-done", {{"op", "stop"}, {"outcome", "ok"}}));
    a.program->command("spectate-send 3 8 00");
    ASSERT_TRUE(match.backend->waitForEvent("spectate", {{"procedure", "Spectate.SendFrames"}, {"stored", "2"}}));
    EXPECT_FALSE(w.program->waitForEvent("spectate-frames", {}, 300));
}

// With a tunnel, direct and relayed: A registers its server (the echo's port) after its role event;
// B gets the tunnel's local end, not a role, and a datagram sent there comes back from A's echo.
TEST(GameSessionConnection, ATunnelClientGetsItsLocalEndAndReachesTheHostsServer)
{
    for (const std::string mode : {"direct", "relay"}) {
        SCOPED_TRACE(mode);
        backendkit::UdpEcho echo;
        Duo duo({"--p2p", mode}, {"--tunnel-server-port", std::to_string(echo.port())});
        ASSERT_TRUE(duo.ready());
        Match& match = duo.match;
        SessionPlayer &a = duo.a, &b = duo.b;
        const std::string &tokenA = duo.tokenA, &tokenB = duo.tokenB;

        a.program->command("gs-connect " + tokenA + " tunnel");
        const SessionEvents hosting = sessionEventsUntil(*a.program, "gs-connect-done");
        ASSERT_GE(hosting.size(), 2u);
        EXPECT_EQ(hosting.back()["outcome"], "ok");
        EXPECT_EQ(hosting.back()["isHost"], "1");
        EXPECT_TRUE(anyNamed(hosting, "gs-role", {{"isHost", "1"}}));

        b.program->command("gs-connect " + tokenB + " tunnel");
        const SessionEvents tunnelling = sessionEventsUntil(*b.program, "gs-tunnel");
        ASSERT_FALSE(tunnelling.empty());
        EXPECT_FALSE(anyNamed(tunnelling, "gs-role"));
        const std::string endpoint = tunnelling.back()["endpoint"];
        ASSERT_EQ(endpoint.rfind("127.0.0.1:", 0), 0u) << endpoint;
        const uint16_t port = static_cast<uint16_t>(std::stoul(endpoint.substr(10)));
        EXPECT_EQ(tunnelling.back()["hostData"], "alice");

        match.backend->command("gs-update " + Match::scene + " alice 2 - true");
        const SessionEvents joining = sessionEventsUntil(*b.program, "gs-connect-done");
        ASSERT_FALSE(joining.empty());
        EXPECT_EQ(joining.back()["outcome"], "ok");
        EXPECT_EQ(joining.back()["isHost"], "0");
        EXPECT_EQ(joining.back()["endpoint"], endpoint);
        EXPECT_FALSE(anyNamed(joining, "gs-role"));
        EXPECT_EQ(b.show()["relayed"], mode == "relay" ? "1" : "0");

        backendkit::UdpSocket game;
        const backendkit::Datagram datagram{0x6d, 0x66, 0x32, static_cast<uint8_t>(mode.size())};
        std::optional<backendkit::Datagram> answer;
        for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
            answer = game.roundTrip(port, datagram, std::chrono::milliseconds(1000));
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, datagram);
        EXPECT_FALSE(echo.received().empty());
    }
}

// A server without P2P: a client without tunnel is done at once with no host peer; one that asks
// for a tunnel fails, has no session afterwards, and its scene was left.
TEST(GameSessionConnection, WithoutP2PAClientIsDoneAtOnceAndATunnelFailsAndLeavesTheScene)
{
    Duo duo({"--gs-p2p", "off"});
    ASSERT_TRUE(duo.ready());
    Match& match = duo.match;
    SessionPlayer &a = duo.a, &b = duo.b;
    const std::string &tokenA = duo.tokenA, &tokenB = duo.tokenB;
    SessionPlayer c(*match.backend, "carol");
    ASSERT_TRUE(c.signedIn);
    const std::string tokenC = match.token("carol");
    ASSERT_EQ((*a.connect(tokenA))["outcome"], "ok");

    const auto direct = b.connect(tokenB);
    match.sceneConnection();  // A's and B's, before C's
    match.sceneConnection();
    ASSERT_TRUE(direct);
    EXPECT_EQ((*direct)["outcome"], "ok");
    EXPECT_EQ((*direct)["isHost"], "0");
    EXPECT_EQ(b.show()["hostPeer"], "");

    c.program->command("gs-connect " + tokenC + " tunnel");
    const auto [client, handle] = match.sceneConnection();
    ASSERT_FALSE(client.empty());
    const auto tunnelled = c.program->waitForEvent("gs-connect-done", {}, 10000);
    ASSERT_TRUE(tunnelled);
    EXPECT_EQ((*tunnelled)["outcome"], "useTunnel is not supported: P2P disabled on the server.");
    const BackendEvent after = c.show();
    EXPECT_EQ(after["scene"], "");
    EXPECT_EQ(after["isHost"], "0");
    EXPECT_TRUE(match.backend->waitForEvent("scene-leave", {{"client", client}, {"handle", handle}, {"by", "client"}}));
}

// Host information the client cannot take, set on the scene's procedure.
TEST(GameSessionConnection, BadHostInformationFailsTheConnectionOrLeavesTheMissingFieldsEmpty)
{
    struct Case {
        const char* name;
        const char* answer;     // a behaviour of the procedure
        const char* outcome;    // the start of the connection's outcome
        const char* hostData;
    };
    const Case cases[] = {
        {"isHost as the integer 1", "value:93a001a5616c696365", "Cannot get p2pToken : ", ""},
        {"no hostData", "value:92a0c3", "ok", ""},
        {"a huge array header", "bytes:ddffffffff", "Cannot get p2pToken : ", ""},
        {"not an array", "value:a3616263", "Cannot get p2pToken : ", ""},
        {"a failed procedure", "error:refused", "Cannot get p2pToken : refused", ""},
    };
    Match match;
    ASSERT_TRUE(match.backend->ready());
    SessionPlayer a(*match.backend, "alice");
    ASSERT_TRUE(a.signedIn);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scene = "gamesession-bad" + std::to_string(++round);
        const std::string token = match.token("alice", scene);
        ASSERT_TRUE(match.backend->commandInForce(std::string("procedure ") + scene + " GameSession.GetP2PToken " + c.answer));
        a.program->command("gs-connect " + token);
        const SessionEvents connecting = sessionEventsUntil(*a.program, "gs-connect-done", {}, 5000);
        ASSERT_FALSE(connecting.empty());
        const BackendEvent& done = connecting.back();
        EXPECT_EQ(done["outcome"].rfind(c.outcome, 0), 0u) << done["outcome"];
        if (done["outcome"] == "ok") {
            EXPECT_EQ(done["hostData"], c.hostData);
            EXPECT_TRUE(anyNamed(connecting, "gs-role", {{"hostData", c.hostData}}));
        } else {
            EXPECT_FALSE(anyNamed(connecting, "gs-role"));
            EXPECT_EQ(a.show()["scene"], "");
        }
        a.program->command("gs-disconnect");
        ASSERT_TRUE(a.program->waitForEvent("gs-disconnect-done"));
    }
}

// The caller's token: cancelled in the host wait it ends the connection and leaves the scene;
// cancelled after success it drops the session's state but keeps the scene.
TEST(GameSessionConnection, CancellingTheCallersTokenEndsTheWaitOrOnlyDropsTheState)
{
    Duo duo;
    ASSERT_TRUE(duo.ready());
    Match& match = duo.match;
    SessionPlayer &a = duo.a, &b = duo.b;
    const std::string &tokenA = duo.tokenA, &tokenB = duo.tokenB;

    // Leaving without a session completes.
    b.program->command("gs-disconnect");
    const auto nothing = b.program->waitForEvent("gs-disconnect-done");
    ASSERT_TRUE(nothing);
    EXPECT_EQ((*nothing)["outcome"], "ok");

    a.program->command("gs-connect " + tokenA);
    const auto [hostClient, hostHandle] = match.sceneConnection();
    ASSERT_EQ((*a.program->waitForEvent("gs-connect-done", {}, 10000))["outcome"], "ok");

    b.program->command("gs-connect " + tokenB);
    const auto [client, handle] = match.sceneConnection();
    ASSERT_TRUE(b.program->waitForEvent("gs-role", {}, 10000));
    b.program->command("gs-cancel");
    const auto cancelled = b.program->waitForEvent("gs-connect-done");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["outcome"], "cancelled");
    EXPECT_EQ(b.show()["isHost"], "0");
    EXPECT_TRUE(match.backend->waitForEvent("scene-leave", {{"client", client}, {"handle", handle}, {"by", "client"}}));

    a.program->command("gs-cancel");
    const BackendEvent dropped = a.show();
    EXPECT_EQ(dropped["scene"], "");
    EXPECT_EQ(dropped["hostPeer"], "");
    EXPECT_EQ(dropped["isHost"], "0");
    EXPECT_FALSE(match.backend->waitForEvent("scene-leave", {{"client", hostClient}, {"handle", hostHandle}}, 300));
}

// A further link: A asks the session for a token to B and connects to B.
TEST(GameSessionConnection, TheHostOpensALinkToAnotherPlayerThroughTheSession)
{
    Duo duo;
    ASSERT_TRUE(duo.ready());
    Match& match = duo.match;
    SessionPlayer &a = duo.a, &b = duo.b;
    const std::string &tokenA = duo.tokenA, &tokenB = duo.tokenB;
    const std::string bSession = b.sessionId();
    ASSERT_FALSE(bSession.empty());

    a.program->command("gs-peer " + bSession);
    const auto alone = a.program->waitForEvent("gs-peer-done");
    ASSERT_TRUE(alone);
    EXPECT_EQ((*alone)["outcome"], "Not connected to a game session");

    ASSERT_EQ((*a.connect(tokenA))["outcome"], "ok");
    b.program->command("gs-connect " + tokenB);
    ASSERT_TRUE(b.program->waitForEvent("gs-role", {}, 10000));

    a.program->command("gs-peer " + bSession);
    const auto called = match.backend->waitForEvent("rpc-called", {{"route", "GameSession.CreateP2PToken"}});
    ASSERT_TRUE(called);
    const std::string bytes = (*called)["bytes"];
    ASSERT_EQ(bytes.rfind("c410", 0), 0u) << bytes;
    EXPECT_EQ(bytes.size(), 4u + 32u);
    const auto linked = a.program->waitForEvent("gs-peer", {}, 10000);
    ASSERT_TRUE(linked);
    EXPECT_EQ((*linked)["sessionId"], bSession);
}

// Each drop ends only its own connection; a connection that cannot get a role fails at once; a
// token that does not decode leaves no session behind.
TEST(GameSessionConnection, EachDropEndsOnlyItsOwnConnection)
{
    Match match;
    ASSERT_TRUE(match.backend->ready());
    SessionPlayer a(*match.backend, "alice");
    ASSERT_TRUE(a.signedIn);
    const std::string first = "gamesession-first";
    const std::string second = "gamesession-second";
    const std::string tokenFirst = match.token("alice", first);
    const std::string tokenSecond = match.token("alice", second);

    a.program->command("gs-connect " + tokenFirst);
    const auto [client, firstHandle] = match.sceneConnection(first);
    ASSERT_EQ((*a.program->waitForEvent("gs-connect-done", {}, 10000))["outcome"], "ok");
    ASSERT_EQ((*a.connect(tokenSecond))["outcome"], "ok");

    // The first session's scene goes late: the second stays.
    match.backend->command("leave " + client + " " + firstHandle);
    ASSERT_TRUE(a.program->waitForEvent("gs-hook", {{"hook", "disconnecting"}, {"scene", first}}));
    EXPECT_EQ(a.show()["scene"], second);
    // The first call's token, cancelled now, is not the second's.
    a.program->command("gs-cancel 1");
    BackendEvent shown = a.show();
    EXPECT_EQ(shown["scene"], second);
    EXPECT_EQ(shown["isHost"], "1");

    // Once more on a scene that applied its host information: no role can come, it fails at once.
    const auto again = a.connect(tokenSecond);
    ASSERT_TRUE(again);
    EXPECT_NE((*again)["outcome"].find(second), std::string::npos) << (*again)["outcome"];
    EXPECT_EQ(a.show()["scene"], "");

    // A token that does not decode: the call throws, no session, and the next connection succeeds.
    a.program->command("gs-connect not-a-token");
    ASSERT_TRUE(a.program->waitForEvent("failed", {{"command", "gs-connect not-a-token"}}));
    shown = a.show();
    EXPECT_EQ(shown["scene"], "");
    EXPECT_EQ(shown["isHost"], "0");
    const auto next = a.connect(match.token("alice", "gamesession-third"));
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["outcome"], "ok");
}

// Without spectating the session scenes get no spectate service and declare no frames route.
TEST(GameSessionConnection, WithoutSpectatingTheSceneHasNoSpectateServiceNorRoute)
{
    Match match({"--no-spectate"});
    ASSERT_TRUE(match.backend->ready());
    SessionPlayer a(*match.backend, "alice");
    ASSERT_TRUE(a.signedIn);
    a.program->command("gs-connect " + match.token("alice"));
    const auto connected = match.backend->waitForEvent("scene-connect", {{"sceneId", Match::scene}}, 10000);
    ASSERT_TRUE(connected);
    EXPECT_EQ((*connected)["routes"].find("Spectate.SendFrames"), std::string::npos) << (*connected)["routes"];
    const SessionEvents connecting = sessionEventsUntil(*a.program, "gs-connect-done");
    ASSERT_FALSE(connecting.empty());
    EXPECT_EQ(connecting.back()["outcome"], "ok");
    EXPECT_TRUE(anyNamed(connecting, "spectate-none", {{"scene", Match::scene}}));
}

// The same two programs in one game session after another, as the game plays a match after a match:
// when both leave, the backend closes their pair (request 4 to each at once) and both close the link
// together; the next session's pair links afresh over the same sockets, whichever side's close came
// first. A closed link still held on either side would hold the new one back until RakNet's time-out.
TEST(GameSessionConnection, EachNextSessionOfTheSamePairLinksAfreshWithinSeconds)
{
    Match match;
    ASSERT_TRUE(match.backend->ready());
    // The game's connection time-out, longer than the time-out of a stale link.
    SessionPlayer a(*match.backend, "alice", {"--connection-timeout", "15000"});
    SessionPlayer b(*match.backend, "bob", {"--connection-timeout", "15000"});
    ASSERT_TRUE(a.signedIn && b.signedIn);
    // The two closes meet in the order that leaves a link behind in only some of the sessions.
    for (int session = 0; session < 25; ++session) {
        const std::string scene = "gamesession-next" + std::to_string(session);
        SCOPED_TRACE(scene);
        const auto hosted = a.connect(match.token("alice", scene));
        ASSERT_TRUE(hosted);
        ASSERT_EQ((*hosted)["outcome"], "ok");
        b.program->command("gs-connect " + match.token("bob", scene));
        ASSERT_TRUE(b.program->waitForEvent("gs-role", {{"isHost", "0"}, {"hostData", "alice"}}, 5000))
            << "no link to the host within 5 s";
        const auto linked = match.backend->waitForEvent("p2p", {{"scene", scene}}, 1000);
        ASSERT_TRUE(linked);
        EXPECT_EQ((*linked)["kind"], "direct");
        match.backend->command("gs-update " + scene + " alice 2 - true");
        ASSERT_TRUE(b.program->waitForEvent("gs-connect-done", {{"outcome", "ok"}}, 10000));

        a.program->command("gs-disconnect");
        b.program->command("gs-disconnect");
        ASSERT_TRUE(match.backend->waitForEvent("p2p-closed", {{"scene", scene}, {"by", "left"}}, 5000));
        ASSERT_TRUE(a.program->waitForEvent("gs-disconnect-done", {{"outcome", "ok"}}, 5000));
        ASSERT_TRUE(b.program->waitForEvent("gs-disconnect-done", {{"outcome", "ok"}}, 5000));
    }
}

}  // namespace
