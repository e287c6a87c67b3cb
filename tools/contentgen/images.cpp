// Image encodings shared by the writers: PNG files and their packed twins.
#include <lz4frame.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "contentgen.h"

// The PNG writer's own deflate and its trial of all five row filters were three quarters of the
// generator's run time: zlib's deflate with the "up" filter on every row takes a third of it and
// gives smaller files of the same pixels.
static unsigned char* zlib_deflate(unsigned char* data, int len, int* out_len, int /*quality*/) {
    uLongf n = compressBound(uLong(len));
    auto* out = static_cast<unsigned char*>(malloc(n));
    if (!out) return nullptr;
    if (compress2(out, &n, data, uLong(len), Z_DEFAULT_COMPRESSION) != Z_OK) {
        free(out);
        return nullptr;
    }
    *out_len = int(n);
    return out;
}
#define STBIW_ZLIB_COMPRESS zlib_deflate
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>
#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb_dxt.h>

namespace contentgen {

using bytes_t = std::vector<uint8_t>;

bytes_t png_bytes(const std::vector<uint8_t>& rgba, int w, int h) {
    stbi_write_force_png_filter = 2;  // up
    int len = 0;
    unsigned char* data = stbi_write_png_to_mem(rgba.data(), w * 4, w, h, 4, &len);
    if (!data) throw std::runtime_error("PNG encoding failed");
    bytes_t out(data, data + len);
    STBIW_FREE(data);
    return out;
}

// A DXT5 DDS of one level, then packed into an LZ4 frame that records its content size.
bytes_t twin_bytes(const std::vector<uint8_t>& rgba, int w, int h) {
    bytes_t dds;
    put32(dds, 0x20534444u);  // "DDS "
    put32(dds, 124);
    put32(dds, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    put32(dds, uint32_t(h));
    put32(dds, uint32_t(w));
    put32(dds, uint32_t(((w + 3) / 4) * ((h + 3) / 4) * 16));
    put32(dds, 0);  // depth
    put32(dds, 1);  // levels
    for (int i = 0; i < 11; ++i) put32(dds, 0);
    put32(dds, 32);  // pixel format size
    put32(dds, 4);   // FourCC
    put32(dds, 0x35545844u);  // "DXT5"
    for (int i = 0; i < 5; ++i) put32(dds, 0);
    put32(dds, 0x1000);  // caps: texture
    for (int i = 0; i < 4; ++i) put32(dds, 0);
    uint8_t block[64], out[16];
    for (int by = 0; by < h; by += 4) {
        for (int bx = 0; bx < w; bx += 4) {
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    int x = std::min(bx + i, w - 1), y = std::min(by + j, h - 1);
                    std::memcpy(&block[(j * 4 + i) * 4], &rgba[(size_t(y) * w + x) * 4], 4);
                }
            stb_compress_dxt_block(out, block, 1, STB_DXT_HIGHQUAL);
            dds.insert(dds.end(), out, out + 16);
        }
    }
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.contentSize = dds.size();
    prefs.compressionLevel = 9;
    bytes_t frame(LZ4F_compressFrameBound(dds.size(), &prefs));
    size_t n = LZ4F_compressFrame(frame.data(), frame.size(), dds.data(), dds.size(), &prefs);
    if (LZ4F_isError(n)) throw std::runtime_error("LZ4 framing failed");
    frame.resize(n);
    return frame;
}

void write_image(const std::string& root, const std::string& png_path, const std::vector<uint8_t>& rgba, int w, int h) {
    write_file(root, png_path, png_bytes(rgba, w, h));
    // A one-pixel-high picture is a palette, loaded as a one-dimensional texture: the block
    // compression of the twins exists for two-dimensional textures only.
    if (h > 1) write_file(root, png_path.substr(0, png_path.size() - 4) + ".img", twin_bytes(rgba, w, h));
}

}  // namespace contentgen
