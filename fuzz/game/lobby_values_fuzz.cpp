// The lobby's values from other players: whatever the leader's settings, the description text and
// the members' data hold, the lobby keeps its queue, places and member records inside their tables,
// and its ticks, slots and the settings it would publish stay sound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/mem.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_runtime.h"
#include "netplay/svc.h"
#include "netplay/svc_adapters.h"

namespace {

// A party of five members, the local player first, the second leading.
const char* const kUsers[] = {"user-0", "user-1", "user-2", "user-3", "user-4"};
constexpr int32_t kMembers = 5;

void stand_in_party() {
    svc_table.party_get_mode = [] { return 3; };
    svc_table.party_get_state = [] { return 4; };
    svc_table.party_member_is_set = [](int32_t i) { return i >= 0 && i < kMembers; };
    svc_table.party_get_member = [](svc_member_t* out, int32_t* number) {
        if (!out) {
            *number = kMembers;
            return true;
        }
        std::memset(out, 0, sizeof *out);
        if (*number < 0 || *number >= kMembers) return false;
        out->user_id = kUsers[*number];
        out->profile.name = kUsers[*number];
        out->platform_user = kUsers[*number];
        out->index = *number;
        out->local = *number == 0;
        out->leader = *number == 1;
        return true;
    };
}

void check_tables() {
    const lobby_t& l = netplay_lobby();
    if (l.member_count > LOBBY_MEMBERS) __builtin_trap();
    for (uint32_t i = 0; i < l.member_count; ++i)
        if (!l.queue[i] || l.queue[i]->queue_pos != i || l.queue[i]->status == LOBBY_FREE) __builtin_trap();
    svc_lobby_member_t view;
    for (int32_t i = 0; i < LOBBY_MEMBERS + 1; ++i) svc_table.lobby_get_member(&view, i);
    uint32_t who = 0;
    sm_hooks.sm_hook_place_user(0, &who);
    sm_hooks.sm_hook_place_user(1, &who);
    svc_table.lobby_is_match_ready();
    svc_table.lobby_get_countdown();
    mem_stream_t* out = nullptr;
    mem_stream_create(&out, 64, MEM_STREAM_NATIVE);
    netplay_lobby_write_settings(out);
    mem_stream_destroy(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        // The online layer is not linked: its slots keep their stubs but for the party's.
        const svc_table_t defaults = svc_table;
        svc_install();
        std::memcpy(&svc_table.app_init, &defaults.app_init, sizeof svc_adapter_table);
        stand_in_party();
        sm_hooks_install();
        return true;
    }();
    (void)once;
    netplay_ctx_t ctx;
    netplay_ctx_init(&ctx, netplay_link_default());
    netplay_ctx_set(&ctx);
    netplay_start();
    netplay_lobby_reset();
    svc_table.lobby_join_alt("code");
    // Chunks split at each 0xff byte; a chunk's first byte says what the rest is: 0 settings data,
    // 1 a description text, 2 member data of the member its second byte names, 3 a removal,
    // 4 frames of the tick, 5 a screen's notice.
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0xff) ++end;
        if (end > at) {
            const uint8_t op = data[at] % 6;
            const uint8_t* p = data + at + 1;
            const uint32_t n = static_cast<uint32_t>(end - at - 1);
            switch (op) {
            case 0: sm_hooks.sm_hook_settings_changed(p, n, nullptr, 0); break;
            case 1: {
                const std::string text(reinterpret_cast<const char*>(p), n);
                sm_hooks.sm_hook_settings_changed(nullptr, 0, text.c_str(), n);
                break;
            }
            case 2:
                if (n > 0) sm_hooks.sm_hook_member_data(p[0] % 8, p + 1, n - 1);
                break;
            case 3:
                if (n > 0) sm_hooks.sm_hook_member_removed(p[0] % 8, 0);
                break;
            case 4:
                for (uint32_t i = 0; i < (n > 0 ? p[0] % 8u : 1u); ++i) netplay_tick(3, 0.5f, 0);
                break;
            default:
                if (n > 0) svc_table.lobby_notify(p[0] % 12);
                break;
            }
            check_tables();
        }
        at = end + 1;
    }
    sm_hooks.sm_hook_party_joined();
    netplay_tick(3, 1.0f, 0);
    check_tables();
    netplay_lobby_reset();
    netplay_stop();
    netplay_ctx_set(nullptr);
    return 0;
}
