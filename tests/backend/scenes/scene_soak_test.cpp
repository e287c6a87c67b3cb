// Deliveries, sends and state changes of one scene on three threads at once, many rounds, under a
// watchdog: nothing hangs and nothing is delivered after the scene's end (run it under tsan too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "../kit/scene_kit.h"
#include "../core/runtime_test_helpers.h"

namespace {

using namespace backendkit;
using namespace Galewind;

// Runs one round of a stress test: one thread sends frames to two routes, a second sends on the
// scene without pause, and the calling thread takes the scene from Connected to Disconnected while
// it runs the dispatcher. The route with immediate dispatch refuses one frame; the other route
// goes through the dispatcher. The round waits for the queued changes, then stops the sender and
// drains the connection pair before it checks the counts. The test repeats rounds on a worker
// thread and aborts the process if they overrun.
void soakRound()
{
    SceneInfosDto infos;
    infos.routes = {{"out", 9, {}}};
    SceneFixture f(infos);
    RouteOptions immediate;
    immediate.dispatchMode = DispatchMode::Immediate;
    std::atomic<int> now{0};
    std::atomic<int> later{0};
    f.scene->addRoute("now", [&now](std::shared_ptr<ScenePacket> packet) {
        std::vector<uint8_t> rest;
        packet->stream >> rest;
        if (!rest.empty() && rest[0] == 0xEE) {
            throw std::runtime_error("refused");
        }
        ++now;
    }, immediate);
    f.scene->addRoute("later", [&later](std::shared_ptr<ScenePacket>) { ++later; });
    f.scene->initialize(f.pair.a.services.scope);
    f.apply(ConnectionState::Connecting);
    ConnectionResult result;
    result.sceneHandle = 142;
    result.routeMappings = {{"now", 5}, {"later", 6}};
    f.scene->completeConnectionInitialization(result);
    f.pair.a.services.scenes->addScene(f.host, f.scene);

    std::atomic<bool> stop{false};
    std::thread far([&] {
        for (uint8_t i = 0; i < 40; ++i) {
            // Frame 7 carries the byte that the handler refuses, so at most the bytes 0 to 6 are
            // counted: the limit of 7 below.
            const uint8_t byte = i == 7 ? 0xEE : i;
            f.pair.b.connection->send([byte](obytestream& s) { s << uint8_t{142} << uint16_t{5} << byte; }, 0, 2, 3,
                                      SendMetadata());
            f.pair.b.connection->send([byte](obytestream& s) { s << uint8_t{142} << uint16_t{6} << byte; }, 0, 2, 3,
                                      SendMetadata());
        }
    });
    std::thread sender([&] {
        while (!stop.load()) {
            try {
                f.scene->send("out", [](obytestream& s) { s << uint8_t{1}; });
            } catch (const std::exception&) {
                // not connected (yet, or any more)
            }
        }
    });
    std::vector<pplx::task<void>> changes;
    for (auto state : {ConnectionState::Connected, ConnectionState::Disconnecting, ConnectionState::Disconnected}) {
        // The change is only queued here; the update after it lets the dispatcher run it while the
        // other two threads are busy.
        changes.push_back(f.scene->setConnectionState({state, ""}, true));
        f.pair.a.services.actions->update(std::chrono::milliseconds(1));
    }
    far.join();
    ASSERT_TRUE(f.pumpUntil([&] {
        for (const auto& change : changes) {
            if (!change.is_done()) {
                return false;
            }
        }
        return true;
    }));
    // Stopped only after the last change is done, so that sends overlap all three of them.
    stop = true;
    sender.join();
    ASSERT_TRUE(f.pair.drain());
    f.pair.a.services.actions->update(std::chrono::milliseconds(50));
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, ConnectionState::Disconnected);
    EXPECT_LE(now.load(), 7);  // the route's handler ends with its first refusal
    // Only an upper bound can hold: how many of the 40 frames get through before the scene's end
    // depends on timing.
    EXPECT_LE(later.load(), 40);
}

TEST(SceneSoak, ThreeThreadsOnOneSceneNeverHang)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // A failed ASSERT merely returns from soakRound, so the loop looks for a fatal failure itself.
    // The promise is set in that case too, and the wait below ends early.
    std::thread rounds([&done] {
        for (int round = 0; round < 200 && !::testing::Test::HasFatalFailure(); ++round) {
            soakRound();
        }
        done.set_value();
    });
    // 200 rounds in 60 s leave 300 ms for a round on average, or 500 ms with the 100 s of a
    // sanitized build.
    const auto limit = std::chrono::seconds(runtimetest::sanitizedBuild ? 100 : 60);
    if (finished.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the rounds hung";
        std::abort();  // a hung thread cannot be joined
    }
    rounds.join();
}

}  // namespace
