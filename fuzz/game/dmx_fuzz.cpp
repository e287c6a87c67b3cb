// Scoreboard files: whatever N, the offsets, step counts, sizes and image indices say, the reader
// and every blit stay inside the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/mem.h"
#include "engine/sprite.h"
#include "match/court.h"
#include "match/dmx.h"
#include "match/match_ctx.h"
#include "platform/sys.h"

// What the board module reaches outside its reader and blits, stubbed.
game_record_t* game = nullptr;
match_ctx_t* match_current = nullptr;
uint32_t gfx_texture_create(const gfx_texture_desc_t*, const void*, uint32_t) { return 0; }
void gfx_texture_update(uint32_t, uint32_t, uint32_t, const void*) {}
bool scr_drawing_tick() { return false; }
void spr_init_texture(sprite_t*, uint32_t, const char*) {}
void gfx_drawable_set_shader(gfx_drawable_t*, int32_t) {}
void gfx_drawable_set_sampler(gfx_drawable_t*, int, int32_t) {}
sys_read_status sys_file_read_whole(const char*, uint64_t, sys_read_place_fn, void*, uint64_t*) { return SYS_READ_MISSING; }
int32_t log_printf(uint32_t, uint32_t, sys_file_t*, const char*, const char*, ...) { return 0; }
sys_file_t* log_file() { return nullptr; }
void log_content_refused(const char*, const char*) {}
// The object is static because callers receive its address; its fields are all zero-initialized.
const court_traits_t* court_traits_current() {
    static const court_traits_t traits{};
    return &traits;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // With a heap block of just this size, the address sanitizer can report a read even one byte
    // past the end.
    std::vector<uint8_t> exact(data, data + size);  // exactly the file's bytes
    // The 4 MiB block is allocated once, and initializing the arena over it again lets each input
    // start from its beginning.
    static std::vector<uint8_t> block(1u << 22);
    mem_arena_t arena{};
    mem_arena_init(&arena, block.data(), block.size());
    static dmx_board_t board;
    // The board is static, so without this clearing it would carry state over from the previous
    // input.
    std::memset(&board, 0, sizeof board);
    dmx_anim_t* table = nullptr;
    board.anim_count = dmx_parse(exact.data(), exact.size(), &arena, &table);
    board.anims = table;
    board.anim = -1;
    // Both ends are deliberately out of range: with two animations, a runs through -1, 0, 1 and 2,
    // so the index checks are exercised too.
    for (int32_t a = -1; a <= board.anim_count; ++a) {
        // The position varies with a and can be negative: a = 10 gives x = 370 % 300 - 150 = -80
        // and y = 10 - 8 = 2.
        for (int32_t image = -1; image < 4; ++image) dmx_blit(&board, a, image, (a * 37) % 300 - 150, a % 40 - 8);
        dmx_play(&board, a);
        for (int t = 0; t < 40; ++t) dmx_anim_step(&board);
    }
    return 0;
}
