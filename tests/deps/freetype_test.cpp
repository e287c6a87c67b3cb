// FreeType: a glyph rendered from a font held in memory has ink where a letter has it; broken font
// data is refused.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <string>

namespace {

const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string read_font() {
    std::ifstream in(kFontPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FreeTypeMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FT_Init_FreeType(&lib), 0);
        font = read_font();  // must outlive every face made from it
        ASSERT_GT(font.size(), 100000u) << kFontPath;
    }
    void TearDown() override {
        if (lib) FT_Done_FreeType(lib);  // also frees faces left open
    }
    FT_Error open(const std::string& bytes, FT_Face* face) {
        return FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                  static_cast<FT_Long>(bytes.size()), 0, face);
    }
    FT_Library lib = nullptr;
    std::string font;
};

TEST_F(FreeTypeMemory, RendersGlyphWithInk) {
    FT_Face face = nullptr;
    ASSERT_EQ(open(font, &face), 0);
    EXPECT_STREQ(face->family_name, "DejaVu Sans");
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 32), 0);
    ASSERT_NE(FT_Get_Char_Index(face, 'H'), 0u);
    ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_RENDER), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    ASSERT_EQ(bm.pixel_mode, FT_PIXEL_MODE_GRAY);
    ASSERT_GT(bm.width, 10u);
    ASSERT_GT(bm.rows, 15u);
    // An 'H': solid stems at both sides, a bar across the middle, empty above and below the bar.
    auto ink = [&](unsigned x, unsigned y) { return bm.buffer[y * bm.pitch + x]; };
    unsigned inked = 0;
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) inked += ink(x, y) > 128;
    EXPECT_GT(inked, bm.width * bm.rows / 5);
    EXPECT_LT(inked, bm.width * bm.rows * 4 / 5);
    EXPECT_GT(ink(1, bm.rows / 4), 200);
    EXPECT_GT(ink(bm.width - 2, bm.rows / 4), 200);
    EXPECT_LT(ink(bm.width / 2, 1), 50);
    EXPECT_GT(face->glyph->advance.x >> 6, 15);
    FT_Done_Face(face);
}

TEST_F(FreeTypeMemory, MissingGlyphMapsToZero) {
    FT_Face face = nullptr;
    ASSERT_EQ(open(font, &face), 0);
    EXPECT_EQ(FT_Get_Char_Index(face, 0x4E00), 0u);  // no CJK in this font
    FT_Done_Face(face);
}

TEST_F(FreeTypeMemory, BrokenFontDataRefused) {
    std::string bad_tables = font;
    for (size_t i = 12; i < 12 + 16 * 20 && i < bad_tables.size(); ++i) bad_tables[i] = '\xFF';  // the table directory
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", std::string()},
        {"header only", font.substr(0, 12)},
        {"cut table directory", font.substr(0, 100)},
        {"not a font", std::string(4096, 'z')},
        {"corrupt table directory", bad_tables},
    };
    for (const auto& c : cases) {
        FT_Face face = nullptr;
        EXPECT_NE(open(c.bytes, &face), 0) << c.name;
    }
}

}  // namespace
