#include "netplay/netplay_frames.h"

#include <algorithm>
#include <cmath>

#include "engine/game.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/ui.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "match/match_state.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_end.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/netplay_sound.h"
#include "netplay/svc.h"

namespace {

constexpr uint32_t kPredictedMost = 16;
constexpr uint32_t kFastForwardMost = 16;
constexpr uint32_t kWatchBehind = 300;
constexpr uint32_t kRunMost = 255;
constexpr uint32_t kRoundTripMost = 120;  // frames from a send to its answer that still measure
// The runs one message holds: its 16-bit length over a 12-byte header and 6-byte runs.
constexpr uint32_t kRunsPerMessage = (0xffffu - NETPLAY_RUNS_HEADER) / NETPLAY_RUN_BYTES;

netplay_ctx_t* ctx() { return netplay_ctx(); }
netplay_frames_t& frames() { return ctx()->frames; }
netplay_inputs_t& inputs() { return ctx()->inputs; }
netplay_place_input_t& place_input(int32_t p) { return ctx()->inputs.place[p]; }
bool connected(int32_t p) { return netplay_place_state(p) == NETPLAY_PLACE_CONNECTED; }
bool spectator() { return frames().mode == 1; }
bool setup_online() { return match_setup_get()->online.in_match != 0; }
int32_t local_place() { return ctx()->peers.local_place; }
bool is_local(int32_t p) { return p == local_place(); }

// The versus match of the game: its current record and the store of 16 saved records.
void versus_save(int32_t slot) {
    if (match_current) match_state_save(match_current, slot);
}
void versus_load(int32_t slot) {
    if (match_current) match_state_load(match_current, slot);
}
uint32_t versus_slot_frame(int32_t slot) {
    if (!game || !game->state_store || !(game->state_valid & (1u << slot))) return 0;
    return game->state_store[slot].tick;
}
uint32_t versus_hash() { return match_current ? match_state_hash(match_current) : 0; }
constexpr netplay_match_t kVersusMatch = {versus_save, versus_load, versus_slot_frame, versus_hash};

const netplay_match_t& match() { return ctx()->match ? *ctx()->match : kVersusMatch; }

void catchup_phase_set(int32_t phase) {
    netplay_frames_t& f = frames();
    if (f.catchup_phase == phase) return;
    netplay_log_change("go", 65, f.catchup_phase, phase);
    f.catchup_phase = phase;
}

uint32_t catchup_hold() {
    const netplay_frames_t& f = frames();
    const float ratio = f.catchup_phase == 2 && f.catchup_total ? float(f.catchup_remaining) / float(f.catchup_total) : 0.0f;
    const int32_t hold = int32_t(std::trunc(ratio * float(kFastForwardMost) + 0.5f));
    return uint32_t(std::clamp(hold, 2, int32_t(kFastForwardMost)));
}

// Inputs and hashes are taken up to this frame; beyond it a peer could make the lists grow
// without end.
uint32_t window_end() {
    const uint32_t window = spectator() ? NETPLAY_WINDOW_WATCHER : NETPLAY_WINDOW_PLAYER;
    return frames().current_frame + window;
}
bool in_window(int32_t place, uint32_t frame) {
    if (frame <= window_end()) return true;
    netplay_place_input_t& in = place_input(place);
    if (!in.window_logged) netplay_log("jn", 4);
    in.window_logged = 1;
    return false;
}

const netplay_input_entry_t* entry_for(const netplay_place_input_t& in, uint32_t frame) {
    // Most look-ups are of the newest frames: a frame past the last entry is not searched for in
    // the whole match's list.
    if (in.list.empty() || in.list.back().frame < frame) return nullptr;
    if (in.list.back().frame == frame) return &in.list.back();
    auto at = std::lower_bound(in.list.begin(), in.list.end(), frame,
                               [](const netplay_input_entry_t& e, uint32_t f) { return e.frame < f; });
    return at != in.list.end() && at->frame == frame ? &*at : nullptr;
}

void store_input(netplay_place_input_t& in, uint32_t frame, uint8_t input) {
    auto at = std::lower_bound(in.list.begin(), in.list.end(), frame,
                               [](const netplay_input_entry_t& e, uint32_t f) { return e.frame < f; });
    if (at != in.list.end() && at->frame == frame) at->input = input;
    else in.list.insert(at, {frame, input});
}

void place_input_reset(netplay_place_input_t& in) {
    const netplay_inputs_t& w = inputs();
    in.last_input_frame = 0;
    in.acked_frame = 0;
    in.last_known = {};
    in.list.clear();
    in.last_sent = 0;
    in.delay = uint32_t(w.input_mode == 0 ? w.option[2] : w.option[4]);
    in.first_predicted = 0;
    in.predicted_count = 0;
    in.waited = -1;
    in.window_logged = 0;
    in.heard_frame = 0;
    in.heard_ms = 0;
}

// The runs of one input message, built in place each time a message is sent (a message holds at
// most kRunsPerMessage runs).
struct run_buffer_t {
    netplay_input_run_t runs[kRunsPerMessage];
    uint32_t count;
};
run_buffer_t run_buffer;

// Input runs of the local entries with frames c + 1 .. l, a new run at a changed byte or a full run.
const run_buffer_t& runs_of(const netplay_place_input_t& in, uint32_t c, uint32_t l) {
    run_buffer_t& b = run_buffer;
    b.count = 0;
    for (const netplay_input_entry_t& e : in.list) {
        if (e.frame <= c) continue;
        if (e.frame > l) break;
        netplay_input_run_t* last = b.count ? &b.runs[b.count - 1] : nullptr;
        if (last && last->input == e.input && last->repeat < kRunMost && last->first_frame + last->repeat == e.frame) {
            ++last->repeat;
            continue;
        }
        if (b.count == kRunsPerMessage) break;
        b.runs[b.count++] = {e.frame, 1, e.input};
    }
    return b;
}

void input_runs_send(uint32_t l) {
    const int32_t local = local_place();
    if (local < 0 || !connected(local)) return;
    const netplay_place_input_t& mine = place_input(local);
    for (int32_t i = 0; i < 2; ++i) {
        if (i == local || !connected(i)) continue;
        netplay_place_input_t& other = place_input(i);
        const uint32_t c = other.acked_frame;
        if (l < c) continue;
        const run_buffer_t& runs = runs_of(mine, c, l);
        other.last_sent = l;
        netplay_msg_t* m = netplay_msg_create_runs(NETPLAY_MSG_INPUT, other.last_input_frame, runs.runs, runs.count);
        netplay_send_message(i, *m, 0);
        netplay_msg_free(m);
    }
}

// Runs of one byte over frames h + 1 .. l for the watchers, at most 255 frames each.
void watch_input_send(uint32_t h, uint32_t l, uint8_t input) {
    run_buffer_t& b = run_buffer;
    b.count = 0;
    const uint32_t n = (l - h) / kRunMost + 1;
    for (uint32_t k = 0; k < n && b.count < kRunsPerMessage; ++k) {
        const uint32_t first = h + 1 + k * kRunMost;
        const uint32_t repeat = std::min(kRunMost, l - h - k * kRunMost);
        b.runs[b.count++] = {first, uint8_t(repeat), input};
    }
    netplay_msg_t* m = netplay_msg_create_runs(NETPLAY_MSG_WATCH_INPUT, uint32_t(local_place()), b.runs, b.count);
    netplay_send_message(NETPLAY_TO_OTHER_CONNECTIONS, *m, 1);
    netplay_msg_free(m);
}

// A sender's runs start at or below the frame after the newest it knows we hold, so inputs come
// in frame order; a frame past the next missing one would leave a gap that is never filled
// (only frames above the newest are taken), and is refused with the rest of the message.
void record_runs(int32_t place, const netplay_msg_t& m) {
    const netplay_place_input_t& in = place_input(place);
    for (const netplay_input_run_t& run : m.runs) {
        for (uint32_t k = 0; k < run.repeat; ++k) {
            const uint32_t frame = run.first_frame + k;
            if (!in_window(place, frame) || frame > in.last_input_frame + 1) return;
            netplay_input_record(place, frame, run.input);
        }
    }
}

void save_ring(uint32_t frame) {
    netplay_frames_t& f = frames();
    const int32_t slot = int32_t(frame & (NETPLAY_RING - 1));
    f.last_saved = int32_t(frame);
    match().save(slot);
    netplay_ring_slot_t& r = ctx()->ring[slot];
    if (game) {
        r.tick_counter = game->tick_counter;
        for (int i = 0; i < 3; ++i) r.pad[i] = game->pads[i].held;
    }
}

void load_ring(uint32_t frame) {
    const int32_t slot = int32_t(frame & (NETPLAY_RING - 1));
    match().load(slot);
    const netplay_ring_slot_t& r = ctx()->ring[slot];
    if (game) {
        game->tick_counter = r.tick_counter;
        for (int i = 0; i < 3; ++i) game->pads[i].held = (game->pads[i].held & ~0xffu) | (r.pad[i] & 0xffu);
    }
}

}  // namespace

void netplay_match_set(const netplay_match_t* m) { ctx()->match = m; }

bool netplay_is_active() {
    const netplay_frames_t& f = frames();
    return f.running && (setup_online() || f.mode == 1);
}

uint32_t netplay_first_predicted() {
    uint32_t p = 0;
    for (const netplay_place_input_t& in : inputs().place)
        if (in.first_predicted && (p == 0 || in.first_predicted < p)) p = in.first_predicted;
    return p;
}

uint32_t netplay_predicted_count(uint32_t frame) {
    if (inputs().input_mode != 1) return 0;
    uint32_t most = 0;
    for (int32_t p = 0; p < 2; ++p) {
        if (is_local(p) || netplay_place_state(p) == NETPLAY_PLACE_NONE) continue;
        netplay_place_input_t& in = place_input(p);
        if (in.first_predicted != 0 && in.first_predicted >= frame) {
            in.first_predicted = 0;
            in.predicted_count = 0;
        }
        if (!entry_for(in, frame)) {
            if (in.first_predicted == 0) in.first_predicted = frame;
            in.predicted_count = frame - in.first_predicted + 1;
        }
        most = std::max(most, in.predicted_count);
    }
    return most;
}

bool netplay_frame_ok(uint32_t frame) {
    netplay_frames_t& f = frames();
    const uint32_t p = inputs().input_mode == 1 ? netplay_first_predicted() : 0;
    f.confirmed = p ? p - 1 : (frame ? frame - 1 : 0);
    if (inputs().input_mode == 1) return true;
    for (int32_t i = 0; i < 2; ++i) {
        if (netplay_place_state(i) == NETPLAY_PLACE_NONE) continue;
        netplay_place_input_t& in = place_input(i);
        if (!connected(i) || !entry_for(in, frame)) {
            if (in.waited != int32_t(frame)) netplay_log("go", 6);
            in.waited = int32_t(frame);
            return false;
        }
    }
    return true;
}

void netplay_request_rollback(uint32_t frame) {
    netplay_frames_t& f = frames();
    if (frame >= f.current_frame) return;
    if (f.earliest_corrected < 0 || int32_t(frame) < f.earliest_corrected) f.earliest_corrected = int32_t(frame);
}

void netplay_input_record(int32_t place, uint32_t frame, uint8_t input) {
    if (place != 0 && place != 1) return;
    netplay_place_input_t& in = place_input(place);
    if (!connected(place) || frame <= in.last_input_frame) return;
    if (inputs().input_mode == 1 && in.first_predicted != 0) {
        if (input == in.last_known.input) {
            --in.predicted_count;
            in.first_predicted = in.predicted_count ? in.first_predicted + 1 : 0;
        } else {
            netplay_request_rollback(in.first_predicted - 1);
            in.first_predicted = 0;
            in.predicted_count = 0;
        }
    }
    if (inputs().input_mode == 0 && in.waited == int32_t(frame)) {
        netplay_log("go", 17);
        in.waited = -1;
    }
    store_input(in, frame, input);
    in.last_input_frame = frame;
}

uint8_t netplay_input_get(int32_t place) {
    const uint32_t frame = frames().current_frame;
    netplay_place_input_t& in = place_input(place);
    if (connected(place))
        if (const netplay_input_entry_t* e = entry_for(in, frame)) in.last_known = *e;
    const uint8_t result = in.last_known.input;
    uint32_t bound = 0;
    bool have = false;
    if (spectator()) {
        bound = frames().confirmed;
        have = true;
    } else {
        for (int32_t i = 0; i < 2; ++i) {
            if (is_local(i) || netplay_place_state(i) == NETPLAY_PLACE_NONE) continue;
            bound = have ? std::min(bound, place_input(i).acked_frame) : place_input(i).acked_frame;
            have = true;
        }
    }
    if (!have) return result;
    if (inputs().input_mode == 1) {
        const uint32_t keep_above = std::min(bound, frames().confirmed);
        while (!in.list.empty() && in.list.front().frame <= keep_above) in.list.pop_front();
    } else if (frame <= bound) {
        auto at = std::find_if(in.list.begin(), in.list.end(), [&](const netplay_input_entry_t& e) { return e.frame == frame; });
        if (at != in.list.end()) in.list.erase(at);
    }
    return result;
}

namespace {

// Input mode 1: how many frames of local input a send records from the next frame on when
// `first` ticks are due, by the delay rule (word 13); -1 when the rule records none.
int64_t input_lead(uint32_t first) {
    const netplay_inputs_t& w = inputs();
    switch (w.option[13]) {
    case 0: return first;
    case 1: return std::max(uint32_t(std::max(w.option[8], 0)), first);
    case 2:
        for (int32_t i = 0; i < 2; ++i)
            if (i != local_place()) first = std::max(first, place_input(i).delay);
        return first;
    default: return -1;
    }
}

// The local input recorded and sent as of the next frame `next` (the frame the caller would run).
void input_send_from(uint32_t next, const uint8_t* input, uint32_t first) {
    netplay_inputs_t& w = inputs();
    const int32_t local = local_place();
    if (local != 0 && local != 1) return;
    uint32_t h = 0, d = 0;
    for (int32_t i = 0; i < 2; ++i) {
        if (i == local) continue;
        const netplay_place_input_t& in = place_input(i);
        if (in.last_sent && (h == 0 || in.last_sent < h)) h = in.last_sent;
        d = std::max(d, in.delay);
    }
    uint32_t l = 0;
    if (w.input_mode == 1) {
        if (!input) {
            input_runs_send(h);
            return;
        }
        const int64_t lead = input_lead(first);
        if (lead < 0) return;
        l = std::max(h, next + uint32_t(lead) - 1);
    } else {
        l = std::max({h, next + d, uint32_t(std::max(w.option[4], 0))});
        if (!input) {
            input_runs_send(l);
            return;
        }
    }
    if (h >= l) return;
    netplay_place_input_t& mine = place_input(local);
    bool logged = false;
    for (uint32_t frame = h + 1; frame <= l; ++frame) {
        if (entry_for(mine, frame)) {
            if (!logged) netplay_log("go", 5);
            logged = true;
            continue;
        }
        netplay_input_record(local, frame, *input);
    }
    if (svc_table.spectate_get_state() == 3) watch_input_send(h, l, *input);
    w.pace.sends[l % NETPLAY_SENDS_KEPT] = {l, next};
    input_runs_send(l);
}

// One measure of the other program's lead, from an input message that acknowledges a local send:
// the send went out at local next frame S and the answer came in at next frame R; the other
// program was at its next frame P when it sent its newest input (that frame less its input lead).
// With both ways alike it was at P when this program was at (S + R) / 2: twice its lead is
// 2P - S - R. Of each set of measures the middle one counts (a lost send or a frame that ran
// several ticks skews a few): two frames or more behind, this program runs that many ticks on
// top of its due ones, one a frame; measures of sends from before the last of them are stale.
void pace_measure(int32_t from, uint32_t acked_before) {
    netplay_pace_t& pace = inputs().pace;
    const netplay_place_input_t& in = place_input(from);
    if (inputs().input_mode != 1 || spectator() || !setup_online() || pace.owed > 0) return;
    if (in.acked_frame <= acked_before) return;
    const netplay_send_mark_t& mark = pace.sends[in.acked_frame % NETPLAY_SENDS_KEPT];
    const int64_t lead = input_lead(1);
    if (mark.top != in.acked_frame || mark.next < pace.since || lead < 1 || in.last_input_frame < lead) return;
    // A round trip of seconds (a peer that stopped) tells nothing of where it runs now.
    if (frames().next_frame - mark.next > kRoundTripMost) return;
    const int64_t other = int64_t(in.last_input_frame) - lead + 1;
    const int64_t lead2 = 2 * other - int64_t(mark.next) - int64_t(frames().next_frame);
    constexpr int64_t kMost = 2 * int64_t(NETPLAY_WINDOW_PLAYER);
    pace.lead2[pace.measured++] = int32_t(std::clamp(lead2, -kMost, kMost));
    if (pace.measured < NETPLAY_LEAD_MEASURES) return;
    pace.measured = 0;
    int32_t sorted[NETPLAY_LEAD_MEASURES];
    std::copy(std::begin(pace.lead2), std::end(pace.lead2), sorted);
    std::sort(std::begin(sorted), std::end(sorted));
    const int32_t middle = (sorted[NETPLAY_LEAD_MEASURES / 2 - 1] + sorted[NETPLAY_LEAD_MEASURES / 2]) / 2;
    if (middle >= 4) pace.owed = uint32_t(middle + 1) / 2;
}

uint8_t local_byte(const uint32_t* pad1) { return ui_is_open() ? 0 : uint8_t(pad1 ? *pad1 & 0xffu : 0u); }

}  // namespace

void netplay_input_send(const uint8_t* input, uint32_t first) { input_send_from(frames().next_frame, input, first); }

void netplay_input_received(int32_t from, const netplay_msg_t& m) {
    if ((from != 0 && from != 1) || !netplay_is_active()) return;
    netplay_place_input_t& in = place_input(from);
    const uint32_t acked_before = in.acked_frame;
    // The other side cannot hold more of our input than was sent to it.
    in.acked_frame = std::max(in.acked_frame, std::min(m.first_word, in.last_sent));
    record_runs(from, m);
    pace_measure(from, acked_before);
}

void netplay_watch_input_received(const netplay_msg_t& m) {
    if (match_setup_get()->online.winner != 0 || m.first_word > 1) return;
    record_runs(int32_t(m.first_word), m);
}

void netplay_state_hash_send() {
    netplay_frames_t& f = frames();
    if (!netplay_is_active() || !setup_online()) return;
    if (f.next_hash > f.current_frame + 1) f.next_hash = std::max(f.current_frame, 1u);
    if (f.next_hash != f.current_frame) return;
    const int32_t local = local_place();
    if (local != 0 && local != 1) return;
    netplay_place_input_t& mine = place_input(local);
    const uint32_t hash = match().hash();
    auto at = std::lower_bound(mine.hashes.begin(), mine.hashes.end(), f.current_frame,
                               [](const netplay_hash_entry_t& e, uint32_t frame) { return e.frame < frame; });
    if (at != mine.hashes.end() && at->frame == f.current_frame) at->hash = hash;
    else mine.hashes.insert(at, {f.current_frame, hash});
    f.watch_frame = f.current_frame;
    f.watch_hash = hash;
    const uint32_t p = netplay_first_predicted();
    const uint32_t limit = p ? p - 1 : f.current_frame;
    // The list keeps entries until the others' hashes match them: start past what every
    // connected place was already sent.
    uint32_t sent = UINT32_MAX;
    for (int32_t i = 0; i < 2; ++i)
        if (i != local && connected(i)) sent = std::min(sent, place_input(i).newest_hash_sent);
    auto from = std::upper_bound(mine.hashes.begin(), mine.hashes.end(), sent,
                                 [](uint32_t frame, const netplay_hash_entry_t& e) { return frame < e.frame; });
    for (; from != mine.hashes.end() && from->frame <= limit; ++from) {
        for (int32_t i = 0; i < 2; ++i) {
            if (i == local || !connected(i)) continue;
            netplay_place_input_t& other = place_input(i);
            if (other.newest_hash_sent >= from->frame) continue;
            netplay_send(i, NETPLAY_MSG_HASH, {from->frame, from->hash});
            other.newest_hash_sent = from->frame;
            ++f.hashes_sent;
        }
    }
    ++f.next_hash;
}

// The other program hashes only the frames it confirmed, and it confirms none past the newest
// local input it was sent: a hash for a later frame is made up (or of another match), and one at or
// below the newest matched frame has nothing left to match. The rest are kept in frame order,
// whatever order they come in.
void netplay_hash_record(int32_t place, uint32_t frame, uint32_t hash) {
    if ((place != 0 && place != 1) || !connected(place) || !in_window(place, frame)) return;
    netplay_place_input_t& in = place_input(place);
    if (frame <= frames().matched_frame || frame > in.last_sent) return;
    auto at = std::lower_bound(in.hashes.begin(), in.hashes.end(), frame,
                               [](const netplay_hash_entry_t& e, uint32_t f) { return e.frame < f; });
    if (at != in.hashes.end() && at->frame == frame) at->hash = hash;
    else in.hashes.insert(at, {frame, hash});
}

bool netplay_state_hash_check() {
    if (!netplay_is_active() || !setup_online()) return true;
    const int32_t local = local_place();
    if (local != 0 && local != 1) return true;
    uint32_t bound = UINT32_MAX;
    for (int32_t i = 0; i < 2; ++i)
        if (i != local) bound = std::min(bound, place_input(i).newest_hash_sent);
    std::vector<netplay_hash_entry_t>& mine = place_input(local).hashes;
    while (!mine.empty() && mine.front().frame <= bound) {
        const netplay_hash_entry_t e = mine.front();
        // An other place whose list went past this frame never hashed it: the entry goes unmatched.
        bool passed = false;
        for (int32_t i = 0; i < 2; ++i) {
            if (i == local) continue;
            if (!connected(i)) return true;
            std::vector<netplay_hash_entry_t>& theirs = place_input(i).hashes;
            // Entries older than this one have nothing left to match.
            auto older = std::find_if(theirs.begin(), theirs.end(), [&](const netplay_hash_entry_t& t) { return t.frame >= e.frame; });
            theirs.erase(theirs.begin(), older);
            if (theirs.empty()) return true;
            if (theirs.front().frame != e.frame) {
                passed = true;
                continue;
            }
            if (theirs.front().hash != e.hash) {
                // The entry stays, so every later check lands here too: logged once, as reported.
                if (!frames().mismatch_told) LOG("netplay mismatch %u %08x %08x", e.frame, e.hash, theirs.front().hash);
                return false;
            }
        }
        for (int32_t i = 0; i < 2; ++i) {
            std::vector<netplay_hash_entry_t>& theirs = place_input(i).hashes;
            if (i != local && !theirs.empty() && theirs.front().frame == e.frame) theirs.erase(theirs.begin());
        }
        mine.erase(mine.begin());
        if (passed) continue;
        netplay_frames_t& f = frames();
        ++f.hashes_matched;
        f.matched_frame = e.frame;
        f.matched_hash = e.hash;
    }
    return true;
}

void netplay_rollback_apply() {
    netplay_frames_t& f = frames();
    if (!netplay_is_active() || !setup_online()) return;
    const uint32_t count = netplay_predicted_count(f.next_frame);
    // After a run of more than 16 predicted frames (no state saved, both inputs 0) a restore goes
    // back past the ring's reach of the current frame: forced, whether by the run's end or by a
    // correction that came during it.
    const bool forced = f.predicted_prev > kPredictedMost;
    if (forced && count <= f.predicted_prev) {
        const uint32_t x = f.next_frame - f.predicted_prev + 14;
        if (x < f.current_frame) {
            if (f.earliest_corrected < 0 || int32_t(x) < f.earliest_corrected) f.earliest_corrected = int32_t(x);
        }
    }
    if (f.earliest_corrected >= 0) {
        int32_t e = f.earliest_corrected;
        const int32_t slot = e & (NETPLAY_RING - 1);
        if (match().slot_frame(slot) != uint32_t(e) + 1) e = f.last_saved;
        if (e >= 0) {
            netplay_frames_notify(NETPLAY_LISTEN_RESTORE, uint32_t(e));
            load_ring(uint32_t(e));
            LOG("netplay restore %d %u%s", e, f.next_frame - uint32_t(e) - 1, forced ? " forced" : "");
            f.earliest_corrected = -1;
            f.next_frame = uint32_t(e) + 1;
            f.predicted_prev = 0;
            return;
        }
        f.earliest_corrected = -1;
    }
    f.predicted_prev = count;
    if (count >= 1 && count <= kPredictedMost) save_ring(f.next_frame - 1);
}

void netplay_frame_done() {
    netplay_frames_t& f = frames();
    const bool active = netplay_is_active();
    const bool ok = active ? netplay_frame_ok(f.next_frame) : true;
    f.current_frame = f.next_frame;
    f.frame_done = 1;
    if (active) {
        f.frame_done = ok ? 1 : 0;
        if (ok) {
            netplay_scheduled_due_frame(f.current_frame);
            ++f.next_frame;
            netplay_sound_frame_step();
        }
    } else if (f.mode != 1) {
        ctx()->scheduled[1].clear();
        netplay_frames_notify(NETPLAY_LISTEN_OFFLINE_TICK, f.current_frame);
    }
}

void netplay_catchup_set(uint32_t n) {
    netplay_frames_t& f = frames();
    f.catchup_total = f.catchup_remaining = n;
    catchup_phase_set(n > 0 ? 2 : 3);
}

uint32_t netplay_catchup_take(uint32_t k) {
    netplay_frames_t& f = frames();
    if (f.catchup_phase != 2) return 0;
    if (f.catchup_remaining == 0) {
        catchup_phase_set(3);
        return 0;
    }
    const uint32_t got = std::min(k, f.catchup_remaining);
    f.catchup_remaining -= got;
    return got;
}

bool netplay_frame_advance(uint32_t* pad1, uint32_t* pad2, bool more, uint32_t first, uint32_t* extra) {
    netplay_frames_t& f = frames();
    const bool watching = spectator();
    if (!netplay_peers_connected() && !watching) return false;
    f.more_ticks = more ? 1 : 0;
    if (!more) f.run_code = 0;
    else if (first != 0) f.run_code = 2;
    else if (f.run_code == 0) f.run_code = 1;
    game_set_tick_pass(int32_t(f.run_code));
    const bool active = netplay_is_active();
    if (active) {
        const uint32_t before = f.next_frame;
        netplay_rollback_apply();
        uint32_t after = f.next_frame;
        if (extra && *extra == 0) {
            if (f.catchup_phase == 2) {
                const uint32_t got = netplay_catchup_take(std::max(first, catchup_hold()));
                if (got > 0) {
                    *extra = got > first ? got - first + 1 : 1;
                    return true;
                }
            }
            uint32_t target = before;
            if (f.catchup_phase == 1) {
                const uint32_t a = connected(0) ? place_input(0).last_input_frame : 0;
                const uint32_t b = connected(1) ? place_input(1).last_input_frame : 0;
                // A watcher follows kWatchBehind frames behind the slower place: one that comes in
                // early in the match waits until the inputs reach that far past its frame.
                if (std::min(a, b) <= before + kWatchBehind) return false;
                target = std::min(a, b) - kWatchBehind;
                after = before;
            }
            if (target > after) {
                // A frame that restores records its local input too, as of the frame it was to
                // run: else the re-run would stop at the newest local input, short of the frame
                // shown last, and the shown frame would step back.
                if (!watching && first != 0 && f.catchup_phase != 1) {
                    const uint8_t byte = local_byte(pad1);
                    input_send_from(before, &byte, first);
                }
                uint32_t n = target - after + 1;
                uint32_t limit = target - 1;
                if (f.catchup_phase != 1) {
                    const int32_t own = watching ? 0 : local_place();
                    if (own == 0 || own == 1) limit = std::min(limit, place_input(own).last_input_frame);
                }
                // A re-run of one frame (limit equal to after) still needs two ticks: the frame
                // again and the one due.
                const uint32_t m = limit >= after ? limit - after + 2 : 1;
                n = std::min(n, std::max(uint32_t(inputs().option[0]), m));
                n = std::min(n, uint32_t(inputs().option[1]));
                if (f.catchup_phase == 1) {
                    netplay_catchup_set(n - 1);
                    const uint32_t got = netplay_catchup_take(std::max(first, catchup_hold()));
                    *extra = got > first ? got - first + 1 : 1;
                    return true;
                }
                *extra = n;
                f.run_code = 1;
                game_set_tick_pass(1);
                return true;
            }
            // Behind the other program: one tick more this frame, the local input recorded for
            // both, as a frame of two due ticks would.
            netplay_pace_t& pace = inputs().pace;
            if (pace.owed > 0 && !watching && first != 0 && f.catchup_phase == 0 && f.predicted_prev <= kPredictedMost) {
                const uint8_t byte = local_byte(pad1);
                input_send_from(before, &byte, first + 1);
                if (--pace.owed == 0) pace.since = before + first + 1;
                *extra = 2;
                f.run_code = 2;
                game_set_tick_pass(2);
                return true;
            }
        }
    }
    const bool too_many = f.predicted_prev > kPredictedMost;
    if (active && !watching && first != 0) {
        if (too_many) {
            netplay_input_send(nullptr, 0);
        } else {
            const uint8_t byte = local_byte(pad1);
            netplay_input_send(&byte, first);
        }
    }
    netplay_frame_done();
    if ((netplay_peers_connected() || watching) && !f.frame_done) return false;
    if (!active) return true;
    uint32_t* pads[2] = {pad1, pad2};
    if (watching) {
        // Where a player hashes its frame: the watcher's end names the same frame and hash.
        f.watch_frame = f.current_frame;
        f.watch_hash = match().hash();
    } else {
        if (!too_many) netplay_state_hash_send();
        if (!netplay_state_hash_check()) {
            // The mismatched entry stays, so every later check fails too: report it once.
            if (!f.mismatch_told) {
                f.mismatch_told = 1;
                svc_table.netplay_session_event(NET_FAIL_MISMATCH);
                netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_DESYNC);
            }
            for (uint32_t* pad : pads)
                if (pad) *pad &= ~0xffu;
            return true;
        }
    }
    for (int32_t p = 0; p < 2; ++p) {
        if (!pads[p]) continue;
        *pads[p] &= ~0xffu;
        if (!too_many) *pads[p] |= netplay_input_get(p);
    }
    return true;
}

void netplay_set_mode(int32_t mode) {
    frames().mode = mode;
    if (mode == 1) catchup_phase_set(1);
}

void netplay_begin(int32_t flag) {
    netplay_frames_t& f = frames();
    if (flag) {
        f.running = 1;
        return;
    }
    if (f.running && spectator()) LOG("netplay watch end %u %08x", f.watch_frame, f.watch_hash);
    if (f.running && !spectator() && f.hashes_sent)
        LOG("netplay hashes %u sent %u matched, last %u %08x", f.hashes_sent, f.hashes_matched, f.matched_frame,
            f.matched_hash);
    f.hashes_sent = f.hashes_matched = 0;
    f.matched_frame = f.matched_hash = 0;
    f.running = 0;
    f.next_frame = 1;
    f.mismatch_told = 0;
    netplay_frames_notify(NETPLAY_LISTEN_STOP, f.current_frame);
    for (netplay_place_input_t& in : inputs().place) {
        in.hashes.clear();
        in.newest_hash_sent = 0;
    }
}

void netplay_inputs_watch(uint64_t now) {
    const bool playing = netplay_is_active() && !spectator();
    for (int32_t p = 0; p < 2; ++p) {
        netplay_place_input_t& in = place_input(p);
        if (!playing || is_local(p) || !connected(p)) {
            in.heard_ms = 0;
            continue;
        }
        if (in.heard_ms == 0 || in.last_input_frame != in.heard_frame) {
            in.heard_frame = in.last_input_frame;
            in.heard_ms = now;
            continue;
        }
        if (now - in.heard_ms <= NET_SILENT_MS) continue;
        // Pings answered but no input for as long as a silent link lasts: the same end.
        netplay_log("jo", 0);
        in.heard_ms = 0;
        if (net_conn_t* r = netplay_place_record(p)) net_conn_fail(r, NET_FAIL_TIMEOUT);
    }
}

int32_t netplay_frames_ahead(int32_t place) {
    if ((place != 0 && place != 1) || !connected(place)) return 0;
    const int64_t ahead = int64_t(place_input(place).last_input_frame) - int64_t(frames().current_frame) + 1;
    return ahead >= 0 ? int32_t(ahead) : 0;
}

void netplay_frames_reset() {
    netplay_frames_t& f = frames();
    f = netplay_frames_t{};
    f.current_frame = f.next_frame = 1;
    f.next_hash = 1;
    f.earliest_corrected = -1;
    f.last_saved = -1;
    f.frame_done = 1;
    for (netplay_place_input_t& in : inputs().place) {
        in.hashes.clear();
        in.newest_hash_sent = 0;
    }
    netplay_scheduled_clear();
}

void netplay_inputs_reset() {
    netplay_inputs_t& w = inputs();
    w.input_mode = w.option[12];
    w.pace = {};
    frames().confirmed = 0;
    for (netplay_place_input_t& in : w.place) place_input_reset(in);
}

void netplay_frames_place_removed(int32_t place) {
    if (place != 0 && place != 1) return;
    frames().result[place] = 0;
    netplay_place_input_t& in = place_input(place);
    place_input_reset(in);
    in.hashes.clear();
    in.newest_hash_sent = 0;
}

void netplay_frames_create() {
    if (!ctx()->listeners) game_listeners_create(&ctx()->listeners, 3);
}

void netplay_frames_destroy() { game_listeners_destroy(&ctx()->listeners); }

void netplay_frames_notify(uint32_t list, uint32_t frame) {
    switch (list) {
    case NETPLAY_LISTEN_OFFLINE_TICK:
        netplay_inputs_reset();
        netplay_sound_flush();
        break;
    case NETPLAY_LISTEN_STOP:
        netplay_inputs_reset();
        netplay_sound_drop();
        break;
    case NETPLAY_LISTEN_RESTORE:
        netplay_result_restored(frame);
        break;
    default:
        break;
    }
    uint32_t argument = frame;
    game_listeners_notify(ctx()->listeners, list, &argument);
}
