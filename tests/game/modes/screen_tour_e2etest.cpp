// The screen tour: every screen of the game through the real frame under Xvfb (virtual clock,
// scripted pads or keys), one PNG per screen in build/<preset>/screens/, once with a gamepad and
// once with the keyboard alone, and the CPU time per frame of each screen against the title's.
// Label `tour` (left out of scripts/test): `ctest --test-dir build/default -L tour` runs it,
// scripts/screens runs it and renews the README's pictures.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "game/e2e/harness.h"
#include "game/fake_svc.h"
#include "game/e2e/layout_check.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "modes/arcade_bonus.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_howto.h"
#include "modes/lesson_list.h"
#include "modes/lesson_match.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/menu_options.h"
#include "modes/menu_rules.h"
#include "modes/menu_versus.h"
#include "modes/olmenu_screens.h"
#include "modes/title_screen.h"

namespace {

using mf2e2e::front_end;

using mf2e2e::local_versus;

void versus_computer() {
    game_mode_set(GAME_MODE_LOCAL);
    game_side_control_set(0, GAME_SIDE_HUMAN);
    game_side_control_set(1, GAME_SIDE_COMPUTER);
}

void computer_match() {
    game_mode_set(GAME_MODE_LOCAL);
    game->side_control[0] = game->side_control[1] = GAME_SIDE_COMPUTER;
    game->character[0] = 3, game->character[1] = 5;
    game->court = 1;
    game->rules = {15, 12, 1, 3};
}

// A ladder at its start. The previous stop's screen ends first, in its own mode (a match's exit in
// the arcade mode would settle a stage of this ladder).
void arcade_map() {
    scr_switch_now(nullptr);
    game_mode_set(GAME_MODE_ARCADE);
    game->character[0] = 2;
    game->side_control[0] = GAME_SIDE_HUMAN;
    game->side_control[1] = GAME_SIDE_COMPUTER;
    arcade_ladder_setup();
    match_setup_get()->arcade.route = 1;
}

// A bonus stage of that ladder, as the map leads to it: stage counter 2 (disc attack, court 11)
// or 5 (dog distance, court 12).
template <uint8_t Counter>
void bonus_stage() {
    arcade_map();
    match_setup_arcade_t& a = match_setup_get()->arcade;
    a.stage_counter = Counter;
    a.stage_kind = arcade_stage_kinds[Counter];
    game->court = a.stage_kind == ARCADE_KIND_BONUS_1 ? 11 : 12;
}

// The arcade match lost at once: the computer's side takes the match's last set as the intro
// begins (run before every frame of the stop; it acts once, on an arcade match only), so the
// tally and the continue countdown follow.
void arcade_match_lost() {
    static bool ended = false;
    match_ctx_t* m = match_current;
    if (ended || !m || game_mode_get() != GAME_MODE_ARCADE || !game->screen ||
        game->screen->init != match_versus_screen.init || m->phase_table != MATCH_TABLE_INTRO || m->phase < 1)
        return;
    m->sets[1] = uint8_t(match_sets_to_win() - 1);
    m->points[1] = 1;
    m->points[0] = 0;
    match_set_end(m);
    ended = true;
}

void online_hub() {
    fake_svc::install();
    fake_svc::set(15, 4);  // signed in
    const svc_profile_t p = {nullptr, 1500, 0, 12, 0};
    fake_svc::set_local_profile(p, "me");
    game_mode_set(GAME_MODE_ONLINE);
}

// One stop of the tour: the screen started at `at`, its picture taken `shot` ticks later; the
// frames from `at + 30` to the shot are measured, the first of them apart (the first drawn frame
// of a screen is where the GL driver builds its shader variants for the states it has not drawn
// with yet, once).
struct stop_t {
    const char* name;
    const screen_desc_t* screen;
    void (*prepare)();
    uint32_t shot;
};

// The match stops follow a computer match (court 1, characters 3 and 5, one set of 15 seconds):
// the versus banner, the serve, a rally, the end of its set, and the result with the winner's
// routine.
const stop_t kStops[] = {
    {"boot", &boot_screen, nullptr, 50},
    {"title", &title_screen, nullptr, 70},
    {"main_menu", &menu_main_screen, front_end, 50},
    {"arcade_difficulty", &menu_arcade_difficulty_screen, front_end, 50},
    {"versus_menu", &menu_versus_screen, front_end, 50},
    {"training_menu", &menu_training_screen, front_end, 50},
    {"rules", &menu_rules_screen, local_versus, 50},
    {"character_select", &menu_char_select_screen, local_versus, 70},
    {"court_select", &menu_court_select_screen, local_versus, 70},
    {"options", &menu_options_screen, front_end, 50},
    {"how_to_play", &lesson_howto_screen, front_end, 60},
    {"lesson_list", &lesson_list_screen, front_end, 50},
    {"lesson", &lesson_match_screen, [] { lesson_index = 0; game_mode_set(GAME_MODE_LOCAL); }, 150},
    {"arcade_map", &arcade_map_screen, arcade_map, 270},  // the panel in place after the intro
    {"bonus_disc_attack", &arcade_disc_attack_screen, bonus_stage<2>, 300},
    {"bonus_dog_distance", &arcade_dog_distance_screen, bonus_stage<5>, 300},
    {"online_hub", &olmenu_hub_screen, online_hub, 50},
};
constexpr uint32_t kMatchAt = 20;
constexpr uint32_t kServe = 471, kRally = 700, kSetEnd = 1663, kWait = 1693;
// From the arcade stop's start: the tally with its four rows shown, and the continue countdown.
constexpr uint32_t kTallyShot = 780, kContinueShot = 1000;

std::string screens_dir() {
    const std::string dir = mf2test::binary_dir() + "/screens";
    std::filesystem::create_directories(dir);
    return dir;
}

// The README's pictures: a quarter of the screen's size each way, each pixel the mean of a 4 x 4
// block of the capture.
const char* const kReadmeShots[] = {"match_rally", "main_menu", "character_select", "arcade_map", "lesson", "online_hub"};

void write_small(const mf2e2e::Frame& f, const std::string& path) {
    constexpr int kW = 480, kH = 270;
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int sum[3] = {0, 0, 0};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const mf2e2e::rgb_t c = f.at(4 * x + i, 1079 - (4 * y + j));  // rows top down
                    sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
                }
            for (int k = 0; k < 3; ++k) px[(size_t(y) * kW + x) * 3 + k] = uint8_t(sum[k] / 16);
        }
    ASSERT_TRUE(stbi_write_png(path.c_str(), kW, kH, 3, px.data(), kW * 3)) << path;
}

class ScreenTour : public mf2e2e::Test {};

constexpr const char* kFirstFrame = " first frame";

// The frames of [from, to), the first apart.
void measured(mf2e2e::Run& run, const std::string& name, uint32_t from, uint32_t to) {
    run.measure(name + kFirstFrame, from, from + 1).measure(name, from + 1, to);
}

// Drives every stop; `keyboard` runs with no pad attached, so the hints show key icons.
mf2e2e::Result tour(bool keyboard, std::vector<std::string>& shots) {
    mf2e2e::Run run;
    if (!keyboard) run.plug(0);
    const std::string suffix = keyboard ? "_keys" : "";
    uint32_t at = 10;
    // The match first, with the gamepad only (it shows no menu): its ticks are those of the match
    // test (the screen's random state follows the tick it starts on).
    if (!keyboard) {
        run.start_at(&match_versus_screen, computer_match, kMatchAt);
        for (auto [name, tick] : {std::pair{"match_banner", 44u}, {"match_serve", kServe + 2}, {"match_rally", kRally},
                                  {"match_set_end", kSetEnd}, {"match_result", kWait + 30}, {"match_routine", kWait + 160}}) {
            run.capture(tick, name);
            shots.push_back(name);
        }
        measured(run, "match", kRally - 60, kRally);
        run.fast(60, kServe - 40).fast(kServe + 40, kRally - 70).fast(kRally + 10, kSetEnd - 10).fast(kWait + 40, kWait + 150);
        at = kWait + 180;
    }
    for (const stop_t& s : kStops) {
        run.start_at(s.screen, s.prepare ? std::function<void()>(s.prepare) : std::function<void()>{}, at);
        run.capture(at + s.shot, s.name + suffix).probe(at + s.shot, s.name + suffix, mf2e2e::layout_boxes);
        measured(run, s.name, at + 30, at + s.shot);
        shots.push_back(s.name + suffix);
        at += s.shot + 10;
    }
    // The options' keyboard page and a menu item under the cursor further down.
    run.start_at(&menu_options_screen, front_end, at);
    if (keyboard) {
        run.key(at + 30, GLFW_KEY_DOWN).key(at + 40, GLFW_KEY_DOWN).key(at + 50, GLFW_KEY_ENTER);
    } else {
        run.press(0, at + 30, SYS_PAD_DOWN).press(0, at + 40, SYS_PAD_DOWN).press(0, at + 50, SYS_PAD_A);
    }
    run.capture(at + 100, "options_keyboard" + suffix).probe(at + 100, "options_keyboard" + suffix, mf2e2e::layout_boxes);
    shots.push_back("options_keyboard" + suffix);
    at += 110;
    // The pause menu of a match against the computer, opened once the rally has begun.
    run.start_at(&match_versus_screen, versus_computer, at).fast(at + 5, at + kServe - 40);
    if (keyboard) run.key(at + kServe + 20, GLFW_KEY_ESCAPE);
    else run.press(0, at + kServe + 20, SYS_PAD_START);
    run.capture(at + kServe + 60, "pause" + suffix).probe(at + kServe + 60, "pause" + suffix, mf2e2e::layout_boxes);
    shots.push_back("pause" + suffix);
    at += kServe + 70;
    // The arcade map's first match, confirmed once the map offers it and lost at its intro: the
    // tally with its rows shown, then the continue countdown.
    run.start_at(&arcade_map_screen, arcade_map, at);
    if (keyboard) {
        for (uint32_t t = 30; t < 240; t += 10) run.key(at + t, GLFW_KEY_ENTER);
    } else {
        run.on_screen(&arcade_map_screen, 30, 0, SYS_PAD_A, 4, 10, -1);
    }
    for (uint32_t t = at + 20; t < at + kContinueShot; ++t) run.before(t, arcade_match_lost);
    run.fast(at + 260, at + kTallyShot - 40).fast(at + kTallyShot + 10, at + kContinueShot - 20);
    for (auto [name, tick] : {std::pair{"arcade_tally", kTallyShot}, {"arcade_continue", kContinueShot}}) {
        run.capture(at + tick, name + suffix).probe(at + tick, name + suffix, mf2e2e::layout_boxes);
        shots.push_back(name + suffix);
    }
    measured(run, "arcade_tally", at + kTallyShot - 30, at + kTallyShot);
    at += kContinueShot + 10;
    run.ticks(at);
    return run.go(1500000);
}

TEST_F(ScreenTour, TourOfEveryScreenWithPadAndKeyboard) {
    const std::string dir = screens_dir();
    for (bool keyboard : {false, true}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "gamepad");
        std::vector<std::string> shots;
        const mf2e2e::Result r = tour(keyboard, shots);
        mf2e2e::expect_ran(r);
        for (const std::string& name : shots) {
            const std::string from = r.frames_dir + "/" + name + ".png";
            ASSERT_TRUE(std::filesystem::exists(from)) << name;
            std::filesystem::copy_file(from, dir + "/" + name + ".png", std::filesystem::copy_options::overwrite_existing);
            // Every screen with widgets on it reads (the match screens have none: their pixel
            // checks are match_look_e2etest's).
            auto probe = r.probes.find(name);
            if (probe != r.probes.end() && !probe->second.empty())
                mf2e2e::expect_readable(r.frame(name), probe->second, name);
        }
        if (keyboard) continue;
        std::filesystem::create_directories(dir + "/small");
        for (const char* name : kReadmeShots) write_small(r.frame(name), dir + "/small/" + name + ".png");
        // Per frame: the game thread's CPU, the part of it in the game's ticks, and the process's
        // (the GL driver's drawing threads included), each against the title's.
        const mf2e2e::measure_t title = r.measures.at("title");
        for (const auto& [name, m] : r.measures) {
            if (name.find(kFirstFrame) != std::string::npos) continue;
            const mf2e2e::measure_t first = r.measures.at(name + kFirstFrame);
            std::printf("cpu %-20s thread %5.2f ms (%.2f x the title's), ticks %.3f ms (%.2f x), process %6.2f ms "
                        "(%.2f x); first frame: thread %.1f ms\n",
                        name.c_str(), m.thread_ms, m.thread_ms / title.thread_ms, m.ticks_ms, m.ticks_ms / title.ticks_ms,
                        m.process_ms, m.process_ms / title.process_ms, first.thread_ms);
        }
    }
}

}  // namespace
