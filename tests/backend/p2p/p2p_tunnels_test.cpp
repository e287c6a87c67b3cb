// Tunnels between the two ends of the kit's in-memory pair: end a opens tunnels (the client), end
// b hosts the tunnel server, a UDP echo on 127.0.0.1. Requests 11 and 10 and message 59 run
// through each end's real request processor, module and packet dispatcher.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "../kit/connection_pair.h"
#include "../kit/fake_transport.h"
#include "../kit/udp_echo.h"
#include "foundation/Serializer.h"
#include "p2p/P2PPacketDispatcher.h"
#include "p2p/P2PRequestModule.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "transport/ConnectionsRepository.h"
#include "transport/RequestContext.h"

namespace {

using namespace Galewind;
using backendkit::Datagram;
using backendkit::UdpEcho;
using backendkit::UdpSocket;
using runtimetest::waitUntil;
using Bytes = std::vector<uint8_t>;

const char* const tooManyTunnels = "Unable to create tunnel handle : Too many tunnels opened between the peers.";

// One end's tunnel side: its repository (holding its connection to the other end), its tunnels, the
// module's handlers and the 58/59 processor.
struct TunnelEnd {
    TunnelEnd(backendkit::ConnectionPair::End& end, uint16_t serverPort, bool withModule, bool logging)
        : repository(std::make_shared<ConnectionsRepository>(end.services.logger)),
          tunnels(std::make_shared<P2PTunnels>(end.services.requests, repository, end.services.logger,
                                               TunnelSettings{serverPort, 0, false, logging})),
          connection(end.connection)
    {
        repository->addConnection(end.connection);
        if (withModule) {
            auto module = std::make_shared<P2PRequestModule>(
                std::make_shared<backendkit::FakeTransport>(), repository, std::make_shared<P2PSessions>(repository),
                serializer, end.services.logger, std::make_shared<P2PSettings>(), end.services.requests,
                [] { return pplx::cancellation_token::none(); }, tunnels);
            end.services.requests->registerModules({module});
        }
        end.services.dispatcher->addProcessor(
            std::make_shared<P2PPacketDispatcher>(repository, end.services.logger, serializer, tunnels));
    }

    std::shared_ptr<Serializer> serializer = std::make_shared<Serializer>();
    std::shared_ptr<ConnectionsRepository> repository;
    std::shared_ptr<P2PTunnels> tunnels;
    std::shared_ptr<IConnection> connection;
};

// a opens, b hosts "S". With `scripted`, b answers request 11 with those bytes instead of its module.
struct TunnelLink {
    explicit TunnelLink(bool scripted = false, bool logging = false)
        : client(pair.a, 0, true, logging), host(pair.b, echo.port(), !scripted, logging)
    {
        if (scripted) {
            pair.b.services.requests->addSystemRequestHandler(11, [this](std::shared_ptr<RequestContext> context) {
                const Bytes bytes = answer;
                context->send([bytes](obytestream& stream) { stream << bytes; });
                return pplx::task_from_result();
            });
        }
        pair.start();
        server = host.tunnels->addServer("S", host.tunnels);
    }
    // The module's handlers hold the repository, which holds the connection, which holds the
    // request processor and so the handlers: the repositories let go of their connections.
    ~TunnelLink()
    {
        pair.a.receiver->stop();
        pair.b.receiver->stop();
        for (TunnelEnd* end : {&client, &host}) {
            end->repository->removeConnection(end->connection, "");
        }
    }
    std::shared_ptr<P2PTunnel> open() { return client.tunnels->openTunnel("to-b", "S", none).get(); }
    // b's host-side ends, by handle, for a's connection.
    std::set<int> hostHandles()
    {
        std::set<int> handles;
        for (const auto& entry : host.tunnels->list()) {
            handles.insert(entry.handle);
        }
        return handles;
    }

    const pplx::cancellation_token none = pplx::cancellation_token::none();
    UdpEcho echo;
    UdpSocket player;
    backendkit::ConnectionPair pair{false, "p2p"};
    TunnelEnd client;
    TunnelEnd host;
    Bytes answer;  // the scripted answer to request 11
    std::shared_ptr<P2PTunnel> server;
};

TEST(Tunnels, ADatagramCrossesBothWaysAndRepliesGoToTheLatestSender)
{
    TunnelLink link;
    auto tunnel = link.open();
    EXPECT_EQ(tunnel->address, "127.0.0.1");
    EXPECT_EQ(tunnel->serverId, "S");
    EXPECT_EQ(link.player.roundTrip(tunnel->port, {1, 2, 3}), (Datagram{1, 2, 3}));
    // Another local program takes the tunnel's replies over.
    UdpSocket second;
    EXPECT_EQ(second.roundTrip(tunnel->port, {4}), (Datagram{4}));
    EXPECT_FALSE(link.player.receive(std::chrono::milliseconds(100)));
    EXPECT_EQ(link.hostHandles(), (std::set<int>{0}));
}

TEST(Tunnels, HandlesOfAPeerRunFrom0To254AndAFreedOneIsGivenAgain)
{
    TunnelLink link;
    auto& host = *link.host.tunnels;
    for (int i = 0; i < 255; ++i) {
        ASSERT_EQ(host.createServerHandle("S", "p1"), i);
    }
    try {
        host.createServerHandle("S", "p1");
        ADD_FAILURE() << "a 256th handle";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), tooManyTunnels);
    }
    EXPECT_EQ(host.createServerHandle("S", "p2"), 0);  // other peers' handles do not count
    host.destroyServerHandle(100, "p1");
    EXPECT_EQ(host.createServerHandle("S", "p1"), 100);
    try {
        host.createServerHandle("T", "p1");
        ADD_FAILURE() << "a handle for a server that is not registered";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The server does not exist");
    }
}

// The host's answer to request 11 read by the opening side. An endpoint without ':' and port
// fails naming the endpoint instead of being read past its end.
TEST(Tunnels, TheOpeningSideReadsTheHostsAnswer)
{
    struct Case {
        const char* name;
        Bytes answer;
        std::string address;  // of the tunnel; empty: the opening fails
        uint16_t port;
        std::string failure;
    };
    auto text = [](const std::string& value) {
        Bytes bytes{static_cast<uint8_t>(0xa0 | value.size())};
        bytes.insert(bytes.end(), value.begin(), value.end());
        return bytes;
    };
    auto result = [&](const std::string& endpoint) {
        Bytes bytes{0x93, 0xc2};
        const Bytes t = text(endpoint);
        bytes.insert(bytes.end(), t.begin(), t.end());
        bytes.push_back(0);
        return bytes;
    };
    const Case cases[] = {
        {"direct endpoint", result("10.0.0.1:7000"), "10.0.0.1", 7000, ""},
        {"no port", result("localhost"), "", 0, "localhost"},
        {"empty endpoint", Bytes{0x90}, "", 0, "Invalid tunnel endpoint"},  // [] reads useTunnel false
        {"port not a number", result("host:abc"), "", 0, "invalid stoi argument"},
        {"port above 16 bits", result("host:70000"), "", 0, "stoi argument out of range"},
        {"port above int", result("host:99999999999"), "", 0, "stoi argument out of range"},
        {"not an array", Bytes{0xc3}, "", 0, "bad_cast"},
        {"a text for the flag", Bytes{0x91, 0xa1, 'x'}, "", 0, "bad_cast"},
        {"a tunnel on handle 0", Bytes{0x91, 0xc3}, "127.0.0.1", 0, ""},
    };
    TunnelLink link(true);
    std::shared_ptr<P2PTunnel> tunnel;  // kept: its release would close a local end
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.answer = c.answer;
        try {
            tunnel = link.open();
            EXPECT_EQ(tunnel->address, c.address);
            if (c.port != 0) {
                EXPECT_EQ(tunnel->port, c.port);
            }
            EXPECT_TRUE(c.failure.empty());
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.address.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
        }
    }
    // Only the last case opened a local end.
    const auto ends = link.client.tunnels->list();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].hostSide);
    EXPECT_THROW(link.client.tunnels->openTunnel("nobody", "S", link.none), std::runtime_error);
}

// Message 59 that cannot be placed: from a packet without connection, without its handle byte, or
// for a handle that is not open. None reaches the server, none throws, and the tunnel goes on.
TEST(Tunnels, DatagramsThatCannotBePlacedAreDropped)
{
    TunnelLink link;
    auto tunnel = link.open();
    ASSERT_EQ(link.player.roundTrip(tunnel->port, {1}), (Datagram{1}));
    auto& dispatcher = *link.pair.b.services.dispatcher;
    EXPECT_NO_THROW(dispatcher.dispatchPacket(std::make_shared<Packet>(nullptr, Bytes{59, 0, 2, 2})));
    for (const Bytes& message : {Bytes{59}, Bytes{59, 9, 3, 3}}) {
        EXPECT_NO_THROW(dispatcher.dispatchPacket(std::make_shared<Packet>(link.pair.b.connection, message)));
    }
    EXPECT_NO_THROW(dispatcher.dispatchPacket(std::make_shared<Packet>(link.pair.b.connection, Bytes{59, 0, 5})));
    ASSERT_TRUE(waitUntil([&] { return link.echo.received().size() == 2; }));
    EXPECT_EQ(link.echo.received()[1], (Datagram{5}));
}

// Releasing either side's tunnel tells the other end (request 10), which closes its end; the
// server's registration stays.
TEST(Tunnels, ReleasesCloseTheOtherEnd)
{
    TunnelLink link;
    auto first = link.open();
    auto second = link.open();
    EXPECT_EQ(link.hostHandles(), (std::set<int>{0, 1}));
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return link.hostHandles() == std::set<int>{1}; }));
    link.server.reset();
    EXPECT_TRUE(link.hostHandles().empty());
    ASSERT_TRUE(waitUntil([&] { return link.client.tunnels->list().empty(); }));
    EXPECT_FALSE(link.player.roundTrip(second->port, {1}, std::chrono::milliseconds(200)));
    auto later = link.open();
    EXPECT_EQ(link.player.roundTrip(later->port, {2}), (Datagram{2}));
}

// With logging on, each side traces what it sends and forwards, the datagram in upper-case hex.
TEST(Tunnels, LoggingTracesEveryDatagram)
{
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging);
        TunnelLink link(false, logging);
        auto tunnel = link.open();
        ASSERT_EQ(link.player.roundTrip(tunnel->port, {0xab, 0x01}), (Datagram{0xab, 0x01}));
        std::vector<std::string> traced;
        for (const auto* end : {&link.pair.a, &link.pair.b}) {
            for (const auto& line : end->services.logger->lines()) {
                if (line.category == "p2p.tunnel") {
                    EXPECT_EQ(line.level, LogLevel::Trace);
                    EXPECT_EQ(line.data, "AB01");
                    traced.push_back(line.message);
                }
            }
        }
        if (!logging) {
            EXPECT_TRUE(traced.empty());
            continue;
        }
        // a sends and forwards the echo to the player; b forwards to the echo and sends its answer.
        EXPECT_EQ(traced, (std::vector<std::string>{
                              "Sending data through tunnel to peer to-b",
                              "Received data from to-b, forwarding to 127.0.0.1|" + std::to_string(link.player.port()),
                              "Received data from to-a, forwarding to 127.0.0.1|" + std::to_string(link.echo.port()),
                              "Sending data through tunnel to peer to-a",
                          }));
    }
}

}  // namespace
