// The versus screen's game tick (world tick, HUD and match draw) through a whole computer match,
// on shown and on not-shown ticks, as fractions of a 16.67 ms frame; and a whole match run with an
// 8-tick re-run after every tick against the straight run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/game.h"
#include "match/match_ctx.h"
#include "matchrun/matchrun.h"

namespace {

constexpr double kFrameNs = 16.67e6;

matchrun::options_t whole_match() {
    matchrun::options_t o;
    o.control[0] = o.control[1] = GAME_SIDE_COMPUTER;
    o.rules = {15, 12, 1, 3};
    o.seed = 3;
    o.court = 1;
    o.ticks = 2400;
    return o;
}

// Every tick of the match, shown or not by `pass`, timed alone.
void versus_tick(benchmark::State& state, int32_t pass) {
    double worst = 0, total = 0;
    long ticks = 0;
    const uint32_t words[3] = {0, 0, 0};
    for (auto _ : state) {
        matchrun::start(whole_match());
        matchrun::tick(words, pass);  // the screen's init
        while (matchrun::match() && ticks < 1000000) {
            const auto t0 = std::chrono::steady_clock::now();
            matchrun::tick(words, pass);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            if (!matchrun::match()) break;
            worst = std::max(worst, ns);
            total += ns;
            ++ticks;
            if (matchrun::match()->phase == 4 && matchrun::match()->phase_table == 3) break;  // the wait
        }
        matchrun::stop();
    }
    state.counters["ticks"] = double(ticks);
    state.counters["mean_frame_pct"] = ticks ? 100.0 * total / double(ticks) / kFrameNs : 0;
    state.counters["worst_frame_pct"] = 100.0 * worst / kFrameNs;
}
BENCHMARK_CAPTURE(versus_tick, shown, GAME_TICK_DRAWN)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(versus_tick, not_shown, GAME_TICK_RERUN)->Iterations(2)->Unit(benchmark::kMillisecond);

// A whole run through the runner, its lines thrown away.
void whole_run(benchmark::State& state, int32_t sync) {
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        matchrun::options_t o = whole_match();
        o.sync = sync;
        benchmark::DoNotOptimize(matchrun::run(o, sink));
    }
    std::fclose(sink);
}
BENCHMARK_CAPTURE(whole_run, straight, matchrun::SYNC_NONE)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, sync_8, 8)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
