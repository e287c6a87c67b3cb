// The RakNet transport against the local test backend and against other transports on loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <MessageIdentifiers.h>
#include <RakPeerInterface.h>
#include <msgpack.hpp>

#include "../kit/ports.h"
#include "../kit/raw_peer.h"
#include "../kit/transport_end.h"
#include "../kit/udp_echo.h"
#include "foundation/Exceptions.h"
#include "raknet/RakNetConnection.h"
#include "runtime_test_helpers.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;
using backendkit::TransportEnd;
using mf2test::TestBackend;
using runtimetest::waitUntil;
using Clock = std::chrono::steady_clock;
using ConnectionTask = pplx::task<std::shared_ptr<IConnection>>;

bool finished(const ConnectionTask& task, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    return waitUntil([&] { return task.is_done(); }, timeout);
}

// The failure text of a finished task; "cancelled" for a cancelled one, "" when it succeeded.
std::string connectionFailureOf(const ConnectionTask& task)
{
    try {
        task.get();
        return "";
    } catch (const pplx::task_canceled&) {
        return "cancelled";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// Index of the first log line starting with `prefix` at or after `from`; -1 when none.
int lineIndex(const runtimetest::CapturingLogger& logger, const std::string& prefix, int from = 0)
{
    const auto lines = logger.lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        if (lines[i].message.rfind(prefix, 0) == 0) return i;
    }
    return -1;
}

bool logged(const runtimetest::CapturingLogger& logger, const std::string& message, const std::string& data)
{
    for (const auto& line : logger.lines()) {
        if (line.message == message && line.data == data) return true;
    }
    return false;
}

std::shared_ptr<IConnection> connectTo(TransportEnd& end, const TestBackend& backend, const std::string& id)
{
    auto task = end.connect(backend.raknetEndpoint(), id);
    EXPECT_TRUE(finished(task)) << id;
    return task.is_done() && connectionFailureOf(task).empty() ? task.get() : nullptr;
}

TEST(RakNetEndpoints, ServerEndpointsParseAsTheirTextSays)
{
    struct Case {
        std::string endpoint;
        std::string host;
        uint16_t port;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:7000", "127.0.0.1", 7000, ""},
        {"::1|7000", "::1", 7000, ""},
        {"host:70000", "host", 4464, ""},
        {"host:12ab", "host", 12, ""},
        {"127.0.0.1:0", "", 0, "Server endpoint port should not be 0 (127.0.0.1:0)"},
        {"127.0.0.1:", "", 0, "Server endpoint port should not be 0 (127.0.0.1:)"},
        {"host:abc", "", 0, "Server endpoint port should not be 0 (host:abc)"},
        {"host:65536", "", 0, "Server endpoint port should not be 0 (host:65536)"},
        {":7000", "", 0, "Bad server endpoint, no host (:7000)"},
        {"|7000", "", 0, "Bad server endpoint, no host (|7000)"},
        {"localhost", "", 0, "Bad server endpoint, no port (localhost)"},
        {"[::1]:7000", "", 0, "Bad server endpoint, no port ([::1]:7000)"},
        {"a|b|1", "", 0, "Bad server endpoint, no port (a|b|1)"},
        {"", "", 0, "Bad server endpoint, no port ()"},
    };
    for (const Case& c : cases) {
        try {
            const details::ServerEndpoint parsed = details::parseServerEndpoint(c.endpoint);
            EXPECT_EQ(c.failure, "") << c.endpoint;
            EXPECT_EQ(parsed.host, c.host) << c.endpoint;
            EXPECT_EQ(parsed.port, c.port) << c.endpoint;
        } catch (const std::exception& failure) {
            EXPECT_EQ(failure.what(), c.failure) << c.endpoint;
        }
    }
    EXPECT_THROW(details::parseServerEndpoint(":1"), std::invalid_argument);
    EXPECT_THROW(details::parseServerEndpoint("a:0"), std::runtime_error);

    using Parts = std::vector<std::string>;
    EXPECT_EQ(details::splitPeerAddress("::1|7000"), (Parts{"::1", "7000"}));
    EXPECT_EQ(details::splitPeerAddress("1.2.3.4:7000"), (Parts{"1.2.3.4", "7000"}));
    EXPECT_EQ(details::splitPeerAddress("a:7000:9"), (Parts{"a", "7000", "9"}));
    EXPECT_EQ(details::splitPeerAddress("noport"), (Parts{"noport"}));
}

TEST(RakNetTransport, ConnectsToTheServerAfterItsResultAndQueuesTheNextRequest)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    TransportEnd end;
    end.start();
    auto first = end.connect(backend.raknetEndpoint(), "c1");
    auto second = end.connect(backend.raknetEndpoint(), "c2");
    const int secondAsked = lineIndex(*end.logger, "connecting to " + backend.raknetEndpoint() + " with id='c2'");
    EXPECT_GE(secondAsked, 0);
    ASSERT_TRUE(finished(first) && finished(second));
    ASSERT_EQ(connectionFailureOf(first), "");
    auto c1 = first.get();
    EXPECT_EQ(c1->id(), "c1");
    EXPECT_EQ(c1->getConnectionState().state, ConnectionState::Connected);
    EXPECT_EQ(end.connections->getConnection("c1"), c1);
    // The same server again: RakNet knows the link, the request completes with the connection.
    EXPECT_EQ(connectionFailureOf(second), "");
    EXPECT_EQ(second.get(), c1);

    const int initializing = lineIndex(*end.logger, "Initializing raknet transport");
    const int firstAttempt = lineIndex(*end.logger, "connecting rakpeer to 127.0.0.1 with id='c1', parentId=''");
    const int firstDone = lineIndex(*end.logger, "Successfully connected to 127.0.0.1|");
    const int secondAttempt = lineIndex(*end.logger, "connecting rakpeer to 127.0.0.1 with id='c2'");
    EXPECT_GE(initializing, 0);
    EXPECT_LT(initializing, firstAttempt);
    EXPECT_LT(secondAsked, firstDone);  // logged at once, while the first still waited
    EXPECT_LT(firstDone, secondAttempt);  // its attempt only once it reached the front
    EXPECT_NE(end.logger->lines()[firstAttempt].message.find(", socketdescriptor=0, result=0"), std::string::npos);
    EXPECT_TRUE(backend.waitForEvent("opened", {{"client", "1"}}));
}

// An idle link leaves the process asleep: the event loop runs when RakNet takes a datagram in, and
// seldom otherwise, so a second of nothing costs a few hundred wake-ups at most (RakNet's own
// network thread wakes every 10 ms), not one or two for every millisecond.
TEST(RakNetTransport, AnIdleLinkLetsTheProcessSleepAndTrafficStillArrivesAtOnce)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    TransportEnd end;
    end.start();
    auto connection = connectTo(end, backend, "idle");
    ASSERT_TRUE(connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the link's opening traffic is over

    const long before = mf2test::process_sleeps();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long wakeUps = mf2test::process_sleeps() - before;
    ASSERT_GE(before, 0);
    EXPECT_LT(wakeUps, 500);

    // After the quiet second a ping is sent and its answer taken as soon as they can be: the best
    // of three round trips on loopback stays far below the idle pass's spacing.
    int32_t best = std::numeric_limits<int32_t>::max();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int32_t roundTrip =
            end.transport->sendPing("127.0.0.1|" + std::to_string(backend.raknetPort()), 1, pplx::cancellation_token::none())
                .get();
        if (roundTrip >= 0) best = std::min(best, roundTrip);
    }
    EXPECT_LE(best, 5);
    EXPECT_EQ(connection->getConnectionState().state, ConnectionState::Connected);
}

TEST(RakNetTransport, OnlyTheirIdsReachThePacketHandlersWithTheirConnection)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd end;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
    std::vector<std::shared_ptr<IConnection>> origins;
    end.transport->onPacketReceived([&](std::shared_ptr<Packet> packet) {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(packet->data(), packet->data() + packet->size());
        origins.push_back(packet->connection);
    });
    end.start();
    auto connection = connectTo(end, backend, "c1");
    ASSERT_TRUE(connection);
    // 140 bare and with bytes, 100 (unprocessed), 115 that is no text: none reaches the handlers,
    // and the packet after the bad 115 is handled as usual.
    for (const char* hex : {"88aa", "8c", "8c0102", "64", "73a161", "7301", "c801"}) {
        backend.command(std::string("send 1 ") + hex);
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size() >= 2;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, (std::vector<std::vector<uint8_t>>{{136, 0xaa}, {200, 1}}));
    EXPECT_EQ(origins, (std::vector<std::shared_ptr<IConnection>>{connection, connection}));
    EXPECT_TRUE(logged(*end.logger, "Unprocessed RakNet message ID", "100"));
    EXPECT_EQ(end.logger->count("An error occured while handling a message"), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<RakNetConnection>(connection)->closeDetails, "a");
}

TEST(RakNetTransport, ConnectionsCloseWithTheirReasons)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd end;
    end.start();
    auto first = connectTo(end, backend, "c1");
    ASSERT_TRUE(first);
    backend.command("close 1 maint");
    ASSERT_TRUE(waitUntil([&] { return first->getConnectionState().state == ConnectionState::Disconnected; }));
    EXPECT_EQ(first->getConnectionState().reason, "disconnected?requestedBy=remotePeer&details=maint");
    EXPECT_EQ(end.connections->getConnection("c1"), nullptr);

    auto second = connectTo(end, backend, "c2");
    ASSERT_TRUE(second);
    std::vector<std::string> reasons;
    auto subscription = second->onClose.subscribe([&](std::string reason) { reasons.push_back(reason); });
    end.transport->stop();
    EXPECT_EQ(reasons, std::vector<std::string>{"disconnected?requestedBy=localPeer&details=clientTransportStopped"});
    EXPECT_EQ(second->getConnectionState().state, ConnectionState::Disconnected);
    EXPECT_TRUE(backend.waitForEvent("closed", {{"client", "2"}, {"by", "client"}}));
    EXPECT_EQ(end.logger->count("RakNet transport stopped"), 1);
}

TEST(RakNetTransport, AKilledBackendTimesOutAndLeavesNoPeerUntilTheNextConnect)
{
    auto backend = std::make_unique<TestBackend>();
    ASSERT_TRUE(backend->ready());
    TransportEnd end;
    end.start();
    auto connection = connectTo(end, *backend, "c1");
    ASSERT_TRUE(connection);
    EXPECT_NE(end.transport->localPort(), 0);
    const auto killed = Clock::now();
    backend->signalGroup(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return connection->getConnectionState().state == ConnectionState::Disconnected; },
                          std::chrono::milliseconds(6000)));
    EXPECT_LT(runtimetest::millisecondsSince(killed), 6000) << "RakNet's own time-out is 10 s";
    EXPECT_EQ(connection->getConnectionState().reason, "timeout");
    ASSERT_TRUE(waitUntil([&] { return end.transport->localPort() == 0; }));
    EXPECT_TRUE(end.transport->localAddresses().empty());

    TestBackend next;
    ASSERT_TRUE(next.ready());
    EXPECT_TRUE(connectTo(end, next, "c2"));
    EXPECT_EQ(end.logger->count("Initializing raknet transport"), 2);
}

TEST(RakNetTransport, RequestsThatWouldWaitForeverEnd)
{
    TestBackend silent({"--raknet-port", "0", "--no-connection-result"});
    TestBackend answering;
    ASSERT_TRUE(silent.ready() && answering.ready());
    TransportEnd end;
    end.configuration->connectionTimeout = 30000;  // the silent backend's requests end otherwise here
    end.start();

    // Cancelled while waiting for the connection result, and cancelled while queued behind it.
    pplx::cancellation_token_source waiting, queued;
    auto front = end.connect(silent.raknetEndpoint(), "s1", "", waiting.get_token());
    auto behind = end.connect(silent.raknetEndpoint(), "s2", "", queued.get_token());
    ASSERT_TRUE(silent.waitForEvent("opened"));
    queued.cancel();
    ASSERT_TRUE(finished(behind));
    EXPECT_EQ(connectionFailureOf(behind), "cancelled");
    EXPECT_FALSE(front.is_done());
    waiting.cancel();
    ASSERT_TRUE(finished(front));
    EXPECT_EQ(connectionFailureOf(front), "cancelled");
    EXPECT_TRUE(silent.waitForEvent("closed", {{"client", "1"}, {"by", "client"}}));
    EXPECT_TRUE(connectTo(end, answering, "a1"));

    // The link lost while the request waits for its result: the request fails with the reason.
    auto lost = end.connect(silent.raknetEndpoint(), "s3");
    ASSERT_TRUE(silent.waitForEvent("opened", {{"client", "2"}}));
    silent.command("close 2 gone");
    ASSERT_TRUE(finished(lost));
    EXPECT_EQ(connectionFailureOf(lost), "disconnected?requestedBy=remotePeer");
    EXPECT_TRUE(connectTo(end, answering, "a2"));

    // A request made after stop fails at once instead of waiting for a loop that no longer runs.
    auto pendingAtStop = end.connect(silent.raknetEndpoint(), "s4");
    ASSERT_TRUE(silent.waitForEvent("opened", {{"client", "3"}}));
    end.transport->stop();
    ASSERT_TRUE(finished(pendingAtStop));  // the connection time-out is 30 s
    EXPECT_EQ(connectionFailureOf(pendingAtStop), "RakNet transport stopped");
    auto afterStop = end.connect(answering.raknetEndpoint(), "a3");
    ASSERT_TRUE(finished(afterStop));
    EXPECT_EQ(connectionFailureOf(afterStop), "Transport not started. Make sure you started it.");
}

TEST(RakNetTransport, AStartUpOnAHeldPortFailsAndTheNextConnectGetsANewPeer)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    backendkit::HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    TransportEnd end;
    end.start(held.port());
    auto refused = end.connect(backend.raknetEndpoint(), "c1");
    ASSERT_TRUE(finished(refused));
    EXPECT_EQ(connectionFailureOf(refused),
              "Failed to initialize the RakNet peer (RakNet peer startup failed (RakNet::StartupResult == 5))");
    EXPECT_EQ(end.transport->localPort(), 0);

    held.release();
    ASSERT_TRUE(connectTo(end, backend, "c2"));
    EXPECT_EQ(end.transport->localPort(), held.port());
    auto peer = end.transport->dependencyScope().resolve<RakNet::RakPeerInterface>();
    EXPECT_NE(peer->GetMyBoundAddress(1).GetPort(), held.port());
    EXPECT_NE(peer->GetMyBoundAddress(1).GetPort(), 0);
    for (const std::string& address : end.transport->localAddresses()) {
        EXPECT_EQ(address.substr(address.rfind('|') + 1), std::to_string(held.port())) << address;
    }

    // Port 0: a free port for each socket.
    TransportEnd any;
    any.start();
    ASSERT_TRUE(connectTo(any, backend, "c3"));
    auto anyPeer = any.transport->dependencyScope().resolve<RakNet::RakPeerInterface>();
    EXPECT_NE(anyPeer->GetMyBoundAddress(0).GetPort(), 0);
    EXPECT_NE(anyPeer->GetMyBoundAddress(1).GetPort(), 0);
    EXPECT_EQ(any.transport->localPort(), anyPeer->GetMyBoundAddress(0).GetPort());
}

TEST(RakNetTransport, StartStopAndDestructionFollowTheirLifeCycle)
{
    TransportEnd end;
    EXPECT_EQ(end.transport->name(), "raknet");
    EXPECT_EQ(end.transport->identifier(), "");
    EXPECT_FALSE(end.transport->isRunning());
    EXPECT_THROW(end.transport->stop(), std::runtime_error);
    try {
        end.transport->notImplementedOperation();
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "not implemented");
    }
    end.start();
    end.start();
    EXPECT_EQ(end.logger->count("Starting RakNet transport..."), 1);
    EXPECT_TRUE(end.transport->isRunning());
    end.transport->stop();
    EXPECT_FALSE(end.transport->isRunning());
    EXPECT_EQ(end.logger->count("Stopping RakNet transport..."), 2);  // the refused stop logs it too
    EXPECT_EQ(end.logger->count("RakNet transport stopped"), 0);  // there was no peer
    EXPECT_THROW(end.transport->stop(), std::runtime_error);
    EXPECT_NO_THROW(end.stopSource.cancel());  // a cancel after stop does nothing

    TransportEnd noHandler;
    noHandler.transport->start("client", nullptr, noHandler.client, pplx::cancellation_token::none(), 0, 0);
    EXPECT_TRUE(noHandler.transport->isRunning());
    TransportEnd serverWithoutHandler;
    EXPECT_THROW(serverWithoutHandler.transport->start("client", nullptr, serverWithoutHandler.client,
                                                       pplx::cancellation_token::none(), 0, 1),
                 std::invalid_argument);
    EXPECT_TRUE(serverWithoutHandler.transport->isRunning());

    // Cancelling the start token stops once; destruction of a stopped transport stops nothing.
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd cancelled;
    cancelled.start();
    ASSERT_TRUE(connectTo(cancelled, backend, "c1"));
    cancelled.stopSource.cancel();
    EXPECT_FALSE(cancelled.transport->isRunning());
    EXPECT_EQ(cancelled.logger->count("Stopping RakNet transport..."), 1);
    EXPECT_EQ(cancelled.logger->count("Deleting RakPeerInterface..."), 1);

    // A started transport with a peer, destroyed; a cancel afterwards throws nothing.
    auto destroyed = std::make_unique<TransportEnd>();
    destroyed->start();
    ASSERT_TRUE(connectTo(*destroyed, backend, "c2"));
    auto logger = destroyed->logger;
    auto source = destroyed->stopSource;
    destroyed->transport.reset();
    // A thread of the transport's own may hold it for a moment, and the last holder deletes it.
    ASSERT_TRUE(waitUntil([&] { return logger->count("RakNet transport deleted") == 1; }));
    std::vector<std::string> order;
    for (const auto& line : logger->lines()) {
        if (line.category == "RakNetTransport" && line.message.find("RakNet transport") != std::string::npos) {
            order.push_back(line.message);
        }
    }
    ASSERT_GE(order.size(), 4u);
    const std::vector<std::string> tail(order.end() - 4, order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Deleting RakNet transport...", "Stopping RakNet transport...",
                                              "RakNet transport stopped", "RakNet transport deleted"}));
    EXPECT_EQ(logger->count("Deleting RakPeerInterface..."), 0);
    EXPECT_NO_THROW(source.cancel());
}

TEST(RakNetTransport, PeersNameEachOtherOnlyWhenAwaited)
{
    TestBackend silent({"--raknet-port", "0", "--no-connection-result"});
    TestBackend backend;
    ASSERT_TRUE(backend.ready() && silent.ready());
    TransportEnd a("session-A"), b("session-B"), c("session-C");
    a.configuration->connectionTimeout = 30000;  // A waits on the silent backend until it stops
    for (TransportEnd* end : {&a, &b, &c}) {
        end->start();
        ASSERT_TRUE(connectTo(*end, backend, "server"));  // gives each end its RakNet peer
    }
    const std::string aEndpoint = "127.0.0.1|" + std::to_string(a.transport->localPort());

    // A awaits B; B connects with a parent id; each holds the other under its session id.
    auto awaited = a.connections->addPendingConnection("session-B");
    auto toA = b.connect(aEndpoint, "ignored", "server");
    ASSERT_TRUE(finished(toA));
    ASSERT_EQ(connectionFailureOf(toA), "");
    EXPECT_EQ(toA.get()->id(), "session-A");
    EXPECT_EQ(toA.get()->getConnectionState().state, ConnectionState::Connected);
    EXPECT_EQ(b.connections->getConnection("session-A"), toA.get());
    ASSERT_TRUE(waitUntil([&] { return awaited.is_done(); }));
    EXPECT_EQ(awaited.get()->id(), "session-B");
    EXPECT_EQ(awaited.get()->parentId(), "server");

    // C is not awaited: A closes the link and C's request fails with the reason.
    auto refused = c.connect(aEndpoint, "ignored", "server");
    ASSERT_TRUE(finished(refused));
    EXPECT_EQ(connectionFailureOf(refused), "disconnected?requestedBy=remotePeer");
    EXPECT_EQ(a.logger->count("Advertise peer request from a session that is not awaited"), 1);
    EXPECT_EQ(a.connections->getConnection("session-C"), nullptr);

    // While A waits for a server's result, neither a stray peer's 140 nor its advertise answer
    // completes that request.
    auto server = a.connect(silent.raknetEndpoint(), "slow-server");
    ASSERT_TRUE(silent.waitForEvent("opened"));
    backendkit::RawPeer stray;
    ASSERT_TRUE(stray.connect("127.0.0.1", a.transport->localPort()));
    ASSERT_FALSE(stray.waitFor(ID_CONNECTION_REQUEST_ACCEPTED).empty());
    stray.send({140}, stray.lastSender);
    msgpack::sbuffer packed;
    msgpack::pack(packed, std::make_tuple(0, std::string("server"), std::string(""), false, std::string("stray")));
    std::vector<uint8_t> bytes = {48};
    bytes.insert(bytes.end(), packed.data(), packed.data() + packed.size());
    stray.send(bytes, stray.lastSender);
    ASSERT_TRUE(waitUntil([&] {
        return a.logger->count("Advertise peer response from a peer no request waits on") == 1 &&
               a.logger->count("Connection result from a peer no request waits on") == 1;
    }));
    EXPECT_FALSE(server.is_done());

    // With nothing pending, an answer out of turn is logged and dropped.
    a.connections->addPendingConnection("never");
    pplx::cancellation_token_source giveUp;
    auto cancelled = a.connect(silent.raknetEndpoint(), "x", "", giveUp.get_token());
    giveUp.cancel();
    a.transport->stop();
    ASSERT_TRUE(finished(server) && finished(cancelled));  // the connection time-out is 30 s
    EXPECT_EQ(connectionFailureOf(server), "RakNet transport stopped");
    const std::string cancelledFailure = connectionFailureOf(cancelled);  // the loop may have seen the cancel first
    EXPECT_TRUE(cancelledFailure == "cancelled" || cancelledFailure == "RakNet transport stopped")
        << cancelledFailure;
    a.start();
    ASSERT_TRUE(connectTo(a, backend, "server2"));
    const int before = a.logger->count("Can't get the pending connection TCE");
    backendkit::RawPeer late;
    ASSERT_TRUE(late.connect("127.0.0.1", a.transport->localPort()));
    ASSERT_FALSE(late.waitFor(ID_CONNECTION_REQUEST_ACCEPTED).empty());
    late.send(bytes, late.lastSender);
    EXPECT_TRUE(waitUntil([&] { return a.logger->count("Can't get the pending connection TCE") == before + 1; }));
    EXPECT_TRUE(a.transport->isRunning());
}

constexpr uint8_t advertiseId = 48;  // the advertise-peer message

std::vector<uint8_t> advertisePeer(bool isRequest, const std::string& peerSessionId)
{
    msgpack::sbuffer packed;
    msgpack::pack(packed, std::make_tuple(0, std::string("server"), std::string("p2p"), isRequest, peerSessionId));
    std::vector<uint8_t> bytes = {advertiseId};
    bytes.insert(bytes.end(), packed.data(), packed.data() + packed.size());
    return bytes;
}

// A listening end names each link by the first advertise request, and only when it awaits that
// session: a refusal closes the link, and no connection outlives its link.
TEST(RakNetTransport, AdvertiseRulesGiveOneConnectionPerLink)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd a("session-A");
    a.start();
    ASSERT_TRUE(connectTo(a, backend, "server"));  // gives the end its RakNet peer

    struct Sent {
        bool isRequest;
        std::string id;
    };
    struct Case {
        const char* name;
        std::vector<std::string> awaited;
        std::vector<Sent> sent;
        std::string named;  // the session the link carries at the end ("" none)
        bool refused;       // the listening end closed the link
    };
    const std::vector<Case> cases = {
        {"awaited", {"X1"}, {{true, "X1"}}, "X1", false},
        {"not awaited", {}, {{true, "Y2"}}, "", true},
        {"second request on one link", {"X3", "Z3"}, {{true, "X3"}, {true, "Z3"}}, "", true},
        {"answer out of turn", {"X4"}, {{false, "X4"}}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& id : c.awaited) a.connections->addPendingConnection(id);
        backendkit::RawPeer raw;
        ASSERT_TRUE(raw.connect("127.0.0.1", a.transport->localPort()));
        ASSERT_FALSE(raw.waitFor(ID_CONNECTION_REQUEST_ACCEPTED).empty());
        const RakNet::RakNetGUID link = raw.lastSender;
        std::vector<std::shared_ptr<IConnection>> made;
        for (const Sent& sent : c.sent) {
            raw.send(advertisePeer(sent.isRequest, sent.id), link);
            if (sent.isRequest && !raw.waitFor(advertiseId, std::chrono::milliseconds(500)).empty()) {
                ASSERT_TRUE(waitUntil([&] { return a.connections->getConnection(sent.id) != nullptr; }));
                made.push_back(a.connections->getConnection(sent.id));
            }
        }
        EXPECT_LE(made.size(), 1u);
        const bool closed = !raw.waitFor(ID_DISCONNECTION_NOTIFICATION, std::chrono::milliseconds(c.refused ? 3000 : 300))
                                 .empty();
        EXPECT_EQ(closed, c.refused);
        for (const std::string& id : c.awaited) {
            auto connection = a.connections->getConnection(id);
            if (id == c.named) {
                ASSERT_NE(connection, nullptr) << id;
                EXPECT_EQ(connection->getConnectionState().state, ConnectionState::Connected) << id;
            } else {
                EXPECT_EQ(connection, nullptr) << id;
            }
        }
        // Once the link is gone (closed from the raw end when the listening end kept it), no
        // connection made on it stays connected.
        raw.peer().CloseConnection(link, true);
        for (const auto& connection : made) {
            EXPECT_TRUE(waitUntil([&] { return connection->getConnectionState().state == ConnectionState::Disconnected; },
                                  std::chrono::milliseconds(3000)))
                << connection->id();
        }
    }
    EXPECT_EQ(a.logger->count("Second advertise peer request on a link"), 1);
    EXPECT_EQ(a.logger->count("Advertise peer request from a session that is not awaited"), 1);

    // A request on a link that this end opened itself is refused too: the connect fails.
    a.connections->addPendingConnection("X5");
    backendkit::RawPeer listener(AF_INET, 1);
    auto attempt = a.connect("127.0.0.1|" + std::to_string(listener.port()), "ignored", "server");
    ASSERT_FALSE(listener.waitFor(advertiseId).empty());
    listener.send(advertisePeer(true, "X5"), listener.lastSender);
    ASSERT_TRUE(finished(attempt));
    EXPECT_EQ(connectionFailureOf(attempt), "disconnected?requestedBy=localPeer&details=advertisePeerRefused");
    EXPECT_EQ(a.connections->getConnection("X5"), nullptr);
    EXPECT_FALSE(listener.waitFor(ID_DISCONNECTION_NOTIFICATION).empty());
}

// A remote that accepts the link and never answers (no 140, no advertise answer) fails the
// request within the connection time-out (plus a second) after its accept, and the request queued
// behind it goes on.
TEST(RakNetTransport, ASilentRemoteFailsAfterTheTimeOutAndTheQueueGoesOn)
{
    TestBackend silent({"--raknet-port", "0", "--no-connection-result"});
    TestBackend answering;
    ASSERT_TRUE(silent.ready() && answering.ready());
    TransportEnd end;
    end.start();
    const int64_t timeoutMs = end.configuration->connectionTimeout;

    backendkit::RawPeer mute(AF_INET, 1);  // accepts, never sends the advertise answer
    struct Case {
        const char* name;
        std::string endpoint;
        std::string parentId;
        std::function<bool()> accepted;  // waits until the remote saw the link open
    };
    const std::vector<Case> cases = {
        {"server without connection result", silent.raknetEndpoint(), "",
         [&] { return silent.waitForEvent("opened").has_value(); }},
        {"peer without advertise answer", "127.0.0.1|" + std::to_string(mute.port()), "server",
         [&] { return !mute.waitFor(ID_NEW_INCOMING_CONNECTION).empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asked = Clock::now();
        auto stuck = end.connect(c.endpoint, "s", c.parentId);
        auto behind = end.connect(answering.raknetEndpoint(), "a1");
        ASSERT_TRUE(c.accepted());
        const auto accepted = Clock::now();
        ASSERT_TRUE(finished(stuck, std::chrono::milliseconds(timeoutMs + 10000)));
        EXPECT_EQ(connectionFailureOf(stuck), "Connection attempt timed out: " + c.endpoint);
        EXPECT_GE(runtimetest::millisecondsSince(asked), timeoutMs);
        EXPECT_LE(runtimetest::millisecondsSince(accepted), timeoutMs + 5000) << "RakNet's own time-out is 10 s";
        ASSERT_TRUE(finished(behind));
        EXPECT_EQ(connectionFailureOf(behind), "");
    }
    EXPECT_TRUE(silent.waitForEvent("closed", {{"client", "1"}, {"by", "client"}}));
}

// A connection closed on this side leaves the transport's table: it closes once, the backend
// sees the notice, and the idle peer is let go until the next connect.
TEST(RakNetTransport, ALocallyClosedConnectionLeavesTheTableAndClosesOnce)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd end;
    end.start();
    auto connection = connectTo(end, backend, "c1");
    ASSERT_TRUE(connection);
    std::vector<std::string> reasons;
    auto subscription = connection->onClose.subscribe([&](std::string reason) { reasons.push_back(reason); });
    connection->close("bye");
    EXPECT_TRUE(backend.waitForEvent("closed", {{"client", "1"}, {"by", "client"}}));
    EXPECT_TRUE(waitUntil([&] { return end.transport->localPort() == 0; }, std::chrono::milliseconds(3000)));
    EXPECT_EQ(connection->getConnectionState().state, ConnectionState::Disconnected);

    auto next = connectTo(end, backend, "c2");
    ASSERT_TRUE(next);
    EXPECT_NE(next, connection);
    end.transport->stop();
    EXPECT_EQ(reasons, std::vector<std::string>{"bye"});
    EXPECT_EQ(next->getConnectionState().state, ConnectionState::Disconnected);
}

// A packet handler that stops the transport ends the pass: no later packet is handled, and the
// packet in hand is freed although the shut-down peer no longer knows it (a leak under LSan).
TEST(RakNetTransport, AHandlerThatStopsTheTransportEndsThePassAndFreesItsPacket)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd end;
    std::atomic<int> handled{0};
    std::atomic<bool> stopped{false};
    end.transport->onPacketReceived([&](std::shared_ptr<Packet>) {
        ++handled;
        end.transport->stop();
        stopped = true;
    });
    end.start();
    ASSERT_TRUE(connectTo(end, backend, "c1"));
    for (const char* hex : {"c80102", "c80304", "c80506"}) backend.command(std::string("send 1 ") + hex);
    ASSERT_TRUE(waitUntil([&] { return stopped.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(end.transport->isRunning());
    EXPECT_EQ(end.logger->count("RakNet transport stopped"), 1);
}

TEST(RakNetTransport, PingsMeasureReachablePortsAndGiveMinusOneOtherwise)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd end;
    end.start();
    ASSERT_TRUE(connectTo(end, backend, "c1"));
    const auto none = pplx::cancellation_token::none();

    const int32_t roundTrip = end.transport->sendPing("127.0.0.1|" + std::to_string(backend.raknetPort()), none).get();
    EXPECT_GE(roundTrip, 0);
    EXPECT_LE(roundTrip, 1500);

    // A closed port never answers: the ping's own 1500 ms limit ends it, long before RakNet's.
    const uint16_t closed = backendkit::freePortOnBothFamilies();
    const std::string closedAddress = "127.0.0.1|" + std::to_string(closed);
    auto start = Clock::now();
    EXPECT_EQ(end.transport->sendPing(closedAddress, none).get(), -1);
    EXPECT_EQ(end.logger->count("Ping to " + closedAddress + " failed"), 1);
    EXPECT_LT(runtimetest::millisecondsSince(start), 6000);

    // Pings asked for at once go out one per pass, one soon after the other: the backend's, queued
    // behind pings to closed ports that no answer follows, is still measured.
    std::vector<pplx::task<int32_t>> together;
    for (int i = 0; i < 8; ++i) {
        together.push_back(end.transport->sendPing("127.0.0.1|" + std::to_string(closed), 1, none));
    }
    together.push_back(end.transport->sendPing("127.0.0.1|" + std::to_string(backend.raknetPort()), 1, none));
    EXPECT_GE(together.back().get(), 0);
    for (auto& ping : together) ping.wait();

    // No ping sent: the answer is the unreachable address's at once, not the limit's.
    EXPECT_EQ(end.transport->sendPing("127.0.0.1|1", 0, none).get(), -1);
    EXPECT_EQ(end.logger->count("Pings to 127.0.0.1|1 failed: unreachable address."), 1);
    EXPECT_EQ(end.logger->count("Ping to 127.0.0.1|1 failed"), 0);

    // No port: nothing is sent, so it is unreachable.
    EXPECT_EQ(end.transport->sendPing("127.0.0.1", none).get(), -1);
    EXPECT_EQ(end.logger->count("Pings to 127.0.0.1 failed: unreachable address."), 1);

    EXPECT_NO_THROW(end.transport->openNat("127.0.0.1|" + std::to_string(closed)));
    const std::vector<std::pair<std::string, std::string>> badEndpoints = {
        {"127.0.0.1", "Bad endpoint, no port (127.0.0.1)"},
        {"127.0.0.1|abc", "invalid stoi argument"},
        {"127.0.0.1|99999999999", "stoi argument out of range"},
    };
    for (const auto& [endpoint, text] : badEndpoints) {
        try {
            end.transport->openNat(endpoint);
            ADD_FAILURE() << endpoint;
        } catch (const std::logic_error& failure) {
            EXPECT_EQ(failure.what(), text);
        }
    }
    EXPECT_THROW(end.transport->openNat("x"), std::invalid_argument);
}

// Answers every connection handshake on a UDP socket of 127.0.0.1 with RakNet's "this address
// connected a moment ago" reply, which a RakNet peer never gives on loopback.
class RecentlyConnectedAnswer {
public:
    RecentlyConnectedAnswer() : _thread([this] { run(); }) {}
    ~RecentlyConnectedAnswer()
    {
        _stop = true;
        _thread.join();
    }
    uint16_t port() const { return _socket.port(); }

private:
    void run()
    {
        // The reply: its id, RakNet's offline-message mark, the answering peer's GUID.
        backendkit::Datagram reply = {ID_IP_RECENTLY_CONNECTED, 0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                      0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
        reply.insert(reply.end(), 8, 0x42);
        while (!_stop) {
            const auto datagram = _socket.receive(std::chrono::milliseconds(20));
            if (datagram && !datagram->first.empty() && datagram->first[0] == ID_OPEN_CONNECTION_REQUEST_1) {
                _socket.sendTo(datagram->second, reply);
            }
        }
    }

    backendkit::UdpSocket _socket;
    std::atomic<bool> _stop{false};
    std::thread _thread;  // last: starts once the socket is open
};

// A remote's refusals of a connection attempt, each from a RakNet peer set up to give it: the
// request fails at once with the answer (no retry on the IPv6 socket, which reaches the same
// remote), the final ones as a ConnectionRefusedException, and the request behind it goes on.
TEST(RakNetTransport, ARemotesRefusalFailsTheRequestAtOnceAndTheQueueGoesOn)
{
    TestBackend full({"--raknet-port", "0", "--max-clients", "1"});
    TestBackend answering;
    ASSERT_TRUE(full.ready() && answering.ready());
    TransportEnd holder;
    holder.start();
    ASSERT_TRUE(connectTo(holder, full, "h"));
    backendkit::RawPeer banning(AF_INET, 4);
    banning.peer().AddToBanList("127.0.0.1", 0);
    backendkit::RawPeer guarded(AF_INET, 4);
    guarded.peer().SetIncomingPassword("secret", 6);
    RecentlyConnectedAnswer recent;

    struct Case {
        const char* name;
        uint16_t port;
        std::string answer;
        bool final;
    };
    const std::vector<Case> cases = {
        {"full", full.raknetPort(), "no free incoming connections", true},
        {"banned", banning.port(), "this client is banned", true},
        {"password", guarded.port(), "it asks for a password", true},
        {"connected a moment ago", recent.port(), "this address connected too recently", false},
        {"full, a second time", full.raknetPort(), "no free incoming connections", true},
    };
    TransportEnd end;
    end.configuration->connectionTimeout = 15000;
    end.start();
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asked = Clock::now();
        auto refused = end.connect("127.0.0.1:" + std::to_string(c.port), "r");
        auto behind = end.connect(answering.raknetEndpoint(), "a" + std::to_string(++number));
        ASSERT_TRUE(finished(refused));
        EXPECT_LT(runtimetest::millisecondsSince(asked), 5000) << "not the 15 s time-out";
        EXPECT_EQ(connectionFailureOf(refused), "The server refused the connection: " + c.answer + " (127.0.0.1|" +
                                                    std::to_string(c.port) + ")");
        bool typed = false;
        try {
            refused.get();
        } catch (const ConnectionRefusedException&) {
            typed = true;
        } catch (...) {
        }
        EXPECT_EQ(typed, c.final);
        ASSERT_TRUE(finished(behind));
        EXPECT_EQ(connectionFailureOf(behind), "");
    }
    EXPECT_EQ(end.logger->count("Connection request failed (IPV4) retrying in IPV6."), 0);
}

}  // namespace
