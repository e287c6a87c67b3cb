/*
 * Exercises the P2P side of one client over in-memory connections: packets are dispatched by hand,
 * and the answers are read back from the bytes each connection recorded. Pack builds msgpack
 * payloads, P2PFixture::request wraps one in a system request and gathers the answer into a Reply,
 * and the tests then compare the reply with the state of the repository, the sessions and the fake
 * transport, which the fixture shares with the module. Most session tests first send request 3 to
 * create the record that later requests look up. The closing tests drive the sessions, the relay
 * connection and the connect service directly.
 */
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "../kit/connection_pair.h"
#include "../kit/fake_transport.h"
#include "foundation/Exceptions.h"
#include "foundation/Serializer.h"
#include "foundation/Utilities.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PPacketDispatcher.h"
#include "p2p/P2PRequestModule.h"
#include "p2p/P2PSessions.h"
#include "requests/TypedSystemRequest.h"
#include "transport/RelayConnection.h"

namespace {

using namespace Galewind;
using backendkit::FakeTransport;
using backendkit::MemoryConnection;
using runtimetest::waitUntil;
using Bytes = std::vector<uint8_t>;

// Each id is 16 equal bytes, so a mix-up shows at once in a dump. Payloads carry the raw bytes,
// while repository and sessions are asked with their base64 text.
const Bytes sessionIdBytes(16, 0x11);
const Bytes hostBytes(16, 0x22);
const Bytes clientBytes(16, 0x33);

// msgpack values written one after another.
struct Pack {
    // The packer keeps a reference to the buffer, so the buffer must be declared first.
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer{buffer};

    Pack& bin(const Bytes& bytes)
    {
        packer.pack_bin(static_cast<uint32_t>(bytes.size()));
        packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return *this;
    }
    template <class T>
    Pack& value(const T& v)
    {
        packer.pack(v);
        return *this;
    }
    // Nine elements must follow the array header: 0, 7, the listener pair, the client pair, the
    // session id, an empty bin, 0, the host id and the client id. A nested pair counts as one
    // element, so adding a field means raising the 9.
    Pack& pairing(const std::string& listener, const std::string& client)
    {
        packer.pack_array(9);
        value(0).value(7);
        packer.pack_array(2), value(listener).value(0);
        packer.pack_array(2), value(client).value(0);
        bin(sessionIdBytes).bin({}).value(0).bin(hostBytes).bin(clientBytes);
        return *this;
    }
    // The map header promises five entries, each a key and a value written in turn. A new entry
    // needs the count raised, or a reader would stop before it.
    Pack& session(const std::string& remote, const std::string& owning)
    {
        packer.pack_map(5);
        value("SessionId").bin(sessionIdBytes);
        value("RemotePeerId").value(5);
        value("SceneId").value("scene");
        value("RemoteSessionId").value(remote);
        value("OwningSessionId").value(owning);
        return *this;
    }
    // Four values in a row with no array around them: a one-byte bin, 2, "x" and the session map.
    Pack& createSession(const std::string& remote, const std::string& owning)
    {
        bin({1}).value(2).value("x");
        return session(remote, owning);
    }
    Pack& sessionResult(const Bytes& session, const std::string& address, const std::string& remote)
    {
        packer.pack_array(4);
        return bin(session).value(0).value(address).value(remote);
    }
    Bytes bytes() const { return Bytes(buffer.data(), buffer.data() + buffer.size()); }
};

// Several wire messages are folded into one Reply: a 137 supplies the payload, a 138 ends the
// answer and a 139 carries an error text.
struct Reply {
    uint8_t kind = 0;  // 137, 138 or 139; 0: none yet
    Bytes value;       // the 137's payload
    std::string error;

    // One value without payload: the empty reply of a handler that answers nothing.
    bool empty() const { return kind == 137 && value.empty(); }
};

// One client's P2P side: the repository, the sessions, the module's handlers and the 58 processor
// over the kit's services, a server connection "c1" and a direct peer under the host's id.
struct P2PFixture : ::testing::Test {
    P2PFixture()
    {
        // The module fetches the client's token through the lambda when it needs one. The lambda
        // captures the fixture, so it must not be called after the fixture is gone.
        module = std::make_shared<P2PRequestModule>(transport, repository, sessions, serializer, services.logger,
                                                    settings, services.requests,
                                                    [this] { return clientStop.get_token(); });
        services.requests->registerModules({module});
        services.dispatcher->addProcessor(
            std::make_shared<P2PPacketDispatcher>(repository, services.logger, serializer));
        services.registerProcessors();
        server = open("c1", "server");
        // Its id is the base64 text of hostBytes, the host named in every pairing payload, so the
        // module finds this peer as the host until a test closes it.
        peer = open(toBase64String(hostBytes), "p2p");
        repository->addConnection(server);
        repository->addConnection(peer);
        // A placeholder that request 3 replaces with the session's owning id.
        repository->setSessionId("own");
    }

    // Brings a connection through Connecting to Connected but does not register it; the caller
    // adds it to the repository when the test needs it to be found.
    std::shared_ptr<MemoryConnection> open(const std::string& id, const std::string& type)
    {
        auto connection = std::make_shared<MemoryConnection>(id, services);
        connection->setMetadata("type", type);
        connection->setConnectionState(ConnectionState::Connecting);
        connection->setConnectionState(ConnectionState::Connected);
        return connection;
    }

    // Dispatches request `type` as coming from `from` and returns its reply once there is one.
    Reply request(const std::shared_ptr<MemoryConnection>& from, uint8_t type, const Bytes& payload)
    {
        // The id goes out low byte first: request type 5 with id 1 becomes 134, 5, 1, 0, followed
        // by the payload.
        const uint16_t id = nextId++;
        Bytes message{134, type, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
        message.insert(message.end(), payload.begin(), payload.end());
        MemoryConnection* replies = from.get();
        // Drops what earlier steps left on the wire, so that only answers to this request are read
        // below.
        replies->clearWire();
        services.dispatcher->dispatchPacket(std::make_shared<Packet>(from, message));
        Reply reply;
        // A 137 alone does not end the wait, since the closing 138 or a 139 may still follow. The
        // result of the wait is ignored: with no answer at all, kind stays 0 and the caller's
        // check fails. Comparing the low byte of the id is enough while a test sends fewer than
        // 256 requests.
        waitUntil([&] {
            for (const Bytes& sent : replies->wire()) {
                if (sent.size() >= 3 && sent[1] == static_cast<uint8_t>(id) && (sent[0] == 138 || sent[0] == 139)) {
                    return true;
                }
            }
            return false;
        });
        for (const Bytes& sent : replies->wire()) {
            if (sent.size() < 3 || sent[1] != static_cast<uint8_t>(id)) continue;
            if (sent[0] == 137) {
                reply.kind = 137;
                // Skips the kind byte and the two id bytes.
                reply.value.assign(sent.begin() + 3, sent.end());
            } else if (sent[0] == 138 && reply.kind == 0) {
                // Reached only when no 137 came before. After a 137 the 138 merely marks the end,
                // and kind stays 137.
                reply.kind = 138;
            } else if (sent[0] == 139) {
                // An error overrides a 137 seen earlier, so a handler that answers and then fails
                // is reported as failed.
                reply.kind = 139;
                ibytestream stream(sent.data() + 3, static_cast<std::streamsize>(sent.size() - 3));
                reply.error = Serializer::deserialize<std::string>(stream);
            }
        }
        return reply;
    }
    // Meaningful only for a reply of kind 137; with any other kind the value is empty and there is
    // nothing to decode.
    template <class T>
    static T valueOf(const Reply& reply)
    {
        ibytestream stream(reply.value.data(), static_cast<std::streamsize>(reply.value.size()));
        return Serializer::deserialize<T>(stream);
    }
    // The record is stored under key, with the client's id as the owning one. A failed ASSERT here
    // leaves only this helper, so the calling test carries on.
    void createSession(const std::string& remote = toBase64String(hostBytes))
    {
        ASSERT_TRUE(request(server, 3, Pack().createSession(remote, toBase64String(clientBytes)).bytes()).empty());
    }
    // A missing record also gives 3, the default status, because found is dropped. A check for 3
    // therefore does not prove that the record exists; tests that care ask getSession themselves.
    int32_t status()
    {
        bool found = false;
        return sessions->getSession(key, found).status;
    }

    // Declared first because the repository's initialiser below already uses its logger.
    backendkit::Services services{false};
    std::shared_ptr<ConnectionsRepository> repository = std::make_shared<ConnectionsRepository>(services.logger);
    std::shared_ptr<P2PSessions> sessions = std::make_shared<P2PSessions>(repository);
    std::shared_ptr<Serializer> serializer = std::make_shared<Serializer>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<P2PSettings> settings = std::make_shared<P2PSettings>();
    pplx::cancellation_token_source clientStop;  // the client's: the connect of request 9 runs under it
    std::shared_ptr<P2PRequestModule> module;
    std::shared_ptr<MemoryConnection> server;
    std::shared_ptr<MemoryConnection> peer;
    const std::string key = toBase64String(sessionIdBytes);
    uint16_t nextId = 1;
};

TEST_F(P2PFixture, LocalEndpointsFollowTheSettings)
{
    struct Case {
        std::vector<std::string> addresses;
        uint32_t port;
        bool useTransport;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"10.0.0.5"}, 7777, true, {"10.0.0.5|7777"}},
        {{"10.0.0.5", "::1"}, 1, false, {"10.0.0.5|1", "::1|1"}},
        {{}, 0, true, {"192.168.1.4|6000"}},
        {{}, 0, false, {}},
    };
    for (const Case& c : cases) {
        // The module shares this settings object and reads it per request, so a change takes
        // effect without building the module again.
        settings->p2pLocalAddresses = c.addresses;
        settings->p2pLocalPort = c.port;
        settings->p2pUseTransportAddresses = c.useTransport;
        const Reply reply = request(server, 5, {});
        ASSERT_EQ(reply.kind, 137);
        EXPECT_EQ(valueOf<std::vector<std::string>>(reply), c.expected);
    }
}

TEST_F(P2PFixture, ConnectivityTestOfTheConnectingSide)
{
    struct Case {
        bool useTransport;
        std::vector<std::string> addresses;
        std::string listener;
        int32_t expected;
    };
    // With the transport switched off, a loopback listener gives -1 and another address gives 1,
    // unless local addresses are configured, which gives -1 again. With it switched on, the number
    // comes from the transport's ping.
    const Case cases[] = {
        {false, {}, "127.0.0.1|5000", -1},
        {false, {}, "192.168.1.2|5000", 1},
        {false, {"10.0.0.5"}, "192.168.1.2|5000", -1},
        {true, {}, "192.168.1.2|5000", 12},  // the transport's ping
    };
    // A listener that is not connected yet: the host's id names no connection.
    peer->close("");
    for (const Case& c : cases) {
        settings->p2pUseTransportAddresses = c.useTransport;
        settings->p2pLocalAddresses = c.addresses;
        const Reply reply = request(server, 7, Pack().pairing(c.listener, "192.168.1.3|1").bytes());
        ASSERT_EQ(reply.kind, 137) << c.listener;
        EXPECT_EQ(valueOf<int32_t>(reply), c.expected) << c.listener;
    }
    // One entry: the three cases with the transport switched off must not ping.
    EXPECT_EQ(transport->pinged, std::vector<std::string>{"192.168.1.2|5000"});

    // A connected listener answers 0 whatever the settings.
    auto again = open(toBase64String(hostBytes), "p2p");
    // The settings of the last case still hold, under which an unconnected listener would be
    // pinged. The 0 below therefore comes from the connection found under the host's id.
    repository->addConnection(again);
    EXPECT_EQ(valueOf<int32_t>(request(server, 7, Pack().pairing("127.0.0.1|5000", "x|1").bytes())), 0);
}

TEST_F(P2PFixture, ListenerOpensTheNatOnlyForAnUnconnectedClient)
{
    EXPECT_TRUE(request(server, 6, Pack().pairing("l|1", "10.1.1.1|9").bytes()).empty());
    // The hole is opened towards the client's endpoint, the second of the pairing, and not towards
    // the listener's.
    EXPECT_EQ(transport->natOpened, std::vector<std::string>{"10.1.1.1|9"});
    repository->addConnection(open(toBase64String(clientBytes), "p2p"));
    EXPECT_TRUE(request(server, 6, Pack().pairing("l|1", "10.1.1.1|9").bytes()).empty());
    // Still one entry: with the client connected, the request succeeds without touching the
    // transport.
    EXPECT_EQ(transport->natOpened.size(), 1u);
}

TEST_F(P2PFixture, SessionRecordsAndTheOwnSessionId)
{
    createSession();
    // Request 3 also makes the owning id of the session map this client's own session id, in place
    // of "own".
    EXPECT_EQ(repository->sessionId(), toBase64String(clientBytes));
    EXPECT_EQ(status(), 3);
    // Same session id with other peers: the request is refused and the first record keeps its
    // remote peer, as checked below.
    const Reply again = request(server, 3, Pack().createSession("other", "other").bytes());
    EXPECT_EQ(again.kind, 139);
    EXPECT_EQ(again.error, "An error occured on the server. Session already created.");
    bool found = false;
    EXPECT_EQ(sessions->getSession(key, found).remoteSessionId, toBase64String(hostBytes));

    // Request 4 closes the record and the peer's connection; no request 4 goes back.
    server->clearWire();
    EXPECT_TRUE(request(server, 4, Pack().bin(sessionIdBytes).bytes()).empty());
    sessions->getSession(key, found);
    EXPECT_FALSE(found);
    // The record's remote id is the id of this peer, which is how closing the session reaches the
    // connection.
    EXPECT_EQ(peer->getConnectionState().state, ConnectionState::Disconnected);
    EXPECT_TRUE(request(server, 4, Pack().bin(sessionIdBytes).bytes()).empty());  // unknown: nothing happens
}

TEST_F(P2PFixture, HostCloseHookTellsTheServerOnce)
{
    // The remote peer has to be the client of the pairing below, unlike the helper's default of
    // the host, so that request 8 and the session speak of the same peer.
    createSession(toBase64String(clientBytes));
    auto client = open(toBase64String(clientBytes), "p2p");
    repository->addConnection(client);
    // The client is connected already: status 1 and the close hook, found through the server
    // connection's own id.
    EXPECT_TRUE(request(server, 8, Pack().pairing("l|1", "c|1").bytes()).empty());
    EXPECT_EQ(status(), 1);
    server->clearWire();
    client->close("bye");
    // The second close must not produce a second request 4; the wire is expected to hold exactly
    // one message.
    client->close("again");
    ASSERT_TRUE(waitUntil([&] { return !server->wire().empty(); }));
    const std::vector<Bytes> wire = server->wire();
    ASSERT_EQ(wire.size(), 1u);
    // The two id bytes are copied from the message itself, as the test does not choose them. 0xC4
    // and 16 are the msgpack header of a 16-byte bin.
    Bytes expected{134, 4, wire[0][2], wire[0][3], 0xC4, 16};
    expected.insert(expected.end(), sessionIdBytes.begin(), sessionIdBytes.end());
    EXPECT_EQ(wire[0], expected);
    // Starts as true so that the check below proves getSession wrote false.
    bool found = true;
    sessions->getSession(key, found);
    EXPECT_FALSE(found);
}

TEST_F(P2PFixture, ClientConnectsThroughTheTransport)
{
    createSession();
    peer->close("");  // the host is not connected yet
    // The packet is built by hand because request() would wait for an answer that comes only after
    // the connect is completed below. createSession used id 1, so this one is 2.
    const uint16_t id = nextId;
    server->clearWire();
    Bytes message{134, 9, static_cast<uint8_t>(id), 0};
    const Bytes payload = Pack().pairing("10.0.0.9|4000", "c|1").bytes();
    message.insert(message.end(), payload.begin(), payload.end());
    services.dispatcher->dispatchPacket(std::make_shared<Packet>(server, message));
    // Checked without waiting: the connect is started while the packet is being dispatched.
    ASSERT_EQ(transport->connects.size(), 1u);
    EXPECT_EQ(transport->connects[0].endpoint, "10.0.0.9|4000");
    EXPECT_EQ(transport->connects[0].id, toBase64String(hostBytes));
    EXPECT_EQ(transport->connects[0].parentId, "c1");
    // Opened without a type, so the "p2p" checked at the end can only have been set by the
    // handling of request 9. The link is registered under the host's id before the transport's
    // task completes with it.
    auto link = open(toBase64String(hostBytes), "");
    repository->addConnection(link);
    transport->connects[0].completion.set(link);
    ASSERT_TRUE(waitUntil([&] { return status() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return server->wire().size() >= 2; }));
    const Bytes answer = server->wire()[0];
    // 0xC3 is msgpack's true, the whole payload of the answer.
    EXPECT_EQ(answer, (Bytes{137, static_cast<uint8_t>(id), 0, 0xC3}));
    EXPECT_EQ(link->getMetadata("type"), "p2p");
}

// The connect of request 9 ends at the connection time-out, when the peer's registration is
// dropped: the server then hears of the failure.
TEST_F(P2PFixture, ClientConnectEndsAtTheConnectionTimeout)
{
    createSession();
    peer->close("");  // the host is not connected yet
    // Set before request 9 is dispatched, so that its wait runs under the short limit.
    settings->connectionTimeout = 100;
    const uint16_t id = nextId++;
    Bytes message{134, 9, static_cast<uint8_t>(id), 0};
    const Bytes payload = Pack().pairing("10.0.0.9|4000", "c|1").bytes();
    message.insert(message.end(), payload.begin(), payload.end());
    server->clearWire();
    services.dispatcher->dispatchPacket(std::make_shared<Packet>(server, message));
    ASSERT_EQ(transport->connects.size(), 1u);
    // The test does not cancel clientStop, so a cancelled token here shows that the time-out
    // reaches the transport's attempt too.
    const pplx::cancellation_token token = transport->connects[0].token;
    ASSERT_TRUE(token.is_cancelable());
    EXPECT_TRUE(waitUntil([&] { return token.is_canceled(); }));
    EXPECT_TRUE(waitUntil([&] { return !repository->hasPendingConnection(toBase64String(hostBytes)); }));
    // The transport gives the attempt up on the cancelled token: request 9 is answered with an error.
    transport->connects[0].completion.set_exception(pplx::task_canceled());
    ASSERT_TRUE(waitUntil([&] { return !server->wire().empty(); }));
    EXPECT_EQ(server->wire()[0][0], 139);
    EXPECT_EQ(server->wire()[0][1], static_cast<uint8_t>(id));
}

TEST_F(P2PFixture, RelayNeedsItsSession)
{
    // Without a session record the request fails and registers nothing; once the record exists,
    // the same payload creates the relay.
    const Reply unknown = request(server, 12, Pack().sessionResult(sessionIdBytes, "relay", "peerX").bytes());
    EXPECT_EQ(unknown.kind, 139);
    EXPECT_EQ(unknown.error, "An error occured on the server. P2PSession not found (" + key + ")");
    EXPECT_EQ(repository->getConnection("peerX"), nullptr);

    createSession("peerX");
    EXPECT_TRUE(request(server, 12, Pack().sessionResult(sessionIdBytes, "relay", "peerX").bytes()).empty());
    auto relay = repository->getConnection("peerX");
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->typeId(), typeId<RelayConnection>());
    // The relay's parent is the session's key, not the id of the server connection it sends
    // through.
    EXPECT_EQ(relay->parentId(), key);
    EXPECT_EQ(status(), 1);

    // Request 13 forgets the entry without closing anything.
    EXPECT_TRUE(request(server, 13, Pack().value("peerX").bytes()).empty());
    EXPECT_EQ(repository->getConnection("peerX"), nullptr);
}

// Every server-driven request from a peer, direct or relayed, and every malformed payload gets the
// error reply and leaves the server connection, the session id and the sessions as they were.
TEST_F(P2PFixture, OnlyTheServerDrivesAndMalformedPayloadsChangeNothing)
{
    createSession();
    const std::string ownId = repository->sessionId();
    auto relay = std::make_shared<RelayConnection>(server, "relay", "relayed", key, serializer);
    relay->setMetadata("type", "server");  // metadata alone does not make a server
    const Bytes pairing = Pack().pairing("127.0.0.1|1", "127.0.0.1|2").bytes();
    // These payloads are well formed, so a refusal in the loop is due to the sender and not to the
    // content. The same map later supplies the truncated payloads.
    const std::map<uint8_t, Bytes> valid = {
        {3, Pack().createSession("a", "b").bytes()}, {4, Pack().bin(sessionIdBytes).bytes()},
        {5, {}},                                     {6, pairing},
        {7, pairing},                                {8, pairing},
        {9, pairing},                                {12, Pack().sessionResult(sessionIdBytes, "r", "z").bytes()},
        {13, Pack().value("c1").bytes()},
    };
    for (const auto& [type, payload] : valid) {
        const Reply fromPeer = request(peer, type, payload);
        EXPECT_EQ(fromPeer.kind, 139) << int(type);
        EXPECT_EQ(fromPeer.error, "An error occured on the server. System request " + std::to_string(type) +
                                      " is only taken from the server");
        // A relayed request's error reply goes out as 58 on the server connection.
        server->clearWire();
        Bytes message{134, type, 200, 0};
        message.insert(message.end(), payload.begin(), payload.end());
        services.dispatcher->dispatchPacket(std::make_shared<Packet>(relay, message));
        EXPECT_TRUE(waitUntil([&] {
            for (const Bytes& sent : server->wire()) {
                // The inner message starts at index 21: one byte for 58, two for the bin header,
                // 16 for the session id, and one each for two small numbers. RelayConnectionTest
                // below spells out the same layout.
                if (sent.size() > 21 && sent[0] == 58 && sent[21] == 139) return true;
            }
            return false;
        })) << int(type);
    }
    Pack hugeArray;
    // An array header that announces 4294967295 elements with none behind it; the count must not
    // be believed before the elements are read.
    hugeArray.buffer.write("\xdd\xff\xff\xff\xff", 5);
    // Request 5 is left out because its valid payload is empty, so there is nothing to truncate.
    for (uint8_t type : {3, 4, 6, 7, 8, 9, 12, 13}) {
        const Bytes wrongType = Pack().value(true).value(true).value(true).value(true).bytes();
        Bytes truncated = valid.at(type);
        // Half of the bytes cuts inside a value. For request 13 the valid payload is 0xA2, 'c',
        // '1', which leaves just the string header.
        truncated.resize(truncated.size() / 2);
        for (const Bytes& bad : {wrongType, truncated, hugeArray.bytes()}) {
            EXPECT_EQ(request(server, type, bad).kind, 139) << int(type);
        }
    }
    // A request 13 that was obeyed when a peer sent it would have removed this entry, as its
    // payload names "c1".
    EXPECT_EQ(repository->getConnection("c1"), server);
    EXPECT_EQ(repository->getConnection(toBase64String(hostBytes)), peer);
    EXPECT_EQ(repository->sessionId(), ownId);
    EXPECT_EQ(status(), 3);
    EXPECT_EQ(server->getConnectionState().state, ConnectionState::Connected);
    EXPECT_TRUE(transport->connects.empty());
}

// A relayed message is unwrapped only when the server sent it; its inner request is then handled
// as the peer's and answered through the peer's connection.
TEST_F(P2PFixture, RelayedMessagesComeOnlyFromTheServer)
{
    // The incoming form is 58, the peer's id and then the inner message directly, without the two
    // numbers that RelayConnection writes between them when sending.
    Bytes relayed = Pack().bin(hostBytes).bytes();
    relayed.insert(relayed.begin(), 58);
    const Bytes inner{134, 1, 9, 0};
    relayed.insert(relayed.end(), inner.begin(), inner.end());
    peer->clearWire();
    services.dispatcher->dispatchPacket(std::make_shared<Packet>(server, relayed));
    // The packet came from the server, yet the answer appears on the peer's wire, because the id
    // inside names that connection.
    ASSERT_TRUE(waitUntil([&] { return !peer->wire().empty(); }));
    EXPECT_EQ(peer->wire()[0][0], 139);

    peer->clearWire();
    server->clearWire();
    // The same bytes from a peer are dropped quietly: no exception and no reply on either side.
    services.dispatcher->dispatchPacket(std::make_shared<Packet>(peer, relayed));
    EXPECT_TRUE(peer->wire().empty());
    EXPECT_TRUE(server->wire().empty());

    // A peer named as str is taken too; an unknown one fails.
    Bytes unknown{58, 0xA2, 'n', 'o', 134, 1, 9, 0};
    EXPECT_THROW(services.dispatcher->dispatchPacket(std::make_shared<Packet>(server, unknown)), std::runtime_error);
}

// A request 8 whose peer never comes leaves no awaited id behind: the session's close (request 4)
// drops it, and so does the connection time-out.
TEST_F(P2PFixture, AnAwaitedPeerIsDroppedWithItsSessionAndAfterTheTimeOut)
{
    const std::string clientId = toBase64String(clientBytes);
    peer->close("");
    createSession(clientId);
    // Answered at once with an empty reply although the client is not there; the wait for it goes
    // on in the repository as a pending id.
    EXPECT_TRUE(request(server, 8, Pack().pairing("l|1", "c|1").bytes()).empty());
    EXPECT_TRUE(repository->hasPendingConnection(clientId));
    EXPECT_TRUE(request(server, 4, Pack().bin(sessionIdBytes).bytes()).empty());
    EXPECT_FALSE(repository->hasPendingConnection(clientId));
    // A peer that names the dropped id afterwards is not taken for the session.
    auto late = open(clientId, "");
    repository->addConnection(late);
    EXPECT_EQ(late->getMetadata("type"), "");

    settings->connectionTimeout = 100;
    // Closed so that the client counts as absent again; request 8 would otherwise find it
    // connected and have nothing to await.
    late->close("");
    // The same session id can be used again because request 4 removed the first record.
    createSession(clientId);
    EXPECT_TRUE(request(server, 8, Pack().pairing("l|1", "c|1").bytes()).empty());
    EXPECT_TRUE(repository->hasPendingConnection(clientId));
    EXPECT_TRUE(waitUntil([&] { return !repository->hasPendingConnection(clientId); }));
    // The time-out ends the wait without moving the session to 1, the status of a connected peer.
    EXPECT_EQ(status(), 3);
}

TEST(ConnectionsRepositoryEnd, AwaitedConnectionsFailWhenTheRepositoryGoes)
{
    backendkit::Services services{false};
    auto repository = std::make_shared<ConnectionsRepository>(services.logger);
    auto awaited = repository->addPendingConnection("never");
    // Cancelling an id that nobody awaits returns false and leaves the wait for "never" alone.
    EXPECT_FALSE(repository->cancelPendingConnection("other", "x"));
    // Destroying the repository must complete the open task with an exception, or whoever waits on
    // it would hang.
    repository.reset();
    ASSERT_TRUE(waitUntil([&] { return awaited.is_done(); }));
    EXPECT_THROW(awaited.get(), ObjectDeletedException);
}

// A request sent to a relayed peer ends when the relay does: when the server ends it (request
// 13) and when the server link closes.
TEST_F(P2PFixture, ARelayedRequestEndsWithTheRelay)
{
    createSession("peerX");
    const std::string closedBefore = "The connection closed before the system request completed: ";
    // The order matters: the second ending closes the server connection that every round needs for
    // request 12. The first keeps the session record, so the second round can create the relay
    // again.
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"request 13", [&] { EXPECT_TRUE(request(server, 13, Pack().value("peerX").bytes()).empty()); }},
        {"server link closed", [&] { server->close("down"); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(request(server, 12, Pack().sessionResult(sessionIdBytes, "relay", "peerX").bytes()).empty());
        // Holding the relay here keeps the object alive through end(), so the request must fail
        // because the relay was closed and not because it was destroyed.
        auto relay = repository->getConnection("peerX");
        ASSERT_NE(relay, nullptr);
        auto pending = services.requests->sendSystemRequest(relay, 1, StreamWriter(), 0,
                                                            pplx::cancellation_token::none());
        EXPECT_FALSE(pending.is_done());
        end();
        ASSERT_TRUE(waitUntil([&] { return pending.is_done(); }, std::chrono::milliseconds(1000)));
        try {
            pending.get();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& failure) {
            // rfind with start position 0 can match only at the beginning, so this tests for the
            // prefix and leaves the rest of the text open.
            EXPECT_EQ(std::string(failure.what()).rfind(closedBefore, 0), 0u) << failure.what();
        }
        EXPECT_EQ(repository->getConnection("peerX"), nullptr);
        EXPECT_EQ(services.requests->pendingRequestCount(), 0u);
    }
}

TEST(P2PSessionsTest, RecordsAndSubscriptions)
{
    backendkit::Services services{false};
    auto repository = std::make_shared<ConnectionsRepository>(services.logger);
    P2PSessions sessions(repository);
    P2PSession session;
    session.remoteSessionId = "peer";
    // Differs from the default 3 and from the 9 of the refused duplicate, so the check below shows
    // which record was kept.
    session.status = 7;
    sessions.createSession("k", session);
    P2PSession other;
    other.status = 9;
    EXPECT_THROW(sessions.createSession("k", other), std::runtime_error);
    bool found = false;
    EXPECT_EQ(sessions.getSession("k", found).status, 7);
    EXPECT_TRUE(found);
    // An unknown key gives a default record, with status 3 and no remote id, and not an exception;
    // found is what tells the two apart.
    const P2PSession absent = sessions.getSession("none", found);
    EXPECT_FALSE(found);
    EXPECT_EQ(absent.status, 3);
    EXPECT_TRUE(absent.remoteSessionId.empty());

    Event<std::string> closed;
    int calls = 0;
    EXPECT_TRUE(sessions.setCloseSubscription("k", closed.subscribe([&](std::string) { ++calls; })));
    // A session holds one close subscription. The second is refused and let go, so its += 10 does
    // not run and calls ends at 1.
    EXPECT_FALSE(sessions.setCloseSubscription("k", closed.subscribe([&](std::string) { calls += 10; })));
    EXPECT_FALSE(sessions.setCloseSubscription("none", closed.subscribe([&](std::string) {})));
    closed("x");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(sessions.updateSessionState("none", 1));
    // No registered peer: false, and the record is gone anyway (with its subscription).
    EXPECT_FALSE(sessions.closeSession("k"));
    sessions.getSession("k", found);
    EXPECT_FALSE(found);
    // The record took its subscription with it, so this event no longer reaches the callback.
    closed("y");
    EXPECT_EQ(calls, 1);
}

TEST(RelayConnectionTest, WritesTheRelayHeader)
{
    backendkit::Services services{false};
    auto server = std::make_shared<MemoryConnection>("c1", services);
    server->setConnectionState(ConnectionState::Connecting);
    server->setConnectionState(ConnectionState::Connected);
    auto serializer = std::make_shared<Serializer>();
    // The relay takes the session id as base64 text and writes it out again as the 16 raw bytes
    // expected below.
    RelayConnection relay(server, "addr", "peer", base64UrlEncode(sessionIdBytes), serializer);
    relay.send([](obytestream& stream) { stream << uint8_t{134} << uint8_t{1}; }, 0, 1, 3, SendMetadata());
    relay.send([](obytestream& stream) { stream << uint8_t{7}; }, 0, 200, 3, SendMetadata());
    Bytes first{58, 0xC4, 16};
    first.insert(first.end(), sessionIdBytes.begin(), sessionIdBytes.end());
    Bytes second = first;
    first.insert(first.end(), {1, 3, 134, 1});
    // 200 does not fit msgpack's one-byte form, which ends at 127, so it takes the marker 0xCC and
    // a second byte; the 1 in the first message needs only one.
    second.insert(second.end(), {0xCC, 200, 3, 7});
    EXPECT_EQ(server->wire(), (std::vector<Bytes>{first, second}));

    EXPECT_EQ(relay.getConnectionState().state, ConnectionState::Connected);
    // Closing a relay must leave the server connection open, since others may use it. The other
    // way round, closing the server ends the relay.
    relay.close("x");
    EXPECT_EQ(server->getConnectionState().state, ConnectionState::Connected);
    server->close("down");
    EXPECT_EQ(relay.getConnectionState().state, ConnectionState::Disconnected);
    EXPECT_THROW(relay.setAccountInfo("a", "b"), std::runtime_error);
    EXPECT_THROW(relay.setConnectionState(ConnectionState::Connected), std::runtime_error);

    // Without the serializer only the id goes out: no header, no message.
    serializer.reset();
    server->clearWire();
    // The server connection is closed by now, but the in-memory one still records what is sent.
    relay.send([](obytestream& stream) { stream << uint8_t{7}; }, 0, 1, 3, SendMetadata());
    EXPECT_EQ(server->wire(), (std::vector<Bytes>{{58}}));
}

TEST_F(P2PFixture, ServiceConnectNeedsAServerAndARegisteredPeer)
{
    auto service = std::make_shared<P2PService>(repository, services.requests, transport, serializer);
    EXPECT_THROW(service->connect(nullptr, "t", pplx::cancellation_token::none()).get(), std::runtime_error);
    server->clearWire();
    auto connected = service->connect(server, "tok", pplx::cancellation_token::none());
    // connect() has sent its request by the time it returns, so the wire can be read without
    // waiting.
    ASSERT_EQ(server->wire().size(), 1u);
    const Bytes sent = server->wire()[0];
    EXPECT_EQ(sent[1], 3);
    // The payload starts after four bytes, namely the kind, the type and the two id bytes, and is
    // the token as a single string.
    EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()), Pack().value("tok").bytes());
    Bytes reply{137, sent[2], sent[3]};
    // The answer itself is valid, but no connection is registered under "nobody", so the lookup
    // after it is what fails.
    const Bytes result = Pack().sessionResult(sessionIdBytes, "a", "nobody").bytes();
    reply.insert(reply.end(), result.begin(), result.end());
    services.dispatcher->dispatchPacket(std::make_shared<Packet>(server, reply));
    try {
        connected.get();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Failed to get P2P connection for peer nobody");
    }
}

}  // namespace
