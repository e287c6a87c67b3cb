/*
 * Checks a match's world state against worked values: layer words and height scales, ticking and
 * freezing, counters, record allocation, computer strength, serve positions and heap use. Tests
 * that need a running match call begin(), which leaves it in m, then change m, game or the set-up
 * record by hand and call step() to see the effect. Pure calculations are called directly on
 * tables of inputs. Game mode and match_current are global, so the tests that change them put them
 * back at their end.
 */
#include "match/match_ctx.h"

#include <cstring>

#include "engine/match_setup.h"
#include "engine/spr_set.h"
#include "match_session.h"
#include "support/heap_calls.h"

namespace {

using mf2test::MatchSession;

class Match : public MatchSession {};

// Depth is (1160 - y) * 256 / 848, held between 0 and 256, so y 736 gives 424 * 256 / 848 = 128.
// From height 8 the lift (height - 8) * 2048 / 120 is added: height 68 gives 1024, and the word is
// 0x8000 | 1152 = 0x8480. Height 200 takes the fixed 0x700 instead.
TEST_F(Match, LayerWordFromPosition) {
    begin(mf2test::on_court(0));  // y from 312 (near) to 1160 (far)
    struct row_t {
        int32_t y, height;
        uint16_t word;
    } rows[] = {
        {2000, 0, 0x6000},                            // beyond the far wall: depth 0
        {1160, 0, 0x6000},
        {0, 0, 0x6000 | 256},                         // beyond the near wall: depth 256
        {736, 7, 0x6000 | ((1160 - 736) * 256) / 848},  // height 7 stays on the floor group
        {736, 8, 0x8000 | ((1160 - 736) * 256) / 848},  // height 8: group 8, no lift
        {736, 68, 0x8000 | (((1160 - 736) * 256) / 848 + (60 * 2048) / 120)},
        {736, 128, 0x8000 | (((1160 - 736) * 256) / 848 + (120 * 2048) / 120)},
        {736, 200, 0x8000 | (((1160 - 736) * 256) / 848 + 0x700)},
        {312, 200, 0x8000 | (256 + 0x700)},
    };
    for (const row_t& r : rows) EXPECT_EQ(court_layer_from_position(r.y, r.height), r.word) << r.y << " " << r.height;
}

// Positions carry 14 fraction bits. 0x73B6DB is 462 whole units, whose half is exactly the cap of
// 231; a negative z lowers the result, as -10 gives -5.
TEST_F(Match, ScreenPositionLiftsByHalfTheHeightAtMost231Pixels) {
    struct row_t {
        int32_t z, lift;
    } rows[] = {{0, 0}, {2 << 14, 1}, {100 << 14, 50}, {0x73B6DB, 231}, {0x73B6DB + 1, 231}, {1000 << 14, 231}, {-(10 << 14), -5}};
    for (const row_t& r : rows) {
        int32_t x = 0, y = 0;
        match_screen_position(-(5 << 14), 300 << 14, r.z, &x, &y);
        EXPECT_EQ(x, -5);
        EXPECT_EQ(y, 300 + r.lift) << r.z;
    }
}

// 0x4000 stands for 1.0 and 0x14000 for 5.0. The fixed version uses whole slopes, 141 per unit
// above the floor and 13 below, so the two drift apart: at -1024 units it gives 3072 / 16384 =
// 0.1875, the float about 0.170.
TEST(MatchHeight, ScalesInFixedAndFloatingPoint) {
    struct row_t {
        int32_t z, fixed;
        float flt;
    } rows[] = {
        {0, 0x4000, 1.0f},
        {16384, 0x4000 + 141, 1.008641975f},
        {-16384, 0x4000 - 13, 1.0f - 0.00081018516f},
        {1 << 20, 0x4000 + ((1 << 20) * 141 >> 14), 1.0f + 64 * 0.008641975f},
        {1 << 24, 0x14000, 1.0f + 1024 * 0.008641975f > 5.0f ? 5.0f : 0.0f},
        {0x7FFFFFFF, 0x14000, 5.0f},               // both capped
        {-(1 << 24), 0x4000 - 13 * 1024, 1.0f - 1024 * 0.00081018516f},
    };
    for (const row_t& r : rows) {
        EXPECT_EQ(match_height_scale(r.z), r.fixed) << r.z;
        EXPECT_NEAR(match_height_scale_f(r.z), r.flt, 1e-5f) << r.z;
    }
}

TEST_F(Match, FrozenTickCountsStepsRandomAndStopsTheCourt) {
    begin(mf2test::on_court(6));
    // Without a speed the obstacle would stand still anyway and the frozen check would prove
    // nothing.
    m->obstacles[0].speed = 4000;
    game->device[0] = GAME_DEVICE_NONE;  // the human side's missing device freezes the match

    const uint32_t tick = m->tick;
    // A copy, because rnd_lfsr_next steps the state it is given; the expected value must not
    // advance the match's own.
    rnd_lfsr_t random = m->random;
    const int32_t y = m->obstacles[0].y;
    step();
    EXPECT_EQ(m->tick, tick + 1);
    EXPECT_EQ(m->random, rnd_lfsr_next(&random));
    EXPECT_EQ(m->obstacles[0].y, y) << "a frozen match does not move the obstacles";
    EXPECT_EQ(m->freeze, 1);
    game->device[0] = GAME_DEVICE_PAD0;
    step();
    EXPECT_NE(m->obstacles[0].y, y);
    m->flags |= MATCH_ACTION_FROZEN;  // action frozen: the obstacles stop too
    const int32_t y2 = m->obstacles[0].y;
    step();
    EXPECT_EQ(m->obstacles[0].y, y2);
}

TEST_F(Match, CountersDoNothingWhileWatching) {
    begin();
    match_counter_add(m, 1, 5);
    match_counter_raise(m, 0, 30, 9);
    EXPECT_EQ(match_counter_get(m, 1, 5), 1);
    EXPECT_EQ(match_counter_get(m, 0, 30), 9);
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_online_get()->online.spectating = 1;
    match_counter_add(m, 1, 5);
    match_counter_raise(m, 0, 30, 20);
    EXPECT_EQ(match_counter_get(m, 1, 5), 0);
    // Read from the array directly: the getter answers 0 while watching, although the stored count
    // is kept.
    EXPECT_EQ(m->counters[1][5], 1);
    EXPECT_EQ(m->counters[0][30], 9);
    game_mode_set(GAME_MODE_LOCAL);
}

TEST_F(Match, TwoRecordsAreIndependentAndZeroed) {
    begin();
    match_ctx_t* a = match_ctx_alloc();
    ASSERT_NE(a, nullptr);
    a->tick = 77;
    match_ctx_t* b = match_ctx_alloc();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_NE(a->side_rec, b->side_rec);
    static const match_ctx_t zero{};
    // Each record gets its own side_rec, the one field that is not zero after allocation, so it is
    // cleared before the bytes are compared.
    b->side_rec = nullptr;
    EXPECT_EQ(std::memcmp(b, &zero, sizeof zero), 0);
    match_cameras_reset(b);
    EXPECT_EQ(match_current, b);
    EXPECT_EQ(a->tick, 77u);
    EXPECT_EQ(a->camera.zoom, 0);
    // The reset also makes its record match_current, so this points the global back at the
    // session's match.
    match_cameras_reset(m);
}

TEST_F(Match, ComputerStrengthByModeStoresAtMostSeven) {
    begin();
    struct row_t {
        game_mode_t mode;
        uint8_t arcade, level;
        int32_t strength;
    } rows[] = {
        {GAME_MODE_LOCAL, 0, 5, 5},     {GAME_MODE_TRAINING, 0, 2, 2}, {GAME_MODE_ARCADE, 96, 0, 6},
        {GAME_MODE_ARCADE, 112, 0, 7},  {GAME_MODE_ARCADE, 128, 0, 7},  // 128 >> 4 would be 8
        {GAME_MODE_ARCADE, 255, 0, 7},  {GAME_MODE_ONLINE, 128, 3, -1},
    };
    for (const row_t& r : rows) {
        game_mode_set(r.mode);
        match_setup_get()->arcade.cpu_strength = r.arcade;
        game->rules.cpu_level = r.level;
        EXPECT_EQ(match_cpu_strength(), r.strength) << r.mode << " " << int(r.arcade);
        // 99 is a marker no mode yields: a strength of -1, as online, must leave the field
        // untouched.
        m->players[1].cpu_strength = 99;
        match_cpu_player_setup(m, 1, 600, 700, 2);
        EXPECT_EQ(m->players[1].cpu_strength, r.strength < 0 ? 99 : r.strength);
    }
    game_mode_set(GAME_MODE_LOCAL);
}

TEST_F(Match, PlayersStandAtTheirServePositions) {
    matchrun::options_t o = mf2test::on_court(6);  // x from -771 to 771, y 374 to 1068
    o.chars[0] = o.chars[1] = 4;
    begin(o);
    const plr_t& p0 = m->players[0];
    const plr_t& p1 = m->players[1];
    EXPECT_EQ(p0.x >> 14, -771 + 77);
    EXPECT_EQ(p1.x >> 14, 771 - 77);
    EXPECT_EQ(p0.y >> 14, (1068 + 374) / 2);
    EXPECT_EQ(p0.flags, PLR_ACTIVE);
    EXPECT_EQ(p1.flags, PLR_ACTIVE | PLR_FACING_LEFT);
    EXPECT_TRUE(p0.control & PLR_WALK_TO_SERVE);
    EXPECT_EQ(p1.throw_bonus, 8);
    EXPECT_EQ(p1.hold_average, 4);
    // The side's catch-box sets stay with its sequence slot.
    EXPECT_NE(spr_seq_sets[PLR_BODY_SEQ_SLOT].box_sets, nullptr);
    EXPECT_GT(spr_seq_sets[PLR_BODY_SEQ_SLOT].box_set_count, 0);
    // Side 1 plays the same character in the other colours.
    EXPECT_STREQ(spr_set_paths[PLR_BODY_SET_SLOT + 1], "./data/sets/ch04/pal1.spr");
    EXPECT_STREQ(spr_set_paths[PLR_BODY_SET_SLOT], "./data/sets/ch04/main.spr");
    EXPECT_NE(m->random, 0);
    EXPECT_EQ(m->random_start, static_cast<rnd_lfsr_t>(o.seed));
}

TEST_F(Match, WorldTicksMakeNoHeapCallAfterTheScreenStarts) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    begin(mf2test::on_court(10));
    mf2test::heap_calls_reset();
    mf2test::heap_calls_count(true, true);
    // One tick in three is drawn, the others are reruns, so both kinds are covered by the count.
    for (int i = 0; i < 3600; ++i) step(0, 0, 0, i % 3 ? GAME_TICK_RERUN : GAME_TICK_DRAWN);
    mf2test::heap_calls_count(false);
    EXPECT_EQ(mf2test::heap_calls_ours(), 0);
    // 3600 steps here plus the one tick begin() has already run.
    EXPECT_EQ(m->tick, 3601u);
}

}  // namespace
