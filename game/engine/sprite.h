// Sprites: the one object every screen, the match and the UI put on screen. A sprite is an image
// of a sprite set, a whole texture, a line of bitmap-font text, an outline-font text box, a tiled
// pattern or special geometry built by its owner; it carries its transform, layer, colour, an
// optional per-tick callback, an animation over a sequence set and an embedded drawable. Owners
// keep sprites in fixed pools; each tick spr_update runs the callback, rebuilds the geometry and
// queues one draw.
#pragma once

#include <cstdint>

#include "engine/gfx_queue.h"
#include "engine/spr_anim.h"

struct font_t;
struct mem_arena_t;
struct sprite_t;

enum spr_kind : uint32_t {
    SPR_KIND_FREE = 0, SPR_KIND_TEXTURE = 1, SPR_KIND_IMAGE = 2, SPR_KIND_TEXT = 3, SPR_KIND_TEXT_BOX = 4,
    SPR_KIND_COURT_LIGHTS = 5, SPR_KIND_BAR = 6, SPR_KIND_TILES = 7, SPR_KIND_COUNT = 8,
};

enum spr_flag : uint8_t { SPR_HIDDEN = 1, SPR_FLIP_X = 2, SPR_FLIP_Y = 4, SPR_IN_USE = 8 };

// Per-tick callback, called as (sprite, run callback, draw).
using spr_callback_fn = int32_t (*)(sprite_t* sprite, int32_t run, int32_t draw);

// What a tiled sprite keeps in its owner words.
struct spr_tiles_t {
    uint32_t spacing;   // x spacing in bits 0-15, y spacing in bits 16-31
    int32_t scroll_x;
    int32_t scroll_y;
};

struct sprite_t {
    const char* label;
    uint32_t tag;
    uint32_t kind;          // spr_kind
    uint8_t flags;          // spr_flag; bit 4 and up belong to the owner
    int32_t owner_word[2];
    float x, y;
    float scale_x, scale_y;
    float width, height;
    float anchor_x, anchor_y;
    uint16_t rot_x, rot_y, rot_z;  // binary angles, 65536 per turn
    uint16_t layer;         // group in bits 12-15, depth in bits 0-11
    union {
        uint8_t owner[28];
        spr_tiles_t tiles;
    };
    spr_callback_fn callback;
    void* callback_data;
    union {
        struct {
            uint32_t hash;
            int16_t frame_x, frame_y;  // offsets of the current animation frame
        } image;
        const char* text;
        struct {
            uint16_t pixel_size;
            uint16_t max_width;
        } box;
    };
    union {
        uint8_t set_slot;   // image sprites: the sprite-set slot
        struct {
            int16_t size;   // pixels per line
            uint8_t font;
            uint8_t align;
        } text_style;
    };
    spr_anim_t anim;
    gfx_drawable_t drawable;
    // A set image's quad lives in the sprite itself, so a sprite whose image went missing from its
    // set still shows the last picture without reaching into an earlier tick's memory.
    float quad[16];
};

// The fonts text sprites draw with (the game's UI fonts), set at start-up.
extern const font_t* spr_fonts;
extern int32_t spr_font_count;
// Bit n shows layer group n; the frame composition sets it to 0xFFFF before each draw pass.
extern uint16_t spr_layer_mask;

// Initialisation: each clears the sprite, marks it in use and prepares its drawable.
void spr_init(sprite_t* s, int32_t set_slot, const char* label);
int32_t spr_init_image(sprite_t* s, int32_t set_slot, uint32_t hash);
void spr_init_text(sprite_t* s, int32_t font, int16_t size, uint8_t align, const char* text);
void spr_init_texture(sprite_t* s, uint32_t texture, const char* label);
uint32_t spr_init_text_static(sprite_t* s, int32_t outline_slot, uint16_t pixel_size, uint16_t max_width,
                              const char* text);
void spr_set_texture(sprite_t* s, uint32_t texture);

// Pools.
sprite_t* spr_find_free(sprite_t* array, int32_t count);
uint8_t spr_free(sprite_t* s);
void spr_array_free(sprite_t* array, int32_t count);

// Setters.
void spr_set_position(sprite_t* s, float x, float y);
void spr_set_position_fx(sprite_t* s, int32_t x, int32_t y);  // 18.14 fixed point
void spr_clear_position(sprite_t* s);
void spr_set_scale(sprite_t* s, float scale);
void spr_set_scale_xy(sprite_t* s, float x, float y);
void spr_reset_scale(sprite_t* s);
void spr_set_size(sprite_t* s, float width, float height);
void spr_set_anchor(sprite_t* s, float fx, float fy);  // fy measured from the top
void spr_set_rotation_x(sprite_t* s, uint16_t angle);
void spr_set_rotation_y(sprite_t* s, uint16_t angle);
void spr_set_rotation_z(sprite_t* s, uint16_t angle);
void spr_clear_rotation(sprite_t* s);
void spr_set_layer(sprite_t* s, uint16_t layer);
void spr_set_layer_group(sprite_t* s, uint32_t group);
void spr_set_depth(sprite_t* s, uint32_t depth);
void spr_set_flip(sprite_t* s, int32_t x, int32_t y);
uint8_t spr_set_visible(sprite_t* s, int32_t visible);
void spr_set_color(sprite_t* s, float r, float g, float b, float a);
void spr_set_rgb(sprite_t* s, float r, float g, float b);
void spr_set_rgba(sprite_t* s, const float rgba[4]);
void spr_set_alpha(sprite_t* s, float a);
void spr_reset_color(sprite_t* s);
void spr_set_color_preset(sprite_t* s, int32_t index);
void spr_set_blend(sprite_t* s, int32_t mode);
void spr_set_tag(sprite_t* s, uint32_t tag);
void spr_set_callback(sprite_t* s, spr_callback_fn fn, void* data);
void spr_set_text(sprite_t* s, const char* text);
void spr_text_layout(sprite_t* s, const char* text);
void spr_set_layer_mask(uint16_t mask);
gfx_drawable_t* spr_get_drawable(sprite_t* s);
extern const float spr_color_presets[20][4];

// Images and animation.
int32_t spr_set_image(sprite_t* s, uint32_t hash);
void spr_set_seq_set(sprite_t* s, int32_t seq_slot);
int32_t spr_seq_play(sprite_t* s, uint32_t hash);
int32_t spr_seq_start(sprite_t* s, int32_t seq_slot, uint32_t hash);
void spr_anim_restart(sprite_t* s);
void spr_anim_set_running(sprite_t* s, int32_t running);
int32_t spr_anim_is_stopped(const sprite_t* s);
void spr_anim_set_seq_index(spr_anim_t* anim, uint8_t index);
int32_t spr_anim_step(sprite_t* s, int32_t run, int32_t draw);       // returns the frame's y offset
int32_t spr_anim_step_free(sprite_t* s, int32_t run, int32_t draw);  // frees the sprite once stopped

// Places a child sprite on an attachment point of the parent's current frame (the disc in a
// hand); nothing happens when the frame has no attachment.
struct spr_seq_attach_t;
void spr_place_attached(const sprite_t* parent, const spr_seq_attach_t* attachment, sprite_t* child);

// The geometry builder spr_update runs for sprites of `kind` (a kind whose geometry another module
// owns, such as the court lights); null removes it.
using spr_build_fn = void (*)(sprite_t*);
void spr_register_builder(uint32_t kind, spr_build_fn build);

// Per tick.
void spr_update(sprite_t* s, int32_t run, int32_t draw);
void spr_array_update(sprite_t* array, int32_t count, int32_t run, int32_t draw);
// Builds the geometry of kind 2 and 7 sprites (exposed for tests); returns 1 when built.
int32_t spr_build_image(sprite_t* s);
int32_t spr_build_tiles(sprite_t* s, mem_arena_t* tick_arena);
