// The players' visual effects: the auras, the power-toss glow, the catch, block, hit and wall-hit
// effects on the player's own effect sprites (kind x 2 + side), the counter and the dust on free
// sprites of the match's effect block, the body flash, and the hooks of the HUD's gauge bar and
// gauge-full lamp. Everything lives in the match record; random draws come from the match's own
// random state, so rollback and replays reproduce the effects.
#pragma once

#include <cstdint>

struct match_ctx_t;
struct plr_t;
struct sprite_t;

enum plr_fx_kind : int32_t {
    PLR_FX_SUPER_AURA, PLR_FX_FLOOR_AURA, PLR_FX_POWER_TOSS, PLR_FX_COUNTER, PLR_FX_CATCH, PLR_FX_BLOCK,
    PLR_FX_HIT, PLR_FX_WALL_HIT, PLR_FX_TOSS_DUST, PLR_FX_TRAIL, PLR_FX_JUMP_DUST, PLR_FX_LANDING_DUST,
    PLR_FX_RUN_DUST, PLR_FX_SLIDE_DUST, PLR_FX_DASH_DUST, PLR_FX_SWING_FLASH, PLR_FX_DEFLECT_FLASH,
    PLR_FX_KINDS,
};

// The jump's dust ring and the landing's dust fan start this many puffs (fewer when the effect
// block runs out of free sprites).
enum { PLR_JUMP_DUST_PUFFS = 8, PLR_LANDING_DUST_PUFFS = 5 };

// Starts an effect of the player (scale 1.0 = 0x4000, times the effect's own scale).
void plr_fx_start(match_ctx_t* m, plr_t* p, int32_t kind, int32_t scale = 0x4000);
// The catch effect, by the caught disc's heading, speed and lob flag as they were when it arrived:
// one of five variants by strength, turned to the heading, following the hand.
void plr_fx_catch(match_ctx_t* m, plr_t* p, uint8_t heading, int32_t speed, bool lob);
// A one-shot dust puff of the match's "round" effect set at a screen position, on a free sprite of
// the match's effect block (null when none is free).
sprite_t* plr_fx_dust_at(match_ctx_t* m, float x, float y, uint16_t layer, float scale);
// The super flash: 15 ticks of the tinted body.
void plr_fx_flash_start(plr_t* p);
void plr_flash_update(plr_t* p);
// Trail marks while the player moves with a push.
void plr_fx_trail_start(plr_t* p);
void plr_fx_trail_update(match_ctx_t* m, plr_t* p);
// Hooks for the HUD's gauge bar and gauge-full lamp; the HUD draws them from the player record.
void plr_hud_gauge_bar(match_ctx_t* m, const plr_t* p);
void plr_hud_gauge_full(match_ctx_t* m, const plr_t* p);
