// The fourteen character specials (states 26..39) and their EX twins (40..53): one launch and one
// update per character, the EX twin flying the same pattern at a fixed speed with the EX flag.
#include <algorithm>
#include <cstdlib>

#include "engine/content_keys_match.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/match_ctx.h"

namespace {

// Flies the characters' special throws. disc_special_enter derives the character from the state,
// sets speed and flags, lets that character's launch choose the first heading, and derives the
// velocity; disc_special_update then calls the matching update. An update typically moves the
// disc, runs the collision and answers a contact of 1 with a new heading. The patterns share the
// small scratch record, so one field can hold a heading in one pattern and a court coordinate in
// another, while step holds the phase. Setting a heading does not change the velocity, so
// disc_velocity_from_heading has to follow it.
constexpr int32_t kRocketMax = 710948;       // about 43.4 pixels per tick
// 552960 / 16384 = 33.75 pixels per tick. Reaching this value is what starts the hook in update_8.
constexpr int32_t kHookRocketMax = 0x87000;
constexpr uint16_t kWallMarkLayer = 0x4002;
constexpr int32_t kGridFade = 16;  // ticks of the grid marker's fade

// Added to the speed earned by the hold time, indexed by character. The EX twins use fixed speeds
// and skip it.
constexpr int16_t kSpeedBonus[PLR_CHARACTERS] = {64, 32, 0, 0, 32, 16, 0, 0, 0, 0, 0, 0, 24, 0};

void clear(disc_t* d, uint16_t mask) { d->flags &= static_cast<uint16_t>(~mask); }
void set(disc_t* d, uint16_t mask) { d->flags |= mask; }
void set_if(disc_t* d, uint16_t mask, bool on) { on ? set(d, mask) : clear(d, mask); }
void toggle(disc_t* d, uint16_t mask) { d->flags ^= mask; }
bool has(const disc_t* d, uint16_t mask) { return (d->flags & mask) != 0; }
int32_t px(int32_t v) { return v >> 14; }
uint8_t angle(const disc_t* d) { return static_cast<uint8_t>(d->heading >> 16); }
// A launch heading inside 65..191 points down (towards the near wall).
bool is_down(uint8_t h) { return h >= 65 && h <= 191; }
bool ex(const disc_t* d) { return has(d, DISC_EX); }
// State 26 gives 0 and state 39 gives 13; the EX twins repeat this, with 40 giving 0 and 53 giving
// 13. A state below 26 would give a negative index, so call this in the specials' states only.
int32_t character(const disc_t* d) { return (d->state - DISC_ST_SPECIAL) % PLR_CHARACTERS; }
// The mirrored flag is read at the time of the call. Code that toggles the flag must do so before
// asking for the new rate.
int32_t curve(const disc_t* d, int32_t k) { return disc_curve_rate(d->speed, has(d, DISC_MIRRORED) ? -k : k); }
uint8_t point_latched(match_ctx_t* m) { return m->rally & RALLY_POINT; }
// Changes the heading only; vx and vy keep their old values until disc_velocity_from_heading runs.
void forward(disc_t* d) { disc_heading_set(d, static_cast<uint32_t>(disc_forward_heading(d))); }
// Keeps the trail's spacing roughly even: speed 256 drops one every 3 ticks, speed 128 every 6.
// The max avoids a division by zero for a stopped disc.
int16_t trail_period(const disc_t* d) { return static_cast<uint8_t>(768 / std::max<int32_t>(d->speed, 1)); }
// How far the heading has turned from `from`, in the direction the rate turns.
uint8_t turned(const disc_t* d, uint8_t from) {
    // The byte arithmetic handles the wrap through 0: turning down from 16 to 240 gives 16 - 240 =
    // 32 modulo 256. A move against the rate's direction reads as a value near 256, not as a
    // negative one.
    return static_cast<uint8_t>(d->heading_rate < 0 ? from - angle(d) : angle(d) - from);
}

// The specials' effects come from the thrower's character effect set.
sprite_t* mark(match_ctx_t* m, disc_t* d, uint32_t sequence, int32_t y_offset, int32_t layer_delta) {
    return disc_fx_side(m, d, sequence, y_offset, layer_delta);
}
void wall_mark(match_ctx_t* m, disc_t* d) {
    // The layer relative to the disc is replaced by a fixed one, so wall marks do not depend on
    // where the disc is drawn.
    if (sprite_t* s = mark(m, d, SEQ_SP_WALL_MARK, 38, 0)) spr_set_layer(s, kWallMarkLayer);
}
void turn_mark(match_ctx_t* m, disc_t* d, int32_t layer_delta) {
    mark(m, d, ex(d) ? SEQ_SP_TURN_EX : SEQ_SP_TURN, 0, layer_delta);
}

// Drops the character's trail and reloads the effect timer; the sprite, or null with a full pool.
sprite_t* drop_trail(match_ctx_t* m, disc_t* d, int32_t layer_delta) {
    // Reloaded before the pool is asked, so a full pool drops the sprite but does not change the
    // rhythm.
    d->effect_timer = trail_period(d);
    sprite_t* s = disc_fx_side(m, d, ex(d) ? SEQ_SP_TRAIL_EX : SEQ_SP_TRAIL, 0, layer_delta);
    if (s) spr_set_flip(s, has(d, DISC_MIRRORED), 0);
    return s;
}

// Counts the effect timer down; true on the tick a trail drops.
bool trail_due(disc_t* d) { return --d->effect_timer <= 0; }

// The timer of the straight rockets: it drops by the whole pixels moved.
bool distance_trail_due(disc_t* d) {
    // Only one axis is measured, which suits level or straight flight. At 43 pixels per tick the
    // timer goes 57, 14, -29, and a trail drops on the second tick.
    const int32_t moved = d->vx != 0 ? std::abs(d->vx) >> 14 : std::abs(d->vy) >> 14;
    d->effect_timer = static_cast<int16_t>(d->effect_timer - moved);
    if (d->effect_timer >= 0) return false;
    d->effect_timer = 57;
    return true;
}

// The straight rockets (3, 11, 8): level flight with the distance trail.
void rocket_step(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    d->x += d->vx;
    d->y += d->vy;
    if (distance_trail_due(d)) {
        drop_trail(m, d, -1);
        // drop_trail has just loaded a period in ticks; the rockets count in pixels, so 57 must be
        // put back.
        d->effect_timer = 57;
    }
    // The collision runs after the move, so the contact that the callers test next belongs to this
    // tick's position.
    disc_collide(m, d);
}

void spin_move_collide(match_ctx_t* m, disc_t* d) {
    // Spin, move, collide: callers read d->contact right afterwards and rely on it describing the
    // position just reached.
    disc_spin_step(d);
    disc_move(d);
    disc_collide(m, d);
}

// Heading and mirrored flag of the stepped spiral and the tracer.
void spiral_launch(disc_t* d) {
    const bool down = is_down(angle(d));
    // Each launch starts 16 units off the vertical, and the mirrored flag is chosen so that the
    // curve bends forward. Side 0 going up starts at 16 and rises towards 64; going down it starts
    // at 112 and, mirrored, falls towards 64.
    static constexpr uint8_t kHeading[2][2] = {{16, 240}, {112, 144}};  // [down][side]
    static constexpr bool kMirrored[2][2] = {{false, true}, {true, false}};
    disc_heading_set(d, kHeading[down][d->side & 1]);
    set_if(d, DISC_MIRRORED, kMirrored[down][d->side & 1]);
}

// ---- 0 growing deflection ----

void launch_0(match_ctx_t*, disc_t* d) { disc_set_draw(d, 0, 192); }

void update_0(match_ctx_t* m, disc_t* d) {
    disc_spin_step(d);
    disc_move(d);
    if (trail_due(d)) drop_trail(m, d, 16);
    disc_collide(m, d);
    // Without a bounce the disc flies on unchanged; the rest replaces the ordinary rebound.
    if (d->contact != 1) return;
    int32_t h = disc_bounce_heading(m, d);
    // Deflection by bounce count: 2, 6, 10, then none from the fourth bounce on.
    const int32_t n = d->state_ticks;
    const int32_t deflect = n == 1 ? 2 : n == 2 ? 6 : n == 3 ? 10 : 0;
    const int32_t signed_deflect = has(d, DISC_LEFTWARD) ? -deflect : deflect;
    // The deflection makes the path steeper. Going right off the far wall, heading 96 becomes 98,
    // closer to straight down; off the near wall, 32 becomes 30, closer to straight up. Leftward
    // flight flips the sign.
    if (d->bounce_normal == 128) h += signed_deflect;
    else if (d->bounce_normal == 0) h -= signed_deflect;
    // Clamped after the deflection, since the added units could push the heading outside the
    // permitted range.
    disc_heading_set(d, disc_clamp_heading(d, static_cast<uint8_t>(h)));
    disc_velocity_from_heading(d);
    wall_mark(m, d);
    disc_cue(d, 15);
}

// ---- 1 zig-zag ----

void launch_1(match_ctx_t*, disc_t* d) {
    // The zig-zag measures its legs along x from this pixel.
    d->scratch.pattern.reference = static_cast<int16_t>(px(d->x));
    disc_set_draw(d, 0, 128);
}

void update_1(match_ctx_t* m, disc_t* d) {
    // Leg lengths along x by step: 77, then 154, then 231. The last value is so large that in
    // practice only the walls turn the disc from then on.
    static constexpr int32_t kTurn[4] = {77, 154, 231, 32512};
    disc_pattern_t& p = d->scratch.pattern;
    if (!has(d, DISC_SETUP_DONE)) {
        set(d, DISC_SETUP_DONE);
        disc_fx_ribbon(m, d, false);
    }
    spin_move_collide(m, d);
    const int32_t turn = kTurn[std::min<int32_t>(d->step, 3)];
    if (std::abs(p.reference - px(d->x)) > turn) {
        // Moves the reference by the exact leg length, not to the disc's x, so overshoot does not
        // build up: a leg from 0 that ends at x 80 leaves the reference at 77.
        p.reference = static_cast<int16_t>(p.reference + (d->vx < 0 ? -turn : turn));
        d->contact = 1;
        turn_mark(m, d, 0);
        // A turn in mid-air is presented as a wall bounce. A disc going down gets the near wall's
        // normal and one going up the far wall's, so disc_bounce_heading below serves both cases.
        d->bounce_normal = is_down(angle(d)) ? 0 : 128;
        d->step = static_cast<uint8_t>(std::min(d->step + 1, 255));
    } else if (d->contact == 1) {
        ++d->state_ticks;
        p.reference = static_cast<int16_t>(px(d->x));
        // Walls advance the leg length only as far as step 2, so they cannot bring on the last
        // table entry by themselves.
        if (d->step < 2) ++d->step;
        wall_mark(m, d);
    } else {
        return;
    }
    disc_cue(d, 32);
    const uint8_t h = disc_clamp_heading(d, disc_bounce_heading(m, d));
    // Snaps to the diagonal of the heading's quadrant: 100 becomes 96 and 200 becomes 224. The
    // pattern thus flies at 45 degrees whatever the rebound gave.
    disc_heading_set(d, static_cast<uint32_t>(32 + 64 * (h / 64)));
    disc_velocity_from_heading(d);
    // The earlier ribbon ends by itself, because this turn has changed the step or the bounce
    // count it remembers.
    disc_fx_ribbon(m, d, false);
}

// ---- 2 square wave ----

void launch_2(match_ctx_t*, disc_t* d) {
    const bool straight_up = angle(d) == 0;
    d->step = straight_up ? 0 : 2;
    // The offset changes the first leg. Going up, the distance begins at 160 and shrinks before it
    // grows, so the disc covers 545 pixels before passing 385; going down it begins at 96, so 212
    // pixels pass the limit of 308.
    d->scratch.pattern.reference = static_cast<int16_t>(px(d->y) + (straight_up ? 160 : 96));
    disc_set_draw(d, 0, 128);
    clear(d, DISC_MIRRORED);
}

void update_2(match_ctx_t* m, disc_t* d) {
    // Indexed by step: up, forward, down, forward. Odd steps are horizontal and measured along x,
    // even ones vertical and measured along y.
    static constexpr int32_t kLeg[4] = {385, 655, 308, 655};
    disc_pattern_t& p = d->scratch.pattern;
    spin_move_collide(m, d);
    if (!has(d, DISC_SETUP_DONE)) {
        set(d, DISC_SETUP_DONE);
        disc_fx_ribbon(m, d, (d->step & 1) == 0);
    }
    // Once the disc is crossing the goal, the leg lengths no longer turn it and the velocity is
    // left alone.
    if (!has(d, DISC_GOAL_CROSSING)) {
        int32_t leg;
        if (d->step & 1) {
            // Clearing the other component keeps the leg parallel to its axis.
            d->vy = 0;
            leg = std::abs(p.reference - px(d->x));
        } else {
            d->vx = 0;
            leg = std::abs(p.reference - px(d->y));
        }
        // A finished leg is reported as a contact, so it takes the same turn as a wall.
        if (leg > kLeg[d->step & 3]) d->contact = 1;
    }
    if (d->contact != 1) return;
    ++d->state_ticks;
    d->step = (d->step + 1) & 3;
    if (d->step & 1) {
        p.reference = static_cast<int16_t>(px(d->x));
        forward(d);
    } else {
        // The reference switches axis together with the step. It must be stored before
        // disc_fx_ribbon, which stretches by the distance from it.
        p.reference = static_cast<int16_t>(px(d->y));
        disc_heading_set(d, d->step == 2 ? 128 : 0);
    }
    disc_velocity_from_heading(d);
    disc_fx_ribbon(m, d, (d->step & 1) == 0);
    turn_mark(m, d, 16);
    disc_cue(d, 49);
}

// ---- 3 and 11 brake and rocket ----

void launch_3(match_ctx_t*, disc_t* d) {
    // Also the launch of character 11. Leftward flight inverts the choice, so both sides show
    // mirrored pictures of each other.
    set_if(d, DISC_MIRRORED, angle(d) == 0);
    if (has(d, DISC_LEFTWARD)) toggle(d, DISC_MIRRORED);
    disc_set_draw(d, 0, 512);
    d->effect_timer = trail_period(d);
}

void update_3(match_ctx_t* m, disc_t* d) {
    rocket_step(m, d);
    // Tested before the brake below, so the disc spends one tick at its braked speed before it
    // starts to accelerate.
    if (d->step == 1) {
        // Adds 1/32 of the speed per tick up to the cap. disc_speed_from_velocity then brings the
        // speed field in line, as vx was changed directly.
        d->vx = std::clamp(d->vx + (d->vx >> 5), -kRocketMax, kRocketMax);
        disc_speed_from_velocity(d);
    }
    if (d->step == 0 && d->contact == 1) {
        d->step = 1;
        // Leaves about 3/8 of the speed: 256 becomes 96.
        d->speed = static_cast<uint16_t>(d->speed - ((d->speed * 5) >> 3));
        disc_cue(d, 66);
        if (sprite_t* s = disc_fx_follow(mark(m, d, SEQ_SP_BRAKE, 0, 1), d, DISC_FX_WHILE_STATE))
            spr_set_flip(s, d->side == 0, d->bounce_normal == 0);
        forward(d);
        disc_velocity_from_heading(d);
    }
}

// ---- 4 stepped spiral ----

void launch_4(match_ctx_t*, disc_t* d) {
    spiral_launch(d);
    // Must follow spiral_launch: the quarter turns are counted from the heading set there, not
    // from the one thrown.
    d->scratch.pattern.reference = angle(d);
    d->scratch.pattern.small_a = 0;
    d->effect_timer = trail_period(d);
    disc_set_draw(d, 0, 256);
    disc_cue(d, 82);
}

void update_4(match_ctx_t* m, disc_t* d) {
    // One curve strength per quarter turn. The last entry stays in force once step reaches 13.
    static constexpr int16_t kK[14] = {2560, 2816, 3584, 3328, 1536, 1792, 3072, 2816, 1024, 1280, 2560, 2304, 768, 768};
    disc_pattern_t& p = d->scratch.pattern;
    const bool mirrored = has(d, DISC_MIRRORED);
    disc_spin_step(d);
    if (!has(d, DISC_SETUP_DONE)) {
        d->heading_rate = curve(d, kK[d->step]);
        set(d, DISC_SETUP_DONE);
    }
    disc_heading_step(d);
    // Advances at each quarter turn. Starting at 16, a heading of 81 is 65 units on, so the
    // reference and the heading both become 80 and the overshoot is dropped. The signed byte
    // difference also works across the wrap at 256, and the bound on step keeps the table index
    // valid.
    while (d->step < 13 && std::abs(static_cast<int8_t>(angle(d) - static_cast<uint8_t>(p.reference))) > 63) {
        ++d->step;
        d->heading_rate = curve(d, kK[d->step]);
        p.reference = static_cast<uint8_t>(p.reference + (mirrored ? -64 : 64));
        disc_heading_set(d, static_cast<uint8_t>(p.reference));
    }
    // The velocity is derived before the move, so the disc already travels along this tick's
    // heading.
    disc_velocity_from_heading(d);
    disc_move(d);
    if (trail_due(d)) {
        if (sprite_t* s = drop_trail(m, d, -1)) spr_set_rotation_z(s, static_cast<uint16_t>(0x4000 - angle(d) * 256));
        if (++p.small_a % 2 == 0) disc_cue(d, 83);
    }
    // With the point decided, the disc is steered by disc_goal_heading and the walls are no longer
    // tested.
    if (point_latched(m)) {
        disc_goal_heading(m, d);
        return;
    }
    disc_collide(m, d);
    if (d->contact != 1) return;
    disc_wall_cue(d);
    int32_t h = disc_bounce_heading(m, d);
    // From the tenth bounce on, the allowed range narrows as well, which keeps the rebounds from
    // becoming too shallow.
    const bool left = has(d, DISC_LEFTWARD), late = d->state_ticks > 9;
    if (d->bounce_normal == 0) {
        if (!left) {
            // Going right off the near wall, a heading steeper than 32 is flattened to 32, so 20
            // becomes 32; late in the flight 60 becomes 48. The other three branches mirror these
            // limits for the far wall and for leftward flight.
            if (h < 32 || h > 191) h = 32;
            if (late && h > 47) h = 48;
        } else {
            if (h < 65 || h > 224) h = 224;
            if (late && h <= 208) h = 208;
        }
    } else if (d->bounce_normal == 128) {
        if (!left) {
            if (h >= 97 && h <= 192) h = 96;
            if (late && h < 81) h = 80;
        } else {
            if (h >= 64 && h <= 159) h = 160;
            if (late && h > 175) h = 176;
        }
    }
    disc_heading_set(d, static_cast<uint32_t>(h));
    disc_velocity_from_heading(d);
    const bool set_now = has(d, DISC_MIRRORED), far = d->bounce_normal == 128;
    // The result does not depend on the old flag. For side 0 it ends up set after the far wall and
    // clear after the near wall; for side 1 it is the other way round.
    const bool flip = d->side == 0 ? (far ? !set_now : set_now) : (far ? set_now : !set_now);
    if (flip) toggle(d, DISC_MIRRORED);
}

// ---- 5 serpent ----

void launch_5(match_ctx_t*, disc_t* d) {
    const bool straight_up = angle(d) == 0;
    set_if(d, DISC_MIRRORED, !straight_up);
    // The step's parity picks the sign of the curve. Straight up begins with a rising heading and
    // straight down with a falling one, so the first arc swings right in both cases; leftward
    // flight swaps them.
    d->step = straight_up ? 0 : 1;
    if (has(d, DISC_LEFTWARD)) {
        d->step ^= 1;
        toggle(d, DISC_MIRRORED);
    }
    disc_set_draw(d, 0, 384);
    d->effect_timer = trail_period(d);
    d->scratch.pattern.reference = angle(d);
    d->scratch.pattern.small_a = 0;
    disc_cue(d, 99);
}

void update_5(match_ctx_t* m, disc_t* d) {
    static constexpr int16_t kK[2] = {1536, -1536};
    disc_pattern_t& p = d->scratch.pattern;
    disc_spin_step(d);
    if (!has(d, DISC_SETUP_DONE)) {
        // The sign comes from the step and not from the mirrored flag, so curve() is not used
        // here.
        d->heading_rate = disc_curve_rate(d->speed, kK[d->step & 1]);
        set(d, DISC_SETUP_DONE);
    }
    disc_heading_step(d);
    // Half a turn completes an arc. From reference 0 with a rising heading, 130 gives a new
    // reference of 128; the heading is set back to 128 and the rate reverses, which joins the
    // semicircles into a wave.
    if (turned(d, static_cast<uint8_t>(p.reference)) >= 128) {
        p.reference = static_cast<uint8_t>(p.reference - 128);
        disc_heading_set(d, static_cast<uint8_t>(p.reference));
        d->step ^= 1;
        d->heading_rate = disc_curve_rate(d->speed, kK[d->step & 1]);
    }
    disc_velocity_from_heading(d);
    disc_move(d);
    if (trail_due(d)) {
        drop_trail(m, d, -1);
        if (++p.small_a % 2 == 0) disc_cue(d, 99);
    }
    disc_collide(m, d);
    if (d->contact != 1) return;
    disc_cue(d, 258);
    disc_heading_set(d, disc_clamp_heading(d, disc_bounce_heading(m, d)));
    disc_velocity_from_heading(d);
}

// ---- 6 stop and dart ----

void launch_6(match_ctx_t* m, disc_t* d) {
    const bool down = is_down(angle(d));
    disc_pattern_t& p = d->scratch.pattern;
    set_if(d, DISC_MIRRORED, d->side == 0 ? !down : down);
    forward(d);
    disc_set_draw(d, 0, 128);
    // Saved before the halving: the dart leaves at this full speed once the disc has braked to a
    // stop.
    p.saved_speed = d->speed;
    d->speed = static_cast<uint16_t>(d->speed / 2);
    // The dart lies 24 units above or below straight forward: 64 - 24 = 40 and 64 + 24 = 88 for
    // side 0, 192 + 24 = 216 and 192 - 24 = 168 for side 1.
    p.counter2 = d->side == 0 ? (down ? 88 : 40) : (down ? 168 : 216);  // the dart heading
    p.reference = static_cast<int16_t>(px(d->x));
    disc_fx_follow(mark(m, d, ex(d) ? SEQ_SP_TRAIL_EX : SEQ_SP_BRAKE_STOP, 0, 1), d, DISC_FX_WHILE_BRAKING);
    disc_cue(d, 116);
}

void update_6(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    spin_move_collide(m, d);
    if (d->step == 0) {
        // Loses an eighth per tick, as in 128, 112, 98. Below 8 the eighth rounds to 0, so the
        // speed then falls by one a tick; without that the disc would creep on and not reach the
        // dart.
        d->speed = static_cast<uint16_t>(d->speed <= 7 ? std::max(d->speed - 1, 0) : d->speed - d->speed / 8);
        d->spin_rate = static_cast<uint16_t>(d->speed * 4);
        if (d->speed == 0) {
            disc_heading_set(d, p.counter2);
            d->speed = p.saved_speed;
            d->step = 1;
            d->effect_timer = trail_period(d);
            d->spin_rate = 256;
            mark(m, d, SEQ_SP_DART, 0, 1);
            mark(m, d, ex(d) ? SEQ_SP_FLASH_EX : SEQ_SP_FLASH, 0, 16);
            disc_cue(d, 117);
        }
    } else if (trail_due(d)) {
        d->effect_timer = trail_period(d);
        // The dart gains 16 with each trail interval up to 384, so an EX disc at 320 reaches the
        // cap after four intervals.
        d->speed = static_cast<uint16_t>(std::min(d->speed + 16, 384));
        mark(m, d, SEQ_SP_DART, 0, 1);
    }
    // Needed on each tick, as both phases change the speed without touching vx and vy.
    disc_velocity_from_heading(d);
    if (d->contact != 1) return;
    disc_heading_set(d, disc_clamp_heading(d, disc_bounce_heading(m, d)));
    disc_velocity_from_heading(d);
    mark(m, d, SEQ_SP_TURN, 0, 16);
}

// ---- 7 hooks ----

void launch_7(match_ctx_t*, disc_t* d) {
    const bool down = is_down(angle(d));
    // Starts on a diagonal, with the curve bending towards the vertical: side 0 going up is
    // mirrored and falls from 32 to 16, going down it rises from 96 to 112.
    static constexpr uint8_t kHeading[2][2] = {{32, 224}, {96, 160}};  // [down][side]
    static constexpr bool kMirrored[2][2] = {{true, false}, {false, true}};
    disc_heading_set(d, kHeading[down][d->side & 1]);
    set_if(d, DISC_MIRRORED, kMirrored[down][d->side & 1]);
    disc_set_draw(d, 0, 256);
    d->effect_timer = trail_period(d);
    disc_cue(d, 133);
}

void update_7(match_ctx_t* m, disc_t* d) {
    // Indexed by the step, which counts bounces up to 4. The 0 makes the flight after the first
    // bounce straight; later hooks grow gentler.
    static constexpr int16_t kK[5] = {640, 0, 2560, 1920, 1280};
    disc_pattern_t& p = d->scratch.pattern;
    disc_spin_step(d);
    if (!has(d, DISC_SETUP_DONE)) {
        d->heading_rate = curve(d, kK[d->step]);
        set(d, DISC_SETUP_DONE);
    }
    // The hook stops 16 units short of straight up or down.
    const bool mirrored = has(d, DISC_MIRRORED);
    const uint8_t limit = mirrored ? (d->side == 0 ? 16 : 144) : (d->side == 0 ? 112 : 240);
    const uint8_t before = angle(d);
    disc_heading_step(d);
    // Both distances are taken in the turning direction as bytes, so a wrap through 0 does no
    // harm. With the heading at 110, a limit of 112 and a step of 5 units, moved is 5 and room is
    // 2, and the heading is set to 112. Once there, room is 0 and the disc flies straight.
    const auto room = static_cast<uint8_t>(mirrored ? before - limit : limit - before);
    const auto moved = static_cast<uint8_t>(mirrored ? before - angle(d) : angle(d) - before);
    if (d->heading_rate != 0 && moved > room && moved < 128) disc_heading_set(d, limit);
    disc_velocity_from_heading(d);
    disc_move(d);
    if (trail_due(d)) {
        drop_trail(m, d, -1);
        if (++p.small_a % 4 == 0) disc_cue(d, 133);
    }
    if (point_latched(m)) {
        disc_goal_heading(m, d);
        return;
    }
    disc_collide(m, d);
    if (d->contact != 1) return;
    d->step = static_cast<uint8_t>(std::min(d->step + 1, 4));
    const bool was = has(d, DISC_MIRRORED);
    bool flag;
    // The first bounce is special: the next leg has rate 0, so the old flag alone selects the
    // heading that leads off the wall.
    if (p.small_b == 0) {
        toggle(d, DISC_MIRRORED);
        flag = was;
    } else {
        const bool near = d->bounce_normal == 0;
        // True when keeping the present curve would lead back into the wall just hit. Side 0
        // unmirrored off the near wall keeps its curve and arches from 16 over to 112; off the far
        // wall it toggles and runs from 112 back to 16.
        const bool into = has(d, DISC_LEFTWARD) ? (was ? !near : near) : (was ? near : !near);
        if (into) toggle(d, DISC_MIRRORED);
        flag = has(d, DISC_MIRRORED);
    }
    p.small_b = 1;
    disc_heading_set(d, static_cast<uint32_t>((flag ? 112 : 16) + (d->side == 1 ? 128 : 0)));
    // Uses the flag as toggled above, so heading and curve direction belong together.
    d->heading_rate = disc_curve_rate(d->speed, has(d, DISC_MIRRORED) ? -kK[d->step] : kK[d->step]);
    disc_velocity_from_heading(d);
    disc_cue(d, 134);
    if (sprite_t* s = mark(m, d, SEQ_SP_TURN, 0, 0)) spr_set_flip(s, 0, d->bounce_normal == 0);
}

// ---- 8 rebound rocket with a hook ----

void launch_8(match_ctx_t*, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    const bool straight_up = angle(d) == 0;
    // The heading at which the loop will start in update_8, not the current one. The leftward case
    // reads the mirrored flag before toggling it, so these two lines must keep their order.
    p.reference = straight_up ? 160 : 224;
    set_if(d, DISC_MIRRORED, straight_up);
    if (has(d, DISC_LEFTWARD)) {
        p.reference = has(d, DISC_MIRRORED) ? 96 : 32;
        toggle(d, DISC_MIRRORED);
    }
    disc_set_draw(d, 0, 512);
    d->effect_timer = trail_period(d);
    disc_cue(d, 150);
}

void update_8(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    rocket_step(m, d);
    switch (d->step) {
    case 0:
        if (d->contact != 1) break;
        d->speed = static_cast<uint16_t>(d->speed - ((d->speed * 5) >> 3));
        disc_cue(d, 151);
        // Starts while step is 0 and lasts through step 1, so it covers the acceleration and ends
        // when the hook begins.
        disc_fx_follow(mark(m, d, SEQ_SP_ROCKET, 0, 1), d, DISC_FX_WHILE_STEP_1);
        forward(d);
        disc_velocity_from_heading(d);
        d->step = 1;
        break;
    case 1:
        d->vx = std::clamp(d->vx + (d->vx >> 5), -kHookRocketMax, kHookRocketMax);
        // Below the cap the rocket keeps accelerating. On the tick it reaches the cap the code
        // falls through to the hook, which gets an eighth more than the last speed derived.
        if (std::abs(d->vx) < kHookRocketMax) {
            disc_speed_from_velocity(d);
            break;
        }
        d->speed = static_cast<uint16_t>(d->speed + d->speed / 8);
        d->heading_rate = curve(d, 1152);
        disc_heading_set(d, static_cast<uint8_t>(p.reference));
        disc_heading_step(d);
        disc_velocity_from_heading(d);
        disc_cue(d, 152);
        d->step = 2;
        break;
    case 2:
        if (point_latched(m)) {
            disc_goal_heading(m, d);
            d->step = 3;
            break;
        }
        disc_heading_step(d);
        // 160 of 256 units is 225 degrees. After that the disc flies straight forward in step 3,
        // where the velocity is still refreshed.
        if (turned(d, static_cast<uint8_t>(p.reference)) > 159) {
            forward(d);
            d->step = 3;
        }
        disc_velocity_from_heading(d);
        break;
    default: disc_velocity_from_heading(d); break;
    }
}

// ---- 9 blink ----

void blink_marker(match_ctx_t* m, disc_t* d) {
    sprite_t* s = mark(m, d, SEQ_SP_FLASH, 0, 1);
    const match_side_rec_t* rec = m->side_rec;
    if (!s || !rec) return;
    // Four textures: EX selects the second pair and the parity of the counter the entry within it,
    // so an EX disc with counter 1 uses index 3.
    s->drawable.texture[1] = rec->textures.blink[(ex(d) ? 2 : 0) + (d->scratch.pattern.counter & 1)];
}

void launch_9(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    p.reference = static_cast<int16_t>(px(d->x));
    p.counter2 = 0;
    const bool up = !is_down(angle(d));
    // Odd means the next jump goes up. This is taken from the launch heading before forward()
    // overwrites it.
    p.counter = up ? 1 : 0;
    set_if(d, DISC_MIRRORED, up);
    forward(d);
    if (d->side == 1) toggle(d, DISC_MIRRORED);
    d->effect_timer = trail_period(d);
    disc_set_draw(d, 0, 128);
    blink_marker(m, d);
    disc_cue(d, 168);
}

void update_9(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    const bool blinked = p.counter2 != 0;
    const int32_t reach = blinked ? 512 : 384;
    // The first blink comes after 384 pixels and later ones after 512. A contact of 4 forces one
    // early, and a decided point prevents it.
    if ((std::abs(px(d->x) - p.reference) >= reach || d->contact == 4) && !point_latched(m)) {
        mark(m, d, SEQ_SP_FLASH, 0, 1);
        // The disc reappears 96 pixels behind its flight direction. Jumps alternate: after +256
        // come -512 and +512, so it swings between two rows, 256 pixels either side of the launch
        // row.
        d->x += (has(d, DISC_LEFTWARD) ? 96 : -96) << 14;
        const int32_t jump = blinked ? 512 : 256;
        d->y += ((p.counter & 1) ? jump : -jump) << 14;
        // Cuts vx to a sixteenth at the first blink and an eighth at later ones; the branch below
        // then regains about 5/64 per tick up to the cap.
        d->vx >>= blinked ? 3 : 4;
        d->vy = 0;
        p.reference = static_cast<int16_t>(px(d->x));
        p.small_a = 0;
        disc_cue(d, 168);
        toggle(d, DISC_MIRRORED);
        ++p.counter;
        p.counter2 = 1;
        blink_marker(m, d);
    } else if (blinked) {
        d->vx = std::clamp(d->vx + (d->vx >> 6) + (d->vx >> 4), -kRocketMax, kRocketMax);
    }
    disc_speed_from_velocity(d);
    spin_move_collide(m, d);
    if (trail_due(d)) {
        d->effect_timer = trail_period(d);
        // Drawn before the pool is asked, so the match's random sequence advances the same way
        // whether or not a sprite was free.
        const int32_t r = rnd_lfsr_next(&m->random);
        if (sprite_t* s = mark(m, d, SEQ_SP_SPARKLE, 0, -1)) {
            s->x += static_cast<float>((r & 63) - 32);
            spr_set_flip(s, (r >> 6) & 1, 0);
        }
    }
    if (p.counter2 && p.small_a % 16 == 0) drop_trail(m, d, -1);
    ++p.small_a;
}

// ---- 10 tracer ----

void launch_10(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    const uint16_t seed = 53596;  // the sparkles' own random state
    // The 16-bit state is split over two bytes, low byte first; update_10 joins them again in the
    // same order.
    p.small_a = static_cast<uint8_t>(seed & 0xFF);
    p.small_b = static_cast<uint8_t>(seed >> 8);
    p.counter = 0;
    spiral_launch(d);
    d->effect_timer = trail_period(d);
    disc_set_draw(d, 0, 384);
    disc_fx_follow(mark(m, d, SEQ_SP_TRACER, 0, 1), d, DISC_FX_WHILE_STATE);
    disc_cue_plain(184);
}

void update_10(match_ctx_t* m, disc_t* d) {
    static constexpr int16_t kK[4] = {2560, 2048, 1536, 1024};
    disc_pattern_t& p = d->scratch.pattern;
    disc_spin_step(d);
    if (!has(d, DISC_SETUP_DONE)) {
        d->heading_rate = curve(d, kK[d->step]);
        set(d, DISC_SETUP_DONE);
    }
    disc_heading_step(d);
    // Straight forward for the attacking side: 64 is right, 192 is left.
    const int32_t limit = d->side == 0 ? 64 : 192;
    if (d->step < 4) {
        // Each leg turns a quarter towards the limit. The signed 8-bit difference tells whether it
        // got there: a leg set to start at 256 is stored as 0 and then turns down through 0, where a
        // plain comparison of the heading word would never see the limit and the disc would circle
        // for good.
        const auto past = static_cast<int8_t>(angle(d) - limit);
        const bool mirrored = has(d, DISC_MIRRORED);
        if (mirrored ? past <= 0 : past >= 0) {
            ++d->step;
            if (d->step == 4) {
                d->heading_rate = 0;
                disc_heading_set(d, static_cast<uint32_t>(limit));
            } else {
                toggle(d, DISC_MIRRORED);
                d->heading_rate = curve(d, kK[d->step]);
                // For side 0 the legs run 16 to 64, 128 down to 64, 0 up to 64 and 128 down to 64,
                // after which the disc flies straight. The flag read before the toggle decides on
                // which side of the limit the next leg starts.
                disc_heading_set(d, static_cast<uint32_t>(mirrored ? limit - 64 : limit + 64));
            }
        }
    }
    disc_velocity_from_heading(d);
    disc_move(d);
    if (trail_due(d)) {
        const plr_t& other = m->players[(d->side ^ 1) & 1];
        const int64_t dx = px(other.x) - px(d->x), dy = px(other.y) - px(d->y);
        // 0x5A400 is 608 squared, so the mark appears with the other player within 608 pixels. The
        // squares are formed in 64 bits.
        if (dx * dx + dy * dy <= 0x5A400) mark(m, d, SEQ_SP_HOMING, 0, 1);
        // Works on a private state, so these sparkles leave the match's random sequence untouched.
        auto state = static_cast<rnd_lfsr_t>(p.small_a | (p.small_b << 8));
        const int32_t r = rnd_lfsr_next(&state);
        p.small_a = static_cast<uint8_t>(state & 0xFF);
        p.small_b = static_cast<uint8_t>(state >> 8);
        if (sprite_t* s = disc_fx_side(m, d, SEQ_SP_TRAIL, 0, 1)) {
            s->x += static_cast<float>((r & 63) - 32);
            s->y += static_cast<float>(((r >> 6) & 63) - 32);
            if (ex(d)) spr_set_scale(s, 1.25f);
        }
        disc_cue(d, 185);
        ++p.counter;
        d->effect_timer = trail_period(d);
    }
    if (point_latched(m)) {
        disc_goal_heading(m, d);
        return;
    }
    disc_collide(m, d);
    if (d->contact == 1) disc_bounce(m, d);
}

// ---- 12 grid walker ----

void grid_marker(match_ctx_t* m, disc_t* d) {
    if (sprite_t* s = disc_fx_timed(mark(m, d, ex(d) ? SEQ_SP_TRAIL_EX : SEQ_SP_TRAIL, 77, -1), 90, kGridFade)) {
        // Rounds to the nearest multiple of 256: 300 gives 256 and 400 gives 512. The result
        // replaces the position set at the disc.
        const int32_t gx = ((px(d->x) + 128) >> 8) << 8, gy = ((px(d->y) + 128) >> 8) << 8;
        spr_set_position(s, static_cast<float>(gx), static_cast<float>(gy - 77));
    }
}

void launch_12(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    const bool down = is_down(angle(d));
    // Bit 0 means a horizontal leg; bit 1 means that vertical legs go down.
    p.small_a = static_cast<uint8_t>(p.small_a | (down ? 3 : 1));
    set_if(d, DISC_MIRRORED, !down);
    forward(d);
    if (d->side == 1) toggle(d, DISC_MIRRORED);
    p.reference = static_cast<int16_t>(px(d->x));
    // The first increment wraps to 0, so the short opening leg is not counted towards the
    // turn-back.
    p.counter = 255;
    disc_set_draw(d, 0, 512);
    grid_marker(m, d);
}

void update_12(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    const uint8_t before = p.small_a;
    spin_move_collide(m, d);
    if (!has(d, DISC_GOAL_CROSSING)) {
        int32_t leg;
        if (p.small_a & 1) {
            d->vy = 0;
            leg = std::abs(p.reference - px(d->x));
        } else {
            d->vx = 0;
            leg = std::abs(p.reference - px(d->y));
        }
        // The opening leg is 64 pixels and later ones 192, measured on the axis of the leg.
        if (leg >= (has(d, DISC_SETUP_DONE) ? 192 : 64)) {
            ++p.counter;
            // After four counted legs, or six once the disc has turned back, a contact is set and
            // the vertical direction reverses as it does at a wall.
            if (p.counter == (d->step != 0 ? 6 : 4)) d->contact = 1;
            p.small_a ^= 1;
            set(d, DISC_SETUP_DONE);
        }
    }
    if (d->contact == 1) {
        ++d->state_ticks;
        d->step = static_cast<uint8_t>(std::min(d->step + 1, 255));
        p.counter = 0;
        // Forces a horizontal leg and flips the vertical direction. Bit 1 changes only here, so a
        // contact always differs from the value saved in before and gets past the test below.
        p.small_a = static_cast<uint8_t>((p.small_a | 1) ^ 2);
        if (sprite_t* s = mark(m, d, ex(d) ? SEQ_SP_TURN_EX : SEQ_SP_TURN, 0, 48)) spr_set_blend(s, 1);
    }
    if (p.small_a == before) return;
    if (p.small_a & 1) {
        p.reference = static_cast<int16_t>(px(d->x));
        forward(d);
    } else {
        p.reference = static_cast<int16_t>(px(d->y));
        disc_heading_set(d, (p.small_a & 2) ? 128 : 0);
    }
    toggle(d, DISC_MIRRORED);
    disc_velocity_from_heading(d);
    grid_marker(m, d);
    // Shown for 30 ticks and removed without a fade.
    disc_fx_timed(mark(m, d, ex(d) ? SEQ_SP_CORNER_EX : SEQ_SP_CORNER, 77, 1), 30, 0);
    disc_cue(d, 218);
}

// ---- 13 wall warp ----

void launch_13(match_ctx_t*, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    p.reference = static_cast<int16_t>(px(d->x));
    p.counter = 0;
    set_if(d, DISC_MIRRORED, !is_down(angle(d)));
    forward(d);
    if (d->side == 1) toggle(d, DISC_MIRRORED);
    // Taken after forward(), so turns are measured from the straight heading.
    p.counter2 = angle(d);  // the turn start
    disc_set_draw(d, 0, 192);
    disc_cue(d, 235);
}

void start_turn_13(disc_t* d) {
    d->heading_rate = disc_curve_rate(d->speed, has(d, DISC_MIRRORED) ? -4096 : 4096);
    // Remembered so that turned() can measure the 45 degrees, and so that a wall hit can restore
    // the heading or complete the turn.
    d->scratch.pattern.counter2 = angle(d);
}

void update_13(match_ctx_t* m, disc_t* d) {
    disc_pattern_t& p = d->scratch.pattern;
    disc_spin_step(d);
    disc_move(d);
    if (trail_due(d)) {
        if (sprite_t* s = drop_trail(m, d, 16)) spr_set_blend(s, 1);
        if (++p.small_a % 2 == 0) disc_cue(d, 236);
    }
    switch (d->step) {
    case 0:
        if (std::abs(px(d->x) - p.reference) >= 96) {
            d->step = 1;
            start_turn_13(d);
        }
        break;
    case 1:
    case 3:
        disc_heading_step(d);
        if (turned(d, p.counter2) >= 32) {
            if (d->step == 1) {
                // The second turn must undo the first, so the curve direction flips between them.
                toggle(d, DISC_MIRRORED);
                p.reference = static_cast<int16_t>(px(d->y));
            }
            d->step = d->step == 1 ? 2 : 4;
            d->heading_rate = 0;
            // Rounds to the nearest multiple of 32 to remove overshoot: 99 + 16 = 115, masked to
            // 96.
            disc_heading_set(d, static_cast<uint8_t>(angle(d) + 16) & 0xE0);
        }
        break;
    case 2:
        if (std::abs(px(d->y) - p.reference) >= 192) {
            d->step = 3;
            start_turn_13(d);
        }
        break;
    default: break;
    }
    disc_velocity_from_heading(d);
    disc_collide(m, d);
    if (d->contact != 1) return;
    if (point_latched(m)) {
        disc_bounce(m, d);
        return;
    }
    if (++d->state_ticks > 4) {
        d->contact = 4;  // the fifth wall pops the disc up
        disc_heading_clear(d);
        return;
    }
    const court_t* c = court_get_current();
    const int32_t old_y = px(d->y);
    wall_mark(m, d);
    // Crosses to the opposite wall and comes out 39 pixels inside it, one more than the disc's
    // radius of 38. Marking before and after the move shows both the exit and the entry.
    d->y = (d->bounce_normal == 128 ? c->y_near + 39 : c->y_far - 39) << 14;
    wall_mark(m, d);
    disc_cue(d, 237);
    // Each crossing costs an eighth of the speed: 256, 224, 196.
    d->speed = static_cast<uint16_t>(d->speed - d->speed / 8);
    const bool mirrored = has(d, DISC_MIRRORED);
    if (d->step == 1) {
        d->step = 2;
        p.reference = static_cast<int16_t>(px(d->y));
        // A wall met during the first turn completes it at once: 32 units from its start, followed
        // by the same toggle and new reference as a normal end.
        disc_heading_set(d, static_cast<uint8_t>(p.counter2 + (mirrored ? -32 : 32)));
        toggle(d, DISC_MIRRORED);
    } else if (d->step == 2) {
        // Shifts the reference by the same jump as the disc, so the distance already flown counts
        // on: reference 100 with y going from 200 to -200 becomes -300, still 100 away.
        p.reference = static_cast<int16_t>(p.reference + px(d->y) - old_y);
    } else {
        disc_heading_set(d, p.counter2);
    }
}

struct pattern_t {
    void (*launch)(match_ctx_t* m, disc_t* d);
    void (*update)(match_ctx_t* m, disc_t* d);
};

// The index is the character, so the row order matters. Row 11 reuses the functions of row 3.
constexpr pattern_t kPatterns[PLR_CHARACTERS] = {
    {launch_0, update_0}, {launch_1, update_1},   {launch_2, update_2},   {launch_3, update_3},   {launch_4, update_4},
    {launch_5, update_5}, {launch_6, update_6},   {launch_7, update_7},   {launch_8, update_8},   {launch_9, update_9},
    {launch_10, update_10}, {launch_3, update_3}, {launch_12, update_12}, {launch_13, update_13},
};

}  // namespace

void disc_special_enter(match_ctx_t* m, disc_t* d) {
    const int32_t c = character(d);
    const bool is_ex = d->state >= DISC_ST_SPECIAL_EX;
    set_if(d, DISC_EX, is_ex);
    // The speed has to be settled before the launch, because launches derive the trail period from
    // it and one saves and halves it.
    if (is_ex) d->speed = c == 4 ? 352 : 320;
    else d->speed = static_cast<uint16_t>(disc_speed_from_hold(d) + kSpeedBonus[c]);
    d->body.flags &= static_cast<uint8_t>(~SPR_FLIP_X);
    clear(d, DISC_FLAT | DISC_POWER | DISC_BOUNCED);
    set(d, DISC_HEAVY | DISC_NO_SPARK);
    disc_set_in_play(m);
    // Character 11 shares the cue of character 3: 17 * 3 + 14 = 65.
    disc_cue(d, c == 11 ? 65 : 17 * c + 14);
    kPatterns[c].launch(m, d);
    // After the launch, which may turn the disc to its pattern's first heading: a velocity taken
    // from the launch heading would leave a disc whose pattern zeroes one component standing still.
    disc_velocity_from_heading(d);
}

void disc_special_update(match_ctx_t* m, disc_t* d) { kPatterns[character(d)].update(m, d); }
