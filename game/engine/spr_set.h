// Sprite sets and sequence sets, each in 16 numbered slots. A sprite set is a list of named images
// (32-bit hashes, sorted) packed onto up to ten page textures; a sequence set is a list of named
// animations (sorted by hash) whose frames name images, end times and offsets.
#pragma once

#include <cstdint>

struct mem_arena_t;

enum {
    SPR_SET_SLOTS = 16,
    SPR_SET_MAX_PAGES = 10,
    SPR_SET_PATH_CHARS = 128,
    SPR_PATH_MAX = 255,
    SPR_SET_HEADER_BYTES = 12,
    SPR_FRAME_BYTES = 20,
    SPR_SEQ_HEADER_BYTES = 12,
    SPR_BOX_SET_BYTES = 30,
    SPR_SEQ_HEAD_BYTES = 16,
};

// One image of a sprite set, as stored in the file. y runs up from the page's bottom edge; the
// hot spot is measured from the image's bottom-left corner.
// Image flags: SPR_FRAME_SAME_MIRRORED marks a picture whose shape is its own mirror image, drawn
// as it is by a sprite flipped in x, so that writing on it stays readable (the sprite's attached
// pictures still follow the flip).
enum : uint8_t { SPR_FRAME_SAME_MIRRORED = 0x01 };

struct spr_frame_t {
    uint32_t hash;
    uint8_t page;
    uint8_t flags;
    uint16_t x, y, width, height;
    int16_t hot_x, hot_y;
    uint16_t spare2;
};
static_assert(sizeof(spr_frame_t) == SPR_FRAME_BYTES);

struct spr_set_t {
    uint16_t page_width;
    uint16_t page_height;
    uint16_t page_count;
    uint16_t image_count;
    uint32_t pages[SPR_SET_MAX_PAGES];  // texture slots
    spr_frame_t* images;                // heap, sorted by hash
};

// Head of one sequence; its frame records follow, then (frame kind 1) its attachment records.
struct spr_seq_t {
    uint32_t hash;
    uint8_t flags;        // bit 0 loop; bits 1-3 read by the player code
    uint8_t box_set;
    uint8_t frame_count;  // never 0 in a loaded set
    uint8_t loop_start;   // below frame_count in a looping sequence
    uint8_t record[8];
};
static_assert(sizeof(spr_seq_t) == SPR_SEQ_HEAD_BYTES);

// Sequence flags: bit 0 loop; bits 1-3 belong to the player code (0x02 the feet keep still, 0x04
// a hand attachment, 0x08 a catch-box set named by the box-set byte); the loader marks sequences
// of frame kind 0, which carry no attachment records, with bit 7.
enum { SPR_SEQ_LOOP = 1, SPR_SEQ_FEET_FIXED = 2, SPR_SEQ_HAND = 4, SPR_SEQ_BOX_SET = 8, SPR_SEQ_NO_ATTACHMENTS = 0x80 };

struct spr_seq_frame_t {
    uint32_t image;
    uint32_t image2;     // 0 = none
    uint16_t end_time;   // ticks from the sequence start; the frame shows while time < end time
    int16_t x, y;
    uint16_t spare;
};
static_assert(sizeof(spr_seq_frame_t) == 16);

struct spr_seq_attach_t {
    int16_t x, y;        // y -32768 = nothing attached on this frame
    uint8_t side;
    uint8_t rot_x, rot_y, rot_z;
};
static_assert(sizeof(spr_seq_attach_t) == 8);

struct spr_box_set_t {
    uint8_t a, b;
    int16_t c, d;
    int16_t boxes[3][4];  // a box is present when its third value is not 0
};
static_assert(sizeof(spr_box_set_t) == SPR_BOX_SET_BYTES);

struct spr_seq_set_t {
    uint16_t count;
    spr_seq_t** seqs;  // screen arena, in file order
    uint16_t box_set_count;
    const spr_box_set_t* box_sets;  // null when the file has none
};

// The slots, with the path of the set each sprite-set slot holds (empty = free).
extern spr_set_t spr_sets[SPR_SET_SLOTS];
extern char spr_set_paths[SPR_SET_SLOTS][SPR_SET_PATH_CHARS];
extern spr_seq_set_t spr_seq_sets[SPR_SET_SLOTS];

// Loads "./data/sets/<folder>/<name>.spr" and its pages into a slot; the same path again does
// nothing. A damaged file is refused and leaves the slot empty.
void spr_set_load(int32_t slot, const char* folder, const char* name);
void spr_set_unload(int32_t slot);
const spr_frame_t* spr_set_find_image(int32_t slot, uint32_t hash);
void spr_set_page_size(int32_t slot, uint16_t* width, uint16_t* height);
uint32_t spr_set_page_texture(int32_t slot, int32_t page);

// Checks a sprite-set file held in memory; 1 when its header and records are sound.
int32_t spr_set_validate(const uint8_t* bytes, uint64_t size);

// Loads "./data/sets/<folder>/<name>.seq" into a slot from the game's screen arena; box sets go
// to *box_sets when the file has any. Missing or damaged: the slot becomes empty.
void spr_seq_set_load(int32_t slot, const char* folder, const char* name, spr_box_set_t** box_sets);
// The same from a given arena; returns 1 when the set was loaded.
int32_t spr_seq_set_load_from(mem_arena_t* arena, int32_t slot, const char* folder, const char* name,
                              spr_box_set_t** box_sets);
// Parses a sequence file held in memory (which must stay alive) into a table of sequence
// pointers taken from the arena. Returns the sequence count, or -1 when the file is refused
// (the arena is then left as it was).
int32_t spr_seq_parse(uint8_t* bytes, uint64_t size, mem_arena_t* arena, spr_seq_t*** table,
                      spr_box_set_t** box_sets, uint16_t* box_set_count = nullptr);

const spr_seq_t* spr_seq_find(int32_t slot, uint32_t hash);
int32_t spr_seq_index(int32_t slot, uint32_t hash);
const spr_seq_t* spr_seq_get(int32_t slot, int32_t index);
const spr_seq_frame_t* spr_seq_frame(const spr_seq_t* seq, int32_t i);  // null when out of range
// The i-th attachment record; null when out of range or when the sequence has none usable.
const spr_seq_attach_t* spr_seq_extra(const spr_seq_t* seq, int32_t i);
