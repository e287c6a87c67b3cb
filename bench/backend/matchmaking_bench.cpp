// Matchmaking through the whole client against the test backend's finder "quick" (two players a
// game), two clients in this process: with both finder scenes connected, a search of both until
// each has its found game, against a "gamefinder.getmetrics" round trip on the same scene in the
// same run; and a first search that connects the finder scenes too.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "backend/kit/cancellation.h"
#include "../../tests/backend/kit/live_signin.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/gamefinder/GameFinderPlugin.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;
using namespace Galewind::GameFinder;

using backendkit::none;

struct Searcher {
    explicit Searcher(const mf2test::TestBackend& backend)
        : live(backend.httpEndpoint(), options())
    {
        live.users->login().wait();
        finder = live.client->dependencyResolver().resolve<GameFinderApi>();
        subscription = finder->onGameFound([this](GameFoundEvent) { ++found; });
    }
    static backendkit::LiveClientOptions options()
    {
        backendkit::LiveClientOptions options;
        options.plugins = {[] { return new GameFinderPlugin(); }};
        return options;
    }
    backendkit::LiveClient live;
    std::shared_ptr<GameFinderApi> finder;
    std::atomic<int> found{0};
    Subscription subscription;
};

// One backend and its two searchers for every benchmark of the run.
struct FinderWorld {
    mf2test::TestBackend backend{{"--raknet-port", "0", "--http-port", "0", "--finder", "quick=2"}};
    Searcher a{backend};
    Searcher b{backend};
};
FinderWorld& finderWorld()
{
    static FinderWorld shared;
    return shared;
}

void finderRounds(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->Repetitions(50)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// Both search and both see the found game.
void searchBoth(FinderWorld& w, benchmark::State& state)
{
    const int a = w.a.found.load();
    const int b = w.b.found.load();
    auto first = w.a.finder->findGame("quick", "", [](obytestream&) {}, none);
    auto second = w.b.finder->findGame("quick", "", [](obytestream&) {}, none);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.a.found.load() == a || w.b.found.load() == b) {
        if (std::chrono::steady_clock::now() > end) {
            state.SkipWithError("no game found");
            return;
        }
        std::this_thread::yield();
    }
    state.PauseTiming();
    first.wait();
    second.wait();
    state.ResumeTiming();
}

void BM_FindGameToBothFound(benchmark::State& state)
{
    FinderWorld& w = finderWorld();
    w.a.finder->connectFinder("quick", none).wait();
    w.b.finder->connectFinder("quick", none).wait();
    for (auto _ : state) {
        searchBoth(w, state);
    }
}
BENCHMARK(BM_FindGameToBothFound)->Apply(finderRounds);

void BM_MetricsRoundTrip(benchmark::State& state)
{
    FinderWorld& w = finderWorld();
    w.a.finder->connectFinder("quick", none).wait();
    for (auto _ : state) {
        w.a.finder->getMetrics("quick", none).wait();
    }
}
BENCHMARK(BM_MetricsRoundTrip)->Apply(finderRounds);

void BM_FirstSearchWithSceneConnection(benchmark::State& state)
{
    FinderWorld& w = finderWorld();
    for (auto _ : state) {
        state.PauseTiming();
        w.a.finder->disconnectFinder("quick", none).wait();
        w.b.finder->disconnectFinder("quick", none).wait();
        state.ResumeTiming();
        searchBoth(w, state);
    }
}
BENCHMARK(BM_FirstSearchWithSceneConnection)->Apply(finderRounds);

}  // namespace
