/*
 * Turns targets into channel records for sending, and acts on the messages those records receive.
 * A send resolves its target, makes one message for each record it reaches and queues it there; a
 * received message goes to the player or the watcher handler, depending on how the record was
 * described. Messages meant for a later moment wait as encoded bytes in the context's two lists,
 * sorted by due time or frame, and when due run through their record's own decoder and handler.
 * The local record is where net play schedules messages for itself, so both programs can act on
 * the same message at the same clock or frame.
 */
#include "netplay/netplay_channels.h"

#include <algorithm>
#include <cstring>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/mem.h"
#include "engine/scr.h"
#include "match/court.h"
#include "match/match.h"
#include "match/plr.h"
#include "modes/mode_match.h"
#include "netplay/netplay_arrivals.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/svc.h"

namespace {

int32_t decode(mem_stream_t* s, netplay_msg_t** out) { return netplay_msg_decode(s, out); }

// The local record is described without an endpoint, so it is not marked open here.
int32_t opened(net_conn_t* r) {
    if (r->endpoint) r->state = NET_CONN_OPEN;
    return 0;
}

int32_t error(net_conn_t* r) {
    svc_table.netplay_session_event(NET_FAIL_DAMAGED);
    net_conn_fail(r, NET_FAIL_DAMAGED);
    return 0;
}

// The clock travels as the message's one field and comes back unchanged in the pong, so the round
// trip is worked out from the echo and no list of pings under way is kept here.
void ping(net_conn_t* r, uint64_t clock_ms) {
    net_conn_queue(r, netplay_msg_create(NETPLAY_MSG_PING, {clock_ms}), 1);
}

const net_conn_handlers_t kPlayer = {opened, netplay_channel_closed, netplay_msg_player, error};
const net_conn_handlers_t kWatcher = {opened, netplay_watch_closed, netplay_msg_watcher, error};
const net_codec_t kFullCodec = {netplay_msg_encode, decode, netplay_msg_free};

// Sends a made message to one record (the local record takes nothing).
void send_to(net_conn_t* r, netplay_msg_t* m, uint32_t channel) {
    // Takes ownership of m: the queue keeps it when net_conn_queue returns true, and in every
    // other case it is freed here, so callers must not touch it afterwards.
    if (!r || r == netplay_ctx()->local || !net_conn_queue(r, m, channel)) netplay_msg_free(m);
}

// Visits the records a target names.
template <typename F> void each_target(int32_t target, F&& f) {
    netplay_ctx_t* ctx = netplay_ctx();
    if (target == 0 || target == 1) {
        // The record is handed on unchecked: f has to cope with null, as send_to does.
        f(netplay_place_record(target));
    } else if (target == NETPLAY_TO_OTHER_PLACES) {
        const int32_t local = ctx->peers.local_place;
        // Without a local place neither of the two is the other one, so nothing is sent rather
        // than sending to both.
        if (local < 0) return;
        for (int32_t p = 0; p < 2; ++p)
            if (p != local) f(netplay_place_record(p));
    } else if (target == NETPLAY_TO_OTHER_CONNECTIONS && ctx->transport) {
        // f only queues on the record: the list does not change under the loop.
        for (net_conn_t* r : ctx->transport->records)
            if ((r->flags & NET_CONN_ALL_OTHERS) && r != ctx->local) f(r);
    }
}

// A switch to the match that is still pending counts as running, so a repeated start or a late
// court message cannot change the setup under it. The current screen is recognised by its update
// function, not by its address.
bool versus_running() {
    if (!game) return false;
    if (game->next_screen == &match_versus_screen) return true;
    return game->screen && game->screen->update == match_versus_screen.update;
}

bool online_mode() { return game_mode_get() == GAME_MODE_ONLINE; }

// Tells the watchers that the match is over, from a player of an online match that is watched.
void tell_watchers_over(uint32_t a, uint32_t b) {
    // The message carries the current frame, so a watcher that lags behind can play up to it
    // before ending. Where the match ends by mismatch b is 1; otherwise b is 0 and a is a place.
    const match_setup_online_t& o = match_setup_get()->online;
    if (!online_mode() || o.spectating || svc_table.spectate_get_state() != 3) return;
    netplay_send(NETPLAY_TO_OTHER_CONNECTIONS, NETPLAY_MSG_MATCH_OVER, {netplay_ctx()->frames.current_frame, a, b});
}

// The index comes from a received message, so callers must expect null for 4 and above.
netplay_pick_t* pick_entry(uint64_t entry) {
    return entry < NETPLAY_PICK_ENTRIES ? &netplay_ctx()->selection.entry[entry] : nullptr;
}

void kept_inner(net_conn_t* r, const netplay_msg_t& m) {
    // A scheduled message carries one plain message: none of its own kind.
    const bool nested = m.inner.size() >= 4 && (m.inner[2] | m.inner[3] << 8) == NETPLAY_MSG_SCHEDULED;
    // Bytes 2 and 3 of the inner message are its kind, low byte first: 9 and 0 give 9, the
    // scheduled kind. Any list number other than 0 or 1 is dropped as well.
    if (nested || (m.first_word != 0 && m.first_word != 1)) return;
    netplay_scheduled_add(m.first_word, m.due, r, m.inner.data(), uint32_t(m.inner.size()));
}

// Replays the kept bytes as if the record had just received them. An entry whose record has no
// decoder or no message handler, such as a feed's, is used up without effect.
void deliver(netplay_scheduled_t& e) {
    net_conn_t* r = e.record;
    if (!r || !r->codec.decode || !r->handlers.message) return;
    mem_stream_t s;
    mem_stream_init(&s, e.bytes.size() + 1, MEM_STREAM_NATIVE);
    mem_stream_write(&s, e.bytes.data(), e.bytes.size());
    // Decoding stops at the first message that fails to decode or whose handler returns nonzero.
    // The message is freed before that result is looked at, so a handler may not keep a pointer to
    // it.
    while (mem_stream_remaining(&s) > 0) {
        netplay_msg_t* m = nullptr;
        if (r->codec.decode(&s, &m) != 0 || !m) break;
        const int32_t handled = r->handlers.message(r, m);
        if (r->codec.free) r->codec.free(m);
        if (handled != 0) break;
    }
    mem_stream_release(&s);
}

// Delivers every entry of a list that is due; a delivery may schedule more.
template <typename Due> void deliver_due(uint32_t list, int32_t code, Due&& due) {
    auto& entries = netplay_ctx()->scheduled[list];
    // The lists are sorted, so looking at the front entry is enough. It is moved out and erased
    // before delivery because the handler may insert into or clear this same list; an entry added
    // already due goes out in the same call.
    while (!entries.empty() && due(entries.front().due)) {
        netplay_scheduled_t e = std::move(entries.front());
        entries.erase(entries.begin());
        netplay_log("go", code);
        deliver(e);
    }
}

// Clears only what belongs to the place; an entry's ready flag and word are shared by both places
// and stay.
void place_picks_reset(int32_t place) {
    for (netplay_pick_t& e : netplay_ctx()->selection.entry) {
        e.pick[place] = NETPLAY_PICK_NONE;
        e.flag[place] = e.done[place] = 0;
    }
}

}  // namespace

net_conn_t* netplay_conn_create(uint32_t kind, const net_conn_desc_t& desc) { return net_conn_create(kind, desc); }

net_conn_desc_t netplay_peer_desc(net_endpoint_t* endpoint, const char* key) {
    // Of the four descriptions this is the one with a ping function, so round trips are measured
    // on peer channels alone.
    return {NET_CONN_FLAGS_PEER, endpoint, kPlayer, kFullCodec, ping, 0, key};
}

net_conn_desc_t netplay_feed_desc(net_endpoint_t* endpoint, const char* key) {
    // A feed only sends: it can encode and free messages, but has neither decoder nor message
    // handler.
    return {NET_CONN_FLAGS_FEED, endpoint, {opened, nullptr, nullptr, nullptr}, {netplay_msg_encode, nullptr, netplay_msg_free},
            nullptr, 1, key};
}

net_conn_desc_t netplay_watcher_desc(net_endpoint_t* endpoint, const char* key) {
    // The opposite end of a feed: it decodes and handles messages but has no encoder.
    return {NET_CONN_FLAGS_FEED, endpoint, kWatcher, {nullptr, decode, netplay_msg_free}, nullptr, 1, key};
}

// The player handlers serve here even in a watching program, because the match end a watcher
// schedules for itself is handled in netplay_msg_player.
net_conn_desc_t netplay_local_desc() { return {0, nullptr, kPlayer, kFullCodec, nullptr, 1, nullptr}; }

void netplay_send_message(int32_t target, const netplay_msg_t& m, uint32_t channel) {
    // Every record gets its own copy, since send_to gives the message away or frees it; m stays
    // the caller's.
    each_target(target, [&](net_conn_t* r) { send_to(r, netplay_msg_copy(m), channel); });
}

void netplay_send_ex(int32_t target, uint16_t kind, std::initializer_list<uint64_t> fields, uint32_t channel) {
    each_target(target, [&](net_conn_t* r) { send_to(r, netplay_msg_create(kind, fields), channel); });
}

void netplay_send(int32_t target, uint16_t kind, std::initializer_list<uint64_t> fields) {
    netplay_send_ex(target, kind, fields, 1);
}

void netplay_send_unreliable(int32_t target, uint16_t kind, std::initializer_list<uint64_t> fields) {
    netplay_send_ex(target, kind, fields, 0);
}

void netplay_reply(net_conn_t* r, uint16_t kind, std::initializer_list<uint64_t> fields) {
    send_to(r, netplay_msg_create(kind, fields), 1);
}

// Encodes the message once and uses the same bytes for the local entry and for each target's
// scheduled message, so both sides hold the same content under the same due value. The stream must
// outlive the loop, which reads its data.
void netplay_schedule(int32_t target, uint32_t list, uint32_t due, uint16_t kind, std::initializer_list<uint64_t> fields) {
    netplay_ctx_t* ctx = netplay_ctx();
    netplay_msg_t* m = netplay_msg_create(kind, fields);
    mem_stream_t s;
    mem_stream_init(&s, 64, MEM_STREAM_NATIVE);
    netplay_msg_encode(&s, m);
    netplay_msg_free(m);
    netplay_scheduled_add(list, due, ctx->local, s.data, uint32_t(mem_stream_size(&s)));
    if (target != NETPLAY_TO_SELF) {
        each_target(target, [&](net_conn_t* r) {
            send_to(r, netplay_msg_create_scheduled(list, due, s.data, uint16_t(mem_stream_size(&s))), 1);
        });
    }
    mem_stream_release(&s);
}

void netplay_join_request(int32_t place) {
    // The receiver compares this word with its own and answers a different one with a refusal.
    netplay_send(place, NETPLAY_MSG_JOIN, {NETPLAY_VERSION_WORD});
    netplay_place_state_set(place, NETPLAY_PLACE_JOINING);
}

int32_t netplay_place_of(const net_conn_t* r) {
    // An unbound place holds a null record, so without this test null would be found at place 0 or
    // 1.
    if (!r) return -1;
    const netplay_peers_t& p = netplay_ctx()->peers;
    for (int32_t i = 0; i < 2; ++i)
        if (p.place[i].record == r) return i;
    return -1;
}

// Acts on one message and leaves freeing it to the caller. A sender bound to no place gives from =
// -1, so cases that index by place test it first. Every path returns 0, which lets deliver go on
// to the next message in its stream.
int32_t netplay_msg_player(net_conn_t* r, netplay_msg_t* m) {
    netplay_ctx_t* ctx = netplay_ctx();
    const int32_t from = netplay_place_of(r);
    const uint64_t* f = m->field;
    switch (m->kind) {
    case NETPLAY_MSG_REFUSE:
        svc_table.netplay_session_event(NET_FAIL_REFUSED);
        net_conn_fail(r, NET_FAIL_REFUSED);
        break;
    case NETPLAY_MSG_JOIN:
        if (uint32_t(f[0]) == NETPLAY_VERSION_WORD) {
            if (from >= 0) {
                netplay_place_state_set(from, NETPLAY_PLACE_JOINING);
                // A request carries no clock values, hence false and zeros; the reply below passes
                // true with the two it brought.
                netplay_join_step(from, false, 0, 0);
            }
        } else {
            svc_table.netplay_session_event(NET_FAIL_REFUSED);
            netplay_reply(r, NETPLAY_MSG_REFUSE);
        }
        break;
    case NETPLAY_MSG_JOIN_REPLY: {
        const float t = netplay_f32_value(f[0]), d = netplay_f32_value(f[1]);
        // The fields are raw float bits from the other program, so they go no further unless
        // netplay_clock_values_ok accepts them.
        if (from >= 0 && netplay_clock_values_ok(t, d)) netplay_join_step(from, true, t, d);
        break;
    }
    case NETPLAY_MSG_PEER_READY:
        if (from >= 0) netplay_place_state_set(from, NETPLAY_PLACE_CONNECTED);
        break;
    case NETPLAY_MSG_LEAVE:
        net_conn_fail(r, NET_FAIL_LEFT);
        break;
    case NETPLAY_MSG_FORFEIT:
    case NETPLAY_MSG_FORFEIT_ALT:
        tell_watchers_over(uint32_t(from), 0);
        // The two fields go in swapped, f[1] first. netplay_channel_closed fills the same
        // parameters with the local side's wins, the other side's wins and the other place.
        if (m->kind == NETPLAY_MSG_FORFEIT) svc_table.netplay_finish(int32_t(f[1]), int32_t(f[0]), from);
        else svc_table.netplay_report_result(int32_t(f[1]), int32_t(f[0]), from);
        break;
    case NETPLAY_MSG_PING:
        // Returns the sender's clock untouched; only the sender can make sense of it.
        netplay_reply(r, NETPLAY_MSG_PONG, {f[0]});
        break;
    case NETPLAY_MSG_PONG:
        netplay_pong_taken(r, f[0], net_clock_ms());
        break;
    case NETPLAY_MSG_SCHEDULED:
        kept_inner(r, *m);
        break;
    case NETPLAY_MSG_CLOCK_SYNC: {
        const float t = netplay_f32_value(f[0]), d = netplay_f32_value(f[1]);
        if (from >= 0 && netplay_clock_values_ok(t, d)) netplay_clock_step(from, true, t, d);
        break;
    }
    case NETPLAY_MSG_CLOCK_SET: {
        const float t = netplay_f32_value(f[0]), d = netplay_f32_value(f[1]);
        if (from >= 0 && netplay_clock_values_ok(t, d)) netplay_clock_set(from, t, d);
        break;
    }
    case NETPLAY_MSG_START_WORD:
        ctx->selection.remote_word = uint16_t(f[0]);
        break;
    case NETPLAY_MSG_SELECTION:
        for (int i = 0; i < 4; ++i) ctx->selection.record[i] = uint8_t(f[i]);
        break;
    case NETPLAY_MSG_PICK:
    case NETPLAY_MSG_PICK_FLAG:
    case NETPLAY_MSG_PICK_WORD: {
        netplay_pick_t* e = pick_entry(f[0] & 0xff);
        // One field packs two bytes, the entry in the low one and the value above it: 0x0302 from
        // place 1 as a pick sets entry 2's pick[1] to 3.
        const uint8_t value = uint8_t(f[0] >> 8);
        if (!e) break;
        // The word belongs to the entry, so no place is needed. The signed byte turns 255 into -1,
        // the mark for none.
        if (m->kind == NETPLAY_MSG_PICK_WORD) e->word = int8_t(value);
        else if (from < 0) break;
        else if (m->kind == NETPLAY_MSG_PICK) e->pick[from] = value;
        else e->flag[from] = value != 0;
        break;
    }
    case NETPLAY_MSG_PICK_READY:
        if (netplay_pick_t* e = pick_entry(f[0])) e->ready = 1;
        break;
    case NETPLAY_MSG_PICK_DONE:
        if (netplay_pick_t* e = pick_entry(f[0]); e && from >= 0) e->done[from] = 1;
        break;
    case NETPLAY_MSG_INPUT:
        netplay_input_received(from, *m);
        break;
    case NETPLAY_MSG_HASH:
        netplay_hash_record(from, uint32_t(f[0]), uint32_t(f[1]));
        break;
    case NETPLAY_MSG_RESULT:
        // A result is kept only during the match phase, and only from a bound place because it
        // indexes the array.
        if (ctx->frames.match_phase && from >= 0) ctx->frames.result[from] = int32_t(f[0]);
        break;
    case NETPLAY_MSG_DESYNC:
        // The 1 makes the watchers end with a mismatch instead of a place.
        tell_watchers_over(0, 1);
        svc_table.netplay_session_event(NET_FAIL_MISMATCH);
        net_conn_fail(r, NET_FAIL_MISMATCH);
        break;
    case NETPLAY_MSG_MATCH_END_LOCAL: {
        // A watcher sends 29 and 30 only to itself: from any other record they are refused.
        if (r != ctx->local) break;
        const uint32_t a = uint32_t(f[0]), b = uint32_t(f[1]);
        if (b == 0) {
            // Going through 16 bits restores the sign: a place of -1 was sent as 4294967295 and
            // becomes -1 again, while 0 and 1 stay as they are.
            svc_table.netplay_finish(0, 0, int32_t(int16_t(a)));
        } else if (b == 1) {
            // Sets bits 0 and 1, one for each side, since a mismatch is not the doing of one side
            // alone.
            match_setup_get()->online.left_sides |= 3;
            svc_table.netplay_finish(0, 0, 0);
            svc_table.netplay_session_event(NET_FAIL_MISMATCH);
        }
        break;
    }
    case NETPLAY_MSG_WATCH_END:
        // Acts only while no winner is recorded, so a result already in place is not overwritten.
        if (r == ctx->local && match_setup_get()->online.winner == 0) {
            match_setup_get()->online.left_sides |= 3;
            svc_table.netplay_finish(0, 0, 0);
            svc_table.netplay_session_event(NET_FAIL_MISMATCH);
        }
        break;
    default:
        // Kinds 23 to 28 are not a player's.
        break;
    }
    return 0;
}

// Setup and court messages only store values, and the start message then switches to the match.
// Once the match runs or is about to, all three are ignored; input and the match's end are taken
// at any time.
int32_t netplay_msg_watcher(net_conn_t*, netplay_msg_t* m) {
    const uint64_t* f = m->field;
    switch (m->kind) {
    case NETPLAY_MSG_MATCH_SETUP:
        if (!versus_running()) match_setup_get()->online.start_value = uint16_t(f[0]);
        break;
    case NETPLAY_MSG_MATCH_COURT:
        if (!versus_running() && game && f[3] < COURT_COUNT) game->court = int32_t(f[3]);
        break;
    case NETPLAY_MSG_MATCH_START: {
        // Both character numbers are checked before either is stored, so a bad message leaves the
        // game record unchanged.
        if (versus_running() || !game || f[0] >= PLR_CHARACTERS || f[1] >= PLR_CHARACTERS) break;
        game->character[0] = int32_t(f[0]);
        game->character[1] = int32_t(f[1]);
        match_setup_fetch_names();
        match_setup_get()->online.match_kind = svc_table.party_get_kind();
        netplay_place_state_set(0, NETPLAY_PLACE_CONNECTED);
        netplay_place_state_set(1, NETPLAY_PLACE_CONNECTED);
        game_side_control_set(0, 0);
        game_side_control_set(1, 2);
        // The watcher comes to the match past the selects, which give a player its mode's hooks:
        // without them the match would have no screen to go to once it is over.
        match_versus_hooks_set(mode_match_hooks(game_mode_get()));
        // Comes last, so that characters, names, places, controls and hooks are already set when
        // the match screen takes over.
        scr_switch_now(&match_versus_screen);
        break;
    }
    case NETPLAY_MSG_MATCH_OVER:
        // The end waits for the players' frame: fields 900, 1, 0 queue an entry in list 1 that
        // runs once frame 900 is reached and finishes with place 1. It is bound to the local
        // record, so dropping the closed channel's entries does not remove it.
        netplay_schedule(NETPLAY_TO_SELF, 1, uint32_t(f[0]), NETPLAY_MSG_MATCH_END_LOCAL, {f[1], f[2]});
        svc_table.peer_close_all();
        break;
    case NETPLAY_MSG_INPUT:
    case NETPLAY_MSG_WATCH_INPUT:
        netplay_watch_input_received(*m);
        break;
    default:
        break;
    }
    return 0;
}

// A close reported with remote set only resets the state. Otherwise the record is emptied, and
// then either the match is finished because the other side timed out, or the party is left and the
// modules restart.
int32_t netplay_channel_closed(net_conn_t* r, const char*, int32_t code, int32_t remote) {
    svc_table.netplay_session_event(code);
    const int32_t event = online_mode() ? match_setup_get()->online.session_event : 7;
    r->state = NET_CONN_NEW;
    if (remote) return 0;
    net_conn_empty(r);
    if (online_mode()) {
        int32_t local = match_setup_get()->online.local_place;
        if (local < 0) local = netplay_ctx()->peers.local_place;
        if (event == NET_FAIL_TIMEOUT) {
            netplay_log("go", 44);
            // Flips the low bit: local 0 gives 1 and local 1 gives 0; an unknown local place of -1
            // counts as 1 and gives 0.
            const int32_t other = (local & 1) ^ 1;
            tell_watchers_over(uint32_t(other), 0);
            const match_setup_online_t& o = match_setup_get()->online;
            // The silent side is passed where a forfeit passes its sender. Returning here keeps
            // the party and the modules, which the path below would leave and restart.
            svc_table.netplay_finish(o.wins[local & 1], o.wins[other], other);
            return 2;
        }
    }
    svc_table.party_leave();
    netplay_modules_restart();
    return 2;
}

// Has no timeout case, unlike the player's handler: a watcher has no wins of its own to finish a
// match with.
int32_t netplay_watch_closed(net_conn_t* r, const char*, int32_t code, int32_t remote) {
    svc_table.netplay_session_event(code);
    r->state = NET_CONN_NEW;
    if (remote) return 0;
    net_conn_empty(r);
    svc_table.party_leave();
    netplay_modules_restart();
    return 2;
}

void netplay_scheduled_add(uint32_t list, uint32_t due, net_conn_t* r, const uint8_t* bytes, uint32_t n) {
    if (list > 1) return;
    // The limit covers both lists together: with 64 entries waiting, the 65th is dropped, and only
    // the first drop is logged. The local record is exempt, so a peer's flood cannot block what
    // net play schedules for itself.
    if (r && r != netplay_ctx()->local && netplay_scheduled_count(r) >= NETPLAY_SCHEDULED_LIMIT) {
        if (!r->scheduled_capped) netplay_log("jn", 3);
        r->scheduled_capped = 1;
        return;
    }
    auto& entries = netplay_ctx()->scheduled[list];
    auto later = [&](const netplay_scheduled_t& e) {
        // List 0 holds float bits and must be compared as floats, list 1 as plain frame numbers.
        return list == 0 ? netplay_f32_value(e.due) > netplay_f32_value(due) : e.due > due;
    };
    auto at = std::find_if(entries.begin(), entries.end(), later);
    // Inserting before the first strictly later entry keeps arrival order among equals: a new 20
    // in 10, 20, 30 lands just before 30. The bytes are copied, so the caller may release its
    // buffer.
    entries.insert(at, netplay_scheduled_t{list, due, r, std::vector<uint8_t>(bytes, bytes + n)});
}

void netplay_scheduled_due_time(float clock) {
    if (!(clock > 0)) return;
    // Written as not later than the clock, so a due value that is not a number counts as due and
    // cannot hold up the entries behind it.
    deliver_due(0, 18, [&](uint32_t due) { return !(netplay_f32_value(due) > clock); });
}

void netplay_scheduled_due_frame(uint32_t frame) {
    if (frame == 0) return;
    // Less or equal, so entries for frames that were skipped still go out at the next call.
    deliver_due(1, 19, [&](uint32_t due) { return due <= frame; });
}

// Entries hold bare record pointers, so this must run before a record is freed, or deliver would
// follow a dead one.
void netplay_scheduled_drop(net_conn_t* r) {
    for (auto& entries : netplay_ctx()->scheduled)
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const netplay_scheduled_t& e) { return e.record == r; }),
                      entries.end());
}

void netplay_scheduled_clear() {
    for (auto& entries : netplay_ctx()->scheduled) entries.clear();
}

uint32_t netplay_scheduled_count(const net_conn_t* r) {
    uint32_t n = 0;
    for (const auto& entries : netplay_ctx()->scheduled)
        for (const netplay_scheduled_t& e : entries) n += e.record == r;
    return n;
}

// Clears only the binding; the place's state and the record's scheduled entries are left to
// others.
void netplay_channel_forget(net_conn_t* r) {
    netplay_ctx_t* ctx = netplay_ctx();
    for (int32_t p = 0; p < 2; ++p)
        if (ctx->peers.place[p].record == r) ctx->peers.place[p].record = nullptr;
}

void netplay_selection_place_reset(int32_t place) { place_picks_reset(place); }
