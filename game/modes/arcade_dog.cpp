/*
 * Plays the dog distance stage: a disc flies down a long field and a dog, steered by the player,
 * runs after it past people and food. The shared world tick calls arcade_dog_world_tick, which
 * tests for catches and collisions, moves the camera and updates the sprites. The dog's callback
 * then steps its states (wait, run, jump, tumble, done), which act on the bits those tests set.
 * The phases play the intro, start the serve and wait for run_finished before they fill the tally.
 * Dog and disc positions are fixed point, while the camera, sign and item positions are whole
 * pixels.
 */
#include "modes/arcade_dog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/content_keys_arcade.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/stats.h"
#include "engine/ui.h"
#include "match/match_drive.h"
#include "modes/arcade_bonus.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_tally.h"

// Indexed by item_kind: half width and half height in pixels, then the cue of a hit. The first six
// are the people that arcade_dog_roadside_advance cycles through.
const arcade_dog_item_t arcade_dog_items[DOG_ITEMS] = {
    {64, 96, 352}, {72, 112, 353}, {56, 80, 353}, {64, 80, 353}, {64, 128, 177}, {56, 144, 352}, {56, 56, 351},
};

namespace {

enum { STAT_ARCADE_DOG_DISTANCE = 28 };
enum { DD_SET_SLOT = 2, DD_SEQ_SLOT = 0, DOG_SET_SLOT = 6, DOG_SEQ_SLOT = 5 };
enum { PHASE_INTRO = 0, PHASE_PLAY = 1, PHASE_TALLY = 2 };
enum { ACTION_LOCK = 2, LAUNCHER_DONE = 4 };
enum {
    CUE_BARK = 345, CUE_TUMBLE = 346, CUE_SAD = 347, CUE_HAPPY = 348, CUE_STEP = 349, CUE_JUMP = 350, CUE_CATCH = 252,
    CUE_STEP_SLOW = 238,
};
// World positions and speeds carry 14 fraction bits, so 16384 is one pixel and a speed of 147456
// (kSlowRun) is 9 px a tick.
constexpr int32_t kPx = 1 << 14;
constexpr int32_t kSignSpacing = 3085;       // px, 20 m
constexpr int32_t kMetresPerSign = 20;
// Gravity is taken off before the height is added, so a jump without the disc peaks at about 147
// px on its tick 21 and lands on tick 42.
constexpr int32_t kJumpSpeed = 236982;
constexpr int32_t kGravityCaught = 7405, kGravity = 11108;
constexpr int32_t kRunPull = 118491;
constexpr int32_t kJumpPush = 19748, kJumpRecover = 138240, kJumpPull = 39496;
constexpr int32_t kTripSlow = 19748, kTripSlowAbove = 197484;
constexpr int32_t kSlowRun = 0x24000;
constexpr int32_t kCarryStop = 19747;
constexpr int32_t kFastFall = 29622;
constexpr int32_t kMaxHeight = 0x240000;
// At the kMaxHeight cap of 144 px this adds 1.0, so the dog is drawn at twice its size at most.
constexpr float kHeightScale = 4.2385525e-7f;
constexpr int32_t kLaneTop = -256, kLaneBottom = 80;  // px
constexpr int32_t kLeash = 800, kTumbleLeash = 1000;  // px from the camera
constexpr uint8_t kDirections = PLR_UP | PLR_DOWN | PLR_LEFT | PLR_RIGHT;
constexpr uint16_t kDogLayer = 0x6100;
constexpr int32_t kDustEvery = 8;
constexpr float kDustScale = 0.4f;
const int32_t kBarks[4] = {96, 112, 464, 480};

arcade_dog_stage_t* stage_of(const match_ctx_t* m) {
    return m && game->court == ARCADE_COURT_DOG_DISTANCE ? static_cast<arcade_dog_stage_t*>(m->court_objects.stage) : nullptr;
}

// The player's side turns the dog's pulls and pushes along x around, and which direction leads
// back down the field: left for side 0, right for side 1.
int32_t field_sign() { return (match_setup_get()->arcade.local_side & 1) ? -1 : 1; }
uint8_t back_direction() { return field_sign() > 0 ? PLR_LEFT : PLR_RIGHT; }

// Both bits count, because arcade_dog_carry_disc replaces the first with the second when it
// registers the catch.
bool has_disc(const arcade_dog_t* g) { return (g->flags & (DOG_HAS_DISC | DOG_CATCH_REGISTERED)) != 0; }

void dog_sequence(arcade_dog_t* g, uint32_t seq) { spr_seq_start(&g->sprite, DOG_SEQ_SLOT, seq); }

// Keeps the dog within 800 px of the camera and inside its lanes: with the camera at 2000 px, x is
// held to 1200..2800. Being within that range also clears bits, which ends a recovery; until then
// a recovering dog may stay further back.
void arcade_dog_clamp(arcade_dog_stage_t* st) {
    arcade_dog_t* g = &st->dog;
    const int32_t cam = st->camera_x * kPx;
    if (std::abs(g->x - cam) <= kLeash * kPx) g->bits = 0;
    else if (!(g->bits & DOG_RECOVERING)) g->x = g->x < cam ? cam - kLeash * kPx : cam + kLeash * kPx;
    g->y = std::clamp(g->y, kLaneTop * kPx, kLaneBottom * kPx);
}

void steer(arcade_dog_stage_t* st, int32_t speed) {
    arcade_dog_t* g = &st->dog;
    uint8_t dirs = g->held & kDirections;
    if (!st->follow) dirs &= PLR_UP | PLR_DOWN;
    if (!dirs) return;
    int32_t vx = 0, vy = 0;
    plr_velocity_from_angle(speed, plr_angle_from_bits(dirs), &vx, &vy);
    g->x += vx;
    g->y += vy;
}

// While it carries the disc the dog can neither steer nor jump (except in a jump already begun)
// and the disc slows down to rest; the first tick the disc is not rising registers the catch.
void arcade_dog_carry_disc(match_ctx_t* m, arcade_dog_t* g, disc_t* d) {
    if (!has_disc(g)) return;
    if (g->state != DOG_JUMP) {
        g->held = 0;
        // The snap to 0 is needed: below 16 the division gives 0 and the speed would stop
        // shrinking, while the run state ends only when it is exactly 0.
        d->vx -= d->vx / 16;
        if (std::abs(d->vx) < kCarryStop) d->vx = 0;
    }
    if (d->vz <= 0 && !(g->flags & DOG_CATCH_REGISTERED)) {
        // Bit 0 remembers a catch made in a jump, which arcade_dog_rows pays double.
        g->flags = static_cast<uint8_t>(DOG_CATCH_REGISTERED | (g->state == DOG_JUMP ? 1 : 0));
        ui_menu_cue(CUE_CATCH);
        d->x = g->x, d->y = g->y, d->z = g->height;
        disc_state_enter(m, d, DISC_ST_FIXED);
    }
}

void enter(arcade_dog_t* g, uint8_t state) {
    g->state = state;
    g->state_ticks = 0;
}

// Dust at the dog's feet while it runs or tumbles: a small puff of the match's effect set every
// eighth tick, just under the dog's layer.
void arcade_dog_dust_fx(match_ctx_t* m, const arcade_dog_t* g) {
    if (g->ticks % kDustEvery != 0) return;
    int32_t sx = 0, sy = 0;
    match_screen_position(g->x, g->y, 0, &sx, &sy);
    plr_fx_dust_at(m, float(sx), float(sy), static_cast<uint16_t>(g->sprite.layer - 1), kDustScale);
}

void arcade_dog_state_tumble(arcade_dog_stage_t* st, disc_t* d);
void arcade_dog_state_jump(arcade_dog_stage_t* st, disc_t* d);

void arcade_dog_state_wait(arcade_dog_stage_t* st, disc_t* d) {
    arcade_dog_t* g = &st->dog;
    // ticks counts from the stage's start and is not reset by a change of state, so each bark
    // sounds at most once.
    for (int32_t t : kBarks)
        if (g->ticks == t) ui_menu_cue(CUE_BARK);
    if (d->state != DISC_ST_WAVE) return;
    g->held = 0;
    dog_sequence(g, SEQ_DOG_RUN);
    enter(g, DOG_RUN);
}

void arcade_dog_state_run(arcade_dog_stage_t* st, disc_t* d) {
    arcade_dog_t* g = &st->dog;
    // Tested before anything else, because arcade_dog_clamp further down would clear the bit and
    // lose the hit.
    if (g->bits & DOG_TRIPPED) {
        g->record |= DOG_EVER_TRIPPED;
        // The dog takes the disc's speed from before the slowdown. At 204800 (12.5 px a tick) the
        // dog tumbles on at 204800 while the disc drops to 185052.
        g->speed = d->vx;
        if (d->vx > kTripSlowAbove) d->vx -= kTripSlow;
        dog_sequence(g, SEQ_DOG_TUMBLE);
        enter(g, DOG_TUMBLE);
        arcade_dog_state_tumble(st, d);
        return;
    }
    const bool recovering = (g->bits & DOG_RECOVERING) != 0;
    if (recovering) g->held &= static_cast<uint8_t>(~back_direction());  // no steering back down the field
    // This comes before the jump test, since it clears held for a dog with the disc and so stops a
    // new jump.
    arcade_dog_carry_disc(st->match, g, d);
    // Any held bit above the lowest four starts a jump, which takes its first step on this same
    // tick.
    if (g->held > 15) {
        g->vz = kJumpSpeed;
        dog_sequence(g, SEQ_DOG_JUMP);
        ui_menu_cue(CUE_JUMP);
        enter(g, DOG_JUMP);
        arcade_dog_state_jump(st, d);
        return;
    }
    steer(st, 40);
    // The dog moves with the disc but loses about 7.2 px a tick to it unless the player steers
    // forward; while recovering it gains as much instead. For side 0 and a disc at 10 px a tick
    // that makes 2.8 or 17.2 px before steering.
    g->x += d->vx;
    if (!has_disc(g)) g->x += field_sign() * (recovering ? kRunPull : -kRunPull);
    // The animation runs at half speed when the disc rests, at normal speed at 8 px a tick and at
    // 1.5 from 16 px up.
    const float rate = std::clamp(0.5f + float(d->vx) / float(16 * kPx), 0.5f, 1.5f);
    g->sprite.anim.speed = static_cast<int32_t>(rate * float(SPR_ANIM_ONE_TICK));
    const bool slow = has_disc(g) || d->vx < kSlowRun;
    // The motion bit keeps the sequence from restarting each tick; a landing or the end of a
    // tumble clears it.
    if (slow && !(g->motion & DOG_SLOW_SHOWN)) {
        g->motion |= DOG_SLOW_SHOWN;
        dog_sequence(g, SEQ_DOG_SLOW);
    }
    if (g->sprite.anim.frame == 0 && g->state_ticks % 20 == 0) ui_menu_cue(slow ? CUE_STEP_SLOW : CUE_STEP);
    arcade_dog_dust_fx(st->match, g);
    arcade_dog_clamp(st);
    // The clamp above may just have ended a recovery. A dog still recovering goes on catching up
    // before the run can end.
    if (!(g->bits & DOG_RECOVERING) && d->vx == 0) {
        dog_sequence(g, has_disc(g) ? SEQ_DOG_HAPPY : SEQ_DOG_SAD);
        plr_t* p = &st->match->players[0];
        // camera_x is the centre of the view and the left edge lies 960 px before it, so the
        // player is put 80 px beyond that edge.
        p->x = (st->camera_x - 1040) * kPx;
        p->y = -150 * kPx;
        st->match->hud.launcher.state = LAUNCHER_DONE;
        enter(g, DOG_DONE);
    }
}

void arcade_dog_state_jump(arcade_dog_stage_t* st, disc_t* d) {
    arcade_dog_t* g = &st->dog;
    arcade_dog_carry_disc(st->match, g, d);
    steer(st, 28);
    // A catch registered just above counts at once, so from this tick the weaker gravity keeps the
    // dog in the air for longer.
    g->vz -= (g->flags & DOG_CATCH_REGISTERED) ? kGravityCaught : kGravity;
    g->height += g->vz;
    g->x += d->vx;
    // Without the disc a jump loses only about 1.2 px a tick to it, against 7.2 when running, and
    // gains 9.6 while recovering.
    if (!has_disc(g)) g->x += field_sign() * (kJumpPush + ((g->bits & DOG_RECOVERING) ? kJumpRecover : -kJumpPull));
    if (g->vz < 0 && !(g->motion & DOG_FALL_SHOWN)) {
        g->motion |= DOG_FALL_SHOWN;
        dog_sequence(g, SEQ_DOG_FALL);
    }
    if (g->height <= 0) {
        g->vz = g->height = 0;
        g->motion &= static_cast<uint8_t>(~(DOG_FALL_SHOWN | DOG_SLOW_SHOWN));
        dog_sequence(g, SEQ_DOG_RUN);
        enter(g, DOG_RUN);
    }
    arcade_dog_clamp(st);
}

void arcade_dog_state_tumble(arcade_dog_stage_t* st, disc_t* d) {
    arcade_dog_t* g = &st->dog;
    arcade_dog_carry_disc(st->match, g, d);
    arcade_dog_dust_fx(st->match, g);
    g->x += g->speed;
    g->speed -= g->speed / 16;
    if (g->state_ticks == 16) ui_menu_cue(CUE_TUMBLE);
    // This limit is wider than the 800 px of arcade_dog_clamp, so a tumbling dog can fall behind
    // and has ground to make up.
    g->x = std::max(g->x, (st->camera_x - kTumbleLeash) * kPx);
    if (g->state_ticks >= 32) {
        // Replaces the trip bit, so the dog runs on in recovery until arcade_dog_clamp finds it
        // near the camera.
        g->bits = DOG_RECOVERING;
        g->speed = 0;
        g->motion &= static_cast<uint8_t>(~DOG_SLOW_SHOWN);
        dog_sequence(g, SEQ_DOG_RUN);
        enter(g, DOG_RUN);
    }
}

void arcade_dog_state_done(arcade_dog_stage_t* st, disc_t*) {
    arcade_dog_t* g = &st->dog;
    if (g->state_ticks != 48) return;
    st->run_finished = 1;
    ui_menu_cue(has_disc(g) ? CUE_HAPPY : CUE_SAD);
}

using dog_state_fn = void (*)(arcade_dog_stage_t*, disc_t*);
// The order must follow the DOG_ state values, as arcade_dog_state_step indexes with them.
constexpr dog_state_fn kDogStates[5] = {arcade_dog_state_wait, arcade_dog_state_run, arcade_dog_state_jump,
                                       arcade_dog_state_tumble, arcade_dog_state_done};

// Pins the disc to the attach point of the dog's current animation frame, given in pixels from the
// dog; an attach y of -32768 leaves the disc where it is. A frame with a second image shows it on
// the overlay, one layer above the dog.
void place_carried_disc(arcade_dog_t* g, disc_t* d) {
    const spr_seq_t* seq = spr_seq_get(g->sprite.anim.set_slot, g->sprite.anim.seq_index);
    const spr_seq_attach_t* a = seq ? spr_seq_extra(seq, g->sprite.anim.frame) : nullptr;
    const spr_seq_frame_t* f = seq ? spr_seq_frame(seq, g->sprite.anim.frame) : nullptr;
    if (a && a->y != -32768) {
        d->x = g->x + a->x * kPx;
        d->y = g->y;
        d->z = g->height + a->y * kPx;
    }
    if (f && f->image2) {
        if (!(g->overlay.flags & SPR_IN_USE)) spr_init_image(&g->overlay, DOG_SET_SLOT, f->image2);
        spr_set_image(&g->overlay, f->image2);
        spr_set_position(&g->overlay, g->sprite.x, g->sprite.y);
        spr_set_layer(&g->overlay, static_cast<uint16_t>(g->sprite.layer + 1));
    }
}

// The dog distance's camera x as the match camera takes it (its left edge).
void camera_apply(match_ctx_t* m, const arcade_dog_stage_t* st) { m->camera.focus_x = (st->camera_x - 960) * kPx; }

void roadside_place(sprite_t* s, int32_t x, int32_t y) { spr_set_position(s, float(x), float(y)); }

int32_t arcade_dog_roadside_cb(sprite_t* s, int32_t, int32_t) {
    auto* st = static_cast<arcade_dog_stage_t*>(s->callback_data);
    if (!st) return 0;
    const bool item = s == &st->item;
    const int32_t x = item ? st->item_x : st->sign_x;
    // The left edge is 960 px behind the centre, so the object's position is more than 128 px past
    // it before it is moved ahead.
    if (st->camera_x - x > 1088) arcade_dog_roadside_advance(st, item, st->match->disc.vz);
    // Eaten food grows while it fades, and is fully transparent after 50 ticks.
    if (item && st->item_hit && st->item_kind == DOG_FOOD_ITEM) {
        spr_set_scale(s, s->scale_x + 0.05f);
        spr_set_alpha(s, std::max(0.0f, s->drawable.color[3] - 0.02f));
    }
    return 0;
}

int32_t arcade_dog_scenery_cb(sprite_t* s, int32_t, int32_t) {
    auto* st = static_cast<arcade_dog_stage_t*>(s->callback_data);
    if (!st) return 0;
    // Each row has two sprites 1920 px apart, so a shift of 3840 puts the one left behind in front
    // of its partner: 0 becomes 3840, next to 1920.
    if (st->camera_x - static_cast<int32_t>(s->x) > 1920) spr_set_position(s, s->x + 3840.0f, s->y);
    if (s->tag) spr_set_image(s, content_dd_flag((st->match->tick / 8) % content_dd_flag_frames));
    return 0;
}

// Only a running dog hits an item, so a jump clears it. item_hit then blocks a second hit until
// the item is placed again. For kind 0 a hit needs less than 128 px in x and 136 px in y.
void hit_items(arcade_dog_stage_t* st) {
    const arcade_dog_t* g = &st->dog;
    if (g->state != DOG_RUN || st->item_hit || st->item_gone) return;
    const arcade_dog_item_t& it = arcade_dog_items[st->item_kind];
    if (std::abs((g->x >> 14) - st->item_x) >= it.half_width + 64 || std::abs((g->y >> 14) - st->item_y) >= it.half_height + 40)
        return;
    st->item_hit = 1;
    if (st->item_kind == DOG_FOOD_ITEM) st->dog.record |= DOG_FOOD;
    else st->dog.bits |= DOG_TRIPPED;
    if (st->item_kind != DOG_FOOD_ITEM) spr_set_image(&st->item, content_dd_person(st->item_kind, 1));
    ui_menu_cue(it.cue);
}

void dog_catch_test(arcade_dog_stage_t* st, const disc_t* d) {
    arcade_dog_t* g = &st->dog;
    // A disc still rising from the throw cannot be caught; once it has bounced it can, rising or
    // falling.
    if (has_disc(g) || !(d->flags & DISC_CATCHABLE) || (!(d->flags & DISC_BOUNCED) && d->vz > 0)) return;
    const int32_t reach = static_cast<int32_t>(d->body.scale_x);
    if (std::abs(d->z - g->height) > 16 * kPx) return;
    if (std::abs((d->x - g->x) >> 14) > reach + static_cast<int32_t>(64 * g->sprite.scale_x)) return;
    if (std::abs(((d->y - g->y) >> 14) - 40) > reach + static_cast<int32_t>(40 * g->sprite.scale_y)) return;
    g->flags = DOG_HAS_DISC;
}

// The camera starts when the disc passes 600 px and then keeps a constant speed instead of
// tracking the disc. If the disc falls more than 500 px behind the centre, the camera takes its
// current speed, and it stops when the disc does. The shift drops fractions: a speed of 200000
// moves 12 px a tick.
void camera_follow(arcade_dog_stage_t* st, const disc_t* d) {
    const int32_t disc_px = d->x >> 14;
    if (disc_px < -500) return;
    if (!st->passed_start && disc_px > 600) {
        st->passed_start = 1;
        st->follow = 1;
        st->camera_speed = d->vx;
    }
    if (d->vx == 0) {
        st->camera_speed = 0;
        return;
    }
    if (!st->follow) return;
    st->camera_x += st->camera_speed >> 14;
    if (disc_px < st->camera_x - 500) st->camera_speed = d->vx;
}

}  // namespace

// Distance counts from x 0, and the first sign at 3085 px marks 20 m. Fractions are dropped: 1000
// px give 6 m and 30850 px give 200 m.
uint32_t arcade_dog_metres(int32_t disc_x) {
    const int64_t m = int64_t{kMetresPerSign} * (disc_x >> 14) / kSignSpacing;
    return m > 0 ? static_cast<uint32_t>(m) : 0;  // a disc left of the line counts 0 m
}

// For 200 m, a catch in a jump and the food the rows are 20000, 10000 and 5000; a catch on the
// ground pays 5000.
void arcade_dog_rows(uint32_t metres, uint8_t flags, uint8_t record, uint32_t rows[3]) {
    rows[0] = metres * 100;
    rows[1] = (flags & DOG_CATCH_REGISTERED) ? 5000u + ((flags & 1) ? 5000u : 0u) : 0u;
    rows[2] = (record & DOG_FOOD) ? 5000u : 0u;
}

// Places the next sign or item ahead. A disc falling faster than about 1.8 px a tick brings the
// food, or no item if the dog has ever tripped; otherwise the next person comes.
void arcade_dog_roadside_advance(arcade_dog_stage_t* st, bool item, int32_t disc_vz) {
    if (!item) {
        st->sign_x += kSignSpacing;
        st->sign_index = static_cast<uint8_t>((st->sign_index + 1) % content_dd_signs);
        spr_set_image(&st->sign, content_dd_sign(st->sign_index));
        roadside_place(&st->sign, st->sign_x, 280);
        return;
    }
    const int32_t dog_y = st->dog.y >> 14;
    // The same sprite serves each item in turn, so the hit mark and the growth and fade of eaten
    // food are undone first.
    st->item_hit = 0;
    spr_reset_scale(&st->item);
    spr_set_alpha(&st->item, 1.0f);
    if (disc_vz < -kFastFall) {
        if (st->dog.record & DOG_EVER_TRIPPED) {
            st->item_gone = 1;
            spr_set_visible(&st->item, 0);
            return;
        }
        st->item_kind = DOG_FOOD_ITEM;
        st->item_x += kSignSpacing * 5 / 4;  // 3856.25 px
        // Food goes to the other side of y 0 and people to the dog's side: with the dog at -140
        // the food lies at 70 and a person at -70.
        st->item_y = -dog_y / 2;
        spr_set_image(&st->item, IMG_DD_FOOD);
    } else {
        st->item_kind = static_cast<uint8_t>(st->item_kind >= 5 ? 0 : st->item_kind + 1);
        st->item_x += kSignSpacing;
        st->item_y = dog_y / 2;
        spr_set_image(&st->item, content_dd_person(st->item_kind, 0));
    }
    roadside_place(&st->item, st->item_x, st->item_y);
}

arcade_dog_stage_t* arcade_dog_stage(const match_ctx_t* m) { return stage_of(m); }

void arcade_dog_state_step(arcade_dog_stage_t* st, disc_t* d) { kDogStates[st->dog.state % 5](st, d); }

int32_t arcade_dog_cb(sprite_t* s, int32_t, int32_t) {
    auto* st = static_cast<arcade_dog_stage_t*>(s->callback_data);
    if (!st) return 0;
    match_ctx_t* m = st->match;
    arcade_dog_t* g = &st->dog;
    disc_t* d = &m->disc;
    // Input is read only while running, so a jump is steered by the directions held at take-off.
    if (g->state == DOG_RUN) g->held = static_cast<uint8_t>(m->players[0].input);
    arcade_dog_state_step(st, d);
    ++g->ticks;
    ++g->state_ticks;
    if (has_disc(g)) place_carried_disc(g, d);
    else if (g->overlay.flags & SPR_IN_USE) spr_free(&g->overlay);
    int32_t sx = 0, sy = 0;
    match_screen_position(g->x, g->y, 0, &sx, &sy);
    // The height moves the sprite but not the shadow, so the gap between them shows the jump.
    spr_set_position(s, float(sx), float(sy + (std::min(g->height, kMaxHeight) >> 14)));
    spr_set_layer(s, static_cast<uint16_t>(kDogLayer | court_layer_from_position(g->y, 0)));
    spr_set_scale(s, 1.0f + float(std::min(g->height, kMaxHeight)) * kHeightScale);
    spr_set_position(&g->shadow, float(sx), float(sy - 40));
    return 0;
}

// Catches and hits are found first, so the dog's callback, run by its sprite's update below, acts
// on them in the same tick. The shared tick has already moved the disc by then.
void arcade_dog_world_tick(match_ctx_t* m) {
    arcade_dog_stage_t* st = stage_of(m);
    if (!st) return;
    disc_t* d = &m->disc;
    dog_catch_test(st, d);
    hit_items(st);
    camera_follow(st, d);
    camera_apply(m, st);
    const int32_t shown = scr_drawing_tick();
    spr_array_update(st->scenery, 4, 1, shown);
    spr_update(&st->dog.shadow, 1, shown);
    spr_update(&st->dog.sprite, 1, shown);
    spr_update(&st->dog.overlay, 1, shown);
    spr_update(&st->sign, 1, shown);
    spr_update(&st->item, 1, shown);
    spr_array_update(st->intro, DOG_INTRO_SPRITES, 1, shown);
}

// ---- intro ----

namespace {

constexpr int32_t INTRO_SIGN = 0, INTRO_LABELS = 1, INTRO_PICTURE = 9, INTRO_TEXT = 10, INTRO_RUNNER = 11;
constexpr int32_t SIGN_TICKS = 27, LABEL_TICKS = 8, PICTURE_TICKS = 10, TEXT_TICKS = 10, RUN_1 = 60, RUN_2 = 50, RUN_3 = 60;
// The starts come to ticks 28, 92, 102 and 112, then 172 and 222 for the runner's later moves,
// with the end at 282. Each builds on the one before, so changing a length shifts all that follows
// it.
constexpr int32_t kLabelsStart = SIGN_TICKS + 1;
constexpr int32_t kPictureStart = kLabelsStart + 8 * LABEL_TICKS;
constexpr int32_t kTextStart = kPictureStart + PICTURE_TICKS;
constexpr int32_t kRunStart = kTextStart + TEXT_TICKS;
constexpr int32_t kRun2Start = kRunStart + RUN_1, kRun3Start = kRun2Start + RUN_2, kRunEnd = kRun3Start + RUN_3;

sprite_t* intro_image(arcade_dog_stage_t* st, int32_t i, uint32_t image, float x, float y) {
    sprite_t* s = &st->intro[i];
    spr_init_image(s, DD_SET_SLOT, image);
    spr_set_position(s, x, y);
    spr_set_layer(s, static_cast<uint16_t>(0xC010 + i));
    spr_set_scale(s, 0.0f);
    return s;
}

void lerp(sprite_t* s, float x0, float y0, float x1, float y1, int32_t t, int32_t n) {
    const float f = float(t) / float(n);
    spr_set_position(s, x0 + (x1 - x0) * f, y0 + (y1 - y0) * f);
}

// One label of the row: shown once, growing in over 8 ticks.
void arcade_dog_intro_label(arcade_dog_stage_t* st, int32_t n, int32_t t) {
    // One bit for each of the eight labels fills the byte. The row runs from x 568 to 1352,
    // centred on 960.
    if (!(st->label_bits & (1u << n))) {
        st->label_bits = static_cast<uint8_t>(st->label_bits | (1u << n));
        intro_image(st, INTRO_LABELS + n, content_dd_label(n), 568.0f + 112.0f * n, 360.0f);
    }
    spr_set_scale(&st->intro[INTRO_LABELS + n], std::min(1.0f, float(t + 1) / LABEL_TICKS));
}

// The intro chain, one tick: sign, labels, picture, text and the runner; the start bit is set on
// the 20th tick of the runner's last move.
void arcade_dog_intro_cb(arcade_dog_stage_t* st) {
    const int32_t t = st->intro_ticks++;
    if (t == 0) intro_image(st, INTRO_SIGN, IMG_DD_INTRO_SIGN, 960, 616);
    // The sign grows past its full size to 27/24 and snaps back to 1 on the next tick.
    if (t < SIGN_TICKS) spr_set_scale(&st->intro[INTRO_SIGN], float(t + 1) / 24.0f);
    else if (t == SIGN_TICKS) spr_set_scale(&st->intro[INTRO_SIGN], 1.0f);
    for (int32_t n = 0; n < 8; ++n) {
        const int32_t lt = t - (kLabelsStart + n * LABEL_TICKS);
        if (lt >= 0 && lt < LABEL_TICKS) arcade_dog_intro_label(st, n, lt);
    }
    if (t == kPictureStart) intro_image(st, INTRO_PICTURE, IMG_DD_INTRO_PICTURE, 1330, 580);
    if (t >= kPictureStart && t < kTextStart) {
        const float f = float(t - kPictureStart + 1) / PICTURE_TICKS;
        spr_set_scale(&st->intro[INTRO_PICTURE], f);
        spr_set_alpha(&st->intro[INTRO_PICTURE], f);
    }
    if (t == kTextStart) spr_reset_scale(intro_image(st, INTRO_TEXT, IMG_DD_INTRO_TEXT, 1920 + 400, 440));
    if (t >= kTextStart && t < kRunStart) lerp(&st->intro[INTRO_TEXT], 2320, 440, 1330, 440, t - kTextStart + 1, TEXT_TICKS);
    if (t == kRunStart) spr_reset_scale(intro_image(st, INTRO_RUNNER, IMG_DD_RUNNER, -200, -200));
    if (t >= kRunStart && t < kRun2Start) lerp(&st->intro[INTRO_RUNNER], -200, -200, 800, 500, t - kRunStart + 1, RUN_1);
    if (t == kRun2Start) st->intro_bits |= DOG_INTRO_FINISHED;
    if (t >= kRun2Start && t < kRun3Start) lerp(&st->intro[INTRO_RUNNER], 800, 500, 1000, 580, t - kRun2Start + 1, RUN_2);
    if (t >= kRun3Start && t < kRunEnd) lerp(&st->intro[INTRO_RUNNER], 1000, 580, 2400, 900, t - kRun3Start + 1, RUN_3);
    if (t == kRun3Start + 20) st->intro_bits |= DOG_INTRO_START;
    // The pieces before the runner fade out over ticks 172 to 181 and are freed at 182.
    if ((st->intro_bits & DOG_INTRO_FINISHED) && t < kRun2Start + 10)
        for (int32_t i = 0; i < INTRO_RUNNER; ++i)
            if (st->intro[i].flags & SPR_IN_USE) spr_set_alpha(&st->intro[i], 1.0f - float(t - kRun2Start + 1) / 10.0f);
    if (t == kRun2Start + 10)
        for (int32_t i = 0; i < INTRO_RUNNER; ++i) spr_free(&st->intro[i]);
    if (t == kRunEnd) spr_free(&st->intro[INTRO_RUNNER]);
}

}  // namespace

int32_t arcade_dog_phase_intro(match_ctx_t* m) {
    arcade_dog_stage_t* st = stage_of(m);
    if (!st) return PHASE_PLAY;
    arcade_dog_intro_cb(st);
    return (st->intro_bits & DOG_INTRO_START) ? PHASE_PLAY : -1;
}

int32_t arcade_dog_phase_play(match_ctx_t* m) {
    arcade_dog_stage_t* st = stage_of(m);
    if (!st) return PHASE_TALLY;
    // The intro phase hands over after tick 242 with the runner still moving, so the chain is
    // finished here. The <= lets tick 282 run, which frees the runner.
    if (st->intro_ticks <= kRunEnd) arcade_dog_intro_cb(st);
    if (!st->started) {
        if (!arcade_ready_countdown(m)) return -1;
        st->started = 1;
        ref_set_variant(m, REF_SERVE);
    }
    if (!st->run_finished) return -1;
    // A carried disc moves with the dog, so the distance is measured to where the dog took it.
    const uint32_t metres = arcade_dog_metres(m->disc.x);
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    match_stat_max(m, a.local_side & 1, STAT_ARCADE_DOG_DISTANCE, static_cast<int32_t>(metres));
    char title[24];
    std::snprintf(title, sizeof title, "%3u M", metres);
    uint32_t rows[3];
    arcade_dog_rows(metres, st->dog.flags, st->dog.record, rows);
    const uint32_t captions[3] = {TXT_DD_ROW_DISTANCE, TXT_DD_ROW_CATCH, TXT_DD_ROW_FOOD};
    arcade_bonus_fill_tally(static_cast<arcade_tally_t*>(m->court_objects.tally), title, rows, captions);
    return PHASE_TALLY;
}

namespace {

constexpr match_phase_fn kDogPhases[3] = {arcade_dog_phase_intro, arcade_dog_phase_play, arcade_tally_phase};
constexpr const char* kDogSets[ARCADE_CHARACTERS] = {"main", "pal1", "pal2", "pal3", "pal4", "pal5", "pal6",
                                                     "pal7", "pal8", "pal9", "pala", "pal3", "main", "pal1"};

void scenery_setup(arcade_dog_stage_t* st) {
    for (int32_t row = 0; row < 2; ++row)
        for (int32_t i = 0; i < 2; ++i) {
            sprite_t* s = &st->scenery[row * 2 + i];
            spr_init_image(s, DD_SET_SLOT, row ? content_dd_flag(0) : IMG_DD_TILE_0);
            spr_set_position(s, 1920.0f * i, row ? 360.0f : 0.0f);
            spr_set_scale_xy(s, row ? 15.0f : 1.875f, row ? 1.0f : 3.0f);
            spr_set_layer(s, static_cast<uint16_t>(0x2000 | (35 + row)));
            // Row 1 holds the flags, and its non-zero tag is what makes the callback animate them.
            spr_set_tag(s, static_cast<uint32_t>(row));
            spr_set_callback(s, arcade_dog_scenery_cb, st);
        }
}

// Once the run is over (the launcher's end state), the dog's catch wins.
int32_t dog_distance_result(const match_ctx_t* m) {
    if (m->hud.launcher.state != LAUNCHER_DONE) return -1;
    const arcade_dog_stage_t* st = arcade_dog_stage(m);
    return st && (st->dog.flags & DOG_CATCH_REGISTERED) ? 1 : 0;
}

constexpr match_hooks_t kDogDistanceHooks = {.stage_result = dog_distance_result};

int32_t arcade_dog_distance_init(screen_inst_t* inst) {
    match_ctx_t* m = arcade_bonus_begin(inst, -140, 50, &kDogDistanceHooks);
    if (!m) return 0;
    scr_log_start("arcade_dog_distance");
    m->random = static_cast<rnd_lfsr_t>(game_tick_count());
    // A zero seed would keep an LFSR at 0.
    if (m->random == 0) m->random = 1;
    auto* st = static_cast<arcade_dog_stage_t*>(mem_arena_alloc(&game->screen_arena, sizeof(arcade_dog_stage_t), 16));
    if (!st) return 0;
    std::memset(st, 0, sizeof *st);
    st->match = m;
    m->court_objects.stage = st;
    st->camera_x = 500;
    camera_apply(m, st);
    spr_set_load(DD_SET_SLOT, "round", "dd");
    spr_seq_set_load(DD_SEQ_SLOT, "round", "dd", nullptr);
    const int32_t character = game->character[match_setup_get()->arcade.local_side & 1];
    spr_set_load(DOG_SET_SLOT, "dog", kDogSets[std::clamp(character, 0, ARCADE_CHARACTERS - 1)]);
    spr_seq_set_load(DOG_SEQ_SLOT, "dog", "main", nullptr);
    scenery_setup(st);
    arcade_dog_t* g = &st->dog;
    g->x = -140 * kPx;
    g->y = -140 * kPx;
    spr_init_image(&g->sprite, DOG_SET_SLOT, IMG_DOG_WAIT_0);
    spr_set_seq_set(&g->sprite, DOG_SEQ_SLOT);
    dog_sequence(g, SEQ_DOG_WAIT);
    spr_set_layer(&g->sprite, kDogLayer);
    spr_set_callback(&g->sprite, arcade_dog_cb, st);
    spr_init_image(&g->shadow, DD_SET_SLOT, IMG_DD_SHADOW);
    spr_set_layer(&g->shadow, kDogLayer - 1);
    st->sign_x = kSignSpacing;
    spr_init_image(&st->sign, DD_SET_SLOT, content_dd_sign(0));
    roadside_place(&st->sign, st->sign_x, 280);
    spr_set_layer(&st->sign, 0x2040);
    spr_set_callback(&st->sign, arcade_dog_roadside_cb, st);
    // Halfway between the first two signs, which stand at 3085 and 6170 px.
    st->item_x = 4627;
    spr_init_image(&st->item, DD_SET_SLOT, content_dd_person(0, 0));
    roadside_place(&st->item, st->item_x, 0);
    spr_set_layer(&st->item, 0x2041);
    spr_set_callback(&st->item, arcade_dog_roadside_cb, st);
    ref_setup(m);
    match_players_set_action(m, ACTION_LOCK, 0);
    m->flags |= MATCH_STARTED;
    return 1;
}

int32_t arcade_dog_distance_update(screen_inst_t* inst) {
    auto* m = static_cast<match_ctx_t*>(inst->data);
    arcade_bonus_world_tick(m, kDogPhases, arcade_dog_world_tick);
    return m->over ? 1 : 0;
}

}  // namespace

const screen_desc_t arcade_dog_distance_screen = {arcade_dog_distance_init, arcade_dog_distance_update, arcade_bonus_exit};
