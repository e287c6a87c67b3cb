// Two game programs on one machine play several online matches in a row without leaving the
// online area, against the test backend, through the real frame on the real clock: each match is
// found from the hub (or is the rematch of the one before), played to its results, and ends back
// on the hub, from where the next is found at once. Each plan row says how its match is found and
// how it ends: a forfeit from the pause menu after a few seconds of play, or played out with a
// rematch vote.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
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
        if (row()->vote[place] == NO) return SYS_PAD_B;  // each back runs the countdown on to its "no"
    }
    return 0;
}

uint32_t choose() {
    if (!game || !game->screen || s.clock.ticks() < 30) return 0;
    if (is(&menu_main_screen)) return s.clock.ticks() >= 40 && s.match == 0 ? uint32_t(SYS_PAD_A) : 0u;
    if (is(&olmenu_hub_screen)) {
        const plan_row_t* r = row();
        if (!r || r->hub_item == kRematch || hub_flow()->state != OLMENU_FLOW_IDLE || hub_flow()->popup.active) return 0;
        return s.clock.ticks() >= 60 ? toward(r->hub_item, SYS_PAD_A) : 0u;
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

struct evening_t {
    mf2e2e::Result results[2];
    std::vector<mf2test::BackendEvent> events;
    double wall_s = 0;
};

evening_t play_evening(const std::vector<plan_row_t>& plan, const std::vector<std::string>& backend_args, int run_ms,
                       const std::string& name) {
    evening_t e;
    const auto began = std::chrono::steady_clock::now();
    mf2test::TempDir shared, notes;
    std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared.path()};
    args.insert(args.end(), backend_args.begin(), backend_args.end());
    mf2test::TestBackend backend(args);
    EXPECT_TRUE(backend.ready()) << backend.errorOutput();
    if (!backend.ready()) return e;
    mf2e2e::Run runs[2];
    for (int i = 0; i < 2; ++i) {
        script(runs[i], kAccounts[i], plan, backend.httpEndpoint(), shared.path(), notes.path(), name + (i ? "_b" : "_a"));
        runs[i].start(run_ms);
    }
    // The backend's events are read as they come, so that none is lost over a long evening.
    std::ofstream events(mf2e2e::frames_dir() + "/" + name + "_backend.txt", std::ios::trunc);
    auto take_events = [&] {
        for (const std::string& line : backend.takeLines()) {
            events << line << "\n";
            if (const std::optional<mf2test::BackendEvent> ev = mf2test::parseBackendEvent(line)) e.events.push_back(*ev);
        }
    };
    std::future<mf2e2e::Result> waits[2] = {std::async(std::launch::async, [&] { return runs[0].wait(); }),
                                            std::async(std::launch::async, [&] { return runs[1].wait(); })};
    for (int i = 0; i < 2; ++i)
        while (waits[i].wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) take_events();
    for (int i = 0; i < 2; ++i) e.results[i] = waits[i].get();
    take_events();
    EXPECT_FALSE(backend.overflowed());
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
            const double paired = at(int(m), "paired"), select = at(int(m), "select"), ended = at(int(m), "ended"),
                         hub_at = at(int(m) + 1, "hub");
            std::printf("program %d match %zu: pairing to select %.2f s, match end to hub %.2f s\n", i, m,
                        paired > 0 && select > 0 ? (select - paired) / 1000 : -1.0,
                        ended > 0 && hub_at > 0 ? (hub_at - ended) / 1000 : -1.0);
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

TEST_F(TwoProgramsEvening, AQuickThenARankedMatchFromTheHub) {
    // The quick match's place 0 and the ranked match's place 1 quit from the pause menu.
    const std::vector<plan_row_t> plan = {
        {kHubQuick, 0, 240, {NO_VOTE, NO_VOTE}},
        {kHubRanked, 1, 240, {NO_VOTE, NO_VOTE}},
    };
    const evening_t e = play_evening(plan, {}, 240000, "evening_two");
    expect_evening(e, plan);
    // The ranked match's HUD and results read as a player needs them, on both programs.
    for (int i = 0; i < 2; ++i)
        for (const char* what : {"_hud", "_results"}) {
            const std::string name = std::string("evening_two") + (i ? "_b" : "_a") + what;
            const std::vector<std::string> boxes = lines_holding(e.results[i].process.out, "layout " + name + " ");
            ASSERT_EQ(boxes.size(), 1u) << name;
            mf2e2e::expect_readable(e.results[i].frame(name), boxes[0], name);
        }
}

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
