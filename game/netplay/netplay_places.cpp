/*
 * Keeps the connection state of two places, a clock shared between host and joining side, and the
 * input delay drawn from their round trip, all in the context from netplay_ctx. On the host,
 * netplay_join_step answers a joining place a fixed number of times, then marks it connected and
 * arms the periodic syncs that netplay_clock_tick sends. The joining side echoes the host's time,
 * and the host turns the echo into a round trip that goes back in the next message. That measure
 * corrects the joining side's clock through clock_take and becomes a frame count in
 * netplay_set_delay.
 */
#include "netplay/netplay_places.h"

#include <algorithm>
#include <cmath>

#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_sound.h"
#include "netplay/netplay_transport.h"

namespace {

constexpr float kFrameAllowance = 0.033333335f;  // one frame on each side of an exchange
constexpr float kSyncInterval = 5.0f;
constexpr float kStartAhead = 1.0f;
constexpr int32_t kJoinExchanges = 5;
constexpr float kFramesPerSecond = 59.999996f;
// An exchange whose round trip is this much longer than the least of the last ones came late.
constexpr uint32_t kLateMs = 50;
// The same limit as kLateMs, in seconds because the host's measure travels in seconds; change the
// two together.
constexpr float kLateSeconds = 0.05f;
constexpr uint32_t kNoRoundTrip = UINT32_MAX;

netplay_ctx_t* ctx() { return netplay_ctx(); }
bool valid(int32_t place) { return place == 0 || place == 1; }

// Module resets, in table order.
void peers_reset() {
    netplay_peers_t& p = ctx()->peers;
    p = netplay_peers_t{};
    // A zeroed local_place would name place 0, so "no place yet" has to be written as -1; the
    // clock stands still while it is negative.
    p.local_place = -1;
}

void clock_reset() {
    netplay_clock_t& c = ctx()->clock;
    c = netplay_clock_t{};
    for (int32_t i = 0; i < 2; ++i) c.countdown[i] = kJoinExchanges;
}

void frames_reset() { netplay_frames_reset(); }

// This reset goes field by field instead of assigning a fresh value, so a field added to the
// selection keeps its old content unless it is also set here.
void selection_reset() {
    netplay_selection_t& s = ctx()->selection;
    for (netplay_pick_t& e : s.entry) {
        e.pick[0] = e.pick[1] = NETPLAY_PICK_NONE;
        e.flag[0] = e.flag[1] = e.done[0] = e.done[1] = 0;
        e.ready = 0;
        e.word = -1;
    }
    s.record[0] = 90;
    s.record[1] = 15;
    s.record[2] = 2;
    s.record[3] = 255;
    s.remote_word = 0;
}

void inputs_reset() { netplay_inputs_reset(); }

void resets() {
    peers_reset();
    clock_reset();
    frames_reset();
    selection_reset();
    inputs_reset();
    netplay_sound_reset();
}

// Rounds a non-negative time to the nearest frame: 0.1 s gives about 6.5 after the half is added,
// hence 6 frames.
int32_t delay_frames(float d) { return int32_t(std::trunc(d * kFramesPerSecond + 0.5f)); }

// The host's measure of a round trip from its own clock echoed back.
float measured(float t) {
    // With the clock at 10.2 and an echoed 10.0 the gap is 0.2 and the result about 0.167. A gap
    // within the allowance, or a NaN from the peer, fails the comparison and gives 0.
    const float gap = ctx()->clock.clock - t;
    return gap > kFrameAllowance ? gap - kFrameAllowance : 0.0f;
}

uint64_t f32(float v) { return netplay_f32_bits(v); }

// The joining side echoes the host's clock to a place.
void clock_echo(int32_t place, uint16_t kind, float t, float d) {
    netplay_send(place, kind, {f32(t), f32(d)});
    // clock_take later subtracts this stamp to get this side's own round trip; 0 there means no
    // echo has gone out yet.
    ctx()->clock.echoed_ms[place] = net_clock_ms();
}

// The joining side's clock from the host's answer {t, d}: t + d / 2, unless the exchange came
// late. A message resent on the way (and all that follows it on the reliable channel waits for
// it) makes the exchange longer by that wait, and the clock would be off by it or by half of it:
// the exchange is late when this side's round trip (from its echo to the answer) or the host's
// measure d is more than kLateMs above the least of the last exchanges. Then the clock keeps on.
bool clock_take(int32_t place, float t, float d) {
    netplay_clock_t& c = ctx()->clock;
    const uint64_t now = net_clock_ms(), echoed = c.echoed_ms[place];
    // The cap at one below kNoRoundTrip keeps a very long real wait from being read as "not
    // measured".
    const uint32_t own = echoed && now >= echoed ? uint32_t(std::min<uint64_t>(now - echoed, kNoRoundTrip - 1)) : kNoRoundTrip;
    // The ring takes late exchanges too. If the path slows for good, the old short times are
    // overwritten after NETPLAY_CLOCK_EXCHANGES exchanges and the longer trip becomes the norm.
    const uint32_t k = c.exchanges++ % NETPLAY_CLOCK_EXCHANGES;
    c.own_ms[k] = own;
    c.host_s[k] = d;
    uint32_t least_own = kNoRoundTrip;
    float least_host = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(c.exchanges, NETPLAY_CLOCK_EXCHANGES); ++i) {
        least_own = std::min(least_own, c.own_ms[i]);
        // A host measure of 0 means none was made, so it must not become the least.
        if (c.host_s[i] > 0 && (least_host == 0 || c.host_s[i] < least_host)) least_host = c.host_s[i];
    }
    // The current exchange is already among those compared, so the first one is not late. With a
    // least of 40 ms, 90 ms still passes and 91 ms is refused.
    if (own != kNoRoundTrip && own > least_own + kLateMs) return false;
    if (d > 0 && d > least_host + kLateSeconds) return false;
    c.clock = t + d * 0.5f;
    return true;
}

}  // namespace

void netplay_options_default(int32_t* w) {
    for (int32_t i = 0; i < NETPLAY_OPTION_WORDS; ++i) w[i] = 0;
    w[0] = 1;
    w[1] = -1;
    w[2] = 1;
    w[4] = 5;
    w[5] = 11;
    w[8] = 2;
    w[9] = 5;
    w[12] = 1;
    w[13] = 2;
}

void netplay_modules_start() {
    // The option words keep what the settings set before net play started.
    netplay_log("go", 11);
    // The frames are created before the resets, since those include the frames' own;
    // netplay_modules_stop mirrors this by resetting before it destroys them.
    netplay_frames_create();
    resets();
    ctx()->modules_started = 1;
    netplay_log("go", 50);
}

void netplay_modules_stop() {
    netplay_log("go", 12);
    resets();
    netplay_frames_destroy();
    ctx()->modules_started = 0;
}

// Returns the modules to their starting state while keeping the created frames and modules_started
// as they are.
void netplay_modules_restart() {
    netplay_log("go", 13);
    resets();
    netplay_log("go", 50);
}

void netplay_modules_tick(float seconds) { netplay_clock_tick(seconds); }

int32_t netplay_place_state(int32_t place) { return valid(place) ? ctx()->peers.place[place].state : 0; }

void netplay_place_state_set(int32_t place, int32_t state) {
    if (valid(place)) ctx()->peers.place[place].state = state;
}

net_conn_t* netplay_place_record(int32_t place) { return valid(place) ? ctx()->peers.place[place].record : nullptr; }

void netplay_place_record_set(int32_t place, net_conn_t* record) {
    if (valid(place)) ctx()->peers.place[place].record = record;
}

void netplay_place_remove(int32_t place) {
    if (!valid(place)) return;
    netplay_peers_t& p = ctx()->peers;
    p.place[place] = netplay_place_t{};
    // After-reset operations of the modules, for the removed place.
    ctx()->clock.countdown[place] = kJoinExchanges;
    // Zero disarms the periodic sync for this place until a join completes again.
    ctx()->clock.next_sync[place] = 0;
    ctx()->clock.echoed_ms[place] = 0;
    netplay_frames_place_removed(place);
    netplay_selection_place_reset(place);
    // The latch outlives a single state change, so it is dropped here once no remote place remains
    // connected.
    if (p.latched) {
        bool still = false;
        for (int32_t i = 0; i < 2; ++i)
            still |= i != p.local_place && p.place[i].state == NETPLAY_PLACE_CONNECTED;
        if (!still) p.latched = 0;
    }
}

void netplay_local_place_set(int32_t place, uint8_t host) {
    netplay_peers_t& p = ctx()->peers;
    p.local_place = place;
    p.host = host;
    if (valid(place)) {
        p.place[place].state = NETPLAY_PLACE_CONNECTED;
        // The exclusive or names the other place: 0 gives 1 and 1 gives 0.
        p.place[place ^ 1].state = NETPLAY_PLACE_KNOWN;
    }
}

int32_t netplay_local_place() { return ctx()->peers.local_place; }
bool netplay_is_host() { return ctx()->peers.host != 0; }

// Once this has been true it stays true through the latch, even if a place's state is changed
// afterwards; removing the place or resetting the peers clears it.
bool netplay_peers_connected() {
    netplay_peers_t& p = ctx()->peers;
    if (p.latched) return true;
    if (p.local_place < 0) return false;
    for (int32_t i = 0; i < 2; ++i)
        if (i != p.local_place && p.place[i].state != NETPLAY_PLACE_CONNECTED) return false;
    p.latched = 1;
    return true;
}

// Counts a remote place that is merely known as well as one that is joining;
// netplay_peer_connecting accepts the joining state alone.
bool netplay_peer_pending() {
    const netplay_peers_t& p = ctx()->peers;
    if (p.latched || p.local_place < 0) return false;
    for (int32_t i = 0; i < 2; ++i)
        if (i != p.local_place && (p.place[i].state == NETPLAY_PLACE_KNOWN || p.place[i].state == NETPLAY_PLACE_JOINING))
            return true;
    return false;
}

bool netplay_peer_connecting() {
    const netplay_peers_t& p = ctx()->peers;
    if (p.latched || p.local_place < 0) return false;
    for (int32_t i = 0; i < 2; ++i)
        if (i != p.local_place && p.place[i].state == NETPLAY_PLACE_JOINING) return true;
    return false;
}

float netplay_clock_now() { return ctx()->clock.clock; }
float netplay_clock_after(float seconds) { return ctx()->clock.clock + seconds; }

void netplay_clock_tick(float seconds) {
    netplay_ctx_t* c = ctx();
    if (c->peers.local_place < 0) return;
    c->clock.clock += seconds;
    for (int32_t i = 0; i < 2; ++i) {
        if (i == c->peers.local_place || c->peers.place[i].state != NETPLAY_PLACE_CONNECTED) continue;
        const float next = c->clock.next_sync[i];
        if (!(next > 0) || next > c->clock.clock) continue;
        netplay_send(i, NETPLAY_MSG_CLOCK_SYNC, {f32(c->clock.clock), f32(0)});
        // Counted from the present clock, not from the missed due time, so one long tick sends one
        // sync and no burst to catch up.
        c->clock.next_sync[i] = c->clock.clock + kSyncInterval;
    }
}

// The limits are inclusive, and t may be negative. A d of at most 10 s also keeps delay_frames
// small, at 600 frames or fewer.
bool netplay_clock_values_ok(float t, float d) {
    return std::isfinite(t) && std::isfinite(d) && std::fabs(t) <= 1.0e6f && d >= 0.0f && d <= 10.0f;
}

void netplay_join_step(int32_t place, bool has_values, float t, float d) {
    netplay_ctx_t* c = ctx();
    if (!valid(place)) return;
    if (c->peers.host) {
        // With a countdown of 5, five calls send a reply and the sixth declares the place ready.
        // The first call may come without values, and its reply then carries a measure of 0.
        if (c->clock.countdown[place] > 0) {
            float dd = 0;
            if (has_values) {
                dd = measured(t);
                netplay_log("go", 8);
            }
            netplay_send(place, NETPLAY_MSG_JOIN_REPLY, {f32(c->clock.clock), f32(dd)});
            c->clock.countdown[place]--;
        } else {
            netplay_send(place, NETPLAY_MSG_PEER_READY);
            netplay_place_state_set(place, NETPLAY_PLACE_CONNECTED);
            c->clock.next_sync[place] = c->clock.clock + kSyncInterval;
            const uint16_t w = net_clock_ms16();
            // The start word falls due one second ahead on the shared clock, as float bits: at
            // clock 12.0 it is due at 13.0.
            netplay_schedule(place, 0, netplay_f32_bits(c->clock.clock + kStartAhead), NETPLAY_MSG_START_WORD, {w});
        }
    } else if (has_values) {
        // The clock is taken before the echo, because clock_echo overwrites the stamp from which
        // clock_take measures the round trip. The echo goes out even when the clock was not taken,
        // so the exchange continues.
        const bool taken = t > 0 && clock_take(place, t, d);
        clock_echo(place, NETPLAY_MSG_JOIN_REPLY, t, d);
        if (taken) netplay_log("go", 7);
    }
}

void netplay_clock_step(int32_t place, bool has_values, float t, float d) {
    netplay_ctx_t* c = ctx();
    if (c->peers.host) {
        if (has_values) {
            const float dd = measured(t);
            // The measure sent to the peer is the one that sets the delay here, so both ends can
            // work from the same number.
            netplay_send(place, NETPLAY_MSG_CLOCK_SET, {f32(c->clock.clock), f32(dd)});
            netplay_set_delay(place, delay_frames(dd));
        } else {
            netplay_send(place, NETPLAY_MSG_CLOCK_SYNC, {f32(c->clock.clock), f32(0)});
        }
    } else {
        clock_echo(place, NETPLAY_MSG_CLOCK_SYNC, t, d);
    }
}

void netplay_clock_set(int32_t place, float t, float d) {
    netplay_ctx_t* c = ctx();
    if (c->peers.host) netplay_send(place, NETPLAY_MSG_CLOCK_SET, {f32(t), f32(d)});
    else clock_take(place, t, d);
    // The delay follows d even when clock_take refused the exchange as late and left the clock
    // alone.
    netplay_set_delay(place, delay_frames(d));
}

void netplay_set_delay(int32_t place, int32_t frames) {
    netplay_inputs_t& in = ctx()->inputs;
    if (!valid(place)) return;
    int32_t f = frames;
    if (in.input_mode == 1) {
        // In this mode the measured delay applies just when word 13 is 2; otherwise the place
        // keeps the delay it had.
        if (in.option[13] != 2) return;
        f = std::max(1, int32_t(std::trunc(float(f) * in.delay_scale)));
        // std::clamp needs a lower bound no greater than its upper, so the maximum of both words
        // guards against settings in reverse order. With bounds 2 and 5, a scaled 1 becomes 2 and
        // an 8 becomes 5.
        in.place[place].delay = uint32_t(std::clamp(f, in.option[8], std::max(in.option[8], in.option[9])));
    } else {
        in.place[place].delay = uint32_t(std::clamp(f, in.option[4], std::max(in.option[4], in.option[5])));
    }
}
