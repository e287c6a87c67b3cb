/*
 * Loads sprite sets and sequence sets into fixed slots and looks up their images, pages and
 * sequences. A sprite set's records are copied to a heap block and its page textures come from the
 * shared cache, while a sequence file stays whole in an arena and is used in place through a table
 * of pointers. Files are checked before a slot points at their contents, so lookups test little
 * more than slot and index. The hash lookups halve a range, so records must be stored in rising
 * hash order.
 */
#include "engine/spr_set.h"

#include <cstdio>
#include <cstring>

#include "engine/game.h"
#include "engine/le.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/tex.h"
#include "platform/sys.h"

spr_set_t spr_sets[SPR_SET_SLOTS];
char spr_set_paths[SPR_SET_SLOTS][SPR_SET_PATH_CHARS];
spr_seq_set_t spr_seq_sets[SPR_SET_SLOTS];

namespace {

bool slot_ok(int32_t slot) { return slot >= 0 && slot < SPR_SET_SLOTS; }

// Set and sequence files are read whole; none may be larger than this.
constexpr uint64_t kSetFileMax = 1u << 26;

// Fails when the path would be cut, so a shortened name cannot open some other file.
bool set_path(char* out, const char* folder, const char* name, const char* suffix) {
    int n = std::snprintf(out, SPR_PATH_MAX + 1, "./data/sets/%s/%s%s", folder, name, suffix);
    return n > 0 && n <= SPR_PATH_MAX;
}

// A sequence file goes whole into the arena, with room to move it by up to 7 bytes once its
// header says where its sequences start (they must start 8-byte aligned).
struct seq_place_t {
    mem_arena_t* arena;
    uint8_t* block;
};
// Called by the file reader once the size is known. A null result refuses the file; the block is
// also kept in the context, where the loader picks it up.
void* seq_place(void* context, uint64_t size) {
    auto* p = static_cast<seq_place_t*>(context);
    p->block = size <= kSetFileMax ? static_cast<uint8_t*>(mem_arena_alloc(p->arena, size + 7, 8)) : nullptr;
    return p->block;
}

// Keeps the first 127 characters, which is what reloads compare.
void store_path(char* stored, const char* path) {
    size_t n = std::strlen(path);
    if (n > SPR_SET_PATH_CHARS - 1) n = SPR_SET_PATH_CHARS - 1;
    std::memcpy(stored, path, n);
    stored[n] = 0;
}

// Asked before a texture is released, since dropping one that another slot still lists would leave
// that slot with a dead page.
bool page_held_elsewhere(int32_t slot, uint32_t texture) {
    for (int32_t s = 0; s < SPR_SET_SLOTS; ++s) {
        if (s == slot) continue;
        for (uint16_t p = 0; p < spr_sets[s].page_count; ++p)
            if (spr_sets[s].pages[p] == texture) return true;
    }
    return false;
}

// Byte 6 of a head is its frame count. With a stride of 16, five frames take 80 bytes after the
// head.
uint64_t seq_bytes(const uint8_t* head, uint64_t stride) { return SPR_SEQ_HEAD_BYTES + uint64_t(head[6]) * stride; }

}  // namespace

int32_t spr_set_validate(const uint8_t* bytes, uint64_t size) {
    if (!bytes || size < SPR_SET_HEADER_BYTES || std::memcmp(bytes, "PSFM", 4) != 0) return 0;
    uint16_t page_count = le_u16(bytes + 8);
    uint16_t count = le_u16(bytes + 10);
    if (page_count > SPR_SET_MAX_PAGES) return 0;
    // The header size was checked above, so the subtraction cannot wrap, and the product is formed
    // in 64 bits.
    if (size - SPR_SET_HEADER_BYTES < uint64_t(count) * SPR_FRAME_BYTES) return 0;
    if (count > 0 && (le_u16(bytes + 4) == 0 || le_u16(bytes + 6) == 0)) return 0;
    // Byte 4 of a record is its page number. A set without pages therefore passes only if it has
    // no images either.
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[SPR_SET_HEADER_BYTES + i * SPR_FRAME_BYTES + 4] >= page_count) return 0;
    return 1;
}

// Textures are released while the page list is still there; then the record is cleared. Emptying
// the stored path marks the slot as free, so the same set can be loaded again.
void spr_set_unload(int32_t slot) {
    if (!slot_ok(slot)) return;
    spr_set_t& set = spr_sets[slot];
    for (uint16_t p = 0; p < set.page_count; ++p) {
        uint32_t texture = set.pages[p];
        // Pages come from the texture cache, so another slot may hold the same texture.
        if (texture && !page_held_elsewhere(slot, texture)) gfx_texture_release_cached(texture);
    }
    mem_free(set.images);
    set = spr_set_t{};
    spr_set_paths[slot][0] = 0;
}

// The stored path tells what a slot holds. Asking for the same path again does nothing, and a
// different one unloads the old set before the new file is read, so a failed load leaves the slot
// empty.
void spr_set_load(int32_t slot, const char* folder, const char* name) {
    if (!slot_ok(slot) || !folder || !name) return;
    char path[SPR_PATH_MAX + 1];
    if (!set_path(path, folder, name, ".spr")) return;
    char* stored = spr_set_paths[slot];
    if (stored[0]) {
        if (std::strncmp(stored, path, SPR_SET_PATH_CHARS - 1) == 0) return;
        spr_set_unload(slot);
    }
    uint64_t size = 0;
    sys_read_status read = SYS_READ_MISSING;
    uint8_t* bytes = sys_file_load(path, kSetFileMax, &size, &read);
    if (!bytes) {
        if (read != SYS_READ_MISSING) log_content_refused(path, "cannot be read whole, or too large");
        return;
    }
    if (size < SPR_SET_HEADER_BYTES) {
        log_content_refused(path, "shorter than a sprite set's header (cut short)");
        mem_free(bytes);
        return;
    }
    if (std::memcmp(bytes, "PSFM", 4) != 0) {
        // Another kind of file: the slot keeps the path but holds nothing.
        log_content_refused(path, "not a sprite set (no sprite set mark): its pictures are not shown");
        // Remembering the path keeps later requests from reading and logging the file again. The
        // other failures store no path, so they are tried again.
        store_path(stored, path);
        mem_free(bytes);
        return;
    }
    if (!spr_set_validate(bytes, size)) {
        log_content_refused(path, "a damaged or cut sprite set (its image records or page numbers do not fit the file)");
        mem_free(bytes);
        return;
    }
    const uint8_t* header = bytes;
    uint16_t count = le_u16(header + 10);
    uint64_t record_bytes = uint64_t(count) * SPR_FRAME_BYTES;
    spr_set_t& set = spr_sets[slot];
    set.page_width = le_u16(header + 4);
    set.page_height = le_u16(header + 6);
    set.page_count = le_u16(header + 8);
    set.image_count = count;
    // At least one byte is asked for, so a null result means that memory ran out and not that the
    // set has no images.
    set.images = static_cast<spr_frame_t*>(mem_alloc(record_bytes ? record_bytes : 1));
    if (set.images) std::memcpy(set.images, bytes + SPR_SET_HEADER_BYTES, record_bytes);
    mem_free(bytes);
    if (!set.images) {
        // The header fields were already filled in, so they are cleared: an image count without
        // records would send spr_set_find_image through a null pointer.
        set = spr_set_t{};
        return;
    }
    store_path(stored, path);
    // Page files sit beside the set and are numbered from 00, so page 3 of name b in folder a is
    // ./data/sets/a/b03.png. The 16 spare characters leave room for the digits and the extension.
    for (uint16_t p = 0; p < set.page_count; ++p) {
        char page[SPR_PATH_MAX + 16];
        std::snprintf(page, sizeof page, "./data/sets/%s/%s%02u.png", folder, name, unsigned(p));
        set.pages[p] = gfx_texture_load_cached(page);
    }
}

// Searches the half-open range from lo to hi. The pointer is good until the slot is unloaded or
// reloaded.
const spr_frame_t* spr_set_find_image(int32_t slot, uint32_t hash) {
    if (!slot_ok(slot)) return nullptr;
    const spr_set_t& set = spr_sets[slot];
    uint32_t lo = 0, hi = set.image_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t h = set.images[mid].hash;
        if (h == hash) return &set.images[mid];
        if (h < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

void spr_set_page_size(int32_t slot, uint16_t* width, uint16_t* height) {
    if (!slot_ok(slot)) return;
    if (width) *width = spr_sets[slot].page_width;
    if (height) *height = spr_sets[slot].page_height;
}

uint32_t spr_set_page_texture(int32_t slot, int32_t page) {
    if (!slot_ok(slot) || page < 0 || page >= spr_sets[slot].page_count) return 0;
    return spr_sets[slot].pages[page];
}

// Checks a sequence file in memory and builds the pointer table over it, returning the sequence
// count or -1. Nothing is copied, so the bytes must outlive the table. A count of zero is valid
// when the file ends right after the box sets.
int32_t spr_seq_parse(uint8_t* bytes, uint64_t size, mem_arena_t* arena, spr_seq_t*** table,
                      spr_box_set_t** box_sets, uint16_t* box_set_count) {
    if (!bytes || size < SPR_SEQ_HEADER_BYTES) return -1;
    uint16_t kind = le_u16(bytes + 4);
    uint16_t count = le_u16(bytes + 6);
    uint16_t boxes = le_u16(bytes + 8);
    if (kind > 1) return -1;
    // Frame kind 0 carries no attachment records: say so in every head.
    const uint8_t no_attachments = kind == 0 ? SPR_SEQ_NO_ATTACHMENTS : 0;
    uint64_t stride = kind == 0 ? 16 : 24;
    uint64_t box_bytes = uint64_t(boxes) * SPR_BOX_SET_BYTES;
    if (size - SPR_SEQ_HEADER_BYTES < box_bytes) return -1;
    uint64_t data_at = SPR_SEQ_HEADER_BYTES + box_bytes;
    uint64_t mark = arena->used;
    // The extra byte keeps the request above zero when there are no sequences.
    auto** seqs = static_cast<spr_seq_t**>(mem_arena_alloc(arena, uint64_t(count) * sizeof(spr_seq_t*) + 1, 8));
    if (!seqs) return -1;
    // Every sequence must lie inside the data, hold at least one frame, loop to a frame it has,
    // and the sequences must fill the data exactly.
    uint64_t at = data_at;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* head = bytes + at;
        // The order matters: the head must fit before seq_bytes reads its frame count. The loop
        // start must be below that count, so with five frames 4 is accepted and 5 refused.
        if (size - at < SPR_SEQ_HEAD_BYTES || size - at < seq_bytes(head, stride) || head[6] == 0 ||
            ((head[4] & SPR_SEQ_LOOP) && head[7] >= head[6])) {
            arena->used = mark;
            return -1;
        }
        seqs[i] = reinterpret_cast<spr_seq_t*>(bytes + at);
        // Byte 4 holds the flags; spr_seq_extra relies on this bit to return null.
        bytes[at + 4] |= no_attachments;
        at += seq_bytes(head, stride);
    }
    if (at != size) {
        arena->used = mark;
        return -1;
    }
    *table = seqs;
    if (boxes > 0 && box_sets) *box_sets = reinterpret_cast<spr_box_set_t*>(bytes + SPR_SEQ_HEADER_BYTES);
    if (box_set_count) *box_set_count = boxes;
    return count;
}

// Reads a sequence file into the arena and points the slot at it. The old contents are not freed,
// as they belong to whichever arena held them. A file that is missing or refused empties the slot.
int32_t spr_seq_set_load_from(mem_arena_t* arena, int32_t slot, const char* folder, const char* name,
                              spr_box_set_t** box_sets) {
    if (!slot_ok(slot) || !arena || !folder || !name) return 0;
    char path[SPR_PATH_MAX + 1];
    if (!set_path(path, folder, name, ".seq")) return 0;
    uint64_t mark = arena->used;
    // The whole file goes into the arena, placed so that the sequences after the 30-byte box
    // sets start 8-byte aligned; the sequences stay there, in place.
    seq_place_t place = {arena, nullptr};
    uint64_t size = 0;
    const sys_read_status read = sys_file_read_whole(path, kSetFileMax, seq_place, &place, &size);
    if (read == SYS_READ_FAILED) log_content_refused(path, "cannot be read whole, or too large");
    if (read == SYS_READ_MISSING) {
        // The slot may still point into a screen arena emptied since: it must not stay in use.
        spr_seq_sets[slot] = spr_seq_set_t{};
        return 0;
    }
    uint8_t* bytes = nullptr;
    bool ok = read == SYS_READ_OK && size >= SPR_SEQ_HEADER_BYTES;
    if (ok) {
        // If header and box sets take 42 bytes, the remainder is 2 and the pad 6, so the sequences
        // start at 48. The outer remainder turns a pad of 8 into 0.
        uint64_t pad = (8 - (SPR_SEQ_HEADER_BYTES + uint64_t(le_u16(place.block + 8)) * SPR_BOX_SET_BYTES) % 8) % 8;
        bytes = place.block + pad;
        // Source and target overlap, so this must be memmove.
        std::memmove(bytes, place.block, size);
    }
    spr_seq_t** table = nullptr;
    spr_box_set_t* boxes = nullptr;
    uint16_t box_count = 0;
    int32_t count = ok ? spr_seq_parse(bytes, size, arena, &table, &boxes, &box_count) : -1;
    if (count < 0) {
        if (read == SYS_READ_OK)
            log_content_refused(path, "a damaged or cut sequence set (its header and sequences do not fill the file exactly)");
        // Gives back the file's block and the table together.
        arena->used = mark;
        spr_seq_sets[slot] = spr_seq_set_t{};
        return 0;
    }
    if (boxes && box_sets) *box_sets = boxes;
    spr_seq_sets[slot].count = static_cast<uint16_t>(count);
    spr_seq_sets[slot].seqs = table;
    spr_seq_sets[slot].box_set_count = boxes ? box_count : 0;
    spr_seq_sets[slot].box_sets = boxes;
    return 1;
}

const spr_seq_t* spr_seq_get(int32_t slot, int32_t index) {
    if (!slot_ok(slot) || index < 0 || index >= spr_seq_sets[slot].count) return nullptr;
    return spr_seq_sets[slot].seqs[index];
}

// Returns the position in the set, or -1, by the same halving search as the image lookup.
int32_t spr_seq_index(int32_t slot, uint32_t hash) {
    if (!slot_ok(slot)) return -1;
    const spr_seq_set_t& set = spr_seq_sets[slot];
    int32_t lo = 0, hi = set.count;
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        uint32_t h = set.seqs[mid]->hash;
        if (h == hash) return mid;
        if (h < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// An unknown hash gives index -1, which spr_seq_get turns into null.
const spr_seq_t* spr_seq_find(int32_t slot, uint32_t hash) { return spr_seq_get(slot, spr_seq_index(slot, hash)); }

// The frames follow the sequence head directly, so seq + 1 is the first one.
const spr_seq_frame_t* spr_seq_frame(const spr_seq_t* seq, int32_t i) {
    if (!seq || i < 0 || i >= seq->frame_count) return nullptr;
    return reinterpret_cast<const spr_seq_frame_t*>(seq + 1) + i;
}

// Attachment records come after all the frames, not between them: with three frames, record 1 lies
// behind three frames and one record.
const spr_seq_attach_t* spr_seq_extra(const spr_seq_t* seq, int32_t i) {
    if (!seq || (seq->flags & SPR_SEQ_NO_ATTACHMENTS) || i < 0 || i >= seq->frame_count) return nullptr;
    const auto* frames_end = reinterpret_cast<const spr_seq_frame_t*>(seq + 1) + seq->frame_count;
    return reinterpret_cast<const spr_seq_attach_t*>(frames_end) + i;
}

// Uses the screen arena, so the slot's pointers last only until that arena is emptied.
void spr_seq_set_load(int32_t slot, const char* folder, const char* name, spr_box_set_t** box_sets) {
    if (game) spr_seq_set_load_from(&game->screen_arena, slot, folder, name, box_sets);
}
