/*
 * Brings net play's shared state up and down and runs its share of a frame. The context holds the
 * pieces; start fills in those that are still null, and stop nulls them again so that a later
 * start can rebuild them.
 */
#include "netplay/netplay_runtime.h"

#include "engine/mem.h"
#include "netplay/netplay_arrivals.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_places.h"
#include "netplay/netplay_sound.h"
#include "netplay/netplay_steps.h"
#include "netplay/netplay_transport.h"

void netplay_start() {
    netplay_ctx_t* ctx = netplay_ctx();
    net_clock_ms();
    if (!ctx->scratch) mem_stream_create(&ctx->scratch, NET_STREAM_BYTES, MEM_STREAM_NATIVE);
    if (!ctx->transport) ctx->transport = net_transport_create();
    netplay_modules_start();
    netplay_scheduled_clear();
    if (!ctx->local) ctx->local = netplay_conn_create(1, netplay_local_desc());
}

void netplay_stop() {
    netplay_ctx_t* ctx = netplay_ctx();
    netplay_sound_drop();
    netplay_step_clear();
    ctx->result_chain = nullptr;
    netplay_modules_stop();
    netplay_scheduled_clear();
    net_conn_destroy(ctx->local);
    ctx->local = nullptr;
    if (ctx->scratch) mem_stream_destroy(&ctx->scratch);
    net_transport_destroy(ctx->transport);
    ctx->transport = nullptr;
    ctx->endpoint = ctx->spectate = nullptr;
    // No channel is left to answer for, nor to take in what arrived.
    if (ctx->arrivals) {
        ctx->arrivals->senders_set({});
        ctx->arrivals->take();
    }
}

void netplay_tick(uint32_t phase, float seconds, uint64_t now) {
    netplay_ctx_t* ctx = netplay_ctx();
    // Arrivals are delivered before the modules tick, so the tick already sees their effects.
    if (phase & NET_PHASE_RECEIVE) netplay_arrivals_deliver();
    // The after-frame call passes 0 and so does not move the modules or the lobby on a second
    // time.
    if (seconds > 0) {
        netplay_modules_tick(seconds);
        netplay_lobby_tick(seconds);
    }
    // Comes after the modules' tick so that due times are compared with this frame's clock.
    if (phase & NET_PHASE_RECEIVE) netplay_scheduled_due_time(netplay_clock_now());
    if (phase & NET_PHASE_SEND) netplay_inputs_watch(now);
    // Polled last, so messages queued above can leave in this same call.
    if (ctx->transport) net_transport_poll(ctx->transport, phase, now);
}
