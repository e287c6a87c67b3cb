// The fonts: the bitmap font "sets/fonts/MF2RegularComplete.fnt" (BMFont binary, version 3) with
// its page rendered from a free font through FreeType, and the outline font copied from the
// system's CJK font under the name the game opens.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "contentgen.h"

namespace contentgen {

// Renders glyphs into one RGBA page in memory while recording where each landed, then serialises
// those records as the font's tagged blocks and encodes the page as a PNG beside them. Glyph
// metrics and kerning come from the open FreeType face, so both are collected before it is closed;
// the file output that follows uses only the copies. The outline font is a separate byte-for-byte
// copy. Failing to open a source font or running out of page space throws.
const char* const latin_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

namespace {

const char* kOutlineSource = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
const char* kPageName = "MF2RegularComplete_0.png";
constexpr int kLineHeight = 64;  // pixels per line at which the page is rendered
constexpr int kPageSize = 1024;
// Empty pixels kept between glyphs and at the page edges, so that filtered sampling does not pick
// up a neighbour.
constexpr int kPadding = 2;

// Printable ASCII, Latin-1, Latin Extended-A, Cyrillic, a few marks, the infinity sign (the rules
// menu's no-limit label), the replacement character.
const struct { uint32_t first, last; } kRanges[] = {
    {0x20, 0x7E}, {0xA0, 0xFF}, {0x100, 0x17F}, {0x400, 0x45F}, {0x2013, 0x2026}, {0x221E, 0x221E}, {0xFFFD, 0xFFFD},
};

// Rectangle on the page plus placement in pixels. The fields are serialised one by one later, so
// the struct's own layout does not reach the file.
struct glyph_rec {
    uint32_t id;
    uint16_t x, y, w, h;
    int16_t xoff, yoff, adv;
};

// Appends the low bytes of v, lowest first: 0x1234 in 2 bytes becomes 34 12. Signed values are
// cast to uint16_t by the callers, which keeps their two's complement form.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A block is a type byte, a 4-byte body length that excludes these five bytes, then the body.
void block(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& body) {
    out.push_back(type);
    put(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
}

void write_bitmap_font(const std::string& root) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("FreeType did not start");
    FT_Face face;
    if (FT_New_Face(lib, latin_font_path, 0, &face) != 0) throw std::runtime_error(std::string("cannot open ") + latin_font_path);
    // 64 * 3 / 4 gives a 48-pixel em; width 0 means the same as the height.
    FT_Set_Pixel_Sizes(face, 0, kLineHeight * 3 / 4);
    // FreeType's size metrics are in 1/64 pixel, hence the shift by 6.
    int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    int line = static_cast<int>(face->size->metrics.height >> 6);

    std::vector<uint8_t> rgba(static_cast<size_t>(kPageSize) * kPageSize * 4, 0);
    std::vector<glyph_rec> glyphs;
    int pen_x = kPadding, pen_y = kPadding, row_h = 0;
    for (const auto& r : kRanges) {
        for (uint32_t code = r.first; code <= r.last; ++code) {
            FT_UInt index = FT_Get_Char_Index(face, code);
            // Characters the font lacks have index 0 and get no record. A space still gets one:
            // its bitmap is empty but its advance matters.
            if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
            // Glyphs fill the page in rows. At pen_x 1000 a glyph 30 wide would need 1032 pixels,
            // so it starts a new row below the tallest glyph of the current one.
            if (pen_x + w + kPadding > kPageSize) {
                pen_x = kPadding;
                pen_y += row_h + kPadding;
                row_h = 0;
            }
            // Tested after the wrap, so it concerns the row the glyph really lands in, and before
            // any of its pixels are written.
            if (pen_y + h + kPadding > kPageSize) throw std::runtime_error("bitmap font page is full");
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint8_t* px = &rgba[(static_cast<size_t>(pen_y + y) * kPageSize + pen_x + x) * 4];
                    px[0] = px[1] = px[2] = 255;
                    // Coverage goes into alpha over constant white. Bitmap rows are pitch bytes
                    // apart, which may differ from the width.
                    px[3] = bm.buffer[y * bm.pitch + x];
                }
            // The values are copied now because the next load reuses the glyph slot. The y offset
            // runs down from the top of the line: with an ascender of 45 and a bitmap top 35 above
            // the baseline it is 10.
            glyphs.push_back({code, static_cast<uint16_t>(pen_x), static_cast<uint16_t>(pen_y), static_cast<uint16_t>(w),
                              static_cast<uint16_t>(h), static_cast<int16_t>(g->bitmap_left),
                              static_cast<int16_t>(ascender - g->bitmap_top), static_cast<int16_t>(g->advance.x >> 6)});
            pen_x += w + kPadding;
            row_h = std::max(row_h, h);
        }
    }
    std::vector<uint8_t> kerning;
    if (FT_HAS_KERNING(face)) {
        // Only pairs of printable ASCII are tried, 95 * 95 = 9025 of them, and pairs with no
        // adjustment are left out.
        for (uint32_t a = 0x20; a <= 0x7E; ++a)
            for (uint32_t b = 0x20; b <= 0x7E; ++b) {
                FT_Vector k;
                if (FT_Get_Kerning(face, FT_Get_Char_Index(face, a), FT_Get_Char_Index(face, b), FT_KERNING_DEFAULT, &k) != 0) continue;
                int amount = static_cast<int>(k.x >> 6);
                if (!amount) continue;
                put(kerning, a, 4);
                put(kerning, b, 4);
                // An amount of -2 is stored as 0xFFFE, the bytes FE FF.
                put(kerning, static_cast<uint16_t>(static_cast<int16_t>(amount)), 2);
            }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    std::vector<uint8_t> out = {'B', 'M', 'F', 3};
    std::vector<uint8_t> info;
    put(info, static_cast<uint16_t>(kLineHeight), 2);
    // The name must start at byte 14, after the fixed fields; those beyond the font size stay
    // zero.
    info.resize(14, 0);
    info.insert(info.end(), {'D', 'e', 'j', 'a', 'V', 'u', 0});
    block(out, 1, info);
    std::vector<uint8_t> common;
    for (int v : {line, ascender, kPageSize, kPageSize, 1}) put(common, static_cast<uint16_t>(v), 2);
    common.insert(common.end(), {0, 0, 0, 0, 0});
    block(out, 2, common);
    // The + 1 includes the terminating zero that the format requires after a page name.
    std::vector<uint8_t> pages(kPageName, kPageName + std::char_traits<char>::length(kPageName) + 1);
    block(out, 3, pages);
    std::vector<uint8_t> chars;
    for (const auto& g : glyphs) {
        // Each record must come to exactly 20 bytes (4 + 8 + 6 + 2), since readers derive the
        // glyph count from the block length.
        put(chars, g.id, 4);
        for (uint16_t v : {g.x, g.y, g.w, g.h}) put(chars, v, 2);
        for (int16_t v : {g.xoff, g.yoff, g.adv}) put(chars, static_cast<uint16_t>(v), 2);
        chars.insert(chars.end(), {0, 15});  // page 0, all channels
    }
    block(out, 4, chars);
    if (!kerning.empty()) block(out, 5, kerning);
    write_file(root, "sets/fonts/MF2RegularComplete.fnt", out);

    int png_size = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), kPageSize * 4, kPageSize, kPageSize, 4, &png_size);
    if (!png) throw std::runtime_error("cannot encode the font page");
    std::vector<uint8_t> png_bytes(png, png + png_size);
    STBIW_FREE(png);
    write_file(root, std::string("sets/fonts/") + kPageName, png_bytes);
}

void copy_outline_font(const std::string& root) {
    std::ifstream in(kOutlineSource, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + kOutlineSource);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::path target = std::filesystem::path(root) / "sets/fonts/NotoSansCJKtc-Black.otf";
    std::error_code ec;
    // A target of equal size counts as already copied; contents are not compared. With the
    // error_code overloads a failed query does not throw but leads on to the write.
    if (std::filesystem::exists(target, ec) && std::filesystem::file_size(target, ec) == bytes.size()) return;
    write_file(root, "sets/fonts/NotoSansCJKtc-Black.otf", bytes);
}

}  // namespace

void write_fonts(const std::string& root) {
    write_bitmap_font(root);
    copy_outline_font(root);
}

}  // namespace contentgen
