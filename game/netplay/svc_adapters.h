// The adapters of service slots 9 to 68: each calls one plain function of the online layer and
// converts at the border (enumerations mapped to the slot's range, kinds clamped, records copied).
#pragma once

#include <cstdint>

#include "netplay/svc.h"

// The layer's platform kinds as the game knows them: 0 to 5 kept, anything else 6 (none).
int32_t svc_map_result(int32_t kind);

#define SVC_ADAPTER_MEMBER(name) decltype(svc_table_t::name) name;
#define SVC_ADAPTER_NAMES(X)                                                                              \
    X(app_init) X(app_login) X(app_is_online) X(party_clear_pending) X(app_update) X(app_logout)         \
    X(app_get_state) X(app_is_busy) X(app_get_fail_reason) X(platform_get_kind) X(app_get_server_clock)   \
    X(app_get_local_profile) X(metric_get_users_count) X(party_create) X(party_leave)                     \
    X(party_get_match_state) X(party_match_is_busy) X(party_get_match_fail_code) X(party_get_kind)        \
    X(party_get_create_flag) X(peer_close_all) X(session_is_open) X(party_is_in_game_session)             \
    X(session_get_state) X(session_is_busy) X(session_get_reset_state) X(session_reset_is_busy)          \
    X(session_send_score) X(session_clear_score) X(session_get_score_state) X(session_score_is_busy)      \
    X(spectate_get_state) X(spectate_get_role) X(party_list_search) X(party_list_get)                     \
    X(party_create_lobby) X(party_join) X(party_join_by_id) X(party_join_pending) X(party_leave_lobby)    \
    X(party_join_game_session) X(party_leave_after_game) X(party_get_mode) X(party_get_state)             \
    X(party_set_settings_data) X(party_set_settings_text) X(party_update_settings) X(party_is_busy)       \
    X(party_get_fail_code) X(party_kick_member) X(party_set_member_data) X(party_member_is_set)           \
    X(party_get_member) X(party_find_member) X(party_platform_invite) X(party_has_pending)                \
    X(leaderboard_query) X(leaderboard_get_rows) X(session_get_player_profile)                            \
    X(session_get_opponent_profile)

// Slots 9 to 68 in slot order, laid out as those cells of the table.
struct svc_adapter_table_t {
    SVC_ADAPTER_NAMES(SVC_ADAPTER_MEMBER)
};
#undef SVC_ADAPTER_MEMBER
static_assert(sizeof(svc_adapter_table_t) == 60 * sizeof(void*));

extern const svc_adapter_table_t svc_adapter_table;
