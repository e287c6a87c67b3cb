// Storefront statistics and achievements: the match and the arcade raise statistics for local
// human players; achievements unlock when a statistic reaches its target, with progress notices
// at fixed steps for some of them. Uploads run once per frame in stats_update.
#pragma once

#include <cstdint>

enum { STATS_COUNT = 43, STATS_ACHIEVEMENTS = 28, STATS_ARCADE_FIRST = 32, STATS_ARCADE_LAST = 42,
       STATS_ARCADE_ROW = 22, STATS_LESSON_COURT = 14 };

struct stats_stat_t {
    const char* key;
    int32_t value;
    uint8_t dirty;
    uint8_t fetched;     // the storefront returned the value
    // Changes since the last fetch or upload, merged into the next fetch so that nothing raised
    // before the storefront's values arrive (or between an upload and a re-read) is lost.
    int32_t delta;       // increments
    int32_t raised;      // the largest raise (0 = none)
};

struct stats_achievement_t {
    const char* key;
    uint8_t achieved;
    int32_t progress;    // level 0 = no progress shown yet
    int32_t stat;        // the statistic it counts (row 22: the arcade completions)
    int32_t target;
};

// CStatsAndAchievements.
struct stats_state_t {
    uint64_t game_id;    // low 24 bits of the application id
    uint8_t started;
    uint8_t requested;
    uint8_t received;
    uint8_t store_needed;
    uint8_t initial_sync;
    stats_stat_t stats[STATS_COUNT];
    stats_achievement_t achievements[STATS_ACHIEVEMENTS];
};
extern stats_state_t stats_state;

// Where stats_side_is_local finds the game record's court and side-control table (set by the
// game's start-up; while unset, court 0 and two human sides).
struct stats_sides_t {
    const int32_t* court;
    const int32_t* control;  // two entries: 0 local human, 1 computer, 2 remote
};
extern stats_sides_t stats_sides;

// Everything the side filter looks at.
struct stats_side_view_t {
    int32_t court;
    int32_t control[2];
    int32_t mode;          // game_mode_t
    uint8_t spectating;
    int32_t arcade_side;   // the arcade's local side
};

// Creation (registers callbacks 1101 to 1103, takes the game id, clears the flags and tables).
void stats_start();
void stats_stop();
void stats_increment(int32_t stat);
void stats_raise(int32_t stat, int32_t value);
void stats_increment_local(int32_t side, int32_t stat);
void stats_max_local(int32_t side, int32_t stat, int32_t value);
bool stats_side_is_local(int32_t side);
bool stats_side_counts(const stats_side_view_t* view, int32_t side);
void stats_update();
// The achievement count of a row (row 22: completions in table order before the first zero).
int32_t stats_achievement_count(int32_t row);
void stats_check_achievement(int32_t row);
