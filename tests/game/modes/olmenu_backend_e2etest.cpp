// The online screens through the real frame under Xvfb against the test backend: the shipped
// service table and online layer sign in with the storefront stand-in's ticket, the hub, the
// leaderboards and the profile show what the backend serves, and closing the game signs out.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "modes/menu_main.h"
#include "modes/menu_rules.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_leaderboard.h"
#include "modes/olmenu_profile.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc.h"
#include "online/online.h"
#include "platform/sys.h"
#include "storefront/storefront.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using OnlineBackendFrame = mf2e2e::Test;

constexpr uint32_t kAccount = 1001;
constexpr int32_t kBackendRating = 1612;
constexpr int kBoardRows = 20, kLocalPosition = 12;

double monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The virtual clock runs frames as fast as they go; the backend's answers take real time. A
// millisecond's rest after each frame keeps the game's tick-counted waits (the sign-in's give-up
// after 5400 ticks) longer than the answers' real time.
void rest() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

using mf2e2e::screen_is;

// The bitmap-font texts shown by a menu and its open popups, each followed by '|'.
std::string shown_texts(const ui_menu_t* menu) {
    std::string out;
    for (; menu; menu = menu->child)
        for (const sprite_t& s : menu->pool)
            if ((s.flags & SPR_IN_USE) && !(s.flags & SPR_HIDDEN) && s.kind == SPR_KIND_TEXT && s.text) {
                for (const char* c = s.text; *c; ++c) out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
                out += "|";
            }
    return out;
}

// Whether a menu shows the set picture with this hash.
bool shows_picture(const ui_menu_t* menu, uint32_t hash) {
    for (const sprite_t& s : menu->pool)
        if ((s.flags & SPR_IN_USE) && !(s.flags & SPR_HIDDEN) && s.kind == SPR_KIND_IMAGE && s.image.hash == hash) return true;
    return false;
}

// The leaderboard screen's rows as "position name" texts, the local row last.
std::string board_rows() {
    if (!screen_is(&olmenu_leaderboard_screen)) return "not shown";
    const auto* d = static_cast<const olmenu_leaderboard_t*>(game->screen->data);
    if (d->waiting) return "waiting";
    std::string out = "board " + std::to_string(d->board) + ":";
    for (int i = 0; i < d->rows_shown; ++i) out += std::string(" ") + d->rows[i].rank_text + "=" + d->rows[i].name_text;
    return out + " local " + std::to_string(d->local_row);
}

// A users file naming the storefront account's user with a profile, and a board of 20 rows with
// that user at position 12.
struct BackendData {
    BackendData() {
        std::ofstream(folder.file("users.json"))
            << R"([{"id": "alice", "name": "Alice", "storefront": ")" << sf_user_id_of(kAccount)
            << R"(", "profile": {"user": {"displayName": "Alice Served", "platform": "storefront"},)"
            << R"( "mf2stats": {"rating": )" << kBackendRating << R"(, "streak": 7}}}])";
        std::ofstream board(folder.file("board.json"));
        board << "{\"" << sm_setting(sm_setting_t::leaderboard_name) << "\": [";
        for (int position = 1; position <= kBoardRows; ++position) {
            const std::string id = position == kLocalPosition ? "alice" : "p" + std::to_string(position);
            board << (position > 1 ? "," : "") << R"({"id": ")" << id << R"(", "scores": {"MMR": )"
                  << 2000 - 10 * position << R"(}, "document": {"Name": "name-)" << id << R"("}})";
        }
        board << "]}";
    }
    std::vector<std::string> args(std::vector<std::string> more = {}) const {
        std::vector<std::string> a = {"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared(),
                                      "--users", folder.file("users.json"), "--leaderboard", folder.file("board.json")};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string shared() const { return folder.file("shared"); }
    // The run's storefront user and the backend's endpoint.
    void prepare(mf2e2e::Run& run, const mf2test::TestBackend& backend) const {
        run.env("MF2_STOREFRONT_SHARED", shared())
            .env("MF2_STOREFRONT_USER", std::to_string(kAccount))
            .endpoint(backend.httpEndpoint());
    }
    mf2test::TempDir folder;
};

// The player's presses, by what the screens show: each press is held 4 ticks, then released 6.
struct player_t {
    const void* screen = nullptr;
    uint32_t since = 0;     // tick of the screen's start
    int hub_runs = 0;
    uint32_t next = 0;      // the tick of the next press
    int presses = 0;        // presses made on this screen run
    uint32_t held = 0;      // the buttons of the press under way
    uint32_t pressed_at = UINT32_MAX;  // the tick the press under way began
    bool reported = false;  // the hub's first run was printed
    int boards_seen = 0;
};
player_t player;

// Whether player 1's pad acts on this tick: a screen past its start; a new screen is noted and its
// presses begin past its fade.
bool follow_screen(int pad, uint32_t tick) {
    if (pad != 0 || !game || !game->screen || game->screen->state == SCR_STATE_INIT) return false;
    if (game->screen->init != player.screen) {
        player.screen = reinterpret_cast<const void*>(game->screen->init);
        player.since = tick;
        player.next = tick + 40;  // past the screen's fade
        player.presses = 0;
        if (screen_is(&olmenu_hub_screen)) ++player.hub_runs;
    }
    return true;
}

uint32_t press_once(uint32_t tick, uint32_t buttons) {
    if (tick < player.next) return 0;
    if (player.pressed_at != player.next) {
        // First asked after `next` (the screen waited for the backend's answers meanwhile): the
        // press begins after a pause, so that a capture of the settled screen comes first and no
        // earlier screen's buttons are held.
        if (tick > player.next) {
            player.next = tick + 10;
            return 0;
        }
        player.pressed_at = tick;
        player.held = buttons;  // kept for the whole press
    }
    if (tick < player.next + 4) return player.held;
    player.next = tick + 6;
    ++player.presses;
    return 0;
}

// Once the hub has had the count and the profile for a few ticks (it draws them in its update).
void report_hub(uint32_t tick) {
    static uint32_t had = 0;
    svc_profile_t p = {};
    if (player.reported || svc_table.metric_get_users_count(0) == 0 || !svc_table.app_get_local_profile(&p)) return;
    if (had == 0) had = tick;
    if (tick < had + 3) return;
    player.reported = true;
    const ui_menu_t* layer = ui_layer();
    std::printf("hub state %d name %s rating %d tier %d\n", int(svc_table.app_get_state()), p.name ? p.name : "",
                int(p.rating), shows_picture(layer, game_rating_tier_icon(game_rating_tier(p.rating))) ? 1 : 0);
    std::printf("hub texts %s\n", shown_texts(layer).c_str());
    std::printf("hub threads %s\n", mf2e2e::threads_listed().c_str());
}

uint32_t play(int pad, uint32_t tick) {
    if (!follow_screen(pad, tick)) return 0;
    // No press starts while a screen fades in: the captures see it settled.
    if (ui_fade_busy() && tick >= player.next) player.next = tick + 10;
    if (screen_is(&menu_main_screen) && player.hub_runs == 0) return press_once(tick, SYS_PAD_A);  // Online
    if (screen_is(&olmenu_hub_screen)) {
        if (player.hub_runs == 1) {
            report_hub(tick);
            if (!player.reported) return 0;
            // Down to the leaderboards (item 4), then confirm; the texts shown on each item, each
            // reported before the press that leaves it (the backend may have answered at once).
            static int32_t reported_item = -1;
            const int32_t item = ui_layer()->cursor_item[0];
            if (item != reported_item) {
                if (tick < player.next + 4) return 0;
                reported_item = item;
                std::printf("hub item %d texts %s\n", int(item), shown_texts(ui_layer()).c_str());
            }
            return press_once(tick, item < 4 ? SYS_PAD_DOWN : SYS_PAD_A);
        }
        if (player.hub_runs == 2 && player.presses == 0) return press_once(tick, SYS_PAD_X);  // the profile
        return 0;
    }
    if (screen_is(&olmenu_leaderboard_screen)) {
        const auto* d = static_cast<const olmenu_leaderboard_t*>(game->screen->data);
        if (d->waiting) return 0;
        if (player.boards_seen == d->board) {
            std::printf("rows %s\n", board_rows().c_str());
            ++player.boards_seen;
        }
        return d->board == 0 ? press_once(tick, SYS_PAD_RIGHT) : press_once(tick, SYS_PAD_B);
    }
    if (screen_is(&olmenu_profile_screen) && player.presses == 0) return press_once(tick, SYS_PAD_B);
    return 0;
}

using mf2e2e::lines_with;

// Before the frame that a capture takes: the screen's widget boxes, for the parent's layout check.
bool report_layout(const char* name) {
    std::printf("layout %s %s\n", name, mf2e2e::layout_boxes().c_str());
    return true;
}
// A screen that has run `ticks` ticks (its fade done) and whose presses have not begun.
bool settled(const screen_desc_t* screen, uint32_t ticks) {
    return screen_is(screen) && game_tick_count() >= player.since + ticks && player.presses == 0 && !ui_fade_busy();
}

// Online from the main menu signs in and leads to the hub; the hub shows the backend's player
// count and the local player's served name and rating tier; the leaderboards show the served
// rows, the board around the player with its row marked; the profile opens; closing the game
// signs out and ends the program at once.
TEST_F(OnlineBackendFrame, OnlineSignsInAndTheHubBoardsAndProfileShowWhatTheBackendServes) {
    const BackendData data;
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run run;
    data.prepare(run, backend);
    // The software renderer starts threads by the machine's cores: a fixed number of them, so that
    // the thread count below is the same on every machine.
    run.env("LP_NUM_THREADS", "1");
    run.plug(0)
        .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .pad_fn(play)
        .capture_when("online_hub", [] { return player.hub_runs == 1 && player.reported && report_layout("online_hub"); })
        .capture_when("online_boards", [] {
            return settled(&olmenu_leaderboard_screen, 30) &&
                   !static_cast<const olmenu_leaderboard_t*>(game->screen->data)->waiting && report_layout("online_boards");
        })
        .capture_when("online_profile", [] { return settled(&olmenu_profile_screen, 30) && report_layout("online_profile"); })
        // The hub's third run, after the profile, ends the run: the window closes.
        .until([] {
            rest();
            if (player.hub_runs < 3 || game_tick_count() < player.since + 10) return false;
            std::printf("closing at %.3f\n", monotonic_ms());
            return true;
        })
        .ticks(20000);
    const mf2e2e::Result r = run.go(120000);
    const double ended = monotonic_ms();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.start_names(), (std::vector<std::string>{"menu", "online_connect", "online_hub", "online_leaderboards",
                                                         "online_hub", "online_profile", "online_hub"}));

    const std::vector<std::string> hub = lines_with(r.process.out, "hub state ");
    ASSERT_EQ(hub.size(), 1u) << r.process.out;
    EXPECT_EQ(hub[0], "4 name Alice Served rating " + std::to_string(kBackendRating) + " tier 1") << "signed in, the served profile";
    const std::vector<std::string> texts = lines_with(r.process.out, "hub texts ");
    ASSERT_EQ(texts.size(), 1u);
    char score[32];
    std::snprintf(score, sizeof score, "%6d / ", int(kBackendRating));
    EXPECT_NE(texts[0].find(score), std::string::npos) << "the panel's rating: " << texts[0];
    EXPECT_NE(texts[0].find("Players online\\n1|"), std::string::npos)
        << "one player signed in: " << texts[0];
    ASSERT_TRUE(backend.waitForEvent("rpc-called", {{"route", "UserSession.GetAuthenticatedUsersCountPublic"}}, 1000));
    // Signed in on the hub the game runs a handful of threads, not a task pool sized for a server.
    const std::vector<std::string> threads = lines_with(r.process.out, "hub threads ");
    ASSERT_EQ(threads.size(), 1u);
    mf2e2e::expect_signed_in_threads(threads[0]);

    // Board 0: the top nine; board 1: four rows above the player, the player, four below.
    std::string top = "board 0:", around = "board 1:";
    for (int p = 1; p <= 9; ++p) top += " " + std::to_string(p) + "=name-p" + std::to_string(p);
    for (int p = kLocalPosition - 4; p <= kLocalPosition + 4; ++p)
        around += " " + std::to_string(p) + "=name-" + (p == kLocalPosition ? std::string("alice") : "p" + std::to_string(p));
    EXPECT_EQ(lines_with(r.process.out, "rows "), (std::vector<std::string>{top + " local -1", around + " local 4"}));
    const auto query = backend.waitForEvent("leaderboard-query", {{"anchor", "alice"}}, 1000);
    ASSERT_TRUE(query) << "board 1 is anchored on the signed-in user";

    // The side panel speaks of the item under the cursor, and only of the match items and the
    // leaderboards.
    const std::vector<std::string> items = lines_with(r.process.out, "hub item ");
    ASSERT_EQ(items.size(), 5u) << r.process.out;
    const char* const side[5] = {"Ranked matches change your rating.", "Quick matches leave your rating as it is.", nullptr,
                                 nullptr, "See where your rating stands."};
    for (int item = 0; item < 5; ++item) {
        EXPECT_EQ(items[size_t(item)].rfind(std::to_string(item) + " texts ", 0), 0u) << items[size_t(item)];
        for (int other = 0; other < 5; ++other) {
            if (!side[other]) continue;
            EXPECT_EQ(items[size_t(item)].find(side[other]) != std::string::npos, other == item)
                << "item " << item << ": " << items[size_t(item)];
        }
    }

    // Each screen reads as a player needs it.
    for (const char* name : {"online_hub", "online_boards", "online_profile"}) {
        const std::vector<std::string> boxes = lines_with(r.process.out, std::string("layout ") + name + " ");
        ASSERT_EQ(boxes.size(), 1u) << name;
        mf2e2e::expect_readable(r.frame(name), boxes[0], name);
    }

    // Closing: the stop chain's three steps, the sign-out reaching the backend, the link closed.
    const size_t stop = r.log.find("go_21"), party = r.log.find("go_23"), sign_out = r.log.find("go_24");
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(stop, party);
    ASSERT_NE(sign_out, std::string::npos);
    EXPECT_LT(party, sign_out);
    const std::vector<std::string> closing = lines_with(r.process.out, "closing at ");
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_LT(ended - std::stod(closing[0]), 5000.0) << "ms from the window's close to the program's end";
    EXPECT_TRUE(backend.waitForEvent("scene-leave", {{"by", "client"}}, 5000)) << "the sign-out leaves the scene";
    EXPECT_TRUE(backend.waitForEvent("closed", {{"by", "client"}}, 5000)) << "and closes the link";
}

// A refused sign-in leads to the error screen with the refusal's text.
TEST_F(OnlineBackendFrame, ARefusedSignInShowsTheRefusalText) {
    const BackendData data;
    mf2test::TestBackend backend(data.args({"--login", "refuse:nope"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run run;
    data.prepare(run, backend);
    run.plug(0)
        .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .on_screen(&menu_main_screen, 40, 0, SYS_PAD_A)
        .until([] {
            rest();
            static uint32_t shown = 0;
            if (!screen_is(&olmenu_error_screen)) return false;
            if (shown == 0) shown = game_tick_count();
            if (game_tick_count() < shown + 5) return false;
            const std::string texts = shown_texts(ui_layer());
            std::printf("error refused %d lost %d reason %d\n",
                        texts.find(loc_get(TXT_OL_SIGN_IN_REFUSED)) != std::string::npos ? 1 : 0,
                        texts.find(loc_get(TXT_OL_CONNECTION_LOST)) != std::string::npos ? 1 : 0,
                        int(svc_table.app_get_fail_reason()));
            return true;
        })
        .ticks(20000);
    const mf2e2e::Result r = run.go(120000);
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.start_names(), (std::vector<std::string>{"menu", "online_connect", "online_error"}));
    EXPECT_EQ(lines_with(r.process.out, "error "), std::vector<std::string>{"refused 1 lost 0 reason 1"});
    const auto login = backend.waitForEvent("login", {}, 1000);
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["outcome"], "refused");
}

// The hub's two match items search the finders of their own kinds: "Ranked match" the ranked
// finder, "Quick match" the quick one (the party the hub creates names its finder).
TEST_F(OnlineBackendFrame, EachHubMatchItemSearchesItsOwnFinder) {
    struct row_t {
        int item;
        const char* finder;
    };
    for (const row_t row : {row_t{0, "mf2-ranked"}, row_t{1, "mf2-quick"}}) {
        SCOPED_TRACE(row.finder);
        const BackendData data;
        mf2test::TestBackend backend(data.args());
        ASSERT_TRUE(backend.ready()) << backend.errorOutput();
        mf2e2e::Run run;
        data.prepare(run, backend);
        const int item = row.item;
        run.plug(0)
            .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
            .pad_fn([item](int pad, uint32_t tick) -> uint32_t {
                if (!follow_screen(pad, tick)) return 0;
                if (screen_is(&menu_main_screen)) return press_once(tick, SYS_PAD_A);
                if (!screen_is(&olmenu_hub_screen) || svc_table.metric_get_users_count(0) == 0) return 0;
                if (ui_layer()->cursor_item[0] < item) return press_once(tick, SYS_PAD_DOWN);
                return player.presses <= item ? press_once(tick, SYS_PAD_A) : 0;
            })
            // A while after the confirm: the party's creation has reached the backend.
            .until([item] {
                rest();
                return screen_is(&olmenu_hub_screen) && player.presses > item && game_tick_count() > player.next + 200;
            })
            .ticks(20000);
        const mf2e2e::Result r = run.go(120000);
        mf2e2e::expect_ran(r);
        const auto created = backend.waitForEvent("party-create", {}, 2000);
        ASSERT_TRUE(created) << r.log;
        EXPECT_EQ((*created)["gameFinderName"], row.finder);
    }
}

// "Match with a friend", then "Invite a friend": with the backend as it starts by default the
// party has a storefront lobby, the invitation dialog opens for it and the popup waits for the
// friend; without storefront lobbies the dialog cannot open and the popup says so.
TEST_F(OnlineBackendFrame, TheFriendsInvitationOpensWithTheDefaultBackendAndSaysWhenItCannot) {
    struct row_t {
        const char* what;
        std::vector<std::string> backend_args;
        uint32_t shown;  // the one of the two texts the popup shows
        bool dialog;
    };
    const row_t rows[] = {
        {"the default backend", {}, TXT_OL_WAITING_FRIEND, true},
        {"parties without storefront lobbies", {"--no-storefront-lobbies"}, TXT_OL_INVITE_FAILED, false},
    };
    constexpr int kFriendItem = 2, kInviteItem = MENU_RULES_ROWS;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        const BackendData data;
        mf2test::TestBackend backend(data.args(row.backend_args));
        ASSERT_TRUE(backend.ready()) << backend.errorOutput();
        mf2e2e::Run run;
        data.prepare(run, backend);
        const uint32_t texts[2] = {TXT_OL_WAITING_FRIEND, TXT_OL_INVITE_FAILED};
        // The popup over the rules, once it tells how the invitation went: its text, and its frame
        // for the layout check.
        static bool told = false;
        static uint32_t seen_at = 0;
        told = false;
        seen_at = 0;
        const auto tells = [texts] {
            if (!screen_is(&menu_rules_screen) || !ui_layer()->child) return std::string();
            const std::string shown = shown_texts(ui_layer()->child);
            std::string found;
            for (uint32_t text : texts)
                if (shown.find(loc_get(text)) != std::string::npos) found += " " + std::to_string(text);
            return found.empty() ? std::string() : "invitation popup" + found + ": " + shown;
        };
        run.capture_when("invitation", [tells] {
            if (told) return false;
            const std::string line = tells();
            if (line.empty()) return false;
            // Half a second on, the popup settled.
            if (!seen_at) seen_at = game_tick_count();
            if (game_tick_count() < seen_at + 30) return false;
            told = true;
            std::printf("%s\n", line.c_str());
            return report_layout("invitation");
        });
        run.plug(0)
            .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
            .pad_fn([](int pad, uint32_t tick) -> uint32_t {
                if (!follow_screen(pad, tick)) return 0;
                if (screen_is(&menu_main_screen)) return press_once(tick, SYS_PAD_A);
                if (screen_is(&olmenu_hub_screen) && svc_table.metric_get_users_count(0) != 0)
                    return press_once(tick, ui_layer()->cursor_item[0] < kFriendItem ? SYS_PAD_DOWN : SYS_PAD_A);
                if (screen_is(&menu_rules_screen) && !ui_layer()->child)
                    return press_once(tick, ui_layer()->cursor_item[0] < kInviteItem ? SYS_PAD_DOWN : SYS_PAD_A);
                return 0;
            })
            .until([] {
                rest();
                return told;
            })
            .ticks(20000);
        const mf2e2e::Result r = run.go(120000);
        mf2e2e::expect_ran(r);
        const size_t at = r.process.out.find("invitation popup ");
        ASSERT_NE(at, std::string::npos) << r.process.out << r.log;
        const std::string popup = r.process.out.substr(at, r.process.out.find(':', at) - at);
        EXPECT_EQ(popup, "invitation popup " + std::to_string(row.shown)) << r.process.out;
        const std::vector<std::string> boxes = lines_with(r.process.out, "layout invitation ");
        ASSERT_EQ(boxes.size(), 1u);
        mf2e2e::expect_readable(r.frame("invitation"), boxes[0], "invitation");
        const std::string dialogs =
            mf2test::run_program(mf2test::binary_dir() + "/tools/storefrontctl", {"--dir", data.shared(), "dialogs"}, {}, "")
                .out;
        EXPECT_EQ(dialogs.find("dialog user " + std::to_string(sf_user_id_of(kAccount))) != std::string::npos, row.dialog)
            << dialogs;
    }
}

// ---- The keyboard alone: keys through the window's key callback, as a player's are ----

// Keys tapped one after another: each held two frames, then two frames' rest before the next.
struct typist_t {
    std::vector<int> keys;
    int held = 0;
    int frames = 0;
};
typist_t typist;

void tap(int key) { typist.keys.push_back(key); }
bool typing_due() { return typist.held || !typist.keys.empty(); }

// After each frame: the tap under way goes on, or the next key goes down. True while keys are due.
bool typing() {
    ++typist.frames;
    if (typist.held) {
        if (typist.frames >= 2) {
            sys_on_key(sys_platform.window, typist.held, 0, GLFW_RELEASE, 0);
            typist.held = 0;
            typist.frames = 0;
        }
        return true;
    }
    if (typist.keys.empty()) return false;
    if (typist.frames >= 2) {
        typist.held = typist.keys.front();
        typist.keys.erase(typist.keys.begin());
        sys_on_key(sys_platform.window, typist.held, 0, GLFW_PRESS, 0);
        typist.frames = 0;
    }
    return true;
}

// The screen shown and the tick it started; true once it has run `ticks` ticks with its fade over.
struct walk_t {
    const void* screen = nullptr;
    uint32_t since = 0;
    int steps = 0;  // what the walk has done on this screen run
};
walk_t walk;

bool walk_settled(uint32_t ticks) {
    const void* now = game && game->screen ? reinterpret_cast<const void*>(game->screen->init) : nullptr;
    if (now != walk.screen) {
        walk.screen = now;
        walk.since = game_tick_count();
        walk.steps = 0;
    }
    return game_tick_count() >= walk.since + ticks && !ui_fade_busy();
}

// Main menu to the lobby browser's page `page` (0 the menu, 1 create, 2 join by code, 3 search) on
// the keyboard; false until it is shown. A tap is queued only when none is due.
bool keys_to_browser_page(int32_t page) {
    if (!walk_settled(40)) return false;
    if (screen_is(&menu_main_screen) && walk.steps++ == 0) tap(GLFW_KEY_ENTER);  // Online
    if (screen_is(&olmenu_hub_screen) && svc_table.metric_get_users_count(0) > 0)
        tap(ui_layer()->cursor_item[0] < 3 ? GLFW_KEY_DOWN : GLFW_KEY_ENTER);  // the lobbies
    if (!screen_is(&olmenu_lobby_browser_screen)) return false;
    const auto* d = static_cast<const olmenu_lobby_browser_t*>(game->screen->data);
    if (d->page_shown == page) return true;
    if (d->page_shown == 0) tap(ui_layer()->cursor_item[0] < page - 1 ? GLFW_KEY_DOWN : GLFW_KEY_ENTER);
    return false;
}

// The code page typed on the keyboard, with frames of one, two and three ticks: each digit key, on
// the top row or the keypad, fills the field under the cursor once and moves on to the next (a
// letter does nothing); the join asks the backend for the party of that code.
class JoinByCodeFrames : public mf2e2e::Test, public ::testing::WithParamInterface<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(TicksAFrame, JoinByCodeFrames, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return std::to_string(info.param) + "ticks"; });

TEST_P(JoinByCodeFrames, TypedDigitsFillTheCodeAndTheJoinSendsIt) {
    const BackendData data;
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run run;
    data.prepare(run, backend);
    run.start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .until([] {
            rest();
            if (typing() || !keys_to_browser_page(2)) return false;
            const auto* d = static_cast<const olmenu_lobby_browser_t*>(game->screen->data);
            switch (walk.steps++) {
            case 0:
                for (int key : {GLFW_KEY_4, GLFW_KEY_KP_8, GLFW_KEY_A, GLFW_KEY_2, GLFW_KEY_KP_9, GLFW_KEY_1, GLFW_KEY_3})
                    tap(key);
                return false;
            case 1:
                std::printf("code %s field %d\n", d->code, int(ui_layer()->cursor_item[0]));
                tap(GLFW_KEY_ENTER);
                return false;
            default:
                // The backend knows no party of that code: its failure comes back as the message.
                --walk.steps;
                return d->message_shown != 0;
            }
        })
        .ticks(20000);
    if (GetParam() > 1) run.fast(0, 20000, GetParam());
    const mf2e2e::Result r = run.go(120000);
    mf2e2e::expect_ran(r);
    EXPECT_EQ(lines_with(r.process.out, "code "), std::vector<std::string>{"482913 field 5"});
    const auto asked = backend.waitForEvent("rpc-called", {{"route", "PartyManagement.CreateConnectionTokenFromInvitationCode"}}, 2000);
    ASSERT_TRUE(asked) << r.log;
    EXPECT_NE((*asked)["bytes"].find("343832393133"), std::string::npos) << "the code's six characters: " << (*asked)["bytes"];
}

// The lobby screens on the keyboard against the test backend: the browser's menu, its search list
// (the backend has no lobby yet), the code page, the create form and the room of the lobby it
// creates each read as a player needs them.
struct lobby_stop_t {
    int32_t page;  // the browser's page, or -1 for the room
    const char* name;
    int leave;     // the key that goes on from it (0 none)
};
constexpr lobby_stop_t kLobbyStops[] = {{0, "lobby_menu", 0},
                                        {3, "lobby_list", GLFW_KEY_ESCAPE},
                                        {2, "lobby_code", GLFW_KEY_ESCAPE},
                                        {1, "lobby_form", GLFW_KEY_ENTER},
                                        {-1, "lobby_room", 0}};
constexpr size_t kLobbyStopCount = sizeof kLobbyStops / sizeof kLobbyStops[0];
struct lobby_walk_t {
    size_t stop = 0;
    bool taken[kLobbyStopCount] = {};
    int32_t page = -1;
    uint32_t page_since = 0;
};
lobby_walk_t lobby_walk;

// Whether stop `i` is on screen and settled: its page built 30 ticks ago, no request, search or
// popup under way; the room once the backend's code is in.
bool lobby_stop_ready(size_t i) {
    if (lobby_walk.stop != i || lobby_walk.taken[i] || typing_due() || ui_fade_busy()) return false;
    if (kLobbyStops[i].page < 0)
        return screen_is(&olmenu_lobby_room_screen) && walk_settled(60) &&
               static_cast<const olmenu_lobby_room_t*>(game->screen->data)->code[0] != 0;
    if (!screen_is(&olmenu_lobby_browser_screen)) return false;
    const auto* d = static_cast<const olmenu_lobby_browser_t*>(game->screen->data);
    return d->page_shown == kLobbyStops[i].page && game_tick_count() >= lobby_walk.page_since + 30 && !d->searching &&
           d->request == 0 && !ui_layer()->child;
}

bool lobby_capture(size_t i) {
    if (!lobby_stop_ready(i)) return false;
    lobby_walk.taken[i] = true;
    return report_layout(kLobbyStops[i].name);
}

// After each frame: the walk's next key; true once the room has been captured.
bool lobby_step() {
    rest();
    if (screen_is(&olmenu_lobby_browser_screen)) {
        const int32_t page = static_cast<const olmenu_lobby_browser_t*>(game->screen->data)->page_shown;
        if (page != lobby_walk.page) lobby_walk.page = page, lobby_walk.page_since = game_tick_count();
    }
    if (typing()) return false;
    lobby_walk_t& w = lobby_walk;
    if (w.stop >= kLobbyStopCount) return game_tick_count() >= w.page_since + 10;
    const lobby_stop_t& at = kLobbyStops[w.stop];
    if (w.taken[w.stop]) {
        if (at.leave) tap(at.leave);
        w.page_since = game_tick_count();
        ++w.stop;
        return false;
    }
    if (at.page >= 0) keys_to_browser_page(at.page);
    return false;
}

TEST_F(OnlineBackendFrame, TheLobbyBrowsersPagesAndTheCreatedLobbysRoomAreReadable) {
    const BackendData data;
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2e2e::Run run;
    data.prepare(run, backend);
    run.start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); });
    for (size_t i = 0; i < kLobbyStopCount; ++i) run.capture_when(kLobbyStops[i].name, [i] { return lobby_capture(i); });
    run.until(lobby_step).ticks(20000);
    const mf2e2e::Result r = run.go(120000);
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("lobby_room"), UINT32_MAX) << "the created lobby's room";
    for (const lobby_stop_t& stop : kLobbyStops) {
        const std::vector<std::string> boxes = lines_with(r.process.out, std::string("layout ") + stop.name + " ");
        ASSERT_EQ(boxes.size(), 1u) << stop.name;
        mf2e2e::expect_readable(r.frame(stop.name), boxes[0], stop.name);
    }
}

}  // namespace
