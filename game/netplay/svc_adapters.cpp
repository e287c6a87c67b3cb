/*
 * Translates between the game's service table and the sm_ functions of the online layer. Kinds
 * outside their range and negative byte lengths go in as 0, states outside their range come out as
 * one fixed value, and records are zeroed before they are filled. The adapters keep no state
 * between calls. Callers reach them through svc_adapter_table, built at the end from the header's
 * name list.
 */
#include "netplay/svc_adapters.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "online/online.h"

int32_t svc_map_result(int32_t kind) { return kind >= 0 && kind <= 5 ? kind : 6; }

namespace {

// 0 to n-1 kept, anything else n (the slot's unknown value).
int32_t map_state(int32_t value, int32_t n) { return value >= 0 && value < n ? value : n; }
bool among(int32_t value, std::initializer_list<int32_t> set)
{
    for (int32_t v : set)
        if (v == value) return true;
    return false;
}
// 0 stays 0, 1 stays 1, anything else 2.
int32_t map_code(int32_t value) { return value == 0 || value == 1 ? value : 2; }
// Not a clamp to the nearest bound: anything outside low to high becomes 0, so with 1 to 4 a kind
// of 5 gives 0, not 4.
int32_t clamp_kind(int32_t kind, int32_t low, int32_t high) { return kind >= low && kind <= high ? kind : 0; }
// A negative length becomes 0; a bare cast would turn -1 into 4294967295 bytes.
uint32_t byte_count(int32_t length) { return length > 0 ? static_cast<uint32_t>(length) : 0; }

// The game's profile: name, rating (word 3), its last change (word 6), the level (word 10).
void copy_profile(const sm_profile_info_t& from, svc_profile_t* to)
{
    to->name = from.display_name;
    to->rating = from.stats[2];
    to->rating_change = from.stats[3];
    to->level = from.stats[7];
    to->platform_kind = svc_map_result(from.platform_kind);
}

// Clears the output first, so a failed query leaves zeros and no stale profile. The source is not
// read when filled is false, which is why callers may pass an uninitialised local record.
bool profile_out(bool filled, const sm_profile_info_t& from, svc_profile_t* to)
{
    std::memset(to, 0, sizeof *to);
    if (!filled) return false;
    copy_profile(from, to);
    return true;
}

// The result tells just whether the profile arrived: false can still come with a real user_id,
// session_id and index.
bool member_out(bool filled, const sm_member_info_t& from, svc_member_t* to)
{
    std::memset(to, 0, sizeof *to);
    // A member whose profile has not arrived keeps its member fields (with a zero profile).
    if (filled) {
        copy_profile(from.profile, &to->profile);
        to->platform_user = from.profile.platform_user;
    }
    to->user_id = from.user_id;
    to->session_id = from.session_id;
    to->index = from.index;
    to->leader = from.leader != 0;
    to->ready = from.ready != 0;
    to->local = from.local != 0;
    return filled;
}

void app_init(const svc_app_init_t* start) { sm_app_init(start ? start->lobby_id : nullptr, start ? start->endpoints : nullptr); }
void app_login() { sm_app_login(); }
bool app_is_online() { return sm_app_is_online(); }
void party_clear_pending() { sm_party_clear_pending(); }
void app_update(float seconds) { sm_app_update(seconds); }
void app_logout() { sm_app_logout(); }
int32_t app_get_state() { return map_state(sm_app_get_state(), 10); }
// Busy means states 2 to 8. The value is mapped first, so an unknown state such as 12 becomes 10,
// which the list holds, and counts as idle.
bool app_is_busy() { return !among(map_state(sm_app_get_state(), 10), {0, 1, 9, 10}); }
int32_t app_get_fail_reason() { return map_code(sm_app_get_fail_reason()); }
int32_t platform_get_kind() { return svc_map_result(sm_platform_get_kind()); }
int64_t app_get_server_clock() { return static_cast<int64_t>(sm_app_get_server_clock()); }

bool app_get_local_profile(svc_profile_t* out)
{
    sm_profile_info_t info;
    const bool filled = sm_app_get_local_profile(&info);
    return profile_out(filled, info, out);
}

int32_t metric_get_users_count(int32_t kind)
{
    return static_cast<int32_t>(sm_metric_get_users_count(clamp_kind(kind, 1, 4)));
}
void party_create(int32_t kind, int32_t flag, bool option) { sm_party_create(clamp_kind(kind, 1, 4), flag == 1, option); }
void party_leave() { sm_party_leave(0); }
int32_t party_get_match_state() { return map_state(sm_party_get_match_state(), 7); }
// Busy for 1 and 3 to 6; an unknown value maps to 7 and so is not busy.
bool party_match_is_busy() { return !among(map_state(sm_party_get_match_state(), 7), {0, 2, 7}); }
int32_t party_get_match_fail_code() { return map_code(sm_party_get_match_fail_code()); }
int32_t party_get_kind() { return map_state(sm_party_get_kind(), 5); }
int32_t party_get_create_flag() { return map_state(sm_party_get_create_flag(), 3); }
void peer_close_all() { sm_peer_close_all(); }
bool session_is_open() { return sm_session_is_open(); }
bool party_is_in_game_session() { return sm_party_is_in_game_session(); }
int32_t session_get_state() { return map_state(sm_session_get_state(), 10); }
// Busy for 2, 3, 5, 6, 8 and 9; an unknown value maps to 10, which is idle.
bool session_is_busy() { return !among(map_state(sm_session_get_state(), 10), {0, 1, 4, 7, 10}); }
int32_t session_get_reset_state() { return map_state(sm_session_get_reset_state(), 4); }
bool session_reset_is_busy() { return map_state(sm_session_get_reset_state(), 4) == 1; }
void session_send_score(int32_t local, int32_t other, int32_t kind, int32_t last)
{
    sm_session_send_score(local, other, clamp_kind(kind, 1, 2), static_cast<uint8_t>(last));
}
void session_clear_score() { sm_session_clear_score(); }
int32_t session_get_score_state() { return map_state(sm_session_get_score_state(), 4); }
bool session_score_is_busy() { return map_state(sm_session_get_score_state(), 4) == 1; }
int32_t spectate_get_state() { return map_state(sm_spectate_get_state(), 7); }
int32_t spectate_get_role() { return map_state(sm_spectate_get_role(), 3); }
void party_list_search(const svc_party_filter_t* filter) { sm_party_list_search(reinterpret_cast<const char*>(filter)); }

// Works in two modes. With out null it writes the entry count to number and returns whether the
// list is ready; otherwise number is the index to read, and the result tells whether that entry
// was found. number must not be null in either mode.
bool party_list_get(svc_party_list_entry_t* out, int32_t* number)
{
    if (!out) {
        uint32_t count = 0;
        const bool ready = sm_party_list_get_count(&count);
        *number = static_cast<int32_t>(count);
        return ready;
    }
    sm_party_list_info_t entry;
    // The sign test comes first, so a negative index never reaches the cast to unsigned; entry is
    // read below just when found is true.
    const bool found = *number >= 0 && sm_party_list_get_entry(&entry, static_cast<uint32_t>(*number));
    std::memset(out, 0, sizeof *out);
    if (!found) return false;
    out->id = entry.id;
    out->type = entry.type;
    out->platform = entry.platform;
    out->indexed_data = entry.indexed_data;
    out->indexed_data_len = entry.indexed_data_len;
    out->custom_data = entry.custom_data;
    out->custom_data_len = entry.custom_data_len;
    return true;
}

void party_create_lobby(int32_t kind, int32_t capacity, bool option) { sm_party_create_lobby(clamp_kind(kind, 1, 4), capacity, option); }

void party_join(const svc_party_id_t* id)
{
    // A null id is replaced by three empty strings, so the call below needs no null test.
    const svc_party_id_t copy = id ? *id : svc_party_id_t{"", "", ""};
    sm_party_join(copy.id, copy.type, copy.platform);
}

void party_join_by_id(const char* id) { sm_party_join_by_id(id); }
void party_join_pending() { sm_party_join_pending(); }
void party_leave_lobby() { sm_party_leave_lobby(); }
void party_join_game_session() { sm_party_join_game_session(); }
void party_leave_after_game() { sm_party_leave_after_game(); }
int32_t party_get_mode() { return map_state(sm_party_get_mode(), 4); }
int32_t party_get_state() { return map_state(sm_party_get_state(), 8); }
void party_set_settings_data(const void* bytes, int32_t length)
{
    sm_party_set_settings_data(static_cast<const uint8_t*>(bytes), byte_count(length));
}
void party_set_settings_text(const char* text, int32_t length) { sm_party_set_settings_text(text, byte_count(length)); }
void party_update_settings(const void* bytes, int32_t length, const char* text, int32_t text_length)
{
    sm_party_update_settings(static_cast<const uint8_t*>(bytes), byte_count(length), text, byte_count(text_length));
}
bool party_is_busy()
{
    const int32_t state = map_state(sm_party_get_state(), 8);
    return state >= 2 && state <= 5;
}
int32_t party_get_fail_code() { return map_state(sm_party_get_fail_code(), 10); }
void party_kick_member(const char* user_id) { sm_party_kick_member(user_id); }
void party_set_member_data(const void* bytes, int32_t length)
{
    sm_party_set_member_data(static_cast<const uint8_t*>(bytes), byte_count(length));
}
bool party_member_is_set(int32_t member) { return member >= 0 && sm_party_member_is_set(static_cast<uint32_t>(member)); }

// Same two modes as party_list_get, but in count mode the result is false for an empty party,
// since it tests the count itself.
bool party_get_member(svc_member_t* out, int32_t* number)
{
    if (!out) {
        const uint32_t count = sm_party_get_member_count();
        *number = static_cast<int32_t>(count);
        return count != 0;
    }
    sm_member_info_t member;
    // member_out copies the member fields even when told the profile is missing, so a negative or
    // unset place must hand it zeros.
    std::memset(&member, 0, sizeof member);
    if (*number < 0 || !sm_party_member_is_set(static_cast<uint32_t>(*number))) return member_out(false, member, out);
    const bool filled = sm_party_get_member(&member, static_cast<uint32_t>(*number));
    return member_out(filled, member, out);
}

bool party_find_member(svc_member_t* out, const char* user_id)
{
    sm_member_info_t member;
    const bool filled = sm_party_find_member(&member, user_id);
    return member_out(filled, member, out);
}

bool party_platform_invite() { return sm_party_platform_invite(); }
bool party_has_pending() { return sm_party_has_pending(); }
int32_t board_of(int32_t board) { return board == 1 || board == 2 ? board : 0; }
// The first argument is ignored and the layer is asked with 0 in its place; a board other than 1
// or 2 also becomes 0.
void leaderboard_query(const void*, int32_t board) { sm_leaderboard_query(0, board_of(board)); }

bool leaderboard_get_rows(svc_leaderboard_t* out, int32_t, int32_t board)
{
    sm_leaderboard_info_t info;
    const bool answered = sm_leaderboard_get_rows(&info, 0, board_of(board));
    std::memset(out, 0, sizeof *out);
    // Rows are indexed from 0, so the 0 left by the clearing would point at the first row when the
    // query has no answer.
    out->local_row = -1;
    if (!answered) return false;
    // Bounds the loop to the rows array: a negative count copies nothing, a larger one stops at
    // SVC_LEADERBOARD_ROWS.
    const int32_t rows = info.row_count < 0 ? 0 : info.row_count > SVC_LEADERBOARD_ROWS ? SVC_LEADERBOARD_ROWS : info.row_count;
    for (int32_t i = 0; i < rows; ++i) {
        const sm_leaderboard_row_info_t& from = info.rows[i];
        svc_leaderboard_row_t& to = out->rows[i];
        to.position = from.position;
        to.rating = from.rating;
        to.user_id = from.user_id;
        to.display_name = from.display_name;
        to.platform_kind = svc_map_result(from.platform_kind);
        to.platform_user = from.platform_user;
    }
    out->local_row = info.local_row;
    out->empty_text = info.empty_text;
    out->row_count = info.row_count;
    return true;
}

bool session_get_player_profile(svc_profile_t* out, int32_t place)
{
    sm_profile_info_t info;
    // Any place but 1 asks for player 0.
    const bool filled = sm_session_get_player_profile(&info, place == 1 ? 1 : 0);
    return profile_out(filled, info, out);
}

bool session_get_opponent_profile(svc_profile_t* out)
{
    sm_profile_info_t info;
    const bool filled = sm_session_get_opponent_profile(&info);
    return profile_out(filled, info, out);
}

}  // namespace

#define SVC_ADAPTER_INIT(name) .name = name,
// The same name list declares the members and fills them here, so both orders agree; a listed name
// with no adapter, or one with another signature, stops the build.
const svc_adapter_table_t svc_adapter_table = {SVC_ADAPTER_NAMES(SVC_ADAPTER_INIT)};
#undef SVC_ADAPTER_INIT

// The first and last cells must lie equally far apart in both tables: 59 pointers, or 472 bytes
// with 8-byte pointers. A slot added in between fails here; two swapped ones do not, so keep their
// order by hand.
static_assert(offsetof(svc_table_t, session_get_opponent_profile) - offsetof(svc_table_t, app_init) ==
              offsetof(svc_adapter_table_t, session_get_opponent_profile));
