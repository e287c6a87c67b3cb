// Typed calls from four threads while the host's replies arrive, some callers cancel, and the
// scene disconnects and is destroyed, many rounds under a watchdog: every call ends, none hangs
// (run it under tsan too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "../kit/rpc_kit.h"

namespace rpc_soak_test {

using namespace backendkit;
using namespace Galewind;

void soakRound(int round)
{
    RpcSceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    auto answering = std::make_shared<RpcAnsweringHost>(f.pair.b.connection, 142);
    answering->answer(RpcHandles::game, [](uint16_t id, const std::vector<uint8_t>&) {
        std::vector<RpcAnsweringHost::Reply> replies;
        if (id % 5 != 0) {  // every fifth call stays unanswered until the scene drops
            replies.push_back({RpcHandles::next, joined(idBytes(id), {0xA2, 'o', 'k'})});
            replies.push_back({RpcHandles::completed, joined({1}, idBytes(id))});
        }
        return replies;
    });
    f.pair.b.services.dispatcher->addProcessor(answering);
    f.connect();
    auto rpc = f.rpc();

    std::mutex mutex;
    std::vector<pplx::task<std::string>> tasks;
    std::atomic<int> calls{0};
    std::atomic<int> refused{0};  // the service threw: the scene was gone
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                pplx::cancellation_token_source source;
                try {
                    auto task = rpc->rpc<std::string>("game", source.get_token(), t, i);
                    if ((i + round) % 7 == 0) {
                        source.cancel();
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    tasks.push_back(task);
                } catch (const std::runtime_error&) {
                    ++refused;
                }
                ++calls;
            }
        });
    }
    // The game thread: runs the dispatcher, drops the scene half-way and lets it go later. It runs
    // until both happened: callers that outrun it must still see the drop end their calls.
    bool dropped = false;
    while (calls.load() < 600 || !dropped || f.scene) {
        f.pair.a.services.actions->update(std::chrono::milliseconds(1));
        if (!dropped && calls.load() >= 150 + 10 * (round % 20)) {
            f.scene->setConnectionState({ConnectionState::Disconnecting, "drop"}, true);
            f.scene->setConnectionState({ConnectionState::Disconnected, "drop"}, true);
            dropped = true;
        }
        if (dropped && f.scene && calls.load() >= 450) {
            f.pair.a.services.actions->update(std::chrono::milliseconds(10));
            f.scene.reset();
        }
    }
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(f.pumpUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& task : tasks) {
            if (!task.is_done()) {
                return false;
            }
        }
        return true;
    })) << "a call never ended";
    // "The scene is invalid": the scene went between the call's start and its send.
    const std::set<std::string> allowed = {"value:ok", "cancelled", "failed:Scene disconnected: drop",
                                           "failed:The scene is not connected", "failed:The scene is invalid"};
    for (const auto& task : tasks) {
        std::string result;
        try {
            result = "value:" + task.get();
        } catch (const pplx::task_canceled&) {
            result = "cancelled";
        } catch (const std::exception& e) {
            result = std::string("failed:") + e.what();
        }
        EXPECT_EQ(allowed.count(result), 1u) << result;
    }
    EXPECT_EQ(static_cast<int>(tasks.size()) + refused.load(), 600);
}

TEST(RpcSoak, FourCallingThreadsWhileRepliesArriveAndTheSceneDrops)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread rounds([&done] {
        for (int round = 0; round < 20 && !::testing::Test::HasFailure(); ++round) {
            soakRound(round);
        }
        done.set_value();
    });
    const auto limit = std::chrono::seconds(runtimetest::sanitizedBuild ? 100 : 60);
    if (finished.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the rounds hung";
        std::abort();  // a hung thread cannot be joined
    }
    rounds.join();
}

}  // namespace rpc_soak_test
