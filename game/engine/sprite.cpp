/*
 * Turns each sprite's state into one queued draw per tick. An init call clears the sprite and
 * picks its kind, setters and animation steps then change its fields, and spr_update runs the
 * callback, calls the builder that the table holds for the kind, streams the geometry, composes a
 * matrix and submits. Init has to come first, because it wipes whatever was set before. Built
 * vertices live in the tick arena, in the sprite's own quad or in a store of laid-out texts, so
 * how long they stay valid depends on the kind. The fonts, the layer mask, the builder table and
 * the text store are shared by all sprites.
 */
#include "engine/sprite.h"

#include <cmath>
#include <cstring>

#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/mem.h"
#include "engine/spr_set.h"

// While this is null, spr_init_text gives a text sprite page texture 0 and build_text makes no
// geometry. The builder does not set the texture later, so the fonts must be in place before text
// sprites are initialised.
const font_t* spr_fonts;
int32_t spr_font_count;
uint16_t spr_layer_mask = 0xFFFF;

// Rows are red, green, blue, alpha. Presets 11 and 14 are translucent (0.8 and 0.7), so choosing a
// preset replaces the sprite's alpha as well. The length 20 is repeated in the range check of
// spr_set_color_preset.
const float spr_color_presets[20][4] = {
    {0, 0, 0, 1},          {0.2f, 0.2f, 0.2f, 1},       {0.1f, 0.1f, 0.1f, 1},       {1, 1, 1, 1},
    {1, 0, 0, 1},          {0, 0, 1, 1},                {0, 1, 0, 1},                {1, 1, 0, 1},
    {0, 1, 1, 1},          {1, 0.5f, 0, 1},             {0.7f, 0.16f, 0.9f, 1},      {0, 1, 1, 0.8f},
    {0.318f, 0.545f, 0.659f, 1}, {0.886f, 0, 0.965f, 1}, {0.925f, 0.03f, 0.03f, 0.7f}, {1, 0.078f, 0, 1},
    {0.136f, 0.941f, 0.166f, 1}, {0.293f, 0.293f, 0.85f, 1}, {0.653f, 0.554f, 0.874f, 1}, {0.672f, 0.916f, 0.561f, 1},
};

namespace {

constexpr float kAngleToRadians = 9.58738e-5f;  // 2 pi / 65536

// Null while there is no game, so the builders test the result before they allocate.
mem_arena_t* tick_arena() { return game ? &game->tick_arena : nullptr; }

void drawable_reset(gfx_drawable_t* d, int32_t blend) {
    gfx_drawable_init(d);
    gfx_drawable_set_blend(d, blend);
    gfx_drawable_set_shader(d, GFX_PROG_SPRITE);
    d->geometry.primitive = 2;
    d->geometry.layout = GFX_LAYOUT_PT;
}

// Wipes the whole sprite, including callback, owner words and animation, so a reused pool entry
// carries nothing over. Pointers are dropped, not freed. The scales must be set after the wipe,
// since a scale of 0 would collapse the sprite to a point.
void init_common(sprite_t* s, uint32_t kind, const char* label) {
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->flags = SPR_IN_USE;
    s->kind = kind;
    s->label = label;
    s->scale_x = 1.0f;
    s->scale_y = 1.0f;
    drawable_reset(&s->drawable, GFX_BLEND_ALPHA);
}

// Raises the texture count to 1 but never lowers it, so further textures an owner has bound to the
// drawable stay bound when the image is rebuilt.
void set_unit0(gfx_drawable_t* d, uint32_t texture) {
    d->texture[0] = texture;
    if (d->texture_count < 1) d->texture_count = 1;
}

// Writes a quad's four corners (layout 2) as a triangle strip: bottom-left, bottom-right,
// top-left, top-right.
void strip_quad(float* v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
    const float q[16] = {x0, y0, u0, v0, x1, y0, u1, v0, x0, y1, u0, v1, x1, y1, u1, v1};
    std::memcpy(v, q, sizeof q);
}

// Texture coordinates of an image on its page (the page's first row is the image's top).
struct uv_rect_t {
    float u0, v0, u1, v1;  // v0 at the image's bottom edge
};
// Image rows are stored upwards from the page's bottom while v runs down from its top, hence the 1
// - y. On a page 256 high, an image at y 64 with height 32 gets v0 = 0.75 at its bottom edge and
// v1 = 0.625 at its top. A page size of 0 is replaced by 1 to keep the divisions finite.
uv_rect_t image_uv(const spr_frame_t* img, int32_t slot) {
    uint16_t pw = 1, ph = 1;
    spr_set_page_size(slot, &pw, &ph);
    float fw = pw ? float(pw) : 1.0f, fh = ph ? float(ph) : 1.0f;
    return {img->x / fw, 1.0f - img->y / fh, (img->x + img->width) / fw, 1.0f - (img->y + img->height) / fh};
}

// The quad spans 0..width and 0..height and is built anew on each drawn tick, because its memory
// comes from the tick arena. If the allocation fails, the zero counts stop spr_update from
// streaming the old pointer.
void build_texture(sprite_t* s) {
    mem_arena_t* arena = tick_arena();
    auto* v = arena ? static_cast<float*>(mem_arena_alloc(arena, 16 * sizeof(float), 16)) : nullptr;
    gfx_geometry_t& g = s->drawable.geometry;
    if (!v) {
        g.vertex_count = g.draw_count = 0;
        return;
    }
    strip_quad(v, 0, 0, s->width, s->height, 0, 1, 1, 0);
    g.vertices = v;
    g.indices = nullptr;
    g.index_handle = 0;
    g.vertex_count = g.draw_count = 4;
    g.primitive = 3;
    g.layout = GFX_LAYOUT_PT;
}

// Drops the int32_t result so that the function fits spr_build_fn.
void build_image(sprite_t* s) { spr_build_image(s); }

// Laid-out bitmap texts kept from tick to tick: a text sprite is laid out again only when what it
// shows changes (the text's bytes, its size, alignment, box or font), not on every drawn tick.
// Entries are added while they fit; a text that does not fit is laid out for its tick alone, and
// the store empties at the first build of a later tick, so that the geometry handed out in a tick
// stays as it is until the tick ends.
namespace text_store {

constexpr uint32_t kEntries = 128, kVertices = 4 * 4096, kIndices = 6 * 4096, kBytes = 16384;

// The key is the font, size, alignment, box and text bytes; the *_at members are offsets into the
// shared arrays below. Indices are copied unchanged, so they count from the entry's own first
// vertex, not from the start of the vertex array.
struct entry_t {
    const font_t* font;
    float width, height;
    int16_t size;
    uint8_t align;
    uint32_t text_at, text_length;
    uint32_t vertex_at, vertex_count, index_at, index_count, draw_count;
};

entry_t entries[kEntries];
font_vertex_t vertices[kVertices];
uint16_t indices[kIndices];
char texts[kBytes];
uint32_t entry_count, vertices_used, indices_used, bytes_used;
uint64_t font_loads;  // the font loads the entries were laid out after
bool full;
uint32_t full_tick;

// Resetting the counters is enough: the arrays keep their old bytes, which later entries
// overwrite.
void empty() {
    entry_count = vertices_used = indices_used = bytes_used = 0;
    full = false;
}

bool find(const font_t* font, const font_text_box_t& box, uint32_t length, font_geometry_t* out) {
    // A font load empties the store at once, because entries are matched by the font's address,
    // which a reload need not change. A full store is emptied only when the tick number has moved
    // on.
    if (font_loads != font_load_count() || (full && game_tick_count() != full_tick)) {
        empty();
        font_loads = font_load_count();
    }
    for (uint32_t i = 0; i < entry_count; ++i) {
        const entry_t& e = entries[i];
        // Sizes are compared exactly and the text by its bytes rather than its address, so a
        // caller may rewrite one buffer in place and still get a new layout. The length test comes
        // before memcmp, which keeps the comparison inside the stored text.
        if (e.font != font || e.size != box.size || e.align != box.align || e.width != box.width ||
            e.height != box.height || e.text_length != length || std::memcmp(texts + e.text_at, box.text, length) != 0)
            continue;
        *out = {vertices + e.vertex_at, indices + e.index_at, e.vertex_count, e.index_count, e.draw_count};
        return true;
    }
    return false;
}

// An empty layout is not kept: it may come from a full tick arena.
void keep(const font_t* font, const font_text_box_t& box, uint32_t length, const font_geometry_t& g) {
    if (g.vertex_count == 0 || !g.vertices || !g.indices) return;
    // Each test compares with the room left instead of adding to the amount used, so the unsigned
    // sums cannot wrap. With 16000 of 16384 vertices used, 384 are left and a layout of 400 is
    // refused.
    if (entry_count == kEntries || g.vertex_count > kVertices - vertices_used || g.index_count > kIndices - indices_used ||
        length > kBytes - bytes_used) {
        // Records the tick of the first refusal. find compares against it, so later refusals in
        // the same tick must not move it.
        if (!full) full_tick = game_tick_count();
        full = true;
        return;
    }
    // The entry takes the counters as its offsets, so they may be advanced only after the three
    // copies below.
    entries[entry_count++] = {font,       box.width,      box.height,     box.size,      box.align,
                              bytes_used, length,         vertices_used,  g.vertex_count, indices_used,
                              g.index_count, g.draw_count};
    std::memcpy(texts + bytes_used, box.text, length);
    std::memcpy(vertices + vertices_used, g.vertices, sizeof(font_vertex_t) * g.vertex_count);
    std::memcpy(indices + indices_used, g.indices, sizeof(uint16_t) * g.index_count);
    bytes_used += length;
    vertices_used += g.vertex_count;
    indices_used += g.index_count;
}

}  // namespace text_store

// Geometry is cleared first, so each early return leaves nothing to stream. The layout goes into
// the tick arena and is then copied to the store; on the tick it is made the sprite draws from the
// arena, on later ticks from the stored copy. The texture is not touched here, so a change of font
// also needs the new font's page set on the drawable.
void build_text(sprite_t* s) {
    gfx_geometry_t& g = s->drawable.geometry;
    g.vertices = nullptr;
    g.indices = nullptr;
    g.vertex_count = g.draw_count = 0;
    mem_arena_t* arena = tick_arena();
    if (!arena || !spr_fonts || s->text_style.font >= spr_font_count) return;
    if (!s->text || !*s->text) return;
    const font_t* font = &spr_fonts[s->text_style.font];
    font_text_box_t box{s->text, s->text_style.size, s->text_style.align, s->width, s->height};
    const auto length = static_cast<uint32_t>(std::strlen(s->text));
    font_geometry_t out{};
    if (!text_store::find(font, box, length, &out)) {
        font_text_layout(font, &box, arena, &out);
        text_store::keep(font, box, length, out);
    }
    g.vertices = out.vertices;
    g.indices = out.indices;
    g.vertex_count = out.vertex_count;
    g.draw_count = out.draw_count;
    g.primitive = 2;
    g.layout = GFX_LAYOUT_PT;
}

void build_tiles(sprite_t* s) { spr_build_tiles(s, tick_arena()); }

// Geometry builders by kind; kinds without an entry keep whatever their owner put there. Kinds
// whose geometry belongs to another module have theirs registered by it (spr_register_builder).
spr_build_fn builders[SPR_KIND_COUNT] = {
    nullptr,        // free
    build_texture,  // 1 whole texture
    build_image,    // 2 set image
    build_text,     // 3 bitmap-font text
    nullptr,        // 4 text box: laid out when its text is set
    nullptr,        // 5 court lights: the court's
    nullptr,        // 6 bar: built by its screen
    build_tiles,    // 7 tiled image
};

// Shows the current frame of the sprite's sequence; returns the frame's y offset.
int32_t show_frame(sprite_t* s) {
    const spr_seq_t* seq = spr_seq_get(s->anim.set_slot, s->anim.seq_index);
    const spr_seq_frame_t* f = spr_seq_frame(seq, s->anim.frame);
    if (!f) return 0;
    if (f->image != s->image.hash) {
        const spr_frame_t* img = spr_set_find_image(s->set_slot, f->image);
        if (img) {
            s->image.hash = f->image;
            s->width = img->width;
            s->height = img->height;
        }
    }
    s->image.frame_x = f->x;
    s->image.frame_y = f->y;
    return f->y;
}

// An unknown hash falls back to index 0, the first sequence of the set, and is reported through
// *found.
int32_t seq_index_or_zero(int32_t slot, uint32_t hash, int32_t* found) {
    int32_t index = spr_seq_index(slot, hash);
    *found = index >= 0;
    return index >= 0 ? index : 0;
}

}  // namespace

// Replaces the entry for every sprite of the kind, built-in builders included. A kind outside the
// table is ignored.
void spr_register_builder(uint32_t kind, spr_build_fn build) {
    if (kind < SPR_KIND_COUNT) builders[kind] = build;
}

// --- initialisation ---

void spr_init(sprite_t* s, int32_t set_slot, const char* label) {
    init_common(s, SPR_KIND_IMAGE, label);
    s->set_slot = static_cast<uint8_t>(set_slot);
}

int32_t spr_init_image(sprite_t* s, int32_t set_slot, uint32_t hash) {
    spr_init(s, set_slot, "");
    return spr_set_image(s, hash);
}

// Keeps the text pointer without copying, so the string must outlive its use by the sprite. The
// pointer shares storage with the image hash, and text_style shares it with set_slot, so image and
// slot setters must not be used on a text sprite.
void spr_init_text(sprite_t* s, int32_t font, int16_t size, uint8_t align, const char* text) {
    init_common(s, SPR_KIND_TEXT, text);
    s->text = text;
    s->text_style.size = size;
    s->text_style.font = static_cast<uint8_t>(font);
    s->text_style.align = align;
    uint32_t page = spr_fonts && font >= 0 && font < spr_font_count ? spr_fonts[font].page_texture : 0;
    s->drawable.texture[0] = page;
    s->drawable.texture_count = 1;
}

// Takes the sprite's size from the texture. With texture 0 the sprite stays at size 0 with no
// texture bound.
void spr_init_texture(sprite_t* s, uint32_t texture, const char* label) {
    init_common(s, SPR_KIND_TEXTURE, label);
    if (texture == 0) return;
    uint32_t w = 0, h = 0;
    gfx_texture_get_size(texture, &w, &h);
    s->width = float(w);
    s->height = float(h);
    s->drawable.texture[0] = texture;
    s->drawable.texture_count = 1;
}

// Null text skips the layout and shows what the outline slot already holds. The vertices belong to
// that slot and this kind has no builder in the table by default, so the pointer stored here is
// what spr_update streams on each drawn tick.
uint32_t spr_init_text_static(sprite_t* s, int32_t outline_slot, uint16_t pixel_size, uint16_t max_width,
                              const char* text) {
    init_common(s, SPR_KIND_TEXT_BOX, text ? text : "");
    s->box.pixel_size = pixel_size;
    s->box.max_width = max_width;
    s->set_slot = static_cast<uint8_t>(outline_slot);  // text boxes keep their outline slot here
    if (text) font_ttf_layout(outline_slot, text, pixel_size, max_width);
    gfx_geometry_t& g = s->drawable.geometry;
    const font_ttf_slot_t* slot = font_ttf_slot(outline_slot);
    g.vertices = slot ? slot->vertices : nullptr;
    g.indices = nullptr;
    g.vertex_count = g.draw_count = slot ? 6 : 0;
    g.primitive = 3;
    g.layout = GFX_LAYOUT_PCT;
    uint32_t texture = font_ttf_texture(outline_slot);
    s->drawable.texture[0] = texture;
    s->drawable.texture_count = 1;
    return texture;
}

// Switches an existing sprite to a whole texture with blending off. Position, size, flags and
// callback are kept, so unlike spr_init_texture it does not take the texture's size.
void spr_set_texture(sprite_t* s, uint32_t texture) {
    s->kind = SPR_KIND_TEXTURE;
    drawable_reset(&s->drawable, GFX_BLEND_OFF);
    s->drawable.texture[0] = texture;
    s->drawable.texture_count = 1;
}

// --- pools ---

sprite_t* spr_find_free(sprite_t* array, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (!(array[i].flags & SPR_IN_USE)) return &array[i];
    return nullptr;
}

// Leaves the other flags, the label and the callback in place; the next init clears them. Freeing
// a free sprite changes nothing.
uint8_t spr_free(sprite_t* s) {
    if (s->flags & SPR_IN_USE) {
        s->flags &= static_cast<uint8_t>(~SPR_IN_USE);
        s->kind = SPR_KIND_FREE;
    }
    return s->flags;
}

void spr_array_free(sprite_t* array, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        array[i].flags &= static_cast<uint8_t>(~SPR_IN_USE);
        array[i].kind = SPR_KIND_FREE;
        array[i].label = nullptr;
    }
}

// --- setters ---

void spr_set_position(sprite_t* s, float x, float y) { s->x = x, s->y = y; }
// 16384 stands for 1.0, so 24576 becomes 1.5.
void spr_set_position_fx(sprite_t* s, int32_t x, int32_t y) { s->x = float(x) / 16384.0f, s->y = float(y) / 16384.0f; }
void spr_clear_position(sprite_t* s) { s->x = 0, s->y = 0; }
void spr_set_scale(sprite_t* s, float scale) { s->scale_x = scale, s->scale_y = scale; }
void spr_set_scale_xy(sprite_t* s, float x, float y) { s->scale_x = x, s->scale_y = y; }
void spr_reset_scale(sprite_t* s) { s->scale_x = 1.0f, s->scale_y = 1.0f; }
void spr_set_size(sprite_t* s, float width, float height) { s->width = width, s->height = height; }
// Stores the anchor in units of the current size, so set the size or image first; a later size
// change does not move it. For a 100 by 40 sprite, fx 0.5 and fy 0.25 give (50, 30), with y
// measured from the bottom.
void spr_set_anchor(sprite_t* s, float fx, float fy) {
    s->anchor_x = fx * s->width;
    s->anchor_y = (1.0f - fy) * s->height;
}
void spr_set_rotation_x(sprite_t* s, uint16_t angle) { s->rot_x = angle; }
void spr_set_rotation_y(sprite_t* s, uint16_t angle) { s->rot_y = angle; }
void spr_set_rotation_z(sprite_t* s, uint16_t angle) { s->rot_z = angle; }
void spr_clear_rotation(sprite_t* s) { s->rot_x = s->rot_y = s->rot_z = 0; }
void spr_set_layer(sprite_t* s, uint16_t layer) { s->layer = layer; }
// Keeps the depth bits: layer 0x2005 with group 3 becomes 0x3005. The group wraps at 16 rather
// than being clamped.
void spr_set_layer_group(sprite_t* s, uint32_t group) {
    s->layer = static_cast<uint16_t>((s->layer & 0x0FFF) | ((group & 0xF) << 12));
}
// Keeps the group bits. Depth wraps too, so 4096 becomes 0.
void spr_set_depth(sprite_t* s, uint32_t depth) { s->layer = static_cast<uint16_t>((s->layer & 0xF000) | (depth & 0xFFF)); }
void spr_set_flip(sprite_t* s, int32_t x, int32_t y) {
    s->flags = static_cast<uint8_t>(s->flags & ~(SPR_FLIP_X | SPR_FLIP_Y));
    if (x) s->flags |= SPR_FLIP_X;
    if (y) s->flags |= SPR_FLIP_Y;
}
uint8_t spr_set_visible(sprite_t* s, int32_t visible) {
    uint8_t old = s->flags;
    if (visible)
        s->flags &= static_cast<uint8_t>(~SPR_HIDDEN);
    else
        s->flags |= SPR_HIDDEN;
    return static_cast<uint8_t>(old | SPR_HIDDEN);
}
void spr_set_color(sprite_t* s, float r, float g, float b, float a) {
    float* c = s->drawable.color;
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
}
void spr_set_rgb(sprite_t* s, float r, float g, float b) { spr_set_color(s, r, g, b, s->drawable.color[3]); }
void spr_set_rgba(sprite_t* s, const float rgba[4]) { spr_set_color(s, rgba[0], rgba[1], rgba[2], rgba[3]); }
void spr_set_alpha(sprite_t* s, float a) { s->drawable.color[3] = a; }
void spr_reset_color(sprite_t* s) { spr_set_color(s, 1, 1, 1, 1); }
void spr_set_color_preset(sprite_t* s, int32_t index) {
    if (index >= 0 && index < 20) spr_set_rgba(s, spr_color_presets[index]);
}
void spr_set_blend(sprite_t* s, int32_t mode) { gfx_drawable_set_blend(&s->drawable, mode); }
void spr_set_tag(sprite_t* s, uint32_t tag) { s->tag = tag; }
// Clearing the callback also clears its data, so no stale pointer is left behind. The data is not
// owned by the sprite.
void spr_set_callback(sprite_t* s, spr_callback_fn fn, void* data) {
    s->callback = fn;
    s->callback_data = fn ? data : nullptr;
}
// For bitmap text only, since the pointer overlays the image hash. The layout follows at the next
// drawn tick, while the label keeps pointing at the text given to init.
void spr_set_text(sprite_t* s, const char* text) { s->text = text; }
// Lays the new text out in the sprite's outline slot with the pixel size and width limit given at
// init. The sprite's own geometry is not updated, so it relies on the slot's vertices staying
// where they were.
void spr_text_layout(sprite_t* s, const char* text) {
    if (s->kind == SPR_KIND_TEXT_BOX && text) font_ttf_layout(s->set_slot, text, s->box.pixel_size, s->box.max_width);
}
void spr_set_layer_mask(uint16_t mask) { spr_layer_mask = mask; }
gfx_drawable_t* spr_get_drawable(sprite_t* s) { return &s->drawable; }

// --- images and animation ---

int32_t spr_set_image(sprite_t* s, uint32_t hash) {
    if (s->image.hash == hash) return 1;
    const spr_frame_t* img = spr_set_find_image(s->set_slot, hash);
    if (!img) return 0;
    s->image.hash = hash;
    s->width = img->width;
    s->height = img->height;
    return 1;
}

void spr_set_seq_set(sprite_t* s, int32_t seq_slot) { s->anim.set_slot = static_cast<uint8_t>(seq_slot); }

// May be called every tick: a sequence that is already playing goes on undisturbed, while a
// stopped one starts again. The picture changes at the next animation step, not here.
int32_t spr_seq_play(sprite_t* s, uint32_t hash) {
    int32_t found = 0;
    int32_t index = seq_index_or_zero(s->anim.set_slot, hash, &found);
    if (index != s->anim.seq_index || s->anim.mode == SPR_ANIM_STOPPED) {
        s->anim.seq_index = static_cast<uint8_t>(index);
        spr_anim_restart_state(&s->anim);
    }
    return found;
}

// Unlike spr_seq_play, this restarts even the sequence already playing and shows its frame at
// once, so width and height are usable straight after the call.
int32_t spr_seq_start(sprite_t* s, int32_t seq_slot, uint32_t hash) {
    s->anim.set_slot = static_cast<uint8_t>(seq_slot);
    int32_t found = 0;
    s->anim.seq_index = static_cast<uint8_t>(seq_index_or_zero(seq_slot, hash, &found));
    spr_anim_restart_state(&s->anim);
    show_frame(s);
    return found;
}

void spr_anim_restart(sprite_t* s) { spr_anim_restart_state(&s->anim); }
// Changes the mode and nothing else: a stopped animation leaves the stopped state without being
// rewound.
void spr_anim_set_running(sprite_t* s, int32_t running) { s->anim.mode = running ? SPR_ANIM_RUNNING : SPR_ANIM_HELD; }
int32_t spr_anim_is_stopped(const sprite_t* s) { return s->anim.mode == SPR_ANIM_STOPPED; }
void spr_anim_set_seq_index(spr_anim_t* anim, uint8_t index) { anim->seq_index = index; }

// Has the signature of spr_callback_fn, so it can be installed directly as a sprite's callback. It
// advances first and then shows, so the frame matches the new time.
int32_t spr_anim_step(sprite_t* s, int32_t, int32_t) {
    spr_anim_advance(&s->anim);
    return show_frame(s);
}

// As a callback it ends the sprite within spr_update, which sees the cleared flag and skips the
// draw for that tick.
int32_t spr_anim_step_free(sprite_t* s, int32_t run, int32_t draw) {
    int32_t y = spr_anim_step(s, run, draw);
    if (s->anim.mode == SPR_ANIM_STOPPED) {
        s->kind = SPR_KIND_FREE;
        s->flags &= static_cast<uint8_t>(~SPR_IN_USE);
    }
    return y;
}

// --- geometry ---

int32_t spr_build_image(sprite_t* s) {
    const spr_frame_t* img = spr_set_find_image(s->set_slot, s->image.hash);
    gfx_geometry_t& g = s->drawable.geometry;
    if (!img) return 0;  // the last quad stays (it lives in the sprite)
    // Puts the hot spot on the sprite's origin, moved by the frame offset. With hot_x 16, frame_x
    // 4 and width 64 the quad runs from -12 to 52.
    float x0 = float(s->image.frame_x - img->hot_x);
    float y0 = float(s->image.frame_y - img->hot_y);
    uv_rect_t uv = image_uv(img, s->set_slot);
    strip_quad(s->quad, x0, y0, x0 + img->width, y0 + img->height, uv.u0, uv.v0, uv.u1, uv.v1);
    // Points into the sprite itself, so a sprite copied by value refers to the original's quad
    // until it is built again.
    g.vertices = s->quad;
    g.indices = nullptr;
    g.index_handle = 0;
    g.vertex_count = g.draw_count = 4;
    g.primitive = 3;
    g.layout = GFX_LAYOUT_PT;
    set_unit0(&s->drawable, spr_set_page_texture(s->set_slot, img->page));
    return 1;
}

// Fills the sprite's width and height with copies of its image. That size is the area to cover,
// but spr_set_image and show_frame overwrite it with the image's own, so set it after them. The
// old geometry is dropped first because it lies in an arena whose contents do not outlast the
// tick.
int32_t spr_build_tiles(sprite_t* s, mem_arena_t* arena) {
    gfx_geometry_t& g = s->drawable.geometry;
    g.vertex_count = g.draw_count = 0;
    g.vertices = nullptr;
    g.indices = nullptr;
    const spr_frame_t* img = spr_set_find_image(s->set_slot, s->image.hash);
    if (!img || !arena) return 0;  // no image: no tiles this tick
    // A spacing of 0x00080004 adds 4 in x and 8 in y, so an image 32 wide has a cell of 36. The
    // check below rejects empty cells, which would otherwise be divisors.
    int32_t cell_w = img->width + int32_t(s->tiles.spacing & 0xFFFF);
    int32_t cell_h = img->height + int32_t(s->tiles.spacing >> 16);
    if (cell_w <= 0 || cell_h <= 0) return 0;
    // Rounds up so that the last column reaches the edge, plus one column to fill the gap
    // scrolling opens. Width 100 with cells of 36 gives 3 columns, or 4 when scrolled.
    int32_t cols = int32_t(std::ceil(s->width / float(cell_w))) + (s->tiles.scroll_x != 0);
    int32_t rows = int32_t(std::ceil(s->height / float(cell_h))) + (s->tiles.scroll_y != 0);
    if (cols <= 0 || rows <= 0) return 0;
    uint16_t tiles = static_cast<uint16_t>(cols * rows);
    // Six indices per tile must stay within 16-bit vertex numbers.
    if (tiles == 0 || uint32_t(tiles) * 4u > 0x10000u) return 0;
    auto* v = static_cast<float*>(mem_arena_alloc(arena, uint64_t(tiles) * 16 * sizeof(float), 16));
    auto* idx = static_cast<uint16_t*>(mem_arena_alloc(arena, uint64_t(tiles) * 6 * sizeof(uint16_t), 16));
    if (!v || !idx) return 0;
    // The wrapped value is written back, so owners can keep adding to the scroll without it
    // growing. The remainder keeps its sign, which the offsets below have to allow for.
    s->tiles.scroll_x %= cell_w;
    s->tiles.scroll_y %= cell_h;
    // A negative scroll moves the tiles right, so one cell is subtracted to start left of the
    // area. With cells of 50, scroll -10 and hot spot 0, the first column starts at 10 - 50 = -40.
    float ox = float(-s->tiles.scroll_x - img->hot_x) - (s->tiles.scroll_x < 0 ? float(cell_w) : 0.0f);
    float oy = float(s->tiles.scroll_y - img->hot_y) - (s->tiles.scroll_y < 0 ? float(cell_h) : 0.0f);
    uv_rect_t uv = image_uv(img, s->set_slot);
    uint32_t t = 0;
    for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < cols && t < tiles; ++i, ++t) {
            // Columns run to the right and rows run downwards, as y points up.
            float x0 = ox + float(i * cell_w), y0 = oy - float(j * cell_h);
            float x1 = x0 + img->width, y1 = y0 + img->height;
            // Corners go round the quad here, unlike the strip order of strip_quad, because the
            // index pattern below expects it. Tile 2 has base 8 and gets indices 8, 9, 10, 10, 11,
            // 8.
            const float q[16] = {x0, y0, uv.u0, uv.v0, x1, y0, uv.u1, uv.v0, x1, y1, uv.u1, uv.v1, x0, y1, uv.u0, uv.v1};
            std::memcpy(v + t * 16, q, sizeof q);
            const uint16_t base = static_cast<uint16_t>(t * 4);
            const uint16_t order[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                       uint16_t(base + 3), base};
            std::memcpy(idx + t * 6, order, sizeof order);
        }
    }
    g.vertices = v;
    g.indices = idx;
    g.vertex_count = uint32_t(tiles) * 4;
    g.draw_count = uint32_t(tiles) * 6;
    g.primitive = 2;
    g.layout = GFX_LAYOUT_PT;
    s->drawable.texture[0] = spr_set_page_texture(s->set_slot, img->page);
    s->drawable.texture_count = 1;
    gfx_drawable_set_shader(&s->drawable, GFX_PROG_SPRITE);
    return 1;
}

// --- per tick ---

void spr_place_attached(const sprite_t* parent, const spr_seq_attach_t* a, sprite_t* child) {
    if (!a || a->y == -32768) return;
    const bool mirrored = (parent->flags & SPR_FLIP_X) != 0;
    const float dx = static_cast<float>(a->x) * parent->scale_x;
    child->x = mirrored ? parent->x - dx : parent->x + dx;
    child->y = parent->y + static_cast<float>(a->y) * parent->scale_y;
    // Each byte is 1/256 of a turn and is widened to 65536 per turn, wrapping in 16 bits. A byte
    // of 64 gives 49152 either way: -(64 * 256) unmirrored, (64 + 128) * 256 mirrored. A byte of 0
    // gives 0 unmirrored and 32768 mirrored.
    const uint8_t r[3] = {a->rot_x, a->rot_y, a->rot_z};
    uint16_t* out[3] = {&child->rot_x, &child->rot_y, &child->rot_z};
    for (int i = 0; i < 3; ++i)
        *out[i] = static_cast<uint16_t>(mirrored ? (r[i] + 128) * 256 : -(r[i] * 256));
    // The sum works on the whole layer word, so the parent's depth must lie between 1 and 0xFFD
    // for the child to stay in its group. At 0x2000, minus 1 gives 0x1FFF, which is group 1.
    child->layer = static_cast<uint16_t>(a->side ? parent->layer + 2 : parent->layer - 1);
}

void spr_update(sprite_t* s, int32_t run, int32_t draw) {
    if (!(s->flags & SPR_IN_USE)) return;
    if (run && s->callback) {
        s->callback(s, run, draw);
        // The callback may have freed the sprite. It may also have changed the kind, which is why
        // the builder is looked up after it.
        if (!(s->flags & SPR_IN_USE)) return;
    }
    if (!draw) return;
    if (s->kind < SPR_KIND_COUNT && builders[s->kind]) builders[s->kind](s);
    gfx_geometry_t& g = s->drawable.geometry;
    // The stream handles are taken again on each drawn tick, even when the vertices have not
    // changed. draw_count serves as the index count for indexed geometry.
    if (g.vertex_count > 0 && g.vertices) {
        g.vertex_handle = gfx_stream_vertex_alloc(g.vertex_count, g.layout, g.vertices);
        g.index_handle = g.indices ? gfx_stream_index_alloc(g.draw_count, g.indices) : 0;
    }
    uint32_t group = s->layer >> 12;
    // Layer 0x3005 is in group 3 and needs bit 3 (0x0008) of the mask. This test and the hidden
    // test come after the callback and the builder, so a sprite that is not shown still animates
    // and keeps its geometry current.
    if (!((spr_layer_mask >> group) & 1u)) return;
    if ((s->flags & SPR_HIDDEN) || !(s->flags & SPR_IN_USE)) return;
    const bool flips = s->kind != SPR_KIND_TEXT_BOX;
    bool flip_x = flips && (s->flags & SPR_FLIP_X);
    if (flip_x && s->kind == SPR_KIND_IMAGE) {
        const spr_frame_t* img = spr_set_find_image(s->set_slot, s->image.hash);
        if (img && (img->flags & SPR_FRAME_SAME_MIRRORED)) flip_x = false;
    }
    const float angles[3] = {s->rot_x * kAngleToRadians, s->rot_y * kAngleToRadians, s->rot_z * kAngleToRadians};
    // A flip is a negative scale, which mirrors the geometry about the anchor. The z scale takes
    // the absolute value so that neither a flip nor a negative scale_x reverses depth.
    const float scale[3] = {flip_x ? -s->scale_x : s->scale_x,
                            (flips && (s->flags & SPR_FLIP_Y)) ? -s->scale_y : s->scale_y, std::fabs(s->scale_x)};
    const float anchor[3] = {s->anchor_x, s->anchor_y, 0.0f};
    const float position[3] = {s->x, s->y, 0.0f};
    float* model = gfx_matrix_compose(angles, scale, anchor, position);
    if (!model) return;
    gfx_layer_t layer{group, static_cast<uint16_t>(s->layer & 0xFFF)};
    gfx_drawable_submit(&g, model, &s->drawable, layer);
}

// Goes in index order, so a sprite that a callback starts further along the array is updated in
// the same pass, and one started earlier in the array waits for the next.
void spr_array_update(sprite_t* array, int32_t count, int32_t run, int32_t draw) {
    for (int32_t i = 0; i < count; ++i)
        if (array[i].flags & SPR_IN_USE) spr_update(&array[i], run, draw);
}
