// The online service layer's public face for the game: the hook table through which the layer calls
// the game, the log-code text and the table of fixed texts (settings). It names no backend header:
// the scene types of the hooks are only declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Galewind {
class Scene;
class IScenePeer;
}

// The layer's calls into the game: 45 entries in a fixed order, each a harmless default until net
// play fills the table at start-up. Entries 5 to 28 carry party events.
struct sm_hooks_t {
    void (*sm_log_hook)(const char* format, ...) __attribute__((format(printf, 1, 2)));
    const char* (*sm_hook_user_dir)();
    const char* (*sm_hook_client_version)();
    void (*sm_hook_reserved_3)();
    const char* (*sm_hook_display_name)(const char* name);
    void (*sm_hook_party_code)(const char* code);
    void (*sm_hook_party_joined)();
    void (*sm_hook_party_exited)();
    void (*sm_hook_party_failed)();
    void (*sm_hook_layer_destroyed)();
    void (*sm_hook_party_left)();
    void (*sm_hook_settings_changed)(const uint8_t* data, uint32_t length, const char* text, uint32_t text_length);
    bool (*sm_hook_settings_sent)(const uint8_t* data, uint32_t length, const char* text, uint32_t text_length);
    void (*sm_hook_member_added)(uint32_t member);
    void (*sm_hook_member_changed)(uint32_t member);
    void (*sm_hook_member_removed)(uint32_t member, uint32_t change_bits);
    void (*sm_hook_member_dropped)(uint32_t member, uint32_t change_bits);
    void (*sm_hook_member_data)(uint32_t member, const uint8_t* data, uint32_t length);
    bool (*sm_hook_member_data_sent)(uint32_t member, const uint8_t* data, uint32_t length);
    void (*sm_hook_member_leader)(uint32_t member);
    void (*sm_hook_member_not_leader)(uint32_t member);
    bool (*sm_hook_place_user)(int32_t place, uint32_t* member);
    bool (*sm_hook_is_count_three)();
    bool (*sm_hook_is_count_two)();
    bool (*sm_hook_local_is_player)();
    bool (*sm_hook_match_ready)();
    void (*sm_hook_notice_two)();
    void (*sm_hook_notice_eight)();
    void (*sm_hook_party_task_done)();
    void (*sm_hook_session_scene)(std::shared_ptr<Galewind::Scene> scene);
    void (*sm_hook_local_place)(int32_t place, uint8_t host);
    void (*sm_hook_party_leaving)();
    void (*sm_hook_player_status)(const char* user_id, int32_t status, const void* record);
    const char* (*sm_hook_spectate_id)();
    void (*sm_hook_watch_data)(const uint8_t* data, uint32_t length);
    void (*sm_hook_watch_batch_done)();
    void (*sm_hook_peer_joined)(std::shared_ptr<Galewind::IScenePeer> peer);
    void (*sm_hook_peer_disconnected)(std::shared_ptr<Galewind::IScenePeer> peer, int32_t reason);
    bool (*sm_hook_session_joined)();
    bool (*sm_hook_peer_wait_expired)();
    void (*sm_hook_reserved_40)();
    void (*sm_hook_open_endpoint)();
    void (*sm_hook_open_spectate_feed)();
    void (*sm_hook_open_watcher_channel)();
    void (*sm_hook_close_peers)();
};
static_assert(sizeof(sm_hooks_t) == 45 * sizeof(void*), "the hook table has 45 pointer-sized entries");

// The table the layer calls through; it starts as sm_hooks_defaults().
extern sm_hooks_t sm_hooks;
// The defaults: every hook does nothing, answers false, an empty text or its argument (the display
// name), answers true (local_is_player), or releases its shared argument.
sm_hooks_t sm_hooks_defaults();

// The log hook's default: does nothing.
void sm_log_nop(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The client-version hook's default: an empty text.
const char* sm_client_version_empty();

// "sm_%02d" of the code, in one buffer a thread that the next call overwrites (cut to 9 characters).
const char* sm_log_code(int code);

// The fixed texts of the online side, by role. Each has a built-in value; a settings file overrides
// any of them (see sm_settings_load).
#define SM_SETTINGS(X)                                                                                 \
    /* backend endpoints of the built-in set, account and application */                              \
    X(endpoint_1, "endpoint.1", "http://127.0.0.1:48080")                                              \
    X(endpoint_2, "endpoint.2", "")                                                                    \
    X(endpoint_3, "endpoint.3", "")                                                                    \
    X(account, "account", "marrowfield")                                                               \
    X(application, "application", "marrowfield2")                                                      \
    X(account_option, "account.option", "mf2-standard")                                                \
    /* headers of the scene-token request and their fixed values */                                    \
    X(header_platform, "header.platform", "x-mf2-platform")                                            \
    X(header_account_option, "header.account-option", "x-mf2-account-option")                          \
    X(header_client_version, "header.client-version", "x-mf2-client-version")                          \
    X(header_build, "header.build", "x-mf2-build")                                                     \
    X(header_app_id, "header.app-id", "x-mf2-app-id")                                                  \
    X(build_value, "build.value", "release")                                                           \
    X(app_id, "app-id", "480")                                                                         \
    X(lobby_key, "startup-lobby.key", "connect_lobby")                                                 \
    /* the platform descriptor and the platform names of kinds 0 to 6 */                               \
    X(platform_default_name, "platform.default.name", "none")                                          \
    X(platform_default_data, "platform.default.data", "none")                                          \
    X(platform_store_name, "platform.storefront.name", "storefront")                                   \
    X(platform_store_data, "platform.storefront.data", "storefront")                                   \
    X(platform_name_0, "platform.kind.0", "storefront")                                                \
    X(platform_name_1, "platform.kind.1", "console-a")                                                 \
    X(platform_name_2, "platform.kind.2", "console-b")                                                 \
    X(platform_name_3, "platform.kind.3", "console-c")                                                 \
    X(platform_name_4, "platform.kind.4", "handheld")                                                  \
    X(platform_name_5, "platform.kind.5", "web")                                                       \
    X(platform_name_6, "platform.kind.6", "none")                                                      \
    /* the sign-in refusal whose prefix marks a server refusal */                                      \
    X(login_refused, "login.refused", "Login failed : ")                                               \
    /* profile documents: names, paths and the default name */                                         \
    X(profile_doc_user, "profile.document.user", "user")                                               \
    X(profile_doc_stats, "profile.document.stats", "mf2stats")                                         \
    X(profile_name_path, "profile.path.name", "displayName")                                           \
    X(profile_platform_path, "profile.path.platform", "platform")                                      \
    X(profile_platform_user_root, "profile.path.platform-user", "platforms")                           \
    X(profile_stat_0, "profile.path.stat.0", "level")                                                  \
    X(profile_stat_1, "profile.path.stat.1", "rating")                                                 \
    X(profile_stat_2, "profile.path.stat.2", "bestRating")                                             \
    X(profile_stat_3, "profile.path.stat.3", "lobbyScore")                                             \
    X(profile_stat_4, "profile.path.stat.4", "wins")                                                   \
    X(profile_stat_5, "profile.path.stat.5", "losses")                                                 \
    X(profile_stat_6, "profile.path.stat.6", "sets")                                                   \
    X(profile_stat_7, "profile.path.stat.7", "streak")                                                 \
    X(profile_stat_8, "profile.path.stat.8", "bestStreak")                                             \
    X(profile_option_key_1, "profile.option.1.key", "displayOptions")                                  \
    X(profile_option_value_1, "profile.option.1.value", "summary")                                     \
    X(profile_option_key_2, "profile.option.2.key", "displayOptions.mf2stats")                         \
    X(profile_option_value_2, "profile.option.2.value", "details")                                     \
    X(profile_default_name, "profile.default-name", "Player")                                          \
    /* the game finders of party kinds 1 to 4 (the quick match, the ranked one, the friends' match,   \
       the lobbies) and the key of their player count */                                           \
    X(finder_name_1, "finder.kind.1", "mf2-quick")                                                     \
    X(finder_name_2, "finder.kind.2", "mf2-ranked")                                                    \
    X(finder_name_3, "finder.kind.3", "mf2-friends")                                                   \
    X(finder_name_4, "finder.kind.4", "mf2-custom")                                                    \
    X(finder_count_key, "finder.count-key", "count")                                                   \
    /* the leaderboard of group 0 and the service text of its queries */                              \
    X(leaderboard_name, "leaderboard.name", "mf2rating")                                               \
    X(leaderboard_selector, "leaderboard.selector", "mf2")                                             \
    /* the platform text of the party ids that a party search gives (at most 11 characters) */        \
    X(party_id_platform, "party.id.platform", "mf2-lobby")                                             \
    /* the spectate pseudo-peer id (16 characters, never a real peer id) */                            \
    X(spectate_peer_id, "spectate.peer-id", "~mf2-spectate-0~")                                        \
    /* the lobby description's keys; the search filter names the same fields */                        \
    X(lobby_key_sequence, "lobby.key.sequence", "seq")                                                 \
    X(lobby_key_code, "lobby.key.code", "code")                                                        \
    X(lobby_key_full, "lobby.key.full", "full")                                                        \
    X(lobby_key_setting, "lobby.key.setting", "codeOnly")                                              \
    X(lobby_key_flag_1, "lobby.key.flag-1", "rule1")                                                   \
    X(lobby_key_flag_0, "lobby.key.flag-0", "rule0")                                                   \
    X(lobby_key_flag_2, "lobby.key.flag-2", "rule2")                                                   \
    X(lobby_key_members, "lobby.key.members", "members")                                               \
    X(lobby_key_capacity, "lobby.key.capacity", "capacity")                                            \
    X(lobby_key_leader_name, "lobby.key.leader-name", "leaderName")                                    \
    X(lobby_key_platform, "lobby.key.platform", "leaderPlatform")                                      \
    X(lobby_key_leader_user, "lobby.key.leader-user", "leaderUser")                                    \
    /* the search filter's keys and the two texts of a boolean clause (written unescaped) */           \
    X(lobby_filter_outer, "lobby.filter.outer", "query")                                               \
    X(lobby_filter_clauses, "lobby.filter.clauses", "all")                                             \
    X(lobby_filter_int_clause, "lobby.filter.int.clause", "intEquals")                                 \
    X(lobby_filter_int_field, "lobby.filter.int.field", "field")                                       \
    X(lobby_filter_int_value, "lobby.filter.int.value", "value")                                       \
    X(lobby_filter_bool_clause, "lobby.filter.bool.clause", "boolEquals")                              \
    X(lobby_filter_bool_field, "lobby.filter.bool.field", "field")                                     \
    X(lobby_filter_bool_value, "lobby.filter.bool.value", "value")                                     \
    X(lobby_filter_true, "lobby.filter.true", "true")                                                  \
    X(lobby_filter_false, "lobby.filter.false", "false")                                               \
    /* the beginnings of the party service's failure texts, tried in this order (codes 1, 3, 5, 4, */   \
    /* 6, 7, 9, 8) */                                                                                  \
    X(party_failure_1, "party.failure.1", "party.joinDenied")                                          \
    X(party_failure_2, "party.failure.2", "party.alreadyInParty")                                      \
    X(party_failure_3, "party.failure.3", "party.notInParty")                                          \
    X(party_failure_4, "party.failure.4", "party.invalidInvitation")                                   \
    X(party_failure_5, "party.failure.5", "party.unsupportedPlatform")                                 \
    X(party_failure_6, "party.failure.6", "party.clientDestroyed")                                     \
    X(party_failure_7, "party.failure.7", "unauthorized")                                              \
    X(party_failure_8, "party.failure.8", "party.partyNotReady")                                       \
    /* the party-id type of an invitation code and the type of a join by id text (its platform is */   \
    /* party.id.platform) */                                                                           \
    X(party_code_type, "party.code-type", "mf2.invitationCode")                                        \
    X(party_id_type, "party.id.type", "mf2.invitationCode")                                            \
    /* the creation document: the creation-flag text and the three member names; the blob key */      \
    X(party_create_flag_text, "party.create.flag-text", "lobby")                                       \
    X(party_create_flag_key, "party.create.flag-key", "origin")                                        \
    X(party_create_option_key, "party.create.option-key", "option")                                    \
    X(party_create_capacity_key, "party.create.capacity-key", "capacity")                              \
    X(party_blob_key, "party.blob-key", "blob")

enum class sm_setting_t : int {
#define SM_SETTING_ENUM(id, key, value) id,
    SM_SETTINGS(SM_SETTING_ENUM)
#undef SM_SETTING_ENUM
        count
};

// The setting's text: the settings file's value when it names one, else the built-in value. The file
// is read on the first call: the one named by MF2_ONLINE_SETTINGS, else "online.settings" in the
// working folder, when it exists.
const std::string& sm_setting(sm_setting_t id);
// The setting's key in a settings file.
const char* sm_setting_key(sm_setting_t id);
// Reads a settings file ("key = value" lines, blanks around both trimmed; empty lines and lines
// starting with '#' are skipped): its values replace the overrides of any earlier file; null clears
// them. A file that cannot be read, or a line that is not a known key with '=', leaves the overrides
// as they were and answers false with the message naming the file and line. Game thread only, as
// every setting read.
bool sm_settings_load(const char* path, std::string* message);

// The flat records the copiers fill for the game. A copier zero-fills the record first; its text
// pointers point into the layer's records and stay valid at least until the next sm_app_update or
// starter call.
struct sm_profile_info_t {
    int32_t stats[9];  // words 0, 2, 3, 6, 7, 8, 9, 10, 11
    int32_t reserved_1[2];
    int32_t stat15;
    int32_t stat18;
    int32_t reserved_2[5];
    const char* display_name;
    int32_t platform_kind;
    int32_t reserved_3;
    const char* platform_user;
};

struct sm_member_info_t {
    sm_profile_info_t profile;
    const char* user_id;
    const char* session_id;
    int32_t index;
    int32_t leader;
    int32_t ready;
    int32_t local;
};

struct sm_party_list_info_t {
    const char* id;
    const char* type;
    const char* platform;
    const char* indexed_data;
    uint64_t indexed_data_len;
    const char* custom_data;
    uint64_t custom_data_len;
};

struct sm_leaderboard_row_info_t {
    int32_t position;
    int32_t rating;
    const char* user_id;
    const char* display_name;
    int32_t platform_kind;
    int32_t reserved;
    const char* platform_user;
};

struct sm_leaderboard_info_t {
    const char* empty_text;  // an empty text when rows were copied
    sm_leaderboard_row_info_t rows[9];
    int32_t local_row;  // -1 when the local player is not among the rows
    int32_t row_count;
};

// The layer's plain functions (game thread only). A starter without the layer logs "sm_40" and
// does nothing; getters and copiers never log and answer 0, false or a zero record without their
// singleton.
// The platform descriptor becomes the storefront's (its name, data, kind 0 and set-up hook): what
// the program does at start, before the first sm_app_init.
void sm_platform_use_storefront();
// `endpoints`: texts each ended by a zero byte, an empty text ending the list (or null).
void sm_app_init(const char* lobby_id, const char* endpoints);
void sm_app_login();
bool sm_app_is_online();
// Empties the pending party id, then signs out and builds the layer again.
void sm_party_clear_pending();
void sm_app_update(float seconds);
// Signs out, then tears the layer down.
void sm_app_logout();
int32_t sm_app_get_state();
int32_t sm_app_get_fail_reason();
int32_t sm_platform_get_kind();
uint64_t sm_app_get_server_clock();
bool sm_app_get_local_profile(sm_profile_info_t* out);
uint32_t sm_metric_get_users_count(int32_t kind);
int32_t sm_party_get_match_state();
int32_t sm_party_get_match_fail_code();
int32_t sm_party_get_kind();
int32_t sm_party_get_create_flag();
int32_t sm_party_get_mode();
int32_t sm_party_get_state();
int32_t sm_party_get_fail_code();
bool sm_party_member_is_set(uint32_t index);
uint32_t sm_party_get_member_count();
bool sm_party_get_member(sm_member_info_t* out, uint32_t index);
bool sm_party_find_member(sm_member_info_t* out, const char* user_id);
bool sm_party_has_pending();
bool sm_party_list_get_count(uint32_t* count);
bool sm_party_list_get_entry(sm_party_list_info_t* out, uint32_t index);
bool sm_session_is_open();
int32_t sm_session_get_state();
int32_t sm_session_get_reset_state();
int32_t sm_session_get_score_state();
int32_t sm_spectate_get_state();
int32_t sm_spectate_get_role();
bool sm_session_get_player_profile(sm_profile_info_t* out, int32_t place);
bool sm_session_get_opponent_profile(sm_profile_info_t* out);
// Party starters: each answers at once; the game polls the party's states.
void sm_party_create(int32_t kind, int32_t create_flag, uint8_t option);
// Leaves the party's game session, then exits the party unless `flag` is 0 and the party is of mode 3.
void sm_party_leave(uint8_t flag);
void sm_peer_close_all();
bool sm_party_is_in_game_session();
// A null filter searches with the empty text.
void sm_party_list_search(const char* filter);
// Kinds 3 and 4 only (else "sm_107").
void sm_party_create_lobby(int32_t kind, int32_t capacity, uint8_t option);
void sm_party_join(const char* id, const char* type, const char* platform);
void sm_party_join_by_id(const char* id);
// Joins the pending party id and empties it.
void sm_party_join_pending();
void sm_party_leave_lobby();
void sm_party_join_game_session();
void sm_party_leave_after_game();
void sm_party_set_settings_data(const uint8_t* bytes, uint32_t length);
void sm_party_set_settings_text(const char* text, uint32_t length);
void sm_party_update_settings(const uint8_t* bytes, uint32_t length, const char* text, uint32_t text_length);
// A null or empty id does nothing.
void sm_party_kick_member(const char* user_id);
void sm_party_set_member_data(const uint8_t* bytes, uint32_t length);
// Opens the storefront's invitation dialog for the joined party; false when it could not be opened.
bool sm_party_platform_invite();
// Reports a result (x, y, kind 0..2) to the game session, then fetches the local profile again.
void sm_session_send_score(int32_t x, int32_t y, int32_t kind, uint8_t reset_after);
void sm_session_clear_score();
// A buffer on a route of the game session to one peer (null: every peer), or to the watchers when
// the peer is the spectate pseudo-peer; flag 0 unreliable, 1 reliable and ordered.
void sm_session_send(const char* route, const char* peer_id, const uint8_t* data, uint32_t length, int32_t flag);
// True when `id` names a connected peer-to-peer peer of the game session's scene.
bool sm_session_has_peer(const char* id);
// The session id of the player record that plays `place` (0 or 1), "" when it names none.
const char* sm_session_place_peer_id(int32_t place);
// A scene peer's session id ("" for the scene's host).
std::string sm_scene_peer_id(const std::shared_ptr<Galewind::IScenePeer>& peer);
// Adds a route of the game session's scene that peers reach: each message goes to `handler` with
// its sender's session id and the bytes after the route.
using sm_route_fn = void (*)(const char* sender, const uint8_t* bytes, uint32_t length);
void sm_scene_add_route(const std::shared_ptr<Galewind::Scene>& scene, const char* route, sm_route_fn handler);
// The same for a handler that runs on the thread the message arrives on, before the layer's next
// update, with `answer`: sends a buffer on a route of the same scene to that sender alone (flag 0
// unreliable, 1 reliable and ordered, on the route's channel as sm_session_send uses it), from any
// thread. The handler must touch nothing that the game thread owns.
using sm_answer_fn = std::function<void(const char* route, const uint8_t* bytes, uint32_t length, int32_t flag)>;
using sm_arrival_fn =
        std::function<void(const char* sender, const uint8_t* bytes, uint32_t length, const sm_answer_fn& answer)>;
void sm_scene_add_arrival_route(const std::shared_ptr<Galewind::Scene>& scene, const char* route, sm_arrival_fn handler);
// Group 0 only; board 0 (the top), 1 and 2 (around the local player).
void sm_leaderboard_query(int32_t group, int32_t board);
bool sm_leaderboard_get_rows(sm_leaderboard_info_t* out, int32_t group, int32_t board);
