// The service table's online adapters against direct calls of the layer, and the online service's
// per-frame tick with the layer created and idle.
#include <benchmark/benchmark.h>

#include "netplay/netplay_service.h"
#include "netplay/svc.h"
#include "online/online.h"

namespace {

struct Layer {
    Layer() {
        svc_reset_defaults();
        svc_install();
        const svc_app_init_t start = {nullptr, nullptr};
        svc_table.app_init(&start);
    }
    ~Layer() {
        svc_table.app_logout();
        svc_reset_defaults();
    }
};

void Slot15ThroughTheTable(benchmark::State& state) {
    Layer layer;
    for (auto _ : state) benchmark::DoNotOptimize(svc_table.app_get_state());
}
BENCHMARK(Slot15ThroughTheTable);

void Slot15Direct(benchmark::State& state) {
    Layer layer;
    for (auto _ : state) benchmark::DoNotOptimize(sm_app_get_state());
}
BENCHMARK(Slot15Direct);

void Slot20ThroughTheTable(benchmark::State& state) {
    Layer layer;
    svc_profile_t profile;
    for (auto _ : state) {
        benchmark::DoNotOptimize(svc_table.app_get_local_profile(&profile));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Slot20ThroughTheTable);

void Slot20Direct(benchmark::State& state) {
    Layer layer;
    sm_profile_info_t profile;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sm_app_get_local_profile(&profile));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Slot20Direct);

// One frame's two calls (before the frame with its time, after it with 0), the layer not signed in.
void SvcTickIdle(benchmark::State& state) {
    Layer layer;
    const svc_app_init_t init = {nullptr, nullptr};
    netplay_service_start(&init);
    for (auto _ : state) {
        svc_tick(1, 1.0f / 60.0f);
        svc_tick(2, 0.0f);
    }
    netplay_service_stop();
}
BENCHMARK(SvcTickIdle)->Unit(benchmark::kMicrosecond);

}  // namespace
