// A typed call of the test backend's `echo` procedure through the whole client (scene message,
// the backend's answer, the reply routes and the task on the game's dispatcher), with arguments of
// 64 and 1,000 bytes (BM_RpcEchoTail: the slowest of 100 calls in a row); BM_ClientRequest and BM_RawPeersRoundTrip in the same run are the bare
// request on the same kind of link and the bare RakNet round trip. The dispatcher is pumped either
// continuously or once per 16.7 ms frame, as the game's main thread pumps it; calls in flight at
// once (continuous pumping) compare with BM_RawRakNetRequestsInFlight.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/Client.h"
#include "client/Configuration.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;

enum class Pumping { Continuous = 0, PerFrame = 1 };

// The backend with the RPC scene "game" and its `echo` procedure, a client connected to it whose
// dispatcher a thread of its own pumps, and the scene's RPC service.
class EchoEnd {
public:
    explicit EchoEnd(Pumping pumping)
    {
        char pattern[] = "/tmp/mf2rpcbenchXXXXXX";
        _dir = mkdtemp(pattern) ? pattern : "";
        const std::string path = _dir + "/scenes.json";
        std::ofstream(path) << R"({"game":{"metadata":{"galewind.plugins.rpc":"1.1.0"},"procedures":{"echo":"echo"}}})";
        _backend = std::make_unique<mf2test::TestBackend>(
            std::vector<std::string>{"--raknet-port", "0", "--http-port", "0", "--scenes", path});
        _pump = std::thread([this, pumping] { pump(pumping); });
        auto configuration = Configuration::create(_backend->httpEndpoint(), "acc", "app", "5.0.2");
        configuration->encryptionEnabled = true;
        configuration->actionDispatcher = _dispatcher;
        _client = IClient::create(configuration);
        _scene = _client->connectToPublicScene("game", nullptr, pplx::cancellation_token::none()).get();
        rpc = _scene->dependencyResolver().resolve<RpcService>();
    }
    ~EchoEnd()
    {
        try {
            _scene->disconnect().get();
        } catch (...) {
        }
        rpc.reset();
        _scene.reset();
        _client.reset();
        _stopping = true;
        _pump.join();
        _backend.reset();
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }

    std::shared_ptr<RpcService> rpc;

private:
    void pump(Pumping pumping)
    {
        constexpr auto frame = std::chrono::microseconds(16667);
        auto next = std::chrono::steady_clock::now();
        while (!_stopping) {
            _dispatcher->update(std::chrono::milliseconds(5));
            if (pumping == Pumping::PerFrame) {
                next += frame;
                std::this_thread::sleep_until(next);
            } else {
                std::this_thread::yield();
            }
        }
    }

    std::string _dir;
    std::unique_ptr<mf2test::TestBackend> _backend;
    std::shared_ptr<MainThreadActionDispatcher> _dispatcher = std::make_shared<MainThreadActionDispatcher>();
    std::atomic<bool> _stopping{false};
    std::thread _pump;
    std::shared_ptr<IClient> _client;
    std::shared_ptr<Scene> _scene;
};

pplx::task<std::vector<char>> echo(RpcService& rpc, const std::vector<char>& bytes)
{
    // A msgpack binary value: its header and the bytes make the call's argument size.
    const msgpack::type::raw_ref argument(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return rpc.rpc<std::vector<char>>("echo", pplx::cancellation_token::none(), argument);
}

// Runs a benchmark's body; a failure (the scene's connection, a call's end) ends that benchmark
// with its text instead of the program.
template <class Body>
void guarded(benchmark::State& state, Body body)
{
    try {
        body();
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

// Args: argument bytes, pumping (0 continuous, 1 once per frame).
void echoRoundTrips(benchmark::State& state)
{
    guarded(state, [&state] {
        EchoEnd end(static_cast<Pumping>(state.range(1)));
        const std::vector<char> bytes(static_cast<std::size_t>(state.range(0)), 'x');
        for (auto _ : state) {
            benchmark::DoNotOptimize(echo(*end.rpc, bytes).get());
        }
        state.SetItemsProcessed(state.iterations());
    });
}

// Arg: calls in flight at once, 64 bytes each, the dispatcher pumped continuously.
void echoCallsInFlight(benchmark::State& state)
{
    guarded(state, [&state] {
        EchoEnd end(Pumping::Continuous);
        const std::vector<char> bytes(64, 'x');
        const auto batch = static_cast<std::size_t>(state.range(0));
        std::vector<pplx::task<std::vector<char>>> calls;
        calls.reserve(batch);
        for (auto _ : state) {
            calls.clear();
            for (std::size_t i = 0; i < batch; ++i) {
                calls.push_back(echo(*end.rpc, bytes));
            }
            for (auto& call : calls) {
                benchmark::DoNotOptimize(call.get());
            }
        }
        state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch));
    });
}

// 100 calls one after another, 64 bytes each, the dispatcher pumped continuously: the slowest call
// and the 90th percentile of each round of 100 (the worst round's figures). A failed call counts
// and is reported; it never ends the program.
void echoTail(benchmark::State& state)
{
    guarded(state, [&state] {
        EchoEnd end(Pumping::Continuous);
        const std::vector<char> bytes(64, 'x');
        double worstMs = 0;
        double worstP90Ms = 0;
        int64_t failed = 0;
        std::vector<double> took(100);
        for (auto _ : state) {
            for (double& ms : took) {
                const auto start = std::chrono::steady_clock::now();
                try {
                    benchmark::DoNotOptimize(echo(*end.rpc, bytes).get());
                } catch (const std::exception&) {
                    ++failed;
                }
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            std::sort(took.begin(), took.end());
            worstMs = std::max(worstMs, took.back());
            worstP90Ms = std::max(worstP90Ms, took[89]);
        }
        state.counters["max_ms"] = worstMs;
        state.counters["p90_ms"] = worstP90Ms;
        state.counters["failed"] = static_cast<double>(failed);
        state.SetItemsProcessed(state.iterations() * 100);
    });
}

BENCHMARK(echoRoundTrips)
    ->Name("BM_RpcEchoRoundTrip")
    ->ArgNames({"bytes", "perFrame"})
    ->Args({64, 0})
    ->Args({1000, 0})
    ->Args({64, 1})
    ->Args({1000, 1})
    ->UseRealTime();
BENCHMARK(echoCallsInFlight)->Name("BM_RpcEchoCallsInFlight")->Arg(1)->Arg(16)->Arg(256)->UseRealTime();
BENCHMARK(echoTail)->Name("BM_RpcEchoTail")->Iterations(3)->UseRealTime();

}  // namespace
