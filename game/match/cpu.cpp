/*
 * Fills a computer player's input for one tick from its random value, the disc and a strength row.
 * cpu_control clears the input first, then hands over to a special routine, the walk to the serve
 * spot, the hold decision or field play, or leaves it empty. Field play moves the player home,
 * under a lob, or into cpu_intercept while the disc is in flight. The counters in p->cpu carry
 * state between ticks: wait suspends steering, cooldown spaces out reactions, and hold_target
 * stays fixed once chosen.
 */
#include "match/cpu.h"

#include <algorithm>
#include <cstdlib>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "match/plr_routine.h"

// The two masks are tested against the random low byte, so a mask of 31 passes for 8 of its 256
// values and a mask of 7 for 32. The minimums work the other way: 192 passes for 64 values, 4 for
// 252.
const cpu_strength_t cpu_strengths[8] = {
    {32, 3, 32, 31, 200, 192, 16, 15, 16384, 128}, {24, 4, 28, 31, 190, 160, 12, 15, 12288, 64},
    {16, 5, 28, 15, 180, 128, 10, 7, 8192, 32},    {12, 5, 24, 15, 160, 64, 8, 7, 4096, 16},
    {8, 5, 16, 7, 150, 32, 6, 3, 3584, 8},         {6, 5, 12, 7, 140, 16, 4, 3, 3072, 4},
    {4, 5, 8, 7, 130, 8, 2, 1, 2560, 2},           {2, 5, 4, 7, 120, 4, 1, 0, 2048, 0},
};

namespace {
// One pixel is 0x4000, so this is a fall of 16 pixels per tick.
constexpr int32_t kLobFastFall = -0x40000;
constexpr int32_t kPowerTossHeight = -1261567;

const cpu_strength_t& strength(const plr_t* p) { return cpu_strengths[std::min<int32_t>(p->cpu_strength, 7)]; }
uint8_t low_byte(const plr_t* p) { return static_cast<uint8_t>(p->random & 0xFF); }
uint8_t random_octant_bits(uint32_t v) { return plr_bits_from_octant(static_cast<int32_t>(v & 7)); }

// Cells are 32 pixels wide and centred on multiples of 32: 16 and 47 share a cell, while 15
// belongs to the one before.
bool same_cell(int32_t a, int32_t b) { return ((a + 16) & 0xFFE0) == ((b + 16) & 0xFFE0); }

void both_buttons(plr_t* p) {
    p->both_buttons |= 1;
    p->pressed |= PLR_BUTTON_THROW | PLR_BUTTON_LOB;
    p->input |= PLR_BUTTON_THROW | PLR_BUTTON_LOB;
}

void press(plr_t* p, uint8_t buttons) {
    p->pressed |= buttons;
    p->input |= buttons;
}

// Side 1 stands at positive x and side 0 at negative x. The limits are squares of 450 and 600
// pixels.
void go_home(plr_t* p, int32_t distance, int32_t y) {
    cpu_go_to(p, p->side == 1 ? distance : -distance, y, 202500, 360000);
}

int32_t court_mid_y() {
    const court_t* c = court_get_current();
    return (c->y_far + c->y_near) / 2;
}
}  // namespace

uint8_t cpu_steer_to(plr_t* p, int32_t x, int32_t y) {
    const int32_t dx = x - (p->x >> 14), dy = y - (p->y >> 14);
    // The 68 is a quarter turn of 64 plus 4, half of the eight units that the shift by 3 drops, so
    // the direction rounds to the nearest step.
    const uint8_t angle = static_cast<uint8_t>(68 - (math_atan2(static_cast<int16_t>(dy), static_cast<int16_t>(dx)) >> 8));
    p->input = static_cast<uint8_t>((p->input & 0xF0) | plr_dir_bits_from_octant(angle >> 3));
    return angle;
}

void cpu_go_to(plr_t* p, int32_t x, int32_t y, int32_t low, int32_t high) {
    const int32_t px = p->x >> 14, py = p->y >> 14;
    if (same_cell(px, x) && same_cell(py, y)) {
        plr_face_opponent(p);
        // Arrival is tested before the wait, so standing on the goal keeps renewing the pause. It
        // only runs down in cpu_field_play while the disc is in flight.
        p->cpu.wait = static_cast<int8_t>(strength(p).wait_after_arriving);
        return;
    }
    if (p->cpu.wait > 0) return;
    const uint8_t angle = cpu_steer_to(p, x, y);
    const int64_t dx = x - px, dy = y - py, d2 = dx * dx + dy * dy;
    // Besides the distance limits, the angle must lie from 8 below to 7 above a multiple of 32,
    // which means close to one of the eight main directions.
    if (d2 >= low && d2 <= high && ((angle + 8) & 16) == 0) press(p, PLR_BUTTON_THROW);
}

void plr_cpu_walk_to_serve(match_ctx_t* m, plr_t* p) {
    const court_t* c = court_get_current();
    const int32_t inset = court_traits_current()->serve_inset;
    int32_t x = p->side == 0 ? c->x_min + inset : c->x_max - inset, y = court_mid_y();
    if (court_traits_current()->kind == COURT_KIND_DOG_DISTANCE) {
        if (m->hud.launcher.state != 4) return;
        // Keeping the player's own y makes this a purely horizontal walk, to a point 500 pixels
        // left of the camera focus.
        x = (m->camera.focus_x >> 14) - 500, y = p->y >> 14;
    }
    if (same_cell(p->x >> 14, x) && same_cell(p->y >> 14, y)) {
        plr_face_opponent(p);
        return;
    }
    cpu_steer_to(p, x, y);
}

void cpu_hold_decide(plr_t* p) {
    const cpu_strength_t& s = strength(p);
    const uint32_t d = p->random;
    // 255 marks a target not chosen yet; later ticks keep the chosen one, although the random
    // value may differ.
    if (p->cpu.hold_target == 255) {
        p->cpu.dot_age = 0;
        p->cpu.cooldown = 0;
        p->cpu.wait = static_cast<int8_t>(s.wait_after_arriving);
        // The low byte is read as signed, so it spreads the target around hold_base. Row 0 gives
        // 16 to 47; row 7 gives -2 to 5, and the clamp to 0 stops a negative from wrapping to a
        // huge uint8_t.
        const int32_t target = (static_cast<int8_t>(d & 0xFF) >> s.hold_shift) + s.hold_base;
        p->cpu.hold_target = static_cast<uint8_t>(std::max(target, 0));
        if (game_mode_get() == GAME_MODE_TRAINING && game->training.cpu_hold == 0) p->cpu.hold_target = 64;
    }
    const bool in_air = (p->flags & PLR_IN_AIR) != 0;
    if (p->hold_ticks < p->cpu.hold_target || plr_get_level(p) == PLR_GROUP_DASH || (in_air && p->pose != 1793)) return;
    if (in_air) {
        press(p, PLR_BUTTON_THROW);
        p->input |= random_octant_bits(d);
        return;
    }
    const bool counter = (p->flags & PLR_COUNTER_PENDING) != 0;
    // Without a pending counter, a super holder presses both buttons when the low two random bits
    // are 0; the other cases choose between throw and lob.
    if (counter || !(p->flags & PLR_SUPER) || (d & 3) != 0) {
        if (d <= (counter ? 35000u : 50000u)) {
            press(p, PLR_BUTTON_THROW);
            if (p->cpu_strength > 2 && (d & 15) > 3) plr_ring_write(p, static_cast<int32_t>(((d >> 2) + 1) & 7));
        } else {
            press(p, PLR_BUTTON_LOB);
        }
    } else {
        both_buttons(p);
    }
    p->input |= random_octant_bits(d >> 2);
}

void cpu_intercept(plr_t* p, const disc_t* d) {
    if (p->cpu.wait > 0) return;
    const cpu_strength_t& s = strength(p);
    const int32_t dx = (p->x >> 14) - (d->x >> 14), dy = (p->y >> 14) - (d->y >> 14);
    if (p->cpu.dot_age == 0) {
        const int32_t vx = d->vx >> 14, vy = d->vy >> 14;
        // With the vector from disc to player, dot[0] is positive when the disc approaches and
        // dot[1] measures how far its path passes to one side. Both scale with speed, and are
        // reused for cache_ticks further calls, so weaker rows act on older values.
        p->cpu.dot[0] = dy * vy + dx * vx;
        p->cpu.dot[1] = dy * vx - dx * vy;
        p->cpu.dot_age = s.cache_ticks;
    } else {
        --p->cpu.dot_age;
    }
    const int32_t m = p->cpu.dot[0], l = p->cpu.dot[1];
    if ((d->state == 34 || d->state == 48) && (s.special_chase_mask & low_byte(p)) == 0) {
        cpu_steer_to(p, d->x >> 14, d->y >> 14);
        // Within 256 pixels of the centre line the chase keeps only its up and down part.
        if (std::abs(p->x >> 14) < 256) p->input &= static_cast<uint8_t>(~(PLR_LEFT | PLR_RIGHT));
    } else if (std::abs(dx) < 212) {
        if (dy < -80) p->input |= PLR_UP;
        else if (dy > 80) p->input |= PLR_DOWN;
        else p->cpu.wait = 8;
    } else if (m >= 0 && std::abs(l) < 20480) {
        const int32_t t = s.side_step_threshold;
        // The sign of dot[1] flips with the disc's horizontal direction, hence the swap by side.
        // At 20 pixels per tick and 150 pixels off line it is 3000: above row 7's 2048, so that
        // player steps, but below row 3's 4096, which waits.
        if (l < -t) p->input |= p->side == 0 ? PLR_DOWN : PLR_UP;
        else if (l > t) p->input |= p->side == 0 ? PLR_UP : PLR_DOWN;
        else p->cpu.wait = 8;
    }
    // Distances are current but m may be cached. This runs after any of the steering branches, so
    // the button joins the direction already set.
    if (std::abs(dy) >= 128 && std::abs(dx) < 128 && m < 2048 && low_byte(p) >= s.strike_minimum) {
        if (std::abs(dy) > 200 && std::abs(dy) < 400 && (p->flags & PLR_SUPER)) {
            both_buttons(p);
        } else {
            press(p, PLR_BUTTON_THROW);
            p->cpu.cooldown = 0;
        }
    }
}

void cpu_field_play(match_ctx_t* m, plr_t* p) {
    const disc_t* d = &m->disc;
    const cpu_strength_t& s = strength(p);
    const bool flying = (m->rally & RALLY_IN_FLIGHT) != 0;
    if (p->cpu.cooldown > 0) --p->cpu.cooldown;
    if (p->cpu.wait > 0 && flying) --p->cpu.wait;
    if (p->flags & (PLR_IN_AIR | PLR_SWINGING | PLR_THROWING)) return;
    if (p->flags & PLR_DASHING) {
        // Sets the held bit only, not pressed, and only while the disc is level or falling.
        if (d->vz <= 0) p->input |= PLR_BUTTON_THROW;
        return;
    }
    if (p->flags & PLR_COUNTER_PENDING) {
        if (p->cpu_strength >= 3 && (p->random & 3) == 0) press(p, PLR_BUTTON_JUMP);
        return;
    }
    const uint32_t r = p->random;
    const int32_t px = p->x >> 14, py = p->y >> 14;
    if (d->side == p->side) {
        go_home(p, 400, court_mid_y());
        return;
    }
    if (d->flags & DISC_LOB) {
        const bool on_this_half = (d->target_x < 0) == (p->side == 0);
        if (!on_this_half) {
            go_home(p, 400, court_mid_y());
            return;
        }
        const int32_t dist = std::abs(d->target_x - px) + std::abs(d->target_y - py);
        if ((p->flags & PLR_SUPER) && d->z < kPowerTossHeight && dist <= 400) {
            both_buttons(p);
        } else if (d->vz < kLobFastFall || (d->vz < 0 && (d->z >> 14) < 23) || dist > 300 ||
                   (s.lob_chase_mask & low_byte(p)) != 0) {
            cpu_go_to(p, d->target_x, d->target_y, 90000, 160000);
        } else {
            // Jumping is what remains when the lob is near, not falling fast or almost down, and
            // the masked random bits are all zero.
            press(p, PLR_BUTTON_JUMP);
        }
        return;
    }
    if (p->cpu.cooldown == 0 && std::abs((d->x >> 14) - px) < s.reaction_distance_x &&
        std::abs((d->y >> 14) - py) < 80) {
        if (low_byte(p) >= s.reaction_minimum) {
            // Values up to 8191 lob, 8192 to 16383 use button 3, and higher ones throw.
            const uint8_t button = r > 0x3FFF ? PLR_BUTTON_THROW : r <= 8191 ? PLR_BUTTON_LOB : PLR_BUTTON_3;
            press(p, button);
            p->input |= random_octant_bits(r >> 2);
            p->cpu.cooldown = 64;
            return;
        }
        // A failed roll blocks new ones for 32 ticks, and the player goes on to move normally
        // below.
        p->cpu.cooldown = 32;
    }
    if (flying) {
        cpu_intercept(p, d);
        return;
    }
    go_home(p, 500, (court_mid_y() + (d->y >> 14)) / 2);
}

void cpu_control(match_ctx_t* m, plr_t* p) {
    // Must precede every early return, or the last tick's buttons would stay held.
    p->input = p->pressed = p->input_prev = 0;
    p->latch_a = p->latch_b = 0;
    if (p->control & PLR_ROUTINE_STEERS) {
        plr_special_step(m, p);
        return;
    }
    if (m->flags & MATCH_POINT_OVER) return;
    if (!(p->control & PLR_WALK_TO_SERVE)) {
        if (p->control & PLR_NO_INPUT) return;
        if (m->block[MATCH_SPR_REFEREE].owner_word[0] != 1) {
            if (p->flags & PLR_HOLDING) cpu_hold_decide(p);
            else cpu_field_play(m, p);
        }
        return;
    }
    plr_cpu_walk_to_serve(m, p);
}
