// The disc's sprites, its look and its effects. Everything here changes only what is drawn; the
// effect pool lives in the match record, so a full pool skips an effect the same way on every run.
#include <algorithm>
#include <cstdlib>

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/scr.h"
#include "engine/tex.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/match_ctx.h"

namespace {

// Draws the disc, its outline, shadow and landing marker, and starts its short effects. The first
// two entries of the match's disc sprites are reserved for shadow and marker; effects take a free
// sprite from the rest, or skip when none is free, apart from the power spark and the goal, which
// fall back to the match's lone sprite. An effect starts as a one-shot at the disc, and a lasting
// one then has its step callback replaced and its rule stored in the sprite's owner fields.
// disc_set_appearance dresses the sprites, after which disc_sprites_update copies the disc's
// motion into them tick by tick.
constexpr int32_t kFxSetSlot = 4;
constexpr int32_t kFxSeqSlot = 3;
constexpr int32_t kShadowEntry = 0;
constexpr int32_t kMarkerEntry = 1;
constexpr int32_t kPoolFirst = 2;
constexpr uint16_t kShadowLayer = 0x4800;
constexpr uint16_t kFloorLayer = 0x5000;
constexpr float kDiscScale = 38.0f;

// Indexed by the kind worked out in disc_fx_wall_spark. Kind 0 returns there before the lookup, so
// the first entry is only a filler.
constexpr uint32_t kSparkSequences[4] = {0, SEQ_DISC_SPARK_1, SEQ_DISC_SPARK_2, SEQ_DISC_SPARK_3};

const char* const kBodyTextures[3] = {TEX_DISC, TEX_CLAY_DISC, TEX_DISC_LESSON};

struct casino_look_t {
    uint8_t rgb[3];
    const char* texture;
};

// A kind without a case, 4 among them, gives black and a null texture. The caller reads null as
// "keep the texture the sprite has".
casino_look_t casino_look(int32_t kind) {
    switch (kind) {
    case 1: return {{8, 83, 254}, TEX_CASINODISC_1};
    case 2: return {{0, 130, 21}, TEX_CASINODISC_2};
    case 3: return {{200, 141, 0}, TEX_CASINODISC_3};
    case 5: return {{204, 0, 0}, TEX_CASINODISC_5};
    default: return {{0, 0, 0}, nullptr};
    }
}

// Starting past the two reserved entries keeps a search for a free sprite from handing out the
// shadow or the marker.
sprite_t* pool(match_ctx_t* m) { return &m->disc_sprites[kPoolFirst]; }

void place(sprite_t* s, int32_t x, int32_t y, int32_t z) {
    int32_t sx = 0, sy = 0;
    match_screen_position(x, y, z, &sx, &sy);
    spr_set_position(s, static_cast<float>(sx), static_cast<float>(sy));
}

uint16_t layer_of(const disc_t* d, int32_t delta) {
    // The sum is clamped before the cast because the layer is 16 bits wide: layer 0 with a delta
    // of -1 would otherwise wrap to 65535 and jump to the front.
    return static_cast<uint16_t>(std::clamp<int32_t>(d->body.layer + delta, 0, 0xFFFF));
}

// A one-shot from the round effect set in the given sprite.
void start_one_shot(sprite_t* s, disc_t* d, uint32_t sequence, int32_t y_offset, int32_t layer_delta) {
    spr_init(s, kFxSetSlot, "disc effect");
    spr_seq_start(s, kFxSeqSlot, sequence);
    // This is the default end of an effect. disc_fx_follow and disc_fx_timed install their own
    // callback over it, so they must run after this function.
    spr_set_callback(s, spr_anim_step_free, nullptr);
    place(s, d->x, d->y - (y_offset << 14), d->z);
    spr_set_layer(s, layer_of(d, layer_delta));
}

sprite_t* dust(match_ctx_t* m, disc_t* d, uint32_t sequence) {
    sprite_t* s = disc_effect_sprite_get(m);
    if (!s) return nullptr;
    start_one_shot(s, d, sequence, 0, -1);
    // Overrides the position start_one_shot has just set. The z passed is a constant 0, so the
    // disc's current height does not shift the dust.
    place(s, d->x, d->y - 630784, 0);  // 38.5 pixels lower, on the floor
    plr_dust_drawable_init(m, &s->drawable);
    return s;
}

// The power trail: fades out over 8 ticks, then frees itself.
int32_t power_trail_step(sprite_t* s, int32_t run, int32_t draw) {
    // Ages on running ticks only, so a freeze holds the fade. Tick 4 gives alpha 0.5; tick 8 gives
    // 0 and frees the sprite.
    if (run) {
        ++s->owner_word[0];
        spr_set_alpha(s, 1.0f - static_cast<float>(s->owner_word[0]) / 8.0f);
        if (s->owner_word[0] >= 8) {
            spr_free(s);
            return 0;
        }
    }
    (void)draw;
    return 0;
}

// Bit 7 is free for the axis because the lives run from 1 to 5. follow_step masks it off before it
// compares the life.
constexpr uint8_t kRibbonAlongY = 0x80;  // owner byte 0: the life, and the ribbon's axis

// The effect that lasts: its life in owner byte 0, the disc's state, step and bounce count at its
// start in bytes 1..3, its age in owner word 0.
int32_t follow_step(sprite_t* s, int32_t run, int32_t draw) {
    spr_anim_step(s, run, draw);
    // The disc pointer was handed over by disc_fx_follow, so the disc record has to outlive the
    // sprite.
    const auto* d = static_cast<const disc_t*>(s->callback_data);
    const auto life = static_cast<disc_fx_life_t>(s->owner[0] & ~kRibbonAlongY);
    const int32_t age = ++s->owner_word[0];
    // A change of state ends the effect for the lives that build on this value. DISC_FX_POWER
    // overwrites it and so survives a state change while the power flag stays set.
    bool keep = d->state == s->owner[1];
    switch (life) {
    case DISC_FX_WHILE_STEP_1: keep = keep && d->step <= 1; break;
    case DISC_FX_WHILE_BRAKING: keep = keep && d->step == 0; break;
    // Here state_ticks serves as the bounce count. A changed step or count means the disc has
    // turned, and the pattern then starts a new ribbon.
    case DISC_FX_RIBBON: keep = keep && d->step == s->owner[2] && d->state_ticks == s->owner[3]; break;
    case DISC_FX_POWER: keep = age < 16 && (d->flags & DISC_POWER); break;
    default: break;
    }
    if (!keep) {
        spr_free(s);
        return 0;
    }
    place(s, d->x, d->y, d->z);
    // Ages 1 to 8 stay opaque; age 12 gives 4/8 = 0.5 and age 15 gives 1/8, and at age 16 the
    // sprite has already been freed above.
    if (life == DISC_FX_POWER && age > 8) spr_set_alpha(s, static_cast<float>(16 - age) / 8.0f);
    if (life == DISC_FX_RIBBON) {
        const int32_t along = (s->owner[0] & kRibbonAlongY) ? d->y : d->x;
        // The reference must be a court coordinate on the chosen axis, so a ribbon fits only
        // states that use the pattern view of the scratch union in that way.
        const int32_t length = std::abs(d->scratch.pattern.reference - (along >> 14));
        // A leg of 192 pixels gives a stretch of 3.0. The floor of 16 pixels keeps a quarter of
        // the length visible right after a turn, when the distance is near zero.
        spr_set_scale_xy(s, std::max(length, 16) / 64.0f, 1.0f);
        // Turns the 8-bit heading into a 16-bit sprite angle: heading 64 (right) gives 0, heading
        // 0 (up) gives 0x4000.
        spr_set_rotation_z(s, static_cast<uint16_t>(0x4000 - ((d->heading >> 16) & 255) * 256));
    }
    return 0;
}

// Owner word 1: the ticks before the fade in its low half, the fade's length in its high half.
int32_t timed_step(sprite_t* s, int32_t run, int32_t draw) {
    spr_anim_step(s, run, draw);
    const int32_t age = ++s->owner_word[0];
    const int32_t ticks = s->owner_word[1] & 0xFFFF, fade = s->owner_word[1] >> 16;
    // Testing the end first also covers a fade of 0: such a sprite is freed at age == ticks, so
    // the division by the fade below is not reached.
    if (age >= ticks + fade) {
        spr_free(s);
        return 0;
    }
    // With 90 ticks and a fade of 16, alpha is full up to age 90, 8/16 = 0.5 at age 98, and the
    // sprite goes at age 106.
    if (age > ticks) spr_set_alpha(s, static_cast<float>(ticks + fade - age) / static_cast<float>(fade));
    return 0;
}

}  // namespace

sprite_t* disc_fx_follow(sprite_t* s, disc_t* d, disc_fx_life_t life) {
    // Accepting null lets callers nest the effect call directly inside this one; a full pool then
    // simply passes through.
    if (!s) return nullptr;
    s->owner[0] = life;
    // States run from 0 to 61, so the narrowing to a byte loses nothing. These three values are a
    // snapshot, so step and state should already hold what the effect is to be tied to.
    s->owner[1] = static_cast<uint8_t>(d->state);
    s->owner[2] = d->step;
    s->owner[3] = d->state_ticks;
    s->owner_word[0] = 0;
    spr_set_callback(s, follow_step, d);
    return s;
}

void disc_fx_ribbon(match_ctx_t* m, disc_t* d, bool along_y) {
    sprite_t* s = disc_fx_follow(disc_fx_side(m, d, (d->flags & DISC_EX) ? SEQ_SP_TRAIL_EX : SEQ_SP_TRAIL, 0, -1), d,
                                 DISC_FX_RIBBON);
    // The axis bit goes in afterwards, because disc_fx_follow writes the whole byte.
    if (s && along_y) s->owner[0] |= kRibbonAlongY;
}

sprite_t* disc_fx_timed(sprite_t* s, int32_t ticks, int32_t fade) {
    if (!s) return nullptr;
    s->owner_word[0] = 0;
    // Ticks go in the low half and the fade in the high half: 90 and 16 pack to 0x0010005A. Each
    // must fit its 16 bits.
    s->owner_word[1] = (ticks & 0xFFFF) | (fade << 16);
    spr_set_callback(s, timed_step, nullptr);
    return s;
}


sprite_t* disc_effect_sprite_get(match_ctx_t* m) {
    if (!m) return nullptr;
    return spr_find_free(pool(m), MATCH_DISC_SPRITES - kPoolFirst);
}

sprite_t* disc_fx_at(match_ctx_t* m, disc_t* d, uint32_t sequence, int32_t y_offset, int32_t layer_delta) {
    sprite_t* s = disc_effect_sprite_get(m);
    if (s) start_one_shot(s, d, sequence, y_offset, layer_delta);
    return s;
}

sprite_t* disc_fx_side(match_ctx_t* m, disc_t* d, uint32_t sequence, int32_t y_offset, int32_t layer_delta) {
    sprite_t* s = disc_effect_sprite_get(m);
    if (!s) return nullptr;
    // Unlike disc_fx_at, the sequence number is looked up in the effect set of the character who
    // threw the disc, so thrower_character must be right before a special starts its effects.
    match_play_side_effect(m, s, d->thrower_character, sequence);
    place(s, d->x, d->y - (y_offset << 14), d->z);
    spr_set_layer(s, layer_of(d, layer_delta));
    return s;
}

void disc_fx_wall_spark(match_ctx_t* m, disc_t* d) {
    if (d->flags & DISC_NO_SPARK) return;
    int32_t kind = 0;
    if (d->state == 2 || d->state == 12 || d->state == 15 || d->state == 24 || d->state == 25) kind = 1;
    else if (d->state == 3 || d->state == 4) kind = 2;
    if (kind == 0) return;
    // A fast disc moves up one kind: a throw at 224 or more gets kind 2, a curve gets kind 3, and
    // the clamp keeps the index inside the table.
    if (d->speed >= 224) kind = std::min(kind + 1, 3);
    // The normal is a heading that points away from the wall, so 128 (down) means the far wall.
    // The spark then sits 38 pixels above the disc's centre; otherwise it sits 38 below and is
    // turned half round.
    const bool far = d->bounce_normal == 128;
    sprite_t* s = disc_fx_at(m, d, kSparkSequences[kind], far ? -38 : 38, -1);
    if (!s) return;
    if (!far) spr_set_rotation_z(s, 0x8000);
    spr_set_flip(s, (d->flags & DISC_MIRRORED) ? 1 : 0, 0);
}

void disc_fx_ground_dust(match_ctx_t* m, disc_t* d) { dust(m, d, SEQ_DISC_GROUND_DUST); }

void disc_fx_bounce_dust(match_ctx_t* m, disc_t* d) {
    if (sprite_t* s = dust(m, d, SEQ_DISC_BOUNCE_DUST)) spr_set_flip(s, d->vx < 0, 0);
}

void disc_fx_smash(match_ctx_t* m, disc_t* d) {
    if (sprite_t* s = disc_fx_at(m, d, SEQ_DISC_SMASH, 0, 0)) spr_set_flip(s, (d->flags & DISC_LEFTWARD) != 0, 0);
}

void disc_fx_drop(match_ctx_t* m, disc_t* d) {
    sprite_t* s = disc_fx_at(m, d, SEQ_DISC_DROP, 38, -1);
    if (!s) return;
    spr_set_flip(s, (d->flags & DISC_LEFTWARD) != 0, 0);
    spr_set_scale(s, 1.2f);
    plr_dust_drawable_init(m, &s->drawable);
}

void disc_fx_power_trail(match_ctx_t* m, disc_t* d) {
    sprite_t* s = disc_effect_sprite_get(m);
    if (!s) return;
    spr_init_image(s, kFxSetSlot, IMG_DISC_POWER_TRAIL);
    place(s, d->x, d->y, d->z);
    spr_set_layer(s, layer_of(d, -1));
    // The same angle disc_sprites_update gives the body, so the image lines up with it. A spin of
    // 0..4095 times 16 covers one full 16-bit turn.
    spr_set_rotation_z(s, static_cast<uint16_t>(d->spin * -16));
    if (court_traits_current()->grey_power_trail) spr_set_rgb(s, 0.6f, 0.6f, 0.6f);
    else spr_set_rgb(s, d->color[0] / 255.0f, d->color[1] / 255.0f, d->color[2] / 255.0f);
    s->owner_word[0] = 0;
    spr_set_callback(s, power_trail_step, nullptr);
}

void disc_fx_power_spark(match_ctx_t* m, disc_t* d) {
    sprite_t* s = disc_effect_sprite_get(m);
    // From here the sprite is not null. Whatever the lone sprite was showing is replaced.
    if (!s) s = &m->lone;
    start_one_shot(s, d, SEQ_DISC_POWER_SPARK, 0, 1);
    spr_set_scale(s, 1.8f);
    disc_fx_follow(s, d, DISC_FX_POWER);
}

void disc_fx_spin_ring(match_ctx_t* m, disc_t* d) { dust(m, d, SEQ_DISC_SPIN_RING); }

void disc_fx_landing_marker(match_ctx_t* m, disc_t* d, int32_t kind) {
    if (!m) return;
    // A reserved entry rather than a pool sprite: a new marker replaces the old one, and a full
    // pool cannot suppress it. disc_sprites_update blinks and frees it.
    sprite_t* s = &m->disc_sprites[kMarkerEntry];
    spr_init(s, kFxSetSlot, "landing marker");
    spr_seq_start(s, kFxSeqSlot, kind == 1 ? SEQ_DISC_MARKER_HIGH : SEQ_DISC_MARKER);
    spr_set_position(s, static_cast<float>(d->target_x), static_cast<float>(d->target_y - 38));
    spr_set_layer(s, 0x4801);
}

void disc_fx_lob_trail(match_ctx_t* m, disc_t* d) {
    if (sprite_t* s = dust(m, d, SEQ_DISC_LOB_TRAIL)) spr_set_flip(s, (d->flags & DISC_LEFTWARD) != 0, 0);
}

void disc_fx_smash_ring(match_ctx_t* m, disc_t* d) { dust(m, d, SEQ_DISC_SMASH_RING); }

void disc_fx_goal(match_ctx_t* m, disc_t* d) {
    sprite_t* s = disc_effect_sprite_get(m);
    if (!s) s = &m->lone;
    if (d->flags & DISC_EX) {
        start_one_shot(s, d, SEQ_DISC_GOAL_EX, 0, 48);
        spr_set_scale(s, 3.0f);
        spr_set_flip(s, d->x > 0, 0);
        return;
    }
    start_one_shot(s, d, d->speed <= 191 ? SEQ_DISC_GOAL_SLOW : SEQ_DISC_GOAL_FAST, 0, -1);
    // Heading 192 (left) comes out as angle 0 and heading 64 (right) as half a turn.
    spr_set_rotation_z(s, static_cast<uint16_t>(-static_cast<int32_t>((d->heading >> 16) & 255) * 256 - 0x4000));
}

void disc_sprites_update(match_ctx_t* m, disc_t* d) {
    // While frozen the sprites are still placed and updated below, but with run at 0.
    const int32_t run = !m->freeze && !(m->flags & MATCH_ACTION_FROZEN);
    const int32_t shown = scr_drawing_tick() ? 1 : 0;
    sprite_t& body = d->body;
    const int32_t st = d->state;
    // In these states the body keeps the position and layer it already has, so other code has to
    // place it.
    if (st != 0 && st != 1 && st != 13 && st != 18 && st != 59) {
        if (!disc_landed(d)) {
            place(&body, d->x, d->y, d->z);
            spr_set_layer(&body, court_layer_from_position(d->y >> 14, d->z >> 14));
        } else {
            // Once landed, the body stays where it was last placed and only its layer drops to the
            // floor.
            spr_set_layer(&body, kFloorLayer);
        }
    }
    switch (d->draw_mode) {
    case 0:
    case 1:
        body.rot_x = d->draw_mode == 0 ? 0 : 0x4000;
        body.rot_z = static_cast<uint16_t>(d->spin * -16);
        break;
    case 2:
        body.rot_x = body.rot_z = 0;
        // Each spin unit is worth 21 1/3 angle units: a spin of 96 gives -2048. The product stays
        // within 32 bits for spins up to 4095.
        body.rot_y = static_cast<uint16_t>((-d->spin * 32768 / 6) >> 8);
        break;
    default: break;
    }
    spr_set_scale(&body, kDiscScale * match_height_scale_f(d->z));
    // The outline takes the body's layer minus one, so a body at 0 would wrap its outline to
    // 65535, in front of it.
    if (body.layer < 1) body.layer = 1;
    sprite_t& outline = d->outline;
    outline.flags = body.flags;
    outline.rot_x = body.rot_x, outline.rot_y = body.rot_y, outline.rot_z = body.rot_z;
    outline.x = body.x, outline.y = body.y;
    outline.scale_x = body.scale_x, outline.scale_y = body.scale_y;
    outline.layer = static_cast<uint16_t>(body.layer - 1);
    const bool lit = d->draw_mode == 1 || (d->draw_mode == 0 && !(d->flags & DISC_LOB));
    for (sprite_t* s : {&body, &outline}) {
        s->drawable.user[0][0] = 0.0f;
        s->drawable.user[0][1] = lit ? 1.0f : 0.0f;
        s->drawable.user[0][2] = s->drawable.user[0][3] = 0.0f;
        spr_update(s, run, shown);
    }
    sprite_t& shadow = m->disc_sprites[kShadowEntry];
    if (st == 0 || st == 1 || st == 21 || st == 59) {
        spr_set_visible(&shadow, 0);
    } else if (shadow.flags & SPR_IN_USE) {
        spr_set_visible(&shadow, 1);
        const int32_t x = d->x >> 14, y = d->y >> 14, h = (d->z >> 14) + 77;
        // The shadow slides left and down as the disc rises. At throwing height h is 77, giving 38
        // left and 19 down besides the fixed 38; on the floor h is 0 and the slide vanishes.
        if (st == DISC_ST_WAVE) spr_set_position(&shadow, static_cast<float>(x), static_cast<float>(y - 38));
        else spr_set_position(&shadow, static_cast<float>(x - h / 2), static_cast<float>(y - h / 4 - 38));
    }
    sprite_t& marker = m->disc_sprites[kMarkerEntry];
    if (marker.flags & SPR_IN_USE) {
        // The marker goes when the lob ends, or once the disc is falling and already below
        // throwing height.
        if (!(d->flags & DISC_LOB) || (d->z < 0 && d->vz < 0)) {
            spr_free(&marker);
        } else {
            // The blink reads the game tick count: it changes only what is drawn.
            const plr_t& catcher = m->players[d->target_x >= 0 ? 1 : 0];
            const bool steady = (catcher.pose >> 8) == 1;
            // Odd ticks push the marker up to the high layer and even ticks return it just above
            // the shadow's layer. A steady catcher stops the alternation.
            spr_set_layer(&marker, steady || !(game_tick_count() & 1) ? 0x4801 : 0xB000);
        }
    }
}

void disc_set_appearance(match_ctx_t* m, disc_t* d, const uint8_t colour[4], int32_t texture_index) {
    for (int i = 0; i < 4; ++i) d->color[i] = colour[i];
    // Outline and body alternate, so an odd index is a body. The order has to match
    // game->disc_mesh, which is read with the same index.
    sprite_t* const parts[GAME_MESH_RECORDS] = {&d->outline, &d->body, &m->block[17], &m->block[18], &m->block[15], &m->block[16]};
    const int32_t tex = std::clamp(texture_index, 0, 2);
    for (int32_t i = 0; i < GAME_MESH_RECORDS; ++i) {
        sprite_t* s = parts[i];
        spr_init(s, kFxSetSlot, i & 1 ? "disc body" : "disc outline");
        s->kind = SPR_KIND_TEXT_BOX;
        spr_set_blend(s, 0);
        s->drawable.geometry = game->disc_mesh[i];
        spr_set_scale(s, kDiscScale);
        if (i & 1) {
            gfx_drawable_set_shader(&s->drawable, 0);
            s->drawable.texture[0] = gfx_texture_load_cached(kBodyTextures[tex]);
            s->drawable.texture[1] = gfx_texture_load_cached(TEX_DISC_SHADE);
            s->drawable.texture_count = 2;
            const bool clay = tex == 1;
            s->drawable.user[1][0] = clay ? 0.5f : 1.0f;
            s->drawable.user[1][1] = clay ? 10.0f : 20.0f;
            s->drawable.user[1][2] = s->drawable.user[1][3] = 0.0f;
            s->drawable.user_count = 2;
            spr_set_color(s, colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
        } else {
            gfx_drawable_set_shader(&s->drawable, 3);
            spr_set_color(s, 0.0f, 0.0f, 0.0f, 1.0f);
        }
    }
    sprite_t& shadow = m->disc_sprites[kShadowEntry];
    // The shadow gets its image and layer here; disc_sprites_update only moves, shows or hides it.
    spr_init_image(&shadow, kFxSetSlot, IMG_DISC_SHADOW);
    spr_set_layer(&shadow, kShadowLayer);
}

void disc_set_casino_look(sprite_t* s, int32_t kind) {
    const casino_look_t look = casino_look(kind);
    // Only the sprite's colour changes. The disc's own color field, which tints the power trail,
    // stays as it was.
    spr_set_color(s, look.rgb[0] / 255.0f, look.rgb[1] / 255.0f, look.rgb[2] / 255.0f, 1.0f);
    if (look.texture) s->drawable.texture[0] = gfx_texture_load_cached(look.texture);
}
