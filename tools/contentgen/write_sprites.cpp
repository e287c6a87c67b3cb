// Sprite sets, their image pages and sequence sets: for every sprite set named in the image key
// table, a ".spr" file, its pages as PNG textures with their packed ".img" twins (an LZ4 frame
// holding a DXT5 DDS), and for every sequence set in the sequence key table a ".seq" file.
// Placeholder art: each image a distinct colour and shape with a dark outline, its hot spot at
// its centre, so a screenshot shows which image is where (frames: the outline alone).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "contentgen.h"
#include "engine/content_keys.h"


namespace contentgen {

namespace {

using bytes_t = std::vector<uint8_t>;

// Images whose size the code relies on; every other image is 128 x 128.
struct image_size_t {
    uint32_t hash;
    uint16_t width, height;
};
constexpr image_size_t kSizes[] = {
    {IMG_SPLASH_LOGO_0, 512, 256},
    {IMG_SPLASH_LOGO_1, 512, 256},
    {IMG_SPLASH_LOGO_2, 512, 256},
    {IMG_UI_GAUGE_FRAME, 512, 32},
    {IMG_UI_GAUGE_FILL, 512, 32},
    {IMG_UI_GAUGE_CAP, 64, 48},
    {IMG_UI_TALLY_PANEL, 512, 80},
    {IMG_TITLE_SKY_LEFT, 256, 256},
    {IMG_TITLE_SKY_RIGHT, 256, 256},
    {IMG_TITLE_FULLSCREEN, 512, 288},
    {IMG_TITLE_CHARS_0, 256, 128},
    {IMG_TITLE_CHARS_1, 256, 128},
    {IMG_TITLE_CHARS_2, 256, 128},
    {IMG_TITLE_CHARS_3, 256, 128},
    {IMG_TITLE_CHARS_4, 256, 128},
    {IMG_TITLE_CHARS_5, 256, 128},
    {IMG_TITLE_FLASH_0, 256, 256},
    {IMG_TITLE_FLASH_1, 256, 256},
    {IMG_TITLE_FLASH_2, 256, 256},
    {IMG_TITLE_FLASH_3, 256, 256},
    {IMG_TITLE_FLASH_4, 256, 256},
    {IMG_TITLE_LOGO, 512, 192},
    {IMG_TITLE_LOGO_JA, 512, 192},
    {IMG_TITLE_LOGO_GLOW, 512, 192},
    {IMG_TITLE_START_PLATE, 512, 64},
    {IMG_MAIN_LOGO, 512, 192},
    {IMG_MAIN_LOGO_JA, 512, 192},
    {IMG_MAIN_DESC_0, 384, 216},
    {IMG_MAIN_DESC_1, 384, 216},
    {IMG_MAIN_DESC_2, 384, 216},
    {IMG_MAIN_DESC_3, 384, 216},
    {IMG_MAIN_DESC_4, 384, 216},
    {IMG_MAIN_DESC_5, 384, 216},
    {IMG_MAIN_BOX_LARGE_A, 512, 128},
    {IMG_MAIN_BOX_LARGE_A_SELECTED, 512, 128},
    {IMG_MAIN_BOX_LARGE_B, 512, 128},
    {IMG_MAIN_BOX_LARGE_B_SELECTED, 512, 128},
    {IMG_MAIN_BOX_WIDE, 512, 96},
    {IMG_MAIN_BOX_WIDE_SELECTED, 512, 96},
    {IMG_SEL_STAT_BAR, 256, 32},
    {IMG_SEL_EXTRA_CELL, 128, 112},
};
// Frames drawn above what they frame: only their outline, so the gauge bar shows through.
constexpr uint32_t kHollow[] = {IMG_HUD_GAUGE_FRAME};
constexpr uint16_t kDefaultSize = 128;
constexpr int kMaxPages = 10;
constexpr uint16_t kLargestPage = 1024;
constexpr uint16_t kSequenceFrameTicks = 8;

// Saturated colours far enough apart to tell neighbours on a screenshot.
constexpr uint8_t kPalette[][3] = {
    {230, 40, 40},  {40, 200, 60},  {50, 90, 230},  {240, 200, 30}, {200, 60, 220}, {30, 200, 210},
    {250, 130, 20}, {140, 90, 40},  {150, 230, 120}, {240, 120, 170}, {110, 60, 200}, {180, 180, 180},
};
constexpr int kPaletteSize = sizeof kPalette / sizeof kPalette[0];

struct placed_t {
    uint32_t hash;
    int index;  // position in the key table: picks colour and shape
    uint16_t w, h;
    uint8_t page;
    uint16_t x, y;  // y from the page's bottom edge
};

struct set_t {
    std::string folder, name;
    std::vector<placed_t> images;
    uint16_t page_size = 0;
    int pages = 0;
};


image_size_t size_of(uint32_t hash) {
    // The front end's portraits and court previews.
    for (int c = 0; c < content_characters; ++c)
        if (hash == content_sel_portrait(c, 0) || hash == content_sel_portrait(c, 1)) return {hash, 256, 512};
    for (int court = 0; court <= 10; ++court)
        if (hash == content_sel_preview(court)) return {hash, 384, 216};
    for (const image_size_t& s : kSizes)
        if (s.hash == hash) return s;
    return {hash, kDefaultSize, kDefaultSize};
}

// Shelf packing onto square pages of one size: the smallest page that holds the whole set, else
// as many of the largest as needed. Returns the page count, 0 when the images do not fit.
int pack(std::vector<placed_t>& images, uint16_t page) {
    int pages = 1;
    uint32_t x = 0, shelf_y = 0, shelf_h = 0;
    for (placed_t& p : images) {
        if (p.w > page || p.h > page) return 0;
        if (x + p.w > page) x = 0, shelf_y += shelf_h, shelf_h = 0;
        if (shelf_y + p.h > page) {
            if (++pages > kMaxPages) return 0;
            x = 0, shelf_y = 0, shelf_h = 0;
        }
        p.page = uint8_t(pages - 1);
        p.x = uint16_t(x);
        p.y = uint16_t(shelf_y);
        x += p.w;
        shelf_h = std::max<uint32_t>(shelf_h, p.h);
    }
    return pages;
}

void layout(set_t& set) {
    for (uint16_t page = 64; page <= kLargestPage; page = uint16_t(page * 2)) {
        int pages = pack(set.images, page);
        if (pages == 1 || (pages > 1 && page == kLargestPage)) {
            set.page_size = page;
            set.pages = pages;
            return;
        }
    }
    throw std::runtime_error("sprite set " + set.folder + "/" + set.name + " does not fit its pages");
}

// Draws one image into an RGBA page (rows top down): a filled shape with a 3-pixel dark outline
// on a clear background. Shapes: rectangle, diamond, disc, by index.
void draw_image(std::vector<uint8_t>& rgba, uint16_t page, const placed_t& p) {
    const uint8_t* c = kPalette[p.index % kPaletteSize];
    const int shape = p.index % 3;
    const float cx = (p.w - 1) * 0.5f, cy = (p.h - 1) * 0.5f;
    const float outline = 3.0f;
    const bool hollow = std::find(std::begin(kHollow), std::end(kHollow), p.hash) != std::end(kHollow);
    for (int j = 0; j < p.h; ++j) {
        for (int i = 0; i < p.w; ++i) {
            // Distance inside the shape's edge, in pixels (negative outside).
            float dx = std::fabs(i - cx), dy = std::fabs(j - cy);
            float inside;
            if (shape == 0)
                inside = std::min(cx + 0.5f - dx, cy + 0.5f - dy);
            else if (shape == 1)
                inside = (1.0f - dx / (cx + 0.5f) - dy / (cy + 0.5f)) * std::min(cx, cy) * 0.7f;
            else
                inside = (1.0f - std::sqrt((dx * dx) / ((cx + 0.5f) * (cx + 0.5f)) + (dy * dy) / ((cy + 0.5f) * (cy + 0.5f)))) *
                         std::min(cx, cy);
            if (inside <= 0) continue;
            size_t row = size_t(page - p.y - p.h + j);
            uint8_t* px = &rgba[(row * page + p.x + i) * 4];
            bool edge = inside <= outline;
            if (hollow && !edge) continue;
            px[0] = edge ? 20 : c[0];
            px[1] = edge ? 20 : c[1];
            px[2] = edge ? 20 : c[2];
            px[3] = 255;
        }
    }
}

// Short names of the characters, as the arcade screens show them.
constexpr const char* kShortNames[content_characters] = {
    "G.TARVO", "R.HELMI", "B.OBURN", "H.DRAVIK", "O.FENWYR", "T.KESU", "O.ARVEL",
    "Q.ZOLT", "E.VELISA", "Y.UL", "ROVEX", "N.SEFA", "K.RZ51", "M.VANTOREK",
};

// The text written on a placeholder picture so a screenshot can be read: the portraits' short
// names and the court previews' numbers; empty for every other image.
std::string label_of(uint32_t hash) {
    for (int c = 0; c < content_characters; ++c)
        if (hash == content_sel_portrait(c, 0) || hash == content_sel_portrait(c, 1)) return kShortNames[c];
    for (int court = 0; court <= 10; ++court)
        if (hash == content_sel_preview(court)) return std::to_string(court);
    return "";
}

// Writes the label in dark letters across the image's upper part, centred, at the largest size
// that fits its width.
void draw_label(std::vector<uint8_t>& rgba, uint16_t page, const placed_t& p, const std::string& text) {
    static FT_Library lib = nullptr;
    static FT_Face face = nullptr;
    if (!face && (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, latin_font_path, 0, &face) != 0))
        throw std::runtime_error(std::string("cannot open ") + latin_font_path);
    int size = std::min<int>(p.h / 4, 64), width = 0;
    for (;; size -= 2) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        width = 0;
        for (char ch : text)
            if (FT_Load_Char(face, FT_ULong(uint8_t(ch)), FT_LOAD_DEFAULT) == 0) width += int(face->glyph->advance.x >> 6);
        if (width <= p.w - 16 || size <= 8) break;
    }
    int pen = (p.w - width) / 2;
    const int baseline = p.h / 8 + size;  // from the image's top
    for (char ch : text) {
        if (FT_Load_Char(face, FT_ULong(uint8_t(ch)), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        for (unsigned j = 0; j < g->bitmap.rows; ++j)
            for (unsigned i = 0; i < g->bitmap.width; ++i) {
                const int x = pen + g->bitmap_left + int(i), y = baseline - g->bitmap_top + int(j);
                if (x < 0 || y < 0 || x >= p.w || y >= p.h || g->bitmap.buffer[j * g->bitmap.pitch + i] < 128) continue;
                uint8_t* px = &rgba[((size_t(page - p.y - p.h) + y) * page + p.x + x) * 4];
                px[0] = px[1] = px[2] = 20;
                px[3] = 255;
            }
        pen += int(g->advance.x >> 6);
    }
}

bytes_t spr_bytes(const set_t& set) {
    bytes_t b = {'P', 'S', 'F', 'M'};
    put16(b, set.page_size), put16(b, set.page_size), put16(b, uint16_t(set.pages)), put16(b, uint16_t(set.images.size()));
    for (const placed_t& p : set.images) {  // already sorted by hash
        put32(b, p.hash);
        b.push_back(p.page), b.push_back(0);
        put16(b, p.x), put16(b, p.y), put16(b, p.w), put16(b, p.h);
        put16(b, uint16_t(p.w / 2)), put16(b, uint16_t(p.h / 2));
        put16(b, 0);
    }
    return b;
}

std::map<std::string, set_t> collect_sets() {
    std::map<std::string, set_t> sets;
    for (int i = 0; i < content_image_key_count; ++i) {
        const content_key_t& k = content_image_keys[i];
        set_t& set = sets[std::string(k.set) + "/" + k.file];
        set.folder = k.set, set.name = k.file;
        image_size_t s = size_of(k.hash);
        set.images.push_back({k.hash, i, s.width, s.height, 0, 0, 0});
    }
    for (auto& [path, set] : sets) {
        std::sort(set.images.begin(), set.images.end(),
                  [](const placed_t& a, const placed_t& b) { return a.hash < b.hash; });
        for (size_t i = 1; i < set.images.size(); ++i)
            if (set.images[i].hash == set.images[i - 1].hash)
                throw std::runtime_error("image hash listed twice in " + path);
        layout(set);
    }
    return sets;
}

void write_set(const std::string& root, const set_t& set) {
    const std::string dir = "sets/" + set.folder + "/";
    write_file(root, dir + set.name + ".spr", spr_bytes(set));
    for (int page = 0; page < set.pages; ++page) {
        std::vector<uint8_t> rgba(size_t(set.page_size) * set.page_size * 4, 0);
        for (const placed_t& p : set.images)
            if (p.page == page) {
                draw_image(rgba, set.page_size, p);
                const std::string label = label_of(p.hash);
                if (!label.empty()) draw_label(rgba, set.page_size, p, label);
            }
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%02d", page);
        write_file(root, dir + set.name + suffix + ".png", png_bytes(rgba, set.page_size, set.page_size));
        write_file(root, dir + set.name + suffix + ".img", twin_bytes(rgba, set.page_size, set.page_size));
    }
}

// One sequence set per folder and file of the sequence key table; each of its sequences shows that
// sprite set's images in turn, looping.
void write_key_sequences(const std::string& root, const std::map<std::string, set_t>& sets) {
    std::map<std::string, std::vector<const content_key_t*>> files;
    for (const content_key_t& k : content_sequence_keys) files[std::string(k.set) + "/" + k.file].push_back(&k);
    for (auto& [path, keys] : files) {
        auto it = sets.find(path);
        if (it == sets.end() || it->second.images.empty() || it->second.images.size() > 255)
            throw std::runtime_error("sequence set " + path + " has no sprite set to show");
        const set_t& set = it->second;
        std::vector<seq_spec_t> seqs;
        for (const content_key_t* k : keys) {
            seq_spec_t seq{k->hash, 1, 0, 0, {}};
            uint16_t end = 0;
            for (const placed_t& p : set.images) {
                end = uint16_t(end + kSequenceFrameTicks);
                seq.frames.push_back({p.hash, 0, end, 0, 0, {}});
            }
            seqs.push_back(seq);
        }
        write_sequence_set(root, set.folder, set.name, 0, {}, seqs);
    }
}

}  // namespace

void write_sprite_set(const std::string& root, const std::string& folder, const std::string& name,
                      const std::vector<image_spec_t>& images) {
    set_t set;
    set.folder = folder, set.name = name;
    for (const image_spec_t& i : images) set.images.push_back({i.hash, i.colour, i.width, i.height, 0, 0, 0});
    std::sort(set.images.begin(), set.images.end(), [](const placed_t& a, const placed_t& b) { return a.hash < b.hash; });
    for (size_t i = 1; i < set.images.size(); ++i)
        if (set.images[i].hash == set.images[i - 1].hash)
            throw std::runtime_error("image hash listed twice in " + folder + "/" + name);
    layout(set);
    write_set(root, set);
}

void write_sequence_set(const std::string& root, const std::string& folder, const std::string& name, uint16_t kind,
                        const std::vector<box_set_spec_t>& boxes, std::vector<seq_spec_t> seqs) {
    std::sort(seqs.begin(), seqs.end(), [](const seq_spec_t& a, const seq_spec_t& b) { return a.hash < b.hash; });
    bytes_t b;
    put32(b, 0);
    put16(b, kind), put16(b, uint16_t(seqs.size())), put16(b, uint16_t(boxes.size())), put16(b, 0);
    for (const box_set_spec_t& set : boxes) {
        b.push_back(set.base), b.push_back(set.width);
        put16(b, uint16_t(set.x)), put16(b, uint16_t(set.y));
        for (const auto& box : set.boxes)
            for (int16_t v : box) put16(b, uint16_t(v));
    }
    for (size_t i = 1; i < seqs.size(); ++i)
        if (seqs[i].hash == seqs[i - 1].hash) throw std::runtime_error("sequence listed twice in " + folder + "/" + name);
    for (const seq_spec_t& seq : seqs) {
        if (seq.frames.empty() || seq.frames.size() > 255) throw std::runtime_error("bad frame count in " + folder);
        put32(b, seq.hash);
        b.push_back(seq.flags);
        b.push_back(seq.box_set);
        b.push_back(uint8_t(seq.frames.size()));
        b.push_back(seq.loop_start);
        for (int i = 0; i < 8; ++i) b.push_back(0);
        for (const seq_frame_spec_t& f : seq.frames)
            put32(b, f.image), put32(b, f.image2), put16(b, f.end), put16(b, uint16_t(f.x)), put16(b, uint16_t(f.y)), put16(b, 0);
        if (kind == 1)
            for (const seq_frame_spec_t& f : seq.frames) {
                put16(b, uint16_t(f.attach.x)), put16(b, uint16_t(f.attach.y));
                b.push_back(f.attach.above), b.push_back(f.attach.rot_x), b.push_back(f.attach.rot_y), b.push_back(f.attach.rot_z);
            }
    }
    write_file(root, "sets/" + folder + "/" + name + ".seq", b);
}

void write_sprites(const std::string& root) {
    std::map<std::string, set_t> sets = collect_sets();
    for (const auto& [path, set] : sets) write_set(root, set);
    write_key_sequences(root, sets);
}

}  // namespace contentgen
