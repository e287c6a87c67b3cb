// Two game programs on one machine play several online matches in a row without leaving the
// online area, against the test backend, through the real frame on the real clock: each match is
// found from the hub (or is the rematch of the one before), played to its results, and ends back
// on the hub, from where the next is found at once. Each plan row says how its match is found and
// how it ends: a forfeit from the pause menu after a few seconds of play, or played out with a
// rematch vote. An evening runs on this machine over loopback, or with the backend and each program
// on a host of its own (network namespaces), their traffic through a bridge where nftables can
// drop some of it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "game/netplay/programs_script.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "match/match_end.h"
#include "match/match_phase.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/olmenu_hub.h"
#include "modes/olmenu_screens.h"
#include "netplay/netplay_ctx.h"
#include "netplay/svc.h"
#include "support/test_backend.h"
#include "support/test_hosts.h"
#include "support/test_support.h"

namespace mf2evening {

using TwoProgramsEvening = mf2e2e::Test;
using mf2programs::lines_holding;
using mf2programs::local_place;
using mf2programs::note_read;
using mf2programs::note_write;
using mf2programs::screen_is;

constexpr uint32_t kAccounts[2] = {1101, 1102};
constexpr int32_t kHubRanked = 0, kHubQuick = 1, kRematch = -1;
constexpr int32_t kPlayedOut = -1;
enum vote_t { NO_VOTE, YES, NO };
constexpr int32_t kVoteStep = 6;             // the results' rematch vote
constexpr int32_t kPromptStep = 5;           // the results once the rating plates have counted
constexpr int32_t kRankedKind = 2;
constexpr int32_t kIntroPhases = 0, kIntroPlates = 4;  // the intro's last steps: the HUD is all in
constexpr uint32_t kThrow[2] = {SYS_PAD_UP | SYS_PAD_A, SYS_PAD_DOWN | SYS_PAD_A};  // by place
constexpr uint32_t kStuckTicks = 60 * 45;    // a wait on the hub this long is a hang

// One match of the evening: the hub item that finds it (or the rematch of the match before), the
// place that forfeits it after `forfeit_after` ticks of play (or none), and each place's rematch
// answer. The forfeit is the pause menu's quit, or with `terminated` the program's SIGTERM.
struct plan_row_t {
    int32_t hub_item;
    int32_t forfeit_place;
    uint32_t forfeit_after;
    vote_t vote[2];
    bool terminated = false;
};

// ---- in the child ----

struct script_t {
    std::vector<plan_row_t> plan;
    std::string notes;
    uint32_t account = 0;
    mf2programs::screen_clock_t clock;
    mf2programs::pulse_t pulse;
    size_t match = 0;              // the plan row being played (or, once past the end, done)
    bool in_versus = false, ended_seen = false, results_read = false, hub_state_printed = false;
    uint32_t play_ticks = 0, hub_wait_since = 0;
    int32_t flow_state_shown = -1;
    const void* screen_shown = nullptr;
};
script_t s;

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
}

void mark(const char* what) { std::printf("mark %zu %s %llu\n", s.match, what, static_cast<unsigned long long>(now_ms())); }

bool is(const screen_desc_t* screen) { return screen_is(screen); }
template <typename T> T* data() { return static_cast<T*>(game->screen->data); }
int32_t cursor() { return ui_layer()->cursor_item[0]; }
const plan_row_t* row() { return s.match < s.plan.size() ? &s.plan[s.match] : nullptr; }
// The hub's flow is the first member of its screen data.
const olmenu_flow_t* hub_flow() { return data<olmenu_flow_t>(); }

uint32_t toward(int32_t want, uint32_t then) {
    if (cursor() < want) return SYS_PAD_DOWN;
    if (cursor() > want) return SYS_PAD_UP;
    return then;
}

bool match_running() { return is(&match_versus_screen) && match_current && match_current->result == 0; }

uint32_t versus_press() {
    const match_online_end_t* end = match_end_online_state();
    const int32_t place = local_place();
    if (match_running() && svc_table.netplay_rollback_enabled()) {
        const plan_row_t* r = row();
        const bool forfeits = r && r->forfeit_place == place && s.play_ticks > r->forfeit_after;
        if (!forfeits) return kThrow[place];
        if (r->terminated) {
            // The program is asked to end, as a desktop's log-out or a kill would: it ends its frame
            // loop and shuts down. The other program need not wait for it on the hub.
            mark("terminated");
            note_write(s.notes, "hub-" + std::to_string(s.account), "1");
            std::raise(SIGTERM);
            return 0;
        }
        // The pause menu (resume, quit): quit.
        if (!ui_layer()->active) return SYS_PAD_START;
        return toward(1, SYS_PAD_A);
    }
    if (end->started && end->step == kVoteStep && row() && end->answer[place] == MATCH_ANSWER_NONE) {
        if (row()->vote[place] == YES) return SYS_PAD_A;
        if (row()->vote[place] == NO) return SYS_PAD_B;  // back declines at once
    }
    return 0;
}

uint32_t choose() {
    if (!game || !game->screen || s.clock.ticks() < 30) return 0;
    if (is(&menu_main_screen)) return s.clock.ticks() >= 40 && s.match == 0 ? uint32_t(SYS_PAD_A) : 0u;
    if (is(&olmenu_hub_screen)) {
        const plan_row_t* r = row();
        if (!r || r->hub_item == kRematch || hub_flow()->state != OLMENU_FLOW_IDLE || hub_flow()->popup.active) return 0;
        const uint32_t press = s.clock.ticks() >= 60 ? toward(r->hub_item, SYS_PAD_A) : 0u;
        if (press == SYS_PAD_A) mark("pressed");
        return press;
    }
    if (is(&menu_char_select_screen))
        return !data<menu_char_select_t>()->has_picked[local_place()] && s.clock.ticks() >= 60 ? uint32_t(SYS_PAD_A) : 0u;
    if (is(&menu_court_select_screen))
        return data<menu_court_select_t>()->choice < 0 && s.clock.ticks() >= 60 ? uint32_t(SYS_PAD_A) : 0u;
    if (is(&match_versus_screen)) return versus_press();
    return 0;
}

uint32_t pad(int pad, uint32_t tick) { return pad == 0 ? s.pulse.step(tick, choose) : 0; }

// What the parent reads of each match, and when: the opponent found (the hub's flow at "Opponent
// found"), character select, the match's end, the hub again; on the hub, the layer's state.
bool observe() {
    s.clock.ticks();
    if (is(&olmenu_hub_screen)) {
        const int32_t state = hub_flow()->state;
        if (state != s.flow_state_shown) {
            s.flow_state_shown = state;
            if (state == OLMENU_FLOW_SESSION) mark("paired");
            if (state == OLMENU_FLOW_SEARCHING) mark("searching");
        }
    } else {
        s.flow_state_shown = -1;
    }
    const void* screen_now = game->screen ? reinterpret_cast<const void*>(game->screen->init) : nullptr;
    const bool screen_changed = screen_now != s.screen_shown;
    s.screen_shown = screen_now;
    if (screen_changed && is(&menu_char_select_screen)) mark("select");
    if (is(&match_versus_screen)) {
        if (!s.in_versus) {
            s.in_versus = true;
            s.ended_seen = s.results_read = false;
            s.play_ticks = 0;
            std::printf("match %zu place %d kind %d\n", s.match, int(local_place()),
                        int(match_setup_online_get()->online.match_kind));
        }
        if (match_running() && svc_table.netplay_rollback_enabled()) ++s.play_ticks;
        if (!s.ended_seen && match_current && match_current->result != 0) {
            s.ended_seen = true;
            mark("ended");
            std::printf("match %zu outcome %d sets %d %d\n", s.match, int(match_outcome(match_current)),
                        int(match_current->sets[0]), int(match_current->sets[1]));
        }
        const match_online_end_t* end = match_end_online_state();
        if (s.ended_seen && !s.results_read && end->started && end->step >= kVoteStep - 2) {
            s.results_read = true;
            std::printf("match %zu results notice %d\n", s.match, int(match_current->side_rec->notice_shown));
        }
        return false;
    }
    if (s.in_versus) {
        // The match screen went on: to character select for a rematch, else to the hub.
        s.in_versus = false;
        std::printf("match %zu rematch %d\n", s.match, int(match_setup_online_get()->online.rematch));
        ++s.match;
        s.hub_wait_since = 0;
    }
    if (!is(&olmenu_hub_screen)) return false;
    if (screen_changed && s.match > 0) mark("hub");
    if (screen_changed) s.hub_state_printed = false;
    // (A frame may run more than one tick: the first frame from the hub's tick 120 on.)
    if (!s.hub_state_printed && s.clock.ticks() >= 120 && s.match > 0 && (s.hub_state_printed = true))
        std::printf("hub %zu session open %d party state %d mode %d busy %d\n", s.match, int(svc_table.session_is_open()),
                    int(svc_table.party_get_state()), int(svc_table.party_get_mode()), int(svc_table.party_is_busy()));
    if (s.match < s.plan.size()) {
        // A wait on the hub that never ends: the run stops here, and the parent says so.
        if (s.hub_wait_since == 0) s.hub_wait_since = game_tick_count();
        if (game_tick_count() - s.hub_wait_since > kStuckTicks) {
            std::printf("stuck on the hub before match %zu in flow state %d\n", s.match, int(hub_flow()->state));
            return true;
        }
        return false;
    }
    // Past the plan: each waits on the hub until both are there (a program that quits leaves).
    if (!note_read(s.notes, "hub-" + std::to_string(s.account))) note_write(s.notes, "hub-" + std::to_string(s.account), "1");
    bool both = true;
    for (uint32_t a : kAccounts) both = both && note_read(s.notes, "hub-" + std::to_string(a));
    return both && s.clock.ticks() > 180;
}

// Before a capture's frame: what the interface layer and the match HUD show, for the layout check.
bool report_layout(const std::string& name) {
    std::printf("layout %s %s%s\n", name.c_str(), mf2e2e::layout_boxes().c_str(),
                match_current ? mf2e2e::hud_boxes(match_current->hud).c_str() : "");
    return true;
}

bool ranked_match() { return is(&match_versus_screen) && match_setup_online_get()->online.match_kind == kRankedKind; }

void script(mf2e2e::Run& run, uint32_t account, const std::vector<plan_row_t>& plan, const std::string& http,
            const std::string& shared, const std::string& notes, const std::string& name) {
    // A ranked match's HUD once its intro has brought it all in, and its results with the rating
    // plates counted.
    run.capture_when(name + "_hud", [name] {
           return ranked_match() && match_running() && !ui_layer()->active &&
                  (match_current->phase_table != kIntroPhases || match_current->phase >= kIntroPlates) &&
                  report_layout(name + "_hud");
       })
        .capture_when(name + "_results", [name] {
            const match_online_end_t* end = match_end_online_state();
            return ranked_match() && end->started && end->step == kPromptStep && report_layout(name + "_results");
        });
    mf2programs::online_program(run, account, http, shared)
        .start_at(&menu_main_screen, [account, plan, notes] {
            game_mode_set(GAME_MODE_FRONT_END);
            s.account = account;
            s.plan = plan;
            s.notes = notes;
        })
        .pad_fn(pad)
        .until(observe, 30)
        // The online match sets the tick count to its shared start value (up to 65535).
        .ticks(65536 + 60 * 60 * 20);
}

// ---- in the parent ----

// "mark <match> <what> <ms>" lines of one program: (match, what) -> ms.
std::map<std::pair<int, std::string>, uint64_t> marks_of(const std::string& out) {
    std::map<std::pair<int, std::string>, uint64_t> marks;
    for (const std::string& line : lines_holding(out, "mark ")) {
        int match = -1;
        char what[32] = {};
        unsigned long long ms = 0;
        if (std::sscanf(line.c_str(), "mark %d %31s %llu", &match, what, &ms) == 3)
            marks.emplace(std::make_pair(match, std::string(what)), uint64_t(ms));
    }
    return marks;
}

// The part of a program's log that its match `m` wrote: from that match's start line to the next's.
std::string match_log(const std::string& log, size_t m) {
    constexpr const char* kStart = "online: match ";
    size_t from = log.find(kStart);
    for (size_t i = 0; i < m && from != std::string::npos; ++i) from = log.find(kStart, from + 1);
    if (from == std::string::npos) return "";
    const size_t to = log.find(kStart, from + 1);
    return log.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

struct evening_t {
    mf2e2e::Result results[2];
    std::vector<mf2test::BackendEvent> events;
    double wall_s = 0;
    bool ran = false;  // the backend started and both programs ran
};

constexpr mf2test::host_t kGameHost[2] = {mf2test::GAME_A, mf2test::GAME_B};

// With `hosts`, the backend listens on its host's address and each program runs in its game host.
evening_t play_evening(const std::vector<plan_row_t>& plan, const std::vector<std::string>& backend_args, int run_ms,
                       const std::string& name, const mf2test::TestHosts* hosts = nullptr) {
    evening_t e;
    const auto began = std::chrono::steady_clock::now();
    mf2test::TempDir shared, notes;
    std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared.path()};
    args.insert(args.end(), backend_args.begin(), backend_args.end());
    std::optional<mf2test::TestBackend> backend;
    if (hosts) {
        std::vector<std::string> words = {mf2test::testBackendBinary(), "--listen", hosts->address(mf2test::BACKEND)};
        words.insert(words.end(), args.begin(), args.end());
        backend.emplace(hosts->ip_program(), hosts->exec_args(mf2test::BACKEND, words), "testbackend ready ", "");
    } else {
        backend.emplace(args);
    }
    EXPECT_TRUE(backend->ready()) << backend->errorOutput();
    if (!backend->ready()) return e;
    mf2e2e::Run runs[2];
    for (int i = 0; i < 2; ++i) {
        if (hosts) runs[i].netns(hosts->ns(kGameHost[i]));
        script(runs[i], kAccounts[i], plan, backend->httpEndpoint(), shared.path(), notes.path(), name + (i ? "_b" : "_a"));
        runs[i].start(run_ms);
    }
    // The backend's events are read as they come, so that none is lost over a long evening.
    std::ofstream events(mf2e2e::frames_dir() + "/" + name + "_backend.txt", std::ios::trunc);
    auto take_events = [&] {
        for (const std::string& line : backend->takeLines()) {
            events << line << "\n";
            if (const std::optional<mf2test::BackendEvent> ev = mf2test::parseBackendEvent(line)) e.events.push_back(*ev);
        }
    };
    std::future<mf2e2e::Result> waits[2] = {std::async(std::launch::async, [&] { return runs[0].wait(); }),
                                            std::async(std::launch::async, [&] { return runs[1].wait(); })};
    for (int i = 0; i < 2; ++i)
        while (waits[i].wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) take_events();
    for (int i = 0; i < 2; ++i) e.results[i] = waits[i].get();
    e.ran = true;
    take_events();
    EXPECT_FALSE(backend->overflowed());
    e.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (int i = 0; i < 2; ++i) {
        const std::string base = mf2e2e::frames_dir() + "/" + name + (i ? "_b" : "_a");
        std::ofstream(base + ".log", std::ios::trunc) << e.results[i].log;
        std::ofstream(base + ".out", std::ios::trunc) << e.results[i].process.out;
    }
    std::printf("%s: %.1f s wall\n", name.c_str(), e.wall_s);
    return e;
}

// Both programs ran the whole plan and quit cleanly; each match's times are printed.
void expect_evening(const evening_t& e, const std::vector<plan_row_t>& plan) {
    for (int i = 0; i < 2; ++i) {
        const mf2e2e::Result& r = e.results[i];
        std::string shown;
        for (const mf2e2e::screen_start_t& start : r.starts) shown += " " + start.name + "@" + std::to_string(start.tick);
        EXPECT_FALSE(r.process.timed_out) << "program " << i << " screens:" << shown;
        EXPECT_EQ(r.process.exit_code, 0) << r.process.err;
        for (const std::string& line : lines_holding(r.process.out, "stuck on the hub")) ADD_FAILURE() << "program " << i << ": " << line;
        for (const std::string& line : lines_holding(r.log, "sm_05")) ADD_FAILURE() << "program " << i << " a busy request: " << line;
        // Every match of the plan was played, each to its end.
        for (size_t m = 0; m < plan.size(); ++m) {
            EXPECT_EQ(lines_holding(r.process.out, "match " + std::to_string(m) + " place ").size(), 1u)
                << "program " << i << " match " << m << " screens:" << shown;
            EXPECT_EQ(lines_holding(r.process.out, "match " + std::to_string(m) + " outcome ").size(), 1u)
                << "program " << i << " match " << m;
        }
        // Back on the hub after the last match, out of the old session and party.
        const std::vector<std::string> hub = lines_holding(r.process.out, "hub " + std::to_string(plan.size()) + " ");
        ASSERT_EQ(hub.size(), 1u) << "program " << i << " screens:" << shown;
        EXPECT_EQ(hub[0], "hub " + std::to_string(plan.size()) + " session open 0 party state 0 mode 0 busy 0");
        const auto marks = marks_of(r.process.out);
        for (size_t m = 0; m < plan.size(); ++m) {
            auto at = [&](int match, const char* what) {
                const auto found = marks.find({match, what});
                return found == marks.end() ? 0.0 : double(found->second);
            };
            const double pressed = at(int(m), "pressed"), paired = at(int(m), "paired"), select = at(int(m), "select"),
                         ended = at(int(m), "ended"), hub_at = at(int(m) + 1, "hub");
            auto span = [](double from, double to) { return from > 0 && to > 0 ? (to - from) / 1000 : -1.0; };
            std::printf("program %d match %zu: hub press to select %.2f s (pairing to select %.2f s), match end to hub "
                        "%.2f s, %zu restores\n",
                        i, m, span(pressed, select), span(paired, select), span(ended, hub_at),
                        lines_holding(match_log(r.log, m), "netplay restore ").size());
        }
    }
    // Both played the same match each time, and each match had a session of its own.
    for (size_t m = 0; m < plan.size(); ++m) {
        const std::string key = "match " + std::to_string(m) + " outcome ";
        const std::vector<std::string> a = lines_holding(e.results[0].process.out, key),
                                       b = lines_holding(e.results[1].process.out, key);
        if (a.size() == 1 && b.size() == 1) {
            EXPECT_EQ(a[0], b[0]) << "match " << m;
        }
    }
    std::set<std::string> found;
    for (const mf2test::BackendEvent& ev : e.events)
        if (ev["event"] == "game-found") found.insert(ev.line);
    size_t from_hub = 0;
    for (const plan_row_t& r : plan) from_hub += r.hub_item != kRematch;
    EXPECT_EQ(found.size(), from_hub) << "one game found for each match found from the hub";
}

std::vector<mf2test::BackendEvent> events_named(const evening_t& e, const std::string& name) {
    std::vector<mf2test::BackendEvent> found;
    for (const mf2test::BackendEvent& ev : e.events)
        if (ev["event"] == name) found.push_back(ev);
    return found;
}

// Each match was one game on both programs: the same start, no state mismatch, the other's state
// hashes matched over the match (all but the last frames before its end, whose hashes were still
// on their way), and the frames both hashed last alike. The backend took one result for each: the
// reports of a game session name one winner, at most one report a program, and no later report
// disagrees.
void expect_one_game_each(const evening_t& e, const std::vector<plan_row_t>& plan) {
    for (size_t m = 0; m < plan.size(); ++m) {
        mf2programs::hash_log_t h[2];
        std::string start[2];
        for (int i = 0; i < 2; ++i) {
            const std::string log = match_log(e.results[i].log, m);
            const std::vector<std::string> starts = lines_holding(log, "online: match ");
            start[i] = starts.empty() ? "" : starts[0];
            h[i] = mf2programs::hash_log(log);
            EXPECT_TRUE(h[i].found) << "program " << i << " match " << m << " logged no hash summary";
            EXPECT_EQ(h[i].mismatches, 0u) << "program " << i << " match " << m;
            EXPECT_GT(h[i].matched, 0u) << "program " << i << " match " << m;
            EXPECT_GE(h[i].matched * 100, h[i].sent * 95) << "program " << i << " match " << m;
        }
        EXPECT_FALSE(start[0].empty()) << "match " << m;
        EXPECT_EQ(start[0], start[1]) << "match " << m;
        std::printf("match %zu hashes: %u sent %u matched, %u sent %u matched; last %u %08x, %u %08x\n", m, h[0].sent,
                    h[0].matched, h[1].sent, h[1].matched, h[0].last_frame, h[0].last_hash, h[1].last_frame, h[1].last_hash);
        if (h[0].end_hashed && h[1].end_hashed && h[0].end_frame == h[1].end_frame) {
            EXPECT_EQ(h[0].end_hash, h[1].end_hash) << "match " << m << " end frame " << h[0].end_frame;
        }
        if (h[0].found && h[1].found && h[0].last_frame == h[1].last_frame) {
            EXPECT_EQ(h[0].last_hash, h[1].last_hash) << "match " << m << " frame " << h[0].last_frame;
        }
    }
    std::map<std::string, std::vector<mf2test::BackendEvent>> reports;  // by game session
    for (const mf2test::BackendEvent& ev : events_named(e, "results")) reports[ev["scene"]].push_back(ev);
    EXPECT_EQ(reports.size(), plan.size()) << "a result for each match";
    for (const auto& [scene, made] : reports) {
        std::set<std::string> winners, clients;
        for (const mf2test::BackendEvent& ev : made) {
            winners.insert(ev["winner"]);
            clients.insert(ev["client"]);
        }
        EXPECT_EQ(winners.size(), 1u) << scene;
        EXPECT_EQ(clients.size(), made.size()) << scene << ": a program reported twice";
    }
    for (const mf2test::BackendEvent& ev : events_named(e, "results-conflict")) ADD_FAILURE() << ev.line;
}

// The backend paired each match afresh: one "p2p" event for each, of a game session of its own,
// whose P2P session was closed once its players had left it and before the next pairing. Each is
// of the link `kind` ("" for either): a direct link, between the two game hosts' addresses,
// carrying no peer message through the backend; or the relay, carrying them.
void expect_links(const evening_t& e, const std::vector<plan_row_t>& plan, const mf2test::TestHosts& hosts,
                  const std::string& kind) {
    const std::vector<mf2test::BackendEvent> links = events_named(e, "p2p");
    EXPECT_EQ(links.size(), plan.size()) << "one pairing for each match";
    std::vector<std::string> paired;                     // game sessions in pairing order
    std::map<std::string, size_t> paired_at, closed_at;  // game session -> index of the event
    for (size_t i = 0; i < e.events.size(); ++i) {
        const std::string name = e.events[i]["event"], scene = e.events[i]["scene"];
        if (name == "p2p" && paired_at.emplace(scene, i).second) paired.push_back(scene);
        if (name == "p2p-closed") closed_at.emplace(scene, i);
    }
    EXPECT_EQ(paired.size(), links.size()) << "a game session paired twice";
    for (size_t k = 0; k < paired.size(); ++k) {
        const auto closed = closed_at.find(paired[k]);
        ASSERT_NE(closed, closed_at.end()) << paired[k] << "'s P2P session was never closed";
        if (k + 1 < paired.size()) {
            EXPECT_LT(closed->second, paired_at[paired[k + 1]]) << paired[k] << " closed after the next pairing";
        }
    }
    const std::set<std::string> games = {hosts.address(mf2test::GAME_A), hosts.address(mf2test::GAME_B)};
    auto ip_of = [](const std::string& endpoint) { return endpoint.substr(0, endpoint.find('|')); };
    for (const mf2test::BackendEvent& link : links) {
        std::printf("pairing: %s\n", link.line.c_str());
        if (!kind.empty()) {
            EXPECT_EQ(link["kind"], kind) << link.line;
        }
        if (link["kind"] == "direct") {
            EXPECT_EQ((std::set<std::string>{ip_of(link["listener"]), ip_of(link["endpoint"])}), games) << link.line;
        }
    }
    const size_t relayed = events_named(e, "relayed").size();
    std::printf("%zu peer messages relayed by the backend\n", relayed);
    if (kind == "direct") {
        EXPECT_EQ(relayed, 0u);
    }
    if (kind == "relay") {
        EXPECT_GT(relayed, 0u);
    }
}

// On hosts of their own, the quick match's place 0 and the ranked match's place 1 quit from the
// pause menu; the peer datagrams go host to host.
TEST_F(TwoProgramsEvening, AQuickThenARankedMatchFromTheHubAcrossHosts) {
    mf2test::TestHosts hosts;
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    ASSERT_TRUE(hosts.count_udp(mf2test::GAME_A, mf2test::GAME_B)) << hosts.error();
    const std::vector<plan_row_t> plan = {
        {kHubQuick, 0, 240, {NO_VOTE, NO_VOTE}},
        {kHubRanked, 1, 240, {NO_VOTE, NO_VOTE}},
    };
    const evening_t e = play_evening(plan, {}, 240000, "evening_two", &hosts);
    ASSERT_TRUE(e.ran);
    expect_evening(e, plan);
    expect_one_game_each(e, plan);
    expect_links(e, plan, hosts, "direct");
    const int64_t peer_packets = hosts.udp_packets(mf2test::GAME_A, mf2test::GAME_B);
    std::printf("%lld UDP packets between the game hosts\n", static_cast<long long>(peer_packets));
    EXPECT_GT(peer_packets, 0) << hosts.error();
    // The ranked match's HUD and results read as a player needs them, on both programs.
    for (int i = 0; i < 2; ++i)
        for (const char* what : {"_hud", "_results"}) {
            const std::string name = std::string("evening_two") + (i ? "_b" : "_a") + what;
            const std::vector<std::string> boxes = lines_holding(e.results[i].process.out, "layout " + name + " ");
            ASSERT_EQ(boxes.size(), 1u) << name;
            mf2e2e::expect_readable(e.results[i].frame(name), boxes[0], name);
        }
}

// A quick match, which place 0 quits from the pause menu, between game hosts whose traffic nftables
// harms in game A's namespace: all of it between the two dropped (the backend reachable by both),
// so that the relay carries the match; or a share of all game A's traffic lost at random.
enum fault_t { PARTITION, LOSS };
struct faulty_hosts_t {
    const char* name;
    fault_t fault;
    const char* link_kind;  // "" for either
};

void PrintTo(const faulty_hosts_t& row, std::ostream* os) { *os << row.name; }

class TwoProgramsOnFaultyHosts : public mf2e2e::Test, public ::testing::WithParamInterface<faulty_hosts_t> {};

TEST_P(TwoProgramsOnFaultyHosts, AQuickMatchToOneResultOnBoth) {
    const faulty_hosts_t& row = GetParam();
    mf2test::TestHosts hosts;
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    constexpr int kLossPercent = 10;
    ASSERT_TRUE(row.fault == PARTITION ? hosts.partition(mf2test::GAME_A, mf2test::GAME_B)
                                       : hosts.lose(mf2test::GAME_A, kLossPercent))
        << hosts.error();
    const std::vector<plan_row_t> plan = {{kHubQuick, 0, 240, {NO_VOTE, NO_VOTE}}};
    const evening_t e = play_evening(plan, {}, 180000, std::string("evening_") + row.name, &hosts);
    ASSERT_TRUE(e.ran);
    expect_evening(e, plan);
    expect_one_game_each(e, plan);
    expect_links(e, plan, hosts, row.link_kind);
}

INSTANTIATE_TEST_SUITE_P(Hosts, TwoProgramsOnFaultyHosts,
                         ::testing::Values(faulty_hosts_t{"relay", PARTITION, "relay"}, faulty_hosts_t{"loss", LOSS, ""}),
                         [](const ::testing::TestParamInfo<faulty_hosts_t>& info) { return std::string(info.param.name); });

// A program ends mid-match by SIGTERM: it leaves as a player who quits does (its forfeit reaches the
// other program, its session and party are left), so the other ends the match at once, shows the
// results without the connection notice and goes back to the hub.
TEST_F(TwoProgramsEvening, AProgramEndedMidMatchIsSeenToLeaveAtOnce) {
    const std::vector<plan_row_t> plan = {{kHubQuick, 0, 300, {NO_VOTE, NO_VOTE}, true}};
    const evening_t e = play_evening(plan, {}, 180000, "evening_sigterm");
    int quitter = -1;
    for (int i = 0; i < 2; ++i)
        if (!lines_holding(e.results[i].process.out, "mark 0 terminated ").empty()) quitter = i;
    ASSERT_NE(quitter, -1) << "neither program was ended";
    const mf2e2e::Result& gone = e.results[quitter];
    const mf2e2e::Result& stays = e.results[quitter ^ 1];
    EXPECT_EQ(gone.process.exit_code, 0) << gone.process.err;
    EXPECT_FALSE(gone.process.timed_out);
    EXPECT_FALSE(stays.process.timed_out);
    EXPECT_EQ(stays.process.exit_code, 0) << stays.process.err;
    const auto quit_marks = marks_of(gone.process.out), stay_marks = marks_of(stays.process.out);
    ASSERT_TRUE(quit_marks.count({0, "terminated"}));
    ASSERT_TRUE(stay_marks.count({0, "ended"})) << stays.process.out;
    const double seen_s = (double(stay_marks.at({0, "ended"})) - double(quit_marks.at({0, "terminated"}))) / 1000;
    std::printf("the other program ended the match %.2f s after the SIGTERM\n", seen_s);
    // The shut-down before the online service stops (sound, storefront, window) takes its seconds
    // on a loaded box; the peer time-out would take 15.
    EXPECT_LT(seen_s, 6.0) << "the leave is told, not found out by the peer time-out";
    // The match went to the program that stayed, whose results show no connection notice.
    EXPECT_EQ(lines_holding(stays.process.out, "match 0 results notice "), std::vector<std::string>{"match 0 results notice 0"});
    const std::vector<std::string> outcome = lines_holding(stays.process.out, "match 0 outcome ");
    ASSERT_EQ(outcome.size(), 1u);
    const int stays_place = std::atoi(lines_holding(stays.process.out, "match 0 place ").at(0).substr(14).c_str());
    EXPECT_EQ(outcome[0].rfind("match 0 outcome " + std::to_string(stays_place == 0 ? 2 : 3), 0), 0u) << outcome[0];
    const std::vector<std::string> hub = lines_holding(stays.process.out, "hub 1 ");
    ASSERT_EQ(hub.size(), 1u) << stays.process.out;
    EXPECT_EQ(hub[0], "hub 1 session open 0 party state 0 mode 0 busy 0");
}

// Played out twice: both vote for the rematch of the first, place 1 declines after the second;
// then a new quick match from the hub, which place 0 quits.
TEST_F(TwoProgramsEvening, SlowARematchBothAcceptThenADeclineBackToTheHub) {
    const std::vector<plan_row_t> plan = {
        {kHubQuick, kPlayedOut, 0, {YES, YES}},
        {kRematch, kPlayedOut, 0, {YES, NO}},
        {kHubQuick, 0, 240, {NO_VOTE, NO_VOTE}},
    };
    const evening_t e = play_evening(plan, {}, 900000, "evening_rematch");
    expect_evening(e, plan);
    for (int i = 0; i < 2; ++i) {
        const std::string& out = e.results[i].process.out;
        EXPECT_EQ(lines_holding(out, "match 0 rematch ").size() == 1 ? lines_holding(out, "match 0 rematch ")[0] : "",
                  "match 0 rematch 1") << "program " << i;
        EXPECT_EQ(lines_holding(out, "match 1 rematch ").size() == 1 ? lines_holding(out, "match 1 rematch ")[0] : "",
                  "match 1 rematch 0") << "program " << i;
    }
}

}  // namespace mf2evening
