// Bitmap font loading and text layout on a small synthetic font; the outline font's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/font.h"
#include "engine/gfx_queue.h"
#include "engine/mem.h"
#include "support/heap_calls.h"
#include "support/test_support.h"

namespace {

// A glyph in the file's pixel units. font_bytes writes it as a 20-byte record: the id, seven
// 16-bit fields and two zero bytes.
struct glyph_def {
    uint32_t id;
    uint16_t x, y, w, h;
    int16_t xoff, yoff, adv;
};

struct kern_def {
    uint32_t first, second;
    int16_t amount;
};

// Appends the low `bytes` bytes of v, lowest first: put(s, 0x1234, 2) adds 0x34, then 0x12.
void put(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A type byte, the body's length in four bytes, then the body; the length counts neither itself
// nor the type.
void block(std::string& s, uint8_t type, const std::string& body) {
    s.push_back(static_cast<char>(type));
    put(s, body.size(), 4);
    s += body;
}

// Line height 10, base 8, one 100 x 50 page.
const std::vector<glyph_def> kGlyphs = {
    {'A', 0, 0, 5, 7, 1, 2, 6}, {'B', 10, 0, 5, 7, 1, 2, 6}, {'?', 20, 0, 4, 7, 1, 2, 6},
    {' ', 0, 0, 0, 0, 0, 0, 3}, {'W', 30, 10, 30, 7, 0, 2, 30},
};

// Builds a whole version 3 file in memory. The common block comes before the glyphs because their
// metrics are scaled by its line height, and the kerning block is left out when there are no
// pairs.
std::string font_bytes(const std::vector<glyph_def>& glyphs = kGlyphs, const std::vector<kern_def>& kerns = {},
                       uint16_t line_height = 10) {
    std::string s = "BMF\3";
    block(s, 1, std::string(14, 'i'));
    std::string common;
    // In order: line height, base, page width, page height and page count.
    for (uint16_t v : {line_height, uint16_t(8), uint16_t(100), uint16_t(50), uint16_t(1)}) put(common, v, 2);
    common += std::string(5, '\0');
    block(s, 2, common);
    // The explicit length of 11 keeps the zero that ends the 10-character name.
    block(s, 3, std::string("page_0.png\0", 11));
    std::string chars;
    for (const auto& g : glyphs) {
        put(chars, g.id, 4);
        for (uint16_t v : {g.x, g.y, g.w, g.h}) put(chars, v, 2);
        for (int16_t v : {g.xoff, g.yoff, g.adv}) put(chars, static_cast<uint16_t>(v), 2);
        chars += std::string(2, '\0');
    }
    block(s, 4, chars);
    std::string k;
    for (const auto& p : kerns) {
        put(k, p.first, 4);
        put(k, p.second, 4);
        put(k, static_cast<uint16_t>(p.amount), 2);
    }
    if (!kerns.empty()) block(s, 5, k);
    return s;
}

// Global because the texture hook is a plain function pointer, so its lambda cannot capture the
// fixture.
std::vector<std::string> loaded_pages;

// Gives each test a font already loaded from font_bytes(). lefts() leaves its results in geometry,
// lines and line_count, which the tests then inspect directly.
class Font : public ::testing::Test {
protected:
    void SetUp() override {
        mem_arena_init(&arena, memory.data(), memory.size());
        mem_arena_init(&tick, tick_memory.data(), tick_memory.size());
        // Records the path and returns 7 as a texture name that the tests can recognise, so no GL
        // context is needed.
        static const font_texture_hooks_t hooks = {[](const char* path) {
                                                       loaded_pages.push_back(path);
                                                       return 7u;
                                                   },
                                                   nullptr, nullptr};
        font_set_texture_hooks(&hooks);
        // Cleared before the load, so that a test starts with exactly the one page this load asks
        // for.
        loaded_pages.clear();
        load(font_bytes());
    }
    void TearDown() override { font_set_texture_hooks(nullptr); }
    // Does not reset the arena: a second load in the same test takes more of it unless the test
    // resets it first.
    void load(const std::string& bytes, const char* path = "/fonts/ui.fnt") {
        font_load_bytes(&font, &arena, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
    }
    // Lays out and returns the glyph quads' left x (vertex 0 of each quad).
    std::vector<float> lefts(const char* text, int16_t size, uint8_t align, float width = 0, float height = 0) {
        font_text_box_t box = {text, size, align, width, height};
        // Reuses the arena on every call, so the geometry of an earlier call is overwritten; keep
        // the returned positions, not the vertex pointer.
        mem_arena_reset(&tick);
        font_text_layout(&font, &box, &tick, &geometry, lines, &line_count);
        std::vector<float> out;
        for (uint32_t i = 0; i < geometry.vertex_count; i += 4) out.push_back(geometry.vertices[i].x);
        return out;
    }
    // Glyphs per line of the latest lefts() call.
    std::vector<uint32_t> line_counts() {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < line_count; ++i) out.push_back(lines[i].count);
        return out;
    }

    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 16);
    std::vector<uint8_t> tick_memory = std::vector<uint8_t>(1 << 16);
    mem_arena_t arena, tick;
    font_t font;
    font_geometry_t geometry;
    font_line_t lines[FONT_MAX_LINES];
    uint32_t line_count = 0;
};

// Without its page the font is laid out as before; the page texture loads once, when asked.
TEST_F(Font, APageLeftForLaterLoadsOnceWhenAsked) {
    const std::string bytes = font_bytes();
    loaded_pages.clear();
    mem_arena_reset(&arena);
    font_load_bytes(&font, &arena, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "/fonts/ui.fnt", false);
    ASSERT_EQ(font.glyph_count, kGlyphs.size());
    EXPECT_EQ(font.page_texture, 0u);
    EXPECT_TRUE(loaded_pages.empty());
    font_load_page(&font);
    // The second call must find the texture already there; a repeated load would add a second path
    // to loaded_pages.
    font_load_page(&font);
    EXPECT_EQ(font.page_texture, 7u);
    EXPECT_EQ(loaded_pages, std::vector<std::string>{"/fonts/page_0.png"});
}

TEST_F(Font, LoadConvertsMetricsAndLoadsThePage) {
    ASSERT_EQ(font.glyph_count, kGlyphs.size());
    // Metrics are stored as fractions of the file's line height, 10 here: the base of 8 becomes
    // 0.8 and an advance of 6 becomes 0.6.
    EXPECT_FLOAT_EQ(font.line_height, 1.0f);
    EXPECT_FLOAT_EQ(font.base, 0.8f);
    EXPECT_EQ(font.page_count, 1u);
    EXPECT_EQ(font.page_texture, 7u);
    EXPECT_EQ(loaded_pages, std::vector<std::string>{"/fonts/page_0.png"});
    const font_glyph_t* b = font_find_glyph(&font, 'B');
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->advance, 0.6f);
    EXPECT_FLOAT_EQ(b->x_offset, 0.1f);
    EXPECT_FLOAT_EQ(b->y_offset, 0.2f);
    EXPECT_FLOAT_EQ(b->width, 0.5f);
    EXPECT_FLOAT_EQ(b->height, 0.7f);
    // Texture coordinates are fractions of the 100 x 50 page instead: B starts at x 10 and is 5
    // wide, so u runs from 0.1 to 0.15.
    EXPECT_FLOAT_EQ(b->left_u, 0.1f);
    EXPECT_FLOAT_EQ(b->right_u, 0.15f);
    EXPECT_FLOAT_EQ(b->top_v, 0.0f);
    EXPECT_FLOAT_EQ(b->bottom_v, 7.0f / 50.0f);
    EXPECT_EQ(font_find_glyph(&font, 'Z'), nullptr);
}

TEST_F(Font, KerningPairsAreSortedUnsignedAndFound) {
    // Given out of order on purpose. Compared as signed numbers 0xFFFFFFFF would be -1 and sort
    // first; it has to come last.
    load(font_bytes(kGlyphs, {{0xFFFFFFFFu, 'A', 3}, {'B', 'A', 2}, {'A', 'B', -1}, {'A', 'A', 1}}));
    ASSERT_EQ(font.kern_count, 4u);
    for (uint32_t i = 1; i < font.kern_count; ++i) EXPECT_LT(font_kern_compare(&font.kerns[i - 1], &font.kerns[i]), 0);
    EXPECT_EQ(font.kerns[3].first, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(font_kern_amount(&font, 'A', 'B'), -0.1f);
    EXPECT_FLOAT_EQ(font_kern_amount(&font, 0xFFFFFFFFu, 'A'), 0.3f);
    // A pair that is not in the table gives 0, not an error.
    EXPECT_FLOAT_EQ(font_kern_amount(&font, 'B', 'B'), 0.0f);
}

TEST_F(Font, KerningMovesTheNextGlyph) {
    // Measured before load() replaces the font with the kerned one.
    std::vector<float> plain = lefts("AB", 64, FONT_ALIGN_LEFT);
    load(font_bytes(kGlyphs, {{'A', 'B', -1}}));
    std::vector<float> kerned = lefts("AB", 64, FONT_ALIGN_LEFT);
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(kerned.size(), 2u);
    EXPECT_FLOAT_EQ(kerned[0], plain[0]);
    // The amount of -1 is a tenth of the line height, so at size 64 the B moves left by 6.4.
    EXPECT_NEAR(plain[1] - kerned[1], 6.4f, 1e-4);
}

TEST_F(Font, QuadGeometry) {
    // With a width of 0 nothing wraps, but the height of 100 still sets where the top is.
    lefts("A", 10, FONT_ALIGN_LEFT | FONT_ALIGN_TOP, 0, 100);
    ASSERT_EQ(geometry.vertex_count, 4u);
    EXPECT_EQ(geometry.index_count, 6u);
    EXPECT_EQ(geometry.draw_count, 6u);
    // The corners run bottom left, bottom right, top right, top left; the two triangles share the
    // diagonal from vertex 0 to vertex 2.
    const font_vertex_t* v = geometry.vertices;
    // left = 10 x 0.1; top = 100 - 10 x 0.2; bottom = top - 7; right = left + 5.
    EXPECT_FLOAT_EQ(v[0].x, 1);
    EXPECT_FLOAT_EQ(v[0].y, 91);
    EXPECT_FLOAT_EQ(v[1].x, 6);
    EXPECT_FLOAT_EQ(v[2].y, 98);
    EXPECT_FLOAT_EQ(v[3].x, 1);
    EXPECT_FLOAT_EQ(v[2].u, 0.05f);
    EXPECT_FLOAT_EQ(v[0].v, 7.0f / 50.0f);
    const uint16_t want[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(geometry.indices[i], want[i]);
}

TEST_F(Font, AlignmentWithoutABox) {
    // "AB": width 0.7 + 0.5 = 1.2 lines; at size 10 the right edge of B is at 12 when left-aligned.
    std::vector<float> left = lefts("AB", 10, FONT_ALIGN_LEFT);
    // Vertex 5 is the bottom right corner of the second quad, so its x is the right edge of B.
    EXPECT_FLOAT_EQ(geometry.vertices[5].x, 12);
    std::vector<float> right = lefts("AB", 10, FONT_ALIGN_RIGHT);
    EXPECT_NEAR(geometry.vertices[5].x, 0, 1e-5);  // ends at x = 0
    EXPECT_FLOAT_EQ(right[0], left[0] - 12);
    std::vector<float> centred = lefts("AB", 10, FONT_ALIGN_HCENTRE);
    EXPECT_FLOAT_EQ(geometry.vertices[5].x, 6);
    EXPECT_FLOAT_EQ(centred[0], left[0] - 6);
}

TEST_F(Font, VerticalAlignment) {
    const struct {
        uint8_t align;
        float first_top;  // y of the first line's top (before the glyph's y offset)
    } cases[] = {
        {FONT_ALIGN_BOTTOM, 20},            // two lines of 10: the block ends at y = 0
        {FONT_ALIGN_TOP, 50},               // the box height
        {FONT_ALIGN_VCENTRE, (20 + 50) / 2.0f},
        {12, (20 + 50) / 2.0f},
    };
    for (const auto& c : cases) {
        lefts("A\nA", 10, static_cast<uint8_t>(FONT_ALIGN_LEFT | c.align), 0, 50);
        // Two glyphs, as the newline makes no quad. Vertices 2 and 6 are their top right corners,
        // which lie 2 below their line's top at size 10. The second line is 10 lower: for top
        // alignment, 48 and 38.
        ASSERT_EQ(geometry.vertex_count, 8u);
        EXPECT_FLOAT_EQ(geometry.vertices[2].y, c.first_top - 2) << int(c.align);
        EXPECT_FLOAT_EQ(geometry.vertices[6].y, c.first_top - 12) << int(c.align);
    }
}

TEST_F(Font, LineBreaks) {
    const struct {
        const char* text;
        float box_width;  // at size 10
        std::vector<uint32_t> lines;
    } cases[] = {
        {"A\nB", 0, {1, 1}},
        {"\nA", 100, {0, 1}},           // a leading newline with wrapping on: an empty first line
        {"AAAAA", 20, {3, 2}},          // broken between characters: the overflowing one starts line 2
        {"AA AA", 20, {2, 2}},          // broken at the space
        {"AA   AA AA", 20, {2, 2, 2}},  // spaces at a line start are skipped
        {"AAAAA", 0, {5}},              // no wrapping without a box width
        {"W A", 20, {1, 1}},            // a glyph wider than the box keeps its own line
    };
    // At size 10 an A advances 6 and a space 3. In a box of 20 three As reach 18 and a fourth
    // would reach 24, so "AAAAA" splits into 3 and 2. In "AA AA" the fourth A would reach 21, and
    // the space it breaks at is not counted.
    for (const auto& c : cases) {
        lefts(c.text, 10, FONT_ALIGN_LEFT, c.box_width);
        EXPECT_EQ(line_counts(), c.lines) << c.text;
    }
    // The second line of "AAAAA" starts again at the pen's origin.
    std::vector<float> x = lefts("AAAAA", 10, FONT_ALIGN_LEFT, 20);
    ASSERT_EQ(x.size(), 5u);
    // Glyph 3 is the first one on the second line.
    EXPECT_FLOAT_EQ(x[3], x[0]);
}

TEST_F(Font, MissingGlyphsAndBrokenText) {
    std::vector<float> x = lefts("AZ", 10, FONT_ALIGN_LEFT);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_FLOAT_EQ(geometry.vertices[4].u, 0.2f);  // the "?" glyph's page position
    EXPECT_EQ(lefts("A\xC3", 10, FONT_ALIGN_LEFT).size(), 2u);       // cut sequence: one "?"
    // The literal is split because a hex escape takes in all the hex digits after it, and A and B
    // are hex digits.
    EXPECT_EQ(lefts("A\xE2" "AB", 10, FONT_ALIGN_LEFT).size(), 4u);  // bad continuation: "?" then A, B
    EXPECT_EQ(lefts("A\x80" "AB", 10, FONT_ALIGN_LEFT).size(), 1u);  // a stray byte stops the text
    EXPECT_EQ(lefts("", 10, FONT_ALIGN_LEFT).size(), 0u);
    EXPECT_EQ(lefts(nullptr, 10, FONT_ALIGN_LEFT).size(), 0u);
    // Without "?" a missing character is skipped; an empty font skips everything.
    load(font_bytes({{'A', 0, 0, 5, 7, 1, 2, 6}}));
    EXPECT_EQ(lefts("AZA", 10, FONT_ALIGN_LEFT).size(), 2u);
    // A refused file also clears the font that was loaded before it, so old glyphs cannot be drawn
    // after a failed load.
    load("nonsense");
    EXPECT_EQ(lefts("AZA", 10, FONT_ALIGN_LEFT).size(), 0u);
    EXPECT_EQ(geometry.vertices, nullptr);
}

TEST_F(Font, LayoutLimits) {
    std::string many(400, 'A');
    // Glyphs past the limit are dropped and the rest are still laid out.
    EXPECT_EQ(lefts(many.c_str(), 10, FONT_ALIGN_LEFT).size(), size_t(FONT_MAX_GLYPHS));
    std::string tall;
    for (int i = 0; i < 100; ++i) tall += "\n";
    lefts(tall.c_str(), 10, FONT_ALIGN_LEFT, 100);
    // The fixture's lines array has exactly FONT_MAX_LINES entries, so a count above that would
    // mean a write past its end.
    EXPECT_EQ(line_count, uint32_t(FONT_MAX_LINES));
    // A tick arena too small for the quads gives empty geometry.
    uint8_t small[64];
    mem_arena_t tiny;
    mem_arena_init(&tiny, small, sizeof small);
    font_text_box_t box = {"AAAA", 10, FONT_ALIGN_LEFT, 0, 0};
    // Called directly because lefts() would use the fixture's large arena. Four glyphs need 16
    // vertices and 24 indices, far more than 64 bytes.
    font_text_layout(&font, &box, &tiny, &geometry);
    EXPECT_EQ(geometry.vertex_count, 0u);
}

TEST_F(Font, DamagedFilesLeaveAnEmptyFont) {
    std::string good = font_bytes(kGlyphs, {{'A', 'B', -1}});
    // With the arena reset first, a use of 0 afterwards shows that a refused load gives back all
    // the memory it took, not just that it reports no glyphs.
    auto expect_empty = [&](const std::string& bytes, const std::string& what) {
        mem_arena_reset(&arena);
        load(bytes);
        EXPECT_EQ(font.glyph_count, 0u) << what;
        EXPECT_EQ(font.kern_count, 0u) << what;
        EXPECT_EQ(font.glyphs, nullptr) << what;
        EXPECT_EQ(arena.used, 0u) << what;
    };
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Cuts that end exactly between blocks are valid shorter fonts; all others are refused.
        std::string part = good.substr(0, cut);
        mem_arena_reset(&arena);
        load(part);
        if (font.glyph_count == 0) {
            EXPECT_EQ(arena.used, 0u) << cut;
        }
    }
    expect_empty(good.substr(0, 3), "short header");
    expect_empty("BMF\2" + good.substr(4), "version 2");
    std::string oversized = good;
    oversized[4 + 1 + 14 + 1] = '\xFF';  // the common block's size byte 0
    oversized[4 + 1 + 14 + 4] = '\x7F';
    expect_empty(oversized, "block past the end");
    std::string no_common = "BMF\3";
    // One full 20-byte glyph record, so the size is right and only the missing line height can
    // make the load fail.
    block(no_common, 4, std::string(20, 'A'));
    expect_empty(no_common, "chars before common");
    // The metrics are divided by the line height, so 0 cannot be accepted.
    expect_empty(font_bytes(kGlyphs, {}, 0), "zero line height");
    std::string short_common = "BMF\3";
    // Four bytes cannot hold the five 16-bit fields.
    block(short_common, 2, std::string(4, '\1'));
    expect_empty(short_common, "short common block");

    // Corrupt bytes anywhere: loading and laying out never read outside the buffers.
    uint32_t seed = 99;
    // The fixed seed gives the same damage on every run, so a failing round can be repeated. A
    // damaged file may still load, which is why only the glyph limit is checked and not an empty
    // font.
    for (int round = 0; round < 500; ++round) {
        std::string bytes = good;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            bytes[(seed >> 8) % bytes.size()] = static_cast<char>(seed >> 24);
        }
        // Without this reset the loads of 500 rounds would pile up in the 64 KB arena, and later
        // rounds could fail for lack of space instead of for the damage.
        mem_arena_reset(&arena);
        load(bytes);
        lefts("AB ?A", 10, FONT_ALIGN_LEFT, 30);
        ASSERT_LE(geometry.vertex_count, 4u * FONT_MAX_GLYPHS);
    }
}

TEST_F(Font, LoadFromFile) {
    mf2test::TempDir dir;
    mf2test::write_file(dir.file("f.fnt"), font_bytes());
    font_load(&font, &arena, dir.file("f.fnt").c_str());
    EXPECT_EQ(font.glyph_count, kGlyphs.size());
    // The page name is resolved against the font file's own folder. back() is used because the
    // load in SetUp has already added a path.
    EXPECT_EQ(loaded_pages.back(), dir.file("page_0.png"));
    font_load(&font, &arena, dir.file("missing.fnt").c_str());
    EXPECT_EQ(font.glyph_count, 0u);
    // A directory part longer than 255 characters loads no page.
    loaded_pages.clear();
    std::string deep = "/" + std::string(300, 'd') + "/ui.fnt";
    std::string bytes = font_bytes();
    font_load_bytes(&font, &arena, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), deep.c_str());
    // Only the page is lost: the glyphs and metrics still load.
    EXPECT_EQ(font.glyph_count, kGlyphs.size());
    EXPECT_EQ(font.page_texture, 0u);
    EXPECT_TRUE(loaded_pages.empty());
}

// The outline font, on a free font the build machine has.
const char* kOutlineFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class Outline : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no test runs without a face.
    void SetUp() override { ASSERT_TRUE(font_outline_init(kOutlineFont)); }
    void TearDown() override { font_outline_shutdown(); }
};

// Scans the shared scratch image, so it sees only the latest font_ttf_layout call and must run
// before the next one. Returns -1 for an image without ink.
int ink_right_edge() {
    const uint8_t* img = font_ttf_scratch();
    int right = -1;
    for (int y = 0; y < FONT_TTF_HEIGHT; ++y)
        for (int x = 0; x < FONT_TTF_WIDTH; ++x)
            if (img[y * FONT_TTF_WIDTH + x] && x > right) right = x;
    return right;
}

TEST_F(Outline, WidthAndFadeInABox) {
    font_ttf_layout(0, "Marrowfield two", 40, 1024);
    int e = font_ttf_text_width(0);
    ASSERT_GT(e, 250);
    // The edge is a column index, so adding 1 turns it into a width: ink up to column 299 is 300
    // wide.
    EXPECT_NEAR(ink_right_edge() + 1, e, 2);
    const font_ttf_slot_t* s = font_ttf_slot(0);
    EXPECT_FLOAT_EQ(s->vertices[2].x, static_cast<float>(e));  // fits: fully opaque to its end

    font_ttf_layout(1, "Marrowfield two", 40, 200);
    s = font_ttf_slot(1);
    // The text is wider than its box, so the reported width is the box's.
    EXPECT_EQ(font_ttf_text_width(1), 200);
    EXPECT_FLOAT_EQ(s->vertices[2].x, 175);   // 200 - 25 opaque
    EXPECT_FLOAT_EQ(s->vertices[2].a, 1);
    EXPECT_FLOAT_EQ(s->vertices[4].x, 200);   // faded out over the next 25
    EXPECT_FLOAT_EQ(s->vertices[4].a, 0);
    // u is a fraction of the 1024-pixel texture, not of the box.
    EXPECT_FLOAT_EQ(s->vertices[4].u, 200.0f / 1024.0f);
    float ascender = s->vertices[0].y;
    EXPECT_EQ(s->top_gap, 128 - static_cast<int>(ascender));
    // Vertex 0 is the top and vertex 1 the bottom of a strip that is 128 high.
    EXPECT_FLOAT_EQ(s->vertices[1].y, ascender - 128);
    // A wide box: the band is at most 32 pixels.
    font_ttf_layout(2, "Marrowfield two", 40, 100);
    // The fading band is 12 here and 25 in the box of 200: an eighth of the width, rounded down.
    EXPECT_FLOAT_EQ(font_ttf_slot(2)->vertices[2].x, 100 - 12);
}

TEST_F(Outline, AtMost32CharactersAndBrokenText) {
    std::string forty(40, 'W');
    font_ttf_layout(0, forty.c_str(), 20, 1024);
    int w40 = font_ttf_text_width(0);
    font_ttf_layout(0, std::string(32, 'W').c_str(), 20, 1024);
    EXPECT_EQ(font_ttf_text_width(0), w40);
    font_ttf_layout(0, std::string(31, 'W').c_str(), 20, 1024);
    // Equal widths for 40 and 32 letters could also come from the box or from a lower limit; a
    // smaller width for 31 rules out both.
    EXPECT_LT(font_ttf_text_width(0), w40);
    // A name that ends in a lead byte: decoding stops at the zero behind it.
    const char buffer[] = {'W', '\xE2', '\0', 'W', 'W', 'W', '\0'};
    // The three Ws behind the zero would widen the text if decoding ran past it.
    font_ttf_layout(3, buffer, 20, 1024);
    font_ttf_layout(4, "W\xEF\xBF\xBD", 20, 1024);  // W and one replacement character
    EXPECT_EQ(font_ttf_text_width(3), font_ttf_text_width(4));
    gfx_drawable_t drawable = {};
    font_ttf_bind_geometry(4, &drawable);
    // The drawable points at the slot's own vertices rather than at a copy, so laying out the slot
    // again changes what a bound drawable shows.
    EXPECT_EQ(drawable.geometry.vertices, font_ttf_slot(4)->vertices);
    EXPECT_EQ(drawable.geometry.vertex_count, 6u);
    EXPECT_EQ(drawable.geometry.draw_count, 6u);
    EXPECT_EQ(drawable.geometry.primitive, 3u);
    EXPECT_EQ(drawable.geometry.layout, 3u);
    // Bad slots are ignored.
    font_ttf_layout(10, "W", 20, 100);
    font_ttf_layout(-1, "W", 20, 100);
    EXPECT_EQ(font_ttf_text_width(10), 0);
    // Callers get a null pointer for a slot out of range and have to check for it.
    EXPECT_EQ(font_ttf_slot(-1), nullptr);
}

TEST(OutlineMissing, NoFaceLeavesBoxesEmpty) {
    EXPECT_FALSE(font_outline_init("/nonexistent/font.otf"));
    EXPECT_FALSE(font_outline_ready());
    font_ttf_layout(0, "text", 20, 100);
    EXPECT_EQ(font_ttf_text_width(0), 0);
    mf2test::TempDir dir;
    // The file exists and starts with an OpenType signature, so this fails while the face is
    // parsed, not while the file is opened.
    mf2test::write_file(dir.file("bad.otf"), "OTTO not really a font");
    EXPECT_FALSE(font_outline_init(dir.file("bad.otf").c_str()));
    font_outline_shutdown();
}

}  // namespace

namespace {

TEST(FontContent, GeneratedBitmapFontLoads) {
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr);
    std::vector<uint8_t> memory(1 << 20);
    mem_arena_t arena;
    mem_arena_init(&arena, memory.data(), memory.size());
    font_t font;
    font_load(&font, &arena, (std::string(content) + "/sets/fonts/MF2RegularComplete.fnt").c_str());
    ASSERT_GT(font.glyph_count, 300u);
    // Beyond ASCII: an accented Latin letter, a Cyrillic one and the replacement character.
    for (uint32_t code : {uint32_t('A'), uint32_t('?'), uint32_t(' '), 0xE9u, 0x416u, 0xFFFDu})
        EXPECT_NE(font_find_glyph(&font, code), nullptr) << code;
    // A proportional font: equal advances would mean the widths were not read glyph by glyph.
    EXPECT_GT(font_find_glyph(&font, 'W')->advance, font_find_glyph(&font, 'i')->advance);
    EXPECT_GT(font.kern_count, 0u);
    EXPECT_GT(font.base, 0.5f);
    EXPECT_LT(font.base, 1.0f);
    EXPECT_TRUE(font_outline_init((std::string(content) + "/sets/fonts/NotoSansCJKtc-Black.otf").c_str()));
    font_ttf_layout(0, "\xE5\xA4\xA9\xE6\xB0\x94", 32, 300);  // two CJK characters
    EXPECT_GT(font_ttf_text_width(0), 40);
    font_outline_shutdown();
}

// Names arrive from the service inside ticks: once the face is loaded, laying out new texts at
// new sizes takes FreeType's memory from the font's pool, never from the heap.
TEST(FontContent, OutlineLayoutsAfterLoadingMakeNoHeapCall) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr);
    // Loading the face comes before the counting starts, since only the layouts must stay off the
    // heap.
    ASSERT_TRUE(font_outline_init((std::string(content) + "/sets/fonts/NotoSansCJKtc-Black.otf").c_str()));
    // Plain pointers to literals, so the counted loop makes no string allocations of its own.
    const char* texts[] = {
        "Marrowfield two",
        "\xE5\xA4\xA9\xE6\xB0\x94\xF0\x9F\x98\x80",  // CJK and an emoji
        "%s%n%x%s",
        "caf\xC3\xA9 \xD0\x96 bad \xE5",                  // accents, Cyrillic, ends in a lead byte
        "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    };
    mf2test::heap_calls_reset();
    mf2test::heap_calls_count(true);
    int32_t widest = 0;
    // Four sizes for each of the five slots, so every text is laid out again in a slot already in
    // use.
    for (int32_t size : {16, 24, 32, 48})
        for (int32_t i = 0; i < 5; ++i) {
            font_ttf_layout(i, texts[i], size, 1024);
            widest = std::max<int32_t>(widest, font_ttf_text_width(i));
        }
    // Counting stops before the checks, because the test framework may allocate.
    mf2test::heap_calls_count(false);
    EXPECT_EQ(mf2test::heap_calls_ours(), 0);
    // If nothing were laid out there would be no heap calls either, and the check above would
    // prove nothing.
    EXPECT_GT(widest, 100) << "the texts were drawn";
    font_outline_shutdown();
}

}  // namespace
