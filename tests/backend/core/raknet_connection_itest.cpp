// RakNetConnection between two RakNet peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <MessageIdentifiers.h>
#include <RakPeerInterface.h>

#include "../kit/connection_pair.h"
#include "raknet/RakNetConnection.h"
#include "runtime_test_helpers.h"

namespace {

using namespace Galewind;
using Bytes = std::vector<uint8_t>;

std::shared_ptr<RakNet::RakPeerInterface> makePeer(unsigned short connections)
{
    std::shared_ptr<RakNet::RakPeerInterface> peer(RakNet::RakPeerInterface::GetInstance(),
                                                   [](RakNet::RakPeerInterface* p) {
                                                       // Gives RakNet up to 100 ms to send what is still
                                                       // pending, such as the disconnect notice, before the
                                                       // instance is destroyed.
                                                       p->Shutdown(100);
                                                       RakNet::RakPeerInterface::DestroyInstance(p);
                                                   });
    // Port 0 lets the system pick a free port, so tests do not collide. The port is read back from
    // the peer when it is needed.
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    EXPECT_EQ(peer->Startup(connections, &socket, 1), RakNet::RAKNET_STARTED);
    peer->SetMaximumIncomingConnections(connections);
    return peer;
}

// A client peer connected to a server peer; the connection object is the client's link to the server.
struct RakNetFixture : ::testing::Test {
    void SetUp() override
    {
        const unsigned short port = server->GetMyBoundAddress(0).GetPort();
        // This only starts the attempt. The outcome arrives later as a packet, so the client has
        // to be polled for it.
        ASSERT_EQ(client->Connect("127.0.0.1", port, "", 0), RakNet::CONNECTION_ATTEMPT_STARTED);
        RakNet::RakNetGUID serverGuid;
        ASSERT_TRUE(runtimetest::waitUntil([&] {
            // The loop step frees each packet before it fetches the next. Returning skips that
            // step, so the matching packet is freed by hand, after its GUID has been copied.
            for (RakNet::Packet* p = client->Receive(); p; client->DeallocatePacket(p), p = client->Receive()) {
                if (p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED) {
                    serverGuid = p->guid;
                    client->DeallocatePacket(p);
                    return true;
                }
            }
            return false;
        }));
        // "server-link" is the connection's id and also the name under which its encryption key is
        // looked up.
        connection = std::make_shared<RakNetConnection>(serverGuid.g, serverGuid.systemIndex, "server-link", "",
                                                        client, services.logger, services.scope,
                                                        services.connectionServices());
        connection->setConnectionState(ConnectionState::Connecting);
        connection->setConnectionState(ConnectionState::Connected);
    }
    // The next user message the server receives.
    Bytes serverReceives()
    {
        // Stays empty when no user message arrives before the wait gives up, so a missing message
        // shows as a failed comparison.
        Bytes got;
        runtimetest::waitUntil([&] {
            for (RakNet::Packet* p = server->Receive(); p; server->DeallocatePacket(p), p = server->Receive()) {
                // Lower ids are RakNet's own notices and are skipped. The ids used here, 150 for a
                // plain message and 135 for a sealed one, are both in the user range.
                if (p->data[0] >= ID_USER_PACKET_ENUM) {
                    got.assign(p->data, p->data + p->length);
                    server->DeallocatePacket(p);
                    return true;
                }
            }
            return false;
        });
        return got;
    }

    backendkit::Services services{true};
    std::shared_ptr<RakNet::RakPeerInterface> server = makePeer(4);
    std::shared_ptr<RakNet::RakPeerInterface> client = makePeer(1);
    std::shared_ptr<RakNetConnection> connection;
};

const Bytes message = {150, 1, 2, 3, 4, 5};

void sendMessage(IConnection& connection, int channel = 0)
{
    connection.send([](obytestream& stream) { stream << message; }, channel, PacketPriority::High,
                    PacketReliability::ReliableOrdered, SendMetadata());
}

TEST_F(RakNetFixture, P2pSendsTheWritersBytesAndServerLinksSendThemSealed)
{
    connection->setMetadata("type", "p2p");
    sendMessage(*connection, 17);  // channel 1
    EXPECT_EQ(serverReceives(), message);

    // The type is read at each send, so the same link switches from plain to sealed without being
    // set up again.
    connection->setMetadata("type", "server");
    services.addKey("server-link", Bytes(32, 7));
    sendMessage(*connection);
    const Bytes sealed = serverReceives();
    // The id, the nonce, six message bytes and the tag: 31 in all. It is an assertion because the
    // offsets below rely on it.
    ASSERT_EQ(sealed.size(), 1u + 12 + message.size() + 12);
    EXPECT_EQ(sealed[0], 135);
    obytestream plain;
    // Opens the message by hand: the nonce is at 1 to 12, and the ciphertext with its tag starts
    // at 13.
    services.cipher->decrypt(sealed.data() + 13, sealed.size() - 13, sealed.data() + 1, 12, plain, "server-link");
    EXPECT_EQ(plain.bytes(), message);
    EXPECT_NE(connection->ipAddress().find("127.0.0.1:"), std::string::npos);
    EXPECT_GE(connection->ping(), 0);
}

TEST_F(RakNetFixture, TimeOutsWithinThirtyTwoBitsReachRakNet)
{
    // 4294967296 is 2^32, one more than 32 bits hold. The refusal surfaces when the task's result
    // is fetched.
    EXPECT_THROW(connection->setTimeout(4294967296ll, false, pplx::cancellation_token::none()).get(),
                 std::runtime_error);
    EXPECT_THROW(connection->setTimeout(-1, false, pplx::cancellation_token::none()).get(), std::runtime_error);
    EXPECT_EQ(services.logger->count("timeout value doesn't fit in RakNet::TimeMS"), 2);
    for (const auto& line : services.logger->lines()) {
        if (line.message.rfind("timeout value", 0) == 0) {
            EXPECT_EQ(line.category, "RakNetConnection::setTimeout");  // the RakNet connection names itself
        }
    }
    // The largest value that fits is accepted. It is then read back from RakNet itself, and the
    // metadata keeps it as decimal text.
    connection->setTimeout(4294967295ll, false, pplx::cancellation_token::none()).get();
    const RakNet::SystemAddress address = client->GetSystemAddressFromGuid(RakNet::RakNetGUID(connection->guid()));
    EXPECT_EQ(client->GetTimeoutTime(address), 4294967295u);
    EXPECT_EQ(connection->getMetadata("timeout"), "4294967295");
}

TEST_F(RakNetFixture, CloseMovesThroughDisconnectingOnceAndAGonePeerRefuses)
{
    std::vector<int> states;
    bool completed = false;
    connection->getConnectionStateChangedObservable().subscribe(
        [&](ConnectionState state) { states.push_back(state.state); }, {}, [&] { completed = true; });
    int closes = 0;
    auto subscription = connection->onClose.subscribe([&](std::string reason) {
        EXPECT_EQ(reason, "bye");
        ++closes;
    });
    connection->close("bye");
    connection->close("again");
    // The second close reports no further state: the link went through 3 to the final 0 once. Both
    // calls are logged, but the first reason is the one that stays.
    EXPECT_EQ(states, (std::vector<int>{3, 0}));
    EXPECT_TRUE(completed);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(services.logger->count("Closing connection "), 2);
    EXPECT_EQ(connection->getConnectionState().reason, "bye");

    // Drops the fixture's reference, after which the peer is gone although the connection object
    // lives on. Sending then throws, while the address and the ping fall back to "" and -1.
    client.reset();
    // Plain sending needs no key. None was added in this test, so a missing key cannot be what
    // makes the send fail.
    connection->setMetadata("type", "p2p");
    EXPECT_THROW(sendMessage(*connection), ObjectDeletedException);
    EXPECT_EQ(connection->ipAddress(), "");
    EXPECT_EQ(connection->ping(), -1);
}

TEST_F(RakNetFixture, SerializerSetUpIsClaimedOnceAcrossThreads)
{
    std::atomic<int> claims{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The threads race for one claim and exactly one of them may get true. The counter is
        // atomic because they add to it concurrently.
        threads.emplace_back([&] { claims += connection->claimSerializerSetup() ? 1 : 0; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(claims, 1);
    EXPECT_FALSE(connection->claimSerializerSetup());
}

TEST(ConnectionMetadata, MissingKeysAddAndSet)
{
    backendkit::Services services;
    backendkit::MemoryConnection connection("c", services);
    EXPECT_EQ(connection.getMetadata("absent"), "");
    EXPECT_TRUE(connection.getAllMetadata().empty());
    connection.setMetadata("type", "server");
    // Adding fills in missing keys and keeps present ones, so "type" stays "server" while "other"
    // is new. Setting overwrites.
    connection.addMetadata({{"type", "p2p"}, {"other", "x"}});
    EXPECT_EQ(connection.getMetadata("type"), "server");
    EXPECT_EQ(connection.getMetadata("other"), "x");
    connection.setMetadata("type", "p2p");
    EXPECT_EQ(connection.getMetadata("type"), "p2p");
    // Not connected: the time-out only logs.
    connection.setConnectionState(ConnectionState::Connecting);
    connection.setTimeout(100, true, pplx::cancellation_token::none()).get();
    EXPECT_EQ(services.logger->count("Failed to set timeout because connection is not established"), 1);
    // Still -1, so the 100 was not applied. The task itself completes without an exception.
    EXPECT_EQ(connection.appliedTimeout(), -1);
}

}  // namespace
