#include "engine/tex.h"

#include <lz4frame.h>
#include <unistd.h>

#include <cstring>

#include "engine/gfx_backend.h"
#include "engine/le.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "platform/sys.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

gfx_texcache_t gfx_texcache;

namespace {

// LZ4 cannot expand input by more than about 255 times; a declared size beyond that is a lie.
constexpr uint64_t kTwinMaxRatio = 255;

// Bytes of level 0 of a block-compressed image (16 bytes per 4 x 4 block for DXT5 and BC7).
uint64_t block_bytes(uint32_t width, uint32_t height) {
    return uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4) * 16u;
}

// Texture files are read whole; none may be larger than this.
constexpr uint64_t kTextureFileMax = 0x7FFFFFFFu;

// The largest picture a PNG may hold: 64 times the largest of the content.
constexpr uint64_t kPngPixelsMax = uint64_t(1) << 26;

uint64_t be32(const uint8_t* p) { return uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3]; }

// The decoder allocates what a PNG's header and chunk lengths name before it reads the bytes they
// describe: a picture above the bound, or a chunk longer than the rest of the file, is refused first;
// so is an empty IDAT before the first data, which it would copy into a buffer it has not made.
bool png_sizes_fit(const uint8_t* file, uint64_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 8 + 13 || std::memcmp(file, signature, 8) != 0 || std::memcmp(file + 12, "IHDR", 4) != 0)
        return false;
    const uint64_t width = be32(file + 16), height = be32(file + 20);
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || width * height > kPngPixelsMax) return false;
    // Each chunk: length, type, data, check; the picture ends at "IEND".
    bool data = false;
    for (uint64_t at = 8; at + 8 <= size;) {
        const uint64_t length = be32(file + at);
        const uint8_t* type = file + at + 4;
        if (length > size - at - 8) return false;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (length == 0 && !data) return false;
            data = true;
        }
        at += 12 + length;
    }
    return true;
}

}  // namespace

uint32_t gfx_path_hash(const char* path) {
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        h ^= *p;
        h *= 0x01000193u;
    }
    return h;
}

const uint8_t* gfx_dds_parse(const uint8_t* dds, uint64_t count, uint32_t* format, uint32_t* width,
                             uint32_t* height, uint64_t* pixel_bytes) {
    // The whole fixed header must be there before any field is read.
    if (!dds || count < GFX_DDS_HEADER_BYTES) return nullptr;
    if (le_u32(dds) != le_fourcc("DDS ") || le_u32(dds + 4) != 124 || le_u32(dds + 76) != 32) return nullptr;
    if ((le_u32(dds + 80) & 4u) == 0) return nullptr;
    uint32_t cc = le_u32(dds + 84);
    uint64_t offset = GFX_DDS_HEADER_BYTES;
    uint32_t id = 0;
    if (cc == le_fourcc("DXT5")) {
        id = GFX_TEX_FORMAT_DXT5;
    } else if (cc == le_fourcc("DX10")) {
        offset = GFX_DDS_DX10_HEADER_BYTES;
        if (count < offset) return nullptr;
        uint32_t dxgi = le_u32(dds + 128);
        if (dxgi == 77)
            id = GFX_TEX_FORMAT_DXT5;
        else if (dxgi == 98 || dxgi == 99)
            id = GFX_TEX_FORMAT_BC7;
        else
            return nullptr;
    } else {
        return nullptr;
    }
    if (offset >= count) return nullptr;
    uint32_t h = le_u32(dds + 12);
    uint32_t w = le_u32(dds + 16);
    // The texture record holds 16-bit sizes. The upload takes level 0 alone: exactly its blocks,
    // whatever follows them (further mip levels, padding); fewer bytes than level 0 refuse the file.
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF) return nullptr;
    const uint64_t level0 = block_bytes(w, h);
    if (count - offset < level0) return nullptr;
    *format = id;
    *width = w;
    *height = h;
    *pixel_bytes = level0;
    return dds + offset;
}

gfx_twin_status gfx_twin_decode(const uint8_t* file, uint64_t size, gfx_image_t* out) {
    if (!file || size == 0) return GFX_TWIN_UNUSABLE;
    LZ4F_dctx* dctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, 100))) return GFX_TWIN_UNUSABLE;
    LZ4F_frameInfo_t info{};
    size_t header_len = size;
    size_t hint = LZ4F_getFrameInfo(dctx, &info, file, &header_len);
    uint64_t n = LZ4F_isError(hint) ? 0 : info.contentSize;
    // Zero, or more than the file could ever expand to: refuse before taking any memory.
    if (n == 0 || n > size * kTwinMaxRatio) {
        LZ4F_freeDecompressionContext(dctx);
        return GFX_TWIN_UNUSABLE;
    }
    auto* content = static_cast<uint8_t*>(mem_alloc(n));
    if (!content) {
        LZ4F_freeDecompressionContext(dctx);
        return GFX_TWIN_UNUSABLE;
    }
    uint64_t in_pos = header_len;
    uint64_t out_pos = 0;
    bool complete = false;
    while (!LZ4F_isError(hint)) {
        size_t in_size = size - in_pos;
        size_t out_size = n - out_pos;
        hint = LZ4F_decompress(dctx, content + out_pos, &out_size, file + in_pos, &in_size, nullptr);
        if (LZ4F_isError(hint)) break;
        in_pos += in_size;
        out_pos += out_size;
        if (hint == 0) {
            complete = true;
            break;
        }
        if (in_size == 0 && out_size == 0) break;  // nothing left to feed, or no room left
    }
    LZ4F_freeDecompressionContext(dctx);
    if (in_pos != size) {
        mem_free(content);
        return GFX_TWIN_BAD_LENGTH;
    }
    uint32_t format = 0, w = 0, h = 0;
    uint64_t bytes = 0;
    const uint8_t* pixels = complete && out_pos ? gfx_dds_parse(content, out_pos, &format, &w, &h, &bytes) : nullptr;
    // A one-pixel-high picture becomes a one-dimensional texture, which cannot be block-compressed:
    // such a twin is unusable and the PNG is taken instead.
    if (!pixels || h == 1) {
        mem_free(content);
        return GFX_TWIN_UNUSABLE;
    }
    *out = gfx_image_t{w, h, 1u, format, pixels, bytes, content, 0};
    return GFX_TWIN_OK;
}

int32_t gfx_png_decode(const uint8_t* file, uint64_t size, gfx_image_t* out) {
    if (!file || size == 0 || size > 0x7FFFFFFFu || !png_sizes_fit(file, size)) return 0;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(file, static_cast<int>(size), &w, &h, &channels, 4);
    if (!pixels) return 0;
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) {
        stbi_image_free(pixels);
        return 0;
    }
    uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
    *out = gfx_image_t{uw, uh, uh == 1 ? 0u : 1u, GFX_TEX_FORMAT_SRGBA, pixels, uint64_t(uw) * uh * 4u, pixels, 1};
    return 1;
}

int32_t gfx_image_load(const char* path, gfx_image_t* out) {
    if (!path) return 0;
    size_t len = std::strlen(path);
    if (len >= 3) {
        char* twin = mem_strdup(path);
        if (!twin) return 0;
        std::memcpy(twin + len - 3, "img", 3);
        uint64_t size = 0;
        sys_read_status read = SYS_READ_MISSING;
        uint8_t* bytes = sys_file_load(twin, kTextureFileMax, &size, &read);
        if (read != SYS_READ_MISSING) {
            if (read != SYS_READ_OK) {  // a twin that cannot be read whole: the PNG is not tried
                log_content_refused(twin, "cannot be read whole, or too large");
                mem_free(twin);
                return 0;
            }
            gfx_twin_status status = gfx_twin_decode(bytes, size, out);
            mem_free(bytes);
            if (status == GFX_TWIN_BAD_LENGTH) {
                log_content_refused(twin, "its compressed frame does not cover the file (damaged or cut short); the game ends");
                std::fflush(nullptr);
                _exit(GFX_TWIN_EXIT_CODE);
            }
            if (status == GFX_TWIN_OK) {
                mem_free(twin);
                return 1;
            }
            log_content_refused(twin, "not a usable compressed texture: the PNG is taken instead");
        }
        mem_free(twin);
    }
    uint64_t size = 0;
    sys_read_status read = SYS_READ_MISSING;
    uint8_t* bytes = sys_file_load(path, kTextureFileMax, &size, &read);
    if (!bytes) {
        if (read != SYS_READ_MISSING) log_content_refused(path, "cannot be read whole, or too large");
        return 0;
    }
    int32_t ok = gfx_png_decode(bytes, size, out);
    mem_free(bytes);
    if (!ok) log_content_refused(path, "not a readable PNG picture (damaged or cut short)");
    return ok;
}

void gfx_image_free(gfx_image_t* image) {
    if (!image || !image->buffer) return;
    if (image->from_stb)
        stbi_image_free(image->buffer);
    else
        mem_free(image->buffer);
    image->buffer = nullptr;
    image->pixels = nullptr;
}

uint32_t gfx_texcache_load(gfx_texcache_t* cache, const char* path, uint32_t (*load)(const char*),
                           void (*release)(uint32_t)) {
    if (!path) return 0;
    uint32_t hash = gfx_path_hash(path);
    for (const gfx_texcache_entry_t& e : cache->entries)
        if (e.hash == hash) return e.slot;
    uint32_t slot = load(path);
    if (slot == 0) return 0;
    for (gfx_texcache_entry_t& e : cache->entries) {
        if (e.hash != 0) continue;
        e.path = mem_strdup(path);
        e.hash = hash;
        e.slot = slot;
        return slot;
    }
    // Full cache: an unrecorded texture could never be released, so give it back.
    release(slot);
    return 0;
}

void gfx_texcache_release(gfx_texcache_t* cache, uint32_t slot, void (*release)(uint32_t)) {
    if (slot == 0) return;
    for (gfx_texcache_entry_t& e : cache->entries) {
        if (e.hash == 0 || e.slot != slot) continue;
        release(slot);
        mem_free(e.path);
        e = gfx_texcache_entry_t{};
        return;
    }
}

uint32_t gfx_texture_load(const char* path) {
    gfx_image_t image{};
    if (!gfx_image_load(path, &image)) return 0;
    gfx_texture_desc_t desc{static_cast<uint16_t>(image.width), static_cast<uint16_t>(image.height), image.kind,
                            image.format};
    uint32_t slot = image.byte_count <= 0xFFFFFFFFu
                        ? gfx_texture_create(&desc, image.pixels, static_cast<uint32_t>(image.byte_count))
                        : 0;
    gfx_image_free(&image);
    return slot;
}

uint32_t gfx_texture_load_cached(const char* path) {
    return gfx_texcache_load(&gfx_texcache, path, gfx_texture_load, gfx_texture_release);
}

void gfx_texture_release_cached(uint32_t slot) { gfx_texcache_release(&gfx_texcache, slot, gfx_texture_release); }
