// Packed twins (LZ4 frame around a DDS) and bare DDS headers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/tex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);  // a block of exactly the input's size
    gfx_image_t image{};
    if (gfx_twin_decode(exact.data(), exact.size(), &image) == GFX_TWIN_OK) gfx_image_free(&image);
    uint32_t format, w, h;
    uint64_t n;
    const uint8_t* p = gfx_dds_parse(exact.data(), exact.size(), &format, &w, &h, &n);
    if (p && (p < exact.data() || p + n != exact.data() + exact.size())) __builtin_trap();
    return 0;
}
