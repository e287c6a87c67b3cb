/*
 * Supplies the functions behind the service table's net-play and statistics slots and installs
 * them. The getters and setters work directly on the shared net-play context, so a change is
 * visible to the modules at once. The senders pack small values into messages, some sent straight
 * away and some scheduled on the net-play clock. The statistics functions count a match when it is
 * played and again by its result, under a group chosen from the match kind.
 */
#include "netplay/netplay_slots.h"

#include <algorithm>
#include <cstring>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_end.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/netplay_sound.h"
#include "netplay/netplay_stats.h"
#include "netplay/svc.h"

namespace {

netplay_ctx_t* ctx() { return netplay_ctx(); }
bool online_mode() { return game_mode_get() == GAME_MODE_ONLINE; }
// Null for a code outside the table; each caller turns that into its own default.
netplay_pick_t* entry(int32_t code) {
    return code >= 0 && code < NETPLAY_PICK_ENTRIES ? &ctx()->selection.entry[code] : nullptr;
}
bool place_ok(int32_t place) { return place == 0 || place == 1; }

bool is_spectating() { return ctx()->frames.mode == 1; }

// Quit: the other place hears of it before the modules forget it.
void quit() {
    // The message and the restart are skipped when no other place is there, but the party is left
    // either way.
    if (netplay_peers_connected() || netplay_peer_pending()) {
        netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_LEAVE);
        netplay_modules_restart();
    }
    svc_table.party_leave();
}

// A place without a record reads as 0, the same as a round trip of 0.
uint32_t rtt_ms(int32_t place) {
    const net_conn_t* r = netplay_place_record(place);
    return r ? uint32_t(r->rtt_last) : 0;
}
// The link's quality as the match's indicator reads it (below 2: broken), from the channel's
// unanswered pings: one is in flight after every ping of a healthy link (level 2), a second
// means an answer is overdue (level 1), three or more none has come for seconds (level 0). The
// count itself rises as the link gets worse, and would put the notice over every healthy match.
int32_t link_level(int32_t place) {
    constexpr uint32_t kHealthy = 3;
    const net_conn_t* r = netplay_place_record(place);
    // The cap keeps the subtraction from going below zero: 1 unanswered ping gives 2, and 5 give 3
    // - 3 = 0. A place without a record also reads as 0.
    return r ? int32_t(kHealthy - std::min<uint32_t>(r->unanswered, kHealthy)) : 0;
}

// Reading takes the word: a second call before a new one arrives returns 0.
uint16_t take_remote_word() {
    const uint16_t w = ctx()->selection.remote_word;
    ctx()->selection.remote_word = 0;
    return w;
}

int32_t local_side() { return netplay_local_place(); }
bool is_host() { return netplay_is_host(); }
bool is_running() { return ctx()->frames.match_phase != 0; }
void set_match_phase(int32_t flag) { ctx()->frames.match_phase = flag ? 1 : 0; }

// Gives 0 when no more ticks are flagged, 1 while a spectator is in catch-up phase 1 or 2, and 2
// otherwise.
int32_t watch_state() {
    const netplay_frames_t& f = ctx()->frames;
    if (!f.more_ticks) return 0;
    return f.mode == 1 && (f.catchup_phase == 1 || f.catchup_phase == 2) ? 1 : 2;
}
int32_t sync_phase() { return ctx()->frames.catchup_phase; }

// With a buffer the 4 bytes are copied and the buffer is returned. With null the caller gets the
// live record itself, and writes through it change the shared selection.
uint8_t* get_selection(uint8_t* out) {
    if (out) std::memcpy(out, ctx()->selection.record, 4);
    return out ? out : ctx()->selection.record;
}
void set_selection(const uint8_t* record) {
    if (record) std::memcpy(ctx()->selection.record, record, 4);
}
// Resets the last byte alone; the first three keep their values.
void reset_selection() { ctx()->selection.record[3] = 255; }

void session_event(int32_t code) {
    if (!online_mode()) return;
    match_setup_online_t& o = match_setup_get()->online;
    // The first nonzero event stays until something else clears the field, so later ones cannot
    // replace it. Code 0 does not block a later event.
    if (o.session_event != 0) return;
    // Codes outside 0 to 6 are folded into 7, so both -1 and 9 are stored as 7.
    o.session_event = code >= 0 && code <= 6 ? code : 7;
    netplay_log_value("go", 49, o.session_event);
}

// The index is not checked; the callers here pass the fixed indices 8, 9 and 13.
int32_t* word(int32_t i) { return &ctx()->inputs.option[i]; }
int32_t get_option() { return *word(13); }
void set_option(int32_t v) { *word(13) = v; }
int32_t get_delay_a() { return *word(8); }
// Keeps word 8 no larger than word 9 by raising word 9 when needed, and returns the resulting word
// 9. With 2 and 3 stored, setting 5 makes both 5.
int32_t set_delay_a(int32_t v) {
    *word(8) = v;
    *word(9) = std::max(*word(9), v);
    return *word(9);
}
int32_t get_delay_b() { return *word(9); }
// The counterpart: lowers word 8 when the new word 9 falls below it, and returns word 8. With both
// at 5, setting 1 makes both 1.
int32_t set_delay_b(int32_t v) {
    *word(9) = v;
    *word(8) = std::min(*word(8), v);
    return *word(8);
}

// Packs two bytes with `a` lowest: 2 and 5 give 0x0502. The casts to 8 bits keep a negative value
// from spilling into the higher bits, so 3 and -1 give 0xFF03.
uint64_t pair(int32_t a, int32_t b) { return uint64_t(uint8_t(a)) | uint64_t(uint8_t(b)) << 8; }

void send_cursor(int32_t code, int32_t value) { netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_PICK, {pair(code, value)}); }
void send_choice(int32_t code, int32_t value) {
    netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_PICK_FLAG, {pair(code, value)});
}
// Scheduled for one second ahead on the net-play clock instead of being sent for immediate use.
// The time travels as the bits of a float.
void send_ready(int32_t code) {
    netplay_schedule(NETPLAY_TO_OTHER_PLACES, 0, netplay_f32_bits(netplay_clock_after(1.0f)), NETPLAY_MSG_PICK_READY,
                     {uint64_t(uint8_t(code))});
}
void send_option(int32_t place, int32_t value) {
    netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_PICK_WORD, {pair(place, value)});
}
void send_cancel(int32_t code) { netplay_send(NETPLAY_TO_OTHER_PLACES, NETPLAY_MSG_PICK_DONE, {uint64_t(uint8_t(code))}); }
// A null record sends nothing. The 4 bytes go as separate values, timed one second ahead like the
// ready message.
void send_selection(const uint8_t* r) {
    if (!r) return;
    netplay_schedule(NETPLAY_TO_OTHER_PLACES, 0, netplay_f32_bits(netplay_clock_after(1.0f)), NETPLAY_MSG_SELECTION,
                     {r[0], r[1], r[2], r[3]});
}
void send_match_setup() {
    // Each condition has to hold before anything is sent; the test of `game` also guards the reads
    // of its rules, court and characters below.
    if (!online_mode() || svc_table.spectate_get_state() != 3 || !match_setup_get()->online.in_match || !game) return;
    const game_rules_t& rules = game->rules;
    // These go to the other connections, not to the other places as the pick messages do.
    netplay_send(NETPLAY_TO_OTHER_CONNECTIONS, NETPLAY_MSG_MATCH_SETUP, {match_setup_get()->online.start_value});
    netplay_send(NETPLAY_TO_OTHER_CONNECTIONS, NETPLAY_MSG_MATCH_COURT,
                 {rules.time_limit, rules.points, rules.sets, uint8_t(game->court)});
    netplay_send(NETPLAY_TO_OTHER_CONNECTIONS, NETPLAY_MSG_MATCH_START,
                 {uint8_t(game->character[0]), uint8_t(game->character[1])});
}

// The screens' reads of the pick table: (exchange code, place).
int32_t get_pick(int32_t code, int32_t place) {
    const netplay_pick_t* e = entry(code);
    return e && place_ok(place) ? e->pick[place] : int32_t(NETPLAY_PICK_NONE);
}
int32_t get_pick_b(int32_t code, int32_t place) {
    const netplay_pick_t* e = entry(code);
    return e && place_ok(place) ? e->flag[place] : 0;
}
int32_t get_pick_c(int32_t code, int32_t place) {
    const netplay_pick_t* e = entry(code);
    return e && place_ok(place) ? e->done[place] : 0;
}
int32_t get_pick_flag(int32_t code) {
    const netplay_pick_t* e = entry(code);
    return e ? e->ready : 0;
}
// Empties one entry for both places. The word goes to -1 rather than 0, so 0 remains a usable
// value.
void clear_picks(int32_t code) {
    netplay_pick_t* e = entry(code);
    if (!e) return;
    for (int32_t p = 0; p < 2; ++p) {
        e->pick[p] = NETPLAY_PICK_NONE;
        e->flag[p] = e->done[p] = 0;
    }
    e->ready = 0;
    e->word = -1;
}
int32_t get_pick_word(int32_t code) {
    const netplay_pick_t* e = entry(code);
    return e ? e->word : -1;
}

void stats_add(int32_t counter, int32_t group, int32_t character) { save_stats_add(counter, group, character); }
// False is returned for a null `out` alone. A group or character out of range still succeeds, with
// all counts zero.
bool stats_get(svc_stats_t* out, int32_t group, int32_t character) {
    if (!out) return false;
    *out = {};
    if (group < 0 || group >= STATS_GROUPS || character < 0 || character >= STATS_ENTRIES) return true;
    // The fifth number is what is left of the played matches: 10 played with 4 wins, 1 draw and 3
    // losses leaves 2 that ended without a counted result.
    const save_stats_record_t& r = ctx()->stats.table[group][character];
    *out = {r.played, r.wins, r.draws, r.losses, r.played - r.wins - r.draws - r.losses};
    return true;
}

// Gives -1 when there is no game or the local place is neither 0 nor 1.
int32_t local_character() {
    const int32_t side = match_setup_get()->online.local_place;
    return game && (side == 0 || side == 1) ? game->character[side] : -1;
}

// Counts the match as played, apart from its result. Spectated matches and kinds without a group
// are left out.
void stats_count_match() {
    if (!online_mode() || match_setup_get()->online.spectating) return;
    const int32_t group = save_stats_group(match_setup_get()->online.match_kind);
    if (group >= 0) save_stats_add(STATS_PLAYED, group, local_character());
}

void stats_count_result(int32_t local, int32_t other, int32_t reason) {
    if (!online_mode()) return;
    const int32_t group = save_stats_group(match_setup_get()->online.match_kind);
    if (group < 0) return;
    int32_t counter = -1;
    // Reason 0 compares the scores, so 3 against 1 is a win and equal scores are a draw. Reason 2
    // is a win whatever the scores. Other reasons count nothing, and such a match shows up in the
    // remainder stats_get works out.
    if (reason == 0) counter = local > other ? STATS_WINS : local < other ? STATS_LOSSES : STATS_DRAWS;
    else if (reason == 2) counter = STATS_WINS;
    if (counter >= 0) save_stats_add(counter, group, local_character());
}

}  // namespace

// Overwrites the slots named here and leaves the rest of the table as it is, so callers reach
// these functions through the table once this has run.
void netplay_forwarders_install() {
    svc_table_t& t = svc_table;
    t.netplay_is_spectating = is_spectating;
    t.netplay_set_mode = netplay_set_mode;
    t.netplay_peers_connected = netplay_peers_connected;
    t.netplay_peer_pending = netplay_peer_pending;
    t.netplay_peer_connecting = netplay_peer_connecting;
    t.netplay_quit = quit;
    t.netplay_peer_rtt_ms = rtt_ms;
    t.netplay_peer_link_level = link_level;
    t.netplay_frame_advance = netplay_frame_advance;
    t.netplay_begin = netplay_begin;
    t.netplay_frames_ahead = netplay_frames_ahead;
    t.netplay_forfeit = netplay_forfeit;
    t.netplay_finish = netplay_finish;
    t.netplay_forfeit_alt = netplay_forfeit_alt;
    t.netplay_report_result = netplay_result_report;
    t.netplay_send_result = netplay_result_send;
    t.netplay_sound_play = [](int32_t cue, float value, void* reuse, void** out) { return netplay_sound_play(cue, value, reuse, out); };
    t.netplay_sound_stop = netplay_sound_stop;
    t.netplay_sound_param = netplay_sound_param;
    t.netplay_sound_pitch = netplay_sound_pitch;
    t.netplay_take_remote_word = take_remote_word;
    t.netplay_local_side = local_side;
    t.netplay_is_host = is_host;
    t.netplay_rollback_enabled = netplay_is_active;
    t.netplay_is_running = is_running;
    t.netplay_set_match_phase = set_match_phase;
    t.netplay_watch_state = watch_state;
    t.netplay_get_sync_phase = sync_phase;
    t.netplay_get_selection = get_selection;
    t.netplay_set_selection = set_selection;
    t.netplay_reset_selection = reset_selection;
    t.netplay_session_event = session_event;
    t.netplay_get_option = get_option;
    t.netplay_set_option = set_option;
    t.netplay_get_delay_a = get_delay_a;
    t.netplay_set_delay_a = set_delay_a;
    t.netplay_get_delay_b = get_delay_b;
    t.netplay_set_delay_b = set_delay_b;
    t.netplay_send_cursor = send_cursor;
    t.netplay_send_choice = send_choice;
    t.netplay_send_ready = send_ready;
    t.netplay_send_option = send_option;
    t.netplay_send_cancel = send_cancel;
    t.netplay_send_selection = send_selection;
    t.netplay_send_match_setup = send_match_setup;
    t.netplay_get_pick = get_pick;
    t.netplay_get_pick_b = get_pick_b;
    t.netplay_get_pick_c = get_pick_c;
    t.netplay_get_pick_flag = get_pick_flag;
    t.netplay_clear_picks = clear_picks;
    t.netplay_get_pick_word = get_pick_word;
    t.stats_add = stats_add;
    t.stats_get = stats_get;
    t.stats_count_match = stats_count_match;
    t.stats_count_result = stats_count_result;
}
