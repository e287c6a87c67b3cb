// The arcade screens through the real frame under Xvfb: the map's current marker where its sprite
// and camera put it, the clear colour during and after the map, the map's advance, continue,
// branch choice and quit popup, the ending picture and the logo on screen, the whole ladder from
// the main menu to the boot screen, and the CPU time of the map's intro and of dog distance
// against a versus match.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/ui.h"
#include "game/e2e/harness.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "modes/boot_screen.h"
#include "modes/arcade_bonus.h"
#include "modes/arcade_dog.h"
#include "modes/arcade_ending.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
#include "modes/arcade_tally.h"
#include "modes/menu_char_select.h"
#include "modes/menu_main.h"
#include "platform/sys.h"

namespace {

using mf2e2e::Frame;
using mf2e2e::rgb_t;

class ArcadeFrame : public mf2e2e::Test {};

// A ladder on route 1, whose first option is court 0: map marker 0.
void ladder_on_marker_0() {
    game_mode_set(GAME_MODE_ARCADE);
    game->character[0] = 2;
    game->side_control[0] = GAME_SIDE_HUMAN;
    game->side_control[1] = GAME_SIDE_COMPUTER;
    arcade_ladder_setup();
    match_setup_get()->arcade.route = 1;  // the harness counts the game's ticks: set the route, not the tick
}

std::string clear_colour() {
    const float* c = gfx_clear_color();
    char s[64];
    std::snprintf(s, sizeof s, "%.0f %.0f %.0f", c[0], c[1], c[2]);
    return s;
}

// The colour at (x, y) covers at least `pixels` of the box of half size `half` around it, centred
// on (x, y) within `slack`; returns that colour.
rgb_t expect_picture_at(const Frame& f, int x, int y, int half, int pixels, double slack) {
    const rgb_t c = f.at(x, y);
    double centre[2];
    EXPECT_GT(f.count_near(x - half, y - half, x + half, y + half, c, 30, centre), pixels);
    EXPECT_NEAR(centre[0], x, slack);
    EXPECT_NEAR(centre[1], y, slack);
    return c;
}

using mf2e2e::screen_is;

// The ladder test's hand on the game, run in the child after every frame: it ends each match as
// its intro begins (the sets of one side through the match record, then the set's end), loses the
// `lose`th match, cuts the bonus stages and the waits nothing here looks at (the results' pauses,
// the tally's wait before it pours, the map's banner, the ending's pan) short through their
// records, and writes every tally's rows once they are filled (probe lines "tally N": row sum and
// continues used) and the score at the ending.
struct ladder_driver_t {
    int lose = 1;
    int matches = 0, tallies = 0;
    bool match_ended = false, stage_cut = false, tally_written = false, score_written = false;

    void after_frame() {
        match_ctx_t* m = match_current;
        if (!m || !(screen_is(&match_versus_screen) || screen_is(&arcade_disc_attack_screen) ||
                    screen_is(&arcade_dog_distance_screen))) {
            match_ended = stage_cut = tally_written = false;
            if (screen_is(&arcade_ending_screen)) {
                if (!score_written) std::printf("probe final score: %u\n", match_setup_get()->arcade.score);
                score_written = true;
                // The pan and the wait before the fade, which the ladder does not look at: to their last tick.
                auto* d = static_cast<arcade_ending_t*>(game->screen->data);
                if (d->state == 0) d->ticks = std::max(d->ticks, 599);
                if (d->state == 2) d->ticks = std::max(d->ticks, 799);
            }
            if (screen_is(&arcade_map_screen)) {  // the stage-cleared banner: to its end
                auto* d = static_cast<arcade_map_t*>(game->screen->data);
                if (d->state == MAP_BANNER && d->banner) spr_set_position(d->banner, 960.0f - 1900.0f, d->banner->y);
            }
            return;
        }
        const bool versus = screen_is(&match_versus_screen);
        // The results' two pauses of 64 ticks, before the tally.
        if (versus && m->phase_table == MATCH_TABLE_RESULTS && (m->phase == 1 || (m->phase == 2 && m->sub_step == 0)))
            m->sub_ticks = std::max(m->sub_ticks, 63);
        if (versus && !match_ended && m->phase_table == MATCH_TABLE_INTRO && m->phase >= 1) {
            const int32_t winner = matches++ == lose ? 1 : 0;
            m->sets[winner] = static_cast<uint8_t>(match_sets_to_win() - 1);
            m->points[winner] = 1;
            m->points[winner ^ 1] = 0;
            match_set_end(m);
            match_ended = true;
        }
        if (screen_is(&arcade_disc_attack_screen) && !stage_cut) {
            auto* b = static_cast<arcade_bonus_t*>(m->court_objects.stage);
            b->served = b->finished = ARCADE_DISC_ATTACK_SERVES;  // every disc finished, two by a return
            b->returned = 2;
            stage_cut = true;
        }
        if (screen_is(&arcade_disc_attack_screen)) {  // and the wait after the last disc
            auto* b = static_cast<arcade_bonus_t*>(m->court_objects.stage);
            if (b->done) b->end_ticks = std::max<int32_t>(b->end_ticks, ARCADE_BONUS_END_TICKS);
        }
        if (arcade_dog_stage_t* st = arcade_dog_stage(m); st && !stage_cut) {
            st->intro_bits |= DOG_INTRO_START;
            st->started = st->run_finished = 1;
            m->disc.x = 3085 << 14;  // 20 m
            stage_cut = true;
        }
        auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
        if (t && t->phase == 2) t->counter = std::max(t->counter, 210u);  // the wait before the rows pour in
        if (t && t->rows > 0 && t->phase < 3 && !tally_written) {
            uint32_t sum = 0;
            for (int i = 0; i < t->rows; ++i) sum += t->values[i];
            std::printf("probe tally %d: %u %u\n", tallies++, sum, match_setup_get()->arcade.continues_used);
            tally_written = true;
        }
    }
};

constexpr uint32_t kChoosingAt = 200, kConfirmAt = 220, kAfterMapAt = 330;

TEST_F(ArcadeFrame, TheMapShowsTheCurrentMarkerWhereItsCameraPutsItOnWhite) {
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&arcade_map_screen, ladder_on_marker_0)
        .probe(kChoosingAt, "state", [] { return std::to_string(static_cast<arcade_map_t*>(game->screen->data)->state); })
        .probe(kChoosingAt, "clear", clear_colour)
        .capture(kChoosingAt, "map_marker_0")
        .press(0, kConfirmAt, SYS_PAD_A)
        .probe(kAfterMapAt, "after", [] {
            return clear_colour() + (game->screen && game->screen->init == match_versus_screen.init ? " versus" : "");
        })
        .ticks(kAfterMapAt + 2);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["state"], std::to_string(MAP_CHOOSING));
    EXPECT_EQ(r.probes["clear"], "1 1 1") << "white during the map";
    EXPECT_EQ(r.probes["after"], "0 0 0 versus") << "black again on the next screen";
    EXPECT_NE(r.started("arcade_map"), UINT32_MAX) << r.log;
    Frame f = r.frame("map_marker_0");
    ASSERT_TRUE(f.ok());
    // Marker 0's sprite (1760, -1495) under the camera (1750, -1360 + 100) at zoom 1.
    const rgb_t current = expect_picture_at(f, 970, 305, 50, 1000, 10);
    // Marker 7 (1960, -1207) is not the current one: its picture is another.
    EXPECT_GT(mf2e2e::distance(f.at(1170, 593), current), 60);
}

// The map entered again at a stage counter with a pending stage result, after the running map has
// ended (its exit clears the result).
std::function<void()> map_at(uint8_t counter, uint32_t result) {
    return [counter, result] {
        scr_switch_now(nullptr);
        match_setup_arcade_t& a = match_setup_get()->arcade;
        a.stage_counter = counter;
        a.stage_kind = arcade_stage_kinds[counter];
        a.stage_result = result;
        a.branch = 0;
    };
}

std::string map_probe() {
    if (!screen_is(&arcade_map_screen)) return "not the map";
    const auto* d = static_cast<const arcade_map_t*>(game->screen->data);
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    char s[96];
    std::snprintf(s, sizeof s, "state %d counter %d strength %d branch %d marker %d popup %d", d->state,
                  a.stage_counter, a.cpu_strength, d->branch, d->current, ui_layer()->child ? 1 : 0);
    return s;
}

// One map after another in one run: a won first match advances the counter and the strength; a
// continue offers the second match again and its branch changes; left and right do nothing on
// the last match or on the bonus stage that a won second match leads to; back opens the popup,
// whose continue closes it and whose quit leads to the main menu.
TEST_F(ArcadeFrame, TheMapAdvancesOffersAgainKeepsItsBranchAndQuits) {
    constexpr uint32_t A = SYS_PAD_A, B = SYS_PAD_B, LEFT = SYS_PAD_LEFT, RIGHT = SYS_PAD_RIGHT, DOWN = SYS_PAD_DOWN;
    constexpr uint32_t kContinue = 200, kLast = 320, kBonus = 420, kBonusChoosing = 600;
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&arcade_map_screen, [] {
            ladder_on_marker_0();
            match_setup_get()->arcade.stage_result = 1;  // the first match won
        })
        .probe(kContinue - 10, "won", map_probe)
        .start_at(&arcade_map_screen, map_at(1, 2), kContinue)  // the second match lost, a continue taken
        .probe(kContinue + 40, "continue", map_probe)
        .press(0, kContinue + 45, RIGHT)
        .probe(kContinue + 80, "other branch", map_probe)
        .start_at(&arcade_map_screen, map_at(6, 2), kLast)
        .press(0, kLast + 40, LEFT)
        .press(0, kLast + 55, RIGHT)
        .probe(kLast + 80, "last match", map_probe)
        .start_at(&arcade_map_screen, map_at(1, 1), kBonus)  // the second match won: bonus stage 1 next
        .press(0, kBonusChoosing, LEFT)
        .press(0, kBonusChoosing + 15, RIGHT)
        .probe(kBonusChoosing + 40, "bonus", map_probe)
        .press(0, kBonusChoosing + 45, B)
        .probe(kBonusChoosing + 55, "popup", map_probe)
        .press(0, kBonusChoosing + 60, A)  // continue
        .probe(kBonusChoosing + 75, "popup closed", map_probe)
        .press(0, kBonusChoosing + 80, B)
        .press(0, kBonusChoosing + 95, DOWN)
        .press(0, kBonusChoosing + 110, A)  // quit
        .until([] { return screen_is(&menu_main_screen); }, 2)
        .fast(0, kBonusChoosing + 300)  // input is read every third tick: each press lasts four
        .ticks(kBonusChoosing + 300);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    // Route 1: the second match on court 9 (marker 8) or 2 (marker 2), the last on court 8 (marker 7),
    // bonus stage 1 on court 11 (marker 5).
    EXPECT_EQ(r.probes["won"], "state 4 counter 1 strength 24 branch 0 marker 8 popup 0");
    EXPECT_EQ(r.probes["continue"], "state 4 counter 1 strength 24 branch 0 marker 8 popup 0");
    EXPECT_EQ(r.probes["other branch"], "state 4 counter 1 strength 24 branch 1 marker 2 popup 0");
    EXPECT_EQ(r.probes["last match"], "state 4 counter 6 strength 24 branch 0 marker 7 popup 0");
    EXPECT_EQ(r.probes["bonus"], "state 4 counter 2 strength 24 branch 0 marker 5 popup 0");
    EXPECT_EQ(r.probes["popup"], "state 4 counter 2 strength 24 branch 0 marker 5 popup 1");
    EXPECT_EQ(r.probes["popup closed"], "state 4 counter 2 strength 24 branch 0 marker 5 popup 0");
    const std::vector<std::string> names = r.start_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "menu") << r.log;
    EXPECT_EQ(std::count(names.begin(), names.end(), "arcade_map"), 4);
}

TEST_F(ArcadeFrame, TheEndingShowsTheWinnersPictureAndTheLogoTheCentre) {
    {
        mf2e2e::Run run;
        run.plug(0)
            .start_at(&arcade_ending_screen, [] {
                game_mode_set(GAME_MODE_ARCADE);
                game->character[0] = 4;
            })
            .capture(100, "ending")
            .ticks(102);
        mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        Frame f = r.frame("ending");
        ASSERT_TRUE(f.ok());
        // The first picture pans left from x 300 by half a pixel a tick: near x 250 at tick 100.
        expect_picture_at(f, 250, 540, 150, 5000, 16);
    }
    {
        mf2e2e::Run run;
        run.plug(0).start_at(&arcade_logo_screen).capture(60, "logo").ticks(62);
        mf2e2e::Result r = run.go();
        mf2e2e::expect_ran(r);
        Frame f = r.frame("logo");
        ASSERT_TRUE(f.ok());
        const rgb_t logo = expect_picture_at(f, 960, 540, 100, 3000, 8);
        EXPECT_GT(mf2e2e::distance(f.at(960, 800), logo), 60);
    }
}

// The whole ladder from the main menu to the boot screen: the difficulty menu, character select, the
// opening, five matches (the second lost and continued), both bonus stages, the ending, the
// credits (skipped) and the logo. The score at the ending is what the tallies after the continue
// poured into it.
TEST_F(ArcadeFrame, TheWholeLadderFromTheMainMenuToTheBootScreen) {
    constexpr uint32_t A = SYS_PAD_A;
    ladder_driver_t driver;
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .on_screen(&menu_main_screen, 30, 0, SYS_PAD_DOWN)
        .on_screen(&menu_main_screen, 40, 0, A)                    // arcade
        .on_screen(&menu_arcade_difficulty_screen, 30, 0, A)       // difficulty 0: two credits
        .on_screen(&menu_char_select_screen, 30, 0, A)
        .on_screen(&arcade_map_screen, 30, 0, A, 4, 10, -1)        // confirms once the choice is open
        .on_screen(&match_versus_screen, 30, 0, A, 4, 8, -1)       // the tally, the result, the continue
        .on_screen(&arcade_disc_attack_screen, 30, 0, A, 4, 8, -1)
        .on_screen(&arcade_dog_distance_screen, 30, 0, A, 4, 8, -1)
        .on_screen(&arcade_credits_screen, 70, 0, A)               // after its fade in, during the ending animation
        .on_screen(&arcade_logo_screen, 70, 0, A)
        .until(
            [&] {
                driver.after_frame();
                return screen_is(&boot_screen);
            },
            2)
        .fast(0, 40000)  // input is read every third tick: each press lasts four
        .ticks(40000);
    mf2e2e::Result r = run.go(600000);
    mf2e2e::expect_ran(r);
    const std::vector<std::string> expected = {
        "menu", "arcade_difficulty", "charselect", "arcade_opening",
        "arcade_map", "match_versus",                      // match 1
        "arcade_map", "match_versus",                      // match 2, lost: a continue
        "arcade_map", "match_versus",                      // match 2 again
        "arcade_map", "arcade_disc_attack",
        "arcade_map", "match_versus", "arcade_map", "match_versus",
        "arcade_map", "arcade_dog_distance",
        "arcade_map", "match_versus",                      // match 5
        "arcade_ending", "arcade_credits", "arcade_logo", "boot"};
    EXPECT_EQ(r.start_names(), expected) << r.log;
    // Tallies: six matches and two bonus stages; the lost match's is the only one before the continue.
    uint64_t after_continue = 0;
    int before_continue = 0, count = 0;
    for (; r.probes.count("tally " + std::to_string(count)); ++count) {
        unsigned sum = 0, continues = 0;
        ASSERT_EQ(std::sscanf(r.probes["tally " + std::to_string(count)].c_str(), "%u %u", &sum, &continues), 2);
        if (continues == 0) ++before_continue;
        else after_continue += sum;
    }
    EXPECT_EQ(count, 8);
    EXPECT_EQ(before_continue, 2) << "the first match and the lost one";
    ASSERT_GT(after_continue, 0u);
    EXPECT_EQ(r.probes["final score"], std::to_string(after_continue));
    mf2e2e::expect_no_heap_in_ticks(r);
}

// Frames of the map's intro zoom, of a versus match and of dog distance, in one run.
TEST_F(ArcadeFrame, MeasureTheMapIntroAndDogDistanceAgainstAVersusMatch) {
    constexpr uint32_t kVersusFrom = 400, kVersusTo = 1000, kDogAt = 1010, kDogFrom = 1100, kDogTo = 1700;
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&arcade_map_screen, ladder_on_marker_0)
        .measure("map intro", 10, 170)
        .press(0, kConfirmAt, SYS_PAD_A)
        .measure("versus", kVersusFrom, kVersusTo)
        .before(kDogAt, [] {
            game->court = 12;
            scr_switch_now(&arcade_dog_distance_screen);
        })
        .measure("dog distance", kDogFrom, kDogTo)
        .probe(kDogTo, "dog", [] {
            return std::to_string(game->screen && game->screen->init == arcade_dog_distance_screen.init);
        })
        .ticks(kDogTo + 2);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["dog"], "1") << r.log;
    const mf2e2e::measure_t versus = r.measures["versus"], map = r.measures["map intro"], dog = r.measures["dog distance"];
    ASSERT_GT(versus.thread_ms, 0.0);
    std::printf("[ measure  ] CPU ms per frame: versus %.3f, map intro %.3f (%.2fx), dog distance %.3f (%.2fx)\n",
                versus.thread_ms, map.thread_ms, map.thread_ms / versus.thread_ms, dog.thread_ms,
                dog.thread_ms / versus.thread_ms);
}

}  // namespace
