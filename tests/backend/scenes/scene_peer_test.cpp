// Peer-to-peer peers of a scene: joining once per connection, the announcements on the
// dispatcher, sends to a listed peer, and a peer's leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../kit/scene_kit.h"
#include "foundation/Exceptions.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "scenes/P2PScenePeer.h"
#include "transport/ConnectionsRepository.h"

namespace {

using namespace backendkit;
using namespace Galewind;

P2PConnectToSceneMessage joinMessage(uint8_t handle)
{
    P2PConnectToSceneMessage message;
    message.sceneId = "scene:/cluster/acc/app/lobby";
    message.sceneHandle = handle;
    message.routes = {{"move", 21, {}}, {"move", 99, {}}, {"chat", 22, {}}};
    return message;
}

struct PeerEvents {
    std::vector<std::string> lines;
    Subscription joined;
    Subscription left;
    void watch(Scene& scene)
    {
        joined = scene.peerConnected().subscribe(
            [this](std::shared_ptr<IP2PScenePeer> peer) { lines.push_back("joined " + peer->id()); });
        left = scene.peerDisconnected().subscribe([this](std::shared_ptr<IP2PScenePeer> peer, std::string reason) {
            lines.push_back("left " + peer->id() + " " + reason);
        });
    }
};

TEST(ScenePeers, OnePeerPerConnectionAnnouncedOnlyWhenTheDispatcherRuns)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    PeerLink link(f.pair, "peer-1");
    PeerEvents events;
    events.watch(*f.scene);
    auto first = f.scene->addConnectedPeer(link.near, nullptr, joinMessage(150));
    auto second = f.scene->addConnectedPeer(link.near, nullptr, joinMessage(160));
    EXPECT_EQ(first, second);
    ASSERT_EQ(f.scene->connectedPeers().size(), 1u);
    EXPECT_EQ(f.scene->connectedPeerIds(), std::vector<std::string>{"peer-1"});
    EXPECT_EQ(first->id(), "peer-1");
    EXPECT_EQ(first->handle(), 150);
    EXPECT_EQ(first->sceneId(), "lobby");
    EXPECT_EQ(first->routes().size(), 2u);
    EXPECT_EQ(first->routes().at("move")->handle(), 21);  // a repeated name keeps the first
    EXPECT_EQ(first->routes().at("move")->filter(), MessageOriginFilter::Peer);
    EXPECT_FALSE(std::static_pointer_cast<P2PScenePeer>(first)->isRelayed());
    f.scene->notifyPeerConnected("peer-1");
    f.scene->notifyPeerConnected("nobody");
    f.scene->removeConnectedPeer("nobody", "why");
    EXPECT_TRUE(events.lines.empty());
    f.pair.a.services.actions->update(std::chrono::milliseconds(20));
    EXPECT_EQ(events.lines, std::vector<std::string>{"joined peer-1"});
    EXPECT_THROW(P2PScenePeer(f.scene, nullptr, nullptr, nullptr, joinMessage(150)), std::runtime_error);
    f.scene->removeConnectedPeer("peer-1", "left");
    EXPECT_TRUE(f.scene->connectedPeerIds().empty());
    EXPECT_EQ(f.scene->connectedPeer("peer-1"), nullptr);
}

TEST(ScenePeers, SendsToListedPeersOnTheirHandles)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    ConnectionResult result;
    result.sceneHandle = 142;
    f.connectWith(result);
    PeerLink link(f.pair, "peer-1");
    auto peer = f.scene->addConnectedPeer(link.near, nullptr, joinMessage(150));
    peer->send("chat", [](obytestream& stream) { stream << uint8_t{7}; }, PacketPriority::Medium,
               PacketReliability::ReliableOrdered, "");
    f.scene->send(PeerFilter(PeerFilter::AllPeers{}), "move", {});
    ASSERT_EQ(link.near->wire().size(), 2u);
    EXPECT_EQ(link.near->wire()[0], (std::vector<uint8_t>{150, 22, 0, 7}));
    EXPECT_EQ(link.near->wire()[1], (std::vector<uint8_t>{150, 21, 0}));
    // A listed peer before a missing one is sent to; the call then fails.
    try {
        f.scene->send(PeerFilter(std::vector<std::string>{"peer-1", "peer-2"}), "chat", {});
        ADD_FAILURE() << "sent to a missing peer";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Peer not found");
    }
    EXPECT_EQ(link.near->wire().size(), 3u);
    EXPECT_TRUE(f.host->sent().empty());
}

TEST(ScenePeers, DisconnectLeavesThePeersThenTellsThePeer)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    PeerLink link(f.pair, "peer-1");
    PeerEvents events;
    events.watch(*f.scene);
    auto peer = f.scene->addConnectedPeer(link.near, nullptr, joinMessage(150));
    pplx::task<void> leaving = peer->disconnect(pplx::cancellation_token::none());
    EXPECT_TRUE(f.scene->connectedPeers().empty());  // removed before the request
    ASSERT_TRUE(f.pumpUntil([&] { return leaving.is_done(); }));
    leaving.get();
    f.pair.a.services.actions->update(std::chrono::milliseconds(20));
    EXPECT_EQ(events.lines, std::vector<std::string>{"left peer-1 disconnected?requestedBy=localPeer"});
    auto leaves = f.serverSide.leaves();
    ASSERT_EQ(leaves.size(), 1u);
    P2PDisconnectFromSceneMessage recorded;
    {
        ibytestream stream(leaves[0].data(), static_cast<std::streamsize>(leaves[0].size()));
        recorded = Serializer::deserialize<P2PDisconnectFromSceneMessage>(stream);
    }
    EXPECT_EQ(recorded.sceneId, "scene:/cluster/acc/app/lobby");
    EXPECT_EQ(recorded.reason, "disconnected?requestedBy=localPeer");
}

TEST(ScenePeers, ASceneDisconnectionTakesItsPeersDownFirst)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    pplx::task<void> connecting = f.scene->connect();
    ASSERT_TRUE(f.pumpUntil([&] { return connecting.is_done(); }));
    PeerLink link(f.pair, "peer-1");
    f.scene->addConnectedPeer(link.near, nullptr, joinMessage(150));
    pplx::task<void> leaving = f.scene->disconnect();
    ASSERT_TRUE(f.pumpUntil([&] { return leaving.is_done(); }));
    leaving.get();
    auto leaves = f.serverSide.leaves();
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_GT(leaves[0].size(), 1u);                     // the peer's leave first
    EXPECT_EQ(leaves[1], std::vector<uint8_t>{142});     // then the scene's, with its handle
    EXPECT_TRUE(f.scene->connectedPeers().empty());
}

TEST(ScenePeers, ALostPeerConnectionRemovesThePeerWithItsReason)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    PeerLink link(f.pair, "peer-1");
    PeerEvents events;
    events.watch(*f.scene);
    f.scene->addConnectedPeer(link.near, nullptr, joinMessage(150));
    link.near->setConnectionState({ConnectionState::Disconnected, "timeout after 10 s"});
    EXPECT_TRUE(f.scene->connectedPeers().empty());
    f.pair.a.services.actions->update(std::chrono::milliseconds(20));
    EXPECT_EQ(events.lines, std::vector<std::string>{"left peer-1 timeout after 10 s"});
}

// A peer's tunnel server is named after the scene: "X" on the scene "lobby" asks the peer for
// "lobby.X" (request 11); the outcome comes on the scene's dispatcher; without the scene the
// opening fails.
TEST(ScenePeers, ATunnelIsAskedForUnderTheScenesId)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    PeerLink link(f.pair, "peer-1");
    auto repository = std::make_shared<ConnectionsRepository>(f.logger());
    repository->addConnection(link.near);
    auto tunnels = std::make_shared<P2PTunnels>(f.pair.a.services.requests, repository, f.logger(), TunnelSettings{});
    auto service = std::make_shared<P2PService>(repository, f.pair.a.services.requests, nullptr, nullptr, tunnels);
    auto peer = f.scene->addConnectedPeer(link.near, service, joinMessage(150));
    auto opening = peer->openP2PTunnel("X", pplx::cancellation_token::none());
    ASSERT_EQ(link.near->wire().size(), 1u);
    const std::vector<uint8_t> request = link.near->wire()[0];
    ASSERT_GT(request.size(), 4u);
    EXPECT_EQ(request[0], 134);
    EXPECT_EQ(request[1], 11);
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 4, request.end()),
              (std::vector<uint8_t>{0xa7, 'l', 'o', 'b', 'b', 'y', '.', 'X'}));
    // The far end has no tunnel server: its error reply fails the opening, once the dispatcher runs.
    ASSERT_TRUE(f.pumpUntil([&] { return opening.is_done(); }));
    EXPECT_THROW(opening.get(), std::runtime_error);

    std::weak_ptr<Scene_Impl> gone = f.scene;
    f.scene.reset();
    ASSERT_TRUE(gone.expired());
    try {
        peer->openP2PTunnel("X", pplx::cancellation_token::none()).get();
        ADD_FAILURE() << "opened without the scene";
    } catch (const ObjectDeletedException& e) {
        EXPECT_STREQ(e.what(), "object_deleted: Scene (Unable to establish P2P tunnel)");
    }
}

}  // namespace
