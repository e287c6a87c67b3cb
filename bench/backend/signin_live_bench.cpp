// The sign-in and the services' scene access through the whole client against the test backend,
// each beside what it stands on, in one run, with the server link already open: login() to state
// 2 against a public scene's connection, and a service's scene through the locator against a
// private scene's connection with the token at hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <thread>

#include "backend/kit/cancellation.h"
#include "../../tests/backend/kit/live_signin.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;

using backendkit::none;

// One backend and one signed-in-capable client for every benchmark of the file.
struct LiveWorld {
    LiveWorld() : backend({"--raknet-port", "0", "--http-port", "0", "--service", "galewind.profiles=profiles"}),
              live(backend.httpEndpoint())
    {
        // Opens the link (federation, session, the authenticator's token) before anything is timed.
        live.users->login().wait();
        live.users->logout().wait();
        until([&] { return live.users->currentState().state == Users::GameConnectionState::Disconnected; });
    }
    static bool until(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }
    void signedIn()
    {
        if (live.users->currentState().state != Users::GameConnectionState::Authenticated) {
            live.users->login().wait();
        }
    }

    mf2test::TestBackend backend;
    backendkit::LiveClient live;
};

LiveWorld& liveWorld()
{
    static LiveWorld shared;
    return shared;
}

void liveRounds(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

template <class T>
void await(pplx::task<T>& task, benchmark::State& state)
{
    if (!LiveWorld::until([&] { return task.is_done(); })) {
        state.SkipWithError("no answer");
    }
    task.wait();
}

void BM_LiveLoginToAuthenticated(benchmark::State& state)
{
    LiveWorld& w = liveWorld();
    for (auto _ : state) {
        pplx::task<void> login = w.live.users->login();
        await(login, state);
        state.PauseTiming();
        pplx::task<void> logout = w.live.users->logout();
        await(logout, state);
        LiveWorld::until([&] { return w.live.users->currentState().state == Users::GameConnectionState::Disconnected; });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveLoginToAuthenticated)->Apply(liveRounds);

void BM_LivePublicSceneConnection(benchmark::State& state)
{
    LiveWorld& w = liveWorld();
    for (auto _ : state) {
        pplx::task<std::shared_ptr<Scene>> scene = w.live.client->connectToPublicScene("lobby", nullptr, none);
        await(scene, state);
        state.PauseTiming();
        pplx::task<void> left = scene.get()->disconnect();
        await(left, state);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LivePublicSceneConnection)->Apply(liveRounds);

void BM_LiveSceneForService(benchmark::State& state)
{
    LiveWorld& w = liveWorld();
    w.signedIn();
    for (auto _ : state) {
        pplx::task<std::shared_ptr<Scene>> scene = w.live.users->getSceneForService("galewind.profiles", "", none);
        await(scene, state);
        state.PauseTiming();
        pplx::task<void> left = scene.get()->disconnect();
        await(left, state);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveSceneForService)->Apply(liveRounds);

void BM_LivePrivateSceneWithToken(benchmark::State& state)
{
    LiveWorld& w = liveWorld();
    w.signedIn();
    const std::string token = w.live.users->getSceneConnectionToken("galewind.profiles", "", none).get();
    for (auto _ : state) {
        pplx::task<std::shared_ptr<Scene>> scene = w.live.client->connectToPrivateScene(token, nullptr, none);
        await(scene, state);
        state.PauseTiming();
        pplx::task<void> left = scene.get()->disconnect();
        await(left, state);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LivePrivateSceneWithToken)->Apply(liveRounds);

}  // namespace
