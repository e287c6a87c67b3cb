// Lesson 6 through the real game tick in process: the lesson screen run in the runner's session,
// its pupil played by a small bot, passed objective by objective.
#include <gtest/gtest.h>

#include "engine/game.h"
#include "engine/save.h"
#include "game/modes/lesson_six_bot.h"
#include "match/match_ctx.h"
#include "matchrun/matchrun.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_list.h"
#include "modes/lesson_match.h"

namespace {

TEST(LessonSix, ABotPassesEveryCounterThrowObjective) {
    ASSERT_TRUE(matchrun::start(matchrun::options_t{}));
    game->next_screen = &lesson_match_screen;
    lesson_index = 6;
    save_progress_get()->lessons_passed = 6;
    mf2test::lesson_six_bot_t bot;
    uint32_t words[3] = {0, 0, 0};
    int32_t met[4] = {};           // the tick each objective was met
    uint32_t t = 1;
    for (; t < 20000; ++t) {
        matchrun::tick(words, GAME_TICK_DRAWN);
        if (!game->screen || game->screen->init != lesson_match_screen.init) break;
        if (lesson_state.objective > 0 && lesson_state.objective <= 4 && !met[lesson_state.objective - 1])
            met[lesson_state.objective - 1] = int32_t(t);
        words[0] = match_current ? bot(match_current, t) : 0;
    }
    for (int32_t i = 0; i < 4; ++i) EXPECT_GT(met[i], 0) << "objective " << 20 + i << " never met";
    matchrun::tick(words, GAME_TICK_DRAWN);  // the next screen starts
    ASSERT_NE(game->screen, nullptr);
    EXPECT_EQ(game->screen->init, lesson_list_screen.init) << "the list follows the passed lesson at tick " << t;
    EXPECT_EQ(save_progress_get()->lessons_passed, 7u);
    matchrun::stop();
}

}  // namespace
