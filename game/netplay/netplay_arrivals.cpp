#include "netplay/netplay_arrivals.h"

#include <xxhash.h>

#include <algorithm>

#include "engine/mem.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/netplay_transport.h"

namespace {

uint32_t u16_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t u32_at(const uint8_t* p) { return u16_at(p) | u16_at(p + 2) << 16; }
uint64_t u64_at(const uint8_t* p) { return uint64_t(u32_at(p)) | uint64_t(u32_at(p + 4)) << 32; }

// A packet of the transport: the XXH32 of the payload, then the payload.
std::vector<uint8_t> packet_of(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(4 + payload.size());
    const uint32_t check = XXH32(payload.data(), payload.size(), 0);
    for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(check >> (8 * i));
    std::copy(payload.begin(), payload.end(), p.begin() + 4);
    return p;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

void append_pong(std::vector<uint8_t>& out, uint64_t echo) {
    netplay_msg_t* pong = netplay_msg_create(NETPLAY_MSG_PONG, {echo});
    mem_stream_t s;
    mem_stream_init(&s, NETPLAY_FAMILY_EIGHT, MEM_STREAM_NATIVE);
    netplay_msg_encode(&s, pong);
    out.insert(out.end(), s.data, s.data + mem_stream_size(&s));
    mem_stream_release(&s);
    netplay_msg_free(pong);
}

}  // namespace

void netplay_arrivals_t::arrive(uint32_t route, const char* sender, const uint8_t* bytes, uint32_t length,
                                uint64_t arrival_us, const netplay_answer_fn& answer) {
    netplay_arrival_t a{route, sender ? sender : "", {}, arrival_us, {}};
    bool answered = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const bool member = contains(senders_.members, a.sender);
        if (!member && !(route == NETPLAY_ARRIVAL_CONNECT && senders_.connect_open)) {
            ++dropped_;
            return;
        }
        answered = route != NETPLAY_ARRIVAL_CONNECT && contains(senders_.answered, a.sender);
    }
    // Only a checked packet is looked into; a damaged one goes on whole, for the transport to
    // end its channel.
    std::vector<uint8_t> pongs;
    bool taken = false;
    if (answered && length >= 4 && XXH32(bytes + 4, length - 4, 0) == u32_at(bytes)) {
        std::vector<uint8_t> kept;
        uint32_t at = 4;
        // Whole messages only; the first that is not one, and what follows it, go on as they are
        // for the decoder to judge.
        while (at + NETPLAY_MSG_HEADER <= length) {
            const uint32_t size = u16_at(bytes + at), kind = u16_at(bytes + at + 2);
            if (size < NETPLAY_MSG_HEADER || kind >= NETPLAY_MSG_KINDS || size > length - at) break;
            if (kind == NETPLAY_MSG_PING || kind == NETPLAY_MSG_PONG) {
                if (size != NETPLAY_FAMILY_EIGHT) break;
                const uint64_t echo = u64_at(bytes + at + NETPLAY_MSG_HEADER);
                if (kind == NETPLAY_MSG_PING) append_pong(pongs, echo);
                else a.pongs.push_back(echo);
                taken = true;
            } else {
                kept.insert(kept.end(), bytes + at, bytes + at + size);
            }
            at += size;
        }
        kept.insert(kept.end(), bytes + at, bytes + length);
        if (taken && !kept.empty()) a.bytes = packet_of(kept);
    }
    if (!taken) a.bytes.assign(bytes, bytes + length);
    if (!a.bytes.empty() || !a.pongs.empty() || route == NETPLAY_ARRIVAL_CONNECT) {
        // What an arrival holds, its record and sender included, against the sender's share.
        const uint64_t cost = sizeof a + a.sender.size() + a.bytes.size() + sizeof(uint64_t) * a.pongs.size();
        const uint64_t limit = route == NETPLAY_ARRIVAL_CHANNEL_0 ? NETPLAY_ARRIVALS_SENDER_BYTES / 2 : NETPLAY_ARRIVALS_SENDER_BYTES;
        std::lock_guard<std::mutex> hold(lock_);
        const bool member = contains(senders_.members, a.sender);
        uint64_t& held = member ? held_[a.sender] : others_held_;
        // After a lost reliable packet nothing more of the sender is taken: its messages would
        // run on past the gap.
        if ((member && contains(lost_, a.sender)) || held + cost > limit) {
            ++dropped_;
            if (member && route == NETPLAY_ARRIVAL_CHANNEL_1 && !contains(lost_, a.sender)) lost_.push_back(a.sender);
            return;
        }
        held += cost;
        waiting_.push_back(std::move(a));
    }
    // One packet of pongs for the packet of pings, on the channel pings use.
    if (!pongs.empty() && answer) {
        const std::vector<uint8_t> reply = packet_of(pongs);
        answer(NETPLAY_ROUTE_CHANNEL_1, reply.data(), uint32_t(reply.size()), 1);
    }
}

void netplay_arrivals_t::senders_set(const netplay_senders_t& senders) {
    std::lock_guard<std::mutex> hold(lock_);
    senders_ = senders;
}

netplay_taken_t netplay_arrivals_t::take() {
    netplay_taken_t out;
    std::lock_guard<std::mutex> hold(lock_);
    out.arrivals.swap(waiting_);
    out.lost.swap(lost_);
    out.dropped = dropped_;
    out.drops_began = dropped_ && !dropping_;
    dropping_ = dropped_ != 0;
    dropped_ = 0;
    held_.clear();
    others_held_ = 0;
    return out;
}

void netplay_pong_taken(net_conn_t* r, uint64_t echo, uint64_t now) {
    if (echo > now) return;
    net_conn_record_rtt(r, now - echo);
}

namespace {

// Whose messages are taken in: the peers of the open endpoint (those whose channel is open and
// whose packets the transport takes in also answered on arrival) and the players named for the
// other places; a connect from anyone of the scene while an other place is unbound and names no
// player (the connect handler then judges the sender).
netplay_senders_t senders_now(netplay_ctx_t* ctx) {
    netplay_senders_t s;
    s.connect_open = false;
    if (ctx->endpoint) {
        for (const net_peer_t* p : ctx->endpoint->peers) s.members.push_back(p->key);
        if (ctx->transport && (ctx->endpoint->flags & NET_DISPATCH)) {
            for (const net_conn_t* r : ctx->transport->records) {
                if (r->endpoint != ctx->endpoint || r->state != NET_CONN_OPEN || !r->ping_enabled) continue;
                const net_peer_t* p = net_peer_find(ctx->endpoint, r->key.c_str());
                if (p && (p->flags & NET_OPEN) && (p->flags & NET_PEER_ACCEPT_IN)) s.answered.push_back(r->key);
            }
        }
    }
    for (int32_t place = 0; place < 2; ++place) {
        if (place == ctx->peers.local_place) continue;
        const char* named = ctx->link.place_peer_id ? ctx->link.place_peer_id(place) : nullptr;
        if (named && named[0]) s.members.push_back(named);
        else if (!netplay_place_record(place)) s.connect_open = true;
    }
    return s;
}

// The sender's reliable packet was dropped: its channel has a gap nothing fills, so it ends as a
// damaged one. The other side is told first, as a failed hash check tells it: from here on the two
// programs cannot be trusted to agree, and both end the match void.
void channel_broken(netplay_ctx_t* ctx, const std::string& sender) {
    net_conn_t* r = net_conn_find(ctx->transport, sender.c_str());
    if (!r || r->endpoint != ctx->endpoint || !r->handlers.error) return;
    netplay_log("jn", 7);
    netplay_reply(r, NETPLAY_MSG_DESYNC);
    net_conn_flush(r);
    r->handlers.error(r);
}

}  // namespace

void netplay_arrivals_deliver() {
    netplay_ctx_t* ctx = netplay_ctx();
    if (!ctx->arrivals) return;
    netplay_taken_t taken = ctx->arrivals->take();
    if (taken.drops_began) netplay_log_value("jn", 8, int32_t(std::min<uint64_t>(taken.dropped, INT32_MAX)));
    for (const netplay_arrival_t& a : taken.arrivals) {
        const uint32_t n = uint32_t(a.bytes.size());
        if (a.route == NETPLAY_ARRIVAL_CONNECT) {
            netplay_route_connect(a.sender.c_str(), a.bytes.data(), n);
            // A place it bound takes the sender's packets from now on.
            ctx->arrivals->senders_set(senders_now(ctx));
            continue;
        }
        // The endpoint of now: one that closed meanwhile takes nothing more.
        if (!ctx->endpoint) continue;
        if (n) net_recv(ctx->endpoint, a.sender.c_str(), a.bytes.data(), n, a.route & 1);
        net_conn_t* r = a.pongs.empty() ? nullptr : net_conn_find(ctx->transport, a.sender.c_str());
        if (r && r->endpoint == ctx->endpoint)
            for (uint64_t echo : a.pongs) netplay_pong_taken(r, echo, net_clock_ms_at(a.arrival_us));
    }
    if (ctx->endpoint && ctx->transport)
        for (const std::string& sender : taken.lost) channel_broken(ctx, sender);
    ctx->arrivals->senders_set(senders_now(ctx));
}

void netplay_arrivals_arrive_here(uint32_t route, const char* sender, const uint8_t* bytes, uint32_t length) {
    netplay_ctx_t* ctx = netplay_ctx();
    if (!ctx->arrivals) return;
    const netplay_link_t& link = ctx->link;
    const std::string to = sender ? sender : "";
    ctx->arrivals->arrive(route, sender, bytes, length, link.time_us(),
                          [&link, &to](const char* r, const uint8_t* b, uint32_t n, int32_t flag) {
                              link.session_send(r, to.c_str(), b, n, uint32_t(flag));
                          });
}
