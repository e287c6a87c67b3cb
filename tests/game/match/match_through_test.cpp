// Whole offline matches between two computer players through the game tick, from the screen's
// init through the phases and the end screens to its exit; and the heap calls of a versus match.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/ui_menu.h"
#include "match/match_ctx.h"
#include "match/match_pause.h"
#include "match/match_phase.h"
#include "match_session.h"
#include "modes/arcade_ladder.h"
#include "modes/menu_char_select.h"
#include "modes/menu_main.h"
#include "platform/sys.h"
#include "support/heap_calls.h"

namespace {

enum press_t { PRESS_CONFIRM, PRESS_BACK, PRESS_QUIT_TRAINING };
enum arcade_end_t { END_NONE, END_WON, END_LOST };

struct through_row_t {
    const char* what;
    int32_t mode;
    arcade_end_t arcade;
    uint8_t credits;
    uint8_t stage;
    press_t press;
    const char* next;             // the successor's start-line name
};

// The game's log file of this process, read whole.
std::string log_text() {
    const char* dir = sys_log_dir();
    std::ifstream in(std::string(dir ? dir : ".") + "/" LOG_FILE_NAME);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Through : public mf2test::MatchSession {
protected:
    void TearDown() override {
        matchrun::stop();
        game_mode_set(GAME_MODE_FRONT_END);
    }
    // The pad word of tick t: confirm or back every other tick, or in training down five times
    // (to the quit row) once the overlay is open, then confirm.
    uint32_t word(const through_row_t& r, int32_t t) {
        if (t % 2) return 0;
        if (r.press == PRESS_BACK) return UI_PAD_BACK;
        if (r.press == PRESS_QUIT_TRAINING) {
            if (!m->side_rec->paused) return 0;
            return downs++ < 5 ? uint32_t(UI_PAD_DOWN) : uint32_t(UI_PAD_CONFIRM);
        }
        return UI_PAD_CONFIRM;
    }
    int32_t downs = 0;
};

TEST_F(Through, ComputerMatchesRunFromInitToTheExitOfTheirMode) {
    static bool logging = false;
    const through_row_t rows[] = {
        {"versus", GAME_MODE_LOCAL, END_NONE, 0, 0, PRESS_CONFIRM, "charselect"},
        {"training", GAME_MODE_TRAINING, END_NONE, 0, 0, PRESS_QUIT_TRAINING, "charselect"},
        {"arcade won", GAME_MODE_ARCADE, END_WON, 1, 3, PRESS_CONFIRM, "arcade_map"},
        {"arcade won the last match", GAME_MODE_ARCADE, END_WON, 1, 6, PRESS_CONFIRM, "arcade_ending"},
        {"arcade continue", GAME_MODE_ARCADE, END_LOST, 1, 3, PRESS_CONFIRM, "arcade_map"},
        {"arcade game over", GAME_MODE_ARCADE, END_LOST, 0, 3, PRESS_BACK, "menu"},
    };
    for (const through_row_t& r : rows) {
        matchrun::options_t o;
        o.mode = r.mode;
        o.control[0] = o.control[1] = 1;
        o.rules = {15, 12, 1, 3};
        o.seed = 3;
        ASSERT_TRUE(matchrun::start(o));
        if (!logging) {  // the runner's folder holds the log
            std::error_code ignored;
            std::filesystem::create_directories(sys_log_dir(), ignored);
            log_init();
            logging = true;
        }
        const size_t log_start = log_text().size();
        if (r.mode == GAME_MODE_ARCADE) {
            match_setup_arcade_t& a = match_setup_get()->arcade;
            a.credits = r.credits;
            a.stage_counter = r.stage;
            a.stage_kind = arcade_stage_kinds[r.stage];
        }
        step();
        m = matchrun::match();
        ASSERT_NE(m, nullptr) << r.what;
        downs = 0;
        bool local_set = false;
        int32_t t = 0;
        for (; t < 20000 && matchrun::match(); ++t) {
            // The human side of the arcade is the one the row's ending needs, fixed once the
            // match's outcome is known.
            if (r.arcade != END_NONE && !local_set && m->phase_table == MATCH_TABLE_RESULTS && m->phase >= 4) {
                ASSERT_GE(m->result, MATCH_SIDE_0_WON) << r.what << ": a draw";
                const int32_t winner = m->result - MATCH_SIDE_0_WON;
                match_setup_get()->arcade.local_side = uint8_t(r.arcade == END_WON ? winner : winner ^ 1);
                local_set = true;
            }
            step(word(r, t));
        }
        EXPECT_EQ(matchrun::match(), nullptr) << r.what << ": the match screen ended within " << t << " ticks";
        step();  // the successor starts
        const std::string log = log_text().substr(log_start);
        const std::string line = std::string("screen ") + r.next + " starts";
        EXPECT_NE(log.find(line), std::string::npos) << r.what << ": expected \"" << line << "\" in\n" << log;
        matchrun::stop();
        game_mode_set(GAME_MODE_FRONT_END);
    }
}

TEST_F(Through, AVersusGameTickMakesNoHeapCallButTheScreenSwitch) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    matchrun::options_t o;
    o.mode = GAME_MODE_LOCAL;
    o.control[0] = o.control[1] = 1;
    o.rules = {15, 12, 1, 3};
    o.seed = 3;
    begin(o);
    int32_t ticks = 0, calls_before_switch = 0;
    long switch_calls = 0;
    for (int32_t t = 0; t < 20000 && matchrun::match(); ++t) {
        mf2test::heap_calls_reset();
        mf2test::heap_calls_count(true, true);
        step(t % 2 ? 0u : uint32_t(UI_PAD_CONFIRM), 0, 0, t % 3 ? GAME_TICK_RERUN : GAME_TICK_DRAWN);
        mf2test::heap_calls_count(false);
        if (matchrun::match()) {
            calls_before_switch += int32_t(mf2test::heap_calls_ours());
            ++ticks;
        } else {
            switch_calls = mf2test::heap_calls_ours();
        }
    }
    EXPECT_EQ(matchrun::match(), nullptr) << "the match ended";
    EXPECT_GT(ticks, 1000);
    EXPECT_EQ(calls_before_switch, 0) << "over " << ticks << " ticks through intro, play, results and the wait";
    RecordProperty("switch_heap_calls", std::to_string(switch_calls));
}

}  // namespace
