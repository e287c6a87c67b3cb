// Stats.bin: whatever groups, entries and records the file names, the loader reads only the
// records the table holds, from inside the file.
#include <cstddef>
#include <cstdint>

#include "netplay/netplay_ctx.h"
#include "netplay/netplay_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static netplay_ctx_t ctx;
    netplay_ctx_init(&ctx, netplay_link_default());
    netplay_ctx_set(&ctx);
    save_stats_parse(data, size);
    netplay_ctx_set(nullptr);
    return 0;
}
