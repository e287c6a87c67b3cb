/*
 * Reads binary bitmap fonts into glyph and kerning tables held in an arena, and turns UTF-8 text
 * into textured quads. Loading runs from the file to its bytes, then through the block parser, and
 * last to the page texture, which is fetched through a replaceable hook table and may also be
 * loaded later. Glyph measures are divided by the font's line height, so layout works in units of
 * one line and multiplies by the text size at the end. Measuring a width and building geometry
 * share one line-breaking routine. The hooks must be set before a page is wanted, since without
 * them the texture stays zero.
 */
#include "engine/font.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "engine/gfx_backend.h"
#include "engine/le.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/tex.h"
#include "engine/text.h"
#include "platform/sys.h"

namespace {

// Empty until font_set_texture_hooks fills it; font_load_page does nothing while load_page is
// null.
font_texture_hooks_t hooks = {};

// Values of the type byte that starts each block.
enum : uint8_t { BLOCK_INFO = 1, BLOCK_COMMON = 2, BLOCK_PAGES = 3, BLOCK_CHARS = 4, BLOCK_KERNING = 5 };
// CHAR_RECORD and KERN_RECORD are the byte strides of the file's records, and COMMON_MIN covers
// the last common field read, at bytes 8 and 9. MAX_DIRECTORY counts the folder's closing slash.
enum { CHAR_RECORD = 20, KERN_RECORD = 10, COMMON_MIN = 10, MAX_DIRECTORY = 255 };

// A font file is read whole; none may be larger than this.
constexpr uint64_t kFontFileMax = 0x7FFFFFFFu;

// Kept as floats so that the divisions in parse keep their fractions. The seen flag tells parse
// that the divisors are valid.
struct common_t {
    float line_height, base, page_w, page_h;
    uint32_t pages;
    bool seen;
};

// The first page name joined to the font's folder, into the font's page path; left empty when it
// does not fit.
void set_page_path(font_t* font, const char* font_path, const uint8_t* block, uint32_t size) {
    // The search stays inside the block, so a name without its terminator leaves the path empty
    // instead of reading on.
    const void* end = std::memchr(block, 0, size);
    if (!end) return;
    const char* slash = std::strrchr(font_path, '/');
    // The slash is counted: "fonts/a.fnt" gives 6, and a path without a slash gives 0, which
    // leaves the page name on its own.
    size_t dir = slash ? static_cast<size_t>(slash - font_path) + 1 : 0;
    size_t name = static_cast<size_t>(static_cast<const uint8_t*>(end) - block);
    if (dir > MAX_DIRECTORY || name == 0 || dir + name >= sizeof font->page_path) return;
    std::memcpy(font->page_path, font_path, dir);
    // The extra byte is the terminator; the check above refuses dir + name equal to the buffer
    // size to keep room for it.
    std::memcpy(font->page_path + dir, block, name + 1);
}

// Walks blocks made of a type byte, a little-endian 32-bit length and the contents. The common
// block must come before glyphs and kerning, which divide by its values. On false the font may be
// half filled and the arena advanced; font_load_bytes undoes both.
bool parse(font_t* font, mem_arena_t* arena, const uint8_t* bytes, uint64_t size, const char* path) {
    if (size < 4 || std::memcmp(bytes, "BMF\3", 4) != 0) return false;
    common_t common = {};
    uint64_t at = 4;
    while (at < size) {
        if (size - at < 5) return false;
        uint8_t type = bytes[at];
        uint32_t length = le_u32(bytes + at + 1);
        at += 5;
        // Comparing with the bytes left, rather than adding length to the position, cannot
        // overflow.
        if (length > size - at) return false;
        const uint8_t* b = bytes + at;
        at += length;
        switch (type) {
            case BLOCK_COMMON:
                if (length < COMMON_MIN) return false;
                common = {float(le_u16(b)), float(le_u16(b + 2)), float(le_u16(b + 4)), float(le_u16(b + 6)), le_u16(b + 8), true};
                // These three become divisors below, so a zero refuses the font.
                if (common.line_height == 0 || common.page_w == 0 || common.page_h == 0) return false;
                break;
            case BLOCK_PAGES:
                if (!font->page_path[0]) set_page_path(font, path, b, length);
                break;
            case BLOCK_CHARS: {
                if (!common.seen) return false;
                // Whole records only: a length of 45 gives 2 glyphs and the 5 spare bytes are
                // ignored.
                uint32_t n = length / CHAR_RECORD;
                // An empty block still asks for one element, so a null result here means failure
                // and not "no glyphs".
                auto* glyphs = static_cast<font_glyph_t*>(mem_arena_alloc(arena, sizeof(font_glyph_t) * (n ? n : 1), 4));
                if (!glyphs) return false;
                float lh = common.line_height;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t* r = b + i * CHAR_RECORD;
                    float x = le_u16(r + 4), y = le_u16(r + 6), w = le_u16(r + 8), h = le_u16(r + 10);
                    // Measures become fractions of the line height and page positions become 0 to
                    // 1 coordinates. With line height 32 and a page 256 wide, a glyph at x 64 that
                    // is 16 wide gets width 0.5 and u from 0.25 to 0.3125. The v of the bottom
                    // edge is the larger one, as y runs down the page.
                    glyphs[i] = {le_u32(r),        le_i16(r + 16) / lh, le_i16(r + 12) / lh, le_i16(r + 14) / lh,
                                 w / lh,           h / lh,              x / common.page_w,   (y + h) / common.page_h,
                                 (x + w) / common.page_w, y / common.page_h};
                }
                font->glyphs = glyphs;
                font->glyph_count = n;
                break;
            }
            case BLOCK_KERNING: {
                if (!common.seen) return false;
                uint32_t n = length / KERN_RECORD;
                auto* kerns = static_cast<font_kern_t*>(mem_arena_alloc(arena, sizeof(font_kern_t) * (n ? n : 1), 4));
                if (!kerns) return false;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t* r = b + i * KERN_RECORD;
                    kerns[i] = {le_u32(r), le_u32(r + 4), le_i16(r + 8) / common.line_height};
                }
                // font_kern_amount searches by bisection, so the table must be in the order of the
                // same comparison function.
                std::qsort(kerns, n, sizeof *kerns, font_kern_compare);
                font->kerns = kerns;
                font->kern_count = n;
                break;
            }
            default: break;  // info and unknown blocks are skipped
        }
    }
    if (!common.seen) return false;
    // One by construction, because the other measures were divided by the real line height.
    font->line_height = 1.0f;
    font->base = common.base / common.line_height;
    font->page_count = common.pages;
    return true;
}

}  // namespace

// Hooks that go straight to the graphics backend. Create passes width * height as the byte count,
// one byte per pixel, and the casts need both sizes to fit 16 bits.
const font_texture_hooks_t font_gl_hooks = {
    gfx_texture_load_cached,
    [](int32_t width, int32_t height) {
        const gfx_texture_desc_t desc = {static_cast<uint16_t>(width), static_cast<uint16_t>(height), 1, 6};
        return gfx_texture_create(&desc, nullptr, static_cast<uint32_t>(width * height));
    },
    [](uint32_t slot, const uint8_t* grey, int32_t width, int32_t height) {
        gfx_texture_update(slot, static_cast<uint32_t>(width), static_cast<uint32_t>(height), grey);
    },
};

// Both kinds are counted here; the outline font's file adds to it.
font_layout_counts_t font_layouts;

font_layout_counts_t font_layout_counts() { return font_layouts; }

namespace {
uint64_t font_loads = 0;
}  // namespace

uint64_t font_load_count() { return font_loads; }

// Copies the table, so the caller's need not outlive the call; null goes back to no hooks.
void font_set_texture_hooks(const font_texture_hooks_t* h) { hooks = h ? *h : font_texture_hooks_t{}; }

const font_texture_hooks_t* font_texture_hooks() { return &hooks; }

// Fills the font from bytes in memory. The tables are built in the arena and the page path is
// copied, so the bytes can be freed afterwards. The path only supplies the folder for the page
// name.
bool font_load_bytes(font_t* font, mem_arena_t* arena, const uint8_t* bytes, uint64_t size, const char* path,
                     bool with_page) {
    ++font_loads;
    std::memset(font, 0, sizeof *font);
    uint64_t mark = arena->used;
    if (!bytes || !parse(font, arena, bytes, size, path ? path : "")) {
        // A refused font ends up all zero, and resetting the mark gives back what parse had
        // allocated.
        std::memset(font, 0, sizeof *font);
        arena->used = mark;
        return false;
    }
    if (with_page) font_load_page(font);
    return true;
}

// Reports no result to the caller: a font that failed is all zero and has no glyphs. A missing
// file passes silently, while an unreadable or damaged one is logged.
void font_load(font_t* font, mem_arena_t* arena, const char* path, bool with_page) {
    ++font_loads;
    std::memset(font, 0, sizeof *font);
    uint64_t size = 0;
    sys_read_status read = SYS_READ_MISSING;
    uint8_t* bytes = sys_file_load(path, kFontFileMax, &size, &read);
    if (bytes && !font_load_bytes(font, arena, bytes, size, path, with_page))
        log_content_refused(path, "not a bitmap font (damaged or cut short)");
    else if (!bytes && read != SYS_READ_MISSING)
        log_content_refused(path, "cannot be read whole, or too large");
    mem_free(bytes);
}

// Can be called again at no cost once the texture is set, and can complete a font that was loaded
// without its page.
void font_load_page(font_t* font) {
    if (!font->page_texture && font->page_path[0] && hooks.load_page) font->page_texture = hooks.load_page(font->page_path);
}

// Scans in file order, so the first of two glyphs with the same code wins.
const font_glyph_t* font_find_glyph(const font_t* font, uint32_t code) {
    for (uint32_t i = 0; i < font->glyph_count; ++i)
        if (font->glyphs[i].code == code) return &font->glyphs[i];
    return nullptr;
}

// Orders by first code, then second. It compares instead of subtracting because the difference of
// two unsigned codes can wrap.
int font_kern_compare(const void* a, const void* b) {
    const auto* x = static_cast<const font_kern_t*>(a);
    const auto* y = static_cast<const font_kern_t*>(b);
    if (x->first != y->first) return x->first < y->first ? -1 : 1;
    if (x->second != y->second) return x->second < y->second ? -1 : 1;
    return 0;
}

// Gives the adjustment in line heights, or 0 for a pair not listed. The count is tested first so
// that a font without kerning never has its null table searched.
float font_kern_amount(const font_t* font, uint32_t first, uint32_t second) {
    font_kern_t key = {first, second, 0};
    const void* hit = font->kern_count ? std::bsearch(&key, font->kerns, font->kern_count, sizeof key, font_kern_compare) : nullptr;
    return hit ? static_cast<const font_kern_t*>(hit)->amount : 0.0f;
}

namespace {

// A glyph with its left edge in line heights from the start of the line; it points into the font's
// table, so the font must outlive it.
struct placed_t {
    const font_glyph_t* glyph;
    float x;
};

// Lays out the lines; returns the glyph count.
uint32_t layout_lines(const font_t* font, const char* text, float m, placed_t* placed, font_line_t* lines,
                      uint32_t* line_count) {
    // m is the box width in units of the text size. At zero or below, lines end only at newlines.
    bool wrap = m > 0;
    const font_glyph_t* fallback = font_find_glyph(font, '?');
    const char* p = text;
    uint32_t n = 0, nl = 0;
    bool done = false;
    while (nl < FONT_MAX_LINES && !done) {
        font_line_t& line = lines[nl];
        line = {n, 0, 0};
        // Drops the spaces at which the line before was broken, along with any others that lead a
        // line.
        if (wrap)
            while (*p == ' ') ++p;
        // Leaves before the line is counted, so "a\n" makes one line, not two.
        if (*p == 0) break;
        // A newline right at the start makes an empty line that still takes up height: "a\n\nb"
        // gives three lines.
        if (wrap && *p == '\n') {
            ++p;
            ++nl;
            continue;
        }
        float pen = 0;
        uint32_t prev = 0;
        bool last_was_break = true;  // a break only counts after non-break characters
        // The glyph count and text position at the latest run of blanks, to return to when the
        // line overflows; -1 means there is none yet.
        int64_t break_glyph = -1;
        const char* break_at = nullptr;
        for (;;) {
            const char* here = p;
            uint32_t code = text_utf8_next(&p);
            // The end of the text or a stray byte ends the whole layout; what was placed before it
            // stays.
            if (code == 0 || code == TEXT_STRAY) {
                done = true;
                break;
            }
            bool is_break = code < 33;
            if (is_break && !last_was_break) {
                break_glyph = n;
                break_at = here;
            }
            last_was_break = is_break;
            if (code == '\n') break;
            const font_glyph_t* g = font_find_glyph(font, code);
            if (!g) g = fallback;
            if (!g) continue;
            bool added = false;
            if (code == ' ') {
                // A space moves the pen without using up a glyph slot.
                pen += g->advance - g->x_offset;
                prev = ' ';
            } else {
                if (n == FONT_MAX_GLYPHS) {
                    done = true;
                    break;
                }
                // Uses g->code, so a character replaced by '?' is kerned as '?'. With pen 1.0,
                // offset 0.05, kerning -0.02 and advance 0.5, x is 1.03 and the pen moves to 1.48:
                // the offset shifts the glyph but not the pen.
                float x = pen + g->x_offset + font_kern_amount(font, prev, g->code);
                placed[n++] = {g, x};
                added = true;
                pen = x + g->advance - g->x_offset;
                prev = g->code;
            }
            if (wrap && pen > m) {
                // Goes back to the last blank if there was one. With advances of 1, no offsets and
                // m = 4, "aa bb" overflows at the second b; n returns to 2 and p to the space, so
                // "bb" starts the next line. Without a blank, only the glyph just added is taken
                // back and read again.
                if (break_glyph >= 0) {
                    n = static_cast<uint32_t>(break_glyph);
                    p = break_at;
                } else if (added && n - 1 > line.first) {
                    --n;
                    p = here;
                }
                // A glyph wider than the box alone stays on its line, so the text moves on.
                break;
            }
        }
        line.count = n - line.first;
        if (line.count) {
            const placed_t& last = placed[n - 1];
            // Measured to the right edge of the last glyph rather than to the pen, so trailing
            // spaces do not disturb alignment.
            line.width = last.x + last.glyph->width;
        }
        ++nl;
    }
    *line_count = nl;
    return n;
}

}  // namespace

// The widest line at the given size. Passing 0 as the box width turns wrapping off.
float font_text_width(const font_t* font, const char* text, int16_t size) {
    if (!font || !text || !*text || size <= 0) return 0.0f;
    placed_t placed[FONT_MAX_GLYPHS];
    font_line_t lines[FONT_MAX_LINES];
    uint32_t count = 0;
    layout_lines(font, text, 0.0f, placed, lines, &count);
    float widest = 0.0f;
    for (uint32_t i = 0; i < count; ++i) widest = std::max(widest, lines[i].width);
    return widest * size;
}

// Builds four vertices and six indices per glyph in the tick arena, so the geometry lasts only as
// long as that memory. Whenever it returns early, out stays zeroed. A caller passing lines_out
// should have room for FONT_MAX_LINES entries.
void font_text_layout(const font_t* font, const font_text_box_t* box, mem_arena_t* tick_arena, font_geometry_t* out,
                      font_line_t* lines_out, uint32_t* line_count_out) {
    ++font_layouts.bitmap;
    std::memset(out, 0, sizeof *out);
    if (line_count_out) *line_count_out = 0;
    if (!box->text || !*box->text || box->size <= 0) return;
    float s = box->size;
    // Brings the box into layout units: width 320 at size 32 gives 10.
    float m = box->width / s;
    placed_t placed[FONT_MAX_GLYPHS];
    font_line_t lines[FONT_MAX_LINES];
    uint32_t nl = 0;
    uint32_t n = layout_lines(font, box->text, m, placed, lines, &nl);
    if (lines_out) std::memcpy(lines_out, lines, sizeof(font_line_t) * nl);
    if (line_count_out) *line_count_out = nl;
    if (n == 0) return;
    auto* v = static_cast<font_vertex_t*>(mem_arena_alloc(tick_arena, sizeof(font_vertex_t) * 4 * n, 16));
    auto* idx = static_cast<uint16_t*>(mem_arena_alloc(tick_arena, sizeof(uint16_t) * 6 * n, 4));
    if (!v || !idx) return;
    float f = s * font->line_height;
    float total = nl * f;
    uint8_t vertical = box->align & 12;
    // y grows upward from the bottom of the box. For two lines at size 20 in a box 100 high, total
    // is 40 and the first line's top is 40 for bottom, 100 for top and 70 for centred, which then
    // fills 70 down to 30.
    float top = vertical == FONT_ALIGN_BOTTOM ? total : vertical == FONT_ALIGN_TOP ? box->height : (total + box->height) / 2;
    uint8_t horizontal = box->align & 3;
    for (uint32_t l = 0; l < nl; ++l) {
        const font_line_t& line = lines[l];
        float offset = horizontal == FONT_ALIGN_LEFT    ? 0.0f
                       : horizontal == FONT_ALIGN_RIGHT ? (m - line.width) * s
                                                        : (m - line.width) * s * 0.5f;
        for (uint32_t i = line.first; i < line.first + line.count; ++i) {
            const font_glyph_t* g = placed[i].glyph;
            float left = s * placed[i].x + offset;
            float t = top - s * g->y_offset;
            float bottom = t - s * g->height;
            float right = left + s * g->width;
            font_vertex_t* q = v + 4 * i;
            q[0] = {left, bottom, g->left_u, g->bottom_v};
            q[1] = {right, bottom, g->right_u, g->bottom_v};
            q[2] = {right, t, g->right_u, g->top_v};
            q[3] = {left, t, g->left_u, g->top_v};
            static const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
            // Two triangles share the diagonal from corner 0 to corner 2; glyph 2 gets 8, 9, 10,
            // 10, 11, 8. Indices are 16-bit, so FONT_MAX_GLYPHS must not exceed 16384.
            for (int k = 0; k < 6; ++k) idx[6 * i + k] = static_cast<uint16_t>(4 * i + quad[k]);
        }
        // Runs for empty lines too, which is how they leave their gap.
        top -= f;
    }
    out->vertices = v;
    out->indices = idx;
    out->vertex_count = 4 * n;
    out->index_count = 6 * n;
    out->draw_count = 6 * n;
}
