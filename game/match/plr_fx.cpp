#include "match/plr_fx.h"

#include <cstdlib>

#include "engine/content_keys.h"
#include "match/match.h"
#include "match/plr.h"
#include "match/plr_tables.h"

namespace {
constexpr int32_t kTrailStep = 48;
constexpr int32_t kRoundFxSetSlot = 4, kRoundFxSeqSlot = 3;  // the match's "round"/"fx" sets
constexpr float kFlashTint[4] = {0.66f, 0.07f, 0.07f, 1.0f};

// What an effect plays: the side's "fx" sets, or the match's "round" sets.
struct fx_desc_t { uint8_t round; int16_t lift; };
constexpr fx_desc_t kEffects[PLR_FX_KINDS] = {
    {0, 0}, {0, 0}, {0, 100}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0},
    {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 0},
};

// Dust speeds in 16.16 pixels per tick, and the landing's two fans of directions (both sides
// along the floor, the second set half a step turned).
constexpr int32_t kJumpDustSpeed = 0x20000;
constexpr int32_t kLandingDustSpeed = 0x30000;
constexpr uint8_t kLandingDustAngles[2][PLR_LANDING_DUST_PUFFS] = {{48, 64, 80, 176, 192},
                                                                  {56, 72, 88, 184, 200}};

// A one-shot sprite of the match's effect block at a screen position; it frees itself when its
// animation ends.
sprite_t* fx_free_sprite(int32_t set_slot, int32_t seq_slot, uint32_t seq, float x, float y, uint16_t layer, float scale) {
    sprite_t* s = spr_find_free(match_current->block, MATCH_EFFECT_SPRITES);
    if (!s) return nullptr;
    spr_init(s, set_slot, "player effect");
    spr_seq_start(s, seq_slot, seq);
    spr_set_callback(s, spr_anim_step_free, nullptr);
    spr_set_position(s, x, y);
    spr_set_scale(s, scale);
    spr_set_layer(s, layer);
    return s;
}

sprite_t* fx_sprite(plr_t* p, int32_t kind, int32_t scale) {
    const fx_desc_t& e = kEffects[kind];
    int32_t x = 0, y = 0;
    match_screen_position(p->x, p->y - (int32_t{e.lift} << 14), p->z, &x, &y);
    const float sx = static_cast<float>(x), sy = static_cast<float>(y), sc = static_cast<float>(scale) / 16384.0f;
    const uint16_t layer = static_cast<uint16_t>(p->body.layer + 1);
    if (e.round) return plr_fx_dust_at(sx, sy, layer, sc);
    return fx_free_sprite(PLR_FX_SET_SLOT + p->side, PLR_FX_SEQ_SLOT + p->side, SEQ_CHAR_FX, sx, sy, layer, sc);
}

// A dust puff drifts on its own velocity (16.16 pixels per tick, in the sprite's owner words),
// slowing by 1 - 2^-SlowShift each tick, and frees itself when its animation ends.
template <int32_t SlowShift>
int32_t dust_drift(sprite_t* s, int32_t run, int32_t draw) {
    s->x += static_cast<float>(s->owner_word[0]) / 65536.0f;
    s->y += static_cast<float>(s->owner_word[1]) / 65536.0f;
    s->owner_word[0] -= s->owner_word[0] >> SlowShift;
    s->owner_word[1] -= s->owner_word[1] >> SlowShift;
    return spr_anim_step_free(s, run, draw);
}

// Puffs at the given angles; false once the effect block has no free sprite left.
bool dust_puff(plr_t* p, int32_t kind, int32_t scale, uint8_t angle, int32_t speed, spr_callback_fn drift) {
    sprite_t* s = fx_sprite(p, kind, scale);
    if (!s) return false;
    s->owner_word[0] = (speed * plr_sine[angle]) >> 12;
    s->owner_word[1] = -((speed * plr_sine[(angle + 64) & 0xFF]) >> 12);
    spr_set_callback(s, drift, nullptr);
    return true;
}

// The jump's ring: each puff takes its direction from a draw of the match random state.
void jump_dust(plr_t* p, int32_t scale) {
    for (int32_t i = 0; i < PLR_JUMP_DUST_PUFFS; ++i) {
        const uint8_t angle = static_cast<uint8_t>(rnd_lfsr_next(&match_current->random) >> 8);
        if (!dust_puff(p, PLR_FX_JUMP_DUST, scale, angle, kJumpDustSpeed, dust_drift<3>)) return;
    }
}

// The landing's fan: one random bit picks one of two sets of directions.
void landing_dust(plr_t* p, int32_t scale) {
    const uint8_t* angles = kLandingDustAngles[rnd_lfsr_next(&match_current->random) & 1];
    for (int32_t i = 0; i < PLR_LANDING_DUST_PUFFS; ++i)
        if (!dust_puff(p, PLR_FX_LANDING_DUST, scale, angles[i], kLandingDustSpeed, dust_drift<2>)) return;
}
}  // namespace

sprite_t* plr_fx_dust_at(float x, float y, uint16_t layer, float scale) {
    if (!match_current) return nullptr;
    return fx_free_sprite(kRoundFxSetSlot, kRoundFxSeqSlot, SEQ_ROUND_FX_DUST, x, y, layer, scale);
}

void plr_fx_start(plr_t* p, int32_t kind, int32_t scale) {
    if (!match_current || kind < 0 || kind >= PLR_FX_KINDS) return;
    if (kind == PLR_FX_JUMP_DUST) jump_dust(p, scale);
    else if (kind == PLR_FX_LANDING_DUST) landing_dust(p, scale);
    else fx_sprite(p, kind, scale);
}

void plr_fx_flash_start(plr_t* p) {
    p->flash_ticks = 15;
    spr_set_rgba(&p->body, kFlashTint);
}

void plr_flash_update(plr_t* p) {
    if (p->flash_ticks == 0) return;
    if (--p->flash_ticks == 0) spr_reset_color(&p->body);
}

void plr_fx_trail_start(plr_t* p) {
    p->flags |= PLR_TRAIL;
    p->trail_x = p->x >> 14;
    p->trail_y = p->y >> 14;
    p->trail_counter = 0;
}

void plr_fx_trail_update(plr_t* p) {
    const int32_t x = p->x >> 14, y = p->y >> 14;
    if (std::abs(x - p->trail_x) + std::abs(y - p->trail_y) <= kTrailStep) return;
    p->trail_x = x, p->trail_y = y;
    ++p->trail_counter;
    plr_fx_start(p, PLR_FX_TRAIL, 0x2000);
}

