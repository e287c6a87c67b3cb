/*
 * Runs the disc: its state machine, scoring, speed and heading arithmetic, and collision with
 * walls, goals and obstacles. Each unfrozen tick disc_tick updates the current state through
 * disc_state_table, then lets disc_point_check act on the results, and draws in any case.
 * Collision leaves its outcome in contact, bounce_normal and wall_kind, which the scoring and
 * bounce steps read afterwards. Positions and velocities carry 14 fraction bits per pixel.
 * Headings use 256 units per turn, stored above 16 fraction bits: 0 points to larger y, 64 right,
 * 128 to smaller y and 192 left.
 */
#include "match/disc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/game.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "match/court.h"
#include "match/match_ctx.h"

namespace {

// T[i] = -trunc(4096 cos(2 pi i / 256)) for i = 0..128; the rest of the turn reads T[256 - i].
constexpr int16_t kCosTable[129] = {
    -4096, -4094, -4091, -4084, -4076, -4065, -4051, -4035, -4017, -3996, -3973, -3947, -3919, -3889, -3856, -3821,
    -3784, -3744, -3702, -3658, -3612, -3563, -3513, -3460, -3405, -3348, -3289, -3229, -3166, -3101, -3034, -2966,
    -2896, -2824, -2750, -2675, -2598, -2519, -2439, -2358, -2275, -2191, -2105, -2018, -1930, -1841, -1751, -1659,
    -1567, -1474, -1379, -1284, -1189, -1092, -995, -897, -799, -700, -601, -501, -401, -301, -200, -100,
    0, 100, 200, 301, 401, 501, 601, 700, 799, 897, 995, 1092, 1189, 1284, 1379, 1474,
    1567, 1659, 1751, 1841, 1930, 2018, 2105, 2191, 2275, 2358, 2439, 2519, 2598, 2675, 2750, 2824,
    2896, 2966, 3034, 3101, 3166, 3229, 3289, 3348, 3405, 3460, 3513, 3563, 3612, 3658, 3702, 3744,
    3784, 3821, 3856, 3889, 3919, 3947, 3973, 3996, 4017, 4035, 4051, 4065, 4076, 4084, 4091, 4094,
    4096,
};

// S[i] = trunc(4096 sin(2 pi i / 512)), read with linear interpolation.
constexpr int16_t kSinTable[513] = {
    0, 50, 100, 150, 200, 251, 301, 351, 401, 451, 501, 551, 601, 650, 700, 749,
    799, 848, 897, 946, 995, 1043, 1092, 1140, 1189, 1237, 1284, 1332, 1379, 1427, 1474, 1520,
    1567, 1613, 1659, 1705, 1751, 1796, 1841, 1886, 1930, 1975, 2018, 2062, 2105, 2148, 2191, 2233,
    2275, 2317, 2358, 2399, 2439, 2480, 2519, 2559, 2598, 2637, 2675, 2713, 2750, 2787, 2824, 2860,
    2896, 2931, 2966, 3000, 3034, 3068, 3101, 3134, 3166, 3197, 3229, 3259, 3289, 3319, 3348, 3377,
    3405, 3433, 3460, 3487, 3513, 3538, 3563, 3588, 3612, 3635, 3658, 3680, 3702, 3723, 3744, 3764,
    3784, 3803, 3821, 3839, 3856, 3873, 3889, 3904, 3919, 3933, 3947, 3960, 3973, 3985, 3996, 4007,
    4017, 4026, 4035, 4043, 4051, 4058, 4065, 4071, 4076, 4080, 4084, 4088, 4091, 4093, 4094, 4095,
    4096, 4095, 4094, 4093, 4091, 4088, 4084, 4080, 4076, 4071, 4065, 4058, 4051, 4043, 4035, 4026,
    4017, 4007, 3996, 3985, 3973, 3960, 3947, 3933, 3919, 3904, 3889, 3873, 3856, 3839, 3821, 3803,
    3784, 3764, 3744, 3723, 3702, 3680, 3658, 3635, 3612, 3588, 3563, 3538, 3513, 3487, 3460, 3433,
    3405, 3377, 3348, 3319, 3289, 3259, 3229, 3197, 3166, 3134, 3101, 3068, 3034, 3000, 2966, 2931,
    2896, 2860, 2824, 2787, 2750, 2713, 2675, 2637, 2598, 2559, 2519, 2480, 2439, 2399, 2358, 2317,
    2275, 2233, 2191, 2148, 2105, 2062, 2018, 1975, 1930, 1886, 1841, 1796, 1751, 1705, 1659, 1613,
    1567, 1520, 1474, 1427, 1379, 1332, 1284, 1237, 1189, 1140, 1092, 1043, 995, 946, 897, 848,
    799, 749, 700, 650, 601, 551, 501, 451, 401, 351, 301, 251, 200, 150, 100, 50,
    0, -50, -100, -150, -200, -251, -301, -351, -401, -451, -501, -551, -601, -650, -700, -749,
    -799, -848, -897, -946, -995, -1043, -1092, -1140, -1189, -1237, -1284, -1332, -1379, -1427, -1474, -1520,
    -1567, -1613, -1659, -1705, -1751, -1796, -1841, -1886, -1930, -1975, -2018, -2062, -2105, -2148, -2191, -2233,
    -2275, -2317, -2358, -2399, -2439, -2480, -2519, -2559, -2598, -2637, -2675, -2713, -2750, -2787, -2824, -2860,
    -2896, -2931, -2966, -3000, -3034, -3068, -3101, -3134, -3166, -3197, -3229, -3259, -3289, -3319, -3348, -3377,
    -3405, -3433, -3460, -3487, -3513, -3538, -3563, -3588, -3612, -3635, -3658, -3680, -3702, -3723, -3744, -3764,
    -3784, -3803, -3821, -3839, -3856, -3873, -3889, -3904, -3919, -3933, -3947, -3960, -3973, -3985, -3996, -4007,
    -4017, -4026, -4035, -4043, -4051, -4058, -4065, -4071, -4076, -4080, -4084, -4088, -4091, -4093, -4094, -4095,
    -4096, -4095, -4094, -4093, -4091, -4088, -4084, -4080, -4076, -4071, -4065, -4058, -4051, -4043, -4035, -4026,
    -4017, -4007, -3996, -3985, -3973, -3960, -3947, -3933, -3919, -3904, -3889, -3873, -3856, -3839, -3821, -3803,
    -3784, -3764, -3744, -3723, -3702, -3680, -3658, -3635, -3612, -3588, -3563, -3538, -3513, -3487, -3460, -3433,
    -3405, -3377, -3348, -3319, -3289, -3259, -3229, -3197, -3166, -3134, -3101, -3068, -3034, -3000, -2966, -2931,
    -2896, -2860, -2824, -2787, -2750, -2713, -2675, -2637, -2598, -2559, -2519, -2480, -2439, -2399, -2358, -2317,
    -2275, -2233, -2191, -2148, -2105, -2062, -2018, -1975, -1930, -1886, -1841, -1796, -1751, -1705, -1659, -1613,
    -1567, -1520, -1474, -1427, -1379, -1332, -1284, -1237, -1189, -1140, -1092, -1043, -995, -946, -897, -848,
    -799, -749, -700, -650, -601, -551, -501, -451, -401, -351, -301, -251, -200, -150, -100, -50,
    0,
};

// A hold shorter than this many ticks gives a power throw. The smallest entry is 1, so releasing
// at hold 0 has power for each character.
constexpr uint8_t kPowerWindow[PLR_CHARACTERS] = {1, 2, 1, 3, 2, 3, 3, 2, 3, 2, 2, 3, 3, 2};

// Throw speed by hold ticks / 4, per character.
constexpr uint16_t kHoldSpeed[PLR_CHARACTERS][16] = {
    {256, 256, 255, 253, 252, 250, 248, 234, 220, 204, 188, 174, 159, 143, 128, 112},
    {256, 256, 245, 234, 224, 213, 202, 192, 181, 170, 160, 149, 138, 128, 117, 106},
    {256, 256, 253, 248, 243, 238, 232, 226, 220, 214, 205, 196, 186, 172, 157, 138},
    {256, 256, 230, 213, 198, 186, 174, 164, 155, 147, 138, 130, 123, 116, 109, 102},
    {256, 256, 249, 242, 224, 204, 184, 175, 167, 158, 149, 140, 131, 122, 114, 104},
    {256, 256, 212, 192, 178, 166, 156, 147, 138, 132, 126, 118, 113, 108, 103, 100},
    {256, 256, 212, 192, 178, 166, 156, 147, 138, 132, 126, 118, 113, 108, 103, 100},
    {256, 256, 255, 254, 253, 252, 250, 246, 240, 232, 221, 208, 190, 170, 144, 114},
    {256, 256, 214, 184, 161, 145, 135, 129, 124, 120, 116, 112, 108, 104, 100, 96},
    {256, 256, 249, 242, 224, 204, 184, 175, 167, 158, 149, 140, 131, 122, 114, 104},
    {256, 256, 249, 242, 224, 204, 184, 175, 167, 158, 149, 140, 131, 122, 114, 104},
    {256, 256, 230, 213, 198, 186, 174, 164, 155, 147, 138, 130, 123, 116, 109, 102},
    {256, 256, 256, 176, 176, 176, 176, 176, 128, 128, 128, 128, 128, 128, 128, 128},
    {256, 256, 250, 248, 245, 238, 254, 252, 228, 216, 200, 184, 168, 152, 136, 120},
};
// The disc-attack bonus court uses one row for everyone.
constexpr uint16_t kHoldSpeedCourt11[16] = {256, 256, 248, 240, 232, 224, 208, 192, 176, 160, 144, 128, 120, 112, 104, 96};
// Holds below 64 divided by 4 give 0 to 15, which exactly covers a speed row.
constexpr int32_t kHoldMax = 64;
constexpr int32_t kSlowHoldSpeed = 96;
constexpr int32_t kWallStrengthSpeed = 112;

// The cosine is symmetric, so entry 200 reads index 56. Masking first makes negative and oversized
// indexes wrap.
int32_t cos_entry(int32_t i) {
    i &= 255;
    return kCosTable[i <= 128 ? i : 256 - i];
}

// Clamped because the result indexes the per-character tables.
int32_t character_of(const disc_t* d) { return std::clamp<int32_t>(d->thrower_character, 0, PLR_CHARACTERS - 1); }

int32_t wall_strength(const disc_t* d) { return d->speed < kWallStrengthSpeed ? 1 : 2; }

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// A side-wall hit at the cursor; `animate` plays the wall's reaction.
bool side_wall_hit(match_ctx_t* m, disc_t* d, int32_t cx, int32_t cy, bool animate) {
    const court_t* c = court_get_current();
    const int32_t py = cy >> 14;
    int32_t wall;
    if (py + DISC_RADIUS >= c->y_far) wall = 0;
    else if (py - DISC_RADIUS <= c->y_near) wall = 1;
    else return false;
    d->contact = 1;
    d->wall_kind = static_cast<uint8_t>(wall);
    // The normal points back into the court, towards smaller y from the far wall and larger y from
    // the near one.
    d->bounce_normal = wall == 0 ? 128 : 0;
    d->x = cx;
    // One pixel more than the radius keeps the next test at this position from reporting the same
    // wall again.
    d->y = (wall == 0 ? c->y_far - (DISC_RADIUS + 1) : c->y_near + (DISC_RADIUS + 1)) << 14;
    if (animate) court_wall_hit_anim(m, wall, wall_strength(d));
    return true;
}

bool wall_test(match_ctx_t* m, disc_t* d, int32_t cx, int32_t cy) {
    if (side_wall_hit(m, d, cx, cy, true)) return true;
    const court_t* c = court_get_current();
    // The obstacle kind (1 or 2) picks where the two obstacles stand; both are always there.
    const int32_t count = c->obstacles ? 2 : 0;
    for (int32_t k = 0; k < count; ++k) {
        if (!disc_collide_obstacle(d, cx, cy, m->obstacles[k].y >> 14)) continue;
        court_obstacle_hit_anim(m, k, wall_strength(d));
        // The obstacle is pushed with the disc's incoming vy, as the bounce has not been applied
        // yet.
        m->obstacles[k].speed += d->vy;
        return true;
    }
    return false;
}

}  // namespace

// Takes 65536 units per turn. The top nine bits pick an entry and the low seven blend it with the
// next, so 64 lies halfway between 0 and 50 and gives 25. Entry 513 exists so that i + 1 is valid
// at i = 511.
int32_t disc_sin16(int32_t a) {
    a &= 0xFFFF;
    const int32_t i = a >> 7;
    return kSinTable[i] + (((a & 127) * (kSinTable[i + 1] - kSinTable[i])) >> 7);
}

int32_t disc_cos16(int32_t a) { return disc_sin16(a + 0x4000); }

// Expects differences in whole pixels, because both are cut to 16 bits. A target straight to the
// right gives 64.
uint8_t disc_heading_towards(int32_t dx, int32_t dy) {
    return static_cast<uint8_t>(64 - (math_atan2(static_cast<int16_t>(dy), static_cast<int16_t>(dx)) >> 8));
}

// ---- Driver ----

void disc_tick(match_ctx_t* m, disc_t* d) {
    if (!m->freeze && !(m->flags & MATCH_ACTION_FROZEN)) {
        // Saved before the update, which may switch states, so the point record names the state
        // the disc was in when the tick began.
        const int32_t from = d->state;
        disc_state_update(m, d);
        disc_point_check(m, d, from);
        if ((d->flags & DISC_POWER) && d->z == 0 && d->vz == 0) disc_fx_power_trail(m, d);
    }
    disc_sprites_update(m, d);
}

// Clears the per-state fields before calling enter, so whatever the enter function sets survives.
// Position, velocity, heading and speed are left alone, which lets callers prepare them
// beforehand. An unknown number is ignored and the old state continues.
void disc_state_enter(match_ctx_t* m, disc_t* d, int32_t n) {
    if (n < 0 || n >= DISC_STATES) return;
    d->flags &= static_cast<uint16_t>(~DISC_SETUP_DONE);
    d->step = 0;
    d->heading_rate = 0;
    d->state_ticks = 0;
    d->effect_timer = 0;
    // Each state's scratch starts from zero: its launch may only add bits to what it finds.
    d->scratch = {};
    d->state = n;
    disc_state_table[n].enter(m, d);
    // Tests n rather than d->state, so the entry still counts if the enter function has already
    // moved on to another state.
    if (n >= DISC_ST_SPECIAL_EX && n < DISC_ST_DROPPED) match_counter_add(m, d->side, DISC_COUNTER_EX);
}

void disc_state_update(match_ctx_t* m, disc_t* d) {
    if (d->state < 0 || d->state >= DISC_STATES) return;
    disc_state_table[d->state].update(m, d);
}

namespace {
// What the match reads of the scoring disc once the point's phase runs.
void remember_scoring_disc(match_ctx_t* m, const disc_t* d, int32_t from_state) {
    m->last_point.disc_state = static_cast<uint8_t>(from_state);
    m->last_point.disc_flags = d->flags;
}
}  // namespace

// Turns this tick's collision results into points and state changes. RALLY_POINT guards both
// scoring paths, so a disc crossing the goal and then lying dead scores once.
void disc_point_check(match_ctx_t* m, disc_t* d, int32_t from_state) {
    if ((d->flags & DISC_GOAL_CROSSING) && !(m->rally & RALLY_POINT)) {
        // Recorded before DISC_CATCHABLE is cleared, so the saved flags show whether the disc
        // could still be caught.
        remember_scoring_disc(m, d, from_state);
        m->rally |= RALLY_POINT;
        d->flags &= static_cast<uint16_t>(~DISC_CATCHABLE);
        if (d->x < 0) {
            d->side = 1;
            m->rally &= static_cast<uint8_t>(~RALLY_TO_SIDE_0);
        } else {
            d->side = 0;
            m->rally |= RALLY_TO_SIDE_0;
        }
        if (d->flags & DISC_EX) m->rally |= RALLY_BY_EX;
    }
    switch (d->contact) {
    case 0:
    case 1:
        if ((m->rally & RALLY_ON_FLOOR) && !(m->rally & RALLY_POINT)) {
            remember_scoring_disc(m, d, from_state);
            d->flags &= static_cast<uint16_t>(~DISC_CATCHABLE);
            m->rally |= RALLY_POINT | RALLY_TO_SIDE_0;
            // A dead disc in the left half gives the point to side 1.
            if (d->x <= 0) m->rally &= static_cast<uint8_t>(~RALLY_TO_SIDE_0);
        }
        break;
    case 2:
        // Contact and crossing flag are cleared before the change, so a later check does not enter
        // the goal state again from the same hit.
        d->contact = 0;
        d->flags &= static_cast<uint16_t>(~DISC_GOAL_CROSSING);
        disc_state_enter(m, d, DISC_ST_GOAL);
        break;
    case 4: disc_state_enter(m, d, DISC_ST_POP); break;
    default: break;
    }
}

// ---- Speed, velocity and heading ----

uint16_t disc_speed_from_hold(disc_t* d) {
    // Returns the throw speed and, for a short enough hold, also sets DISC_POWER. For character 0,
    // hold 0 is a power throw, 1 to 3 give 256, 20 reads entry 5 for 250, 63 gives 112, and 64 or
    // more gives the fixed 96.
    const int32_t hold = d->hold_ticks;
    bool power;
    const uint16_t* row;
    if (court_traits_current()->kind == COURT_KIND_DISC_ATTACK) {
        power = hold == 0;
        row = kHoldSpeedCourt11;
    } else {
        power = hold < kHoldMax && hold < kPowerWindow[character_of(d)];
        row = kHoldSpeed[character_of(d)];
    }
    if (hold >= kHoldMax) return kSlowHoldSpeed;
    if (power) {
        d->flags |= DISC_POWER;
        return DISC_POWER_SPEED;
    }
    return row[hold / 4];
}

// Splits a speed into per-tick steps. Speed 256 at heading 64 gives vx 631952, about 38.6 pixels,
// and vy 0. The table holds negated cosines, so y is negated again to make heading 0 move towards
// larger y. The products need 64 bits: 524288 * 78994 is far beyond 32.
void disc_velocity_of(int32_t speed, uint32_t heading, int32_t* out_vx, int32_t* out_vy) {
    const int32_t h = static_cast<int32_t>(heading & 255);
    const int64_t x = (speed * cos_entry(h + 64)) >> 1;
    const int64_t y = (speed * cos_entry(h)) >> 1;
    *out_vx = static_cast<int32_t>((x * 78994) >> 14) >> 2;
    *out_vy = -(static_cast<int32_t>((y * 78994) >> 14) >> 2);
}

void disc_velocity_from_heading(disc_t* d) { disc_velocity_of(d->speed, d->heading >> 16, &d->vx, &d->vy); }

// Reverses the scaling of disc_velocity_of using the horizontal part alone, so a slanted disc
// yields less than its full speed. Truncation also costs a little: 631952, made from speed 256,
// comes back as 255.
uint16_t disc_speed_from_vx(int32_t vx) {
    const int64_t v = (int64_t{vx} * 4 * 3398) >> 14;
    return static_cast<uint16_t>((v < 0 ? -v : v) >> 11);
}

void disc_speed_from_velocity(disc_t* d) { d->speed = disc_speed_from_vx(d->vx); }

uint16_t disc_heading_get(const disc_t* d) { return static_cast<uint16_t>(d->heading >> 16); }
void disc_heading_set(disc_t* d, uint32_t h) { d->heading = (h & 255) << 16; }
void disc_heading_clear(disc_t* d) { d->heading = 0; }
// Flips the y direction and keeps x: heading 80 becomes 48, and 64 stays 64. The mask wraps a
// negative difference back into one turn.
void disc_heading_mirror(disc_t* d) { d->heading = (0x800000u - d->heading) & 0xFFFFFFu; }

// Turns the heading by at most the maximum rate in either direction. The sum is not wrapped to one
// turn, so the result may exceed 255; disc_velocity_of masks it.
uint32_t disc_heading_step(disc_t* d) {
    d->heading += static_cast<uint32_t>(std::clamp<int32_t>(d->heading_rate, -DISC_HEADING_RATE_MAX, DISC_HEADING_RATE_MAX));
    return d->heading >> 16;
}

int32_t disc_forward_heading(const disc_t* d) { return (d->flags & DISC_LEFTWARD) ? 192 : 64; }

// The rate grows more slowly than the speed. With k = 100, speed 128 gives 11862 while speed 256
// gives 21843 rather than twice as much.
int32_t disc_curve_rate(int32_t speed, int32_t k) {
    const float rounded = roundf(static_cast<float>(speed) * 2.6041667f);
    const float factor = 1.0f - rounded * 0.001f * 0.22000003f;
    return static_cast<int32_t>(factor * static_cast<float>(k * speed));
}

// ---- Setters and queries ----

void disc_set_position(disc_t* d, int32_t x, int32_t y) {
    // Takes whole pixels and leaves z untouched.
    d->x = x << 14;
    d->y = y << 14;
}

void disc_set_draw(disc_t* d, int32_t mode, uint16_t spin_rate) {
    d->draw_mode = mode;
    d->spin_rate = spin_rate;
}

void disc_set_leftward(disc_t* d, int32_t on) {
    if (on) d->flags |= DISC_LEFTWARD;
    else d->flags &= static_cast<uint16_t>(~DISC_LEFTWARD);
}

void disc_set_target(match_ctx_t* m, disc_t* d, int32_t x, int32_t y) {
    d->target_x = x;
    d->target_y = y;
    // The marker kind depends on state and vz, so both must be set before the target. The limit is
    // about 11 pixels per tick upwards.
    disc_fx_landing_marker(m, d, d->state == DISC_ST_TOSS_DEF || d->vz >= 181440 ? 1 : 2);
}

bool disc_catch_box(const disc_t* d, disc_box_t* out) {
    const int32_t x = d->x >> 14, y = d->y >> 14;
    const bool flat = d->flags & DISC_FLAT;
    *out = {x, y, 38, flat ? 9 : 38};
    if (!(d->flags & DISC_LOB) || (d->flags & DISC_BOUNCED)) return false;
    // A lob that is rising or at least 3 pixels up is represented by its landing point, with zero
    // size, and a true result tells the caller so. Once it is lower, it gets a larger box than a
    // plain disc, except for the two drop shot states.
    if (d->vz > 0 || d->z >= (3 << 14)) {
        *out = {d->target_x, d->target_y - 19, 0, 0};
        return true;
    }
    if (d->state != DISC_ST_DROPSHOT && d->state != DISC_ST_DROPSHOT_P) *out = {x, y, 57, flat ? 28 : 57};
    return false;
}

void disc_reset(match_ctx_t* m, disc_t* d) {
    spr_set_visible(&d->body, 0);
    d->x = d->y = d->z = 0;
    d->vx = d->vy = d->vz = 0;
    d->hold_ticks = 0;
    d->speed = 0;
    d->heading = 0;
    // Entered last, so the idle state starts from values already cleared.
    disc_state_enter(m, d, DISC_ST_IDLE);
}

void disc_serve_toss(match_ctx_t* m, disc_t* d, int32_t from_x, int32_t from_y, int32_t towards_x, int32_t towards_y,
                     uint16_t speed) {
    disc_set_position(d, from_x, from_y);
    d->flags = 0;
    d->z = 0;
    d->hold_ticks = 0;
    // Position, heading and speed are filled in before the serve state is entered, because its
    // enter function runs at once.
    disc_heading_set(d, disc_heading_towards(towards_x - from_x, towards_y - from_y));
    d->speed = speed;
    d->spin = 0;
    disc_state_enter(m, d, DISC_ST_SERVE);
}

void disc_smash_end(match_ctx_t* m, disc_t* d, int32_t technical) {
    match_popup_show(m, technical ? 6 : 5, d->x >> 14, d->y >> 14);
    disc_state_enter(m, d, DISC_ST_IDLE);
    disc_cue(d, technical ? 322 : 321);
    disc_fx_smash(m, d);
    spr_set_visible(&d->body, 0);
    // Must stay last: the popup and the sound's pan read the place where the disc ended.
    disc_set_position(d, 200, 0);
}

// ---- Shared steps ----

void disc_spin_step(disc_t* d) {
    if (d->flags & DISC_MIRRORED) d->spin = static_cast<uint16_t>(d->spin - d->spin_rate);
    else d->spin = static_cast<uint16_t>(d->spin + d->spin_rate);
    // Spin wraps at 4096 in both directions, so 10 minus 20 becomes 4086.
    d->spin &= 0xFFF;
}

// Velocities are displacements per tick, so no time factor is involved.
void disc_move(disc_t* d) {
    d->x += d->vx;
    d->y += d->vy;
    d->z += d->vz;
}

bool disc_landed(const disc_t* d) { return d->z < DISC_AIR_Z; }

void disc_zero_velocity(disc_t* d) { d->vx = d->vy = d->vz = 0; }

void disc_set_in_play(match_ctx_t* m) { m->rally |= RALLY_IN_FLIGHT; }

void disc_cue(const disc_t* d, int32_t cue) {
    // Full left or right is reached 960 pixels from the centre; x = 480 gives 0.5.
    const float pan = std::clamp(static_cast<float>(d->x >> 14) / 960.0f, -1.0f, 1.0f);
    snd_cue_play(cue, pan, -1.0f, nullptr, nullptr);
}

void disc_cue_plain(int32_t cue) { snd_cue_start(cue); }

// ---- Collision ----

void disc_collide(match_ctx_t* m, disc_t* d) {
    // Expects the disc to have moved already. A step of up to one pixel per axis is tested at the
    // final position. A longer one is walked again from the old position in steps of at most a
    // pixel, so that a fast disc cannot skip past a wall.
    const int32_t ax = abs32(d->vx), ay = abs32(d->vy);
    if (ax <= 0x4000 && ay <= 0x4000) {
        disc_collide_at(m, d, d->x, d->y);
        return;
    }
    // For vx = 631952 this is 38 + 1 = 39 steps of 16203 units each.
    const int32_t steps = (std::max(ax, ay) >> 14) + 1;
    const int32_t sx = d->vx / steps, sy = d->vy / steps;
    int32_t cx = d->x - d->vx, cy = d->y - d->vy;
    for (int32_t i = 0; i < steps; ++i) {
        cx += sx;
        cy += sy;
        if (disc_collide_at(m, d, cx, cy)) return;
    }
}

// Tests one cursor position and returns true when the walk in disc_collide should stop. Courts
// without disc walls stop at once with contact 0. A hit also moves the disc itself to the contact
// position; without one its position is unchanged.
bool disc_collide_at(match_ctx_t* m, disc_t* d, int32_t cx, int32_t cy) {
    d->contact = 0;
    if (!court_traits_current()->disc_walls) return true;
    const court_t* c = court_get_current();
    const int32_t px = cx >> 14;
    // The half comes from the disc, not the cursor; side 0 attacks the right goal.
    const bool right = d->x > 0;
    const int32_t line = right ? c->x_max : c->x_min;
    const int32_t depth = right ? px - line : line - px;  // how far past the goal line
    const int32_t attacker = right ? 0 : 1;
    if (depth >= 0 && depth < DISC_RADIUS) {
        // Near the goal line the attacker's disc is only marked when it is not above the floor;
        // disc_point_check later turns the mark into a point.
        if (d->side == attacker && d->z <= 0) d->flags |= DISC_GOAL_CROSSING;
        // The side walls are tested here without their animation, which wall_test would play.
        if (side_wall_hit(m, d, cx, cy, false)) return true;
    } else if (depth >= DISC_RADIUS) {
        d->bounce_normal = right ? 192 : 64;
        // A full radius past the line, the attacker's disc reports 2, which leads to the goal
        // state, while the other side's reports an ordinary hit with a normal back into the court.
        d->contact = d->side == attacker ? 2 : 1;
        d->x = (right ? c->x_max + 25 : c->x_min - 25) << 14;
        d->y = cy;
        return true;
    }
    return wall_test(m, d, cx, cy);
}

// Treats the obstacle as a flat bar centred on x = 0 with rounded ends, reaching two radii to each
// side. A disc above the floor passes over it.
bool disc_collide_obstacle(disc_t* d, int32_t cx, int32_t cy, int32_t obstacle_y) {
    if (d->z > 0) return false;
    const int32_t px = cx >> 14, py = cy >> 14;
    const int32_t dy = py - obstacle_y;
    if (abs32(px) > 2 * DISC_RADIUS || abs32(dy) > DISC_RADIUS) return false;
    uint32_t contact = 1;
    uint8_t normal;
    if (abs32(px) <= DISC_RADIUS) {
        normal = py <= obstacle_y ? 128 : 0;
    } else {
        // Measures from the centre of the nearer rounded end, which lies one radius from the
        // middle.
        const int32_t dx = px > 0 ? px - DISC_RADIUS : px + DISC_RADIUS;
        if (dx * dx + dy * dy > DISC_RADIUS * DISC_RADIUS) return false;
        // The rounded end: half the contact angle, on the byte circle.
        const auto a = static_cast<int8_t>(disc_heading_towards(dx, dy));
        const auto ua = static_cast<uint8_t>(a);
        // Halves the angle from the nearer of 0 and 128: contact heading 96 becomes 112, and 32
        // becomes 16. The normal thus never leans more than 32 units from the y axis.
        if (ua >= 65 && ua <= 191) normal = static_cast<uint8_t>((static_cast<int8_t>(a + 128) >> 1) + 128);
        else normal = static_cast<uint8_t>(a >> 1);
        const auto out = static_cast<uint8_t>(2 * normal - static_cast<int32_t>((d->heading >> 16) & 255) + 128);
        const auto turned = static_cast<uint8_t>((d->flags & DISC_LEFTWARD) ? out + 120 : out - 8);
        // The shift maps usable reflections to 0 to 112: headings 8 to 120 for a rightward disc,
        // 136 to 248 for a leftward one. Anything steeper or turned back reports contact 4, which
        // sends the disc into the pop state.
        if (turned > 112) contact = 4;
    }
    d->contact = contact;
    d->wall_kind = 3;
    d->bounce_normal = normal;
    d->x = cx;
    d->y = (py <= obstacle_y ? obstacle_y - (DISC_RADIUS + 1) : obstacle_y + (DISC_RADIUS + 1)) << 14;
    return true;
}

// Returns the reflected heading without storing it. Heading 96 against normal 0 gives 32: x is
// kept and y reversed. It also counts the bounce in state_ticks and may rewrite the stored
// heading, so call it once per hit.
uint8_t disc_bounce_heading(match_ctx_t* m, disc_t* d) {
    if (!(d->flags & DISC_NO_SPARK)) disc_fx_wall_spark(m, d);
    ++d->state_ticks;
    auto a = static_cast<uint8_t>(d->heading >> 16);
    const uint8_t b = d->bounce_normal;
    // A disc moving away from the surface is first turned into it.
    if (static_cast<uint8_t>(a - b + 68) < 136) {
        // The replacement lies 72 units to the same side of the normal, so its reflection leaves
        // 56 units from it. With normal 0, heading 30 becomes 72 and the result is 56.
        a = static_cast<uint8_t>(static_cast<uint8_t>(a - b) > 187 ? b + 184 : b + 72);
        disc_heading_set(d, a);
    }
    return static_cast<uint8_t>(2 * b - a - 128);
}

// Keeps a disc leaving a side wall moving in its flagged direction, at least 16 units away from
// the normal. Off the near wall, a rightward 5 becomes 16. End walls and rounded obstacle ends
// have other normals and pass through unchanged.
uint8_t disc_clamp_heading(const disc_t* d, uint8_t h) {
    const bool left = d->flags & DISC_LEFTWARD;
    if (d->bounce_normal == 0) {
        if (!left && (h < 16 || h >= 192)) return 16;
        if (left && (h <= 64 || h > 240)) return 240;
    } else if (d->bounce_normal == 128) {
        if (!left && h >= 113 && h <= 192) return 112;
        if (left && h >= 64 && h <= 143) return 144;
    }
    return h;
}

// Limits the heading to 32 units either side of straight towards the goal of the half the disc is
// in, then resumes the throw. In the right half 200 becomes 96 and 10 becomes 32.
void disc_goal_heading(match_ctx_t* m, disc_t* d) {
    int32_t h = static_cast<int32_t>((d->heading >> 16) & 255);
    if (d->x > 0) {
        if (h < 32 || h > 96) h = h >= 32 ? 96 : 32;
    } else if (h < 160 || h > 224) {
        h = h <= 224 ? 160 : 224;
    }
    disc_heading_set(d, static_cast<uint32_t>(h));
    disc_state_enter(m, d, DISC_ST_THROW);
}

void disc_wall_cue(const disc_t* d) {
    disc_cue(d, d->wall_kind == 3 ? 320 : (court_traits_current()->net_wall_cues ? 259 : 258));
}

void disc_bounce(match_ctx_t* m, disc_t* d) {
    disc_wall_cue(d);
    // The reflection reads the old heading and must come before the clamp; the velocity is rebuilt
    // last, since it depends on the heading just stored.
    disc_heading_set(d, disc_clamp_heading(d, disc_bounce_heading(m, d)));
    disc_velocity_from_heading(d);
}

void disc_net_check(match_ctx_t* m, disc_t* d) {
    // Only a disc that is not rising and is already below floor level rebounds, so one passing
    // higher clears the net.
    if (d->vz <= 0 && d->z < 0 && abs32(d->x) < (court_net_half_width() << 14)) disc_state_enter(m, d, DISC_ST_REBOUND);
}

// Follows a quadratic curve from p0 to p2, bent by p1, with 0x4000 standing for 1. It sets the
// velocity to the gap between curve and position, so the disc_move that follows lands on the curve
// and rounding errors do not build up.
void disc_lob_step(disc_t* d) {
    disc_lob_t& l = d->scratch.lob;
    // Capped at the end, where the weights leave p2 alone; once the disc is there, the velocity
    // becomes 0.
    l.t = std::min(l.t + l.dt, 0x4000);
    const int64_t t = l.t, u = 0x4000 - l.t;
    // Halfway, at t = 0x2000, the weights are 4096, 4096 and 8192, which add up to 0x4000.
    const int64_t a = (t * t) >> 14, b = (u * u) >> 14, c = (2 * u * t) >> 14;
    int32_t* const v[3] = {&d->vx, &d->vy, &d->vz};
    const int32_t at[3] = {d->x, d->y, d->z};
    for (int i = 0; i < 3; ++i)
        *v[i] = static_cast<int32_t>(((b * l.p0[i]) >> 14) + ((c * l.p1[i]) >> 14) + ((a * l.p2[i]) >> 14)) - at[i];
}
