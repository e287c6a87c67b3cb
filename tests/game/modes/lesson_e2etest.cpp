// How-to-play, the lesson list and the lesson match through the real frame under Xvfb, with
// scripted pads and Progress.bin written into the run's user folder before the start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content_keys_lesson.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "match/match_ctx.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_howto.h"
#include "modes/lesson_list.h"
#include "modes/lesson_match.h"

namespace {

using Lessons = mf2e2e::Test;

constexpr uint32_t kLessonStart = 5;       // the screen under test starts after start-up's first ticks
constexpr uint32_t kFirstTurn = 60;  // past the fade-in
constexpr uint32_t kTurnEvery = 40;  // a page's icons have slid in 36 ticks after a turn

template <typename T> T* screen_data() { return game->screen ? static_cast<T*>(game->screen->data) : nullptr; }

int page_cues = 0;
void count_page_cue(int32_t cue) {
    if (cue == 300) ++page_cues;
}

std::string howto_state() {
    const auto* d = screen_data<lesson_howto_t>();
    if (!d) return "none";
    const ui_menu_t* l = ui_layer();
    auto shown = [&](int slot) { return (l->hints[slot].sprites[0].flags & SPR_IN_USE) ? "1" : "0"; };
    return std::to_string(d->page) + " next " + shown(3) + " previous " + shown(4) + " cues " + std::to_string(page_cues);
}

// "row slot x y image flipped;" for every icon in use.
std::string howto_icons() {
    const auto* d = screen_data<lesson_howto_t>();
    if (!d) return "none";
    std::ostringstream out;
    for (int r = 0; r < HOWTO_ROWS; ++r)
        for (int c = 0; c < HOWTO_ROW_SLOTS; ++c) {
            const sprite_t& s = d->icons[r][c];
            if (!(s.flags & SPR_IN_USE)) continue;
            out << r << ' ' << c << ' ' << s.x << ' ' << s.y << ' ' << s.image.hash << ' ' << ((s.flags & SPR_FLIP_X) ? 1 : 0)
                << ';';
        }
    return out.str();
}

// The device's icon of each kind, as the input layer gives it for player 1's pad.
std::string kind_icons() {
    std::ostringstream out;
    out << input_direction_icon(game->device[0]);
    for (int a = 14; a <= 18; ++a) out << ' ' << input_button_icon(game->device[0], input_binding_get(game->device[0], a));
    return out.str();
}

// Pages turned with confirm every kTurnEvery ticks from kFirstTurn; the probe of page p is taken
// just before the turn to page p + 1.
uint32_t page_probe_at(int page) { return kFirstTurn + kTurnEvery * uint32_t(page) - 3; }

mf2e2e::Run& page_through(mf2e2e::Run& run, int turns) {
    for (int i = 0; i < turns; ++i) run.press(0, kFirstTurn + kTurnEvery * uint32_t(i), SYS_PAD_A);
    return run;
}

void write_progress(const mf2e2e::Run& run, uint32_t value) {
    std::vector<uint8_t> b = {'M', 'F', 'G', 'P', 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(value >> (8 * i)));
    std::ofstream f(run.user_file(SAVE_PROGRESS_FILE), std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

timespec mtime(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

TEST_F(Lessons, HowToPlayTurnsPagesWithTheirHintsAndIcons) {
    mf2e2e::Run run;
    run.plug(0).start_at(&lesson_howto_screen, [] { ui_menu_cue = count_page_cue; }, kLessonStart);
    // The previous-page button on page 0 changes nothing; then every page in turn, and one more
    // confirm on page 17.
    run.press(0, kFirstTurn - 20, SYS_PAD_X).probe(kFirstTurn - 5, "page 0 back", howto_state);
    page_through(run, HOWTO_PAGES);
    for (int p = 0; p < HOWTO_PAGES; ++p) {
        run.probe(page_probe_at(p), "state " + std::to_string(p), howto_state);
        run.probe(page_probe_at(p), "icons " + std::to_string(p), howto_icons);
    }
    const uint32_t after = page_probe_at(HOWTO_PAGES);
    run.probe(after, "after last", howto_state).probe(10, "kinds", kind_icons);
    // Back a page with the left button, then to 0 and back out.
    run.press(0, after + 5, SYS_PAD_X).probe(after + 20, "back from 17", howto_state);
    run.ticks(after + 30);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.started("howtoplay"), kLessonStart);

    EXPECT_EQ(r.probes["page 0 back"], "0 next 1 previous 0 cues 0");
    EXPECT_EQ(r.probes["state 0"], "0 next 1 previous 0 cues 0");
    EXPECT_EQ(r.probes["state 1"], "1 next 1 previous 1 cues 1");
    EXPECT_EQ(r.probes["state 16"], "16 next 1 previous 1 cues 16");
    EXPECT_EQ(r.probes["state 17"], "17 next 0 previous 1 cues 17") << "no next-page hint on the last page";
    EXPECT_EQ(r.probes["after last"], "17 next 0 previous 1 cues 18") << "confirm on page 17 plays its cue and stays";
    EXPECT_EQ(r.probes["back from 17"], "16 next 1 previous 1 cues 18");

    // The page table, written out here from the book's plan: per row the first icon, whether an
    // arrow lies over it (and mirrored), and the icon after the plus sign.
    enum { D = 0, A14 = 1, A15 = 2, A16 = 3, A17 = 4, A18 = 5, NONE = -1 };
    struct row_t {
        int first, arrow, third;  // arrow: 0 none, 1 plain, 2 mirrored
    };
    const std::vector<row_t> rows[HOWTO_PAGES] = {
        {{D, 0, NONE}},
        {{D, 0, A14}},
        {{A17, 0, NONE}},
        {{D, 0, A14}},
        {{D, 0, A15}},
        {{D, 2, A14}, {D, 1, A14}},
        {{A14, 0, NONE}},
        {{D, 0, A14}, {D, 0, A15}, {D, 0, A17}},
        {{A15, 0, NONE}},
        {{D, 0, A16}},
        {{A14, 0, A15}, {A18, 0, NONE}},
        {{D, 0, A15}, {A17, 0, A14}},
        {},
        {{D, 0, A14}},
        {{D, 0, A15}},
        {{D, 2, A14}, {D, 1, A14}},
        {{D, 0, A14}, {D, 0, A15}, {D, 0, A17}},
        {{D, 0, A14}, {D, 2, A14}, {D, 1, A14}, {D, 0, A15}},
    };
    std::vector<uint32_t> kind(6);
    std::istringstream k(r.probes["kinds"]);
    for (uint32_t& h : kind) k >> h;
    for (int p = 0; p < HOWTO_PAGES; ++p) {
        std::ostringstream want;
        for (size_t ri = 0; ri < rows[p].size(); ++ri) {
            const row_t& row = rows[p][ri];
            const int y = 635 - 112 * int(ri);
            want << ri << " 0 140 " << y << ' ' << kind[size_t(row.first)] << " 0;";
            if (row.arrow) want << ri << " 1 140 " << y << ' ' << IMG_HOWTO_ARROW << ' ' << (row.arrow == 2 ? 1 : 0) << ';';
            if (row.third != NONE)
                want << ri << " 2 220 " << y << ' ' << IMG_HOWTO_PLUS << " 0;" << ri << " 3 300 " << y << ' '
                     << kind[size_t(row.third)] << " 0;";
        }
        EXPECT_EQ(r.probes["icons " + std::to_string(p)], want.str()) << "page " << p;
    }
    mf2e2e::expect_no_heap_in_ticks(r);
}

// The icon of action 14 at (300, 635) on pages 1, 3 and 13, with the default binding and with
// action 14 moved to another button: the pages follow the binding.
// The pages whose rows lay an arrow over the direction icon (spinning, curves and spins in
// detail) and the super throws read: their labels stand clear of the icons and arrows.
TEST_F(Lessons, HowToPlayPagesWithArrowsRead) {
    const int pages[] = {5, 11, 15, 17};
    mf2e2e::Run run;
    run.plug(0).start_at(&lesson_howto_screen, nullptr, kLessonStart);
    page_through(run, 17);
    for (int p : pages) {
        const std::string name = "page_" + std::to_string(p);
        run.capture(page_probe_at(p), name).probe(page_probe_at(p), name, mf2e2e::layout_boxes);
    }
    run.ticks(page_probe_at(17) + 2);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    for (int p : pages) {
        const std::string name = "page_" + std::to_string(p);
        mf2e2e::expect_readable(r.frame(name), r.probes.at(name), name);
    }
}

TEST_F(Lessons, HowToPlayIconsFollowARebinding) {
    // Quick turns, each of pages 1, 3 and 13 held until its icons have slid in.
    const int pages[3] = {1, 3, 13};
    std::vector<uint32_t> turns;
    std::map<int, uint32_t> shots;
    uint32_t t = kFirstTurn;
    for (int page = 1; page <= 13; ++page) {
        turns.push_back(t);
        const bool shot = page == 1 || page == 3 || page == 13;
        if (shot) shots[page] = t + 40;
        t += shot ? 42 : 12;
    }
    mf2e2e::rgb_t colours[2][3];
    for (int rebound = 0; rebound < 2; ++rebound) {
        mf2e2e::Run run;
        run.plug(0).start_at(&lesson_howto_screen,
                             [rebound] {
                                 if (rebound) input_binding_set(GAME_DEVICE_PAD0, 14, 7);
                             },
                             kLessonStart);
        for (uint32_t at : turns) run.press(0, at, SYS_PAD_A);
        for (auto [page, at] : shots) run.capture(at, "page " + std::to_string(page));
        run.ticks(shots[13] + 2);
        mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        for (int i = 0; i < 3; ++i) colours[rebound][i] = r.frame("page " + std::to_string(pages[i])).at(300, 635);
    }
    for (int i = 1; i < 3; ++i) {
        EXPECT_LE(mf2e2e::distance(colours[0][0], colours[0][i]), 6) << "the same icon on every page";
        EXPECT_LE(mf2e2e::distance(colours[1][0], colours[1][i]), 6) << "the same icon on every page";
    }
    EXPECT_GT(mf2e2e::distance(colours[0][0], colours[1][0]), 30)
        << colours[0][0] << " then " << colours[1][0] << ": the rebound button's icon";
}

std::string list_state() {
    if (!game->screen || game->screen->init != lesson_list_screen.init) return "none";
    const ui_menu_t* l = ui_layer();
    std::string out;
    for (int i = 0; i < LESSONS; ++i) {
        const ui_menu_item_t& it = l->items[i];
        const sprite_t* icon = it.sprites[UI_SPR_ICON];
        out += (it.state & UI_ITEM_DISABLED) ? "-" : (icon && icon->image.hash == IMG_LESSON_DONE) ? "d" : "o";
    }
    return out + " cursor " + std::to_string(l->cursor_item[0]);
}

std::string music() { return std::to_string(snd_state.music_cue) + (snd_state.music ? " on" : " off"); }

TEST_F(Lessons, ListOpensByTheSavedProgressAndAChoiceStopsTheMusic) {
    struct row_t {
        uint32_t progress;
        const char* want;
    };
    const row_t rows[] = {
        {0, "o------ cursor 0"},
        {3, "dddo--- cursor 3"},
        {7, "ddddddd cursor 0"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.progress);
        mf2e2e::Run run;
        write_progress(run, row.progress);
        run.plug(0).start_at(&lesson_list_screen, {}, kLessonStart);
        run.probe(40, "list", list_state).probe(40, "music", music);
        run.press(0, 50, SYS_PAD_A).probe(90, "music after", music).probe(90, "lesson", [] {
            return std::to_string(lesson_index) + " " + std::to_string(game->side_control[0]) + " " +
                   std::to_string(game->side_control[1]);
        });
        run.ticks(100);
        mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        EXPECT_EQ(r.probes["list"], row.want);
        EXPECT_EQ(r.probes["music"], "368 on") << "the menu music plays on the list";
        EXPECT_NE(r.started("lesson_match"), UINT32_MAX);
        EXPECT_EQ(r.probes["music after"], "0 off") << "stopped before the lesson";
        const int chosen = row.progress < 7 ? int(row.progress) : 0;
        EXPECT_EQ(r.probes["lesson"], std::to_string(chosen) + " 0 0") << "the lesson under the cursor, both sides human";
    }
}

// A lesson's intro, its prompt while an objective runs, and the progress write when it is passed
// (forced here: the objective index is set past the lesson's last objective, so phase 1 ends it
// through its own finish).
struct passed_run_t {
    mf2e2e::Result result;
    std::vector<uint8_t> before, after;
    timespec before_time, after_time;
};

constexpr uint32_t kIntroShot = kLessonStart + 60;
constexpr uint32_t kObjectivesAt = kLessonStart + 1 + 196 + 113;            // the countdown over
constexpr uint32_t kRunningShot = kObjectivesAt + 301 + 30;           // objective 0 running
constexpr uint32_t kForcePass = kRunningShot + 5;
constexpr uint32_t kListAgain = kForcePass + 397 + 40;

passed_run_t pass_lesson_zero(uint32_t progress) {
    passed_run_t out;
    mf2e2e::Run run;
    write_progress(run, progress);
    out.before = read_file(run.user_file(SAVE_PROGRESS_FILE));
    out.before_time = mtime(run.user_file(SAVE_PROGRESS_FILE));
    run.plug(0).start_at(&lesson_match_screen, [] { lesson_index = 0; game_mode_set(GAME_MODE_LOCAL); }, kLessonStart);
    run.capture(kIntroShot, "intro").capture(kRunningShot, "running");
    run.probe(kRunningShot, "objective", [] {
        return std::to_string(lesson_state.objective) + " " + std::to_string(lesson_state.current.state) + " " +
               std::to_string(lesson_state.prompt_shown);
    });
    run.before(kForcePass, [] { lesson_state.objective = uint8_t(lessons[0].objective_count); });
    run.probe(kListAgain, "list", list_state);
    run.ticks(kListAgain + 2);
    out.result = run.go();
    out.after = read_file(run.user_file(SAVE_PROGRESS_FILE));
    out.after_time = mtime(run.user_file(SAVE_PROGRESS_FILE));
    return out;
}

TEST_F(Lessons, PassedLessonRaisesTheProgressAndOpensTheNext) {
    passed_run_t p = pass_lesson_zero(0);
    mf2e2e::Result& r = p.result;
    mf2e2e::expect_ran(r);
    const std::vector<std::string> starts = r.start_names();
    ASSERT_GE(starts.size(), 3u);
    EXPECT_EQ(starts[starts.size() - 2], "lesson_match");
    EXPECT_EQ(starts.back(), "lesson_list");
    EXPECT_EQ(p.before, (std::vector<uint8_t>{'M', 'F', 'G', 'P', 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.after, (std::vector<uint8_t>{'M', 'F', 'G', 'P', 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(r.probes["list"], "do----- cursor 1") << "lesson 1 open, the cursor on it";
    EXPECT_EQ(r.probes["objective"], "0 1 1") << "objective 0 running with its prompt";

    // The intro: the ink of "LESSON" around (960, 680) and the title image at (960, 560); neither
    // is there once objective 0 runs, whose icon rows are then at x 140 from y 735 down.
    const mf2e2e::Frame intro = r.frame("intro"), running = r.frame("running");
    ASSERT_TRUE(intro.ok() && running.ok());
    // White letters over the banner. The court's centre line runs through the box in a near
    // white (about 30 from white), so the ink is told by a tighter tolerance.
    const mf2e2e::rgb_t white = {255, 255, 255};
    const int ink = intro.count_near(860, 650, 1060, 710, white, 10);
    EXPECT_GT(ink, 200) << "the word's ink";
    EXPECT_LT(ink, 201 * 61 * 3 / 4) << "the banner around the letters";
    // Once the lesson runs the box shows the court: no ink, the floor (as seen left of where the
    // banner was) over all of it but the centre line.
    const mf2e2e::rgb_t floor = running.at(370, 680);
    EXPECT_EQ(mf2e2e::distance(intro.at(370, 680), floor), 0) << "the floor outside the banner";
    EXPECT_EQ(running.count_near(860, 650, 1060, 710, white, 10), 0) << "gone once the lesson runs";
    EXPECT_GT(running.count_near(860, 650, 1060, 710, floor, 30), 201 * 61 * 9 / 10) << "the floor behind the word";
    EXPECT_GT(mf2e2e::distance(intro.at(960, 560), running.at(960, 560)), 30) << "the title image";
    EXPECT_GT(mf2e2e::distance(intro.at(140, 735), running.at(140, 735)), 30) << "objective 0's one icon row";
}

TEST_F(Lessons, PassingAnOpenLessonWritesTheSameProgressAgain) {
    passed_run_t p = pass_lesson_zero(3);
    mf2e2e::expect_ran(p.result);
    EXPECT_EQ(p.after, p.before);
    EXPECT_EQ(p.after.size(), size_t(SAVE_PROGRESS_SIZE));
    EXPECT_TRUE(p.after_time.tv_sec != p.before_time.tv_sec || p.after_time.tv_nsec != p.before_time.tv_nsec)
        << "written again";
    EXPECT_EQ(p.result.probes["list"], "dddo--- cursor 3");
}

TEST_F(Lessons, QuitThroughThePauseOverlaySavesNothing) {
    mf2e2e::Run run;
    write_progress(run, 0);
    const std::vector<uint8_t> before = read_file(run.user_file(SAVE_PROGRESS_FILE));
    const timespec before_time = mtime(run.user_file(SAVE_PROGRESS_FILE));
    run.plug(0).start_at(&lesson_match_screen, [] { lesson_index = 0; game_mode_set(GAME_MODE_LOCAL); }, kLessonStart);
    // Pausing is allowed once the countdown is over: pause, the cursor to the quit entry (the
    // overlay's entries have no pad links between them yet), confirm.
    const uint32_t pause = kObjectivesAt + 20;
    run.press(0, pause, SYS_PAD_START).before(pause + 20, [] { ui_menu_select(ui_layer(), 0, 1); });
    run.press(0, pause + 40, SYS_PAD_A);
    run.probe(pause + 10, "paused", [] { return std::to_string(match_current ? match_current->side_rec->paused : -1); });
    run.probe(pause + 30, "cursor", [] { return std::to_string(ui_layer()->cursor_item[0]) + " " + std::to_string(ui_layer()->active); });
    run.probe(pause + 50, "over", [] { return std::to_string(match_current ? match_current->over : -1); });
    run.ticks(pause + 120);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["paused"], "1");
    EXPECT_EQ(r.probes["cursor"], "1 1");
    EXPECT_EQ(r.probes["over"], "1");
    EXPECT_NE(r.started("lesson_list"), UINT32_MAX) << "the quit leads back to the list";
    EXPECT_EQ(read_file(run.user_file(SAVE_PROGRESS_FILE)), before);
    const timespec after_time = mtime(run.user_file(SAVE_PROGRESS_FILE));
    EXPECT_EQ(after_time.tv_sec, before_time.tv_sec);
    EXPECT_EQ(after_time.tv_nsec, before_time.tv_nsec);
}

}  // namespace

namespace {

// A small bot for lesson 0: it reads the pupil and the disc from the match record and presses
// what the running objective needs (a walk around the eight directions, dashes, and walking into
// the served disc's path, throwing each caught disc back).
uint32_t lesson_zero_bot(int pad, uint32_t tick) {
    const match_ctx_t* m = match_current;
    if (pad != 0 || !m || !game->screen || game->screen->init != lesson_match_screen.init) return 0;
    if (lesson_state.current.state != LESSON_RUNNING) return 0;
    constexpr uint32_t kCompass[8] = {SYS_PAD_UP, SYS_PAD_UP | SYS_PAD_RIGHT, SYS_PAD_RIGHT, SYS_PAD_DOWN | SYS_PAD_RIGHT,
                                      SYS_PAD_DOWN, SYS_PAD_DOWN | SYS_PAD_LEFT, SYS_PAD_LEFT, SYS_PAD_UP | SYS_PAD_LEFT};
    const plr_t& p = m->players[0];
    switch (lesson_state.objective) {
    case 0: return kCompass[(tick / 12) % 8];
    case 1: return ((tick / 40) % 2 ? SYS_PAD_UP : SYS_PAD_DOWN) | (tick % 20 < 3 ? SYS_PAD_A : 0u);
    default: {
        if (p.flags & PLR_HOLDING) return tick % 8 < 2 ? SYS_PAD_A : 0u;
        const int32_t dy = (m->disc.y >> 14) - (p.y >> 14);
        if (m->disc.state == 0 || (dy > -8 && dy < 8)) return 0;
        return dy > 0 ? SYS_PAD_UP : SYS_PAD_DOWN;
    }
    }
}

std::string lesson_progress_probe() {
    return std::to_string(lesson_state.objective) + " " + std::to_string(lesson_state.current.state) + " " +
           std::to_string(lesson_state.current.done) + " " + std::to_string(lesson_state.successes);
}

// Lesson 1's prompt for its first throw: the arrow laid over the direction icon of its controls
// row leaves the icon showing, its light face and its dark name (an opaque placeholder hid both).
TEST_F(Lessons, LessonOnePromptShowsTheDirectionIconUnderItsArrow) {
    mf2e2e::Run run;
    write_progress(run, 1);
    run.start_at(&lesson_match_screen, [] { lesson_index = 1; game_mode_set(GAME_MODE_LOCAL); }, kLessonStart);
    run.capture(400, "prompt").ticks(402);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    // The icon's inside, clear of its border: at (140, 735), 76 x 60.
    const mf2e2e::Frame f = r.frame("prompt");
    const int x0 = 140 - 32, x1 = 140 + 32, y0 = 735 - 24, y1 = 735 + 24;
    const int area = (x1 - x0 + 1) * (y1 - y0 + 1);
    EXPECT_GT(f.count_near(x0, y0, x1, y1, mf2e2e::rgb_t{240, 240, 240}, 20), area / 2) << "the icon's face";
    EXPECT_GT(f.count_near(x0, y0, x1, y1, mf2e2e::rgb_t{20, 20, 20}, 40), 40) << "its name";
}

TEST_F(Lessons, LessonZeroPassedByABot) {
    mf2e2e::Run run;
    write_progress(run, 0);
    run.plug(0).start_at(&lesson_match_screen, [] { lesson_index = 0; game_mode_set(GAME_MODE_LOCAL); }, kLessonStart);
    run.pad_fn(lesson_zero_bot);
    // The catches take many serves: from the catch objective on, frames of three ticks.
    run.fast(1500, 7400).probe(1400, "objective 2", lesson_progress_probe);
    run.until([] { return game->screen && game->screen->init == lesson_list_screen.init; }, 5).ticks(7500);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["objective 2"], "2 0 0 13") << "walk (8) and dash (5) met, the catch announced";
    const std::vector<std::string> starts = r.start_names();
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[starts.size() - 2], "lesson_match");
    EXPECT_EQ(starts.back(), "lesson_list") << "the list comes back";
    EXPECT_EQ(read_file(run.user_file(SAVE_PROGRESS_FILE)), (std::vector<uint8_t>{'M', 'F', 'G', 'P', 1, 0, 0, 0, 1, 0, 0, 0}));
}

}  // namespace
