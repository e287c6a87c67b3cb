// The peer transport on a fake clock: checked packets, the phases of a poll, registration,
// keep-alive pings and their time-out, the pong's round trip and the closing of a record.
#include <gtest/gtest.h>

#include <xxhash.h>

#include "game/netplay/netplay_fixture.h"
#include "netplay/netplay_arrivals.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_messages.h"

namespace {

using netplay_test::encode_and_free;

using netplay_test::sent;

struct transport_fixture : netplay_test::context_fixture {
    net_endpoint_t* endpoint = nullptr;
    net_conn_t* record = nullptr;
    void SetUp() override {
        context_fixture::SetUp();
        endpoint = net_endpoint_create(ctx.transport, 0, nullptr);
        record = netplay_conn_create(0, netplay_peer_desc(endpoint, "peer-a"));
        ASSERT_TRUE(net_conn_register(ctx.transport, record));
    }
    net_peer_t* peer() { return net_peer_find(endpoint, "peer-a"); }
    // A packet of the given payload with its check (or a wrong one).
    std::vector<uint8_t> packet(const std::vector<uint8_t>& payload, bool damaged = false) {
        std::vector<uint8_t> p(4);
        uint32_t check = XXH32(payload.data(), payload.size(), 0) ^ (damaged ? 1u : 0u);
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(check >> (8 * i));
        p.insert(p.end(), payload.begin(), payload.end());
        return p;
    }
    size_t pings_sent() {
        size_t n = 0;
        for (const auto& s : sent())
            if (s.route == NETPLAY_ROUTE_CHANNEL_1 && s.bytes.size() >= 8 && s.bytes[6] == NETPLAY_MSG_PING) ++n;
        return n;
    }
};

TEST_F(transport_fixture, RegistrationOpensTheRecordAndRefusesAnEqualKey) {
    EXPECT_EQ(record->state, NET_CONN_OPEN);
    ASSERT_NE(peer(), nullptr);
    EXPECT_EQ(peer()->flags, 31u);
    net_conn_t* twin = netplay_conn_create(0, netplay_peer_desc(endpoint, "peer-a"));
    EXPECT_FALSE(net_conn_register(ctx.transport, twin));
    net_conn_destroy(twin);
    EXPECT_EQ(ctx.transport->records.size(), 1u);
    EXPECT_NE(peer(), nullptr);
}

TEST_F(transport_fixture, PacketChecks) {
    const std::vector<uint8_t> ping = encode_and_free(netplay_msg_create(NETPLAY_MSG_PING, {5}));
    // A packet of four bytes holding the check of nothing is taken and adds nothing.
    const std::vector<uint8_t> empty = packet({});
    net_recv(endpoint, "peer-a", empty.data(), empty.size(), 1);
    EXPECT_EQ(mem_stream_size(&peer()->in[1]), 0u);
    EXPECT_EQ(record->state, NET_CONN_OPEN);
    // Shorter than the check: dropped without an event.
    net_recv(endpoint, "peer-a", empty.data(), 3, 1);
    EXPECT_EQ(record->state, NET_CONN_OPEN);
    // A good packet is kept for the receive phase.
    const std::vector<uint8_t> good = packet(ping);
    net_recv(endpoint, "peer-a", good.data(), good.size(), 1);
    EXPECT_EQ(mem_stream_size(&peer()->in[1]), ping.size());
    // A damaged one raises the error event: the channel ends with code 6, the stream is as it was.
    const std::vector<uint8_t> bad = packet(ping, true);
    net_recv(endpoint, "peer-a", bad.data(), bad.size(), 1);
    EXPECT_EQ(record->failure, NET_FAIL_DAMAGED);
    EXPECT_EQ(record->state, NET_CONN_NEW);
    EXPECT_EQ(peer(), nullptr);  // the closed event removed the peer with its streams
}

TEST_F(transport_fixture, PhasesSendAndDispatchApart) {
    const std::vector<uint8_t> payload = encode_and_free(netplay_msg_create(NETPLAY_MSG_PING, {5}));
    const std::vector<uint8_t> ping = packet(payload);
    net_recv(endpoint, "peer-a", ping.data(), ping.size(), 1);
    net_conn_queue(record, netplay_msg_create(NETPLAY_MSG_START_WORD, {9}), 1);
    // Long silence: a ping would be due in a send phase.
    netplay_test::fake_us() += 5'000'000;
    const uint64_t now = net_clock_ms();
    net_transport_poll(ctx.transport, NET_PHASE_RECEIVE, now);
    EXPECT_TRUE(sent().empty());             // nothing sent, no ping
    EXPECT_EQ(record->queue[1].size(), 2u);  // the ping's pong waits beside the queued message
    net_recv(endpoint, "peer-a", ping.data(), ping.size(), 1);
    net_transport_poll(ctx.transport, NET_PHASE_SEND, now);
    ASSERT_EQ(sent().size(), 1u);  // one packet: the start word, the pong and the keep-alive ping
    EXPECT_EQ(sent()[0].route, NETPLAY_ROUTE_CHANNEL_1);
    EXPECT_EQ(sent()[0].flag, 1u);
    EXPECT_EQ(sent()[0].bytes.size(), 4u + 6 + 12 + 12);
    EXPECT_EQ(mem_stream_size(&peer()->in[1]), payload.size());  // not dispatched in the send phase
}

TEST_F(transport_fixture, ASilentPeerTimesOutAfterNinePings) {
    uint64_t ninth_at = 0;
    for (int ms = 0; ms < 30000 && record->state == NET_CONN_OPEN; ms += 16) {
        frame();
        if (pings_sent() == 9 && !ninth_at) ninth_at = net_clock_ms();
    }
    EXPECT_EQ(pings_sent(), 9u);
    EXPECT_NEAR(double(ninth_at), 18000.0, 200.0);
    EXPECT_EQ(record->failure, NET_FAIL_TIMEOUT);
    EXPECT_GT(net_clock_ms(), ninth_at + 2000);
    EXPECT_LT(net_clock_ms(), ninth_at + 2100);
}

TEST_F(transport_fixture, PongsRecordRoundTripsAndCannotHoldOffTheTimeOut) {
    record->unanswered = 1;
    const uint64_t now = net_clock_ms() + 1000;
    netplay_test::fake_us() += 1'000'000;
    struct row_t { uint64_t echo; uint64_t rtt; uint32_t unanswered; };
    // A pong is answered where the ping arrives, so its age is the whole round trip.
    const row_t rows[] = {
        {now - 20, 20, 0},     // 20 ms old
        {now - 132, 132, 0},   // an extra pong: the count stays at 0
        {now + 5000, 132, 0},  // an echo from the future changes nothing
        {now, 0, 0},           // answered within the millisecond
    };
    for (const row_t& row : rows) {
        netplay_msg_t* pong = netplay_msg_create(NETPLAY_MSG_PONG, {row.echo});
        netplay_msg_player(record, pong);
        netplay_msg_free(pong);
        EXPECT_EQ(record->rtt_last, row.rtt);
        EXPECT_EQ(record->unanswered, row.unanswered);
    }
    EXPECT_EQ(record->rtt_min, 0u);
    EXPECT_EQ(record->rtt_max, 132u);
    // Pongs that answer nothing do not keep a silent peer alive.
    for (int ms = 0; ms < 25000 && record->state == NET_CONN_OPEN; ms += 16) frame();
    EXPECT_EQ(record->failure, NET_FAIL_TIMEOUT);
}

TEST_F(transport_fixture, AClosedRecordClosesForASecondThenGoes) {
    net_conn_fail(record, NET_FAIL_LEFT);
    EXPECT_EQ(record->state, NET_CONN_NEW);
    EXPECT_EQ(ctx.transport->records.size(), 1u);
    netplay_tick(NET_PHASE_RECEIVE, 0.016f, net_clock_ms());
    EXPECT_EQ(record->state, NET_CONN_NEW);  // only a send phase moves it on
    frame();
    EXPECT_EQ(record->state, NET_CONN_CLOSING);
    const uint64_t closing_at = net_clock_ms();
    while (ctx.transport->records.size() == 1 && net_clock_ms() < closing_at + 3000) frame();
    EXPECT_TRUE(ctx.transport->records.empty());
    EXPECT_GT(net_clock_ms(), closing_at + 1000);
    EXPECT_LE(net_clock_ms(), closing_at + 1000 + 17);
}

// What the channel routes take in as it arrives: a checked packet's well-formed pings from a peer
// whose channel is open are answered at once in one packet of pongs on channel 1, and the rest of
// the packet reaches the handlers at the next receive phase; anything else waits whole for the
// transport and the decoder, which judge it as before (one answer at the send phase at most).
TEST_F(transport_fixture, PingsAreAnsweredOnArrivalOnlyFromAnOpenChannelAndWhole) {
    ctx.endpoint = endpoint;
    frame();  // the receive phase names the peers answered on arrival
    const std::vector<uint8_t> ping = encode_and_free(netplay_msg_create(NETPLAY_MSG_PING, {77}));
    const std::vector<uint8_t> word = encode_and_free(netplay_msg_create(NETPLAY_MSG_START_WORD, {9}));
    const std::vector<uint8_t> short_ping = {8, 0, NETPLAY_MSG_PING, 0, 1, 2, 3, 4};
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The echoes of the pongs in the packets sent from `from` on.
    const auto pongs_sent = [](size_t from) {
        std::vector<uint64_t> echoes;
        for (size_t i = from; i < sent().size(); ++i) {
            const auto& b = sent()[i].bytes;
            if (sent()[i].route != NETPLAY_ROUTE_CHANNEL_1) continue;
            for (size_t at = 4; at + 12 <= b.size() && b[at] >= 4; at += b[at] | b[at + 1] << 8)
                if (b[at + 2] == NETPLAY_MSG_PONG && b[at] == 12) echoes.push_back(b[at + 4] | uint64_t(b[at + 5]) << 8);
        }
        return echoes;
    };
    struct row_t {
        const char* what;
        const char* sender;
        uint32_t channel;
        std::vector<uint8_t> payload;
        bool damaged;
        size_t at_once, later;  // pongs sent on arrival and by the next frame
        uint16_t word;          // the start word taken at the receive phase
        int32_t failure;
    };
    const row_t rows[] = {
        {"a ping", "peer-a", 1, ping, false, 1, 0, 0, 0},
        {"two pings among other messages", "peer-a", 1, join({word, ping, ping}), false, 2, 0, 9, 0},
        {"a ping on channel 0, answered on channel 1", "peer-a", 0, ping, false, 1, 0, 0, 0},
        {"a ping after a message cut short", "peer-a", 1, join({short_ping, ping}), false, 0, 0, 0, 0},
        {"a ping from a sender without a channel", "stranger", 1, ping, false, 0, 0, 0, 0},
        {"a damaged packet", "peer-a", 1, join({word, ping}), true, 0, 0, 0, NET_FAIL_DAMAGED},
    };
    for (const row_t& row : rows) {
        ctx.selection.remote_word = 0;
        const size_t before = sent().size();
        const std::vector<uint8_t> p = packet(row.payload, row.damaged);
        (row.channel ? netplay_route_channel_1 : netplay_route_channel_0)(row.sender, p.data(), uint32_t(p.size()));
        const std::vector<uint64_t> at_once = pongs_sent(before);
        EXPECT_EQ(at_once.size(), row.at_once) << row.what;
        for (uint64_t echo : at_once) EXPECT_EQ(echo, 77u) << row.what;
        if (row.at_once) {
            EXPECT_EQ(sent().size(), before + 1) << row.what << ": one packet of pongs";
        }
        const size_t after_arrival = sent().size();
        frame();
        EXPECT_EQ(pongs_sent(after_arrival).size(), row.later) << row.what;
        EXPECT_EQ(ctx.selection.remote_word, row.word) << row.what;
        EXPECT_EQ(record->failure, row.failure) << row.what;
    }
}

// A pong's round trip counts to its arrival, not to the frame that takes it in.
TEST_F(transport_fixture, APongIsTimedAsItArrives) {
    ctx.endpoint = endpoint;
    frame();
    record->unanswered = 1;
    const uint64_t echo = net_clock_ms() - 7;
    const std::vector<uint8_t> p = packet(encode_and_free(netplay_msg_create(NETPLAY_MSG_PONG, {echo})));
    netplay_route_channel_1("peer-a", p.data(), uint32_t(p.size()));
    frame(12);
    EXPECT_EQ(record->rtt_last, 7u);
    EXPECT_EQ(record->unanswered, 0u);
}

// A flood while the game thread takes nothing in is held only up to the sender's share; once taken
// in, arrivals are held again.
TEST_F(transport_fixture, WhatArrivesIsHeldUpToTheCap) {
    ctx.endpoint = endpoint;
    frame();  // the receive phase names the senders taken in
    const std::vector<uint8_t> p = packet(std::vector<uint8_t>(1000, 0));
    for (int n = 0; n < 2000; ++n) netplay_route_channel_1("peer-a", p.data(), uint32_t(p.size()));
    const netplay_taken_t held = ctx.arrivals->take();
    uint64_t bytes = 0;
    for (const netplay_arrival_t& a : held.arrivals) bytes += a.bytes.size();
    EXPECT_GT(held.arrivals.size(), 500u);
    EXPECT_LT(held.arrivals.size(), 2000u);
    EXPECT_LE(bytes, uint64_t(NETPLAY_ARRIVALS_SENDER_BYTES));
    EXPECT_EQ(held.lost, std::vector<std::string>{"peer-a"}) << "a reliable packet was dropped";
    netplay_route_channel_1("peer-a", p.data(), uint32_t(p.size()));
    EXPECT_EQ(ctx.arrivals->take().arrivals.size(), 1u);
}

TEST_F(transport_fixture, TheShortClockIsNeverZero) {
    netplay_test::fake_us() = 1000 + 65536ull * 1000;  // net_clock_ms reads 65536: 0 in 16 bits
    EXPECT_EQ(net_clock_ms() & 0xffff, 0u);
    EXPECT_EQ(net_clock_ms16(), 1u);
}

}  // namespace
