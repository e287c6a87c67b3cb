// The online statistics file "Stats.bin" in the user folder: per match kind (group 0..3) and per
// character (0..13) the matches played, won, drawn and lost, each record with an XXH32 check.
#pragma once

#include <cstdint>

enum { STATS_GROUPS = 4, STATS_ENTRIES = 14, STATS_RECORD_BYTES = 20, STATS_HEADER_BYTES = 16,
       STATS_PATH_MAX = 260, STATS_FILE_MAX = 1 << 20 };
enum stats_counter_t : int32_t { STATS_PLAYED = 0, STATS_WINS = 1, STATS_LOSSES = 2, STATS_DRAWS = 3 };

struct save_stats_record_t {
    uint32_t played, wins, draws, losses, check;
};

struct save_stats_t {
    uint8_t header[STATS_HEADER_BYTES];   // as read
    save_stats_record_t table[STATS_GROUPS][STATS_ENTRIES];
    char path[STATS_PATH_MAX];            // built once; empty until then
};

// Fills the table from the file: a missing file or a wrong magic reads as all zero, a record whose
// check fails as zero. Of a header naming more groups or entries than the table holds, only the
// records that fit are read, each from its place in the file.
void save_stats_load();
// The same from the file's bytes in memory.
void save_stats_parse(const uint8_t* bytes, uint64_t size);
// Adds one to a counter of a record and writes the whole file (a temporary file renamed over the
// old one). Counters outside 0..3 and records outside the table change nothing.
void save_stats_add(int32_t counter, int32_t group, int32_t character);
// The check of a record: XXH32 (seed 0) of its 20 bytes with the check field 0.
uint32_t save_stats_check(const save_stats_record_t& r);
// The group of a match kind 1..4, -1 for any other.
int32_t save_stats_group(int32_t match_kind);
