// Statistics raised inside the world tick wait here until no rollback can reach their tick: an
// entry commits once it is 16 match ticks old, and a re-run tick first drops what the run it
// replaces had filed. While net play's rollback runs, a restore may go back further than 16
// ticks, so nothing commits before the screen's exit; the queue holds a whole match. It lives
// beside the match record and is never rolled back.
#pragma once

#include <cstdint>

struct match_ctx_t;

enum { MATCH_STATS_QUEUE = 4096, MATCH_STATS_DELAY = 16 };

enum match_stats_kind : uint8_t { MATCH_STAT_INCREMENT_LOCAL = 0, MATCH_STAT_MAX_LOCAL = 1, MATCH_STAT_ONLINE_RESULT = 2 };

struct match_stats_entry_t {
    uint32_t tick;
    uint8_t kind;                 // match_stats_kind
    uint8_t side;
    uint8_t stat;
    int32_t value;
};

struct match_stats_queue_t {
    uint32_t highest_tick;        // the highest match tick run so far
    uint16_t count;
    uint8_t full_logged;          // a full queue committed early (logged once)
    match_stats_entry_t entries[MATCH_STATS_QUEUE];  // oldest first
};

// Start of a world tick: a re-run drops the entries filed at or after its tick; entries old
// enough commit.
void match_stats_tick_begin(match_stats_queue_t* q, uint32_t tick);
void match_stats_file(match_stats_queue_t* q, uint32_t tick, uint8_t kind, int32_t side, int32_t stat, int32_t value);
// Commits everything still waiting (the screen's exit).
void match_stats_commit_all(match_stats_queue_t* q);
// The world tick's statistics of the current match.
void match_stat_increment(match_ctx_t* m, int32_t side, int32_t stat);
void match_stat_max(match_ctx_t* m, int32_t side, int32_t stat, int32_t value);
// The set-up record's result fields of a finished online match (winner code, sets, match wins).
void match_stat_online_result(match_ctx_t* m, int32_t winner_code, const uint8_t sets[2], const uint8_t wins[2]);
