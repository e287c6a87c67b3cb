// The arcade screens through the real frame under Xvfb: the map's current marker where its sprite
// and camera put it, the clear colour during and after the map, the ending picture and the logo
// on screen, and the CPU time of the map's intro and of dog distance against a versus match.
#include <cstdio>
#include <string>

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "game/e2e/harness.h"
#include "match/match_versus.h"
#include "modes/arcade_bonus.h"
#include "modes/arcade_ending.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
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
