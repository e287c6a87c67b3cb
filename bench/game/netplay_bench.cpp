// Net play's per-frame link work: one frame's messages (eight input runs, a state hash and a
// ping) encoded, checked and decoded, against memcpy plus XXH32 of the same bytes; and the
// transport's poll with two peer records and a spectate feed, each receiving and sending a
// frame's packet, against the 16.67 ms of a frame.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "engine/mem.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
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

void BM_FrameMessagesEncodeCheckDecode(benchmark::State& state) {
    const std::vector<netplay_msg_t*> messages = frame_messages();
    mem_stream_t out, in;
    mem_stream_init(&out, 1024, MEM_STREAM_NATIVE);
    mem_stream_init(&in, 1024, MEM_STREAM_NATIVE);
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
    // The same 84 bytes: the runs message (60), the hash (12) and the ping (12).
    uint8_t source[84], copy[84];
    for (size_t i = 0; i < sizeof source; ++i) source[i] = uint8_t(i * 7);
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

}  // namespace
