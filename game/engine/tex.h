// Texture files and the texture cache. A caller names a PNG path; the loader first tries the
// packed twin beside it (same name, extension "img": an LZ4 frame holding a block-compressed DDS)
// and falls back to decoding the PNG. The cache makes every path load once and shares its slot.
#pragma once

#include <cstdint>

enum {
    GFX_TEXCACHE_ENTRIES = 128,
    GFX_TEX_FORMAT_SRGBA = 3,   // sRGB RGBA, 8 bits per channel (decoded PNGs)
    GFX_TEX_FORMAT_DXT5 = 8,    // block-compressed, sRGB
    GFX_TEX_FORMAT_BC7 = 9,     // block-compressed, sRGB
    GFX_DDS_HEADER_BYTES = 128,
    GFX_DDS_DX10_HEADER_BYTES = 148,
    GFX_TWIN_EXIT_CODE = 10,    // a twin whose frame does not cover the whole file
};

// One cache entry; hash 0 marks a free entry. Entries match by hash alone.
struct gfx_texcache_entry_t {
    char* path;      // owned heap copy
    uint32_t hash;
    uint32_t slot;
};

struct gfx_texcache_t {
    gfx_texcache_entry_t entries[GFX_TEXCACHE_ENTRIES];
};

// The game's one texture cache.
extern gfx_texcache_t gfx_texcache;

// A decoded image ready for upload: pixels point into `buffer` (owned, freed by gfx_image_free).
struct gfx_image_t {
    uint32_t width;
    uint32_t height;
    uint32_t kind;      // 0 one-dimensional (height 1), 1 two-dimensional
    uint32_t format;    // GFX_TEX_FORMAT_*
    const uint8_t* pixels;
    uint64_t byte_count;
    void* buffer;
    int32_t from_stb;   // buffer came from stb_image
};

// What a packed twin turned out to be.
enum gfx_twin_status : int32_t {
    GFX_TWIN_OK = 0,          // image filled
    GFX_TWIN_UNUSABLE = 1,    // frame incomplete, empty, implausible size or refused DDS: use the PNG
    GFX_TWIN_BAD_LENGTH = 2,  // the frame did not consume exactly the whole file
};

// 32-bit FNV-1a of a zero-terminated path.
uint32_t gfx_path_hash(const char* path);

// Checks a DDS held in memory; returns the pixel data (inside `dds`) or null when refused. The
// pixel byte count is exactly level 0's blocks: later levels or padding behind them are not
// uploaded, and fewer bytes than level 0 refuse the file.
const uint8_t* gfx_dds_parse(const uint8_t* dds, uint64_t count, uint32_t* format, uint32_t* width,
                             uint32_t* height, uint64_t* pixel_bytes);

// Decodes a packed twin held in memory (the whole file).
gfx_twin_status gfx_twin_decode(const uint8_t* file, uint64_t size, gfx_image_t* out);

// Decodes PNG bytes to RGBA; 1 on success.
int32_t gfx_png_decode(const uint8_t* file, uint64_t size, gfx_image_t* out);

// Reads a texture file pair from disk: the twin when it is usable, else the PNG. Returns 1 with
// `out` filled, 0 when nothing could be loaded. A twin of the wrong length ends the program with
// GFX_TWIN_EXIT_CODE.
int32_t gfx_image_load(const char* path, gfx_image_t* out);
void gfx_image_free(gfx_image_t* image);

// Cache bookkeeping over any loader, so it can be driven without a GL context.
uint32_t gfx_texcache_load(gfx_texcache_t* cache, const char* path, uint32_t (*load)(const char*),
                           void (*release)(uint32_t));
void gfx_texcache_release(gfx_texcache_t* cache, uint32_t slot, void (*release)(uint32_t));

// Texture slots from files (0 = not loaded).
uint32_t gfx_texture_load(const char* path);          // a new slot, no caching
uint32_t gfx_texture_load_cached(const char* path);   // one slot per path for the whole run
void gfx_texture_release_cached(uint32_t slot);       // slots not in the cache are ignored
