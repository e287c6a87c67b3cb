// The whole player tick: the per-tick driver, the button actions, the pose groups' state
// functions, the power gauge and the body animation.
#include <algorithm>
#include <cstdlib>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "match/court.h"
#include "match/cpu.h"
#include "match/match_ctx.h"
#include "match/match_stats_queue.h"
#include "match/plr.h"
#include "match/plr_fx.h"
#include "match/plr_routine.h"

namespace {
constexpr int32_t kGaugeFull = 256;
// The shown gauge jumps up at once but sinks by 8 a tick, so a full gauge that is spent takes 32
// ticks to empty on screen.
constexpr int32_t kGaugeFallPerTick = 8;
constexpr int32_t kReach = 192;
// Heights and speeds use 16384 units to the pixel. This is exactly 18 times kGravity: with gravity
// taken off from the first tick, the speed reaches 0 on the eighteenth, at about 90 pixels.
constexpr int32_t kJumpVelocity = 174762;
constexpr int32_t kGravity = 9709;
// The fall starts at 6 pixels a tick, whatever the speed was, and gravity adds to it from the next
// tick.
constexpr int32_t kFallVelocity = -0x18000;
constexpr int32_t kHoverHeight = 72;
constexpr int32_t kHoverTicks = 20;
constexpr int32_t kDashContinue = 2468;
constexpr int32_t kSlideDust = 78995;
constexpr int32_t kSwingTrail = 39497;
constexpr int32_t kDeflectDust = 19747;
constexpr int32_t kLungeSpeed = 192;
constexpr int32_t kSwingLunge = 64;
constexpr uint8_t kReboundBounce = 4;
constexpr int32_t kBounceHitStop = 8;
constexpr int32_t kMashTicks = 2;
enum { STAT_DASH = 8, STAT_POWER_TOSS_EX = 14 };
enum {
    CUE_DASH = 238, CUE_DASH_WALL = 239, CUE_DASH_WALL_6 = 240, CUE_DASH_NET = 241, CUE_JUMP = 242,
    CUE_AIR = 243, CUE_LAND = 244, CUE_SWING_3 = 250, CUE_POWER_TOSS = 269, CUE_DEFENSIVE_TOSS = 270,
    CUE_SUPER_ON = 315,
};

// Pending actions 1..7: the control byte they set (bit 7: clear 0x01 instead) and the gauge gain.
struct action_t { uint8_t control; uint8_t clear; int16_t gauge; };
// Indexed by pending_action. Entry 0 does nothing, and apply_pending_action drops numbers outside
// 1 to 7 before they reach the table.
constexpr action_t kActions[8] = {{0, 0, 0},  {PLR_WALK_TO_SERVE, 0, 64}, {PLR_NO_INPUT, 0, 64},
                                  {PLR_NO_INPUT, 0, 0}, {PLR_WALK_TO_SERVE, 0, 32}, {PLR_NO_INPUT, 0, 32},
                                  {PLR_NO_INPUT, 0, 0}, {0, PLR_NO_INPUT, 0}};

// Swing timing windows [start, end) in pose ticks per character: sub-poses 0 and 1, sub-pose 2.
constexpr uint8_t kSwingWindow[PLR_CHARACTERS][2][2] = {
    {{0, 1}, {0, 2}}, {{1, 3}, {1, 3}}, {{1, 2}, {1, 4}}, {{0, 3}, {0, 1}}, {{0, 2}, {0, 2}},
    {{1, 4}, {0, 1}}, {{1, 4}, {1, 2}}, {{0, 1}, {0, 3}}, {{0, 4}, {0, 1}}, {{0, 2}, {0, 2}},
    {{0, 2}, {0, 2}}, {{0, 3}, {0, 1}}, {{0, 4}, {0, 4}}, {{3, 4}, {1, 3}},
};

// Push decay per character: {offset, factor}.
constexpr uint8_t kPushDecay[PLR_CHARACTERS][2] = {{3, 16}, {2, 16}, {3, 16}, {1, 16}, {2, 16}, {1, 16}, {1, 16},
                                                   {3, 12}, {1, 19}, {2, 16}, {2, 16}, {1, 16}, {2, 16}, {3, 16}};

// Deflection poses 1536 and 1537: pose ticks of the looping frames 0..3, per character.
constexpr uint8_t kDeflectLoopTicks[PLR_CHARACTERS][2] = {{12, 36}, {24, 36}, {12, 30}, {24, 54}, {24, 60},
                                                          {24, 60}, {24, 60}, {24, 30}, {24, 66}, {24, 60},
                                                          {24, 60}, {24, 54}, {24, 60}, {16, 40}};

// Standing still: where to face the disc, by side and the disc's direction in sixteenths (-1 = look around).
constexpr int8_t kStandFacing[2][16] = {{32, 32, 32, 0, 0, 64, 64, 64, -1, -1, -1, -1, -1, -1, -1, -1},
                                        {-1, -1, -1, -1, -1, -1, -1, -1, 64, 64, 64, 0, 0, 32, 32, 32}};
// One entry for each eight ticks of a 48-tick cycle: tick_count 20 reads entry 2, facing 0.
constexpr uint8_t kLookAround[8] = {64, 64, 0, 32, 32, 0, 0, 0};

disc_t* disc(match_ctx_t* m) { return &m->disc; }
int32_t manhattan(int32_t dx, int32_t dy) { return std::abs(dx) + std::abs(dy); }
int32_t speed_sum(const plr_t* p) { return std::abs(p->vx) + std::abs(p->vy); }
bool anim_done(const plr_t* p) { return (p->flags & PLR_ANIM_DONE) != 0; }
bool disc_in_flight(match_ctx_t* m) { return (m->rally & RALLY_IN_FLIGHT) != 0; }

// A target straight along +x gives 64, one along +y gives 0. Differences are in whole pixels and
// must fit 16 bits.
uint8_t angle_to(const plr_t* p, int32_t x, int32_t y) {
    const int32_t dx = x - (p->x >> 14), dy = y - (p->y >> 14);
    return static_cast<uint8_t>(64 - (math_atan2(static_cast<int16_t>(dy), static_cast<int16_t>(dx)) >> 8));
}

void set_facing_flag(plr_t* p, bool left) {
    if (left) p->flags |= PLR_FACING_LEFT;
    else p->flags &= ~PLR_FACING_LEFT;
}

// Where the disc will be after one more tick at its present speed and heading, in whole pixels.
void disc_ahead(match_ctx_t* m, int32_t* x, int32_t* y) {
    const disc_t* d = disc(m);
    int32_t vx = 0, vy = 0;
    disc_velocity_of(d->speed, disc_heading_get(d) & 0xFF, &vx, &vy);
    *x = (d->x + vx) >> 14, *y = (d->y + vy) >> 14;
}

// Switches the super state on and off from the gauge. It goes on once when the gauge is full, with
// its effects, off when the gauge drops, and off whenever the point is over. While the disc's
// state is 0 it keeps what it was.
void gauge_and_super(match_ctx_t* m, plr_t* p) {
    if (court_traits_current()->power_gauge) {
        if (m->flags & MATCH_POINT_OVER) {
            p->flags &= ~PLR_SUPER;
        } else if (disc(m)->state != 0) {
            // Equality is enough because plr_gauge_add clamps to exactly this value; the flag test
            // keeps the effects from starting again every tick.
            if (p->gauge == kGaugeFull && !(p->flags & PLR_SUPER)) {
                p->flags |= PLR_SUPER;
                plr_fx_flash_start(p);
                plr_fx_start(m, p, PLR_FX_SUPER_AURA);
                plr_hud_gauge_full(m, p);
                if (!(p->flags & PLR_IN_AIR)) plr_fx_start(m, p, PLR_FX_FLOOR_AURA);
                plr_cue(p, CUE_SUPER_ON);
            } else if (p->gauge < kGaugeFull) {
                p->flags &= ~PLR_SUPER;
            }
        }
        if (!(p->flags & PLR_SUPER)) plr_hud_gauge_bar(m, p);
    }
    if (p->gauge < p->gauge_shown) p->gauge_shown = static_cast<int16_t>(std::max(p->gauge_shown - kGaugeFallPerTick, int32_t{p->gauge}));
    else p->gauge_shown = p->gauge;
}

void apply_pending_action(plr_t* p) {
    const int32_t a = p->pending_action;
    // Cleared before anything else, so an action is applied once and an invalid number is not
    // tried again.
    p->pending_action = 0;
    if (a < 1 || a > 7) return;
    p->control = static_cast<uint8_t>((p->control | kActions[a].control) & ~kActions[a].clear);
    if (kActions[a].gauge) plr_gauge_add(p, kActions[a].gauge);
}

// True when cpu_control steers this player for the tick, which also covers a human's player
// between points.
bool automatic(match_ctx_t* m, const plr_t* p) {
    const int32_t referee_variant = m->block[MATCH_SPR_REFEREE].owner_word[0];
    return (m->flags & MATCH_POINT_OVER) || (p->control & (PLR_NO_INPUT | PLR_WALK_TO_SERVE)) ||
           (referee_variant == 1 && court_traits_current()->kind != COURT_KIND_DISC_ATTACK) || plr_is_computer(p);
}

// --- the state functions ---

void end_of_set_pose(match_ctx_t* m, plr_t* p) {
    // s counts the sets taken by both sides and w is the number needed, at least 1. With w = 2,
    // two sets win while s is at most 2, or at s = 3; at s = 5 it takes three. From s = 3 on,
    // every other case shows pose 5.
    const int32_t s = m->sets[0] + m->sets[1], w = std::max<int32_t>(game->rules.sets, 1), mine = m->sets[p->side];
    if (s <= 2 * w - 2) {
        if (mine == w) plr_special_begin(p);
        else if (m->points[0] == m->points[1]) plr_set_pose(p, 3);
        else if (disc(m)->side == p->side) {
            plr_set_pose(p, 4);
            plr_win_voice_tick(p);
        } else {
            plr_set_pose(p, 5);
        }
    } else if ((s == 2 * w - 1 && mine == w) || (s == 2 * w + 1 && mine == w + 1)) {
        plr_special_begin(p);
    } else {
        plr_set_pose(p, 5);
    }
}

void stand_sub(match_ctx_t* m, plr_t* p) {
    switch (plr_get_pose_sub(p)) {
    case 0: {
        const disc_t* d = disc(m);
        const int32_t sixteenth = ((disc_heading_get(d) & 0xFF) >> 4) & 15;
        // The heading's upper four bits pick the entry: heading 40 is sixteenth 2, which turns a
        // player facing right to 32. Where the table has -1 the player looks around instead.
        const int8_t f = kStandFacing[(p->flags & PLR_FACING_LEFT) ? 1 : 0][sixteenth];
        if (f >= 0) p->facing = static_cast<uint8_t>(f);
        else if (p->tick_count % 48 < 8 * 8) p->facing = static_cast<uint8_t>(kLookAround[(p->tick_count % 48) >> 3]);
        break;
    }
    case 1:
        // Waiting under a lob ends when the disc is no longer in flight. A wait beyond the
        // character's limit earns a pending counter, and the flag test makes that happen once.
        if (!disc_in_flight(m)) {
            plr_set_pose(p, 0);
        } else if (++p->ticks2 > plr_characters[p->character].lob_wait_limit && !(p->flags & PLR_COUNTER_PENDING)) {
            plr_fx_start(m, p, PLR_FX_COUNTER);
            p->flags |= PLR_COUNTER_PENDING;
            plr_voice(p, 13);
        }
        break;
    case 7:
        // The crouch before a jump: the take-off happens in the air state, when pose 1792 first
        // runs.
        if (anim_done(p)) plr_set_pose(p, 1792);
        break;
    case 8:
    case 9:
        if (anim_done(p)) plr_set_pose(p, 0);
        break;
    case 10:
        // The power toss acts when its animation ends. Leaving pose 10 also lets plr_state_stand
        // clear the running flag in this same tick.
        if (anim_done(p)) {
            plr_set_pose(p, 768);
            plr_fx_start(m, p, PLR_FX_TOSS_DUST);
            disc_t* d = disc(m);
            const int32_t dist = manhattan((d->x - p->x) >> 14, (d->y - p->y) >> 14);
            // The disc is taken over only if it is live, at most 100 pixels high and within 400
            // pixels, counted as x plus y distance; otherwise the toss has no effect on it.
            if (disc_in_flight(m) && !(m->rally & RALLY_POINT) && d->state != 1 && (d->z >> 14) <= 100 && dist <= 400) {
                if (d->flags & DISC_EX) match_stat_increment(m, p->side, STAT_POWER_TOSS_EX);
                d->side = p->side;
                disc_state_enter(m, d, 9);
                plr_fx_start(m, p, PLR_FX_BLOCK);
                plr_cue(p, CUE_DEFENSIVE_TOSS);
            }
        }
        break;
    default: break;
    }
}

// The lesson court's ends: a lesson met wins (the win voice once), a point over shows pose 2.
bool lesson_court_pose(match_ctx_t* m, plr_t* p) {
    if (court_traits_current()->kind != COURT_KIND_LESSON) return false;
    if (m->flags & MATCH_SET_BY_TIME) plr_set_pose_won(p, 1);
    else if (m->flags & MATCH_POINT_OVER) plr_set_pose(p, 2);
    else return false;
    return true;
}

// A stage's own end (the bonus stages'), as the mode that started it says: its winning or losing pose.
bool stage_end_pose(match_ctx_t* m, plr_t* p) {
    const match_hooks_t* h = m->hooks;
    // Both the hooks and the callback may be null. A negative result means no verdict yet, and
    // play goes on.
    const int32_t result = h && h->stage_result ? h->stage_result(m) : -1;
    if (result < 0) return false;
    plr_set_pose_won(p, result);
    return true;
}

void stand_body(match_ctx_t* m, plr_t* p) {
    // The jump's crouch lets earlier movement run out; every other standing pose stops dead.
    if (p->pose == 7) plr_damp_velocity(p, 2);
    else p->vx = p->vy = 0;
    // The mode's own ending comes first, so it overrides both the end-of-set poses and the point
    // poses.
    if (lesson_court_pose(m, p) || stage_end_pose(m, p)) return;
    // The input bits are cleared too, so nothing pressed now can act later in the tick; the throw
    // bonus is refilled for the next rally.
    if (p->control & PLR_NO_INPUT) {
        p->flags &= ~PLR_MASK_STILL_CLEARS;
        p->pose_ticks = 0;
        p->throw_bonus = 8;
        p->input = p->pressed = 0;
        end_of_set_pose(m, p);
        return;
    }
    if ((m->rally & RALLY_POINT) && court_traits_current()->point_poses) {
        p->flags &= ~PLR_MASK_STILL_CLEARS;
        p->input = p->pressed = 0;
        p->throw_bonus = 8;
        plr_set_pose(p, disc(m)->side == p->side ? 2 : 3);
        return;
    }
    stand_sub(m, p);
}

void plr_state_stand(match_ctx_t* m, plr_t* p) {
    stand_body(m, p);
    // Standing, the running flag can only be a power toss's, which runs as long as its pose. No
    // release follows a power toss to clear the flag, and the match's action freeze lasts until
    // it is clear.
    if (p->pose != 10) p->flags &= ~PLR_SUPER_RUNNING;
}

void plr_state_walk(match_ctx_t*, plr_t* p) {
    // The facing angle was set before this state runs, by the buttons or by the steering routine;
    // here it only becomes velocity. Moving straight up or down keeps the way the body is turned.
    p->flags &= ~PLR_MASK_WALK_CLEARS;
    if (p->input & PLR_LEFT) p->flags |= PLR_FACING_LEFT;
    else if (p->input & PLR_RIGHT) p->flags &= ~PLR_FACING_LEFT;
    plr_velocity_from_facing(p);
    plr_walk_pose(p);
}

// Both flags must go: a leftover start flag would skip the next dash's setup, and a leftover
// dashing flag blocks the buttons.
void dash_end(plr_t* p) {
    p->flags &= ~(PLR_DASHING | PLR_DASH_START);
    plr_set_pose(p, (p->flags & PLR_HOLDING) ? 1025 : 0);
}

void plr_state_dash(match_ctx_t* m, plr_t* p) {
    // Setup for the first tick only: it fixes the direction, then derives the velocity from it.
    // Later ticks just slow down.
    if (!(p->flags & PLR_DASH_START)) {
        match_stat_increment(m, p->side, STAT_DASH);
        p->flags |= PLR_DASH_START | PLR_DASHING;
        if (p->input & PLR_DIRECTIONS) p->facing = plr_angle_from_bits(p->input);
        plr_dash_probe_walls(p);
        plr_velocity_from_facing(p);
        plr_fx_start(m, p, PLR_FX_DASH_DUST);
        plr_cue(p, CUE_DASH);
    }
    // A disc caught during the dash is held while sliding, and these ticks already count as hold
    // time for the throw.
    if (p->flags & PLR_HOLDING) {
        if (p->pose != 514) plr_set_pose(p, 514);
        ++p->hold_ticks;
    } else if (p->catch_kind == 3) {
        plr_set_pose(p, 513);
    } else if ((p->flags & PLR_AT_WALL) && p->pose != 515) {
        // Walls 0 and 1 are the ends of a player's half, so the net is wall 1 for side 0 and wall
        // 0 for side 1.
        const bool net = (p->side == 0 && p->wall_id == 1) || (p->side == 1 && p->wall_id == 0);
        plr_set_pose(p, 515);
        plr_cue(p, net ? CUE_DASH_NET : court_traits_current()->net_wall_cues ? CUE_DASH_WALL_6 : CUE_DASH_WALL);
    } else if (p->pose == 512 && (p->input & PLR_BUTTON_THROW)) {
        plr_damp_velocity(p, plr_characters[p->character].dash_shift);
        if (speed_sum(p) > kSlideDust && (p->tick_count & 3) == 0) plr_fx_start(m, p, PLR_FX_SLIDE_DUST);
        if (speed_sum(p) <= kDashContinue) plr_set_pose(p, 513);
    } else if (p->pose == 512) {
        plr_set_pose(p, 513);
    }
    plr_damp_velocity(p, 3);
    if (anim_done(p)) dash_end(p);
}

void plr_state_swing(match_ctx_t* m, plr_t* p) {
    p->flags &= ~PLR_MASK_SWING_CLEARS;
    // A swing from standstill with a direction just pressed becomes a lunge. The lunge toward the
    // disc set by plr_button_actions has already given a velocity, so it is not replaced.
    if ((p->pressed & PLR_DIRECTIONS) && p->vx == 0 && p->vy == 0) {
        p->facing = plr_angle_from_bits(p->pressed);
        plr_velocity_from_angle(kLungeSpeed, p->facing, &p->vx, &p->vy);
    }
    if (p->flags & PLR_STOP) p->vx = p->vy = 0;
    plr_damp_velocity(p, 2);
    if (speed_sum(p) > kSwingTrail) plr_fx_trail_update(m, p);
    const int32_t sub = plr_get_pose_sub(p), t = p->pose_ticks;
    const uint8_t* w = kSwingWindow[p->character][sub == 2 ? 1 : 0];
    // hold_ticks carries the swing's timing here. For character 2 in sub-pose 2 the window is 1 to
    // 3: tick 0 gives 21, ticks 1 to 3 give 1, tick 4 gives 21, then it climbs by one to the cap
    // of 64 at tick 47.
    if (sub == 2) {
        if (t >= w[0] && t < w[1]) p->hold_ticks = 1;
        else if (t >= w[1]) p->hold_ticks = static_cast<int16_t>(std::min(t - w[1] + 21, 64));
        else p->hold_ticks = 21;
    } else {
        // The other swings have no late phase: 1 inside the window, 0 outside.
        p->hold_ticks = (t >= w[0] && t < w[1]) ? 1 : 0;
    }
    if (anim_done(p)) {
        p->flags &= ~(PLR_SWINGING | PLR_STOP);
        plr_set_pose(p, sub == 2 ? 9 : 0);
    }
}

void hold_aim(match_ctx_t* m, plr_t* p) {
    static constexpr uint8_t kAim[2][3] = {{64, 32, 96}, {192, 224, 160}};
    m->rally &= ~RALLY_IN_FLIGHT;
    plr_face_opponent(p);
    const uint8_t ud = p->input & (PLR_UP | PLR_DOWN);
    // Up and down together match neither test and aim straight ahead.
    p->facing = kAim[p->side][ud == PLR_UP ? 1 : ud == PLR_DOWN ? 2 : 0];
    p->vx = 0;
    // Once time is up the throw is forced: the press set here is read by plr_throw_decide in this
    // same tick.
    if ((m->flags & MATCH_SET_BY_TIME) && (m->flags & MATCH_TIME_UP)) {
        p->pressed |= PLR_BUTTON_THROW;
        p->hold_ticks = 64;
    }
}

void hold_pushed(match_ctx_t* m, plr_t* p) {
    disc_t* d = disc(m);
    // The wall behind the player: wall 0 for side 0 and wall 1 for side 1.
    const bool own_wall = (p->side == 0 && p->wall_id == 0) || (p->side == 1 && p->wall_id == 1);
    // A catch that still pushes hard when it reaches the player's own end wall is lost. The disc
    // continues with the push's speed and velocity and changes sides.
    if ((p->flags & PLR_AT_WALL) && own_wall && p->push_speed >= 128 && p->pose > 1026 &&
        !(p->flags & PLR_COUNTER_PENDING)) {
        plr_set_pose(p, 1538);
        plr_voice(p, 7);
        // The push of the catch ends here: the knock-down becomes pushed again when it reaches
        // the end wall, and counts its bounces from there.
        p->flags |= PLR_KNOCKED_DOWN;
        p->flags &= ~(PLR_HOLDING | PLR_PUSHED);
        d->speed = p->push_speed;
        d->vx = p->vx, d->vy = p->vy;
        d->side = static_cast<uint8_t>(d->side ^ 1);
        disc_state_enter(m, d, 17);
        return;
    }
    plr_velocity_from_angle(p->push_speed, static_cast<uint8_t>(p->catch_direction), &p->vx, &p->vy);
    // Poses up to 1026 slow down every second tick, the others every fourth; the character's
    // offset shifts the phase. A push at 200 falls to 100 with factor 16, 75 with 12 and 118 with
    // 19.
    const int32_t mask = p->pose <= 1026 ? 1 : 3;
    if (((p->hold_ticks + kPushDecay[p->character][0]) & mask) == 0)
        p->push_speed = static_cast<uint16_t>((p->push_speed * kPushDecay[p->character][1]) >> 5);
    if (p->pose == 1027 || p->pose == 1028) {
        set_facing_flag(p, p->pose == 1028);
        if ((p->tick_count & 7) == 0) plr_fx_start(m, p, PLR_FX_RUN_DUST);
    } else {
        plr_fx_trail_update(m, p);
    }
    // Below 16 the push is over, which below leads to the aiming pose 1025 in this tick.
    if (p->push_speed < 16) {
        p->push_speed = 0;
        p->vx = p->vy = 0;
        p->flags &= ~PLR_PUSHED;
    }
    // The animation's end also leads to pose 1025, even if some push is left.
    if (anim_done(p) || !(p->flags & PLR_PUSHED)) plr_set_pose(p, 1025);
}

void plr_state_hold(match_ctx_t* m, plr_t* p) {
    if (p->pose == 1025) hold_aim(m, p);
    else hold_pushed(m, p);
    // hold_pushed may have turned the hold into a knock-down and given up the disc; then there is
    // nothing to throw.
    if (plr_get_level(p) == PLR_GROUP_HOLD) plr_throw_decide(m, p);
}

void plr_state_throw(match_ctx_t* m, plr_t* p) {
    if (!(p->flags & PLR_PUSHED)) {
        // The time-up throw comes first because plr_release_disc copies the throw state and
        // direction into the disc.
        plr_time_up_throw(m, p);
        plr_release_disc(m, p);
    }
    if (!anim_done(p)) return;
    // The body turns round at the end of this sub-pose, so the facing flag follows before the next
    // pose is drawn.
    if (plr_get_pose_sub(p) == 5) set_facing_flag(p, !(p->flags & PLR_FACING_LEFT));
    p->flags &= ~PLR_MASK_THROW_END_CLEARS;
    if (court_traits_current()->kind == COURT_KIND_DOG_DISTANCE) p->control |= PLR_WALK_TO_SERVE;
    // A throw made in the air ends in the fall; standing here would leave the player above the
    // floor.
    plr_set_pose(p, (p->flags & PLR_IN_AIR) ? 1794 : 0);
}

void knocked_down(match_ctx_t* m, plr_t* p) {
    // Faces the opponent afresh every tick, so the flip further down always starts from the same
    // side and does not alternate.
    plr_face_opponent(p);
    // Before the end wall is reached, side walls just reflect the y velocity. The end wall sets
    // the pushed flag and starts the count; vx is kept because the rebound reverses it.
    if (!(p->flags & PLR_PUSHED)) {
        if (p->flags & PLR_AT_WALL) {
            if (p->wall_id >= 2) {
                p->vy = -p->vy;
            } else {
                p->vy = 0;
                p->flags |= PLR_PUSHED;
                p->ticks2 = 0;
                plr_fx_start(m, p, PLR_FX_WALL_HIT, 0x8000);
            }
        }
    } else {
        // Against the end wall: three jolts, the rebound on the fourth tick, then it slows down.
        // The count stops at 255 so that it never wraps back into the jolts.
        if (p->ticks2 < 255) ++p->ticks2;
        if (p->ticks2 < kReboundBounce) match_hit_stop(m, kBounceHitStop, 0);
        else if (p->ticks2 == kReboundBounce) p->vx = -p->vx;
        else plr_damp_velocity(p, 3);
    }
    // After the rebound the body stays turned away from the opponent.
    if ((p->flags & PLR_PUSHED) && p->ticks2 >= kReboundBounce) set_facing_flag(p, !(p->flags & PLR_FACING_LEFT));
    if (anim_done(p)) {
        p->flags &= ~PLR_MASK_REBOUND_END_CLEARS;
        plr_set_pose(p, 0);
    }
}

void plr_state_knocked(match_ctx_t* m, plr_t* p) {
    if (p->flags & PLR_KNOCKED_DOWN) {
        knocked_down(m, p);
        return;
    }
    set_facing_flag(p, p->facing > 128);
    plr_damp_velocity(p, 2);
    if (speed_sum(p) > kDeflectDust && (p->tick_count & 7) == 0) plr_fx_start(m, p, PLR_FX_RUN_DUST);
    // Pose 1537 is cut short once the point is made; the others run until their animation is done.
    if (anim_done(p) || (p->pose == 1537 && (m->rally & RALLY_POINT))) {
        p->flags &= ~PLR_MASK_DEFLECT_END_CLEARS;
        plr_set_pose(p, 0);
    }
}

void plr_state_air(match_ctx_t* m, plr_t* p) {
    const int32_t sub = plr_get_pose_sub(p);
    // The in-air flag makes this the take-off tick only. The player turns to the disc's next
    // position and drifts toward it only when it is more than 128 pixels away.
    if (sub == 0 && !(p->flags & PLR_IN_AIR)) {
        int32_t x = 0, y = 0;
        disc_ahead(m, &x, &y);
        p->facing = angle_to(p, x, y);
        if (disc_in_flight(m) && manhattan(x - (p->x >> 14), y - (p->y >> 14)) > 128)
            plr_velocity_from_angle(32, p->facing, &p->vx, &p->vy);
        p->vz = kJumpVelocity;
        p->flags |= PLR_IN_AIR;
        plr_cue(p, CUE_JUMP);
        plr_fx_start(m, p, PLR_FX_JUMP_DUST);
    }
    if (p->flags & PLR_PUSHED) {
        // Three quarters each tick, ending under 22: a push of 100 runs 75, 56, 42, 31, 23 and
        // then drops to 0.
        p->push_speed = static_cast<uint16_t>((p->push_speed * 3) >> 2);
        if (p->push_speed < 22) p->push_speed = 0, p->flags &= ~PLR_PUSHED;
    }
    if (p->flags & PLR_HOLDING) plr_damp_velocity(p, 2);
    // Gravity pauses while a holding player hangs at speed 0; without this the hover would sink at
    // once.
    if (!(sub == 1 && p->vz == 0)) p->vz -= kGravity;
    if ((p->tick_count & 7) == 0) plr_cue(p, CUE_AIR);
    switch (sub) {
    case 0:
        // Only a player with the disc hovers, and only after rising above 72 pixels; the rest of
        // the climb continues in sub-pose 1.
        if ((p->flags & PLR_HOLDING) && p->vz > 0 && (p->z >> 14) > kHoverHeight) {
            plr_set_pose(p, 1793);
            p->ticks2 = 0;
        } else if (p->vz <= 0) {
            p->vz = kFallVelocity;
            plr_set_pose(p, 1794);
        }
        break;
    case 1:
        plr_face_opponent(p);
        if (p->vz <= 0) {
            // The hover lasts 20 ticks and the fall begins on the next, or as soon as time is up.
            // The count starts only after the climb has ended.
            const bool fall = ++p->ticks2 > kHoverTicks || (m->flags & MATCH_TIME_UP);
            p->vz = fall ? kFallVelocity : 0;
            if (fall) plr_set_pose(p, 1794);
        }
        if (plr_get_level(p) == PLR_GROUP_AIR) plr_throw_decide(m, p);
        break;
    default:
        // Looks one move ahead, because the position changes after the state function. With height
        // and speed both zeroed, that move leaves the player on the floor.
        if (p->z + p->vz <= 0) {
            p->z = p->vz = 0;
            p->flags &= ~PLR_IN_AIR;
            // Landing with the disc goes on sliding in pose 1029 if a push is left, otherwise to
            // aiming; without it, pose 8 plays.
            plr_set_pose(p, (p->flags & PLR_HOLDING) ? ((p->flags & PLR_PUSHED) ? 1029 : 1025) : 8);
            plr_fx_start(m, p, PLR_FX_LANDING_DUST);
            plr_cue(p, CUE_LAND);
        }
        break;
    }
}

using plr_state_fn = void (*)(match_ctx_t*, plr_t*);
// Indexed by pose >> 8, so the order is fixed by the pose numbers: 0 stands, 256 walks, 512
// dashes, 768 swings, 1024 holds, 1280 throws, 1536 is knocked and 1792 is in the air.
constexpr plr_state_fn plr_state_table[8] = {plr_state_stand, plr_state_walk,  plr_state_dash,    plr_state_swing,
                                             plr_state_hold,  plr_state_throw, plr_state_knocked, plr_state_air};

// A knocked-down player not yet pushed holds its frame while it touches a wall.
bool knocked_against_wall(const plr_t* p) {
    return plr_get_level(p) == PLR_GROUP_KNOCKED && (p->flags & (PLR_KNOCKED_DOWN | PLR_PUSHED | PLR_AT_WALL)) ==
                                                        (PLR_KNOCKED_DOWN | PLR_AT_WALL);
}

// A deflection's frame follows the pose ticks of the tick just run: frames 0..3 loop up to the
// character's limit, then one frame per tick from frame 4. True once past the last frame.
bool show_deflect_frame(plr_t* p) {
    const spr_seq_t* seq = spr_seq_get(PLR_BODY_SEQ_SLOT + p->side, p->body.anim.seq_index);
    // Without a sequence the deflection counts as finished, so the player is not left in it.
    if (!seq) return true;
    const int32_t limit = kDeflectLoopTicks[p->character][plr_get_pose_sub(p) & 1];
    // plr_state_run has already advanced the count, hence the 1 taken off. For character 0 in pose
    // 1536 the limit is 12: ticks 0 to 11 loop frames 0 to 3, and tick 12 shows frame 4.
    const int32_t t = std::max(p->pose_ticks - 1, 0);
    const int32_t want = t < limit ? (t & 3) : 4 + (t - limit);
    const int32_t frame = std::min(want, seq->frame_count - 1);
    const spr_seq_frame_t* prev = frame > 0 ? spr_seq_frame(seq, frame - 1) : nullptr;
    p->body.anim.mode = SPR_ANIM_HELD;
    p->body.anim.frame = static_cast<uint16_t>(frame);
    // The frame's start is the end time of the one before it, in 1/16384 ticks.
    p->body.anim.time = prev ? int32_t{prev->end_time} << 14 : 0;
    spr_anim_step(&p->body, 1, 0);
    return t >= limit && want >= seq->frame_count;
}
}  // namespace

// Body animation and the sprites that follow the player.
void plr_anim_update(plr_t* p) {
    // A pose without a sequence shows sequence 0.
    const int32_t index = std::max(plr_current_sequence(p), 0);
    if (p->pose != p->pose_prev || p->body.anim.seq_index != index) {
        const bool restart = p->pose != p->pose_prev;
        spr_anim_set_seq_index(&p->body.anim, static_cast<uint8_t>(index));
        if (restart) spr_anim_restart(&p->body);
    }
    bool ended = false;
    if (plr_deflecting_pose(p)) {
        ended = show_deflect_frame(p);
    } else if (!knocked_against_wall(p)) {
        const int32_t before = p->body.anim.time;
        spr_anim_step(&p->body, 1, 0);
        // A looping animation does not stop; its time falling back below the earlier value marks
        // the end of a round.
        ended = spr_anim_is_stopped(&p->body) || p->body.anim.time < before;
    }
    if (ended) p->flags |= PLR_ANIM_DONE;
    else p->flags &= ~PLR_ANIM_DONE;
    spr_set_flip(&p->body, (p->flags & PLR_FACING_LEFT) ? 1 : 0, 0);
    if (p->flags & PLR_IN_AIR) spr_set_scale(&p->body, match_height_scale_f(p->z));
    else spr_set_scale(&p->body, 1.0f);
    // Kept until the next tick, where plr_button_actions reads it to see which group the player
    // came from.
    p->pose_prev = p->pose;
}

namespace {
void plr_sprites_place(match_ctx_t* m, plr_t* p) {
    const int32_t x = p->x >> 14, y = p->y >> 14, h = p->z >> 14;
    const spr_seq_t* seq = spr_seq_get(PLR_BODY_SEQ_SLOT + p->side, plr_current_sequence(p));
    const spr_seq_frame_t* f = spr_seq_frame(seq, p->body.anim.frame);
    int32_t fx = 0, fy = 0;
    // Sequences without fixed feet shift the shadow by the frame's offset, mirrored when the body
    // faces left.
    if (f && seq && !(seq->flags & SPR_SEQ_FEET_FIXED)) {
        fx = (p->flags & PLR_FACING_LEFT) ? f->x : -f->x;
        fy = f->y;
    }
    // The shadow shrinks with height, to about 0.85 at 90 pixels, and slides aside by half the
    // height.
    const float shadow_scale = h > 0 ? 1.0f - static_cast<float>(h) * 0.0016203703f : 1.0f;
    spr_set_scale(&p->shadow, shadow_scale);
    spr_set_position(&p->shadow, static_cast<float>(x + fx - h / 2), static_cast<float>(y - 48 + fy - h / 4));
    int32_t sx = 0, sy = 0;
    match_screen_position(p->x, p->y, p->z, &sx, &sy);
    spr_set_position(&p->body, static_cast<float>(sx), static_cast<float>(sy));
    const uint16_t layer = court_layer_from_position(y, h);
    spr_set_layer(&p->body, layer);
    // A frame with a second image draws it as an overlay that copies the body's flip, position and
    // scale, three layers above.
    if (f && f->image2) {
        spr_set_visible(&p->overlay, 1);
        spr_set_image(&p->overlay, f->image2);
        p->overlay.flags = static_cast<uint8_t>((p->overlay.flags & ~SPR_FLIP_X) | (p->body.flags & SPR_FLIP_X));
        spr_set_position(&p->overlay, p->body.x, p->body.y);
        spr_set_scale_xy(&p->overlay, p->body.scale_x, p->body.scale_y);
        spr_set_layer(&p->overlay, static_cast<uint16_t>(layer + 3));
    } else {
        spr_set_visible(&p->overlay, 0);
    }
    disc_t* d = disc(m);
    // The disc sprite follows the hand only for the player whose side owns it. The body is placed
    // first because the attachment is worked out from it.
    if ((p->flags & (PLR_THROWING | PLR_HOLDING | PLR_DEFLECTING)) && d->side == p->side) {
        const spr_seq_attach_t* hand = plr_hand_box(p);
        if (hand) {
            spr_place_attached(&p->body, hand, &d->body);
            spr_set_visible(&d->body, 1);
        } else if (p->flags & PLR_THROWING) {
            spr_set_visible(&d->body, 1);
        }
    }
}
}  // namespace

bool plr_is_computer(const plr_t* p) { return game->side_control[p->side] == GAME_SIDE_COMPUTER; }

void plr_set_pose(plr_t* p, int32_t pose) {
    // The tick count restarts only when the group changes: 1025 to 1280 resets it, 1281 to 1282
    // does not. A caller that needs a fresh count within a group clears it itself.
    if ((pose >> 8) != (p->pose >> 8)) p->pose_ticks = 0;
    p->pose = pose;
}

void plr_cue(plr_t* p, int32_t cue) {
    snd_cue_play(cue, static_cast<float>(p->x >> 14) / 1800.0f, 1.0f, nullptr, nullptr);
}

void plr_voice(plr_t* p, int32_t offset) {
    // Each character owns 17 cues in a row: character 2 with offset 6 plays cue 40. The voice
    // handle goes in and comes back, one per player.
    snd_cue_play(17 * p->character + offset, static_cast<float>(p->x >> 14) / 1800.0f, 1.0f, p->voice, &p->voice);
}

void plr_face_opponent(plr_t* p) {
    p->facing = p->side == 0 ? 64 : 192;
    set_facing_flag(p, p->side == 1);
}

void plr_gauge_add(plr_t* p, int32_t amount) {
    // The training setting affects gains only: 1 suppresses them and 2 makes each one 64, while
    // costs apply in full.
    if (game_mode_get() == GAME_MODE_TRAINING && amount > 0) {
        if (game->training.gauge == 1) amount = 0;
        else if (game->training.gauge == 2) amount = 64;
    }
    p->gauge = static_cast<int16_t>(std::clamp(p->gauge + amount, 0, kGaugeFull));
}

void plr_set_pose_won(plr_t* p, int32_t won) {
    if (!won) {
        plr_set_pose(p, 5);
        return;
    }
    plr_set_pose(p, 4);
    // Here the pushed flag records that the win voice has been played, since this is called every
    // tick.
    if (!(p->flags & PLR_PUSHED)) {
        p->flags |= PLR_PUSHED;
        plr_voice(p, 6);
    }
}

void plr_win_voice_tick(plr_t* p) {
    // Counts calls and speaks on the twenty-fourth alone.
    if (++p->ticks2 == 24) plr_voice(p, 6);
}

// Turns this tick's input into a pose for plr_state_run. The tests go by priority: super, jump,
// walking or standing, dash, swing. Each one that applies returns, so reordering them changes
// which action wins.
void plr_button_actions(match_ctx_t* m, plr_t* p) {
    if ((p->flags & PLR_SUPER) && !(m->flags & MATCH_ACTION_FROZEN) && p->pose != 1 && !(p->flags & PLR_MASK_SUPER_BLOCKERS))
        p->flags |= PLR_SUPER_READY;
    else
        p->flags &= ~PLR_SUPER_READY;
    // Written before any return, so the curve history has no gaps while other actions are blocked.
    plr_ring_write(p, plr_octant_from_bits(p->input));
    // A knock-down runs to its end like a deflection: a button action taking over its pose would
    // stand the player at the wall with the grabbed disc, which then never reaches the goal.
    if (p->flags & (PLR_MASK_ACTION_BLOCKERS | PLR_KNOCKED_DOWN)) return;
    if ((p->flags & PLR_SUPER_READY) && (p->both_buttons & 1)) {
        plr_gauge_add(p, -kGaugeFull);
        plr_fx_start(m, p, PLR_FX_POWER_TOSS);
        plr_face_opponent(p);
        plr_cue(p, CUE_POWER_TOSS);
        match_power_toss_begin(m, p);
        plr_set_pose(p, 10);
        // The toss ends with its own animation: the done flag the walk or stand cycle left in
        // the last tick would end it in this tick's state function.
        p->flags &= ~(PLR_SUPER_READY | PLR_ANIM_DONE);
        p->flags |= PLR_SUPER_RUNNING;
        return;
    }
    // The last drawn pose is tested too, so a player who has just come out of the air takes no
    // action in that tick.
    const int32_t prev_group = (p->pose_prev >> 8) & 0xFF;
    if ((p->flags & PLR_SWINGING) || (p->pose >= 7 && p->pose <= 9) || prev_group == PLR_GROUP_AIR) return;
    if (p->pressed & PLR_BUTTON_JUMP) {
        // A jump out of a dash ends the dash: its own end never runs, and the dashing flag left
        // set would stop every later button action.
        p->flags &= ~(PLR_DASHING | PLR_DASH_START);
        plr_set_pose(p, 7);
        // Pose 7 shares group 0 with standing, so plr_set_pose would keep the old count.
        p->pose_ticks = 0;
        plr_voice(p, 10);
        return;
    }
    if (p->pose == 1 || (p->flags & PLR_DASHING)) return;
    const uint8_t dir = p->input & PLR_DIRECTIONS;
    const uint8_t action = p->pressed & (PLR_BUTTON_THROW | PLR_BUTTON_LOB | PLR_BUTTON_3);
    if (!action) {
        // Opposite directions have no octant and count as standing still. A steering routine sets
        // the facing itself, often finer than eight directions allow.
        if (dir && plr_octant_from_bits(dir) >= 0) {
            if (!(p->control & PLR_ROUTINE_STEERS)) p->facing = plr_angle_from_bits(dir);
            plr_set_pose(p, 256);
        } else if (p->pose != 10) {
            plr_set_pose(p, 0);
        }
        return;
    }
    const disc_t* d = disc(m);
    int32_t ax = 0, ay = 0;
    disc_ahead(m, &ax, &ay);
    // Uses the disc's next position and excludes lobs and the player's own disc. It separates the
    // two meanings of throw plus direction: a swing within reach, a dash beyond it.
    const bool in_reach = !(d->flags & DISC_LOB) && d->side != p->side &&
                          manhattan(ax - (p->x >> 14), ay - (p->y >> 14)) <= kReach;
    if ((action & PLR_BUTTON_THROW) && dir && !in_reach) {
        plr_set_pose(p, 512);
        return;
    }
    p->hold_ticks = 0;
    // If several buttons are pressed together, this one wins, then throw, then lob.
    if (action & PLR_BUTTON_3) {
        plr_set_pose(p, 770);
        plr_fx_start(m, p, PLR_FX_SWING_FLASH);
        plr_cue(p, CUE_SWING_3);
    } else {
        plr_set_pose(p, (action & PLR_BUTTON_THROW) ? 768 : 769);
    }
    p->flags |= PLR_SWINGING;
    if (dir && in_reach) {
        p->facing = angle_to(p, ax, ay);
        plr_velocity_from_angle(kSwingLunge, p->facing, &p->vx, &p->vy);
    } else {
        p->facing = p->side == 0 ? 64 : 192;
    }
}

void plr_state_run(match_ctx_t* m, plr_t* p) {
    const int32_t group = plr_get_level(p);
    const plr_character_t& c = plr_characters[p->character];
    const int32_t referee_variant = m->block[MATCH_SPR_REFEREE].owner_word[0];
    // Set before the state function, which turns it into velocity. Groups other than walk and dash
    // get 0 and set their velocity directly.
    if (group == PLR_GROUP_WALK)
        p->move_speed = referee_variant == 1 ? 40 : (p->control & PLR_ROUTINE_STEERS) ? c.routine_walk_speed : c.walk_speed;
    else if (group == PLR_GROUP_DASH)
        p->move_speed = c.swing_speed;
    else
        p->move_speed = 0;
    plr_state_table[group & 7](m, p);
    // Counted after the state function: a swing begun by a button sees tick 0 first, while a group
    // entered from another state function starts at 1.
    ++p->tick_count;
    ++p->pose_ticks;
}

void plr_tick(match_ctx_t* m, plr_t* p, int32_t run, int32_t draw) {
    // A player whose super is running moves on even when the caller has stopped the others.
    const bool running = run || (p->flags & PLR_SUPER_RUNNING);
    gauge_and_super(m, p);
    p->both_buttons = 0;
    // Far from the camera in this mode the player only reads input; no state, movement or sprite
    // update follows.
    if (court_traits_current()->kind == COURT_KIND_DOG_DISTANCE && m->hud.launcher.state != 4 && std::abs((p->x - m->camera.focus_x) >> 14) > 1280 &&
        !(p->flags & PLR_THROWING)) {
        plr_read_input(m, p, &m->side_rec->demo);
        return;
    }
    if (running) {
        apply_pending_action(p);
        // Catches are settled before the input is read, so the buttons already act on the pose a
        // catch leaves.
        plr_resolve_catch(m, p);
        // Kept to notice any change in the input. Each one adds 2 ticks to the deflection, whose
        // frame is worked out from that count.
        const uint8_t input_before = p->input;
        if (automatic(m, p)) cpu_control(m, p);
        else plr_read_input(m, p, &m->side_rec->demo);
        // Working the pad shortens a deflection.
        if (plr_deflecting_pose(p) && p->input != input_before)
            p->pose_ticks = static_cast<uint8_t>(p->pose_ticks + kMashTicks);
        plr_button_actions(m, p);
        plr_state_run(m, p);
        // A lob's landing kind, kept by the catch resolution for the dash, ends with the tick.
        p->catch_kind = 0;
        plr_anim_update(p);
        // Moves after the animation update and before the clamp, so the sprites below are placed
        // at a position already kept within the court.
        p->x += p->vx, p->y += p->vy, p->z += p->vz;
        plr_clamp_to_court(m, p);
    }
    // Runs on stopped ticks too, so the sprites still follow the player.
    plr_sprites_place(m, p);
    plr_flash_update(p);
    spr_update(&p->shadow, running, draw);
    spr_update(&p->body, running, draw);
    spr_update(&p->overlay, running, draw);
}
