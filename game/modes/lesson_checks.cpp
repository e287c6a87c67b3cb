#include "modes/lesson_checks.h"

#include "engine/content_keys_lesson.h"
#include "match/match_drive.h"

lesson_state_t lesson_state;
int32_t lesson_index;

namespace {

// ---- the serve scripts: launcher offset (x 4 px), disc state, hold time, heading index ----

constexpr uint8_t offset(int32_t v) { return static_cast<uint8_t>(static_cast<int8_t>(v)); }

constexpr hud_serve_t kScript1[10] = {
    {0, 2, 64, 4}, {0, 2, 64, 5}, {0, 2, 64, 4}, {0, 2, 64, 6}, {0, 2, 64, 5},
    {64, 2, 48, 2}, {offset(-64), 2, 48, 1}, {0, 2, 40, 4}, {offset(-64), 2, 40, 2}, {64, 2, 40, 1},
};
constexpr hud_serve_t kScript2[7] = {{0, 2, 64, 4}, {0, 2, 64, 4}, {0, 2, 64, 4}, {0, 2, 64, 4},
                                     {0, 2, 64, 4}, {0, 2, 64, 4}, {0, 2, 64, 4}};
constexpr hud_serve_t kScript3[7] = {{0, 16, 48, 4}, {0, 16, 48, 1}, {0, 16, 32, 4}, {0, 16, 64, 2},
                                     {0, 16, 64, 1}, {0, 16, 48, 2}, {0, 16, 16, 4}};
constexpr hud_serve_t kScript4[7] = {{0, 16, 40, 4}, {0, 16, 40, 4}, {0, 16, 40, 4}, {0, 2, 64, 4},
                                     {0, 2, 64, 4},  {0, 2, 64, 4},  {0, 2, 64, 4}};

// ---- what the checks read ----

enum { POSE_RECOVER = 8, GROUP_WALK = 1, COUNTER_FULL = 7 };

constexpr int8_t kCompass[16] = {-1, 0, 4, -1, 6, 7, 5, -1, 2, 1, 3, -1, -1, -1, -1, -1};

const plr_t& pupil(const match_ctx_t* m) { return m->players[0]; }
lesson_objective_state_t& cur() { return lesson_state.current; }
bool throwing(const match_ctx_t* m) { return pupil(m).flags & PLR_THROWING; }
bool plain_disc(const match_ctx_t* m) { return !(m->disc.flags & (DISC_LOB | DISC_HEAVY | DISC_EX)); }

// Counts a flag's fall (was set, now clear) or rise; the latch keeps the last tick's value.
bool flag_edge(bool now, bool count_on_rise) {
    const bool before = cur().latch != 0;
    cur().latch = now ? 1 : 0;
    return count_on_rise ? (now && !before) : (before && !now);
}

// A throw whose disc meets a condition at some tick of the throw, counted when the throw ends.
bool pattern_2(const match_ctx_t* m, bool condition) {
    lesson_objective_state_t& s = cur();
    if (throwing(m)) {
        if (!s.latch && condition) s.latch = 1;
        return false;
    }
    if (!s.latch) return false;
    s.latch = 0;
    return true;
}

// A straight throw with a compass direction: latched on the throw's first tick, counted when the
// throw ends.
bool pattern_1(const match_ctx_t* m, int32_t want_a, int32_t want_b) {
    const int32_t c = lesson_compass(pupil(m).throw_input);
    return pattern_2(m, m->disc.state == DISC_ST_THROW && m->disc.state_ticks == 0 && (c == want_a || c == want_b));
}

// A swing's return: the latch follows the condition while swinging; one count per served disc.
bool pattern_3(const match_ctx_t* m, bool condition) {
    lesson_objective_state_t& s = cur();
    if (s.block) return false;
    if (pupil(m).flags & PLR_SWINGING) {
        if (!s.latch) s.latch = condition ? 1 : 0;
        return false;
    }
    if (!s.latch) return false;
    s.latch = 0;
    s.block = 1;
    return true;
}

bool disc_in(const match_ctx_t* m, int32_t a, int32_t b = -1) { return m->disc.state == a || m->disc.state == b; }

}  // namespace

int32_t lesson_compass(uint8_t held) { return kCompass[held & 0x0F]; }

// Walking: the facing's sector fills up to 7 while the others (below 7) drain; each sector that
// reaches 7 counts once, so eight counts need all eight directions.
bool lesson_check_00(match_ctx_t* m) {
    const plr_t& p = pupil(m);
    if (plr_get_level(&p) != GROUP_WALK) return false;
    const int32_t sector = ((p.facing + 16) / 32) % 8;
    uint16_t* c = cur().directions;
    bool reached = false;
    for (int32_t i = 0; i < LESSON_DIRECTIONS; ++i) {
        if (i == sector) {
            if (c[i] < COUNTER_FULL && ++c[i] == COUNTER_FULL) reached = true;
        } else if (c[i] >= 1 && c[i] < COUNTER_FULL) {
            --c[i];
        }
    }
    return reached;
}

bool lesson_check_01(match_ctx_t* m) { return flag_edge(pupil(m).flags & PLR_DASHING, false); }
bool lesson_check_02(match_ctx_t* m) { return flag_edge(pupil(m).flags & PLR_HOLDING, true); }
bool lesson_check_03(match_ctx_t* m) { return pattern_1(m, -1, 2); }
bool lesson_check_04(match_ctx_t* m) { return pattern_1(m, 1, 1); }
bool lesson_check_05(match_ctx_t* m) { return pattern_1(m, 0, 0); }
bool lesson_check_06(match_ctx_t* m) { return pattern_1(m, 7, 7); }
bool lesson_check_07(match_ctx_t* m) { return pattern_1(m, 3, 3); }
bool lesson_check_08(match_ctx_t* m) { return pattern_1(m, 4, 4); }
bool lesson_check_09(match_ctx_t* m) { return pattern_1(m, 5, 5); }
bool lesson_check_10(match_ctx_t* m) { return pattern_2(m, (m->disc.flags & DISC_POWER) && plain_disc(m)); }
bool lesson_check_11(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_LOB) && m->disc.target_x >= 384); }
bool lesson_check_12(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_LOB) && m->disc.target_x < 288); }
bool lesson_check_13(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_CURVE_M)); }
bool lesson_check_14(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_CURVE)); }
bool lesson_check_15(match_ctx_t* m) { return pattern_3(m, disc_in(m, DISC_ST_DROPSHOT, DISC_ST_DROPSHOT_P)); }
bool lesson_check_16(match_ctx_t* m) { return pattern_3(m, disc_in(m, DISC_ST_SLAPSHOT)); }
bool lesson_check_17(match_ctx_t* m) { return flag_edge(pupil(m).pose == POSE_RECOVER, false); }

// A catch in the air: the latch follows the holding flag; a rise counts while in the air.
bool lesson_check_18(match_ctx_t* m) {
    const plr_t& p = pupil(m);
    const bool before = cur().latch != 0, holding = p.flags & PLR_HOLDING;
    cur().latch = holding ? 1 : 0;
    return holding && !before && (p.flags & PLR_IN_AIR);
}

// A throw in the air: latched while in the air and throwing a plain disc, counted when that ends.
bool lesson_check_19(match_ctx_t* m) {
    const plr_t& p = pupil(m);
    lesson_objective_state_t& s = cur();
    if ((p.flags & (PLR_IN_AIR | PLR_THROWING)) == (PLR_IN_AIR | PLR_THROWING)) {
        if (plain_disc(m)) s.latch = 1;
        return false;
    }
    if (!s.latch) return false;
    s.latch = 0;
    return true;
}

bool lesson_check_20(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_SPECIAL + pupil(m).character)); }
bool lesson_check_21(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_SPIN, DISC_ST_SPIN_M)); }
bool lesson_check_22(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_SUPER_LOB)); }
bool lesson_check_23(match_ctx_t* m) { return pattern_2(m, disc_in(m, DISC_ST_SUPER_SMASH)); }

#define LESSON_OBJECTIVE(n, reps, script, length) \
    {TXT_LESSON_CAPTION_##n, TXT_LESSON_DO_##n, reps, length, lesson_check_##n, script}
const lesson_objective_t lesson_objectives[LESSON_OBJECTIVES] = {
    LESSON_OBJECTIVE(00, 8, nullptr, 0),  LESSON_OBJECTIVE(01, 5, nullptr, 0), LESSON_OBJECTIVE(02, 10, kScript1, 10),
    LESSON_OBJECTIVE(03, 3, kScript2, 7), LESSON_OBJECTIVE(04, 3, kScript2, 7), LESSON_OBJECTIVE(05, 3, kScript2, 7),
    LESSON_OBJECTIVE(06, 3, kScript2, 7), LESSON_OBJECTIVE(07, 2, kScript2, 7), LESSON_OBJECTIVE(08, 2, kScript2, 7),
    LESSON_OBJECTIVE(09, 2, kScript2, 7), LESSON_OBJECTIVE(10, 3, kScript2, 7), LESSON_OBJECTIVE(11, 5, kScript2, 7),
    LESSON_OBJECTIVE(12, 5, kScript2, 7), LESSON_OBJECTIVE(13, 5, kScript2, 7), LESSON_OBJECTIVE(14, 5, kScript2, 7),
    LESSON_OBJECTIVE(15, 5, kScript2, 7), LESSON_OBJECTIVE(16, 5, kScript2, 7), LESSON_OBJECTIVE(17, 3, nullptr, 0),
    LESSON_OBJECTIVE(18, 5, kScript3, 7), LESSON_OBJECTIVE(19, 5, kScript3, 7), LESSON_OBJECTIVE(20, 5, kScript2, 7),
    LESSON_OBJECTIVE(21, 5, kScript4, 7), LESSON_OBJECTIVE(22, 5, kScript4, 7), LESSON_OBJECTIVE(23, 3, kScript4, 7),
};
#undef LESSON_OBJECTIVE

const lesson_t lessons[LESSONS] = {
    {0, 3, &lesson_objectives[0]},  {5, 8, &lesson_objectives[3]},  {0, 2, &lesson_objectives[11]},
    {5, 2, &lesson_objectives[13]}, {5, 2, &lesson_objectives[15]}, {5, 3, &lesson_objectives[17]},
    {0, 4, &lesson_objectives[20]},
};
