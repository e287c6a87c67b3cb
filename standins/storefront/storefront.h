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
// The game language name: MF2_STOREFRONT_LANGUAGE, default "english" when unset or empty.
const char* sf_game_language();

// User statistics and achievements, kept in "Storefront.stats" in the folder given by
// MF2_STOREFRONT_DIR, else the game's per-user folder as the game hands it over (the platform
// layer's, sf_set_user_folder); with neither they are kept in memory only.
// MF2_STOREFRONT_OFFLINE (not "" or "0") reports no log-on.
enum : int32_t { SF_RESULT_OK = 1, SF_RESULT_FAIL = 2, SF_RESULT_INVALID_PARAM = 8 };

// Payload of callbacks 1101 and 1102.
struct sf_user_stats_result_t {
    uint64_t game_id;
    int32_t result;
};
// Payload of callback 1103.
struct sf_achievement_stored_t {
    uint64_t game_id;
    char key[128];
};

void sf_set_user_folder(const char* folder);  // null or "" for none; copied
bool sf_user_logged_on();
// Asks for the current values; callback 1101 follows at the next sf_run_callbacks.
bool sf_stats_request_current();
bool sf_stats_get_int(const char* key, int32_t* value);   // false before the request's answer
bool sf_stats_set_int(const char* key, int32_t value);
bool sf_achievement_get(const char* key, bool* achieved);
bool sf_achievement_set(const char* key);
bool sf_achievement_indicate_progress(const char* key, uint32_t current, uint32_t max);
// Writes the values to the file; callback 1102 (and 1103 per newly set achievement) follows.
bool sf_stats_store();

// Test knobs: the next `count` store calls fail (false) or, with the invalid-parameter result,
// succeed but revert the unstored values and report SF_RESULT_INVALID_PARAM.
enum sf_store_fault_t : int32_t { SF_STORE_OK = 0, SF_STORE_CALL_FAILS = 1, SF_STORE_INVALID_PARAM = 2 };
void sf_test_store_fault(sf_store_fault_t fault, int32_t count);
// Progress notices shown so far ("KEY current/max"), and a way to forget the stand-in's memory.
int32_t sf_test_progress_count();
const char* sf_test_progress(int32_t index);
void sf_test_reset_stats();
// Parses a statistics file's bytes into the stand-in's store; false when the file is
// oversized or its header is wrong (then nothing is taken). Malformed lines are skipped.
bool sf_stats_parse(const char* bytes, uint64_t length);
enum { SF_STATS_FILE_MAX = 1 << 20 };
