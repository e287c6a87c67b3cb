// Connecting and leaving a scene through the client's sequences, and what is left after the
// scene object is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../kit/scene_kit.h"
#include "foundation/Exceptions.h"

namespace {

using namespace backendkit;
using namespace Galewind;

// Waits for the task while pumping the scene's dispatcher; rethrows its failure.
void finish(SceneFixture& f, pplx::task<void> task)
{
    // On a timeout this returns from the helper before get(), which would block on an unfinished
    // task.
    ASSERT_TRUE(f.pumpUntil([&] { return task.is_done(); }));
    task.get();
}

// Turns the outcome into text so that a test can compare the message. A timeout is recorded as a
// test failure by finish and gives "no failure" here.
std::string failureOf(SceneFixture& f, pplx::task<void> task)
{
    try {
        finish(f, task);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

TEST(SceneTeardown, ConnectOnceThenDisconnectOnceForAllCallers)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    finish(f, f.scene->connect());
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, ConnectionState::Connected);
    EXPECT_EQ(f.scene->host()->handle(), 142);
    EXPECT_EQ(f.serverSide.connects(), 1);
    pplx::task<void> first = f.scene->disconnect();
    pplx::task<void> second = f.scene->disconnect();
    // Task equality means the same underlying operation, not just the same result: the second
    // caller joins the running disconnect.
    EXPECT_TRUE(first == second);
    finish(f, first);
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, ConnectionState::Disconnected);
    EXPECT_EQ(f.client->disconnects, 1);
    // One leave reached the server, and its body is the single byte 142, the scene's handle. The
    // log still has two lines for the two calls.
    EXPECT_EQ(f.serverSide.leaves(), (std::vector<std::vector<uint8_t>>{{142}}));
    EXPECT_EQ(f.logger()->count("Scene disconnecting"), 2);
}

TEST(SceneTeardown, DisconnectingANeverConnectedSceneSendsNothingAndLeavesConnectPossible)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    // Succeeds without asking the client. The scene is not used up by it, as the connect that
    // follows shows.
    finish(f, f.scene->disconnect());
    EXPECT_EQ(f.client->disconnects, 0);
    finish(f, f.scene->connect());
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, ConnectionState::Connected);
    EXPECT_TRUE(f.serverSide.leaves().empty());
}

TEST(SceneTeardown, ConnectWhileConnectingOrDisconnectingOrWithoutClient)
{
    {
        SceneFixture f;
        // The server keeps its answer back until release(), which holds the attempt in Connecting
        // for as long as the test needs.
        f.serverSide.hold = true;
        f.scene->initialize(f.pair.a.services.scope);
        pplx::task<void> attempt = f.scene->connect();
        ASSERT_TRUE(f.pumpUntil([&] { return f.serverSide.connects() == 1; }));
        EXPECT_TRUE(f.scene->connect() == attempt);
        EXPECT_EQ(f.client->connects, 1);
        f.serverSide.release();
        finish(f, attempt);
        // Sets the state alone, without a disconnect call, so that connect meets a scene that is
        // just Disconnecting.
        f.apply(ConnectionState::Disconnecting);
        EXPECT_EQ(failureOf(f, f.scene->connect()), "Scene is disconnecting.");
    }
    {
        SceneFixture f;
        f.scene->initialize(f.pair.a.services.scope);
        f.client.reset();
        EXPECT_EQ(failureOf(f, f.scene->connect()), "object_deleted: Client");
    }
}

TEST(SceneTeardown, DisconnectWhileConnectingCancelsTheAttempt)
{
    SceneFixture f;
    f.serverSide.hold = true;
    f.scene->initialize(f.pair.a.services.scope);
    pplx::task<void> attempt = f.scene->connect();
    // Waits until the request is at the server; otherwise the disconnect could come before the
    // attempt had got that far.
    ASSERT_TRUE(f.pumpUntil([&] { return f.serverSide.connects() == 1; }));
    pplx::task<void> leaving = f.scene->disconnect();
    finish(f, leaving);
    // Only the end of the attempt is checked: get() is not called, as it would throw for a
    // cancelled task.
    EXPECT_TRUE(attempt.is_done());
    EXPECT_EQ(f.client->disconnects, 0);
    EXPECT_TRUE(f.serverSide.leaves().empty());
}

TEST(SceneTeardown, AnAttemptThatCompletesAfterItsCancellationIsTakenOffTheServer)
{
    SceneFixture f;
    f.serverSide.hold = true;
    // The client now carries on after the cancellation, so the server's late answer still connects
    // the scene.
    f.client->ignoreCancellation = true;
    f.scene->initialize(f.pair.a.services.scope);
    pplx::task<void> attempt = f.scene->connect();
    ASSERT_TRUE(f.pumpUntil([&] { return f.serverSide.connects() == 1; }));
    pplx::task<void> leaving = f.scene->disconnect();
    // Gives the disconnect a chance to finish too early; it must still be waiting for the held
    // attempt.
    f.pair.a.services.actions->update(std::chrono::milliseconds(20));
    EXPECT_FALSE(leaving.is_done());
    f.serverSide.release();
    finish(f, leaving);
    finish(f, attempt);
    // The late connection has to be undone, so here the client does disconnect and the server gets
    // one leave, unlike after a cancellation that took effect.
    EXPECT_EQ(f.client->disconnects, 1);
    EXPECT_EQ(f.serverSide.leaves().size(), 1u);
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, ConnectionState::Disconnected);
}

TEST(SceneTeardown, AfterDestructionTheConnectionAndTheOldHandleReachNothing)
{
    SceneFixture f;
    int delivered = 0;
    RouteOptions immediate;
    // Immediate dispatch runs the handler without the dispatcher, so the count can be checked
    // right after the frame is handled.
    immediate.dispatchMode = DispatchMode::Immediate;
    f.scene->addRoute("move", [&delivered](std::shared_ptr<ScenePacket>) { ++delivered; }, immediate);
    f.serverSide.result.routeMappings = {{"move", 5}};
    f.scene->initialize(f.pair.a.services.scope);
    finish(f, f.scene->connect());
    // The frame is the scene handle 142, the route handle 5 as two bytes with the low one first
    // (5, 0), and the payload byte 1.
    ASSERT_TRUE(f.fromHost({142, 5, 0, 1}));
    EXPECT_EQ(delivered, 1);
    f.scene.reset();
    f.host->setConnectionState({ConnectionState::Disconnected, "gone"});
    ASSERT_TRUE(f.fromHost({142, 5, 0, 2}));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(f.logger()->count("Skipped message because scene not available. sceneHandle=142"), 1);
    f.pair.a.services.actions->update(std::chrono::milliseconds(20));
    // The last hook line is still that of the connect: neither the destruction nor the
    // connection's end ran a disconnect hook.
    EXPECT_EQ(f.hooks->taken().back(), "B:connected");
}

}  // namespace
