// Local routes: the refusals in their order, what a refusal leaves, and the handler list of a
// route under subscriptions that end on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../kit/scene_kit.h"
#include "foundation/Exceptions.h"

namespace {

using namespace backendkit;
using namespace Galewind;

// Connects the scene with route "move" on handle 5 under scene handle 142.
void connectMove(SceneFixture& f)
{
    ConnectionResult result;
    result.sceneHandle = 142;
    result.routeMappings = {{"move", 5}};
    f.connectWith(result);
}

// The host sends one message on route handle 5.
void deliver(SceneFixture& f, uint8_t byte)
{
    ASSERT_TRUE(f.fromHost({142, 5, 0, byte}));
}

std::string byteOf(const std::shared_ptr<ScenePacket>& packet)
{
    std::vector<uint8_t> rest;
    packet->stream >> rest;
    return rest.size() == 1 ? std::to_string(rest[0]) : "?";
}

TEST(SceneRoutes, RefusalsComeInCheckOrderAndStoreNothing)
{
    struct Case {
        const char* name;
        std::function<void(SceneFixture&)> setup;
        std::string route;
        std::string message;
        bool invalidArgument = false;
    };
    auto connected = [](SceneFixture& f) {
        f.apply(ConnectionState::Connecting);
        f.apply(ConnectionState::Connected);
    };
    const std::vector<Case> cases = {
        {"client gone, before every other check", [](SceneFixture& f) { f.client.reset(); }, "@bad",
         "object_deleted: Client"},
        {"connected, before the name check", connected, "@bad",
         "You have to add routes on a scene in disconnected state."},
        {"disconnected after connecting", [connected](SceneFixture& f) {
             connected(f);
             f.apply(ConnectionState::Disconnected);
         }, "fresh", "You have to add routes on a scene in disconnected state."},
        {"empty name", {}, "", "A route cannot be empty or start with the '@' character.", true},
        {"at sign first", {}, "@chat", "A route cannot be empty or start with the '@' character.", true},
        {"already declared", {}, "chat", "A route already exists for this route name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture f;
        f.scene->initialize(f.pair.a.services.scope);
        int first = 0;
        f.scene->addRoute("chat", [&first](std::shared_ptr<ScenePacket>) { ++first; });
        if (c.setup) {
            c.setup(f);
        }
        int added = 0;
        try {
            f.scene->addRoute(c.route, [&added](std::shared_ptr<ScenePacket>) { ++added; });
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(c.invalidArgument, dynamic_cast<const std::invalid_argument*>(&e) != nullptr);
        }
        auto routes = f.scene->localRoutes();
        ASSERT_EQ(routes.size(), 1u);
        EXPECT_EQ(routes[0]->name(), "chat");
        EXPECT_EQ(routes[0]->handlers().size(), 1u);
    }
}

TEST(SceneRoutes, AcceptedNamesAndTheirOptions)
{
    SceneInfosDto infos;
    infos.routes = {{"chat", 7, {}}};
    SceneFixture f(infos);
    f.scene->initialize(f.pair.a.services.scope);
    RouteOptions options;
    options.originFilter = MessageOriginFilter::All;
    options.metadata = {{"galewind.plugins.rpc", "1.1.0"}};
    options.dispatchMode = DispatchMode::Immediate;
    f.scene->addRoute("a@b", [](std::shared_ptr<ScenePacket>) {}, options);
    f.scene->addRoute("chat", [](std::shared_ptr<ScenePacket>) {});  // a remote route's name too
    ASSERT_EQ(f.scene->localRoutes().size(), 2u);
    for (const auto& route : f.scene->localRoutes()) {
        EXPECT_EQ(route->handle(), 0);
        if (route->name() == "a@b") {
            EXPECT_EQ(route->filter(), MessageOriginFilter::All);
            EXPECT_EQ(route->metadata(), options.metadata);
            EXPECT_EQ(route->dispatchMode(), DispatchMode::Immediate);
        } else {
            EXPECT_EQ(route->filter(), MessageOriginFilter::Host);
            EXPECT_EQ(route->dispatchMode(), DispatchMode::ActionDispatcher);
        }
    }
    ASSERT_EQ(f.scene->remoteRoutes().size(), 1u);
    EXPECT_EQ(f.scene->remoteRoutes()[0]->handle(), 7);
}

TEST(SceneRoutes, AThrowingHandlerLogsOnceAndLeavesTheRoutesOtherHandlers)
{
    for (DispatchMode mode : {DispatchMode::Immediate, DispatchMode::ActionDispatcher}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SceneFixture f;
        f.scene->initialize(f.pair.a.services.scope);
        RouteOptions options;
        options.dispatchMode = mode;
        int failing = 0;
        f.scene->addRoute("move", [&failing](std::shared_ptr<ScenePacket>) {
            ++failing;
            throw std::runtime_error("bad bytes");
        }, options);
        auto route = f.scene->localRoutes()[0];
        ASSERT_EQ(route->handlers().size(), 1u);
        connectMove(f);
        for (uint8_t byte : {1, 2, 3}) {
            deliver(f, byte);
        }
        f.pumpUntil([&] { return failing >= 1 && route->handlers().empty(); });
        f.pair.a.services.actions->update(std::chrono::milliseconds(50));
        EXPECT_EQ(failing, 1);
        EXPECT_TRUE(route->handlers().empty());
        int errors = 0;
        for (const auto& line : f.logger()->lines()) {
            if (line.level == LogLevel::Error) {
                ++errors;
                EXPECT_EQ(line.category, "Scene");
                EXPECT_EQ(line.message, "Error reading message on route 'move'");
                EXPECT_EQ(line.data, "bad bytes");
            }
        }
        EXPECT_EQ(errors, 1);
    }
}

TEST(SceneRoutes, OtherHandlersOfTheRouteGoOnAfterOneFails)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    RouteOptions options;
    options.dispatchMode = DispatchMode::Immediate;
    rx::observable<std::shared_ptr<ScenePacket>> stream = f.scene->onMessage("move", options);
    int failing = 0;
    std::vector<std::string> steady;
    rx::subscription first = stream.subscribe([&failing](std::shared_ptr<ScenePacket>) {
        ++failing;
        throw std::runtime_error("bad bytes");
    });
    rx::subscription second =
        stream.subscribe([&steady](std::shared_ptr<ScenePacket> packet) { steady.push_back(byteOf(packet)); });
    connectMove(f);
    for (uint8_t byte : {1, 2, 3}) {
        deliver(f, byte);
    }
    EXPECT_EQ(failing, 1);
    EXPECT_FALSE(first.is_subscribed());
    EXPECT_EQ(steady, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(f.scene->localRoutes()[0]->handlers().size(), 1u);
}

TEST(SceneRoutes, SubscriptionsEndedOnTwoThreadsEachLeaveOnce)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    rx::observable<std::shared_ptr<ScenePacket>> stream = f.scene->onMessage("move", RouteOptions{});
    auto route = f.scene->localRoutes()[0];
    rx::subscription kept = stream.subscribe([](std::shared_ptr<ScenePacket>) {});
    for (int round = 0; round < 200; ++round) {
        rx::subscription one = stream.subscribe([](std::shared_ptr<ScenePacket>) {});
        rx::subscription two = stream.subscribe([](std::shared_ptr<ScenePacket>) {});
        ASSERT_EQ(route->handlers().size(), 3u);
        std::atomic<int> ready{0};
        auto end = [&ready](rx::subscription s) {
            ++ready;
            while (ready.load() < 2) {
            }
            s.unsubscribe();
            s.unsubscribe();
        };
        std::thread a(end, one);
        std::thread b(end, two);
        a.join();
        b.join();
        ASSERT_EQ(route->handlers().size(), 1u) << "round " << round;
    }
    EXPECT_TRUE(kept.is_subscribed());
}

}  // namespace
