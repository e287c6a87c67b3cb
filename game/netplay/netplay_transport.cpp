/*
 * Moves messages between connection records and the session's packet functions on two channels.
 * Outgoing messages wait in a record's queue until conn_flush encodes them, net_queue puts an
 * XXH32 check in front and peer_send hands them to the session. Incoming packets enter at net_recv
 * and wait in the peer's stream until net_poll raises an event that finds the record with the same
 * key, which decodes them for its handler. net_transport_poll drives sending, pings, dispatch and
 * timed closing. The transport owns its records and endpoints, and an endpoint owns its peers.
 */
#include "netplay/netplay_transport.h"

#include <xxhash.h>

#include <algorithm>

#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"

namespace {

const char* const kRoute[2] = {NETPLAY_ROUTE_CHANNEL_0, NETPLAY_ROUTE_CHANNEL_1};

void stream_open(mem_stream_t* s) { mem_stream_init(s, NET_STREAM_BYTES, MEM_STREAM_NATIVE); }

void peer_free(net_peer_t* peer) {
    for (int c = 0; c < 2; ++c) {
        mem_stream_release(&peer->in[c]);
        mem_stream_release(&peer->out[c]);
    }
    netplay_log("jn", 1);
    delete peer;
}

void peer_remove(net_peer_t* peer) {
    net_endpoint_t* e = peer->endpoint;
    auto it = std::find(e->peers.begin(), e->peers.end(), peer);
    if (it != e->peers.end()) e->peers.erase(it);
    peer_free(peer);
}

int32_t raise(net_transport_t* t, int32_t event, net_peer_t* peer, const uint8_t* bytes = nullptr,
              uint64_t length = 0, uint32_t channel = 0) {
    const net_event_t ev = {peer, bytes, length, channel};
    int32_t result = 0;
    // A copy: a handler may register or remove records.
    const std::vector<net_event_entry_t> list = t->events[event];
    for (const net_event_entry_t& e : list) {
        result = e.handler(t, ev, e.context);
        // The first nonzero answer keeps the remaining handlers from running.
        if (result != 0) break;
    }
    // A closing event ends the peer whatever the handlers answered. This comes last because
    // handlers find their record by the peer's key, and callers must not use the peer after raise
    // returns.
    if (event == NET_EVENT_CLOSED_REMOTE || event == NET_EVENT_CLOSED) peer_remove(peer);
    return result;
}

// Record receive: the bytes join the channel's inbound stream and every whole message goes to
// the handler.
int32_t record_receive(net_conn_t* r, const uint8_t* bytes, uint64_t length, uint32_t channel) {
    mem_stream_t* in = &r->in[channel & 1];
    if (length) mem_stream_write(in, bytes, length);
    // With no decoder or no message handler the bytes are discarded, so the stream cannot pile up.
    if (!r->codec.decode || !r->handlers.message) {
        mem_stream_clear(in);
        return 0;
    }
    int32_t handled = 0;
    while (mem_stream_remaining(in) > 0) {
        netplay_msg_t* m = nullptr;
        if (r->codec.decode(in, &m) != 0 || !m) break;
        // The handler only borrows the message, which is freed right after. The record must
        // outlive the call, since its codec and stream are used again. A nonzero answer drops the
        // rest of the bytes.
        handled = r->handlers.message(r, m);
        if (r->codec.free) r->codec.free(m);
        if (handled != 0) break;
    }
    // A packet carries whole messages: what is left of one (a message running past the packet's
    // end) is dropped, not kept for the bytes of a later packet to complete.
    mem_stream_clear(in);
    return 0;
}

// Peer and record are tied only by having the same key, so a peer may have no record; the event
// handlers then answer 0.
net_conn_t* record_of(net_transport_t* t, const net_peer_t* peer) {
    return peer ? net_conn_find(t, peer->key.c_str()) : nullptr;
}

int32_t on_opened(net_transport_t* t, const net_event_t& e, void*) {
    net_conn_t* r = record_of(t, e.peer);
    return r && r->handlers.opened ? r->handlers.opened(r) : 0;
}
int32_t on_closed_remote(net_transport_t* t, const net_event_t& e, void*) {
    net_conn_t* r = record_of(t, e.peer);
    return r && r->handlers.closed ? r->handlers.closed(r, r->key.c_str(), r->failure, 1) : 0;
}
int32_t on_closed(net_transport_t* t, const net_event_t& e, void*) {
    net_conn_t* r = record_of(t, e.peer);
    return r && r->handlers.closed ? r->handlers.closed(r, r->key.c_str(), r->failure, 0) : 0;
}
int32_t on_data(net_transport_t* t, const net_event_t& e, void*) {
    net_conn_t* r = record_of(t, e.peer);
    return r ? record_receive(r, e.bytes, e.length, e.channel) : 0;
}
int32_t on_error(net_transport_t* t, const net_event_t& e, void*) {
    net_conn_t* r = record_of(t, e.peer);
    return r && r->handlers.error ? r->handlers.error(r) : 0;
}

void conn_flush(net_conn_t* r) {
    if (!r->codec.encode) return;
    mem_stream_t* scratch = netplay_ctx()->scratch;
    mem_stream_t local;
    // Without a shared scratch stream one is opened for this call alone and released at the end.
    if (!scratch) {
        stream_open(&local);
        scratch = &local;
    }
    for (uint32_t c = 0; c < 2; ++c) {
        mem_stream_clear(scratch);
        for (netplay_msg_t* m : r->queue[c]) {
            r->codec.encode(scratch, m);
            // Messages are freed once encoded. If the endpoint is gone or net_queue finds no open
            // peer, they are lost, not kept for another try.
            if (r->codec.free) r->codec.free(m);
        }
        r->queue[c].clear();
        if (mem_stream_size(scratch) && r->endpoint)
            net_queue(r->endpoint, r->key.c_str(), scratch->data, mem_stream_size(scratch), c);
    }
    mem_stream_clear(scratch);
    if (scratch == &local) mem_stream_release(&local);
}

void conn_poll(net_conn_t* r, uint32_t phase, uint64_t now) {
    if (r->kind != 0 || !(phase & NET_PHASE_SEND)) return;
    if (r->state == NET_CONN_NEW) {
        // The first send pass creates the peer and opens the record. A record set back to NEW
        // after that does not reopen: it starts closing and goes after the grace time.
        if (!r->opened_once) {
            if (r->endpoint) net_peer_find_or_add(r->endpoint, r->key.c_str());
            r->state = NET_CONN_OPEN;
            r->opened_once = 1;
        } else {
            r->state = NET_CONN_CLOSING;
            r->deadline = now + NET_CLOSE_GRACE_MS;
        }
    } else {
        // A closing record is flushed too, so last messages can still leave before its deadline.
        conn_flush(r);
    }
}

void resend_check(net_conn_t* r, uint32_t phase, uint64_t now) {
    if ((phase & NET_PHASE_SEND) && r->ping_enabled) {
        if (r->state != NET_CONN_OPEN) {
            // Moves along while the record is not open, so the first ping interval starts at
            // opening.
            r->last_ping = now;
        } else if (now > r->last_ping && now - r->last_ping > NET_PING_INTERVAL_MS) {
            // With a limit of 3, three pings go out unanswered and the next elapsed interval
            // closes the record. Answers lower the count in net_conn_record_rtt.
            if (r->unanswered < NET_PING_LIMIT) {
                if (r->ping) r->ping(r, net_clock_ms());
                r->unanswered++;
                r->last_ping = now;
            } else {
                netplay_log("jo", 0);
                // Set before closing, because the closed handler is given this code.
                r->failure = NET_FAIL_TIMEOUT;
                net_conn_close(r);
            }
        }
    }
    conn_poll(r, phase, now);
}

// Hands a peer's outbound streams to the session, each channel on its route.
void peer_send(net_peer_t* p) {
    if (!(p->flags & NET_SEND)) return;
    const netplay_link_t& link = netplay_ctx()->link;
    for (uint32_t c = 0; c < 2; ++c) {
        if (!mem_stream_size(&p->out[c])) continue;
        link.session_send(kRoute[c], p->key.c_str(), p->out[c].data, uint32_t(mem_stream_size(&p->out[c])), c);
        // Cleared whatever became of the send; nothing here sends the bytes again.
        mem_stream_clear(&p->out[c]);
    }
}

// Frees the peers without raising closed events, and clears the context's pointers to the endpoint
// so that they do not dangle.
void endpoint_free(net_endpoint_t* e) {
    for (net_peer_t* p : e->peers) peer_free(p);
    e->peers.clear();
    netplay_ctx_t* ctx = netplay_ctx();
    if (ctx->endpoint == e) ctx->endpoint = nullptr;
    if (ctx->spectate == e) ctx->spectate = nullptr;
    delete e;
}

}  // namespace

uint64_t net_clock_ms() {
    netplay_ctx_t* ctx = netplay_ctx();
    const uint64_t us = ctx->link.time_us();
    // The first call sets the zero point, so the first reading is 0.
    if (!ctx->clock_started) {
        ctx->clock_started = 1;
        ctx->clock_zero_us = us;
    }
    return net_clock_ms_at(us);
}

uint64_t net_clock_ms_at(uint64_t us) {
    const netplay_ctx_t* ctx = netplay_ctx();
    // With the zero at 5,000,000 us, 5,016,700 gives 16 ms. A time before the zero gives 0 instead
    // of wrapping to a huge value.
    return us >= ctx->clock_zero_us ? (us - ctx->clock_zero_us) / 1000 : 0;
}

uint16_t net_clock_ms16() {
    const uint16_t v = uint16_t(net_clock_ms());
    // The low 16 bits wrap every 65,536 ms. A reading of 0 becomes 1, so the result is never 0.
    return v ? v : 1;
}

net_transport_t* net_transport_create() {
    auto* t = new net_transport_t{};
    // These come first in their lists, so handlers added later run after them, and only when these
    // answer 0.
    t->events[NET_EVENT_OPENED].push_back({on_opened, nullptr});
    t->events[NET_EVENT_CLOSED_REMOTE].push_back({on_closed_remote, nullptr});
    t->events[NET_EVENT_CLOSED].push_back({on_closed, nullptr});
    t->events[NET_EVENT_DATA].push_back({on_data, nullptr});
    t->events[NET_EVENT_ERROR].push_back({on_error, nullptr});
    return t;
}

void net_transport_destroy(net_transport_t* t) {
    if (!t) return;
    // Records go before endpoints, because net_conn_destroy looks for the peer in the record's
    // endpoint. The cleared transport tells it that the record is already off the list.
    while (!t->records.empty()) {
        net_conn_t* r = t->records.back();
        t->records.pop_back();
        r->transport = nullptr;
        net_conn_destroy(r);
    }
    for (net_endpoint_t* e : t->endpoints) endpoint_free(e);
    t->endpoints.clear();
    delete t;
}

void net_transport_poll(net_transport_t* t, uint32_t phase, uint64_t now) {
    // Records: one past its closing deadline is destroyed; every other one is checked and polled.
    for (size_t i = 0; i < t->records.size();) {
        net_conn_t* r = t->records[i];
        if (r->state == NET_CONN_CLOSING && r->deadline < now) {
            // The next record moves into place i, so the index stays.
            t->records.erase(t->records.begin() + long(i));
            r->transport = nullptr;
            net_conn_destroy(r);
            continue;
        }
        resend_check(r, phase, now);
        ++i;
    }
    for (size_t i = 0; i < t->endpoints.size();) {
        net_endpoint_t* e = t->endpoints[i];
        if ((e->flags & NET_CLOSING) && e->close_time < now) {
            t->endpoints.erase(t->endpoints.begin() + long(i));
            // Records still naming the endpoint lose it (they are closing and go at their deadline).
            for (net_conn_t* r : t->records)
                if (r->endpoint == e) r->endpoint = nullptr;
            endpoint_free(e);
            continue;
        }
        // Endpoints are polled after the records, so what a record has just flushed goes out in
        // the same pass.
        net_poll(e, phase);
        ++i;
    }
}

net_endpoint_t* net_endpoint_create(net_transport_t* t, uint32_t kind, net_unknown_sender_fn unknown_sender) {
    auto* e = new net_endpoint_t{};
    e->kind = kind;
    e->serial = t->serial[0]++;
    e->flags = NET_OPEN | NET_DISPATCH | NET_SEND;
    e->owner = t;
    e->unknown_sender = unknown_sender;
    if (std::find(t->endpoints.begin(), t->endpoints.end(), e) == t->endpoints.end()) t->endpoints.push_back(e);
    return e;
}

// Starts a timed close of the endpoint and its records without calling their closed handlers.
// Dispatch stops at once, but sending stays on, so queued messages can still leave until the
// deadline.
void net_endpoint_close(net_endpoint_t* e, net_transport_t* t, uint64_t deadline) {
    if (!e) return;
    for (net_conn_t* r : t->records) {
        if (r->endpoint != e) continue;
        r->state = NET_CONN_CLOSING;
        r->deadline = deadline;
    }
    e->flags = (e->flags & ~uint32_t(NET_DISPATCH)) | NET_CLOSING;
    e->close_time = deadline;
}

net_peer_t* net_peer_find(net_endpoint_t* e, const char* key) {
    if (!e || !key) return nullptr;
    for (net_peer_t* p : e->peers)
        if (p->key == key) return p;
    return nullptr;
}

// Keeps one peer per key. The endpoint and the key must not be null here, although net_peer_find
// accepts both.
net_peer_t* net_peer_find_or_add(net_endpoint_t* e, const char* key) {
    if (net_peer_t* p = net_peer_find(e, key)) return p;
    auto* p = new net_peer_t{};
    p->key = key;
    p->flags = 31;
    p->endpoint = e;
    for (int c = 0; c < 2; ++c) {
        stream_open(&p->in[c]);
        stream_open(&p->out[c]);
    }
    netplay_log("jn", 0);
    e->peers.push_back(p);
    return p;
}

void net_recv(net_endpoint_t* e, const char* key, const uint8_t* bytes, uint64_t length, uint32_t channel) {
    if (!e) return;
    net_peer_t* peer = net_peer_find(e, key);
    if (!peer) {
        netplay_log("jn", 2);
        // The callback decides about a new sender: the peer it returns receives this packet, and
        // null drops it.
        if (e->unknown_sender) peer = e->unknown_sender(e, key);
    }
    // The 4 bytes are the check word, so a shorter packet is dropped without an error event.
    if (!peer || !(peer->flags & NET_OPEN) || !(peer->flags & NET_PEER_ACCEPT_IN) || length < 4) return;
    const uint32_t sent = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    // The check covers everything after the first 4 bytes. A mismatch raises the error event and
    // none of the packet is stored.
    if (XXH32(bytes + 4, length - 4, 0) != sent) {
        raise(e->owner, NET_EVENT_ERROR, peer);
        return;
    }
    // Only the body is stored; it waits there for the receive phase of net_poll.
    if (length > 4) mem_stream_write(&peer->in[channel & 1], bytes + 4, length - 4);
}

void net_queue(net_endpoint_t* e, const char* key, const uint8_t* bytes, uint64_t length, uint32_t channel) {
    net_peer_t* peer = net_peer_find(e, key);
    if (!peer || !(peer->flags & NET_OPEN) || !(peer->flags & NET_PEER_ACCEPT_OUT)) return;
    // One check covers the bytes of one call, and net_recv reads one check per packet. The stream
    // therefore has to be sent before the next call on the same channel.
    mem_stream_write_u32(&peer->out[channel & 1], XXH32(bytes, length, 0));
    mem_stream_write(&peer->out[channel & 1], bytes, length);
}

void net_poll(net_endpoint_t* e, uint32_t phase) {
    if (!(e->flags & NET_OPEN)) return;
    const bool send = (phase & NET_PHASE_SEND) && (e->flags & NET_SEND);
    const bool receive = (phase & NET_PHASE_RECEIVE) && (e->flags & NET_DISPATCH);
    for (size_t i = 0; i < e->peers.size(); ++i) {
        net_peer_t* p = e->peers[i];
        if (!(p->flags & NET_OPEN)) continue;
        // Sending comes first, so replies that handlers queue during the receive part wait for a
        // later flush.
        if (send) peer_send(p);
        if (receive && (p->flags & NET_DISPATCH)) {
            // A handler may remove the peer, so its place in the list is compared again before the
            // second channel is touched.
            for (uint32_t c = 0; c < 2 && i < e->peers.size() && e->peers[i] == p; ++c) {
                if (!mem_stream_size(&p->in[c])) continue;
                // The handlers may read more into the stream: hand them a copy.
                std::vector<uint8_t> bytes(p->in[c].data, p->in[c].data + mem_stream_size(&p->in[c]));
                mem_stream_clear(&p->in[c]);
                raise(e->owner, NET_EVENT_DATA, p, bytes.data(), bytes.size(), c);
            }
        }
    }
}

// The caller owns the new record until net_conn_register accepts it. Any kind but 0 gets no
// endpoint, even if the description names one.
net_conn_t* net_conn_create(uint32_t kind, const net_conn_desc_t& d) {
    auto* r = new net_conn_t{};
    r->kind = kind;
    if (d.key) r->key = d.key;
    r->flags = d.flags;
    r->endpoint = kind == 0 ? d.endpoint : nullptr;
    r->handlers = d.handlers;
    r->codec = d.codec;
    r->ping = d.ping;
    r->ping_enabled = d.no_ping ? 0 : 1;
    for (int c = 0; c < 2; ++c) stream_open(&r->in[c]);
    return r;
}

// Calls no closed handler: the peer is removed without an event, and messages still queued are
// freed unsent.
void net_conn_destroy(net_conn_t* r) {
    if (!r) return;
    netplay_scheduled_drop(r);
    if (r->transport) {
        auto& list = r->transport->records;
        auto it = std::find(list.begin(), list.end(), r);
        if (it != list.end()) list.erase(it);
    }
    // Only a record that was opened owns its peer: a refused twin leaves the peer of the record
    // registered under its key alone.
    if (r->kind == 0 && r->endpoint && r->opened_once)
        if (net_peer_t* p = net_peer_find(r->endpoint, r->key.c_str())) peer_remove(p);
    netplay_channel_forget(r);
    net_conn_empty(r);
    for (int c = 0; c < 2; ++c) mem_stream_release(&r->in[c]);
    delete r;
}

bool net_conn_register(net_transport_t* t, net_conn_t* r) {
    // Keys are unique within a transport. On false nothing has changed and the record still
    // belongs to the caller.
    if (net_conn_find(t, r->key.c_str())) return false;
    r->transport = t;
    t->records.push_back(r);
    r->last_ping = net_clock_ms();
    // Opens a new kind-0 record at once, so its peer exists before the first poll. The time 0 is
    // only used for the deadline of a record that was opened before.
    conn_poll(r, NET_PHASE_SEND, 0);
    return true;
}

net_conn_t* net_conn_find(net_transport_t* t, const char* key) {
    if (!t || !key) return nullptr;
    for (net_conn_t* r : t->records)
        if (r->key == key) return r;
    return nullptr;
}

bool net_conn_queue(net_conn_t* r, netplay_msg_t* m, uint32_t channel) {
    // On false the message still belongs to the caller; on true the record frees it after
    // encoding. It stays queued until the next flush.
    if (!r->codec.encode) return false;
    r->queue[channel & 1].push_back(m);
    return true;
}

void net_conn_flush(net_conn_t* r) {
    // Tested before conn_flush, which empties the queues: on an early return the messages stay
    // queued.
    if (r->kind != 0 || !r->endpoint || !(r->endpoint->flags & NET_OPEN) || !(r->endpoint->flags & NET_SEND)) return;
    conn_flush(r);
    net_peer_t* p = net_peer_find(r->endpoint, r->key.c_str());
    if (p && (p->flags & NET_OPEN)) peer_send(p);
}

void net_conn_fail(net_conn_t* r, int32_t code) {
    // Stored first, because closing hands this code to the closed handler.
    r->failure = code;
    net_conn_close(r);
}

void net_conn_close(net_conn_t* r) {
    // A kind-0 record closes through its peer's closed event; the local record has no close.
    if (r->kind != 0 || !r->transport) return;
    net_peer_t* p = r->endpoint ? net_peer_find(r->endpoint, r->key.c_str()) : nullptr;
    if (p) {
        // Reaches the closed handler through on_closed and then removes the peer. A later close
        // finds no peer and calls the handler directly.
        raise(r->transport, NET_EVENT_CLOSED, p);
    } else if (r->handlers.closed) {
        r->handlers.closed(r, r->key.c_str(), r->failure, 0);
    }
}

void net_conn_record_rtt(net_conn_t* r, uint64_t ms) {
    if (!r->ping_enabled) return;
    r->rtt_last = ms;
    // A minimum of 0 stands for no sample yet, so the first time is taken as it is.
    if (r->rtt_min == 0 || r->rtt_min >= ms) r->rtt_min = ms;
    r->rtt_max = std::max(r->rtt_max, ms);
    // An answer to no outstanding ping leaves the count at 0, so a silent peer still times out.
    if (r->unanswered > 0) r->unanswered--;
    // Each sample weighs half: an average of 40 becomes 50 after 60 ms, and 75 after another 100
    // ms.
    r->rtt_avg = r->rtt_avg == 0 ? ms : (ms + r->rtt_avg) / 2;
}

// Frees queued messages without sending them and discards received bytes; the record itself stays
// usable.
void net_conn_empty(net_conn_t* r) {
    for (int c = 0; c < 2; ++c) {
        for (netplay_msg_t* m : r->queue[c])
            if (r->codec.free) r->codec.free(m);
        r->queue[c].clear();
        mem_stream_clear(&r->in[c]);
    }
}
