// The packet feed shared by the targets of net play's channels: a channel record of the kind
// `describe` makes is registered for the peer "peer" at place 1, and the input is fed to it.
#pragma once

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

// Bytes after a leading channel byte, split into packets at each 0xff byte; every packet is sent
// once as it is (mostly refused by its check) and once with its check made right, then a tick runs.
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
    size_t at = size ? 1 : 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0xff) ++end;
        const size_t n = end - at;
        net_recv(e, "peer", data + at, n, channel);
        uint8_t packet[4096];
        if (n + 4 <= sizeof packet) {
            std::memcpy(packet + 4, data + at, n);
            const uint32_t check = XXH32(packet + 4, n, 0);
            std::memcpy(packet, &check, 4);
            net_recv(e, "peer", packet, n + 4, channel);
        }
        netplay_tick(NET_PHASE_RECEIVE | NET_PHASE_SEND, 0.016f, 10);
        netplay_scheduled_due_frame(uint32_t(at) + 1);
        at = end + 1;
    }
    netplay_stop();
    netplay_ctx_set(nullptr);
}
