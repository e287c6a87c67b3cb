#include "match/plr_fx.h"

#include <cstdlib>

#include "engine/content_keys.h"
#include "match/match.h"
#include "match/plr.h"

namespace {
constexpr int32_t kTrailStep = 48;
constexpr float kFlashTint[4] = {0.66f, 0.07f, 0.07f, 1.0f};

// What an effect plays: the side's "fx" sets, or the match's "round" sets.
struct fx_desc_t { uint8_t round; int16_t lift; };
constexpr fx_desc_t kEffects[PLR_FX_KINDS] = {
    {0, 0}, {0, 0}, {0, 100}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0},
    {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 0},
};
}  // namespace

void plr_fx_start(plr_t* p, int32_t kind, int32_t scale) {
    match_ctx_t* m = match_current;
    if (!m || kind < 0 || kind >= PLR_FX_KINDS) return;
    sprite_t* s = spr_find_free(m->block, MATCH_EFFECT_SPRITES);
    if (!s) return;
    const fx_desc_t& e = kEffects[kind];
    if (e.round) {
        spr_init(s, 4, "player effect");
        spr_seq_start(s, 3, SEQ_ROUND_FX_DUST);
    } else {
        spr_init(s, PLR_FX_SET_SLOT + p->side, "player effect");
        spr_seq_start(s, PLR_FX_SEQ_SLOT + p->side, SEQ_CHAR_FX);
    }
    spr_set_callback(s, spr_anim_step_free, nullptr);
    int32_t x = 0, y = 0;
    match_screen_position(p->x, p->y - (int32_t{e.lift} << 14), p->z, &x, &y);
    spr_set_position(s, static_cast<float>(x), static_cast<float>(y));
    spr_set_scale(s, static_cast<float>(scale) / 16384.0f);
    spr_set_layer(s, static_cast<uint16_t>(p->body.layer + 1));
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

