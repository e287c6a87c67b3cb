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

// ---- The user, lobbies, friends and sign-in tickets ----------------------------------------
// The signed-in user is MF2_STOREFRONT_USER (a decimal account number, 1 to 4294967295; default
// the Unix user id + 1) named MF2_STOREFRONT_NAME (default "Player <account>"). Lobbies, friends,
// presence, join requests, invitation dialogs and tickets are shared between the processes of one
// machine through the folder MF2_STOREFRONT_SHARED (default $XDG_RUNTIME_DIR/mf2-storefront).
// Without either setting, or when the folder is refused (a link, another user's), there is no
// matchmaking or friends interface. MF2_STOREFRONT_FRIENDS lists accounts (comma-separated) that
// become friends of the user at start-up; friendships are symmetric.

// Callback and call-result ids and their payloads.
enum : int32_t {
    SF_CB_AUTH_TICKET_RESPONSE = 163,
    SF_CB_GAME_LOBBY_JOIN_REQUESTED = 333,
    SF_CB_LOBBY_INVITE = 503,
    SF_CB_LOBBY_ENTER = 504,
    SF_CB_LOBBY_DATA_UPDATE = 505,
    SF_CB_LOBBY_CHAT_UPDATE = 506,
    SF_CB_LOBBY_MATCH_LIST = 510,
    SF_CB_LOBBY_CREATED = 513,
};
struct sf_auth_ticket_response_t {
    uint32_t ticket;
    int32_t result;
};
struct sf_game_lobby_join_requested_t {
    uint64_t lobby;
    uint64_t friend_id;
};
struct sf_lobby_enter_t {
    uint64_t lobby;
    uint32_t chat_permissions;
    uint8_t locked;
    uint32_t response;  // SF_ENTER_*
};
struct sf_lobby_data_update_t {
    uint64_t lobby;
    uint64_t member;  // the lobby's own id for its own data
    uint8_t success;
};
struct sf_lobby_match_list_t {
    uint32_t count;
};
struct sf_lobby_created_t {
    int32_t result;  // SF_RESULT_*
    uint64_t lobby;
};

enum : int32_t { SF_RESULT_NO_CONNECTION = 3, SF_RESULT_ACCESS_DENIED = 15, SF_RESULT_TIMEOUT = 16,
                 SF_RESULT_LIMIT_EXCEEDED = 25 };
enum : uint32_t { SF_ENTER_SUCCESS = 1, SF_ENTER_DOESNT_EXIST = 2, SF_ENTER_NOT_ALLOWED = 3, SF_ENTER_FULL = 4 };
enum : int32_t { SF_LOBBY_PRIVATE = 0, SF_LOBBY_FRIENDS_ONLY = 1, SF_LOBBY_PUBLIC = 2 };
enum : int32_t { SF_FRIEND_FLAG_IMMEDIATE = 4, SF_RELATIONSHIP_FRIEND = 3 };
// Comparisons of the lobby search's filters.
enum : int32_t { SF_CMP_LE = -2, SF_CMP_LT = -1, SF_CMP_EQ = 0, SF_CMP_GT = 1, SF_CMP_GE = 2, SF_CMP_NE = 3 };
enum { SF_LOBBY_MAX_MEMBERS = 250, SF_LOBBY_KEY_MAX = 255, SF_LOBBY_VALUE_MAX = 8192, SF_TICKET_BYTES = 64 };

// An asynchronous call's handle, 0 for none. Its result is delivered once, inside sf_run_callbacks,
// to the function bound to it, then the binding ends.
using sf_call_t = uint64_t;
using sf_call_result_fn = void (*)(void* user, int32_t id, const void* payload, bool io_failure);
bool sf_register_call_result(sf_call_t call, sf_call_result_fn fn, void* user);
void sf_unregister_call_result(sf_call_t call);

// Ids: an individual user's id carries its account number; lobby ids are chat-room ids.
uint64_t sf_user_id_of(uint32_t account);
uint32_t sf_account_of(uint64_t user_id);  // 0 when not a user id
bool sf_id_is_valid(uint64_t id);

struct sf_friend_game_t {
    uint64_t game_id;  // the application id
    uint64_t lobby;    // 0 when in no lobby
};

// The four interfaces; each accessor gives null when the interface is absent.
struct sf_matchmaking_t {
    sf_call_t (*create_lobby)(int32_t type, int32_t max_members);  // result SF_CB_LOBBY_CREATED
    sf_call_t (*join_lobby)(uint64_t lobby);                       // result and callback SF_CB_LOBBY_ENTER
    void (*leave_lobby)(uint64_t lobby);
    bool (*request_lobby_data)(uint64_t lobby);  // callback SF_CB_LOBBY_DATA_UPDATE
    int32_t (*get_num_lobby_members)(uint64_t lobby);
    uint64_t (*get_lobby_member_by_index)(uint64_t lobby, int32_t index);
    int32_t (*get_lobby_member_limit)(uint64_t lobby);
    uint64_t (*get_lobby_owner)(uint64_t lobby);
    int32_t (*get_lobby_data_count)(uint64_t lobby);
    // Copies the pair into the buffers with a final zero; false when it does not fit.
    bool (*get_lobby_data_by_index)(uint64_t lobby, int32_t index, char* key, int32_t key_size, char* value,
                                    int32_t value_size);
    // The owner only; a key of 1..255 bytes, a value of at most 8192.
    bool (*set_lobby_data)(uint64_t lobby, const char* key, const char* value);
    // The text stays valid until the next call of this function on this thread; "" when unset.
    const char* (*get_lobby_member_data)(uint64_t lobby, uint64_t member, const char* key);
    void (*set_lobby_member_data)(uint64_t lobby, const char* key, const char* value);
    bool (*set_lobby_joinable)(uint64_t lobby, bool joinable);  // the owner only
    // The search: filters added before a request apply to it alone.
    void (*add_filter_distance)(int32_t distance);
    void (*add_filter_slots_available)(int32_t slots);
    void (*add_filter_result_count)(int32_t count);
    void (*add_filter_near_value)(const char* key, int32_t value);
    void (*add_filter_numerical)(const char* key, int32_t value, int32_t comparison);
    void (*add_filter_string)(const char* key, const char* value, int32_t comparison);
    sf_call_t (*request_lobby_list)();  // result SF_CB_LOBBY_MATCH_LIST
    uint64_t (*get_lobby_by_index)(int32_t index);
};
struct sf_friends_t {
    int32_t (*get_friend_count)(int32_t flags);
    uint64_t (*get_friend_by_index)(int32_t index, int32_t flags);
    int32_t (*get_friend_relationship)(uint64_t user);
    // True when the user is online and plays an application.
    bool (*get_friend_game_played)(uint64_t user, sf_friend_game_t* game);
    // Records the invitation dialog for the lobby.
    void (*activate_invite_dialog)(uint64_t lobby);
    const char* (*get_persona_name)();
};
struct sf_user_t {
    uint64_t (*get_user_id)();
    // Writes a new ticket (at most `size` bytes) and its length; a handle, 0 on failure. Callback
    // SF_CB_AUTH_TICKET_RESPONSE follows.
    uint32_t (*get_auth_ticket)(void* ticket, int32_t size, uint32_t* length);
};
struct sf_utils_t {
    uint32_t (*get_app_id)();
};
const sf_matchmaking_t* sf_matchmaking();
const sf_friends_t* sf_friends();
const sf_user_t* sf_user();
const sf_utils_t* sf_utils();

// The verifier's side: the user and application of a ticket recorded in the shared folder `dir`.
bool sf_ticket_verify(const char* dir, const void* ticket, uint32_t length, uint64_t* user, uint32_t* app);

// Where the stand-in's notices go (damaged files, refused folders); standard error by default.
// They never hold a ticket or a lobby's data.
using sf_log_fn = void (*)(void* user, const char* line);
void sf_set_log(sf_log_fn fn, void* user);

// Failure knobs, each making one failure happen; a value of 0 turns it off. MF2_STOREFRONT_FAULTS
// sets them at start-up: comma-separated names, each with an optional "=value" (default 1).
enum sf_fault_t : int32_t {
    SF_FAULT_TICKET_NO_HANDLE,        // "ticket-no-handle": the ticket call gives handle 0
    SF_FAULT_TICKET_RESULT,           // "ticket-result=N": the response carries result N
    SF_FAULT_TICKET_ZERO_RESPONSE,    // "ticket-zero-response": the response carries handle 0
    SF_FAULT_TICKET_SILENT,           // "ticket-silent": no response
    SF_FAULT_TICKET_UNRECORDED,       // "ticket-unrecorded": the ticket is not recorded
    SF_FAULT_LOBBY_DATA_REFUSED,      // "lobby-data-refused": the data request is refused
    SF_FAULT_LOBBY_DATA_UNSUCCESSFUL, // "lobby-data-unsuccessful": the update reports no success
    SF_FAULT_LOBBY_DATA_SILENT,       // "lobby-data-silent": no update
    SF_FAULT_LIST_IO_FAILURE,         // "list-io-failure"
    SF_FAULT_LIST_NO_CALL,            // "list-no-call": the search gives handle 0
    SF_FAULT_CREATE_RESULT,           // "create-result=N": the creation fails with result N
    SF_FAULT_CREATE_IO_FAILURE,       // "create-io-failure"
    SF_FAULT_CREATE_NO_CALL,          // "create-no-call": the creation gives handle 0
    SF_FAULT_ENTER_IO_FAILURE,        // "enter-io-failure"
    SF_FAULT_SET_DATA_REFUSED,        // "set-data-refused"
    SF_FAULT_SET_JOINABLE_REFUSED,    // "set-joinable-refused"
    SF_FAULT_COUNT
};
void sf_test_fault(sf_fault_t fault, int32_t value);
int32_t sf_fault(sf_fault_t fault);
// The name of a fault, and a fault from its name (SF_FAULT_COUNT when unknown).
const char* sf_fault_name(sf_fault_t fault);
sf_fault_t sf_fault_from_name(const char* name);
