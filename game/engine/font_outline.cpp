// The outline font: short strings rendered by FreeType into one of ten atlas slots. FreeType takes
// its memory from a pool carved once at start-up, so that laying out a new text inside a tick (a
// name arriving from the service) makes no heap call.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstring>

#include "engine/font.h"
#include "engine/gfx_queue.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/text.h"
#include "platform/sys.h"

// Counted with the bitmap layouts (font.cpp).
extern font_layout_counts_t font_layouts;

namespace {

// Blocks of power-of-two sizes with a 16-byte header naming their class; freed blocks go on their
// class's list and are handed out again. When the pool is used up, blocks come from the heap (the
// header says so) and the first one is logged.
struct outline_pool_t {
    // Class c holds blocks of 32 << c bytes, so classes 0 to 19 run from 32 bytes to 16 MiB.
    // HEAP_CLASS lies outside that range and can't be mistaken for a list index.
    enum : uint32_t { MIN_SHIFT = 5, CLASSES = 20, HEAP_CLASS = 0xFFu, HEADER = 16 };
    uint8_t* base;
    uint64_t size;
    // Only grows while the pool lives: a freed block returns to its class's list, never to this
    // offset.
    uint64_t used;
    void* free_lists[CLASSES];
    bool overflow_logged;
};

constexpr uint64_t kOutlinePoolBytes = 8u << 20;

outline_pool_t pool;

uint64_t pool_class_bytes(uint32_t c) { return uint64_t(1) << (c + outline_pool_t::MIN_SHIFT); }

// Takes the smallest class that fits the size plus header: 100 bytes need 116, so class 2 (128
// bytes). A freed block of that class is preferred to carving a new one.
void* pool_alloc(FT_Memory, long size) {
    if (size <= 0) return nullptr;
    const uint64_t need = uint64_t(size) + outline_pool_t::HEADER;
    uint32_t c = 0;
    while (c < outline_pool_t::CLASSES && pool_class_bytes(c) < need) ++c;
    uint8_t* block = nullptr;
    if (c < outline_pool_t::CLASSES) {
        if (pool.free_lists[c]) {
            block = static_cast<uint8_t*>(pool.free_lists[c]);
            // Pops the list's head; a free block keeps the link to the next one in its first
            // bytes.
            std::memcpy(&pool.free_lists[c], block, sizeof(void*));
        } else if (pool.base && pool.size - pool.used >= pool_class_bytes(c)) {
            block = pool.base + pool.used;
            pool.used += pool_class_bytes(c);
        }
    }
    // Reached when the class's list is empty and the rest of the pool is too small, when the
    // request exceeds the largest class, or when the pool has no memory.
    if (!block) {
        if (!pool.overflow_logged) {
            LOG("outline font: pool of %llu bytes used up; %ld bytes from the heap",
                    static_cast<unsigned long long>(pool.size), size);
            pool.overflow_logged = true;
        }
        block = static_cast<uint8_t*>(mem_alloc(need));
        if (!block) return nullptr;
        c = outline_pool_t::HEAP_CLASS;
    }
    // The class sits at offset 8, clear of the link that pool_free writes at offset 0.
    std::memcpy(block + 8, &c, sizeof c);
    return block + outline_pool_t::HEADER;
}

uint32_t pool_block_class(const void* user) {
    uint32_t c;
    std::memcpy(&c, static_cast<const uint8_t*>(user) - outline_pool_t::HEADER + 8, sizeof c);
    return c;
}

void pool_free(FT_Memory, void* user) {
    if (!user) return;
    uint8_t* block = static_cast<uint8_t*>(user) - outline_pool_t::HEADER;
    const uint32_t c = pool_block_class(user);
    if (c == outline_pool_t::HEAP_CLASS) {
        mem_free(block);
        return;
    }
    std::memcpy(block, &pool.free_lists[c], sizeof(void*));
    pool.free_lists[c] = block;
}

// Stays in place while the new size fits the block's class: a class 2 block has 112 usable bytes,
// so growing to 112 keeps it and 113 moves it. Heap blocks don't record their capacity and always
// move. If the allocation fails, the old block stays valid.
void* pool_realloc(FT_Memory memory, long current, long size, void* user) {
    if (!user) return pool_alloc(memory, size);
    const uint32_t c = pool_block_class(user);
    if (c != outline_pool_t::HEAP_CLASS && size > 0 &&
        uint64_t(size) + outline_pool_t::HEADER <= pool_class_bytes(c))
        return user;
    void* moved = pool_alloc(memory, size);
    if (!moved) return nullptr;
    std::memcpy(moved, user, static_cast<size_t>(std::min(current, size)));
    pool_free(memory, user);
    return moved;
}

FT_MemoryRec_ pool_memory = {nullptr, pool_alloc, pool_free, pool_realloc};

struct outline_t {
    FT_Library library;
    FT_Face face;
    uint8_t* file;  // the face reads from it for the whole run
    font_ttf_slot_t slots[FONT_TTF_SLOTS];
    // One image shared by all slots, so it holds only the text laid out last.
    uint8_t scratch[FONT_TTF_HEIGHT][FONT_TTF_WIDTH];
};

outline_t outline;
font_texture_hooks_t hooks_in_use;  // refreshed by init

bool valid_slot(int32_t slot) { return slot >= 0 && slot < FONT_TTF_SLOTS; }

// The outline font is read whole; FreeType takes at most a long's worth.
constexpr uint64_t kOutlineFileMax = 0x7FFFFFFFu;

}  // namespace

bool font_outline_init(const char* path) {
    font_outline_shutdown();
    hooks_in_use = *font_texture_hooks();
    for (auto& slot : outline.slots)
        slot.texture = hooks_in_use.create_atlas ? hooks_in_use.create_atlas(FONT_TTF_WIDTH, FONT_TTF_HEIGHT) : 0;
    // The pool must be ready before FT_New_Library, which already allocates through pool_memory.
    // If the pool's own allocation fails, size 0 sends each request to the heap.
    pool = {};
    pool.base = static_cast<uint8_t*>(mem_alloc(kOutlinePoolBytes));
    pool.size = pool.base ? kOutlinePoolBytes : 0;
    if (FT_New_Library(&pool_memory, &outline.library) != 0) {
        outline.library = nullptr;
        return false;
    }
    // A library made by FT_New_Library has no font drivers or rasterizers until modules are added,
    // so no face could open without this.
    FT_Add_Default_Modules(outline.library);
    uint64_t size = 0;
    outline.file = sys_file_load(path, kOutlineFileMax, &size);
    if (!outline.file) return false;
    // FreeType reads the bytes in place instead of copying them, so the buffer is released here
    // only because no face was opened.
    if (FT_New_Memory_Face(outline.library, outline.file, static_cast<FT_Long>(size), 0, &outline.face) != 0) {
        outline.face = nullptr;
        mem_free(outline.file);
        outline.file = nullptr;
        return false;
    }
    return true;
}

// The order matters: closing the face and library still calls pool_free, which writes into pool
// blocks, and the face reads from the file. Both buffers therefore go last.
void font_outline_shutdown() {
    if (outline.face) FT_Done_Face(outline.face);
    if (outline.library) FT_Done_Library(outline.library);
    mem_free(outline.file);
    mem_free(pool.base);
    pool = {};
    outline.face = nullptr;
    outline.library = nullptr;
    outline.file = nullptr;
    std::memset(outline.slots, 0, sizeof outline.slots);
}

bool font_outline_ready() { return outline.face != nullptr; }

// Turns the text into glyph indices, renders them into the scratch image, uploads that and
// rebuilds the slot's strip. A refused call is still counted and leaves the slot's previous layout
// in place.
void font_ttf_layout(int32_t slot_index, const char* text, int32_t pixel_size, int32_t max_width) {
    ++font_layouts.outline;
    if (!valid_slot(slot_index) || !outline.face || !text || pixel_size <= 0) return;
    font_ttf_slot_t& slot = outline.slots[slot_index];
    FT_Face face = outline.face;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    // Glyphs write only their own boxes, so pixels of the previous text would otherwise remain.
    std::memset(outline.scratch, 0, sizeof outline.scratch);

    FT_UInt indices[FONT_TTF_MAX_CODES];
    int count = 0;
    // Text past 32 codes is cut off.
    for (const char* p = text; count < FONT_TTF_MAX_CODES;) {
        uint32_t code = text_utf8_next(&p);
        if (code == 0) break;
        if (code == TEXT_STRAY) code = TEXT_REPLACEMENT;
        indices[count++] = FT_Get_Char_Index(face, code);
    }

    // FreeType's metrics are in 1/64 pixel. The whole-pixel ascender is also the image row of the
    // baseline.
    int32_t ascender = static_cast<int32_t>(face->size->metrics.ascender >> 6);
    int32_t pen = 0, right = 0;
    for (int i = 0; i < count; ++i) {
        // A glyph that fails to load or render is skipped without moving the pen, so it leaves no
        // gap.
        if (FT_Load_Glyph(face, indices[i], FT_LOAD_DEFAULT) != 0) continue;
        FT_GlyphSlot g = face->glyph;
        if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bm = g->bitmap;
        // bitmap_top counts upwards from the baseline: with ascender 88 and bitmap_top 70 the
        // glyph starts at row 18.
        int32_t top = ascender - g->bitmap_top;
        int32_t left = g->bitmap_left + pen;
        for (uint32_t r = 0; r < bm.rows; ++r) {
            int32_t y = top + static_cast<int32_t>(r);
            if (y < 0 || y >= FONT_TTF_HEIGHT) continue;
            const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
            for (uint32_t c = 0; c < bm.width; ++c) {
                int32_t x = left + static_cast<int32_t>(c);
                if (x >= 0 && x < FONT_TTF_WIDTH) outline.scratch[y][x] = src[c];
            }
        }
        // The right edge of this glyph's bitmap, not its advance, so spacing after the last glyph
        // doesn't widen the text.
        right = g->bitmap_left + static_cast<int32_t>(bm.width) + pen;
        pen += static_cast<int32_t>(g->advance.x >> 6);
    }
    if (hooks_in_use.upload_atlas && slot.texture)
        hooks_in_use.upload_atlas(slot.texture, &outline.scratch[0][0], FONT_TTF_WIDTH, FONT_TTF_HEIGHT);

    int32_t w = std::max(max_width, 0);
    slot.width = static_cast<uint16_t>(std::clamp(std::min(right, w), 0, 0xFFFF));
    slot.top_gap = static_cast<int16_t>(FONT_TTF_HEIGHT - ascender);
    // The fade-out band is an eighth of the allowed width, at most 32 pixels: 25 for a width of
    // 200, 32 for 400.
    int32_t band = std::min(w / 8, 32);
    // With width 200 and band 25, text 300 wide is solid to 175 and fades out by 200. Text 150
    // wide is solid to 150, and the band falls on the blank pixels after it.
    float f = static_cast<float>(right < w ? right : w - band);
    float b = static_cast<float>(band);
    float a = static_cast<float>(ascender);
    // The baseline is y = 0 with y upwards: ascender 88 puts the image's top at 88 and its bottom
    // at -40.
    float low = a - float(FONT_TTF_HEIGHT);
    float fu = f / float(FONT_TTF_WIDTH), eu = (f + b) / float(FONT_TTF_WIDTH);
    font_ttf_vertex_t* v = slot.vertices;
    // Three vertex pairs form the solid part and the band; alpha falls from 1 to 0 between the
    // last two pairs, which makes the fade.
    v[0] = {0, a, 1, 1, 1, 1, 0, 0};
    v[1] = {0, low, 1, 1, 1, 1, 0, 1};
    v[2] = {f, a, 1, 1, 1, 1, fu, 0};
    v[3] = {f, low, 1, 1, 1, 1, fu, 1};
    v[4] = {f + b, a, 1, 1, 1, 0, eu, 0};
    v[5] = {f + b, low, 1, 1, 1, 0, eu, 1};
}

uint16_t font_ttf_text_width(int32_t slot) { return valid_slot(slot) ? outline.slots[slot].width : 0; }

uint32_t font_ttf_texture(int32_t slot) { return valid_slot(slot) ? outline.slots[slot].texture : 0; }

// Points at the live record: the next layout of the slot rewrites it in place.
const font_ttf_slot_t* font_ttf_slot(int32_t slot) { return valid_slot(slot) ? &outline.slots[slot] : nullptr; }

// Hands over a pointer to the slot's own vertices, so a later layout changes what the drawable
// refers to. An invalid slot gives null and zero counts.
void font_ttf_bind_geometry(int32_t slot, gfx_drawable_t* drawable) {
    gfx_geometry_t& g = drawable->geometry;
    g.vertices = valid_slot(slot) ? outline.slots[slot].vertices : nullptr;
    g.indices = nullptr;
    g.vertex_count = g.draw_count = valid_slot(slot) ? 6 : 0;
    g.primitive = 3;
    g.layout = 3;
}

const uint8_t* font_ttf_scratch() { return &outline.scratch[0][0]; }
