/*
 * Brings the storefront library and the statistics module up and down together and pumps both on
 * each poll. Init must succeed first; the callback it registers then records the overlay state in
 * one static record, which sys_storefront_overlay_open reports.
 */
#include "platform/storefront.h"

#include <cstdio>

#include "engine/stats.h"
#include "platform/sys.h"
#include "storefront/storefront.h"

namespace {

struct storefront_record {
    uint8_t overlay_open;
    int32_t overlay_handle;
};
storefront_record storefront;

void on_overlay_activated(void*, int32_t, const void* payload) {
    const auto* p = static_cast<const sf_overlay_activated_t*>(payload);
    // A null payload counts as closed.
    storefront.overlay_open = p && p->active != 0;
}

}  // namespace

int32_t sys_storefront_init() {
    // The stand-in keeps its statistics file in the game's own per-user folder.
    sf_set_user_folder(sys_user_dir());
    if (!sf_init()) {
        std::fputs("Fatal Error - Steam must be running to play this game (SteamAPI_Init() failed).\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    storefront.overlay_open = 0;
    storefront.overlay_handle = sf_register_callback(SF_CB_OVERLAY_ACTIVATED, on_overlay_activated, nullptr);
    stats_start();
    return 0;
}

void sys_storefront_poll() {
    sf_run_callbacks();
    stats_update();
}

void sys_storefront_shutdown() {
    // Zero means nothing is registered; clearing the handle afterwards makes a second shutdown
    // skip this call.
    if (storefront.overlay_handle) sf_unregister_callback(storefront.overlay_handle);
    storefront.overlay_handle = 0;
    stats_stop();
    sf_shutdown();
}

bool sys_storefront_overlay_open() { return storefront.overlay_open != 0; }
