// Two game programs on one machine through the real frame under Xvfb, side by side on the real
// clock, each with its own user folder and storefront user, against the test backend: Online,
// the hub's quick match, character and court select, the versus screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "game/e2e/peer_request.h"
#include "game/netplay/two_programs_script.h"
#include "match/match.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/olmenu_screens.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_transport.h"
#include "game/netplay/programs_script.h"
#include "netplay/svc.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using mf2e2e::rgb_t;
using TwoPrograms = mf2e2e::Test;

using mf2two::kCharTarget;
using mf2two::local_place;
using mf2two::lines_holding;
using mf2two::held_t;
using mf2two::screen_clock;
using mf2two::screen_is;

menu_char_select_t* char_data() { return static_cast<menu_char_select_t*>(game->screen->data); }
menu_court_select_t* court_data() { return static_cast<menu_court_select_t*>(game->screen->data); }

// The round trips of the selects on the link between the two programs: net play's keep-alive
// pings (the record's last round trip, read once the pong is in) against system requests of type
// 1 over the same peer-to-peer connection, one at a time (the peer answers each with the error of
// an unhandled type); for each ping, the frames from the one that sent it to the one whose
// receive phase took its pong in; and the time between frames. A ping leaves in its frame's send
// phase, just before the next frame's receive phase: answered as it reaches the peer, its pong is
// in by the receive phase after that one, two frames on (and one frame's time after it left);
// answered by the peer's next frame, it would be three.
struct round_trips_t {
    std::vector<double> pings, requests, frames_to_pong, frame_ms;
    uint64_t last_ping = 0;
    uint32_t unanswered = 0;   // the record's count just after its newest ping went out
    uint32_t ping_frame = 0;   // the frame that sent it, 0 once its pong is in
    uint32_t frame = 0;
    uint64_t frame_at_us = 0;
    std::shared_ptr<std::atomic<double>> pending;  // ms once answered, -1 before
};
round_trips_t round_trips;

void measure_round_trips() {
    if (!screen_is(&menu_char_select_screen) && !screen_is(&menu_court_select_screen)) return;
    const net_conn_t* record = netplay_ctx()->peers.place[local_place() ^ 1].record;
    if (!record) return;
    round_trips_t& r = round_trips;
    const uint64_t now_us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    if (r.frame_at_us) r.frame_ms.push_back(double(now_us - r.frame_at_us) / 1000.0);
    r.frame_at_us = now_us;
    ++r.frame;
    if (r.ping_frame && record->unanswered < r.unanswered) {
        r.pings.push_back(double(record->rtt_last));
        r.frames_to_pong.push_back(double(r.frame - r.ping_frame));
        r.ping_frame = 0;
    }
    if (record->last_ping != r.last_ping) {
        // The first reading is the registration's, not a ping.
        if (r.last_ping != 0) {
            r.ping_frame = r.frame;
            r.unanswered = record->unanswered;
        }
        r.last_ping = record->last_ping;
    }
    if (r.pending && *r.pending >= 0) {
        r.requests.push_back(*r.pending);
        r.pending.reset();
    }
    if (!r.pending) r.pending = mf2e2e::peer_request_start(record->key);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// After every frame in the child: the round trips, and at the versus screen what the parent
// checks; true eight seconds after it started.
bool observe_frame() {
    static uint32_t seen = 0;
    screen_clock.ticks();
    measure_round_trips();
    if (!screen_is(&match_versus_screen)) return false;
    if (seen++ == 0) {
        std::printf("versus peers connected %d local place %d\n", int(svc_table.netplay_peers_connected()),
                    int(match_setup_online_get()->online.local_place));
        std::printf("match threads %s\n", mf2e2e::threads_listed().c_str());
        std::printf("round trips: %zu pings median %.2f ms; %zu requests median %.2f ms; pong in %.0f frames after "
                    "the ping's; frames %.2f ms apart\n",
                    round_trips.pings.size(), median(round_trips.pings), round_trips.requests.size(),
                    median(round_trips.requests), median(round_trips.frames_to_pong), median(round_trips.frame_ms));
    }
    // Long enough for the other program, which may reach the match later, to get there before
    // this one quits and leaves the session.
    return seen > 480;
}

// On a select screen that has settled: the names its versus panel shows and the widget boxes of
// the frame about to be captured, for the parent to check.
bool report_select(const char* what, const olmenu_versus_panel_t& panel) {
    if (screen_clock.ticks() < 30) return false;
    std::printf("%s names %d %s|%s you %s\n", what, int(local_place()), panel.panels[0].name_text,
                panel.panels[1].name_text, !mf2e2e::shown(panel.you) ? "none" : panel.you->x < 960 ? "left" : "right");
    std::printf("%s boxes %s\n", what, mf2e2e::layout_boxes().c_str());
    return true;
}

// The script of one program: Online from the main menu, the hub's first item (the kind-2 quick
// match), the character select by place, on court select a move and a pick (which only the
// chooser's program takes), and the captures of what the other program did.
void script(mf2e2e::Run& run, const std::string& name, uint32_t account, const std::string& http,
            const std::string& shared) {
    static held_t char_moved, char_picked, court_moved, court_picked;
    // The software renderer's threads by a fixed count, not by the machine's cores (the thread
    // count the parent checks).
    run.env("LP_NUM_THREADS", "1");
    mf2two::to_ranked_match(run, account, http, shared)
        .capture_when(name + "_char_start", [] {
            return screen_is(&menu_char_select_screen) && report_select("char", char_data()->online);
        })
        .capture_when(name + "_char_moved", [] {
            if (!screen_is(&menu_char_select_screen)) return false;
            const int32_t remote = local_place() ^ 1;
            return char_moved.for_ticks(ui_layer()->cursor_item[remote] == kCharTarget[remote] &&
                                            !char_data()->has_picked[remote], 10);
        })
        .capture_when(name + "_char_picked", [] {
            return screen_is(&menu_char_select_screen) &&
                   char_picked.for_ticks(char_data()->has_picked[local_place() ^ 1] != 0, 20);
        })
        .capture_when(name + "_court_start", [] {
            return screen_is(&menu_court_select_screen) && report_select("court", court_data()->online);
        })
        .capture_when(name + "_court_moved", [] {
            return screen_is(&menu_court_select_screen) &&
                   court_moved.for_ticks(screen_clock.ticks() > 60 && court_data()->choice < 0, 40);
        })
        .capture_when(name + "_court_picked", [] {
            return screen_is(&menu_court_select_screen) && court_picked.for_ticks(court_data()->choice >= 0, 15);
        })
        .until(observe_frame)
        // The online match sets the tick count to its shared start value (up to 65535).
        .ticks(65536 + 60000);
}

// Where the select screens draw what the checks look at (game coordinates, y up): each side's
// portrait and its cell marker.
constexpr int kPortraitX[2] = {330, 1590};
constexpr int kPortraitY = 540;
// Each side's cell marker, which blinks until that side has picked and then stays: a frame 6 px
// larger than the cell on each side.
constexpr rgb_t kMarker[2] = {{239, 200, 29}, {200, 60, 219}};
constexpr int kMarkerHalfW = content_sel_cell_width / 2 + 6, kMarkerHalfH = content_sel_cell_height / 2 + 6;

// Pixels of the box around (x, y) that differ by more than 60 between the two frames.
int changed_pixels(const mf2e2e::Frame& a, const mf2e2e::Frame& b, int x, int y, int half_w, int half_h) {
    int n = 0;
    for (int py = y - half_h; py <= y + half_h; py += 2)
        for (int px = x - half_w; px <= x + half_w; px += 2) n += mf2e2e::distance(a.at(px, py), b.at(px, py)) > 60;
    return n;
}

TEST_F(TwoPrograms, AQuickMatchConnectsBothPlacesAndEachSeesTheOthersPicks) {
    mf2test::TempDir shared;
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared.path()});
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run a, b;
    script(a, "two_a", 1001, backend.httpEndpoint(), shared.path());
    script(b, "two_b", 1002, backend.httpEndpoint(), shared.path());
    a.start(120000);
    b.start(120000);
    const mf2e2e::Result ra = a.wait(), rb = b.wait();
    for (const mf2e2e::Result* r : {&ra, &rb}) {
        std::string shown;
        for (const mf2e2e::screen_start_t& start : r->starts) shown += " " + start.name + "@" + std::to_string(start.tick);
        EXPECT_FALSE(r->process.timed_out) << "screens:" << shown << "\nlog:\n" << r->log;
        EXPECT_EQ(r->process.exit_code, 0) << r->process.err;
        for (const std::string& line : lines_holding(r->process.out, "round trips: ")) std::printf("%s\n", line.c_str());
    }
    // The pings of the selects: each answered as it reached the other program, so its pong is in
    // two frames on (the round trips themselves are the figures printed above).
    for (const mf2e2e::Result* r : {&ra, &rb}) {
        const std::vector<std::string> trips = lines_holding(r->process.out, "round trips: ");
        ASSERT_EQ(trips.size(), 1u) << r->process.out;
        size_t pings = 0, requests = 0;
        double ping_ms = 0, request_ms = 0, frames_to_pong = 0, frame_ms = 0;
        ASSERT_EQ(std::sscanf(trips[0].c_str(),
                              "round trips: %zu pings median %lf ms; %zu requests median %lf ms; pong in %lf frames "
                              "after the ping's; frames %lf ms apart",
                              &pings, &ping_ms, &requests, &request_ms, &frames_to_pong, &frame_ms),
                  6)
                << trips[0];
        ASSERT_GE(pings, 2u) << trips[0];
        EXPECT_LE(frames_to_pong, 2.0) << trips[0];
    }
    const mf2e2e::Result* results[2] = {&ra, &rb};

    // A kind-2 quick match connected both places: go_40 on one program, go_41 on the other, and
    // slot 98 true at the versus screen.
    int place[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::string> versus = lines_holding(results[i]->process.out, "versus peers connected ");
        ASSERT_EQ(versus.size(), 1u) << results[i]->process.out;
        int connected = 0;
        ASSERT_EQ(std::sscanf(versus[0].c_str(), "versus peers connected %d local place %d", &connected, &place[i]), 2);
        EXPECT_EQ(connected, 1);
        EXPECT_NE(results[i]->log.find(place[i] == 0 ? "go_40" : "go_41"), std::string::npos);
        EXPECT_EQ(results[i]->log.find(place[i] == 0 ? "go_41" : "go_40"), std::string::npos);
    }
    ASSERT_EQ(place[0] + place[1], 1) << "one program in each place";
    // In the online match, linked to the other program, each runs as few threads as on the hub.
    for (const mf2e2e::Result* r : results) {
        const std::vector<std::string> threads = mf2e2e::lines_with(r->process.out, "match threads ");
        ASSERT_EQ(threads.size(), 1u) << r->process.out;
        mf2e2e::expect_signed_in_threads(threads[0]);
    }

    // Each log shows the other's character cursor reaching its cell and its pick; the court's
    // chooser moved one cell right and picked, which the other program logs.
    int chooser = -1;
    for (int i = 0; i < 2; ++i) {
        const int32_t remote = place[i] ^ 1, cell = kCharTarget[remote];
        const std::string& log = results[i]->log;
        EXPECT_NE(log.find("online: remote character cursor on cell " + std::to_string(cell)), std::string::npos);
        EXPECT_NE(log.find("online: remote character pick cell " + std::to_string(cell) + " character " +
                           std::to_string(menu_char_cell_character[cell])),
                  std::string::npos);
        if (log.find("online: remote court pick cell 1") != std::string::npos) {
            EXPECT_EQ(chooser, -1) << "one chooser";
            chooser = remote;
            EXPECT_NE(log.find("online: remote court cursor on cell 1"), std::string::npos);
        }
    }
    EXPECT_NE(chooser, -1) << "the other program saw the chooser's pick";

    // On each screen the other side's portrait changed with its cursor's move, and its marker
    // stays on its cell once it picked. (Court select's captures are kept for a look: the two
    // programs enter it apart by more than the chooser's first move.)
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = i == 0 ? "two_a" : "two_b";
        const int32_t remote = place[i] ^ 1, local = place[i];
        const mf2e2e::Frame start = results[i]->frame(prefix + "_char_start"),
                            moved = results[i]->frame(prefix + "_char_moved"),
                            picked = results[i]->frame(prefix + "_char_picked");
        ASSERT_TRUE(start.ok() && moved.ok() && picked.ok()) << prefix;
        const int remote_moved = changed_pixels(start, moved, kPortraitX[remote], kPortraitY, 150, 250);
        const menu_char_pos_t cell = menu_char_cell_pos[kCharTarget[remote]];
        // The marker is a hollow frame in the side's colour around the cell: its band alone, so
        // that a head of the same colour in the cell counts for nothing.
        const auto in_box = [&](int half_w, int half_h) {
            return picked.count_near(cell.x - half_w, cell.y - half_h, cell.x + half_w, cell.y + half_h, kMarker[remote], 20);
        };
        const int remote_picked = in_box(kMarkerHalfW, kMarkerHalfH) - in_box(kMarkerHalfW - 7, kMarkerHalfH - 7);
        const int local_then = changed_pixels(start, moved, kPortraitX[local], kPortraitY, 150, 250);
        std::printf("%s: remote portrait %d changed at the move, marker %d on its cell at the pick; local %d\n", prefix.c_str(),
                    remote_moved, remote_picked, local_then);
        EXPECT_GT(remote_moved, 2000) << prefix;
        EXPECT_GT(remote_picked, 800) << prefix;
        if (remote == 0) {
            EXPECT_LT(local_then, 200) << prefix << ": its own cursor had not moved yet";
        }
    }

    // Both select screens name the players as the hub does (the storefront accounts' names, not
    // the backend's user ids), tag the program's own side, and read as a player needs them.
    const std::string by_place = place[0] == 0 ? "Player 1001|Player 1002" : "Player 1002|Player 1001";
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = i == 0 ? "two_a" : "two_b";
        for (const char* what : {"char", "court"}) {
            const std::vector<std::string> names = lines_holding(results[i]->process.out, std::string(what) + " names ");
            ASSERT_EQ(names.size(), 1u) << prefix << " " << what;
            // The "You" tag on the program's own side.
            EXPECT_EQ(names[0], std::string(what) + " names " + std::to_string(place[i]) + " " + by_place + " you " +
                                        (place[i] == 0 ? "left" : "right"))
                    << prefix;
            const std::vector<std::string> boxes = lines_holding(results[i]->process.out, std::string(what) + " boxes ");
            ASSERT_EQ(boxes.size(), 1u);
            mf2e2e::expect_readable(results[i]->frame(prefix + "_" + what + "_start"),
                                    boxes[0].substr(std::string(what).size() + 7), prefix + " " + what);
        }
    }

    // Both programs start the same match.
    std::vector<std::string> matches[2] = {lines_holding(ra.log, "online: match "), lines_holding(rb.log, "online: match ")};
    ASSERT_EQ(matches[0].size(), 1u);
    ASSERT_EQ(matches[1].size(), 1u);
    EXPECT_EQ(matches[0][0], matches[1][0]) << "the same court, characters and start value on both";
    const std::string expected = "online: match court " + std::to_string(menu_court_cell_court[1]) + " characters " +
                                 std::to_string(menu_char_cell_character[kCharTarget[0]]) + " " +
                                 std::to_string(menu_char_cell_character[kCharTarget[1]]) + " start value ";
    EXPECT_EQ(matches[0][0].rfind(expected, 0), 0u) << matches[0][0];
}

}  // namespace
