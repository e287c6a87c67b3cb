// Rollback hooks against their plain baselines: save and load against memcpy of the record, the
// hash against XXH32 of 144 bytes, save plus hash against memcpy plus XXH32; and one headless
// world tick, with the screen arena left after the match set-up.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>

#include "engine/game.h"
#include "match/match_ctx.h"
#include "match/match_state.h"
#include "matchrun/matchrun.h"
#include "engine/gfx_queue.h"
#include "match/match_ctx.h"
#include <algorithm>
#include <chrono>

namespace {

alignas(16) match_ctx_t record;
alignas(16) match_ctx_t store[MATCH_STATE_SLOTS];
alignas(16) match_ctx_t plain[MATCH_STATE_SLOTS];
game_record_t bench_game;
uint8_t digest[MATCH_DIGEST_BYTES];

struct Store {
    Store() {
        std::memset(&record, 0x5A, sizeof record);
        bench_game.state_store = store;
    }
    ~Store() { game = nullptr; }
};

// Save (record into the store) or load (store into the record), slot by slot.
void BM_StateCopy(benchmark::State& state, bool save) {
    Store s;
    game = &bench_game;
    int32_t n = 0;
    for (auto _ : state) {
        if (save) match_state_save(&record, n++ & 15);
        else match_state_load(&record, n++ & 15);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof record));
}
BENCHMARK_CAPTURE(BM_StateCopy, save, true);
BENCHMARK_CAPTURE(BM_StateCopy, load, false);

void BM_MemcpyRecord(benchmark::State& state) {
    int32_t n = 0;
    for (auto _ : state) {
        std::memcpy(&plain[n++ & 15], &record, sizeof record);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof record));
}
BENCHMARK(BM_MemcpyRecord);

void BM_StateHash(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(match_state_hash(&record));
        ++record.tick;
    }
}
BENCHMARK(BM_StateHash);

void BM_Xxh32Of144Bytes(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH32(digest, sizeof digest, 0));
        ++digest[0];
    }
}
BENCHMARK(BM_Xxh32Of144Bytes);

void BM_StateSavePlusHash(benchmark::State& state) {
    Store s;
    game = &bench_game;
    int32_t n = 0;
    for (auto _ : state) {
        match_state_save(&record, n++ & 15);
        benchmark::DoNotOptimize(match_state_hash(&record));
        ++record.tick;
    }
}
BENCHMARK(BM_StateSavePlusHash);

void BM_MemcpyPlusXxh32(benchmark::State& state) {
    int32_t n = 0;
    for (auto _ : state) {
        std::memcpy(&plain[n++ & 15], &record, sizeof record);
        benchmark::DoNotOptimize(XXH32(digest, sizeof digest, 0));
        ++digest[0];
    }
}
BENCHMARK(BM_MemcpyPlusXxh32);

// One game tick of the versus match on the null backend (court 10: lights and crowd).
void BM_MatchTick(benchmark::State& state) {
    matchrun::options_t options;
    options.court = 10;
    if (!matchrun::start(options)) {
        state.SkipWithError("no session");
        return;
    }
    const uint32_t words[3] = {0, 0, 0};
    matchrun::tick(words, GAME_TICK_DRAWN);
    state.counters["sizeof_match_ctx"] = double(sizeof(match_ctx_t));
    state.counters["screen_arena_left"] = double(mem_arena_remaining(&game->screen_arena, 16));
    state.counters["screen_arena_size"] = double(game->screen_arena.size);
    for (auto _ : state) matchrun::tick(words, GAME_TICK_DRAWN);
    matchrun::stop();
    game = nullptr;
}
BENCHMARK(BM_MatchTick);

// One world tick of a rally between two computer players at strength 7, over 20000 ticks: the
// mean and the worst as fractions of the 16.67 ms frame, on shown (arg 1) and not-shown (arg 0)
// ticks.
void BM_RallyWorldTick(benchmark::State& state) {
    const bool shown = state.range(0) != 0;
    double mean = 0, worst = 0;
    for (auto _ : state) {
        matchrun::options_t options;
        options.court = 3;
        options.rally = true;
        options.control[0] = options.control[1] = 1;
        options.rules = {255, 99, 1, 7};
        if (!matchrun::start(options)) {
            state.SkipWithError("no session");
            return;
        }
        const uint32_t words[3] = {0, 0, 0};
        matchrun::tick(words, GAME_TICK_DRAWN);
        double total = 0;
        worst = 0;
        constexpr int kTicks = 20000;
        for (int i = 0; i < kTicks; ++i) {
            match_ctx_t* m = matchrun::match();
            m->players[0].control = m->players[1].control = 0;
            matchrun::rally_serve(m);
            gfx_queue_reset();
            game_set_tick_pass(shown ? GAME_TICK_DRAWN : GAME_TICK_RERUN);
            const auto t0 = std::chrono::steady_clock::now();
            match_world_tick(m);
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            total += us;
            worst = std::max(worst, us);
        }
        mean = total / kTicks;
        matchrun::stop();
        game = nullptr;
    }
    state.counters["mean_of_frame"] = mean / 16667.0;
    state.counters["worst_of_frame"] = worst / 16667.0;
}
BENCHMARK(BM_RallyWorldTick)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
