// The catch test (does the disc touch a player's catch boxes) and the catch resolution (what the
// touch turns into: a held disc, a block, a hit, a deflection or a toss).
#include <cstdlib>

#include "engine/game.h"
#include "engine/spr_set.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "match/match_stats_queue.h"
#include "match/plr.h"
#include "match/plr_fx.h"

namespace {
constexpr int32_t kAirBox[4] = {0, 0, 38, 38};
constexpr int32_t kLobShrink = 19;
constexpr int32_t kHighCatch = 88;

// GROUND, LOB and AIR are chosen before the box test; FRONT is a GROUND touch that plr_check_catch
// then finds inside the set's frontal sector.
enum { KIND_GROUND = 1, KIND_FRONT = 2, KIND_LOB = 3, KIND_AIR = 4 };
enum { STAT_TOSS = 9, STAT_SLAPSHOT_SPECIAL = 10, STAT_BLOCK_BOUNCED = 11, STAT_EX_RETURN = 12, STAT_AIR_SUPER = 13 };
enum { CUE_DEFLECT = 251, CUE_CATCH = 252, CUE_BLOCK = 245, CUE_HIT = 247 };

// One unsigned comparison per axis checks both ends of the range. With sw = 30, a difference of
// -31 gives -1, which wraps to a huge value and fails, while -30 and 30 pass, so touching edges
// count. The summed half sizes must not be negative, or the limit itself would wrap.
bool overlaps(const plr_box_t& a, const plr_box_t& b) {
    const int32_t sw = a.half_w + b.half_w, sh = a.half_h + b.half_h;
    return uint32_t(a.x - b.x + sw) <= uint32_t(2 * sw) && uint32_t(a.y - b.y + sh) <= uint32_t(2 * sh);
}

// Whether the disc's height lies in the reach of a box of a player in the air.
bool air_height_ok(const plr_t* p, const disc_t* d) {
    const int32_t h = d->z >> 14, pz = p->z >> 14;
    int32_t lower = pz - 32;
    // Once the player no longer rises, a disc at height 0 is out of reach.
    if (p->vz <= 0 && lower < 1) lower = 1;
    if (h < lower) return false;
    // The upper limit grows with the player's height: at 30 pixels it is 64 + 32 = 96. Above 88
    // pixels there is no upper limit.
    return pz > kHighCatch || h <= ((pz * 35498) >> 14) + 32;
}

disc_t* disc(match_ctx_t* m) { return &m->disc; }

void hold_reset(plr_t* p) {
    p->hold_ticks = 0;
    p->flags |= PLR_HOLDING;
    p->cpu.hold_target = 255;
}

void take_push(plr_t* p, const disc_t* d) {
    p->flags |= PLR_PUSHED;
    p->vx = d->vx, p->vy = d->vy;
}

// Takes the disc in the air and always returns 1, the held result. Heading and speed are saved
// before the disc is turned, because the push uses them as they arrived.
int32_t catch_air(match_ctx_t* m, plr_t* p, disc_t* d) {
    p->push_speed = d->speed;
    p->catch_direction = static_cast<uint8_t>(disc_heading_get(d));
    // Half a turn is 128, so a disc heading 32 is turned to 160 while catch_direction keeps 32.
    disc_heading_set(d, (p->catch_direction - 128) & 0xFF);
    if ((d->flags & DISC_HEAVY) || p->push_speed > 160) take_push(p, d);
    if (d->vz < -0x80000) p->vz = -0x4000;
    hold_reset(p);
    plr_cue(p, CUE_CATCH);
    // States 20 and 22 are both remembered as 22, but only 20 counts for the statistic.
    if (d->state == 20 || d->state == 22) {
        p->pose_after_catch = 1289;
        p->caught_state = 22;
        if (d->state == 20) match_stat_increment(m, p->side, STAT_AIR_SUPER);
    } else {
        p->caught_state = d->state;
    }
    plr_face_opponent(p);
    if (p->flags & PLR_THROWING) plr_set_pose(p, 1794);
    return 1;
}

// The player holds the disc on the move in pose 1027 or 1028.
void hold_pushed(plr_t* p, const disc_t* d) {
    plr_set_pose(p, p->side == 1 ? 1027 : 1028);
    if (plr_get_level(p) == PLR_GROUP_DASH || (p->flags & PLR_DASHING)) {
        p->y = d->y;
        // A dash hold starts four ticks ahead; catch_plain has already reset the count.
        p->hold_ticks = static_cast<int16_t>(p->hold_ticks + 4);
    }
    // Side 0 is also turned to face right; side 1 keeps its facing flag.
    p->flags &= ~(PLR_MASK_CATCH_CLEARS | (p->side == 0 ? uint32_t(PLR_FACING_LEFT) : 0u));
    p->flags |= PLR_PUSHED;
}

// Puts the disc in the player's hand and always returns 1. The pose from sub is only a first
// choice: the disc's state and flags may replace it below, and special discs also leave the pose
// and state to use after the catch.
int32_t catch_plain(match_ctx_t* m, plr_t* p, disc_t* d, int32_t sub) {
    plr_cue(p, CUE_CATCH);
    hold_reset(p);
    const int32_t angle = disc_heading_get(d) & 0xFF;
    const bool dash_catch = plr_get_level(p) == PLR_GROUP_DASH;
    // A dash that catches a light disc keeps its own facing and pose; every other catch turns the
    // player towards the disc.
    if (!(dash_catch && !(d->flags & DISC_HEAVY))) {
        // This is the reverse of the disc's heading, rounded to one of eight directions: heading
        // 100 reversed is 228, which becomes 224.
        p->facing = static_cast<uint8_t>((angle - 112) & 0xE0);
        // Headings 16 to 111 are those that give a facing of 160, 192 or 224, so the flag agrees
        // with the angle just stored.
        if (((angle - 16) & 0xFF) < 96) p->flags |= PLR_FACING_LEFT;
        else p->flags &= ~PLR_FACING_LEFT;
        plr_set_pose(p, 1024 + sub);
    }
    const bool dashing = (p->flags & PLR_DASHING) != 0;
    if (d->state >= 20 && d->state <= 22) {
        p->pose_after_catch = 1288, p->caught_state = 20;
        hold_pushed(p, d);
    } else if (d->state == 24 || d->state == 25) {
        p->pose_after_catch = d->state == 24 ? 1286 : 1287, p->caught_state = d->state;
        hold_pushed(p, d);
    } else if (d->flags & DISC_HEAVY) {
        p->pose_after_catch = 1285, p->caught_state = d->state;
        if (dashing) {
            hold_pushed(p, d);
        } else {
            plr_set_pose(p, 1029);
            p->flags &= ~(PLR_MASK_CATCH_CLEARS | (p->side == 0 ? uint32_t(PLR_FACING_LEFT) : 0u));
            p->flags |= PLR_PUSHED;
        }
    } else if (dash_catch) {
        // Returning here skips the velocity reset below, so the dash keeps its motion with the
        // disc in hand.
        plr_set_pose(p, 514);
        return 1;
    } else if ((d->flags & DISC_LOB) || d->state == 15) {
        plr_set_pose(p, 1025);
    } else if (p->pose != 1026) {
        // Pose 1026, which catch_deflect asks for with sub 2, is left alone. Other plain catches
        // settle on 1024, or on 1026 when time is up and this side leads, say 12 points to 9.
        const int32_t lead = m->points[p->side] - m->points[p->side ^ 1];
        if ((m->flags & MATCH_TIME_UP) && lead > 0) {
            plr_set_pose(p, 1026);
            plr_face_opponent(p);
            match_counter_add(m, p->side, 23);
        } else {
            plr_set_pose(p, 1024);
        }
    }
    // Without a push the player stops dead; a pushed one keeps its velocity, and leaves a trail
    // above speed 287.
    if (!(p->flags & PLR_PUSHED)) {
        p->vx = p->vy = 0;
        p->push_speed = 0;
    } else if (p->push_speed > 287) {
        plr_fx_trail_start(p);
    }
    return 1;
}

// Turns contact during a swing into the disc's next state by sub-pose: 0 gives 6 or 8, 1 gives 10
// or 11, 2 gives 12. Without a swing, with another sub-pose, or with time up in sub-poses 1 and 2,
// it becomes a plain catch. Gauge is added in steps, so a well-timed contact earns 4 + 8 = 12.
int32_t catch_swing(match_ctx_t* m, plr_t* p, disc_t* d) {
    if (!(p->flags & PLR_SWINGING)) return catch_plain(m, p, d, 1);
    // Only contact on tick 1 exactly is well timed; 0 or 2 is not.
    const bool good = p->hold_ticks == 1;
    if (good) {
        p->flags |= PLR_STOP;
        p->vx = p->vy = 0;
    } else {
        p->flags &= ~PLR_STOP;
    }
    const int32_t sub = plr_get_pose_sub(p);
    const bool time_up = (m->flags & MATCH_TIME_UP) != 0;
    const bool other_ex = (d->flags & DISC_EX) && d->side != p->side;
    if (sub == 0) {
        plr_gauge_add(p, 4);
        match_stat_increment(m, p->side, STAT_TOSS);
        if (!good) return 6;
        plr_gauge_add(p, 8);
        match_counter_add(m, p->side, 20);
        return 8;
    }
    if ((sub != 1 && sub != 2) || time_up) return catch_plain(m, p, d, 1);
    plr_gauge_add(p, 4);
    // The disc leaves at once, so the direction held at the moment of contact decides where it
    // goes.
    p->throw_direction = plr_throw_direction(p->side, p->input);
    disc_heading_set(d, p->throw_direction);
    ++m->side_counts[p->side].touches;
    if (sub == 1) {
        plr_cue(p, CUE_BLOCK + (good ? 1 : 0));
        plr_fx_start(m, p, PLR_FX_BLOCK, good ? 0x4000 : 0x2A3D);
        d->thrower_character = p->character;
        if (d->flags & DISC_BOUNCED) match_stat_increment(m, p->side, STAT_BLOCK_BOUNCED);
        if (other_ex) match_stat_increment(m, p->side, STAT_EX_RETURN);
        if (!good) return 10;
        plr_gauge_add(p, 8);
        match_counter_add(m, p->side, 21);
        plr_voice(p, 8);
        return 11;
    }
    plr_fx_start(m, p, PLR_FX_HIT);
    plr_cue(p, CUE_HIT + (good ? 1 : 0));
    if (good) {
        // plr_resolve_catch copies this count into the disc, so a well-timed hit hands over 0
        // instead of 1.
        p->hold_ticks = 0;
        plr_gauge_add(p, 8);
        match_counter_add(m, p->side, 22);
        plr_voice(p, 9);
    }
    if (d->state == 6) match_stat_increment(m, p->side, STAT_SLAPSHOT_SPECIAL);
    if (other_ex) {
        match_stat_increment(m, p->side, STAT_EX_RETURN);
        match_hit_stop(m, 15, 1);
    }
    return 12;
}

// True when the four ring entries from ring_index on all hold this octant. The mask wraps the
// index: from 14 it reads 14, 15, 0 and 1. No direction never counts as held.
bool ring_holds(const plr_t* p, int32_t octant) {
    if (octant < 0) return false;
    for (int32_t i = 0; i < 4; ++i)
        if (p->ring[(p->ring_index + i) & (PLR_DIRECTION_RING - 1)] != octant) return false;
    return true;
}

// Returns 7 for a deflection, 6 when the player is in pose 512, or 1 through a plain catch. A
// deflection needs an even random number and a direction held steadily in the ring.
int32_t catch_deflect(match_ctx_t* m, plr_t* p, disc_t* d) {
    if (p->pose == 512) return 6;
    // plr_resolve_catch redraws this number just before the call, so each catch gets a fresh
    // decision.
    if (p->random & 1) return catch_plain(m, p, d, 2);
    if (!ring_holds(p, plr_octant_from_bits(p->input))) return catch_plain(m, p, d, 2);
    p->flags &= ~PLR_MASK_DEFLECT_CLEARS;
    p->flags |= PLR_DEFLECTING;
    // The player faces along the disc's travel here, not against it as in catch_plain: heading 100
    // gives 96. The mask above has already cleared the left flag, so it only needs setting.
    p->facing = static_cast<uint8_t>((disc_heading_get(d) + 16) & 0xE0);
    if (p->facing > 128) p->flags |= PLR_FACING_LEFT;
    p->hold_ticks = 0;
    plr_cue(p, CUE_DEFLECT);
    match_counter_add(m, p->side, 13);
    if (p->flags & PLR_PUSHED) {
        plr_set_pose(p, 1537);
        plr_fx_start(m, p, PLR_FX_DEFLECT_FLASH);
        plr_voice(p, 7);
    } else {
        plr_set_pose(p, 1536);
    }
    return 7;
}

// Records the push first, since the catch functions choose poses by it, then routes the disc: lobs
// to a swing or a plain catch, frontal contact or a player already deflecting to catch_deflect,
// the rest to catch_swing.
int32_t catch_ground(match_ctx_t* m, plr_t* p, disc_t* d, int32_t kind) {
    // A push carries the player along the caught disc's direction, as in the air.
    p->push_speed = d->speed;
    p->catch_direction = static_cast<uint8_t>(disc_heading_get(d));
    if (plr_get_level(p) != PLR_GROUP_DASH) {
        // Heavy and EX discs add their velocity to the player's own; a merely fast one replaces
        // it. A dashing player gets neither here.
        if (d->flags & (DISC_HEAVY | DISC_EX)) {
            p->vx += d->vx, p->vy += d->vy;
            p->flags |= PLR_PUSHED;
        } else if (p->push_speed > 160) {
            take_push(p, d);
        }
    }
    if (d->flags & DISC_LOB) {
        // A lob can be swung at only in pose 770 or after it has bounced; otherwise it is simply
        // caught.
        const bool swing = kind == KIND_GROUND && (p->pose == 770 || (d->flags & DISC_BOUNCED));
        return swing ? catch_swing(m, p, d) : catch_plain(m, p, d, 1);
    }
    if (kind == KIND_FRONT || (p->flags & PLR_DEFLECTING)) return catch_deflect(m, p, d);
    return catch_swing(m, p, d);
}

bool finishes_disc_attack(int32_t result) {
    switch (result) {
    case DISC_ST_POP: case DISC_ST_POP_QUIET: case DISC_ST_TOSS_UP: case DISC_ST_DROPSHOT: case DISC_ST_DROPSHOT_P:
    case DISC_ST_SLAPSHOT: return true;
    default: return false;
    }
}

// A lob comes down near the player: it waits under it.
void catch_lob_landing(match_ctx_t* m, plr_t* p, const disc_t* d) {
    const int32_t g = plr_get_level(p);
    const int32_t pose = p->pose;
    const sprite_t& marker = m->disc_sprites[1];
    // Only groups 0, 1 and 3 can start the wait. Pose 1 is the wait itself: the landing kind can
    // come up tick after tick, and entering again would keep restarting ticks2.
    if ((p->flags & PLR_COUNTER_PENDING) || g == 2 || g > 3 || pose == 1 || pose == 7 || pose == 10 ||
        pose == 770 || court_traits_current()->kind == COURT_KIND_DISC_ATTACK || marker.tag == 2)
        return;
    plr_set_pose(p, 1);
    p->ticks2 = 0;  // the wait under the lob counts from here
    p->flags &= ~PLR_MASK_LOB_WAIT_CLEARS;
    if (d->vz > 32768) plr_voice(p, 2);
}
}  // namespace

// Leaves its finding in catch_kind for plr_resolve_catch and changes nothing else. The kind is
// cleared first, so each early return means no catch.
void plr_check_catch(plr_t* p, disc_t* d) {
    p->catch_kind = 0;
    const spr_box_set_t* set = plr_catch_boxes(p);
    if (!set) return;
    // A player cannot touch a disc that belongs to its own side, except in state 15.
    if (d->state != 15 && d->side == p->side) return;
    if (!(d->flags & DISC_CATCHABLE) || (p->flags & PLR_SUPER_RUNNING)) return;
    plr_box_t disc_box;
    int32_t kind;
    const bool in_air = (p->flags & PLR_IN_AIR) != 0;
    if (in_air) {
        const int16_t box[4] = {kAirBox[0], kAirBox[1], kAirBox[2], kAirBox[3]};
        plr_place_box(&disc_box, box, d->x, d->y, d->z, match_height_scale(d->z), false);
        kind = KIND_AIR;
    } else {
        disc_box_t b;
        kind = disc_catch_box(d, &b) ? KIND_LOB : KIND_GROUND;
        disc_box = {b.x, b.y, b.width, b.height};
    }
    const int32_t scale = match_height_scale(p->z);
    const bool mirror = (p->flags & PLR_FACING_LEFT) != 0;
    for (const auto& box : set->boxes) {
        // A zero in the third value ends the list of used boxes.
        if (box[2] == 0) break;
        plr_box_t placed;
        plr_place_box(&placed, box, p->x, p->y, p->z, scale, mirror);
        // A lob needs the player 19 pixels closer on each side, unless the player dashes or the
        // disc is EX.
        if (kind == KIND_LOB && plr_get_level(p) != PLR_GROUP_DASH && !(d->flags & DISC_EX))
            placed.half_w -= kLobShrink, placed.half_h -= kLobShrink;
        if (kind == KIND_AIR && !air_height_ok(p, d)) continue;
        if (overlaps(disc_box, placed)) p->catch_kind = kind;
    }
    if (p->catch_kind != KIND_GROUND) return;
    // From here a ground touch is tested for direction: the angle from the player, shifted by the
    // set's offset, to the disc.
    const int32_t dy = (d->y >> 14) - (p->y >> 14) - set->d, dx = (d->x >> 14) - (p->x >> 14) - set->c;
    const uint8_t a = static_cast<uint8_t>(math_atan2(static_cast<int16_t>(dy), static_cast<int16_t>(dx)) >> 8);
    const uint8_t base = mirror ? static_cast<uint8_t>(-set->a) : set->a;
    // The byte wraps, so one comparison tests a sector b wide around 64 - base. With b = 64 and
    // base = 0, angle 70 gives 26 and is frontal; angle 100 gives -4, which wraps to 252 and is
    // not.
    const uint8_t v = static_cast<uint8_t>(set->b / 2 - base - a + 64);
    if (v < set->b) p->catch_kind = KIND_FRONT;
}

// Acts on the kind plr_check_catch stored. A landing lob only starts the wait; any other touch
// picks a result number, updates player and disc to suit it, and passes it on as the disc's new
// state.
void plr_resolve_catch(match_ctx_t* m, plr_t* p) {
    const int32_t kind = p->catch_kind;
    if (kind == 0 || !m) return;
    disc_t* d = disc(m);
    // The lob's landing kind stays until the state function has run (plr_tick clears it): a
    // dash that crosses the landing point ends there.
    if (kind == KIND_LOB) {
        catch_lob_landing(m, p, d);
        return;
    }
    p->catch_kind = 0;
    p->random = rnd_lfsr_next(&m->random);
    // Catching the serve ends the walk to the serve position: the server plays from here.
    if (d->state == DISC_ST_SERVE) p->control &= static_cast<uint8_t>(~PLR_WALK_TO_SERVE);
    disc_set_leftward(d, p->side == 1);
    // The catch effect shows the disc as it arrived: the catch turns and may stop it.
    const uint8_t arrived_heading = static_cast<uint8_t>(disc_heading_get(d));
    const int32_t arrived_speed = d->speed;
    const bool arrived_lob = (d->flags & DISC_LOB) != 0;
    const int32_t result = kind == KIND_AIR ? catch_air(m, p, d) : catch_ground(m, p, d, kind);
    // Results 10 to 12 are blocks and hits: the disc never rests in the hand, so it keeps its
    // position and the swing flag stays set.
    const bool returned = result >= 10 && result <= 12;
    if (!returned) {
        // The swing that caught the disc is over; a flag left set would keep the player from ever
        // walking again.
        p->flags &= ~PLR_SWINGING;
        // Likewise a dash that a catch ended outside the dash poses (the pushed holds): its own
        // end never runs, and a dashing flag left set stops every button action for good.
        if (plr_get_level(p) != PLR_GROUP_DASH) p->flags &= ~(PLR_DASHING | PLR_DASH_START);
        plr_fx_catch(m, p, arrived_heading, arrived_speed, arrived_lob);
        d->x = p->x, d->y = p->y;
    }
    // A held or returned disc belongs to the catcher. After a toss or deflection it is given to
    // the other side, so the ownership test in plr_check_catch lets the same player catch it
    // again: side 0 with result 7 stores 1.
    d->side = static_cast<uint8_t>(result == 1 || returned ? p->side : p->side ^ 1);
    d->thrower_character = p->character;
    d->hold_ticks = static_cast<uint16_t>(p->hold_ticks);
    // Disc attack: a catch that would pop, toss, drop-shot or slap-shot the disc finishes it on the
    // spot; the stage keeps only plain catches.
    if (court_traits_current()->kind == COURT_KIND_DISC_ATTACK && result != 1) {
        if (finishes_disc_attack(result)) {
            match_stage_disc_finished(m, 1);
            disc_smash_end(m, d, 1);
        }
        return;
    }
    // The state is entered last, when the disc's position, side, thrower and hold count already
    // describe this catch.
    disc_state_enter(m, d, result);
}
