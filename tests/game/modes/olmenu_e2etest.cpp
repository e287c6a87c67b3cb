// The online screens through the real frame under Xvfb: the shipped default table, and a quick
// match from the hub to the versus screen on the scripted service table with a fake peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/content_keys_online.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/tex.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "game/fake_svc.h"
#include "match/court.h"
#include "match/match.h"
#include "match/plr.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/olmenu_leaderboard.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_screens.h"
#include "support/heap_calls.h"

namespace {

using OnlineFrame = mf2e2e::Test;

// Without a backend the online layer keeps retrying the sign-in: the connect screen stays, shows
// its back hint at tick 600 of its run, and a back press then leads to the main menu. Retrying
// never holds up a frame.
TEST_F(OnlineFrame, WithoutABackendTheConnectScreenRetriesUntilBack) {
    static double longest_ms = 0;
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .on_screen(&menu_main_screen, 40, 0, SYS_PAD_A)
        .on_screen(&olmenu_connect_screen, 640, 0, SYS_PAD_B)
        .pad_fn([](int, uint32_t tick) -> uint32_t {
            static auto last = std::chrono::steady_clock::now();
            const auto now = std::chrono::steady_clock::now();
            if (tick > 60) longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            return 0;
        })
        .probe(400, "state", [] { return std::to_string(svc_table.app_get_state()); })
        .probe(400, "busy", [] { return std::to_string(svc_table.app_is_busy()); })
        .until([] {
            const bool back = game->screen && game->screen->init == menu_main_screen.init && game_tick_count() > 200;
            if (back) std::printf("probe longest: %.1f\n", longest_ms);
            return back;
        }, 5)
        .ticks(1500);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const uint32_t connect = r.started("online_connect");
    ASSERT_NE(connect, UINT32_MAX);
    EXPECT_EQ(r.started("online_error"), UINT32_MAX) << "no connection error while it retries";
    EXPECT_EQ(r.probes.at("state"), "3") << "retrying";
    EXPECT_EQ(r.probes.at("busy"), "1");
    const uint32_t menu = r.started("menu", 1);
    ASSERT_NE(menu, UINT32_MAX) << "back leads to the main menu";
    EXPECT_GE(menu - connect, 600u) << "back is taken only once the hint shows";
    // Closing the game runs the stop chain: leave the match, leave the party, sign out.
    const size_t stop = r.log.find("go_21"), party = r.log.find("go_23"), sign_out = r.log.find("go_24");
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(stop, party);
    EXPECT_NE(sign_out, std::string::npos);
    EXPECT_LT(party, sign_out);
    // A frame that waited for an attempt would wait out the second between attempts, or the whole
    // sign-in.
    ASSERT_EQ(r.probes.count("longest"), 1u);
    EXPECT_LT(std::stod(r.probes.at("longest")), 1000.0) << "the longest frame, in ms";
}

// ---- A quick match from the hub to the versus screen, on the scripted service table ----

constexpr int32_t kLocalPlace = 1, kRemote = 0;
constexpr int32_t kRating = 1500;
const uint8_t kRules[4] = {45, 21, 3, 1};
const uint32_t kRoundTrips[4] = {99, 100, 199, 200};
// The call-log slots the parent checks: party create, local place, match phase, clear score, the
// sent moves, picks and ready flags, the cancel message, the cleared picks.
const int32_t kLoggedSlots[] = {22, 37, 111, 116, 135, 136, 137, 139, 146};

using mf2e2e::screen_is;

// The fake peer, driven after every frame in the child: the remote player (place 0) moves its
// cursor and confirms on character and court select, and is ready once both sides picked. It
// prints for the parent the ticks of the picks, the set-up as character select starts, the sets
// loaded by then, and at the versus screen the picks, court, rules and the call log.
bool remote_player() {
    static const void* screen = nullptr;
    static uint32_t since = 0;
    static uint8_t picked[2] = {0, 0};
    static int32_t court = -1;
    if (!game || !game->screen || game->screen->state == SCR_STATE_INIT) return false;
    const uint32_t tick = game_tick_count() - 1;  // the tick that just ran
    const bool started = game->screen->init != screen;
    if (started) {
        screen = reinterpret_cast<const void*>(game->screen->init);
        since = tick;
    }
    const uint32_t t = tick - since;
    fake_svc::peer_t& peer = fake_svc::fake.peer;
    if (screen_is(&menu_char_select_screen)) {
        if (started) {
            const match_setup_online_t& o = match_setup_online_get()->online;
            std::printf("setup place %d kind %d control %d %d\n", int(o.local_place), int(o.match_kind),
                        int(game->side_control[0]), int(game->side_control[1]));
        }
        auto* d = static_cast<menu_char_select_t*>(game->screen->data);
        // The connection icon at round trips about its bounds, a tick after each change.
        if (t >= 2 && t <= 9) {
            if (t % 2 == 0) fake_svc::set(107, kRoundTrips[t / 2 - 1]);
            else std::printf("link %u %08x\n", unsigned(kRoundTrips[t / 2 - 1]), unsigned(d->online.link->image.hash));
        }
        for (int s = 0; s < 2; ++s)
            if (d->has_picked[s] && !picked[s]) {
                picked[s] = 1;
                std::printf("pick %u\n", tick);
            }
        // Values outside the table first: ignored and logged, the cursor stays on its cell 0.
        if (t == 20) peer.pick[0][kRemote] = 26;
        if (t == 24) peer.pick[0][kRemote] = 254;
        if (t == 28) std::printf("remote cursor %d\n", int(ui_layer()->cursor_item[kRemote]));
        if (t == 30) peer.pick[0][kRemote] = 3;
        if (t == 36) peer.pick[0][kRemote] = 15;  // cell 2 with left held: the alternate
        if (t == 44) peer.flag[0][kRemote] = 1;
        if (picked[0] && picked[1]) peer.ready[0][kRemote] = 1;
    } else if (screen_is(&menu_court_select_screen)) {
        if (started)
            std::printf("sets %s | %s | %s | %s\n", spr_set_paths[PLR_BODY_SET_SLOT], spr_set_paths[PLR_BODY_SET_SLOT + 1],
                        spr_set_paths[PLR_FX_SET_SLOT], spr_set_paths[PLR_FX_SET_SLOT + 1]);
        auto* d = static_cast<menu_court_select_t*>(game->screen->data);
        if (d->choice >= 0 && court < 0) {
            court = d->choice;
            std::printf("pick %u\n", tick);
            std::printf("court set %s\n", spr_set_paths[COURT_SET_SLOT]);
        }
        if (t == 20) peer.pick[1][kRemote] = 10;
        if (t == 24) peer.pick[1][kRemote] = 254;
        if (t == 28) std::printf("remote cursor %d\n", int(ui_layer()->cursor_item[0]));
        if (t == 30) peer.pick[1][kRemote] = 4;
        if (t == 36) peer.pick[1][kRemote] = 3;
        if (t == 44) peer.flag[1][kRemote] = 1;
        if (court >= 0) peer.ready[1][kRemote] = 1;
    } else if (screen_is(&match_versus_screen)) {
        std::printf("versus characters %d %d court %d rules %d %d %d\n", int(game->character[0]),
                    int(game->character[1]), int(game->court), int(game->rules.time_limit), int(game->rules.points),
                    int(game->rules.sets));
        for (const fake_svc::call_t& c : fake_svc::fake.calls)
            if (std::find(std::begin(kLoggedSlots), std::end(kLoggedSlots), c.slot) != std::end(kLoggedSlots))
                std::printf("call %d %lld %lld %lld\n", int(c.slot), static_cast<long long>(c.args[0]),
                            static_cast<long long>(c.args[1]), static_cast<long long>(c.args[2]));
        return true;
    }
    return false;
}

// The service table's answers for a connected player who finds a kind-2 match at once.
void quick_match_table(uint16_t start_value) {
    fake_svc::install();
    fake_svc::fake.calls.reserve(1 << 17);  // no heap call of the log's own in a tick
    fake_svc::fake.pending_ready.reserve(8);
    fake_svc::fake.local_place = kLocalPlace;
    fake_svc::set(15, 4);    // signed in
    fake_svc::set(51, 1);    // a party mode while searching
    fake_svc::at(30, 60, 1);  // the game session opens
    fake_svc::at(98, 60, 1);  // and the peers connect
    fake_svc::set(110, start_value);
    fake_svc::set(112, 1);   // the lead: sends the ready flags
    fake_svc::set(109, 1);   // with the peers connected net play runs each frame's tick
    const svc_profile_t p = {nullptr, kRating, 0, 12, 0};
    fake_svc::set_local_profile(p, "me");
    fake_svc::set_player(0, p, "left");
    fake_svc::set_player(1, p, "right");
    std::memcpy(fake_svc::fake.peer.selection, kRules, 4);
    game_mode_set(GAME_MODE_ONLINE);
    save_settings_get()->online_match = 1;
}

// The centre colour of a picture of "menu"/"common", from its generated page.
std::string picture_colour(uint32_t hash) {
    const spr_frame_t* img = spr_set_find_image(UI_SET_MENU, hash);
    if (!img) return "none";
    char path[64];
    std::snprintf(path, sizeof path, "data/sets/menu/common%02u.png", unsigned(img->page));
    const std::string page = mf2test::read_file(path);
    gfx_image_t png{};
    if (!gfx_png_decode(reinterpret_cast<const uint8_t*>(page.data()), page.size(), &png)) return "none";
    const size_t row = png.height - img->y - img->height / 2, col = img->x + img->width / 2;
    const uint8_t* px = png.pixels + (row * png.width + col) * 4;
    char out[32];
    std::snprintf(out, sizeof out, "%d %d %d", px[0], px[1], px[2]);
    gfx_image_free(&png);
    return out;
}

using mf2e2e::lines_with;

TEST_F(OnlineFrame, QuickMatchFromTheHubToTheVersusScreen) {
    // A start value above the run's ticks whose first random bit makes place 0, the remote
    // player, choose the court. The versus screen sets the tick counter to it, which ends the run.
    uint16_t start_value = 60000;
    for (rnd_lfsr_t r = start_value; (rnd_lfsr_next(&r) & 1) != kRemote; r = ++start_value) {}
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&olmenu_hub_screen, [start_value] { quick_match_table(start_value); })
        .capture(30, "online_hub")
        .probe(30, "tier colour", [] { return picture_colour(game_rating_tier_icon(game_rating_tier(kRating))); })
        .press(0, 40, SYS_PAD_A)  // item 0: the kind-2 quick match
        .on_screen(&menu_char_select_screen, 50, 0, SYS_PAD_DOWN)
        .on_screen(&menu_char_select_screen, 60, 0, SYS_PAD_A)
        .on_screen(&menu_court_select_screen, 20, 0, SYS_PAD_RIGHT)  // not the chooser: nothing moves
        .until(remote_player)
        // Fast spans where only waits run: the hub's fade, the ready flags' second on character
        // select (which starts near tick 63 and ends near 191), court select's second and its
        // one-second leave (it ends near 375). The picks (near 108, 123 and 236) lie outside.
        .fast(2, 26)
        .fast(135, 180)
        .fast(245, 360)
        .ticks(1500);
    const mf2e2e::Result r = run.go();
    EXPECT_FALSE(r.process.timed_out);
    EXPECT_EQ(r.process.exit_code, 0) << r.process.err;
    // Every frame ran one tick but the versus screen's start, which sets the counter to the start value.
    EXPECT_NE(r.process.out.find("frames with other than one tick (three in fast spans): 1\n"), std::string::npos);
    EXPECT_EQ(r.start_names(), (std::vector<std::string>{"online_hub", "charselect", "courtselect", "match_versus"}));

    // The hub's tier picture in its colour, on the local player's panel (below the items, left).
    const std::vector<int> tier = [&] {
        std::vector<int> c(3, -1);
        std::sscanf(r.probes.at("tier colour").c_str(), "%d %d %d", &c[0], &c[1], &c[2]);
        return c;
    }();
    ASSERT_GE(tier[0], 0) << r.probes.at("tier colour");
    EXPECT_GT(r.frame("online_hub").count_near(80, 120, 280, 320, {tier[0], tier[1], tier[2]}, 12), 300);

    EXPECT_EQ(lines_with(r.process.out, "setup "), std::vector<std::string>{"place 1 kind 2 control 2 0"})
        << "slot 111's place; own place human (0), the other remote (2)";
    // The remote alternate of cell 2 is character 11; the local cursor went down to cell 3 (6).
    EXPECT_EQ(lines_with(r.process.out, "versus "), std::vector<std::string>{"characters 11 6 court 8 rules 45 21 3"});
    EXPECT_EQ(lines_with(r.process.out, "remote cursor "), (std::vector<std::string>{"0", "0"}))
        << "values outside the tables leave the cursors";
    for (const char* logged : {"remote character value 26 ignored", "remote character value 254 ignored",
                               "remote court value 10 ignored", "remote court value 254 ignored"})
        EXPECT_NE(r.log.find(logged), std::string::npos) << logged;
    // The remote side's moves (from the cell each screen starts it on) and picks in the order they
    // came, and the match's start values.
    std::vector<std::string> remote;
    std::istringstream log_lines(r.log);
    for (std::string line; std::getline(log_lines, line);)
        for (const char* shown : {"online: remote character cursor", "online: remote character pick",
                                  "online: remote court cursor", "online: remote court pick", "online: match "})
            if (line.find(shown) != std::string::npos) remote.push_back(line.substr(line.find(shown) + 8));
    EXPECT_EQ(remote, (std::vector<std::string>{"remote character cursor on cell 0", "remote character cursor on cell 3",
                                                "remote character cursor on cell 2", "remote character pick cell 2 character 11",
                                                "remote court cursor on cell 0", "remote court cursor on cell 4",
                                                "remote court cursor on cell 3",
                                                "remote court pick cell 3",
                                                "match court 8 characters 11 6 start value " + std::to_string(start_value)}));
    char link[4][32];
    const uint32_t icons[4] = {IMG_OL_LINK_GOOD, IMG_OL_LINK_MEDIUM, IMG_OL_LINK_MEDIUM, IMG_OL_LINK_BAD};
    for (int i = 0; i < 4; ++i) std::snprintf(link[i], sizeof link[i], "%u %08x", unsigned(kRoundTrips[i]), unsigned(icons[i]));
    EXPECT_EQ(lines_with(r.process.out, "link "), (std::vector<std::string>{link[0], link[1], link[2], link[3]}));
    const std::vector<std::string> sets = lines_with(r.process.out, "sets ");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NE(sets[0].find("ch0b/main"), std::string::npos) << "loaded at the remote pick: " << sets[0];
    EXPECT_NE(sets[0].find("ch06/main"), std::string::npos) << "loaded at the local pick: " << sets[0];
    EXPECT_NE(sets[0].find("ch0b/fx"), std::string::npos) << sets[0];
    EXPECT_NE(sets[0].find("ch06/fx"), std::string::npos) << sets[0];
    const std::vector<std::string> court_set = lines_with(r.process.out, "court set ");
    ASSERT_EQ(court_set.size(), 1u);
    EXPECT_NE(court_set[0].find("co08/main"), std::string::npos) << "loaded at the pick: " << court_set[0];

    const std::vector<std::string> calls = lines_with(r.process.out, "call ");
    auto count = [&](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
    EXPECT_EQ(count("22 2 1 1"), 1) << "party kind 2, argument 1, settings byte 14";
    EXPECT_GE(count("111 0 0 0"), 1);
    EXPECT_EQ(count("116 1 0 0"), 1);
    EXPECT_EQ(count("37 0 0 0"), 1);
    EXPECT_EQ(count("135 0 3 0"), 1) << "the local move";
    EXPECT_EQ(count("136 0 1 0"), 1) << "the local pick";
    EXPECT_EQ(count("136 1 1 0"), 0) << "the remote side chose the court";
    EXPECT_EQ(count("137 0 0 0"), 1);
    EXPECT_EQ(count("137 1 0 0"), 1);
    EXPECT_EQ(count("146 0 0 0"), 1);
    EXPECT_EQ(count("146 1 0 0"), 1);
    EXPECT_EQ(count("139 0 0 0") + count("139 1 0 0"), 0) << "the lead sends no cancel";
    for (const std::string& c : calls) EXPECT_NE(c.rfind("135 1 ", 0), 0u) << "the watcher sends no court moves: " << c;

    // No heap call in a tick but where a screen starts and the set loads at the three picks.
    std::set<uint32_t> picks;
    for (const std::string& p : lines_with(r.process.out, "pick ")) picks.insert(uint32_t(std::stoul(p)));
    EXPECT_EQ(picks.size(), 3u);
    if (mf2test::heap_calls_counted) {
        for (uint32_t t : picks) EXPECT_GT(r.allocating_ticks.count(t), 0u) << "the sets load at the pick in tick " << t;
    }
    mf2e2e::expect_no_heap_in_ticks(r, picks);
}

// The arrows blink every 4 ticks: frames 4 ticks apart show them and not. Ticks 40 to 43 show
// them and 44 to 47 do not, so a tick more or less in where the capture falls changes nothing.
TEST_F(OnlineFrame, LeaderboardArrowsDifferBetweenFramesFourTicksApart) {
    constexpr uint32_t kStart = 10, kShown = 42, kHidden = 46;
    mf2e2e::Run run;
    run.start_at(&olmenu_leaderboard_screen, [] {
        fake_svc::install();
        fake_svc::fake.calls.reserve(1 << 16);  // the fake's own log stays off the heap
        fake_svc::set(15, 4);
        std::vector<fake_svc::board_row_t> rows;
        for (int32_t i = 0; i < 9; ++i) rows.push_back({i + 1, 3000 - 200 * i, 0, "player"});
        fake_svc::set_board(0, rows, 2);
        game_mode_set(GAME_MODE_ONLINE);
    }, kStart)
        .capture(kShown, "shown")
        .probe(kShown, "layout", mf2e2e::layout_boxes)
        .capture(kHidden, "hidden")
        .ticks(kHidden + 1);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("online_leaderboards"), UINT32_MAX);
    const mf2e2e::Frame shown = r.frame("shown"), hidden = r.frame("hidden");
    ASSERT_TRUE(shown.ok() && hidden.ok());
    // The rows, the cursor's and the local player's "You" tag read on the background.
    mf2e2e::expect_readable(shown, r.probes.at("layout"), "leaderboard");
    for (const int x : {360, 1560}) {
        EXPECT_GT(mf2e2e::distance(shown.at(x, 960), hidden.at(x, 960)), 60)
            << "arrow at x " << x << ": " << shown.at(x, 960) << " then " << hidden.at(x, 960);
    }
    EXPECT_LT(mf2e2e::distance(shown.at(960, 480), hidden.at(960, 480)), 10) << "the rows stay as they were";
    mf2e2e::expect_no_heap_in_ticks(r);
}

// The profile's grid shows its characters' pictures and names, and the stats lines read on
// their panels beside it.
TEST_F(OnlineFrame, ProfileGridAndStatsRead) {
    mf2e2e::Run run;
    run.start_at(&olmenu_profile_screen, [] {
        fake_svc::install();
        fake_svc::fake.calls.reserve(1 << 16);
        fake_svc::set(15, 4);
        fake_svc::set_local_profile({nullptr, 1500, 0, 12, 0}, "me");
        fake_svc::set_stats(menu_char_cell_character[0], {10, 6, 2, 2, 0});
        game_mode_set(GAME_MODE_ONLINE);
    }, 10)
        .capture(60, "profile")
        .probe(60, "layout", mf2e2e::layout_boxes)
        .ticks(62);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("online_profile"), UINT32_MAX) << r.log;
    mf2e2e::expect_readable(r.frame("profile"), r.probes.at("layout"), "profile");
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
    run.probe(240, "room layout", mf2e2e::layout_boxes);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("lobby_room"), UINT32_MAX) << "the open lobby was joined";
    // The list lays out its rows' names with the outline font once, when the search's results
    // arrive; FreeType works from the font's own pool, so those ticks make no heap call either.
    std::set<uint32_t> layouts;
    for (uint32_t t = 2; t <= 240; ++t)
        if (r.probes.count("outline " + std::to_string(t)) && r.probes.count("outline " + std::to_string(t - 1)) &&
            r.probes.at("outline " + std::to_string(t)) != r.probes.at("outline " + std::to_string(t - 1)))
            layouts.insert(t);
    EXPECT_LE(layouts.size(), 2u) << "the names once when the results arrive (and the room's start)";
    EXPECT_GE(layouts.size(), 1u) << "the names were laid out";
    mf2e2e::expect_no_heap_in_ticks(r);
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
    // The room reads: its hints (Cancel the longest, at the right edge), header and rows.
    ASSERT_TRUE(r.probes.count("room layout"));
    mf2e2e::expect_readable(room, r.probes.at("room layout"), "lobby room");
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


// Through the real frame: the layouts a room tick makes when nothing changes (none: both fonts lay
// out only what changed), and the frame's CPU time in the room against the hub's in the same run.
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
    EXPECT_EQ(b1, b0) << "no bitmap layout when nothing changed";
}

}  // namespace
