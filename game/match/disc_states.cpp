// The disc state table and the common states; the character specials are in disc_special.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/game.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/match_ctx.h"

namespace {

// Positions carry 14 fraction bits and velocities are per tick in the same scale, so 16384 means
// one pixel. This gravity takes 6480, about 0.4 pixels per tick, off vz each tick of a toss.
constexpr int32_t kGravityToss = 6480;
constexpr int32_t kGravityFall = 4320;
constexpr int32_t kGravitySuper = 51840;
constexpr int32_t kTossSpinWrap = 3072;
// Must stay at no more than twice the row count of kWobble, because rest_update indexes it with
// state_ticks / 2: tick 69 reads row 34, the last one.
constexpr int32_t kRestTicks = 70;
// 2048 pixels from the origin, in 14-bit fixed point.
constexpr int32_t kAwayLimit = 0x2000000;

// Indexed by the thrower's character; character_of clamps the index, so both curve tables need
// PLR_CHARACTERS entries in the same order.
constexpr uint16_t kCurveSpin[PLR_CHARACTERS] = {128, 192, 128, 256, 160, 320, 320, 128, 320, 160, 160, 256, 128, 192};
constexpr int16_t kCurveCoefficient[PLR_CHARACTERS] = {168, 376, 64, 480, 272, 560, 560, 168, 560, 272, 272, 480, 128, 376};

// The rest wobble: first and second rotation angles / 256, by ticks in state / 2.
constexpr int8_t kWobble[35][2] = {
    {40, -128}, {28, -100}, {0, -88}, {-28, -100}, {-40, -128}, {-28, 100}, {0, 88}, {28, 100}, {40, -128},
    {28, -100}, {0, -88}, {-28, -100}, {-40, -128}, {-28, 100}, {0, 88}, {28, 100}, {30, -128}, {18, -110},
    {0, -98}, {-18, -110}, {-30, -128}, {-18, 110}, {0, 98}, {18, 110}, {20, -128}, {8, -120}, {0, -108},
    {-8, -120}, {-20, -128}, {-8, 120}, {0, 108}, {8, 120}, {0, -108}, {0, 108}, {0, -128},
};

// Spin-throw loop: turn g[step] units, then curve with coefficient k[step + 1].
constexpr uint8_t kSpinTurn[5] = {32, 16, 192, 16, 0};
// The turns in kSpinTurn add up to 256 units, one full circle, and its last 0 ends the loop.
// Coefficient 0 applies until the first turn is complete, and coefficient 4 stays in force once
// the loop is closed.
constexpr int16_t kSpinCoefficient[5] = {768, 2048, 2304, 2048, 512};

// Lob landing depth: sector map and rows {P, Q} of fractions of the court depth.
constexpr uint8_t kLobSector[16] = {0, 0, 1, 2, 0, 3, 4, 5, 0, 5, 4, 3, 0, 2, 1, 0};
// Fractions are in 1/16384. Q applies with no hold and P with a hold of 64 ticks or more. Heading
// 50 falls in sector 3, which selects row 2: 10649 (65 %) without a hold, 9830 (60 %) with a full
// one.
constexpr int32_t kLobDepth[6][2] = {{16384, 16384}, {11468, 13107}, {9830, 10649}, {6553, 5734}, {4915, 3276}, {0, 0}};

void clear(disc_t* d, uint16_t mask) { d->flags &= static_cast<uint16_t>(~mask); }
void set(disc_t* d, uint16_t mask) { d->flags |= mask; }
void set_if(disc_t* d, uint16_t mask, bool on) { on ? set(d, mask) : clear(d, mask); }
void rally_clear(match_ctx_t* m, uint8_t mask) { m->rally &= static_cast<uint8_t>(~mask); }
void sprite_mirror(disc_t* d, bool on) {
    if (on) d->body.flags |= SPR_FLIP_X;
    else d->body.flags &= static_cast<uint8_t>(~SPR_FLIP_X);
}
// Fixed point to whole pixels. The shift rounds down, not towards zero, so a raw -1 gives pixel
// -1.
int32_t px(int32_t v) { return v >> 14; }
int32_t character_of(const disc_t* d) { return std::clamp<int32_t>(d->thrower_character, 0, PLR_CHARACTERS - 1); }
// Side 0 throws towards positive x and side 1 towards negative x. Multiplying an x by this sign
// gives a distance measured forward from the court's centre, which lets both sides share the same
// reach limits.
int32_t forward_sign(const disc_t* d) { return d->side == 0 ? 1 : -1; }
// The whole part of the heading, 256 units to a circle: 64 points along positive x, 192 along
// negative x and 0 along positive y.
uint8_t angle(const disc_t* d) { return static_cast<uint8_t>(d->heading >> 16); }
// Reads both the speed and DISC_MIRRORED, so a caller has to set these before asking for the rate.
int32_t curve(const disc_t* d, int32_t k) { return disc_curve_rate(d->speed, (d->flags & DISC_MIRRORED) ? -k : k); }
const plr_t& attacker(match_ctx_t* m, const disc_t* d) { return m->players[d->side & 1]; }

// Hold speed with the power spark.
void throw_speed(match_ctx_t* m, disc_t* d) {
    // disc_speed_from_hold also sets DISC_POWER when the hold earns it, so the flag can be tested
    // only after this call.
    d->speed = disc_speed_from_hold(d);
    if (d->flags & DISC_POWER) disc_fx_power_spark(m, d);
}

// The reach of the super lob and super smash: trunc(n x 4.821429) in single precision.
int32_t reach_pixels(int32_t n) { return static_cast<int32_t>(static_cast<float>(n) * 4.821429f); }

// Takes the root in single precision and truncates it, so large inputs lose their low bits before
// the root is taken.
int32_t isqrt_f(int64_t v) { return static_cast<int32_t>(sqrtf(static_cast<float>(v))); }

// Power flag of a hold, without keeping it.
int32_t power_bonus(disc_t* d) {
    // The flag is cleared first so that an old one can't count as a new bonus. If the hold earns
    // it, the flag is still set on return; both callers clear it later in their own flag update.
    clear(d, DISC_POWER);
    disc_speed_from_hold(d);
    return (d->flags & DISC_POWER) ? 1 : 0;
}

// The sideways part of a super lob or smash: a fraction of the forward distance, by the heading.
int32_t lateral(const disc_t* d, int32_t forward) {
    const uint8_t h = angle(d);
    if (h == 64 || h == 192) return 0;
    // 39/128 is about 0.3: a forward distance of 320 gives 97 pixels sideways. The distance is
    // taken without its sign, so the heading alone decides the direction: 65 to 191 goes towards
    // lower y, the remaining headings towards higher y, and 64 and 192 go straight.
    const int32_t l = (std::abs(forward) * 39) >> 7;
    return h >= 65 && h <= 191 ? -l : l;
}

int32_t clamp_y(int32_t y, int32_t margin) {
    const court_t* c = court_get_current();
    // std::clamp needs its lower bound at or below the upper one, so the court must be at least
    // twice the margin deep, 308 pixels for the tosses.
    return std::clamp<int32_t>(y, c->y_near + margin, c->y_far - margin);
}

// Spin step of the tossing states: the angle wraps at 3072 with a cue.
void toss_spin(disc_t* d, int32_t cue) {
    d->spin = static_cast<uint16_t>(d->spin + d->spin_rate);
    // Subtracts one turn at most, which is enough while spin_rate is no more than 3072. At the
    // usual minimum rate of 256 the cue sounds once in 12 ticks.
    if (d->spin >= kTossSpinWrap) {
        d->spin = static_cast<uint16_t>(d->spin - kTossSpinWrap);
        disc_cue(d, cue);
    }
}

// The arc of a toss towards heading a, landing s x 1.2053 pixels away.
void toss_towards(match_ctx_t* m, disc_t* d, uint8_t a) {
    const court_t* c = court_get_current();
    const int64_t s = d->speed;
    int32_t tx = px(d->x) + static_cast<int32_t>(((disc_sin16(-a * 256 - 0x8000) * s * 4 * 78994) >> 14) >> 16);
    int32_t ty = px(d->y) + static_cast<int32_t>(((disc_sin16((64 - a) * 256) * s * 4 * 78994) >> 14) >> 16);
    // The landing point is pulled inside the court before the velocity is worked out, so a toss
    // near a wall flies slower instead of leaving the court. The flight time still comes from the
    // unclamped speed.
    tx = std::clamp<int32_t>(tx, c->x_min + 64, c->x_max - 64);
    ty = clamp_y(ty, 154);
    int32_t n;
    if (d->state == DISC_ST_REBOUND) {
        d->z = DISC_AIR_Z;
        // Must follow the choice of state: the rebound has a speed of 48, so it flies for 48 / 16
        // + 16 = 19 ticks. The other tosses get at least 72.
        n = d->speed / 16 + 16;
    } else {
        d->z = 0;
        n = d->speed / 16 + 72;
    }
    d->vx = ((tx - px(d->x)) << 14) / n;
    d->vy = ((ty - px(d->y)) << 14) / n;
    // Half of the gravity summed over n ticks, so the disc rises for n / 2 ticks and is back near
    // its starting height after n, just as vx and vy reach the target.
    d->vz = n * kGravityToss / 2;
    disc_heading_set(d, a);
    disc_set_target(m, d, tx, ty);
    d->draw_mode = 2;
    d->spin_rate = std::max<uint16_t>(d->spin_rate, 256);
    // DISC_BOUNCED goes too, so a caller that wants it has to set it again afterwards.
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_NO_SPARK | DISC_CATCHABLE);
    disc_set_in_play(m);
}

// Picks a random aim point and returns just the heading to it; the distance flown comes from the
// speed in toss_towards. The aim point keeps 154 pixels from the near and far walls.
uint8_t random_toss_heading(match_ctx_t* m, disc_t* d) {
    const court_t* c = court_get_current();
    // The two draws are separate statements to fix their order. Swapping them, or adding a third,
    // would change the result of later draws from the same generator.
    const int32_t r1 = rnd_lfsr_next(&m->random);
    const int32_t r2 = rnd_lfsr_next(&m->random);
    const int32_t ax = (d->side == 0 ? 154 : -462) + ((r1 * 462) >> 16);
    const int32_t ay = c->y_near + 154 + static_cast<int32_t>((int64_t{c->y_far - c->y_near - 308} * r2) >> 16);
    return disc_heading_towards(ax - px(d->x), ay - px(d->y));
}

// ---- 0 idle, 1 held ----

void idle_enter(match_ctx_t* m, disc_t* d) {
    sprite_mirror(d, false);
    disc_zero_velocity(d);
    d->heading_rate = 0;
    // An old contact must not survive into idle. Several updates set DISC_ST_IDLE directly to skip
    // this function, mainly because it clears RALLY_ON_FLOOR.
    d->contact = 0;
    clear(d, DISC_POWER);
    set(d, DISC_FLAT | DISC_NO_SPARK);
    rally_clear(m, RALLY_IN_FLIGHT | RALLY_TO_SIDE_0 | RALLY_ON_FLOOR);
}

void no_update(match_ctx_t*, disc_t*) {}

void held_enter(match_ctx_t* m, disc_t* d) {
    disc_set_draw(d, 4, 0);
    d->vz = 0;
    clear(d, DISC_LOB | DISC_EX | DISC_POWER | DISC_BOUNCED);
    set(d, DISC_CATCHABLE);
    rally_clear(m, RALLY_ON_FLOOR);
}

void held_update(match_ctx_t* m, disc_t* d) {
    disc_zero_velocity(d);
    // The disc sticks to the player of its own side, height included, so it follows a jump. The
    // grabbed state takes the opposite player.
    const plr_t& p = attacker(m, d);
    d->x = p.x;
    d->y = p.y;
    d->z = p.z;
}

// ---- 2 and 12 straight, 3 and 4 curve ----

void throw_enter(match_ctx_t* m, disc_t* d) {
    sprite_mirror(d, false);
    // The flags go first because throw_speed may set DISC_POWER again, and the cue below depends
    // on the fresh value.
    clear(d, DISC_LOB | DISC_HEAVY | DISC_MIRRORED | DISC_FLAT | DISC_NO_SPARK | DISC_EX | DISC_POWER | DISC_JUMP |
                 DISC_BOUNCED);
    disc_set_draw(d, 0, 128);
    throw_speed(m, d);
    disc_cue_plain((d->flags & DISC_POWER) ? 257 : 254);
    d->vz = 0;
    d->z = 0;
    disc_velocity_from_heading(d);
    disc_set_in_play(m);
}

void throw_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    disc_move(d);
    disc_collide(m, d);
    // Contact 1 is a wall. It is handled after the move and the collision test of the same tick,
    // and the throw stays in its state after bouncing.
    if (d->contact == 1) disc_bounce(m, d);
}

void curve_enter(match_ctx_t* m, disc_t* d) {
    sprite_mirror(d, false);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_NO_SPARK | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    // Both curve states share this code. The flag has to be in place before curve() is called
    // below, as it gives the rate its sign.
    set_if(d, DISC_MIRRORED, d->state == DISC_ST_CURVE_M);
    d->spin_rate = kCurveSpin[character_of(d)];
    d->draw_mode = 0;
    throw_speed(m, d);
    disc_cue_plain((d->flags & DISC_POWER) ? 257 : 256);
    // Needs the speed from throw_speed above. The first heading step is taken here already, so the
    // first velocity lies on the curve.
    d->heading_rate = curve(d, kCurveCoefficient[character_of(d)]);
    disc_heading_step(d);
    disc_velocity_from_heading(d);
    disc_set_in_play(m);
    match_counter_add(m, d->side, DISC_COUNTER_CURVE);
}

void curve_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    disc_heading_step(d);
    disc_velocity_from_heading(d);
    disc_move(d);
    disc_collide(m, d);
    if (d->contact != 1) return;
    disc_wall_cue(d);
    // A curve leaves the wall 16 units (22.5 degrees) off the plain bounce, with the sign set by
    // the curve's direction. The uint8_t cast wraps the sum within the circle before
    // disc_clamp_heading limits it.
    const int32_t turn = (d->flags & DISC_MIRRORED) ? -16 : 16;
    disc_heading_set(d, disc_clamp_heading(d, static_cast<uint8_t>(disc_bounce_heading(m, d) + turn)));
    disc_velocity_from_heading(d);
    d->heading_rate = 0;
    d->state = DISC_ST_THROW;  // without state 2's enter: speed and power stay
}

// ---- 5 smash, 22 super smash ----

void smash_enter(match_ctx_t* m, disc_t* d) {
    const court_t* c = court_get_current();
    const int32_t half = court_net_half_width(), f = forward_sign(d);
    throw_speed(m, d);
    // Distances here are measured forward from the centre. From x = -200, side 0 without input
    // aims at -200 + 384 = 184, and side 1 at x = 200 gets the same reach, which becomes target x
    // = -184.
    int32_t reach = f * px(d->x) + 384;
    uint8_t bits = d->throw_input;
    // Bits 4 and 8 mean towards negative and positive x. Swapping them for side 1 turns them into
    // shorter and longer, which is how the reach below uses them.
    if (d->side == 1) bits = static_cast<uint8_t>((bits & ~0x0C) | ((bits & 4) << 1) | ((bits & 8) >> 1));
    const int32_t o = (d->flags & DISC_POWER) ? 230 : 192;
    int32_t side_y = px(d->y);
    if (bits & 4) reach -= o;
    if (bits & 8) reach += o;
    if (bits & 1) side_y += o;
    if (bits & 2) side_y -= o;
    // Keeps the landing point past the net and short of the back wall. The lower limit is applied
    // last, so it wins if the two ever conflict.
    const int32_t r = std::max(half + 96, std::min(c->x_max - (half + 96), reach));
    const int32_t ty = side_y < c->y_near + 96 ? c->y_near + 96 : std::min(c->y_far - 96, side_y);
    // The height before the 6 pixel lift is what the fall speed is based on. The whole flight is
    // planned for 10 ticks without gravity, with a drop of z0 + 101 pixels (0x194000).
    const int32_t z0 = d->z;
    d->z += 6 << 14;
    d->vx = ((f * r - px(d->x)) << 14) / 10;
    d->vy = ((ty - px(d->y)) << 14) / 10;
    d->vz = (-z0 - 0x194000) / 10;
    disc_set_target(m, d, f * r, ty);
    disc_set_in_play(m);
    // DISC_POWER has served its purpose by now: it set the input offset of 230 instead of 192.
    clear(d, DISC_HEAVY | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_FLAT | DISC_NO_SPARK);
    disc_set_draw(d, 1, 256);
    disc_cue_plain(265);
}

void super_smash_enter(match_ctx_t* m, disc_t* d) {
    const court_t* c = court_get_current();
    const int32_t half = court_net_half_width(), f = forward_sign(d);
    const int32_t z0 = d->z;
    const int32_t p = power_bonus(d);
    // A longer hold shortens the smash: 0 ticks adds reach_pixels(112) = 540, and 64 or more adds
    // reach_pixels(48) = 231. A power hold gives 38 pixels back.
    const int32_t reach = f * px(d->x) + reach_pixels(112 - std::min<int32_t>(d->hold_ticks, 64)) + 38 * p;
    const int32_t r = reach < half + 96 ? half + 96 : std::min(c->x_max - (half + 96), reach);
    const int32_t forward = r - f * px(d->x);
    const int32_t ty = clamp_y(px(d->y) + lateral(d, forward), 96);
    const int32_t dy = ty - px(d->y);
    // About 32 pixels of forward travel per tick, so 320 pixels take 10 ticks. The minimum of 3
    // also keeps the divisions below away from zero.
    const int32_t n = std::max(forward / 32, 3);
    const int64_t a = int64_t{isqrt_f(int64_t{dy} * dy + int64_t{forward} * forward)} * 0x4000 / n;
    const uint16_t a16 = math_atan2(static_cast<int16_t>(dy), static_cast<int16_t>(f * forward));
    // The shifts by 4 and 8 together remove 12 bits, the scale of the sine and cosine, in two
    // parts.
    d->vx = static_cast<int32_t>((disc_cos16(a16) * (a >> 4)) >> 8);
    d->vy = static_cast<int32_t>((disc_sin16(a16) * (a >> 4)) >> 8);
    // Drops z0 + 77 pixels (0x134000) in n ticks. Height zero is 77 pixels above the floor, so the
    // disc gets to the floor and the target together.
    d->vz = (-z0 - 0x134000) / n;
    disc_speed_from_velocity(d);
    disc_set_target(m, d, f * r, ty);
    disc_set_in_play(m);
    clear(d, DISC_FLAT | DISC_EX | DISC_POWER | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_HEAVY | DISC_NO_SPARK);
    disc_set_draw(d, 1, 512);
    sprite_mirror(d, d->side != 0);
    disc_cue_plain(266);
}

void smash_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    disc_move(d);
    disc_collide(m, d);
    if (d->contact == 1) {
        // A smash that meets a wall before landing turns into a random pop-up. The return matters
        // because the state has changed, and the landing code below belongs to the smash.
        disc_state_enter(m, d, DISC_ST_POP);
        return;
    }
    if (!disc_landed(d)) return;
    disc_cue(d, 319);
    disc_fx_drop(m, d);
    // A super smash continues straight ahead as a low hop that leads into the slide. A normal
    // smash gets one rebound toss, guarded by DISC_BOUNCED.
    if (d->state == DISC_ST_SUPER_SMASH) {
        d->z = DISC_AIR_Z;
        disc_heading_set(d, static_cast<uint32_t>(disc_forward_heading(d)));
        disc_state_enter(m, d, DISC_ST_SMASH_REBOUND);
    } else if (!(d->flags & DISC_BOUNCED)) {
        set(d, DISC_BOUNCED);
        disc_state_enter(m, d, DISC_ST_REBOUND);
    }
}

// ---- 6 to 9 tosses, 19 rebound ----

void pop_enter(match_ctx_t* m, disc_t* d) {
    toss_towards(m, d, random_toss_heading(m, d));
    if (d->state == DISC_ST_POP) disc_cue(d, 260);
    // Cleared last, since toss_towards derives both distance and flight time from the speed.
    d->speed = 0;
}

void toss_up_common(disc_t* d) {
    disc_heading_set(d, 0);
    d->speed = 0;
    d->vx = d->vy = 0;
}

void toss_up_enter(match_ctx_t* m, disc_t* d) {
    toss_up_common(d);
    // 256731 / 6480 is just under 40, so the disc rises for about 40 ticks and is back at its
    // starting height after about 80.
    d->vz = 256731;
    disc_set_target(m, d, px(d->x), px(d->y));
    d->draw_mode = 2;
    disc_cue(d, 261);
    sprite_mirror(d, false);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_NO_SPARK | DISC_CATCHABLE);
    disc_set_in_play(m);
}

void toss_defensive_enter(match_ctx_t* m, disc_t* d) {
    d->y = clamp_y(px(d->y), 96) << 14;
    toss_up_common(d);
    // The higher the disc starts, the weaker the toss: at 100 pixels it gets 300/400 of the full
    // 335725, which is 251793. Below height zero the full value is used.
    d->vz = d->z < 0 ? 335725 : static_cast<int32_t>((int64_t{400 - px(d->z)} * 335725) / 400);
    // Ownership follows the half the disc is over, with the same one-pixel border that toss_update
    // uses for crossings.
    d->side = d->x < (1 << 14) ? 1 : 0;
    disc_set_target(m, d, px(d->x), px(d->y));
    disc_set_draw(d, 2, 512);
    disc_cue(d, 261);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_NO_SPARK | DISC_EX | DISC_CATCHABLE);
    disc_set_in_play(m);
}

void toss_update(match_ctx_t* m, disc_t* d) {
    // The x before the move is needed below to see a crossing. Side changes just on the tick that
    // crosses the border, so a toss keeps the side it started with until then.
    const int32_t before = d->x;
    toss_spin(d, 263);
    disc_move(d);
    d->vz -= kGravityToss;
    disc_collide(m, d);
    if (disc_landed(d)) {
        disc_zero_velocity(d);
        // Ends the toss before the net check and the side change, so neither acts on a disc that
        // has landed.
        disc_state_enter(m, d, DISC_ST_REST);
        return;
    }
    if (d->state != DISC_ST_REBOUND) disc_net_check(m, d);
    // The side follows the half the disc is over.
    if (before < (1 << 14) && d->x >= (1 << 14)) d->side = 0;
    else if (before >= (1 << 14) && d->x < (1 << 14)) d->side = 1;
}

void rebound_enter(match_ctx_t* m, disc_t* d) {
    d->speed = 48;
    const uint8_t h = angle(d);
    // Limits the rebound to 24 units either side of straight ahead, 64 for side 0 and 192 for side
    // 1. A heading of 10 on side 0 becomes 40.
    disc_heading_set(d, d->side == 0 ? std::clamp<uint8_t>(h, 40, 88) : std::clamp<uint8_t>(h, 168, 216));
    disc_cue(d, 262);
    // toss_towards clears DISC_BOUNCED, so the flag is set again after it.
    toss_towards(m, d, angle(d));
    set(d, DISC_BOUNCED);
}

// ---- 10 and 11 dropshot ----

void dropshot_enter(match_ctx_t* m, disc_t* d) {
    const court_t* c = court_get_current();
    const int32_t half = court_net_half_width();
    int32_t n, ax, ay;
    if (d->state == DISC_ST_DROPSHOT) {
        // The normal dropshot falls 38 pixels beyond the net, within 96 pixels of the court's
        // middle depth. It takes one random draw; the perfect one takes none.
        n = d->speed / 8 + 24;
        ax = half + 38;
        const int32_t r = rnd_lfsr_next(&m->random);
        ay = (c->y_near + c->y_far) / 2 + ((r * 192) >> 16) - 96;
    } else {
        // Flies about 16 pixels per tick plus 12 ticks, and aims 9 pixels beyond the net.
        n = ((half + std::abs(px(d->x))) >> 4) + 12;
        ax = half + 9;
        // Extends the line from the player through the disc: player at 280 and disc at 300 gives
        // 320. Standing to one side of the disc therefore angles the shot to the other.
        ay = 2 * px(d->y) - px(attacker(m, d).y);
    }
    ay = clamp_y(ay, 154);
    if (d->flags & DISC_LEFTWARD) ax = -ax;
    d->z = 0;
    d->vx = ((ax - px(d->x)) << 14) / n;
    d->vy = ((ay - px(d->y)) << 14) / n;
    disc_heading_set(d, disc_heading_towards(ax - px(d->x), ay - px(d->y)));
    d->vz = n * kGravityToss / 2;
    // Ticks to fall from throwing height to the floor after the arc, in single precision.
    const float v = static_cast<float>(n * 3240);
    // Solves the fall with t = (sqrt(v^2 + 2gh) - v) / g, in pixels and with h = 77. The constants
    // are 1/2^28, 2gh, 1/2^14 and 1/g. With n = 24, v is 4.75 and the result is 11 ticks.
    const auto fall = static_cast<int32_t>((sqrtf(v * v * 3.7252903e-09f + 60.908203f) - v * 6.1035156e-05f) * 2.5283952f);
    // The target is where the disc meets the floor, not the aim point: the arc passes the aim
    // point at throwing height and drifts on for the ticks of the fall.
    disc_set_target(m, d, ax + static_cast<int32_t>((int64_t{d->vx} * fall) >> 14),
                    ay + static_cast<int32_t>((int64_t{d->vy} * fall) >> 14));
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_NO_SPARK | DISC_CATCHABLE);
    d->draw_mode = 2;
    d->speed = 0;
    disc_set_in_play(m);
}

void dropshot_update(match_ctx_t* m, disc_t* d) {
    toss_spin(d, 323);
    disc_move(d);
    d->vz -= kGravityToss;
    disc_collide(m, d);
    if (!disc_landed(d)) {
        disc_net_check(m, d);
        return;
    }
    // The second landing ends the dropshot, and so does the first one when time is up, which skips
    // the hop.
    if ((d->flags & DISC_BOUNCED) || (m->flags & MATCH_TIME_UP)) {
        disc_zero_velocity(d);
        disc_state_enter(m, d, DISC_ST_REST);
        return;
    }
    // One hop in place.
    set(d, DISC_BOUNCED);
    disc_fx_bounce_dust(m, d);
    disc_cue(d, 318);
    // The hop lasts about 24 ticks for the normal dropshot and half as long for the perfect one.
    // With the velocity cleared below, the landing point is where the disc is now, so the target
    // moves there.
    d->vz = d->state == DISC_ST_DROPSHOT_P ? 39497 : 78994;
    disc_heading_clear(d);
    d->speed = 0;
    d->vx = d->vy = 0;
    d->target_x = px(d->x);
    d->target_y = px(d->y);
    d->draw_mode = 2;
    d->z = DISC_AIR_Z;
}

// ---- 13 rest, 14 goal, 15 serve ----

void rest_enter(match_ctx_t* m, disc_t* d) {
    sprite_mirror(d, false);
    // Catching ends here, but RALLY_IN_FLIGHT stays set until rest_update has finished the wobble.
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_GOAL_CROSSING | DISC_POWER | DISC_CATCHABLE);
    set(d, DISC_NO_SPARK);
    disc_zero_velocity(d);
    disc_set_draw(d, 3, 128);
    d->speed = 0;
    d->heading_rate = 0;
    d->effect_timer = 0;
    disc_cue(d, 253);
    disc_fx_ground_dust(m, d);
}

void rest_update(match_ctx_t* m, disc_t* d) {
    if (d->state_ticks >= kRestTicks) {
        m->rally |= RALLY_ON_FLOOR;
        rally_clear(m, RALLY_IN_FLIGHT);
        // Set directly because idle_enter would clear the RALLY_ON_FLOOR set just above.
        d->state = DISC_ST_IDLE;  // the point check of this tick gives the point
        return;
    }
    // The test above keeps state_ticks below 70 here, so the index stays at 34 or less.
    const int8_t* w = kWobble[d->state_ticks / 2];
    // The product is formed as an int and then wrapped to 16 bits, so -128 in the table becomes
    // 0x8000, half a turn.
    d->body.rot_x = static_cast<uint16_t>(-w[0] * 256);
    d->body.rot_y = static_cast<uint16_t>(-w[1] * 256);
    d->body.rot_z = 0;
    ++d->state_ticks;
}

void goal_enter(match_ctx_t* m, disc_t* d) {
    // Read before the flags are cleared below; the cue and the hit stop depend on it.
    const bool ex = d->flags & DISC_EX;
    disc_cue_plain(ex ? 297 : 296);
    if (ex) match_hit_stop(m, 30, 1);
    disc_fx_goal(m, d);
    sprite_mirror(d, false);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_POWER | DISC_CATCHABLE | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_NO_SPARK);
    disc_set_in_play(m);
    d->vy >>= 2;
    d->spin_rate = 128;
    d->vx = 0;
    d->vz = -118491;
    d->draw_mode = 2;
}

void goal_update(match_ctx_t* m, disc_t* d) {
    // Tested before the fall step, so the landing is handled on the tick after the disc reaches
    // the floor. Until then just the height changes here.
    if (disc_landed(d)) {
        d->speed = 0;
        disc_set_draw(d, 0, 0);
        disc_zero_velocity(d);
        d->state = DISC_ST_IDLE;
        rally_clear(m, RALLY_IN_FLIGHT);
        return;
    }
    disc_spin_step(d);
    d->z += d->vz;
    d->vz -= kGravityFall;
    disc_collide(m, d);
    // Drops what the collision test may have left, so nothing from inside the goal carries into
    // the next tick or the next state.
    clear(d, DISC_GOAL_CROSSING);
    d->contact = 0;
}

void serve_enter(match_ctx_t* m, disc_t* d) {
    disc_set_draw(d, 0, 256);
    // Makes the disc visible again, which matters after machine_drop_update has hidden it.
    spr_set_visible(&d->body, 1);
    d->z = 0;
    d->vz = 0;
    // Uses the speed and heading already on the disc; this state chooses neither. Its update tests
    // no collision or landing, so something else has to end the serve.
    disc_velocity_from_heading(d);
    sprite_mirror(d, false);
    clear(d, DISC_LOB | DISC_HEAVY | DISC_FLAT | DISC_NO_SPARK | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_CATCHABLE);
    disc_set_in_play(m);
    rally_clear(m, RALLY_ON_FLOOR);
}

void serve_update(match_ctx_t*, disc_t* d) {
    disc_spin_step(d);
    disc_move(d);
}

// ---- 16 lob, 18 lob landed ----

void lob_enter(match_ctx_t* m, disc_t* d) {
    const court_t* c = court_get_current();
    sprite_mirror(d, false);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_NO_SPARK);
    disc_set_draw(d, 0, 256);
    const int32_t half = court_net_half_width();
    const int32_t hold = std::min<int32_t>(d->hold_ticks, 64);
    // Holding longer brings the lob closer to the net. With the 48 added below, no hold lands at
    // x_max - 48, and 64 ticks or more at half + 48.
    const int32_t deep = half + (((64 - hold) * (c->x_max - half - 96)) >> 6);
    const int32_t ax = (d->flags & DISC_LEFTWARD) ? -deep - 48 : deep + 48;
    int32_t ay = px(d->y);
    // Read before the heading is replaced below, because it selects the depth. The two straight
    // headings keep the disc's current y.
    const uint8_t h = angle(d);
    if (h != 64 && h != 192) {
        const int32_t* row = kLobDepth[kLobSector[h / 16]];
        const int32_t fraction = row[1] + ((hold * (row[0] - row[1])) >> 6);
        ay = clamp_y(static_cast<int32_t>((int64_t{c->y_far - c->y_near} * fraction) >> 14) + c->y_near, 96);
    }
    const int32_t dx = ax - px(d->x), dy = ay - px(d->y);
    disc_heading_set(d, disc_heading_towards(dx, dy));
    const int32_t length = 7 * static_cast<int32_t>(sqrtf(static_cast<float>(dx * dx + dy * dy)) * 16384.0f);
    // The limits are one below 35 and 59 in 14-bit fixed point, so the flight stays between 35 and
    // 58 ticks.
    const int32_t ticks = length <= 0x8BFFF ? 35 : (length > 0xEBFFF ? 58 : length >> 14);
    disc_lob_t& l = d->scratch.lob;
    l.t = 0;
    // The curve parameter runs to 0x4000, shared out over the flight: 58 ticks gives steps of 282.
    l.dt = 0x4000 / ticks;
    l.p0[0] = d->x, l.p0[1] = d->y, l.p0[2] = 0;
    // The middle control point sits 85 % of the way to the target (13926 / 16384), about 11.6
    // pixels high for each tick of flight. That makes the lob climb for long and drop steeply at
    // the end.
    l.p1[0] = d->x + dx * 13926, l.p1[1] = d->y + dy * 13926, l.p1[2] = ticks * 189586;
    l.p2[0] = ax << 14, l.p2[1] = ay << 14, l.p2[2] = DISC_FLOOR_Z;
    disc_lob_step(d);
    disc_speed_from_velocity(d);
    disc_set_target(m, d, ax, ay);
    disc_cue_plain(255);
    disc_set_in_play(m);
}

void lob_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    // Velocity comes from the curve on each tick, so it has to be renewed before the move. No
    // gravity is applied here.
    disc_lob_step(d);
    disc_speed_from_velocity(d);
    disc_move(d);
    disc_collide(m, d);
    if (!disc_landed(d)) return;
    disc_zero_velocity(d);
    disc_state_enter(m, d, DISC_ST_LOB_LANDED);
}

void lob_landed_enter(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_GOAL_CROSSING | DISC_POWER | DISC_CATCHABLE);
    set(d, DISC_NO_SPARK);
    disc_zero_velocity(d);
    disc_cue(d, 253);
    disc_fx_ground_dust(m, d);
}

void lob_landed_update(match_ctx_t* m, disc_t* d) {
    // The spin rate doubles as the timer, losing 8 per tick. Starting from 256, it reads 24 on the
    // 30th update, and the lob is then given up. DISC_ST_IDLE is set directly here too, to keep
    // RALLY_ON_FLOOR.
    const uint16_t before = d->spin_rate;
    d->spin_rate = static_cast<uint16_t>(before - 8);
    if (before < 8 || before > 24) return;
    m->rally |= RALLY_ON_FLOOR;
    rally_clear(m, RALLY_IN_FLIGHT);
    d->state = DISC_ST_IDLE;  // a dead lob: the point check gives the point
}

// ---- 17 grabbed ----

void grabbed_enter(match_ctx_t* m, disc_t* d) {
    d->z = 0;
    d->vz = 0;
    d->heading_rate = 0;
    clear(d, DISC_LOB | DISC_POWER | DISC_CATCHABLE);
    set(d, DISC_FLAT | DISC_NO_SPARK);
    rally_clear(m, RALLY_TO_SIDE_0 | RALLY_ON_FLOOR);
}

void grabbed_update(match_ctx_t* m, disc_t* d) {
    // The player opposite the disc's side holds it. Height is not copied; it stays at the 0 set on
    // entry.
    const plr_t& p = m->players[(d->side ^ 1) & 1];
    d->x = p.x;
    d->y = p.y;
    disc_collide(m, d);
}

// ---- 20 super lob, 21 slide, 23 smash rebound ----

void super_lob_enter(match_ctx_t* m, disc_t* d) {
    const int32_t p = power_bonus(d);
    const int32_t a = std::min<int32_t>(d->hold_ticks, 64);
    // A longer hold shortens the lob: 0 ticks gives 540 pixels and 64 gives reach_pixels(16) = 77,
    // plus 38 with power. Unlike the super smash, the reach counts from the court's centre, not
    // from the disc.
    const int32_t reach = reach_pixels(a / 2 - 2 * a + 112) + 38 * p;
    const int32_t ax = d->side == 0 ? reach : -reach;
    const int32_t dx = ax - px(d->x);
    const int32_t ay = clamp_y(px(d->y) + lateral(d, dx), 96);
    const int32_t dy = ay - px(d->y);
    const uint16_t a16 = math_atan2(static_cast<int16_t>(dy), static_cast<int16_t>(dx));
    // 1966 is 0.12 in 14 bits and the distance was divided by 4, so each tick covers about 3 % of
    // the way: some 33 ticks in total.
    const int64_t k = ((isqrt_f(int64_t{dx} * dx + int64_t{dy} * dy) >> 2) * 1966) >> 4;
    d->vx = static_cast<int32_t>((disc_cos16(a16) * k) >> 8);
    d->vy = static_cast<int32_t>((disc_sin16(a16) * k) >> 8);
    // 16 times kGravitySuper: the disc climbs for 16 ticks and is back at its starting height
    // after 33 steps, in time with the horizontal speed above.
    d->vz = 829440;
    disc_speed_from_velocity(d);
    disc_set_target(m, d, ax, ay);
    disc_cue_plain(316);
    clear(d, DISC_FLAT | DISC_EX | DISC_POWER | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_HEAVY | DISC_NO_SPARK);
    disc_set_in_play(m);
    disc_set_draw(d, 1, 512);
    set_if(d, DISC_MIRRORED, d->side != 0);
}

void super_lob_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    d->z += d->vz;
    d->vz -= kGravitySuper;
    d->x += d->vx;
    d->y += d->vy;
    disc_collide(m, d);
    if (!disc_landed(d)) return;
    // Lifts the disc off its landing height for the slide, whose update leaves z and y alone.
    d->z = DISC_AIR_Z;
    disc_heading_set(d, static_cast<uint32_t>(disc_forward_heading(d)));
    // vx is kept, because slide_enter builds the sliding speed on it.
    d->vy = d->vz = 0;
    disc_state_enter(m, d, DISC_ST_SLIDE);
}

void slide_enter(match_ctx_t* m, disc_t* d) {
    d->draw_mode = 1;
    clear(d, DISC_LOB | DISC_EX | DISC_BOUNCED);
    set(d, DISC_FLAT);
    // At least 19.3 pixels per tick. After a smash rebound, which cuts vx to an eighth, this
    // minimum usually decides the speed.
    const int32_t v = std::max(std::abs(d->vx), 315977);
    d->vx = (d->flags & DISC_LEFTWARD) ? -v : v;
    disc_cue(d, 319);
    disc_fx_smash_ring(m, d);
    d->effect_timer = 77;
}

void slide_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    d->x += d->vx;
    // Counts pixels travelled, not ticks, so the trail marks keep their spacing as the disc speeds
    // up. At the minimum speed the starting 77 runs out on the fourth update.
    d->effect_timer = static_cast<int16_t>(d->effect_timer - (std::abs(d->vx) >> 14));
    if (d->effect_timer < 0) {
        d->effect_timer = 57;
        disc_cue(d, 317);
        disc_fx_lob_trail(m, d);
    }
    disc_collide(m, d);
    // Gains a sixteenth per tick without a limit here. Nothing in this function ends the slide, so
    // its end depends on the collision handling.
    d->vx += d->vx >> 4;
    disc_speed_from_velocity(d);
}

void smash_rebound_enter(match_ctx_t* m, disc_t* d) {
    d->vx >>= 3;
    d->vy = 0;
    clear(d, DISC_LOB | DISC_EX);
    set(d, DISC_BOUNCED);
    // 8 times kGravitySuper: up for 8 ticks and back after 17 steps. super_lob_update drives this
    // hop as well, so its landing starts the slide.
    d->vz = 414720;
    disc_set_in_play(m);
    disc_set_draw(d, 1, 512);
    sprite_mirror(d, d->side != 0);
}

// ---- 24 and 25 spin throw ----

void spin_enter(match_ctx_t*, disc_t* d) {
    d->speed = disc_speed_from_hold(d);
    d->draw_mode = 0;
    clear(d, DISC_FLAT | DISC_NO_SPARK | DISC_EX | DISC_POWER | DISC_BOUNCED);
    set(d, DISC_HEAVY);
    set_if(d, DISC_MIRRORED, d->state == DISC_ST_SPIN_M);
    d->spin_rate = 384;
    // The heading from which the current turn is measured; spin_update moves it on by one turn at
    // a time.
    d->scratch.pattern.reference = angle(d);
    d->z = 0;
    d->scratch.pattern.small_a = d->scratch.pattern.small_b = 0;
    d->step = 0;
    // Ticks between rings, shorter for faster throws: a speed of 64 gives 16. The minimum of 1
    // avoids a division by zero.
    d->effect_timer = d->effect_reload = static_cast<uint8_t>(1024 / std::max<int32_t>(d->speed, 1));
    disc_velocity_from_heading(d);
    disc_cue(d, 264);
}

void spin_update(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    disc_spin_step(d);
    // The first curve rate is set once, on the first update, from the speed and direction chosen
    // on entry.
    if (!(d->flags & DISC_SETUP_DONE)) {
        d->heading_rate = curve(d, kSpinCoefficient[0]);
        set(d, DISC_SETUP_DONE);
    }
    disc_heading_step(d);
    const bool mirrored = d->flags & DISC_MIRRORED;
    while (d->step < 4 && kSpinTurn[d->step] != 0) {
        // Measured in the direction of the turn and wrapped at 256. Because of the wrap, one tick
        // must turn by less than 64 units, or the 192-unit turn could be missed.
        const auto turned = static_cast<uint8_t>(mirrored ? p.reference - angle(d) : angle(d) - p.reference);
        if (turned < kSpinTurn[d->step]) break;
        const uint8_t g = kSpinTurn[d->step++];
        d->heading_rate = curve(d, kSpinCoefficient[d->step]);
        p.reference = static_cast<uint8_t>(mirrored ? p.reference - g : p.reference + g);
        // Snapping to the exact end of the turn discards the overshoot, so errors don't add up.
        // From heading 64 unmirrored, the turns end at 96, 112, 48 and 64, back where it began.
        disc_heading_set(d, static_cast<uint32_t>(p.reference));
    }
    disc_velocity_from_heading(d);
    if (--d->effect_timer <= 0) {
        d->effect_timer = d->effect_reload;
        disc_fx_spin_ring(m, d);
        // The cue sounds with every second ring.
        if (++p.small_b % 2 == 0) disc_cue(d, 264);
    }
    disc_move(d);
    disc_collide(m, d);
    if (d->contact == 1) disc_bounce(m, d);
    disc_set_in_play(m);
}

// ---- 54 to 61: out-of-play and machine states ----

void out_of_play_flags(disc_t* d) {
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_POWER | DISC_CATCHABLE | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_NO_SPARK);
}

// Changes height and spin but not x or y, and tests no landing; callers check that first.
void fall_step(disc_t* d) {
    disc_spin_step(d);
    d->z += d->vz;
    d->vz -= kGravityFall;
}

void dropped_enter(match_ctx_t*, disc_t* d) {
    sprite_mirror(d, false);
    d->draw_mode = 2;
    out_of_play_flags(d);
    d->spin_rate = 128;
    // Stops x but leaves vy as it was, so the disc can still drift in depth as it falls.
    d->vx = 0;
    d->vz = 39497;
}

void dropped_update(match_ctx_t* m, disc_t* d) {
    if (disc_landed(d)) {
        disc_zero_velocity(d);
        disc_fx_ground_dust(m, d);
        // Skips idle_enter, so the draw mode and spin chosen here for the lying disc are not
        // followed by idle's own flag changes.
        d->state = DISC_ST_IDLE;
        d->draw_mode = 2;
        d->spin = 1536;
        rally_clear(m, RALLY_IN_FLIGHT);
        return;
    }
    fall_step(d);
    d->x += d->vx;
    d->y += d->vy;
}

// Slammed and machine drops: a short throw straight at the floor.
void slam_enter(disc_t* d, uint16_t speed, int32_t vz) {
    d->speed = speed;
    // The horizontal velocity is not used while the disc falls. It matters just after a slam
    // lands, when the dropped state starts to move the disc.
    disc_velocity_from_heading(d);
    d->vz = vz;
    disc_set_draw(d, 1, 384);
    sprite_mirror(d, false);
    set_if(d, DISC_MIRRORED, d->side != 0);
    out_of_play_flags(d);
}

void slammed_enter(match_ctx_t*, disc_t* d) { slam_enter(d, 32, -78994); }

void slammed_update(match_ctx_t* m, disc_t* d) {
    if (!disc_landed(d)) {
        fall_step(d);
        return;
    }
    d->vx >>= 1;
    d->z = DISC_AIR_Z;
    d->vz = 138240;
    // Entering the state properly would run dropped_enter, which clears vx and replaces vz, and
    // the bounce would be lost.
    d->state = DISC_ST_DROPPED;
    disc_set_draw(d, 2, 256);
    disc_fx_ground_dust(m, d);
    disc_cue(d, 319);
}

void away_enter(match_ctx_t* m, disc_t* d) {
    const bool high = d->state == DISC_ST_AWAY_HIGH;
    d->vz = high ? 315977 : 157988;
    d->speed = high ? 320 : 96;
    disc_set_draw(d, 0, 256);
    disc_velocity_from_heading(d);
    sprite_mirror(d, false);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_NO_SPARK | DISC_EX | DISC_POWER | DISC_CATCHABLE | DISC_JUMP | DISC_BOUNCED);
    // The disc leaves the rally as soon as it is thrown away, though it goes on moving until it is
    // 2048 pixels out on either axis.
    rally_clear(m, RALLY_IN_FLIGHT);
}

void away_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    disc_move(d);
    d->vz -= kGravityFall;
    if (std::abs(d->x) > kAwayLimit || std::abs(d->y) > kAwayLimit) {
        disc_zero_velocity(d);
        disc_state_enter(m, d, DISC_ST_IDLE);
    }
}

void wave_enter(match_ctx_t* m, disc_t* d) {
    d->speed = disc_speed_from_hold(d);
    disc_velocity_from_heading(d);
    d->vy = 0;
    d->side = 0;
    d->draw_mode = 0;
    d->vz = 78994;
    d->spin_rate = 256;
    disc_cue_plain(257);
    disc_set_in_play(m);
    clear(d, DISC_HEAVY | DISC_FLAT | DISC_EX | DISC_POWER | DISC_JUMP | DISC_BOUNCED);
    set(d, DISC_LOB | DISC_NO_SPARK);
    // A quarter circle as the starting phase of the sideways wave; the same field holds a heading
    // in the spin throw.
    d->scratch.pattern.reference = 0x4000;
}

void wave_update(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    d->x += d->vx;
    d->y += d->vy;
    const int32_t gravity = (d->flags & DISC_BOUNCED) ? 2160 : 270;
    // Below throwing height the vertical step runs twice in a tick, so the last part of the flight
    // goes at double pace. After the bounce, gravity is eight times stronger.
    if (d->z < 0) {
        d->z += d->vz;
        d->vz -= gravity;
    }
    d->z += d->vz;
    d->vz -= gravity;
    auto& phase = d->scratch.pattern.reference;
    // 170 of 65536 per tick makes one wave last about 385 ticks. The sum is made unsigned so that
    // it wraps round.
    phase = static_cast<int16_t>(static_cast<uint16_t>(phase) + 170);
    d->vy = disc_sin16(static_cast<uint16_t>(phase) + 16554) * 8;
    d->vx -= d->vx >> 12;
    // Slows the fall by 1/128 per tick, while the climb is not slowed this way.
    if (d->vz < 0) d->vz -= d->vz >> 7;
    if (!disc_landed(d)) return;
    d->z = DISC_AIR_Z;
    disc_fx_ground_dust(m, d);
    disc_cue(d, 253);
    clear(d, DISC_CATCHABLE);
    // The first landing reflects vz and keeps a quarter of vx; the second ends the throw.
    if (d->flags & DISC_BOUNCED) {
        disc_zero_velocity(d);
        disc_state_enter(m, d, DISC_ST_IDLE);
        return;
    }
    d->vx >>= 2;
    set(d, DISC_BOUNCED);
    d->vz = -d->vz;
}

void fixed_enter(match_ctx_t* m, disc_t* d) {
    disc_set_draw(d, 4, 0);
    d->z = 0;
    d->vz = 0;
    // Together with no_update this pins the disc: nothing in this state moves it or reacts to an
    // earlier contact.
    d->contact = 0;
    d->heading_rate = 0;
    clear(d, DISC_LOB | DISC_POWER | DISC_CATCHABLE);
    disc_set_in_play(m);
}

void machine_drop_enter(match_ctx_t*, disc_t* d) { slam_enter(d, 64, -118491); }

void machine_drop_update(match_ctx_t* m, disc_t* d) {
    if (!disc_landed(d)) {
        fall_step(d);
        return;
    }
    d->z = DISC_AIR_Z;
    disc_fx_ground_dust(m, d);
    match_stage_disc_finished(m, 0);
    // The popup, the cue and the effect come before disc_set_position, which moves the disc away
    // from the spot where it landed.
    match_popup_show(m, 5, d->x >> 14, d->y >> 14);
    disc_state_enter(m, d, DISC_ST_IDLE);
    disc_cue(d, 321);
    disc_fx_smash(m, d);
    spr_set_visible(&d->body, 0);
    disc_set_position(d, 200, 0);
}

// One pair serves 28 rows, so the two functions are given the same entry point for each special
// and have to tell them apart by the disc's own data.
constexpr disc_state_t kSpecial = {disc_special_enter, disc_special_update};

}  // namespace

// Indexed by state number, so the rows must keep the order of the DISC_ST_ values. Enter functions
// set a state up and updates then run it per tick. Several enter functions read d->state to tell
// apart rows that share them, so the state has to be stored before enter is called. Rows missing
// at the end would be null pointers.
const disc_state_t disc_state_table[DISC_STATES] = {
    {idle_enter, no_update},               // 0 idle
    {held_enter, held_update},             // 1 held
    {throw_enter, throw_update},           // 2 straight throw
    {curve_enter, curve_update},           // 3 curve
    {curve_enter, curve_update},           // 4 curve, mirrored
    {smash_enter, smash_update},           // 5 smash
    {pop_enter, toss_update},              // 6 pop-up
    {pop_enter, toss_update},              // 7 pop-up without a cue
    {toss_up_enter, toss_update},          // 8 toss straight up
    {toss_defensive_enter, toss_update},   // 9 defensive toss
    {dropshot_enter, dropshot_update},     // 10 dropshot
    {dropshot_enter, dropshot_update},     // 11 perfect dropshot
    {throw_enter, throw_update},           // 12 slapshot
    {rest_enter, rest_update},             // 13 rest on the floor
    {goal_enter, goal_update},             // 14 in the goal
    {serve_enter, serve_update},           // 15 referee's toss
    {lob_enter, lob_update},               // 16 lob
    {grabbed_enter, grabbed_update},       // 17 grabbed
    {lob_landed_enter, lob_landed_update}, // 18 lob landed
    {rebound_enter, toss_update},          // 19 rebound
    {super_lob_enter, super_lob_update},   // 20 super lob
    {slide_enter, slide_update},           // 21 slide
    {super_smash_enter, smash_update},     // 22 super smash
    {smash_rebound_enter, super_lob_update}, // 23 smash rebound
    {spin_enter, spin_update},             // 24 spin throw
    {spin_enter, spin_update},             // 25 spin throw, mirrored
    kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial,  // 26..39 specials
    kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial,
    kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial,  // 40..53 EX specials
    kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial, kSpecial,
    {dropped_enter, dropped_update},       // 54 dropped
    {slammed_enter, slammed_update},       // 55 slammed
    {away_enter, away_update},             // 56 thrown away, low
    {away_enter, away_update},             // 57 thrown away, high
    {wave_enter, wave_update},             // 58 wave throw
    {fixed_enter, no_update},              // 59 fixed
    {machine_drop_enter, machine_drop_update},  // 60 machine drop
    {machine_drop_enter, machine_drop_update},  // 61 machine drop, thrown in the air
};
