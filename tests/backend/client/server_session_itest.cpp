/*
 * Runs a Galewind client against a TestBackend and checks the session from both ends: what the
 * client returns and logs, and what the backend reports as events. SessionClient builds the client
 * and fetches the scene token that getServerConnection needs; a test then steers the backend with
 * text commands and waits for its events. The backend numbers the links it accepts from 1, so a
 * test that opens several has to count along. The later tests watch object lifetime through weak
 * references and thread counts, and what the send path looks up.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cpprest/asyncrt_utils.h>
#include <msgpack.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../kit/cancellation.h"
#include "../core/runtime_test_helpers.h"
#include "../kit/capturing_logger.h"
#include "client/Client.h"
#include "client/Configuration.h"
#include "scenes/Plugin.h"
#include "crypto/AESGcmCipher.h"
#include "crypto/PacketTransform.h"
#include "p2p/P2PRequestModule.h"
#include "p2p/P2PSessions.h"
#include "requests/RequestProcessor.h"
#include "http/ApiClient.h"
#include "transport/ConnectionsRepository.h"
#include "requests/SyncClock.h"
#include "runtime/TimerThread.h"
#include "../kit/hex_text.h"
#include "support/test_backend.h"
#include "transport/Transport.h"

namespace {

using backendkit::hexOf;
using backendkit::packedHex;

using namespace Galewind;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using runtimetest::waitUntil;

using backendkit::none;

std::vector<std::string> sessionBackendArgs(std::vector<std::string> extra = {})
{
    // A test reads the address back through httpEndpoint(), so nothing here depends on a fixed
    // port number.
    std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A client of the backend with encryption on, as the game sets it up.
struct SessionClient {
    // The client owns `plugin`, added after the configuration's own.
    explicit SessionClient(const TestBackend& backend, IPlugin* plugin = nullptr,
                           std::map<std::string, std::string> parameters = {})
    {
        configuration = Configuration::create(backend.httpEndpoint(), "acc", "app", "5.0.2");
        if (plugin) {
            // This has to come before IClient::create, since the client takes the plugin's
            // registrations while it is being built.
            configuration->addPlugin(plugin);
        }
        configuration->additionalParameters = std::move(parameters);
        configuration->logger = logger;
        configuration->encryptionEnabled = true;
        configuration->connectionTimeout = 15000;
        // The tests call the concrete Client, not just the interface. If create returned some
        // other type the cast would give null, which would show at the first use and not here.
        client = std::dynamic_pointer_cast<Client>(IClient::create(configuration));
    }
    // A fresh scene token (and key) from the given HTTP endpoint (default: the current cluster's).
    SceneEndpoint token(const std::string& endpoint = {})
    {
        std::vector<std::string> endpoints{endpoint};
        // With no endpoint given, the list holding one empty string is replaced by the current
        // cluster's own endpoints.
        if (endpoint.empty()) {
            endpoints = client->getFederation(none).get().current.endpoints;
        }
        auto api = client->dependencyResolver().resolve<ApiClient>();
        return api->getSceneEndpoint(endpoints, "acc", "app", "lobby", {}, none).get();
    }
    // Turns the outcome of a connection attempt into text: the exception's message, or an empty
    // string if the connection came up. The token ends the attempt after five seconds, so a set-up
    // that hangs also comes back as a failure.
    std::string failure(const std::string& cluster, const SceneEndpoint& endpoint)
    {
        try {
            client->getServerConnection(cluster, endpoint, timeoutToken(std::chrono::seconds(5))).get();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    // The initializer runs before the constructor's body, which hands this logger to the
    // configuration. The tests read the client's log lines through it.
    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<Configuration> configuration;
    // Declared last and so released first, while the configuration and the logger are still held
    // here.
    std::shared_ptr<Client> client;
};

// Collects events up to and including the first that has this name and all the given fields, so a
// caller can check what came before it as well. The five seconds are allowed per event, not for
// the whole search. On a time-out the test is marked as failed but goes on with the events seen so
// far.
std::vector<BackendEvent> eventsUntil(TestBackend& backend, const std::string& name,
                                      const std::map<std::string, std::string>& match)
{
    std::vector<BackendEvent> seen;
    for (;;) {
        auto event = backend.nextEvent(5000);
        if (!event) {
            ADD_FAILURE() << "no " << name << " event";
            return seen;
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
}

TEST(ServerSession, OpensTheEncryptedSessionInOrder)
{
    // The backend's clock is set apart from the client's, so the comparison at the end cannot pass
    // just because both run on one machine.
    TestBackend backend(sessionBackendArgs({"--clock-offset", "100"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    SessionClient session(backend, nullptr, {{"syncClock.log", "true"}});  // each pong's round trip logged
    const SceneEndpoint endpoint = session.token();
    auto connection = session.client->getServerConnection("c1", endpoint, none).get();
    ASSERT_NE(connection, nullptr);

    // Federation, token, link and 140, server information, request 0 in clear, request 14 sealed.
    std::vector<std::string> order;
    BackendEvent metadata, sessionRequest;
    // Reduces the event stream to the steps whose order matters. Other events fall through the
    // branches unnoticed, so additional traffic does not upset the comparison below.
    for (const BackendEvent& event : eventsUntil(backend, "session", {})) {
        const std::string name = event["event"];
        if (name == "http") {
            order.push_back(event["method"] + " " + event["path"]);
        } else if (name == "opened" || name == "session") {
            order.push_back(name);
        } else if (name == "sent" && event["id"] == "140") {
            order.push_back("140");
        } else if (name == "received" && event["id"] == "134") {
            order.push_back("request " + event["type"] + " id " + event["request"]);
            // Kept for the checks on its contents below. A second clear request would overwrite
            // it, but would also show up in the order list.
            metadata = event;
        } else if (name == "decrypted") {
            order.push_back("sealed " + event["length"] + " " + event["bytes"]);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"GET /_federation", "POST /acc/app/scenes/lobby/token", "opened", "140",
                                               "GET /", "request 0 id 1", "sealed 29 860e0200", "session"}));
    const std::string bytes = metadata["bytes"];
    for (const char* key : {"plugins", "serializers", "transport", "version", "platform", "protocol"}) {
        // Looks for the packed key anywhere in the hex text, so the order of the entries is left
        // open.
        EXPECT_NE(bytes.find(packedHex(key)), std::string::npos) << key;
    }
    // Key and value are joined before the search, which also proves that the value directly
    // follows its key. The time-out is the 15000 set by SessionClient, sent as a string and not as
    // a number.
    EXPECT_NE(bytes.find(packedHex("type") + packedHex("server")), std::string::npos);
    EXPECT_NE(bytes.find(packedHex("timeout") + packedHex("15000")), std::string::npos);
    EXPECT_NE(bytes.find(packedHex("encryption") + packedHex(endpoint.tokenResponse.encryption.token)),
              std::string::npos);

    auto sessionEvent = backend.waitForEvent("request", {{"type", "2"}});
    ASSERT_TRUE(sessionEvent) << "no clock ping";
    EXPECT_EQ(connection->getMetadata("server.name"), "testbackend");
    EXPECT_EQ(connection->getMetadata("server.version"), "7.0.3");

    // The session id is the backend's; a request of the backend's own reaches the client.
    backend.command("request 1 1 -");
    // The arguments are the link number, the request type and the payload. The client has no
    // handler for this type and has to answer with an error; staying silent would leave the
    // backend waiting.
    auto reply = backend.waitForEvent("reply", {{"kind", "error"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->fields.at("bytes"), packedHex("No system request handler found."));

    // After the fast phase (its six samples) the clock follows the backend's, offset included: each
    // sample is off by at most half its round trip (the backend read its time somewhere inside
    // it), and the milliseconds' rounding.
    auto clockService = session.client->dependencyResolver().resolve<SyncClock>();
    ASSERT_TRUE(waitUntil([&] { return clockService->sampleCount() >= 6; }, std::chrono::milliseconds(15000)));
    // The two client readings bracket the backend's. Its reading falls somewhere between them, so
    // their midpoint is the best estimate and half their distance is the uncertainty.
    const int64_t before = session.client->clock();
    backend.command("clock");
    auto clock = backend.waitForEvent("clock");
    const int64_t after = session.client->clock();
    ASSERT_TRUE(clock);
    int longestPing = 0;
    for (const auto& line : session.logger->lines()) {
        const std::size_t at = line.message.find("ping = ");
        // The rfind from position 0 tests for a prefix. The number starts 7 characters after the
        // match, the length of "ping = ", and atoi stops at the first character that is not a
        // digit.
        if (line.message.rfind("Received pong at ", 0) == 0 && at != std::string::npos) {
            longestPing = std::max(longestPing, std::atoi(line.message.c_str() + at + 7));
        }
    }
    // Without a logged pong longestPing would still be 0, and the tolerance below would be tighter
    // than the samples justify.
    ASSERT_GT(session.logger->count("Received pong at "), 0);
    // With before 1000, after 1004 and a longest ping of 20, the backend's time must lie within 3
    // + 10 + 2 = 15 of 1002. A client that ignored the offset of 100 would miss that by far.
    EXPECT_NEAR(static_cast<double>(clock->number("ms")), (before + after) / 2.0,
                3.0 + longestPing / 2.0 + (after - before) / 2.0);
}

TEST(ServerSession, SessionIdIsTheBackends)
{
    TestBackend backend(sessionBackendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    SessionClient session(backend);
    session.client->getServerConnection("c1", session.token(), none).get();
    auto event = backend.waitForEvent("session");
    ASSERT_TRUE(event);
    // The client has to take over the id the backend issued, whose length is checked next; the
    // count of one log line shows that it did so once.
    EXPECT_EQ(session.client->sessionId(), (*event)["sessionId"]);
    EXPECT_EQ((*event)["sessionId"].size(), 24u);
    EXPECT_EQ(session.logger->count("Session id acquired from cluster."), 1);
}

TEST(ServerSession, ShortKeyAndRetriedSessionRequest)
{
    {
        // The backend hands out a key of 16 bytes, which is the 128 bits named in the expected
        // message; the client insists on 256.
        TestBackend backend(sessionBackendArgs({"--key-bytes", "16"}));
        ASSERT_TRUE(backend.ready()) << backend.errorOutput();
        SessionClient session(backend);
        EXPECT_EQ(session.failure("c1", session.token()), "Unexpected key size. received 128 bits expected 256 bits ");
        // The link of the failed set-up does not stay open on the server.
        EXPECT_TRUE(backend.waitForEvent("closed", {{"client", "1"}, {"by", "client"}}, 1000));
    }
    // The backend refuses the first request 14 with the text "no" and answers the next one
    // normally, so the connection succeeds on the retry.
    TestBackend backend(sessionBackendArgs({"--reply", "14=error-once:no"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    SessionClient session(backend);
    EXPECT_EQ(session.failure("c1", session.token()), "");
    int warnings = 0;
    for (const auto& line : session.logger->lines()) {
        // Every warning has to be this one, and the count after the loop makes sure that it was
        // logged exactly once.
        if (line.level == LogLevel::Warn) {
            ++warnings;
            EXPECT_EQ(line.category, "Client::requestSessionToken");
            EXPECT_EQ(line.message, "Server returned an error: no, trying 1 more time(s)");
        }
    }
    EXPECT_EQ(warnings, 1);
    auto first = backend.waitForEvent("request", {{"type", "14"}});
    // The same wait again finds the retry, as the first request has already been taken from the
    // events.
    auto second = backend.waitForEvent("request", {{"type", "14"}});
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*second)["bytes"], "");
}

TEST(ServerSession, SecondClusterSharesTheTransportAndCarriesTheToken)
{
    // Started first because its HTTP endpoint has to be written into the cluster list of the other
    // backend.
    TestBackend second(sessionBackendArgs({"--cluster-id", "c2"}));
    ASSERT_TRUE(second.ready()) << second.errorOutput();
    TestBackend first(sessionBackendArgs(
        {"--clusters", "[{\"id\":\"c2\",\"endpoints\":[\"" + second.httpEndpoint() + "\"],\"tags\":[]}]"}));
    ASSERT_TRUE(first.ready()) << first.errorOutput();
    SessionClient session(first);
    session.client->getServerConnection("c1", session.token(), none).get();
    // The token the first cluster issued is what the second one must receive, so it is read before
    // connecting to c2.
    auto issued = first.waitForEvent("session");
    ASSERT_TRUE(issued);
    // The scene token comes from the second backend's own endpoint; one fetched from the current
    // cluster would belong to the first.
    auto c2 = session.client->getServerConnection("c2", session.token(second.httpEndpoint()), none).get();
    EXPECT_EQ(c2->getMetadata("server.name"), "testbackend");
    auto carried = second.waitForEvent("request", {{"type", "14"}});
    ASSERT_TRUE(carried);
    // The first cluster's session token travels as the whole payload of the second cluster's
    // request 14. That is how both clusters come to share one session.
    EXPECT_EQ((*carried)["bytes"], packedHex((*issued)["token"]));
    // Both links run over one transport, so it is started a single time.
    EXPECT_EQ(session.logger->count("Starting transport"), 1);
}

TEST(ServerSession, ConcurrentRequestsMakeOneConnection)
{
    TestBackend backend(sessionBackendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    SessionClient session(backend);
    const SceneEndpoint endpoint = session.token();
    // Both requests are made before either is waited for, so the second one arrives while the
    // first may still be in progress. Waiting on the first straight away would test reuse of a
    // finished connection instead.
    auto a = session.client->getServerConnection("c1", endpoint, none);
    auto b = session.client->getServerConnection("c1", endpoint, none);
    EXPECT_EQ(a.get(), b.get());
    int opened = 0, sessions = 0;
    // The first clock ping follows the session set-up, so by then a duplicate link or session
    // request would normally have shown itself among the events.
    for (const BackendEvent& event : eventsUntil(backend, "request", {{"type", "2"}})) {
        opened += event["event"] == "opened" ? 1 : 0;
        sessions += event["event"] == "request" && event["type"] == "14" ? 1 : 0;
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(session.logger->count("Starting transport"), 1);
}

TEST(ServerSession, ClusterWithoutEndpointsFailsInOrder)
{
    TestBackend backend(sessionBackendArgs({"--clusters", "[{\"id\":\"c3\",\"endpoints\":[],\"tags\":[]}]"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    SessionClient session(backend);
    // Shows that pinging works for a cluster that has endpoints, so the failures below are down to
    // c3 alone.
    EXPECT_GE(session.client->pingCluster("c1", none).get(), 0);
    // Both calls go through the same check, as they must fail with the same message. An exception
    // of another type is not caught here and fails the test.
    const std::function<void()> reads[] = {
        [&] { session.client->pingCluster("c3", none).get(); },
        [&] { session.client->getServerInfo("c3", none).get(); },
    };
    for (const auto& read : reads) {
        try {
            read();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "Cluster 'c3' has no endpoints");
        }
    }
}

// Holds the client from its creation and lets go of it while a packet is being handled, so that
// the client ends on the transport's own thread.
class ReleasingPlugin : public IPlugin {
public:
    PluginDescription getDescription() override { return PluginDescription("Releasing", "1"); }
    // The client owns this plugin, so keeping the client here closes a cycle of ownership. Neither
    // goes away until packetReceived lets go of the client.
    void clientCreated(std::shared_ptr<IClient> client) override { _client = client; }
    void packetReceived(std::shared_ptr<Packet>) override
    {
        if (release) {
            // This may end the client and, with it, this plugin. Nothing may touch a member after
            // this line.
            _client.reset();
        }
    }
    // Written by the test's thread and read on the thread that handles packets, hence atomic.
    std::atomic<bool> release{false};

private:
    std::shared_ptr<IClient> _client;
};

TEST(ServerSession, ClientEndingInsideItsPacketHandler)
{
    TestBackend backend(sessionBackendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    for (int round = 0; round < 2; ++round) {
        auto plugin = new ReleasingPlugin();
        auto session = std::make_unique<SessionClient>(backend, plugin);
        session->client->getServerConnection("c1", session->token(), none).get();
        // The one way left to watch the client, as a strong reference here would keep it alive.
        std::weak_ptr<Client> weak = session->client;
        // The test's own reference has to go before the flag is set. In the other order the plugin
        // could let go first, and the client would then end on the test's thread, which is not the
        // case under test.
        session->client.reset();
        // Up to here the plugin keeps the client, and so itself, alive. Afterwards the raw pointer
        // may dangle at any moment and must not be used again.
        plugin->release = true;  // the next clock reply ends the client
        ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    }
}

// On Linux this directory has one entry for each thread of the process, so the calling thread is
// counted too.
int threadCount()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The thread count once it stopped changing for a while (threads of an ended client wind down).
int settledThreadCount()
{
    int last = threadCount();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = threadCount();
        // Two equal counts 100 ms apart are taken as settled. If the count keeps moving, the loop
        // gives up after 50 rounds, about five seconds, and the last count is returned.
        if (now == last) return now;
        last = now;
    }
    return last;
}

// The callback may pack several values one after another; they end up back to back in one hex
// string, the form in which the backend's request command takes its payload.
std::string packedPayloadHex(const std::function<void(msgpack::packer<msgpack::sbuffer>&)>& write)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    write(packer);
    return hexOf(std::string(buffer.data(), buffer.size()));
}

void packBin(msgpack::packer<msgpack::sbuffer>& packer, const std::vector<uint8_t>& bytes)
{
    // The header announces the length and the body has to supply exactly that many bytes. Empty
    // input is valid and gives a header with length 0.
    packer.pack_bin(static_cast<uint32_t>(bytes.size()));
    packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

using WeakCore = std::vector<std::pair<const char*, std::weak_ptr<void>>>;

// A client that opens its server session as client `clientNumber` of the backend, optionally is
// given a P2P session and a request 8 whose peer never comes, and is then destroyed; returns weak
// references to its core objects.
WeakCore runSessionClient(TestBackend& backend, int clientNumber, bool awaitPeer)
{
    auto session = std::make_unique<SessionClient>(backend);
    session->client->getServerConnection("c1", session->token(), none).get();
    // The number has to match the backend's own count, or the waits below would look for another
    // link's events. Callers therefore raise a counter by one per call.
    const std::string client = std::to_string(clientNumber);
    EXPECT_TRUE(backend.waitForEvent("session", {{"client", client}}));
    if (awaitPeer) {
        // Different fill bytes keep the three ids apart, so a mix-up between them would show.
        const std::vector<uint8_t> sessionId(16, 0x11), hostId(16, 0x22), clientId(16, 0x33);
        // Request 3 sets up the P2P session that request 8 refers to later. The map announces five
        // entries, so exactly five key and value pairs have to follow; adding one means raising
        // that number too.
        backend.command("request " + client + " 3 " + packedPayloadHex([&](auto& packer) {
                            packBin(packer, {1});
                            packer.pack(2);
                            packer.pack("x");
                            packer.pack_map(5);
                            packer.pack("SessionId"), packBin(packer, sessionId);
                            packer.pack("RemotePeerId"), packer.pack(5);
                            packer.pack("SceneId"), packer.pack("scene");
                            packer.pack("RemoteSessionId"), packer.pack(utility::conversions::to_base64(clientId));
                            packer.pack("OwningSessionId"), packer.pack(utility::conversions::to_base64(hostId));
                        }));
        // Request 8 names this session, so it must not go out before the client has confirmed
        // request 3.
        EXPECT_TRUE(backend.waitForEvent("reply", {{"client", client}, {"kind", "value"}}));
        // The array of nine holds two numbers, two endpoint pairs, the session id, an empty
        // binary, a number, and the host and client ids. The pairs count as one element each. The
        // session and client ids repeat those of request 3.
        backend.command("request " + client + " 8 " + packedPayloadHex([&](auto& packer) {
                            packer.pack_array(9);
                            packer.pack(0), packer.pack(7);
                            packer.pack_array(2), packer.pack("127.0.0.1|1"), packer.pack(0);
                            packer.pack_array(2), packer.pack("127.0.0.1|2"), packer.pack(0);
                            packBin(packer, sessionId), packBin(packer, {}), packer.pack(0);
                            packBin(packer, hostId), packBin(packer, clientId);
                        }));
        EXPECT_TRUE(backend.waitForEvent("reply", {{"client", client}, {"kind", "value"}}));
        auto connections = session->client->dependencyResolver().resolve<IConnectionManager>();
        // Proves that the client really is waiting for the peer when it is destroyed; otherwise
        // the test would merely repeat the plain case. The key is the same base64 text that
        // request 3 gave as RemoteSessionId.
        EXPECT_TRUE(connections->hasPendingConnection(utility::conversions::to_base64(clientId)));
    }
    const DependencyScope& scope = session->client->dependencyResolver();
    // The strong references returned by resolve are temporaries and end with this statement, so
    // the list itself keeps nothing alive. Pointers to void let objects of different types share
    // one list.
    WeakCore core = {
        {"client", session->client},
        {"configuration", session->configuration},
        {"scheduler", session->configuration->scheduler},
        {"connections", scope.resolve<IConnectionManager>()},
        {"transport", scope.resolve<ITransport>()},
        {"P2P sessions", scope.resolve<P2PSessions>()},
        {"P2P requests", scope.resolve<P2PRequestModule>()},
        {"request processor", scope.resolve<RequestProcessor>()},
    };
    // The session is destroyed on return, after the references were taken, and with it this
    // function's hold on the client and the configuration.
    return core;
}

// A client destroyed while the server's request 8 still waits for its peer leaves nothing of its
// core behind: the objects go and the thread count comes back to that of a plain client's end.
TEST(ServerSession, ADestroyedClientWithAnAwaitedPeerLeavesNothingAlive)
{
    TestBackend backend(sessionBackendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    int clientNumber = 0;
    for (bool awaitPeer : {false, true}) {
        for (const auto& [name, object] : runSessionClient(backend, ++clientNumber, awaitPeer)) {
            // Parts of the client may still be winding down on other threads when the function
            // returns, so expiry is polled for up to five seconds per object.
            EXPECT_TRUE(waitUntil([&] { return object.expired(); }, std::chrono::milliseconds(5000)))
                << name << (awaitPeer ? " (awaited peer)" : " (plain)");
        }
    }
    // The plain client's end is the baseline for the one with the awaited peer.
    runSessionClient(backend, ++clientNumber, false);
    const int plainEnd = settledThreadCount();
    runSessionClient(backend, ++clientNumber, true);
    // A lower count is accepted as well, since threads left from earlier clients may have ended in
    // the meantime.
    EXPECT_LE(settledThreadCount(), plainEnd);
}

long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The first two fields are the total and the resident size, both in pages. With pages of 4096
    // bytes, 25600 resident pages give 102400 kB. If the file cannot be read the result is 0.
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Figures: threads and resident memory after 100 clients each created, given a request 8 that
// never completes and destroyed, against 100 plain clients.
TEST(ServerSession, MeasureClientsWithAnAwaitedPeerAgainstPlainClients)
{
    TestBackend backend(sessionBackendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    int clientNumber = 0;
    // This client is left out of the figures, so that one-time start-up costs are not charged to
    // the plain clients, which are measured first.
    runSessionClient(backend, ++clientNumber, false);  // the pools and the timer start here
    for (bool awaitPeer : {false, true}) {
        const int threadsBefore = settledThreadCount();
        const long residentBefore = residentKilobytes();
        // The environment variable replaces the default of 100. Text that is not a number becomes
        // 0, and then no client is run.
        const int count = std::getenv("MF2_MEASURE_CLIENTS") ? std::atoi(std::getenv("MF2_MEASURE_CLIENTS")) : 100;
        for (int i = 0; i < count; ++i) {
            runSessionClient(backend, ++clientNumber, awaitPeer);
            // Reports after every tenth client, first at i = 9, so steady growth is visible during
            // the run.
            if (i % 10 == 9) std::printf("%d clients, %d threads\n", i + 1, threadCount());
        }
        // The threads are left to settle before memory is read, so that those still ending do not
        // count towards the clients' lasting cost.
        const int threadsAfter = settledThreadCount();
        const long residentAfter = residentKilobytes();
        std::printf("%d %s clients: threads %d -> %d, resident %ld -> %ld kB (%+ld kB)\n",
                    count, awaitPeer ? "awaited-peer" : "plain", threadsBefore, threadsAfter, residentBefore, residentAfter,
                    residentAfter - residentBefore);
    }
}

TEST(ServerSession, ReopenedConnectionUsesItsNewKeyAndFailuresDoNotStick)
{
    TestBackend backend(sessionBackendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    SessionClient session(backend);
    auto connection = session.client->getServerConnection("c1", session.token(), none).get();
    ASSERT_TRUE(backend.waitForEvent("session", {{"client", "1"}}));
    backend.command("close 1");
    // The backend closes the link from its side, so the client has to notice the loss before a new
    // request can be expected to open a new link.
    ASSERT_TRUE(waitUntil([&] { return connection->getConnectionState().state == ConnectionState::Disconnected; }));

    // The federation is fetched again, and the new link decrypts under the new token's key.
    session.token();
    ASSERT_TRUE(backend.waitForEvent("http", {{"path", "/_federation"}}));
    EXPECT_EQ(session.failure("c1", session.token()), "");
    // The session request comes through sealed under the new key (the clock may ping first).
    bool sessionRequest = false;
    for (int i = 0; i < 5 && !sessionRequest; ++i) {
        // The reopened link is number 2 for the backend, although the client is the same. Up to
        // five of its packets are looked at, which leaves room for pings.
        auto decrypted = backend.waitForEvent("decrypted", {{"client", "2"}});
        ASSERT_TRUE(decrypted);
        // In hexadecimal 86 is 134 and 0e is 14, the packet id and the request type seen in the
        // events.
        sessionRequest = (*decrypted)["bytes"].substr(0, 4) == "860e";
    }
    EXPECT_TRUE(sessionRequest);
    // The absence of an event can only be judged by waiting for a while; 100 ms is the time given
    // here.
    EXPECT_FALSE(backend.waitForEvent("undecryptable", {}, 100));

    // A connection that fails does not stay in place of the next one.
    backend.command("close 2");
    // Waits until the repository no longer hands out the closed connection, so that the next
    // attempt has to start afresh.
    ASSERT_TRUE(waitUntil([&] { return session.client->dependencyResolver().resolve<IConnectionManager>()->getConnection("c1") == nullptr; }));
    backend.command("set-endpoint 127.0.0.1:0");
    // Each attempt fetches a new token, which is how the endpoint set on the backend reaches the
    // client. The first one has to fail, and the next one has to succeed on the same client.
    EXPECT_NE(session.failure("c1", session.token()), "");
    backend.command("set-endpoint default");
    EXPECT_EQ(session.failure("c1", session.token()), "");
}

// Counts how often the services of the send path are looked up in the client's scope or made
// through it: it replaces their registrations by counting ones that hand out one instance each.
struct LookupCountingPlugin : IPlugin {
    PluginDescription getDescription() override { return PluginDescription("LookupCounting", "1"); }
    void registerClientDependencies(ContainerBuilder& builder) override
    {
        // The count goes up on each request, not on each creation. The lock covers the creation,
        // so two threads asking at once still get the same cipher. It is not recursive: resolving
        // KeyStore must not lead back to a registration that takes it.
        builder.registerDependency<IAES>([this](const DependencyScope& scope) -> std::shared_ptr<IAES> {
            ++lookups;
            std::lock_guard<std::mutex> lock(mutex);
            if (!cipher) cipher = std::make_shared<AESGcmCipher>(scope.resolve<KeyStore>());
            return cipher;
        });
        builder.registerDependency<RequestProcessor>([this](const DependencyScope& scope) {
            ++lookups;
            std::lock_guard<std::mutex> lock(mutex);
            if (!requests) requests = std::make_shared<RequestProcessor>(scope.resolve<ILogger>());
            return requests;
        });
        builder.registerDependency<Configuration>([this](const DependencyScope&) {
            ++lookups;
            // The plugin holds the configuration weakly, so this gives null once the configuration
            // is gone.
            return configuration.lock();
        });
        // Unlike the others this makes a new object on every request, so its counter shows how
        // many transforms were built. Each one also resolves IAES and thereby adds a lookup.
        builder.registerDependency<AESPacketTransform>([this](const DependencyScope& scope) {
            ++transformsBuilt;
            return std::make_shared<AESPacketTransform>(scope.resolve<IAES>(), true);
        });
    }
    // Atomic because the factories may run on any thread that resolves a service, while the test
    // reads and resets the counters.
    std::atomic<int> lookups{0};
    std::atomic<int> transformsBuilt{0};
    std::mutex mutex;
    std::shared_ptr<IAES> cipher;
    std::shared_ptr<RequestProcessor> requests;
};

// A time-out update on the open session (one system request to the server and back; the clock's
// pings go the same way) looks no service up and builds no transform: the connection was built with
// what it sends through.
TEST(ServerSession, ATimeoutUpdateLooksNothingUpAndBuildsNoTransform)
{
    TestBackend backend(sessionBackendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    auto* counting = new LookupCountingPlugin();
    SessionClient session(backend, counting);
    auto connection = session.client->getServerConnection("c1", session.token(), none).get();
    // The set-up itself resolves services, so it has to be over before the counters are reset
    // below.
    ASSERT_TRUE(backend.waitForEvent("session", {{"client", "1"}}));
    // The counting registrations are the ones the client uses.
    EXPECT_GT(counting->lookups.load(), 0);
    EXPECT_GT(counting->transformsBuilt.load(), 0);

    counting->lookups = 0;
    counting->transformsBuilt = 0;
    // Waiting for the result keeps the whole round trip, including the handling of the reply,
    // within the counted stretch.
    session.client->setServerTimeout(20000, none).get();
    // Request 0 goes in clear (its exemption rides with the send).
    ASSERT_TRUE(backend.waitForEvent("received", {{"client", "1"}, {"id", "134"}, {"type", "0"}}));
    // The new value is kept as text in the connection's metadata, which shows that the update took
    // effect and was not merely sent.
    EXPECT_EQ(connection->getMetadata("timeout"), "20000");
    EXPECT_EQ(counting->lookups.load(), 0);
    EXPECT_EQ(counting->transformsBuilt.load(), 0);
}

}  // namespace
