// Loading a sprite set of 200 images on 4 pages, and a packed twin against its PNG. The pages are
// the generated 1024 x 1024 splash page (PNG and twin) copied four times; no GL is needed, so the
// figures cover reading and decoding up to the upload.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_content.h"
#include "engine/spr_set.h"
#include "engine/tex.h"

namespace {

namespace fs = std::filesystem;

using mf2bench::content_dir;

void put16(std::string& b, uint16_t v) { b.push_back(char(v & 0xFF)), b.push_back(char(v >> 8)); }

// A folder with ./data/sets/b/big.spr (200 images of 64 x 64, 50 per page) and its four pages.
struct fixture_t {
    fs::path root = fs::temp_directory_path() / ("mf2-tex-bench-" + std::to_string(getpid()));
    uint64_t spr_bytes = 0, png_bytes = 0, twin_bytes = 0;
    bool ok = false;

    fixture_t() {
        fs::path src = content_dir() / "sets/splash";
        fs::path dir = root / "data/sets/b";
        fs::create_directories(dir);
        std::error_code ec;
        for (int p = 0; p < 4; ++p) {
            std::string stem = (dir / ("big0" + std::to_string(p))).string();
            fs::copy_file(src / "main00.png", stem + ".png", ec);
            fs::copy_file(src / "main00.img", stem + ".img", ec);
            if (ec) return;
        }
        std::string b = "PSFM";
        put16(b, 1024), put16(b, 1024), put16(b, 4), put16(b, 200);
        for (uint32_t i = 0; i < 200; ++i) {
            uint32_t hash = 0x01000000u * (i + 1);
            b.append(reinterpret_cast<const char*>(&hash), 4);
            b.push_back(char(i / 50)), b.push_back(0);
            put16(b, uint16_t((i % 50) % 16 * 64)), put16(b, uint16_t((i % 50) / 16 * 64));
            put16(b, 64), put16(b, 64), put16(b, 32), put16(b, 32), put16(b, 0);
        }
        // big.spr has its pages; recs.spr holds the same records without page files.
        for (const char* name : {"big.spr", "recs.spr"}) {
            FILE* f = std::fopen((dir / name).c_str(), "wb");
            if (!f) return;
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
        spr_bytes = b.size();
        png_bytes = 4 * fs::file_size(src / "main00.png");
        twin_bytes = 4 * fs::file_size(src / "main00.img");
        ok = true;
    }
    ~fixture_t() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

fixture_t& fixture() {
    static fixture_t f;
    return f;
}

// The loaders read ./data: work inside the fixture's folder for one benchmark, then go back.
struct in_folder_t {
    fs::path old = fs::current_path();
    explicit in_folder_t(const fs::path& dir) { fs::current_path(dir); }
    ~in_folder_t() { fs::current_path(old); }
};

// The set's records: what spr_set_load reads besides its pages.
void BM_SpriteSet200Records(benchmark::State& state) {
    fixture_t& f = fixture();
    if (!f.ok) return state.SkipWithError("no generated content");
    in_folder_t here(f.root);
    for (auto _ : state) {
        spr_set_load(0, "b", "recs");
        if (spr_sets[0].image_count != 200) return state.SkipWithError("set did not load");
        spr_set_unload(0);
    }
    state.counters["bytes_read"] = double(f.spr_bytes);
}

void load_pages(benchmark::State& state, bool twin) {
    fixture_t& f = fixture();
    if (!f.ok) return state.SkipWithError("no generated content");
    const fs::path dir = f.root / "data/sets/b";
    std::vector<std::string> pages;
    for (int p = 0; p < 4; ++p) {
        std::string stem = (dir / ("big0" + std::to_string(p))).string();
        pages.push_back(stem + ".png");
        // Without the twin the loader decodes the PNG.
        if (!twin) fs::rename(stem + ".img", stem + ".img.off");
    }
    for (auto _ : state) {
        for (const std::string& page : pages) {
            gfx_image_t image{};
            if (!gfx_image_load(page.c_str(), &image)) return state.SkipWithError("page did not load");
            benchmark::DoNotOptimize(image.pixels);
            gfx_image_free(&image);
        }
    }
    if (!twin)
        for (const std::string& page : pages) {
            std::string stem = page.substr(0, page.size() - 4);
            fs::rename(stem + ".img.off", stem + ".img");
        }
    state.counters["bytes_read"] = double(twin ? f.twin_bytes : f.png_bytes);
}

// Four 1024 x 1024 pages from their packed twins (LZ4 frame, DXT5): ready to upload as they are.
void BM_SpriteSet200PagesTwin(benchmark::State& state) { load_pages(state, true); }
// The same four pages decoded from their PNGs.
void BM_SpriteSet200PagesPng(benchmark::State& state) { load_pages(state, false); }

BENCHMARK(BM_SpriteSet200Records);
BENCHMARK(BM_SpriteSet200PagesTwin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpriteSet200PagesPng)->Unit(benchmark::kMillisecond);

}  // namespace
