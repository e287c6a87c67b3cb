// A restore of the real match through net play: the other place's inputs arrive on the wire, are
// held back for 15 frames (the local side predicts them), then come with a differing byte, so the
// shown frame restores a saved state and runs the predicted frames again with their saves and
// hashes. Ten such windows in one match; the thread CPU time (and the wall time) of each restoring
// frame's tick loop is taken as a share of the 16.67 ms frame (mean and worst), beside the
// match-only restore of match_rollback_bench (one restore, 16 ticks, saves and hashes, wall time);
// and the mean shown frame of one tick, with a restoring frame's cost beyond it.
// Run both in one run:
//   bench_game --benchmark_filter='rollback/rally|netplay_restore'
#include <benchmark/benchmark.h>

#include <algorithm>

#include "game/netplay/netplay_real_match.h"

namespace {

constexpr double kFrameNs = 16.67e6;

void netplay_restore(benchmark::State& state) {
    netplay_test::hold_t hold;
    hold.count = 10;
    hold.frames = 15;
    hold.period = 300;
    double total = 0, worst = 0, wall_total = 0, wall_worst = 0, depth_total = 0, plain_total = 0;
    uint32_t deepest = 0, samples = 0, over = 0, plain = 0;
    for (auto _ : state) {
        const netplay_test::outcome_t out = netplay_test::play_real_match(hold);
        over += out.over ? 1 : 0;
        plain += out.plain_frames;
        plain_total += out.plain_cpu_ns;
        for (const auto& r : out.restore_frames) {
            // The restores of the held windows; a frame that ran one or two frames again is the
            // catch-up of an input a frame late, not a window's restore.
            if (r.depth < hold.frames) continue;
            total += r.cpu_ns;
            worst = std::max(worst, r.cpu_ns);
            wall_total += r.wall_ns;
            wall_worst = std::max(wall_worst, r.wall_ns);
            depth_total += r.depth;
            deepest = std::max(deepest, r.depth);
            ++samples;
        }
    }
    if (samples == 0 || over == 0) {
        state.SkipWithError("no restore of a held window (or the match did not end)");
        return;
    }
    state.counters["restores"] = samples;
    state.counters["mean_depth"] = depth_total / samples;
    state.counters["deepest"] = deepest;
    state.counters["mean_frame_pct"] = 100.0 * total / samples / kFrameNs;
    state.counters["worst_frame_pct"] = 100.0 * worst / kFrameNs;
    // A shown frame of one tick, and what a restoring frame costs beyond it: the restore's own
    // work, set beside the match-only restore (which shows no frame).
    const double plain_ns = plain ? plain_total / plain : 0;
    state.counters["plain_frame_pct"] = 100.0 * plain_ns / kFrameNs;
    state.counters["restore_over_plain_pct"] = 100.0 * (total / samples - plain_ns) / kFrameNs;
    // Wall time, as the match-only restore takes it.
    state.counters["mean_wall_pct"] = 100.0 * wall_total / samples / kFrameNs;
    state.counters["worst_wall_pct"] = 100.0 * wall_worst / kFrameNs;
}
BENCHMARK(netplay_restore)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
