// Sends on a scene: the frame each receiver gets, its channel, and every refusal; the host peer
// once the scene is gone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../kit/scene_kit.h"
#include "foundation/Exceptions.h"
#include "transport/ChannelUidStore.h"

namespace {

using namespace backendkit;
using namespace Galewind;

SceneInfosDto hostRoutes()
{
    SceneInfosDto infos;
    infos.routes = {{"chat", 7, {}}, {"move", 0x1234, {}}};
    return infos;
}

ConnectionResult resultWithHandle(uint8_t handle)
{
    ConnectionResult result;
    result.sceneHandle = handle;
    return result;
}

StreamWriter payload(std::vector<uint8_t> bytes)
{
    return [bytes](obytestream& stream) { stream << bytes; };
}

TEST(SceneSends, FramesAndChannelsOfHostSends)
{
    struct SendCase {
        const char* name;
        std::string route;
        StreamWriter writer;
        std::string channelIdentifier;
        std::vector<uint8_t> bytes;
        std::string channelOf;  // the identifier whose channel the send must use
    };
    const std::vector<SendCase> cases = {
        {"default channel", "chat", payload({1, 2}), "", {142, 7, 0, 1, 2}, "Scene_lobby_chat"},
        {"16-bit handle, little-endian", "move", payload({9}), "", {142, 0x34, 0x12, 9}, "Scene_lobby_move"},
        {"no writer", "chat", StreamWriter(), "", {142, 7, 0}, "Scene_lobby_chat"},
        {"named channel", "chat", payload({5}), "voice", {142, 7, 0, 5}, "voice"},
        {"another route on the named channel", "move", payload({6}), "voice", {142, 0x34, 0x12, 6}, "voice"},
    };
    SceneFixture f(hostRoutes());
    f.scene->initialize(f.pair.a.services.scope);
    f.connectWith(resultWithHandle(142));
    auto channels = f.host->dependencyScope().resolve<ChannelUidStore>();
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = f.host->sent().size();
        f.scene->send(c.route, c.writer, PacketPriority::Immediate, PacketReliability::Reliable, c.channelIdentifier);
        auto sent = f.host->sent();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().bytes, c.bytes);
        EXPECT_EQ(sent.back().channel, channels->getChannelUid(c.channelOf));
        EXPECT_EQ(sent.back().priority, PacketPriority::Immediate);
        EXPECT_EQ(sent.back().reliability, PacketReliability::Reliable);
        EXPECT_EQ(sent.back().scene.lock().get(), static_cast<void*>(f.scene.get()));
    }
    auto sent = f.host->sent();
    EXPECT_NE(sent[0].channel, sent[1].channel);
    EXPECT_EQ(sent[3].channel, sent[4].channel);
    // What reached the wire is the frame as written (the pair does not encrypt).
    EXPECT_EQ(f.pair.a.connection->wire().back(), sent.back().bytes);
    ASSERT_EQ(f.scene->remotePeers().size(), 1u);
    EXPECT_EQ(f.scene->remotePeers()[0], f.scene->host());
    EXPECT_EQ(f.scene->host()->handle(), 142);
    EXPECT_EQ(f.scene->host()->id(), f.host->id());
}

TEST(SceneSends, RefusalsInCheckOrderSendNothing)
{
    struct RefusalCase {
        const char* name;
        bool connect;
        bool dropClient;
        PeerFilter filter;
        std::string route;
        std::optional<std::string> error;  // none: accepted, and nothing is sent
    };
    const std::vector<RefusalCase> cases = {
        {"client gone", true, true, PeerFilter(), "", "object_deleted: Client"},
        {"not connected", false, false, PeerFilter(), "", "The scene is not connected"},
        {"empty route", true, false, PeerFilter(), "", "The Route name is invalid"},
        {"a route only this client declared", true, false, PeerFilter(), "mine",
         "The route 'mine' doesn't exist in the ScenePeer"},
        {"peer filter without ids", true, false, PeerFilter(std::vector<std::string>{}), "chat",
         "peerFilter: A MatchPeers filter needs to have at least one Peer Session Id"},
        {"unknown peer", true, false, PeerFilter(std::string("peer-1")), "chat", "Peer not found"},
        {"all peers of a scene without peers", true, false, PeerFilter(PeerFilter::AllPeers{}), "chat", std::nullopt},
        {"unknown filter type", true, false, [] {
             PeerFilter filter;
             filter.type = 5;
             return filter;
         }(), "chat", std::nullopt},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture f(hostRoutes());
        f.scene->initialize(f.pair.a.services.scope);
        f.scene->addRoute("mine", [](std::shared_ptr<ScenePacket>) {});
        if (c.connect) {
            f.connectWith(resultWithHandle(142));
        }
        if (c.dropClient) {
            f.client.reset();
        }
        int writes = 0;
        try {
            f.scene->send(c.filter, c.route, [&writes](obytestream&) { ++writes; });
            EXPECT_FALSE(c.error) << "accepted";
        } catch (const std::exception& e) {
            ASSERT_TRUE(c.error) << e.what();
            EXPECT_EQ(e.what(), *c.error);
        }
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(f.host->sent().empty());
    }
}

TEST(SceneSends, TheHostPeerOfAGoneScene)
{
    SceneFixture f(hostRoutes());
    f.scene->initialize(f.pair.a.services.scope);
    f.connectWith(resultWithHandle(150));
    std::shared_ptr<IScenePeer> host = f.scene->host();
    EXPECT_EQ(host->sceneId(), "lobby");
    host->send("chat", payload({1}), PacketPriority::Medium, PacketReliability::ReliableOrdered, "");
    ASSERT_EQ(f.host->sent().size(), 1u);
    EXPECT_EQ(f.host->sent()[0].bytes, (std::vector<uint8_t>{150, 7, 0, 1}));
    f.scene.reset();
    auto failure = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const ObjectDeletedException& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure([&] { host->sceneId(); }), "object_deleted: Scene");
    EXPECT_EQ(failure([&] { host->send("chat", payload({1}), 2, 3, ""); }), "object_deleted: ");
    pplx::task<void> leaving = host->disconnect(pplx::cancellation_token::none());
    EXPECT_TRUE(leaving.is_done());
    leaving.get();
    EXPECT_EQ(f.host->sent().size(), 1u);
}

}  // namespace
