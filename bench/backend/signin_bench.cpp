// The sign-in and the services' scene access against what they stand on, in one run, over the
// test kit's in-memory pair with a scripted authenticator (no network): login() to state 2 against
// the bare connection of the authenticator scene, and a service's scene through the locator
// against the connection of a private scene with the token at hand.
#include <benchmark/benchmark.h>

#include "../../tests/backend/kit/signin_kit.h"

namespace {

using namespace backendkit;

// Each round is one sign-in or scene connection; the figures are medians of 20 rounds.
void signInRounds(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

template <class T>
void await(SignInFixture& f, pplx::task<T>& task, benchmark::State& state)
{
    if (!f.waitFor([&] { return task.is_done(); })) {
        state.SkipWithError("no answer");
    }
    task.wait();
}

void BM_LoginToAuthenticated(benchmark::State& state)
{
    SignInFixture f;
    for (auto _ : state) {
        pplx::task<void> login = f.users->login();
        await(f, login, state);
        state.PauseTiming();
        pplx::task<void> logout = f.users->logout();
        await(f, logout, state);
        f.waitFor([&] { return f.users->currentState().state == GameConnectionState::Disconnected; });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoginToAuthenticated)->Apply(signInRounds);

void BM_PublicSceneConnection(benchmark::State& state)
{
    SignInFixture f;
    for (auto _ : state) {
        pplx::task<std::shared_ptr<Scene>> scene =
            f.client->connectToPublicScene("authenticator", {}, pplx::cancellation_token::none());
        await(f, scene, state);
        state.PauseTiming();
        pplx::task<void> left = scene.get()->disconnect();
        await(f, left, state);
        f.client->release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PublicSceneConnection)->Apply(signInRounds);

void BM_SceneForService(benchmark::State& state)
{
    SignInFixture f;
    auto known = f.server->script;
    f.server->setScript([known](const std::string& procedure, const std::vector<uint8_t>& arguments, int index) {
        if (procedure == "Locator.GetSceneConnectionToken") {
            return AuthReply{AuthReply::Value, packValues(std::string("tok")), {}, {}};
        }
        return known(procedure, arguments, index);
    });
    pplx::task<void> login = f.users->login();
    await(f, login, state);
    for (auto _ : state) {
        pplx::task<std::shared_ptr<Scene>> scene =
            f.users->getSceneForService("galewind.friends", "", pplx::cancellation_token::none());
        await(f, scene, state);
    }
}
BENCHMARK(BM_SceneForService)->Apply(signInRounds);

void BM_PrivateSceneWithToken(benchmark::State& state)
{
    SignInFixture f;
    for (auto _ : state) {
        pplx::task<std::shared_ptr<Scene>> scene =
            f.client->connectToPrivateScene("tok", {}, pplx::cancellation_token::none());
        await(f, scene, state);
    }
}
BENCHMARK(BM_PrivateSceneWithToken)->Apply(signInRounds);

}  // namespace
