// The render command queue, drawables, matrices and cameras, and the video start-up. Nothing draws
// directly: every tick turns what it shows into keyed commands in the current queue buffer; once per
// frame the buffer is sorted (largest key first, equal keys in the order queued) and executed by
// the GL backend.
#pragma once

#include <cstdint>

enum {
    GFX_QUEUE_ENTRIES = 512,
    GFX_QUEUE_MEMORY = 131072,   // command memory per buffer
    GFX_QUEUE_ALIGN = 64,        // every allocation is a multiple of this
    GFX_CAMERA_KEY_BITS = 0x401000,
    GFX_KEY_CAMERA_BIT = 1u << 22,
};

// Where a draw goes: lower groups draw first, and within a group lower depths.
struct gfx_layer_t {
    uint32_t group;
    uint16_t depth;
};

// Vertex data of one draw; may live alone in command memory.
struct gfx_geometry_t {
    const void* vertices;          // null when the data already sits in a buffer
    const uint16_t* indices;       // null when not indexed
    uint64_t vertex_handle;        // buffer handle (gfx_backend.h)
    uint64_t index_handle;         // 0 = draw without indices
    uint32_t vertex_count;
    uint32_t draw_count;           // indices, or vertices without indices; 0 draws nothing
    uint32_t primitive;            // 0 lines, 1 line strip, 2 triangles, 3 triangle strip
    uint32_t layout;               // vertex layout 1..3
};

enum gfx_blend_mode : int32_t { GFX_BLEND_OFF = 0, GFX_BLEND_SUBTRACT = 1, GFX_BLEND_ADD = 2, GFX_BLEND_ALPHA = 3 };
enum gfx_state_flag : uint8_t { GFX_STATE_CULL = 1, GFX_STATE_DEPTH = 2 };

// Geometry plus material.
struct gfx_drawable_t {
    gfx_geometry_t geometry;
    uint32_t texture[2];           // texture slots of units 0 and 1
    int32_t sampler[2];            // sampler kinds of units 0 and 1
    int32_t blend;
    int32_t program;               // 0..9
    float color[4];
    float user[2][4];
    uint16_t uv_rotation;          // binary angle, 65536 per turn
    int16_t uv_offset[2];
    float uv_scale[2];
    uint8_t texture_count;         // 0..2
    uint8_t user_count;
    uint8_t state;                 // gfx_state_flag bits
};

// One draw as the backend executes it (built in command memory).
struct gfx_draw_cmd_t {
    const gfx_geometry_t* geometry;
    uint16_t texture[4];
    uint8_t sampler[4];
    uint8_t program;
    uint32_t blend;
    float color[4];
    const float* model;            // 4 x 4, column-major
    const float* uv_transform;     // three vec4 columns, null = identity
    const float* user;             // user_count vec4s, null = none
    uint8_t user_count;
    uint8_t state;
};

enum gfx_projection_kind : uint32_t { GFX_PROJ_SCALED_ORTHO = 0, GFX_PROJ_PERSPECTIVE = 1, GFX_PROJ_ORTHO_BOX = 2 };

struct gfx_viewport_t {
    uint32_t left, right, bottom, top;
};

struct gfx_camera_t {
    float position[3];
    float axes[9];                 // three columns of the view rotation
    float fov;                     // radians (perspective) or zoom (scaled orthographic)
    float near_plane;
    float far_plane;
    uint32_t sort_group;
    uint32_t kind;                 // gfx_projection_kind
    gfx_viewport_t viewport;
};

// What a camera command points to.
struct gfx_camera_block_t {
    float view[16];
    float projection[16];
    uint32_t viewport[4];          // left, bottom, right, top
};

// A camera entry's command: the block it makes current.
struct gfx_camera_cmd_t {
    const gfx_camera_block_t* block;
};

struct gfx_queue_entry_t {
    uint32_t key;
    const void* command;           // gfx_draw_cmd_t, or gfx_camera_cmd_t when key bit 22 is set
};

struct gfx_queue_buffer_t {
    uint8_t* memory;
    uint32_t cursor;               // bytes taken, a multiple of 64
    uint32_t requested;            // bytes asked for
    uint32_t alloc_count;
    uint32_t count;                // entries
    uint32_t dropped;              // allocations or entries refused because the buffer was full
    gfx_queue_entry_t entries[GFX_QUEUE_ENTRIES];
};

struct gfx_queue_t {
    gfx_queue_buffer_t buffers[2];
    uint32_t index;                // the buffer the ticks write
    float clear_color[4];
};

// Video start-up and the per-frame calls of the main loop.
void gfx_video_init();            // window, GL backend, render queue
void gfx_queue_init();            // the two command-memory blocks, clear colour, buffer 0
const gfx_queue_buffer_t* gfx_queue_sort_flip();  // sorts the current buffer, switches to the other
void gfx_queue_reset();           // empties the current buffer (and the streaming pair) before a tick
// Sorts and executes the current buffer; keep = no new tick ran; draw false skips the drawing.
void gfx_queue_submit(bool keep, bool draw = true);
void gfx_backend_resize(int width, int height);

gfx_queue_t* gfx_queue();
gfx_queue_buffer_t* gfx_queue_current();
// Size rounded up to 64 from the current buffer; null when the block is full (the draw is dropped).
void* gfx_queue_alloc(uint32_t size);
// Appends an entry; false when the buffer already holds 512.
bool gfx_queue_push(uint32_t key, const void* command);
void gfx_queue_sort(gfx_queue_buffer_t* buffer);
bool gfx_queue_compare(const gfx_queue_entry_t& a, const gfx_queue_entry_t& b);
void gfx_set_clear_color(const float rgba[4]);
const float* gfx_clear_color();

uint32_t gfx_draw_key(gfx_layer_t layer, const void* material);
uint32_t gfx_camera_key(uint32_t group);

// Drawables.
void gfx_drawable_init(gfx_drawable_t* d);
void gfx_drawable_set_blend(gfx_drawable_t* d, int32_t mode);
void gfx_drawable_set_sampler(gfx_drawable_t* d, int unit, int32_t kind);
void gfx_drawable_set_shader(gfx_drawable_t* d, int32_t program);
void gfx_drawable_set_uv_offset(gfx_drawable_t* d, int16_t x, int16_t y);
void gfx_drawable_set_uv_scale(gfx_drawable_t* d, float x, float y);
void gfx_user_param_set(float* vec4, float x, float y, float z, float w);
void gfx_layer_clear(gfx_layer_t* layer);
int32_t gfx_program_user_count(int32_t program);
// Queues one draw; returns the command, or null when nothing was queued.
const gfx_draw_cmd_t* gfx_drawable_submit(const gfx_geometry_t* geometry, const float* model,
                                          const gfx_drawable_t* material, gfx_layer_t layer);

// Matrices: 4 x 4 floats, column-major, column vectors.
float* gfx_matrix_compose(const float angles[3], const float scale[3], const float anchor[3], const float position[3]);
void gfx_matrix_rotation(float* out, float a, float b, float c);  // Ry(b) * Rx(a) * Rz(c)
void gfx_matrix_mul(float* out, const float* a, const float* b);  // out = b * a (a first, then b)
void gfx_matrix_identity(float* out);

// Cameras.
void gfx_camera_set_position(gfx_camera_t* cam, float x, float y, float z);
void gfx_camera_set_fov(gfx_camera_t* cam, float value);
void gfx_camera_init_ui(gfx_camera_t* cam, uint32_t group);
const gfx_camera_block_t* gfx_camera_submit(const gfx_camera_t* cam);
void gfx_camera_projection(gfx_camera_block_t* block, const gfx_camera_t* cam);
