/*
 * Starts, ticks and stops the online service and winds down a session. Start-up reads an optional
 * endpoints file, brings net play up and then hands the layer its settings. Each tick runs the
 * queued steps and the layer before net play itself. Stopping and leaving are chains of steps that
 * return KEEP while they wait and NEXT when done or past their deadline; stop runs its chain on
 * the spot, while the leave chain is carried on by the frame ticks.
 */
#include "netplay/netplay_service.h"

#include <cstdio>
#include <cstring>

#include "engine/log.h"
#include "engine/mem.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_stats.h"
#include "netplay/netplay_steps.h"
#include "netplay/netplay_transport.h"
#include "online/online.h"
#include "platform/sys.h"

void netplay_endpoints_split(const char* text, uint64_t size, mem_stream_t* out)
{
    uint64_t start = 0;
    // Runs one past the end so that a last line without a line feed is still closed. "a", CR, LF,
    // LF, "b" becomes "a", zero, "b", zero, zero.
    for (uint64_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\n') continue;
        uint64_t end = i;
        if (end > start && text[end - 1] == '\r') --end;
        if (end > start) {
            mem_stream_write(out, text + start, end - start);
            mem_stream_write(out, "", 1);
        }
        start = i + 1;
    }
    mem_stream_write(out, "", 1);
}

namespace {

// An endpoint is "http://" or "https://" and a host, in printable ASCII without spaces.
bool endpoint_ok(const char* text)
{
    const char* host = nullptr;
    for (const char* scheme : {"http://", "https://"})
        if (std::strncmp(text, scheme, std::strlen(scheme)) == 0) host = text + std::strlen(scheme);
    if (!host || !*host) return false;
    // Bytes above ASCII fail whether char is signed or not: they are either negative, and so below
    // the space, or greater than '~'.
    for (const char* c = host; *c; ++c)
        if (*c <= ' ' || *c > '~') return false;
    return true;
}

}  // namespace

mem_stream_t* netplay_endpoints_read(const char* path)
{
    uint64_t size = 0;
    sys_read_status status = SYS_READ_OK;
    uint8_t* bytes = sys_file_load(path, NETPLAY_ENDPOINTS_MAX_BYTES, &size, &status);
    if (!bytes) {
        // A missing file is an ordinary case and is just logged; other failures are reported as
        // refused content.
        if (status == SYS_READ_MISSING) LOG("%s missing: the built-in endpoints stay", path);
        else log_content_refused(path, "cannot be read whole, or too large: the built-in endpoints stay");
        return nullptr;
    }
    mem_stream_t* list = nullptr;
    mem_stream_create(&list, 256, MEM_STREAM_NATIVE);
    netplay_endpoints_split(reinterpret_cast<const char*>(bytes), size, list);
    mem_free(bytes);
    const char* texts = reinterpret_cast<const char*>(list->data);
    int line = 1;
    // Walks the texts up to the empty one that closes the list. The count is of kept texts, so
    // skipped empty lines are not in the number reported.
    for (const char* t = texts; *t; t += std::strlen(t) + 1, ++line) {
        if (endpoint_ok(t)) continue;
        char why[128];
        std::snprintf(why, sizeof why, "endpoint %d is not an http:// or https:// address (damaged): the built-in endpoints stay",
                      line);
        log_content_refused(path, why);
        mem_stream_destroy(&list);
        return nullptr;
    }
    // A size of 1 is the closing zero alone. The list is still returned, and its first text is
    // then empty.
    if (mem_stream_size(list) <= 1) LOG("%s names no endpoint: the built-in endpoints stay", path);
    return list;
}

// A null `start` is accepted and gives a null lobby id. The endpoints stay null when the file gave
// no list.
void svc_start(const svc_start_t* start)
{
    // The shipped program is the storefront's: its plugin joins the client and it signs in with
    // the storefront's ticket.
    sm_platform_use_storefront();
    svc_app_init_t local = {start ? start->lobby_id : nullptr, nullptr};
    mem_stream_t* list = netplay_endpoints_read(NETPLAY_ENDPOINTS_PATH);
    if (list) local.endpoints = reinterpret_cast<const char*>(list->data);
    netplay_service_start(&local);
    // The layer has copied the texts.
    if (list) mem_stream_destroy(&list);
    save_stats_load();
}

void svc_stop() { netplay_service_stop(); }

void svc_tick(int32_t phase, float seconds) { netplay_service_tick(phase, seconds); }

// Net play and the hooks are in place before the layer's own init runs, so that anything init
// calls back finds them ready.
void netplay_service_start(const svc_app_init_t* start)
{
    netplay_log("go", 20);
    netplay_start();
    netplay_step_clear();
    sm_hooks_install();
    const svc_app_init_t record = {start ? start->lobby_id : nullptr, start ? start->endpoints : nullptr};
    svc_table.app_init(&record);
}

void netplay_service_tick(int32_t phase, float seconds)
{
    netplay_ctx_t* ctx = netplay_ctx();
    // A phase that is neither receive nor send means the frame is not split, and one call does
    // both.
    const uint32_t flags = phase == NET_PHASE_RECEIVE || phase == NET_PHASE_SEND
                                   ? static_cast<uint32_t>(phase)
                                   : NET_PHASE_RECEIVE | NET_PHASE_SEND;
    // The after-frame call reuses the before-frame reading.
    if (seconds > 0 || !ctx->frame_clock_set) {
        ctx->frame_clock = net_clock_ms();
        ctx->frame_clock_set = 1;
    }
    const uint64_t now = ctx->frame_clock;
    // With a frame time of 0 neither the steps nor the layer run again; what remains is net play's
    // own tick for the given phase.
    if (seconds > 0) {
        netplay_step_run(now);
        svc_table.app_update(seconds);
    }
    netplay_tick(flags, seconds, now);
}

namespace {

// The stop chain's pump: the queued messages go out and the layer runs its continuations.
void pump(uint64_t now)
{
    netplay_ctx_t* ctx = netplay_ctx();
    if (ctx->transport) net_transport_poll(ctx->transport, NET_PHASE_SEND, now);
    svc_table.app_update(0.0f);
}

// Turns the budget into a deadline: 5000 at time 1000 becomes 6000. Call it once per wait, as a
// second call would add the time again.
void wait_from(netplay_wait_t* wait, uint64_t now) { wait->budget = now + wait->budget; }
bool before(const netplay_wait_t* wait, uint64_t now) { return now < wait->budget; }

// Leave the match: forfeit when a match runs, then wait for the score report (phase 1) or give
// the forfeit's messages the whole budget (phase 2).
int32_t stop_leave_match(void* data, uint64_t now)
{
    auto* wait = static_cast<netplay_wait_t*>(data);
    switch (wait->phase) {
    case 0:
        // With nothing to forfeit the step ends at once, without any waiting.
        if (!svc_table.netplay_forfeit()) return NETPLAY_STEP_NEXT;
        netplay_log("go", 22);
        wait->phase = svc_table.session_get_score_state() == 1 ? 1 : 2;
        wait_from(wait, now);
        return NETPLAY_STEP_KEEP;
    case 1:
        if (svc_table.session_score_is_busy() && before(wait, now)) {
            pump(now);
            return NETPLAY_STEP_KEEP;
        }
        return NETPLAY_STEP_NEXT;
    // Nothing is tested here but the clock, so this wait lasts the full budget.
    default:
        if (before(wait, now)) {
            pump(now);
            return NETPLAY_STEP_KEEP;
        }
        return NETPLAY_STEP_NEXT;
    }
}

// The first call asks to leave and sets the deadline, and later calls wait while the session is
// busy. Phase 3 merely marks the step as begun.
int32_t stop_leave_party(void* data, uint64_t now)
{
    auto* wait = static_cast<netplay_wait_t*>(data);
    if (wait->phase == 0) {
        netplay_log("go", 23);
        svc_table.party_leave();
        wait_from(wait, now);
        wait->phase = 3;
        return NETPLAY_STEP_KEEP;
    }
    if (svc_table.session_is_busy() && before(wait, now)) {
        pump(now);
        return NETPLAY_STEP_KEEP;
    }
    return NETPLAY_STEP_NEXT;
}

// Same pattern as leaving the party, but the wait runs just the layer's update and does not poll
// the transport.
int32_t stop_sign_out(void* data, uint64_t now)
{
    auto* wait = static_cast<netplay_wait_t*>(data);
    if (wait->phase == 0) {
        netplay_log("go", 24);
        svc_table.app_logout();
        wait_from(wait, now);
        wait->phase = 4;
        return NETPLAY_STEP_KEEP;
    }
    if (svc_table.app_is_busy() && before(wait, now)) {
        svc_table.app_update(0.0f);
        return NETPLAY_STEP_KEEP;
    }
    return NETPLAY_STEP_NEXT;
}

// The leave chain's steps: as the stop chain's, without pumping (the frame tick runs the layer).
int32_t leave_match(void* data, uint64_t now)
{
    auto* wait = static_cast<netplay_wait_t*>(data);
    if (wait->phase == 0) {
        if (!svc_table.netplay_forfeit()) return NETPLAY_STEP_NEXT;
        netplay_log("go", 42);
        wait->phase = svc_table.session_get_score_state() == 1 ? 1 : 2;
        wait_from(wait, now);
    }
    const bool waiting = wait->phase == 2 || svc_table.session_score_is_busy();
    return waiting && before(wait, now) ? NETPLAY_STEP_KEEP : NETPLAY_STEP_NEXT;
}

// Mode 3 leaves through the lobby call, other modes through the party call. The busy test follows
// in the same call.
int32_t leave_party(void* data, uint64_t now)
{
    auto* wait = static_cast<netplay_wait_t*>(data);
    if (wait->phase == 0) {
        netplay_log("go", 43);
        if (svc_table.party_get_mode() == 3) svc_table.party_leave_lobby();
        else svc_table.party_leave();
        wait_from(wait, now);
        wait->phase = 3;
    }
    return svc_table.party_is_busy() && before(wait, now) ? NETPLAY_STEP_KEEP : NETPLAY_STEP_NEXT;
}

// Has to be the chain's last step: clearing the flag is what lets netplay_leave_session start
// another chain.
int32_t leave_done(void*, uint64_t)
{
    netplay_ctx()->leave_running = 0;
    return NETPLAY_STEP_NEXT;
}

}  // namespace

// The order is match, party, sign-out, and then net play itself. The steps still pump the
// transport, so netplay_stop must not come before they have run.
void netplay_service_stop()
{
    netplay_log("go", 21);
    netplay_step_clear();
    const netplay_wait_t wait = {0, NETPLAY_WAIT_MS};
    netplay_step_t* first = netplay_step_start(0, stop_leave_match, &wait, sizeof wait);
    netplay_step_then(netplay_step_then(first, 0, stop_leave_party, &wait, sizeof wait), 0, stop_sign_out, &wait,
                      sizeof wait);
    netplay_step_run_all();
    netplay_step_clear();
    netplay_stop();
}

// Returns at once and leaves the work to the frame ticks. While the flag is set, further calls do
// nothing.
void netplay_leave_session()
{
    netplay_ctx_t* ctx = netplay_ctx();
    if (ctx->leave_running) return;
    ctx->leave_running = 1;
    const netplay_wait_t wait = {0, NETPLAY_WAIT_MS};
    netplay_step_t* first = netplay_step_start(0, leave_match, &wait, sizeof wait);
    netplay_step_then(netplay_step_then(first, 0, leave_party, &wait, sizeof wait), 0, leave_done, nullptr, 0);
}
