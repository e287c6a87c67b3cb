// Fonts and text layout: the bitmap font (BMFont binary, version 3) laid out into quads (text
// sprites keep theirs while their text stays the same), and the outline font rendered through
// FreeType into ten 1024 x 128 atlas slots.
#pragma once

#include <cstdint>

struct mem_arena_t;

#define FONT_UI_PATH "./data/sets/fonts/MF2RegularComplete.fnt"
#define FONT_OUTLINE_PATH "./data/sets/fonts/NotoSansCJKtc-Black.otf"

enum {
    FONT_MAX_LINES = 64,
    FONT_MAX_GLYPHS = 192,
    FONT_TTF_SLOTS = 10,
    FONT_PAGE_PATH_MAX = 768,  // a page's path: the font's folder (up to 255 bytes) and the page's name
    FONT_TTF_WIDTH = 1024,
    FONT_TTF_HEIGHT = 128,
    FONT_TTF_MAX_CODES = 32,
};

// Metrics in units of the file's line height.
struct font_glyph_t {
    uint32_t code;
    float advance, x_offset, y_offset, width, height;
    float left_u, bottom_v, right_u, top_v;
};

struct font_kern_t {
    uint32_t first, second;
    float amount;
};

struct font_t {
    uint32_t glyph_count;
    uint32_t kern_count;
    float line_height;  // 1.0 once loaded
    float base;
    uint32_t page_count;
    uint32_t page_texture;  // first page only, 0 when none
    char page_path[FONT_PAGE_PATH_MAX];  // the first page's file, empty when none
    font_glyph_t* glyphs;
    font_kern_t* kerns;  // sorted by font_kern_compare
};

// Texture services the fonts draw with; set by the renderer at start-up. Unset entries give slot 0.
struct font_texture_hooks_t {
    uint32_t (*load_page)(const char* path);                                  // the texture cache
    uint32_t (*create_atlas)(int32_t width, int32_t height);                  // one-channel texture
    void (*upload_atlas)(uint32_t slot, const uint8_t* grey, int32_t width, int32_t height);
};
// The renderer's own: the texture cache for pages, one-channel (format 6) atlas textures.
extern const font_texture_hooks_t font_gl_hooks;
void font_set_texture_hooks(const font_texture_hooks_t* hooks);
const font_texture_hooks_t* font_texture_hooks();

// Loads a bitmap font; arrays come from the arena. A missing or malformed file (bad header,
// blocks past the end, metrics before the common block, a zero line height or page size) leaves
// the font empty and the arena as it was (a file that is there gets a log line). Without with_page its page texture waits for
// font_load_page.
void font_load(font_t* font, mem_arena_t* arena, const char* path, bool with_page = true);
// Same, from bytes in memory (path gives the directory of the page file); false when refused.
bool font_load_bytes(font_t* font, mem_arena_t* arena, const uint8_t* bytes, uint64_t size, const char* path,
                     bool with_page = true);
// Loads the first page's texture through the hooks, once.
void font_load_page(font_t* font);
// Bitmap font loads since the start, refused ones included (each rewrites its font record):
// geometry kept from a layout before a later load is laid out again.
uint64_t font_load_count();

const font_glyph_t* font_find_glyph(const font_t* font, uint32_t code);
int font_kern_compare(const void* a, const void* b);
float font_kern_amount(const font_t* font, uint32_t first, uint32_t second);

// Alignment byte of a text box.
enum : uint8_t {
    FONT_ALIGN_LEFT = 1, FONT_ALIGN_RIGHT = 2, FONT_ALIGN_HCENTRE = 0,
    FONT_ALIGN_TOP = 4, FONT_ALIGN_BOTTOM = 8, FONT_ALIGN_VCENTRE = 0,
};

// What a text sprite asks of the layout.
struct font_text_box_t {
    const char* text;  // UTF-8
    int16_t size;      // pixels per line
    uint8_t align;
    float width;       // 0: no wrapping
    float height;
};

struct font_vertex_t {  // layout 2
    float x, y, u, v;
};

struct font_geometry_t {
    font_vertex_t* vertices;
    uint16_t* indices;
    uint32_t vertex_count;
    uint32_t index_count;
    uint32_t draw_count;
};

struct font_line_t {
    uint32_t first, count;
    float width;  // in line units
};

// Lays the box's text out into quads from the tick arena. Empty text, an empty font or a full
// arena give empty geometry. lines (may be null) receives the line records and *line_count.
void font_text_layout(const font_t* font, const font_text_box_t* box, mem_arena_t* tick_arena,
                      font_geometry_t* out, font_line_t* lines = nullptr, uint32_t* line_count = nullptr);

// The width in pixels of the widest line of the text at the size, unwrapped.
float font_text_width(const font_t* font, const char* text, int16_t size);

// Outline font.
struct font_ttf_vertex_t {  // layout 3
    float x, y;
    float r, g, b, a;
    float u, v;
};

struct font_ttf_slot_t {
    uint32_t texture;
    uint16_t width;             // laid-out width in pixels
    int16_t top_gap;            // 128 - ascender
    font_ttf_vertex_t vertices[6];
};

// Creates the atlases and opens face 0 of the font file; without FreeType or the file there is no
// face and the text boxes stay empty. Returns whether a face is open.
bool font_outline_init(const char* path = FONT_OUTLINE_PATH);
void font_outline_shutdown();
bool font_outline_ready();

void font_ttf_layout(int32_t slot, const char* text, int32_t pixel_size, int32_t max_width);
// Layouts asked for since the start, bitmap (font_text_layout) and outline (font_ttf_layout), for
// measurements.
struct font_layout_counts_t {
    uint64_t bitmap, outline;
};
font_layout_counts_t font_layout_counts();
uint16_t font_ttf_text_width(int32_t slot);
uint32_t font_ttf_texture(int32_t slot);
const font_ttf_slot_t* font_ttf_slot(int32_t slot);
// Points the drawable at the slot's six vertices: a triangle strip of layout 3.
struct gfx_drawable_t;
void font_ttf_bind_geometry(int32_t slot, gfx_drawable_t* drawable);
// The slot's grey image after the last layout (1024 x 128, rows top down).
const uint8_t* font_ttf_scratch();
