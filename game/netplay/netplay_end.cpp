/*
 * Closes an online match by one of several routes: a result both sides settle on, a report that a
 * side left, a finish that also leaves the party, or a forfeit. The result and finish routes run
 * as chains of steps polled with the current time, while the others do their work at once. All of
 * them share match_phase: a score goes out only while it is set, and it is cleared right after, so
 * a match is not reported by two routes. A pending result chain also depends on the frame code,
 * since a rollback to before the end frame cancels it.
 */
#include "netplay/netplay_end.h"

#include "engine/log.h"
#include "engine/match_setup.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/netplay_steps.h"
#include "netplay/svc.h"

namespace {

constexpr int32_t kLobbyKind = 4;

struct result_record_t {
    uint32_t phase;
    uint8_t local_score;
    uint8_t other_score;
    int32_t frame_or_place;  // the end frame (result chain) or the place (finish chain, -1 none)
    uint64_t budget;         // then the deadline
};

netplay_ctx_t* ctx() { return netplay_ctx(); }
netplay_frames_t& frames() { return ctx()->frames; }
match_setup_online_t& setup() { return match_setup_get()->online; }
bool lobby_match() { return setup().match_kind == kLobbyKind; }

int32_t result_wait(void* data, uint64_t now) {
    auto* r = static_cast<result_record_t*>(data);
    // The first call turns the budget into a deadline: 5000 ms started at now = 20000 gives 25000.
    // It then falls through, so a result that is already settled goes out in the same call.
    if (r->phase == 0) {
        if (!frames().match_phase) return 1;
        netplay_log("go", 25);
        r->budget = now + r->budget;
        r->phase = 1;
    }
    // Another route ended the match during the wait. The chain drops its own report, and clearing
    // result_chain lets a later netplay_result_send start again.
    if (!frames().match_phase) {
        ctx()->result_chain = nullptr;
        return 2;
    }
    // Both results name the end frame, and every input up to it is known: no restore can still
    // move the end.
    const uint32_t end = uint32_t(r->frame_or_place);
    // With end 1200 and frame 1198 still predicted, confirmed is 1197 and the wait goes on. Past
    // the deadline the held scores are sent even if unsettled.
    const bool settled = netplay_results_agree(end) && frames().confirmed >= end;
    if (now < r->budget && !settled) return 0;
    if (lobby_match()) {
        const int32_t outcome = r->local_score > r->other_score ? 2 : r->local_score < r->other_score ? 3 : 1;
        svc_table.lobby_report_outcome(outcome);
    }
    svc_table.session_send_score(r->local_score, r->other_score, 0, 1);
    svc_table.stats_count_result(r->local_score, r->other_score, 0);
    // Left in place, these frames could pass for an agreement in a later match that ends on the
    // same frame number.
    netplay_results_clear();
    frames().match_phase = 0;
    return 1;
}

int32_t result_end(void*, uint64_t) {
    netplay_log("go", 26);
    netplay_begin(0);
    ctx()->result_chain = nullptr;
    return 1;
}

int32_t finish_report(void* data, uint64_t now) {
    auto* r = static_cast<result_record_t*>(data);
    if (r->phase == 0) {
        netplay_log("go", 32);
        // The place is removed even when the match was already reported; only the steps below
        // depend on match_phase.
        if (r->frame_or_place != -1) netplay_place_remove(r->frame_or_place);
        if (!frames().match_phase) return 1;
        if (setup().in_match && r->frame_or_place != -1) setup().left_sides |= uint8_t(1u << (uint32_t(r->frame_or_place) % 32));
        r->budget = now + r->budget;
        r->phase = 1;
        if (lobby_match()) svc_table.lobby_report_outcome(5);
        svc_table.session_send_score(r->local_score, r->other_score, 2, 0);
        svc_table.stats_count_result(r->local_score, r->other_score, 2);
        frames().match_phase = 0;
        return 0;
    }
    // Holds back finish_leave until the score has gone out or the deadline has passed, so that
    // leaving the party does not overtake the report.
    return svc_table.session_score_is_busy() && now < r->budget ? 0 : 1;
}

int32_t finish_leave(void* data, uint64_t now) {
    auto* r = static_cast<result_record_t*>(data);
    if (r->phase == 0) {
        netplay_log("go", 33);
        r->budget = now + r->budget;
        // Only zero or nonzero is tested, so 2 works here as 1 does in the other steps.
        r->phase = 2;
        svc_table.party_leave();
        return 0;
    }
    return svc_table.session_is_busy() && now < r->budget ? 0 : 1;
}

// Steps are picked by callback, which leaves a finish chain alone. They are gathered first so that
// no cancel happens while the active list is being walked.
void result_chain_cancel() {
    std::vector<netplay_step_t*> mine;
    for (netplay_step_t* s : ctx()->steps.active)
        if (s->callback == result_wait || s->callback == result_end) mine.push_back(s);
    for (netplay_step_t* s : mine) netplay_step_cancel(s);
    ctx()->result_chain = nullptr;
}

uint8_t score(int32_t v) { return uint8_t(v); }

// The two set counts of a forfeit: the current match's when the set-up record is online.
bool forfeit_sets(int32_t place, uint8_t* local, uint8_t* other) {
    // The place must be 0 or 1, as both callers check, because place ^ 1 picks the opponent. With
    // no current match the counts are 0 and 0 but still reportable; a false return means there is
    // no score to report.
    if (setup().in_match) {
        const match_ctx_t* m = match_current;
        *local = m ? m->sets[place] : 0;
        *other = m ? m->sets[place ^ 1] : 0;
        return true;
    }
    *local = *other = 0;
    return svc_table.party_get_kind() == 2;
}

void forfeit_report(uint8_t local, uint8_t other, int32_t last) {
    if (lobby_match()) svc_table.lobby_report_outcome(4);
    // The third argument is 0 for a played-out match, 1 for a forfeit and 2 for a side that left.
    // The last one is 0 on the routes that close the peers and 1 on those that keep them.
    svc_table.session_send_score(local, other, 1, last);
    svc_table.stats_count_result(local, other, 1);
    netplay_log("go", 28);
    frames().match_phase = 0;
}

}  // namespace

bool netplay_result_pending() { return ctx()->result_chain != nullptr; }

void netplay_result_send(int32_t local_score, int32_t other_score) {
    if (ctx()->result_chain || !frames().match_phase) return;
    const uint32_t end = frames().current_frame;
    netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_RESULT, {end});
    // A restore before the end cancels the chain and the re-run sends the result again: the log
    // names each end frame once. With the state hash of that frame where it was hashed: a
    // watcher's end names the same pair.
    const int32_t local = ctx()->peers.local_place;
    const bool player = local == 0 || local == 1;
    if (!player || frames().result[local] != int32_t(end)) {
        if (frames().watch_frame == end) LOG("netplay result %u %08x", end, frames().watch_hash);
        else LOG("netplay result %u", end);
    }
    // Recorded after the log check, which compares with the previous value, and needed by
    // netplay_results_agree, which also wants the local entry to match.
    if (player) frames().result[local] = int32_t(end);
    const result_record_t r = {0, score(local_score), score(other_score), int32_t(end), NETPLAY_CHAIN_BUDGET_MS};
    netplay_step_t* first = netplay_step_start(0, result_wait, &r, sizeof r);
    netplay_step_then(first, 0, result_end, nullptr, 0);
    ctx()->result_chain = first;
}

void netplay_result_restored(uint32_t frame) {
    if (!ctx()->result_chain) return;
    const int32_t local = ctx()->peers.local_place;
    const int32_t end = local == 0 || local == 1 ? frames().result[local] : 0;
    // With end 1200, a restore to 1199 runs frame 1200 again and cancels the chain, while a
    // restore to 1200 resumes at 1201 and keeps it. For a watcher end is 0, so nothing is
    // cancelled.
    if (int64_t(frame) < int64_t(end)) result_chain_cancel();
}

bool netplay_results_agree(uint32_t frame) {
    const int32_t local = ctx()->peers.local_place;
    for (int32_t p = 0; p < 2; ++p) {
        if (frames().result[p] == int32_t(frame)) continue;
        // An empty place cannot answer and is passed over, so a player whose opponent is gone
        // agrees with itself. The local place gets no such exemption.
        if (p != local && netplay_place_state(p) == NETPLAY_PLACE_NONE) continue;
        return false;
    }
    return true;
}

// Zero can stand for no result because frames count from 1.
void netplay_results_clear() { frames().result[0] = frames().result[1] = 0; }

void netplay_result_report(int32_t local_score, int32_t other_score, int32_t place) {
    if (!setup().in_match) return;
    if (frames().match_phase) {
        if (lobby_match()) svc_table.lobby_report_outcome(5);
        svc_table.session_send_score(local_score, other_score, 2, 1);
        svc_table.stats_count_result(local_score, other_score, 2);
        netplay_log("go", 29);
        frames().match_phase = 0;
        netplay_begin(0);
    }
    // Marked even if the score was already reported; the range check fits the eight bits of the
    // mask, so place 3 sets 0x08.
    if (place >= 0 && place < 8) setup().left_sides |= uint8_t(1u << place);
}

void netplay_finish(int32_t local_score, int32_t other_score, int32_t place) {
    const result_record_t r = {0, score(local_score), score(other_score), place, NETPLAY_CHAIN_BUDGET_MS};
    netplay_step_t* first = netplay_step_start(0, finish_report, &r, sizeof r);
    netplay_step_then(first, 0, finish_leave, &r, sizeof r);
    if (place >= 0 && place < 8) setup().left_sides |= uint8_t(1u << place);
    svc_table.peer_close_all();
}

bool netplay_forfeit() {
    const int32_t p = ctx()->peers.local_place;
    if (!svc_table.netplay_peers_connected() && !svc_table.netplay_peer_pending()) return false;
    if (p != 0 && p != 1) {
        netplay_modules_restart();
        return true;
    }
    if (!frames().match_phase) {
        netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_LEAVE);
        svc_table.peer_close_all();
        netplay_modules_restart();
        return true;
    }
    uint8_t local = 0, other = 0;
    // Without a reportable score the player still leaves, but sends neither a forfeit message nor
    // a result.
    if (!forfeit_sets(p, &local, &other)) {
        frames().match_phase = 0;
        svc_table.peer_close_all();
        netplay_modules_restart();
        return true;
    }
    // Has to precede peer_close_all, which ends the connections it travels on. The counts are in
    // the sender's order, its own first.
    netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_FORFEIT, {local, other});
    forfeit_report(local, other, 0);
    svc_table.peer_close_all();
    netplay_modules_restart();
    return true;
}

// Unlike netplay_forfeit, this keeps the peers connected and only stops the frames. When it
// returns false nothing has been sent or changed.
bool netplay_forfeit_alt() {
    const int32_t p = ctx()->peers.local_place;
    if (p != 0 && p != 1) return false;
    if (!frames().match_phase) return false;
    uint8_t local = 0, other = 0;
    if (!forfeit_sets(p, &local, &other)) return false;
    netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_FORFEIT_ALT, {local, other});
    forfeit_report(local, other, 1);
    netplay_begin(0);
    return true;
}
