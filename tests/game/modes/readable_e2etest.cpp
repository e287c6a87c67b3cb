// Menu screens a player can read, through the real frame under Xvfb: the main menu, the match
// rules, the options' sound and game pages, the versus menu, how-to-play's second page and the
// arcade's map, quit popup, tally, continue countdown, credits and logo, and a match's pause, with a
// gamepad and with the keyboard alone (tests/game/e2e/layout_check.h: no label under its widget's
// icon, arrow or frame edge, text inside the screen, contrast of 3:1 at least, every hint
// labelled); and the versus menu played on the keyboard alone.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "modes/arcade_ending.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
#include "modes/arcade_tally.h"
#include "modes/lesson_howto.h"
#include "modes/menu_main.h"
#include "modes/menu_options.h"
#include "modes/menu_rules.h"
#include "modes/menu_versus.h"

namespace {

using ReadableFrame = mf2e2e::Test;

using mf2e2e::front_end;
using mf2e2e::local_versus;

// The UI layer's shown hints as "slot:action" in slot order: which button a hint names, and where.
std::string hint_slots() {
    std::string out;
    const ui_menu_t* m = ui_layer();
    for (int h = 0; h < UI_MENU_HINTS; ++h)
        if (mf2e2e::shown(&m->hints[h].sprites[1]))
            out += (out.empty() ? "" : " ") + std::to_string(h) + ":" + std::to_string(m->hints[h].action);
    return out;
}

// Each screen's picture and widget boxes, on one pad or on the keyboard alone.
void expect_menus_read(bool keyboard) {
    struct stop_t {
        const char* name;
        const screen_desc_t* screen;
        void (*prepare)();
    };
    const stop_t stops[] = {
        {"main_menu", &menu_main_screen, front_end},
        {"rules", &menu_rules_screen, local_versus},
        {"options", &menu_options_screen, front_end},
        {"versus_menu", &menu_versus_screen, front_end},
    };
    constexpr uint32_t kEach = 70, kShot = 50;
    {
        const std::string suffix = keyboard ? "_keys" : "_pad";
        mf2e2e::Run run;
        if (!keyboard) run.plug(0);
        uint32_t at = 10;
        for (const stop_t& s : stops) {
            run.start_at(s.screen, s.prepare, at);
            run.capture(at + kShot, s.name + suffix).probe(at + kShot, s.name, mf2e2e::layout_boxes);
            at += kEach;
        }
        // The options' sound page: the choices with their values (display mode, volumes).
        run.start_at(&menu_options_screen, front_end, at);
        if (keyboard)
            run.key(at + 20, GLFW_KEY_ENTER);
        else
            run.press(0, at + 20, SYS_PAD_A);
        run.capture(at + kShot, "sound_page" + suffix).probe(at + kShot, "sound_page", mf2e2e::layout_boxes);
        at += kEach;
        // The options' game page (without a gamepad the greyed gamepad item is passed over).
        run.start_at(&menu_options_screen, front_end, at);
        for (int i = 0; i < (keyboard ? 2 : 3); ++i) {
            if (keyboard)
                run.key(at + 20 + 12 * uint32_t(i), GLFW_KEY_DOWN);
            else
                run.press(0, at + 20 + 12 * uint32_t(i), SYS_PAD_DOWN);
        }
        if (keyboard)
            run.key(at + 60, GLFW_KEY_ENTER);
        else
            run.press(0, at + 60, SYS_PAD_A);
        run.capture(at + 90, "game_page" + suffix).probe(at + 90, "game_page", mf2e2e::layout_boxes);
        at += 100;
        // How-to-play's second page, with its hint for the previous page.
        run.start_at(&lesson_howto_screen, front_end, at);
        if (keyboard)
            run.key(at + 60, GLFW_KEY_ENTER);
        else
            run.press(0, at + 60, SYS_PAD_A);
        run.capture(at + 110, "howto_page1" + suffix).probe(at + 110, "howto_page1", mf2e2e::layout_boxes);
        run.ticks(at + 120);
        const mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        for (const char* name : {"main_menu", "rules", "options", "versus_menu", "sound_page", "game_page", "howto_page1"})
            mf2e2e::expect_readable(r.frame(name + suffix), r.probes.at(name), name + suffix);
        // The frame's rails are centred on the screen: none runs in from the left edge beside the
        // items (a frame placed at the screen's corner drew its upper rail there).
        for (const char* name : {"rules", "versus_menu"}) {
            const mf2e2e::Frame f = r.frame(name + suffix);
            EXPECT_EQ(f.count_near(0, 100, 300, 940, mf2e2e::rgb_t{20, 20, 30}, 60), 0) << name << suffix;
        }
    }
}

TEST_F(ReadableFrame, MenusReadWithGamepadIcons) { expect_menus_read(false); }
TEST_F(ReadableFrame, MenusReadWithKeyboardIcons) { expect_menus_read(true); }

// Whether the versus menu shows why "Two players" is greyed.
std::string pad_note_shown() {
    for (const sprite_t& s : ui_layer()->pool)
        if (mf2e2e::shown(&s) && s.kind == SPR_KIND_TEXT && s.text && std::string(s.text) == loc_get(TXT_VERSUS_NEEDS_PAD))
            return "shown";
    return "none";
}

// With no second device the two-player button is greyed and the menu says it needs a gamepad: the
// cursor starts on the match against the computer, and Enter there goes on to the rules with side
// 0 human. With a gamepad the note is gone.
TEST_F(ReadableFrame, VersusMenuOnTheKeyboardAloneStartsOnAButtonItCanConfirm) {
    {
        mf2e2e::Run run;
        run.plug(0).start_at(&menu_versus_screen, front_end, 10).probe(40, "note", pad_note_shown).ticks(42);
        const mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        EXPECT_EQ(r.probes.at("note"), "none") << "a gamepad is the second device";
    }
    mf2e2e::Run run;
    run.start_at(&menu_versus_screen, front_end, 10)
        .probe(40, "note", pad_note_shown)
        .probe(40, "cursor", [] { return std::to_string(ui_layer()->cursor_item[0]); })
        .key(50, GLFW_KEY_ENTER)
        .probe(150, "control", [] {
            return std::to_string(game->side_control[0]) + " " + std::to_string(game->side_control[1]);
        })
        .ticks(152);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes.at("cursor"), "1");
    EXPECT_EQ(r.probes.at("note"), "shown");
    EXPECT_NE(r.started("rules"), UINT32_MAX) << r.log;
    EXPECT_EQ(r.probes.at("control"), std::to_string(GAME_SIDE_HUMAN) + " " + std::to_string(GAME_SIDE_COMPUTER));
}

// A match of two humans on the keyboard alone: the second side has no device, and the notice
// that says so reads (its text on its backdrop, the spinning ornaments beside the text).
TEST_F(ReadableFrame, NoControllerNoticeOfAKeyboardMatchReads) {
    mf2e2e::Run run;
    run.start_at(&match_versus_screen, [] {
        local_versus();
        game->character[0] = 3, game->character[1] = 5;
        game->court = 1;
    }, 10);
    run.capture(200, "notice_keys").probe(200, "notice", mf2e2e::layout_boxes);
    run.probe(200, "popup", [] { return std::to_string(ui_layer()->child != nullptr); });
    run.ticks(202);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_EQ(r.probes.at("popup"), "1") << r.log;
    EXPECT_NE(r.probes.at("notice").find("icon 30"), std::string::npos) << "no ornament in " << r.probes.at("notice");
    mf2e2e::expect_readable(r.frame("notice_keys"), r.probes.at("notice"), "notice_keys");
}

// The arcade ladder, with a gamepad and on the keyboard alone: the map once its panel has slid in,
// with its hints; its quit popup; the tally of a first match lost at once, all four rows shown;
// and the continue countdown over the court, its caption on a panel of its own. The tally's
// ornament on the bonus gauge covers none of its texts.
TEST_F(ReadableFrame, ArcadeMapTallyAndContinueRead) {
    // Ticks of one run: the map's panel in place after the intro, back and back again around the
    // popup's picture, confirm; the first match lost as its intro begins; the tally's rows all
    // shown; the countdown that follows once the rows have poured in, its first digit grown in.
    constexpr uint32_t kMap = 270, kBack = 280, kPopup = 300, kClose = 310, kConfirm = 330, kTally = 800,
                       kContinue = 1000;
    for (bool keyboard : {false, true}) {
        const std::string suffix = keyboard ? "_keys" : "_pad";
        SCOPED_TRACE(suffix);
        mf2e2e::Run run;
        if (!keyboard) run.plug(0);
        auto tap = [&](uint32_t at, bool back) {
            if (keyboard)
                run.key(at, back ? GLFW_KEY_ESCAPE : GLFW_KEY_ENTER);
            else
                run.press(0, at, back ? SYS_PAD_B : SYS_PAD_A);
        };
        run.start_at(&arcade_map_screen, [] {
            game_mode_set(GAME_MODE_ARCADE);
            game->character[0] = 2;
            game->side_control[0] = GAME_SIDE_HUMAN;
            game->side_control[1] = GAME_SIDE_COMPUTER;
            arcade_ladder_setup();
        }, 10);
        tap(kBack, true);
        tap(kClose, true);
        tap(kConfirm, false);
        for (uint32_t t = kConfirm; t < kTally; ++t) run.before(t, [] {
            match_ctx_t* m = match_current;
            if (!m || !mf2e2e::screen_is(&match_versus_screen) || m->phase_table != MATCH_TABLE_INTRO || m->phase < 1) return;
            m->sets[1] = uint8_t(match_sets_to_win() - 1);
            m->points[1] = 1;
            m->points[0] = 0;
            match_set_end(m);
        });
        const auto tally_rows = [] {
            const match_ctx_t* m = match_current;
            const auto* t = m ? static_cast<const arcade_tally_t*>(m->court_objects.tally) : nullptr;
            return t ? std::to_string(t->row) + " of " + std::to_string(t->rows) : std::string("no tally");
        };
        // The boxes of the layer's pictures for which `pick` holds, as the layout probe writes them.
        const auto pictures = [](bool (*pick)(uint32_t hash)) {
            return [pick] {
                std::ostringstream out;
                for (const sprite_t& s : ui_layer()->pool)
                    if (s.kind == SPR_KIND_IMAGE && pick(s.image.hash)) mf2e2e::add_box(out, "icon", 0, &s);
                return out.str();
            };
        };
        const auto ornament = pictures([](uint32_t h) { return h == IMG_TALLY_ORNAMENT; });
        const auto digit = pictures([](uint32_t h) { return h >= IMG_END_DIGIT_0 && h <= IMG_END_DIGIT_9; });
        const auto prompt = [] {
            return std::string(mf2e2e::screen_is(&match_versus_screen) ? "versus" : "not versus") + " credits " +
                   std::to_string(match_setup_get()->arcade.credits);
        };
        const std::pair<const char*, uint32_t> shots[] = {
            {"arcade_map", kMap}, {"arcade_map_quit", kPopup}, {"arcade_tally", kTally}, {"arcade_continue", kContinue}};
        for (auto [name, tick] : shots) run.capture(tick, name + suffix).probe(tick, name, mf2e2e::layout_boxes);
        run.probe(kTally, "rows", tally_rows).probe(kTally, "ornament", ornament).probe(kContinue, "prompt", prompt);
        run.probe(kContinue, "continue hints", hint_slots);
        // A whole digit's time: each digit grows in from four times its size.
        for (uint32_t t = kContinue; t < kContinue + 60; t += 3)
            run.probe(t, "digit " + std::to_string(t), digit).probe(t, "texts " + std::to_string(t), mf2e2e::layout_boxes);
        run.fast(kConfirm + 10, kTally - 10).fast(kTally + 10, kContinue - 40);
        run.ticks(kContinue + 62);
        const mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        ASSERT_EQ(r.probes.at("rows"), "4 of 4") << r.log;
        ASSERT_EQ(r.probes.at("prompt"), "versus credits 2") << r.log;
        EXPECT_EQ(r.probes.at("continue hints"), "2:5 3:4") << "back on the left, confirm on the right, as on the menus";
        for (auto [name, tick] : shots) mf2e2e::expect_readable(r.frame(name + suffix), r.probes.at(name), name + suffix);
        for (const mf2e2e::box_t& t : mf2e2e::parse_boxes(r.probes.at("arcade_continue"))) {
            const bool hint = t.widget >= 100 && t.widget < 100 + UI_MENU_HINTS;
            if (t.kind != "text" || hint) continue;
            const std::vector<mf2e2e::box_t> all = mf2e2e::parse_boxes(r.probes.at("arcade_continue"));
            EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const mf2e2e::box_t& f) {
                return f.kind == "frame" && mf2e2e::inside(t, f);
            })) << "the continue countdown's text " << t.widget << " lies on no panel";
        }
        // A probe that wrote nothing is missing from the result.
        const auto probed = [&](const std::string& name) {
            const auto it = r.probes.find(name);
            return it == r.probes.end() ? std::string() : it->second;
        };
        for (uint32_t t = kContinue; t < kContinue + 60; t += 3) {
            const std::vector<mf2e2e::box_t> digits = mf2e2e::parse_boxes(probed("digit " + std::to_string(t)));
            ASSERT_EQ(digits.size(), 1u) << t;
            for (const mf2e2e::box_t& b : mf2e2e::parse_boxes(probed("texts " + std::to_string(t))))
                if (b.kind == "text") {
                    EXPECT_FALSE(mf2e2e::overlaps(b, digits[0])) << "tick " << t << ": the growing digit covers text " << b.widget;
                }
        }
        ASSERT_FALSE(r.probes.at("ornament").empty());
        const mf2e2e::box_t orn = mf2e2e::parse_boxes(r.probes.at("ornament")).at(0);
        for (const mf2e2e::box_t& t : mf2e2e::parse_boxes(r.probes.at("arcade_tally")))
            if (t.kind == "text") {
                EXPECT_FALSE(mf2e2e::overlaps(t, orn)) << "the ornament covers text " << t.widget;
            }
    }
}

// The pause of a match against the computer, opened with Start or Esc once the rally has begun:
// the court stays in sight under the menu, the menu reads, and its hints stand where the options'
// do (back on the left, confirm on the right), also when the pause opens and is watched in frames
// of three ticks.
TEST_F(ReadableFrame, VersusPauseKeepsTheCourtAndTheMenusHints) {
    constexpr uint32_t kMenu = 50, kStart = 70, kPause = 560, kShot = 620, kLater = 800;
    for (bool keyboard : {false, true}) {
        const std::string suffix = keyboard ? "_keys" : "_pad";
        SCOPED_TRACE(suffix);
        mf2e2e::Run run;
        if (!keyboard) run.plug(0);
        run.start_at(&menu_options_screen, front_end, 10).probe(kMenu, "menu hints", hint_slots);
        run.start_at(&match_versus_screen, [] {
            game_mode_set(GAME_MODE_LOCAL);
            game_side_control_set(0, GAME_SIDE_HUMAN);
            game_side_control_set(1, GAME_SIDE_COMPUTER);
            game->character[0] = 3, game->character[1] = 5;
            game->court = 1;
        }, kStart);
        if (keyboard)
            run.key(kPause, GLFW_KEY_ESCAPE);
        else
            run.press(0, kPause, SYS_PAD_START);
        run.capture(kPause - 5, "before_pause" + suffix);
        run.capture(kShot, "pause" + suffix).probe(kShot, "pause", mf2e2e::layout_boxes).probe(kShot, "pause hints", hint_slots);
        run.capture(kLater, "pause_later" + suffix).probe(kLater, "paused", [] {
            return std::to_string(match_current && match_current->side_rec->paused);
        });
        run.fast(kStart + 10, kPause - 40).fast(kPause - 2, kShot - 10).fast(kShot + 10, kLater - 10);
        run.ticks(kLater + 2);
        const mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        ASSERT_EQ(r.probes.at("paused"), "1") << r.log;
        EXPECT_EQ(r.probes.at("pause hints"), r.probes.at("menu hints"));
        mf2e2e::expect_readable(r.frame("pause" + suffix), r.probes.at("pause"), "pause" + suffix);
        // The court's floor beside the menu keeps its colour under the pause, then and later.
        const mf2e2e::Frame before = r.frame("before_pause" + suffix);
        for (const char* name : {"pause", "pause_later"}) {
            const mf2e2e::Frame f = r.frame(name + suffix);
            for (auto [x, y] : {std::pair{400, 300}, {1500, 300}, {400, 800}, {1500, 800}})
                EXPECT_LT(mf2e2e::distance(f.at(x, y), before.at(x, y)), 40) << name << suffix << " at " << x << "," << y;
        }
    }
}

// The arcade's last screens, with a gamepad and on the keyboard alone: the credits and the logo,
// each with its hint for the confirm that skips or closes it.
TEST_F(ReadableFrame, ArcadeCreditsAndLogoHintsRead) {
    constexpr uint32_t kCredits = 10, kLogo = 120, kShot = 60;
    for (bool keyboard : {false, true}) {
        const std::string suffix = keyboard ? "_keys" : "_pad";
        SCOPED_TRACE(suffix);
        mf2e2e::Run run;
        if (!keyboard) run.plug(0);
        run.start_at(&arcade_credits_screen, [] {
            game_mode_set(GAME_MODE_ARCADE);
            game->character[0] = 4;
        }, kCredits);
        run.start_at(&arcade_logo_screen, {}, kLogo);
        for (auto [name, at] : {std::pair{"credits", kCredits}, {"logo", kLogo}})
            run.capture(at + kShot, name + suffix).probe(at + kShot, name, mf2e2e::layout_boxes);
        run.ticks(kLogo + kShot + 2);
        const mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        for (const char* name : {"credits", "logo"}) {
            EXPECT_NE(r.probes.at(name).find("icon 103"), std::string::npos) << name << ": no confirm hint";
            mf2e2e::expect_readable(r.frame(name + suffix), r.probes.at(name), name + suffix);
        }
    }
}

}  // namespace
