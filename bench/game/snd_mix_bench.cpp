// Mixing cost of one second of audio on the loopback output: 32 playing instances against
// silence (the same render with nothing playing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"

namespace {

// Builds a loopback audio system with 32 generated tone events, then times rendering with none or
// all 32 of them playing. The fixture writes two banks to disk, loads them back and starts the
// requested instances before the timed loop, so only rendering and updating are measured. Both
// benchmarks load the same banks, which leaves the playing instances as the difference between
// them.
struct mix_fixture_t {
    au_system_t* system = nullptr;
    std::vector<au_event_t*> playing;
    std::vector<float> out = std::vector<float>(static_cast<size_t>(AU_LOOPBACK_RATE) * 2);

    explicit mix_fixture_t(int instances) {
        au_system_create(&system);
        au_system_set_output(system, AU_OUTPUT_LOOPBACK);
        au_system_initialize(system, 32);
        au_bank_data_t master, strings;
        master.strings = false;
        strings.strings = true;
        master.bus_ids.push_back(au_path_id("bus:/"));
        const char* bus = "bus:/";
        // The 6 counts the five characters of the path and its terminating NUL; the event names
        // below keep theirs too.
        strings.names.emplace_back(au_path_id(bus), std::vector<char>(bus, bus + 6));
        char path[32];
        for (int i = 0; i < 32; ++i) {
            std::snprintf(path, sizeof path, "event:/bench/%02d", i);
            au_bank_event_t e{au_path_id(path), 0, 1, 0.05f, 0, 16000, std::vector<int16_t>(16000)};
            // Event i is a tone of 200 + 20 * i Hz, from 200 Hz to 820 Hz, so each fits a whole
            // number of cycles into its 16000 samples.
            for (size_t k = 0; k < e.samples.size(); ++k)
                e.samples[k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (200 + 20 * i) * k / 16000.0));
            master.events.push_back(std::move(e));
            strings.names.emplace_back(au_path_id(path), std::vector<char>(path, path + std::strlen(path) + 1));
        }
        load(master, "/tmp/mf2_bench_master.bank");
        load(strings, "/tmp/mf2_bench_strings.bank");
        // Only events 00 to 31 were built, so instances must stay within 0 to 32.
        for (int i = 0; i < instances; ++i) {
            std::snprintf(path, sizeof path, "event:/bench/%02d", i);
            au_event_desc_t* d = nullptr;
            au_event_t* ev = nullptr;
            au_system_get_event(system, path, &d);
            au_event_desc_create_instance(d, &ev);
            au_event_start(ev);
            playing.push_back(ev);
        }
        au_system_update(system);
    }
    void load(const au_bank_data_t& bank, const char* file) {
        auto bytes = au_bank_serialise(bank);
        FILE* f = std::fopen(file, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        au_bank_t* b = nullptr;
        au_bank_load_file(system, file, &b);
        au_bank_load_sample_data(b);
        // Deleted last, so the file still exists during both load calls.
        std::remove(file);
    }
    ~mix_fixture_t() { au_system_release(system); }
};

// One second of output (48000 stereo frames) per iteration, rendered as 60 frames of audio.
void render_second(benchmark::State& state, int instances) {
    mix_fixture_t fx(instances);
    // 48000 / 60 = 800 stereo frames, so each render needs 1600 floats of the buffer.
    const int32_t per_frame = AU_LOOPBACK_RATE / 60;
    for (auto _ : state) {
        for (int f = 0; f < 60; ++f) {
            au_system_render(fx.system, fx.out.data(), per_frame);
            au_system_update(fx.system);
        }
        benchmark::DoNotOptimize(fx.out.data());
    }
    state.counters["instances"] = instances;
}

void BM_MixSilence(benchmark::State& state) { render_second(state, 0); }
void BM_Mix32Instances(benchmark::State& state) { render_second(state, 32); }
BENCHMARK(BM_MixSilence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mix32Instances)->Unit(benchmark::kMillisecond);

}  // namespace
