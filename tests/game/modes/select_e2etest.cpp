// Character and court select as a newcomer meets them, through the real frame under Xvfb with one
// pad, against the computer: the roster's twelve cells with their characters' pictures and names,
// the highlighted character's name whole on its plate, the notice that the pad now picks the
// computer's character, and court select's grid of labels with the highlighted court's floor as
// its preview; each screen passes the layout check (tests/game/e2e/layout_check.h). With one tick
// a frame and with three.
#include <algorithm>
#include <sstream>
#include <string>

#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/scr.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "modes/arcade_ladder.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"

namespace {

// The shown texts of the interface layer as "text@x,y|", and its shown pictures as "#hash@x,y|".
std::string shown_sprites() {
    std::ostringstream out;
    const ui_menu_t* m = ui_layer();
    for (const sprite_t& s : m->pool) {
        if (!mf2e2e::shown(&s)) continue;
        if (s.kind == SPR_KIND_TEXT && s.text) out << s.text << '@' << s.x << ',' << s.y << '|';
        if (s.kind == SPR_KIND_IMAGE) out << '#' << s.image.hash << '@' << s.x << ',' << s.y << '|';
    }
    return out.str();
}

bool has(const std::string& probe, const std::string& item) { return probe.find(item + "|") != std::string::npos; }
std::string at(int x, int y) { return "@" + std::to_string(x) + "," + std::to_string(y); }
std::string picture(uint32_t hash, int x, int y) { return "#" + std::to_string(hash) + at(x, y); }

// The English text of a text key (the parent loads no text file).
std::string english(uint32_t hash) {
    for (const content_text_key_t& k : content_text_keys)
        if (k.hash == hash) return k.english;
    return "";
}

void against_the_computer() {
    game_mode_set(GAME_MODE_LOCAL);
    game_side_control_set(0, GAME_SIDE_HUMAN);
    game_side_control_set(1, GAME_SIDE_COMPUTER);
}

// Down, down, right: cell 5 (character 1, the name that lost its last letter); the pick hands the
// pad to the computer's cursor, which goes down to cell 3 (character 6) and is picked; court
// select follows, where right reaches cell 1 (court 4).
// Once with a tick a frame and once with three (a slow machine's frames), where each press is
// still read once: the pick does not go on to pick for the computer in the same frame.
class SelectScreens : public mf2e2e::Test, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SelectScreens, CharacterSelectShowsTheRosterAndCourtSelectTheCourts) {
    constexpr uint32_t kRoster = 70, kPicked = 100, kComputerMoved = 125, kCourts = 260;
    mf2e2e::Run run;
    run.plug(0).start_at(&menu_char_select_screen, against_the_computer, 10);
    if (GetParam() > 1) run.fast(12, kCourts - 30, GetParam());
    // The pictures of each run under names of their own (the runs may go side by side).
    const std::string n = "_" + std::to_string(GetParam());
    run.press(0, 30, SYS_PAD_DOWN).press(0, 42, SYS_PAD_DOWN).press(0, 54, SYS_PAD_RIGHT);
    run.capture(kRoster, "roster" + n).probe(kRoster, "roster", mf2e2e::layout_boxes).probe(kRoster, "roster_sprites", shown_sprites);
    run.press(0, 80, SYS_PAD_A);
    run.capture(kPicked, "for_computer" + n).probe(kPicked, "for_computer", mf2e2e::layout_boxes);
    run.probe(kPicked, "picked_sprites", shown_sprites);
    run.press(0, 110, SYS_PAD_DOWN);
    run.probe(kComputerMoved, "computer_cell", [] { return std::to_string(ui_layer()->cursor_item[1]); });
    run.press(0, 130, SYS_PAD_A);
    run.probe(133, "after_pick_sprites", shown_sprites);
    run.on_screen(&menu_court_select_screen, 40, 0, SYS_PAD_RIGHT);
    run.capture(kCourts, "courts" + n).probe(kCourts, "courts", mf2e2e::layout_boxes).probe(kCourts, "court_sprites", [] {
        const auto* d = static_cast<const menu_court_select_t*>(game->screen->data);
        return shown_sprites() + "preview#" + std::to_string(d->preview->image.hash) + "@" + std::to_string(int(d->preview->x)) + "|";
    });
    run.ticks(kCourts + 2);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    ASSERT_NE(r.started("courtselect"), UINT32_MAX) << r.log;

    // Every cell of the roster holds its character's picture and name; the picture is drawn.
    const std::string roster = r.probes.at("roster_sprites");
    const mf2e2e::Frame f = r.frame("roster" + n);
    for (int cell = 0; cell < MENU_CHAR_EXTRA_CELL; ++cell) {
        const int character = menu_char_cell_character[cell], x = menu_char_cell_pos[cell].x, y = menu_char_cell_pos[cell].y;
        SCOPED_TRACE("cell " + std::to_string(cell));
        EXPECT_TRUE(has(roster, picture(content_sel_cell(character), x, y))) << roster;
        EXPECT_NE(roster.find(std::string(arcade_short_names[character]) + "@" + std::to_string(x) + ","), std::string::npos)
            << roster;
        // The head's dark outline in the cell's upper part (the checkered background has no dark
        // pixels, and the name lies lower).
        EXPECT_GT(f.count_near(x - 30, y + 20, x + 30, y + 52, mf2e2e::rgb_t{20, 20, 20}, 30), 20) << "no head drawn in the cell";
    }
    // The highlighted character's name on side 0's plate, whole; the notice not yet shown.
    EXPECT_TRUE(has(roster, "R.HELMI" + at(150, 230))) << roster;
    const std::string notice = english(TXT_SEL_COMPUTER_PICK);
    ASSERT_FALSE(notice.empty());
    EXPECT_EQ(roster.find(notice), std::string::npos) << roster;
    mf2e2e::expect_readable(f, r.probes.at("roster"), "character select");

    // Once the player has picked, the notice says that the pad now picks for the computer, and it
    // does; the notice goes with the computer's pick.
    EXPECT_NE(r.probes.at("picked_sprites").find(notice + "@"), std::string::npos) << r.probes.at("picked_sprites");
    mf2e2e::expect_readable(r.frame("for_computer" + n), r.probes.at("for_computer"), "character select, picking for the computer");
    EXPECT_EQ(r.probes.at("computer_cell"), "3");
    EXPECT_EQ(r.probes.at("after_pick_sprites").find(notice), std::string::npos) << r.probes.at("after_pick_sprites");

    // Court select: a label for each of the ten courts between its markers' places, the
    // highlighted court's preview its floor (the white lines of its playing area), both picked
    // names on their plates.
    const std::string courts = r.probes.at("court_sprites");
    for (int cell = 0; cell < MENU_COURT_CELLS; ++cell) {
        const int court = menu_court_cell_court[cell];
        const menu_court_mark_t& m = menu_court_marks[court];
        EXPECT_TRUE(has(courts, std::to_string(court) + at((m.left_x + m.right_x) / 2, m.y))) << "court " << court << ": " << courts;
    }
    EXPECT_TRUE(has(courts, std::string("R.HELMI") + at(150, 230))) << courts;
    EXPECT_TRUE(has(courts, std::string(arcade_short_names[6]) + at(1770, 230))) << courts;
    const size_t p = courts.find("preview#");
    ASSERT_NE(p, std::string::npos);
    EXPECT_EQ(courts.substr(p + 8, courts.find('@', p) - p - 8), std::to_string(content_sel_preview(4)));
    const int preview_x = std::stoi(courts.substr(courts.find('@', p) + 1));
    const mf2e2e::Frame c = r.frame("courts" + n);
    EXPECT_GT(c.count_near(preview_x - 180, 540, preview_x + 180, 740, mf2e2e::rgb_t{245, 245, 245}, 20), 400)
        << "no court lines in the preview at x " << preview_x;
    mf2e2e::expect_readable(c, r.probes.at("courts"), "court select");
}

INSTANTIATE_TEST_SUITE_P(TicksAFrame, SelectScreens, ::testing::Values(1u, 3u));

}  // namespace
