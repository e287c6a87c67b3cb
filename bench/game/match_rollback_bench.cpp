// A rollback as net play runs it, from states of a computer match: one restore, then 16 times a
// not-shown world tick, a save and a hash; and the 16 saves and hashes alone against 16 memcpy
// plus XXH32 of the same bytes. Reports the mean and the worst as fractions of a 16.67 ms frame.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/game.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "match/match_state.h"
#include "matchrun/matchrun.h"

namespace {

constexpr double kFrameNs = 16.67e6;
alignas(16) match_ctx_t plain[MATCH_STATE_SLOTS];

// Runs a computer match until `reached` holds, then keeps that state in slot 0.
template <typename F>
match_ctx_t* start_at(F reached) {
    matchrun::options_t o;
    o.control[0] = o.control[1] = GAME_SIDE_COMPUTER;
    o.rules = {15, 12, 2, 3};
    o.seed = 12;
    o.court = 6;
    matchrun::start(o);
    const uint32_t words[3] = {0, 0, 0};
    for (int i = 0; i < 20000; ++i) {
        matchrun::tick(words, GAME_TICK_RERUN);
        match_ctx_t* m = matchrun::match();
        if (m && reached(m)) return m;
    }
    return matchrun::match();
}

void rollback(benchmark::State& state, int which) {
    match_ctx_t* m = start_at([which](const match_ctx_t* r) {
        switch (which) {
        case 0: return r->phase_table == MATCH_TABLE_INTRO && r->tick > 100;
        case 1: return r->phase_table == MATCH_TABLE_RALLY && (r->rally & RALLY_IN_FLIGHT) && r->tick > 900;
        case 2: return r->phase_table == MATCH_TABLE_POINT && r->phase == 3;
        default: return r->phase_table == MATCH_TABLE_RESULTS && r->phase == 2;
        }
    });
    if (!m) {
        state.SkipWithError("no match");
        return;
    }
    match_state_save(m, 0);
    const uint32_t words[3] = {0, 0, 0};
    double worst = 0, total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        match_state_load(m, 0);
        for (int i = 1; i <= 16; ++i) {
            matchrun::tick(words, GAME_TICK_RERUN);
            match_state_save(m, i & 15);
            benchmark::DoNotOptimize(match_state_hash(m));
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, ns);
        total += ns;
    }
    state.counters["mean_frame_pct"] = 100.0 * total / double(state.iterations()) / kFrameNs;
    state.counters["worst_frame_pct"] = 100.0 * worst / kFrameNs;
    matchrun::stop();
}
BENCHMARK_CAPTURE(rollback, intro, 0)->Iterations(300);
BENCHMARK_CAPTURE(rollback, rally, 1)->Iterations(300);
BENCHMARK_CAPTURE(rollback, point, 2)->Iterations(300);
BENCHMARK_CAPTURE(rollback, set_end, 3)->Iterations(300);

void saves_and_hashes(benchmark::State& state, bool plain_copy) {
    match_ctx_t* m = start_at([](const match_ctx_t* r) { return r->phase_table == MATCH_TABLE_RALLY && r->tick > 900; });
    if (!m) {
        state.SkipWithError("no match");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) {
            if (plain_copy) {
                std::memcpy(&plain[i], m, sizeof *m);
                benchmark::DoNotOptimize(XXH32(&plain[i], MATCH_DIGEST_BYTES, 0));
            } else {
                match_state_save(m, i);
                benchmark::DoNotOptimize(match_state_hash(m));
            }
        }
        benchmark::ClobberMemory();
    }
    matchrun::stop();
}
BENCHMARK_CAPTURE(saves_and_hashes, state_hooks, false);
BENCHMARK_CAPTURE(saves_and_hashes, memcpy_xxh32, true);

}  // namespace
