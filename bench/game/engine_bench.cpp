// Arena allocation against malloc, the integer atan2 against std::atan2, a log line against a
// plain fprintf.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/mem.h"
#include "platform/sys.h"

namespace {

// Each routine of the engine is timed beside a C library counterpart doing the same job. The
// allocators share the batch size kBlocks, the two angle benchmarks share the inputs from grid,
// and each logging benchmark writes into its own folder from bench_folder. Inputs and folders are
// prepared before the timed loop and folders are removed after it.
constexpr int kBlocks = 256;

void BM_ArenaAlloc(benchmark::State& state) {
    // A batch asks for 256 * 48 = 12288 of these 16384 bytes, so 16 bytes per block are left to
    // spare.
    static uint8_t block[kBlocks * 64];
    mem_arena_t arena;
    mem_arena_init(&arena, block, sizeof block);
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) benchmark::DoNotOptimize(mem_arena_alloc(&arena, 48, 16));
        // Without this reset the arena would run out during the second batch.
        mem_arena_reset(&arena);
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_ArenaAlloc);

void BM_MallocFree(benchmark::State& state) {
    void* blocks[kBlocks];
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            blocks[i] = std::malloc(48);
            benchmark::DoNotOptimize(blocks[i]);
        }
        // Frees start only once the whole batch is live, so malloc can't keep reusing one block.
        for (int i = 0; i < kBlocks; ++i) std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_MallocFree);

std::vector<std::pair<int16_t, int16_t>> grid() {
    std::vector<std::pair<int16_t, int16_t>> g;
    // Neither step divides 32768, so no pair lies on an axis; 65 values of y by 64 of x give 4160
    // pairs.
    for (int y = -32768; y < 32768; y += 1021)
        for (int x = -32768; x < 32768; x += 1031) g.emplace_back(int16_t(y), int16_t(x));
    return g;
}

void BM_MathAtan2(benchmark::State& state) {
    auto g = grid();
    int worst = 0;
    for (auto [y, x] : g) {
        double exact = std::atan2(double(y), double(x)) * 32768.0 / M_PI;
        // Angles are compared on a circle of 65536 units: 49152 against -16384 gives 0, and a
        // difference of -1 masks to 65535, which folds back to 1.
        int diff = (int(math_atan2(y, x)) - int(std::lround(exact))) & 0xFFFF;
        worst = std::max(worst, diff > 32768 ? 65536 - diff : diff);
    }
    for (auto _ : state)
        for (auto [y, x] : g) benchmark::DoNotOptimize(math_atan2(y, x));
    state.SetItemsProcessed(state.iterations() * int64_t(g.size()));
    state.counters["max_error_units"] = worst;
}
BENCHMARK(BM_MathAtan2);

void BM_StdAtan2(benchmark::State& state) {
    auto g = grid();
    for (auto _ : state)
        for (auto [y, x] : g)
            benchmark::DoNotOptimize(uint16_t(std::lround(std::atan2(double(y), double(x)) * 32768.0 / M_PI)));
    state.SetItemsProcessed(state.iterations() * int64_t(g.size()));
}
BENCHMARK(BM_StdAtan2);

std::string bench_folder() {
    // mkdtemp fills in the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/mf2bench.XXXXXX";
    return mkdtemp(pattern);
}

// The logger writes only to the file it opened itself: its own log in a temporary user folder.
void BM_LogLine(benchmark::State& state) {
    std::string dir = bench_folder();
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // Clear the stored path before log_init, so that a folder from an earlier run isn't kept.
    mem_free(sys_platform.user_dir);
    sys_platform.user_dir = nullptr;
    log_init();
    for (auto _ : state) LOG("tick %d state %s", 42, "serve");
    log_shutdown();
    mem_free(sys_platform.user_dir);
    sys_platform.user_dir = nullptr;
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_LogLine);

void BM_PlainFprintf(benchmark::State& state) {
    std::string dir = bench_folder();
    FILE* f = std::fopen((dir + "/log.txt").c_str(), "w");
    std::setvbuf(f, nullptr, _IONBF, 0);  // unbuffered, like the log's direct writes
    for (auto _ : state) std::fprintf(f, "[MF2]tick %d state %s\n", 42, "serve");
    std::fclose(f);
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_PlainFprintf);

}  // namespace
