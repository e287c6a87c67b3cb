// Sprite-set files: a file the check accepts must be safe to search and to draw from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/spr_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);
    if (!spr_set_validate(exact.data(), exact.size())) return 0;
    uint16_t pages = uint16_t(exact[8] | (exact[9] << 8)), count = uint16_t(exact[10] | (exact[11] << 8));
    if (pages > SPR_SET_MAX_PAGES || 12 + uint64_t(count) * SPR_FRAME_BYTES > size) __builtin_trap();
    for (uint32_t i = 0; i < count; ++i)
        if (exact[12 + i * SPR_FRAME_BYTES + 4] >= pages) __builtin_trap();
    return 0;
}
