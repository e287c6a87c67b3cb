// A net-play context of its own on a fake clock, whose session sends are kept for the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_transport.h"

namespace netplay_test {

struct sent_t {
    std::string route, peer;
    std::vector<uint8_t> bytes;
    uint32_t flag;
};

inline uint64_t& fake_us() {
    static uint64_t us = 0;
    return us;
}
inline std::vector<sent_t>& sent() {
    static std::vector<sent_t> list;
    return list;
}

inline netplay_link_t fake_link() {
    netplay_link_t link = netplay_link_default();
    link.time_us = [] { return fake_us(); };
    link.session_send = [](const char* route, const char* peer, const uint8_t* bytes, uint32_t length, uint32_t flag) {
        sent().push_back({route, peer ? peer : "", std::vector<uint8_t>(bytes, bytes + length), flag});
    };
    link.session_is_open = [] { return true; };
    link.scene_has_peer = [](const char*) { return true; };
    return link;
}

// One started context; the clock starts at 1 ms so that net_clock_ms reads 0 first.
struct context_fixture : ::testing::Test {
    netplay_ctx_t ctx;
    netplay_ctx_t* saved = nullptr;
    void SetUp() override {
        saved = netplay_ctx();
        fake_us() = 1000;
        sent().clear();
        netplay_ctx_init(&ctx, fake_link());
        netplay_ctx_set(&ctx);
        netplay_start();
    }
    void TearDown() override {
        netplay_ctx_set(&ctx);
        netplay_stop();
        netplay_ctx_set(saved);
    }
    // Advances the fake clock and runs one frame's tick: receive, then send.
    void frame(uint32_t ms = 16) {
        fake_us() += uint64_t(ms) * 1000;
        const uint64_t now = net_clock_ms();
        netplay_tick(NET_PHASE_RECEIVE, float(ms) / 1000.0f, now);
        netplay_tick(NET_PHASE_SEND, 0.0f, now);
    }
};

// A message's bytes as the encoder writes them; the message is freed.
inline std::vector<uint8_t> encode_and_free(netplay_msg_t* m) {
    mem_stream_t s;
    mem_stream_init(&s, 16, MEM_STREAM_NATIVE);
    netplay_msg_encode(&s, m);
    netplay_msg_free(m);
    std::vector<uint8_t> b(s.data, s.data + s.size);
    mem_stream_release(&s);
    return b;
}

}  // namespace netplay_test
