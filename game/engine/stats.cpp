/*
 * Keeps statistics in memory and synchronises them with the storefront. Gameplay calls change
 * values in stats_state and mark them dirty; stats_update asks for the stored values, and
 * on_received merges them with what was gathered meanwhile. Only after that does stats_update hand
 * dirty values over, check the achievements that count them and request a store. stats_start has
 * to run first, since it wipes the whole state, including anything raised before it.
 */
#include "engine/stats.h"

#include <climits>
#include <cstring>

#include "engine/match_setup.h"
#include "storefront/storefront.h"

stats_state_t stats_state = {};
stats_sides_t stats_sides = {nullptr, nullptr};

namespace {

// The position is the statistic's number, used by achievement_rows and the STATS_ARCADE range, so
// inserting a key in the middle shifts every later number. The arcade completions must stay
// contiguous at 32 to 42.
const char* const stat_keys[STATS_COUNT] = {
    "STAT_SCORE_SUPER_SHOT", "STAT_SCORE_SUPER_SPIN_SHOT", "STAT_SCORE_SUPER_LOB_SHOT",
    "STAT_SCORE_SUPER_SMASH_SHOT", "STAT_SCORE_PUSH", "STAT_SCORE_ACE", "STAT_REVERSE_SHOT",
    "STAT_REVERSE_SHOT_STREAK", "STAT_SLIDE", "STAT_TOSS", "STAT_SLAP_SHOT_TOSS", "STAT_DROP_SHOT_BOUNCE",
    "STAT_DROP_SLAP_SHOT_POWER_THROW", "STAT_JUMP_CATCH_SUPER_LOB_SHOT", "STAT_POWER_VS_POWER",
    "STAT_WIN_ROUND_5_POINTS", "STAT_PLAY_TARVO", "STAT_PLAY_HELMI", "STAT_PLAY_OBURN", "STAT_PLAY_DRAVIK",
    "STAT_PLAY_FENWYR", "STAT_PLAY_KESU", "STAT_PLAY_CRELL", "STAT_PLAY_ZOLT", "STAT_PLAY_PAVO", "STAT_PLAY_UL",
    "STAT_PLAY_ROVEX", "STAT_ARCADE_DISC_ATTACK", "STAT_ARCADE_DOG_DISTANCE", "STAT_ARCADE_SCORE",
    "STAT_ARCADE_HARDEST", "STAT_ARCADE_1CC", "STAT_ARCADE_COMPLETE_TARVO", "STAT_ARCADE_COMPLETE_HELMI",
    "STAT_ARCADE_COMPLETE_OBURN", "STAT_ARCADE_COMPLETE_DRAVIK", "STAT_ARCADE_COMPLETE_FENWYR",
    "STAT_ARCADE_COMPLETE_KESU", "STAT_ARCADE_COMPLETE_CRELL", "STAT_ARCADE_COMPLETE_ZOLT",
    "STAT_ARCADE_COMPLETE_PAVO", "STAT_ARCADE_COMPLETE_UL", "STAT_ARCADE_COMPLETE_ROVEX",
};

struct achievement_row_t {
    const char* key;
    int32_t stat;
    int32_t target;
};
// Row order matters too: STATS_ARCADE_ROW (22) must stay the arcade completion row. The target
// also selects the progress steps in stats_check_achievement, so 150 gives notices while 151 gives
// none.
const achievement_row_t achievement_rows[STATS_ACHIEVEMENTS] = {
    {"ACH_SCORE_25_ACE", 5, 25},
    {"ACH_SCORE_50_PUSH", 4, 50},
    {"ACH_SCORE_100_PUSH", 4, 100},
    {"ACH_SCORE_50_SUPER_LOB_SHOT", 2, 50},
    {"ACH_SCORE_150_SUPER_LOB_SHOT", 2, 150},
    {"ACH_SCORE_50_SUPER_SPIN_SHOT", 1, 50},
    {"ACH_SCORE_150_SUPER_SPIN_SHOT", 1, 150},
    {"ACH_SCORE_50_SUPER_SHOT", 0, 50},
    {"ACH_SCORE_150_SUPER_SHOT", 0, 150},
    {"ACH_50_REVERSE_SHOT", 6, 50},
    {"ACH_100_REVERSE_SHOT", 6, 100},
    {"ACH_50_TOSS", 9, 50},
    {"ACH_151_TOSS", 9, 151},
    {"ACH_500_SLIDE", 8, 500},
    {"ACH_3000_SLIDE", 8, 3000},
    {"ACH_POWER_VS_POWER", 14, 1},
    {"ACH_JUMP_CATCH_SUPER_LOB_SHOT", 13, 1},
    {"ACH_DROP_SHOT_BOUNCE", 11, 1},
    {"ACH_DROP_SLAP_SHOT_POWER_THROW", 12, 1},
    {"ACH_SLAP_SHOT_TOSS", 10, 1},
    {"ACH_ROVEX", 26, 1},
    {"ACH_ONLY_5_POINTS", 15, 1},
    {"ACH_ARCADE_COMPLETE", STATS_ARCADE_FIRST, 11},
    {"ACH_ARCADE_HARDEST", 30, 1},
    {"ACH_ARCADE_1CC", 31, 1},
    {"ACH_ARCADE_HIGH_SCORE", 29, 1},
    {"ACH_ARCADE_DOG_DISTANCE", 28, 200},
    {"ACH_ARCADE_DISC_ATTACK", 27, 15},
};

int32_t handles[3];

bool valid_stat(int32_t stat) { return stat >= 0 && stat < STATS_COUNT; }

// A null payload or one for another game is rejected here, so callers may read the result once
// this has passed.
bool is_ours(const void* payload) {
    const auto* r = static_cast<const sf_user_stats_result_t*>(payload);
    return r && r->game_id == stats_state.game_id;
}

// Raises the level to `level` (levels only go up); the notice only outside the initial sync.
void progress_to(stats_achievement_t& a, int32_t level, int32_t count) {
    a.progress = level;
    if (!stats_state.initial_sync)
        sf_achievement_indicate_progress(a.key, static_cast<uint32_t>(count), static_cast<uint32_t>(a.target));
}

void on_received(void*, int32_t, const void* payload) {
    stats_state_t& s = stats_state;
    const auto* r = static_cast<const sf_user_stats_result_t*>(payload);
    if (!is_ours(payload) || r->result != SF_RESULT_OK) return;
    s.received = 1;
    // Example: 40 fetched with a delta of 3 gives 43, which differs from 40 and is marked for
    // upload; a raise to 50 would win over the 43. A statistic that could not be fetched keeps its
    // local value, delta and raise for a later fetch.
    for (stats_stat_t& st : s.stats) {
        int32_t fetched = 0;
        st.fetched = sf_stats_get_int(st.key, &fetched) ? 1 : 0;
        if (!st.fetched) continue;
        // Merge what was raised here since the last sync into the storefront's value.
        int64_t merged = static_cast<int64_t>(fetched) + st.delta;
        // The sum is formed in 64 bits so that it can be capped here instead of overflowing.
        if (merged > INT32_MAX) merged = INT32_MAX;
        if (st.raised > merged) merged = st.raised;
        st.value = static_cast<int32_t>(merged);
        if (st.value != fetched) st.dirty = 1;
        st.delta = 0;
        st.raised = 0;
    }
    // While this flag is set, progress levels reached by the fetched values are recorded without a
    // notice. Reached targets are still unlocked.
    s.initial_sync = 1;
    for (int32_t row = 0; row < STATS_ACHIEVEMENTS; ++row) {
        bool achieved = false;
        if (sf_achievement_get(s.achievements[row].key, &achieved)) s.achievements[row].achieved = achieved ? 1 : 0;
        if (!s.achievements[row].achieved) stats_check_achievement(row);
    }
    s.initial_sync = 0;
}

// Increments made after the rejected upload survive the re-read: if 43 was refused, one more was
// counted and the storefront is back at 40, the result is 41.
void on_stored(void* user, int32_t id, const void* payload) {
    const auto* r = static_cast<const sf_user_stats_result_t*>(payload);
    if (!is_ours(payload) || r->result != SF_RESULT_INVALID_PARAM) return;
    // The storefront rejected and reverted values: read everything again.
    sf_user_stats_result_t ok{r->game_id, SF_RESULT_OK};
    on_received(user, id, &ok);
}

void on_achievement_stored(void*, int32_t, const void*) {}

}  // namespace

void stats_start() {
    stats_state_t& s = stats_state;
    std::memset(&s, 0, sizeof s);
    for (int32_t i = 0; i < STATS_COUNT; ++i) s.stats[i].key = stat_keys[i];
    for (int32_t i = 0; i < STATS_ACHIEVEMENTS; ++i)
        s.achievements[i] = {achievement_rows[i].key, 0, 0, achievement_rows[i].stat, achievement_rows[i].target};
    handles[0] = sf_register_callback(SF_CB_USER_STATS_RECEIVED, on_received, nullptr);
    handles[1] = sf_register_callback(SF_CB_USER_STATS_STORED, on_stored, nullptr);
    handles[2] = sf_register_callback(SF_CB_ACHIEVEMENT_STORED, on_achievement_stored, nullptr);
    // Must match the id in the callback payloads, or is_ours turns every result away.
    s.game_id = sf_app_id() & 0xFFFFFF;
    s.started = 1;
}

void stats_stop() {
    for (int32_t& h : handles) {
        if (h) sf_unregister_callback(h);
        // Zero means not registered, so a second stop does nothing.
        h = 0;
    }
    stats_state.started = 0;
}

// The value stops at INT32_MAX instead of wrapping. The delta is counted separately because a
// fetch replaces the value and adds the delta on top.
void stats_increment(int32_t stat) {
    if (!valid_stat(stat)) return;
    stats_stat_t& st = stats_state.stats[stat];
    if (st.value == INT32_MAX) return;
    ++st.value;
    if (st.delta < INT32_MAX) ++st.delta;
    st.dirty = 1;
}

// Keeps a maximum: a value not above the current one changes nothing. The raise is remembered as
// an absolute number, since on a fetch it competes with the merged sum and isn't added to it.
void stats_raise(int32_t stat, int32_t value) {
    if (!valid_stat(stat)) return;
    stats_stat_t& st = stats_state.stats[stat];
    if (value <= st.value) return;
    st.value = value;
    if (value > st.raised) st.raised = value;
    st.dirty = 1;
}

// Depends only on the view passed in. In a local match against the computer the human side counts,
// so control {1, 0} counts side 1; with two local humans only side 0 does, so one player's
// statistics are gathered. Arcade goes by arcade_side and ignores the control table.
bool stats_side_counts(const stats_side_view_t* v, int32_t side) {
    if (side < 0 || side > 1 || v->court == STATS_LESSON_COURT) return false;
    switch (v->mode) {
        case GAME_MODE_ONLINE:
            return !v->spectating && v->control[side] == 0;
        case GAME_MODE_LOCAL:
            if (v->control[0] == 1 || v->control[1] == 1) return v->control[side] == 0;
            return v->control[0] == 0 && v->control[1] == 0 && side == 0;
        case GAME_MODE_ARCADE:
            return side == v->arcade_side;
        default:
            return false;
    }
}

bool stats_side_is_local(int32_t side) {
    const match_setup_t* m = match_setup_get();
    stats_side_view_t v = {};
    v.court = stats_sides.court ? *stats_sides.court : 0;
    if (stats_sides.control) {
        v.control[0] = stats_sides.control[0];
        v.control[1] = stats_sides.control[1];
    }
    v.mode = game_mode_get();
    v.spectating = m->online.spectating;
    v.arcade_side = m->arcade.local_side;
    return stats_side_counts(&v, side);
}

void stats_increment_local(int32_t side, int32_t stat) {
    if (stats_side_is_local(side)) stats_increment(stat);
}

void stats_max_local(int32_t side, int32_t stat, int32_t value) {
    if (stats_side_is_local(side)) stats_raise(stat, value);
}

// The arcade row stops at the first gap: with 32 and 33 set, 34 zero and 35 set, the count is 2.
// It reaches its target of 11 only when all the completions are non-zero.
int32_t stats_achievement_count(int32_t row) {
    if (row < 0 || row >= STATS_ACHIEVEMENTS) return 0;
    if (row == STATS_ARCADE_ROW) {
        int32_t n = 0;
        for (int32_t i = STATS_ARCADE_FIRST; i <= STATS_ARCADE_LAST && stats_state.stats[i].value != 0; ++i) ++n;
        return n;
    }
    return stats_state.stats[stats_state.achievements[row].stat].value;
}

// Unlocks once, then returns early on later calls. Below the target, level 1 comes at a tenth and
// level 2 at half, so a target of 50 gives notices at 5 and 25; a target of 25 has a single step
// at 5.
void stats_check_achievement(int32_t row) {
    if (row < 0 || row >= STATS_ACHIEVEMENTS) return;
    stats_achievement_t& a = stats_state.achievements[row];
    if (a.achieved) return;
    int32_t count = stats_achievement_count(row);
    if (count >= a.target) {
        a.achieved = 1;
        a.progress = 0;
        sf_achievement_set(a.key);
        stats_state.store_needed = 1;
        return;
    }
    if (a.target == 25) {
        if (count >= 5 && a.progress == 0) progress_to(a, 1, count);
    } else if (a.target == 50 || a.target == 100 || a.target == 150) {
        // Half is tested first, so a jump from 0 to 30 of 50 shows one notice, for level 2.
        if (count >= a.target / 2 && a.progress <= 1) progress_to(a, 2, count);
        else if (count >= a.target / 10 && a.progress == 0) progress_to(a, 1, count);
    }
}

// A request that fails leaves requested at 0 and is tried again on the next call.
void stats_update() {
    stats_state_t& s = stats_state;
    if (!s.started) return;
    if (!s.requested) {
        // Without a log-on the statistics are never asked for; raises stay in memory.
        s.requested = sf_user_logged_on() ? (sf_stats_request_current() ? 1 : 0) : 1;
    }
    // Dirty flags wait here for the first fetch; uploading earlier would replace stored totals
    // with counts that began at zero.
    if (!s.received) return;
    for (int32_t i = 0; i < STATS_COUNT; ++i) {
        stats_stat_t& st = s.stats[i];
        if (!st.dirty) continue;
        // Delta and raise are dropped only once the storefront has taken the value; otherwise they
        // stay for the next fetch to merge.
        if (st.fetched && sf_stats_set_int(st.key, st.value)) {
            st.delta = 0;
            st.raised = 0;
        }
        for (int32_t row = 0; row < STATS_ACHIEVEMENTS; ++row) {
            // The arcade row names only statistic 32 in its table entry, so a change to any of 32
            // to 42 has to be matched by range.
            int32_t counted = row == STATS_ARCADE_ROW ? (i >= STATS_ARCADE_FIRST && i <= STATS_ARCADE_LAST)
                                                      : s.achievements[row].stat == i;
            if (counted) stats_check_achievement(row);
        }
        st.dirty = 0;
        s.store_needed = 1;
    }
    // A failed store keeps the flag set, so the next call tries again.
    if (s.store_needed) s.store_needed = !sf_stats_store();
}
