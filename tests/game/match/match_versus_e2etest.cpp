// A computer-against-computer versus match through the real frame under Xvfb: the versus banner,
// the referee's serve and the end hint each change the picture where they are drawn, at the ticks
// a first run of the same match found them on.
#include <string>

#include "game/e2e/harness.h"
#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "match/hud.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"

namespace {

constexpr uint32_t kVersusStart = 20;   // the match screen starts before this tick's frame

void prepare_versus() {
    game_mode_set(GAME_MODE_LOCAL);
    game->side_control[0] = game->side_control[1] = GAME_SIDE_COMPUTER;
    game->character[0] = 3, game->character[1] = 5;
    game->court = 1;
    game->rules = {15, 12, 1, 3};
}

// The moments of this match (court 1, characters 3 and 5, started at tick 20 on the virtual
// clock, so its random state is always the same): the ticks whose frames first show them.
constexpr uint32_t kBanner = 20, kServe = 471, kWait = 1693;

// Share of the sampled pixels of the box (game coordinates) that differ between two frames.
double changed_share(const mf2e2e::Frame& a, const mf2e2e::Frame& b, int x0, int y0, int x1, int y1) {
    int n = 0, diff = 0;
    for (int y = y0; y <= y1; y += 6)
        for (int x = x0; x <= x1; x += 6, ++n) diff += mf2e2e::distance(a.at(x, y), b.at(x, y)) > 40;
    return n ? double(diff) / n : 0.0;
}

class VersusFrame : public mf2e2e::Test {};

TEST_F(VersusFrame, BannerServeAndEndHintAreDrawnAtTheirTicks) {
    mf2e2e::Run run;
    run.plug(0).start_at(&match_versus_screen, prepare_versus, kVersusStart);
    run.capture(kBanner + 24, "banner").capture(kBanner + 260, "after banner");
    run.capture(kServe - 4, "before serve").capture(kServe + 2, "serve");
    run.capture(kWait - 1, "before wait").capture(kWait + 30, "wait");
    // Whole stretches between the moments run three ticks a frame.
    run.fast(kBanner + 270, kServe - 40).fast(kServe + 40, kWait - 60);
    run.probe(kServe + 2, "referee", [] {
        return std::to_string(match_current && match_current->block[MATCH_SPR_REFEREE].image.hash == IMG_REF_SERVE_0);
    });
    run.probe(kWait + 30, "phase", [] {
        return match_current ? std::to_string(match_current->phase_table) + " " + std::to_string(match_current->phase) : "";
    });
    run.ticks(kWait + 32);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    for (const char* name : {"banner", "after banner", "before serve", "serve", "before wait", "wait"})
        ASSERT_TRUE(r.frame(name).ok()) << name;
    EXPECT_GT(changed_share(r.frame("after banner"), r.frame("banner"), 560, 440, 1360, 640), 0.3) << "the versus banner";
    EXPECT_GT(changed_share(r.frame("before serve"), r.frame("serve"), 760, 300, 1160, 900), 0.002) << "the referee serves";
    EXPECT_GT(changed_share(r.frame("before wait"), r.frame("wait"), 1520, 930, 1840, 1060), 0.1) << "the continue hint, top right";
    EXPECT_EQ(r.started("match_versus"), kVersusStart);
    EXPECT_EQ(r.probes.at("referee"), "1") << "the serve pose at its tick";
    EXPECT_EQ(r.probes.at("phase"), "3 4") << "the wait for a button";
    mf2e2e::expect_no_heap_in_ticks(r);
}

}  // namespace
