// Render-queue build and sort for N queued sprites against a plain std::sort of the same keys, and
// one empty frame (tick + queue + present) under a real GL context.
#include <benchmark/benchmark.h>
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/scr.h"
#include "platform/sys.h"

namespace {

// A tick holds at most 512 entries, so N sprites are queued as successive full ticks.
const uint32_t kPerTick = 500;

struct sprites_t {
    std::vector<gfx_layer_t> layers;
    std::vector<uint32_t> keys;
    gfx_drawable_t material;
    gfx_geometry_t geometry;
    float model[16];
};

sprites_t make_sprites(uint32_t n) {
    sprites_t s;
    // Layers from a 64-bit mixer: the low bits of a plain LCG come in near-sorted runs.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < n; ++i) {
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        s.layers.push_back({static_cast<uint32_t>(z >> 60), static_cast<uint16_t>((z >> 20) & 4095u)});
    }
    gfx_drawable_init(&s.material);
    gfx_drawable_set_shader(&s.material, GFX_PROG_SPRITE);
    std::memset(&s.geometry, 0, sizeof s.geometry);
    s.geometry.draw_count = 4;
    s.geometry.layout = GFX_LAYOUT_PCT;
    gfx_matrix_identity(s.model);
    for (const gfx_layer_t& l : s.layers) s.keys.push_back(gfx_draw_key(l, &s.material));
    return s;
}

void BM_QueueBuildAndSort(benchmark::State& state) {
    uint32_t n = static_cast<uint32_t>(state.range(0));
    sprites_t s = make_sprites(n);
    for (auto _ : state) {
        for (uint32_t first = 0; first < n; first += kPerTick) {
            gfx_queue_reset();
            uint32_t last = std::min(n, first + kPerTick);
            for (uint32_t i = first; i < last; ++i) gfx_drawable_submit(&s.geometry, s.model, &s.material, s.layers[i]);
            benchmark::DoNotOptimize(gfx_queue_sort_flip());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_QueueBuildAndSort)->Arg(1000)->Arg(10000);

void BM_PlainSortOfTheSameKeys(benchmark::State& state) {
    uint32_t n = static_cast<uint32_t>(state.range(0));
    sprites_t s = make_sprites(n);
    std::vector<uint32_t> work(kPerTick);
    for (auto _ : state) {
        for (uint32_t first = 0; first < n; first += kPerTick) {
            uint32_t last = std::min(n, first + kPerTick);
            std::copy(s.keys.begin() + first, s.keys.begin() + last, work.begin());
            std::sort(work.begin(), work.begin() + (last - first), std::greater<uint32_t>());
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_PlainSortOfTheSameKeys)->Arg(1000)->Arg(10000);

// One frame of the running game on the boot screen: flip, reset, tick, execute and present.
void BM_EmptyFrame(benchmark::State& state) {
    if (!glfwInit()) {
        state.SkipWithError("no display");
        return;
    }
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1920, 1080, "bench", nullptr, nullptr);
    if (!window) {
        state.SkipWithError("no GL window");
        glfwTerminate();
        return;
    }
    glfwMakeContextCurrent(window);
    gladLoadGL(glfwGetProcAddress);
    gfx_backend_init();
    gfx_queue_init();
    gfx_backend_resize(1920, 1080);
    void* block = std::aligned_alloc(64, GAME_MEMORY_SIZE);
    game_memory_t memory = {GAME_MEMORY_SIZE, static_cast<uint8_t*>(block)};
    sys_input_t input;
    std::memset(&input, 0, sizeof input);
    game_module.game_init(&memory, &input);
    game_module.game_init_late(&memory);
    input_frame_t frame = {{0, 0, 0}};
    const bool present = state.range(0) != 0;
    for (auto _ : state) {
        gfx_queue_sort_flip();
        gfx_queue_reset();
        game_tick(&memory, &frame);
        if (present) {
            gfx_queue_submit(false);
            glfwSwapBuffers(window);
        }
    }
    if (game->screen) scr_inst_free(game->screen);
    game = nullptr;
    std::free(block);
    glfwDestroyWindow(window);
    glfwTerminate();
}
// Argument 0: the CPU side alone (tick and queue); 1: the whole frame with execute and present.
BENCHMARK(BM_EmptyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
