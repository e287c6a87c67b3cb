/*
 * Keeps one static record of cameras, background, fade and interface layer, and turns it into
 * queued sprites and rectangles each tick. ui_init has to place the shared unit quad first, since
 * rectangles are dropped without it. ui_draw_pass updates the background and the menus, feeds
 * input to the popup or else the layer, and then settles what that input did to the popup. The
 * fade functions only change the fade's record; ui_fade_draw draws it and counts it down, so it
 * belongs once in each tick.
 */
#include "engine/ui.h"

#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/spr_set.h"
#include "engine/tex.h"

namespace {

ui_frame_t frame;

const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// The same place as layer word 0xFFFF, which the white fade and the held colour use, so every fade
// sorts alike.
const gfx_layer_t kFadeLayer = {15, 4095};

// One unit quad in the static buffers, shared by every rectangle: a rectangle is the quad scaled
// and moved by its model matrix, so drawing in a tick writes no vertex data. It is placed by
// ui_init, with the other static ranges of the start-up, never later.
gfx_geometry_t unit_quad;

void place_unit_quad() {
    const float v[16] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
    unit_quad = gfx_geometry_t{};
    unit_quad.vertex_handle = gfx_static_vertex_alloc(4, GFX_LAYOUT_PT, v);
    unit_quad.vertex_count = unit_quad.draw_count = 4;
    unit_quad.primitive = 3;
    unit_quad.layout = GFX_LAYOUT_PT;
}

int32_t fade_length(uint32_t type) { return type < 8 ? UI_FADE_SHORT_TICKS : UI_FADE_LONG_TICKS; }

void queue_quad(float x0, float y0, float x1, float y1, const gfx_drawable_t* material, gfx_layer_t layer) {
    if (!unit_quad.vertex_handle) return;  // before ui_init, or the static buffers are full
    auto* model = static_cast<float*>(gfx_queue_alloc(16 * sizeof(float)));
    if (!model) return;
    // Scales the unit quad by the rectangle's size and moves it to (x0, y0), so corner (1, 1)
    // lands on (x1, y1). The matrix is copied into queue memory because the submission takes a
    // pointer and this local array ends with the call.
    const float m[16] = {x1 - x0, 0, 0, 0, 0, y1 - y0, 0, 0, 0, 0, 1, 0, x0, y0, 0, 1};
    std::memcpy(model, m, sizeof m);
    gfx_drawable_submit(&unit_quad, model, material, layer);
}

// The curtains: two black bars whose inner edges are at 960 - x and 960 + x.
void draw_curtains(float f) {
    // At f = 0.5, x is 480 and the bars cover 0 to 480 and 1440 to 1920; at f = 0 they meet at
    // 960.
    float x = 960.0f * f;
    gfx_drawable_t m;
    gfx_drawable_init(&m);
    gfx_drawable_set_shader(&m, GFX_PROG_COLOR);
    gfx_drawable_set_blend(&m, GFX_BLEND_OFF);
    std::memcpy(m.color, kBlack, sizeof m.color);
    if (x >= 960.0f) return;  // fully open: both bars have no width
    queue_quad(0, 0, 960.0f - x, 1080, &m, kFadeLayer);
    queue_quad(960.0f + x, 0, 1920, 1080, &m, kFadeLayer);
}

void draw_white(float f) {
    // Opacity runs against the fraction: a fade-out takes f from 1 to 0 and so ends fully white.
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
// Indexed by fade type. An in type and its out type share a function because only the direction of
// f differs; types 0 and 1 draw nothing while they run.
const fade_draw_fn kFadeDraw[12] = {
    nullptr, nullptr, draw_curtains, draw_curtains, draw_white, draw_white,
    draw_iris, draw_iris, draw_white, draw_white, draw_iris, draw_iris,
};

enum { LANGUAGE_BG_LOGO_2 = 9 };
const float kDim[4] = {0.0f, 0.2f, 0.5f, 0.7f};

// Without a game record every pass counts as drawn; otherwise sprites are still updated on the
// other passes, with the draw argument 0.
bool drawing() { return !game || game->tick_pass == GAME_TICK_DRAWN; }

sprite_t* texture_sprite(sprite_t* s, const char* path, uint16_t layer, int32_t sampler) {
    spr_init_texture(s, gfx_texture_load_cached(path), "");
    spr_set_size(s, 1920, 1080);
    spr_set_anchor(s, 0.5f, 0.5f);
    spr_set_position(s, 960, 540);
    spr_set_layer(s, layer);
    gfx_drawable_set_sampler(spr_get_drawable(s), 0, sampler);
    return s;
}

// The ring's angle lives in the sprite's owner words, its band in the first float.
struct ring_state_t {
    float band;
    uint16_t angle;
};

static_assert(sizeof(ring_state_t) <= sizeof(sprite_t::owner), "the ring's state lives in the owner bytes");

// The popup over the interface layer: the dimming rectangle, its items, sprites and hints.
void popup_pass(ui_menu_t* popup, int32_t draw) {
    popup->fresh = 0;
    gfx_draw_rect(0, 0, 1920, 1080, kDim, 0xF000);
    ui_menu_refresh_items(popup);
    ui_menu_update_sprites(popup, draw);
    ui_hints_update(popup);
}

}  // namespace

ui_frame_t* ui_frame() { return &frame; }
ui_menu_t* ui_layer() { return &frame.layer; }

void ui_init() {
    gfx_camera_init_ui(&frame.cameras[0], 0);
    gfx_camera_init_ui(&frame.cameras[1], 14);
    place_unit_quad();  // the backend's static buffers are new at every start-up
}

void ui_sets_load() { spr_set_load(UI_SET_MENU, UI_SET_MENU_FOLDER, UI_SET_MENU_FILE); }

bool ui_is_open() { return frame.layer.active || frame.layer.child; }

void ui_background_set(uint32_t type) {
    ui_background_t& bg = frame.background;
    // Asking for the current type again keeps the sprites, so the scrolling goes on without a
    // jump. A real change frees all four sprites, the ring included, so ui_ring_set has to come
    // after this call.
    if (type == bg.type) return;
    spr_array_free(bg.sprites, 4);
    if (type == UI_BG_PICTURE) {
        bool alt = game && game->text.language == LANGUAGE_BG_LOGO_2;
        sprite_t* s = texture_sprite(&bg.sprites[0], alt ? TEX_BG_LOGO_2 : TEX_BG_LOGO,
                                     100, 2);
        gfx_drawable_set_uv_scale(spr_get_drawable(s), 2.0f, 1.0f);
        spr_init_image(&bg.sprites[1], UI_SET_MENU, IMG_UI_BG_OVERLAY);
        spr_set_position(&bg.sprites[1], 960, 540);
        spr_set_layer(&bg.sprites[1], 101);
        s = texture_sprite(&bg.sprites[2], TEX_BG_CHECKER, 110, 1);
        spr_set_alpha(s, 0.3f);
    } else if (type == UI_BG_PATTERN) {
        spr_init_image(&bg.sprites[0], UI_SET_MENU, IMG_UI_BG_BASE);
        spr_set_position(&bg.sprites[0], 960, 540);
        spr_set_layer(&bg.sprites[0], 100);
        sprite_t* s = texture_sprite(&bg.sprites[1], TEX_BG_PATTERN, 110, 2);
        uint32_t w = 0, h = 0;
        gfx_texture_get_size(spr_get_drawable(s)->texture[0], &w, &h);
        // Repeats the pattern at its own size: a 256 by 256 texture gets scales 7.5 and 4.21875. A
        // size of 0 keeps the scale as it is, avoiding a division by zero.
        if (w && h) gfx_drawable_set_uv_scale(spr_get_drawable(s), 1920.0f / float(w), 1080.0f / float(h));
    } else {
        type = UI_BG_NONE;
    }
    bg.type = type;
}

void ui_ring_set(float band) {
    sprite_t* s = &frame.background.sprites[3];
    spr_free(s);
    spr_init_texture(s, gfx_texture_load_cached(TEX_BG_RING), "");
    spr_set_layer(s, 0xE096);
    spr_set_size(s, 1080, 1080);
    spr_set_anchor(s, 0.5f, 0.5f);
    spr_set_position(s, 960, 540);
    gfx_drawable_t* d = spr_get_drawable(s);
    gfx_drawable_set_sampler(d, 0, 2);
    gfx_drawable_set_shader(d, GFX_PROG_RING);
    gfx_user_param_set(d->user[0], 960.0f, 540.0f, 554.0f, 108.0f);
    // Two parameters are announced but only the first is set here; ui_ring_cb writes the second on
    // each update from the state stored below.
    d->user_count = 2;
    // The start angle 0x2000 is an eighth of a turn, as 65536 units make a full one.
    const ring_state_t r = {band, 0x2000};
    std::memcpy(s->owner, &r, sizeof r);
    spr_set_callback(s, ui_ring_cb, nullptr);
}

int32_t ui_ring_cb(sprite_t* s, int32_t, int32_t) {
    ring_state_t r;
    std::memcpy(&r, s->owner, sizeof r);
    gfx_drawable_t* d = spr_get_drawable(s);
    gfx_user_param_set(d->user[1], r.band, r.angle * 6.2831853f / 65536.0f, 0.0f, 0.0f);
    // 34 units are about 0.19 degrees, so a turn takes about 1928 ticks; the 16-bit cast wraps the
    // angle back to the start.
    r.angle = static_cast<uint16_t>(r.angle + 34);
    std::memcpy(s->owner, &r, sizeof r);
    return 1;
}

void ui_draw_pass() {
    int32_t draw = drawing();
    spr_set_layer_mask(0xFFFF);
    gfx_camera_submit(&frame.cameras[0]);
    gfx_camera_submit(&frame.cameras[1]);
    ui_background_t& bg = frame.background;
    if (bg.type != UI_BG_NONE) {
        sprite_t* scrolled = &bg.sprites[bg.type == UI_BG_PICTURE ? 0 : 1];
        gfx_drawable_t* d = spr_get_drawable(scrolled);
        float step = bg.type == UI_BG_PICTURE ? 48.0f : 64.0f;
        // The step is multiplied by the texture scale: the picture, with scales 2 and 1, moves 96
        // units across and 48 up or down per tick. The pattern moves along x only. Narrowing to 16
        // bits wraps the offset.
        int16_t dx = static_cast<int16_t>(d->uv_offset[0] + int32_t(d->uv_scale[0] * step));
        int16_t dy = bg.type == UI_BG_PICTURE ? static_cast<int16_t>(d->uv_offset[1] + int32_t(d->uv_scale[1] * step))
                                              : d->uv_offset[1];
        gfx_drawable_set_uv_offset(d, dx, dy);
        spr_array_update(bg.sprites, 4, 1, draw);
    }
    ui_menu_t* layer = &frame.layer;
    ui_menu_refresh_items(layer);
    if (layer->active) {
        ui_menu_update_sprites(layer, draw);
        if (!layer->child) ui_hints_update(layer);
        // Input waits until no fade is running, and an open popup takes it in place of the layer.
        // It comes after the layer's sprite update, so a selection made here shows on the layer
        // from the next tick.
        if (!ui_fade_busy()) ui_menu_input(layer->child ? layer->child : layer);
    }
    // Cleared after the input step, so a layer reset during this tick's update still ignores back
    // and the extra buttons in this pass.
    layer->fresh = 0;
    // The popup as the input left it: an answer may have closed it, or opened another one.
    if (ui_menu_t* popup = layer->child) {
        popup->fresh = 0;
        if (!popup->active) {
            ui_menu_set_child(layer, nullptr);  // also lets the cursors that opened it move again
        } else {
            popup_pass(popup, draw);
        }
    }
    if (game) game->popup = layer->child;
}

// The top four bits of the layer word are the sort group, the low twelve the depth. 0xF000 gives
// group 15 at depth 0, beneath the popup's sprites in that group, while 0xFFFF gives depth 4095.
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
    // Only fade-outs store a colour, because only they leave the screen covered after running;
    // types other than the white ones hold black.
    if (type & 1) std::memcpy(f.color, (type == UI_FADE_WHITE_OUT || type == UI_FADE_WHITE_SLOW_OUT) ? kWhite : kBlack,
                              sizeof f.color);
}

void ui_fade_reverse() {
    ui_fade_t& f = frame.fade;
    if (f.type == 0) return;
    // Turns a fade-out into its matching fade-in, such as 5 into 4, and runs that at full length
    // from the start. A fade-in is dropped instead.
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

// Has to be asked before ui_fade_draw in a tick, as that call lowers the remaining count this test
// reads. Curtains and the iris never count as covering while they run.
bool ui_fade_covers() {
    const ui_fade_t& f = frame.fade;
    if (!f.running) return (f.type & 1) != 0;
    const bool white = f.type == UI_FADE_WHITE_IN || f.type == UI_FADE_WHITE_OUT || f.type == UI_FADE_WHITE_SLOW_IN ||
                       f.type == UI_FADE_WHITE_SLOW_OUT;
    return white && ((f.type & 1) ? f.remaining == 0 : f.remaining == f.total);
}

void ui_fade_draw() {
    ui_fade_t& f = frame.fade;
    if (!f.running) {
        if (f.type & 1) gfx_draw_rect(0, 0, 1920, 1080, f.color, 0xFFFF);
        return;
    }
    // A short fade-out draws with remaining 16 down to 0, so f goes from 1 to 0 over 17 draws.
    // Running clears after the last, and the held colour takes over on the next tick without a
    // gap.
    int32_t c = (f.type & 1) ? f.remaining : f.total - f.remaining;
    float fraction = f.total > 0 ? float(c) / float(f.total) : 0.0f;
    if (f.type < 12 && kFadeDraw[f.type]) kFadeDraw[f.type](fraction);
    if (--f.remaining < 0) f.running = 0;
}
