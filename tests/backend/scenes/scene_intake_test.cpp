// Scene messages in: the scene table by handle, messages the dispatcher refuses or drops, the hold
// while connecting, origin filters, dispatch modes and the route packet's view of the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../kit/scene_kit.h"
#include "transport/SceneTable.h"

namespace {

using namespace backendkit;
using namespace Galewind;

// Feeds raw messages to a scene and checks whether each is refused, dropped with a trace, held or
// delivered. A message is the scene handle, a two-byte route handle with the low byte first, and
// the payload. The result built here gives the scene its handle and maps route names to handles,
// so {142, 5, 0, 1} reaches "move" with payload 1; a route whose name is not mapped keeps handle
// 0. Immediate routes are delivered during the receiving call, while others wait until the
// dispatcher is pumped.
ConnectionResult intakeResult(uint8_t handle = 142)
{
    ConnectionResult result;
    result.sceneHandle = handle;
    result.routeMappings = {{"move", 5}, {"peers", 6}, {"later", 7}};
    return result;
}

// Counts the lines that start with the prefix: rfind with position 0 can match only at the
// beginning, so a message may carry more detail after it.
int tracesOf(SceneFixture& f, const std::string& prefix)
{
    int n = 0;
    for (const auto& line : f.logger()->lines()) {
        n += line.message.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(SceneIntake, TheTableFilesHandles141To255AndRefusesTheRest)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    auto table = f.host->dependencyScope().resolve<SceneTable>();
    auto& scenes = *f.pair.a.services.scenes;
    // 140 is the last handle below the accepted range. The refusal has to name the handle in its
    // text, which the catch below looks for.
    for (int handle : {0, 34, 35, 100, 140}) {
        SCOPED_TRACE(handle);
        f.scene->completeConnectionInitialization(intakeResult(static_cast<uint8_t>(handle)));
        try {
            scenes.addScene(f.host, f.scene);
            ADD_FAILURE() << "filed";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(handle)), std::string::npos) << e.what();
        }
        EXPECT_EQ(scenes.getScene(f.host, static_cast<uint8_t>(handle)), nullptr);
        // Removing a handle that was never filed must do no harm.
        scenes.removeScene(f.host, static_cast<uint8_t>(handle));
    }
    for (const auto& entry : table->scenes) {
        EXPECT_TRUE(entry.expired());
    }
    // The index is the handle minus 141: 200 gives 59, and 255, the largest a byte can hold, gives
    // 114.
    for (auto [handle, index] : std::vector<std::pair<int, size_t>>{{141, 0}, {200, 59}, {255, 114}}) {
        SCOPED_TRACE(handle);
        f.scene->completeConnectionInitialization(intakeResult(static_cast<uint8_t>(handle)));
        scenes.addScene(f.host, f.scene);
        EXPECT_EQ(table->scenes[index].lock(), f.scene);
        EXPECT_EQ(scenes.getScene(f.host, static_cast<uint8_t>(handle)), f.scene);
        scenes.removeScene(f.host, static_cast<uint8_t>(handle));
        // The table holds weak pointers, so this checks that the entry itself was cleared; the
        // fixture still owns the scene.
        EXPECT_TRUE(table->scenes[index].expired());
    }
    EXPECT_EQ(table->scenes.size(), 150u);
}

TEST(SceneIntake, MessagesThatReachNoScene)
{
    SceneFixture f;
    RouteOptions immediate;
    immediate.dispatchMode = DispatchMode::Immediate;
    int delivered = 0;
    f.scene->addRoute("move", [&delivered](std::shared_ptr<ScenePacket>) { ++delivered; }, immediate);
    f.scene->initialize(f.pair.a.services.scope);
    auto& scenes = *f.pair.a.services.scenes;
    auto at = [&](std::vector<uint8_t> bytes, std::shared_ptr<IConnection> from) {
        auto packet = std::make_shared<Packet>(std::move(from), std::move(bytes));
        uint8_t id = 0;
        // Taking the first byte off leaves the stream at the route handle, the position
        // handlePacket reads from.
        packet->stream >> id;
        return std::make_pair(id, packet);
    };
    {
        // 140 is outside the scene range, so false leaves the message unhandled. 141 below is
        // inside it, so the message counts as handled even though no scene is filed there.
        auto [id, packet] = at({140, 5, 0}, f.pair.a.connection);
        EXPECT_FALSE(scenes.handlePacket(id, packet));
    }
    {
        auto [id, packet] = at({141, 5, 0}, f.pair.a.connection);
        EXPECT_TRUE(scenes.handlePacket(id, packet));
        EXPECT_EQ(tracesOf(f, "Skipped message because scene not available. sceneHandle=141"), 1);
    }
    f.connectWith(intakeResult());
    {
        auto [id, packet] = at({142, 5, 0, 1}, nullptr);  // a message without a connection
        EXPECT_FALSE(scenes.handlePacket(id, packet));
    }
    // After the scene handle these have zero and one byte left, fewer than the two a route handle
    // needs. They are handled and dropped, one trace each.
    for (std::vector<uint8_t> shortMessage : {std::vector<uint8_t>{142}, std::vector<uint8_t>{142, 5}}) {
        auto [id, packet] = at(shortMessage, f.pair.a.connection);
        EXPECT_TRUE(scenes.handlePacket(id, packet));
    }
    EXPECT_EQ(tracesOf(f, "Dropped a scene message without a route handle. sceneHandle=142"), 2);
    ASSERT_TRUE(f.fromHost({142, 9, 0, 1}));  // no local route has handle 9
    // Running the dispatcher also brings out a delivery that was merely queued, so the zero below
    // covers both ways.
    f.pair.a.services.actions->update(std::chrono::milliseconds(10));
    EXPECT_EQ(delivered, 0);
    ASSERT_TRUE(f.fromHost({142, 5, 0, 1}));
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(f.pair.a.receiver->failures().empty());
}

TEST(SceneIntake, WhatArrivesWhileConnectingIsDeliveredInOrderAfterTheFirstConnectedHook)
{
    SceneFixture f;
    RouteOptions immediate;
    immediate.dispatchMode = DispatchMode::Immediate;
    std::vector<std::string> seen;
    f.scene->addRoute("move", [&](std::shared_ptr<ScenePacket> packet) {
        std::vector<uint8_t> rest;
        packet->stream >> rest;
        f.hooks->add("packet " + std::to_string(rest.at(0)));
    }, immediate);
    f.scene->initialize(f.pair.a.services.scope);
    int raised = 0;
    Subscription raising = f.scene->packetReceived().subscribe([&raised](std::shared_ptr<Packet>) { ++raised; });
    f.apply(ConnectionState::Connecting);
    // Completing the initialization gives the scene its handle, and addScene files it under that
    // handle. Both must come before the messages, which then find a scene that is still
    // connecting.
    f.scene->completeConnectionInitialization(intakeResult());
    f.pair.a.services.scenes->addScene(f.host, f.scene);
    for (uint8_t byte : {1, 2, 3}) {
        ASSERT_TRUE(f.fromHost({142, 5, 0, byte}));
    }
    EXPECT_EQ(tracesOf(f, "Packet received while the scene in connecting state, queuing the packet"), 3);
    // A held message does not raise packetReceived; the three are raised only once they are
    // released.
    EXPECT_EQ(raised, 0);
    // Forgets the earlier hook lines, so that only what happens on Connected is compared.
    f.hooks->lines.clear();
    f.apply(ConnectionState::Connected);
    // The held packets come out between the two plugins' hooks: A has already heard of the
    // connection when they arrive, B has not.
    EXPECT_EQ(f.hooks->taken(),
              (std::vector<std::string>{"A:connected", "packet 1", "packet 2", "packet 3", "B:connected"}));
    EXPECT_EQ(raised, 3);
}

TEST(SceneIntake, RoutePacketsByOriginFilterAndDispatchMode)
{
    SceneFixture f;
    RouteOptions immediate;
    immediate.dispatchMode = DispatchMode::Immediate;
    RouteOptions peersOnly;
    peersOnly.originFilter = MessageOriginFilter::Peer;
    peersOnly.dispatchMode = DispatchMode::Immediate;
    std::vector<std::shared_ptr<ScenePacket>> first, second, peers, later;
    // Both subscriptions use this one stream, yet each receives its own ScenePacket, so reading
    // from one does not move the other's position.
    auto stream = f.scene->onMessage("move", immediate);
    rx::subscription one = stream.subscribe([&first](std::shared_ptr<ScenePacket> p) { first.push_back(p); });
    rx::subscription two = stream.subscribe([&second](std::shared_ptr<ScenePacket> p) { second.push_back(p); });
    f.scene->addRoute("peers", [&peers](std::shared_ptr<ScenePacket> p) { peers.push_back(p); }, peersOnly);
    f.scene->addRoute("later", [&later](std::shared_ptr<ScenePacket> p) { later.push_back(p); });  // dispatcher
    f.scene->addRoute("unmapped", [](std::shared_ptr<ScenePacket>) {});
    f.scene->initialize(f.pair.a.services.scope);
    f.connectWith(intakeResult());
    for (const auto& route : f.scene->localRoutes()) {
        if (route->name() == "unmapped") {
            EXPECT_EQ(route->handle(), 0);
        }
    }
    ASSERT_TRUE(f.fromHost({142, 5, 0, 0xaa, 0xbb}));
    // The message comes from the host, and a route that accepts only peers does not receive it,
    // although the handle matches.
    ASSERT_TRUE(f.fromHost({142, 6, 0, 1}));
    ASSERT_TRUE(f.fromHost({142, 7, 0, 2}));
    EXPECT_TRUE(peers.empty());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(first[0]->origin, f.scene->host());
    EXPECT_EQ(first[0]->metadata.at("scene"), "lobby");
    EXPECT_EQ(first[0]->metadata.at("routeId"), "move");
    for (const auto& packet : {first[0], second[0]}) {
        // Of the five bytes, the scene handle and route handle take three, leaving two. The stream
        // points at offset 3 inside the transport packet's own buffer, so the payload is not
        // copied.
        EXPECT_EQ(packet->stream.available(), 2);
        EXPECT_EQ(packet->stream.currentPtr(), packet->transportPacket->data() + 3);
    }
    EXPECT_TRUE(later.empty());
    ASSERT_TRUE(f.pumpUntil([&] { return later.size() == 1; }));
    // The route packet keeps the connection's message alive after the dispatcher let it go.
    std::weak_ptr<Packet> message = first[0]->transportPacket;
    // The second packet refers to the same message, so it has to go before first[0] can be shown
    // to be what keeps the message alive.
    second.clear();
    std::vector<uint8_t> rest;
    first[0]->stream >> rest;
    EXPECT_EQ(rest, (std::vector<uint8_t>{0xaa, 0xbb}));
    EXPECT_FALSE(message.expired());
    // Releasing the last route packet frees the message, so nothing else still holds on to it.
    first.clear();
    EXPECT_TRUE(message.expired());
}

}  // namespace
