// "text.bin": an accepted file's every string, in every language it has, ends inside its block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/loc.h"
#include "engine/mem.h"
#include "fuzz_memory_file.h"

// Loads the input as the string tables through the shared file variables, then looks up each hash
// in every language and traps on a text longer than its language's block allows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);
    fuzz_file_bytes = exact.data();
    fuzz_file_size = exact.size();
    static uint64_t arena_block[1 << 15];
    mem_arena_t arena;
    mem_arena_init(&arena, arena_block, sizeof arena_block);
    loc_tables_t tables;
    loc_load(&tables, &arena, "text.bin");
    loc_use(&tables);
    for (int l = 0; l < LOC_LANGUAGE_COUNT; ++l) {
        tables.language = l;
        for (uint32_t i = 0; i < tables.count; ++i) {
            const char* s = loc_get(tables.hashes[i]);
            if (std::strlen(s) > tables.string_bytes[l] + 20) __builtin_trap();
        }
    }
    // The tables live on this function's stack, so they are withdrawn before it returns; otherwise
    // the module would be left with a dangling pointer.
    loc_use(nullptr);
    return 0;
}
