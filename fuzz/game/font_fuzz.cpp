// Bitmap font files: loading, then laying out text with whatever was accepted, stays inside the
// file and the arenas.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/font.h"
#include "engine/mem.h"
#include "fuzz_memory_file.h"

// Loads the input as a font through the shared file variables, then lays out four fixed texts
// without looking at the outcome of the load, so layout also runs after a refused file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);
    fuzz_file_bytes = exact.data();
    fuzz_file_size = exact.size();
    static uint64_t arena_block[1 << 15], tick_block[1 << 13];
    mem_arena_t arena, tick;
    mem_arena_init(&arena, arena_block, sizeof arena_block);
    mem_arena_init(&tick, tick_block, sizeof tick_block);
    font_set_texture_hooks(&font_gl_hooks);
    font_t font;
    font_load(&font, &arena, "fonts/ui.fnt");
    // The third text ends in a lone UTF-8 lead byte, so decoding has to cope with the terminator
    // arriving mid-character.
    static const char* texts[] = {"Marrowfield 2", "AV To\nWa ?", "\xE2\x82\xAC \xC3", "a long line that wraps twice"};
    for (const char* text : texts) {
        font_text_box_t box = {text, 32, 0, 200, 100};
        font_geometry_t geometry;
        // Gives each text the whole 64 KiB tick block again.
        mem_arena_reset(&tick);
        font_text_layout(&font, &box, &tick, &geometry);
        if (geometry.vertex_count > 4 * FONT_MAX_GLYPHS) __builtin_trap();
    }
    return 0;
}
