// Texture files: the DDS check, the packed twin, PNG decoding, the file pair and the cache's
// bookkeeping (driven by a counting loader, no GL needed).
#include "engine/tex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "game/engine/content_fixtures.h"
#include "support/test_support.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace {

using fixtures::bytes_t;

// Makes a w x h PNG of one opaque colour in memory. Without colour arguments the first pixel is
// 200, 40, 10, 255, which the decoding test checks byte by byte.
bytes_t png(int w, int h, uint8_t r = 200, uint8_t g = 40, uint8_t b = 10) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    int len = 0;
    // The row stride is w * 4 because px holds tightly packed RGBA. The encoder allocates the
    // result, so it is copied into the returned string before STBIW_FREE releases it.
    unsigned char* data = stbi_write_png_to_mem(px.data(), w * 4, w, h, 4, &len);
    bytes_t out(reinterpret_cast<char*>(data), size_t(len));
    STBIW_FREE(data);
    return out;
}

// Copies bytes into a heap block of exactly their size, so AddressSanitizer sees any overread.
std::unique_ptr<uint8_t[]> exact(const bytes_t& b) {
    // Empty input still gets a one-byte block, while callers pass the true length of 0 beside it.
    std::unique_ptr<uint8_t[]> p(new uint8_t[b.size() ? b.size() : 1]);
    std::memcpy(p.get(), b.data(), b.size());
    return p;
}

// The pixel offset the parser chose, or -1 when it refused the file.
int64_t parse(const bytes_t& b, uint32_t* format = nullptr, uint32_t* w = nullptr, uint32_t* h = nullptr,
              uint64_t* bytes = nullptr) {
    // Locals stand in for results the caller did not ask for, so the parser is given a valid
    // address for each output.
    uint32_t f = 0, ww = 0, hh = 0;
    uint64_t n = 0;
    auto keep = exact(b);
    const uint8_t* p = gfx_dds_parse(keep.get(), b.size(), format ? format : &f, w ? w : &ww, h ? h : &hh,
                                     bytes ? bytes : &n);
    // The returned pointer lies inside the block, so the difference is where the pixels begin: 128
    // after the magic (4) and header (124), or 148 with the 20-byte DX10 extension.
    return p ? p - keep.get() : -1;
}

// Runs the twin decoder on an exact-size copy. With an out image the caller owns the result and
// must free it; with null the image goes into tmp and is freed here. tmp starts zeroed, so freeing
// it is also defined after a refused frame.
gfx_twin_status decode(const bytes_t& file, gfx_image_t* out) {
    auto p = exact(file);
    gfx_image_t tmp{};
    gfx_twin_status s = gfx_twin_decode(p.get(), file.size(), out ? out : &tmp);
    if (!out) gfx_image_free(&tmp);
    return s;
}

TEST(TexPathHash, IsFnv1a32) {
    // With no bytes to mix in, the hash is the FNV offset basis itself. Each byte is then XORed in
    // before the multiplication by the FNV prime, and that order is what separates 1a from plain
    // FNV-1.
    EXPECT_EQ(gfx_path_hash(""), 0x811C9DC5u);
    EXPECT_EQ(gfx_path_hash("a"), 0xE40C292Cu);
    EXPECT_EQ(gfx_path_hash("foobar"), 0xBF9CF968u);
}

TEST(TexDds, AcceptsTheListedFormatsAndRefusesTheRest) {
    struct row {
        const char* name;
        bytes_t file;
        bool ok;
        uint32_t format;
        uint64_t offset;
    };
    // The upload takes exactly level 0 (four 16-byte blocks at 8 x 8), whatever follows it.
    const uint64_t level0 = 4 * 16;
    // 8 x 8 pixels are 2 x 2 blocks of 4 x 4, so level 0 is 64 bytes. The data appended to these
    // three must change neither the offset nor the reported byte count.
    bytes_t mips = fixtures::dds(8, 8), mips_bc7 = fixtures::dds(8, 8, "DX10", 98), padded = fixtures::dds(8, 8);
    mips.append(16 + 16, '\x11');      // levels 1 (4 x 4) and 2 (2 x 2): one block each
    mips_bc7.append(16 + 16, '\x22');
    padded.append(5, '\0');
    // Four copies of one valid file, each then damaged in a single field, so that a refusal points
    // to the check of that field.
    bytes_t wrong_magic = fixtures::dds(8, 8), wrong_header = wrong_magic, wrong_pf = wrong_magic, no_flag = wrong_magic;
    wrong_magic[0] = 'X';
    // The header must give its own size as 124 at offset 4, and the pixel format its size as 32 at
    // offset 76. Offset 80 holds the pixel-format flags; with them zero, the FourCC code does not
    // count as present.
    fixtures::set32(wrong_header, 4, 120);
    fixtures::set32(wrong_pf, 76, 24);
    fixtures::set32(no_flag, 80, 0);
    bytes_t no_pixels = fixtures::dds(8, 8);
    // 128 bytes are the magic and header alone, with nothing left for level 0.
    no_pixels.resize(128);
    bytes_t short_pixels = fixtures::dds(8, 8);
    short_pixels.resize(short_pixels.size() - 1);
    bytes_t zero_width = fixtures::dds(8, 8);
    fixtures::set32(zero_width, 16, 0);
    bytes_t huge = fixtures::dds(8, 8);
    // 0x10000 is 65536, one more than 16 bits can hold.
    fixtures::set32(huge, 16, 0x10000);
    const row rows[] = {
        {"DXT5", fixtures::dds(8, 8), true, GFX_TEX_FORMAT_DXT5, 128},
        {"DX10 BC3", fixtures::dds(8, 8, "DX10", 77), true, GFX_TEX_FORMAT_DXT5, 148},
        {"DX10 BC7", fixtures::dds(8, 8, "DX10", 98), true, GFX_TEX_FORMAT_BC7, 148},
        {"DX10 BC7 sRGB", fixtures::dds(8, 8, "DX10", 99), true, GFX_TEX_FORMAT_BC7, 148},
        {"DXT5 with two more mip levels", mips, true, GFX_TEX_FORMAT_DXT5, 128},
        {"BC7 with two more mip levels", mips_bc7, true, GFX_TEX_FORMAT_BC7, 148},
        {"DXT5 with padding after level 0", padded, true, GFX_TEX_FORMAT_DXT5, 128},
        {"DXT1", fixtures::dds(8, 8, "DXT1"), false, 0, 0},
        {"DX10 other", fixtures::dds(8, 8, "DX10", 28), false, 0, 0},
        {"magic", wrong_magic, false, 0, 0},
        {"header size", wrong_header, false, 0, 0},
        {"pixel-format size", wrong_pf, false, 0, 0},
        {"no FourCC flag", no_flag, false, 0, 0},
        {"no pixel data", no_pixels, false, 0, 0},
        {"one byte less than level 0", short_pixels, false, 0, 0},
        {"zero width", zero_width, false, 0, 0},
        {"width beyond 16 bits", huge, false, 0, 0},
    };
    for (const row& r : rows) {
        uint32_t format = 0, w = 0, h = 0;
        uint64_t n = 0;
        int64_t at = parse(r.file, &format, &w, &h, &n);
        EXPECT_EQ(at >= 0, r.ok) << r.name;
        // A refused file has no further results to compare, and an unexpected refusal has already
        // been reported above.
        if (!r.ok || at < 0) continue;
        EXPECT_EQ(uint64_t(at), r.offset) << r.name;
        EXPECT_EQ(format, r.format) << r.name;
        EXPECT_EQ(w, 8u);
        EXPECT_EQ(h, 8u);
        EXPECT_EQ(n, level0) << r.name;
    }
}

TEST(TexDds, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
    for (const bytes_t& full : {fixtures::dds(4, 4), fixtures::dds(4, 4, "DX10", 98)}) {
        // n stops one short of the full size, so each prefix lacks at least one byte. A 4 x 4
        // image is a single 16-byte block, which makes the files 144 and 164 bytes long; cuts fall
        // in the magic, the headers and the block.
        for (size_t n = 0; n < full.size(); ++n) EXPECT_EQ(parse(full.substr(0, n)), -1) << n;
    }
}

TEST(TexTwin, DecodesTheFrameIntoAnImage) {
    gfx_image_t img{};
    ASSERT_EQ(decode(fixtures::lz4(fixtures::dds(16, 8)), &img), GFX_TWIN_OK);
    EXPECT_EQ(img.width, 16u);
    EXPECT_EQ(img.height, 8u);
    // Kind 1 is a two-dimensional image; a picture one pixel high gets kind 0.
    EXPECT_EQ(img.kind, 1u);
    EXPECT_EQ(img.format, uint32_t(GFX_TEX_FORMAT_DXT5));
    // 16 x 8 pixels are 4 x 2 blocks, eight in all, at 16 bytes each.
    EXPECT_EQ(img.byte_count, 8u * 16u);
    gfx_image_free(&img);
}

TEST(TexTwin, ATwinWithMipLevelsUploadsLevelZeroAndAShortOneFallsBack) {
    bytes_t with_mips = fixtures::dds(16, 8);
    with_mips.append(2 * 16 + 16, '\x33');  // levels 1 (8 x 4) and 2 (4 x 2)
    gfx_image_t img{};
    ASSERT_EQ(decode(fixtures::lz4(with_mips), &img), GFX_TWIN_OK);
    EXPECT_EQ(img.byte_count, 8u * 16u) << "level 0 only";
    gfx_image_free(&img);
    bytes_t cut = fixtures::dds(16, 8);
    // The frame around the shortened DDS is still well formed with a matching content size, so the
    // result is UNUSABLE and not BAD_LENGTH.
    cut.pop_back();
    EXPECT_EQ(decode(fixtures::lz4(cut), nullptr), GFX_TWIN_UNUSABLE) << "the PNG is used";
}

// The two refusals have different consequences in gfx_image_load: UNUSABLE falls back to the PNG,
// while BAD_LENGTH from a trailing byte ends the program. Each row therefore checks the exact
// status.
TEST(TexTwin, BadFramesAreRefused) {
    const bytes_t good = fixtures::lz4(fixtures::dds(16, 16));
    struct row {
        const char* name;
        bytes_t file;
        gfx_twin_status want;
    };
    bytes_t corrupt = good;
    // Changes every third byte from 20 on, past the longest possible LZ4 frame header, and leaves
    // the last four bytes alone. XOR with a nonzero value alters each byte it touches.
    for (size_t i = 20; i < corrupt.size() - 4; i += 3) corrupt[i] = char(corrupt[i] ^ 0x5A);
    // The good frame holds 384 bytes: a 128-byte header and 16 blocks of 16. The declared sizes
    // 100 and 1000 lie below and above that.
    const row rows[] = {
        {"one trailing byte", good + "x", GFX_TWIN_BAD_LENGTH},
        {"a second frame behind", good + good, GFX_TWIN_BAD_LENGTH},
        {"no content size", fixtures::lz4(fixtures::dds(16, 16), false), GFX_TWIN_UNUSABLE},
        {"declared size beyond any expansion", fixtures::lz4_with_size(good, uint64_t(1) << 40), GFX_TWIN_UNUSABLE},
        {"declared size too small", fixtures::lz4_with_size(good, 100), GFX_TWIN_BAD_LENGTH},
        {"declared size too large", fixtures::lz4_with_size(good, 1000), GFX_TWIN_BAD_LENGTH},
        {"foreign FourCC inside", fixtures::lz4(fixtures::dds(16, 16, "ATI2")), GFX_TWIN_UNUSABLE},
        // One pixel high makes a one-dimensional texture, which GL cannot take block-compressed.
        {"one pixel high, DXT5", fixtures::lz4(fixtures::dds(256, 1)), GFX_TWIN_UNUSABLE},
        {"one pixel high, BC7", fixtures::lz4(fixtures::dds(64, 1, "DX10", 99)), GFX_TWIN_UNUSABLE},
        {"not a frame", bytes_t("hello, not a frame at all"), GFX_TWIN_UNUSABLE},
        {"empty", bytes_t(), GFX_TWIN_UNUSABLE},
    };
    for (const row& r : rows) EXPECT_EQ(decode(r.file, nullptr), r.want) << r.name;
    // Which status comes out depends on where decoding trips over the damage, so only success is
    // ruled out.
    EXPECT_NE(decode(corrupt, nullptr), GFX_TWIN_OK);
    // A frame cut short anywhere consumes all it is given and does not finish.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_EQ(decode(good.substr(0, n), nullptr), GFX_TWIN_UNUSABLE) << n;
}

TEST(TexPng, DecodesToRgbaAndRefusesDamagedFiles) {
    const bytes_t file = png(3, 2);
    gfx_image_t img{};
    auto p = exact(file);
    ASSERT_EQ(gfx_png_decode(p.get(), file.size(), &img), 1);
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_EQ(img.format, uint32_t(GFX_TEX_FORMAT_SRGBA));
    // 3 x 2 pixels at four bytes each.
    EXPECT_EQ(img.byte_count, 24u);
    EXPECT_EQ(img.pixels[0], 200);
    EXPECT_EQ(img.pixels[3], 255);
    gfx_image_free(&img);
    // Samples every seventh prefix, starting with the empty one.
    for (size_t n = 0; n < file.size(); n += 7) {
        auto q = exact(file.substr(0, n));
        EXPECT_EQ(gfx_png_decode(q.get(), n, &img), 0) << n;
    }
    // Wider than a texture record's 16-bit size: refused, though the decoder would take it.
    const bytes_t wide = png(70000, 1);
    auto w = exact(wide);
    EXPECT_EQ(gfx_png_decode(w.get(), wide.size(), &img), 0);
    bytes_t corrupt = file;
    // The 8-byte signature and 25-byte IHDR chunk end at byte 33, so inverting from 40 on leaves
    // the dimensions readable and damages what follows.
    for (size_t i = 40; i < corrupt.size(); ++i) corrupt[i] = char(~corrupt[i]);
    auto q = exact(corrupt);
    EXPECT_EQ(gfx_png_decode(q.get(), corrupt.size(), &img), 0);
}

// Gives each test its own folder. A pair shares its stem, as a.png and a.img do, and load is
// called with the PNG's name. An image from a successful load must be freed by the test.
class TexFiles : public ::testing::Test {
protected:
    mf2test::TempDir dir;
    std::string path(const char* name) { return dir.file(name); }
    int32_t load(const char* name, gfx_image_t* img) { return gfx_image_load(path(name).c_str(), img); }
};

TEST_F(TexFiles, PrefersTheTwinAndFallsBackToThePng) {
    mf2test::write_file(path("a.png"), png(8, 4));
    gfx_image_t img{};
    ASSERT_EQ(load("a.png", &img), 1) << "no twin: the PNG";
    EXPECT_EQ(img.format, uint32_t(GFX_TEX_FORMAT_SRGBA));
    gfx_image_free(&img);

    // The PNG is 8 x 4 and the twin 16 x 16, so format and width both tell which file was read.
    // The later steps overwrite a.img and leave the PNG in place.
    mf2test::write_file(path("a.img"), fixtures::lz4(fixtures::dds(16, 16)));
    ASSERT_EQ(load("a.png", &img), 1);
    EXPECT_EQ(img.format, uint32_t(GFX_TEX_FORMAT_DXT5)) << "the twin comes first";
    EXPECT_EQ(img.width, 16u);
    gfx_image_free(&img);

    mf2test::write_file(path("a.img"), fixtures::lz4(fixtures::dds(16, 16, "DXT3")));
    ASSERT_EQ(load("a.png", &img), 1);
    EXPECT_EQ(img.format, uint32_t(GFX_TEX_FORMAT_SRGBA)) << "a foreign FourCC falls back to the PNG";
    EXPECT_EQ(img.width, 8u);
    gfx_image_free(&img);

    mf2test::write_file(path("a.img"), "");
    ASSERT_EQ(load("a.png", &img), 1);
    EXPECT_EQ(img.format, uint32_t(GFX_TEX_FORMAT_SRGBA)) << "an empty twin falls back to the PNG";
    gfx_image_free(&img);

    mf2test::write_file(path("line.png"), png(256, 1));
    ASSERT_EQ(load("line.png", &img), 1);
    EXPECT_EQ(img.kind, 0u) << "a 256 x 1 PNG is one-dimensional";
    gfx_image_free(&img);

    EXPECT_EQ(load("missing.png", &img), 0);
    // Thirty bytes end inside the IHDR chunk, and there is no twin to use instead.
    mf2test::write_file(path("broken.png"), png(8, 8).substr(0, 30));
    EXPECT_EQ(load("broken.png", &img), 0);
}

// Runs in a forked child because the load may end the process. It returns 0 or 3 itself, so exit
// code 10 can only come from inside the load.
int load_child(void* arg) {
    gfx_image_t img{};
    return gfx_image_load(static_cast<const char*>(arg), &img) ? 0 : 3;
}

TEST_F(TexFiles, ATwinWithOneTrailingByteEndsTheProgramWithCode10) {
    // The PNG is valid, so a fallback would have given exit code 0.
    mf2test::write_file(path("t.png"), png(4, 4));
    mf2test::write_file(path("t.img"), fixtures::lz4(fixtures::dds(4, 4)) + "!");
    std::string p = path("t.png");
    mf2test::ChildResult r = mf2test::run_forked(load_child, p.data());
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_EQ(r.out, "");

    mf2test::write_file(path("t.img"), fixtures::lz4(fixtures::dds(4, 4)));
    EXPECT_EQ(mf2test::run_forked(load_child, p.data()).exit_code, 0) << "the exact frame loads";
}

// A loader that decodes the real files and hands out numbered slots.
int loads, releases;
uint32_t next_slot;
// Frees the decoded image at once, since the cache keeps only the number. 0 means failure, so
// slots start at 1, and loads counts successful loads only.
uint32_t counting_load(const char* path) {
    gfx_image_t img{};
    if (!gfx_image_load(path, &img)) return 0;
    gfx_image_free(&img);
    ++loads;
    return ++next_slot;
}
void counting_release(uint32_t) { ++releases; }

class TexCache : public TexFiles {
protected:
    gfx_texcache_t cache{};
    // The counters are shared by all tests in this file, so they start from zero each time.
    void SetUp() override { loads = releases = 0, next_slot = 0; }
    void TearDown() override {
        // Entries own their path strings. Unused ones hold null, which free accepts.
        for (auto& e : cache.entries) std::free(e.path);
    }
    uint32_t get(const std::string& p) { return gfx_texcache_load(&cache, p.c_str(), counting_load, counting_release); }
};

TEST_F(TexCache, LoadsEachPathOnceAndSharesItsSlot) {
    mf2test::write_file(path("a.png"), png(4, 4));
    uint32_t first = get(path("a.png"));
    ASSERT_NE(first, 0u);
    std::remove(path("a.png").c_str());  // a second open would now fail
    EXPECT_EQ(get(path("a.png")), first);
    EXPECT_EQ(loads, 1);

    EXPECT_EQ(get(path("missing.png")), 0u) << "nothing is cached for a failed load";
    mf2test::write_file(path("missing.png"), png(4, 4));
    EXPECT_NE(get(path("missing.png")), 0u);
    // The failed attempt was not counted: one load for a.png and one for missing.png once it
    // existed.
    EXPECT_EQ(loads, 2);
}

TEST_F(TexCache, ReleaseFreesTheEntryAndIgnoresUncachedSlots) {
    mf2test::write_file(path("a.png"), png(4, 4));
    uint32_t slot = get(path("a.png"));
    // Slots are numbered from 1, so 999 belongs to no entry.
    gfx_texcache_release(&cache, 999, counting_release);
    EXPECT_EQ(releases, 0);
    gfx_texcache_release(&cache, slot, counting_release);
    EXPECT_EQ(releases, 1);
    gfx_texcache_release(&cache, slot, counting_release);
    EXPECT_EQ(releases, 1) << "released once";
    // next_slot only counts up, so a fresh load gives 2 where the first gave 1; an equal number
    // would mean the old entry survived.
    EXPECT_NE(get(path("a.png")), slot) << "loaded anew";
    EXPECT_EQ(loads, 2);
}

TEST_F(TexCache, AFullCacheGivesTheNewTextureBack) {
    mf2test::write_file(path("a.png"), png(4, 4));
    // Occupies every entry by hand with nonzero numbers and no path, so the lookup finds neither a
    // match nor a free place.
    for (int i = 0; i < GFX_TEXCACHE_ENTRIES; ++i) cache.entries[i] = {nullptr, uint32_t(i + 1), uint32_t(500 + i)};
    EXPECT_EQ(get(path("a.png")), 0u);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(releases, 1) << "an unrecorded texture could never be released later";
    for (auto& e : cache.entries) e = {};
}

}  // namespace
