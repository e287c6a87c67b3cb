// The disc: velocity and speed formulas against a separate 64-bit computation, the curve rate
// against a single-precision table, throw speeds, collisions and the point latch, the common
// states' edge cases and the special patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "disc_curve_rates.h"
#include "engine/content_keys_match.h"
#include "engine/spr_set.h"
#include "engine/tex.h"
#include "match/court.h"
#include "match/disc.h"
#include "match_session.h"
#include "support/heap_calls.h"

namespace {

// --- formulas ---

int64_t table_cos(int i) {
    i &= 255;
    const int j = i <= 128 ? i : 256 - i;
    return -static_cast<int64_t>(std::trunc(4096.0 * std::cos(2.0 * M_PI * j / 256.0)));
}

TEST(DiscFormula, VelocityAndReverseSpeedEqualA64BitComputation) {
    for (int32_t speed : {96, 128, 256, 288, 320, 352}) {
        for (int h = 0; h < 256; ++h) {
            const int64_t ex = ((((speed * table_cos(h + 64)) >> 1) * 78994) >> 14) >> 2;
            const int64_t ey = -(((((speed * table_cos(h)) >> 1) * 78994) >> 14) >> 2);
            int32_t vx = 0, vy = 0;
            disc_velocity_of(speed, static_cast<uint32_t>(h), &vx, &vy);
            ASSERT_EQ(vx, ex) << speed << " " << h;
            ASSERT_EQ(vy, ey) << speed << " " << h;
            const int64_t product = (int64_t{vx} * 4 * 3398) >> 14;
            ASSERT_EQ(disc_speed_from_vx(vx), static_cast<uint16_t>((product < 0 ? -product : product) >> 11)) << speed << " " << h;
        }
    }
    // At speed 320 straight ahead the reverse product is far past 2^31 and still comes back.
    int32_t vx = 0, vy = 0;
    disc_velocity_of(320, 64, &vx, &vy);
    EXPECT_GT(int64_t{vx} * 4 * 3398, int64_t{INT32_MAX});
    EXPECT_NEAR(disc_speed_from_vx(vx), 320, 1);
}

TEST(DiscFormula, CurveRateEqualsTheSinglePrecisionTable) {
    for (size_t k = 0; k < std::size(kCurveCoefficients); ++k)
        for (int32_t s = 0; s <= 400; ++s)
            ASSERT_EQ(disc_curve_rate(s, kCurveCoefficients[k]), kCurveRates[k][s]) << "k " << kCurveCoefficients[k] << " speed " << s;
}

TEST(DiscFormula, SineAndHeadingHelpers) {
    EXPECT_EQ(disc_sin16(0), 0);
    EXPECT_EQ(disc_sin16(0x4000), 4096);
    EXPECT_EQ(disc_cos16(0), 4096);
    EXPECT_EQ(disc_sin16(0xC000), -4096);
    EXPECT_EQ(disc_heading_towards(10, 0), 64);
    EXPECT_EQ(disc_heading_towards(0, 10), 0);
    EXPECT_EQ(disc_heading_towards(-10, 0), 192);
}

// --- a disc in a headless match ---

class Disc : public mf2test::MatchSession {
protected:
    disc_t* d = nullptr;
    const court_t* c = nullptr;
    void begin_on(int32_t court) {
        begin(mf2test::on_court(court));
        d = &m->disc;
        c = court_get_current();
    }
    // What a throw stores, then the state.
    void place(int32_t state, int32_t x, int32_t y, int32_t character = 0, int32_t hold = 8, int32_t heading = 64,
               int32_t side = 0, int32_t z = 0) {
        m->rally = 0;
        disc_set_position(d, x, y);
        d->z = z << 14;
        d->thrower_character = character;
        d->hold_ticks = static_cast<uint16_t>(hold);
        disc_heading_set(d, static_cast<uint32_t>(heading));
        d->side = static_cast<uint8_t>(side);
        disc_set_leftward(d, side);
        disc_state_enter(m, d, state);
    }
    int32_t mid_y() const { return (c->y_near + c->y_far) / 2; }
    // Ticks until the state is `state` (or the limit); the ticks taken, -1 when never.
    int32_t run_until_state(int32_t state, int32_t limit = 600) {
        for (int32_t i = 1; i <= limit; ++i) {
            step();
            if (d->state == state) return i;
        }
        return -1;
    }
};

TEST_F(Disc, SpeedFromHoldByCharacterAndOnTheDiscAttackCourt) {
    begin_on(0);
    for (int32_t ch = 0; ch < PLR_CHARACTERS; ++ch) {
        d->thrower_character = ch;
        struct { int32_t hold, speed; bool power; } cases[] = {{0, 288, true}, {1, ch == 0 || ch == 2 ? 256 : 288, !(ch == 0 || ch == 2)}, {64, 96, false}};
        for (const auto& t : cases) {
            d->flags = 0;
            d->hold_ticks = static_cast<uint16_t>(t.hold);
            EXPECT_EQ(disc_speed_from_hold(d), t.speed) << "character " << ch << " hold " << t.hold;
            EXPECT_EQ((d->flags & DISC_POWER) != 0, t.power) << "character " << ch << " hold " << t.hold;
        }
    }
    const int32_t saved = game->court;
    game->court = 11;
    struct { int32_t hold, speed; bool power; } court11[] = {{0, 288, true}, {1, 256, false}, {9, 248, false}, {64, 96, false}};
    for (const auto& t : court11) {
        d->flags = 0;
        d->hold_ticks = static_cast<uint16_t>(t.hold);
        EXPECT_EQ(disc_speed_from_hold(d), t.speed) << "court 11 hold " << t.hold;
        EXPECT_EQ((d->flags & DISC_POWER) != 0, t.power);
    }
    game->court = saved;
}

TEST_F(Disc, GoalLineCrossingsAndTheirPoints) {
    begin_on(0);
    struct { int32_t side, z; bool latched; uint32_t contact_state; } cases[] = {
        {0, 0, true, DISC_ST_GOAL},   // attacker's goal at throwing height: point to side 0
        {0, 1, false, DISC_ST_GOAL},  // one pixel higher: into the goal, no point
    };
    for (const auto& t : cases) {
        place(DISC_ST_THROW, c->x_max - 60, mid_y(), 0, 8, 64, t.side);
        d->z = t.z << 14;
        ASSERT_GT(run_until_state(DISC_ST_GOAL, 60), 0) << t.z;
        EXPECT_EQ((m->rally & RALLY_POINT) != 0, t.latched) << t.z;
        if (t.latched) {
            EXPECT_TRUE(m->rally & RALLY_TO_SIDE_0);
        }
    }
    // Side 1 reaching the right goal line (its own) bounces: contact 1, never the goal.
    place(DISC_ST_THROW, c->x_max - 10, mid_y(), 0, 8, 64, 0);
    d->side = 1;
    d->x = (c->x_max + 40) << 14;
    d->vx = 0x4000;
    d->vy = 0;
    EXPECT_TRUE(disc_collide_at(m, d, d->x, d->y));
    EXPECT_EQ(d->contact, 1u);
    EXPECT_EQ(d->bounce_normal, 192);
}

TEST_F(Disc, SubStepsFollowTheLargerVelocityComponent) {
    begin_on(0);
    // Just inside the goal band, the move of 0x4001 is replayed from the position before it: two
    // sub-steps whose first already lies in the band; at 0x4000 only the new position is tested.
    for (int32_t v : {0x4000, 0x4001}) {
        place(DISC_ST_IDLE, 0, mid_y());
        d->side = 0;
        d->flags = 0;
        d->x = (c->x_max << 14) + 0x3000;
        d->vx = v;
        d->vy = 0;
        disc_collide(m, d);
        EXPECT_TRUE(d->flags & DISC_GOAL_CROSSING) << v;
    }
    place(DISC_ST_IDLE, 0, mid_y());
    d->flags = 0;
    d->x = (c->x_max << 14) - 0x1000;  // before the line; the earlier sub-step would not reach it
    d->vx = 0x4000;
    disc_collide(m, d);
    EXPECT_FALSE(d->flags & DISC_GOAL_CROSSING);
}

TEST_F(Disc, WallBounceTurnsADiscMovingAwayBeforeMirroring) {
    begin_on(0);
    struct { uint8_t heading, normal, stored, result; } cases[] = {
        {10, 0, 72, 56},      // near wall, moving away: forced to normal + 72
        {250, 0, 184, 200},   // the other side of the normal: normal + 184
        {170, 0, 170, 214},   // moving into the wall: mirrored as it is
        {40, 128, 40, 88},    // far wall
    };
    for (const auto& t : cases) {
        disc_heading_set(d, t.heading);
        d->bounce_normal = t.normal;
        d->flags = DISC_NO_SPARK;
        EXPECT_EQ(disc_bounce_heading(m, d), t.result) << int(t.heading);
        EXPECT_EQ(disc_heading_get(d) & 255, t.stored) << int(t.heading);
    }
}

TEST_F(Disc, ObstacleContacts) {
    begin_on(0);
    const int32_t oy = 700;
    struct { int32_t px, py, z; bool hit; uint32_t contact; int32_t normal; int32_t heading; } cases[] = {
        {0, 690, 1, false, 0, -1, 64},   // over the obstacle
        {38, 690, 0, true, 1, 128, 64},  // flat face, below: normal 128
        {-38, 710, 0, true, 1, 0, 64},   // flat face, above: normal 0
        {77, 700, 0, false, 0, -1, 64},  // past the rounded end
        {70, 700, 0, true, 4, 32, 64},   // rounded end straight across, moving right: pops up
        {60, 720, 0, true, 1, 17, 64},   // rounded end above: half the contact angle
        {60, 690, 0, true, 1, 105, 64},  // rounded end below: half the angle from straight down
    };
    for (const auto& t : cases) {
        d->z = t.z << 14;
        d->flags = 0;
        disc_heading_set(d, static_cast<uint32_t>(t.heading));
        d->contact = 0;
        EXPECT_EQ(disc_collide_obstacle(d, t.px << 14, t.py << 14, oy), t.hit) << t.px << "," << t.py;
        if (!t.hit) continue;
        EXPECT_EQ(d->contact, t.contact) << t.px << "," << t.py;
        EXPECT_EQ(d->bounce_normal, t.normal) << t.px << "," << t.py;
        EXPECT_EQ(d->wall_kind, 3);
        EXPECT_EQ(d->y >> 14, t.py <= oy ? oy - 39 : oy + 39);
    }
}

TEST_F(Disc, TheOpenCourtHasNoContacts) {
    begin_on(13);
    place(DISC_ST_THROW, 0, mid_y(), 0, 0, 0, 0);
    for (int i = 0; i < 300; ++i) {
        step();
        ASSERT_EQ(d->contact, 0u);
        ASSERT_EQ(d->state, DISC_ST_THROW);
    }
}

TEST_F(Disc, StraightThrowBouncesAndCurveBecomesStraightWithoutItsEnter) {
    begin_on(0);
    place(DISC_ST_THROW, -300, mid_y(), 0, 8, 20, 0);
    int32_t bounces = 0;
    for (int i = 0; i < 400 && d->state == DISC_ST_THROW; ++i) {
        step();
        if (d->contact == 1) {
            ++bounces;
            const uint8_t h = disc_heading_get(d) & 255;
            EXPECT_TRUE(h >= 16 && h <= 112) << int(h);
            EXPECT_EQ(d->state_ticks, bounces);
        }
    }
    EXPECT_GE(bounces, 2);
    place(DISC_ST_CURVE, -300, c->y_far - 60, 0, 0, 20, 0);
    const uint16_t speed = d->speed;
    ASSERT_TRUE(d->flags & DISC_POWER);
    ASSERT_GT(run_until_state(DISC_ST_THROW, 200), 0);
    EXPECT_EQ(d->speed, speed);
    EXPECT_TRUE(d->flags & DISC_POWER);
}

TEST_F(Disc, RestAndLobLandedGiveThePointOnTheirTick) {
    begin_on(0);
    place(DISC_ST_REST, 100, mid_y());
    for (int i = 0; i < 70; ++i) {
        step();
        ASSERT_FALSE(m->rally & RALLY_POINT) << i;
    }
    step();
    EXPECT_EQ(d->state, DISC_ST_IDLE);
    EXPECT_EQ(m->rally & (RALLY_POINT | RALLY_TO_SIDE_0), RALLY_POINT | RALLY_TO_SIDE_0);
    place(DISC_ST_LOB_LANDED, -100, mid_y());
    d->spin_rate = 256;
    int32_t ticks = 0;
    while (!(m->rally & RALLY_POINT) && ticks < 100) step(), ++ticks;
    EXPECT_EQ(ticks, (256 - 24) / 8 + 1);
    EXPECT_FALSE(m->rally & RALLY_TO_SIDE_0);  // left half: side 1's point
}

TEST_F(Disc, LobLandingDepthByHold) {
    begin_on(0);
    const int32_t half = court_net_half_width();
    place(DISC_ST_LOB, -300, mid_y(), 0, 0, 64, 0);
    EXPECT_EQ(d->target_x, c->x_max - 96 + 48);
    place(DISC_ST_LOB, -300, mid_y(), 0, 64, 64, 0);
    EXPECT_EQ(d->target_x, half + 48);
    EXPECT_GT(run_until_state(DISC_ST_LOB_LANDED, 100), 0);
}

TEST_F(Disc, DropshotWithTimeUpRestsWithoutItsHop) {
    begin_on(0);
    m->flags |= MATCH_TIME_UP;
    place(DISC_ST_DROPSHOT, -200, mid_y());
    d->speed = 200;
    disc_state_enter(m, d, DISC_ST_DROPSHOT);
    ASSERT_GT(run_until_state(DISC_ST_REST, 200), 0);
    EXPECT_FALSE(d->flags & DISC_BOUNCED);
    m->flags &= static_cast<uint16_t>(~MATCH_TIME_UP);
}

TEST_F(Disc, TossNearTheNetRebounds) {
    begin_on(0);
    place(DISC_ST_TOSS_UP, 5, mid_y());
    ASSERT_GT(run_until_state(DISC_ST_REBOUND, 200), 0);
    EXPECT_TRUE(d->flags & DISC_BOUNCED);
    EXPECT_EQ(d->z, DISC_AIR_Z);
}

// --- specials ---

struct path_point_t {
    int32_t x, y;
    uint32_t heading;
    uint16_t speed;
    bool operator==(const path_point_t&) const = default;
};

class DiscSpecial : public Disc {
protected:
    std::vector<path_point_t> fly(int32_t limit = 900) {
        std::vector<path_point_t> path;
        for (int i = 0; i < limit && d->state != DISC_ST_GOAL; ++i) {
            step();
            path.push_back({d->x, d->y, d->heading, d->speed});
        }
        return path;
    }
};

TEST_F(DiscSpecial, EachExTwinFliesThePathOfTheNormalSpecial) {
    begin_on(0);
    alignas(16) static match_ctx_t copy;
    for (int32_t ch = 0; ch < PLR_CHARACTERS; ++ch) {
        for (int32_t heading : {0, 128}) {
            const uint16_t before = m->counters[0][DISC_COUNTER_EX];
            place(DISC_ST_SPECIAL_EX + ch, -300, mid_y(), ch, 8, heading, 0);
            EXPECT_EQ(m->counters[0][DISC_COUNTER_EX], before + 1) << ch;
            EXPECT_EQ(ch == 6 ? d->scratch.pattern.saved_speed : d->speed, ch == 4 ? 352 : 320) << ch;  // 6 brakes from half
            std::memcpy(&copy, m, sizeof copy);
            const std::vector<path_point_t> ex = fly();
            std::memcpy(m, &copy, sizeof copy);
            d->state = DISC_ST_SPECIAL + ch;
            d->flags &= static_cast<uint16_t>(~DISC_EX);
            const std::vector<path_point_t> normal = fly();
            EXPECT_EQ(ex, normal) << "character " << ch << " heading " << heading;
        }
    }
}

TEST_F(DiscSpecial, GrowingDeflectionStopsFromTheFourthBounce) {
    begin_on(0);
    place(DISC_ST_SPECIAL, -600, mid_y(), 0, 60, 20, 0);
    int32_t most = 0;
    for (int i = 0; i < 900 && d->state == DISC_ST_SPECIAL; ++i) {
        const uint8_t h = disc_heading_get(d) & 255;
        step();
        if (d->contact != 1 || d->state != DISC_ST_SPECIAL) continue;
        // The plain mirror of the heading before, then the deflection of this bounce, then the clamp.
        disc_t plain = *d;
        disc_heading_set(&plain, h);
        plain.flags |= DISC_NO_SPARK;
        const uint8_t mirror = disc_bounce_heading(m, &plain);
        const int32_t n = d->state_ticks;
        const int32_t deflection = n == 1 ? 2 : n == 2 ? 6 : n == 3 ? 10 : 0;
        const int32_t sign = plain.bounce_normal == 128 ? 1 : -1;
        EXPECT_EQ(disc_heading_get(d) & 255, disc_clamp_heading(&plain, static_cast<uint8_t>(mirror + sign * deflection)))
            << "bounce " << n;
        most = std::max(most, n);
    }
    EXPECT_GE(most, 4);  // the fourth bounce, with no deflection, was checked
}

TEST_F(DiscSpecial, WallWarpPassesFourWallsAndPopsUpAtTheFifth) {
    begin_on(0);
    place(DISC_ST_SPECIAL + 13, -650, mid_y(), 13, 60, 0, 0);
    // Past its turns, flying up and to the right, so that it keeps meeting the side walls.
    d->step = 4;
    disc_heading_set(d, 32);
    d->scratch.pattern.counter2 = 32;
    int32_t warps = 0;
    for (int i = 0; i < 3000 && d->state == DISC_ST_SPECIAL + 13; ++i) {
        const int32_t y = d->y >> 14;
        step();
        if (std::abs((d->y >> 14) - y) > 300) ++warps;
        // Stay in play: bring the disc back before it reaches a goal.
        if (std::abs(d->x >> 14) > 600) d->x = -(d->x);
    }
    EXPECT_EQ(warps, 4);
    EXPECT_EQ(d->state, DISC_ST_POP);
}

TEST_F(DiscSpecial, GridWalkerFirstLegIs64PixelsAndLaterLegs192) {
    begin_on(0);
    place(DISC_ST_SPECIAL + 12, -600, mid_y(), 12, 60, 0, 0);
    std::vector<int32_t> legs;
    int32_t from_x = d->x >> 14, from_y = d->y >> 14;
    uint32_t heading = disc_heading_get(d) & 255;
    for (int i = 0; i < 400 && legs.size() < 4; ++i) {
        step();
        if ((disc_heading_get(d) & 255) == heading) continue;
        legs.push_back(std::max(std::abs((d->x >> 14) - from_x), std::abs((d->y >> 14) - from_y)));
        from_x = d->x >> 14, from_y = d->y >> 14;
        heading = disc_heading_get(d) & 255;
    }
    ASSERT_GE(legs.size(), 3u);
    // A leg ends on the first tick at or past its length.
    const int32_t tick_move = (std::max(std::abs(d->vx), std::abs(d->vy)) >> 14) + 1;
    const int32_t lengths[3] = {64, 192, 192};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(legs[i], lengths[i]) << i;
        EXPECT_LT(legs[i], lengths[i] + tick_move) << i;
    }
}

TEST_F(DiscSpecial, TracerTurnsItsFourQuartersOnEitherSideAndThenFliesForward) {
    begin_on(0);
    // Side 1's legs start at heading 256, which the heading word holds as 0 and then turns down
    // through it.
    struct row_t { int32_t side, launch; } rows[] = {{0, 0}, {0, 128}, {1, 0}, {1, 128}};
    for (const row_t& r : rows) {
        const int32_t x = r.side == 0 ? -500 : 500, forward = r.side == 0 ? 64 : 192;
        place(DISC_ST_SPECIAL + 10, x, mid_y(), 10, 8, r.launch, r.side);
        int32_t limits = 0, ticks = 0;
        while (d->state == DISC_ST_SPECIAL + 10 && d->step < 4 && ticks < 300) {
            const uint8_t step_before = d->step;
            step();
            ++ticks;
            if (d->step != step_before) ++limits;
        }
        EXPECT_EQ(limits, 4) << r.side << " " << r.launch;
        EXPECT_EQ(disc_heading_get(d) & 255, forward) << r.side << " " << r.launch;
        EXPECT_EQ(d->heading_rate, 0) << r.side << " " << r.launch;
    }
}

TEST_F(DiscSpecial, WeaversFlyIntoTheGoalOfTheirHalfOnceAPointIsLatched) {
    begin_on(0);
    for (int32_t ch : {4, 7, 8, 10}) {
        place(DISC_ST_SPECIAL + ch, 200, mid_y(), ch, 8, 0, 0);
        for (int i = 0; i < 30; ++i) step();
        m->rally |= RALLY_POINT;
        if (ch == 8) d->step = 2;
        ASSERT_GT(run_until_state(DISC_ST_GOAL, 600), 0) << ch;
        EXPECT_GT(d->x, c->x_max << 14) << ch;
    }
}

TEST_F(Disc, DiscTicksMakeNoHeapCall) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    begin_on(0);
    const auto every_state = [this] {
        for (int32_t s = 0; s < DISC_STATES; ++s) {
            place(s, -200, mid_y() + (s % 2 ? -60 : 60), s % PLR_CHARACTERS, (s * 5) % 70, (s * 37) % 256, s % 2);
            for (int i = 0; i < 60; ++i) step(0, 0, 0, i % 3 ? GAME_TICK_RERUN : GAME_TICK_DRAWN);
        }
    };
    // The first run plays each sound cue for the first time, which the sound engine sets up once.
    every_state();
    mf2test::heap_calls_reset();
    mf2test::heap_calls_count(true, true);
    every_state();
    mf2test::heap_calls_count(false);
    EXPECT_EQ(mf2test::heap_calls_ours(), 0);
}

// --- effects ---

class DiscEffect : public Disc {
protected:
    // The pool sprites whose lasting rule is `life`.
    std::vector<sprite_t*> lasting(disc_fx_life_t life) {
        std::vector<sprite_t*> out;
        for (int i = 2; i < MATCH_DISC_SPRITES; ++i) {
            sprite_t& s = m->disc_sprites[i];
            if ((s.flags & SPR_IN_USE) && (s.owner[0] & 0x7F) == life && s.callback) out.push_back(&s);
        }
        return out;
    }
};

TEST_F(DiscEffect, EveryEffectSequenceIsInItsSet) {
    begin_on(0);
    struct key_t {
        uint32_t hash;
        uint32_t characters;
    };
#define DISC_ROW(name, hash, loops, what) {hash, 0},
#define SPECIAL_ROW(name, hash, characters, what) {hash, characters},
    const key_t keys[] = {CONTENT_DISC_SEQUENCE_KEYS(DISC_ROW) CONTENT_SPECIAL_SEQUENCE_KEYS(SPECIAL_ROW)};
#undef DISC_ROW
#undef SPECIAL_ROW
    for (const key_t& k : keys)
        if (!k.characters) {
            EXPECT_NE(spr_seq_find(3, k.hash), nullptr) << std::hex << k.hash;
        }
    EXPECT_NE(spr_set_find_image(4, IMG_DISC_SHADOW), nullptr);
    EXPECT_NE(spr_set_find_image(4, IMG_DISC_POWER_TRAIL), nullptr);
    for (int32_t ch = 0; ch < PLR_CHARACTERS; ++ch) {
        char folder[5];
        plr_folder(folder, ch);
        spr_seq_set_load(PLR_FX_SEQ_SLOT, folder, "fx", nullptr);
        for (const key_t& k : keys)
            if (k.characters & (1u << ch)) {
                EXPECT_NE(spr_seq_find(PLR_FX_SEQ_SLOT, k.hash), nullptr) << ch << " " << std::hex << k.hash;
            }
    }
}

TEST_F(DiscEffect, FollowersStayOnTheDiscUntilItMovesOn) {
    begin_on(0);
    // A power throw's release spark follows for 16 ticks, fading over the last 8.
    place(DISC_ST_THROW, -400, mid_y(), 0, 0);
    ASSERT_TRUE(d->flags & DISC_POWER);
    ASSERT_EQ(lasting(DISC_FX_POWER).size(), 1u);
    sprite_t* spark = lasting(DISC_FX_POWER)[0];
    for (int i = 1; i < 16; ++i) {
        step();
        ASSERT_EQ(lasting(DISC_FX_POWER).size(), 1u) << i;
        EXPECT_EQ(spark->x, d->body.x) << i;
    }
    EXPECT_LT(spark->drawable.color[3], 0.2f);
    step();
    EXPECT_TRUE(lasting(DISC_FX_POWER).empty());

    // A state follower ends with the state; a step follower with the step.
    place(DISC_ST_THROW, -400, mid_y());
    disc_fx_follow(disc_fx_at(m, d, SEQ_DISC_SMASH, 0, 0), d, DISC_FX_WHILE_STATE);
    disc_fx_follow(disc_fx_at(m, d, SEQ_DISC_SMASH, 0, 0), d, DISC_FX_WHILE_BRAKING);
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(lasting(DISC_FX_WHILE_STATE).size(), 1u);
    d->step = 1;
    step();
    EXPECT_TRUE(lasting(DISC_FX_WHILE_BRAKING).empty());
    EXPECT_EQ(lasting(DISC_FX_WHILE_STATE).size(), 1u);
    disc_state_enter(m, d, 0);
    step();
    EXPECT_TRUE(lasting(DISC_FX_WHILE_STATE).empty());
}

TEST_F(DiscEffect, ZigZagRibbonLastsOneLegAndStretchesWithIt) {
    begin_on(0);
    place(DISC_ST_SPECIAL + 1, -600, mid_y(), 1, 8, 0, 0);
    step();
    ASSERT_EQ(lasting(DISC_FX_RIBBON).size(), 1u);
    const uint8_t first_leg = d->step;
    float stretch = lasting(DISC_FX_RIBBON)[0]->scale_x;
    int turns = 0;
    for (int i = 0; i < 300 && turns < 2 && d->state == DISC_ST_SPECIAL + 1; ++i) {
        const uint8_t before = d->step;
        step();
        // One ribbon at a time: each turn ends the old one and starts the next.
        ASSERT_EQ(lasting(DISC_FX_RIBBON).size(), 1u) << i;
        const float now = lasting(DISC_FX_RIBBON)[0]->scale_x;
        if (d->step != before) {
            ++turns;
        } else if (d->step == first_leg) {
            EXPECT_GE(now, stretch) << i;  // the first leg's ribbon grows with the distance flown
        }
        stretch = now;
    }
    EXPECT_EQ(turns, 2);
}

TEST_F(DiscEffect, TimedMarkersFadeAndFreeOnTime) {
    begin_on(0);
    place(DISC_ST_THROW, -400, mid_y());
    sprite_t* corner = disc_fx_timed(disc_fx_at(m, d, SEQ_DISC_SMASH, 0, 0), 30, 0);
    sprite_t* grid = disc_fx_timed(disc_fx_at(m, d, SEQ_DISC_SMASH, 0, 0), 90, 16);
    ASSERT_TRUE(corner && grid);
    for (int i = 1; i < 30; ++i) step();
    EXPECT_TRUE(corner->flags & SPR_IN_USE);
    step();
    EXPECT_FALSE(corner->flags & SPR_IN_USE);
    for (int i = 30; i < 98; ++i) step();
    EXPECT_TRUE(grid->flags & SPR_IN_USE);
    EXPECT_GT(grid->drawable.color[3], 0.4f);
    EXPECT_LT(grid->drawable.color[3], 0.6f);
    for (int i = 98; i < 106; ++i) step();
    EXPECT_FALSE(grid->flags & SPR_IN_USE);
}

// The tick's effects use the texture slots looked up at screen start. Releasing those textures
// from the cache makes any lookup inside the tick read the file again, which allocates.
TEST_F(DiscEffect, EffectsInTheTickLoadNoTexture) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    matchrun::options_t o = mf2test::on_court(0);
    o.chars[0] = 9;
    begin(o);
    d = &m->disc;
    c = court_get_current();
    const match_fx_textures_t t = m->side_rec->textures;
    ASSERT_NE(t.dust, 0u);
    for (uint32_t slot : {t.dust, t.blink[0], t.blink[1], t.blink[2], t.blink[3]}) {
        ASSERT_NE(slot, 0u);
        gfx_texture_release_cached(slot);
    }
    mf2test::heap_calls_reset();
    mf2test::heap_calls_count(true, true);
    place(DISC_ST_SPECIAL + 9, -700, mid_y(), 9, 8, 0, 0);  // an up launch: the second-leg ramp
    bool marker = false;
    for (const sprite_t& s : m->disc_sprites)
        if ((s.flags & SPR_IN_USE) && s.drawable.texture[1] == t.blink[1]) marker = true;
    EXPECT_TRUE(marker);
    disc_fx_ground_dust(m, d);
    disc_fx_drop(m, d);
    bool blinked = false;  // read while the special flies: the next state starts a fresh scratch
    for (int i = 0; i < 120 && d->state == DISC_ST_SPECIAL + 9; ++i) {
        step();
        if (d->state == DISC_ST_SPECIAL + 9 && d->scratch.pattern.counter2 != 0) blinked = true;
    }
    mf2test::heap_calls_count(false);
    EXPECT_EQ(mf2test::heap_calls_ours(), 0);
    EXPECT_TRUE(blinked) << "the disc never blinked";
}

}  // namespace
