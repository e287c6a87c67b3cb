// Net play's per-frame link work: one frame's messages (eight input runs, a state hash and a
// ping) encoded, checked and decoded, against memcpy plus XXH32 of the same bytes; the
// transport's poll with two peer records and a spectate feed, each receiving and sending a
// frame's packet, against the 16.67 ms of a frame; and an input's round trip between two
// connected contexts over UDP on loopback with the frames' waits taken out, against a plain UDP
// round trip of the same sizes. Run the last two in one run:
//   bench_game --benchmark_filter='InputRoundTrip|UdpRoundTrip'
#include <benchmark/benchmark.h>
#include <xxhash.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "game/netplay/netplay_pair.h"
#include "game/netplay/netplay_standin.h"
#include "netplay/netplay_frames.h"

#include "engine/mem.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_transport.h"

namespace {

uint64_t bench_us = 1000;

std::vector<netplay_msg_t*> frame_messages() {
    netplay_input_run_t runs[8];
    for (uint32_t i = 0; i < 8; ++i) runs[i] = {1000 + 3 * i, 3, uint8_t(i * 17)};
    return {netplay_msg_create_runs(NETPLAY_MSG_INPUT, 996, runs, 8), netplay_msg_create(NETPLAY_MSG_HASH, {1000, 0xdeadbeef}),
            netplay_msg_create(NETPLAY_MSG_PING, {123456})};
}

// The frame's messages encoded back to back: 84 bytes (the runs message 60, the hash and the
// ping 12 each).
constexpr size_t kFrameBytes = 84;
std::vector<uint8_t> frame_bytes(const std::vector<netplay_msg_t*>& messages) {
    mem_stream_t s;
    mem_stream_init(&s, 1024, MEM_STREAM_NATIVE);
    for (const netplay_msg_t* m : messages) netplay_msg_encode(&s, m);
    std::vector<uint8_t> bytes(s.data, s.data + s.size);
    mem_stream_release(&s);
    return bytes;
}

void BM_FrameMessagesEncodeCheckDecode(benchmark::State& state) {
    const std::vector<netplay_msg_t*> messages = frame_messages();
    mem_stream_t out, in;
    mem_stream_init(&out, 1024, MEM_STREAM_NATIVE);
    mem_stream_init(&in, 1024, MEM_STREAM_NATIVE);
    // The loop below does what it says only if the frame is the baseline's 84 bytes and every one
    // of its messages decodes again.
    const std::vector<uint8_t> bytes = frame_bytes(messages);
    size_t decoded = 0;
    mem_stream_write(&in, bytes.data(), bytes.size());
    for (netplay_msg_t* m = nullptr; netplay_msg_decode(&in, &m) == NETPLAY_DECODE_OK; ++decoded) netplay_msg_free(m);
    if (bytes.size() != kFrameBytes || decoded != messages.size()) state.SkipWithError("the frame is not the baseline's bytes");
    for (auto _ : state) {
        mem_stream_clear(&out);
        for (const netplay_msg_t* m : messages) netplay_msg_encode(&out, m);
        const uint32_t check = XXH32(out.data, out.size, 0);
        benchmark::DoNotOptimize(check);
        mem_stream_clear(&in);
        mem_stream_write(&in, out.data, out.size);
        while (mem_stream_remaining(&in) > 0) {
            netplay_msg_t* m = nullptr;
            if (netplay_msg_decode(&in, &m) != NETPLAY_DECODE_OK) break;
            benchmark::DoNotOptimize(m->field[0]);
            netplay_msg_free(m);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size));
    mem_stream_release(&out);
    mem_stream_release(&in);
    for (netplay_msg_t* m : messages) netplay_msg_free(m);
}
BENCHMARK(BM_FrameMessagesEncodeCheckDecode);

void BM_FrameMessagesMemcpyXxh32(benchmark::State& state) {
    // The same 84 bytes: the frame's messages as encoded.
    const std::vector<netplay_msg_t*> messages = frame_messages();
    const std::vector<uint8_t> bytes = frame_bytes(messages);
    for (netplay_msg_t* m : messages) netplay_msg_free(m);
    uint8_t source[kFrameBytes], copy[kFrameBytes];
    if (bytes.size() != sizeof source) {
        state.SkipWithError("the frame is not 84 bytes");
        return;
    }
    std::memcpy(source, bytes.data(), sizeof source);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        std::memcpy(copy, source, sizeof copy);
        benchmark::DoNotOptimize(XXH32(copy, sizeof copy, 0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof source));
}
BENCHMARK(BM_FrameMessagesMemcpyXxh32);

void BM_TransportPollTwoRecordsAndAFeed(benchmark::State& state) {
    netplay_ctx_t ctx;
    netplay_link_t link = netplay_link_default();
    link.time_us = [] { return bench_us; };
    link.session_send = [](const char*, const char*, const uint8_t* bytes, uint32_t, uint32_t) { benchmark::DoNotOptimize(bytes); };
    netplay_ctx_t* saved = netplay_ctx();
    netplay_ctx_init(&ctx, link);
    netplay_ctx_set(&ctx);
    netplay_start();
    net_endpoint_t* players = net_endpoint_create(ctx.transport, 0, nullptr);
    net_endpoint_t* watchers = net_endpoint_create(ctx.transport, 0, nullptr);
    const char* keys[2] = {"peer-a", "peer-b"};
    net_conn_t* records[2];
    for (int i = 0; i < 2; ++i) {
        records[i] = netplay_conn_create(0, netplay_peer_desc(players, keys[i]));
        net_conn_register(ctx.transport, records[i]);
    }
    net_conn_t* feed = netplay_conn_create(0, netplay_feed_desc(watchers, "~feed~"));
    net_conn_register(ctx.transport, feed);
    // The packet each peer sends every frame: its input runs and a hash.
    mem_stream_t s;
    mem_stream_init(&s, 256, MEM_STREAM_NATIVE);
    mem_stream_write_u32(&s, 0);
    std::vector<netplay_msg_t*> messages = frame_messages();
    messages.pop_back();  // no ping: the pong would grow the queue every frame
    for (const netplay_msg_t* m : messages) netplay_msg_encode(&s, m);
    const uint32_t check = XXH32(s.data + 4, s.size - 4, 0);
    std::memcpy(s.data, &check, 4);
    // One clock reading throughout: no keep-alive falls due, as in a frame whose peers answer.
    const uint64_t now = 1;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            net_recv(players, keys[i], s.data, s.size, 1);
            net_conn_queue(records[i], netplay_msg_create_runs(NETPLAY_MSG_INPUT, 996, nullptr, 0), 0);
            net_conn_queue(records[i], netplay_msg_create(NETPLAY_MSG_HASH, {1000, 7}), 1);
        }
        net_conn_queue(feed, netplay_msg_create(NETPLAY_MSG_HASH, {1000, 7}), 1);
        net_transport_poll(ctx.transport, NET_PHASE_RECEIVE | NET_PHASE_SEND, now);
    }
    state.counters["frame_fraction"] =
        benchmark::Counter(double(state.iterations()) * 0.016667, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    mem_stream_release(&s);
    for (netplay_msg_t* m : messages) netplay_msg_free(m);
    netplay_stop();
    netplay_ctx_set(saved);
}
BENCHMARK(BM_TransportPollTwoRecordsAndAFeed);

// Two UDP sockets on loopback, one per side; a datagram is a route byte and the scene message.
struct udp_pair_t {
    int fd[2] = {-1, -1};
    sockaddr_in addr[2] = {};
    bool open() {
        for (int i = 0; i < 2; ++i) {
            fd[i] = socket(AF_INET, SOCK_DGRAM, 0);
            addr[i].sin_family = AF_INET;
            addr[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof addr[i];
            if (fd[i] < 0 || bind(fd[i], reinterpret_cast<sockaddr*>(&addr[i]), n) != 0 ||
                getsockname(fd[i], reinterpret_cast<sockaddr*>(&addr[i]), &n) != 0)
                return false;
        }
        return true;
    }
    ~udp_pair_t() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void send(int from, const uint8_t* bytes, size_t n) const {
        sendto(fd[from], bytes, n, 0, reinterpret_cast<const sockaddr*>(&addr[from ^ 1]), sizeof addr[0]);
    }
    // Waits up to a second for a datagram to side `to`; its length, or -1.
    ssize_t receive(int to, uint8_t* bytes, size_t capacity, int wait_ms = 1000) const {
        pollfd p = {fd[to], POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return -1;
        return recv(fd[to], bytes, capacity, 0);
    }
};

// Two connected contexts playing a stand-in match (the pair of the net-play tests), their link
// switched from the in-memory wire to the UDP pair once connected. Each shown frame runs as soon
// as what it waits for has arrived: no frame waits, only the wire, the channels and net play's
// own work of a frame (the stand-in match's tick is a few arithmetic steps).
struct input_trip_t : netplay_test::pair_fixture {
    void TestBody() override {}
    netplay_test::standin_t standin[2];
    udp_pair_t udp;
    uint64_t bytes_sent[2] = {0, 0}, datagrams_sent[2] = {0, 0};
    static input_trip_t*& self() {
        static input_trip_t* t = nullptr;
        return t;
    }
    static void udp_send(const char* route, const char*, const uint8_t* bytes, uint32_t length, uint32_t) {
        input_trip_t& t = *self();
        uint8_t datagram[2048];
        if (length + 1 > sizeof datagram) return;
        datagram[0] = std::strcmp(route, NETPLAY_ROUTE_CHANNEL_0) == 0 ? 0 : std::strcmp(route, NETPLAY_ROUTE_CHANNEL_1) == 0 ? 1 : 2;
        std::memcpy(datagram + 1, bytes, length);
        t.udp.send(t.current(), datagram, length + 1);
        t.bytes_sent[t.current()] += length + 1;
        t.datagrams_sent[t.current()]++;
    }
    bool start() {
        SetUp();
        self() = this;
        connect_both();
        if (!connected(0) || !connected(1) || !udp.open()) return false;
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_get()->online = {};
        match_setup_get()->online.in_match = 1;
        for (int i = 0; i < 2; ++i) {
            use(i);
            netplay_test::standin_t::all()[&side[i]] = &standin[i];
            netplay_match_set(netplay_test::standin_t::match());
            svc_table.netplay_set_match_phase(1);
            netplay_begin(1);
            side[i].link.session_send = udp_send;
        }
        return true;
    }
    void stop() {
        netplay_test::standin_t::all().clear();
        match_setup_get()->online = {};
        TearDown();
    }
    // Takes in what reached side `i` (waiting for the first datagram when `wait`) as the routes
    // would on arrival; false when nothing came.
    bool take_in(int i, bool wait) {
        use(i);
        uint8_t datagram[2048];
        bool any = false;
        for (;;) {
            const ssize_t n = udp.receive(i, datagram, sizeof datagram, wait && !any ? 1000 : 0);
            if (n < 1) return any;
            any = true;
            const char* from = netplay_test::kIds[i ^ 1];
            if (datagram[0] == 0) netplay_route_channel_0(from, datagram + 1, uint32_t(n - 1));
            else if (datagram[0] == 1) netplay_route_channel_1(from, datagram + 1, uint32_t(n - 1));
        }
    }
    // One shown frame of side `i`: the receive phase, one tick of the frame, the send phase.
    void shown_frame(int i) {
        use(i);
        const uint64_t now = net_clock_ms();
        netplay_tick(NET_PHASE_RECEIVE, netplay_test::kFrameSeconds, now);
        uint32_t pads[2] = {uint32_t(standin[i].ticks * 7 % 5), 0}, extra = 0;
        if (netplay_frame_advance(&pads[0], &pads[1], false, 1, &extra)) standin[i].tick(pads[0], pads[1]);
        netplay_tick(NET_PHASE_SEND, 0.0f, now);
    }
};

// Sorts the round trips (µs) and reports their median and 99th percentile.
void trip_counters(benchmark::State& state, std::vector<double>& trips) {
    std::sort(trips.begin(), trips.end());
    state.counters["median_us"] = trips[trips.size() / 2];
    state.counters["p99_us"] = trips[trips.size() * 99 / 100];
}

// From the send phase that carries side 0's input for a frame to side 0 taking in side 1's
// acknowledgement of it: side 1 takes the input in as it arrives and runs its next frame at once,
// whose send phase carries the acknowledgement back.
void BM_InputRoundTripTwoContextsNoFrameWaits(benchmark::State& state) {
    input_trip_t t;
    if (!t.start()) {
        t.stop();
        state.SkipWithError("the two contexts did not connect");
        return;
    }
    std::vector<double> trips;
    for (auto _ : state) {
        netplay_test::fake_us() += netplay_test::kFrameUs;
        const auto t0 = std::chrono::steady_clock::now();
        t.shown_frame(0);
        const uint32_t sent = t.side[0].inputs.place[1].last_sent;
        if (!t.take_in(1, true)) {
            state.SkipWithError("side 1 received nothing");
            break;
        }
        t.shown_frame(1);
        t.use(0);
        bool acked = false;
        while (!acked && t.take_in(0, true)) {
            netplay_tick(NET_PHASE_RECEIVE, 0.0f, net_clock_ms());
            acked = t.side[0].inputs.place[1].acked_frame >= sent;
        }
        if (!acked) {
            state.SkipWithError("side 1 never acknowledged the input");
            break;
        }
        trips.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!trips.empty()) {
        trip_counters(state, trips);
        state.counters["frame_fraction"] = trips[trips.size() / 2] / 16667.0;
        state.counters["datagram_bytes"] = double(t.bytes_sent[0] + t.bytes_sent[1]) / double(t.datagrams_sent[0] + t.datagrams_sent[1]);
        state.counters["datagrams_per_trip"] = double(t.datagrams_sent[0] + t.datagrams_sent[1]) / double(trips.size());
    }
    t.stop();
}
BENCHMARK(BM_InputRoundTripTwoContextsNoFrameWaits)->Unit(benchmark::kMicrosecond);

// The baseline: what a frame of the match sends each way (two datagrams of about 20 bytes, the
// inputs and the state hash) out and back on the same kind of sockets.
void BM_UdpRoundTripOfTheSameSizes(benchmark::State& state) {
    udp_pair_t udp;
    if (!udp.open()) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    uint8_t out[20] = {}, in[2048];
    std::vector<double> trips;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        bool lost = false;
        for (int from = 0; from < 2 && !lost; ++from) {
            udp.send(from, out, sizeof out);
            udp.send(from, out, sizeof out);
            lost = udp.receive(from ^ 1, in, sizeof in) < 0 || udp.receive(from ^ 1, in, sizeof in) < 0;
        }
        if (lost) {
            state.SkipWithError("a datagram on loopback was lost");
            break;
        }
        trips.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!trips.empty()) trip_counters(state, trips);
}
BENCHMARK(BM_UdpRoundTripOfTheSameSizes)->Unit(benchmark::kMicrosecond);

}  // namespace
