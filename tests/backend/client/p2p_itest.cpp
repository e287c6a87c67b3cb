#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../kit/hex_text.h"
#include "../kit/udp_echo.h"
#include "support/test_backend.h"
#include "support/build_paths.h"

namespace {

using mf2test::BackendEvent;
using mf2test::TestBackend;
using backendkit::hexOf;
using backendkit::packedHex;

// A temporary folder, removed with everything in it.
struct TempDir {
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mf2p2pXXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// The backend and two client programs A (client 1, the host) and B (client 2), each in its own
// folder, both with an open server session; then B asks for a P2P connection to A.
struct P2PWorld {
    // `options` go to the backend, `clientOptions` to both client programs.
    explicit P2PWorld(std::vector<std::string> options = {}, std::vector<std::string> clientOptions = {})
        : clientArgs(std::move(clientOptions))
    {
        std::vector<std::string> args = {"--raknet-port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        backend = std::make_unique<TestBackend>(args);
        if (!backend->ready()) return;
        a = openClient(aDir, aSession);
        b = openClient(bDir, bSession);
    }
    std::unique_ptr<TestBackend> openClient(TempDir& dir, std::string& sessionId)
    {
        std::vector<std::string> args{"--http", backend->httpEndpoint()};
        args.insert(args.end(), clientArgs.begin(), clientArgs.end());
        auto client = std::make_unique<TestBackend>(mf2build::testclient_binary, args, "testclient ready", dir.path);
        client->command("open");
        auto opened = client->waitForEvent("opened", {}, 10000);
        sessionId = opened ? (*opened)["sessionId"] : "";
        return client;
    }
    bool ready() const { return a && b && !aSession.empty() && !bSession.empty(); }
    // B's P2P connection to A, as B describes it.
    std::optional<BackendEvent> connect(int timeoutMs = 15000)
    {
        backend->command("p2p-token 1");
        auto token = backend->waitForEvent("p2p-token");
        if (!token) return std::nullopt;
        b->command("p2p " + (*token)["token"]);
        return b->waitForEvent("p2p", {}, timeoutMs);
    }
    std::string failureOf(TestBackend& client, const std::string& command)
    {
        client.command(command);
        auto failed = client.waitForEvent("failed", {}, 5000);
        return failed ? (*failed)["message"] : "";
    }
    // A's server connection and own session id stay as they were.
    void expectServerSideOfAUnchanged()
    {
        a->command("show server");
        auto server = a->waitForEvent("connection");
        ASSERT_TRUE(server);
        EXPECT_EQ((*server)["state"], "2");
        a->command("sessions");
        auto sessions = a->waitForEvent("sessions");
        ASSERT_TRUE(sessions);
        EXPECT_EQ((*sessions)["sessionId"], aSession);
    }
    // From B to A over their link: server-driven requests are refused.
    void expectPeerRequestsRefused()
    {
        for (const auto& [type, payload] : {std::pair<std::string, std::string>{"13", packedHex("c1")},
                                            {"3", packedHex("x")}}) {
            EXPECT_EQ(failureOf(*b, "request " + aSession + " " + type + " " + payload),
                      "An error occured on the server. System request " + type + " is only taken from the server");
        }
        expectServerSideOfAUnchanged();
    }

    std::vector<std::string> clientArgs;
    TempDir aDir, bDir;
    std::unique_ptr<TestBackend> backend;
    std::unique_ptr<TestBackend> a, b;
    std::string aSession, bSession;
};

int countLines(TestBackend& client, const std::string& message)
{
    int n = 0;
    for (const std::string& line : client.takeLines()) {
        n += line.find(message) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST(P2P, DirectLinkBothWaysAndItsClose)
{
    P2PWorld world;
    ASSERT_TRUE(world.ready()) << world.backend->errorOutput();
    auto link = world.connect();
    ASSERT_TRUE(link) << "no P2P connection";
    EXPECT_EQ((*link)["id"], world.aSession);
    EXPECT_EQ((*link)["type"], "p2p");
    EXPECT_EQ((*link)["state"], "2");
    EXPECT_EQ((*link)["relay"], "0");

    // The backend recorded each answer in order: 5 to both, 6, 7 (a ping of 0 or more), 8, 9 (true).
    std::vector<std::string> answers;
    std::string ping, connected;
    while (auto answer = world.backend->waitForEvent("p2p-answer", {}, 1000)) {
        answers.push_back((*answer)["type"] + ":" + (*answer)["client"] + ":" + (*answer)["kind"]);
        if ((*answer)["type"] == "7") ping = (*answer)["bytes"];
        if ((*answer)["type"] == "9") connected = (*answer)["bytes"];
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"3:1:value", "3:2:value", "5:1:value", "5:2:value", "6:1:value",
                                                 "7:2:value", "8:1:value", "9:2:value"}));
    ASSERT_EQ(ping.size(), 2u);
    EXPECT_LT(std::stoi(ping, nullptr, 16), 0x80);  // a positive fixint
    EXPECT_EQ(connected, "c3");

    world.a->command("show " + world.bSession);
    auto held = world.a->waitForEvent("connection");
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)["state"], "2");
    EXPECT_EQ((*held)["type"], "p2p");
    for (TestBackend* client : {world.a.get(), world.b.get()}) {
        client->command("sessions");
        auto sessions = client->waitForEvent("sessions");
        ASSERT_TRUE(sessions);
        EXPECT_EQ((*sessions)["list"].substr((*sessions)["list"].size() - 2), "=1");
    }

    world.expectPeerRequestsRefused();
    // A raw 58 over the direct link is dropped.
    world.a->takeLines();
    world.b->command("raw " + world.aSession + " 3ac4016186010900");
    EXPECT_TRUE(world.a->waitForEvent("log", {{"message", "Relayed message from a connection other than the server dropped"}}));

    // B closes: both tell the backend, each close hook once.
    world.a->takeLines();
    world.b->takeLines();
    world.b->command("close " + world.aSession);
    auto first = world.backend->waitForEvent("p2p-close", {}, 5000);
    auto second = world.backend->waitForEvent("p2p-close", {}, 5000);
    ASSERT_TRUE(first && second);
    EXPECT_NE((*first)["client"], (*second)["client"]);
    EXPECT_EQ((*first)["bytes"], (*second)["bytes"]);
    EXPECT_EQ((*first)["bytes"].substr(0, 4), "c410");
    EXPECT_FALSE(world.backend->waitForEvent("p2p-close", {}, 300));
    EXPECT_EQ(countLines(*world.a, "Closing P2P session"), 1);
    EXPECT_EQ(countLines(*world.b, "Closing P2P session"), 1);
    world.a->command("sessions");
    world.b->command("sessions");
    ASSERT_TRUE(world.a->waitForEvent("sessions", {{"list", ""}}));
    ASSERT_TRUE(world.b->waitForEvent("sessions", {{"list", ""}}));
}

// The server closes A's session: A sends no request 4, B's hook does, and a request 4 that gets
// no answer is given up after 5 s with a warning.
TEST(P2P, ServerClosedSessionAndUnansweredClose)
{
    P2PWorld world({"--reply", "4=silent"});
    ASSERT_TRUE(world.ready()) << world.backend->errorOutput();
    ASSERT_TRUE(world.connect());
    world.a->takeLines();
    world.backend->command("close-session 1");
    auto fromB = world.backend->waitForEvent("request", {{"type", "4"}}, 5000);
    ASSERT_TRUE(fromB);
    EXPECT_EQ((*fromB)["client"], "2");
    EXPECT_TRUE(world.b->waitForEvent("log", {{"message", "Send P2P Close session failed"}}, 8000));
    EXPECT_FALSE(world.backend->waitForEvent("request", {{"type", "4"}, {"client", "1"}}, 200));
    EXPECT_EQ(countLines(*world.a, "Closing P2P session"), 0);
}

TEST(P2P, RelayedLink)
{
    P2PWorld world({"--p2p", "relay"});
    ASSERT_TRUE(world.ready()) << world.backend->errorOutput();
    auto link = world.connect();
    ASSERT_TRUE(link) << "no P2P connection";
    EXPECT_EQ((*link)["id"], world.aSession);
    EXPECT_EQ((*link)["relay"], "1");

    // A request of type 1 travels as 58 through the backend, and so does its error reply.
    EXPECT_EQ(world.failureOf(*world.b, "request " + world.aSession + " 1"), "No system request handler found.");
    auto relayed = world.backend->waitForEvent("relayed", {{"from", "2"}, {"to", "1"}});
    ASSERT_TRUE(relayed);
    EXPECT_EQ((*relayed)["bytes"].substr(0, 4), "8601");
    EXPECT_TRUE(world.backend->waitForEvent("relayed", {{"from", "1"}, {"to", "2"}}));
    world.expectPeerRequestsRefused();
}

// The server falls back to its relay after the direct attempt failed: the pair is linked through
// request 12 and a request travels relayed.
TEST(P2P, RelayAfterAFailedDirectAttempt)
{
    P2PWorld world({"--p2p", "direct-then-relay"});
    ASSERT_TRUE(world.ready()) << world.backend->errorOutput();
    auto link = world.connect();
    ASSERT_TRUE(link) << "no P2P connection";
    EXPECT_EQ((*link)["relay"], "1");
    auto direct = world.backend->waitForEvent("p2p-answer", {{"type", "9"}});
    ASSERT_TRUE(direct);
    EXPECT_EQ((*direct)["kind"], "error");
    EXPECT_TRUE(world.backend->waitForEvent("p2p-answer", {{"type", "12"}, {"client", "2"}}));
    EXPECT_EQ(world.failureOf(*world.b, "request " + world.aSession + " 1"), "No system request handler found.");
    EXPECT_TRUE(world.backend->waitForEvent("relayed", {{"from", "2"}, {"to", "1"}}));
}

// Tunnels ------------------------------------------------------------------------------------
//
// A (the host) registers the tunnel server "S.game" on the port of a UDP echo on 127.0.0.1; B
// opens tunnels to it over their link, direct or relayed, and a local program's socket sends
// datagrams to B's tunnel port.

using backendkit::Datagram;
using backendkit::UdpEcho;
using backendkit::UdpSocket;

const char* const tooManyTunnels = "Unable to create tunnel handle : Too many tunnels opened between the peers.";

Datagram pattern(std::size_t size, uint8_t seed)
{
    Datagram bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

struct TunnelWorld {
    // `backendOptions` go to the backend after the mode.
    explicit TunnelWorld(const std::string& mode, std::vector<std::string> backendOptions = {})
        : world(withMode(mode, std::move(backendOptions)), {"--tunnel-server-port", std::to_string(echo.port())})
    {
        linked = world.ready() && world.connect().has_value();
    }
    // A's registration of "S.game", kept by A under its name.
    std::optional<BackendEvent> registerServer()
    {
        world.a->command("register S.game");
        return world.a->waitForEvent("registered");
    }
    // B's tunnel to A's "S.game".
    std::optional<BackendEvent> openTunnel()
    {
        world.b->command("tunnel " + world.aSession + " S.game");
        return world.b->waitForEvent("tunnel", {}, 5000);
    }
    // The datagram's echo through the tunnel at `port`; unreliable on the link, so a few tries.
    std::optional<Datagram> roundTrip(uint16_t port, const Datagram& bytes)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (auto answer = player.roundTrip(port, bytes, std::chrono::milliseconds(1000))) {
                return answer;
            }
        }
        return std::nullopt;
    }
    // The open tunnel ends of one client: the number and the list.
    std::pair<int64_t, std::string> tunnels(TestBackend& client)
    {
        client.command("tunnels");
        auto listed = client.waitForEvent("tunnels");
        return listed ? std::make_pair(listed->number("count"), (*listed)["list"]) : std::make_pair(int64_t{-1}, "");
    }
    // Waits until the client holds `count` tunnel ends (a peer's request 10 is on its way).
    bool awaitTunnelCount(TestBackend& client, int64_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (tunnels(client).first != count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static std::vector<std::string> withMode(const std::string& mode, std::vector<std::string> options)
    {
        options.insert(options.begin(), {"--p2p", mode});
        return options;
    }

    UdpEcho echo;
    UdpSocket player;
    P2PWorld world;
    bool linked = false;
};

uint16_t portOf(const BackendEvent& event) { return static_cast<uint16_t>(event.number("port")); }

// Each over a direct and a relayed link.
class TunnelModes : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Links, TunnelModes, ::testing::Values("direct", "relay"));

TEST_P(TunnelModes, DatagramsCrossTheLinkAndComeBackEchoed)
{
    TunnelWorld t(GetParam());
    ASSERT_TRUE(t.linked) << t.world.backend->errorOutput();
    auto registered = t.registerServer();
    ASSERT_TRUE(registered);
    EXPECT_EQ((*registered)["address"], "127.0.0.1");
    EXPECT_EQ(portOf(*registered), t.echo.port());
    EXPECT_EQ((*registered)["serverId"], "S.game");
    auto tunnel = t.openTunnel();
    ASSERT_TRUE(tunnel);
    EXPECT_EQ((*tunnel)["address"], "127.0.0.1");
    EXPECT_EQ((*tunnel)["serverId"], "S.game");
    const uint16_t port = portOf(*tunnel);
    ASSERT_NE(port, 0);

    EXPECT_EQ(t.roundTrip(port, {1, 2, 3}), (Datagram{1, 2, 3}));
    // The receive limit: 1200 bytes cross both ways; a longer local datagram is dropped,
    // never forwarded cut short.
    EXPECT_EQ(t.roundTrip(port, pattern(1200, 9)), pattern(1200, 9));
    ASSERT_TRUE(t.player.sendTo(port, pattern(1201, 3)));
    EXPECT_EQ(t.roundTrip(port, {4}), (Datagram{4}));
    for (const Datagram& seen : t.echo.received()) {
        EXPECT_TRUE(seen == (Datagram{1, 2, 3}) || seen == pattern(1200, 9) || seen == (Datagram{4}))
            << seen.size() << " bytes reached the server";
    }
    // Each side holds its end under the other's session id: A the host's, B the client's.
    const std::string hostEnd = t.tunnels(*t.world.a).second;
    EXPECT_EQ(hostEnd.rfind("0:" + t.world.bSession + ":S.game:host:", 0), 0u) << hostEnd;
    EXPECT_EQ(t.tunnels(*t.world.b).second,
              "0:" + t.world.aSession + ":S.game:client:" + std::to_string(port) + ";");
}

TEST_P(TunnelModes, HandlesRunOutAfter255AndAReleasedOneIsFree)
{
    TunnelWorld t(GetParam());
    ASSERT_TRUE(t.linked) << t.world.backend->errorOutput();
    ASSERT_TRUE(t.registerServer());
    t.world.b->command("tunnel " + t.world.aSession + " S.game 255");
    std::set<uint16_t> ports;
    for (int i = 0; i < 255; ++i) {
        auto tunnel = t.world.b->waitForEvent("tunnel", {}, 10000);
        ASSERT_TRUE(tunnel) << "tunnel " << i;
        ports.insert(portOf(*tunnel));
    }
    EXPECT_EQ(ports.size(), 255u);
    EXPECT_NE(t.world.failureOf(*t.world.b, "tunnel " + t.world.aSession + " S.game").find(tooManyTunnels),
              std::string::npos);
    // A gave the handles 0 to 254 to B, and no more.
    const auto [count, list] = t.tunnels(*t.world.a);
    EXPECT_EQ(count, 255);
    std::set<int> handles;
    for (std::size_t at = 0; at < list.size();) {
        handles.insert(std::stoi(list.substr(at)));
        at = list.find(';', at) + 1;
    }
    EXPECT_EQ(handles.size(), 255u);
    EXPECT_EQ(*handles.rbegin(), 254);

    // B drops one: A frees its handle, and B's next tunnel gets it.
    t.world.b->command("drop t7");
    ASSERT_TRUE(t.world.b->waitForEvent("dropped"));
    EXPECT_TRUE(t.awaitTunnelCount(*t.world.a, 254));
    auto again = t.openTunnel();
    ASSERT_TRUE(again);
    EXPECT_NE(portOf(*again), 0);
    EXPECT_EQ(t.tunnels(*t.world.a).first, 255);
}

TEST_P(TunnelModes, DroppingTheRegistrationClosesThePeersTunnels)
{
    TunnelWorld t(GetParam());
    ASSERT_TRUE(t.linked) << t.world.backend->errorOutput();
    auto registered = t.registerServer();
    ASSERT_TRUE(registered);
    auto tunnel = t.openTunnel();
    ASSERT_TRUE(tunnel);
    ASSERT_EQ(t.roundTrip(portOf(*tunnel), {7}), (Datagram{7}));

    t.world.a->command("drop " + (*registered)["name"]);
    ASSERT_TRUE(t.world.a->waitForEvent("dropped"));
    EXPECT_EQ(t.tunnels(*t.world.a).first, 0);
    EXPECT_TRUE(t.awaitTunnelCount(*t.world.b, 0));  // A's request 10 closed B's end
    EXPECT_FALSE(t.player.roundTrip(portOf(*tunnel), {8}, std::chrono::milliseconds(300)));

    // The registration itself stays: a later tunnel gets a handle and carries datagrams.
    auto later = t.openTunnel();
    ASSERT_TRUE(later);
    EXPECT_EQ(t.roundTrip(portOf(*later), {9}), (Datagram{9}));
}

// Message 59 as a peer may send it: the datagram is cut to 1464 bytes; one without its handle
// byte, or for a handle that is not open, is dropped, and the tunnel goes on.
TEST_P(TunnelModes, RawDatagramsFromThePeer)
{
    TunnelWorld t(GetParam());
    ASSERT_TRUE(t.linked) << t.world.backend->errorOutput();
    ASSERT_TRUE(t.registerServer());
    auto tunnel = t.openTunnel();
    ASSERT_TRUE(tunnel);  // handle 0
    const Datagram body = pattern(1498, 1);
    t.world.b->command("raw " + t.world.aSession + " 3b");
    t.world.b->command("raw " + t.world.aSession + " 3b05" + hexOf(Datagram{5, 5}));
    t.world.b->command("raw " + t.world.aSession + " 3b00" + hexOf(body));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (t.echo.received().empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto received = t.echo.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Datagram(body.begin(), body.begin() + 1464));
    EXPECT_EQ(t.roundTrip(portOf(*tunnel), {6}), (Datagram{6}));
}

// The lossy link: the backend names each peer to the other by a socket of the link's relay.

// Each way's counts of one "link-stats" (or of the events at the close): from-to -> event.
std::map<std::string, BackendEvent> linkStats(TestBackend& backend, bool ask = true)
{
    if (ask) backend.command("link-stats");
    std::map<std::string, BackendEvent> ways;
    for (int i = 0; i < 2; ++i) {
        auto way = backend.waitForEvent("link", {}, 3000);
        if (!way) break;
        ways[(*way)["from"] + "-" + (*way)["to"]] = *way;
    }
    return ways;
}

TEST(P2PLossyLink, DatagramsCrossTheDirectLinkDelayedBothWaysUntilItCloses)
{
    TunnelWorld t("direct", {"--p2p-link", "delay=100,jitter=0,loss=0"});
    ASSERT_TRUE(t.linked) << t.world.backend->errorOutput();
    t.world.b->command("show " + t.world.aSession);
    auto link = t.world.b->waitForEvent("connection");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)["state"], "2");
    EXPECT_EQ((*link)["relay"], "0");  // a direct link, not the backend's message relay
    ASSERT_TRUE(t.registerServer());
    auto tunnel = t.openTunnel();
    ASSERT_TRUE(tunnel);

    // One round trip crosses the relay twice, each way after its 100 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.player.roundTrip(portOf(*tunnel), pattern(600, 5)), pattern(600, 5));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(5));

    const auto ways = linkStats(*t.world.backend);
    ASSERT_EQ(ways.size(), 2u);
    for (const char* way : {"1-2", "2-1"}) {
        ASSERT_TRUE(ways.count(way)) << way;
        EXPECT_GT(ways.at(way).number("forwarded"), 0) << way;
        EXPECT_EQ(ways.at(way).number("dropped"), 0) << way;
    }
    // B closes the link: the backend's relay reports each way once more and is gone.
    t.world.b->command("close " + t.world.aSession);
    ASSERT_TRUE(t.world.backend->waitForEvent("p2p-close", {}, 5000));
    const auto last = linkStats(*t.world.backend, false);
    EXPECT_EQ(last.size(), 2u);
    EXPECT_GE(last.at("2-1").number("forwarded"), ways.at("2-1").number("forwarded"));
    t.world.backend->takeLines();
    t.world.backend->command("link-stats");
    t.world.backend->command("clock");
    auto clock = t.world.backend->waitForEvent("clock");
    ASSERT_TRUE(clock);
    for (const std::string& line : t.world.backend->takeLines()) {
        EXPECT_EQ(line.find("\"event\":\"link\""), std::string::npos) << line;
    }
}

// From one second after the first datagram, each way drops its share and sends another share
// twice; the link still carries the tunnel's datagrams.
TEST(P2PLossyLink, EachWayDropsAndDuplicatesItsShare)
{
    TunnelWorld t("direct", {"--p2p-link", "delay=5,jitter=5,loss=30,dup=20,seed=3"});
    ASSERT_TRUE(t.linked) << t.world.backend->errorOutput();
    ASSERT_TRUE(t.registerServer());
    auto tunnel = t.openTunnel();
    ASSERT_TRUE(tunnel);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the loss-free first second
    const auto before = linkStats(*t.world.backend);
    ASSERT_EQ(before.size(), 2u);

    const int sent = 300;
    for (int i = 0; i < sent; ++i) {
        ASSERT_TRUE(t.player.sendTo(portOf(*tunnel), pattern(32, static_cast<uint8_t>(i))));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int answered = 0;
    while (t.player.receive(std::chrono::milliseconds(500))) ++answered;
    const auto after = linkStats(*t.world.backend);
    ASSERT_EQ(after.size(), 2u);
    for (const char* way : {"1-2", "2-1"}) {
        SCOPED_TRACE(way);
        const double forwarded = double(after.at(way).number("forwarded") - before.at(way).number("forwarded"));
        const double dropped = double(after.at(way).number("dropped") - before.at(way).number("dropped"));
        const double doubled = double(after.at(way).number("duplicated") - before.at(way).number("duplicated"));
        ASSERT_GE(forwarded + dropped, 200);
        EXPECT_NEAR(dropped / (forwarded + dropped), 0.30, 0.1);
        EXPECT_NEAR(doubled / forwarded, 0.20, 0.1);
        std::printf("link %s: %.0f forwarded, %.0f dropped, %.0f duplicated\n", way, forwarded, dropped, doubled);
    }
    // An unreliable datagram arrives when both crossings kept it: about half of them, each once
    // or twice.
    const std::size_t reached = t.echo.received().size();
    EXPECT_GT(reached, sent * 0.55);
    EXPECT_LT(reached, sent * 1.0);
    EXPECT_GT(answered, sent * 0.3);
}

// The first link is down for 12 s from its first datagram: the handshake's accept and advertise
// messages, which the peers resend only 2 s apart before they have measured a round trip, miss the
// host's 10 s limit for a half-open link, and the client's attempt fails. It fails at the connection
// time-out, counted from the request to connect, when both have dropped the other's registration
// (not a time-out later, counted from the late accept); the backend tries the pairing again, the
// client's new attempt lets the old link, still closing, go; the link comes up on both sides well
// within the game's 30 s wait for its peer.
TEST(P2PLossyLink, SlowHandshakeWhoseDatagramsAreDroppedStillConnects)
{
    // The clients wait for their peer as long as the game does.
    constexpr int connectionTimeoutMs = 15000;
    P2PWorld world({"--p2p-link", "delay=150,jitter=20,loss=20,outage=12000"},
                   {"--connection-timeout", std::to_string(connectionTimeoutMs)});
    ASSERT_TRUE(world.ready()) << world.backend->errorOutput();
    const auto start = std::chrono::steady_clock::now();
    auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
    };
    world.backend->command("p2p-token 1");
    auto token = world.backend->waitForEvent("p2p-token");
    ASSERT_TRUE(token);
    world.b->command("p2p " + (*token)["token"]);
    // The host's request 8 is answered at once; the client's request 9 follows it.
    ASSERT_TRUE(world.backend->waitForEvent("p2p-answer", {{"client", "1"}, {"type", "8"}}, 10000));
    const auto asked = std::chrono::steady_clock::now();
    auto first = world.backend->waitForEvent("p2p-answer", {{"client", "2"}, {"type", "9"}}, 40000);
    ASSERT_TRUE(first);
    const auto answered = since(asked);
    EXPECT_EQ((*first)["kind"], "error") << "the first attempt, through the outage, did not fail";
    EXPECT_LT(answered, connectionTimeoutMs + 5000);
    auto linked = world.b->waitForEvent("p2p", {}, 40000);
    ASSERT_TRUE(linked) << "no P2P connection";
    const auto took = since(start);
    std::printf("first attempt answered after %lld ms, connected after %lld ms\n", static_cast<long long>(answered),
                static_cast<long long>(took));
    EXPECT_LT(took, 25000);
    const auto ways = linkStats(*world.backend);
    ASSERT_EQ(ways.size(), 2u);
    EXPECT_GT(ways.at("1-2").number("dropped") + ways.at("2-1").number("dropped"), 0);
    for (auto [client, peer] : {std::pair{world.a.get(), world.bSession}, std::pair{world.b.get(), world.aSession}}) {
        client->command("show " + peer);
        auto link = client->waitForEvent("connection");
        ASSERT_TRUE(link);
        EXPECT_EQ((*link)["state"], "2");
        EXPECT_EQ((*link)["relay"], "0");
    }
}

// Tunnel requests from the peer whose payload is not what they take get the error reply and
// leave the tunnels as they were; well-formed ones answer on the wire as the peer reads them.
TEST(Tunnels, MalformedTunnelRequestsFromThePeerChangeNothing)
{
    TunnelWorld t("direct");
    ASSERT_TRUE(t.linked) << t.world.backend->errorOutput();
    ASSERT_TRUE(t.registerServer());
    t.world.b->command("request " + t.world.aSession + " 11 " + packedHex("S.game"));
    auto opened = t.world.b->waitForEvent("reply");
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["value"], "93c3a000");  // [true, "", 0]
    const auto before = t.tunnels(*t.world.a);
    ASSERT_EQ(before.first, 1);

    const struct {
        const char* type;
        std::string payload;
        const char* failure;  // a part of the error text
    } malformed[] = {
        {"11", "", ""},                   // nothing to read
        {"11", "c3", "bad_cast"},         // a bool for the server id
        {"11", "d905", ""},               // a cut text
        {"11", packedHex("nope"), "The server does not exist"},
        {"10", "", ""},
        {"10", "cd012c", "bad_cast"},     // 300 is no handle
        {"10", "ff", "bad_cast"},         // -1
        {"10", packedHex("0"), "bad_cast"},
    };
    for (const auto& request : malformed) {
        SCOPED_TRACE(std::string(request.type) + " " + request.payload);
        const std::string failure = t.world.failureOf(
            *t.world.b, "request " + t.world.aSession + " " + request.type + " " + request.payload);
        EXPECT_FALSE(failure.empty());
        EXPECT_NE(failure.find(request.failure), std::string::npos) << failure;
        EXPECT_EQ(t.tunnels(*t.world.a), before);
    }
    // Request 10 answers no value and closes the handle.
    t.world.b->command("request " + t.world.aSession + " 10 00");
    auto closed = t.world.b->waitForEvent("reply");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["value"], "");
    EXPECT_EQ(t.tunnels(*t.world.a).first, 0);
}

// ---- Scenes hosted by a peer: B enters, confirms and leaves scenes that A hosts, over their link ----

msgpack::object_handle unpackHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return msgpack::unpack(bytes.data(), bytes.size());
}

const std::map<std::string, std::string> noTexts;
const char* const remoteLeave = "disconnected?requestedBy=remotePeer";

std::string sceneUri(const std::string& id) { return "scene:/c1/acc/app/" + id; }

// The guest's join request: [scene URI, handle, routes, scene metadata, connection metadata].
std::string joinPayload(const std::string& uri)
{
    return packedHex(std::make_tuple(uri, 0, std::vector<int>{}, noTexts, noTexts));
}

// A and B linked as P2PWorld links them, the backend knowing the scene "game" (metadata mode=duel);
// A hosts scenes with two routes open to peers (chat, moves) and one for the host only (admin).
struct HostedWorld {
    explicit HostedWorld(std::vector<std::string> options = {})
    {
        scenesFile = files.path + "/scenes.json";
        std::ofstream(scenesFile) << R"({"game":{"metadata":{"mode":"duel"},"routes":[]}})";
        options.insert(options.end(), {"--scenes", scenesFile});
        world = std::make_unique<P2PWorld>(options);
    }
    bool ready() { return world->ready() && world->connect(); }
    bool host(const std::string& id)
    {
        world->a->command("public " + id + " chat:all,moves:peer,admin:host");
        return world->a->waitForEvent("scene-connected", {{"uri", sceneUri(id)}}, 15000).has_value();
    }
    // B's request of that type to A: the reply's value (hex), or "failed: " and the message.
    std::string request(const std::string& type, const std::string& payload)
    {
        world->b->command("request " + world->aSession + " " + type + " " + payload);
        for (;;) {
            auto event = world->b->nextEvent(10000);
            if (!event) return "no answer";
            if ((*event)["event"] == "reply") return (*event)["value"];
            if ((*event)["event"] == "failed") return "failed: " + (*event)["message"];
        }
    }
    int joinHandle(const std::string& id)
    {
        const std::string value = request("134", joinPayload(sceneUri(id)));
        if (value.rfind("failed", 0) == 0 || value == "no answer") {
            ADD_FAILURE() << value;
            return -1;
        }
        return unpackHex(value).get().via.array.ptr[1].as<int>();
    }
    std::string peersOfA(const std::string& id)
    {
        world->a->command("peers " + sceneUri(id));
        auto peers = world->a->waitForEvent("peers");
        return peers ? (*peers)["list"] : "no answer";
    }

    TempDir files;
    std::string scenesFile;
    std::unique_ptr<P2PWorld> world;
};

class HostedScene : public ::testing::TestWithParam<const char*> {};

TEST_P(HostedScene, AGuestEntersConfirmsAndLeaves)
{
    HostedWorld hosted({"--p2p", GetParam()});
    ASSERT_TRUE(hosted.ready()) << hosted.world->backend->errorOutput();
    P2PWorld& world = *hosted.world;
    ASSERT_TRUE(hosted.host("game"));
    const std::string uri = sceneUri("game");

    EXPECT_NE(hosted.request("134", joinPayload(sceneUri("nowhere"))).find("Scene not found. Cannot connect to peer"),
              std::string::npos);

    // The answer: A's URI, the first handle, the two routes open to peers, A's scene metadata and
    // the link's metadata as A holds it.
    const std::string joined = hosted.request("134", joinPayload(uri));
    ASSERT_EQ(joined.rfind("failed", 0), std::string::npos) << joined;
    auto answer = unpackHex(joined);
    const msgpack::object* fields = answer.get().via.array.ptr;
    ASSERT_EQ(answer.get().via.array.size, 5u);
    EXPECT_EQ(fields[0].as<std::string>(), uri);
    EXPECT_EQ(fields[1].as<int>(), 141);
    std::vector<std::string> routes;
    for (uint32_t i = 0; i < fields[2].via.array.size; ++i) {
        routes.push_back(fields[2].via.array.ptr[i].via.map.ptr[0].val.as<std::string>());
    }
    std::sort(routes.begin(), routes.end());
    EXPECT_EQ(routes, (std::vector<std::string>{"chat", "moves"}));
    using Texts = std::map<std::string, std::string>;
    EXPECT_EQ(fields[3].as<Texts>(), (Texts{{"mode", "duel"}}));
    world.a->command("show " + world.bSession);
    auto link = world.a->waitForEvent("connection");
    ASSERT_TRUE(link);
    const auto linkMetadata = fields[4].as<std::map<std::string, std::string>>();
    EXPECT_EQ(linkMetadata.count("type") ? linkMetadata.at("type") : "", (*link)["type"]);
    EXPECT_EQ(hosted.peersOfA("game"), world.bSession + ";");

    // The confirmation makes A announce B.
    EXPECT_EQ(hosted.request("137", packedHex(uri)), "");
    EXPECT_TRUE(world.a->waitForEvent("peer-connected", {{"uri", uri}, {"peer", world.bSession}}, 5000));

    // Malformed requests are refused and change nothing.
    for (const auto& [type, payload] : std::vector<std::pair<std::string, std::string>>{
             {"134", packedHex(std::string("x"))}, {"134", packedHex(std::make_tuple(uri))},
             {"137", packedHex(5)}, {"135", packedHex(5)}, {"135", ""}}) {
        EXPECT_EQ(hosted.request(type, payload).rfind("failed", 0), 0u) << type << " " << payload;
    }
    EXPECT_EQ(hosted.peersOfA("game"), world.bSession + ";");

    // Leaving: B is removed with the remote peer's reason, and the answer names the scene.
    const std::string left = hosted.request("135", packedHex(std::make_tuple(uri, std::string("bye"))));
    ASSERT_EQ(left.rfind("failed", 0), std::string::npos) << left;
    EXPECT_EQ(unpackHex(left).get().as<std::vector<std::string>>(), (std::vector<std::string>{uri, remoteLeave}));
    EXPECT_TRUE(world.a->waitForEvent("peer-disconnected",
                                      {{"uri", uri}, {"peer", world.bSession}, {"reason", remoteLeave}}, 5000));
    EXPECT_EQ(hosted.peersOfA("game"), "");

    // An unknown scene is answered alike, and A warns.
    world.a->takeLines();
    const std::string unknown = hosted.request("135", packedHex(std::make_tuple(sceneUri("nowhere"), std::string(""))));
    ASSERT_EQ(unknown.rfind("failed", 0), std::string::npos) << unknown;
    EXPECT_EQ(unpackHex(unknown).get().as<std::vector<std::string>>(),
              (std::vector<std::string>{sceneUri("nowhere"), remoteLeave}));
    EXPECT_TRUE(world.a->waitForEvent("log", {{"message", "Scene not found while remote peer requests disconnection"}},
                                      5000));
}

INSTANTIATE_TEST_SUITE_P(Links, HostedScene, ::testing::Values("direct", "relay"));

TEST(HostedSceneHandles, EachSceneTakesTheFirstFreeHandleAndAGoneSceneFreesIt)
{
    HostedWorld hosted;
    ASSERT_TRUE(hosted.ready()) << hosted.world->backend->errorOutput();
    for (const char* id : {"one", "two", "three"}) {
        ASSERT_TRUE(hosted.host(id)) << id;
    }
    EXPECT_EQ(hosted.joinHandle("one"), 141);
    EXPECT_EQ(hosted.joinHandle("two"), 142);
    EXPECT_EQ(hosted.joinHandle("three"), 143);

    // Once scene "two" has left and is gone, its handle is the first free one again.
    hosted.world->a->command("leave " + sceneUri("two"));
    ASSERT_TRUE(hosted.world->a->waitForEvent("scene-left", {{"uri", sceneUri("two")}}, 5000));
    ASSERT_TRUE(hosted.host("four"));
    EXPECT_EQ(hosted.joinHandle("four"), 142);
}

TEST(HostedSceneHandles, OneLinkHoldsAtMost115Handles)
{
    HostedWorld hosted;
    ASSERT_TRUE(hosted.ready()) << hosted.world->backend->errorOutput();
    ASSERT_TRUE(hosted.host("game"));
    const std::string command = "request " + hosted.world->aSession + " 134 " + joinPayload(sceneUri("game"));
    for (int i = 0; i < 115; ++i) {
        hosted.world->b->command(command);
    }
    std::set<int> handles;
    for (int i = 0; i < 115; ++i) {
        auto reply = hosted.world->b->waitForEvent("reply", {{"type", "134"}}, 10000);
        ASSERT_TRUE(reply) << "after " << i << " replies";
        handles.insert(unpackHex((*reply)["value"]).get().via.array.ptr[1].as<int>());
    }
    EXPECT_EQ(handles.size(), 115u);
    EXPECT_EQ(*handles.begin(), 141);
    EXPECT_EQ(*handles.rbegin(), 255);
    EXPECT_NE(hosted.request("134", joinPayload(sceneUri("game"))).find("Failed to generate handle for scene."),
              std::string::npos);
}

TEST(HostedSceneHandles, AGuestThatDiesIsRemovedByTheLinksTimeout)
{
    HostedWorld hosted;
    ASSERT_TRUE(hosted.ready()) << hosted.world->backend->errorOutput();
    P2PWorld& world = *hosted.world;
    ASSERT_TRUE(hosted.host("game"));
    world.a->command("timeout 1500");
    ASSERT_TRUE(world.a->waitForEvent("timeout-set", {}, 5000));
    EXPECT_EQ(hosted.joinHandle("game"), 141);
    EXPECT_EQ(hosted.request("137", packedHex(sceneUri("game"))), "");
    ASSERT_TRUE(world.a->waitForEvent("peer-connected", {}, 5000));
    world.b->signalGroup(SIGKILL);
    EXPECT_TRUE(world.a->waitForEvent("peer-disconnected", {{"peer", world.bSession}, {"reason", "timeout"}}, 3000));
}


// ---- Peer-to-peer through a scene: A and B both in the server scene "game", with "moves" open to
// peers and "chat" for the host only; B opens a direct connection to A with a token naming A ----

const char* const localLeave = "disconnected?requestedBy=localPeer";

struct ScenePeersWorld {
    explicit ScenePeersWorld(const std::string& mode, std::vector<std::string> options = {})
    {
        const std::string scenesFile = files.path + "/scenes.json";
        std::ofstream(scenesFile) << R"({"game":{"metadata":{"mode":"duel"},"routes":[]}})";
        options.insert(options.end(), {"--p2p", mode, "--scenes", scenesFile});
        world = std::make_unique<P2PWorld>(options,
                                           std::vector<std::string>{"--tunnel-server-port", std::to_string(echo.port())});
        ready = world->ready() && enter(*world->a) && enter(*world->b);
    }
    static bool enter(TestBackend& client)
    {
        client.command("public game moves:peer,chat:host");
        return client.waitForEvent("scene-connected", {{"uri", uri}}, 15000).has_value();
    }
    // B's opening with a fresh token naming A: every event B wrote up to its outcome (`scene-peer`
    // or `failed`, the last one; none when no outcome came).
    std::vector<BackendEvent> open(const std::string& ms = "")
    {
        world->backend->command("p2p-token 1");
        auto token = world->backend->waitForEvent("p2p-token");
        if (!token) return {};
        world->b->command("scene-p2p " + uri + " " + (*token)["token"] + (ms.empty() ? "" : " " + ms));
        return until(*world->b, {"scene-peer", "failed"}, 15000);
    }
    // The client's events up to the first named one of `names`; empty when none came in time.
    static std::vector<BackendEvent> until(TestBackend& client, const std::set<std::string>& names, int ms)
    {
        std::vector<BackendEvent> seen;
        while (auto event = client.nextEvent(ms)) {
            seen.push_back(*event);
            if (names.count((*event)["event"])) return seen;
        }
        return {};
    }
    static BackendEvent last(const std::vector<BackendEvent>& events)
    {
        return events.empty() ? BackendEvent{} : events.back();
    }

    static inline const std::string uri = sceneUri("game");
    TempDir files;
    UdpEcho echo;
    UdpSocket player;
    std::unique_ptr<P2PWorld> world;
    bool ready = false;
};

class ScenePeers : public ::testing::TestWithParam<const char*> {};

TEST_P(ScenePeers, BOpensADirectPeerOfTheSceneThatCarriesItsPeerRoutesAndTunnels)
{
    ScenePeersWorld t(GetParam());
    ASSERT_TRUE(t.ready) << t.world->backend->errorOutput();
    P2PWorld& world = *t.world;
    const std::string uri = ScenePeersWorld::uri;

    // A publishes its game server under the scene's id.
    world.a->command("scene-server " + uri + " S");
    auto server = world.a->waitForEvent("scene-server");
    ASSERT_TRUE(server);
    EXPECT_EQ((*server)["name"], "game.S");

    // B's peer is A: its session id, the first peer handle of A's side, and only the route open to peers.
    const std::vector<BackendEvent> opened = t.open();
    const BackendEvent peer = ScenePeersWorld::last(opened);
    ASSERT_EQ(peer["event"], "scene-peer") << peer.line;
    EXPECT_EQ(peer["id"], world.aSession);
    EXPECT_EQ(peer["sessionId"], world.aSession);
    EXPECT_EQ(peer["handle"], "141");
    EXPECT_EQ(peer["routes"].rfind("moves:", 0), 0u) << peer["routes"];
    EXPECT_EQ(peer["routes"].find("chat"), std::string::npos) << peer["routes"];
    EXPECT_EQ(peer["relay"], std::string(GetParam()) == "relay" ? "1" : "0");
    for (const BackendEvent& before : opened) {
        EXPECT_NE(before["event"], "peer-connected") << "B announced A before its confirmation ended";
    }
    // A announces B once B's confirmation came, B once it ended.
    EXPECT_TRUE(world.a->waitForEvent("peer-connected", {{"uri", uri}, {"peer", world.bSession}}, 5000));
    EXPECT_TRUE(world.b->waitForEvent("peer-connected", {{"uri", uri}, {"peer", world.aSession}}, 5000));

    // Through the peer, a tunnel to A's published server carries datagrams to it and back.
    world.b->command("peer-tunnel " + uri + " " + world.aSession + " S");
    auto tunnel = world.b->waitForEvent("peer-tunnel", {}, 5000);
    ASSERT_TRUE(tunnel);
    EXPECT_EQ((*tunnel)["serverId"], "game.S");
    std::optional<Datagram> echoed;
    for (int attempt = 0; attempt < 3 && !echoed; ++attempt) {
        echoed = t.player.roundTrip(portOf(*tunnel), {1, 2, 3}, std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(echoed, (Datagram{1, 2, 3}));

    // A peer route carries B's message to A with B as its origin; the host-only route is not A's to take.
    world.b->command("peer-send " + uri + " " + world.aSession + " moves 0102");
    auto moved = world.a->waitForEvent("scene-message", {{"route", "moves"}}, 5000);
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)["origin"], world.bSession);
    EXPECT_EQ((*moved)["bytes"], "0102");
    EXPECT_EQ(world.failureOf(*world.b, "peer-send " + uri + " " + world.aSession + " chat 01"),
              "The route 'chat' doesn't exist in the ScenePeer");

    // A second opening ends on the same link and yields the peer B holds: A's first handle, not
    // the one A gave the second join.
    const BackendEvent again = ScenePeersWorld::last(t.open());
    ASSERT_EQ(again["event"], "scene-peer") << again.line;
    EXPECT_EQ(again["id"], world.aSession);
    EXPECT_EQ(again["handle"], "141");
    world.b->command("peers " + uri);
    auto peers = world.b->waitForEvent("peers");
    ASSERT_TRUE(peers);
    EXPECT_EQ((*peers)["list"], world.aSession + ";");

    // B leaves the scene: its peers go first, each side naming who asked, then the server hears B's leave.
    world.b->command("leave " + uri);
    const std::vector<BackendEvent> leaving = ScenePeersWorld::until(*world.b, {"scene-left"}, 10000);
    ASSERT_FALSE(leaving.empty());
    bool removed = false;
    for (const BackendEvent& event : leaving) {
        removed = removed || (event["event"] == "peer-disconnected" && event["peer"] == world.aSession &&
                              event["reason"] == localLeave);
    }
    EXPECT_TRUE(removed) << "B did not remove A before it left";
    EXPECT_TRUE(world.a->waitForEvent("peer-disconnected",
                                      {{"uri", uri}, {"peer", world.bSession}, {"reason", remoteLeave}}, 5000));
    EXPECT_TRUE(world.backend->waitForEvent("scene-leave", {{"client", "2"}, {"by", "client"}}, 5000));
}

// With B's entries 0 to 114 of the link held (its own join and 114 of A's), B's next join over
// the link has no handle to give its scene.
TEST_P(ScenePeers, AJoinOverALinkWithoutAFreeHandleFails)
{
    ScenePeersWorld t(GetParam());
    ASSERT_TRUE(t.ready) << t.world->backend->errorOutput();
    P2PWorld& world = *t.world;
    ASSERT_EQ(ScenePeersWorld::last(t.open())["event"], "scene-peer");
    const std::string join = "request " + world.bSession + " 134 " + joinPayload(ScenePeersWorld::uri);
    for (int i = 0; i < 114; ++i) {
        world.a->command(join);
    }
    std::set<int> handles;
    for (int i = 0; i < 114; ++i) {
        auto reply = world.a->waitForEvent("reply", {{"type", "134"}}, 10000);
        ASSERT_TRUE(reply) << "after " << i << " replies";
        handles.insert(unpackHex((*reply)["value"]).get().via.array.ptr[1].as<int>());
    }
    EXPECT_EQ(handles.size(), 114u);
    EXPECT_EQ(*handles.begin(), 142);
    EXPECT_EQ(*handles.rbegin(), 255);
    const BackendEvent refused = ScenePeersWorld::last(t.open());
    EXPECT_EQ(refused["event"], "failed");
    EXPECT_EQ(refused["message"], "Failed to generate handle for scene.");
}

INSTANTIATE_TEST_SUITE_P(Links, ScenePeers, ::testing::Values("direct", "relay"));

// A server that never answers the P2P request: the opening's 300 ms token ends it.
TEST(ScenePeersTimeOut, AnUnansweredOpeningEndsCancelledByItsToken)
{
    ScenePeersWorld t("direct", {"--reply", "3=silent"});
    ASSERT_TRUE(t.ready) << t.world->backend->errorOutput();
    const auto start = std::chrono::steady_clock::now();
    const BackendEvent ended = ScenePeersWorld::last(t.open("300"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ended["event"], "failed");
    EXPECT_EQ(ended["cancelled"], "1") << ended.line;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LE(took, std::chrono::seconds(5));
}

}  // namespace
