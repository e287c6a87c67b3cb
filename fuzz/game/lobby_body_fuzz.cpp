// Lobby descriptions from other players: whatever the text, the read keeps every text field
// NUL-terminated inside its place and the platform kind in 0..6, and the block it read describes
// itself into a text that reads back into the same block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_lobby_body.h"
#include "online/online.h"

namespace {

void quiet(const char*, ...) {}

bool terminated(const char* field, std::size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sm_hooks.sm_log_hook = quiet;
    svc_lobby_info_t info{};
    uint8_t sequence = 0;
    lobby_body_read(&info, reinterpret_cast<const char*>(data), size, &sequence);
    if (!terminated(info.code, sizeof info.code) || !terminated(info.leader_name, sizeof info.leader_name) ||
        !terminated(info.leader_platform_user, sizeof info.leader_platform_user))
        std::abort();
    if (info.leader_platform_kind < 0 || info.leader_platform_kind > 6) std::abort();

    uint64_t length = 0;
    const char* text = lobby_body_describe(&info, &length, sequence);
    svc_lobby_info_t back{};
    uint8_t back_sequence = 0;
    if (!lobby_body_read(&back, text, length, &back_sequence)) std::abort();
    if (std::memcmp(&info, &back, sizeof info) != 0 || back_sequence != sequence) std::abort();
    return 0;
}
