/*
 * Fills the session layer's hook table and turns its events into net play actions. Party events go
 * through a table of handler sets chosen by the party mode, while session, peer and watching
 * events act on the shared context: its transport, its player and spectate endpoints and its
 * places. Two players meet through a small msgpack message of place and kind: the side that is not
 * host sends kind 0, the receiver binds that sender to its place and answers with kind 1, and that
 * answer makes the first side bind in turn and request the join. The player endpoint must be open
 * before a connect message arrives, or the message is dropped.
 */
#include "netplay/netplay_hooks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/log.h"
#include "netplay/netplay_arrivals.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_lobby_body.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/netplay_transport.h"
#include "netplay/svc.h"
#include "platform/sys.h"

// Indexed by party mode and filled during static initialisation by handlers_init below, so a set
// can be replaced later but has its defaults from the start.
party_mode_handlers_t netplay_party_handlers[NETPLAY_PARTY_MODES];

namespace {

netplay_ctx_t* ctx() { return netplay_ctx(); }

// Goes through NETPLAY_PARTY_HOOKS, so an entry added to that list is copied here, given a
// dispatcher and installed without further edits. The field name must match the hook name after
// sm_hook_.
party_mode_handlers_t default_handlers() {
    const sm_hooks_t d = sm_hooks_defaults();
    party_mode_handlers_t h;
#define NETPLAY_COPY_DEFAULT(entry, name, result, args) h.name = d.sm_hook_##name;
    NETPLAY_PARTY_HOOKS(NETPLAY_COPY_DEFAULT)
#undef NETPLAY_COPY_DEFAULT
    return h;
}

// The object is defined after the array in the same source file, which guarantees that the array
// is constructed before this constructor writes to it. Set 3 is replaced as a whole, so a slot the
// lobby leaves empty does not fall back to the default.
struct handlers_init_t {
    handlers_init_t() {
        for (party_mode_handlers_t& set : netplay_party_handlers) set = default_handlers();
        netplay_party_handlers[3] = netplay_lobby_handlers();
    }
} handlers_init;

const party_mode_handlers_t& handlers_of_mode() {
    // The mode is asked for at each event, so a mode change takes effect with the next one. A
    // negative mode or one past the table uses set 0.
    const int32_t mode = svc_table.party_get_mode();
    return netplay_party_handlers[mode >= 0 && mode < NETPLAY_PARTY_MODES ? mode : 0];
}

// Party events: the handler of the party mode's set; an empty slot does nothing or answers false.
template <typename R, typename Fn, typename... A> R dispatch(Fn party_mode_handlers_t::*slot, A... a) {
    Fn fn = handlers_of_mode().*slot;
    // The void case needs its own branch because there is no value to return; for other results an
    // empty slot gives false converted to the result type.
    if constexpr (std::is_void_v<R>) {
        if (fn) fn(a...);
    } else {
        return fn ? fn(a...) : R(false);
    }
}

// The argument types are deduced when sm_hooks_install assigns hook_name to a table entry of a
// known function type, which is why args is not used here.
#define NETPLAY_DISPATCHER(entry, name, result, args) \
    template <typename... A> result hook_##name(A... a) { return dispatch<result>(&party_mode_handlers_t::name, a...); }
NETPLAY_PARTY_HOOKS(NETPLAY_DISPATCHER)
#undef NETPLAY_DISPATCHER

// Entries 8 and 9 reach their slot of every set, whatever the party mode.
void hook_failed_all() {
    // A handler that sits in several sets, as the copied defaults do, runs once for each of them.
    for (const party_mode_handlers_t& set : netplay_party_handlers)
        if (set.party_failed) set.party_failed();
}
void hook_destroyed_all() {
    for (const party_mode_handlers_t& set : netplay_party_handlers)
        if (set.layer_destroyed) set.layer_destroyed();
}

void log_hook(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_vprintf(LOG_TARGET_FILE, LOG_LINE_NEWLINE | LOG_LINE_TIME, log_file(), LOG_TAG, format, args);
    va_end(args);
}

const char* user_dir() {
    const char* d = sys_user_dir();
    return d ? d : "";
}
void nothing() {}
const char* same_name(const char* name) { return name; }

const char* spectate_id() { return sm_setting(sm_setting_t::spectate_peer_id).c_str(); }

// The unknown-sender operation of the peer endpoint: a channel record for the sender being bound
// to a place, and for no one else.
net_peer_t* unknown_sender(net_endpoint_t* e, const char* key) {
    // The binding name is set only while bind runs, so at other times a message from a stranger
    // gets null here and creates nothing.
    netplay_ctx_t* c = ctx();
    if (!c->binding || std::strcmp(c->binding, key) != 0 || !c->transport) return nullptr;
    net_conn_t* r = netplay_conn_create(0, netplay_peer_desc(e, key));
    // A record that could not be registered has no other holder yet and is destroyed here; after a
    // successful registration this code no longer frees it.
    if (!net_conn_register(c->transport, r)) {
        netplay_log("go", 15);
        net_conn_destroy(r);
        return nullptr;
    }
    netplay_log("go", 14);
    return net_peer_find_or_add(e, key);
}

// Leaves the place untouched when no connection can be found or made, so callers check
// netplay_place_record afterwards to learn whether it worked.
void bind(const char* sender, int32_t place) {
    netplay_ctx_t* c = ctx();
    if (!net_peer_find(c->endpoint, sender)) {
        netplay_log("jn", 2);
        // Opens the gate in unknown_sender for this one name. The context keeps the caller's
        // pointer, not a copy, so it has to be cleared again before the sender string goes away.
        c->binding = sender;
        unknown_sender(c->endpoint, sender);
        c->binding = nullptr;
    }
    if (net_conn_t* r = net_conn_find(c->transport, sender)) {
        netplay_place_record_set(place, r);
        netplay_place_state_set(place, NETPLAY_PLACE_KNOWN);
    }
}

// A connect message may bind only the other player place, from a peer-to-peer peer of the game
// session and, when the player record of that place names a session id, from that peer alone.
bool sender_may_bind(const char* sender, int32_t place) {
    netplay_ctx_t* c = ctx();
    // A negative local place means none is assigned yet, and then either player place passes this
    // test. With local place 0, only place 1 does.
    const int32_t local = c->peers.local_place;
    if (place != 0 && place != 1) return false;
    if (local >= 0 && place == local) return false;
    if (!c->link.scene_has_peer(sender)) return false;
    const char* expected = c->link.place_peer_id(place);
    return !expected || !expected[0] || std::strcmp(expected, sender) == 0;
}

void send_connect(uint32_t kind) {
    // The longest body is 11 bytes: one for the array header and up to five for each of the two
    // integers.
    uint8_t body[16];
    const uint32_t n = netplay_connect_body(ctx()->peers.local_place, kind, body);
    ctx()->link.session_send(NETPLAY_ROUTE_CONNECT, "", body, n, 1);
}

// Called both when the session is joined and when the local place becomes known, since either may
// come last; the request goes out once all conditions hold. The host never sends it and waits for
// kind 0 instead.
bool connect_request() {
    netplay_ctx_t* c = ctx();
    if (c->link.session_is_open() && netplay_peer_pending() && c->peers.local_place >= 0 && !c->peers.host) {
        netplay_log("go", 37);
        send_connect(0);
    }
    return false;
}

// The routes' messages are taken in where they arrive (pings answered there), and reach their
// handlers at the next receive phase in arrival order. The handlers hold the arrivals record and
// a copy of the clock's function, and touch nothing else of net play.
void session_scene(std::shared_ptr<Galewind::Scene> scene) {
    const netplay_link_t& link = ctx()->link;
    const std::shared_ptr<netplay_arrivals_t> arrivals = ctx()->arrivals;
    // The handlers below share ownership of this record, so it outlives a context that lets go of
    // it while a route is still registered.
    if (!arrivals) return;
    const struct {
        const char* name;
        uint32_t route;
    } routes[] = {{NETPLAY_ROUTE_CHANNEL_1, NETPLAY_ARRIVAL_CHANNEL_1},
                  {NETPLAY_ROUTE_CHANNEL_0, NETPLAY_ARRIVAL_CHANNEL_0},
                  {NETPLAY_ROUTE_CONNECT, NETPLAY_ARRIVAL_CONNECT}};
    for (const auto& r : routes) {
        // The captures are by value because the handler runs long after this loop, when r and the
        // routes array no longer exist.
        link.scene_add_arrival_route(scene, r.name,
                                     [arrivals, route = r.route, time_us = link.time_us](
                                         const char* sender, const uint8_t* bytes, uint32_t length,
                                         const netplay_link_answer_fn& answer) {
                                         arrivals->arrive(route, sender, bytes, length, time_us(), answer);
                                     });
    }
}

void local_place(int32_t place, uint8_t host) {
    netplay_log("go", place == 0 ? 40 : 41);
    // The place and host flag must be stored first: connect_request tests both and sends the place
    // in its message.
    netplay_local_place_set(place, host);
    connect_request();
}

void close_peers() {
    netplay_ctx_t* c = ctx();
    // Both endpoints get the same deadline, so closing two does not double the grace period.
    const uint64_t deadline = net_clock_ms() + NET_CLOSE_GRACE_MS;
    if (c->transport) {
        net_endpoint_close(c->endpoint, c->transport, deadline);
        net_endpoint_close(c->spectate, c->transport, deadline);
    }
    // With the pointers cleared, later connect messages, lost peers and watch data are ignored,
    // and open_endpoint can create a new endpoint.
    c->endpoint = nullptr;
    c->spectate = nullptr;
}

void party_leaving() {
    // Closing reads the endpoints and the transport from the context, so it comes before the
    // modules restart.
    close_peers();
    netplay_modules_restart();
}

void watch_data(const uint8_t* data, uint32_t length) {
    netplay_ctx_t* c = ctx();
    // The bytes enter the spectate endpoint under the configured spectate id, the same key
    // open_spectate used for the connection, so they are matched to that channel.
    if (c->spectate) net_recv(c->spectate, spectate_id(), data, length, 1);
}

void watch_batch_done() {
    netplay_ctx_t* c = ctx();
    if (!c->spectate || c->frames.mode != 1) return;
    const netplay_place_input_t* in = c->inputs.place;
    // The end mark goes one frame past the newest input of either player: with last frames 1200
    // and 1197 it is scheduled with 1201.
    const uint32_t newest = std::max(in[0].last_input_frame, in[1].last_input_frame);
    netplay_schedule(NETPLAY_TO_SELF, 1, newest + 1, NETPLAY_MSG_WATCH_END, {});
}

void peer_disconnected(std::shared_ptr<Galewind::IScenePeer> peer, int32_t reason) {
    // The id is copied out before the reference is dropped, because the peer object may not exist
    // after the reset.
    const std::string id = ctx()->link.scene_peer_id(peer);
    peer.reset();
    netplay_peer_lost(id.c_str(), reason);
}

// True means that the party was left. One peer in the endpoint is enough to end the wait, and
// without an open session or endpoint there is nothing to expire.
bool peer_wait_expired() {
    netplay_ctx_t* c = ctx();
    if (!c->link.session_is_open() || !c->endpoint) return false;
    if (!c->endpoint->peers.empty()) return false;
    svc_table.party_leave();
    return true;
}

void open_endpoint() {
    netplay_ctx_t* c = ctx();
    // Does nothing when an endpoint exists, so repeated calls keep the current peers.
    if (c->transport && !c->endpoint) c->endpoint = net_endpoint_create(c->transport, 0, unknown_sender);
}

// The feed and watcher variants differ only in the description that make builds. It writes into d,
// which lives in this function, so the reference it returns is still valid when the connection is
// created.
void open_spectate(const net_conn_desc_t& (*make)(net_endpoint_t*, const char*, net_conn_desc_t*)) {
    netplay_ctx_t* c = ctx();
    if (!c->transport) return;
    net_endpoint_t* e = net_endpoint_create(c->transport, 0, nullptr);
    net_conn_desc_t d;
    net_conn_t* r = netplay_conn_create(0, make(e, spectate_id(), &d));
    if (!net_conn_register(c->transport, r)) {
        netplay_log("go", 15);
        net_conn_destroy(r);
    } else {
        netplay_log("go", 14);
    }
    c->spectate = e;
}

const net_conn_desc_t& feed_desc(net_endpoint_t* e, const char* key, net_conn_desc_t* d) {
    return *d = netplay_feed_desc(e, key);
}
const net_conn_desc_t& watcher_desc(net_endpoint_t* e, const char* key, net_conn_desc_t* d) {
    return *d = netplay_watcher_desc(e, key);
}

void open_spectate_feed() { open_spectate(feed_desc); }
void open_watcher_channel() {
    // The channel is opened first because switching to mode 1 also starts the catch-up.
    open_spectate(watcher_desc);
    svc_table.netplay_set_mode(1);
}

// msgpack integers in their shortest forms.
uint32_t put_int(int64_t v, uint8_t* out) {
    if (v >= 0 && v <= 0x7f) { out[0] = uint8_t(v); return 1; }
    // Small negatives are their own two's complement byte: -1 is ff and -32 is e0.
    if (v < 0 && v >= -32) { out[0] = uint8_t(int8_t(v)); return 1; }
    if (v > 0) {
        if (v <= 0xff) { out[0] = 0xcc; out[1] = uint8_t(v); return 2; }
        if (v <= 0xffff) { out[0] = 0xcd; out[1] = uint8_t(v >> 8); out[2] = uint8_t(v); return 3; }
        out[0] = 0xce;
        for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(v >> (24 - 8 * i));
        return 5;
    }
    if (v >= -128) { out[0] = 0xd0; out[1] = uint8_t(int8_t(v)); return 2; }
    if (v >= -32768) { out[0] = 0xd1; out[1] = uint8_t(uint16_t(v) >> 8); out[2] = uint8_t(v); return 3; }
    out[0] = 0xd2;
    for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(uint32_t(v) >> (24 - 8 * i));
    return 5;
}

// Reads n bytes, high byte first. The caller has to check that they exist; n may be at most 8.
uint64_t big(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// One msgpack integer; false for anything else or a value past the bytes.
bool get_int(const uint8_t* p, uint32_t length, uint32_t* at, bool* negative, uint64_t* magnitude) {
    if (*at >= length) return false;
    const uint8_t b = p[(*at)++];
    // Comparing with the bytes that remain avoids the overflow that adding n to the position could
    // cause. The position never exceeds length here, so the subtraction cannot wrap.
    auto take = [&](int n, uint64_t* v) {
        if (length - *at < uint32_t(n)) return false;
        *v = big(p + *at, n);
        *at += uint32_t(n);
        return true;
    };
    uint64_t v = 0;
    *negative = false;
    if (b <= 0x7f) { *magnitude = b; return true; }
    // Sign and magnitude are returned apart so that the full unsigned and signed 64-bit ranges
    // both fit; ff gives negative with magnitude 1.
    if (b >= 0xe0) { *negative = true; *magnitude = uint64_t(-int64_t(int8_t(b))); return true; }
    // Byte widths of the four sizes, used for the unsigned tags cc to cf and again for the signed
    // tags d0 to d3.
    static constexpr int kUnsigned[4] = {1, 2, 4, 8};
    if (b >= 0xcc && b <= 0xcf) {
        if (!take(kUnsigned[b - 0xcc], &v)) return false;
        *magnitude = v;
        return true;
    }
    if (b >= 0xd0 && b <= 0xd3) {
        const int n = kUnsigned[b - 0xd0];
        if (!take(n, &v)) return false;
        // Shifting left puts the value's sign bit at the top, and shifting back fills with it: d0
        // 80 becomes -128. The magnitude is then negated as unsigned, because the smallest 64-bit
        // value has no positive signed counterpart.
        const int64_t s = n == 8 ? int64_t(v) : (int64_t(v << (64 - 8 * n)) >> (64 - 8 * n));
        *negative = s < 0;
        *magnitude = s < 0 ? uint64_t(0) - uint64_t(s) : uint64_t(s);
        return true;
    }
    return false;
}

}  // namespace

// Writes a two-element msgpack array, place then kind, and returns its length. Place 1 with kind 0
// gives the three bytes 92 01 00.
uint32_t netplay_connect_body(int32_t place, uint32_t kind, uint8_t* out) {
    out[0] = 0x92;
    uint32_t n = 1;
    n += put_int(place, out + n);
    n += put_int(kind, out + n);
    return n;
}

// Elements beyond the second and trailing bytes are ignored. On failure elements still tells how
// many of the two the header announced, and place may already be written, so the outputs count
// only when the result is true.
bool netplay_connect_read(const uint8_t* p, uint32_t length, int32_t* place, uint32_t* kind, uint32_t* elements) {
    *elements = 0;
    if (length == 0) return false;
    uint32_t at = 1;
    uint64_t count = 0;
    // The short header holds the count in its low four bits; dc and dd are followed by a count of
    // two or four bytes. For dc 00 02 the count is 2 and reading goes on at byte 3.
    if ((p[0] & 0xf0) == 0x90) {
        count = p[0] & 0x0f;
    } else if (p[0] == 0xdc || p[0] == 0xdd) {
        const int n = p[0] == 0xdc ? 2 : 4;
        if (length < uint32_t(1 + n)) return false;
        count = big(p + 1, n);
        at += uint32_t(n);
    } else {
        return false;
    }
    *elements = uint32_t(count < 2 ? count : 2);
    if (count < 2) return false;
    bool negative = false;
    uint64_t magnitude = 0;
    if (!get_int(p, length, &at, &negative, &magnitude)) return false;
    // The negative side reaches one further, so that -2147483648 is accepted while 2147483648 is
    // refused.
    if (negative ? magnitude > uint64_t(INT32_MAX) + 1 : magnitude > uint64_t(INT32_MAX)) return false;
    *place = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    if (!get_int(p, length, &at, &negative, &magnitude)) return false;
    if (negative || magnitude > UINT32_MAX) return false;
    *kind = uint32_t(magnitude);
    return true;
}

const char* netplay_client_version() {
    // The text is built on the first call and stays in static storage, so the returned pointer
    // remains valid.
    static char text[14];
    if (!text[0]) std::snprintf(text, sizeof text, "%d.%d.%d.%d", 1, 1, 1, 0);
    return text;
}

// The place in the message is the sender's own. If a guest at place 1 sends 1 and 0, a host at
// place 0 binds place 1 and answers 0 and 1; the guest then binds place 0 and requests the join.
void netplay_route_connect(const char* sender, const uint8_t* bytes, uint32_t length) {
    int32_t place = 0;
    uint32_t kind = 0, elements = 0;
    if (!netplay_connect_read(bytes, length, &place, &kind, &elements)) return;
    netplay_ctx_t* c = ctx();
    if (kind != 0 && kind != 1) return;
    netplay_log("go", kind == 0 ? 36 : 38);
    if (!c->endpoint || !c->transport) return;
    if (!sender_may_bind(sender, place)) {
        netplay_log("jn", 2);
        return;
    }
    // A bound place stays bound: no second bind, no second answer.
    if (netplay_place_record(place)) return;
    bind(sender, place);
    // Binding fails when the connection could not be registered. Answering anyway would tell the
    // other side that it is known here.
    if (!netplay_place_record(place)) return;
    if (kind == 0) {
        netplay_log("go", 39);
        send_connect(1);
    } else {
        netplay_join_request(place);
    }
}

void netplay_route_channel_0(const char* sender, const uint8_t* bytes, uint32_t length) {
    netplay_arrivals_arrive_here(NETPLAY_ARRIVAL_CHANNEL_0, sender, bytes, length);
}

void netplay_route_channel_1(const char* sender, const uint8_t* bytes, uint32_t length) {
    netplay_arrivals_arrive_here(NETPLAY_ARRIVAL_CHANNEL_1, sender, bytes, length);
}

void netplay_peer_lost(const char* id, int32_t reason) {
    netplay_ctx_t* c = ctx();
    if (!c->endpoint) return;
    // Only reason 3 counts as a timeout; other reasons fail the connection as a lost peer. An id
    // without a connection is ignored.
    if (net_conn_t* r = net_conn_find(c->transport, id)) net_conn_fail(r, reason == 3 ? NET_FAIL_TIMEOUT : NET_FAIL_PEER_LOST);
}

void sm_hooks_install() {
    sm_hooks_t& h = sm_hooks;
    h.sm_log_hook = log_hook;
    h.sm_hook_user_dir = user_dir;
    h.sm_hook_client_version = netplay_client_version;
    h.sm_hook_reserved_3 = nothing;
    h.sm_hook_display_name = same_name;
#define NETPLAY_INSTALL_DISPATCHER(entry, name, result, args) h.sm_hook_##name = hook_##name;
    // Stays ahead of the single assignments below, so that those replace any dispatcher the list
    // installs for the same entry, as for the two that reach all sets.
    NETPLAY_PARTY_HOOKS(NETPLAY_INSTALL_DISPATCHER)
#undef NETPLAY_INSTALL_DISPATCHER
    h.sm_hook_party_failed = hook_failed_all;
    h.sm_hook_layer_destroyed = hook_destroyed_all;
    h.sm_hook_session_scene = session_scene;
    h.sm_hook_local_place = local_place;
    h.sm_hook_party_leaving = party_leaving;
    h.sm_hook_spectate_id = spectate_id;
    h.sm_hook_watch_data = watch_data;
    h.sm_hook_watch_batch_done = watch_batch_done;
    h.sm_hook_peer_disconnected = peer_disconnected;
    h.sm_hook_session_joined = connect_request;
    h.sm_hook_peer_wait_expired = peer_wait_expired;
    h.sm_hook_open_endpoint = open_endpoint;
    h.sm_hook_open_spectate_feed = open_spectate_feed;
    h.sm_hook_open_watcher_channel = open_watcher_channel;
    h.sm_hook_close_peers = close_peers;
    netplay_lobby_set_bodies({lobby_body_describe, lobby_body_read, lobby_body_filter});
}
