// A lobby match between three shipped game programs on one machine, side by side on the real
// clock under Xvfb, each with its own user folder and storefront user, against the test backend:
// A creates a lobby from the hub, B and C type A's invitation code on the code page, A and B are
// paired, accept and play the match; C watches it, a few seconds behind; all three come back to the
// room, where the result shows and the loser waits at the back of the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/content_keys_interface.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "game/netplay/programs_script.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_screens.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_stats.h"
#include "netplay/svc.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using LobbyPrograms = mf2e2e::Test;
using mf2programs::lines_holding;
using mf2programs::note_read;
using mf2programs::note_write;
using mf2programs::screen_is;

enum role_t { LEADER = 0, PLAYER = 1, WATCHER = 2, ROLES = 3 };
constexpr const char* kRoleName[ROLES] = {"a", "b", "c"};
constexpr uint32_t kAccount[ROLES] = {3001, 3002, 3003};
constexpr int32_t kLobbyItem = 3;    // the hub's "lobbies"
constexpr int32_t kJoinByCode = 1;   // the lobby browser's "join by code"
constexpr int32_t kStatusCalled = 3;
constexpr uint32_t kFrameMark = 300;  // the versus frames whose time each program prints
constexpr uint32_t kThrow[2] = {SYS_PAD_UP | SYS_PAD_A, SYS_PAD_DOWN | SYS_PAD_A};  // by place

// What one program's script keeps between frames (each program is a fork of its own).
struct script_state_t {
    role_t role = LEADER;
    std::string notes;
    mf2programs::screen_clock_t clock;
    mf2programs::pulse_t pulse;
    int32_t rounds = 1;       // the lobby matches to play (each a pair called, accepted and played)
    int32_t versus_count = 0;  // the match screens this program has been through
    bool versus_seen = false, in_versus = false, done = false;
    uint32_t next_mark = kFrameMark;
    int32_t end_frame = 0;
    uint32_t done_at = 0;
    uint64_t other_done_ms = 0;
    // The lost-turn run: the calls are left to run out until one has, with all three in the room;
    // the later ones are accepted in their last second or two.
    bool late_ready = false;
    int32_t phase_seen = -1;
    std::string pair_shown = "-", missed_shown = "-", texts_shown;
    uint32_t missed_since = 0;  // the tick the room first marked a missed turn (0 none)
    uint32_t watch_since = 0;   // the tick the watch confirmation opened
    bool missed_captured = false, watch_captured = false;
    bool watch_popup_logged = false;
};
script_state_t s;

bool is(const screen_desc_t* screen) { return screen_is(screen); }
template <typename T> T* data() { return static_cast<T*>(game->screen->data); }
int32_t cursor() { return ui_layer()->cursor_item[0]; }
using mf2programs::local_place;

// A press that moves the cursor toward row `want`, or `then` once it is there.
uint32_t toward(int32_t want, uint32_t then) {
    if (cursor() < want) return SYS_PAD_DOWN;
    if (cursor() > want) return SYS_PAD_UP;
    return then;
}

// The code page: each digit row to the code's digit, then the join.
uint32_t type_code(const olmenu_lobby_browser_t* d, const std::string& code) {
    for (int32_t i = 0; i < OLMENU_LOBBY_CODE_DIGITS; ++i) {
        if (d->code[i] == code[size_t(i)]) continue;
        return toward(i, code[size_t(i)] > d->code[i] ? SYS_PAD_RIGHT : SYS_PAD_LEFT);
    }
    return SYS_PAD_A;
}

// The create form: time, points and sets to their first choices (15, 12, 1), then the creation.
uint32_t fill_form(const olmenu_lobby_browser_t* d) {
    for (int32_t row = 0; row < 3; ++row)
        if (d->form[row] != 0) return toward(row, SYS_PAD_LEFT);
    return SYS_PAD_A;
}

uint32_t browser_press() {
    const auto* d = data<olmenu_lobby_browser_t>();
    if (d->request != 0) return 0;
    switch (d->page_shown) {
    case 0:
        // The joiners go in one after the other, B once A's code is out, C once B is in.
        if (s.role == PLAYER && !note_read(s.notes, "code")) return 0;
        if (s.role == WATCHER && !note_read(s.notes, "b-in-room")) return 0;
        return toward(s.role == LEADER ? 0 : kJoinByCode, SYS_PAD_A);
    case 1: return s.role == LEADER ? fill_form(d) : SYS_PAD_B;
    case 2: {
        std::string code;
        if (!note_read(s.notes, "code", &code) || code.size() != OLMENU_LOBBY_CODE_DIGITS) return 0;
        return type_code(d, code);
    }
    default: return SYS_PAD_B;
    }
}

uint32_t room_press() {
    const auto* d = data<olmenu_lobby_room_t>();
    if (s.role == LEADER && d->code[0] && !note_read(s.notes, "code")) note_write(s.notes, "code", d->code);
    if (s.role == PLAYER && !note_read(s.notes, "b-in-room")) note_write(s.notes, "b-in-room", "1");
    if (s.role == WATCHER && !note_read(s.notes, "c-in-room")) note_write(s.notes, "c-in-room", "1");
    // A message (not the ready confirmation, which counts down to the watch by itself) is closed.
    if (d->confirm == 3 && d->popup.active) return SYS_PAD_A;
    // Called up for one of the rounds: accepted. After the last the next pair is left to time out.
    if (s.versus_count >= s.rounds || svc_table.lobby_get_self_status() != kStatusCalled) return 0;
    if (!s.late_ready) return SYS_PAD_A;
    if (!note_read(s.notes, "turn-lost") || svc_table.lobby_get_countdown() > 1) return 0;
    std::printf("ready at %d\n", int(svc_table.lobby_get_countdown()));
    return SYS_PAD_A;
}

uint32_t choose() {
    if (!game || !game->screen || s.clock.ticks() < 30) return 0;
    if (is(&menu_main_screen)) return s.clock.ticks() >= 40 && !s.versus_seen ? uint32_t(SYS_PAD_A) : 0u;
    if (is(&olmenu_hub_screen)) return s.versus_seen ? 0 : toward(kLobbyItem, SYS_PAD_A);
    if (is(&olmenu_lobby_browser_screen)) return s.versus_seen ? 0 : browser_press();
    if (is(&olmenu_lobby_room_screen)) return room_press();
    if (is(&menu_char_select_screen))
        return !data<menu_char_select_t>()->has_picked[local_place()] && s.clock.ticks() >= 60 ? uint32_t(SYS_PAD_A) : 0u;
    if (is(&menu_court_select_screen))
        return data<menu_court_select_t>()->choice < 0 && s.clock.ticks() >= 60 ? uint32_t(SYS_PAD_A) : 0u;
    // Both players throw whenever they can until the match has its result, place 0 up the court
    // and place 1 down it, so that the watcher follows both places' inputs (and one side wins).
    if (is(&match_versus_screen) && s.role != WATCHER && match_current && match_current->result == 0)
        return kThrow[local_place()];
    return 0;
}

uint32_t pad(int pad, uint32_t tick) { return pad == 0 ? s.pulse.step(tick, choose) : 0; }

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
}

// What the parent reads of the lobby: each queue position's member, by user id, with its counters.
std::string queue_text() {
    std::string text;
    uint16_t sizes = 0;
    svc_table.lobby_get_capacity(&sizes);
    const int32_t members = sizes >> 8;
    for (int32_t i = 0; i < members; ++i) {
        svc_lobby_member_t m = {};
        if (!svc_table.lobby_get_member(&m, i)) return "";
        svc_member_t party = {};
        int32_t number = int32_t(m.party_index);
        if (!svc_table.party_get_member(&party, &number) || !party.user_id) return "";
        char entry[200];
        std::snprintf(entry, sizeof entry, "%s%s:%d/%d/%d/%d", i ? " " : "", party.user_id, int(m.played), int(m.wins),
                      int(m.losses), int(m.ties));
        text += entry;
    }
    return text;
}

std::string self_id() {
    svc_lobby_member_t self = {};
    if (!svc_table.lobby_get_self(&self)) return "";
    svc_member_t party = {};
    int32_t number = int32_t(self.party_index);
    return svc_table.party_get_member(&party, &number) && party.user_id ? party.user_id : "";
}

// Back in the room after the last round, once every member's counters show that many matches
// between two of them: the script prints what it sees and waits for the others before it quits.
bool match_shown(const std::string& queue) {
    int32_t played = 0, wins = 0, losses = 0, ties = 0, members = 0;
    for (size_t at = 0; (at = queue.find(':', at)) != std::string::npos; ++at) {
        int p = 0, w = 0, l = 0, t = 0;
        if (std::sscanf(queue.c_str() + at + 1, "%d/%d/%d/%d", &p, &w, &l, &t) != 4) return false;
        played += p, wins += w, losses += l, ties += t, ++members;
    }
    return members == 3 && played == 2 * s.rounds && wins + losses + ties == 2 * s.rounds;
}

// The room's rows: the user ids of the called pair (status 3 or 4) and of those marked as having
// missed their turn, each list sorted, "-" when empty (a member leaving, whose party record is gone,
// is left out).
std::string ids_where(bool (*pick)(const olmenu_lobby_member_row_t&)) {
    const auto* d = data<olmenu_lobby_room_t>();
    std::vector<std::string> ids;
    for (int32_t r = 0; r < d->members; ++r)
        if (d->rows[r].user_id[0] && pick(d->rows[r])) ids.push_back(d->rows[r].user_id);
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ",") + id;
    return text.empty() ? "-" : text;
}

// What the room shows of the pairing, printed when it changes (with the time): the called pair,
// the members marked as having missed their turn, and the watch confirmation's question.
void observe_room() {
    const auto* d = data<olmenu_lobby_room_t>();
    const std::string pair = ids_where([](const olmenu_lobby_member_row_t& row) {
        return row.status_shown == kStatusCalled || row.status_shown == kStatusCalled + 1;
    });
    if (pair != s.pair_shown) std::printf("pair %s at %llu\n", pair.c_str(), static_cast<unsigned long long>(now_ms()));
    s.pair_shown = pair;
    const std::string missed = ids_where([](const olmenu_lobby_member_row_t& row) {
        return row.missed && row.status_shown != kStatusCalled && row.status_shown != kStatusCalled + 1 && row.status &&
               row.status->text && std::strcmp(row.status->text, loc_get(TXT_OL_STATUS_MISSED)) == 0;
    });
    if (missed != s.missed_shown) std::printf("missed %s\n", missed.c_str());
    if (missed != "-" && s.missed_shown == "-") s.missed_since = game_tick_count();
    if (missed == "-") s.missed_since = 0;
    s.missed_shown = missed;
    const int32_t phase = svc_table.lobby_get_member_count_code();
    if (s.phase_seen == 1 && phase == 0 && missed != "-" && note_read(s.notes, "c-in-room") &&
        !note_read(s.notes, "turn-lost"))
        note_write(s.notes, "turn-lost", missed);
    s.phase_seen = phase;
    if (d->ready_state == 1 && !s.watch_popup_logged) {
        s.watch_popup_logged = true;
        s.watch_since = game_tick_count();
        bool asks = false, waits = false;
        for (const sprite_t& sp : d->ready_popup.pool) {
            if (sp.kind != SPR_KIND_TEXT || !sp.text) continue;
            asks = asks || std::strcmp(sp.text, loc_get(TXT_OL_WATCH_QUESTION)) == 0;
            waits = waits || std::strcmp(sp.text, loc_get(TXT_UI_WAITING)) == 0;
        }
        std::printf("watch popup asks %d waits %d\n", int(asks), int(waits));
    }
    // Back from the match: each phase line (but the countdown's seconds) and member status text
    // the room shows, once.
    if (!s.versus_seen) return;
    std::vector<std::string> texts;
    if (phase != 1 && d->phase && d->phase->text) texts.push_back(std::string("phase ") + d->phase->text);
    for (int32_t row = 0; row < d->members; ++row)
        if (d->rows[row].status && d->rows[row].status->text && !(d->rows[row].status->flags & SPR_HIDDEN))
            texts.push_back(std::string("status ") + d->rows[row].status->text);
    for (const std::string& text : texts) {
        if (s.texts_shown.find("\n" + text + "\n") != std::string::npos) continue;
        s.texts_shown += "\n" + text + "\n";
        std::printf("room after the match %s\n", text.c_str());
    }
}

bool observe() {
    s.clock.ticks();
    if (is(&olmenu_lobby_room_screen)) observe_room();
    const netplay_frames_t& f = netplay_ctx()->frames;
    if (!is(&match_versus_screen)) s.in_versus = false;
    if (is(&match_versus_screen)) {
        if (!s.in_versus) {
            std::printf("versus place %d spectating %d\n", int(match_setup_online_get()->online.local_place),
                        int(match_setup_online_get()->online.spectating));
            s.in_versus = true;
            ++s.versus_count;
        }
        s.versus_seen = true;
        if (f.running && f.current_frame >= s.next_mark) {
            std::printf("frame %u at %llu\n", s.next_mark, static_cast<unsigned long long>(now_ms()));
            s.next_mark += kFrameMark;
        }
        const int32_t place = match_setup_online_get()->online.local_place;
        if ((place == 0 || place == 1) && f.result[place] != 0 && f.result[place] != s.end_frame) {
            s.end_frame = f.result[place];
            std::printf("end frame %d\n", int(s.end_frame));
            if (match_current)
                std::printf("points %d-%d sets %d-%d\n", int(match_current->points[0]), int(match_current->points[1]),
                            int(match_current->sets[0]), int(match_current->sets[1]));
        }
    }
    // Out of online play after the match: nothing more to see.
    if (s.versus_seen && (is(&menu_main_screen) || is(&olmenu_error_screen))) return true;
    if (!s.done && s.versus_seen && is(&olmenu_lobby_room_screen)) {
        // Once the pair's phase is over: the leader has moved the loser (both after a draw) back.
        const std::string queue = queue_text();
        const int32_t phase = svc_table.lobby_get_member_count_code();
        if (match_shown(queue) && (phase == 0 || phase == 1)) {
            s.done = true;
            s.done_at = game_tick_count();
            std::printf("self %s\nqueue %s\n", self_id().c_str(), queue.c_str());
            note_write(s.notes, std::string("done-") + kRoleName[s.role], "1");
        }
    }
    if (!s.done) {
        // Another program saw the end long ago: this one will not any more.
        if (!s.other_done_ms)
            for (const char* name : kRoleName)
                if (name != kRoleName[s.role] && note_read(s.notes, std::string("done-") + name)) s.other_done_ms = now_ms();
        return s.other_done_ms && now_ms() - s.other_done_ms > 40000;
    }
    // Every program stays until all three have seen the room (at most 20 s more).
    bool all = true;
    for (const char* name : kRoleName) all = all && note_read(s.notes, std::string("done-") + name);
    return all || game_tick_count() - s.done_at > 1200;
}

// The frames the layout check reads: the room with a missed turn marked (a second on, no popup
// over it) and the watch confirmation (half a second after it opened).
bool capture_missed() {
    if (s.missed_captured || !is(&olmenu_lobby_room_screen) || !s.missed_since || ui_layer()->child ||
        game_tick_count() < s.missed_since + 60)
        return false;
    s.missed_captured = true;
    std::printf("layout missed %s\n", mf2e2e::layout_boxes().c_str());
    return true;
}

bool capture_watch() {
    if (s.watch_captured || !is(&olmenu_lobby_room_screen) || data<olmenu_lobby_room_t>()->ready_state != 1 ||
        !s.watch_since || game_tick_count() < s.watch_since + 30)
        return false;
    s.watch_captured = true;
    std::printf("layout watch %s\n", mf2e2e::layout_boxes().c_str());
    return true;
}

void script(mf2e2e::Run& run, role_t role, const std::string& http, const std::string& shared, const std::string& notes,
            int32_t rounds = 1, bool late_ready = false) {
    if (late_ready) run.capture_when("missed", capture_missed).capture_when("watch", capture_watch);
    mf2programs::online_program(run, kAccount[role], http, shared)
        .start_at(&menu_main_screen, [role, notes, rounds, late_ready] {
            game_mode_set(GAME_MODE_FRONT_END);
            s.role = role;
            s.rounds = rounds;
            s.notes = notes;
            s.late_ready = late_ready;
        })
        .pad_fn(pad)
        .until(observe, 60)
        // The online match sets the tick count to its shared start value (up to 65535).
        .ticks(65536 + 60 * 60 * 6);
}

std::map<uint32_t, uint64_t> marks_of(const std::string& out) {
    std::map<uint32_t, uint64_t> marks;
    for (const std::string& line : lines_holding(out, "frame ")) {
        unsigned frame = 0;
        unsigned long long ms = 0;
        if (std::sscanf(line.c_str(), "frame %u at %llu", &frame, &ms) == 2) marks[frame] = ms;
    }
    return marks;
}

std::string value_after(const std::string& out, const std::string& key) {
    const std::vector<std::string> found = lines_holding(out, key);
    return found.empty() ? "" : found.back().substr(key.size());
}

// Stats.bin's records of one group, summed over the characters (all zero when there is no file).
save_stats_record_t stats_group(const std::string& path, int32_t group) {
    save_stats_record_t sum = {};
    const std::string bytes = mf2test::read_file(path);
    if (bytes.size() < STATS_HEADER_BYTES) return sum;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const uint32_t entries = u32(8), groups = u32(12);
    EXPECT_EQ(bytes.compare(0, 4, "ZOZO"), 0) << path;
    if (uint32_t(group) >= groups) return sum;
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = STATS_HEADER_BYTES + (size_t(group) * entries + e) * STATS_RECORD_BYTES;
        if (at + STATS_RECORD_BYTES > bytes.size()) break;
        const save_stats_record_t r = {u32(at), u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16)};
        if (save_stats_check(r) != r.check) continue;  // read as zero, as the game reads it
        sum.played += r.played, sum.wins += r.wins, sum.draws += r.draws, sum.losses += r.losses;
    }
    return sum;
}

TEST_F(LobbyPrograms, SlowThreeProgramsPlayAndWatchALobbyMatch) {
    const auto started = std::chrono::steady_clock::now();
    mf2test::TempDir shared, notes;
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared.path()});
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run runs[ROLES];
    for (int32_t role = 0; role < ROLES; ++role)
        script(runs[role], role_t(role), backend.httpEndpoint(), shared.path(), notes.path());
    for (mf2e2e::Run& run : runs) run.start(480000);
    mf2e2e::Result r[ROLES];
    for (int32_t role = 0; role < ROLES; ++role) r[role] = runs[role].wait();
    std::printf("wall time %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    for (int32_t role = 0; role < ROLES; ++role) {
        std::string shown;
        for (const mf2e2e::screen_start_t& start : r[role].starts) shown += " " + start.name + "@" + std::to_string(start.tick);
        EXPECT_FALSE(r[role].process.timed_out) << kRoleName[role] << " screens:" << shown << "\nlog:\n" << r[role].log;
        EXPECT_EQ(r[role].process.exit_code, 0) << kRoleName[role] << ": " << r[role].process.err;
        EXPECT_NE(value_after(r[role].process.out, "queue "), "")
            << kRoleName[role] << " never saw the match in the room; screens:" << shown << "\nlog:\n" << r[role].log;
    }
    // The backend's events stay beside the captured frames for a look after a failure.
    {
        std::ofstream events(mf2e2e::frames_dir() + "/lobby_backend_events.txt", std::ios::trunc);
        for (const std::string& line : backend.takeLines()) events << line << "\n";
        for (int32_t role = 0; role < ROLES; ++role) {
            std::ofstream(mf2e2e::frames_dir() + "/lobby_" + kRoleName[role] + ".out", std::ios::trunc) << r[role].process.out;
            std::ofstream(mf2e2e::frames_dir() + "/lobby_" + kRoleName[role] + ".log", std::ios::trunc) << r[role].log;
        }
    }
    std::string code;
    ASSERT_TRUE(note_read(notes.path(), "code", &code));
    std::printf("invitation code %s\n", code.c_str());

    // The leader ran the pairing through its four phases.
    for (const char* step : {"go_60 (0, 1)", "go_60 (1, 2)", "go_60 (2, 3)", "go_60 (3, 4)"})
        EXPECT_NE(r[LEADER].log.find(step), std::string::npos) << step;

    // A and B played, C watched.
    EXPECT_EQ(value_after(r[WATCHER].process.out, "versus place "), "-1 spectating 1");
    const std::string places = value_after(r[LEADER].process.out, "versus place ") + value_after(r[PLAYER].process.out, "versus place ");
    EXPECT_TRUE(places == "0 spectating 01 spectating 0" || places == "1 spectating 00 spectating 0") << places;

    // No mismatch; each player matched the other's hashes over the match, up to one end frame,
    // which both hashed alike.
    const mf2programs::hash_log_t ha = mf2programs::hash_log(r[LEADER].log), hb = mf2programs::hash_log(r[PLAYER].log);
    const int32_t end_a = std::atoi(value_after(r[LEADER].process.out, "end frame ").c_str());
    const int32_t end_b = std::atoi(value_after(r[PLAYER].process.out, "end frame ").c_str());
    std::printf("hashes: A %u sent %u matched, B %u sent %u matched; end frames %d %d\n", ha.sent, ha.matched, hb.sent,
                hb.matched, int(end_a), int(end_b));
    ASSERT_TRUE(ha.found && hb.found) << "a player logged no hash summary";
    EXPECT_EQ(ha.mismatches + hb.mismatches, 0u);
    EXPECT_GT(end_a, 0);
    EXPECT_EQ(end_a, end_b);
    for (const mf2programs::hash_log_t* h : {&ha, &hb})
        EXPECT_GE(h->matched + 1, uint32_t(end_a) * 99 / 100) << "the matched frames cover the match";
    ASSERT_TRUE(ha.end_hashed && int32_t(ha.end_frame) == end_a) << "A hashed its end frame";
    if (hb.end_hashed && hb.end_frame == ha.end_frame) {
        EXPECT_EQ(hb.end_hash, ha.end_hash);
    }

    // The watcher ended at the players' end frame with their hash there, about five seconds behind.
    unsigned watch_end = 0, watch_hash = 0;
    const std::vector<std::string> watched = lines_holding(r[WATCHER].log, "netplay watch end ");
    ASSERT_EQ(watched.size(), 1u) << r[WATCHER].log;
    ASSERT_EQ(std::sscanf(watched[0].c_str(), "netplay watch end %u %x", &watch_end, &watch_hash), 2);
    EXPECT_EQ(int32_t(watch_end), end_a);
    EXPECT_EQ(watch_hash, ha.end_hash);
    const std::map<uint32_t, uint64_t> live = marks_of(r[LEADER].process.out), behind = marks_of(r[WATCHER].process.out);
    std::vector<double> lags;
    for (const auto& [frame, ms] : behind)
        if (live.count(frame)) lags.push_back((double(ms) - double(live.at(frame))) / 1000.0);
    ASSERT_FALSE(lags.empty());
    std::sort(lags.begin(), lags.end());
    std::printf("watcher behind the leader: %zu marks, %.2f s to %.2f s, median %.2f s\n", lags.size(), lags.front(),
                lags.back(), lags[lags.size() / 2]);
    EXPECT_GT(lags[lags.size() / 2], 4.0);
    EXPECT_LT(lags[lags.size() / 2], 7.5);

    // Every member's room shows the same queue.
    const std::string queue = value_after(r[LEADER].process.out, "queue ");
    for (int32_t role = 0; role < ROLES; ++role) EXPECT_EQ(value_after(r[role].process.out, "queue "), queue) << kRoleName[role];
    const std::string ids[ROLES] = {value_after(r[LEADER].process.out, "self "), value_after(r[PLAYER].process.out, "self "),
                                    value_after(r[WATCHER].process.out, "self ")};
    // The match's result as the room counts it: a winner stays at the front and the loser goes to
    // the back; after a draw both players go back, behind the watcher.
    const bool a_won = queue.find(ids[LEADER] + ":1/1/0/0") != std::string::npos;
    const bool b_won = queue.find(ids[PLAYER] + ":1/1/0/0") != std::string::npos;
    std::printf("result: %s\n", a_won ? "A won" : b_won ? "B won" : "a draw");
    if (a_won || b_won) {
        const std::string winner = a_won ? ids[LEADER] : ids[PLAYER], loser = a_won ? ids[PLAYER] : ids[LEADER];
        EXPECT_EQ(queue, winner + ":1/1/0/0 " + ids[WATCHER] + ":0/0/0/0 " + loser + ":1/0/1/0");
    } else {
        // A (queue position 0) and B (position 1) go back, position 1 first: B ahead of A.
        EXPECT_EQ(queue, ids[WATCHER] + ":0/0/0/0 " + ids[PLAYER] + ":1/0/0/1 " + ids[LEADER] + ":1/0/0/1");
    }

    // Stats.bin: the lobby match (group 3) on the two players, mirrored; nothing on the watcher.
    const save_stats_record_t sa = stats_group(runs[LEADER].user_file("Stats.bin"), 3),
                              sb = stats_group(runs[PLAYER].user_file("Stats.bin"), 3);
    EXPECT_EQ(sa.played, 1u);
    EXPECT_EQ(sb.played, 1u);
    EXPECT_EQ(sa.wins, a_won ? 1u : 0u);
    EXPECT_EQ(sb.wins, b_won ? 1u : 0u);
    EXPECT_EQ(sa.losses, sb.wins);
    EXPECT_EQ(sb.losses, sa.wins);
    EXPECT_EQ(sa.draws, a_won || b_won ? 0u : 1u);
    EXPECT_EQ(sb.draws, sa.draws);
    for (int32_t group = 0; group < STATS_GROUPS; ++group) {
        const save_stats_record_t w = stats_group(runs[WATCHER].user_file("Stats.bin"), group);
        EXPECT_EQ(w.played + w.wins + w.draws + w.losses, 0u) << "watcher group " << group;
        if (group == 3) continue;
        for (int32_t role : {LEADER, PLAYER}) {
            const save_stats_record_t p = stats_group(runs[role].user_file("Stats.bin"), group);
            EXPECT_EQ(p.played, 0u) << kRoleName[role] << " group " << group;
        }
    }
}

// Two rounds in one lobby: after the first pair's match the room calls the next pair (the winner
// and the member who watched, or both players again after a draw... whoever the queue puts first),
// who accept and play; all three come back to the room with two matches counted.
TEST_F(LobbyPrograms, SlowThreeProgramsPlayTwoLobbyRounds) {
    const auto started = std::chrono::steady_clock::now();
    mf2test::TempDir shared, notes;
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared.path()});
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run runs[ROLES];
    for (int32_t role = 0; role < ROLES; ++role)
        script(runs[role], role_t(role), backend.httpEndpoint(), shared.path(), notes.path(), 2);
    for (mf2e2e::Run& run : runs) run.start(600000);
    mf2e2e::Result r[ROLES];
    for (int32_t role = 0; role < ROLES; ++role) r[role] = runs[role].wait();
    std::printf("wall time %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    {
        std::ofstream events(mf2e2e::frames_dir() + "/lobby2_backend_events.txt", std::ios::trunc);
        for (const std::string& line : backend.takeLines()) events << line << "\n";
        for (int32_t role = 0; role < ROLES; ++role) {
            std::ofstream(mf2e2e::frames_dir() + "/lobby2_" + kRoleName[role] + ".out", std::ios::trunc) << r[role].process.out;
            std::ofstream(mf2e2e::frames_dir() + "/lobby2_" + kRoleName[role] + ".log", std::ios::trunc) << r[role].log;
        }
    }
    int32_t played_rounds = 0;
    for (int32_t role = 0; role < ROLES; ++role) {
        std::string shown;
        for (const mf2e2e::screen_start_t& start : r[role].starts) shown += " " + start.name + "@" + std::to_string(start.tick);
        EXPECT_FALSE(r[role].process.timed_out) << kRoleName[role] << " screens:" << shown;
        EXPECT_EQ(r[role].process.exit_code, 0) << kRoleName[role] << ": " << r[role].process.err;
        EXPECT_NE(value_after(r[role].process.out, "queue "), "")
            << kRoleName[role] << " never saw both rounds in the room; screens:" << shown;
        // Each program went through a match screen each round, as a player or as the watcher.
        EXPECT_EQ(lines_holding(r[role].process.out, "versus place ").size(), 2u) << kRoleName[role] << " screens:" << shown;
        for (const std::string& line : lines_holding(r[role].process.out, "versus place "))
            played_rounds += line != "versus place -1 spectating 1";
    }
    EXPECT_EQ(played_rounds, 4) << "two players in each of the two rounds";
    // The leader ran the pairing to its match phase in both rounds.
    EXPECT_EQ(lines_holding(r[LEADER].log, "go_60 (3, 4)").size(), 2u);
    const std::string queue = value_after(r[LEADER].process.out, "queue ");
    for (int32_t role = 0; role < ROLES; ++role) EXPECT_EQ(value_after(r[role].process.out, "queue "), queue) << kRoleName[role];
    std::printf("queue after two rounds: %s\n", queue.c_str());
}

// The pairs each program's room showed called, in order (consecutive repeats and "no pair" left out).
std::vector<std::string> pairs_shown(const std::string& out) {
    std::vector<std::string> pairs;
    for (const std::string& line : lines_holding(out, "pair ")) {
        char ids[400] = {};
        if (std::sscanf(line.c_str(), "pair %399s at", ids) != 1 || std::string(ids) == "-") continue;
        if (pairs.empty() || pairs.back() != ids) pairs.push_back(ids);
    }
    return pairs;
}

// When each program's room first showed this pair called (ms), 0 when it did not.
uint64_t first_shown(const std::string& out, const std::string& pair) {
    for (const std::string& line : lines_holding(out, "pair " + pair + " at ")) {
        unsigned long long ms = 0;
        if (std::sscanf(line.c_str() + 5 + pair.size(), " at %llu", &ms) == 1) return ms;
    }
    return 0;
}

// A pair that lets its turn run out with all three in the room: every screen shows the same pairs
// called, in the same order, and marks the member sent to the back as having missed the turn; the
// next pair accepts in the last second of its countdown, and that late Ready starts their match,
// which the member who missed the turn is asked to watch.
TEST_F(LobbyPrograms, SlowALostTurnIsShownOnEveryScreenAndALateReadyStartsTheNextPair) {
    mf2test::TempDir shared, notes;
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared.path()});
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run runs[ROLES];
    for (int32_t role = 0; role < ROLES; ++role)
        script(runs[role], role_t(role), backend.httpEndpoint(), shared.path(), notes.path(), 1, true);
    for (mf2e2e::Run& run : runs) run.start(600000);
    mf2e2e::Result r[ROLES];
    for (int32_t role = 0; role < ROLES; ++role) r[role] = runs[role].wait();
    for (int32_t role = 0; role < ROLES; ++role) {
        std::ofstream(mf2e2e::frames_dir() + "/lobby_late_" + kRoleName[role] + ".out", std::ios::trunc) << r[role].process.out;
        std::ofstream(mf2e2e::frames_dir() + "/lobby_late_" + kRoleName[role] + ".log", std::ios::trunc) << r[role].log;
    }
    std::string ids[ROLES];
    for (int32_t role = 0; role < ROLES; ++role) {
        std::string shown;
        for (const mf2e2e::screen_start_t& start : r[role].starts) shown += " " + start.name + "@" + std::to_string(start.tick);
        EXPECT_FALSE(r[role].process.timed_out) << kRoleName[role] << " screens:" << shown;
        EXPECT_EQ(r[role].process.exit_code, 0) << kRoleName[role] << ": " << r[role].process.err;
        ids[role] = value_after(r[role].process.out, "self ");
        ASSERT_NE(ids[role], "") << kRoleName[role] << " never saw the match in the room; screens:" << shown;
        EXPECT_TRUE(mf2programs::results_once_each(r[role].log)) << kRoleName[role] << ": an end frame logged twice";
    }
    std::string lost;
    ASSERT_TRUE(note_read(notes.path(), "turn-lost", &lost));
    std::printf("turn lost by %s\n", lost.c_str());

    // The same pairs on every screen in the same order up to the pair that played; C, the last to
    // come in, may have missed the first ones.
    const std::string played = std::min(ids[PLAYER], ids[WATCHER]) + "," + std::max(ids[PLAYER], ids[WATCHER]);
    std::vector<std::string> seen[ROLES];
    for (int32_t role = 0; role < ROLES; ++role) {
        seen[role] = pairs_shown(r[role].process.out);
        const auto at = std::find(seen[role].begin(), seen[role].end(), played);
        ASSERT_NE(at, seen[role].end()) << kRoleName[role] << " never showed the pair that played, " << played;
        seen[role].erase(at + 1, seen[role].end());
    }
    for (int32_t role = 0; role < ROLES; ++role) {
        std::string list;
        for (const std::string& p : seen[role]) list += " " + p;
        std::printf("%s showed the pairs%s\n", kRoleName[role], list.c_str());
    }
    EXPECT_EQ(seen[PLAYER], seen[LEADER]);
    ASSERT_LE(seen[WATCHER].size(), seen[LEADER].size());
    EXPECT_TRUE(std::equal(seen[WATCHER].begin(), seen[WATCHER].end(),
                           seen[LEADER].end() - long(seen[WATCHER].size())))
        << "C's pairs are the last of A's";

    // After the lost turn B and C were called, and both pressed Ready with at most a second left.
    for (int32_t role : {PLAYER, WATCHER}) {
        const std::string at = value_after(r[role].process.out, "ready at ");
        ASSERT_NE(at, "") << kRoleName[role] << " never pressed Ready";
        EXPECT_LE(std::atoi(at.c_str()), 1) << kRoleName[role];
    }
    // Every screen showed that pair within a few seconds of the others.
    uint64_t earliest = UINT64_MAX, latest = 0;
    for (int32_t role = 0; role < ROLES; ++role) {
        const uint64_t ms = first_shown(r[role].process.out, played);
        ASSERT_NE(ms, 0u) << kRoleName[role];
        earliest = std::min(earliest, ms), latest = std::max(latest, ms);
    }
    EXPECT_LT(latest - earliest, 5000u) << "the called pair reached the screens far apart";
    // The late Readys counted: the pairing went on to the match once, after at least one lost turn.
    EXPECT_EQ(lines_holding(r[LEADER].log, "go_60 (1, 2)").size(), 1u);
    EXPECT_GE(lines_holding(r[LEADER].log, "go_60 (1, 0)").size(), 1u);
    EXPECT_EQ(value_after(r[PLAYER].process.out, "versus place ").substr(1), " spectating 0");
    EXPECT_EQ(value_after(r[WATCHER].process.out, "versus place ").substr(1), " spectating 0");
    EXPECT_EQ(value_after(r[LEADER].process.out, "versus place "), "-1 spectating 1");

    // A, sent to the back, was marked on every screen (its own too) while B and C were called; it
    // was asked to watch, not shown the players' wait.
    for (int32_t role = 0; role < ROLES; ++role) {
        const std::vector<std::string> marks = lines_holding(r[role].process.out, "missed ");
        EXPECT_NE(std::find(marks.begin(), marks.end(), "missed " + ids[LEADER]), marks.end()) << kRoleName[role];
    }
    EXPECT_EQ(value_after(r[LEADER].process.out, "watch popup "), "asks 1 waits 0");
    // Both read as a player needs them on A's screen.
    for (const char* name : {"missed", "watch"}) {
        const std::vector<std::string> boxes = mf2e2e::lines_with(r[LEADER].process.out, std::string("layout ") + name + " ");
        ASSERT_EQ(boxes.size(), 1u) << name;
        mf2e2e::expect_readable(r[LEADER].frame(name), boxes[0], name);
    }
    // Back from watching, A's room shows nothing that the players' rooms, back before it, did not.
    std::vector<std::string> players_saw;
    for (int32_t role : {PLAYER, WATCHER})
        for (const std::string& line : lines_holding(r[role].process.out, "room after the match ")) players_saw.push_back(line);
    for (const std::string& line : lines_holding(r[LEADER].process.out, "room after the match "))
        EXPECT_NE(std::find(players_saw.begin(), players_saw.end(), line), players_saw.end()) << line;
}

}  // namespace
