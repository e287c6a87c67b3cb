/*
 * Keeps the process-wide net-play context and the pointer to the one in use, gives a context its
 * starting values, and formats net play's log lines. The first call of netplay_ctx sets up the
 * process context, unless another was chosen before.
 */
#include "netplay/netplay_ctx.h"

#include <cstdio>

#include "engine/log.h"
#include "netplay/netplay_arrivals.h"
#include "netplay/netplay_places.h"
#include "netplay/svc.h"
#include "online/online.h"
#include "platform/sys.h"

namespace {

netplay_ctx_t process_ctx;
netplay_ctx_t* current = nullptr;

void session_send(const char* route, const char* peer, const uint8_t* bytes, uint32_t length, uint32_t flag) {
    sm_session_send(route, peer, bytes, length, static_cast<int32_t>(flag));
}
bool session_is_open() { return svc_table.session_is_open(); }

}  // namespace

netplay_link_t netplay_link_default() {
    // The online layer's game session: its sends, its peers and the routes of its scene.
    return {session_send, session_is_open,    sm_session_has_peer, sm_session_place_peer_id,
            sys_time_us,  sm_scene_add_route, sm_scene_peer_id,    sm_scene_add_arrival_route};
}

netplay_ctx_t* netplay_ctx() {
    if (!current) {
        netplay_ctx_init(&process_ctx, netplay_link_default());
        current = &process_ctx;
    }
    return current;
}

// Null makes the next netplay_ctx call start the process context afresh, losing its state.
void netplay_ctx_set(netplay_ctx_t* ctx) { current = ctx; }

// Wipes everything first, so link must not refer to ctx's own link, and whatever the old raw
// pointers name must be released beforehand.
void netplay_ctx_init(netplay_ctx_t* ctx, const netplay_link_t& link) {
    *ctx = netplay_ctx_t{};
    ctx->link = link;
    ctx->arrivals = std::make_shared<netplay_arrivals_t>();
    ctx->peers.local_place = -1;
    // Frames count from 1; netplay_scheduled_due_frame treats 0 as no frame.
    ctx->frames.next_frame = 1;
    ctx->frames.current_frame = 1;
    ctx->frames.frame_done = 1;
    netplay_options_default(ctx->inputs.option);
    ctx->inputs.delay_scale = 1.0f;
    // Must follow the option defaults, from which it is copied.
    ctx->inputs.input_mode = ctx->inputs.option[12];
    for (netplay_pick_t& e : ctx->selection.entry) {
        e.pick[0] = e.pick[1] = NETPLAY_PICK_NONE;
        e.word = -1;
    }
    const uint8_t selection[4] = {90, 15, 2, 255};
    for (int i = 0; i < 4; ++i) ctx->selection.record[i] = selection[i];
}

void netplay_log(const char* prefix, int32_t code) { LOG("%s_%02d", prefix, code); }

void netplay_log_value(const char* prefix, int32_t code, int32_t value) {
    char text[10];
    // Cuts the text to 9 characters; "go" with 4 gives go_04.
    std::snprintf(text, sizeof text, "%s_%02d", prefix, code);
    LOG("%s <%d>", text, value);
}

void netplay_log_change(const char* prefix, int32_t code, int32_t old_value, int32_t new_value) {
    char text[10];
    std::snprintf(text, sizeof text, "%s_%02d", prefix, code);
    LOG("%s (%d, %d)", text, old_value, new_value);
}

void netplay_log_index(const char* prefix, int32_t code, int32_t index) {
    char text[10];
    std::snprintf(text, sizeof text, "%s_%02d", prefix, code);
    LOG("%s [#%d]", text, index);
}
