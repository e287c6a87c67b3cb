// The peer transport on a fake clock: checked packets, the phases of a poll, registration,
// keep-alive pings and their time-out, the pong's round trip and the closing of a record.
#include <gtest/gtest.h>

#include <xxhash.h>

#include "game/netplay/netplay_fixture.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_messages.h"

namespace {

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
    std::vector<uint8_t> encoded(netplay_msg_t* m) {
        mem_stream_t s;
        mem_stream_init(&s, 16, MEM_STREAM_NATIVE);
        netplay_msg_encode(&s, m);
        netplay_msg_free(m);
        std::vector<uint8_t> b(s.data, s.data + s.size);
        mem_stream_release(&s);
        return b;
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
    const std::vector<uint8_t> ping = encoded(netplay_msg_create(NETPLAY_MSG_PING, {5}));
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
    const std::vector<uint8_t> payload = encoded(netplay_msg_create(NETPLAY_MSG_PING, {5}));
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

TEST_F(transport_fixture, TheShortClockIsNeverZero) {
    netplay_test::fake_us() = 1000 + 65536ull * 1000;  // net_clock_ms reads 65536: 0 in 16 bits
    EXPECT_EQ(net_clock_ms() & 0xffff, 0u);
    EXPECT_EQ(net_clock_ms16(), 1u);
}

}  // namespace
