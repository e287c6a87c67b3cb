// The players' effects as a match shows them: computer matches through the real tick, watched
// tick by tick. Each effect must start when its cause happens in play, stand where the table puts
// it, and live as long as its cause.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/spr_set.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "match_session.h"

namespace {

enum { KIND_FLOOR = 0, KIND_CATCH = 1, KIND_TOSS = 2, KIND_AURA = 3 };

const sprite_t& player_slot(const match_ctx_t* m, int32_t kind, int32_t side) {
    const int32_t i = kind * 2 + side;
    return i < 4 ? m->block[MATCH_SPR_PLAYER_FX + i] : m->player_fx_rest[i - 4];
}

uint32_t sequence_of(const sprite_t& s) {
    if (!(s.flags & SPR_IN_USE)) return 0;
    const spr_seq_t* seq = spr_seq_get(s.anim.set_slot, s.anim.seq_index);
    return seq ? seq->hash : 0;
}

// A sprite that started its sequence in this tick (its first step has run).
bool fresh(const sprite_t& s) { return (s.flags & SPR_IN_USE) && s.anim.time == SPR_ANIM_ONE_TICK && s.anim.frame == 0; }

// Fresh, and not the same sprite left fresh by the tick before: a super throw in the tick of a
// catch freezes the action, and the catch effect then stands at its first step until it ends.
bool started(const sprite_t& now, const sprite_t& before) {
    return fresh(now) && !(fresh(before) && sequence_of(now) == sequence_of(before) && now.x == before.x &&
                           now.y == before.y && now.rot_z == before.rot_z);
}

void screen_of(int32_t x, int32_t y, int32_t z, float* sx, float* sy) {
    int32_t ix = 0, iy = 0;
    match_screen_position(x, y, z, &ix, &iy);
    *sx = static_cast<float>(ix), *sy = static_cast<float>(iy);
}

uint16_t rotation_to(uint8_t heading) { return static_cast<uint16_t>(0x4000 - heading * 256); }

uint32_t catch_variant(int32_t speed, bool lob) {
    if (lob) return speed < 192 ? SEQ_PFX_CATCH_LOB : SEQ_PFX_CATCH_LOB_HARD;
    return speed < 192 ? SEQ_PFX_CATCH_SOFT : speed <= 287 ? SEQ_PFX_CATCH_FIRM : SEQ_PFX_CATCH_HARD;
}

float floor_scale(int32_t character) {
    switch (character) {
    case 6: return 0.9f;
    case 7: return 1.3f;
    case 8: return 0.8f;
    case 13: return 1.1f;
    default: return 1.0f;
    }
}

int32_t toss_lift(int32_t character) {
    switch (character) {
    case 6: return 90;
    case 7: return 130;
    case 8: return 80;
    case 13: return 110;
    default: return 100;
    }
}

class PlayerEffects : public mf2test::MatchSession {
protected:
    // What the watch saw, by effect name; a failure names the match and tick.
    std::map<std::string, int32_t> seen;
    std::set<int32_t> run_dust;   // the offsets the run dust stood at
    std::string where;
    bool block_ran = true;  // the effect block was stepped in the last tick
    disc_t toss_met[2] = {};  // the disc as a side's power toss took it up, until its block starts
    bool toss_pending[2] = {};

    void saw(const char* what) { ++seen[what]; }

    // One whole computer match, watched until its result (or the tick limit).
    void watch(int32_t court, int32_t c0, int32_t c1, uint32_t seed, int32_t ticks) {
        begin(mf2test::computer_match(court, c0, c1, seed));
        toss_pending[0] = toss_pending[1] = false;
        // The previous tick's disc and players: what an effect started in this tick's player
        // step saw (the disc moves only after the players).
        disc_t disc_before = m->disc;
        plr_t before[2] = {m->players[0], m->players[1]};
        sprite_t catch_before[2] = {player_slot(m, KIND_CATCH, 0), player_slot(m, KIND_CATCH, 1)};
        int32_t floor_age[2] = {-1, -1};
        float floor_alpha[2] = {1, 1};
        for (int32_t t = 0; t < ticks && !(m->phase_table == 3 && m->phase >= 4); ++t) {
            // The effect block stands still while the action is frozen (a super throw's freeze):
            // the players may move on under it.
            block_ran = !(m->flags & MATCH_ACTION_FROZEN) && !m->freeze;
            step();
            where = "court " + std::to_string(court) + " chars " + std::to_string(c0) + "," + std::to_string(c1) +
                    " seed " + std::to_string(seed) + " tick " + std::to_string(t);
            for (int32_t side = 0; side < 2; ++side) {
                check_side(side, before[side], disc_before, catch_before[side], &floor_age[side], &floor_alpha[side]);
                if (HasFailure()) return;
            }
            check_pool();
            if (HasFailure()) return;
            disc_before = m->disc;
            before[0] = m->players[0], before[1] = m->players[1];
            catch_before[0] = player_slot(m, KIND_CATCH, 0), catch_before[1] = player_slot(m, KIND_CATCH, 1);
        }
        matchrun::stop();
    }

    void check_side(int32_t side, const plr_t& was, const disc_t& disc_was, const sprite_t& catch_was, int32_t* floor_age,
                    float* floor_alpha) {
        const plr_t& p = m->players[side];
        const bool super_on = (p.flags & PLR_SUPER) && !(was.flags & PLR_SUPER);
        // The super aura: on the player while the super state lasts, blinking with bit 6.
        const sprite_t& aura = player_slot(m, KIND_AURA, side);
        if (super_on) {
            EXPECT_EQ(sequence_of(aura), SEQ_PFX_SUPER_AURA) << where;
            saw("super aura");
        }
        // The game's tick count moves on after the tick's screen step.
        const bool dim = ((game_tick_count() - 1) & 0x40) != 0;
        if (p.flags & PLR_SUPER) {
            EXPECT_EQ(sequence_of(aura), SEQ_PFX_SUPER_AURA) << where;
            EXPECT_FLOAT_EQ(aura.x, p.body.x) << where;
            EXPECT_FLOAT_EQ(aura.y, p.body.y) << where;
            EXPECT_FLOAT_EQ(aura.drawable.color[3], dim ? 0.25f : 1.0f) << where;
            if (p.body.x != was.body.x || p.body.y != was.body.y) saw("super aura following");
            if (dim) saw("super aura dimmed");
        } else {
            EXPECT_FALSE(aura.flags & SPR_IN_USE) << "the aura outlives the super state, " << where;
        }
        // The floor aura: 240 ticks where it started, fading over the last 60, scaled per character.
        // Its age (owner word 0) counts the ticks it ran: it stands still while the action is frozen.
        const sprite_t& floor = player_slot(m, KIND_FLOOR, side);
        if (super_on && !(was.flags & PLR_IN_AIR)) {
            EXPECT_EQ(sequence_of(floor), SEQ_PFX_FLOOR_AURA) << where;
            EXPECT_FLOAT_EQ(floor.scale_x, floor_scale(p.character)) << where;
            EXPECT_FLOAT_EQ(floor.x, was.body.x) << "where the player stood, " << where;
            *floor_age = floor.owner_word[0], *floor_alpha = 1.0f;
            saw("floor aura");
        } else if (*floor_age >= 0) {
            if (sequence_of(floor) == SEQ_PFX_FLOOR_AURA) {
                const int32_t age = floor.owner_word[0];
                const float alpha = floor.drawable.color[3];
                EXPECT_LE(age, 240) << where;
                if (age <= 180) {
                    EXPECT_FLOAT_EQ(alpha, 1.0f) << age << " " << where;
                } else if (age > *floor_age) {
                    EXPECT_LT(alpha, *floor_alpha) << age << " " << where;
                }
                *floor_age = age, *floor_alpha = alpha;
            } else {
                // Freed at the end of its life, or taken by a wall hit.
                if (!(floor.flags & SPR_IN_USE)) {
                    EXPECT_EQ(*floor_age, 240) << where;
                    EXPECT_LT(*floor_alpha, 1.0f / 30) << where;
                    saw("floor aura lived 240 ticks");
                }
                *floor_age = -1;
            }
        }
        // The catch: the variant by the arriving disc's speed and lob flag, turned to its heading,
        // on the hand.
        const sprite_t& c = player_slot(m, KIND_CATCH, side);
        const uint32_t cs = sequence_of(c);
        const bool catch_started = started(c, catch_was);
        if (catch_started && cs != SEQ_PFX_BLOCK && cs != SEQ_PFX_HIT) {
            EXPECT_EQ(cs, catch_variant(disc_was.speed, (disc_was.flags & DISC_LOB) != 0)) << where;
            EXPECT_EQ(c.rot_z, rotation_to(static_cast<uint8_t>(disc_heading_get(&disc_was)))) << where;
            if (const spr_seq_attach_t* hand = plr_hand_box(&p)) {
                sprite_t expect{};
                spr_place_attached(&p.body, hand, &expect);
                EXPECT_FLOAT_EQ(c.x, expect.x) << where;
                EXPECT_FLOAT_EQ(c.y, expect.y) << where;
                saw("catch on the hand");
            }
            saw(cs == SEQ_PFX_CATCH_SOFT ? "catch soft" : cs == SEQ_PFX_CATCH_FIRM ? "catch firm"
                : cs == SEQ_PFX_CATCH_HARD ? "catch hard" : cs == SEQ_PFX_CATCH_LOB ? "catch lob" : "catch lob hard");
        }
        // Block and hit at the disc where it was met. The power toss's block stands at the disc as
        // the defensive toss takes it up (kept off the side walls, so only x is the met disc's).
        // The toss takes the disc up at the end of its animation, while the action is still
        // frozen: its block takes its first step when the action runs again.
        if (was.pose == 10 && p.pose == 768 && m->disc.state == DISC_ST_TOSS_DEF && disc_was.state != DISC_ST_TOSS_DEF) {
            toss_met[side] = disc_was;
            toss_pending[side] = true;
        }
        if (catch_started && (cs == SEQ_PFX_BLOCK || cs == SEQ_PFX_HIT)) {
            const bool toss = cs == SEQ_PFX_BLOCK && toss_pending[side];
            const disc_t& met = toss ? toss_met[side] : disc_was;
            toss_pending[side] = false;
            float x = 0, y = 0;
            screen_of(met.x, met.y, met.z, &x, &y);
            EXPECT_FLOAT_EQ(c.x, x) << where;
            if (!toss) {
                EXPECT_FLOAT_EQ(c.y, y) << where;
            }
            if (cs == SEQ_PFX_BLOCK) {
                // Mirrored by the disc's side: the opponent that threw it, or the half the toss
                // rises in; either way the blocker of side 0 is the mirrored one.
                EXPECT_EQ((c.flags & SPR_FLIP_X) != 0, side == 0) << where;
                saw(toss ? "block of a power toss" : "block");
            } else {
                EXPECT_EQ(c.rot_z, rotation_to(p.throw_direction)) << where;
                saw("hit");
            }
        }
        // The power-toss glow above the player while the run lasts; the toss dust after it.
        const sprite_t& toss = player_slot(m, KIND_TOSS, side);
        if (sequence_of(toss) == SEQ_PFX_POWER_TOSS) {
            EXPECT_TRUE(p.flags & PLR_SUPER_RUNNING) << where;
            EXPECT_FLOAT_EQ(toss.scale_x, 3.0f) << where;
            float x = 0, y = 0;
            screen_of(p.x, p.y, p.z, &x, &y);
            EXPECT_FLOAT_EQ(toss.x, x) << where;
            EXPECT_FLOAT_EQ(toss.y, y + static_cast<float>(toss_lift(p.character))) << where;
            if (fresh(toss)) saw("power toss");
        } else if (fresh(toss) && sequence_of(toss) == SEQ_ROUND_FX_DUST) {
            EXPECT_NEAR(toss.scale_x, 1.3333f, 1e-4) << where;
            EXPECT_EQ(toss.drawable.texture_count, 2) << "the dust palette, " << where;
            saw("toss dust");
        }
        if (fresh(floor) && sequence_of(floor) == SEQ_PFX_WALL_HIT) {
            EXPECT_FLOAT_EQ(floor.scale_x, 2.0f) << where;
            saw("wall hit");
        }
    }

    // The effect block's free sprites: the counters follow their players; run dust scatters.
    void check_pool() {
        for (int32_t i = 0; i < MATCH_EFFECT_SPRITES; ++i) {
            const sprite_t& s = m->block[i];
            const uint32_t seq = sequence_of(s);
            // Run dust (scale 0.4): two random draws put it within 64 pixels of the feet where the
            // player stood when the puff started: this tick's position less this tick's motion. A
            // wall's clamp after the puff moves the player by more than its motion along that
            // axis (a dash catch takes the disc's place, which may lie past the player's bounds).
            if (fresh(s) && seq == SEQ_ROUND_FX_DUST && s.scale_x == 0.4f) {
                const plr_t& p = m->players[s.owner[0] & 1];
                float x = 0, y = 0;
                screen_of(p.x - p.vx, p.y - p.vy - (48 << 14), 0, &x, &y);
                const int32_t dx = static_cast<int32_t>(s.x - x), dy = static_cast<int32_t>(s.y - y);
                const bool wall = (p.flags & PLR_AT_WALL) != 0;
                const bool x_ok = (wall && p.wall_id < 2) || (dx >= -64 - 2 && dx < 64 + 2);
                const bool y_ok = (wall && p.wall_id >= 2) || (dy >= -64 - 2 && dy < 64 + 2);
                EXPECT_TRUE(x_ok && y_ok)
                    << dx << " " << dy << " " << where;
                run_dust.insert(dx * 256 + dy);
            }
            if (seq == SEQ_PFX_COUNTER || seq == SEQ_PFX_COUNTER_2) {
                const plr_t& p = m->players[s.owner[0] & 1];
                EXPECT_EQ(seq, p.character == 13 ? SEQ_PFX_COUNTER_2 : SEQ_PFX_COUNTER) << where;
                if (block_ran) {
                    EXPECT_FLOAT_EQ(s.x, p.body.x) << where;
                    EXPECT_FLOAT_EQ(s.y, p.body.y) << where;
                }
                saw(seq == SEQ_PFX_COUNTER_2 ? "counter, second variant" : "counter");
            }
        }
    }
};

TEST_F(PlayerEffects, ComputerMatchesShowEveryEffectWhereAndWhileItsCauseIs) {
    struct row_t { int32_t court, c0, c1; };
    const row_t rows[] = {{0, 0, 6},  {1, 7, 8},  {2, 13, 3}, {3, 1, 2},  {4, 4, 5},  {5, 9, 10},
                          {7, 11, 12}, {8, 13, 6}, {6, 2, 7},  {9, 8, 0},  {10, 5, 13}, {0, 12, 9},
                          {1, 3, 11}, {2, 10, 4}, {3, 6, 1},  {4, 12, 0}, {5, 2, 13}, {7, 9, 3},
                          {8, 5, 11}, {9, 7, 10}};
    for (const row_t& r : rows) {
        watch(r.court, r.c0, r.c1, 7 + r.court, 30000);
        if (HasFailure()) return;
    }
    const char* const expected[] = {
        "super aura", "super aura following", "super aura dimmed", "floor aura", "floor aura lived 240 ticks",
        "power toss", "toss dust", "counter", "counter, second variant", "catch soft", "catch firm",
        "catch hard", "catch lob", "catch lob hard", "catch on the hand", "block", "block of a power toss", "hit",
        "wall hit",
    };
    for (const char* what : expected) EXPECT_GT(seen[what], 0) << "never saw: " << what;
    EXPECT_GT(run_dust.size(), 8u) << "the run dust scatters";
}

// The effects live in the match record and draw only from its random state: re-running ticks from
// saved records (as net play's rollback does) and leaving ticks undrawn rebuild every effect sprite
// byte for byte. The first match of the watch above, whose effects include auras, power tosses,
// counters and catches by 7000 ticks.
TEST(PlayerEffectsRollback, ReRunTicksRebuildTheEffectsOfAComputerMatch) {
    matchrun::options_t o = mf2test::computer_match(0, 0, 6, 7);
    o.ticks = 7000;
    o.sync = matchrun::SYNC_CYCLE;
    o.pass_every = 3;
    std::FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(matchrun::run(o, null), 0) << "a re-run tick differs from the straight run";
    std::fclose(null);
}

}  // namespace
