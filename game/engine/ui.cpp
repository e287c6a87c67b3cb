#include "engine/ui.h"

#include <cstring>

#include "engine/gfx_backend.h"

namespace {

ui_frame_t frame;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const gfx_layer_t kFadeLayer = {15, 4095};

// The curtains: two bars, their inner edges at 960 - x and 960 + x (written each drawn tick).
float curtain_vertices[8][4] = {
    {0, 1080, 0, 0}, {0, 0, 0, 0},       {960, 0, 0, 0},    {960, 1080, 0, 0},
    {960, 1080, 0, 0}, {960, 0, 0, 0},   {1920, 0, 0, 0},   {1920, 1080, 0, 0},
};
const uint16_t kCurtainIndices[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};

int32_t fade_length(uint32_t type) { return type < 8 ? UI_FADE_SHORT_TICKS : UI_FADE_LONG_TICKS; }

// Geometry in command memory whose vertices (and indices) go to the streaming buffers.
gfx_geometry_t* stream_geometry(const float* vertices, uint32_t vertex_count, const uint16_t* indices,
                                uint32_t index_count, uint32_t primitive) {
    auto* g = static_cast<gfx_geometry_t*>(gfx_queue_alloc(sizeof(gfx_geometry_t)));
    if (!g) return nullptr;
    std::memset(g, 0, sizeof *g);
    g->layout = GFX_LAYOUT_PT;
    g->vertex_count = vertex_count;
    g->primitive = primitive;
    g->vertex_handle = gfx_stream_vertex_alloc(vertex_count, GFX_LAYOUT_PT, vertices);
    if (indices) {
        g->index_handle = gfx_stream_index_alloc(index_count, indices);
        g->draw_count = index_count;
    } else {
        g->draw_count = vertex_count;
    }
    return g;
}

void queue_quad(float x0, float y0, float x1, float y1, const gfx_drawable_t* material, gfx_layer_t layer) {
    const float v[16] = {x0, y0, 0, 0, x1, y0, 0, 0, x0, y1, 0, 0, x1, y1, 0, 0};
    gfx_geometry_t* g = stream_geometry(v, 4, nullptr, 0, 3);
    if (g) gfx_drawable_submit(g, kIdentity, material, layer);
}

void draw_curtains(float f) {
    float x = 960.0f * f;
    curtain_vertices[2][0] = curtain_vertices[3][0] = 960.0f - x;
    curtain_vertices[4][0] = curtain_vertices[5][0] = 960.0f + x;
    gfx_geometry_t* g = stream_geometry(&curtain_vertices[0][0], 8, kCurtainIndices, 12, 2);
    if (!g) return;
    gfx_drawable_t m;
    gfx_drawable_init(&m);
    gfx_drawable_set_shader(&m, GFX_PROG_COLOR);
    gfx_drawable_set_blend(&m, GFX_BLEND_OFF);
    std::memcpy(m.color, kBlack, sizeof m.color);
    gfx_drawable_submit(g, kIdentity, &m, kFadeLayer);
}

void draw_white(float f) {
    const float c[4] = {1.0f, 1.0f, 1.0f, 1.0f - f};
    gfx_draw_rect(0, 0, 1920, 1080, c, 0xFFFF);
}

void draw_iris(float f) {
    gfx_drawable_t m;
    gfx_drawable_init(&m);
    gfx_drawable_set_shader(&m, GFX_PROG_CIRCLE_MASK);
    gfx_drawable_set_blend(&m, GFX_BLEND_ALPHA);
    std::memcpy(m.color, kBlack, sizeof m.color);
    gfx_user_param_set(m.user[0], 960.0f, 540.0f, 960.0f * f, 1.0f);
    gfx_user_param_set(m.user[1], 1.0f, 0.0f, 0.0f, 0.0f);
    m.user_count = 2;
    m.texture[0] = 1;
    m.texture_count = 1;
    queue_quad(0, 0, 1920, 1080, &m, kFadeLayer);
}

// What a running fade draws, by type (the fraction f runs 1 to 0 for a fade-out, 0 to 1 for a fade-in).
using fade_draw_fn = void (*)(float f);
const fade_draw_fn kFadeDraw[12] = {
    nullptr, nullptr, draw_curtains, draw_curtains, draw_white, draw_white,
    draw_iris, draw_iris, draw_white, draw_white, draw_iris, draw_iris,
};

}  // namespace

ui_frame_t* ui_frame() { return &frame; }

void gfx_draw_rect(float x0, float y0, float x1, float y1, const float color[4], uint16_t layer) {
    gfx_drawable_t m;
    gfx_drawable_init(&m);
    gfx_drawable_set_shader(&m, GFX_PROG_COLOR);
    gfx_drawable_set_blend(&m, GFX_BLEND_ALPHA);
    std::memcpy(m.color, color, sizeof m.color);
    queue_quad(x0, y0, x1, y1, &m, gfx_layer_t{uint32_t(layer >> 12), uint16_t(layer & 0xFFF)});
}

void ui_fade_start(uint32_t type) {
    ui_fade_t& f = frame.fade;
    f.type = type;
    f.running = 1;
    f.total = f.remaining = fade_length(type);
    if (type & 1) std::memcpy(f.color, (type == UI_FADE_WHITE_OUT || type == UI_FADE_WHITE_SLOW_OUT) ? kWhite : kBlack,
                              sizeof f.color);
}

void ui_fade_reverse() {
    ui_fade_t& f = frame.fade;
    if (f.type == 0) return;
    if (f.type & 1) {
        f.type -= 1;
        f.running = 1;
        f.total = f.remaining = fade_length(f.type);
    } else {
        ui_fade_clear();
    }
}

void ui_fade_clear() {
    frame.fade.type = 0;
    frame.fade.running = 0;
}

uint8_t ui_fade_busy() { return frame.fade.running; }

void ui_fade_draw() {
    ui_fade_t& f = frame.fade;
    if (!f.running) {
        if (f.type & 1) gfx_draw_rect(0, 0, 1920, 1080, f.color, 0xFFFF);
        return;
    }
    int32_t c = (f.type & 1) ? f.remaining : f.total - f.remaining;
    float fraction = f.total > 0 ? float(c) / float(f.total) : 0.0f;
    if (f.type < 12 && kFadeDraw[f.type]) kFadeDraw[f.type](fraction);
    if (--f.remaining < 0) f.running = 0;
}
