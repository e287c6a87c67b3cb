// Storefront start-up and shut-down, the per-frame callback pump and the overlay flag.
#pragma once

#include <cstdint>

int32_t sys_storefront_init();      // 0 ok, 1 failed (the message is printed here)
void sys_storefront_poll();         // storefront callbacks, then the statistics upload step
void sys_storefront_shutdown();
bool sys_storefront_overlay_open(); // true while the storefront overlay is open
