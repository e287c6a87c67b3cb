// The online screens through the real frame under Xvfb with the shipped default table.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/e2e/harness.h"
#include "game/fake_svc.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "modes/menu_main.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_screens.h"

namespace {

TEST(OnlineFrame, DefaultTableShowsTheConnectionErrorThenTheMainMenu) {
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .on_screen(&menu_main_screen, 40, 0, SYS_PAD_A)
        .on_screen(&olmenu_error_screen, 40, 0, SYS_PAD_A)
        .until([] { return game->screen && game->screen->init == menu_main_screen.init &&
                           game_tick_count() > 200; }, 5)
        .ticks(1200);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const uint32_t connect = r.started("online_connect"), error = r.started("online_error");
    ASSERT_NE(connect, UINT32_MAX);
    ASSERT_NE(error, UINT32_MAX);
    EXPECT_LT(connect, error);
    EXPECT_LT(error, r.started("menu", 1)) << "the main menu after the error";
}


// ---- Lobbies, on the scripted service table ----

using mf2e2e::rgb_t;
using LobbyFrame = mf2e2e::Test;

// The scripted table for a run in the lobbies: connected, online, the fake's log reserved so that
// logging a call makes no heap call in a tick.
void lobby_table() {
    fake_svc::install();
    fake_svc::fake.calls.reserve(1 << 17);
    fake_svc::set(15, 4);
    game_mode_set(GAME_MODE_ONLINE);
}

// Presses of pad 0 by tick, for runs whose scripts differ between two runs of one Run.
using script_t = std::vector<std::pair<uint32_t, uint32_t>>;
uint32_t scripted(const script_t& script, uint32_t tick) {
    for (const auto& [at, buttons] : script)
        if (tick >= at && tick < at + 4) return buttons;
    return 0;
}

TEST_F(LobbyFrame, LobbyListCursorRowAndTheRoomsLockPicture) {
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&olmenu_lobby_browser_screen, [] {
            lobby_table();
            fake_svc::add_lobby_entry("open", 2, 4, false);
            fake_svc::add_lobby_entry("closed", 3, 8, true);
            fake_svc::add_lobby_entry("third", 1, 6, false);
            fake_svc::fake.lobby.setting = true;
            fake_svc::fake.lobby.capacity = 4;
            fake_svc::add_lobby_member("me", 2);
            fake_svc::fake.lobby.self = 0;
        })
        .press(0, 30, SYS_PAD_DOWN)
        .press(0, 40, SYS_PAD_DOWN)
        .press(0, 50, SYS_PAD_A)
        .capture(100, "list0")
        .press(0, 110, SYS_PAD_DOWN)
        .capture(130, "list1")
        .press(0, 140, SYS_PAD_UP)
        .press(0, 150, SYS_PAD_A)
        .capture(240, "room")
        .ticks(242);
    for (uint32_t t = 1; t <= 240; ++t)
        run.probe(t, "outline " + std::to_string(t), [] { return std::to_string(font_layout_counts().outline); });
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("lobby_room"), UINT32_MAX) << "the open lobby was joined";
    // The outline font's glyph loading allocates inside FreeType: the ticks where the list lays out
    // its rows' names (the search's results) make heap calls; no other tick does.
    std::set<uint32_t> layouts;
    for (uint32_t t = 2; t <= 240; ++t)
        if (r.probes.count("outline " + std::to_string(t)) && r.probes.count("outline " + std::to_string(t - 1)) &&
            r.probes.at("outline " + std::to_string(t)) != r.probes.at("outline " + std::to_string(t - 1)))
            layouts.insert(t);
    EXPECT_LE(layouts.size(), 2u) << "the names once when the results arrive (and the room's start)";
    mf2e2e::expect_no_heap_in_ticks(r, layouts);
    const mf2e2e::Frame a = r.frame("list0"), b = r.frame("list1"), room = r.frame("room");
    ASSERT_TRUE(a.ok() && b.ok() && room.ok());
    // Row pictures at x 240, rows 84 apart from y 820: the cursor row's picture and the others'.
    const rgb_t cursor = a.at(240, 820), other = a.at(240, 736);
    EXPECT_GT(distance(cursor, other), 60) << cursor << " " << other;
    EXPECT_LT(distance(a.at(240, 652), other), 20) << "the third row is off the cursor too";
    EXPECT_LT(distance(b.at(240, 736), cursor), 20) << "the cursor moved to row 1";
    EXPECT_LT(distance(b.at(240, 820), other), 20);
    EXPECT_GT(distance(a.at(240, 568), other), 60) << "no fourth row";
    // The lock: the list marks the lobby that needs its code, the room shows the same picture.
    const rgb_t lock = a.at(1700, 736);
    EXPECT_GT(a.count_near(1670, 706, 1730, 766, lock, 12), 300) << "the closed lobby's marker";
    EXPECT_LT(a.count_near(1670, 790, 1730, 850, lock, 12), 30) << "the open lobby has none";
    EXPECT_GT(room.count_near(1450, 730, 1550, 830, lock, 12), 1500) << "the room's lock at 0.8";
}

int run_number = 0;

TEST_F(LobbyFrame, LobbyFormChoicesKeptAcrossTwoRunsInOneUserFolder) {
    const script_t scripts[2] = {
        // Capacity two to the left (6 places), the option to "yes", then create.
        {{30, SYS_PAD_A}, {40, SYS_PAD_DOWN}, {50, SYS_PAD_DOWN}, {60, SYS_PAD_DOWN}, {70, SYS_PAD_LEFT},
         {80, SYS_PAD_LEFT}, {90, SYS_PAD_DOWN}, {100, SYS_PAD_RIGHT}, {110, SYS_PAD_A}},
        {{30, SYS_PAD_A}},
    };
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&olmenu_lobby_browser_screen, lobby_table)
        .pad_fn([&scripts](int pad, uint32_t tick) { return pad == 0 ? scripted(scripts[run_number], tick) : 0u; })
        .probe(105, "form", [] {
            const auto* d = static_cast<const olmenu_lobby_browser_t*>(game->screen->data);
            return std::to_string(d->page_shown) + ":" + std::to_string(d->form[3]) + std::to_string(d->form[4]);
        })
        .ticks(130);
    run_number = 0;
    const mf2e2e::Result first = run.go();
    mf2e2e::expect_ran(first);
    // The create writes Settings.bin at once (tick 110's press), opening the file through the heap.
    mf2e2e::expect_no_heap_in_ticks(first, {110});
    EXPECT_EQ(first.probes.at("form"), "1:31");
    const std::string settings = mf2test::read_file(run.user_file("Settings.bin"));
    ASSERT_EQ(settings.size(), 48u);
    EXPECT_EQ(settings[20], 3) << "capacity choice 3 (6 places)";
    EXPECT_EQ(settings[21], 1) << "yes";
    run_number = 1;
    const mf2e2e::Result second = run.go();
    mf2e2e::expect_ran(second);
    EXPECT_EQ(second.probes.at("form"), "1:31") << "the second run's form starts from the stored choices";
    mf2e2e::expect_no_heap_in_ticks(second);
}


// Through the real frame: the layouts a room tick makes when nothing changes (the bitmap font lays
// out every shown text each tick; the outline font only what changed), and the frame's CPU time
// in the room against the hub's in the same run.
TEST_F(LobbyFrame, MeasureRoomLayoutsAndFrameAgainstTheHub) {
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&olmenu_hub_screen, [] {
            lobby_table();
            fake_svc::fake.lobby.state = 5;
            fake_svc::fake.lobby.capacity = 8;
            for (int i = 0; i < 8; ++i) fake_svc::add_lobby_member("member " + std::to_string(i), 2, i);
            fake_svc::fake.lobby.self = 0;
        })
        .measure("hub", 60, 360)
        .before(400, [] { scr_switch_now(&olmenu_lobby_room_screen); })
        .measure("room", 460, 760)
        .probe(500, "from", [] {
            const font_layout_counts_t c = font_layout_counts();
            return std::to_string(c.bitmap) + " " + std::to_string(c.outline);
        })
        .probe(700, "to", [] {
            const font_layout_counts_t c = font_layout_counts();
            return std::to_string(c.bitmap) + " " + std::to_string(c.outline);
        })
        .ticks(770);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("lobby_room"), UINT32_MAX);
    unsigned long long b0 = 0, o0 = 0, b1 = 0, o1 = 0;
    ASSERT_EQ(std::sscanf(r.probes.at("from").c_str(), "%llu %llu", &b0, &o0), 2);
    ASSERT_EQ(std::sscanf(r.probes.at("to").c_str(), "%llu %llu", &b1, &o1), 2);
    const mf2e2e::measure_t hub = r.measures.at("hub"), room = r.measures.at("room");
    std::printf("room frame: thread %.3f ms (hub %.3f, %.2fx), process %.3f ms (hub %.3f, %.2fx); layouts per room "
                "tick with nothing changed: bitmap %.2f, outline %.2f\n",
                room.thread_ms, hub.thread_ms, room.thread_ms / hub.thread_ms, room.process_ms, hub.process_ms,
                room.process_ms / hub.process_ms, double(b1 - b0) / 200.0, double(o1 - o0) / 200.0);
    EXPECT_EQ(o1, o0) << "no outline layout when nothing changed";
}

}  // namespace
