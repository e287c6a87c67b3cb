// Throwing: the throw decision while holding, counter throws, the super throw, the time-up throw
// and the release that hands the disc its state.
#include <algorithm>
#include <cmath>

#include "engine/game.h"
#include "match/match_ctx.h"
#include "match/match_stats_queue.h"
#include "match/plr.h"
#include "match/plr_fx.h"

namespace {
// A player who presses nothing throws on the tick the hold count reaches this; it is also the
// ceiling of the adjusted hold time.
constexpr int32_t kHoldLimit = 64;
enum { STAT_QUICK_COUNTER = 6, STAT_QUICK_COUNTER_ANY = 7 };
enum { CUE_QUICK_STREAK = 324, CUE_QUICK_STREAK_LAST = 327, CUE_SUPER = 268, CUE_SUPER_START = 267 };

// One counter-throw row: the pose and disc state by sub-pose 0..4.
struct counter_row_t { int32_t pose, state; };
constexpr counter_row_t kCounterRows[5] = {{1285, 26}, {1286, 24}, {1287, 25}, {1288, 20}, {1289, 22}};

// Returns the kind that plays its own voice line. Kinds 2, 4 and 7 are the same throws without it:
// the switch in plr_counter_throw falls through to them, and counter_continue uses them directly.
int32_t counter_kind_of(int32_t state) {
    switch (state) {
    case 20: return 3;
    case 22: return 5;
    case 24:
    case 25: return 1;
    case 26: return 6;
    default: return 0;
    }
}

// Looks back through the ring, newest first, for the latest change of direction among three
// neighbouring pairs: 1 for a turn of one octant upward, -1 for one downward, 0 for anything else.
// On a change, at receives the position of the older entry, where a second walk can go on.
int32_t walk_ring(const plr_t* p, int32_t from, int32_t* at) {
    for (int32_t i = from; i < from + 3; ++i) {
        // The mask wraps the index, so the ring's size must be a power of two. A confirming walk
        // can start at 3 and then reads as far as entry 6.
        const int8_t newer = p->ring[(p->ring_index + i) & (PLR_DIRECTION_RING - 1)];
        const int8_t older = p->ring[(p->ring_index + i + 1) & (PLR_DIRECTION_RING - 1)];
        // A tick without a direction breaks the motion, even if a turn lies further back.
        if (newer < 0 || older < 0) return 0;
        if (newer == older) continue;
        *at = i + 1;
        // Modulo 8 keeps the wrap a single step: from octant 7 to 0 is (0 - 7) & 7 = 1. A jump of
        // two or more octants is no curve.
        const int32_t turn = (newer - older) & 7;
        return turn == 1 ? 1 : turn == 7 ? -1 : 0;
    }
    return 0;
}

void streak_update(match_ctx_t* m, plr_t* p, bool quick) {
    uint16_t& streak = m->side_counts[p->side].quick_streak;
    if (!quick) {
        streak = 0;
        return;
    }
    // The cue is chosen before the count goes up: the first quick counter in a row plays 324, the
    // fourth and later ones 327.
    plr_cue(p, std::min<int32_t>(CUE_QUICK_STREAK + streak, CUE_QUICK_STREAK_LAST));
    ++streak;
    match_counter_raise(m, p->side, 30, streak);
    match_counter_add(m, p->side, 24);
    match_stat_increment(m, p->side, STAT_QUICK_COUNTER);
    match_stat_increment(m, p->side, STAT_QUICK_COUNTER_ANY);
}

// Sends the caught throw back by its state. Only the kinds for states 24 and 25 and for supers aim
// anew; state 20 keeps the direction plr_throw_decide has set.
void counter_continue(match_ctx_t* m, plr_t* p) {
    disc_t* d = &m->disc;
    p->throw_state = p->caught_state;
    plr_set_pose(p, p->pose_after_catch);
    plr_voice(p, 1);
    const int32_t kind = p->caught_state == 20 ? 4 : (p->caught_state == 24 || p->caught_state == 25) ? 2 : 7;
    if (kind == 2) {
        p->throw_direction = plr_counter_throw_direction(p->side, p->input);
        match_counter_add(m, p->side, 15);
    } else if (kind == 4) {
        match_counter_add(m, p->side, 14);
    } else {
        const int32_t other = m->players[p->side ^ 1].character;
        // A disc already in this character's own state keeps it; otherwise the state is the
        // opponent's. For character 3 against character 5, state 29 stays 29 and any other becomes
        // 31.
        p->throw_state = d->state == 26 + p->character ? d->state : 26 + other;
        p->throw_direction = plr_super_throw_direction(p->character, p->side, p->input);
        match_counter_add(m, p->side, 16);
    }
}
}  // namespace

// The index moves backward, so ring_index is the newest entry and higher offsets are older.
// plr_button_actions writes one entry per running tick, neutral ones included.
void plr_ring_write(plr_t* p, int32_t octant) {
    p->ring_index = static_cast<uint8_t>((p->ring_index - 1) & (PLR_DIRECTION_RING - 1));
    p->ring[p->ring_index] = static_cast<int8_t>(octant);
}

int32_t plr_ring_curve(const plr_t* p, bool confirm) {
    int32_t at = 0;
    const int32_t curve = walk_ring(p, 0, &at);
    // With confirm set, a curve counts only if the change before it turned the same way, so a
    // single stray step does not bend the throw.
    if (!confirm || curve == 0) return curve;
    int32_t again = 0;
    return walk_ring(p, at, &again) == curve ? curve : 0;
}

void plr_counter_throw(match_ctx_t* m, plr_t* p) {
    // A quick counter thrown straight returns the throw that was caught; the other poses go
    // through the rows below.
    if ((p->flags & PLR_QUICK_COUNTER) && p->pose == 1280) {
        counter_continue(m, p);
        return;
    }
    // The row of the throw just chosen: straight, curve +, curve -, lob, air (poses 1280..1284);
    // any other pose takes the first row.
    const int32_t row = p->pose - 1280;
    const counter_row_t& r = kCounterRows[row >= 0 && row < 5 ? row : 0];
    plr_set_pose(p, r.pose);
    p->throw_state = r.state;
    switch (counter_kind_of(p->throw_state)) {
    case 1:
        plr_voice(p, 4);
        [[fallthrough]];
    case 2:
        p->throw_direction = plr_counter_throw_direction(p->side, p->input);
        // Side 1 is drawn mirrored, so the two curve poses swap. The throw state stays as it is:
        // only the picture changes.
        if (p->side == 1 && (p->pose == 1286 || p->pose == 1287)) plr_set_pose(p, p->pose == 1286 ? 1287 : 1286);
        match_counter_add(m, p->side, 15);
        break;
    case 3:
        plr_voice(p, 5);
        [[fallthrough]];
    case 4: match_counter_add(m, p->side, 14); break;
    case 5: match_counter_add(m, p->side, 17); break;
    case 6:
        plr_voice(p, 3);
        [[fallthrough]];
    case 7:
        // State 26 in the first row only marks the kind; the character's own state replaces it
        // here.
        p->throw_state = 26 + p->character;
        p->throw_direction = plr_super_throw_direction(p->character, p->side, p->input);
        match_counter_add(m, p->side, 16);
        break;
    default: break;
    }
}

// Counts the hold until a button or the limit ends it, then picks pose, state, direction and hold
// time. The steps build on each other: the adjusted hold time decides the quick counter, and the
// counter and super branches at the end overwrite the direction set before them.
void plr_throw_decide(match_ctx_t* m, plr_t* p) {
    disc_t* d = &m->disc;
    const bool in_air = (p->flags & PLR_IN_AIR) != 0;
    bool super_ready = (p->flags & PLR_SUPER) && !in_air;
    const uint8_t buttons = PLR_BUTTON_THROW | PLR_BUTTON_LOB | (in_air ? PLR_BUTTON_JUMP : 0);
    if (!(p->pressed & buttons)) {
        ++p->hold_ticks;
        if (p->hold_ticks < kHoldLimit) return;
    }
    p->flags &= ~PLR_MASK_THROW_CLEARS;
    p->flags |= PLR_THROWING;
    const bool human = !plr_is_computer(p);
    bool curved = false;
    const int32_t kind = court_traits_current()->kind;
    if (kind == COURT_KIND_DISC_ATTACK) {
        plr_set_pose(p, in_air ? 1284 : 1292), p->throw_state = in_air ? 61 : 60;
    } else if (kind == COURT_KIND_DOG_DISTANCE) {
        plr_set_pose(p, 1285), p->throw_state = 58;
    } else if (in_air) {
        plr_set_pose(p, 1284), p->throw_state = 5;
    } else if (p->pressed & PLR_BUTTON_LOB) {
        plr_set_pose(p, 1283), p->throw_state = 16;
    } else {
        if (human) {
            // A running average of this player's holds, which then shortens the hold a little:
            // average 16 and hold 8 give 12, and the hold becomes 8 - 12 / 8 = 7.
            p->hold_average = static_cast<int16_t>(static_cast<uint8_t>((p->hold_average + p->hold_ticks) >> 1));
            p->hold_ticks = static_cast<int16_t>(p->hold_ticks - (p->hold_average >> 3));
        }
        int32_t hold = p->hold_ticks + p->throw_bonus;
        // stand_body sets the bonus to 8; each ground throw adds it to the hold and takes 6 off,
        // so it runs 8, 2, 0.
        p->throw_bonus = static_cast<int8_t>(std::max(p->throw_bonus - 6, 0));
        const int32_t lead = m->points[p->side] - m->points[p->side ^ 1];
        // A trailing human's hold counts as shorter by the points behind: 10 ticks at four points
        // down become 6.
        if (human && lead < 0) hold += lead;
        p->hold_ticks = static_cast<int16_t>(std::clamp(hold, 0, kHoldLimit));
        // Humans who usually throw within 16 ticks must show two matching turns, since a hurried
        // movement easily contains one.
        const int32_t curve = plr_ring_curve(p, human && p->hold_average <= 16);
        curved = curve != 0;
        plr_set_pose(p, curve > 0 ? 1281 : curve < 0 ? 1282 : 1280);
        p->throw_state = curve > 0 ? 3 : curve < 0 ? 4 : 2;
    }
    const bool quick = !(p->flags & PLR_SUPER_RUNNING) && (d->flags & DISC_HEAVY) &&
                       p->hold_ticks <= plr_characters[p->character].counter_window && !(p->flags & PLR_COUNTER_PENDING);
    if (quick) {
        p->flags |= PLR_MASK_QUICK_COUNTER;
        // Against a disc with this flag the quick counter itself runs as a super, so readiness is
        // dropped and plr_super_throw_check leaves it alone.
        if (d->flags & DISC_EX) {
            super_ready = false;
            p->flags |= PLR_SUPER_RUNNING;
        } else {
            plr_fx_start(m, p, PLR_FX_COUNTER);
        }
    }
    streak_update(m, p, quick);
    if (super_ready) p->flags |= PLR_SUPER_READY;
    else p->flags &= ~PLR_SUPER_READY;
    // Counters and curves lower the average, so later holds are shortened less and the confirmed
    // curve applies sooner.
    const int32_t drop = (p->flags & PLR_COUNTER_PENDING) ? 8 : curved ? 4 : 0;
    p->hold_average = static_cast<int16_t>(std::max(p->hold_average - drop, 0));
    m->rally &= ~RALLY_IN_FLIGHT;
    p->pose_ticks = 0;
    if (p->side == 1) p->flags |= PLR_FACING_LEFT;
    else p->flags &= ~PLR_FACING_LEFT;
    p->throw_direction = plr_throw_direction(p->side, p->input);
    p->throw_input = p->input;
    if (p->flags & PLR_COUNTER_PENDING) {
        plr_counter_throw(m, p);
    } else {
        // As with the counter poses, side 1 swaps the drawn curve and keeps the state.
        if (p->throw_state != 16 && p->side == 1 && (p->pose == 1281 || p->pose == 1282))
            plr_set_pose(p, p->pose == 1281 ? 1282 : 1281);
        if (p->hold_ticks + p->throw_bonus < plr_characters[p->character].quick_window) {
            plr_gauge_add(p, 12);
            plr_voice(p, (p->random & 0x8) ? 0 : 1);
        }
    }
    // The super throw takes over in the tick of the throw: the both-buttons flag lasts only the
    // tick of the press, and from the next tick on the throwing flag keeps the ready flag off.
    plr_super_throw_check(m, p);
}

void plr_super_throw_check(match_ctx_t* m, plr_t* p) {
    // Both conditions belong to this tick: on any other the throw already chosen stands.
    if (!(p->flags & PLR_SUPER_READY) || !(p->both_buttons & 1)) return;
    p->flags &= ~PLR_SUPER_READY;
    p->flags |= PLR_SUPER_RUNNING;
    plr_voice(p, 11);
    plr_cue(p, CUE_SUPER);
    plr_set_pose(p, 1290);
    p->throw_state = 40 + p->character;
    p->throw_direction = plr_super_throw_direction(p->character, p->side, p->input);
    plr_fx_start(m, p, PLR_FX_POWER_TOSS);
    // The gauge is clamped at 0, so taking off the full 256 empties it.
    plr_gauge_add(p, -256);
    spr_anim_restart(&p->body);
    plr_cue(p, CUE_SUPER_START);
    match_super_throw_begin(m, p);
}

// Runs before each release attempt, so a throw still in hand when the clock reaches 0 is replaced
// by one that shows the score: leads of 1 to 5 and of 6 or more have their own poses, and so do
// deficits.
void plr_time_up_throw(match_ctx_t* m, plr_t* p) {
    if (!(m->flags & MATCH_SET_BY_TIME) || m->time_left != 0 || !(p->flags & PLR_HOLDING)) return;
    if (m->rally & RALLY_POINT) return;
    const int32_t lead = m->points[p->side] - m->points[p->side ^ 1];
    // The arctangent is measured from the x axis, while here 64 is +x, hence the subtraction. The
    // x sign mirrors the aim for side 1.
    const uint8_t away = static_cast<uint8_t>(64 - (math_atan2(540, p->side == 0 ? 308 : -308) >> 8));
    if (lead > 0) {
        plr_set_pose(p, lead < 6 ? 1293 : 1294);
        p->throw_state = lead < 6 ? 56 : 57;
        p->throw_direction = away;
    } else if (lead < 0) {
        plr_set_pose(p, lead > -6 ? 1291 : 1292);
        p->throw_state = lead > -6 ? 54 : 55;
        p->throw_direction = lead > -6 ? 128 : p->facing;
    } else {
        p->throw_state = DISC_ST_IDLE;  // level: the disc stops where it leaves the hand
    }
}

void plr_release_disc(match_ctx_t* m, plr_t* p) {
    if (p->flags & PLR_PUSHED) return;
    const bool ended = (p->flags & PLR_ANIM_DONE) != 0;
    // The disc stays in hand while the frame has a hand box; the first frame without one, or the
    // animation's end, lets it go.
    if (!ended && plr_hand_box(p)) return;
    disc_t* d = &m->disc;
    // Single precision products of the body's x scale, truncated toward zero.
    const float s = p->body.scale_x;
    const int32_t speed = static_cast<int32_t>(s * 64.0f);
    // 1261568 is 77 pixels at 16384 units each, so the disc starts 77 pixels in front of a body at
    // scale 1.
    const int32_t reach = static_cast<int32_t>(s * 1261568.0f);
    int32_t vx = 0, vy = 0;
    plr_velocity_from_angle(speed, p->throw_direction, &vx, &vy);
    d->x = p->x + ((p->flags & PLR_FACING_LEFT) ? -reach : reach) + vx;
    d->y = (p->flags & PLR_IN_AIR) ? p->y : p->y + vy;
    d->z = p->z;
    d->thrower_character = p->character;
    d->hold_ticks = static_cast<uint16_t>(p->hold_ticks);
    disc_heading_set(d, p->throw_direction);
    d->throw_input = p->throw_input;
    d->side = p->side;
    if (p->flags & PLR_QUICK_COUNTER) d->flags |= DISC_JUMP;
    disc_state_enter(m, d, p->throw_state);
    ++m->side_counts[p->side].touches;
    if (!(p->flags & PLR_SUPER_RUNNING)) plr_gauge_add(p, 4);
    p->flags &= ~(PLR_SUPER_RUNNING | PLR_HOLDING);
    // During a throw this flag means the disc has left, which stops a second release and the
    // time-up replacement.
    p->flags |= PLR_PUSHED;
}
