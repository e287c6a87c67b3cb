// A public scene's connection through the whole client against the test backend: with the server
// link already open (federation, token, description, connect and confirmation), and as the
// client's first one, which also opens the link and its session.
#include <benchmark/benchmark.h>

#include <memory>

#include "backend/kit/cancellation.h"
#include "client/Client.h"
#include "client/Configuration.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;

using backendkit::none;

std::shared_ptr<IClient> newClient(const mf2test::TestBackend& backend)
{
    auto configuration = Configuration::create(backend.httpEndpoint(), "acc", "app", "5.0.2");
    configuration->encryptionEnabled = true;
    return IClient::create(configuration);
}

void SceneConnectionWithLinkOpen(benchmark::State& state)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    auto client = newClient(backend);
    client->connectToPublicScene("warmup", nullptr, none).get()->disconnect().get();
    for (auto _ : state) {
        auto scene = client->connectToPublicScene("lobby", nullptr, none).get();
        state.PauseTiming();
        scene->disconnect().get();
        state.ResumeTiming();
    }
}

void SceneConnectionOpeningTheSession(benchmark::State& state)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    for (auto _ : state) {
        state.PauseTiming();
        auto client = newClient(backend);
        state.ResumeTiming();
        auto scene = client->connectToPublicScene("lobby", nullptr, none).get();
        state.PauseTiming();
        scene.reset();
        client.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(SceneConnectionWithLinkOpen)->Iterations(1)->Repetitions(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SceneConnectionOpeningTheSession)->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
