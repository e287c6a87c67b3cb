// The service table: the only way the game core reaches online play. Every entry starts as a
// harmless stub, so the offline game runs on an untouched table; svc_install fills it once.
#pragma once

#include <cstddef>
#include <cstdint>

struct screen_desc_t;

// Records passed through the table. The online layer defines the flat records it fills.
struct svc_start_t { const char* lobby_id; };                        // slot 6
struct svc_app_init_t { const char* lobby_id; const char* endpoints; };  // slot 9
// A player profile as slots 20 and 67 copy it out (the name points into the online layer).
struct svc_profile_t {
    const char* name;
    int32_t rating;
    int32_t rating_change;
    int32_t level;
    int32_t platform_kind;
};
// Slot 42's filter: the JSON text of the party search (null: the empty filter).
struct svc_party_filter_t;
// A party id as slot 45 passes it (three texts, as a found party's first three fields).
struct svc_party_id_t {
    const char* id;
    const char* type;
    const char* platform;
};
// One leaderboard row as slot 66 copies it out (the texts point into the online layer).
struct svc_leaderboard_row_t {
    int32_t position;
    int32_t rating;
    const char* user_id;
    const char* display_name;
    int32_t platform_kind;
    int32_t reserved;
    const char* platform_user;
};
enum { SVC_LEADERBOARD_ROWS = 9 };
// Slot 66's record: up to nine rows, the local player's row (-1 none) and the row count.
struct svc_leaderboard_t {
    const char* empty_text;
    svc_leaderboard_row_t rows[SVC_LEADERBOARD_ROWS];
    int32_t local_row;
    int32_t row_count;
};
struct svc_lobby_filter_t;
struct svc_lobby_entry_t;
struct svc_lobby_rules_t;
struct svc_lobby_member_t;
// One character's online statistics as slot 150 copies them out of Stats.bin; `unfinished` is
// played - wins - draws - losses (matches that got no result).
struct svc_stats_t {
    uint32_t played;
    uint32_t wins;
    uint32_t draws;
    uint32_t losses;
    uint32_t unfinished;
};

// ---- Lobbies ----
// One party member as slot 61 copies it out, by its index in the party's member list.
struct svc_member_t {
    svc_profile_t profile;
    const char* user_id;
    const char* session_id;
    int32_t index;
    uint8_t leader, ready, local;
    const char* platform_user;  // the profile's platform user text (null before the profile)
};
// One found party of the search, as slot 43 copies it out.
struct svc_party_list_entry_t {
    const char* id;
    const char* type;
    const char* platform;
    const char* indexed_data;
    uint64_t indexed_data_len;
    const char* custom_data;
    uint64_t custom_data_len;
};
// A lobby's published description (256 bytes); the search filter has the same layout.
struct svc_lobby_info_t {
    char code[32];              // the invitation code, at most 31 bytes
    uint8_t full;
    uint8_t setting;            // the lobby is joined by its code only
    uint8_t capacity;
    uint8_t member_count;
    uint8_t flags[3];           // the rules: time limit, points, sets
    char leader_name[81];       // at most 80 bytes
    int32_t leader_platform_kind;
    char leader_platform_user[128];
    uint8_t reserved[4];
};
static_assert(sizeof(svc_lobby_info_t) == 256);
struct svc_lobby_filter_t {
    svc_lobby_info_t info;
};
// Slot 73's record: the party of the search followed by its description.
struct svc_lobby_entry_t {
    svc_party_list_entry_t party;
    svc_lobby_info_t info;
};
// The rules a lobby is created with (slot 74); slot 81 copies the same three bytes out.
struct svc_lobby_rules_t {
    uint8_t time, points, sets;
};
// A lobby member as slots 87 and 88 copy it out (40 bytes); the name and user id come from the
// party record (slot 61) at party_index.
struct svc_lobby_member_t {
    int32_t kind_data[2];
    uint32_t last_outcome;
    int32_t played, wins, losses, ties, quits;
    int32_t status;
    uint32_t party_index;
};
static_assert(sizeof(svc_lobby_member_t) == 40);

// X(slot, name, result, (arguments), stub). Stubs: nop (does nothing; a non-void result is 0),
// zero, one, two, six, fail (-1), false, true, empty_text, none (no function).
#define SVC_SLOTS(X) \
    X(6, start, void, (const svc_start_t*), nop) \
    X(7, stop, void, (), nop) \
    X(8, tick, void, (int32_t phase, float seconds), nop) \
    X(9, app_init, void, (const svc_app_init_t*), nop) \
    X(10, app_login, void, (), nop) \
    X(11, app_is_online, bool, (), false) \
    X(12, party_clear_pending, void, (), nop) \
    X(13, app_update, void, (float seconds), nop) \
    X(14, app_logout, void, (), nop) \
    X(15, app_get_state, int32_t, (), one) \
    X(16, app_is_busy, bool, (), false) \
    X(17, app_get_fail_reason, int32_t, (), zero) \
    X(18, platform_get_kind, int32_t, (), six) \
    X(19, app_get_server_clock, int64_t, (), zero) \
    X(20, app_get_local_profile, bool, (svc_profile_t*), false) \
    X(21, metric_get_users_count, int32_t, (int32_t kind), zero) \
    X(22, party_create, void, (int32_t kind, int32_t flag, bool option), nop) \
    X(23, party_leave, void, (), nop) \
    X(24, party_get_match_state, int32_t, (), zero) \
    X(25, party_match_is_busy, bool, (), false) \
    X(26, party_get_match_fail_code, int32_t, (), zero) \
    X(27, party_get_kind, int32_t, (), one) \
    X(28, party_get_create_flag, int32_t, (), one) \
    X(29, peer_close_all, void, (), nop) \
    X(30, session_is_open, bool, (), false) \
    X(31, party_is_in_game_session, bool, (), false) \
    X(32, session_get_state, int32_t, (), zero) \
    X(33, session_is_busy, bool, (), false) \
    X(34, session_get_reset_state, int32_t, (), zero) \
    X(35, session_reset_is_busy, bool, (), false) \
    X(36, session_send_score, void, (int32_t local, int32_t other, int32_t kind, int32_t last), nop) \
    X(37, session_clear_score, void, (), nop) \
    X(38, session_get_score_state, int32_t, (), zero) \
    X(39, session_score_is_busy, bool, (), false) \
    X(40, spectate_get_state, int32_t, (), zero) \
    X(41, spectate_get_role, int32_t, (), zero) \
    X(42, party_list_search, void, (const svc_party_filter_t*), nop) \
    X(43, party_list_get, bool, (svc_party_list_entry_t*, int32_t* number), false) \
    X(44, party_create_lobby, void, (int32_t kind, int32_t capacity, bool option), nop) \
    X(45, party_join, void, (const svc_party_id_t*), nop) \
    X(46, party_join_by_id, void, (const char* id), nop) \
    X(47, party_join_pending, void, (), nop) \
    X(48, party_leave_lobby, void, (), nop) \
    X(49, party_join_game_session, void, (), nop) \
    X(50, party_leave_after_game, void, (), nop) \
    X(51, party_get_mode, int32_t, (), zero) \
    X(52, party_get_state, int32_t, (), zero) \
    X(53, party_set_settings_data, void, (const void* bytes, int32_t length), nop) \
    X(54, party_set_settings_text, void, (const char* text, int32_t length), nop) \
    X(55, party_update_settings, void, (const void* bytes, int32_t length, const char* text, int32_t text_length), nop) \
    X(56, party_is_busy, bool, (), false) \
    X(57, party_get_fail_code, int32_t, (), zero) \
    X(58, party_kick_member, void, (const char* user_id), nop) \
    X(59, party_set_member_data, void, (const void* bytes, int32_t length), nop) \
    X(60, party_member_is_set, bool, (int32_t member), false) \
    X(61, party_get_member, bool, (svc_member_t*, int32_t* number), false) \
    X(62, party_find_member, bool, (svc_member_t*, const char* user_id), false) \
    X(63, party_platform_invite, bool, (), none) \
    X(64, party_has_pending, bool, (), false) \
    X(65, leaderboard_query, void, (const void* ignored, int32_t board), nop) \
    X(66, leaderboard_get_rows, bool, (svc_leaderboard_t*, int32_t ignored, int32_t board), false) \
    X(67, session_get_player_profile, bool, (svc_profile_t*, int32_t place), false) \
    X(68, session_get_opponent_profile, bool, (svc_profile_t*), false) \
    X(69, match_frame_hook, void, (), nop) \
    X(70, hub_is_busy, bool, (), true) \
    X(71, hub_leave_hook, void, (), nop) \
    X(72, lobby_list_request, void, (const svc_lobby_filter_t*), nop) \
    X(73, lobby_list_entry, bool, (svc_lobby_entry_t*, int32_t* number), false) \
    X(74, lobby_create, void, (int32_t kind, int32_t capacity, uint8_t setting, const svc_lobby_rules_t*), nop) \
    X(75, lobby_join, void, (const svc_lobby_entry_t*), nop) \
    X(76, lobby_join_alt, void, (const char* code), nop) \
    X(77, lobby_leave, void, (), nop) \
    X(78, lobby_start_match, void, (), nop) \
    X(79, lobby_leave_after_match, void, (), nop) \
    X(80, lobby_is_match_ready, bool, (), false) \
    X(81, lobby_get_flags, void, (uint8_t* flags3), nop) \
    X(82, lobby_get_state, int32_t, (), zero) \
    X(83, lobby_get_kind, int32_t, (), zero) \
    X(84, lobby_get_code, const char*, (), empty_text) \
    X(85, lobby_get_capacity, int32_t, (uint16_t* capacity), nop) \
    X(86, lobby_get_setting, bool, (), false) \
    X(87, lobby_get_member, bool, (svc_lobby_member_t*, int32_t index), false) \
    X(88, lobby_get_self, bool, (svc_lobby_member_t*), false) \
    X(89, lobby_get_self_status, int32_t, (), zero) \
    X(90, lobby_notify, void, (int32_t code), nop) \
    X(91, lobby_get_self_outcome, int32_t, (), zero) \
    X(92, lobby_report_outcome, void, (int32_t outcome), nop) \
    X(93, lobby_get_member_count_code, int32_t, (), zero) \
    X(94, lobby_get_countdown, int32_t, (), false) \
    X(95, lobby_get_round, int32_t, (), false) \
    X(96, netplay_is_spectating, bool, (), false) \
    X(97, netplay_set_mode, void, (int32_t mode), nop) \
    X(98, netplay_peers_connected, bool, (), false) \
    X(99, netplay_peer_pending, bool, (), false) \
    X(100, netplay_peer_connecting, bool, (), false) \
    X(101, netplay_quit, void, (), nop) \
    X(102, netplay_forfeit, bool, (), false) \
    X(103, netplay_finish, void, (int32_t local_score, int32_t other_score, int32_t place), nop) \
    X(104, netplay_forfeit_alt, bool, (), false) \
    X(105, netplay_report_result, void, (int32_t local_score, int32_t other_score, int32_t place), nop) \
    X(106, netplay_leave_session, void, (), nop) \
    X(107, netplay_peer_rtt_ms, uint32_t, (int32_t place), zero) \
    X(108, netplay_peer_link_level, int32_t, (int32_t place), zero) \
    X(109, netplay_frame_advance, bool, (uint32_t* pad1, uint32_t* pad2, bool more, uint32_t first_count, uint32_t* extra), false) \
    X(110, netplay_take_remote_word, uint16_t, (), zero) \
    X(111, netplay_local_side, int32_t, (), fail) \
    X(112, netplay_is_host, bool, (), false) \
    X(113, netplay_rollback_enabled, bool, (), false) \
    X(114, netplay_begin, void, (int32_t flag), nop) \
    X(115, netplay_is_running, bool, (), false) \
    X(116, netplay_set_match_phase, void, (int32_t flag), nop) \
    X(117, netplay_send_result, void, (int32_t own_sets, int32_t other_sets), nop) \
    X(118, netplay_watch_state, int32_t, (), zero) \
    X(119, netplay_get_sync_phase, int32_t, (), zero) \
    X(120, netplay_get_selection, uint8_t*, (uint8_t* record4), nop) \
    X(121, netplay_set_selection, void, (const uint8_t* record4), nop) \
    X(122, netplay_reset_selection, void, (), nop) \
    X(123, netplay_session_event, void, (int32_t code), nop) \
    X(124, netplay_frames_ahead, int32_t, (int32_t place), zero) \
    X(125, netplay_get_option, int32_t, (), two) \
    X(126, netplay_set_option, void, (int32_t value), nop) \
    X(127, netplay_get_delay_a, int32_t, (), one) \
    X(128, netplay_set_delay_a, int32_t, (int32_t value), nop) \
    X(129, netplay_get_delay_b, int32_t, (), one) \
    X(130, netplay_set_delay_b, int32_t, (int32_t value), nop) \
    X(131, netplay_sound_play, bool, (int32_t cue, float pan, void* reuse, void** out), false) \
    X(132, netplay_sound_stop, bool, (void** instance), false) \
    X(133, netplay_sound_param, bool, (void** instance, int32_t index, float value), false) \
    X(134, netplay_sound_pitch, bool, (void** instance, float pitch), false) \
    X(135, netplay_send_cursor, void, (int32_t code, int32_t value), nop) \
    X(136, netplay_send_choice, void, (int32_t code, int32_t value), nop) \
    X(137, netplay_send_ready, void, (int32_t code), nop) \
    X(138, netplay_send_option, void, (int32_t place, int32_t value), nop) \
    X(139, netplay_send_cancel, void, (int32_t code), nop) \
    X(140, netplay_send_selection, void, (const uint8_t* record4), nop) \
    X(141, netplay_send_match_setup, void, (), nop) \
    X(142, netplay_get_pick, int32_t, (int32_t code, int32_t place), false) \
    X(143, netplay_get_pick_b, int32_t, (int32_t code, int32_t place), false) \
    X(144, netplay_get_pick_c, int32_t, (int32_t code, int32_t place), false) \
    X(145, netplay_get_pick_flag, int32_t, (int32_t code), false) \
    X(146, netplay_clear_picks, void, (int32_t code), nop) \
    X(147, netplay_get_pick_word, int32_t, (int32_t place), zero) \
    X(148, netplay_get_remote, int32_t, (int32_t place, int32_t index), nop) \
    X(149, stats_add, void, (int32_t counter, int32_t group, int32_t character), nop) \
    X(150, stats_get, bool, (svc_stats_t*, int32_t group, int32_t character), false) \
    X(151, stats_count_match, void, (), nop) \
    X(152, stats_count_result, void, (int32_t local_score, int32_t other_score, int32_t reason), nop)

enum { SVC_SLOT_COUNT = 153, SVC_FIRST_ENTRY = 6 };

#define SVC_MEMBER(slot, name, result, args, stub) result(*name) args;

// 153 pointer-sized cells; a member's cell number is its slot number.
struct svc_table_t {
    const screen_desc_t* back_screen[3];  // 0..2: where to go back to, by game mode 0, 1, 2
    const char* score_format;             // 3: "%6d / %4d"
    const char* sample_name[2];           // 4, 5: placeholder player names
    SVC_SLOTS(SVC_MEMBER)
};
#undef SVC_MEMBER

static_assert(sizeof(svc_table_t) == SVC_SLOT_COUNT * sizeof(void*));

extern svc_table_t svc_table;

// Fills the table once at start-up (later calls do nothing); slots 69 to 71 keep their stubs.
void svc_install();
// Puts every slot back to its default stub, so that the next svc_install fills the table again
// (tests that fill slots use it to clean up).
void svc_reset_defaults();
// The slot number of a table member, for logs and tests.
#define SVC_SLOT_OF(member) (offsetof(svc_table_t, member) / sizeof(void*))
