// Storefront stand-in: the services the game and the backend plugin expect of the storefront
// library, kept on this machine. Settings come from MF2_STOREFRONT_* environment variables.
#pragma once

#include <cstdint>

// Callback ids the game registers for.
enum : int32_t {
    SF_CB_OVERLAY_ACTIVATED = 331,
    SF_CB_USER_STATS_RECEIVED = 1101,
    SF_CB_USER_STATS_STORED = 1102,
    SF_CB_ACHIEVEMENT_STORED = 1103,
};

// Callback 331's payload.
struct sf_overlay_activated_t {
    uint8_t active;
};

using sf_callback_fn = void (*)(void* user, int32_t id, const void* payload);

// Starts the stand-in. Fails when MF2_STOREFRONT_FAIL is set to a value other than "" or "0".
bool sf_init();
void sf_shutdown();
bool sf_is_running();

// Callbacks are delivered only inside sf_run_callbacks, on the calling thread.
int32_t sf_register_callback(int32_t id, sf_callback_fn fn, void* user);  // a handle, 0 on failure
void sf_unregister_callback(int32_t handle);
void sf_run_callbacks();
// Queues a callback for the next sf_run_callbacks (the stand-in's own services and tests post here).
void sf_post_callback(int32_t id, const void* payload, uint32_t size);

// Utilities.
uint32_t sf_app_id();                 // MF2_STOREFRONT_APP_ID, default 480
bool sf_overlay_is_open();            // the stand-in has no overlay
