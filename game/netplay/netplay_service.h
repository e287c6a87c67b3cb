// The online service's start, stop and tick (service slots 6, 7 and 8), the endpoints list that
// start-up reads, and the chains that leave a match, the party and the sign-in.
#pragma once

#include <cstdint>

#include "netplay/svc.h"

struct mem_stream_t;

enum : uint64_t { NETPLAY_ENDPOINTS_MAX_BYTES = 64 * 1024, NETPLAY_WAIT_MS = 5000 };
#define NETPLAY_ENDPOINTS_PATH "./data/endpoints.list"

// The lines of `text` as texts each ended by a zero byte, then one empty text: LF ends a line, one
// CR before it is dropped, empty lines are skipped, nothing else is trimmed.
void netplay_endpoints_split(const char* text, uint64_t size, mem_stream_t* out);
// The endpoint list of the file at `path` in a new stream, or null when the file cannot be read, is
// larger than the cap or holds a line that is no endpoint (the layer then keeps its built-in
// endpoints); a refused file is named on stderr and in the log.
mem_stream_t* netplay_endpoints_read(const char* path);

// Slots 6, 7, 8.
void svc_start(const svc_start_t* start);
void svc_stop();
void svc_tick(int32_t phase, float seconds);

void netplay_service_start(const svc_app_init_t* start);
void netplay_service_stop();
void netplay_service_tick(int32_t phase, float seconds);

// Slot 106: leaves the match and the party, once at a time.
void netplay_leave_session();

// The wait record of the stop and leave chains' steps.
struct netplay_wait_t {
    uint32_t phase;
    uint64_t budget;  // milliseconds, replaced by the deadline when the step starts waiting
};
