// The winners' routines: once a side has won the match its player is steered by its character's
// scripted celebration. A routine writes the input bits and the facing each tick, as the computer
// does, and the ordinary walk and dash states move the player. Random facings come from the match
// random state, so a re-run tick shows the same celebration.
#include "match/plr_routine.h"

#include <cstring>

#include "engine/mem.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "match/plr_fx.h"

namespace {

// Plays a winner's celebration as a small state machine per character. plr_special_begin must run
// first: it claims the controls, clears the routine bytes and calls the character's start, after
// which plr_special_step runs the matching step. The bytes are shared scratch whose meaning
// differs from one routine to the next, and plr_walk_pose reads some of them too, so a change of
// layout has to reach the start, the step and that function. Facings are 8-bit angles, 0 along +y
// and 64 along +x.
constexpr int32_t kDashCue = 238;
constexpr int32_t kShuttleSpeed = 192;
constexpr int32_t kCrossSpeed = 48;
constexpr int32_t kDashFlags = PLR_DASH_START | PLR_DASHING;
constexpr int32_t kDashPose = 512;
constexpr int32_t kCrossDashPose = 516;
constexpr int32_t kRoutineWalkPose = 257;
constexpr int32_t kWalkPose = 256;
constexpr int32_t kWinPose = 6;
constexpr int32_t kWinVoice = 6;
constexpr int32_t kFourWayAnimEnd = 0x74000;
constexpr int32_t kFourWayAnimWrap = 0x70000;

int32_t side_x(const plr_t* p, int32_t x) { return p->side == 1 ? x : -x; }
bool anim_done(const plr_t* p) { return (p->flags & PLR_ANIM_DONE) != 0; }
// The mask keeps three bits, so the result is one of the eight facings 0, 32 and so on up to 224.
uint8_t random_octant(match_ctx_t* m) { return static_cast<uint8_t>(rnd_lfsr_next(&m->random) & 0xE0); }

void set_facing_flag(plr_t* p) {
    if (p->facing > 128) p->flags |= PLR_FACING_LEFT;
    else p->flags &= ~PLR_FACING_LEFT;
}

void steer(plr_t* p) { p->input = plr_dir_bits_from_octant(p->facing >> 5); }
void stand(plr_t* p) { p->input = 0; }

// Negation mirrors x and the added 128 turns that into a mirror of y: a facing of 32 leaves walls
// 0 and 1 as 224 and walls 2 and 3 as 96.
void wall_bounce(plr_t* p) {
    if (!(p->flags & PLR_AT_WALL)) return;
    p->facing = static_cast<uint8_t>(-p->facing);
    if (p->wall_id == 2 || p->wall_id == 3) p->facing = static_cast<uint8_t>(p->facing + 128);
}

uint8_t facing_to(const plr_t* p, int32_t x, int32_t y) {
    const int32_t a = math_atan2(static_cast<int16_t>(y - (p->y >> 14)), static_cast<int16_t>(x - (p->x >> 14)));
    // 80 is the quarter turn of 64 plus 16, half an octant, so the mask rounds to the nearest
    // octant: a target along +x gives 80 and then 64.
    return static_cast<uint8_t>((80 - (a >> 8)) & 0xE0);
}

uint32_t flag_word(const plr_t* p) {
    uint32_t w = 0;
    std::memcpy(&w, p->routine, sizeof w);
    return w;
}
void set_flag_word(plr_t* p, uint32_t w) { std::memcpy(p->routine, &w, sizeof w); }

void press_dash(plr_t* p) {
    p->pressed |= PLR_BUTTON_THROW;
    p->input |= PLR_BUTTON_THROW;
    p->flags |= kDashFlags;
    plr_set_pose(p, p->character == 2 ? kDashPose : kCrossDashPose);
    p->pose_ticks = 0;
}

// --- starts ---

void face_by_side(plr_t* p, uint8_t side0, uint8_t side1) { p->facing = p->side == 0 ? side0 : side1; }
void start_0(plr_t* p) { face_by_side(p, 200, 56); }
// This start and the next two set the byte that their step reads as still walking to its first
// spot: byte 1 for characters 1 and 9, byte 2 for 4 and 8, byte 0 for 7 and 13.
void start_byte1(plr_t* p) { p->routine[1] = 1; }
void start_byte2(plr_t* p) { p->routine[2] = 1; }
void start_byte0(plr_t* p) { p->routine[0] = 1; }
void start_2(plr_t* p) {
    p->routine[0] = 2;
    p->facing = 128;
}
void start_3(plr_t* p) { face_by_side(p, 4, 252); }
void start_look(plr_t* p, uint8_t side0, uint8_t side1) {
    p->pose_ticks = 0;
    face_by_side(p, side0, side1);
    p->routine[1] = p->facing;
}
void start_5(plr_t* p) { start_look(p, 56, 200); }
void start_6(plr_t* p) { start_look(p, 104, 152); }
// 255 acts as -1 when step_circle adds it to the 8-bit facing, so the two sides turn opposite
// ways.
void start_10(plr_t* p) { p->routine[2] = p->side == 0 ? 1 : 255; }
void start_12(plr_t* p) {
    face_by_side(p, 32, 224);
    p->routine[5] = p->facing;
}

// --- steps ---

// Walk, stand below `stand_below` ticks of the counter, and start over at `reset_at`.
void bounce_walk(plr_t* p, uint8_t stand_below, uint8_t reset_at, uint8_t reset_ticks) {
    wall_bounce(p);
    steer(p);
    uint8_t& c = p->routine[0];
    // The reset comes before the standing test, so a count of 192 already stands as 0: with 56 and
    // 192 each cycle is 56 ticks standing and 136 walking.
    if (c == reset_at) {
        p->pose_ticks = reset_ticks;
        c = 0;
    }
    if (c < stand_below) stand(p);
    else if (c == stand_below) p->pose_ticks = 0;
    ++c;
}
void step_bounce_a(match_ctx_t*, plr_t* p) { bounce_walk(p, 56, 192, 10); }
void step_bounce_b(match_ctx_t*, plr_t* p) { bounce_walk(p, 71, 148, 0); }

void look_around(match_ctx_t* m, plr_t* p, uint8_t resume_at, uint8_t look_at) {
    wall_bounce(p);
    steer(p);
    uint8_t& c = p->routine[0];
    if (c == look_at) {
        p->pose_ticks = 0;
        c = 0;
        p->routine[1] = p->facing;
        p->facing = random_octant(m);
    }
    if (c < resume_at) {
        stand(p);
    } else if (c == resume_at) {
        p->pose_ticks = 0;
        p->facing = p->routine[1];
    }
    ++c;
}
void step_look_5(match_ctx_t* m, plr_t* p) { look_around(m, p, 56, 192); }
void step_look_6(match_ctx_t* m, plr_t* p) { look_around(m, p, 160, 240); }

void step_circle(match_ctx_t* m, plr_t* p) {
    wall_bounce(p);
    steer(p);
    uint8_t& c = p->routine[0];
    if (c == 192) {
        c = 0;
        p->routine[1] = p->facing;
        p->facing = random_octant(m);
    }
    if (c < 56) {
        stand(p);
    } else if (c == 56) {
        p->facing = p->routine[1];
    } else {
        plr_fx_start(m, p, PLR_FX_RUN_DUST);
        // 135 of the 192 ticks turn by one unit, so without a wall each walk bends a little over
        // half a circle and the next one resumes from there.
        p->facing = static_cast<uint8_t>(p->facing + p->routine[2]);
    }
    ++c;
}

void step_wander(match_ctx_t* m, plr_t* p) {
    wall_bounce(p);
    if (flag_word(p) == 0) {
        if (p->routine[4] < 80) {
            ++p->routine[4];
            steer(p);
        } else {
            // The word covers bytes 0 to 3, leaving the walk counter in byte 4 and the saved
            // facing in byte 5 untouched. The stop lasts until the animation is done.
            set_flag_word(p, 1);
            p->routine[5] = p->facing;
            stand(p);
            p->facing = random_octant(m);
        }
    } else if (anim_done(p)) {
        set_flag_word(p, 0);
        p->routine[4] = 0;
        p->facing = p->routine[5];
    }
}

void step_net_walk(match_ctx_t*, plr_t* p) {
    uint8_t* r = p->routine;
    const uint8_t outward = p->side == 1 ? 64 : 192;
    if (r[0] != 2) {
        if (r[1]) {
            const int32_t x = side_x(p, court_net_half_width() + 64), y = 486;
            if (plr_walk_to(p, x, y)) {
                r[0] = r[1] = 0;
                p->facing = outward;
            } else {
                p->facing = facing_to(p, x, y);
                steer(p);
            }
        } else if (r[0]) {
            stand(p);
            if (anim_done(p)) r[0] = 2;
        } else {
            p->facing = outward;
        }
    }
    steer(p);
    if (r[0] == 2) {
        // Setting byte 1 during the outward walk means that clearing byte 0 at the wall sends the
        // next tick straight into the walk back to the net.
        r[1] = 1;
        if (p->flags & PLR_AT_WALL) r[0] = 0;
    } else if (anim_done(p)) {
        stand(p);
        r[0] = 1;
    }
}

void step_dash_shuttle(match_ctx_t*, plr_t* p) {
    uint8_t& f = p->routine[0];
    uint8_t& t = p->routine[1];
    if (f & 0x02) {
        if (plr_get_level(p) == PLR_GROUP_DASH) {
            p->input |= PLR_BUTTON_THROW;
        } else {
            // A count of 0 asks for the next dash; once that dash is over the count runs to 64 as
            // the pause, then returns to 0 to ask again.
            if (t == 0) f |= 0x04;
            stand(p);
            if (++t >= 64) {
                t = 0;
                p->facing = static_cast<uint8_t>(p->facing - 128);
                // Only the first pause does this: the opening dash ran towards the spot near the
                // net, and from facing 0 the half turns then alternate 128 and 0.
                if ((f & 0x01) && !(f & 0x08)) {
                    f |= 0x08;
                    p->facing = 0;
                }
                steer(p);
            }
        }
    }
    // The aim is set after the pause code and before the dash bit is used, so the opening dash
    // already runs at the spot.
    if (!(f & 0x01)) {
        p->facing = facing_to(p, side_x(p, 77), 486);
        f |= 0x01;
    }
    // Bit 0x04 starts one dash along the facing.
    if (f & 0x04) {
        f &= ~0x04;
        plr_cue(p, kDashCue);
        press_dash(p);
        plr_velocity_from_angle(kShuttleSpeed, p->facing, &p->vx, &p->vy);
        set_facing_flag(p);
    }
}

void step_dash_cross(match_ctx_t*, plr_t* p) {
    static constexpr uint8_t kSquare[2][4] = {{192, 128, 64, 0}, {64, 128, 192, 0}};
    uint8_t* r = p->routine;
    if (r[2]) {
        if (plr_walk_to(p, side_x(p, 146), 966)) r[2] = 0;
        return;
    }
    if (r[0] == 0) {
        stand(p);
        if (++r[1] >= 96) {
            r[1] = 0;
            r[0] = 1;
            p->pose_ticks = 0;
        }
        return;
    }
    p->facing = kSquare[p->side & 1][(r[0] - 1) & 3];
    steer(p);
    ++r[1];
    // Each side of the square takes 116 ticks: 31 walking, then a dash started once and kept up by
    // holding the button.
    if (r[1] == 32) {
        press_dash(p);
        plr_velocity_from_angle(kCrossSpeed, p->facing, &p->vx, &p->vy);
    } else if (r[1] > 32) {
        p->input |= PLR_BUTTON_THROW;
    }
    if (r[1] == 116) {
        r[1] = 0;
        p->flags &= ~kDashFlags;
        p->pose_ticks = 0;
        r[0] = r[0] == 4 ? 0 : r[0] + 1;
    }
}

void step_four_way(match_ctx_t* m, plr_t* p) {
    static constexpr uint8_t kFacings[2][4] = {{192, 96, 192, 32}, {64, 160, 64, 224}};
    uint8_t* r = p->routine;  // 0 step counter, 1 flip, 2 walking to the start, 3 step ticks
    if (r[2]) {
        if (plr_walk_to(p, side_x(p, 146), 966)) {
            r[2] = 0;
            p->input = 0;
        }
        return;
    }
    // With the flip byte at 255 the entries come in the order 3, 2, 1, 0 and gain half a turn, so
    // the second eight steps retrace the first eight backwards.
    const int32_t entry = ((r[0] ^ r[1]) >> 1) & 3;
    p->facing = static_cast<uint8_t>(kFacings[p->side & 1][entry] + (r[1] & 0x80));
    if (r[0] & 1) {
        steer(p);
        const uint8_t length = (r[0] & 1) && (entry & 1) ? 39 : 28;
        ++r[3];
        // Ticks decide the length, not the animation: a time of 0x70800 is wound back to 0x800
        // until the step's last tick jumps to 0x74000, which lets the animation finish.
        if (r[3] == length) p->body.anim.time = kFourWayAnimEnd;
        else if (r[3] < length && p->body.anim.time > 0x6FFFF) p->body.anim.time -= kFourWayAnimWrap;
    }
    if (anim_done(p)) {
        plr_fx_start(m, p, PLR_FX_LANDING_DUST);
        r[3] = 0;
        if (++r[0] >= 8) {
            r[0] = 0;
            r[1] = static_cast<uint8_t>(~r[1]);
        }
    }
    set_facing_flag(p);
}

void step_eight_steps(match_ctx_t*, plr_t* p) {
    static constexpr uint8_t kPattern[2][8] = {{128, 0, 192, 128, 0, 128, 64, 0}, {128, 0, 64, 128, 0, 128, 192, 0}};
    uint8_t* r = p->routine;
    if (r[1]) {
        if (plr_walk_to(p, side_x(p, 146), 966)) r[1] = 0;
        return;
    }
    uint8_t& s = r[0];
    p->facing = kPattern[p->side & 1][s & 7];
    p->input = plr_dir_bits_from_octant(p->facing >> 3);
    if (s & 1) {
        stand(p);
        if (anim_done(p)) s = (s + 1) & 7;
    } else if (anim_done(p)) {
        stand(p);
        s = (s + 1) & 7;
    }
}

void step_walk_out(match_ctx_t* m, plr_t* p) {
    if (!p->routine[0]) {
        stand(p);
        return;
    }
    if (!plr_walk_to(p, side_x(p, 200), 686)) return;
    plr_fx_start(m, p, PLR_FX_JUMP_DUST);
    p->flags ^= PLR_FACING_LEFT;
    p->facing = (p->flags & PLR_FACING_LEFT) ? 192 : 64;
    p->routine[0] = 0;
}

}  // namespace

// Indexed by character number. plr_walk_pose and press_dash test the same numbers, so moving an
// entry means changing them too.
const plr_routine_t plr_special_routine_table[PLR_CHARACTERS] = {
    {start_0, step_bounce_a},        {start_byte1, step_net_walk},   {start_2, step_dash_shuttle},
    {start_3, step_bounce_b},        {start_byte2, step_dash_cross}, {start_5, step_look_5},
    {start_6, step_look_6},          {start_byte0, step_walk_out},   {start_byte2, step_four_way},
    {start_byte1, step_eight_steps}, {start_10, step_circle},        {start_3, step_bounce_b},
    {start_12, step_wander},         {start_byte0, step_walk_out},
};

void plr_special_begin(plr_t* p) {
    // The bit makes a repeated call set only the pose, so a running routine keeps its bytes and
    // the voice is called once.
    if (!(p->control & PLR_ROUTINE_STEERS)) {
        p->control |= PLR_ROUTINE_STEERS;
        std::memset(p->routine, 0, sizeof p->routine);
        plr_special_routine_table[p->character % PLR_CHARACTERS].start(p);
        plr_voice(p, kWinVoice);
    }
    plr_set_pose(p, kWinPose);
}

void plr_special_step(match_ctx_t* m, plr_t* p) { plr_special_routine_table[p->character % PLR_CHARACTERS].step(m, p); }

bool plr_walk_to(plr_t* p, int32_t x, int32_t y) {
    // Both points snap to the nearest multiple of 32, since eight facings seldom hit an exact
    // pixel: for x 200 a position from 176 to 207 counts as arrived.
    const auto cell = [](int32_t v) { return (v + 16) & 0xFFE0; };
    if (cell(p->x >> 14) == cell(x) && cell(p->y >> 14) == cell(y)) return true;
    p->facing = facing_to(p, x, y);
    steer(p);
    return false;
}

void plr_walk_pose(plr_t* p) {
    if (!(p->control & PLR_ROUTINE_STEERS)) {
        plr_set_pose(p, kWalkPose);
        return;
    }
    const uint8_t* r = p->routine;
    const bool to_start = (p->character == 8 && r[2]) || (p->character == 9 && r[1]) ||
                          (p->character == 13 && r[0]) || (p->character == 1 && r[1]);
    plr_set_pose(p, to_start ? kWalkPose : kRoutineWalkPose);
    if (p->character == 1 && r[1] && p->body.anim.time == 0) p->vx = 0;
    set_facing_flag(p);
}
