// PNG decoding to RGBA.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/tex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sized exactly, so a read past the input leaves the block.
    std::vector<uint8_t> exact(data, data + size);
    gfx_image_t image{};
    if (gfx_png_decode(exact.data(), exact.size(), &image)) {
        // Four bytes a pixel, multiplied in 64 bits: 3 by 2 must give 24.
        if (image.byte_count != uint64_t(image.width) * image.height * 4) __builtin_trap();
        gfx_image_free(&image);
    }
    return 0;
}
