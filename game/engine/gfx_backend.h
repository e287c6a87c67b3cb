// The OpenGL backend: the only code that talks to GL. It owns the vertex array object, the buffer
// table with its static and two streaming pairs, 1024 texture slots, four samplers, the ten shader
// programs and the framebuffer records, executes a sorted queue buffer into the 1920 x 1080
// off-screen target and presents it letterboxed to 16:9.
#pragma once

#include <cstdint>

struct gfx_queue_buffer_t;
struct gfx_draw_cmd_t;

enum {
    GFX_TEXTURE_SLOTS = 1024,
    GFX_BUFFER_ENTRIES = 16,
    GFX_PROGRAM_COUNT = 10,
    GFX_FRAMEBUFFERS = 4,
    GFX_SAMPLER_KINDS = 4,
    GFX_TEXTURE_UNITS = 4,
    GFX_PAIR_BYTES = 0x200000,
    GFX_MAX_UNIFORMS = 16,
    GFX_BLOCK_SLOTS = 24,
    GFX_TARGET_WIDTH = 1920,
    GFX_TARGET_HEIGHT = 1080,
    GFX_BATCH_PROGRAMS = 2,
};

enum gfx_pair_index : uint32_t { GFX_PAIR_STATIC = 0, GFX_PAIR_STREAM_A = 1, GFX_PAIR_STREAM_B = 2 };
enum gfx_texture_kind : uint32_t { GFX_TEX_1D = 0, GFX_TEX_2D = 1, GFX_TEX_2D_MS = 2 };
enum gfx_vertex_layout : uint32_t { GFX_LAYOUT_NONE = 0, GFX_LAYOUT_PNT = 1, GFX_LAYOUT_PT = 2, GFX_LAYOUT_PCT = 3 };
enum gfx_program_index : int32_t {
    GFX_PROG_DISC = 0, GFX_PROG_SPRITE = 1, GFX_PROG_COLOR = 2, GFX_PROG_OUTLINE = 3, GFX_PROG_TINT = 4,
    GFX_PROG_PALETTE = 5, GFX_PROG_COLOR_TABLE = 6, GFX_PROG_DOT_MATRIX = 7, GFX_PROG_CIRCLE_MASK = 8,
    GFX_PROG_RING = 9,
};

struct gfx_buffer_entry_t {
    uint32_t target;               // GL array or element-array buffer
    uint32_t name;                 // 0 = free
    uint32_t size;
    uint8_t flags;                 // bit 0 in use, bit 1 mapped
};

struct gfx_buffer_pair_t {
    uint32_t vertex_entry;
    uint32_t index_entry;
    uint8_t* vertex_mapped;
    uint8_t* index_mapped;
    uint64_t vertex_cursor;
    uint64_t index_cursor;
    uint32_t alloc_count;
};

struct gfx_texture_desc_t {
    uint16_t width;
    uint16_t height;
    uint32_t kind;                 // gfx_texture_kind
    uint32_t format;               // format id 0..9
};

struct gfx_texture_slot_t {
    uint16_t width;
    uint16_t height;
    uint32_t kind;
    uint32_t format;
    uint32_t name;                 // GL texture, 0 = free
    uint32_t size;
    uint32_t target;
};

struct gfx_framebuffer_t {
    uint32_t color_slots[8];
    uint32_t name;
    uint32_t depth_name;
    uint32_t width;
    uint32_t height;
};

// Filled by gfx_framebuffer_create.
struct gfx_target_t {
    uint32_t color_slots[8];
    uint16_t width;
    uint16_t height;
    uint32_t record;
    uint8_t count;
};

// One row of the render-target table given to gfx_targets_create.
struct gfx_target_desc_t {
    uint16_t width;
    uint16_t height;
    uint32_t flags;                // bit 0 depth renderbuffer, bit 1 multisampled depth
};

struct gfx_uniform_ref_t {
    uint32_t kind;                 // 1 vec4, 2 mat4, 3 mat3x4, 4 sampler unit
    uint32_t slot;                 // first slot of the uniform block
    int32_t location;
};

struct gfx_program_t {
    uint32_t name;
    uint32_t uniform_count;
    gfx_uniform_ref_t uniforms[GFX_MAX_UNIFORMS];
    uint8_t built;                 // gfx_program_build ran for it since the backend started
};

// What the backend remembers between GL calls; forgotten at the start of every frame.
struct gfx_state_cache_t {
    uint32_t framebuffer, fb_width, fb_height;
    uint32_t active_unit;
    uint32_t texture[GFX_TEXTURE_UNITS];
    uint32_t sampler[GFX_TEXTURE_UNITS];
    uint32_t vertex_buffer, index_buffer;
    uint32_t program;
    uint32_t layout;
    int32_t blend;
    int32_t state;
};

// Sprite draws merged into one GL draw: their own program, and a buffer pair written once a frame.
struct gfx_batch_state_t {
    gfx_program_t programs[GFX_BATCH_PROGRAMS];  // programs 1's and 2's fragment stages, per-vertex matrix
    uint32_t vertex_buffer, index_buffer;
};

struct gfx_backend_t {
    uint32_t vertex_array;
    gfx_buffer_entry_t buffers[GFX_BUFFER_ENTRIES];
    gfx_buffer_pair_t pairs[3];
    uint32_t stream_current;       // 0 or 1: the streaming pair the ticks write
    uint32_t stream_draw;          // the streaming pair the last executed frame reads
    uint32_t frame_counter;
    gfx_texture_slot_t textures[GFX_TEXTURE_SLOTS];
    uint32_t samplers[GFX_SAMPLER_KINDS];
    gfx_program_t programs[GFX_PROGRAM_COUNT];
    gfx_framebuffer_t framebuffers[GFX_FRAMEBUFFERS];
    gfx_target_t target;           // the game's off-screen target
    uint32_t window_width, window_height;
    gfx_state_cache_t cache;
    const struct gfx_camera_block_t* camera;
    float block[GFX_BLOCK_SLOTS][4];
    uint32_t draws_skipped;        // stale streaming draws since start
    uint32_t draw_calls;           // GL draw calls of the last executed frame
    uint32_t batched_commands;     // draw commands of the last executed frame drawn inside batches
    gfx_batch_state_t batch;
    uint8_t static_filled;         // the static pair was mapped (once, at start-up) and written
};

gfx_backend_t* gfx_backend();
// The null mode, chosen before gfx_backend_init for programs that run without a display: no GL
// call is made, texture slots keep their sizes and buffers live in host memory. The shipped
// program never chooses it.
void gfx_backend_set_null(bool on);
bool gfx_backend_is_null();

void gfx_backend_init();
void gfx_set_window_size(uint32_t width, uint32_t height);

// Buffers and handles. The static pair is filled at start-up through one mapping of each buffer;
// a static range allocated after that mapping is gone (after the first frame) is written alone,
// so the ranges placed before it keep their bytes.
uint32_t gfx_buffer_create(const void* data, uint32_t size, uint32_t target, uint32_t usage);
uint64_t gfx_buffer_alloc(uint32_t pair, bool index, const void* data, uint64_t length, uint32_t alignment);
uint64_t gfx_static_vertex_alloc(uint32_t count, uint32_t layout, const void* data);
uint64_t gfx_stream_vertex_alloc(uint32_t count, uint32_t layout, const void* data);
uint64_t gfx_static_index_alloc(uint32_t count, const uint16_t* indices);
uint64_t gfx_stream_index_alloc(uint32_t count, const uint16_t* indices);
void gfx_stream_reset();
void gfx_buffer_pair_unmap(uint32_t pair);
uint32_t gfx_layout_stride(uint32_t layout);

// Handle fields.
inline bool gfx_handle_is_static(uint64_t h) { return (h & 1) != 0; }
inline uint32_t gfx_handle_offset(uint64_t h) { return static_cast<uint32_t>((h >> 19) & 0x1FFFFF); }
inline uint32_t gfx_handle_alignment(uint64_t h) { return static_cast<uint32_t>((h >> 41) & 0x3F); }
inline uint32_t gfx_handle_frame(uint64_t h) { return static_cast<uint32_t>((h >> 47) & 0x3FFF); }
uint64_t gfx_handle_make(bool is_static, uint64_t length, uint64_t offset, uint32_t alignment, uint32_t frame);
// True when a streaming handle was not made in the frame now being drawn.
bool gfx_handle_stale(uint64_t handle, uint32_t frame_counter);

// Textures.
uint32_t gfx_texture_create(const gfx_texture_desc_t* desc, const void* data, uint32_t byte_size);
void gfx_texture_update(uint32_t slot, uint32_t width, uint32_t height, const void* data);
void gfx_texture_release(uint32_t slot);
void gfx_texture_get_size(uint32_t slot, uint32_t* width, uint32_t* height);

// Framebuffers.
void gfx_targets_create(const gfx_target_desc_t* table, int count);
void gfx_framebuffer_create(gfx_target_t* target, const uint32_t* slots, int count, uint32_t flags);
void gfx_framebuffer_bind(uint32_t record);

// Programs. The build returns 0, or 1 when a shader object could not be created. The status
// check reports whether the program linked, with the info logs in log (may be null).
int32_t gfx_program_build(int index, const char* vertex, int32_t vertex_length, const char* fragment,
                          int32_t fragment_length);
// Builds program index from its own sources unless it was built since the backend started; a draw
// calls it for its program, so each program is compiled when it is first drawn with.
void gfx_program_ready(int index);
// Builds the first program not built yet (the ten, then the batch programs) and returns true, or
// returns false when every one is built: the main loop builds one after each frame once the first
// is shown, so that no later screen's first draw waits for a compile.
bool gfx_program_build_next();
bool gfx_program_status(int index, char* log, int32_t log_size);
// The shader sources of program index (gfx_shaders.cpp).
const char* gfx_shader_vertex(int index);
const char* gfx_shader_fragment(int index);
extern const char gfx_vertex_header[];
extern const char gfx_fragment_header[];

// Drawing. Consecutive sprite draws of programs 1 and 2 that share textures, samplers, blend and
// state flags under one camera are drawn with one call; a draw joins an earlier one of its material
// only past draws it does not overlap on screen, so the picture is the one drawn draw by draw.
// Batching is on from the start; off draws every command alone (for comparing the two).
void gfx_backend_set_batching(bool on);
void gfx_backend_draw(const gfx_draw_cmd_t* cmd);
void gfx_backend_execute(const gfx_queue_buffer_t* buffer, bool keep);
// A frame that is not drawn (and the null mode's every frame): no GL drawing, but the buffers the
// ticks wrote are handed over as a drawn frame hands them over.
void gfx_backend_skip(bool keep);

// The letterboxed picture in a window of w x h: x, y, width, height.
struct gfx_rect_t {
    int32_t x, y, w, h;
};
gfx_rect_t gfx_letterbox(int32_t window_w, int32_t window_h);
