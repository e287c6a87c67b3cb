/*
 * Draws one frame of queued commands through OpenGL, or does only the bookkeeping when null mode
 * is on. Geometry is first placed into static or streaming buffer pairs and named by packed
 * handles. gfx_backend_execute then swaps the streaming pairs, groups compatible sprites into
 * batches, draws into an offscreen target and scales that into the window. All functions share one
 * backend object, whose cache mirrors what GL has bound so that repeated state calls are dropped.
 * Code that binds something behind the cache's back has to mark that entry forgotten.
 * gfx_backend_init comes first, and the targets must exist before the first frame is executed.
 */
#include "engine/gfx_backend.h"

#include <glad/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/gfx_queue.h"

// Compressed formats outside the 3.3 core header.
#ifndef GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT
#define GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT 0x8C4F
#endif
#ifndef GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM
#define GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM 0x8E8D
#endif

namespace {

gfx_backend_t backend;
// The null mode: no GL at all. Texture slots keep their sizes, buffers live in host memory.
bool null_mode = false;
// Indexed like backend.buffers, so entry 0 stays unused. The memory belongs to this table:
// gfx_buffer_create allocates it and a later gfx_backend_init in null mode frees it.
uint8_t* host_buffers[GFX_BUFFER_ENTRIES];

// Has all bits set, the same pattern cache_forget writes, and is not expected as a GL name.
// Comparing it with a wanted binding therefore fails and forces the real GL call. Zero would not
// do, because 0 is itself a valid binding.
const uint32_t kForgotten = 0xFFFFFFFFu;

struct texture_format_t {
    GLenum internal;
    GLenum source;
    GLenum type;
    uint32_t bits;
};

// Indexed by the format number of a texture description, so the order is part of the interface.
// Rows 8 and 9 are compressed: they have no source layout, and their byte size comes from the
// caller instead of the bits column.
const texture_format_t kFormats[10] = {
    {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16},
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 32},
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 32},
    {GL_RGB, GL_RED, GL_UNSIGNED_BYTE, 24},
    {GL_RGB, GL_RED, GL_UNSIGNED_BYTE, 24},
    {GL_RGB, GL_RG, GL_UNSIGNED_BYTE, 16},
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, 8},
    {GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, 0, 8},
};

struct sampler_kind_t {
    GLint filter;
    GLint wrap;
};

// The order matches backend.samplers, which gfx_backend_init fills from this table, and so gives
// the meaning of a command's sampler numbers.
const sampler_kind_t kSamplers[GFX_SAMPLER_KINDS] = {
    {GL_LINEAR, GL_CLAMP_TO_EDGE},
    {GL_NEAREST, GL_CLAMP_TO_EDGE},
    {GL_LINEAR, GL_REPEAT},
    {GL_LINEAR, GL_MIRRORED_REPEAT},
};

// The place in this array is the attribute location that build_program binds, and the columns of
// kLayouts count the same way. Moving a name means moving its column too.
const char* const kAttributes[7] = {"a_position", "a_normal", "a_color", "a_texcoord0",
                                    "a_texcoord1", "a_tangent_det", "a_position_inst"};

// The slot is a row of four floats in backend.block, where gfx_backend_draw assembles the values
// before sending them.
struct uniform_row_t {
    const char* name;
    uint32_t kind;
    uint32_t slot;
};

// Selects the upload call and how many block rows it reads: one for a vector, four for a 4x4
// matrix, three for the texture matrix. A unit reads just the first float of its row and sends it
// as an integer.
enum { UNIFORM_VEC4 = 1, UNIFORM_MAT4 = 2, UNIFORM_MAT3X4 = 3, UNIFORM_UNIT = 4 };

// Slots must leave room for the rows a value covers: u_mat_m at 5 fills 5 to 8, so u_mat_mv starts
// at 9, and u_mat_tex at 17 fills 17 to 19, so u_user0 starts at 20. gfx_backend_draw writes to
// the same numbers.
const uniform_row_t kUniforms[] = {
    {"u_spl_tex", UNIFORM_UNIT, 0},   {"u_spl_tex1", UNIFORM_UNIT, 1}, {"u_spl_tex2", UNIFORM_UNIT, 2},
    {"u_spl_tex3", UNIFORM_UNIT, 3},  {"u_color", UNIFORM_VEC4, 4},    {"u_mat_m", UNIFORM_MAT4, 5},
    {"u_mat_mv", UNIFORM_MAT4, 9},    {"u_mat_mvc", UNIFORM_MAT4, 13}, {"u_mat_tex", UNIFORM_MAT3X4, 17},
    {"u_user0", UNIFORM_VEC4, 20},    {"u_user1", UNIFORM_VEC4, 21},   {"u_user2", UNIFORM_VEC4, 22},
    {"u_user3", UNIFORM_VEC4, 23},
};
// build_program appends at most one reference per row without checking for room, so this is what
// keeps it inside prog.uniforms.
static_assert(sizeof kUniforms / sizeof kUniforms[0] <= GFX_MAX_UNIFORMS);

// Vertex layouts: per attribute location, component count and byte offset (0 components = off).
// Locations 7-10 hold the batched vertex's model-view-clip matrix (four columns).
enum { LOCATIONS = 11, LAYOUT_BATCH = 4 };
// Components are 32-bit floats. Offsets are stored in one byte, so an attribute has to start
// within the first 256 bytes of a vertex.
struct layout_t {
    uint32_t stride;
    uint8_t components[LOCATIONS];
    uint8_t offset[LOCATIONS];
};

// In the last row a batched vertex is 96 bytes: position at 0, colour at 8, texture coordinate at
// 24, then four matrix columns from 32. fill_batch writes its 24 floats in exactly this order.
const layout_t kLayouts[5] = {
    {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {32, {3, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0}, {0, 12, 0, 24, 0, 0, 0, 0, 0, 0, 0}},
    {16, {2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}},
    {32, {2, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 8, 24, 0, 0, 0, 0, 0, 0, 0}},
    {96, {2, 0, 4, 2, 0, 0, 0, 4, 4, 4, 4}, {0, 0, 8, 24, 0, 0, 0, 32, 48, 64, 80}},
};

// The batching code tests for the numbers 2 (triangles) and 3 (triangle strip) directly, so these
// positions are fixed.
const GLenum kPrimitives[4] = {GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};

// Every field becomes all ones, so the next request for a buffer, program, texture or layout goes
// through to GL.
void cache_forget() { std::memset(&backend.cache, 0xFF, sizeof backend.cache); }

// A pair number above 2 falls back to pair 0 instead of reading past the array.
gfx_buffer_pair_t& pair_of(uint32_t pair) { return backend.pairs[pair < 3 ? pair : 0]; }

// Index 0 means no buffer, which is also what gfx_buffer_create returns on failure. A pair whose
// creation failed therefore yields null here and its draws are skipped.
gfx_buffer_entry_t* entry_of(uint32_t index) {
    return index > 0 && index < GFX_BUFFER_ENTRIES ? &backend.buffers[index] : nullptr;
}

// Clears the cursors and mapped pointers without deleting old buffers, so it belongs to start-up,
// after the buffer table has been emptied.
void make_pair(uint32_t pair, GLenum usage) {
    gfx_buffer_pair_t& p = backend.pairs[pair];
    std::memset(&p, 0, sizeof p);
    p.vertex_entry = gfx_buffer_create(nullptr, GFX_PAIR_BYTES, GL_ARRAY_BUFFER, usage);
    p.index_entry = gfx_buffer_create(nullptr, GFX_PAIR_BYTES, GL_ELEMENT_ARRAY_BUFFER, usage);
}

// Bit 2 of the flags means mapped. A buffer that is already mapped is left alone and *out keeps
// its pointer, so allocations can call this every time. The mapping discards the whole former
// content, and the unsynchronized flag means GL does not wait for draws still using the buffer.
void map_entry(uint32_t index, uint8_t** out) {
    gfx_buffer_entry_t* e = entry_of(index);
    if (!e || !e->name || (e->flags & 2)) return;
    if (null_mode) {
        *out = host_buffers[index];
        if (*out) e->flags |= 2;
        return;
    }
    glBindBuffer(e->target, e->name);
    *out = static_cast<uint8_t*>(glMapBufferRange(
        e->target, 0, e->size, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    if (*out) e->flags |= 2;
    glBindBuffer(e->target, 0);
    // The cached bindings no longer hold.
    if (e->target == GL_ARRAY_BUFFER) backend.cache.vertex_buffer = kForgotten;
    else backend.cache.index_buffer = kForgotten;
}

// Writes one range of a buffer that is not mapped, leaving the rest of it as it is.
void write_range(uint32_t index, uint64_t offset, const void* data, uint64_t length) {
    gfx_buffer_entry_t* e = entry_of(index);
    if (!e || !e->name || (e->flags & 2)) return;
    if (null_mode) {
        if (host_buffers[index]) std::memcpy(host_buffers[index] + offset, data, length);
        return;
    }
    glBindBuffer(e->target, e->name);
    glBufferSubData(e->target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(length), data);
    glBindBuffer(e->target, 0);
    if (e->target == GL_ARRAY_BUFFER) backend.cache.vertex_buffer = kForgotten;
    else backend.cache.index_buffer = kForgotten;
}

// Clears the caller's pointer in every case, so a later write has to map again and cannot go
// through an old address. In null mode just the flag changes; the host memory and its content
// stay.
void unmap_entry(uint32_t index, uint8_t** mapped) {
    gfx_buffer_entry_t* e = entry_of(index);
    if (e && (e->flags & 2) && null_mode) {
        e->flags &= static_cast<uint8_t>(~2u);
    } else if (e && (e->flags & 2)) {
        glBindBuffer(e->target, e->name);
        glUnmapBuffer(e->target);
        glBindBuffer(e->target, 0);
        e->flags &= static_cast<uint8_t>(~2u);
    }
    *mapped = nullptr;
}

// An unknown kind binds sampler 0, which makes the unit follow the filter and wrap settings stored
// in the texture itself.
void bind_sampler_kind(uint32_t unit, uint32_t kind) {
    uint32_t sampler = kind < GFX_SAMPLER_KINDS ? backend.samplers[kind] : 0;
    if (backend.cache.sampler[unit] != sampler) {
        glBindSampler(unit, sampler);
        backend.cache.sampler[unit] = sampler;
    }
}

// The GL buffer name behind a handle for the current frame, 0 when the draw must be skipped.
uint32_t buffer_for(uint64_t handle, bool index) {
    const gfx_buffer_pair_t* p;
    // Static data stays valid for the whole run, so its handles carry no age check.
    if (gfx_handle_is_static(handle)) {
        p = &backend.pairs[GFX_PAIR_STATIC];
    } else {
        // Streaming ranges are overwritten once their pair is filled again, so a handle counts for
        // the one frame after it was made. Drawing an older one would show other geometry's data.
        if (gfx_handle_stale(handle, backend.frame_counter)) return 0;
        p = &backend.pairs[GFX_PAIR_STREAM_A + backend.stream_draw];
    }
    const gfx_buffer_entry_t* e = entry_of(index ? p->index_entry : p->vertex_entry);
    return e ? e->name : 0;
}

// The vertex buffer must be bound before this call, because glVertexAttribPointer records the
// array buffer bound at that moment. For the same reason callers set the cached layout to
// forgotten whenever they change that buffer; without it the pointers would still lead into the
// old one.
void set_layout(uint32_t layout) {
    if (backend.cache.layout == layout) return;
    const layout_t& l = kLayouts[layout <= LAYOUT_BATCH ? layout : 0];
    for (GLuint loc = 0; loc < LOCATIONS; ++loc) {
        if (l.components[loc]) {
            glEnableVertexAttribArray(loc);
            glVertexAttribPointer(loc, l.components[loc], GL_FLOAT, GL_FALSE, static_cast<GLsizei>(l.stride),
                                  reinterpret_cast<const void*>(static_cast<uintptr_t>(l.offset[loc])));
        } else {
            // A switched-off attribute reads the constant set here. All ones gives a vertex
            // without its own colour plain white, which leaves the command's colour unchanged when
            // the two are multiplied.
            glDisableVertexAttribArray(loc);
            glVertexAttrib4f(loc, 1.0f, 1.0f, 1.0f, 1.0f);
        }
    }
    backend.cache.layout = layout;
}

// Matrices are stored column by column, so element (row, column) sits at column * 4 + row. For
// example out[12] is a[0]*b[12] + a[4]*b[13] + a[8]*b[14] + a[12]*b[15]. The sum goes into a local
// array first, so out may be the same memory as a or b.
void mat4_mul(float* out, const float* a, const float* b) {  // out = a * b
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    std::memcpy(out, r, sizeof r);
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

gfx_backend_t* gfx_backend() { return &backend; }

// Choose the mode before gfx_backend_init. That call creates either GL objects or host memory, and
// later calls go by this flag, not by what was created.
void gfx_backend_set_null(bool on) { null_mode = on; }
bool gfx_backend_is_null() { return null_mode; }

// Gives 0 for an unknown layout and also for the batch layout 4, which is not meant for
// allocations from outside.
uint32_t gfx_layout_stride(uint32_t layout) { return kLayouts[layout < 4 ? layout : 0].stride; }

// Bit 0 marks static data, bits 1 to 18 hold the length, 19 to 39 the offset, 41 to 46 the
// alignment and 47 to 60 the frame; bit 40 stays clear. For a static range of 96 bytes at offset
// 64 the first three parts are 1, 96 << 1 and 64 << 19. Each value is cut to its field. The
// strides in kLayouts that go through here, at most 32, fit the six alignment bits.
uint64_t gfx_handle_make(bool is_static, uint64_t length, uint64_t offset, uint32_t alignment, uint32_t frame) {
    return (is_static ? 1ull : 0ull) | ((length & 0x3FFFF) << 1) | ((offset & 0x1FFFFF) << 19) |
           (static_cast<uint64_t>(alignment & 0x3F) << 41) | (static_cast<uint64_t>(frame & 0x3FFF) << 47);
}

// True unless the handle was made exactly one frame ago. A handle from frame 5 is good while the
// counter is 6, since 5 ^ 5 is 0; at 7 the result is 6 ^ 5 = 3, so it is stale. Only 14 bits are
// compared, which lets the counter wrap without special treatment.
bool gfx_handle_stale(uint64_t handle, uint32_t frame_counter) {
    return ((frame_counter - 1) ^ gfx_handle_frame(handle)) & 0x3FFF;
}

void gfx_backend_init() {
    // The window reports its size while it is created, before the backend starts: keep it.
    const uint32_t width = backend.window_width, height = backend.window_height;
    std::memset(&backend, 0, sizeof backend);
    backend.window_width = width;
    backend.window_height = height;
    // Has to follow the memset: a cache full of zeros would claim that name 0 is bound everywhere,
    // and requests for it would be skipped.
    cache_forget();
    // Block slots 0-3 carry the unit numbers: each sampler uniform names its own unit.
    for (int unit = 0; unit < GFX_TEXTURE_UNITS; ++unit) backend.block[unit][0] = static_cast<float>(unit);
    if (null_mode) {
        // Host memory from an earlier start would be lost otherwise, because the table that
        // pointed to its entries has just been cleared.
        for (uint8_t*& host : host_buffers) {
            std::free(host);
            host = nullptr;
        }
        make_pair(GFX_PAIR_STATIC, GL_STATIC_DRAW);
        make_pair(GFX_PAIR_STREAM_A, GL_STREAM_DRAW);
        make_pair(GFX_PAIR_STREAM_B, GL_STREAM_DRAW);
        return;
    }
    // A core context draws nothing without a bound vertex array object, whatever the extension
    // list says, so one is always made for the run.
    glGenVertexArrays(1, &backend.vertex_array);
    // Stays bound for the run. Attribute pointers and the index buffer binding are stored in this
    // object, which is why a single cached layout and a single cached index buffer are enough.
    glBindVertexArray(backend.vertex_array);
    // Wide smooth lines are not part of a forward-compatible core context; drivers refuse widths
    // above 1 there, so the request is made and its error cleared.
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(2.0f);
    while (glGetError() != GL_NO_ERROR) {
    }
    make_pair(GFX_PAIR_STATIC, GL_STATIC_DRAW);
    make_pair(GFX_PAIR_STREAM_A, GL_STREAM_DRAW);
    make_pair(GFX_PAIR_STREAM_B, GL_STREAM_DRAW);
    backend.stream_current = 0;
    // The programs are built on first use (gfx_program_ready), not here: the first frames draw
    // with two of the ten.
    glGenSamplers(GFX_SAMPLER_KINDS, backend.samplers);
    const float border[4] = {0, 0, 0, 0};
    for (int k = 0; k < GFX_SAMPLER_KINDS; ++k) {
        GLuint s = backend.samplers[k];
        glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, kSamplers[k].filter);
        glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, kSamplers[k].filter);
        glSamplerParameteri(s, GL_TEXTURE_WRAP_S, kSamplers[k].wrap);
        glSamplerParameteri(s, GL_TEXTURE_WRAP_T, kSamplers[k].wrap);
        glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    }
}

// Only stores the numbers. gfx_backend_execute copies them to framebuffer record 0 at the start of
// a frame, so a resize shows from the next executed frame.
void gfx_set_window_size(uint32_t width, uint32_t height) {
    backend.window_width = width;
    backend.window_height = height;
}

// Takes the first free entry and returns its index, or 0 when the table is full or memory runs
// out. A nonzero name marks an entry as used, so null mode stores the index itself as the name.
// Without data the buffer only gets its size, to be filled by mapping later.
uint32_t gfx_buffer_create(const void* data, uint32_t size, uint32_t target, uint32_t usage) {
    uint32_t index = 1;
    while (index < GFX_BUFFER_ENTRIES && backend.buffers[index].name != 0) ++index;
    if (index >= GFX_BUFFER_ENTRIES) return 0;
    if (null_mode) {
        // A request for 0 bytes may legally return null, which would be taken for a failure below,
        // so at least one byte is asked for.
        host_buffers[index] = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
        if (!host_buffers[index]) return 0;
        if (data) std::memcpy(host_buffers[index], data, size);
        backend.buffers[index] = {target, index, size, 1};
        return index;
    }
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(target, name);
    // Older errors are drained first, so the check after glBufferData sees only what that call
    // caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBufferData(target, size, data, usage);
    bool out_of_memory = glGetError() == GL_OUT_OF_MEMORY;
    glBindBuffer(target, 0);
    if (out_of_memory) {
        glDeleteBuffers(1, &name);
        return 0;
    }
    backend.buffers[index] = {target, name, size, 1};
    if (target == GL_ARRAY_BUFFER) backend.cache.vertex_buffer = kForgotten;
    else backend.cache.index_buffer = kForgotten;
    return index;
}

// Reserves the next aligned range of a pair and returns its handle, or 0 when it does not fit; the
// cursor then stays where it was, so a smaller request can still succeed. With null data the range
// is reserved but not written. There is no freeing of single ranges: a pair only fills up until
// its cursors are set back.
uint64_t gfx_buffer_alloc(uint32_t pair, bool index, const void* data, uint64_t length, uint32_t alignment) {
    gfx_buffer_pair_t& p = pair_of(pair);
    if (alignment == 0) alignment = 1;
    uint64_t& cursor = index ? p.index_cursor : p.vertex_cursor;
    // Rounds up by division, so the alignment need not be a power of two. A cursor of 50 with
    // alignment 32 gives (50 + 31) / 32 = 2, so the offset is 64.
    uint64_t offset = (cursor + alignment - 1) / alignment * alignment;
    // A buffer is 2 MiB; an allocation past its end is refused (the draw is then dropped).
    if (offset + length > GFX_PAIR_BYTES) return 0;
    cursor = offset + length;
    ++p.alloc_count;
    // True for static data that arrives after the pair was filled and then unmapped by next_frame.
    // While start-up is still filling, the pointer is set and the ordinary path below is used.
    const bool late_static = pair == GFX_PAIR_STATIC && backend.static_filled && !(index ? p.index_mapped : p.vertex_mapped);
    if (data && late_static) {
        // Mapping invalidates the whole buffer, which would wipe every range placed before: once the
        // start-up's filling is unmapped, a late static range is written on its own.
        write_range(index ? p.index_entry : p.vertex_entry, offset, data, length);
    } else if (data) {
        // Both buffers of the pair are mapped on the first write to either. Later calls return at
        // once because the mapped bit is set.
        map_entry(p.vertex_entry, &p.vertex_mapped);
        map_entry(p.index_entry, &p.index_mapped);
        uint8_t* mapped = index ? p.index_mapped : p.vertex_mapped;
        if (mapped) std::memcpy(mapped + offset, data, length);
        if (pair == GFX_PAIR_STATIC) backend.static_filled = 1;
    }
    return gfx_handle_make(pair == GFX_PAIR_STATIC, length, offset, alignment, backend.frame_counter);
}

// The stride is passed as the alignment, so the offset is a whole number of vertices. The draw
// relies on this when it divides the offset by the alignment to get its first vertex.
uint64_t gfx_static_vertex_alloc(uint32_t count, uint32_t layout, const void* data) {
    uint32_t stride = gfx_layout_stride(layout);
    return gfx_buffer_alloc(GFX_PAIR_STATIC, false, data, static_cast<uint64_t>(count) * stride, stride);
}

// Writes into the pair being filled, not the one being drawn. The handle becomes drawable after
// next_frame has run once and is stale after the second time.
uint64_t gfx_stream_vertex_alloc(uint32_t count, uint32_t layout, const void* data) {
    uint32_t stride = gfx_layout_stride(layout);
    return gfx_buffer_alloc(GFX_PAIR_STREAM_A + backend.stream_current, false, data,
                            static_cast<uint64_t>(count) * stride, stride);
}

// Indices are 16-bit, hence two bytes each and an alignment of 2. They count from the start of
// their own geometry; the draw adds the place of its vertices.
uint64_t gfx_static_index_alloc(uint32_t count, const uint16_t* indices) {
    return gfx_buffer_alloc(GFX_PAIR_STATIC, true, indices, static_cast<uint64_t>(count) * 2, 2);
}

uint64_t gfx_stream_index_alloc(uint32_t count, const uint16_t* indices) {
    return gfx_buffer_alloc(GFX_PAIR_STREAM_A + backend.stream_current, true, indices,
                            static_cast<uint64_t>(count) * 2, 2);
}

// next_frame swaps the streaming pairs but does not set the cursors back, so this has to be called
// for the pair about to be filled. Otherwise it goes on from its last position until allocations
// are refused. Ranges handed out from this pair earlier in the same frame will be overwritten.
void gfx_stream_reset() {
    gfx_buffer_pair_t& p = backend.pairs[GFX_PAIR_STREAM_A + backend.stream_current];
    p.vertex_cursor = 0;
    p.index_cursor = 0;
    p.alloc_count = 0;
}

// Must happen before a draw reads the pair, as GL rejects draws from a buffer mapped this way.
void gfx_buffer_pair_unmap(uint32_t pair) {
    gfx_buffer_pair_t& p = pair_of(pair);
    unmap_entry(p.vertex_entry, &p.vertex_mapped);
    unmap_entry(p.index_entry, &p.index_mapped);
}

// Returns the slot number, or 0 for an unknown kind or format or a full table. Null data reserves
// storage without content, which is how render targets are made. byte_size is used only for
// compressed formats.
uint32_t gfx_texture_create(const gfx_texture_desc_t* desc, const void* data, uint32_t byte_size) {
    // Kinds other than the three known ones have no GL target to create.
    if (desc->kind > GFX_TEX_2D_MS || desc->format > 9) return 0;
    uint32_t slot = 1;
    while (slot < GFX_TEXTURE_SLOTS && backend.textures[slot].name != 0) ++slot;
    if (slot >= GFX_TEXTURE_SLOTS) return 0;
    const texture_format_t& f = kFormats[desc->format];
    bool compressed = desc->format > 7;
    if (null_mode) {
        // Uncompressed size follows from the bits per pixel: 64 by 32 in format 2 is 64 * 32 * 32
        // / 8 = 8192 bytes. The product is formed in 64 bits so that large images do not overflow
        // before the division.
        uint32_t bytes = compressed ? byte_size : static_cast<uint32_t>(uint64_t(desc->width) * desc->height * f.bits / 8);
        backend.textures[slot] = {desc->width, desc->height, desc->kind, desc->format, slot, bytes, 0};
        return slot;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    GLenum target = desc->kind == GFX_TEX_1D ? GL_TEXTURE_1D : desc->kind == GFX_TEX_2D ? GL_TEXTURE_2D : GL_TEXTURE_2D_MULTISAMPLE;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, name);
    if (desc->kind == GFX_TEX_1D) {
        if (compressed) glCompressedTexImage1D(target, 0, f.internal, desc->width, 0, static_cast<GLsizei>(byte_size), data);
        else glTexImage1D(target, 0, static_cast<GLint>(f.internal), desc->width, 0, f.source, f.type, data);
    } else if (desc->kind == GFX_TEX_2D) {
        if (compressed)
            glCompressedTexImage2D(target, 0, f.internal, desc->width, desc->height, 0, static_cast<GLsizei>(byte_size), data);
        else glTexImage2D(target, 0, static_cast<GLint>(f.internal), desc->width, desc->height, 0, f.source, f.type, data);
    } else {
        // Multisample storage uses four samples and cannot be filled from memory, so the data
        // argument is ignored.
        glTexImage2DMultisample(target, 4, f.internal, desc->width, desc->height, GL_TRUE);
    }
    // Multisample textures have no filter or wrap settings, and setting them would raise a GL
    // error. For the other kinds these values apply when the unit has no sampler object bound.
    if (desc->kind != GFX_TEX_2D_MS) {
        const float border[4] = {1, 1, 1, 0};
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Swizzling is core in 3.3; the extension need not be listed in a core context.
        if (desc->format == 6) {
            // The single stored channel is read as red, green, blue and alpha alike, so a value of
            // 0.5 samples as (0.5, 0.5, 0.5, 0.5). Format 5 has the same storage but no such
            // mapping.
            const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_RED};
            glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
    }
    glBindTexture(target, 0);
    // The texture was bound on unit 0 past the cache, so the next draw has to bind its own again.
    backend.cache.texture[0] = kForgotten;
    uint32_t size = compressed ? byte_size
                               : static_cast<uint32_t>(static_cast<uint64_t>(desc->width) * desc->height * f.bits / 8);
    backend.textures[slot] = {desc->width, desc->height, desc->kind, desc->format, name, size, target};
    return slot;
}

// Replaces the whole image, keeping the slot and the GL name, so commands that refer to the slot
// stay valid. Compressed and multisample textures are ignored, and so are empty slots. The data
// must be laid out in the format the texture was created with.
void gfx_texture_update(uint32_t slot, uint32_t width, uint32_t height, const void* data) {
    if (slot == 0 || slot >= GFX_TEXTURE_SLOTS) return;
    gfx_texture_slot_t& t = backend.textures[slot];
    if (!t.name || t.format > 7 || t.kind > GFX_TEX_2D || null_mode) return;
    const texture_format_t& f = kFormats[t.format];
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(t.target, t.name);
    const GLsizei w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
    // The same size is written into the storage the texture has; another size gets new storage.
    const bool same = width == t.width && (t.kind == GFX_TEX_1D || height == t.height);
    // A one-dimensional texture ignores the height, both in the comparison and in the upload, and
    // its stored height becomes 1 when the width changes.
    if (t.kind == GFX_TEX_1D) {
        if (same) glTexSubImage1D(t.target, 0, 0, w, f.source, f.type, data);
        else glTexImage1D(t.target, 0, static_cast<GLint>(f.internal), w, 0, f.source, f.type, data);
    } else if (same) {
        glTexSubImage2D(t.target, 0, 0, 0, w, h, f.source, f.type, data);
    } else {
        glTexImage2D(t.target, 0, static_cast<GLint>(f.internal), w, h, 0, f.source, f.type, data);
    }
    if (!same) {
        t.width = static_cast<uint16_t>(width);
        t.height = static_cast<uint16_t>(t.kind == GFX_TEX_1D ? 1 : height);
    }
    glBindTexture(t.target, 0);
    backend.cache.texture[0] = kForgotten;
}

void gfx_texture_release(uint32_t slot) {
    if (slot == 0 || slot >= GFX_TEXTURE_SLOTS) return;
    gfx_texture_slot_t& t = backend.textures[slot];
    if (t.name && !null_mode) glDeleteTextures(1, &t.name);
    // GL may hand the freed name to the next texture. If the cache still held it, bind_material
    // would take the new texture for already bound and skip the call. The comparison needs the
    // name, so it comes before the slot is cleared.
    for (uint32_t& cached : backend.cache.texture)
        if (cached == t.name) cached = kForgotten;
    std::memset(&t, 0, sizeof t);
}

// For a slot number out of range the outputs are left untouched, so callers set them beforehand.
// An empty slot reports 0 by 0.
void gfx_texture_get_size(uint32_t slot, uint32_t* width, uint32_t* height) {
    if (slot == 0 || slot >= GFX_TEXTURE_SLOTS) return;
    *width = backend.textures[slot].width;
    *height = backend.textures[slot].height;
}

// Each row gets an sRGB colour texture (format 3) and a framebuffer around it. Records are handed
// out from 1 upwards, so after start-up the first row becomes record 1, the one
// gfx_backend_execute draws the scene into. backend.target is overwritten by each row and ends up
// describing the last.
void gfx_targets_create(const gfx_target_desc_t* table, int count) {
    for (int i = 0; i < count; ++i) {
        gfx_texture_desc_t desc = {table[i].width, table[i].height, GFX_TEX_2D, 3};
        uint32_t slot = gfx_texture_create(&desc, nullptr, 0);
        gfx_framebuffer_create(&backend.target, &slot, 1, table[i].flags);
    }
}

// The first texture sets the size of the whole framebuffer. Up to eight textures become colour
// attachments in the order given. Flag 1 adds a depth buffer, and flag 2 gives that depth buffer
// four samples.
void gfx_framebuffer_create(gfx_target_t* target, const uint32_t* slots, int count, uint32_t flags) {
    // Record 0 stands for the window, so the search starts at 1. When no record is free or no
    // texture is given, the target is left as it was.
    uint32_t record = 1;
    while (record < GFX_FRAMEBUFFERS && backend.framebuffers[record].name != 0) ++record;
    if (record >= GFX_FRAMEBUFFERS || count <= 0) return;
    gfx_framebuffer_t& fb = backend.framebuffers[record];
    std::memset(target, 0, sizeof *target);
    uint32_t w = 0, h = 0;
    gfx_texture_get_size(slots[0], &w, &h);
    target->width = static_cast<uint16_t>(w);
    target->height = static_cast<uint16_t>(h);
    target->record = record;
    if (null_mode) {
        // Nothing is attached in null mode, but sizes and slots are recorded as usual, and the
        // record number serves as a nonzero name so the record counts as taken.
        for (int i = 0; i < count && i < 8; ++i) fb.color_slots[target->count] = target->color_slots[target->count] = slots[i], ++target->count;
        fb.name = record;
        fb.width = w;
        fb.height = h;
        return;
    }
    glGenFramebuffers(1, &fb.name);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.name);
    if (flags & 1) {
        glGenRenderbuffers(1, &fb.depth_name);
        glBindRenderbuffer(GL_RENDERBUFFER, fb.depth_name);
        if (flags & 2) glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT24, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        else glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fb.depth_name);
    }
    for (int i = 0; i < count && i < 8; ++i) {
        uint32_t slot = slots[i];
        // An invalid slot attaches name 0, meaning no image, and still uses up its attachment
        // number, so later textures keep their positions.
        uint32_t name = slot > 0 && slot < GFX_TEXTURE_SLOTS ? backend.textures[slot].name : 0;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + target->count, GL_TEXTURE_2D, name, 0);
        target->color_slots[target->count] = slot;
        fb.color_slots[target->count] = slot;
        ++target->count;
    }
    (void)glCheckFramebufferStatus(GL_FRAMEBUFFER);
    fb.width = w;
    fb.height = h;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    backend.cache.framebuffer = kForgotten;
}

void gfx_framebuffer_bind(uint32_t record) {
    if (record >= GFX_FRAMEBUFFERS) return;
    const gfx_framebuffer_t& fb = backend.framebuffers[record];
    // A matching name also means the viewport is already set for this framebuffer, since both are
    // always set together below.
    if (backend.cache.framebuffer == fb.name) return;
    if (null_mode) {
        backend.cache.framebuffer = fb.name;
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fb.name);
    // Makes GL convert linear shader output to sRGB when the attached image is an sRGB one.
    glEnable(GL_FRAMEBUFFER_SRGB);
    glViewport(0, 0, static_cast<GLsizei>(fb.width), static_cast<GLsizei>(fb.height));
    backend.cache.framebuffer = fb.name;
    backend.cache.fb_width = fb.width;
    backend.cache.fb_height = fb.height;
}

namespace {

// Compiles and links one program into prog, deleting what was there. Returns 1 only when a shader
// object could not be created; a compile or link error still returns 0 and is found through
// gfx_program_status.
int32_t build_program(gfx_program_t& prog, const char* vertex, int32_t vertex_length, const char* fragment,
                      int32_t fragment_length) {
    if (prog.name) glDeleteProgram(prog.name);
    prog.name = 0;
    prog.uniform_count = 0;
    // Built once, whatever the outcome: a program that failed is not tried again at every draw.
    prog.built = 1;
    // The deleted name may be given to the new program, so the cache must not treat it as already
    // in use.
    backend.cache.program = kForgotten;

    // The shared header goes in front of each stage. Length -1 tells GL that the string ends with
    // a zero, while the body's length is given explicitly.
    const GLchar* vs_src[2] = {gfx_vertex_header, vertex};
    const GLint vs_len[2] = {-1, vertex_length};
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    if (!vs) return 1;
    glShaderSource(vs, 2, vs_src, vs_len);
    glCompileShader(vs);

    const GLchar* fs_src[2] = {gfx_fragment_header, fragment};
    const GLint fs_len[2] = {-1, fragment_length};
    GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    if (!fs) {
        glDeleteShader(vs);
        return 1;
    }
    glShaderSource(fs, 2, fs_src, fs_len);
    glCompileShader(fs);

    GLuint program = glCreateProgram();
    if (program) {
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // Locations only take effect at the next link, so they are bound before glLinkProgram.
        // Names the shader does not declare do no harm.
        for (GLuint loc = 0; loc < 7; ++loc) glBindAttribLocation(program, loc, kAttributes[loc]);
        // A 4x4 matrix attribute takes one location per column, so this covers 7 to 10 as in the
        // batch layout.
        glBindAttribLocation(program, 7, "a_mat_mvc");
        glLinkProgram(program);
        prog.name = program;
        for (const uniform_row_t& u : kUniforms) {
            GLint location = glGetUniformLocation(program, u.name);
            // Uniforms the program does not use report -1 and are left out, so a draw sends just
            // the values this program reads.
            if (location >= 0) prog.uniforms[prog.uniform_count++] = {u.kind, u.slot, location};
        }
        // The program keeps the compiled stages; the objects themselves are no longer needed.
        glDetachShader(program, vs);
        glDetachShader(program, fs);
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    return 0;
}

}  // namespace

// Unlike gfx_program_ready, this rebuilds a program that already exists, so new sources can
// replace old ones.
int32_t gfx_program_build(int index, const char* vertex, int32_t vertex_length, const char* fragment,
                          int32_t fragment_length) {
    if (index < 0 || index >= GFX_PROGRAM_COUNT || null_mode) return 1;
    return build_program(backend.programs[index], vertex, vertex_length, fragment, fragment_length);
}

// Called on every draw, and returns at once when a build was already tried.
void gfx_program_ready(int index) {
    if (index < 0 || index >= GFX_PROGRAM_COUNT || null_mode || backend.programs[index].built) return;
    const char* vs = gfx_shader_vertex(index);
    const char* fs = gfx_shader_fragment(index);
    gfx_program_build(index, vs, static_cast<int32_t>(std::strlen(vs)), fs, static_cast<int32_t>(std::strlen(fs)));
}

namespace {
bool batch_program_build_next();
}

// Builds at most one missing program per call and returns true if it did, so a caller can spread
// compiling over several frames and stop at false.
bool gfx_program_build_next() {
    if (null_mode) return false;
    for (int i = 0; i < GFX_PROGRAM_COUNT; ++i)
        if (!backend.programs[i].built) {
            gfx_program_ready(i);
            return true;
        }
    return batch_program_build_next();
}

// The log is emptied first, so it is a valid string even when the function gives up early. A
// program that has not been built yet reports false; asking does not build it.
bool gfx_program_status(int index, char* log, int32_t log_size) {
    if (log && log_size > 0) log[0] = 0;
    if (index < 0 || index >= GFX_PROGRAM_COUNT || !backend.programs[index].name || null_mode) return false;
    GLuint program = backend.programs[index].name;
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (log && log_size > 0) glGetProgramInfoLog(program, log_size, nullptr, log);
    return linked == GL_TRUE;
}

namespace {

// Blend mode, state flags and the texture units of a command, each set only when it changes.
void bind_material(const gfx_draw_cmd_t* cmd) {
    gfx_state_cache_t& c = backend.cache;
    int32_t blend = static_cast<int32_t>(cmd->blend);
    if (c.blend != blend) {
        switch (blend) {
        // The result is the target colour minus source times source alpha: 0.8 on the target with
        // a source of 0.5 at alpha 0.4 gives 0.8 - 0.2 = 0.6.
        case GFX_BLEND_SUBTRACT:
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            break;
        case GFX_BLEND_ADD:
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            break;
        case GFX_BLEND_ALPHA:
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        // An unknown mode is drawn like no blending.
        default:
            glDisable(GL_BLEND);
            break;
        }
        c.blend = blend;
    }

    if (c.state != cmd->state) {
        if (cmd->state & GFX_STATE_CULL) glEnable(GL_CULL_FACE);
        else glDisable(GL_CULL_FACE);
        if (cmd->state & GFX_STATE_DEPTH) glEnable(GL_DEPTH_TEST);
        else glDisable(GL_DEPTH_TEST);
        c.state = cmd->state;
    }

    for (uint32_t unit = 0; unit < GFX_TEXTURE_UNITS; ++unit) {
        uint32_t slot = cmd->texture[unit];
        // A unit without a valid texture keeps whatever an earlier draw bound there. The result
        // can thus depend on drawing order, which is why batching records inherited textures.
        if (slot == 0 || slot >= GFX_TEXTURE_SLOTS || backend.textures[slot].name == 0) continue;
        const gfx_texture_slot_t& t = backend.textures[slot];
        if (c.texture[unit] != t.name) {
            if (c.active_unit != unit) {
                glActiveTexture(GL_TEXTURE0 + unit);
                c.active_unit = unit;
            }
            glBindTexture(t.target, t.name);
            c.texture[unit] = t.name;
        }
        bind_sampler_kind(unit, cmd->sampler[unit]);
        backend.block[unit][0] = static_cast<float>(unit);
    }

}

void count_draw_call() { ++backend.draw_calls; }

}  // namespace

// Draws one command alone: checks its buffers, binds what changed, rebuilds the uniform block and
// issues the call. It takes its matrices from backend.camera, so the camera entry must have been
// handled before. Layouts above 3 are refused because 4 belongs to the batch path.
void gfx_backend_draw(const gfx_draw_cmd_t* cmd) {
    gfx_state_cache_t& c = backend.cache;
    const gfx_geometry_t* g = cmd->geometry;
    if (!g || g->layout > 3 || null_mode) return;

    uint32_t vbo = buffer_for(g->vertex_handle, false);
    if (!vbo) {
        ++backend.draws_skipped;
        return;
    }
    uint32_t ibo = 0;
    // Handle 0 means the geometry has no indices. A nonzero handle with no usable buffer drops the
    // whole draw, as drawing without the indices would give wrong shapes.
    if (g->index_handle) {
        ibo = buffer_for(g->index_handle, true);
        if (!ibo) {
            ++backend.draws_skipped;
            return;
        }
    }
    if (c.vertex_buffer != vbo) {
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        c.vertex_buffer = vbo;
        c.layout = kForgotten;  // attribute pointers follow the bound array buffer
    }
    bind_material(cmd);
    const int32_t index = cmd->program < GFX_PROGRAM_COUNT ? static_cast<int32_t>(cmd->program) : 0;
    gfx_program_ready(index);
    const gfx_program_t& prog = backend.programs[index];
    if (c.program != prog.name) {
        glUseProgram(prog.name);
        c.program = prog.name;
    }

    // Comes after the buffer binding above, on which the attribute pointers depend.
    set_layout(g->layout);

    float(*block)[4] = backend.block;
    std::memcpy(block[4], cmd->color, 16);
    const float* model = cmd->model ? cmd->model : kIdentity;
    std::memcpy(block[5], model, 64);
    const gfx_camera_block_t* cam = backend.camera;
    const float* view = cam ? cam->view : kIdentity;
    const float* proj = cam ? cam->projection : kIdentity;
    // The model-view product is written first because the next line reads it back to form
    // projection * view * model.
    mat4_mul(block[9], view, model);
    mat4_mul(block[13], proj, block[9]);
    if (cmd->uv_transform) {
        std::memcpy(block[17], cmd->uv_transform, 48);
    } else {
        // Passes u and v through unchanged: the first column has 1 in its first row, the second
        // has 1 in its second, and the third adds no offset.
        const float identity_uv[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        std::memcpy(block[17], identity_uv, 48);
    }
    // At most four vectors are copied, the number of rows from 20 to 23. Rows the command does not
    // supply keep their former content.
    if (cmd->user && cmd->user_count) std::memcpy(block[20], cmd->user, 16u * (cmd->user_count < 4 ? cmd->user_count : 4));

    for (uint32_t i = 0; i < prog.uniform_count; ++i) {
        const gfx_uniform_ref_t& u = prog.uniforms[i];
        const float* v = block[u.slot];
        switch (u.kind) {
        case UNIFORM_VEC4: glUniform4fv(u.location, 1, v); break;
        case UNIFORM_MAT4: glUniformMatrix4fv(u.location, 1, GL_FALSE, v); break;
        case UNIFORM_MAT3X4: glUniformMatrix3x4fv(u.location, 1, GL_FALSE, v); break;
        case UNIFORM_UNIT: glUniform1i(u.location, static_cast<GLint>(v[0])); break;
        default: break;
        }
    }

    GLenum primitive = kPrimitives[g->primitive < 4 ? g->primitive : 2];
    // The alignment stored in the handle is the vertex stride, so offset / alignment is a vertex
    // number: byte 96 at stride 32 starts at vertex 3.
    uint32_t alignment = gfx_handle_alignment(g->vertex_handle);
    if (!g->index_handle) {
        if (alignment != 0) count_draw_call();
        if (alignment != 0)
            glDrawArrays(primitive, static_cast<GLint>(gfx_handle_offset(g->vertex_handle) / alignment),
                         static_cast<GLsizei>(g->draw_count));
        return;
    }
    // A zero alignment would mean a division by zero in the base vertex.
    if (alignment == 0) return;
    if (c.index_buffer != ibo) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        c.index_buffer = ibo;
    }
    count_draw_call();
    // The index offset stays in bytes, while the base vertex is added by GL to each index, so
    // geometry can sit anywhere in the buffer with its indices unchanged.
    glDrawElementsBaseVertex(primitive, static_cast<GLsizei>(g->draw_count), GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(gfx_handle_offset(g->index_handle))),
                             static_cast<GLint>(gfx_handle_offset(g->vertex_handle) / alignment));
}

// Finds the largest centred 16:9 rectangle in the window. 1920 by 1200 has ratio 0.625, so the
// height becomes 1080 with y = 60. 2560 by 1080 has ratio 0.42, so the width becomes 1920 with x =
// 320. An empty or negative window gives an empty rectangle.
gfx_rect_t gfx_letterbox(int32_t window_w, int32_t window_h) {
    if (window_w <= 0 || window_h <= 0) return {0, 0, 0, 0};
    double ratio = static_cast<double>(window_h) / window_w;
    int32_t w = window_w, h = window_h;
    if (ratio > 0.5625) h = static_cast<int32_t>(window_w * 0.5625);
    else if (ratio < 0.5625) w = static_cast<int32_t>(window_h * 1.7777778);
    return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}


// ---- Batches ----
namespace {

bool batching_on = true;

// The batched vertex stage: the model-view-clip matrix and the colour come with each vertex, so
// sprites of one material but different places and colours share a draw. It computes what the
// sprite vertex stage computes for a command without a texture transform.
const char kBatchVertex[] = R"(
in mat4 a_mat_mvc;
in vec2 a_position;
in vec4 a_color;
in vec2 a_texcoord0;
out vec4 v_color;
out vec2 v_texcoord;
void main() {
    v_color = a_color;
    v_texcoord = a_texcoord0;
    gl_Position = a_mat_mvc * vec4(a_position, 0.0, 1.0);
}
)";

// 24 floats are the 96 bytes of the batch layout, and 8192 vertices stay within the reach of
// 16-bit indices. The look-back bounds how many earlier items each draw is compared with, so
// planning time does not grow with the square of the queue.
enum { BATCH_VERTICES = 8192, BATCH_INDICES = 16384, BATCH_FLOATS = 24, BATCH_LOOK_BACK = 32 };

// One place in the frame's drawing order: a camera, a command drawn alone, or a batch whose
// commands are chained through next_member.
struct batch_item_t {
    uint16_t first, last, count;
    uint8_t camera;          // the entry is a camera
    uint8_t batchable;
    float rect[4];           // x0, y0, x1, y1 in target pixels, the members' union (batchable items)
    uint32_t base_vertex, first_index, index_count;
    // For a draw drawn alone: per unit, the texture slot and sampler kind the draws before it in
    // the sorted order left bound (0 = none this frame), which the ones moved past it may not.
    uint16_t inherited[GFX_TEXTURE_UNITS];
    uint8_t inherited_sampler[GFX_TEXTURE_UNITS];
};

// Scratch space that each plan_items call overwrites, so a plan is good only until the next one.
// The tables are not bounds-checked: the buffer may hold at most GFX_QUEUE_ENTRIES entries.
batch_item_t items[GFX_QUEUE_ENTRIES];
uint16_t next_member[GFX_QUEUE_ENTRIES];
float batch_vertices[BATCH_VERTICES * BATCH_FLOATS];
uint16_t batch_indices[BATCH_INDICES];

// Number of the batch program that replaces this one, or -1 when there is none.
int batch_program_of(uint32_t program) { return program == GFX_PROG_SPRITE ? 0 : program == GFX_PROG_COLOR ? 1 : -1; }

bool texture_valid(uint32_t slot) { return slot > 0 && slot < GFX_TEXTURE_SLOTS && backend.textures[slot].name != 0; }

// The command's vertices as the GPU would read them, or null when it cannot go into a batch.
bool batchable(const gfx_draw_cmd_t* cmd) {
    const gfx_geometry_t* g = cmd->geometry;
    if (batch_program_of(cmd->program) < 0 || cmd->uv_transform || cmd->user_count) return false;
    // A unit without a texture samples whatever an earlier draw left bound: such a draw stays where
    // it is.
    for (uint32_t unit = 0; unit < GFX_TEXTURE_UNITS; ++unit)
        if (cmd->texture[unit] && !texture_valid(cmd->texture[unit])) return false;
    // Slot 0 on a unit passes the loop above, but a sprite needs a real texture on unit 0.
    if (cmd->program == GFX_PROG_SPRITE && !texture_valid(cmd->texture[0])) return false;
    if (!g || !g->vertices || (g->layout != GFX_LAYOUT_PT && g->layout != GFX_LAYOUT_PCT)) return false;
    if (g->vertex_count == 0 || g->vertex_count > BATCH_VERTICES) return false;
    // A stale streaming handle skips the draw: drawn alone, it is skipped as before.
    if (!buffer_for(g->vertex_handle, false) || (g->index_handle && !buffer_for(g->index_handle, true))) return false;
    // fill_batch turns a strip into (draw_count - 2) * 3 indices. The minimum of 3 keeps that
    // unsigned subtraction from wrapping.
    if (g->primitive == 3) return !g->index_handle && g->draw_count >= 3 && g->draw_count <= g->vertex_count;
    if (g->primitive != 2) return false;
    if (g->index_handle) return g->indices != nullptr;
    // A leftover vertex or two would pair up with the next member's vertices in the shared index
    // list, so only whole triangles are taken.
    return g->draw_count % 3 == 0 && g->draw_count <= g->vertex_count;
}

// Compares the texture and sampler arrays over all units, because one batch is drawn with the
// first member's bindings for everyone.
bool same_material(const gfx_draw_cmd_t* a, const gfx_draw_cmd_t* b) {
    return a->program == b->program && a->blend == b->blend && a->state == b->state &&
           std::memcmp(a->texture, b->texture, sizeof a->texture) == 0 &&
           std::memcmp(a->sampler, b->sampler, sizeof a->sampler) == 0;
}

// Multiplies in the same order as gfx_backend_draw, so a command lands in the same place whether
// it is batched or drawn alone.
void command_mvc(const gfx_draw_cmd_t* cmd, const gfx_camera_block_t* cam, float* mvc) {
    float mv[16];
    mat4_mul(mv, cam ? cam->view : kIdentity, cmd->model ? cmd->model : kIdentity);
    mat4_mul(mvc, cam ? cam->projection : kIdentity, mv);
}

// A step is 4 floats for position and texture coordinate, or 8 when a colour is included;
// batchable has let only these two layouts through.
const float* vertex_at(const gfx_geometry_t* g, uint32_t i) {
    return static_cast<const float*>(g->vertices) + i * (g->layout == GFX_LAYOUT_PT ? 4 : 8);
}

// The pixels the command can touch, widened by one pixel; false when a vertex is behind the eye.
bool screen_rect(const gfx_draw_cmd_t* cmd, const gfx_camera_block_t* cam, float* rect) {
    float m[16];
    command_mvc(cmd, cam, m);
    rect[0] = rect[1] = 1e30f;
    rect[2] = rect[3] = -1e30f;
    const gfx_geometry_t* g = cmd->geometry;
    for (uint32_t i = 0; i < g->vertex_count; ++i) {
        const float* v = vertex_at(g, i);
        const float w = m[3] * v[0] + m[7] * v[1] + m[15];
        // Written as a negated test so that a NaN is refused as well.
        if (!(w > 0.0f)) return false;
        const float x = (m[0] * v[0] + m[4] * v[1] + m[12]) / w, y = (m[1] * v[0] + m[5] * v[1] + m[13]) / w;
        rect[0] = std::min(rect[0], x), rect[1] = std::min(rect[1], y);
        rect[2] = std::max(rect[2], x), rect[3] = std::max(rect[3], y);
    }
    const float half_w = float(GFX_TARGET_WIDTH) * 0.5f, half_h = float(GFX_TARGET_HEIGHT) * 0.5f;
    // Maps -1..1 to target pixels, so 0 lands on half the width. The extra pixel on each side
    // covers rounding at the edges.
    rect[0] = (rect[0] + 1.0f) * half_w - 1.0f, rect[2] = (rect[2] + 1.0f) * half_w + 1.0f;
    rect[1] = (rect[1] + 1.0f) * half_h - 1.0f, rect[3] = (rect[3] + 1.0f) * half_h + 1.0f;
    return true;
}

// Rectangles that merely touch do not overlap: with one ending at x = 10 and the other starting
// there, 10 < 10 is false.
bool overlap(const float* a, const float* b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

// Orders the entries into items: each batchable draw joins the nearest earlier item of its
// material when every item between them lies elsewhere on screen; a camera, a draw that cannot be
// batched and an overlapping draw of another material are not passed.
uint32_t plan_items(const gfx_queue_buffer_t* buffer) {
    uint32_t n = 0;
    const gfx_camera_block_t* cam = nullptr;
    uint16_t bound[GFX_TEXTURE_UNITS] = {};
    uint8_t bound_sampler[GFX_TEXTURE_UNITS] = {};
    for (uint32_t i = 0; i < buffer->count; ++i) {
        const gfx_queue_entry_t& e = buffer->entries[i];
        batch_item_t item = {uint16_t(i), uint16_t(i), 1, 0, 0, {0, 0, 0, 0}, 0, 0, 0, {}, {}};
        next_member[i] = UINT16_MAX;
        if (e.key & GFX_KEY_CAMERA_BIT) {
            cam = static_cast<const gfx_camera_cmd_t*>(e.command)->block;
            item.camera = 1;
            items[n++] = item;
            continue;
        }
        const auto* cmd = static_cast<const gfx_draw_cmd_t*>(e.command);
        // Copied before this command's own textures are noted, so it holds what the earlier draws
        // left.
        std::memcpy(item.inherited, bound, sizeof bound);
        std::memcpy(item.inherited_sampler, bound_sampler, sizeof bound_sampler);
        for (uint32_t unit = 0; unit < GFX_TEXTURE_UNITS; ++unit)
            if (texture_valid(cmd->texture[unit])) bound[unit] = cmd->texture[unit], bound_sampler[unit] = cmd->sampler[unit];
        // The order matters: screen_rect reads the vertices without checking them, and batchable
        // has made sure they exist.
        item.batchable = batching_on && batchable(cmd) && screen_rect(cmd, cam, item.rect);
        if (item.batchable) {
            for (uint32_t j = n, looked = 0; j-- > 0 && looked < BATCH_LOOK_BACK; ++looked) {
                batch_item_t& other = items[j];
                if (other.camera || !other.batchable) break;
                // The material is tested before the overlap. Joining is fine even when the
                // rectangles overlap, because members are appended at the end of the chain and
                // drawn in their queue order.
                if (same_material(static_cast<const gfx_draw_cmd_t*>(buffer->entries[other.first].command), cmd)) {
                    next_member[other.last] = uint16_t(i);
                    other.last = uint16_t(i);
                    ++other.count;
                    // The batch now covers both areas, so later draws are tested against every
                    // member through one rectangle.
                    other.rect[0] = std::min(other.rect[0], item.rect[0]), other.rect[1] = std::min(other.rect[1], item.rect[1]);
                    other.rect[2] = std::max(other.rect[2], item.rect[2]), other.rect[3] = std::max(other.rect[3], item.rect[3]);
                    // Marks the draw as taken over, so it does not become an item of its own.
                    item.count = 0;
                    break;
                }
                if (overlap(other.rect, item.rect)) break;
            }
        }
        if (item.count) items[n++] = item;
    }
    return n;
}

// Writes the batch's vertices (matrix, position, colour, texture coordinate) and its triangles;
// false when they do not fit in what is left of the frame's batch buffers.
bool fill_batch(const gfx_queue_buffer_t* buffer, batch_item_t& item, const gfx_camera_block_t* cam, uint32_t* vertices,
                uint32_t* indices) {
    uint32_t need_v = 0, need_i = 0;
    for (uint32_t k = item.first; k != UINT16_MAX; k = next_member[k]) {
        const gfx_geometry_t* g = static_cast<const gfx_draw_cmd_t*>(buffer->entries[k].command)->geometry;
        need_v += g->vertex_count;
        // A strip of 4 vertices becomes 2 triangles, thus 6 indices.
        need_i += g->primitive == 3 ? (g->draw_count - 2) * 3 : g->draw_count;
    }
    if (need_v > UINT16_MAX + 1u || need_v > BATCH_VERTICES - *vertices || need_i > BATCH_INDICES - *indices) return false;
    item.base_vertex = *vertices;
    item.first_index = *indices;
    item.index_count = need_i;
    // Counts vertices from the start of this batch. Indices are stored relative to base_vertex,
    // which the draw adds back.
    uint32_t local = 0;
    uint16_t* out_i = batch_indices + *indices;
    for (uint32_t k = item.first; k != UINT16_MAX; k = next_member[k]) {
        const auto* cmd = static_cast<const gfx_draw_cmd_t*>(buffer->entries[k].command);
        const gfx_geometry_t* g = cmd->geometry;
        float mvc[16];
        command_mvc(cmd, cam, mvc);
        for (uint32_t v = 0; v < g->vertex_count; ++v) {
            const float* src = vertex_at(g, v);
            float* dst = batch_vertices + (*vertices + local + v) * BATCH_FLOATS;
            const bool coloured = g->layout == GFX_LAYOUT_PCT;
            dst[0] = src[0], dst[1] = src[1];
            // What the sprite stage computes: the vertex colour (1 without one) times the command's.
            for (int c = 0; c < 4; ++c) dst[2 + c] = (coloured ? src[2 + c] : 1.0f) * cmd->color[c];
            // The texture coordinate follows the colour at float 6 when there is one, and
            // otherwise follows the position at float 2.
            dst[6] = src[coloured ? 6 : 2], dst[7] = src[coloured ? 7 : 3];
            std::memcpy(dst + 8, mvc, sizeof mvc);
        }
        if (g->primitive == 3) {
            // The strip's triangles in the strip's own vertex order.
            for (uint32_t t = 0; t + 2 < g->draw_count; ++t) {
                // Every second triangle swaps its first two corners so that all face the same way
                // and culling treats them alike. A strip of 5 gives 0 1 2, then 2 1 3, then 2 3 4.
                const uint32_t a = t & 1 ? t + 1 : t, b = t & 1 ? t : t + 1;
                *out_i++ = uint16_t(local + a), *out_i++ = uint16_t(local + b), *out_i++ = uint16_t(local + t + 2);
            }
        } else {
            for (uint32_t t = 0; t < g->draw_count; ++t) *out_i++ = uint16_t(local + (g->indices ? g->indices[t] : t));
        }
        local += g->vertex_count;
    }
    *vertices += need_v;
    *indices += need_i;
    return true;
}

// Creates the buffer on first use and leaves it bound, so the caller has to bring the cache up to
// date afterwards.
void upload(uint32_t& name, GLenum target, const void* data, size_t bytes) {
    if (!name) glGenBuffers(1, &name);
    glBindBuffer(target, name);
    // A new store each frame: the last frame's draws may still read the old one.
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STREAM_DRAW);
}

// Pairs the batch vertex stage with the ordinary fragment stage, so its outputs must keep the
// names and types that stage reads.
void batch_program_ready(int batch_index) {
    gfx_program_t& prog = backend.batch.programs[batch_index];
    if (prog.built) return;
    const char* fs = gfx_shader_fragment(batch_index == 0 ? GFX_PROG_SPRITE : GFX_PROG_COLOR);
    build_program(prog, kBatchVertex, static_cast<int32_t>(std::strlen(kBatchVertex)), fs, static_cast<int32_t>(std::strlen(fs)));
}

// After the ten programs, the main loop's one-a-frame building takes the two batch programs.
bool batch_program_build_next() {
    for (int i = 0; i < GFX_BATCH_PROGRAMS; ++i)
        if (!backend.batch.programs[i].built) {
            batch_program_ready(i);
            return true;
        }
    return false;
}

// Needs the batch buffers to be uploaded already. The first member stands for all in material and
// program. No camera or colour is sent, since each vertex carries its finished matrix and colour.
void draw_batch(const gfx_queue_buffer_t* buffer, const batch_item_t& item) {
    gfx_batch_state_t& b = backend.batch;
    gfx_state_cache_t& c = backend.cache;
    const auto* first = static_cast<const gfx_draw_cmd_t*>(buffer->entries[item.first].command);
    batch_program_ready(batch_program_of(first->program));
    gfx_program_t& prog = b.programs[batch_program_of(first->program)];
    if (c.vertex_buffer != b.vertex_buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, b.vertex_buffer);
        c.vertex_buffer = b.vertex_buffer;
        c.layout = kForgotten;
    }
    bind_material(first);
    if (c.program != prog.name) {
        glUseProgram(prog.name);
        c.program = prog.name;
    }
    set_layout(LAYOUT_BATCH);
    // Sampler units are the only uniforms sent here.
    for (uint32_t i = 0; i < prog.uniform_count; ++i)
        if (prog.uniforms[i].kind == UNIFORM_UNIT)
            glUniform1i(prog.uniforms[i].location, static_cast<GLint>(backend.block[prog.uniforms[i].slot][0]));
    if (c.index_buffer != b.index_buffer) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.index_buffer);
        c.index_buffer = b.index_buffer;
    }
    count_draw_call();
    backend.batched_commands += item.count;
    glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(item.index_count), GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(item.first_index * 2u)),
                             static_cast<GLint>(item.base_vertex));
}

// Draws the buffer's entries in order, batches where they formed.
void draw_entries(const gfx_queue_buffer_t* buffer) {
    const uint32_t n = plan_items(buffer);
    // The filling pass follows the cameras with its own variable, as backend.camera changes only
    // in the drawing pass.
    const gfx_camera_block_t* cam = nullptr;
    uint32_t vertices = 0, indices = 0;
    for (uint32_t i = 0; i < n; ++i) {
        batch_item_t& item = items[i];
        if (item.camera) cam = static_cast<const gfx_camera_cmd_t*>(buffer->entries[item.first].command)->block;
        // A batch that does not fit is drawn command by command.
        else if (item.count > 1 && !fill_batch(buffer, item, cam, &vertices, &indices)) item.batchable = 0;
    }
    if (vertices) {
        upload(backend.batch.vertex_buffer, GL_ARRAY_BUFFER, batch_vertices, size_t(vertices) * BATCH_FLOATS * sizeof(float));
        upload(backend.batch.index_buffer, GL_ELEMENT_ARRAY_BUFFER, batch_indices, size_t(indices) * sizeof(uint16_t));
        // upload has bound both buffers directly, so the cache takes their names. The layout is
        // forgotten because the attribute pointers still refer to the former buffer.
        backend.cache.vertex_buffer = backend.batch.vertex_buffer;
        backend.cache.layout = kForgotten;
        backend.cache.index_buffer = backend.batch.index_buffer;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const batch_item_t& item = items[i];
        if (item.camera) {
            backend.camera = static_cast<const gfx_camera_cmd_t*>(buffer->entries[item.first].command)->block;
        } else if (item.count > 1 && item.batchable) {
            draw_batch(buffer, item);
        } else if (item.count > 1) {
            // The batch did not fit, so its members are drawn one by one in chain order, at the
            // place the batch would have had.
            for (uint32_t k = item.first; k != UINT16_MAX; k = next_member[k])
                gfx_backend_draw(static_cast<const gfx_draw_cmd_t*>(buffer->entries[k].command));
        } else {
            const auto* cmd = static_cast<const gfx_draw_cmd_t*>(buffer->entries[item.first].command);
            // Restores textures that the sorted order would have left bound. Take A with texture
            // 5, B with 7, A again with 5, then C with none: the second A joins the first, so B
            // comes last and unit 0 holds 7. C should still sample 5, which is bound here.
            if (!item.batchable) {
                gfx_draw_cmd_t inherit = {};
                for (uint32_t unit = 0; unit < GFX_TEXTURE_UNITS; ++unit)
                    if (!texture_valid(cmd->texture[unit]))
                        inherit.texture[unit] = item.inherited[unit], inherit.sampler[unit] = item.inherited_sampler[unit];
                // Blend and state are copied from the cache so that this call changes texture
                // bindings alone.
                inherit.blend = uint32_t(backend.cache.blend);
                inherit.state = uint8_t(backend.cache.state);
                bind_material(&inherit);
            }
            gfx_backend_draw(cmd);
        }
    }
}

}  // namespace

// Read while a frame is planned, so it takes effect with the next executed buffer. When off, each
// command is drawn alone.
void gfx_backend_set_batching(bool on) { batching_on = on; }

// A new frame: the buffers the ticks wrote are unmapped and drawn from; the other streaming pair
// takes the next ticks.
static void next_frame() {
    gfx_buffer_pair_unmap(GFX_PAIR_STATIC);
    gfx_buffer_pair_unmap(GFX_PAIR_STREAM_A + backend.stream_current);
    backend.stream_draw = backend.stream_current;
    ++backend.frame_counter;
    backend.stream_current = backend.frame_counter % 2;
}

// Moves on a frame without drawing, so streaming data ages as usual. With keep set nothing
// changes, and the last data can be drawn again.
void gfx_backend_skip(bool keep) {
    if (!keep) next_frame();
}

// Renders the scene at fixed size into framebuffer 1, then scales it into the window. With keep
// set the frame counter and streaming pairs stay as they are, so the same commands can be drawn
// again with their handles still valid. A null buffer just clears and shows the empty target.
void gfx_backend_execute(const gfx_queue_buffer_t* buffer, bool keep) {
    if (null_mode) {
        gfx_backend_skip(keep);
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    // Forgets everything, then records the few values that the calls above have just set. These
    // two must agree: a cached value that GL does not have would suppress a needed call.
    cache_forget();
    backend.cache.active_unit = 0;
    backend.cache.blend = GFX_BLEND_OFF;
    backend.cache.state = 0;
    // Draws that come before the first camera entry use identity matrices.
    backend.camera = nullptr;

    gfx_framebuffer_t& window = backend.framebuffers[0];
    window.width = backend.window_width;
    window.height = backend.window_height;
    gfx_framebuffer_bind(0);
    glViewport(0, 0, static_cast<GLsizei>(window.width), static_cast<GLsizei>(window.height));
    // The whole window is cleared to black first, as the scaled picture may leave bars at the
    // sides or at top and bottom.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    gfx_framebuffer_bind(1);
    const float* clear = gfx_clear_color();
    glEnable(GL_DEPTH_TEST);
    glClearDepth(1.0);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Brings GL back in line with the cached state of 0, in which depth testing is off.
    glDisable(GL_DEPTH_TEST);

    // Has to run before the draws: it unmaps the buffers they read and moves the counter so that
    // their handles are accepted.
    if (!keep) next_frame();

    backend.draw_calls = 0;
    backend.batched_commands = 0;
    if (buffer) draw_entries(buffer);

    const gfx_framebuffer_t& target = backend.framebuffers[1];
    gfx_rect_t r = gfx_letterbox(static_cast<int32_t>(window.width), static_cast<int32_t>(window.height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.name);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, GFX_TARGET_WIDTH, GFX_TARGET_HEIGHT, r.x, r.y, r.x + r.w, r.y + r.h,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The blit bound framebuffers without going through gfx_framebuffer_bind, so its cached name
    // is dropped.
    backend.cache.framebuffer = kForgotten;
}
