// Sequence-set files: every sequence of an accepted file, and every frame and attachment record
// the accessors hand out, lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/mem.h"
#include "engine/spr_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The loader places the file so that the sequences start 8-byte aligned; do the same.
    std::vector<uint64_t> block(size / 8 + 4);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(block.data());
    uint16_t boxes = size >= 10 ? uint16_t(data[8] | (data[9] << 8)) : 0;
    bytes += (8 - (12 + uint64_t(boxes) * 30) % 8) % 8;
    std::memcpy(bytes, data, size);
    static uint64_t arena_block[1 << 17];
    mem_arena_t arena;
    mem_arena_init(&arena, arena_block, sizeof arena_block);
    spr_seq_t** table = nullptr;
    spr_box_set_t* box_sets = nullptr;
    uint16_t box_set_count = 0;
    int32_t count = spr_seq_parse(bytes, size, &arena, &table, &box_sets, &box_set_count);
    if (count < 0) return 0;
    spr_seq_sets[0] = {uint16_t(count), table, box_sets ? box_set_count : uint16_t(0), box_sets};
    const uint8_t* end = bytes + size;
    for (int32_t i = 0; i < count; ++i) {
        const spr_seq_t* s = spr_seq_get(0, i);
        if (!s || s->frame_count == 0) __builtin_trap();
        for (int32_t f = 0; f <= s->frame_count; ++f) {
            const spr_seq_frame_t* fr = spr_seq_frame(s, f);
            if (fr && reinterpret_cast<const uint8_t*>(fr + 1) > end) __builtin_trap();
            const spr_seq_attach_t* at = spr_seq_extra(s, f);
            if (at && reinterpret_cast<const uint8_t*>(at + 1) > end) __builtin_trap();
        }
        spr_seq_index(0, s->hash);  // unsorted files may find nothing, but never crash
    }
    spr_seq_sets[0] = {};
    return 0;
}
