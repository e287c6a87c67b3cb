#include "match/plr_fx.h"

#include <algorithm>
#include <cstdlib>

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "match/plr_tables.h"

namespace {
constexpr int32_t kTrailStep = 48;
constexpr int32_t kRoundFxSetSlot = 4, kRoundFxSeqSlot = 3;  // the match's "round"/"fx" sets
constexpr int32_t kFeetDrop = 48;                             // pixels from the player's position to its feet
constexpr float kFlashTint[4] = {0.66f, 0.07f, 0.07f, 1.0f};

// The floor aura lives 240 ticks and fades over its last 60.
constexpr int32_t kFloorAuraLife = 240, kFloorAuraFade = 60;
// Catch strength bounds (the disc's speed at the catch).
constexpr int32_t kCatchFirm = 192, kCatchHard = 287;

// Characters 6, 7, 8 and 13 are drawn at other sizes: their floor aura's scale and the height
// the power-toss effect floats at.
float floor_aura_scale(int32_t character) {
    switch (character) {
    case 6: return 0.9f;
    case 7: return 1.3f;
    case 8: return 0.8f;
    case 13: return 1.1f;
    default: return 1.0f;
    }
}

int32_t power_toss_lift(int32_t character) {
    switch (character) {
    case 6: return 90;
    case 7: return 130;
    case 8: return 80;
    case 13: return 110;
    default: return 100;
    }
}

// Where an effect stands: on the player's body (optionally lifted by the character's power-toss
// height), at its feet on the floor, or at the disc.
enum fx_place : uint8_t { AT_PLAYER, ABOVE_PLAYER, AT_FEET, AT_DISC };
// Which sprite it takes: one of the player's four effect sprites (kind × 2 + side), the side's
// counter sprite, or a free sprite of the match's effect block.
enum fx_slot : int8_t { SLOT_FREE = -1, SLOT_COUNTER = -2 };

// A player effect's sprite carries its match as its callback data.
const match_ctx_t* owner_match(const sprite_t* s) { return static_cast<const match_ctx_t*>(s->callback_data); }
const plr_t& owner_player(const sprite_t* s) { return owner_match(s)->players[s->owner[0] & 1]; }

void place(const match_ctx_t* m, sprite_t* s, const plr_t& p, fx_place where, int32_t layer_delta) {
    int32_t x = 0, y = 0;
    uint16_t layer = p.body.layer;
    if (where == AT_DISC) {
        const disc_t& d = m->disc;
        match_screen_position(d.x, d.y, d.z, &x, &y);
        layer = d.body.layer;
    } else if (where == AT_FEET) {
        match_screen_position(p.x, p.y - (kFeetDrop << 14), 0, &x, &y);
    } else {
        match_screen_position(p.x, p.y, p.z, &x, &y);
        if (where == ABOVE_PLAYER) y += power_toss_lift(p.character);
    }
    spr_set_position(s, static_cast<float>(x), static_cast<float>(y));
    spr_set_layer(s, static_cast<uint16_t>(std::clamp<int32_t>(layer + layer_delta, 0, 0xFFFF)));
}

// The super aura stays on the player while its super state lasts, blinking with bit 6 of the game
// tick count (drawing only: the count is restored with the match).
int32_t super_aura_step(sprite_t* s, int32_t run, int32_t draw) {
    const plr_t& p = owner_player(s);
    if (!(p.flags & PLR_SUPER)) {
        spr_free(s);
        return 0;
    }
    spr_anim_step(s, run, draw);
    place(owner_match(s), s, p, AT_PLAYER, -1);
    spr_set_alpha(s, (game_tick_count() & 0x40) ? 0.25f : 1.0f);
    return 0;
}

// The floor aura stays where it started; its age is owner word 0.
int32_t floor_aura_step(sprite_t* s, int32_t run, int32_t draw) {
    const int32_t age = ++s->owner_word[0];
    if (age > kFloorAuraLife) {
        spr_free(s);
        return 0;
    }
    spr_anim_step(s, run, draw);
    const int32_t left = kFloorAuraLife - age;
    spr_set_alpha(s, left >= kFloorAuraFade ? 1.0f : static_cast<float>(left) / kFloorAuraFade);
    return 0;
}

// The power-toss glow floats above the player while its super throw or power toss runs.
int32_t power_toss_step(sprite_t* s, int32_t run, int32_t draw) {
    const plr_t& p = owner_player(s);
    if (!(p.flags & PLR_SUPER_RUNNING)) {
        spr_free(s);
        return 0;
    }
    spr_anim_step(s, run, draw);
    place(owner_match(s), s, p, ABOVE_PLAYER, 1);
    return 0;
}

// One-shots that follow the player: the counter on its body, the catch on its hand.
int32_t counter_step(sprite_t* s, int32_t run, int32_t draw) {
    spr_anim_step_free(s, run, draw);
    if (s->flags & SPR_IN_USE) place(owner_match(s), s, owner_player(s), AT_PLAYER, 1);
    return 0;
}

// The catch keeps its rotation (owner word 1) while it moves with the hand.
void catch_place(sprite_t* s) {
    const plr_t& p = owner_player(s);
    const spr_seq_attach_t* hand = plr_hand_box(&p);
    if (hand) {
        spr_place_attached(&p.body, hand, s);
        s->rot_x = s->rot_y = 0;
    } else {
        place(owner_match(s), s, p, AT_PLAYER, 1);
    }
    spr_set_rotation_z(s, static_cast<uint16_t>(s->owner_word[1]));
}

int32_t catch_step(sprite_t* s, int32_t run, int32_t draw) {
    spr_anim_step_free(s, run, draw);
    if (s->flags & SPR_IN_USE) catch_place(s);
    return 0;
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

// The effect table: the sprite each kind takes, its sets (the side's "fx" or the match's "round"),
// its sequence, place, layer relative to the body (or the disc), scale and per-tick step. The block
// is mirrored by the disc's side as the block meets it: the thrower's side for a swing, the half
// the defensive toss rises in for a power toss.
struct fx_desc_t {
    int8_t slot;                  // player effect kind 0..3, or an fx_slot
    uint8_t round;
    uint32_t sequence;
    fx_place where;
    int8_t layer_delta;
    float scale;
    spr_callback_fn step;
};
constexpr fx_desc_t kEffects[PLR_FX_KINDS] = {
    /* super aura */    {3, 0, SEQ_PFX_SUPER_AURA, AT_PLAYER, -1, 1.0f, super_aura_step},
    /* floor aura */    {0, 0, SEQ_PFX_FLOOR_AURA, AT_FEET, -2, 1.0f, floor_aura_step},
    /* power toss */    {2, 0, SEQ_PFX_POWER_TOSS, ABOVE_PLAYER, 1, 3.0f, power_toss_step},
    /* counter */       {SLOT_COUNTER, 0, SEQ_PFX_COUNTER, AT_PLAYER, 1, 1.0f, counter_step},
    /* catch */         {1, 0, SEQ_PFX_CATCH_SOFT, AT_PLAYER, 1, 1.0f, catch_step},
    /* block */         {1, 0, SEQ_PFX_BLOCK, AT_DISC, 1, 1.0f, spr_anim_step_free},
    /* hit */           {1, 0, SEQ_PFX_HIT, AT_DISC, 1, 1.0f, spr_anim_step_free},
    /* wall hit */      {0, 0, SEQ_PFX_WALL_HIT, AT_PLAYER, 1, 1.0f, spr_anim_step_free},
    /* toss dust */     {2, 1, SEQ_ROUND_FX_DUST, AT_FEET, 1, 1.3333f, spr_anim_step_free},
    /* trail */         {SLOT_FREE, 1, SEQ_ROUND_FX_DUST, AT_FEET, 1, 1.0f, spr_anim_step_free},
    /* jump dust */     {SLOT_FREE, 1, SEQ_ROUND_FX_DUST, AT_FEET, 1, 1.0f, dust_drift<3>},
    /* landing dust */  {SLOT_FREE, 1, SEQ_ROUND_FX_DUST, AT_FEET, 1, 1.0f, dust_drift<2>},
    /* run dust */      {SLOT_FREE, 1, SEQ_ROUND_FX_DUST, AT_FEET, 1, 0.4f, spr_anim_step_free},
    /* slide dust */    {SLOT_FREE, 1, SEQ_ROUND_FX_DUST, AT_FEET, 1, 1.0f, spr_anim_step_free},
    /* dash dust */     {SLOT_FREE, 1, SEQ_ROUND_FX_DUST, AT_FEET, 1, 1.0f, spr_anim_step_free},
    /* swing flash */   {SLOT_FREE, 0, SEQ_CHAR_FX, AT_FEET, 1, 1.0f, spr_anim_step_free},
    /* deflect flash */ {SLOT_FREE, 1, SEQ_ROUND_FX_DUST, AT_PLAYER, 1, 1.0f, spr_anim_step_free},
};

// The player effect sprites: kind × 2 + side, the first four at the end of the 26-sprite block.
sprite_t* player_slot(match_ctx_t* m, int32_t kind, int32_t side) {
    const int32_t i = kind * 2 + side;
    return i < 4 ? &m->block[MATCH_SPR_PLAYER_FX + i] : &m->player_fx_rest[i - 4];
}

// A side has one counter effect: a new one restarts it.
sprite_t* counter_sprite(match_ctx_t* m, const plr_t* p) {
    sprite_t* block = m->block;
    for (int32_t i = 0; i < MATCH_EFFECT_SPRITES; ++i)
        if ((block[i].flags & SPR_IN_USE) && block[i].callback == counter_step && block[i].owner[0] == p->side)
            return &block[i];
    return spr_find_free(block, MATCH_EFFECT_SPRITES);
}

// Starts an effect of the table; a sequence of 0 takes the table's. Null when the effect block has
// no free sprite.
sprite_t* fx_begin(match_ctx_t* m, plr_t* p, int32_t kind, uint32_t sequence, float scale) {
    const fx_desc_t& e = kEffects[kind];
    sprite_t* s = e.slot >= 0          ? player_slot(m, e.slot, p->side)
                  : e.slot == SLOT_COUNTER ? counter_sprite(m, p)
                                           : spr_find_free(m->block, MATCH_EFFECT_SPRITES);
    if (!s) return nullptr;
    spr_init(s, e.round ? kRoundFxSetSlot : PLR_FX_SET_SLOT + p->side, "player effect");
    spr_seq_start(s, e.round ? kRoundFxSeqSlot : PLR_FX_SEQ_SLOT + p->side, sequence ? sequence : e.sequence);
    spr_set_callback(s, e.step, m);
    s->owner[0] = p->side;
    spr_set_scale(s, e.scale * scale);
    place(m, s, *p, e.where, e.layer_delta);
    return s;
}

// Dust speeds in 16.16 pixels per tick, and the landing's two fans of directions (both sides
// along the floor, the second set half a step turned).
constexpr int32_t kJumpDustSpeed = 0x20000;
constexpr int32_t kLandingDustSpeed = 0x30000;
constexpr uint8_t kLandingDustAngles[2][PLR_LANDING_DUST_PUFFS] = {{48, 64, 80, 176, 192},
                                                                  {56, 72, 88, 184, 200}};

uint16_t draw_random(match_ctx_t* m) { return rnd_lfsr_next(&m->random); }

// Puffs at the given angles; false once the effect block has no free sprite left.
bool dust_puff(match_ctx_t* m, plr_t* p, int32_t kind, float scale, uint8_t angle, int32_t speed) {
    sprite_t* s = fx_begin(m, p, kind, 0, scale);
    if (!s) return false;
    s->owner_word[0] = (speed * plr_sine[angle]) >> 12;
    s->owner_word[1] = -((speed * plr_sine[(angle + 64) & 0xFF]) >> 12);
    return true;
}

// The jump's ring: each puff takes its direction from a draw of the match random state.
void jump_dust(match_ctx_t* m, plr_t* p, float scale) {
    for (int32_t i = 0; i < PLR_JUMP_DUST_PUFFS; ++i) {
        const uint8_t angle = static_cast<uint8_t>(draw_random(m) >> 8);
        if (!dust_puff(m, p, PLR_FX_JUMP_DUST, scale, angle, kJumpDustSpeed)) return;
    }
}

// The landing's fan: one random bit picks one of two sets of directions.
void landing_dust(match_ctx_t* m, plr_t* p, float scale) {
    const uint8_t* angles = kLandingDustAngles[draw_random(m) & 1];
    for (int32_t i = 0; i < PLR_LANDING_DUST_PUFFS; ++i)
        if (!dust_puff(m, p, PLR_FX_LANDING_DUST, scale, angles[i], kLandingDustSpeed)) return;
}

// Run and slide dust stand off the feet by a value of the match random state: its high byte
// moves x, its low byte y, within ±64 pixels for the run and ±32 for the slide. The value comes
// from a copy, one step on for side 0 and two for side 1, and the state itself is not stepped:
// it also decides the computer's choices and the deflections, and a puff of dust must not change
// the play.
void scattered_dust(match_ctx_t* m, plr_t* p, int32_t kind, float scale, int32_t spread) {
    rnd_lfsr_t copy = m->random;
    uint16_t v = rnd_lfsr_next(&copy);
    if (p->side == 1) v = rnd_lfsr_next(&copy);
    const int32_t dx = ((v >> 8) & (2 * spread - 1)) - spread;
    const int32_t dy = (v & (2 * spread - 1)) - spread;
    if (sprite_t* s = fx_begin(m, p, kind, 0, scale)) spr_set_position(s, s->x + dx, s->y + dy);
}

// Rotation of a picture drawn along +x to an 8-bit heading (0 up the court, 64 along +x).
uint16_t rotation_to(uint8_t heading) { return static_cast<uint16_t>(0x4000 - heading * 256); }
}  // namespace

sprite_t* plr_fx_dust_at(match_ctx_t* m, float x, float y, uint16_t layer, float scale) {
    if (!m) return nullptr;
    sprite_t* s = spr_find_free(m->block, MATCH_EFFECT_SPRITES);
    if (!s) return nullptr;
    spr_init(s, kRoundFxSetSlot, "dust");
    spr_seq_start(s, kRoundFxSeqSlot, SEQ_ROUND_FX_DUST);
    spr_set_callback(s, spr_anim_step_free, nullptr);
    spr_set_position(s, x, y);
    spr_set_scale(s, scale);
    spr_set_layer(s, layer);
    return s;
}

void plr_fx_start(match_ctx_t* m, plr_t* p, int32_t kind, int32_t scale_fx) {
    if (!m || kind < 0 || kind >= PLR_FX_KINDS) return;
    const float scale = static_cast<float>(scale_fx) / 16384.0f;
    switch (kind) {
    case PLR_FX_JUMP_DUST: jump_dust(m, p, scale); break;
    case PLR_FX_LANDING_DUST: landing_dust(m, p, scale); break;
    case PLR_FX_RUN_DUST: scattered_dust(m, p, kind, scale, 64); break;
    case PLR_FX_SLIDE_DUST: scattered_dust(m, p, kind, scale, 32); break;
    case PLR_FX_COUNTER: fx_begin(m, p, kind, p->character == 13 ? uint32_t{SEQ_PFX_COUNTER_2} : 0u, scale); break;
    case PLR_FX_FLOOR_AURA: fx_begin(m, p, kind, 0, scale * floor_aura_scale(p->character)); break;
    case PLR_FX_TOSS_DUST:
        if (sprite_t* s = fx_begin(m, p, kind, 0, scale)) plr_dust_drawable_init(m, &s->drawable);
        break;
    case PLR_FX_BLOCK:
        if (sprite_t* s = fx_begin(m, p, kind, 0, scale)) spr_set_flip(s, m->disc.side != 0, 0);
        break;
    case PLR_FX_HIT:
        if (sprite_t* s = fx_begin(m, p, kind, 0, scale)) spr_set_rotation_z(s, rotation_to(p->throw_direction));
        break;
    default: fx_begin(m, p, kind, 0, scale); break;
    }
}

void plr_fx_catch(match_ctx_t* m, plr_t* p, uint8_t heading, int32_t speed, bool lob) {
    if (!m) return;
    const uint32_t sequence = lob ? (speed < kCatchFirm ? SEQ_PFX_CATCH_LOB : SEQ_PFX_CATCH_LOB_HARD)
                              : speed < kCatchFirm   ? SEQ_PFX_CATCH_SOFT
                              : speed <= kCatchHard  ? SEQ_PFX_CATCH_FIRM
                                                     : SEQ_PFX_CATCH_HARD;
    sprite_t* s = fx_begin(m, p, PLR_FX_CATCH, sequence, 1.0f);
    if (!s) return;
    s->owner_word[1] = rotation_to(heading);
    catch_place(s);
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

void plr_fx_trail_update(match_ctx_t* m, plr_t* p) {
    const int32_t x = p->x >> 14, y = p->y >> 14;
    if (std::abs(x - p->trail_x) + std::abs(y - p->trail_y) <= kTrailStep) return;
    p->trail_x = x, p->trail_y = y;
    ++p->trail_counter;
    plr_fx_start(m, p, PLR_FX_TRAIL, 0x2000);
}
