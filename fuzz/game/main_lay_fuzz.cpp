// Layout files: whatever the counts say, only records that lie inside the file are read, and no
// more sprites are placed than the list holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/game.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "platform/sys.h"

// What the court module reaches outside the layout reader, stubbed: the sprites keep what they
// are given, so a write outside the list shows under the address sanitizer.
game_record_t* game = nullptr;
match_ctx_t* match_current = nullptr;
// Clearing the whole sprite first means nothing from an earlier density pass survives in a reused
// entry.
void spr_init(sprite_t* s, int32_t, const char*) { std::memset(s, 0, sizeof *s), s->flags = SPR_IN_USE; }
// The hash is stored after spr_init, because that call zeroes the sprite and would wipe it. The
// comma expression then yields 1 as the result.
int32_t spr_init_image(sprite_t* s, int32_t slot, uint32_t hash) { return spr_init(s, slot, nullptr), s->image.hash = hash, 1; }
int32_t spr_seq_start(sprite_t* s, int32_t, uint32_t hash) { return s->image.hash = hash, 1; }
void spr_set_callback(sprite_t* s, spr_callback_fn fn, void* data) { s->callback = fn, s->callback_data = data; }
int32_t spr_anim_step(sprite_t*, int32_t, int32_t) { return 0; }
int32_t spr_anim_step_free(sprite_t*, int32_t, int32_t) { return 0; }
void spr_set_layer(sprite_t* s, uint16_t layer) { s->layer = layer; }
void spr_set_position(sprite_t* s, float x, float y) { s->x = x, s->y = y; }
void spr_set_rotation_z(sprite_t* s, uint16_t a) { s->rot_z = a; }
void spr_set_flip(sprite_t* s, int32_t x, int32_t) { s->flags = uint8_t(x ? s->flags | SPR_FLIP_X : s->flags); }
void spr_set_blend(sprite_t* s, int32_t mode) { s->drawable.blend = mode; }
void spr_set_seq_set(sprite_t*, int32_t) {}
void spr_set_tag(sprite_t* s, uint32_t tag) { s->tag = tag; }
void spr_init_texture(sprite_t*, uint32_t, const char*) {}
void spr_set_size(sprite_t* s, float w, float h) { s->width = w, s->height = h; }
// Scaling multiplies the current size, so order matters: 64 by 32 scaled by 0.5 becomes 32 by 16,
// a second scaling compounds, and a later spr_set_size replaces the result.
void spr_set_scale(sprite_t* s, float scale) { s->width *= scale, s->height *= scale; }
void spr_set_anchor(sprite_t* s, float x, float y) { s->anchor_x = x, s->anchor_y = y; }
void dmx_load(dmx_board_t*, sprite_t*) {}
void spr_set_load(int32_t, const char*, const char*) {}
void spr_seq_set_load(int32_t, const char*, const char*, spr_box_set_t**) {}
snd_instance_t snd_cue_play(int32_t, float, float, snd_instance_t, snd_instance_t*) { return nullptr; }
uint16_t court_layer_from_position(int32_t, int32_t) { return 0; }
int32_t court_draw_point_value(match_ctx_t*) { return 1; }
int32_t log_printf(uint32_t, uint32_t, sys_file_t*, const char*, const char*, ...) { return 0; }
sys_file_t* log_file() { return nullptr; }
void log_content_refused(const char*, const char*) {}
// Opening yields no file; the layout bytes reach the parser directly as an argument instead.
sys_file_t* sys_file_open(const char*, uint32_t) { return nullptr; }
uint64_t sys_file_size(sys_file_t*) { return 0; }
int32_t sys_file_read(sys_file_t*, void*, int32_t) { return 0; }
void sys_file_close(sys_file_t*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);  // exactly the file's bytes
    // The list has exactly the capacity passed to the parser, so a write to one sprite more falls
    // outside the allocation. It is static and reused by later inputs.
    static std::vector<sprite_t> sprites(COURT_LAYOUT_SPRITES);
    // The seed comes from the input itself, so a saved input repeats the same run. The byte is not
    // removed: it is still the first byte of the layout, and an empty input uses seed 0.
    const uint32_t seed = size > 0 ? data[0] : 0;
    // Takes the two ends of the byte range and a value near its middle, each over the same bytes
    // and the same sprite list, so one input is parsed three times.
    for (uint8_t density : {uint8_t(0), uint8_t(130), uint8_t(255)}) {
        int32_t placed = main_lay_parse(exact.data(), exact.size(), seed, density, sprites.data(), COURT_LAYOUT_SPRITES);
        // A completely filled list is accepted, since a count equal to the capacity is still in
        // bounds; a negative count or one above the capacity stops the run.
        if (placed < 0 || placed > COURT_LAYOUT_SPRITES) __builtin_trap();
    }
    return 0;
}
