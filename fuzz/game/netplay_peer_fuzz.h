// The packet feed shared by the targets of net play's channels: a channel record of the kind
// `describe` makes is registered for the peer "peer" at place 1, and the input is fed to it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <xxhash.h>

#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_transport.h"
#include "netplay/svc.h"
#include "netplay/svc_adapters.h"

// Bytes after a leading byte (bit 0 the channel, bit 1 a bad check on the last packet), split into
// packets at each 0xff byte; each packet is framed with the check the receiver verifies, so that it
// reaches the decoding and the handlers, then a tick runs. A packet that fails its check closes the
// channel: only the last may, so that the refusal is run without cutting the feed short.
inline void netplay_fuzz_feed(const uint8_t* data, size_t size, net_conn_desc_t (*describe)(net_endpoint_t*, const char*)) {
    static bool once = [] {
        // The online layer is not linked: its slots keep their stubs.
        const svc_table_t defaults = svc_table;
        svc_install();
        std::memcpy(&svc_table.app_init, &defaults.app_init, sizeof svc_adapter_table);
        return true;
    }();
    (void)once;
    netplay_ctx_t ctx;
    netplay_ctx_init(&ctx, netplay_link_default());
    netplay_ctx_set(&ctx);
    netplay_start();
    netplay_local_place_set(0, 1);
    net_endpoint_t* e = net_endpoint_create(ctx.transport, 0, nullptr);
    net_conn_t* r = netplay_conn_create(0, describe(e, "peer"));
    net_conn_register(ctx.transport, r);
    netplay_place_record_set(1, r);
    const uint32_t channel = size ? data[0] & 1 : 0;
    const bool refuse_last = size && (data[0] & 2);
    size_t at = size ? 1 : 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0xff) ++end;
        const size_t n = std::min<size_t>(end - at, 4096 - 4);
        uint8_t packet[4096];
        std::memcpy(packet + 4, data + at, n);
        uint32_t check = XXH32(packet + 4, n, 0);
        if (refuse_last && end >= size) check = ~check;
        std::memcpy(packet, &check, 4);
        net_recv(e, "peer", packet, n + 4, channel);
        netplay_tick(NET_PHASE_RECEIVE | NET_PHASE_SEND, 0.016f, 10);
        netplay_scheduled_due_frame(uint32_t(at) + 1);
        at = end + 1;
    }
    netplay_stop();
    netplay_ctx_set(nullptr);
}
