// Sprite sets, their image pages and sequence sets: for every sprite set named in the image key
// table, a ".spr" file, its pages as PNG textures with their packed ".img" twins (an LZ4 frame
// holding a DXT5 DDS), and for every sequence set in the sequence key table a ".seq" file.
// Placeholder art: each image a distinct colour and shape with a dark outline, its hot spot at
// its centre, so a screenshot shows which image is where (frames: the outline alone).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "contentgen.h"
#include "engine/content_keys.h"
#include "engine/spr_set.h"
#include "match/court.h"


namespace contentgen {

namespace {

using bytes_t = std::vector<uint8_t>;

// Images whose size the code relies on.
struct image_size_t {
    uint32_t hash;
    uint16_t width, height;
};
// Frames drawn above what they frame: only their outline, so the gauge bar and the options'
// rows show through.
constexpr uint32_t kHollow[] = {IMG_HUD_GAUGE_FRAME, IMG_OPT_PANEL};
// Arrows laid over a direction icon: drawn in the margin around the icon's place (the icon is
// smaller than the arrow's picture and centred on it), transparent elsewhere, so the icon under
// them stays readable.
enum arrow_kind_t { ARROW_CURVED, ARROW_UP, ARROW_DOWN };
struct overlay_t {
    uint32_t hash;
    arrow_kind_t kind;
};
constexpr overlay_t kOverlays[] = {{IMG_HOWTO_ARROW, ARROW_CURVED}, {IMG_LESSON_ARROW_0, ARROW_CURVED},
                                   {IMG_LESSON_ARROW_1, ARROW_UP}, {IMG_LESSON_ARROW_2, ARROW_DOWN}};
// Rectangles drawn as their outline alone: the roster's frame, the stat bar's backing over the
// bar and the frame of the court preview's path.
constexpr uint32_t kOutlined[] = {IMG_SEL_FRAME, IMG_SEL_BACKING, IMG_SEL_COURT_FRAME};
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
    content_role_t role = ROLE_PLAIN;
    std::string label = {};
    int court = -1;
    uint16_t hot_y = 0;  // from the bottom; 0: the centre
};

struct set_t {
    std::string folder, name;
    std::vector<placed_t> images;
    uint16_t page_size = 0;
    int pages = 0;
};


// The character whose select picture (portrait, plate, name logo, roster cell) the key is; the
// revealed extra cell is character 10's. -1 for any other key.
int select_character(uint32_t hash) {
    if (hash == IMG_SEL_EXTRA_CELL) return 10;
    for (int c = 0; c < content_characters; ++c)
        for (uint32_t k : {content_sel_portrait(c, 0), content_sel_portrait(c, 1), content_sel_plate(c), content_sel_name(c),
                           content_sel_cell(c)})
            if (hash == k) return c;
    return -1;
}

// The court whose preview or name the key is, -1 for any other key.
int select_court(uint32_t hash) {
    for (int court = 0; court <= 10; ++court)
        if (hash == content_sel_preview(court) || hash == content_sel_court_name(court)) return court;
    return -1;
}

image_size_t size_of(uint32_t hash) {
    // The front end's per-character and per-court pictures.
    const int c = select_character(hash), court = select_court(hash);
    if (c >= 0 && (hash == content_sel_portrait(c, 0) || hash == content_sel_portrait(c, 1))) return {hash, 256, 512};
    if (c >= 0 && hash == content_sel_plate(c)) return {hash, content_sel_plate_width, content_sel_plate_height};
    if (c >= 0 && hash == content_sel_name(c)) return {hash, 96, 96};
    if (c >= 0 && hash == content_sel_cell(c)) return {hash, content_sel_cell_width, content_sel_cell_height};
    if (court >= 0 && hash == content_sel_preview(court)) return {hash, content_sel_preview_width, content_sel_preview_height};
    if (court >= 0 && hash == content_sel_court_name(court)) return {hash, 320, 64};
    for (const content_look_t& l : content_image_looks)
        if (l.hash == hash) return {hash, l.width, l.height};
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

bool layout_in_order(set_t& set) {
    for (uint16_t page = 64; page <= kLargestPage; page = uint16_t(page * 2)) {
        int pages = pack(set.images, page);
        if (pages == 1 || (pages > 1 && page == kLargestPage)) {
            set.page_size = page;
            set.pages = pages;
            return true;
        }
    }
    return false;
}

// The images are packed in their hash order; a set of many sizes that does not fit that way is
// packed tallest first (fewer shelves), then put back in hash order for its records.
void layout(set_t& set) {
    if (layout_in_order(set)) return;
    std::stable_sort(set.images.begin(), set.images.end(), [](const placed_t& a, const placed_t& b) { return a.h > b.h; });
    const bool fits = layout_in_order(set);
    std::sort(set.images.begin(), set.images.end(), [](const placed_t& a, const placed_t& b) { return a.hash < b.hash; });
    if (!fits) throw std::runtime_error("sprite set " + set.folder + "/" + set.name + " does not fit its pages");
}

// Pixel access into a page (rows top down) by the image's own coordinates, top-left origin.
struct canvas_t {
    std::vector<uint8_t>& rgba;
    uint16_t page;
    const placed_t& p;
    uint8_t* at(int i, int j) const {
        return &rgba[((size_t(page - p.y - p.h) + size_t(j)) * page + p.x + size_t(i)) * 4];
    }
    // Source-over blend of a colour with coverage alpha.
    void blend(int i, int j, const uint8_t c[3], int alpha) const {
        if (i < 0 || j < 0 || i >= p.w || j >= p.h || alpha <= 0) return;
        uint8_t* px = at(i, j);
        const int a0 = px[3], a = std::min(alpha, 255);
        const int out = a + a0 * (255 - a) / 255;
        if (out == 0) return;
        for (int k = 0; k < 3; ++k) px[k] = uint8_t((c[k] * a + px[k] * a0 * (255 - a) / 255) / out);
        px[3] = uint8_t(out);
    }
    void fill_rect(int x0, int y0, int x1, int y1, const uint8_t c[3], int alpha = 255) const {
        for (int j = std::max(y0, 0); j < std::min(y1, int(p.h)); ++j)
            for (int i = std::max(x0, 0); i < std::min(x1, int(p.w)); ++i) blend(i, j, c, alpha);
    }
    void fill_ellipse(float cx, float cy, float rx, float ry, const uint8_t c[3], int alpha = 255) const {
        for (int j = 0; j < p.h; ++j)
            for (int i = 0; i < p.w; ++i) {
                const float dx = (i + 0.5f - cx) / rx, dy = (j + 0.5f - cy) / ry;
                if (dx * dx + dy * dy <= 1.0f) blend(i, j, c, alpha);
            }
    }
};

constexpr uint8_t kInk[3] = {20, 20, 20}, kPaper[3] = {240, 240, 240};

FT_Face label_face() {
    static FT_Library lib = nullptr;
    static FT_Face face = nullptr;
    if (!face && (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, latin_font_path, 0, &face) != 0))
        throw std::runtime_error(std::string("cannot open ") + latin_font_path);
    return face;
}

int text_width(FT_Face face, const std::string& text) {
    int width = 0;
    for (char ch : text)
        if (FT_Load_Char(face, FT_ULong(uint8_t(ch)), FT_LOAD_DEFAULT) == 0) width += int(face->glyph->advance.x >> 6);
    return width;
}

// Writes text centred on (cx, baseline) of the image at the largest size up to `size` whose width
// fits `max_width`; with `halo` every letter gets a one-pixel rim of the halo colour first.
void draw_text(const canvas_t& cv, const std::string& text, int cx, int baseline_from_top, int size, int max_width,
               const uint8_t colour[3], const uint8_t* halo = nullptr) {
    FT_Face face = label_face();
    int width = 0;
    for (;; size -= 2) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        width = text_width(face, text);
        if (width <= max_width || size <= 8) break;
    }
    for (int pass = halo ? 0 : 1; pass < 2; ++pass) {
        int pen = cx - width / 2;
        for (char ch : text) {
            if (FT_Load_Char(face, FT_ULong(uint8_t(ch)), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            for (unsigned j = 0; j < g->bitmap.rows; ++j)
                for (unsigned i = 0; i < g->bitmap.width; ++i) {
                    const int v = g->bitmap.buffer[j * g->bitmap.pitch + i];
                    if (v < 96) continue;
                    const int x = pen + g->bitmap_left + int(i), y = baseline_from_top - g->bitmap_top + int(j);
                    if (pass == 0) {
                        for (int d = 0; d < 9; ++d) cv.blend(x + d % 3 - 1, y + d / 3 - 1, halo, 255);
                    } else {
                        cv.blend(x, y, colour, 255);
                    }
                }
            pen += int(g->advance.x >> 6);
        }
    }
}

// Placeholder shapes: a filled rectangle, diamond or ellipse (by index) with a 3-pixel dark
// outline on a clear background; hollow frames keep only the outline.
void draw_shape(const canvas_t& cv, const uint8_t c[3], int alpha) {
    const placed_t& p = cv.p;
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
            bool edge = inside <= outline;
            if (hollow && !edge) continue;
            cv.blend(i, j, edge ? kInk : c, alpha);
        }
    }
}

// A box with a border: menu items, hint backdrops and icons.
void draw_box(const canvas_t& cv, const uint8_t fill[3], const uint8_t border[3], int thickness) {
    cv.fill_rect(0, 0, cv.p.w, cv.p.h, border);
    cv.fill_rect(thickness, thickness, cv.p.w - thickness, cv.p.h - thickness, fill);
}

// Court floors: a colour of their own, far from the crowd's muted tones and from the figures.
constexpr uint8_t kFloorColours[][3] = {
    {38, 110, 64}, {36, 78, 140}, {150, 84, 44}, {92, 56, 132}, {30, 112, 118}, {120, 60, 60}, {60, 100, 40},
    {40, 60, 120}, {110, 90, 40}, {70, 70, 130}, {30, 30, 60}, {130, 70, 30}, {40, 90, 90}, {90, 40, 100},
};
constexpr uint8_t kLine[3] = {245, 245, 245}, kInnerZone[3] = {250, 220, 40}, kOuterZone[3] = {240, 120, 30};

// The playing area of a court as the floor picture shows it (content_floor_*): the floor, the
// goal lines and side walls as white lines, the net line at x = 0, the goal bands along both goal
// lines (the inner zone of the starting zone level in yellow, the rest in orange) and the
// obstacles on the net line.
void draw_floor(const canvas_t& cv) {
    const court_t& c = *court_table[cv.p.court];
    const float sx = float(cv.p.w) / content_floor_width, sy = float(cv.p.h) / content_floor_height;
    auto u = [&](int x) { return int(std::lround((x - content_floor_left) * sx)); };
    auto v = [&](int y) { return int(std::lround((content_floor_bottom + content_floor_height - y) * sy)); };
    const uint8_t* floor = kFloorColours[cv.p.court % 14];
    uint8_t surround[3];
    for (int k = 0; k < 3; ++k) surround[k] = uint8_t(floor[k] * 3 / 5);
    cv.fill_rect(0, 0, cv.p.w, cv.p.h, surround);
    if (c.y_far <= c.y_near) {  // no walls (the bonus court): floor only
        cv.fill_rect(0, 0, cv.p.w, cv.p.h, floor);
        return;
    }
    const int left = std::max(u(c.x_min), 0), right = std::min(u(c.x_max), int(cv.p.w));
    const int top = v(c.y_far), bottom = v(c.y_near);
    cv.fill_rect(left, top, right, bottom, floor);
    const int band = std::max(2, int(24 * sx)), line = 3;
    const uint16_t zone = court_zone_widths[c.zone_scheme][std::min<int>(c.start_zone_level, COURT_ZONE_LEVELS - 1)];
    const int centre = (c.y_far + c.y_near) / 2;
    const int inner_top = v(centre + zone), inner_bottom = v(centre - zone);
    if (u(c.x_min) >= 0) {
        cv.fill_rect(left, top, left + band, bottom, kOuterZone);
        if (zone) cv.fill_rect(left, inner_top, left + band, inner_bottom, kInnerZone);
    }
    if (u(c.x_max) <= cv.p.w) {
        cv.fill_rect(right - band, top, right, bottom, kOuterZone);
        if (zone) cv.fill_rect(right - band, inner_top, right, inner_bottom, kInnerZone);
    }
    cv.fill_rect(left, top - line, right, top + line, kLine);
    cv.fill_rect(left, bottom - line, right, bottom + line, kLine);
    if (u(c.x_min) >= 0) cv.fill_rect(left - line, top, left + line, bottom, kLine);
    if (u(c.x_max) <= cv.p.w) cv.fill_rect(right - line, top, right + line, bottom, kLine);
    const int net = u(0);
    for (int j = top; j < bottom; j += 12) cv.fill_rect(net - line, j, net + line, std::min(j + 8, bottom), kLine);
    const int32_t obstacle_y[3][2] = {{0, 0}, {800, 642}, {950, 492}};
    if (c.obstacles)
        for (int32_t y : obstacle_y[c.obstacles]) cv.fill_ellipse(float(net), float(v(y)), 26 * sx, 26 * sy, kInk);
}

// Figures: a head and a body standing on the picture's bottom edge, in the figure's colour with a
// dark outline, its number on the chest and its pose written below. The referee in stripes.
void draw_figure(const canvas_t& cv, const uint8_t c[3]) {
    const placed_t& p = cv.p;
    const bool referee = (p.hash & 0xFFFFFF00u) == 0x8EF00000u;
    const float w = p.w, h = p.h;
    const float head_r = w * 0.2f, head_cy = h * 0.16f;
    cv.fill_ellipse(w / 2, head_cy, head_r + 3, head_r + 3, kInk);
    cv.fill_ellipse(w / 2, head_cy, head_r, head_r, referee ? kPaper : c);
    const int x0 = int(w * 0.15f), x1 = int(w * 0.85f), y0 = int(head_cy + head_r + 2), y1 = int(h * 0.78f);
    cv.fill_rect(x0 - 3, y0 - 3, x1 + 3, y1 + 3, kInk);
    for (int j = y0; j < y1; ++j) {
        const bool stripe = referee && ((j - y0) / 8) % 2 == 1;
        cv.fill_rect(x0, j, x1, j + 1, stripe ? kInk : (referee ? kPaper : c));
    }
    const size_t space = p.label.find(' ');
    const std::string number = p.label.substr(0, space), pose = space == std::string::npos ? "" : p.label.substr(space + 1);
    if (!number.empty()) draw_text(cv, number, p.w / 2, y0 + (y1 - y0) * 2 / 3, int((y1 - y0) * 0.6f), x1 - x0 - 4, kPaper, kInk);
    if (!pose.empty()) {
        cv.fill_rect(0, y1 + 4, p.w, p.h, kInk, 200);
        draw_text(cv, pose, p.w / 2, p.h - 5, int(h - y1 - 8), p.w - 4, kPaper);
    }
}

// A roster cell: a plate of the character's colour pulled towards white (the name the screen
// writes on its lower third reads dark on it), its head and shoulders in the colour above, the
// number on the shoulders.
void draw_roster_cell(const canvas_t& cv, const uint8_t c[3]) {
    const placed_t& p = cv.p;
    uint8_t pale[3];
    for (int k = 0; k < 3; ++k) pale[k] = uint8_t((c[k] + 3 * 236) / 4);
    draw_box(cv, pale, kInk, 3);
    const float cx = p.w / 2.0f, head_r = p.h * 0.14f, head_cy = 6 + head_r;
    cv.fill_ellipse(cx, head_cy, head_r + 2, head_r + 2, kInk);
    cv.fill_ellipse(cx, head_cy, head_r, head_r, c);
    const int x0 = int(p.w * 0.25f), x1 = int(p.w * 0.75f), y0 = int(head_cy + head_r + 2), y1 = int(p.h * 0.62f);
    cv.fill_rect(x0 - 2, y0 - 2, x1 + 2, y1, kInk);
    cv.fill_rect(x0, y0, x1, y1 - 2, c);
    draw_text(cv, p.label, p.w / 2, y1 - 5, y1 - y0 - 4, x1 - x0 - 8, kPaper, kInk);
}

// A cursor's marker: a thick hollow frame in its colour around the cell, its tag ("1P", "2P",
// "CPU") on a plate at the top-left corner, clear of the cell's name below.
void draw_cell_marker(const canvas_t& cv, const uint8_t c[3]) {
    const placed_t& p = cv.p;
    const int t = 7;
    cv.fill_rect(0, 0, p.w, p.h, kInk);
    cv.fill_rect(2, 2, p.w - 2, p.h - 2, c);
    cv.fill_rect(t - 2, t - 2, p.w - t + 2, p.h - t + 2, kInk);
    for (int j = t; j < p.h - t; ++j)
        for (int i = t; i < p.w - t; ++i) std::memset(cv.at(i, j), 0, 4);
    const int tag_w = 64, tag_h = 30;
    cv.fill_rect(0, 0, tag_w, tag_h, kInk);
    cv.fill_rect(2, 2, tag_w - 2, tag_h - 2, c);
    draw_text(cv, p.label, tag_w / 2, tag_h - 7, tag_h - 8, tag_w - 8, kInk);
}

// The arrow of an overlay: a curved one an arc around the icon's right side ending in a head
// pointing down; a straight one a head in the margin above (or below) the icon, turned by its
// sprite for other directions.
void draw_arrow(const canvas_t& cv, const uint8_t c[3], arrow_kind_t kind) {
    const placed_t& p = cv.p;
    const float cx = p.w * 0.5f, cy = p.h * 0.5f, radius = std::min(cx, cy);
    const auto inside = [&](int i, int j) {
        const float dx = i + 0.5f - cx, dy = j + 0.5f - cy;
        if (kind == ARROW_CURVED) {
            const float r = std::sqrt(dx * dx + dy * dy) / radius, degrees = std::atan2(dy, dx) * 57.29578f;
            if (degrees >= -65.0f && degrees <= 40.0f) return r >= 0.83f && r <= 0.94f;
            // The head from 40 to 65 degrees, as wide as the margin at its base.
            return degrees > 40.0f && degrees <= 65.0f && std::fabs(r - 0.885f) <= 0.14f * (65.0f - degrees) / 25.0f;
        }
        const float depth = (kind == ARROW_UP ? dy + radius : radius - dy) / radius;  // 0 at the edge
        return depth >= 0.02f && depth <= 0.22f && std::fabs(dx) / radius <= (depth - 0.02f) * 1.0f;
    };
    for (int j = 0; j < p.h; ++j)
        for (int i = 0; i < p.w; ++i) {
            if (!inside(i, j)) continue;
            const bool edge = !inside(i - 2, j) || !inside(i + 2, j) || !inside(i, j - 2) || !inside(i, j + 2);
            cv.blend(i, j, edge ? kInk : c, 255);
        }
}

void draw_image(std::vector<uint8_t>& rgba, uint16_t page, const placed_t& p) {
    const canvas_t cv{rgba, page, p};
    const uint8_t* c = kPalette[p.index % kPaletteSize];
    for (const overlay_t& o : kOverlays)
        if (o.hash == p.hash) {
            draw_arrow(cv, c, o.kind);
            return;
        }
    if (std::find(std::begin(kOutlined), std::end(kOutlined), p.hash) != std::end(kOutlined)) {
        cv.fill_rect(0, 0, p.w, p.h, kInk);
        for (int j = 3; j < p.h - 3; ++j)
            for (int i = 3; i < p.w - 3; ++i) std::memset(cv.at(i, j), 0, 4);
        return;
    }
    if (p.hash == IMG_SEL_COURT_MARK_0_L || p.hash == IMG_SEL_COURT_MARK_0_R || p.hash == IMG_SEL_COURT_MARK_1_L ||
        p.hash == IMG_SEL_COURT_MARK_1_R) {  // upright bars either side of a court's label
        draw_box(cv, c, kInk, 3);
        return;
    }
    if (p.hash == IMG_MAIN_FRAME) {  // drawn over whole pages: two rails above and below what it frames
        cv.fill_rect(0, 0, p.w, 6, kInk);
        cv.fill_rect(0, p.h - 6, p.w, p.h, kInk);
        return;
    }
    switch (p.role) {
    case ROLE_COURT_FLOOR: draw_floor(cv); return;
    case ROLE_FIGURE_POSE:
    case ROLE_PORTRAIT: draw_figure(cv, c); return;
    case ROLE_ROSTER_CELL: draw_roster_cell(cv, c); return;
    case ROLE_CELL_MARKER: draw_cell_marker(cv, c); return;
    case ROLE_SHADOW: cv.fill_ellipse(p.w / 2.0f, p.h / 2.0f, p.w / 2.0f, p.h / 3.0f, kInk, 130); return;
    case ROLE_EFFECT: draw_shape(cv, c, 140); return;
    case ROLE_HUD_PART:
        if (p.hash == IMG_COURT_NET_0 || p.hash == IMG_COURT_NET_1) {  // a light net along the net line
            cv.fill_rect(0, 0, p.w, p.h, kPaper, 200);
            for (int j = 0; j < p.h; j += 16) cv.fill_rect(0, j, p.w, j + 2, kInk, 160);
            return;
        }
        draw_shape(cv, c, 255);
        return;
    case ROLE_COURT_DECOR:
    case ROLE_PALE_BACKDROP: {
        // The colour pulled most of the way to a grey: a shape in mid grey behind the play; a
        // light one filling the whole picture behind dark text, so that no gap between two
        // backdrops falls under a line.
        const bool pale = p.role == ROLE_PALE_BACKDROP;
        const int grey = pale ? 228 : 120;
        uint8_t muted[3];
        for (int k = 0; k < 3; ++k) muted[k] = uint8_t((c[k] + 3 * grey) / 4);
        if (pale)
            cv.fill_rect(0, 0, p.w, p.h, muted);
        else
            draw_shape(cv, muted, 255);
        return;
    }
    case ROLE_WIDGET_FRAME: {
        const uint8_t fill[3] = {214, 222, 236}, border[3] = {40, 48, 70};
        draw_box(cv, fill, border, 4);
        return;
    }
    case ROLE_WIDGET_CURSOR: {
        const uint8_t fill[3] = {56, 52, 64};
        draw_box(cv, fill, kPaper, 5);
        return;
    }
    case ROLE_ICON:
        if (p.hash == IMG_UI_ARROW) {  // a triangle pointing left; the right arrow is it flipped
            for (int j = 0; j < p.h; ++j) {
                const float half = std::fabs(j + 0.5f - p.h / 2.0f) / (p.h / 2.0f);
                const int from = int(half * (p.w - 1));
                cv.fill_rect(from, j, p.w, j + 1, from > 2 && from < p.w - 3 ? kPaper : kInk);
                cv.fill_rect(from, j, std::min(from + 3, int(p.w)), j + 1, kInk);
            }
            cv.fill_rect(p.w - 3, 0, p.w, p.h, kInk);
            return;
        }
        draw_box(cv, kPaper, kInk, 3);
        draw_text(cv, p.label, p.w / 2, p.h * 2 / 3 + 2, p.h / 2, p.w - 8, kInk);
        return;
    case ROLE_DIGIT:  // on a plate of its own colour, so it reads over any background
        draw_box(cv, c, kInk, 4);
        draw_text(cv, p.label, p.w / 2, p.h * 3 / 4, p.h * 7 / 10, p.w - 16, kInk);
        return;
    case ROLE_TEXT_PLATE:
        draw_box(cv, c, kInk, 4);
        if (p.hash == IMG_HUD_SET_BANNER) {
            // The set number is drawn over the banner's right half (from 45 px right of its centre
            // on): the word keeps to the left half.
            draw_text(cv, p.label, p.w / 4 + 12, p.h * 2 / 3, p.h / 2, p.w / 2 - 24, kInk);
            return;
        }
        draw_text(cv, p.label, p.w / 2, p.h * 2 / 3, p.h / 2, p.w - 24, kInk);
        return;
    default: draw_shape(cv, c, 255); return;
    }
}

bytes_t spr_bytes(const set_t& set) {
    bytes_t b = {'P', 'S', 'F', 'M'};
    put16(b, set.page_size), put16(b, set.page_size), put16(b, uint16_t(set.pages)), put16(b, uint16_t(set.images.size()));
    for (const placed_t& p : set.images) {  // already sorted by hash
        put32(b, p.hash);
        // A figure is drawn symmetric: one flipped in x keeps its number and pose word readable.
        b.push_back(p.page), b.push_back(p.role == ROLE_FIGURE_POSE ? SPR_FRAME_SAME_MIRRORED : 0);
        put16(b, p.x), put16(b, p.y), put16(b, p.w), put16(b, p.h);
        // The hint backdrop is a plate behind the button icon and its label: its hot spot (where
        // the icon sits) near its left end. A tally row's panel is placed at the screen's right
        // edge: its hot spot at its right end, so that all of it lies on the screen.
        const uint16_t hot_x = p.hash == IMG_UI_HINT_BACKDROP ? uint16_t(p.h / 2)
                               : p.hash == IMG_UI_TALLY_PANEL ? p.w
                                                              : uint16_t(p.w / 2);
        put16(b, hot_x), put16(b, p.hot_y ? p.hot_y : uint16_t(p.h / 2));
        put16(b, 0);
    }
    return b;
}

bool is_icon(const content_key_t& k) {
    return std::string(k.set) == "ui" && (std::string(k.file) == "keys" || std::string(k.file) == "pads");
}

// The name an icon shows, from its description: "icon of key 2 (Enter)" gives "Enter",
// "gamepad family 0: lb button icon" gives "LB"; long key names are shortened to fit the cap.
std::string icon_name(const content_key_t& k) {
    std::string what = k.what;
    static const std::map<std::string, std::string> kShort = {
        {"Escape", "Esc"}, {"Backspace", "BkSp"}, {"Print Screen", "PrtSc"}, {"Caps Lock", "Caps"},
        {"grave accent", "`"}, {"minus", "-"}, {"equal", "="}, {"left bracket", "["}, {"right bracket", "]"},
        {"backslash", "\\"}, {"semicolon", ";"}, {"apostrophe", "'"}, {"comma", ","}, {"period", "."},
        {"slash", "/"}, {"Page Up", "PgUp"}, {"Page Down", "PgDn"}, {"left Shift", "Shift"},
        {"right Shift", "RShift"}, {"left Control", "Ctrl"}, {"right Control", "RCtrl"}, {"left Alt", "Alt"},
        {"right Alt", "AltGr"}, {"left Super", "Super"}, {"right Super", "RSuper"}, {"keypad decimal", "KP."},
        {"keypad divide", "KP/"}, {"keypad multiply", "KP*"}, {"keypad subtract", "KP-"}, {"keypad add", "KP+"},
        {"keypad enter", "KPEnt"}};
    const size_t open = what.find('('), close = what.rfind(')');
    if (open != std::string::npos && close > open) {
        std::string name = what.substr(open + 1, close - open - 1);
        if (auto it = kShort.find(name); it != kShort.end()) return it->second;
        if (name.rfind("keypad ", 0) == 0) return "KP" + name.substr(7);
        return name;
    }
    if (k.hash == IMG_KEY_ARROWS) return "Arrows";
    const size_t colon = what.find(": ");
    std::string name = colon == std::string::npos ? what : what.substr(colon + 2);
    name = name.substr(0, name.find(' '));
    if (name.size() <= 2) {
        for (char& ch : name) ch = char(std::toupper(uint8_t(ch)));
    } else {
        name[0] = char(std::toupper(uint8_t(name[0])));
    }
    return name;
}

// Character and court select: each character's pictures in its figure's colour and with its
// number as the match shows them (the portrait a figure, the roster cell a plate with its head, the
// name plate dark for the name the screen writes on it, the name logo its number); each court's
// preview its floor as the match draws it and its name on a plate; the sides' banners and the
// cursors' markers with their tags.
void select_look(placed_t& p) {
    const int c = select_character(p.hash), court = select_court(p.hash);
    const std::string number = std::to_string(c + 1);
    if (c >= 0) p.index = figure_colour(c, 0);
    if (c >= 0 && (p.hash == content_sel_portrait(c, 0) || p.hash == content_sel_portrait(c, 1)))
        p.role = ROLE_PORTRAIT, p.label = number;
    else if (c >= 0 && p.hash == content_sel_plate(c))
        p.role = ROLE_WIDGET_CURSOR;
    else if (c >= 0 && p.hash == content_sel_name(c))
        p.role = ROLE_DIGIT, p.label = number;
    else if (c >= 0)
        p.role = ROLE_ROSTER_CELL, p.label = number;
    else if (court >= 0 && p.hash == content_sel_preview(court))
        p.role = ROLE_COURT_FLOOR, p.court = court;
    else if (court >= 0)
        p.role = ROLE_TEXT_PLATE, p.label = "Court " + std::to_string(court);
    switch (p.hash) {
    case IMG_SEL_BANNER_0: p.label = "1P"; break;
    case IMG_SEL_BANNER_1: p.label = "2P"; break;
    case IMG_SEL_MARKER_P1: p.label = "1P"; break;
    case IMG_SEL_MARKER_P2: p.label = "2P"; break;
    case IMG_SEL_MARKER_CPU: p.label = "CPU"; break;
    default: break;
    }
}

std::map<std::string, set_t> collect_sets() {
    std::map<std::string, set_t> sets;
    for (int i = 0; i < content_image_key_count; ++i) {
        const content_key_t& k = content_image_keys[i];
        set_t& set = sets[std::string(k.set) + "/" + k.file];
        set.folder = k.set, set.name = k.file;
        image_size_t s = size_of(k.hash);
        placed_t p{k.hash, i, s.width, s.height, 0, 0, 0};
        for (const content_look_t& l : content_image_looks)
            if (l.hash == k.hash) p.role = l.role, p.hot_y = l.hot_y;
        if (is_icon(k)) p.w = content_icon_width, p.h = content_icon_height, p.role = ROLE_ICON, p.label = icon_name(k);
        select_look(p);
        set.images.push_back(p);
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
    for (const image_spec_t& i : images) {
        placed_t p{i.hash, i.colour, i.width, i.height, 0, 0, 0};
        p.role = content_image_role(i.hash);
        p.label = i.label;
        p.court = i.court;
        set.images.push_back(p);
    }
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
