// Players: direction and throw tables, velocity, court bounds, catch test and resolution,
// throws, jump, gauge, demo recording and the statistics queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/mem.h"
#include "engine/spr_set.h"
#include "engine/stats.h"
#include "match/court.h"
#include "engine/match_setup.h"
#include "match_session.h"
#include "match/plr.h"
#include "match/plr_demo.h"
#include "match/plr_fx.h"
#include "netplay/svc.h"

namespace {

// Checks the conversions against each other in both directions. No direction, or an opposed pair
// such as 0x03, gives angle 0, which is also the angle of bit 0x01; the octant -1 is what tells
// the two apart.
TEST(PlrTables, DirectionBitsToAngleAndOctantAndBack) {
    struct row_t { uint8_t bits; uint8_t angle; int32_t octant; };
    const row_t rows[] = {{0x01, 0, 0},   {0x09, 32, 1},  {0x08, 64, 2},  {0x0A, 96, 3}, {0x02, 128, 4},
                          {0x06, 160, 5}, {0x04, 192, 6}, {0x05, 224, 7}, {0x00, 0, -1}, {0x03, 0, -1},
                          {0x0C, 0, -1},  {0x0F, 0, -1}};
    for (const row_t& r : rows) {
        EXPECT_EQ(plr_angle_from_bits(r.bits), r.angle) << int(r.bits);
        // The upper four bits are set on purpose: they must not disturb the direction lookup.
        EXPECT_EQ(plr_octant_from_bits(r.bits | 0xF0), r.octant) << int(r.bits);
        if (r.octant >= 0) {
            EXPECT_EQ(plr_bits_from_octant(r.octant), r.bits);
        }
    }
    EXPECT_EQ(plr_bits_from_octant(8), 0);
    // The 32-entry steering table: angle >> 3 lands in its octant's bits.
    const uint8_t expect[32] = {1, 9, 9, 9, 9, 8, 8, 8, 8, 10, 10, 10, 10, 2, 2, 2,
                                2, 6, 6, 6, 6, 4, 4, 4, 4, 5, 5, 5, 5, 1, 1, 1};
    // Octant k owns indexes 4k-3 to 4k, so its exact angle sits at the end of its group. Angle 64
    // is index 8 and angle 40 is index 5, and both give 0x08; indexes 29 to 31 wrap round to join
    // index 0.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plr_dir_bits_from_octant(i), expect[i]) << i;
}

TEST(PlrTables, ThrowAndSuperThrowDirectionsBySideAndInput) {
    const uint8_t bits[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    // Side 1 is side 0 mirrored, with bits 0x04 and 0x08 trading places: bits 5 give 16 on side 0,
    // and bits 9 give 256 - 16 = 240 on side 1.
    const uint8_t normal[2][9] = {{64, 32, 96, 64, 16, 112, 64, 48, 80}, {192, 224, 160, 192, 208, 176, 192, 240, 144}};
    // Each counter angle lies halfway between the normal throw and straight ahead. On side 0, 32
    // moves to 48 and 112 moves to 88, with 64 as the middle.
    const uint8_t counter[2][9] = {{64, 48, 80, 64, 40, 88, 64, 56, 72}, {192, 208, 176, 192, 200, 184, 192, 216, 168}};
    struct super_row_t { int32_t character; uint8_t dir[2][9]; };
    // A super throw has just two angles per side in these rows, picked by the input: character 0
    // on side 0 gives 4 or 124.
    const super_row_t supers[] = {
        {0, {{4, 4, 124, 124, 4, 124, 4, 4, 124}, {252, 252, 132, 252, 252, 132, 132, 252, 132}}},
        {1, {{32, 32, 96, 96, 32, 96, 32, 32, 96}, {224, 224, 160, 224, 224, 160, 160, 224, 160}}},
        {5, {{0, 0, 128, 128, 0, 128, 0, 0, 128}, {0, 0, 128, 0, 0, 128, 128, 0, 128}}},
        {12, {{62, 62, 66, 62, 62, 66, 62, 62, 66}, {194, 194, 190, 194, 194, 190, 194, 194, 190}}},
    };
    for (int side = 0; side < 2; ++side)
        for (int c = 0; c < 9; ++c) {
            EXPECT_EQ(plr_throw_direction(side, bits[c] | 0xF0), normal[side][c]) << side << " " << c;
            EXPECT_EQ(plr_counter_throw_direction(side, bits[c]), counter[side][c]) << side << " " << c;
            for (const super_row_t& s : supers)
                EXPECT_EQ(plr_super_throw_direction(s.character, side, bits[c]), s.dir[side][c]) << s.character;
        }
    // Contradictory direction bits give 0, not the straight-ahead 64 that no input gives.
    for (uint8_t other : {3, 7, 11, 12, 15}) EXPECT_EQ(plr_throw_direction(0, other), 0) << int(other);
}

// Compares the velocity with a wide reference computation for all 256 angles, at fixed speeds and
// at each speed in the character table, so an overflow at a single angle cannot hide.
TEST(PlrVelocity, AllAnglesAtEveryWalkAndSwingSpeedMatchA64BitComputation) {
    std::vector<int32_t> speeds = {64, 128, 192, 256};
    for (const plr_character_t& c : plr_characters) speeds.insert(speeds.end(), {c.walk_speed, c.swing_speed, c.routine_walk_speed});
    for (int32_t speed : speeds)
        for (int a = 0; a < 256; ++a) {
            const int64_t s = std::lround(4096.0 * std::sin(2.0 * M_PI * a / 256.0));
            const int64_t t = std::lround(-4096.0 * std::cos(2.0 * M_PI * a / 256.0));
            // The y value is negated after the shift, not before. A right shift rounds a negative
            // number down, so the other order could differ by one. Since the cosine is negated
            // too, angle 0 ends up as positive y.
            const int64_t ex = (int64_t{speed} * s * 78994) >> 16, ey = -((int64_t{speed} * t * 78994) >> 16);
            int32_t x = 0, y = 0;
            plr_velocity_from_angle(speed, static_cast<uint8_t>(a), &x, &y);
            ASSERT_EQ(x, ex) << speed << " " << a;
            ASSERT_EQ(y, ey) << speed << " " << a;
        }
    // Angle 64 at walk speed 24: 24 x 4096 x 78994 is far past 2^31.
    int32_t x = 0, y = 0;
    plr_velocity_from_angle(24, 64, &x, &y);
    // 24 x 4096 is 98304, or 1.5 times 65536, so the expected x is 1.5 x 78994 = 118491, although
    // the full product does not fit in 32 bits.
    EXPECT_EQ(x, int32_t((int64_t{24} * 4096 * 78994) >> 16));
    EXPECT_EQ(y, 0);
}

// Fixture for the tests that need real players, a disc and a court. Many of them set a player's
// fields by hand and call one step of the player code, so each must set the pose, flags and
// counters that step reads.
class Players : public mf2test::MatchSession {
protected:
    // Goes through m at each call, so no pointer is kept across a stop() and a new begin().
    plr_t& p0() { return m->players[0]; }
    plr_t& p1() { return m->players[1]; }
    // A disc flying at a player, thrown by the other side, catchable.
    void disc_at(const plr_t& p, int32_t state, uint16_t flags) {
        m->disc.state = state;
        m->disc.flags = static_cast<uint16_t>(flags | DISC_CATCHABLE);
        // The disc must belong to the other side, because the catch test refuses a player's own
        // disc outside a referee toss.
        m->disc.side = static_cast<uint8_t>(p.side ^ 1);
        m->disc.x = p.x, m->disc.y = p.y, m->disc.z = 0;
        m->disc.speed = 100;
    }
};

// Checks the limits of the area a player may stand in, then pushes the player out through each of
// the four walls. The x limits depend on the court's net distance, the character's reach and two
// player flags.
TEST_F(Players, CourtBoundsPerCharacterWithAndWithoutObstacles) {
    struct row_t { int32_t court, character, net; };
    const row_t rows[] = {{0, 0, 19}, {0, 7, 19}, {6, 8, 57}, {6, 12, 57}};
    for (const row_t& r : rows) {
        matchrun::options_t o = mf2test::on_court(r.court);
        o.chars[0] = o.chars[1] = r.character;
        begin(o);
        const court_t* c = court_get_current();
        const int32_t reach = plr_characters[r.character].reach;
        plr_bounds_t b0 = plr_court_bounds(&p0()), b1 = plr_court_bounds(&p1());
        // Side 0 plays on negative x, from the end wall to the net; side 1 has the same limits
        // mirrored. The reach is kept clear of the net.
        EXPECT_EQ(b0.x_lo, c->x_min + 57);
        EXPECT_EQ(b0.x_hi, -(r.net + reach)) << r.court << " " << r.character;
        EXPECT_EQ(b1.x_lo, r.net + reach);
        EXPECT_EQ(b1.x_hi, c->x_max - 57);
        EXPECT_EQ(b0.y_lo, c->y_near + 88);
        EXPECT_EQ(b0.y_hi, c->y_far - 56);
        p0().flags |= PLR_KNOCKED_DOWN;
        // A knocked-down player may slide 45 pixels beyond the court's x_min, 102 further than one
        // on their feet.
        EXPECT_EQ(plr_court_bounds(&p0()).x_lo, c->x_min - 45);
        p0().flags = (p0().flags & ~PLR_KNOCKED_DOWN) | PLR_HOLDING;
        b0 = plr_court_bounds(&p0());
        // Holding the disc narrows the x range by 19 at both ends.
        EXPECT_EQ(b0.x_lo, c->x_min + 57 + 19);
        EXPECT_EQ(b0.x_hi, -(r.net + reach) - 19);
        // Each wall: clamped, flag 0x10, the angle away from it and its id.
        p0().flags &= ~PLR_HOLDING;
        // The bounds are read again because the holding margin is gone and the walls below must
        // use the plain limits.
        b0 = plr_court_bounds(&p0());
        struct wall_t { int32_t x, y; int32_t cx, cy; uint8_t angle, id; };
        const int32_t mx = (b0.x_lo + b0.x_hi) / 2, my = (b0.y_lo + b0.y_hi) / 2;
        // Each point lies 30 pixels outside one bound and in the middle of the other axis, so
        // exactly one wall can answer. The angle points back into the court: 64 is towards larger
        // x, from the low x wall.
        const wall_t walls[] = {{b0.x_lo - 30, my, b0.x_lo, my, 64, 0},  {b0.x_hi + 30, my, b0.x_hi, my, 192, 1},
                                {mx, b0.y_lo - 30, mx, b0.y_lo, 0, 2},   {mx, b0.y_hi + 30, mx, b0.y_hi, 128, 3}};
        for (const wall_t& w : walls) {
            p0().x = w.x << 14, p0().y = w.y << 14;
            plr_clamp_to_court(m, &p0());
            EXPECT_EQ(p0().x >> 14, w.cx);
            EXPECT_EQ(p0().y >> 14, w.cy);
            EXPECT_TRUE(p0().flags & PLR_AT_WALL);
            EXPECT_EQ(p0().catch_direction, w.angle);
            EXPECT_EQ(p0().wall_id, w.id);
        }
        p0().x = mx << 14, p0().y = my << 14;
        plr_clamp_to_court(m, &p0());
        // The last wall left the flag set, so this shows that the clamp also clears it once the
        // player is back inside.
        EXPECT_FALSE(p0().flags & PLR_AT_WALL);
        matchrun::stop();
    }
}

// Checks the meaning of a loaded sequence flag, then that a box set number outside the loaded
// count means no catch boxes, not a read past the table.
TEST_F(Players, SequenceFlagsKeepTheirMeaningAndBoxSetIndexPastTheCountNeverCatches) {
    begin();
    const spr_seq_set_t& set = spr_seq_sets[PLR_BODY_SEQ_SLOT];
    ASSERT_GT(set.box_set_count, 0);
    // Frame kind 1 files carry attachments: the loader's marker is not the player's "feet fixed" bit.
    const spr_seq_t* stand = spr_seq_get(PLR_BODY_SEQ_SLOT, plr_sequence_for(&p0(), 0, 0, 2));
    ASSERT_NE(stand, nullptr);
    EXPECT_FALSE(stand->flags & SPR_SEQ_FEET_FIXED);
    EXPECT_NE(plr_catch_boxes(&p1()), nullptr);
    disc_at(p1(), 2, 0);
    plr_check_catch(&p1(), &m->disc);
    // The normal catch must work first, otherwise the zeros below would prove nothing about the
    // box set.
    EXPECT_NE(p1().catch_kind, 0);
    // The cast edits the loaded sequence itself, which is shared data, so its box set number is
    // put back at the end. Player 1's body uses the slot after player 0's.
    auto* seq = const_cast<spr_seq_t*>(spr_seq_get(PLR_BODY_SEQ_SLOT + 1, plr_current_sequence(&p1())));
    const uint8_t saved = seq->box_set;
    // The count itself is the first number past the end, and 255 is the largest the byte can hold.
    for (uint32_t index : {uint32_t(set.box_set_count), 255u}) {
        seq->box_set = static_cast<uint8_t>(index);
        EXPECT_EQ(plr_catch_boxes(&p1()), nullptr);
        plr_check_catch(&p1(), &m->disc);
        // catch_kind was non-zero before the loop, so the test also shows that a failed check
        // clears the old value.
        EXPECT_EQ(p1().catch_kind, 0) << index;
    }
    seq->box_set = saved;
}

// Each case starts from a disc lying right on the player and changes one condition, so the result
// can be put down to that condition alone.
TEST_F(Players, CatchTestEdgeCases) {
    begin();
    // Thrown by the same side: only a referee toss (state 15) is caught.
    disc_at(p1(), 2, 0);
    m->disc.side = 1;
    plr_check_catch(&p1(), &m->disc);
    EXPECT_EQ(p1().catch_kind, 0);
    // Only the state changes here. The side still matches the player, and the referee toss is
    // caught all the same.
    m->disc.state = 15;
    plr_check_catch(&p1(), &m->disc);
    EXPECT_NE(p1().catch_kind, 0);
    // Not catchable, or the player's super throw runs.
    disc_at(p1(), 2, 0);
    m->disc.flags &= ~DISC_CATCHABLE;
    plr_check_catch(&p1(), &m->disc);
    EXPECT_EQ(p1().catch_kind, 0);
    disc_at(p1(), 2, 0);
    p1().flags |= PLR_SUPER_RUNNING;
    plr_check_catch(&p1(), &m->disc);
    EXPECT_EQ(p1().catch_kind, 0);
    // Cleared again, since it would block the catches in the cases that follow.
    p1().flags &= ~PLR_SUPER_RUNNING;
    // Far away: no box overlaps.
    disc_at(p1(), 2, 0);
    m->disc.x = p1().x - (600 << 14);
    plr_check_catch(&p1(), &m->disc);
    EXPECT_EQ(p1().catch_kind, 0);
    // In the air: kind 4 only when the disc's height is in reach.
    disc_at(p1(), 2, 0);
    p1().flags |= PLR_IN_AIR;
    p1().z = 40 << 14;
    // Player and disc are both at height 40. The next case lifts only the disc to 200, and kind 4
    // must drop back to 0.
    m->disc.z = 40 << 14;
    plr_check_catch(&p1(), &m->disc);
    EXPECT_EQ(p1().catch_kind, 4);
    m->disc.z = 200 << 14;
    plr_check_catch(&p1(), &m->disc);
    EXPECT_EQ(p1().catch_kind, 0);
}

// Runs the catch resolution on hand-made situations, and checks where the disc goes, which pose
// the player takes and whose disc it is afterwards. The rows share one match, so the loop rebuilds
// the player fields each row depends on.
TEST_F(Players, CatchResolutionTable) {
    struct row_t {
        const char* name;
        int32_t kind, pose, disc_state;
        uint16_t disc_flags;
        uint32_t player_flags;
        int16_t hold_ticks;
        int32_t random_low_bit;
        bool ring_held;
        int32_t result, pose_after;
        uint32_t flags_set;
        int32_t counter;          // the match counter raised, -1 none
        int32_t disc_side;        // 1 = the catcher's side
    };
    // The columns after the name run from the catch kind to the disc's side afterwards. For the
    // swings, hold_ticks 1 is good timing and 0 is late: the block swing gives disc state 11 with
    // counter 21 raised, or state 10 with no counter.
    const row_t rows[] = {
        {"plain catch of a straight throw", 1, 0, 2, 0, 0, 0, 0, false, 1, 1024, PLR_HOLDING, -1, 1},
        {"plain catch of a strong throw", 1, 0, 2, 0x2, 0, 0, 0, false, 1, 1025, PLR_HOLDING, -1, 1},
        {"the referee toss", 1, 0, 15, 0, 0, 0, 0, false, 1, 1025, PLR_HOLDING, -1, 1},
        {"a lob caught on the spot", 1, 0, 16, 0x4, 0, 0, 0, false, 1, 1029, PLR_HOLDING | PLR_PUSHED, -1, 1},
        {"a super lob held on the move", 1, 0, 20, 0, 0, 0, 0, false, 1, 1027, PLR_HOLDING | PLR_PUSHED, -1, 1},
        {"toss swing, good timing", 1, 768, 2, 0, PLR_SWINGING, 1, 0, false, 8, 768, PLR_STOP, 20, 0},
        {"toss swing, late", 1, 768, 2, 0, PLR_SWINGING, 0, 0, false, 6, 768, 0, -1, 0},
        {"block swing, good timing", 1, 769, 2, 0, PLR_SWINGING, 1, 0, false, 11, 769, PLR_STOP, 21, 1},
        {"block swing, late", 1, 769, 2, 0, PLR_SWINGING, 0, 0, false, 10, 769, 0, -1, 1},
        {"hit swing, good timing", 1, 770, 2, 0, PLR_SWINGING, 1, 0, false, 12, 770, PLR_STOP, 22, 1},
        {"front catch while dashing", 2, 512, 2, 0, 0, 0, 0, false, 6, 512, 0, -1, 0},
        {"front catch, odd random", 2, 0, 2, 0, 0, 0, 1, true, 1, 1026, PLR_HOLDING, -1, 1},
        {"front catch, direction held: deflection", 2, 0, 2, 0, 0, 0, 0, true, 7, 1536, PLR_DEFLECTING, 13, 0},
        {"front catch, direction changed", 2, 0, 2, 0, 0, 0, 0, false, 1, 1026, PLR_HOLDING, -1, 1},
        {"caught in the air", 4, 1792, 2, 0, PLR_IN_AIR, 0, 0, false, 1, 1792, PLR_HOLDING, -1, 1},
    };
    begin();
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        plr_t& p = p1();
        disc_at(p, r.disc_state, r.disc_flags);
        p.pose = p.pose_prev = r.pose;
        // Assigned and not merged, so the holding, pushed or deflecting flags of the previous row
        // are gone.
        p.flags = PLR_ACTIVE | PLR_FACING_LEFT | r.player_flags;
        p.hold_ticks = r.hold_ticks;
        // Setting this field is not enough, because the resolver draws again. The loop below
        // therefore leaves the match random state one draw before a value with the wanted low bit.
        p.random = static_cast<uint16_t>(r.random_low_bit);
        p.input = r.ring_held ? 0x08 : 0x00;
        // Fills the whole direction history with octant 2, the octant of input 0x08, so the
        // direction counts as held; -1 stands for no direction.
        std::memset(p.ring, r.ring_held ? 2 : -1, sizeof p.ring);
        p.catch_kind = r.kind;
        p.vx = p.vy = 0;
        // The random value is redrawn from the match random state, whose low bit decides the
        // deflection test: pick a state that gives the row's bit.
        rnd_lfsr_t probe = m->random;
        while ((rnd_lfsr_next(&probe) & 1) != r.random_low_bit) m->random = probe;
        // Counters keep growing across the rows of this match, so the test compares with the value
        // just before the call.
        const uint16_t counters_before = r.counter >= 0 ? m->counters[1][r.counter] : 0;
        plr_resolve_catch(m, &p);
        EXPECT_EQ(m->disc.state, r.result);
        EXPECT_EQ(p.pose, r.pose_after);
        // Only the listed bits are compared; a row with 0 here asks nothing of the flags.
        EXPECT_EQ(p.flags & r.flags_set, r.flags_set);
        // The catch must be used up, so that it is not resolved a second time.
        EXPECT_EQ(p.catch_kind, 0);
        EXPECT_EQ(m->disc.side, r.disc_side ? 1 : 0);
        if (r.counter >= 0) {
            EXPECT_EQ(m->counters[1][r.counter], counters_before + 1);
        }
    }
}

// The curve comes from how the last directions turn. One octant up gives 1 and one down gives -1,
// with 7 to 0 counting as up; a bigger jump or a gap gives 0.
TEST_F(Players, CurveSignFromTheDirectionRing) {
    begin();
    plr_t& p = p0();
    struct row_t { int8_t newest[4]; bool confirm; int32_t curve; };
    // With confirm set, two steps the same way are needed: 1, 2, 3 curves, while 1, 1, 2 has one
    // step only and 3, 2, 3 turns back on itself.
    const row_t rows[] = {
        {{2, 1, 1, 1}, false, 1},   {{1, 2, 2, 2}, false, -1},  {{0, 7, 7, 7}, false, 1},
        {{3, 3, 3, 3}, false, 0},   {{4, 1, 1, 1}, false, 0},   {{2, -1, 1, 1}, false, 0},
        {{3, 2, 1, 1}, true, 1},    {{2, 1, 1, 1}, true, 0},    {{3, 2, 3, 3}, true, 0},
    };
    for (const row_t& r : rows) {
        std::memset(p.ring, -1, sizeof p.ring);
        p.ring_index = 3;
        // Written from the oldest to the newest, so newest[0] ends up as the latest entry in the
        // ring.
        for (int i = 3; i >= 0; --i) plr_ring_write(&p, r.newest[i]);
        EXPECT_EQ(plr_ring_curve(&p, r.confirm), r.curve)
            << int(r.newest[0]) << int(r.newest[1]) << int(r.newest[2]) << int(r.newest[3]) << r.confirm;
    }
}

// Follows one player through the timed release, the hold handicap, the super throw and the streak
// of quick counters. The flags are set anew before each part, because a decided throw leaves
// PLR_THROWING behind.
TEST_F(Players, ThrowsSuperThrowAndQuickCounterStreak) {
    begin();
    plr_t& p = p0();
    // A held disc goes by itself after 64 ticks.
    p.flags = PLR_ACTIVE | PLR_HOLDING;
    p.pose = 1025;
    p.pressed = 0;
    m->disc.flags = 0;
    // From 62 the first call must still hold and the second must let go, which pins the limit to
    // one exact tick.
    p.hold_ticks = 62;
    plr_throw_decide(m, &p);
    EXPECT_FALSE(p.flags & PLR_THROWING);
    plr_throw_decide(m, &p);
    EXPECT_TRUE(p.flags & PLR_THROWING);
    EXPECT_EQ(p.throw_state, 2);
    // A human side trailing by 10 loses 10 hold ticks before the clamp.
    m->points[1] = 10;
    p.flags = PLR_ACTIVE | PLR_HOLDING, p.pose = 1025, p.hold_ticks = 30, p.hold_average = 24, p.throw_bonus = 0;
    p.pressed = PLR_BUTTON_THROW;
    plr_throw_decide(m, &p);
    // The average of 24 and 30 is 27, and shifted right by 3 it takes off 3. With the 10 for
    // trailing, 30 becomes 17.
    EXPECT_EQ(p.hold_ticks, 30 - ((24 + 30) / 2 >> 3) - 10);
    // Level scores again, so the handicap does not change the hold times in the streak below.
    m->points[1] = 0;
    // The super throw: state 40 + character, the gauge spent.
    p.flags = PLR_ACTIVE | PLR_HOLDING | PLR_THROWING | PLR_SUPER_READY;
    p.both_buttons = 1;
    p.gauge = 256;
    plr_super_throw_check(m, &p);
    EXPECT_EQ(p.throw_state, 40 + p.character);
    EXPECT_EQ(p.pose, 1290);
    EXPECT_EQ(p.gauge, 0);
    EXPECT_TRUE(p.flags & PLR_SUPER_RUNNING);
    // Quick counters: the streak counts up, counter 30 follows it; a slow throw resets it.
    for (uint16_t streak = 1; streak <= 5; ++streak) {
        // No hold time at all makes the throw quick, and the flags are rebuilt so that
        // PLR_QUICK_COUNTER must be set anew each time round.
        p.flags = PLR_ACTIVE | PLR_HOLDING, p.pose = 1025, p.hold_ticks = 0, p.throw_bonus = 0;
        p.pressed = PLR_BUTTON_THROW;
        m->disc.flags = 0x4;
        plr_throw_decide(m, &p);
        EXPECT_TRUE(p.flags & PLR_QUICK_COUNTER);
        EXPECT_EQ(m->side_counts[0].quick_streak, streak);
        EXPECT_EQ(m->counters[0][30], streak);
    }
    p.flags = PLR_ACTIVE | PLR_HOLDING, p.pose = 1025, p.hold_ticks = 40, p.pressed = PLR_BUTTON_THROW;
    plr_throw_decide(m, &p);
    EXPECT_EQ(m->side_counts[0].quick_streak, 0);
    // The slow throw resets the running streak but leaves the match counter at the 5 it had
    // reached.
    EXPECT_EQ(m->counters[0][30], 5);
}

// Follows a power toss from the button press to the moment the disc leaves the toss state. Freeze
// and slow motion are separate flags with different lifetimes: the first ends with the pose, the
// second goes on with the disc.
TEST_F(Players, PowerTossFreezesTheActionOnlyWhileItsPoseLasts) {
    matchrun::options_t o;
    o.rally = true;
    begin(o);
    plr_t& p = p0();
    disc_t& d = m->disc;
    // A disc lying in play beside the player, who has a full gauge.
    disc_set_position(&d, (p.x >> 14) + 100, p.y >> 14);
    disc_state_enter(m, &d, DISC_ST_REST);
    m->rally |= RALLY_IN_FLIGHT;
    p.flags |= PLR_SUPER;
    p.gauge = 256;
    step(PLR_BUTTON_THROW | PLR_BUTTON_LOB);
    ASSERT_EQ(p.pose, 10);
    EXPECT_EQ(p.gauge, 0);
    int32_t ticks = 0;
    // The limit of 200 turns a pose that never ends into a failed assertion below, not an endless
    // loop.
    while (p.pose == 10 && ticks < 200) {
        EXPECT_TRUE(m->flags & MATCH_ACTION_FROZEN) << ticks;
        EXPECT_EQ(d.state, DISC_ST_REST) << ticks;
        step();
        ++ticks;
    }
    ASSERT_NE(p.pose, 10);
    // The toss is over: the action runs again while the tossed disc keeps the slow motion.
    EXPECT_FALSE(p.flags & PLR_SUPER_RUNNING);
    EXPECT_FALSE(m->flags & MATCH_ACTION_FROZEN);
    EXPECT_TRUE(m->flags & MATCH_SLOW_MOTION);
    ASSERT_EQ(d.state, DISC_ST_TOSS_DEF);
    const int32_t z = d.z;
    step();
    // A frozen disc would keep its height, so the rise proves that the action is running again.
    EXPECT_GT(d.z, z);
    // The player can catch it again.
    for (int i = 0; i < 300 && d.state == DISC_ST_TOSS_DEF; ++i) step();
    EXPECT_NE(d.state, DISC_ST_TOSS_DEF);
}

// The dash flags may outlast a catch only if the new pose is still a dash pose, because there the
// animation's end clears them. A catch that leads elsewhere has to clear them itself.
TEST_F(Players, ACatchThatEndsADashOutsideTheDashPosesEndsTheDash) {
    begin();
    plr_t& p = p0();
    // Dashing into a spin throw: the pushed hold takes the disc, in pose 1028.
    plr_set_pose(&p, 512);
    p.flags |= PLR_DASHING | PLR_DASH_START;
    disc_at(p, DISC_ST_SPIN, 0x4);
    p.catch_kind = 1;
    plr_resolve_catch(m, &p);
    EXPECT_EQ(p.pose, 1028);
    EXPECT_EQ(p.flags & (PLR_DASHING | PLR_DASH_START), 0u);
    // A dash catch that stays in the dash poses keeps its dash, which ends with its animation.
    plr_set_pose(&p, 512);
    // Drops the holding and pushed flags of the first catch, so the second one starts as an
    // empty-handed dash.
    p.flags = PLR_ACTIVE | PLR_DASHING;
    disc_at(p, DISC_ST_THROW, 0);
    p.catch_kind = 1;
    plr_resolve_catch(m, &p);
    EXPECT_EQ(p.pose, 514);
    EXPECT_TRUE(p.flags & PLR_DASHING);
}

TEST_F(Players, DashStartMirrorsADiagonalOffTheBoundsItWouldCross) {
    // Where the player stands: 'm' mid-court, 'l'/'h' 2 pixels inside the low/high bound, '-' at
    // the middle of that axis.
    struct row_t { int32_t court; char at_x, at_y; uint8_t bits; uint8_t facing; };
    // Each expected angle follows from the walls near the player. At the high y bound, 32 becomes
    // 128 - 32 = 96; at the low x bound, 224 becomes 256 - 224 = 32. In a corner both apply: 160
    // turns to 96 and then to 32. Straight dashes and diagonals leading away from the wall stay as
    // they are, and so does the row on court 12.
    const row_t rows[] = {
        {0, 'm', 'm', 0x09, 32},  {0, 'm', 'h', 0x09, 96},  {0, 'm', 'l', 0x06, 224}, {0, 'l', 'm', 0x05, 32},
        {0, 'h', 'm', 0x0A, 160}, {0, 'l', 'l', 0x06, 32},  {0, 'h', 'h', 0x09, 160}, {0, 'h', 'm', 0x08, 64},
        {0, 'm', 'h', 0x01, 0},   {0, 'm', 'l', 0x09, 32},  {12, 'm', 'h', 0x09, 32},
    };
    for (const row_t& r : rows) {
        begin(mf2test::on_court(r.court));
        plr_t& p = p0();
        p.control = 0;
        const plr_bounds_t b = plr_court_bounds(&p);
        auto place = [](char at, int32_t lo, int32_t hi) {
            // Two pixels inside the bound is near enough for the dash to cross it, yet the player
            // is not touching the wall.
            return at == 'l' ? lo + 2 : at == 'h' ? hi - 2 : (lo + hi) / 2;
        };
        p.x = place(r.at_x, b.x_lo, b.x_hi) << 14;
        p.y = place(r.at_y, b.y_lo, b.y_hi) << 14;
        const int32_t x = p.x, y = p.y;
        p.input = r.bits;
        p.pose = p.pose_prev = 512;
        // With both dash flags clear, the state call below is the first tick of the dash, where
        // the facing is chosen.
        p.flags &= ~(PLR_DASH_START | PLR_DASHING | PLR_HOLDING);
        plr_state_run(m, &p);
        const std::string where = std::to_string(r.court) + " " + r.at_x + r.at_y + " " + std::to_string(r.bits);
        EXPECT_EQ(p.facing, r.facing) << where;
        // The first tick sets the facing and speed only; the player has not moved yet.
        EXPECT_EQ(p.x, x) << where;
        EXPECT_EQ(p.y, y) << where;
        // The dash runs along the mirrored facing.
        int32_t vx = 0, vy = 0;
        plr_velocity_from_angle(plr_characters[p.character].swing_speed, r.facing, &vx, &vy);
        // The first tick already takes an eighth off the swing speed.
        EXPECT_EQ(p.vx, vx - (vx >> 3)) << where;
        EXPECT_EQ(p.vy, vy - (vy >> 3)) << where;
        matchrun::stop();
    }
}

// Walks the knock-down through its phases: the wall hit that starts it, the slide, the jolts at an
// end wall, the rebound and standing up. PLR_PUSHED separates the slide from the jolts, and ticks2
// counts through the latter.
TEST_F(Players, KnockedDownBouncesOffSideWallsThenJoltsAndReboundsAtTheEndWall) {
    begin();
    plr_t& p = p0();
    p.control = 0;
    // The wall rebound of a pushed catch: the push ends, the knock-down starts.
    p.pose = p.pose_prev = 1027;
    p.flags = PLR_ACTIVE | PLR_HOLDING | PLR_PUSHED | PLR_AT_WALL;
    p.wall_id = 0;
    p.push_speed = 200;
    plr_state_run(m, &p);
    EXPECT_EQ(p.pose, 1538);
    // Comparing all three bits at once shows that the knock-down began and that both the hold and
    // the push ended.
    EXPECT_EQ(p.flags & (PLR_KNOCKED_DOWN | PLR_HOLDING | PLR_PUSHED), PLR_KNOCKED_DOWN);
    EXPECT_EQ(m->disc.state, 17);

    // Not yet pushed: the far and near walls turn the y motion, an end wall stops it and pushes.
    struct wall_row_t { bool at_wall; uint8_t wall_id; int32_t vy, vy_after; bool pushed; };
    // Walls 2 and 3 are the y bounds, 0 and 1 the x bounds. The first row has a wall number but no
    // PLR_AT_WALL, so an old number must have no effect.
    const wall_row_t walls[] = {{false, 2, 5000, 5000, false}, {true, 2, -5000, 5000, false},
                                {true, 3, 5000, -5000, false}, {true, 0, 5000, 0, true},
                                {true, 1, -5000, 0, true}};
    for (const wall_row_t& w : walls) {
        p.pose = p.pose_prev = 1538;
        p.flags = PLR_ACTIVE | PLR_KNOCKED_DOWN | PLR_FACING_LEFT | (w.at_wall ? PLR_AT_WALL : 0u);
        p.wall_id = w.wall_id;
        p.vx = -30000, p.vy = w.vy;
        // A value no phase would leave by chance: it stays at 77 unless the push starts and resets
        // the count.
        p.ticks2 = 77;
        plr_state_run(m, &p);
        EXPECT_EQ(p.vy, w.vy_after) << int(w.wall_id) << w.at_wall;
        EXPECT_EQ(p.vx, -30000);
        EXPECT_EQ((p.flags & PLR_PUSHED) != 0, w.pushed);
        EXPECT_EQ(p.ticks2, w.pushed ? 0 : 77);
        EXPECT_FALSE(p.flags & PLR_FACING_LEFT);  // faces the opponent
        EXPECT_EQ(p.pose, 1538);
    }

    // Pushed: three 8-tick jolts, the rebound on the fourth tick, then damping; the body stays turned.
    struct bounce_row_t { int32_t vx; uint8_t hit_stop; bool turned; };
    // After the turn, each tick takes off an eighth: 40000 - 5000 = 35000, then 35000 - 4375 =
    // 30625.
    const bounce_row_t bounces[] = {{-40000, 8, false}, {-40000, 8, false}, {-40000, 8, false},
                                    {40000, 0, true},   {35000, 0, true},   {30625, 0, true}};
    p.flags = PLR_ACTIVE | PLR_KNOCKED_DOWN | PLR_PUSHED;
    p.ticks2 = 0;
    p.vx = -40000, p.vy = 0;
    for (size_t i = 0; i < std::size(bounces); ++i) {
        // Cleared before each tick, so an 8 can only come from a new jolt.
        m->hit_stop = 0;
        plr_state_run(m, &p);
        EXPECT_EQ(p.vx, bounces[i].vx) << i;
        EXPECT_EQ(m->hit_stop, bounces[i].hit_stop) << i;
        EXPECT_EQ((p.flags & PLR_FACING_LEFT) != 0, bounces[i].turned) << i;
    }
    // The count stops at 255 instead of wrapping into the jolts again.
    p.ticks2 = 255;
    m->hit_stop = 0;
    plr_state_run(m, &p);
    EXPECT_EQ(p.ticks2, 255);
    EXPECT_EQ(m->hit_stop, 0);
    // The animation's end stands the player up.
    p.flags |= PLR_ANIM_DONE;
    plr_state_run(m, &p);
    EXPECT_EQ(p.pose, 0);
    EXPECT_FALSE(p.flags & (PLR_KNOCKED_DOWN | PLR_PUSHED | PLR_HOLDING));

    // Not yet pushed, the animation holds while a wall is touched and runs otherwise.
    struct anim_row_t { uint32_t flags; bool runs; };
    const anim_row_t anims[] = {{PLR_KNOCKED_DOWN | PLR_AT_WALL, false},
                                {PLR_KNOCKED_DOWN, true},
                                {PLR_KNOCKED_DOWN | PLR_AT_WALL | PLR_PUSHED, true}};
    for (const anim_row_t& a : anims) {
        p.pose = 1538;
        p.pose_prev = 0;
        p.flags = PLR_ACTIVE | a.flags;
        // pose_prev differs from the pose, so this first update restarts the animation; only the
        // second one shows whether time goes on.
        plr_anim_update(&p);  // the new pose restarts the animation
        const int32_t time = p.body.anim.time;
        plr_anim_update(&p);
        EXPECT_EQ(p.body.anim.time != time, a.runs) << a.flags;
    }
}

// The deflection pose picks its frame from pose_ticks, not from the usual animation clock, so
// raising that count by working the pad also shortens the pose.
TEST_F(Players, DeflectionFramesFollowThePoseTicksAndWorkingThePadShortensThem) {
    begin();
    plr_t& p = p0();
    // {character, sub-pose, pose ticks of the state tick, frame}: frames 0..3 loop up to the
    // character's limit, then one frame per tick from 4.
    struct row_t { int32_t character, sub, ticks, frame; };
    // The limit depends on both character and sub-pose. Character 0 leaves the loop at tick 12 in
    // sub-pose 0 and at 36 in sub-pose 1; at tick 13 it is on frame 5.
    const row_t rows[] = {{0, 0, 0, 0},   {0, 0, 5, 1},   {0, 0, 11, 3},  {0, 0, 12, 4}, {0, 0, 13, 5},
                          {0, 1, 35, 3},  {0, 1, 36, 4},  {13, 0, 15, 3}, {13, 0, 16, 4}, {13, 1, 40, 4},
                          {8, 1, 65, 1},  {8, 1, 66, 4},  {3, 1, 54, 4},  {7, 1, 30, 4}};
    for (const row_t& r : rows) {
        p.character = r.character;
        p.pose = p.pose_prev = 1536 + r.sub;
        p.flags = PLR_ACTIVE | PLR_DEFLECTING;
        p.pose_ticks = static_cast<uint8_t>(r.ticks + 1);  // the state tick has counted itself
        // The sequence lookup can give a negative number, which is raised to 0 before it is
        // narrowed to a byte.
        p.body.anim.seq_index = static_cast<uint8_t>(std::max(plr_current_sequence(&p), 0));
        const spr_seq_t* seq = spr_seq_get(PLR_BODY_SEQ_SLOT, p.body.anim.seq_index);
        ASSERT_NE(seq, nullptr);
        plr_anim_update(&p);
        // The frame number is held at the sequence's last frame, as some characters have too few
        // frames for the value in the row.
        EXPECT_EQ(p.body.anim.frame, std::min(r.frame, seq->frame_count - 1)) << r.character << " " << r.ticks;
        // Past the limit (frames from 4 on) a frame beyond the last ends the pose.
        const bool ended = r.frame >= 4 && r.frame >= seq->frame_count;
        EXPECT_EQ((p.flags & PLR_ANIM_DONE) != 0, ended) << r.character << " " << r.ticks;
    }
    // The pose ends once past the last frame, not before.
    p.character = 0;
    p.pose = p.pose_prev = 1536;
    p.body.anim.seq_index = static_cast<uint8_t>(std::max(plr_current_sequence(&p), 0));
    const int32_t frames = spr_seq_get(PLR_BODY_SEQ_SLOT, p.body.anim.seq_index)->frame_count;
    for (int32_t extra : {0, 1}) {
        // The frame is 4 plus the ticks past 12. With 8 frames, tick 15 gives frame 7, the last
        // one, and the extra tick gives 8, which ends the pose.
        p.pose_ticks = static_cast<uint8_t>(12 + frames - 5 + extra + 1);
        plr_anim_update(&p);
        EXPECT_EQ((p.flags & PLR_ANIM_DONE) != 0, extra == 1) << frames;
        EXPECT_EQ(p.body.anim.frame, frames - 1);
    }

    // Each change of the input bits adds two ticks to the pose's count.
    struct mash_row_t { uint8_t before; uint8_t held[4]; int32_t ticks; };
    // Four ticks count 4 by themselves. Four changes add 8 to make 12, and a single press held
    // from the first tick adds 2 to make 6.
    const mash_row_t mashes[] = {{0x01, {0x01, 0x01, 0x01, 0x01}, 4},
                                 {0x00, {0x01, 0x00, 0x01, 0x00}, 12},
                                 {0x00, {0x10, 0x10, 0x10, 0x10}, 6}};
    game->side_control[0] = GAME_SIDE_HUMAN;
    for (const mash_row_t& r : mashes) {
        p.control = 0;
        p.pose = p.pose_prev = 1536;
        p.flags = PLR_ACTIVE | PLR_DEFLECTING;
        p.pose_ticks = 0;
        // Both fields take the starting input, so the first tick counts as a change only if the
        // pad differs from it.
        p.input = p.input_prev = r.before;
        for (uint8_t held : r.held) {
            game->pads[0].held = held;
            game->pads[0].pressed = 0;
            plr_tick(m, &p, 1, 0);
        }
        EXPECT_EQ(p.pose, 1536);
        EXPECT_EQ(p.pose_ticks, r.ticks) << int(r.before);
    }
}

// Checks how many puffs start, where they fly, how they slow down and how many random draws they
// use. The draw count matters because the dust shares the match random state with game decisions
// such as deflections.
TEST_F(Players, JumpAndLandingDustSpreadAndSlowDown) {
    begin();
    plr_t& p = p0();
    // Frees the first keep_free effect sprites and marks the rest as taken, so new puffs can only
    // land at the start of the block, where the loops below look for them.
    auto free_block = [&](int32_t keep_free) {
        for (int32_t i = 0; i < MATCH_EFFECT_SPRITES; ++i) {
            if (i < keep_free) spr_free(&m->block[i]);
            else m->block[i].flags |= SPR_IN_USE;
        }
    };
    auto in_use = [&] {
        int32_t n = 0;
        for (int32_t i = 0; i < MATCH_EFFECT_SPRITES; ++i) n += (m->block[i].flags & SPR_IN_USE) ? 1 : 0;
        return n;
    };
    // {effect, random state, free sprites, puffs, speed in pixels, slowing per tick}
    struct row_t { int32_t kind; uint16_t random; int32_t free, puffs; double speed, slow; };
    const row_t rows[] = {
        {PLR_FX_JUMP_DUST, 0x1234, MATCH_EFFECT_SPRITES, 8, 2.0, 0.875},
        {PLR_FX_JUMP_DUST, 0xBEEF, 3, 3, 2.0, 0.875},
        {PLR_FX_LANDING_DUST, 0x1234, MATCH_EFFECT_SPRITES, 5, 3.0, 0.75},
        {PLR_FX_LANDING_DUST, 0x1235, MATCH_EFFECT_SPRITES, 5, 3.0, 0.75},
        {PLR_FX_LANDING_DUST, 0x0001, 2, 2, 3.0, 0.75},
    };
    for (const row_t& r : rows) {
        free_block(r.free);
        const int32_t used = MATCH_EFFECT_SPRITES - r.free;
        m->random = r.random;
        // A second copy of the generator runs alongside, to predict each draw the effect makes.
        rnd_lfsr_t expect = r.random;
        plr_fx_start(m, &p, r.kind);
        // This has to stop the test on failure, because the loop below reads exactly that many
        // sprites.
        ASSERT_EQ(in_use() - used, r.puffs) << r.kind << " " << r.free;
        for (int32_t i = 0; i < r.puffs; ++i) {
            sprite_t& s = m->block[i];
            // The puff's velocity is kept in the sprite's owner words with 16 fraction bits.
            const double vx = s.owner_word[0] / 65536.0, vy = s.owner_word[1] / 65536.0;
            EXPECT_NEAR(std::hypot(vx, vy), r.speed, 0.01) << i;
            if (r.kind == PLR_FX_JUMP_DUST) {
                // Each puff's direction is the next draw of the match random state.
                const double a = (rnd_lfsr_next(&expect) >> 8) * 2.0 * M_PI / 256.0;
                EXPECT_NEAR(vx, r.speed * std::sin(a), 0.01) << i;
                EXPECT_NEAR(vy, -r.speed * std::cos(a), 0.01) << i;  // angle 0 (the far wall) is up the screen
            }
            // Read before the update, since the sprite moves by its old velocity and is slowed in
            // the same call.
            const int32_t wx = s.owner_word[0], wy = s.owner_word[1];
            const float x = s.x, y = s.y;
            spr_update(&s, 1, 0);
            EXPECT_FLOAT_EQ(s.x, x + static_cast<float>(vx));
            EXPECT_FLOAT_EQ(s.y, y + static_cast<float>(vy));
            EXPECT_NEAR(s.owner_word[0], wx * r.slow, 1.0) << i;
            EXPECT_NEAR(s.owner_word[1], wy * r.slow, 1.0) << i;
        }
        // One draw for the landing's fan; one per puff for a whole jump ring.
        if (r.kind == PLR_FX_LANDING_DUST) rnd_lfsr_next(&expect);
        // A jump ring cut short by a lack of sprites is left out, so its number of draws is not
        // laid down here.
        if (r.kind == PLR_FX_LANDING_DUST || r.puffs == PLR_JUMP_DUST_PUFFS) {
            EXPECT_EQ(m->random, expect) << r.kind << " " << r.random;
        }
    }
    // The landing's random bit picks one of two fans.
    uint16_t states[2] = {0, 0};
    // 0 marks a bit value with no state found yet, which is why the search starts at 1.
    for (uint16_t v = 1; v < 64 && (!states[0] || !states[1]); ++v) {
        rnd_lfsr_t t = v;
        states[rnd_lfsr_next(&t) & 1] = v;
    }
    int32_t fan[2][PLR_LANDING_DUST_PUFFS][2];
    for (int32_t bit = 0; bit < 2; ++bit) {
        free_block(MATCH_EFFECT_SPRITES);
        m->random = states[bit];
        plr_fx_start(m, &p, PLR_FX_LANDING_DUST);
        for (int32_t i = 0; i < PLR_LANDING_DUST_PUFFS; ++i)
            fan[bit][i][0] = m->block[i].owner_word[0], fan[bit][i][1] = m->block[i].owner_word[1];
    }
    EXPECT_NE(std::memcmp(fan[0], fan[1], sizeof fan[0]), 0);
}

// On the lesson court a set won on time shows pose 4 and a finished point shows pose 2; when both
// flags are set, the win goes first. Another court keeps the standing pose for the same flag.
TEST_F(Players, LessonCourtEndsShowTheWinOrThePointOverPose) {
    // {court, match flags, pose after two standing ticks, win voice latched}
    struct row_t { int32_t court; uint16_t flags; int32_t pose; bool won; };
    const row_t rows[] = {{14, MATCH_SET_BY_TIME, 4, true},
                          {14, MATCH_POINT_OVER, 2, false},
                          {14, MATCH_SET_BY_TIME | MATCH_POINT_OVER, 4, true},
                          {14, 0, 0, false},
                          {0, MATCH_SET_BY_TIME, 0, false}};
    for (const row_t& r : rows) {
        begin(mf2test::on_court(r.court));
        plr_t& p = p0();
        p.control = 0;
        p.pose = p.pose_prev = 0;
        p.flags = PLR_ACTIVE;
        m->rally = 0;
        m->flags = r.flags;
        plr_state_run(m, &p);
        // The first call may start the voice. An unchanged handle after the second call shows that
        // it was not started again.
        const snd_instance_t voice = p.voice;
        plr_state_run(m, &p);
        EXPECT_EQ(p.pose, r.pose) << r.court << " " << r.flags;
        // In this state PLR_PUSHED serves as the latch that says the win has already been
        // announced.
        EXPECT_EQ((p.flags & PLR_PUSHED) != 0, r.won) << r.court << " " << r.flags;
        EXPECT_EQ(p.voice, voice) << "the win voice plays once";
        matchrun::stop();
    }
}

// Drives a jump with the state function alone, from the end of pose 7 to the landing in pose 8,
// counting the ticks of the rise.
TEST_F(Players, JumpRisesFallsPastTheApexAndLands) {
    begin();
    plr_t& p = p0();
    p.control = 0;
    m->players[1].control = PLR_NO_INPUT;
    p.pose = 7;
    p.flags |= PLR_ANIM_DONE;
    p.pose_prev = 7;
    plr_state_run(m, &p);
    EXPECT_EQ(p.pose, 1792);
    plr_state_run(m, &p);
    // Gravity acts on the take-off tick too, so the speed is already 174762 - 9709 = 165053.
    EXPECT_EQ(p.vz, 174762 - 9709);
    EXPECT_TRUE(p.flags & PLR_IN_AIR);
    int32_t ticks = 0;
    while (p.pose == 1792 && ticks < 100) {
        // The state function changes the speed but is not relied on for the movement, so the test
        // adds it to the height itself.
        p.z += p.vz;
        plr_state_run(m, &p);
        ++ticks;
    }
    EXPECT_EQ(p.pose, 1794);
    // The fall has a starting speed of its own: 0x18000 is 6 pixels a tick with 14 fraction bits.
    EXPECT_EQ(p.vz, -0x18000);
    // 174762 is exactly 18 x 9709. One step was taken at take-off, so the speed reaches zero 17
    // ticks later.
    EXPECT_EQ(ticks, 174762 / 9709 - 1);
    while (p.pose == 1794 && ticks < 200) {
        p.z += p.vz;
        plr_state_run(m, &p);
        ++ticks;
    }
    EXPECT_EQ(p.pose, 8);
    // The last fall step would usually end below the floor, so the landing must set the height to
    // exactly 0.
    EXPECT_EQ(p.z, 0);
    EXPECT_FALSE(p.flags & PLR_IN_AIR);
}

// The gauge is full at 256, and the super state follows it on the next step, not at the moment
// points are added.
TEST_F(Players, GaugeSuperStateAndTraining) {
    begin();
    plr_t& p = p0();
    m->disc.state = 2;
    p.gauge = 255;
    step();
    EXPECT_FALSE(p.flags & PLR_SUPER);
    plr_gauge_add(&p, 1);
    step();
    EXPECT_TRUE(p.flags & PLR_SUPER);
    EXPECT_EQ(p.flash_ticks, 14);  // started at 15, one tick of flashing done
    plr_gauge_add(&p, 100);
    // The sum is cut off at 256, and the full gauge can then be spent down to exactly 0.
    EXPECT_EQ(p.gauge, 256);
    plr_gauge_add(&p, -256);
    EXPECT_EQ(p.gauge, 0);
    for (int i = 1; i <= 3; ++i) {
        step();
        // The real gauge is already 0, while the displayed one sinks by 8 a tick: 248, 240, 232.
        EXPECT_EQ(p.gauge_shown, std::max(256 - 8 * i, 0));
    }
    EXPECT_FALSE(p.flags & PLR_SUPER);
    game_mode_set(GAME_MODE_TRAINING);
    game->training.gauge = 2;
    plr_gauge_add(&p, 4);
    // With training setting 2, adding 4 to an empty gauge brings it to 64 at once. Setting 1 below
    // ignores gains, yet spending still works: 64 - 10 = 54.
    EXPECT_EQ(p.gauge, 64);
    game->training.gauge = 1;
    plr_gauge_add(&p, 100);
    EXPECT_EQ(p.gauge, 64);
    plr_gauge_add(&p, -10);
    EXPECT_EQ(p.gauge, 54);
}

TEST_F(Players, DemoRecordingStopsAt8191StepsAndPlaysBack) {
    begin();
    plr_demo_t& demo = m->side_rec->demo;
    demo.mode = PLR_DEMO_RECORD;
    plr_t& p = p0();
    for (int i = 0; i < PLR_DEMO_STEPS + 20; ++i) {
        // The input changes on each call, so each one needs a new step, and the 20 calls past the
        // limit must not write beyond the array.
        game->pads[0].held = (i & 1) ? 0x01 : 0x02;
        plr_read_input(m, &p, &demo);
    }
    EXPECT_EQ(demo.count[0], PLR_DEMO_STEPS);
    // Equal input grows the last step.
    demo.count[0] = 1;
    // A step holds the input bits, the pressed bits and the number of ticks it lasts.
    demo.steps[0][0] = {0x08, 0, 1};
    game->pads[0].held = 0x08;
    plr_read_input(m, &p, &demo);
    EXPECT_EQ(demo.count[0], 1);
    EXPECT_EQ(demo.steps[0][0].duration, 2);
    demo.mode = PLR_DEMO_PLAY;
    demo.steps[0][1] = {0x04, 0x10, 1};
    demo.count[0] = 2;
    p.demo_step = 0, p.demo_tick = 0;
    // With the pad released, any input the player shows must come from the recording.
    game->pads[0].held = 0;
    plr_read_input(m, &p, &demo);
    EXPECT_EQ(p.input, 0x08);
    plr_read_input(m, &p, &demo);
    EXPECT_EQ(p.input, 0x08);
    // The first step lasted two ticks, so the third read moves on to the second step and its
    // press.
    plr_read_input(m, &p, &demo);
    EXPECT_EQ(p.input, 0x04);
    EXPECT_EQ(p.pressed, 0x10);
    demo.mode = PLR_DEMO_OFF;
}

// Statistics wait in the queue until their tick can no longer be run again. The mode, the side
// table and the counters are globals, so the test saves the first two and restores them at the
// end.
TEST(MatchStatsQueue, CommitsSixteenTicksLateAndDropsReRunEntries) {
    match_stats_queue_t q{};
    const game_mode_t mode = game_mode_get();
    game_mode_set(GAME_MODE_LOCAL);  // a local versus of two humans counts side 0's statistics
    const stats_sides_t sides = stats_sides;
    stats_sides = {nullptr, nullptr};
    stats_state.stats[9].value = 0;
    const int32_t before = stats_state.stats[9].value;
    match_stats_tick_begin(&q, 1);
    match_stats_file(&q, 1, MATCH_STAT_INCREMENT_LOCAL, 0, 9, 1);
    match_stats_tick_begin(&q, 2);
    match_stats_file(&q, 2, MATCH_STAT_INCREMENT_LOCAL, 0, 9, 1);
    for (uint32_t t = 3; t <= 16; ++t) match_stats_tick_begin(&q, t);
    // At tick 16 the first entry is only 15 ticks old, so nothing may be counted yet.
    EXPECT_EQ(stats_state.stats[9].value, before);
    // A re-run of tick 2 drops what tick 2 filed.
    match_stats_tick_begin(&q, 2);
    // Only the entry from tick 1 is left. It is committed at tick 17, and tick 2 adds nothing
    // because its re-run filed nothing new.
    EXPECT_EQ(q.count, 1);
    for (uint32_t t = 3; t <= 17; ++t) match_stats_tick_begin(&q, t);
    EXPECT_EQ(stats_state.stats[9].value, before + 1);
    EXPECT_EQ(q.count, 0);
    match_stats_file(&q, 17, MATCH_STAT_INCREMENT_LOCAL, 0, 9, 1);
    // Commits at once without waiting out the delay, as is needed when no further ticks will
    // follow.
    match_stats_commit_all(&q);
    EXPECT_EQ(stats_state.stats[9].value, before + 2);
    EXPECT_EQ(q.count, 0);
    game_mode_set(mode);
    stats_sides = sides;
}

TEST(MatchStatsQueue, WhileRollbackRunsNothingCommitsBeforeTheExit) {
    match_stats_queue_t* q = new match_stats_queue_t{};
    const game_mode_t mode = game_mode_get();
    game_mode_set(GAME_MODE_LOCAL);
    const stats_sides_t sides = stats_sides;
    stats_sides = {nullptr, nullptr};
    stats_state.stats[9].value = 0;
    const auto enabled = svc_table.netplay_rollback_enabled;
    // Replaces the service's answer for this test only; the saved function is put back at the end.
    svc_table.netplay_rollback_enabled = [] { return true; };
    // 300 entries, one a tick.
    for (uint32_t t = 1; t <= 300; ++t) {
        match_stats_tick_begin(q, t);
        match_stats_file(q, t, MATCH_STAT_INCREMENT_LOCAL, 0, 9, 1);
    }
    EXPECT_EQ(stats_state.stats[9].value, 0);
    EXPECT_EQ(q->count, 300);
    // A re-run 25 ticks back drops only what ticks 276 on filed, then files them again.
    match_stats_tick_begin(q, 276);
    // Entries 276 to 300 are dropped, 25 in all, and the earlier 275 stay because their ticks are
    // not run again.
    EXPECT_EQ(q->count, 275);
    for (uint32_t t = 276; t <= 300; ++t) {
        // Tick 276 was begun just above, so the loop begins only the later ones.
        if (t > 276) match_stats_tick_begin(q, t);
        match_stats_file(q, t, MATCH_STAT_INCREMENT_LOCAL, 0, 9, 1);
    }
    EXPECT_EQ(stats_state.stats[9].value, 0);
    match_stats_commit_all(q);
    EXPECT_EQ(stats_state.stats[9].value, 300) << "each entry once";
    // Full, the queue commits its oldest to keep the newest.
    for (uint32_t t = 1; t <= MATCH_STATS_QUEUE + 1; ++t) match_stats_file(q, t, MATCH_STAT_INCREMENT_LOCAL, 0, 9, 1);
    // One entry more than the queue holds was filed. The extra one pushed out the oldest, which
    // was committed and not lost, so the total rises from 300 to 301.
    EXPECT_EQ(q->count, MATCH_STATS_QUEUE);
    EXPECT_EQ(stats_state.stats[9].value, 301);
    svc_table.netplay_rollback_enabled = enabled;
    game_mode_set(mode);
    stats_sides = sides;
    delete q;
}

}  // namespace
