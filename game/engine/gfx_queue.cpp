/*
 * Collects draw and camera commands in one of two fixed buffers and orders them for the GL
 * backend. Commands, matrices and camera blocks are carved from the current buffer's memory by
 * advancing a cursor, and a separate entry table pairs each command with its sort key. The order
 * of calls is gfx_queue_reset, then cameras and drawables, then gfx_queue_submit or
 * gfx_queue_sort_flip, which sort the entries. Pointers handed out are good only until their
 * buffer is emptied, and a request that does not fit is counted in dropped and left out.
 */
#include "engine/gfx_queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gfx_backend.h"
#include "platform/sys.h"

namespace {

alignas(64) uint8_t command_memory[2][GFX_QUEUE_MEMORY];
// Bound to its memory from the start, so a tick queued before the video start-up is still safe.
gfx_queue_t queue = {{{command_memory[0], 0, 0, 0, 0, 0, {}}, {command_memory[1], 0, 0, 0, 0, 0, {}}}, 0, {0, 0, 0, 1}};

// User parameters each program reads.
const int32_t kProgramUserCounts[GFX_PROGRAM_COUNT] = {2, 0, 0, 1, 1, 0, 1, 2, 2, 2};

// One turn is 65536 units, so this is 2 pi / 65536; 16384 units give a quarter turn, about 1.5708.
const float kAngleToRadians = 9.58738e-5f;

void buffer_empty(gfx_queue_buffer_t* b) {
    b->cursor = 0;
    b->requested = 0;
    b->alloc_count = 0;
    b->count = 0;
    b->dropped = 0;
}

void mat_translate(float* m, float x, float y, float z) {
    gfx_matrix_identity(m);
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

}  // namespace

gfx_queue_t* gfx_queue() { return &queue; }
gfx_queue_buffer_t* gfx_queue_current() { return &queue.buffers[queue.index]; }

// Discards anything queued before it: both buffers are rewound and the first becomes current.
void gfx_queue_init() {
    for (int i = 0; i < 2; ++i) {
        queue.buffers[i].memory = command_memory[i];
        buffer_empty(&queue.buffers[i]);
    }
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    gfx_set_clear_color(black);
    queue.index = 0;
}

void gfx_video_init() {
    sys_window_create();
    gfx_backend_init();
    gfx_queue_init();
}

void gfx_backend_resize(int width, int height) {
    gfx_set_window_size(width > 0 ? static_cast<uint32_t>(width) : 0, height > 0 ? static_cast<uint32_t>(height) : 0);
}

void gfx_queue_reset() {
    buffer_empty(gfx_queue_current());
    gfx_stream_reset();
}

void* gfx_queue_alloc(uint32_t size) {
    gfx_queue_buffer_t* b = gfx_queue_current();
    uint32_t rounded = (size + GFX_QUEUE_ALIGN - 1) / GFX_QUEUE_ALIGN * GFX_QUEUE_ALIGN;
    // The first test catches a size so near 2^32 that rounding wraps. Comparing with the space
    // left, rather than adding to the cursor, cannot wrap because the cursor does not pass
    // GFX_QUEUE_MEMORY.
    if (rounded < size || rounded > GFX_QUEUE_MEMORY - b->cursor) {
        ++b->dropped;
        return nullptr;
    }
    void* p = b->memory + b->cursor;
    b->cursor += rounded;
    b->requested += size;
    ++b->alloc_count;
    return p;
}

bool gfx_queue_push(uint32_t key, const void* command) {
    gfx_queue_buffer_t* b = gfx_queue_current();
    if (b->count >= GFX_QUEUE_ENTRIES) {
        ++b->dropped;
        return false;
    }
    b->entries[b->count++] = {key, command};
    return true;
}

bool gfx_queue_compare(const gfx_queue_entry_t& a, const gfx_queue_entry_t& b) { return a.key > b.key; }

// Largest key first; equal keys keep the order they were queued in (a stable LSD radix sort, one
// byte of the key per pass; a pass whose byte is the same in every entry is skipped).
void gfx_queue_sort(gfx_queue_buffer_t* buffer) {
    const uint32_t n = buffer->count;
    if (n < 2) return;
    uint32_t counts[4][256] = {};
    gfx_queue_entry_t* from = buffer->entries;
    // One walk counts all four key bytes; the counts hold for every pass because sorting moves
    // entries without changing their keys.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = from[i].key;
        ++counts[0][k & 255u];
        ++counts[1][(k >> 8) & 255u];
        ++counts[2][(k >> 16) & 255u];
        ++counts[3][k >> 24];
    }
    gfx_queue_entry_t spare[GFX_QUEUE_ENTRIES];
    gfx_queue_entry_t* to = spare;
    for (uint32_t pass = 0; pass < 4; ++pass) {
        uint32_t* c = counts[pass];
        const uint32_t shift = pass * 8;
        if (c[(from[0].key >> shift) & 255u] == n) continue;
        // Descending: the largest byte value takes the first places.
        uint32_t place = 0;
        // Turns counts into starting places: with two entries of byte 3 and one of byte 1, byte 3
        // starts at 0 and byte 1 at 2.
        for (int32_t v = 255; v >= 0; --v) {
            const uint32_t count = c[v];
            c[v] = place;
            place += count;
        }
        // Walking forward puts entries with the same byte down in their present order, which
        // preserves the result of the earlier passes.
        for (uint32_t i = 0; i < n; ++i) to[c[(from[i].key >> shift) & 255u]++] = from[i];
        std::swap(from, to);
    }
    // After an odd number of passes that were not skipped, the sorted entries lie in spare, which
    // is gone on return.
    if (from != buffer->entries) std::memcpy(buffer->entries, from, n * sizeof *from);
}

// Returns the buffer just filled and makes the other one current without emptying it, so
// gfx_queue_reset has to come before the next commands. gfx_queue_submit does not switch buffers.
const gfx_queue_buffer_t* gfx_queue_sort_flip() {
    gfx_queue_buffer_t* b = gfx_queue_current();
    gfx_queue_sort(b);
    queue.index ^= 1u;
    return b;
}

void gfx_queue_submit(bool keep, bool draw) {
    gfx_queue_buffer_t* b = gfx_queue_current();
    gfx_queue_sort(b);
    if (draw) gfx_backend_execute(b, keep);
    else gfx_backend_skip(keep);
}

void gfx_set_clear_color(const float rgba[4]) { std::memcpy(queue.clear_color, rgba, sizeof queue.clear_color); }
const float* gfx_clear_color() { return queue.clear_color; }

// Bits 23 to 31 hold the inverted group, bits 6 to 21 the inverted depth, and the low six bits
// come from the material's address; bit 22 stays 0. Inverting makes small numbers come first in
// the largest-first sort: leaving out the low bits, group 0 gives 0xFFBFFFC0 at depth 0 and
// 0xFFBFFF80 at depth 1, while group 1 at depth 0 gives 0xFF3FFFC0. Groups wrap at 512.
uint32_t gfx_draw_key(gfx_layer_t layer, const void* material) {
    uint32_t group = (~layer.group) & 0x1FFu;
    uint32_t depth = (~static_cast<uint32_t>(layer.depth)) & 0xFFFFu;
    uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(material)) & 0x3Fu;
    return group << 23 | depth << 6 | low;
}

// The group sits where gfx_draw_key puts it. To sort ahead of its group's draws,
// GFX_CAMERA_KEY_BITS must be above 0x3FFFFF, the most a draw key holds below its group.
uint32_t gfx_camera_key(uint32_t group) { return ((~group) & 0x1FFu) << 23 | GFX_CAMERA_KEY_BITS; }

void gfx_drawable_init(gfx_drawable_t* d) {
    std::memset(d, 0, sizeof *d);
    d->uv_scale[0] = 1.0f;
    d->uv_scale[1] = 1.0f;
    for (float& c : d->color) c = 1.0f;
}

void gfx_drawable_set_blend(gfx_drawable_t* d, int32_t mode) { d->blend = mode; }

void gfx_drawable_set_sampler(gfx_drawable_t* d, int unit, int32_t kind) {
    if (unit >= 0 && unit < 2) d->sampler[unit] = kind;
}

int32_t gfx_program_user_count(int32_t program) {
    return program >= 0 && program < GFX_PROGRAM_COUNT ? kProgramUserCounts[program] : 0;
}

// Sets the parameter count along with the program, since gfx_drawable_submit goes by user_count
// and does not look the program up. A program out of range gets 0.
void gfx_drawable_set_shader(gfx_drawable_t* d, int32_t program) {
    d->program = program;
    d->user_count = static_cast<uint8_t>(gfx_program_user_count(program));
}

void gfx_drawable_set_uv_offset(gfx_drawable_t* d, int16_t x, int16_t y) {
    d->uv_offset[0] = x;
    d->uv_offset[1] = y;
}

void gfx_drawable_set_uv_scale(gfx_drawable_t* d, float x, float y) {
    d->uv_scale[0] = x;
    d->uv_scale[1] = y;
}

void gfx_user_param_set(float* v, float x, float y, float z, float w) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
}

void gfx_layer_clear(gfx_layer_t* layer) {
    layer->group = 0;
    layer->depth = 0;
}

// Copies the material's settings, so the drawable may change afterwards, but keeps the geometry
// and model pointers as given; what they point to must stay valid until the frame is drawn. Null
// means nothing was queued: the geometry is missing or empty, or the entries or memory ran out.
const gfx_draw_cmd_t* gfx_drawable_submit(const gfx_geometry_t* geometry, const float* model,
                                          const gfx_drawable_t* m, gfx_layer_t layer) {
    if (!geometry || geometry->draw_count == 0) return nullptr;
    gfx_queue_buffer_t* b = gfx_queue_current();
    // Checked before any memory is taken, so a full entry table costs no command space and the
    // push at the end cannot fail.
    if (b->count >= GFX_QUEUE_ENTRIES) {
        ++b->dropped;
        return nullptr;
    }
    auto* cmd = static_cast<gfx_draw_cmd_t*>(gfx_queue_alloc(sizeof(gfx_draw_cmd_t)));
    if (!cmd) return nullptr;
    std::memset(cmd, 0, sizeof *cmd);
    cmd->geometry = geometry;
    uint32_t textures = m->texture_count < 2 ? m->texture_count : 2;
    for (uint32_t u = 0; u < textures; ++u) {
        cmd->texture[u] = static_cast<uint16_t>(m->texture[u]);
        cmd->sampler[u] = static_cast<uint8_t>(m->sampler[u]);
    }
    cmd->program = static_cast<uint8_t>(m->program);
    cmd->blend = static_cast<uint32_t>(m->blend);
    std::memcpy(cmd->color, m->color, sizeof cmd->color);
    cmd->model = model;
    cmd->state = m->state;

    if (m->uv_scale[0] != 1.0f || m->uv_scale[1] != 1.0f || m->uv_offset[0] != 0 || m->uv_offset[1] != 0 ||
        m->uv_rotation != 0) {
        auto* t = static_cast<float*>(gfx_queue_alloc(12 * sizeof(float)));
        if (!t) return nullptr;
        float angle = static_cast<float>(m->uv_rotation) * kAngleToRadians;
        float s = std::sin(angle), c = std::cos(angle);
        // Offsets are fractions of the repeat period: 2^16 per period, and mirrored repeat's
        // period is two texture widths.
        float unit = m->sampler[0] == 3 ? 1.0f / 32768.0f : 1.0f / 65536.0f;
        // The unsigned cast wraps negative offsets: -16384 becomes 49152, which is 0.75 of a
        // period, the same place as -0.25 in a repeating texture.
        float ox = static_cast<float>(static_cast<uint16_t>(m->uv_offset[0])) * unit;
        float oy = static_cast<float>(static_cast<uint16_t>(m->uv_offset[1])) * unit;
        const float columns[12] = {m->uv_scale[0] * c, s, 0, 0, -s, m->uv_scale[1] * c, 0, 0, ox, oy, 0, 0};
        std::memcpy(t, columns, sizeof columns);
        cmd->uv_transform = t;
    }
    uint32_t n = m->user_count < 2 ? m->user_count : 2;
    if (n > 0) {
        auto* u = static_cast<float*>(gfx_queue_alloc(16 * n));
        if (!u) return nullptr;
        std::memcpy(u, m->user, 16 * n);
        cmd->user = u;
        cmd->user_count = static_cast<uint8_t>(n);
    }
    gfx_queue_push(gfx_draw_key(layer, m), cmd);
    return cmd;
}

void gfx_matrix_identity(float* out) {
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

// Column-major product b * a, so a acts on a vector first. The result is built in r because out
// may be one of the inputs, as in gfx_matrix_compose.
void gfx_matrix_mul(float* out, const float* a, const float* b) {
    float r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += b[k * 4 + row] * a[col * 4 + k];
            r[col * 4 + row] = s;
        }
    std::memcpy(out, r, sizeof r);
}

// Angles are in radians. Applied to a column vector, the turn by c about z acts first, then a
// about x, then b about y.
void gfx_matrix_rotation(float* out, float a, float b, float c) {
    float rx[16], ry[16], rz[16], t[16];
    gfx_matrix_identity(rx);
    gfx_matrix_identity(ry);
    gfx_matrix_identity(rz);
    float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c), cc = std::cos(c);
    rx[5] = ca; rx[6] = sa; rx[9] = -sa; rx[10] = ca;
    ry[0] = cb; ry[2] = -sb; ry[8] = sb; ry[10] = cb;
    rz[0] = cc; rz[1] = sc; rz[4] = -sc; rz[5] = cc;
    gfx_matrix_mul(t, rz, rx);   // Rx * Rz
    gfx_matrix_mul(out, t, ry);  // Ry * Rx * Rz
}

float* gfx_matrix_compose(const float angles[3], const float scale[3], const float anchor[3], const float position[3]) {
    auto* m = static_cast<float*>(gfx_queue_alloc(16 * sizeof(float)));
    if (!m) return nullptr;
    if (angles[0] == 0.0f && angles[1] == 0.0f && angles[2] == 0.0f) {
        // Most sprites are not turned: the product is then a scale and a translation, written at
        // once with the products and sums the full chain below makes of them (it differs at most
        // in the sign of a zero).
        std::memset(m, 0, 16 * sizeof(float));
        m[0] = scale[0];
        m[5] = scale[1];
        m[10] = scale[2];
        // The anchor point lands on position: with scale 2, anchor 10 and position 100 the offset
        // is 80, and a vertex at 10 goes to 2 * 10 + 80 = 100.
        for (int i = 0; i < 3; ++i) m[12 + i] = scale[i] * -anchor[i] + position[i];
        m[15] = 1.0f;
        return m;
    }
    float t_anchor[16], s[16], r[16], t_pos[16], tmp[16];
    mat_translate(t_anchor, -anchor[0], -anchor[1], -anchor[2]);
    gfx_matrix_identity(s);
    s[0] = scale[0];
    s[5] = scale[1];
    s[10] = scale[2];
    gfx_matrix_rotation(r, angles[0], angles[1], angles[2]);
    mat_translate(t_pos, position[0], position[1], position[2]);
    gfx_matrix_mul(tmp, t_anchor, s);  // S * T(-anchor)
    gfx_matrix_mul(tmp, tmp, r);       // R * S * T(-anchor)
    gfx_matrix_mul(m, tmp, t_pos);     // T(position) * R * S * T(-anchor)
    return m;
}

void gfx_camera_set_position(gfx_camera_t* cam, float x, float y, float z) {
    cam->position[0] = x;
    cam->position[1] = y;
    cam->position[2] = z;
}

void gfx_camera_set_fov(gfx_camera_t* cam, float value) { cam->fov = value; }

void gfx_camera_init_ui(gfx_camera_t* cam, uint32_t group) {
    std::memset(cam, 0, sizeof *cam);
    cam->axes[0] = cam->axes[4] = cam->axes[8] = 1.0f;
    cam->fov = 1.0f;
    cam->near_plane = -1000.0f;
    cam->far_plane = 1000.0f;
    cam->kind = GFX_PROJ_ORTHO_BOX;
    cam->viewport = {0, 1920, 0, 1080};
    cam->sort_group = group;
}

// The viewport must have a non-zero width and height, and the near and far planes must differ,
// since the terms below divide by them.
void gfx_camera_projection(gfx_camera_block_t* block, const gfx_camera_t* cam) {
    float* p = block->projection;
    const gfx_viewport_t& v = cam->viewport;
    float width = static_cast<float>(v.right) - static_cast<float>(v.left);
    float height = static_cast<float>(v.top) - static_cast<float>(v.bottom);
    float aspect = width / height;
    float n = cam->near_plane, f = cam->far_plane;
    switch (cam->kind) {
    // Here fov is a plain scale: 0.01 at 16:9 shows x from -100 to 100 and y from -56.25 to 56.25.
    case GFX_PROJ_SCALED_ORTHO:
        std::memset(p, 0, 16 * sizeof(float));
        p[0] = cam->fov;
        p[5] = cam->fov * aspect;
        p[10] = -2.0f / (f - n);
        p[14] = -(f + n) / (f - n);
        p[15] = 1.0f;
        break;
    case GFX_PROJ_PERSPECTIVE: {
        std::memset(p, 0, 16 * sizeof(float));
        // Here fov is the horizontal angle in radians: a quarter turn gives k = 1, and y is scaled
        // by the aspect, about 1.78 at 16:9.
        float k = 1.0f / std::tan(cam->fov / 2.0f);
        p[0] = k;
        p[5] = k * aspect;
        p[10] = -(f + n) / (f - n);
        p[11] = -1.0f;
        p[14] = -2.0f * f * n / (f - n);
        break;
    }
    // Maps the viewport's edges to -1 and 1: for 0 to 1920, x = 960 gives 960 * 2 / 1920 - 1 = 0.
    case GFX_PROJ_ORTHO_BOX:
        std::memset(p, 0, 16 * sizeof(float));
        p[0] = 2.0f / width;
        p[5] = 2.0f / height;
        p[10] = -2.0f / (f - n);
        p[12] = -(static_cast<float>(v.right) + static_cast<float>(v.left)) / width;
        p[13] = -(static_cast<float>(v.top) + static_cast<float>(v.bottom)) / height;
        p[14] = -(f + n) / (f - n);
        p[15] = 1.0f;
        break;
    default:
        break;
    }
}

// Works from the camera's values at the time of the call, so cam may change afterwards. Null means
// the camera was not queued.
const gfx_camera_block_t* gfx_camera_submit(const gfx_camera_t* cam) {
    gfx_queue_buffer_t* b = gfx_queue_current();
    if (b->count >= GFX_QUEUE_ENTRIES) {
        ++b->dropped;
        return nullptr;
    }
    auto* cmd = static_cast<gfx_camera_cmd_t*>(gfx_queue_alloc(sizeof(gfx_camera_cmd_t)));
    auto* block = static_cast<gfx_camera_block_t*>(gfx_queue_alloc(sizeof(gfx_camera_block_t)));
    if (!cmd || !block) return nullptr;
    const gfx_viewport_t& v = cam->viewport;
    block->viewport[0] = v.left;
    block->viewport[1] = v.bottom;
    block->viewport[2] = v.right;
    block->viewport[3] = v.top;
    float* view = block->view;
    gfx_matrix_identity(view);
    const float* a = cam->axes;
    const float* pos = cam->position;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) view[col * 4 + row] = a[col * 3 + row];
    for (int i = 0; i < 3; ++i)
        view[12 + i] = -(a[i * 3 + 0] * pos[0] + a[i * 3 + 1] * pos[1] + a[i * 3 + 2] * pos[2]);
    gfx_camera_projection(block, cam);
    cmd->block = block;
    gfx_queue_push(gfx_camera_key(cam->sort_group), cmd);
    return block;
}
