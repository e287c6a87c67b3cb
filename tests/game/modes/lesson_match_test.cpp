// The lesson's objective step and launcher on a bare match record, with the pupil's flags written
// tick by tick: the counter texts, the praise cues across objectives, the finishing gap and the
// serves.
#include "modes/lesson_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/mem.h"
#include "engine/text_fill.h"
#include "match/disc.h"
#include "match/match_ctx.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_prompt.h"
#include "netplay/svc.h"
#include "support/build_paths.h"

namespace {

// Kept at file scope because the hook in svc_table is a plain function pointer and can't reach the
// fixture; SetUp empties it, so each test sees only its own cues.
std::vector<std::pair<int32_t, int32_t>> lesson_cues;  // (successes so far, cue)
// Pairs the cue with the running total at the moment of the call, which also pins the order: a
// praise recorded with 1 means the success was counted before its cue played.
bool lesson_record_cue(int32_t cue, float, void*, void**) {
    lesson_cues.push_back({lesson_state.successes, cue});
    return true;  // taken: nothing plays
}

// Runs the lesson code without a screen: SetUp points the engine's globals at zeroed members of
// the fixture, tests write the pupil's flags and call the step themselves, and TearDown detaches
// the globals before those members are destroyed.
class LessonStep : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&record, 0, sizeof record);
        game = &record;
        record.device[0] = INPUT_DEVICE_KEYBOARD;
        // Holds pointers into record, so bindings changed during a test land there and are wiped
        // by the next SetUp.
        input_state = {record.device, record.bindings, &record.input_paused, 1, 0, 0};
        input_start(&input_state);
        m = std::make_unique<match_ctx_t>();
        std::memset(m.get(), 0, sizeof(match_ctx_t));
        std::memset(&lesson_state, 0, sizeof lesson_state);
        // The table outlives the test, so the old entry is kept for TearDown; otherwise later
        // tests would go on recording here.
        saved = svc_table.netplay_sound_play;
        svc_table.netplay_sound_play = lesson_record_cue;
        lesson_cues.clear();
        lesson_index = 0;
        // The generated text file, so the prompts are filled from their real formats.
        text_memory = std::make_unique<uint8_t[]>(kTextArena);
        mem_arena_init(&text_arena, text_memory.get(), kTextArena);
        // The arena must be set up before the load takes it, and the language chosen before the
        // tables are put in use.
        loc_load(&tables, &text_arena, (std::string(mf2build::content_dir) + "/sets/text.bin").c_str());
        tables.language = 0;
        loc_use(&tables);
    }
    void TearDown() override {
        loc_use(nullptr);
        svc_table.netplay_sound_play = saved;
        input_start(nullptr);
        game = nullptr;
    }
    // Makes one success of lesson 0's current objective every few ticks while it runs.
    void act(int32_t tick) {
        plr_t& p = m->players[0];
        // Cleared on every tick, so nothing counts as input while an objective is announced or
        // finishing.
        p.flags = 0;
        p.pose = 0;
        if (lesson_state.current.state != LESSON_RUNNING) return;
        switch (lesson_state.objective) {
        case 0:
            p.pose = PLR_GROUP_WALK << 8;
            // Holds each of the eight directions for 7 ticks, 32 units apart: tick 7 gives 32,
            // tick 49 gives 224, and tick 56 is back at 0.
            p.facing = static_cast<uint8_t>(32 * ((tick / 7) % 8));
            break;
        // Two ticks on and two off make a separate dash every four ticks instead of one endless
        // dash.
        case 1: p.flags = (tick % 4) < 2 ? uint32_t{PLR_DASHING} : 0u; break;
        default: p.flags = (tick % 4) < 2 ? uint32_t{PLR_HOLDING} : 0u; break;
        }
    }
    std::string counter() const { return lesson_state.sprites[LESSON_SPR_PANEL + 2].text; }

    static constexpr uint64_t kTextArena = 4 << 20;
    std::unique_ptr<uint8_t[]> text_memory;
    mem_arena_t text_arena;
    loc_tables_t tables;
    game_record_t record;
    input_state_t input_state;
    std::unique_ptr<match_ctx_t> m;
    bool (*saved)(int32_t, float, void*, void**) = nullptr;
};

TEST_F(LessonStep, LessonZeroCountsPraisesAndPausesBetweenObjectives) {
    std::vector<std::string> dash_counters;
    int32_t done_at = -1, finishing_checks = 0;
    uint8_t objective_before = 0;
    // The limit ends the loop if the lesson is never met; done_at then stays -1 and the assertion
    // after the loop reports it.
    for (int32_t t = 0; t < 5000 && done_at < 0; ++t) {
        act(t);
        // Both values are taken before the step, which may change the count and the state in the
        // same call.
        const uint8_t done_before = lesson_state.current.done;
        const bool finishing = lesson_state.current.state == LESSON_FINISHING;
        if (lesson_objective_step(m.get())) done_at = t;
        if (finishing && lesson_state.current.done != done_before) ++finishing_checks;
        // The dash objective's panel, from its announcement to the tick it is met.
        const lesson_objective_state_t& cur = lesson_state.current;
        const bool fresh = cur.state == LESSON_ANNOUNCING && cur.ticks == 0;
        // The index moves on in the very step that meets an objective. So objective 1 in the
        // finishing state is still the gap after the walk and is left out, while the second
        // condition catches the step that meets the dash, where the panel reads 5/5.
        if ((lesson_state.objective == 1 && cur.state != LESSON_FINISHING && !fresh) ||
            (objective_before == 1 && lesson_state.objective == 2)) {
            const std::string c = counter();
            // The panel keeps its text for many ticks, so only changes are stored.
            if (dash_counters.empty() || dash_counters.back() != c) dash_counters.push_back(c);
        }
        if (lesson_state.objective != objective_before) {
            // The objective met: the point-over flag holds the launcher for the finishing ticks.
            EXPECT_TRUE(m->flags & MATCH_POINT_OVER);
            EXPECT_EQ(lesson_state.prompt_shown, 0);
            // Updated last, because the panel condition above needs the old index on the step of
            // the change.
            objective_before = lesson_state.objective;
        }
    }
    ASSERT_GE(done_at, 0) << "lesson 0 met";
    EXPECT_EQ(lesson_state.script, nullptr) << "no serves after the last objective";
    // Eight directions, five dashes and ten catches; the total of 23 runs on across objectives,
    // unlike current.done.
    EXPECT_EQ(lesson_state.successes, 8 + 5 + 10);
    EXPECT_EQ(finishing_checks, 0) << "nothing is counted during the finishing ticks";
    const std::vector<std::string> want = {"0/5", "1/5", "2/5", "3/5", "4/5", "5/5"};
    EXPECT_EQ(dash_counters, want);

    std::vector<int32_t> praise_1, praise_2, whistles;
    for (auto [n, cue] : lesson_cues) {
        if (cue == LESSON_CUE_PRAISE_1) praise_1.push_back(n);
        if (cue == LESSON_CUE_PRAISE_2) praise_2.push_back(n);
        if (cue == LESSON_CUE_LONG_WHISTLE) whistles.push_back(n);
    }
    // Praise follows the running total in a cycle of eight: 1, 9, 17 here and 6, 14, 22 for the
    // second cue. Starting afresh with each objective would have put one at 14, the first catch.
    EXPECT_EQ(praise_1, (std::vector<int32_t>{1, 9, 17}));
    EXPECT_EQ(praise_2, (std::vector<int32_t>{6, 14, 22}));
    // One whistle as each objective is met: 8, then 8 + 5 = 13, then 13 + 10 = 23.
    EXPECT_EQ(whistles, (std::vector<int32_t>{8, 13, 23}));
}

// An objective met leaves its repetitions counted; the next objective with fewer repetitions must
// not be taken as met by them (lesson 1: two-repetition objectives follow three-repetition ones).
TEST_F(LessonStep, TheNextObjectiveStartsFromNothing) {
    lesson_index = 1;
    lesson_state.objective = 3;  // objective 06, 3 repetitions; then 07 with 2
    lesson_state.current.state = LESSON_RUNNING;
    // One short of the three repetitions, so a single throw meets the objective.
    lesson_state.current.done = 2;
    // A throw up-left ends: objective 06 is met.
    plr_t& p = m->players[0];
    p.flags = PLR_THROWING;
    p.throw_input = PLR_UP | PLR_LEFT;
    m->disc.state = DISC_ST_THROW;
    // The throw takes two steps to count: one that sees it under way, and one that sees its flag
    // gone.
    lesson_objective_step(m.get());
    p.flags = 0;
    lesson_objective_step(m.get());
    ASSERT_EQ(lesson_state.objective, 4);
    ASSERT_EQ(lesson_state.current.state, LESSON_FINISHING);
    // Leaves as soon as the gap ends, with 95 steps as the limit. The extra step after it is where
    // a leftover count of 3 against the 2 needed would skip objective 07.
    for (int i = 0; i < 95 && lesson_state.current.state == LESSON_FINISHING; ++i) lesson_objective_step(m.get());
    lesson_objective_step(m.get());
    EXPECT_EQ(lesson_state.objective, 4) << "objective 07 announced, not skipped";
    EXPECT_EQ(lesson_state.current.state, LESSON_ANNOUNCING);
    EXPECT_EQ(lesson_state.current.done, 0);
    EXPECT_STREQ(lesson_state.sprites[LESSON_SPR_PANEL + 2].text, "0/2");
}

TEST_F(LessonStep, ObjectiveOnesPromptNamesTheKeyOfActionFourteen) {
    char text[TEXT_FILL_MAX];
    lesson_prompt_fill(1, text);
    // Copied, since the second fill reuses the buffer.
    const std::string before = text;
    const std::string key = input_button_name(INPUT_DEVICE_KEYBOARD, input_binding_get(INPUT_DEVICE_KEYBOARD, 14));
    // An empty name would be found in every string, which would make the searches below
    // meaningless.
    ASSERT_FALSE(key.empty());
    input_binding_set(INPUT_DEVICE_KEYBOARD, 14, 3);
    lesson_prompt_fill(1, text);
    const std::string after = text;
    const std::string rebound = input_button_name(INPUT_DEVICE_KEYBOARD, 3);
    EXPECT_NE(key, rebound);
    EXPECT_EQ(before.find("%s"), std::string::npos);
    // The text holds whatever the text file says around the name; the name itself changes.
    EXPECT_NE(before, after);
    EXPECT_NE(after.find(rebound), std::string::npos) << after;
    EXPECT_EQ(after.find(key), std::string::npos) << after;
}

TEST_F(LessonStep, TheLauncherServesOnlyWhileAnObjectiveRuns) {
    static const hud_serve_t script[2] = {{0, 2, 64, 4}, {64, 2, 48, 2}};
    match_current = m.get();
    struct row_t {
        const char* what;
        uint16_t flags;
        int32_t disc_state;
        bool script;
        bool serves;
    };
    // Only the first row meets every condition for a serve; each other row breaks one of them, so
    // a failure points at the condition responsible.
    const row_t rows[] = {
        {"running, disc idle", 0, DISC_ST_IDLE, true, true},
        {"finishing an objective", MATCH_POINT_OVER, DISC_ST_IDLE, true, false},
        {"lesson passed", MATCH_LESSON_PASSED, DISC_ST_IDLE, true, false},
        {"disc still in play", 0, DISC_ST_THROW, true, false},
        {"no script", 0, DISC_ST_IDLE, false, false},
    };
    for (const row_t& r : rows) {
        // Without the wipe, MATCH_LAUNCHED from the first row's serve would still be set in the
        // rows that expect none.
        std::memset(m.get(), 0, sizeof(match_ctx_t));
        lesson_state.script = r.script ? script : nullptr;
        lesson_state.script_length = 2;
        // Set again for each row, because the wipe covers only the match record and a serve leaves
        // this at 0.
        lesson_state.current.block = 1;
        m->flags = r.flags;
        m->disc.state = r.disc_state;
        lesson_launcher_serve(m.get());
        EXPECT_EQ((m->flags & MATCH_LAUNCHED) != 0, r.serves) << r.what;
        EXPECT_EQ(lesson_state.current.block == 0, r.serves) << r.what << ": a serve clears the block flag";
    }
    // The record is freed with the fixture, so the global must not keep pointing at it.
    match_current = nullptr;
}

}  // namespace
