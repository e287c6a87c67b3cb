/*
 * Keeps the online results table in memory and mirrors it to disk. Loading clears the table, reads
 * the file and accepts a record only if its stored check matches the one computed from its
 * counters. save_stats_add changes one counter, renews that record's check and rewrites the whole
 * file from the table. Load before the first add, or the rewrite replaces earlier totals with
 * whatever is in memory.
 */
#include "netplay/netplay_stats.h"

#include <xxhash.h>

#include <cstdio>
#include <cstring>

#include "engine/le.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "netplay/netplay_ctx.h"
#include "platform/sys.h"

namespace {

constexpr char kMagic[4] = {'Z', 'O', 'Z', 'O'};
constexpr char kFileName[] = "Stats.bin";

save_stats_t& stats() { return netplay_ctx()->stats; }

// A missing user folder or a path that does not fit leaves the path empty, so the next call tries
// again.
bool path_built() {
    save_stats_t& s = stats();
    if (s.path[0]) return true;
    const char* dir = sys_user_dir();
    if (!dir) return false;
    const int n = std::snprintf(s.path, sizeof s.path, "%s/%s", dir, kFileName);
    // snprintf returns the length it needed, so 260 or more means the path was cut short.
    if (n < 0 || n >= int(sizeof s.path)) {
        s.path[0] = 0;
        return false;
    }
    return true;
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Writes the counters little-endian in the order save_stats_parse reads them. The check cannot
// cover itself, so it is written as 0 while it is being computed.
void record_bytes(const save_stats_record_t& r, uint8_t* out, bool with_check) {
    put_u32(out, r.played);
    put_u32(out + 4, r.wins);
    put_u32(out + 8, r.draws);
    put_u32(out + 12, r.losses);
    put_u32(out + 16, with_check ? r.check : 0);
}

}  // namespace

uint32_t save_stats_check(const save_stats_record_t& r) {
    uint8_t bytes[STATS_RECORD_BYTES];
    record_bytes(r, bytes, false);
    return XXH32(bytes, sizeof bytes, 0);
}

// Kind 1 gives group 0 and kind 4 gives group 3; save_stats_add ignores the -1.
int32_t save_stats_group(int32_t match_kind) { return match_kind >= 1 && match_kind <= 4 ? match_kind - 1 : -1; }

void save_stats_parse(const uint8_t* bytes, uint64_t size) {
    save_stats_t& s = stats();
    std::memset(s.header, 0, sizeof s.header);
    std::memset(s.table, 0, sizeof s.table);
    if (!bytes || size < STATS_HEADER_BYTES || std::memcmp(bytes, kMagic, 4) != 0) return;
    std::memcpy(s.header, bytes, STATS_HEADER_BYTES);
    const uint64_t entries = le_u32(bytes + 8);
    const uint64_t groups = le_u32(bytes + 12);
    // Of a file naming more groups or entries than the table holds, only the records that fit are
    // read, each from its own place in the file.
    for (uint64_t g = 0; g < groups && g < STATS_GROUPS; ++g) {
        for (uint64_t e = 0; e < entries && e < STATS_ENTRIES; ++e) {
            // The file's own entry count sets the stride: with 20 entries per group, entry 2 of
            // group 1 is record 22, at 16 + 22 * 20 = 456.
            const uint64_t at = STATS_HEADER_BYTES + (g * entries + e) * STATS_RECORD_BYTES;
            // A file that ends early keeps the records read so far; the rest stay zero.
            if (at + STATS_RECORD_BYTES > size) return;
            const uint8_t* b = bytes + at;
            save_stats_record_t& r = s.table[g][e];
            r = {le_u32(b), le_u32(b + 4), le_u32(b + 8), le_u32(b + 12), le_u32(b + 16)};
            if (save_stats_check(r) != r.check) r = save_stats_record_t{};
        }
    }
}

void save_stats_load() {
    save_stats_t& s = stats();
    std::memset(s.header, 0, sizeof s.header);
    std::memset(s.table, 0, sizeof s.table);
    if (!path_built()) return;
    uint64_t size = 0;
    uint8_t* bytes = sys_file_load(s.path, STATS_FILE_MAX, &size);
    if (!bytes) return;
    save_stats_parse(bytes, size);
    mem_free(bytes);
}

void save_stats_add(int32_t counter, int32_t group, int32_t character) {
    if (counter < 0 || counter > 3 || group < 0 || group >= STATS_GROUPS || character < 0 || character >= STATS_ENTRIES)
        return;
    save_stats_t& s = stats();
    save_stats_record_t& r = s.table[group][character];
    switch (counter) {
    case STATS_PLAYED: r.played++; break;
    case STATS_WINS: r.wins++; break;
    case STATS_LOSSES: r.losses++; break;
    default: r.draws++; break;
    }
    // Played never ends below the sum of the results: a win added to an empty record also makes
    // played 1.
    const uint32_t sum = r.wins + r.draws + r.losses;
    if (sum > r.played) r.played = sum;
    // Has to follow every change to the counters, or the next load would zero the record.
    r.check = save_stats_check(r);
    // Without a path the new count still stands in memory; only the write is skipped.
    if (!path_built()) return;
    // 16 + 4 * 14 * 20 = 1136 bytes, built from the table and constants, not from the header that
    // was read.
    uint8_t bytes[STATS_HEADER_BYTES + STATS_GROUPS * STATS_ENTRIES * STATS_RECORD_BYTES];
    std::memcpy(bytes, kMagic, 4);
    put_u32(bytes + 4, 1);
    put_u32(bytes + 8, STATS_ENTRIES);
    put_u32(bytes + 12, STATS_GROUPS);
    uint8_t* at = bytes + STATS_HEADER_BYTES;
    for (const auto& group_records : s.table)
        for (const save_stats_record_t& rec : group_records) {
            record_bytes(rec, at, true);
            at += STATS_RECORD_BYTES;
        }
    save_write_file(kFileName, bytes, int32_t(sizeof bytes));
}
