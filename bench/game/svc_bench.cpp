// The service table's online adapters against direct calls of the layer, and the online service's
// per-frame tick with the layer created and idle, not signed in and signed in.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "netplay/netplay_service.h"
#include "netplay/svc.h"
#include "online/online.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

// One frame's two calls (before the frame with its time, after it with 0) with the layer signed in
// (the storefront stand-in's ticket, as the shipped program signs in, against the test backend)
// and idle: the sign-in's follow-ups settled, nothing asked. A millisecond's rest between frames,
// outside the timing, lets the client's threads run as between real frames.
void SvcTickSignedInIdle(benchmark::State& state) {
    mf2test::TempDir folder;
    const std::string shared = folder.file("shared");
    setenv("MF2_STOREFRONT_SHARED", shared.c_str(), 1);
    setenv("MF2_STOREFRONT_USER", "1001", 1);
    {
        mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared});
        if (!backend.ready()) {
            state.SkipWithError("no test backend");
        } else {
            svc_reset_defaults();
            svc_install();
            sm_platform_use_storefront();
            std::string endpoints = backend.httpEndpoint();
            endpoints.append(2, '\0');
            const svc_app_init_t init = {nullptr, endpoints.c_str()};
            netplay_service_start(&init);
            svc_table.app_login();
            const auto frames_until = [](bool (*done)(), int ms) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (!done() && std::chrono::steady_clock::now() < end) {
                    svc_tick(1, 1.0f / 60.0f);
                    svc_tick(2, 0.0f);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return done();
            };
            if (!frames_until([] { return svc_table.app_get_state() == 4; }, 15000)) {
                state.SkipWithError("no sign-in");
            } else {
                frames_until([] { return false; }, 1000);
                for (auto _ : state) {
                    svc_tick(1, 1.0f / 60.0f);
                    svc_tick(2, 0.0f);
                    state.PauseTiming();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    state.ResumeTiming();
                }
            }
            netplay_service_stop();
            svc_reset_defaults();
        }
    }
    unsetenv("MF2_STOREFRONT_USER");
    unsetenv("MF2_STOREFRONT_SHARED");
}
// First of this program's layer benchmarks: a layer torn down by an earlier one's sign-out was
// seen to keep this one from signing in.
BENCHMARK(SvcTickSignedInIdle)->Iterations(2000)->Unit(benchmark::kMicrosecond);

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
