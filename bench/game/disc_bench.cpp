// One disc tick for a slow and a fast straight throw bouncing across a court, with the number of
// collision sub-steps per tick that the speed gives; the runner's session supplies the match.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include "engine/game.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/match_ctx.h"
#include "matchrun/matchrun.h"

namespace {

void throw_across(match_ctx_t* m, uint16_t speed) {
    disc_t* d = &m->disc;
    const court_t* c = court_get_current();
    m->rally = 0;
    disc_set_position(d, -300, (c->y_near + c->y_far) / 2);
    d->side = 0;
    disc_set_leftward(d, 0);
    d->hold_ticks = 8;
    disc_heading_set(d, 8);
    disc_state_enter(m, d, DISC_ST_THROW);
    d->speed = speed;
    disc_velocity_from_heading(d);
}

void BM_DiscTick(benchmark::State& state) {
    matchrun::options_t options;
    if (!matchrun::start(options)) {
        state.SkipWithError("no session");
        return;
    }
    const uint32_t words[3] = {0, 0, 0};
    matchrun::tick(words, GAME_TICK_DRAWN);
    match_ctx_t* m = matchrun::match();
    disc_t* d = &m->disc;
    const auto speed = static_cast<uint16_t>(state.range(0));
    throw_across(m, speed);
    state.counters["substeps_per_tick"] = double((std::max(std::abs(d->vx), std::abs(d->vy)) >> 14) + 1);
    int64_t restarts = 0;
    for (auto _ : state) {
        disc_tick(m, d);
        if (d->state != DISC_ST_THROW || std::abs(d->x >> 14) > 400) throw_across(m, speed), ++restarts;
    }
    state.counters["restarts"] = double(restarts);
    matchrun::stop();
    game = nullptr;
}
BENCHMARK(BM_DiscTick)->Arg(96)->Arg(352);

}  // namespace
