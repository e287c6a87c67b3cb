// Laying out a 200-character paragraph with the generated bitmap font (wrapped in a 1200-pixel
// box) and a 32-character line with the outline font, against copying the same text (the plain
// baseline). Counters: glyphs laid out per call and glyph look-ups served by a cache (the layout
// keeps none: every glyph is a linear search in the bitmap font and a FreeType render in the
// outline font).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_content.h"
#include "engine/font.h"
#include "engine/mem.h"

namespace {

namespace fs = std::filesystem;

using mf2bench::content_dir;

std::string paragraph() {
    std::string s;
    const char* words[] = {"Marrowfield", "disc", "throw", "catch", "serve", "court", "point", "set", "Été", "Ölfeld"};
    for (int i = 0; s.size() < 200; ++i) s += std::string(words[i % 10]) + " ";
    s.resize(200);
    return s;
}

void BM_BitmapParagraph(benchmark::State& state) {
    static std::vector<uint8_t> memory(1 << 20), tick_memory(1 << 17);
    mem_arena_t arena, tick;
    mem_arena_init(&arena, memory.data(), memory.size());
    mem_arena_init(&tick, tick_memory.data(), tick_memory.size());
    font_set_texture_hooks(nullptr);
    font_t font;
    font_load(&font, &arena, (content_dir() / "sets/fonts/MF2RegularComplete.fnt").c_str());
    if (!font.glyph_count) {
        state.SkipWithError("no generated bitmap font");
        return;
    }
    std::string text = paragraph();
    font_text_box_t box = {text.c_str(), 40, FONT_ALIGN_LEFT | FONT_ALIGN_TOP, 1200, 400};
    font_geometry_t geometry = {};
    for (auto _ : state) {
        mem_arena_reset(&tick);
        font_text_layout(&font, &box, &tick, &geometry);
        benchmark::DoNotOptimize(geometry.vertices);
    }
    state.counters["glyphs"] = geometry.vertex_count / 4;
    state.counters["cache_hits"] = 0;
}
BENCHMARK(BM_BitmapParagraph);

void BM_OutlineLine(benchmark::State& state) {
    font_set_texture_hooks(nullptr);
    if (!font_outline_init((content_dir() / "sets/fonts/NotoSansCJKtc-Black.otf").c_str())) {
        state.SkipWithError("no generated outline font");
        return;
    }
    std::string text = paragraph();
    for (auto _ : state) {
        font_ttf_layout(0, text.c_str(), 40, 1000);
        benchmark::DoNotOptimize(font_ttf_text_width(0));
    }
    state.counters["glyphs"] = FONT_TTF_MAX_CODES;
    state.counters["cache_hits"] = 0;
    font_outline_shutdown();
}
BENCHMARK(BM_OutlineLine);

void BM_CopyParagraph(benchmark::State& state) {
    std::string text = paragraph();
    std::vector<char> out(text.size() + 1);
    for (auto _ : state) {
        std::memcpy(out.data(), text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyParagraph);

}  // namespace
