// The computer opponent's decisions for given random values at each strength.
#include <gtest/gtest.h>

#include "engine/match_setup.h"
#include "match/cpu.h"
#include "match/plr.h"
#include "match_session.h"

namespace {

// Sets up player 1 facing left. The tests fill in the player's and the disc's fields, call one
// decision function directly and read the buttons it left; they never step the session, so a field
// keeps its value from one round to the next unless the test resets it.
class Cpu : public mf2test::MatchSession {
protected:
    void SetUp() override {
        begin();
        p = &m->players[1];
        p->control = 0;
        p->flags = PLR_ACTIVE | PLR_FACING_LEFT;
    }
    // Puts the player on the first tick of a hold. The flags are assigned, not added, which
    // removes a super or counter flag left by an earlier row, so extra flags must be set after
    // this call. The starting target 255 is above every target the tests expect, so an untouched
    // field can't pass for a result.
    void holding(uint8_t strength, uint16_t random) {
        p->cpu_strength = strength;
        p->random = random;
        p->flags = PLR_ACTIVE | PLR_FACING_LEFT | PLR_HOLDING;
        p->pose = 1025;
        p->cpu.hold_target = 255;
        p->hold_ticks = 0;
        p->input = p->pressed = p->both_buttons = 0;
    }
    plr_t* p = nullptr;
};

TEST_F(Cpu, HoldTargetAtEachStrengthAndTheTrainingHold) {
    const uint8_t base[8] = {32, 24, 16, 12, 8, 6, 4, 2}, shift[8] = {3, 4, 5, 5, 5, 5, 5, 5};
    for (uint8_t s = 0; s < 8; ++s)
        for (uint16_t d : {0x0000, 0x007F, 0x0080, 0x00FF, 0x1234}) {
            holding(s, d);
            cpu_hold_decide(p);
            // The low byte of the random value, taken as signed, is shifted down and added to the
            // base. 0x0080 is -128: strength 0 gives -16 + 32 = 16, strength 7 gives -4 + 2 = -2,
            // raised to 0. 0x1234 uses only 0x34 = 52, so strength 1 gives 3 + 24 = 27.
            const int32_t expect = std::max((int8_t(d & 0xFF) >> shift[s]) + base[s], 0);
            EXPECT_EQ(p->cpu.hold_target, expect) << int(s) << " " << d;
        }
    // A negative target is raised to 0: strength 7 may throw on the catch tick.
    holding(7, 0x0080);
    cpu_hold_decide(p);
    EXPECT_EQ(p->cpu.hold_target, 0);
    EXPECT_NE(p->pressed & (PLR_BUTTON_THROW | PLR_BUTTON_LOB), 0);
    game_mode_set(GAME_MODE_TRAINING);
    // Same strength and random value as just before, but in training the target becomes 64 instead
    // of 0, so nothing is pressed on the first tick.
    game->training.cpu_hold = 0;
    holding(7, 0x0080);
    cpu_hold_decide(p);
    EXPECT_EQ(p->cpu.hold_target, 64);
    EXPECT_EQ(p->pressed, 0);
}

TEST_F(Cpu, LobOrThrowAndTheCurveWrite) {
    struct row_t { uint8_t s; uint16_t d; bool super, counter; uint8_t button; bool curve_written; bool both; };
    const row_t rows[] = {
        {0, 50000 & ~3, false, false, PLR_BUTTON_THROW, false, false},  // a weak computer never curves
        {3, 0x0010, false, false, PLR_BUTTON_THROW, true, false},      // (d & 15) = 0: straight
        {3, 0x0014, false, false, PLR_BUTTON_THROW, true, false},
        {3, 0x0013, false, false, PLR_BUTTON_THROW, false, false},     // (d & 15) = 3: straight
        {5, 50001, false, false, PLR_BUTTON_LOB, false, false},
        {5, 40000, false, true, PLR_BUTTON_LOB, false, false},         // a counter pending lobs above 35000
        {5, 30000, false, true, PLR_BUTTON_THROW, true, false},
        {5, 0x1000, true, false, PLR_BUTTON_THROW | PLR_BUTTON_LOB, false, true},  // d & 3 = 0: super throw
        {5, 0x1001, true, false, PLR_BUTTON_THROW, true, false},
    };
    for (const row_t& r : rows) {
        holding(r.s, r.d);
        // A target of 0 is already reached at hold tick 0, so the call goes straight to the choice
        // of button and direction.
        p->cpu.hold_target = 0;
        if (r.super) p->flags |= PLR_SUPER;
        if (r.counter) p->flags |= PLR_COUNTER_PENDING;
        const uint8_t ring_index = p->ring_index;
        cpu_hold_decide(p);
        EXPECT_EQ(p->pressed & 0x30, r.button) << int(r.s) << " " << r.d;
        EXPECT_EQ(p->both_buttons & 1, r.both ? 1 : 0) << r.d;
        const bool written = p->ring_index != ring_index;
        // The table's column alone does not decide: the low four bits of the random value must
        // also be above 3. 0x0014 has 4 there and curves; 0x0010 and 0x0013 do not.
        const bool expect_curve = r.curve_written && (r.d & 15) > 3;
        EXPECT_EQ(written, expect_curve) << int(r.s) << " " << r.d;
        if (written) {
            // The ring receives the direction one step past the aimed one, wrapping after 7. For
            // 0x0014 the aim is (20 >> 2) & 7 = 5, so the ring gets 6 while the input holds the
            // bits of 5.
            EXPECT_EQ(p->ring[p->ring_index], ((r.d >> 2) + 1) & 7);
        }
        EXPECT_EQ(p->input & 0x0F, plr_bits_from_octant((r.d >> 2) & 7));
    }
}

TEST_F(Cpu, StrikeButtonAndReactionMinimumAtEachStrength) {
    const uint8_t minimum[8] = {192, 160, 128, 64, 32, 16, 8, 4};
    const uint16_t high_bytes[] = {0x4000, 0x1F00, 0x2000};  // throw, lob, button 3
    for (uint8_t s = 0; s < 8; ++s)
        for (uint8_t low : {uint8_t(minimum[s] - 1), minimum[s]})
            for (uint16_t high : high_bytes) {
                p->cpu_strength = s;
                p->random = static_cast<uint16_t>(high | low);
                // Each call leaves a cooldown of 32 or 64, so it is cleared before the next one.
                p->cpu.cooldown = 0, p->cpu.wait = 0;
                p->input = p->pressed = 0;
                m->disc.side = 0;
                m->disc.flags = 0;
                m->disc.x = p->x - (50 << 14), m->disc.y = p->y;
                cpu_field_play(m, p);
                const bool strikes = low >= minimum[s];
                const uint16_t d = p->random;
                // The whole 16-bit value picks the button, and the high bytes are chosen so that
                // no low byte moves it to another range: 0x1F00 with any low byte is at most
                // 0x1FFF = 8191, still a lob.
                const uint8_t expect = d > 0x3FFF ? PLR_BUTTON_THROW : d <= 8191 ? PLR_BUTTON_LOB : PLR_BUTTON_3;
                EXPECT_EQ(p->pressed & 0x70, strikes ? expect : 0) << int(s) << " " << d;
                EXPECT_EQ(p->cpu.cooldown, strikes ? 64 : 32) << int(s);
            }
}

TEST_F(Cpu, SideStepThreshold) {
    const uint16_t threshold[8] = {16384, 12288, 8192, 4096, 3584, 3072, 2560, 2048};
    for (uint8_t s = 0; s < 8; ++s)
        for (int32_t sign : {-1, 1})
            for (int32_t over : {0, 1}) {
                p->cpu_strength = s;
                // A call that presses neither direction leaves a wait of 8, which has to be
                // cleared before the next round.
                p->cpu.wait = 0;
                p->cpu.dot_age = 0;
                p->input = 0;
                // The disc far in x, coming at the player: m >= 0, l = -dx * vy.
                m->disc.x = p->x - (400 << 14), m->disc.y = p->y;
                m->disc.state = 2;
                const int32_t l = sign * (threshold[s] + over);
                m->disc.vx = 0, m->disc.vy = (-l / 400) << 14;
                // The speed is a whole number of pixels, so the product is worked out again from
                // it. At strength 0, l = 16384 gives vy = -40 and real_l = 16000, and the
                // expectation has to follow that value, not l.
                const int32_t vy = m->disc.vy >> 14, real_l = -400 * vy;
                if (std::abs(real_l) >= 20480) continue;
                cpu_intercept(p, &m->disc);
                uint8_t expect = 0;
                if (real_l < -int32_t(threshold[s])) expect = PLR_UP;    // side 1: l < -t presses up
                else if (real_l > int32_t(threshold[s])) expect = PLR_DOWN;
                EXPECT_EQ(p->input & (PLR_UP | PLR_DOWN), expect) << int(s) << " " << real_l;
                if (!expect) {
                    EXPECT_EQ(p->cpu.wait, 8);
                }
            }
}

TEST_F(Cpu, PowerTossUnderALob) {
    p->cpu_strength = 4;
    p->flags |= PLR_SUPER;
    m->disc.side = 0;
    m->disc.flags = DISC_LOB;
    // The lob is due to land on the player's own pixel. Its height is -77 with 14 fraction bits
    // (77 * 16384 = 1261568), and it has no vertical speed.
    m->disc.target_x = p->x >> 14, m->disc.target_y = p->y >> 14;
    m->disc.z = -1261568;
    m->disc.vz = 0;
    p->input = p->pressed = p->both_buttons = 0;
    cpu_field_play(m, p);
    EXPECT_EQ(p->both_buttons & 1, 1);
    // Without the super state it goes to the landing point or jumps to meet it.
    p->flags &= ~PLR_SUPER;
    // Cleared because the first call set this bit, and the check below must see only what the
    // second call does. The disc is not set up again, so both calls meet the same lob.
    p->both_buttons = 0;
    p->random = 0x0100;  // lob-chase mask & low byte = 0: jump
    cpu_field_play(m, p);
    EXPECT_EQ(p->both_buttons & 1, 0);
    EXPECT_EQ(p->pressed & PLR_BUTTON_JUMP, PLR_BUTTON_JUMP);
}

}  // namespace
