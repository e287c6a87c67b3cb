// The lesson's world tick against the versus world tick, in one run of the headless session; and
// one lesson prompt build (fill, sprites, icon rows, each laid out as a shown tick does) against
// laying out the same text alone.
#include <benchmark/benchmark.h>

#include "engine/gfx_queue.h"
#include "engine/scr.h"
#include "engine/sprite.h"
#include "match/match_ctx.h"
#include "matchrun/matchrun.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_match.h"
#include "modes/lesson_prompt.h"

namespace {

// A versus session, or the lesson match started on top of it (its first tick runs the init).
match_ctx_t* session(bool lesson) {
    matchrun::options_t options;
    if (!matchrun::start(options)) return nullptr;
    const uint32_t words[3] = {0, 0, 0};
    matchrun::tick(words, GAME_TICK_DRAWN);
    if (!lesson) return matchrun::match();
    lesson_index = 0;
    scr_switch_now(&lesson_match_screen);
    matchrun::tick(words, GAME_TICK_DRAWN);
    return game->screen ? static_cast<match_ctx_t*>(game->screen->data) : nullptr;
}

void world_ticks(benchmark::State& state, bool lesson) {
    match_ctx_t* m = session(lesson);
    if (!m) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        if (lesson) lesson_world_tick(m);
        else match_world_tick(m);
        gfx_queue_reset();
    }
    matchrun::stop();
    game = nullptr;
}

void BM_VersusWorldTick(benchmark::State& state) { world_ticks(state, false); }
void BM_LessonWorldTick(benchmark::State& state) { world_ticks(state, true); }
BENCHMARK(BM_VersusWorldTick);
BENCHMARK(BM_LessonWorldTick);

// Objective 03: two names filled, one icon row with an arrow and a third icon.
void BM_LessonPromptBuild(benchmark::State& state) {
    if (!session(true)) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        lesson_prompt_build(3);
        spr_array_update(&lesson_state.sprites[LESSON_SPR_PROMPT], LESSON_PROMPT_SPRITES, 1, 1);
        gfx_queue_reset();
    }
    matchrun::stop();
    game = nullptr;
}
BENCHMARK(BM_LessonPromptBuild);

void BM_PromptTextLayoutAlone(benchmark::State& state) {
    if (!session(true)) {
        state.SkipWithError("no session");
        return;
    }
    lesson_prompt_build(3);
    sprite_t text;
    for (auto _ : state) {
        spr_init_text(&text, 0, 40, 0x5, lesson_state.prompt_text);
        spr_set_size(&text, 700.0f, 180.0f);
        spr_update(&text, 1, 1);
        gfx_queue_reset();
    }
    matchrun::stop();
    game = nullptr;
}
BENCHMARK(BM_PromptTextLayoutAlone);

}  // namespace
