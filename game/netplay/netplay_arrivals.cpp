#include "netplay/netplay_arrivals.h"

#include <xxhash.h>

#include <algorithm>

#include "engine/mem.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_messages.h"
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
    if (route != NETPLAY_ARRIVAL_CONNECT) {
        std::lock_guard<std::mutex> hold(lock_);
        answered = std::find(answered_.begin(), answered_.end(), a.sender) != answered_.end();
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
    // The answer leaves before the message waits for the game thread: one packet of pongs for
    // the packet of pings, on the channel pings use.
    if (!pongs.empty() && answer) {
        const std::vector<uint8_t> reply = packet_of(pongs);
        answer(NETPLAY_ROUTE_CHANNEL_1, reply.data(), uint32_t(reply.size()), 1);
    }
    if (a.bytes.empty() && a.pongs.empty() && route != NETPLAY_ARRIVAL_CONNECT) return;
    // What an arrival holds, its record and sender included.
    const uint64_t cost = sizeof a + a.sender.size() + a.bytes.size() + sizeof(uint64_t) * a.pongs.size();
    std::lock_guard<std::mutex> hold(lock_);
    if (waiting_bytes_ + cost > NETPLAY_ARRIVALS_MAX_BYTES) return;
    waiting_bytes_ += cost;
    waiting_.push_back(std::move(a));
}

void netplay_arrivals_t::answer_senders(const std::vector<std::string>& senders) {
    std::lock_guard<std::mutex> hold(lock_);
    if (answered_ != senders) answered_ = senders;
}

std::vector<netplay_arrival_t> netplay_arrivals_t::take() {
    std::vector<netplay_arrival_t> out;
    std::lock_guard<std::mutex> hold(lock_);
    out.swap(waiting_);
    waiting_bytes_ = 0;
    return out;
}

void netplay_pong_taken(net_conn_t* r, uint64_t echo, uint64_t now) {
    if (echo > now) return;
    net_conn_record_rtt(r, now - echo);
}

void netplay_arrivals_deliver() {
    netplay_ctx_t* ctx = netplay_ctx();
    if (!ctx->arrivals) return;
    for (const netplay_arrival_t& a : ctx->arrivals->take()) {
        const uint32_t n = uint32_t(a.bytes.size());
        if (a.route == NETPLAY_ARRIVAL_CONNECT) {
            netplay_route_connect(a.sender.c_str(), a.bytes.data(), n);
            continue;
        }
        // The endpoint of now: one that closed meanwhile takes nothing more.
        if (!ctx->endpoint) continue;
        if (n) net_recv(ctx->endpoint, a.sender.c_str(), a.bytes.data(), n, a.route & 1);
        net_conn_t* r = a.pongs.empty() ? nullptr : net_conn_find(ctx->transport, a.sender.c_str());
        if (r && r->endpoint == ctx->endpoint)
            for (uint64_t echo : a.pongs) netplay_pong_taken(r, echo, net_clock_ms_at(a.arrival_us));
    }
    // The senders answered on arrival: peers of the open endpoint whose channel is open and
    // whose packets the transport takes in.
    std::vector<std::string> senders;
    if (ctx->transport && ctx->endpoint && (ctx->endpoint->flags & NET_DISPATCH)) {
        for (const net_conn_t* r : ctx->transport->records) {
            if (r->endpoint != ctx->endpoint || r->state != NET_CONN_OPEN || !r->ping_enabled) continue;
            const net_peer_t* p = net_peer_find(ctx->endpoint, r->key.c_str());
            if (p && (p->flags & NET_OPEN) && (p->flags & NET_PEER_ACCEPT_IN)) senders.push_back(r->key);
        }
    }
    ctx->arrivals->answer_senders(senders);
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
