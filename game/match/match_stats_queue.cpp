/*
 * Holds statistics raised during world ticks and later passes them to the stats counters or the
 * online set-up record. Each tick begins by dropping entries from a run being replaced, then
 * commits those past the delay. The match-level helpers reach the queue through the side record
 * and file nothing without one. Commits take entries from the front, so they go out in filing
 * order.
 */
#include "match/match_stats_queue.h"

#include <cstring>

#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/stats.h"
#include "match/match_ctx.h"
#include "netplay/svc.h"

namespace {
void commit(const match_stats_entry_t& e) {
    if (e.kind == MATCH_STAT_ONLINE_RESULT) {
        match_setup_online_t& o = match_setup_online_get()->online;
        const uint32_t v = static_cast<uint32_t>(e.value);
        o.winner = e.stat;
        o.sets[0] = uint8_t(v), o.sets[1] = uint8_t(v >> 8), o.wins[0] = uint8_t(v >> 16), o.wins[1] = uint8_t(v >> 24);
    } else if (e.kind == MATCH_STAT_MAX_LOCAL)
        stats_max_local(e.side, e.stat, e.value);
    else
        stats_increment_local(e.side, e.stat);
}

void commit_first(match_stats_queue_t* q, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) commit(q->entries[i]);
    q->count = static_cast<uint16_t>(q->count - n);
    std::memmove(q->entries, q->entries + n, q->count * sizeof q->entries[0]);
}
}  // namespace

void match_stats_tick_begin(match_stats_queue_t* q, uint32_t tick) {
    // With highest_tick 105, a re-run of 103 keeps entries up to 102. The highest tick stays 105,
    // so re-runs of 104 and 105 take this branch too.
    if (tick <= q->highest_tick) {
        uint16_t keep = 0;
        while (keep < q->count && q->entries[keep].tick < tick) ++keep;
        q->count = keep;
    } else {
        q->highest_tick = tick;
    }
    if (svc_table.netplay_rollback_enabled()) return;
    // At tick 100 an entry from 84 is due and one from 85 is not. Entries left here are older than
    // tick, so the unsigned difference cannot wrap.
    uint16_t due = 0;
    while (due < q->count && tick - q->entries[due].tick >= MATCH_STATS_DELAY) ++due;
    commit_first(q, due);
}

void match_stats_file(match_stats_queue_t* q, uint32_t tick, uint8_t kind, int32_t side, int32_t stat, int32_t value) {
    // A full queue commits its oldest entry early rather than lose the new one.
    if (q->count == MATCH_STATS_QUEUE) {
        if (!q->full_logged) LOG("match statistics queue full: committing its oldest entries early");
        q->full_logged = 1;
        commit_first(q, 1);
    }
    q->entries[q->count++] = {tick, kind, static_cast<uint8_t>(side), static_cast<uint8_t>(stat), value};
}

void match_stats_commit_all(match_stats_queue_t* q) { commit_first(q, q->count); }

void match_stat_increment(match_ctx_t* m, int32_t side, int32_t stat) {
    if (m && m->side_rec) match_stats_file(&m->side_rec->stats, m->tick, MATCH_STAT_INCREMENT_LOCAL, side, stat, 1);
}

void match_stat_max(match_ctx_t* m, int32_t side, int32_t stat, int32_t value) {
    if (m && m->side_rec) match_stats_file(&m->side_rec->stats, m->tick, MATCH_STAT_MAX_LOCAL, side, stat, value);
}

void match_stat_online_result(match_ctx_t* m, int32_t winner_code, const uint8_t sets[2], const uint8_t wins[2]) {
    if (!m || !m->side_rec) return;
    // Sets 2 and 1 with wins 3 and 0 pack to 0x00030102; commit unpacks the bytes in the same
    // order.
    const uint32_t packed = uint32_t{sets[0]} | uint32_t{sets[1]} << 8 | uint32_t{wins[0]} << 16 | uint32_t{wins[1]} << 24;
    match_stats_file(&m->side_rec->stats, m->tick, MATCH_STAT_ONLINE_RESULT, 0, winner_code,
                     static_cast<int32_t>(packed));
}
