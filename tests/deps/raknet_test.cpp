// RakNet: two peers on 127.0.0.1 connect and exchange reliable messages, small and split across
// datagrams; a wrong password is refused. Every wait is bounded.
#include <gtest/gtest.h>
#include <MessageIdentifiers.h>
#include <RakPeerInterface.h>
#include <RakSleep.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// Bounds one wait_for call, not a whole test: ReliableMessagesBothWays makes six such waits, so at
// worst it runs about 30 seconds.
constexpr auto kWait = std::chrono::seconds(5);

// A copy taken out of a RakNet packet, so it stays valid after the packet has gone back to its
// peer.
struct Received {
    unsigned char id = 0;
    std::string data;  // whole message, id byte included
    RakNet::RakNetGUID guid;
};

// Owns one RakNet instance from construction to destruction. Pass it by reference: a copy would
// hold the same pointer and destroy the instance a second time.
struct Peer {
    RakNet::RakPeerInterface* rak = RakNet::RakPeerInterface::GetInstance();
    ~Peer() {
        // Gives messages still queued up to 100 ms to go out before the instance is destroyed.
        rak->Shutdown(100);
        RakNet::RakPeerInterface::DestroyInstance(rak);
    }
    // The port the system picked, as the descriptors here ask for port 0. It has a meaning only
    // between Startup and Shutdown.
    unsigned short port() { return rak->GetMyBoundAddress(0).GetPort(); }
};

// Polls until a message with one of the wanted ids arrives; other messages are dropped.
std::optional<Received> wait_for(Peer& peer, std::initializer_list<unsigned char> wanted) {
    // Set once, so a stream of unwanted messages cannot stretch the wait.
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
        // Empties the queue before sleeping. Messages behind a match stay queued for the next
        // call, while those ahead of it are lost, so a test must wait for messages in the order
        // they arrive.
        for (RakNet::Packet* p = peer.rak->Receive(); p; p = peer.rak->Receive()) {
            // An empty packet gets id 0, since there is no first byte to read.
            Received r{p->length ? p->data[0] : static_cast<unsigned char>(0),
                       std::string(reinterpret_cast<const char*>(p->data), p->length), p->guid};
            peer.rak->DeallocatePacket(p);
            for (unsigned char id : wanted)
                if (r.id == id) return r;
        }
        RakSleep(2);
    }
    return std::nullopt;
}

// gtest builds a new fixture for each test, so peers, ports and a password set on the server never
// carry over.
class RakNetLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free one, so tests running at the same time do not
        // collide.
        RakNet::SocketDescriptor server_sd(0, "127.0.0.1");
        ASSERT_EQ(server.rak->Startup(4, &server_sd, 1), RakNet::RAKNET_STARTED);
        // Startup's 4 only reserves connection slots; RakNet accepts no incoming connection until
        // this limit is raised from 0.
        server.rak->SetMaximumIncomingConnections(4);
        ASSERT_NE(server.port(), 0);
        RakNet::SocketDescriptor client_sd(0, "127.0.0.1");
        ASSERT_EQ(client.rak->Startup(1, &client_sd, 1), RakNet::RAKNET_STARTED);
    }
    // Connects the client with the given password and returns the id of the answer it got.
    std::optional<unsigned char> connect(const std::string& password) {
        // An empty password is passed as "", never null.
        if (client.rak->Connect("127.0.0.1", server.port(), password.c_str(), static_cast<int>(password.size()), nullptr,
                                0, 4, 250) != RakNet::CONNECTION_ATTEMPT_STARTED)
            return std::nullopt;
        // Refusals are in the list too. Without them a refused client would sit out the whole wait
        // and report no answer instead of the reason.
        const auto answer = wait_for(client, {ID_CONNECTION_REQUEST_ACCEPTED, ID_INVALID_PASSWORD,
                                              ID_CONNECTION_ATTEMPT_FAILED, ID_NO_FREE_INCOMING_CONNECTIONS});
        if (!answer) return std::nullopt;
        // Send needs this guid as its target later on.
        server_of_client = answer->guid;
        return answer->id;
    }
    Peer server, client;
    RakNet::RakNetGUID server_of_client;
};

TEST_F(RakNetLoopback, ReliableMessagesBothWays) {
    ASSERT_EQ(connect(""), ID_CONNECTION_REQUEST_ACCEPTED);
    const auto incoming = wait_for(server, {ID_NEW_INCOMING_CONNECTION});
    ASSERT_TRUE(incoming.has_value());
    EXPECT_EQ(incoming->guid, client.rak->GetMyGUID());

    // One short message, and one larger than a datagram that travels split and is reassembled.
    for (size_t size : {size_t{16}, size_t{20000}}) {
        std::string msg(size, '\0');
        msg[0] = static_cast<char>(ID_USER_PACKET_ENUM);
        // The pattern depends on the size, so the two messages differ: byte 1 is 23 for 16 bytes
        // and 39 for 20000 (20007 modulo 256). A chunk lost or swapped in reassembly changes the
        // text.
        for (size_t i = 1; i < size; ++i) msg[i] = static_cast<char>(i * 7 + size);
        ASSERT_NE(client.rak->Send(msg.data(), static_cast<int>(msg.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                   server_of_client, false),
                  0u);
        const auto got = wait_for(server, {ID_USER_PACKET_ENUM});
        ASSERT_TRUE(got.has_value()) << size << " bytes";
        EXPECT_EQ(got->data, msg);
        EXPECT_EQ(got->guid, client.rak->GetMyGUID());

        std::string reply = got->data;
        // The reply has its own id, so the client's wait cannot take some other message for it.
        reply[0] = static_cast<char>(ID_USER_PACKET_ENUM + 1);
        server.rak->Send(reply.data(), static_cast<int>(reply.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0, got->guid,
                         false);
        const auto back = wait_for(client, {ID_USER_PACKET_ENUM + 1});
        ASSERT_TRUE(back.has_value()) << size << " bytes";
        EXPECT_EQ(back->data, reply);
    }
}

TEST_F(RakNetLoopback, WrongPasswordRefused) {
    const std::string password = "pass";
    server.rak->SetIncomingPassword(password.data(), static_cast<int>(password.size()));
    EXPECT_EQ(connect(""), ID_INVALID_PASSWORD);
    EXPECT_EQ(client.rak->NumberOfConnections(), 0u);
}

TEST_F(RakNetLoopback, NoServerMeansAttemptFails) {
    Peer gone;
    RakNet::SocketDescriptor sd(0, "127.0.0.1");
    ASSERT_EQ(gone.rak->Startup(1, &sd, 1), RakNet::RAKNET_STARTED);
    // Read before Shutdown, because the bound address goes away with the socket.
    const unsigned short dead_port = gone.port();
    gone.rak->Shutdown(0);  // the port is now closed
    // Three tries 100 ms apart fail after roughly 300 ms, far inside the five seconds wait_for
    // allows.
    ASSERT_EQ(client.rak->Connect("127.0.0.1", dead_port, "", 0, nullptr, 0, 3, 100), RakNet::CONNECTION_ATTEMPT_STARTED);
    // The accepted id is listed so that an unexpected connection fails the comparison below at
    // once rather than timing out.
    const auto answer = wait_for(client, {ID_CONNECTION_REQUEST_ACCEPTED, ID_CONNECTION_ATTEMPT_FAILED});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->id, ID_CONNECTION_ATTEMPT_FAILED);
}

}  // namespace
