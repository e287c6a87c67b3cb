// The offline front end through the real frame under Xvfb (tests/game/e2e/harness.h): the versus
// path through a whole match, pixels of the menus at their known places, the window-mode page
// after Alt+Enter, the music volume on the buses, what the screens cost per frame, and the keyboard
// alone with frames of one, two and three ticks.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/font.h"
#include "engine/gfx_backend.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "modes/lesson_match.h"
#include "modes/lesson_checks.h"
#include "match/match_ctx.h"
#include "engine/input.h"
#include "match/match.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/menu_options.h"
#include "modes/menu_rules.h"
#include "modes/menu_versus.h"
#include "audio/audio.h"
#include "modes/title_screen.h"

namespace {

using mf2e2e::Frame;
using mf2e2e::rgb_t;
using FrontEndFrame = mf2e2e::Test;

constexpr uint32_t A = SYS_PAD_A, UP = SYS_PAD_UP, DOWN = SYS_PAD_DOWN, LEFT = SYS_PAD_LEFT, RIGHT = SYS_PAD_RIGHT;

std::string settings_hex() {
    const std::string bytes = mf2test::read_file(std::string(sys_user_dir()) + "/" SAVE_SETTINGS_FILE);
    std::string hex;
    char b[4];
    for (unsigned char c : bytes) std::snprintf(b, sizeof b, "%02x", c), hex += b;
    return hex;
}

using mf2e2e::screen_is;

using mf2e2e::local_versus;

// Title, main menu, versus menu, rules, character select, court select on pad 2, a whole match
// and its button wait, and character select again.
TEST_F(FrontEndFrame, VersusPathThroughAWholeMatchBackToCharacterSelect) {
    mf2e2e::Run run;
    int char_select_runs = 0;
    bool was_char_select = false;
    run.plug(0)
        .plug(1)
        .start_at(&title_screen)
        .probe(0, "settings before", settings_hex)
        .on_screen(&title_screen, 50, 0, A)   // skips the intro
        .on_screen(&title_screen, 200, 0, A)  // confirms in the loop
        .on_screen(&menu_main_screen, 30, 0, DOWN)
        .on_screen(&menu_main_screen, 40, 0, DOWN)
        .on_screen(&menu_main_screen, 50, 0, A)
        .on_screen(&menu_versus_screen, 30, 0, A)  // two players
        .on_screen(&menu_rules_screen, 30, 0, LEFT)  // 90 s -> 45
        .on_screen(&menu_rules_screen, 40, 0, LEFT)  // 30
        .on_screen(&menu_rules_screen, 50, 0, LEFT)  // 15
        .on_screen(&menu_rules_screen, 60, 0, DOWN)
        .on_screen(&menu_rules_screen, 70, 0, LEFT)  // 15 points -> 12
        .on_screen(&menu_rules_screen, 80, 0, DOWN)
        .on_screen(&menu_rules_screen, 90, 0, LEFT)  // 2 sets -> 1
        .on_screen(&menu_rules_screen, 100, 0, DOWN)  // the computer level, disabled with two players
        .on_screen(&menu_rules_screen, 110, 0, DOWN)
        .on_screen(&menu_rules_screen, 120, 0, A)
        .on_screen(&menu_char_select_screen, 30, 0, A)  // cell 0: character 8
        .on_screen(&menu_char_select_screen, 30, 1, DOWN)
        .on_screen(&menu_char_select_screen, 40, 1, A)  // cell 3: character 6
        .on_screen(&menu_court_select_screen, 30, 1, RIGHT)
        .on_screen(&menu_court_select_screen, 40, 1, A)  // cell 1: court 4
        .on_screen(&match_versus_screen, 120, 0, A, 4, 40)  // the players' confirms and the button wait
        .until(
            [&] {
                const bool now = screen_is(&menu_char_select_screen);
                if (now && !was_char_select) ++char_select_runs;
                was_char_select = now;
                if (char_select_runs < 2) return false;
                std::printf("probe rules: %d %d %d\n", game->rules.time_limit, game->rules.points, game->rules.sets);
                std::printf("probe sides: %d %d %d\n", game->character[0], game->character[1], game->court);
                std::printf("probe settings after: %s\n", settings_hex().c_str());
                return true;
            },
            2)
        .fast(0, 40000)  // input is read every third tick: each press lasts four
        .ticks(40000);
    mf2e2e::Result r = run.go(1500000);
    mf2e2e::expect_ran(r);
    const std::vector<std::string> expected = {"title", "menu", "versus", "rules", "charselect", "courtselect",
                                               "match_versus", "charselect"};
    std::vector<std::string> names = r.start_names();
    EXPECT_EQ(names, expected) << r.log;
    EXPECT_EQ(r.probes["rules"], "15 12 1");
    EXPECT_EQ(r.probes["sides"], "8 6 4") << "characters of both sides and the court";
    const std::string before = r.probes["settings before"], after = r.probes["settings after"];
    ASSERT_EQ(before.size(), size_t(2 * SAVE_SETTINGS_SIZE));
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < SAVE_SETTINGS_SIZE; ++i) {
        if (i >= 15 && i <= 17)
            EXPECT_EQ(after.substr(2 * i, 2), "00") << "byte " << i;
        else
            EXPECT_EQ(after.substr(2 * i, 2), before.substr(2 * i, 2)) << "byte " << i;
    }
    mf2e2e::expect_no_heap_in_ticks(r);
}

// Against the computer, and training: the pad that confirmed the menu plays, picks its own side
// first and then the computer's; the other pad does nothing on character select.
TEST_F(FrontEndFrame, ThePadThatChoseTheMenuPicksBothSides) {
    struct row_t {
        const char* what;
        const screen_desc_t* menu;
        int downs, pad;
        const char* sides;  // side control 0 and 1, then characters 0 and 1
    };
    const row_t rows[] = {
        // Against the computer on pad 1 (index 0): side 0, human, picks cell 0 (character 8),
        // then the pad moves the computer's cursor from cell 1 down to cell 3 (6) and picks it.
        {"versus, against the computer on pad 1", &menu_versus_screen, 1, 0, "0 1 8 6"},
        // Training chosen on pad 2: side 1, human, picks cell 1 (5) first, then side 0's cursor
        // goes from cell 0 down to cell 2 (3).
        {"training on pad 2", &menu_training_screen, 2, 1, "1 0 3 5"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        const int other = 1 - row.pad;
        mf2e2e::Run run;
        run.plug(0).plug(1).start_at(row.menu);
        for (int i = 0; i < row.downs; ++i) run.on_screen(row.menu, 30 + 10 * uint32_t(i), row.pad, DOWN);
        run.on_screen(row.menu, 30 + 10 * uint32_t(row.downs), row.pad, A);
        for (uint32_t at : {30u, 40u, 50u, 60u}) run.on_screen(&menu_rules_screen, at, 0, DOWN);  // to go on
        run.on_screen(&menu_rules_screen, 70, 0, A)
            .on_screen(&menu_char_select_screen, 20, other, A)  // not the other pad's to pick
            .on_screen(&menu_char_select_screen, 30, row.pad, A)
            .on_screen(&menu_char_select_screen, 40, row.pad, DOWN)  // the computer's cursor
            .on_screen(&menu_char_select_screen, 50, row.pad, A)
            .ticks(1200);
        bool reported = false;
        run.until(
            [&reported] {
                if (!screen_is(&menu_court_select_screen) || reported) return false;
                reported = true;
                std::printf("probe sides: %d %d %d %d\n", game->side_control[0], game->side_control[1],
                            game->character[0], game->character[1]);
                return true;
            },
            1);
        mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        EXPECT_EQ(r.probes["sides"], row.sides) << r.log;
    }
}

// The main menu: the selected button shows its selected twin, the description picture follows the
// cursor, and the logo is the Japanese twin in Japanese.
TEST_F(FrontEndFrame, MainMenuSelectedButtonDescriptionAndJapaneseLogo) {
    auto script = [](mf2e2e::Run& run, const char* prefix) {
        const std::string p = prefix;
        run.plug(0).start_at(&menu_main_screen).capture(40, p + "_on0").press(0, 45, DOWN).capture(60, p + "_on1").ticks(61);
    };
    mf2e2e::Run latin, japanese;
    script(latin, "main");
    script(japanese.env("MF2_STOREFRONT_LANGUAGE", "japanese"), "main_ja");
    mf2e2e::Result r = latin.go(), ja = japanese.go();
    mf2e2e::expect_ran(r);
    mf2e2e::expect_ran(ja);
    Frame on0 = r.frame("main_on0"), on1 = r.frame("main_on1"), ja0 = ja.frame("main_ja_on0");
    ASSERT_TRUE(on0.ok() && on1.ok() && ja0.ok());
    // Buttons stack down from (500, 750); items 0 and 1 are 128 high. A point on each box away
    // from its label and icon.
    const int x = 290, y0 = 750, y1 = 622;
    EXPECT_GT(distance(on0.at(x, y0), on1.at(x, y0)), 60) << "item 0 selected, then not";
    EXPECT_GT(distance(on0.at(x, y1), on1.at(x, y1)), 60) << "item 1 not selected, then selected";
    // The description picture at (1260, 520) is the moved-to item's.
    EXPECT_GT(distance(on0.at(1260, 520), on1.at(1260, 520)), 60);
    // The logo at (1260, 900): another image in Japanese; the rest of the menu as in any language.
    EXPECT_GT(distance(on0.at(1260, 900), ja0.at(1260, 900)), 60) << on0.at(1260, 900) << " " << ja0.at(1260, 900);
    EXPECT_EQ(distance(on0.at(1260, 520), ja0.at(1260, 520)), 0);
}

// The main menu's sprites of one texture drawn in one call: fewer GL draw calls per frame than
// commands, and every pixel as when each command is drawn alone: faded in, during the curtains,
// and while a button pops and pulses after a move (scaled, off the pixel grid, colours changing).
TEST_F(FrontEndFrame, MainMenuBatchesItsSpritesWithTheSamePicture) {
    auto calls = [] {
        return std::to_string(gfx_backend()->draw_calls) + " " + std::to_string(gfx_backend()->batched_commands);
    };
    auto script = [&](mf2e2e::Run& run, const std::string& p, bool batching) {
        run.plug(0)
            .before(0, [batching] { gfx_backend_set_batching(batching); })
            .start_at(&menu_main_screen, mf2e2e::front_end, 5)  // after the font's late load
            .capture(13, p + "_curtain")
            .capture(45, p + "_still")
            .probe(45, "calls", calls)
            .press(0, 50, DOWN)
            .capture(53, p + "_pop")
            .ticks(54);
    };
    mf2e2e::Run on, off;
    script(on, "batched", true);
    script(off, "alone", false);
    mf2e2e::Result a = on.go(), b = off.go();
    mf2e2e::expect_ran(a);
    mf2e2e::expect_ran(b);
    unsigned calls_on = 0, batched_on = 0, calls_off = 0, batched_off = 0;
    ASSERT_EQ(std::sscanf(a.probes["calls"].c_str(), "%u %u", &calls_on, &batched_on), 2);
    ASSERT_EQ(std::sscanf(b.probes["calls"].c_str(), "%u %u", &calls_off, &batched_off), 2);
    EXPECT_EQ(batched_off, 0u);
    EXPECT_GT(batched_on, 0u);
    // Each batch of n commands is one call instead of n.
    EXPECT_LT(calls_on, calls_off);
    EXPECT_LE(calls_on + batched_on, calls_off + batched_on / 2) << calls_on << " calls, " << batched_on << " batched";
    std::printf("main menu: %u draw calls a frame batched, %u alone\n", calls_on, calls_off);
    for (const char* name : {"_curtain", "_still", "_pop"}) {
        Frame x = a.frame(std::string("batched") + name), y = b.frame(std::string("alone") + name);
        ASSERT_TRUE(x.ok() && y.ok()) << name;
        int differ = 0, fx = -1, fy = -1;
        for (int py = 0; py < 1080; ++py)
            for (int px = 0; px < 1920; ++px)
                if (distance(x.at(px, py), y.at(px, py)) != 0 && differ++ == 0) fx = px, fy = py;
        EXPECT_EQ(differ, 0) << name << ": first at (" << fx << ", " << fy << ") " << x.at(fx, fy) << " against "
                             << y.at(fx, fy);
    }
}

std::string bitmap_layouts() { return std::to_string(font_layout_counts().bitmap); }

// The interface layer's text sprites (its pool's and its hints') whose quads are not those a fresh
// layout of what they show gives, by name; empty when all match.
std::string texts_not_as_laid_out() {
    static std::vector<uint8_t> memory(1 << 17);
    mem_arena_t scratch;
    mem_arena_init(&scratch, memory.data(), memory.size());
    std::vector<const sprite_t*> texts;
    ui_menu_t* layer = ui_layer();
    for (const sprite_t& s : layer->pool) texts.push_back(&s);
    for (const ui_hint_t& h : layer->hints) texts.push_back(&h.sprites[2]);
    std::string wrong;
    for (const sprite_t* s : texts) {
        if (!(s->flags & SPR_IN_USE) || s->kind != SPR_KIND_TEXT || !s->text || !*s->text) continue;
        font_text_box_t box{s->text, s->text_style.size, s->text_style.align, s->width, s->height};
        font_geometry_t fresh{};
        mem_arena_reset(&scratch);
        font_text_layout(&spr_fonts[s->text_style.font], &box, &scratch, &fresh);
        const gfx_geometry_t& g = s->drawable.geometry;
        const bool same = g.vertex_count == fresh.vertex_count && g.draw_count == fresh.draw_count && g.vertices &&
                          g.indices && std::memcmp(g.vertices, fresh.vertices, sizeof(font_vertex_t) * fresh.vertex_count) == 0 &&
                          std::memcmp(g.indices, fresh.indices, sizeof(uint16_t) * fresh.draw_count) == 0;
        if (!same) wrong += std::string(wrong.empty() ? "" : ", ") + s->text;
    }
    return wrong;
}

// The main menu's texts are laid out when they change, not on every drawn tick: none while the
// menu stands, the new description's alone after a move, and every text sprite's quads are still
// its text's after moves down and back up.
TEST_F(FrontEndFrame, MainMenuLaysOutATextOnlyWhenItChanges) {
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&menu_main_screen, mf2e2e::front_end, 5)
        .measure("drawn", 30, 110)  // every frame from 30 on is drawn
        .probe(40, "at 40", bitmap_layouts)
        .probe(60, "at 60", bitmap_layouts)
        .press(0, 62, DOWN)
        .probe(80, "after a move", bitmap_layouts)
        .probe(80, "wrong after a move", texts_not_as_laid_out)
        .press(0, 85, UP)
        .probe(105, "wrong after a move back", texts_not_as_laid_out)
        .probe(105, "cursor", [] { return std::to_string(ui_layer()->cursor_item[0]); })
        .ticks(110);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["cursor"], "0");
    EXPECT_EQ(r.probes["at 60"], r.probes["at 40"]) << "twenty drawn ticks of a standing menu lay out nothing";
    EXPECT_EQ(std::stoull(r.probes["after a move"]), std::stoull(r.probes["at 60"]) + 1) << "the new description";
    EXPECT_EQ(r.probes["wrong after a move"], "");
    EXPECT_EQ(r.probes["wrong after a move back"], "");
}

// Character select: both portraits with the sides' characters, the two markers blinking in turn
// at their cells, the stat bars as slices of their image, and the extra cell once revealed.
TEST_F(FrontEndFrame, CharacterSelectPortraitsMarkersBarsAndTheExtraCell) {
    mf2e2e::Run run;
    run.plug(0)
        .plug(1)
        .start_at(&menu_char_select_screen, local_versus)
        .capture(60, "sel_a")
        .capture(62, "sel_b")
        .before(70, [] { static_cast<menu_char_select_t*>(game->screen->data)->reveal = MENU_CHAR_REVEAL_AT - 5; })
        .press(0, 70, DOWN)
        .capture(90, "sel_revealed")
        .ticks(91);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    mf2e2e::expect_no_heap_in_ticks(r);
    Frame a = r.frame("sel_a"), b = r.frame("sel_b"), revealed = r.frame("sel_revealed");
    ASSERT_TRUE(a.ok() && b.ok() && revealed.ok());

    // The portraits (256 x 512, centred at (330, 540) and (1590, 540)): side 0 shows character
    // 8's figure, side 1 character 5's, each in its character's colour, so the two differ from
    // each other and from the background beside them.
    const rgb_t p0 = a.at(330, 420), p1 = a.at(1590, 420);
    EXPECT_GT(distance(p0, p1), 60) << p0 << " " << p1;
    // The figure's body (70 % of the picture's width, half its height, its number on it) is a
    // third of the 256 x 480 box.
    EXPECT_GT(a.count_near(202, 300, 458, 780, p0, 20), 35000) << "side 0's portrait fills its place";
    EXPECT_GT(a.count_near(1462, 300, 1718, 780, p1, 20), 35000) << "side 1's portrait fills its place";
    // Side 0's name plate (280 x 72 at (150, 230)), dark for the name written on it.
    EXPECT_GT(a.count_near(10, 194, 290, 266, {56, 52, 64}, 20), 12000) << "side 0's name plate";

    // The markers blink in turn every two ticks: around cell 0 (800, 936) and cell 1 (955, 936),
    // 156 px wide frames, each shows its left side in one capture and not in the other.
    EXPECT_GT(distance(a.at(800 - 74, 936), b.at(800 - 74, 936)), 60) << "side 0's marker at cell 0";
    EXPECT_GT(distance(a.at(955 - 74, 936), b.at(955 - 74, 936)), 60) << "side 1's marker at cell 1";

    // The stat bars (256 wide, at (294, 155) and (1625, 155), their middles under the backing
    // images), sliced: side 0's shows the image's left end with its outline and is cut without
    // one; side 1's the same mirrored from the right end. Characters 8 and 5 have the values 115
    // and 108 of 128.
    {
        const rgb_t dark = {20, 20, 20}, fill = a.at(294 - 128 + 40, 155);
        const int cut0 = 294 - 128 + 256 * 115 / 128, cut1 = 1625 + 128 - 256 * 108 / 128;
        EXPECT_LT(distance(a.at(294 - 128 + 2, 155), dark), 30) << "the image's outline at its left end";
        EXPECT_LT(distance(a.at(cut0 - 2, 155), fill), 20) << "no outline where the slice ends";
        EXPECT_GT(distance(a.at(cut0 + 2, 155), fill), 60) << "nothing past the slice";
        EXPECT_LT(distance(a.at(1625 + 128 - 2, 155), dark), 30) << "side 1's outline at its right end";
        EXPECT_LT(distance(a.at(1625 + 128 - 40, 155), fill), 20);
        EXPECT_LT(distance(a.at(cut1 + 2, 155), fill), 20);
        EXPECT_GT(distance(a.at(cut1 - 2, 155), fill), 60);
    }

    // The extra cell (144 x 112, its plate's pale colour taken beside its name) at (1110, 678)
    // once the move brings the counter to 400.
    const rgb_t extra = revealed.at(1110 - 62, 678 - 48);
    EXPECT_GT(revealed.count_near(1038, 622, 1182, 734, extra, 10), 6000);
    EXPECT_LT(a.count_near(1038, 622, 1182, 734, extra, 10), 500) << "not there before";
}

// Court select: the markers frame the court's label at its x and y, and the preview of the court
// under the cursor is where its slide and sway put it.
TEST_F(FrontEndFrame, CourtSelectPreviewAndMarkersAtTheCourt) {
    mf2e2e::Run run;
    run.plug(0)
        .plug(1)
        .start_at(&menu_court_select_screen,
                  [] {
                      local_versus();
                      game->character[0] = 8;
                      game->character[1] = 5;
                  })
        .capture(60, "court_a")
        .capture(62, "court_b")
        .press(1, 64, RIGHT)
        .capture(100, "court_4")
        .ticks(101);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    mf2e2e::expect_no_heap_in_ticks(r);
    Frame a = r.frame("court_a"), b = r.frame("court_b"), four = r.frame("court_4");
    ASSERT_TRUE(a.ok() && b.ok() && four.ok());

    // The markers blink together (shown on ticks 60 and 100, hidden on 62) at the label of court 1
    // (x 602 and 740, y 358), then of court 4 (786 and 870).
    for (int x : {602, 740}) {
        EXPECT_GT(distance(a.at(x, 358), b.at(x, 358)), 60) << x;
        EXPECT_GT(distance(a.at(x, 358), four.at(x, 358)), 60) << x << ": gone after the move";
    }
    EXPECT_EQ(distance(four.at(786, 358), a.at(602, 358)), 0) << "the left marker at court 4's x";
    EXPECT_EQ(distance(four.at(870, 358), a.at(740, 358)), 0) << "the right marker at court 4's x";

    // The preview (384 x 216 at (960 + x, 640)) has swayed since its slide: on the 51st sway tick
    // x = 128 cos(45 x 52 units of 65536 a turn), about 124.8. Its pixels in a band of rows of its
    // upper part, in a box symmetric about that place, are centred on it.
    const double expected = 960 + 128 * std::cos(45.0 * 52 * 2 * M_PI / 65536);
    const int cx = int(expected + 0.5);
    const rgb_t colour = a.at(cx + 60, 640);
    double centre[2];
    EXPECT_GT(a.count_near(cx - 90, 690, cx + 90, 740, colour, 20, centre), 3000);
    EXPECT_NEAR(centre[0], expected, 3);
    EXPECT_GT(distance(four.at(cx + 60, 640), colour), 60) << "court 4's preview after the move";
}

// The options: after Alt+Enter the display page shows the window's actual mode, and every choice
// of the mode leaves the window in the chosen mode with byte 9 stored; music volume 3 puts the
// music buses at 0.3 at once; the gamepad page's binding icons stand at x 518 and 1402.
TEST_F(FrontEndFrame, OptionsWindowModeAfterAltEnterMusicBusesAndBindingIcons) {
    auto mode_state = [] {
        return std::to_string(ui_layer()->items[0].value) + " " + std::to_string(sys_window_is_windowed()) + " " +
               std::to_string(save_settings_get()->windowed);
    };
    auto bus_volumes = [] {
        float music = -1, jingles = -1;
        if (!snd_state.buses[SND_BUS_BGM] || !snd_state.buses[SND_BUS_JINGLES]) return std::string("no buses");
        au_bus_get_volume(snd_state.buses[SND_BUS_BGM], &music);
        au_bus_get_volume(snd_state.buses[SND_BUS_JINGLES], &jingles);
        char text[64];
        std::snprintf(text, sizeof text, "%.3f %.3f %d", music, jingles, save_settings_get()->music_volume);
        return std::string(text);
    };
    mf2e2e::Run run;
    run.plug(0)
        .plug(1)
        .start_at(&menu_options_screen, [] { save_settings_get()->music_volume = 4; })
        .probe(10, "mode at start", [] { return std::to_string(sys_window_is_windowed()); })
        .key(20, GLFW_KEY_ENTER, GLFW_MOD_ALT)
        .press(0, 40, A)  // display and sound
        .probe(48, "page shows", mode_state)
        // The choice has two values and stops at its ends: a press toward the shown value chooses
        // the mode the window is in, one away from it the other mode.
        // The direction is taken from the value shown when each press begins.
        .pad_fn([](int pad, uint32_t tick) -> uint32_t {
            static uint32_t held = 0;
            if (pad != 0 || !screen_is(&menu_options_screen) || ui_layer()->items[0].value > 1) return 0;
            const bool windowed_shown = ui_layer()->items[0].value == 1;
            if (tick == 50) held = windowed_shown ? RIGHT : LEFT;  // toward
            if (tick == 60 || tick == 80) held = windowed_shown ? LEFT : RIGHT;  // away
            if (tick == 54 || tick == 64 || tick == 84) held = 0;
            return held;
        })
        .probe(55, "the shown mode chosen", mode_state)
        .probe(75, "after one change", mode_state)
        .probe(95, "after two", mode_state)
        .key(96, GLFW_KEY_ENTER, GLFW_MOD_ALT)  // on the open page
        .probe(99, "Alt+Enter on the page", mode_state)
        .probe(99, "saved", [] { return std::to_string(uint8_t(mf2test::read_file(std::string(sys_user_dir()) + "/" SAVE_SETTINGS_FILE)[9])); })
        .press(0, 100, DOWN)
        .press(0, 110, LEFT)  // music 4 -> 3
        .probe(116, "buses", bus_volumes)
        .press(0, 120, SYS_PAD_B)  // back to the top page
        .press(0, 135, DOWN)
        .press(0, 145, A)  // gamepad controls
        .capture(170, "pads_both")
        .unplug(1, 175)
        .capture(190, "pads_no_side1")
        .plug(1, 195)
        .unplug(0, 200)
        .capture(215, "pads_no_side0")
        .ticks(216);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    {
        // The two ticks that switch the window (60 and 80) call into the window library, which
        // allocates for the switch; those after Alt+Enter (20 and 96) write Settings.bin.
        mf2e2e::Result others = r;
        for (uint32_t tick : {20u, 60u, 80u, 96u}) others.allocating_ticks.erase(tick);
        mf2e2e::expect_no_heap_in_ticks(others);
    }
    const std::string start = r.probes["mode at start"];
    ASSERT_TRUE(start == "0" || start == "1") << start;
    const std::string toggled = start == "1" ? "0" : "1";
    // Alt+Enter keeps the window's mode in byte 9; the page shows it, and follows it while open.
    EXPECT_EQ(r.probes["page shows"], toggled + " " + toggled + " " + toggled);
    EXPECT_EQ(r.probes["the shown mode chosen"], toggled + " " + toggled + " " + toggled) << "changes nothing";
    EXPECT_EQ(r.probes["after one change"], start + " " + start + " " + start);
    EXPECT_EQ(r.probes["after two"], toggled + " " + toggled + " " + toggled);
    EXPECT_EQ(r.probes["Alt+Enter on the page"], start + " " + start + " " + start);
    EXPECT_EQ(r.probes["saved"], start) << "Settings.bin keeps the mode the window was left in";
    EXPECT_EQ(r.probes["buses"], "0.300 0.300 3");

    Frame both = r.frame("pads_both"), no1 = r.frame("pads_no_side1"), no0 = r.frame("pads_no_side0");
    ASSERT_TRUE(both.ok() && no1.ok() && no0.ok());
    // Five rows of 76 x 60 icons centred at y 662 - 74 r, side 0's at x 518 and side 1's at
    // x 1402: a side's icons go when its pad goes; the other side's stay. A single pixel may fall
    // where a key's letter and a line of the backdrop meet, so each icon's inner box is compared:
    // pixels more than 30 apart count as changed.
    auto changed = [](const Frame& a, const Frame& b, int cx, int cy) {
        int n = 0;
        for (int y = cy - 22; y <= cy + 22; ++y)
            for (int x = cx - 30; x <= cx + 30; ++x) n += distance(a.at(x, y), b.at(x, y)) > 30;
        return n;
    };
    constexpr int kBox = 61 * 45;
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const int y = 662 - 74 * row;
        EXPECT_GT(changed(both, no1, 1402, y), kBox * 3 / 4) << "side 1's icon at x 1402";
        EXPECT_EQ(changed(both, no1, 518, y), 0);
        EXPECT_GT(changed(both, no0, 518, y), kBox * 3 / 4) << "side 0's icon at x 518";
    }
}

// CPU time per frame of character select (both portraits sliding, both bars moving) and of the
// options keyboard page, each against the title loop's in the same run, and the largest
// screen-arena use of each screen. Reported, not limited.
TEST_F(FrontEndFrame, MeasureCharacterSelectAndKeyboardPageAgainstTheTitleLoop) {
    constexpr uint32_t kCharAt = 200, kOptionsAt = 380, kEnd = 580;
    mf2e2e::Run run;
    run.plug(0)
        .plug(1)
        .start_at(&title_screen)
        .press(0, 50, A)  // to the loop
        .measure("title loop", 70, 190)
        .start_at(&menu_char_select_screen, local_versus, kCharAt);
    // Both cursors move down and up every six ticks: each move restarts the portrait's slide and
    // sends the bar to another value.
    for (int pad : {0, 1}) run.on_screen(&menu_char_select_screen, 20, pad, DOWN, 3, 12).on_screen(&menu_char_select_screen, 26, pad, UP, 3, 12);
    run.measure("character select", kCharAt + 40, kOptionsAt - 20)
        .start_at(&menu_options_screen, {}, kOptionsAt)
        .press(0, kOptionsAt + 30, DOWN)
        .press(0, kOptionsAt + 40, DOWN)
        .press(0, kOptionsAt + 50, A)  // keyboard controls
        .measure("keyboard page", kOptionsAt + 80, kEnd)
        .ticks(kEnd);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const mf2e2e::measure_t title = r.measures["title loop"];
    ASSERT_GT(title.frames, 0u);
    for (const char* name : {"character select", "keyboard page"}) {
        const mf2e2e::measure_t m = r.measures[name];
        ASSERT_GT(m.frames, 0u) << name;
        std::printf("%s per frame against the title loop: %.2f thread CPU, %.2f process CPU\n", name,
                    m.thread_ms / title.thread_ms, m.process_ms / title.process_ms);
    }
    for (const char* screen : {"title", "charselect", "options"}) {
        const uint64_t peak = r.arena_peak(r.started(screen));
        std::printf("screen arena, %s: %llu of %llu bytes (%.4f)\n", screen, static_cast<unsigned long long>(peak),
                    static_cast<unsigned long long>(r.arena_size), double(peak) / double(r.arena_size));
        EXPECT_GT(peak, 0u) << screen;
        EXPECT_LT(peak, r.arena_size) << screen;
    }
}

// CPU time per frame of the main menu against the title loop's in the same run: the menu still
// (its selected box pulsing, the backdrop scrolling, the ring turning) and with the cursor moving
// every twelve ticks (each move swaps the boxes' pictures, the description text and its picture,
// and plays the cursor's sound). Each is measured three ways:
// - drawn and shown;
// - not drawn, back to back: those frames run everything but the GL submission and the swap, so
//   their CPU is the game's own, without the GL driver's drawing. They follow each other at once:
//   work that waits on the wall clock (the services' timers) falls on few of them, and a sound
//   lasts thousands of frames (the moving menu's pile up to every channel);
// - not drawn, on the wall clock's ticks as in play: each frame follows a rest, and a sound lasts
//   as many frames as a player hears it. The machine's state drifts over seconds, so these come
//   from three rounds of title and menu in turn.
// The first ten drawn frames of each screen are measured apart: the GL driver builds its shader
// variants for the states it has not drawn with yet there, once (the harness draws only measured
// and captured frames, so all of that falls on the first one measured). Reported, not limited; the
// menu's ticks make no heap call.
TEST_F(FrontEndFrame, MeasureMainMenuAgainstTheTitleLoop) {
    // Ticks from a screen's start. The title loop begins after A at 50 and goes back to the boot
    // screen after about 1,800 ticks. The frames not drawn cost microseconds, so their spans are
    // long. The cursor moves from kMovesFrom in every run of the menu.
    constexpr uint32_t kLoopAt = 70, kShownAt = 30, kMovesFrom = 1150, kHot = 700, kPaced = 300, kRounds = 3;
    const char* const kWallClock = " not drawn on the wall clock";
    auto cursor = [] { return std::to_string(ui_layer()->cursor_item[0]); };
    mf2e2e::Run run;
    run.plug(0)
        // Down and up in turn: the cursor goes between the first two items.
        .on_screen(&menu_main_screen, kMovesFrom, 0, DOWN, 3, 24, -1)
        .on_screen(&menu_main_screen, kMovesFrom + 12, 0, UP, 3, 24, -1);
    // [from, from + length) measured as `name`, on the wall clock when `paced`; returns its end.
    auto span = [&run](const std::string& name, uint32_t from, uint32_t length, bool drawn, bool paced) {
        run.measure(name, from, from + length, drawn);
        if (paced) run.wall_paced(from, from + length);
        return from + length;
    };
    uint32_t at = 0;
    for (uint32_t round = 0; round < kRounds; ++round) {
        const bool first = round == 0;
        run.start_at(&title_screen, {}, at).press(0, at + 50, A);  // to the loop
        uint32_t t = at + kLoopAt;
        if (first) {
            t = span("title loop's first frames", t, 10, true, false);
            t = span("title loop", t, 120, true, false);
            t = span("title loop not drawn", t, kHot, false, false);
        }
        t = span(std::string("title loop") + kWallClock, t, kPaced, false, true);
        const uint32_t menu = t + 10;
        run.start_at(&menu_main_screen, mf2e2e::front_end, menu);
        t = menu + kShownAt;
        if (first) {
            t = span("main menu's first frames", t, 10, true, false);
            t = span("main menu still", t, 100, true, false);
            t = span("main menu still not drawn", t, kHot, false, false);
        }
        span(std::string("main menu still") + kWallClock, t, kPaced, false, true);
        t = menu + kMovesFrom;
        if (first) {
            run.probe(t + 6, "after a move down", cursor).probe(t + 18, "after a move up", cursor);
            t = span("main menu moving", t, 130, true, false);
            t = span("main menu moving not drawn", t, kHot, false, false);
        }
        at = span(std::string("main menu moving") + kWallClock, t, kPaced, false, true) + 10;
    }
    run.ticks(at);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    mf2e2e::expect_no_heap_in_ticks(r);
    EXPECT_EQ(r.probes["after a move down"], "1");
    EXPECT_EQ(r.probes["after a move up"], "0");
    for (const char* name : {"title loop's first frames", "main menu's first frames"}) {
        const mf2e2e::measure_t m = r.measures[name];
        ASSERT_GT(m.frames, 0u) << name;
        std::printf("%s: %.1f ms thread CPU in all, %.2f ms of it in the ticks\n", name, m.thread_ms * m.frames,
                    m.ticks_ms * m.frames);
    }
    for (const char* how : {"", " not drawn", kWallClock}) {
        const mf2e2e::measure_t title = r.measures[std::string("title loop") + how];
        ASSERT_GT(title.frames, 0u) << how;
        for (const char* screen : {"title loop", "main menu still", "main menu moving"}) {
            const std::string name = std::string(screen) + how;
            const mf2e2e::measure_t m = r.measures[name];
            ASSERT_GT(m.frames, 0u) << name;
            std::printf("%s per frame: thread CPU %.3f ms (%.2f x the title loop's), in the ticks %.3f ms (%.2f x), "
                        "process CPU %.1f ms (%.2f x); medians: thread %.3f ms (%.2f x), ticks %.4f ms (%.2f x)\n",
                        name.c_str(), m.thread_ms, m.thread_ms / title.thread_ms, m.ticks_ms, m.ticks_ms / title.ticks_ms,
                        m.process_ms, m.process_ms / title.process_ms, m.thread_median_ms,
                        m.thread_median_ms / title.thread_median_ms, m.ticks_median_ms,
                        m.ticks_median_ms / title.ticks_median_ms);
        }
    }
}

}  // namespace

// The keyboard alone with frames that carry one, two and three ticks (a slow machine's frames):
// every key press is seen once, by one tick of its frame. Keys go through the window library's key
// callback, the poll and the device mapping, as a player's do.
namespace keyboard_frames {


// The parameter: ticks a frame carries over the whole run.
class KeyboardFrames : public mf2e2e::Test, public ::testing::WithParamInterface<uint32_t> {
protected:
    mf2e2e::Run& paced(mf2e2e::Run& run, uint32_t to) {
        if (GetParam() > 1) run.fast(0, to, GetParam());
        return run;
    }
};

INSTANTIATE_TEST_SUITE_P(TicksAFrame, KeyboardFrames, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return std::to_string(info.param) + "ticks"; });

// A tap of `key` every `every` ticks from `from`, `count` times, each held `held` ticks (0: pressed
// and released before one frame, the frame's poll sees neither).
mf2e2e::Run& taps(mf2e2e::Run& run, int key, uint32_t from, uint32_t every, int count, uint32_t held = 4) {
    for (int i = 0; i < count; ++i) run.key(from + every * uint32_t(i), key, 0, held);
    return run;
}

// The two lengths of a key press the tests below take: held over a few frames, and a tap that
// starts and ends inside one frame.
struct hold_t {
    const char* what;
    uint32_t ticks;
};
constexpr hold_t kHolds[] = {{"held four ticks", 4}, {"tapped inside one frame", 0}};

std::string cursor() { return std::to_string(ui_layer()->cursor_item[0]); }

std::string settings_byte(size_t at) {
    const std::string bytes = mf2test::read_file(std::string(sys_user_dir()) + "/" SAVE_SETTINGS_FILE);
    return bytes.size() > at ? std::to_string(uint8_t(bytes[at])) : "no file";
}

constexpr int kKeyA = 20;  // the key index of A

// Options > Keyboard controls > confirm on the first row (game button 1) > A: the row takes A, and
// leaving the options writes it into Settings.bin (byte 38: the keyboard's game button 1).
TEST_P(KeyboardFrames, RebindingTakesTheNextKey) {
    for (const hold_t& hold : kHolds) {
        mf2e2e::Run run;
        run.start_at(&menu_options_screen, mf2e2e::front_end, 5);
        // No gamepad: the top page's gamepad item is greyed, so two steps down reach the keyboard page.
        taps(run, GLFW_KEY_DOWN, 60, 30, 2, hold.ticks).key(130, GLFW_KEY_ENTER, 0, hold.ticks);
        run.key(190, GLFW_KEY_ENTER, 0, hold.ticks);  // wait on row 0
        run.probe(215, "waiting binding", [] { return std::to_string(input_binding_get(INPUT_DEVICE_KEYBOARD, 14)); });
        run.key(220, GLFW_KEY_A, 0, hold.ticks);
        run.probe(245, "binding", [] { return std::to_string(input_binding_get(INPUT_DEVICE_KEYBOARD, 14)); });
        taps(run, GLFW_KEY_ESCAPE, 250, 40, 2, hold.ticks);
        run.probe(330, "saved", [] { return settings_byte(38); });
        run.probe(330, "screen", [] { return std::to_string(mf2e2e::screen_is(&menu_main_screen)); });
        paced(run, 340).ticks(340);
        mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        EXPECT_EQ(r.probes["waiting binding"], std::to_string(input_default_keys[14]))
            << hold.what << ": the confirm is not the new key";
        EXPECT_EQ(r.probes["binding"], std::to_string(kKeyA)) << hold.what;
        EXPECT_EQ(r.probes["saved"], std::to_string(kKeyA)) << hold.what;
        EXPECT_EQ(r.probes["screen"], "1") << hold.what;
    }
}

// From the title on the keyboard alone: its first Return skips the intro and its second leads to
// the main menu, where two Downs and a Return choose the third row (versus), each key held or
// tapped inside one frame; each press counts once (no screen after the versus menu starts).
TEST_P(KeyboardFrames, TitleAndMenuTakeEachPressOnce) {
    for (const hold_t& hold : kHolds) {
        mf2e2e::Run run;
        run.start_at(&title_screen, mf2e2e::front_end, 5);
        run.key(55, GLFW_KEY_ENTER, 0, hold.ticks).key(205, GLFW_KEY_ENTER, 0, hold.ticks);
        run.probe(355, "menu", [] { return std::to_string(mf2e2e::screen_is(&menu_main_screen)); });
        taps(run, GLFW_KEY_DOWN, 360, 30, 2, hold.ticks).probe(415, "cursor", cursor);
        run.key(420, GLFW_KEY_ENTER, 0, hold.ticks);
        paced(run, 520).ticks(520);
        mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        EXPECT_EQ(r.probes["menu"], "1") << hold.what;
        EXPECT_EQ(r.probes["cursor"], "2") << hold.what;
        EXPECT_EQ(r.start_names(), (std::vector<std::string>{"boot", "title", "menu", "versus"})) << hold.what;
    }
}

// Each tap of Down moves the main menu's cursor one item, and Up moves it back one.
TEST_P(KeyboardFrames, MenuTapsMoveOneItemEach) {
    mf2e2e::Run run;
    run.start_at(&menu_main_screen, mf2e2e::front_end, 5);
    run.probe(55, "start", cursor);
    run.key(60, GLFW_KEY_DOWN).probe(85, "one down", cursor);
    run.key(90, GLFW_KEY_DOWN).probe(115, "two down", cursor);
    run.key(120, GLFW_KEY_UP).probe(145, "one up", cursor);
    paced(run, 150).ticks(150);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const int start = std::stoi(r.probes["start"]);
    EXPECT_EQ(r.probes["one down"], std::to_string(start + 1));
    EXPECT_EQ(r.probes["two down"], std::to_string(start + 2));
    EXPECT_EQ(r.probes["one up"], std::to_string(start + 1));
}

// A held Down moves the main menu's cursor once, and once more with each of the key's repeats.
TEST_P(KeyboardFrames, EachRepeatOfAHeldKeyMovesOnce) {
    mf2e2e::Run run;
    run.start_at(&menu_main_screen, mf2e2e::front_end, 5);
    run.probe(55, "start", cursor);
    run.key(60, GLFW_KEY_DOWN, 0, 60).probe(75, "pressed", cursor);
    for (uint32_t at : {80u, 95u})
        run.before(at, [] { sys_on_key(sys_platform.window, GLFW_KEY_DOWN, 0, GLFW_REPEAT, 0); });
    run.probe(115, "repeated", cursor).probe(130, "released", cursor);
    paced(run, 140).ticks(140);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const int start = std::stoi(r.probes["start"]);
    EXPECT_EQ(r.probes["pressed"], std::to_string(start + 1));
    EXPECT_EQ(r.probes["repeated"], std::to_string(start + 3));
    EXPECT_EQ(r.probes["released"], std::to_string(start + 3));
}

std::string paused() { return std::to_string(match_current ? match_current->side_rec->paused : -1); }

constexpr uint32_t kLessonStart = 5;
constexpr uint32_t kObjectivesAt = kLessonStart + 1 + 196 + 113;  // the lesson's countdown over

// Escape pauses a lesson and a second Escape resumes it; each press does one of the two.
TEST_P(KeyboardFrames, EscapePausesAndResumesOnce) {
    mf2e2e::Run run;
    run.start_at(&lesson_match_screen, [] { lesson_index = 0; game_mode_set(GAME_MODE_LOCAL); }, kLessonStart);
    const uint32_t pause = kObjectivesAt + 20;
    run.key(pause, GLFW_KEY_ESCAPE).probe(pause + 20, "after one", paused);
    run.key(pause + 40, GLFW_KEY_ESCAPE).probe(pause + 60, "after two", paused);
    paced(run, pause + 70).ticks(pause + 70);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["after one"], "1");
    EXPECT_EQ(r.probes["after two"], "0");
}

std::string objective() {
    return std::to_string(lesson_state.objective) + " " + std::to_string(lesson_state.current.done);
}

// Lesson 0 on the keyboard: the arrows walk the eight directions, then dashes (game button 1 while
// walking) count one each.
TEST_P(KeyboardFrames, LessonObjectivesCountEachKeyPressOnce) {
    mf2e2e::Run run;
    run.start_at(&lesson_match_screen, [] { lesson_index = 0; game_mode_set(GAME_MODE_LOCAL); }, kLessonStart);
    // The walk: each of the eight directions held for 12 ticks, in a circle.
    const int compass[8][2] = {{GLFW_KEY_UP, 0},          {GLFW_KEY_UP, GLFW_KEY_RIGHT},  {GLFW_KEY_RIGHT, 0},
                               {GLFW_KEY_DOWN, GLFW_KEY_RIGHT}, {GLFW_KEY_DOWN, 0},       {GLFW_KEY_DOWN, GLFW_KEY_LEFT},
                               {GLFW_KEY_LEFT, 0},        {GLFW_KEY_UP, GLFW_KEY_LEFT}};
    uint32_t t = kObjectivesAt + 340;  // objective 0 announced and running
    for (int round = 0; round < 3; ++round)
        for (const auto& dir : compass) {
            for (int k : dir)
                if (k) run.key(t, k, 0, 12);
            t += 14;
        }
    const uint32_t dashes = t + 350;  // the dash objective announced and running
    run.probe(dashes - 5, "walked", objective);
    // Walking up, with Z tapped twice, 40 ticks apart.
    run.key(dashes, GLFW_KEY_UP, 0, 90);
    taps(run, GLFW_KEY_Z, dashes + 10, 40, 2);
    run.probe(dashes + 95, "dashed", objective);
    paced(run, dashes + 100).ticks(dashes + 100);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["walked"].substr(0, 1), "1") << r.probes["walked"];
    EXPECT_EQ(r.probes["dashed"], "1 2");
}

}  // namespace keyboard_frames
