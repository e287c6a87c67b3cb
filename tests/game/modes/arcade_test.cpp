// The arcade ladder through the screen machine with the generated content and the headless
// frame: the set-up, the map's flow, both bonus stages, the ending's statistics, the credits and
// the logo. Statistics are read in the storefront stand-in's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/stats.h"
#include "engine/ui.h"
#include "engine/sprite.h"
#include "match/disc.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "matchrun/matchrun.h"
#include "modes/boot_screen.h"
#include "modes/arcade_bonus.h"
#include "modes/arcade_dog.h"
#include "modes/arcade_ending.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
#include "modes/arcade_tally.h"
#include "modes/menu_main.h"
#include "platform/storefront.h"

namespace {

// Bits of the pad word that tick() hands to the run as the first of its three words.
constexpr uint32_t OK = 0x100000, BACK = 0x200000, LEFT = 0x40000, RIGHT = 0x80000;

// Fixture that drives whole screens through matchrun. A test puts a screen up with start(), feeds
// it pad words, and then reads the screen's data, the arcade record or the storefront file.
class Arcade : public ::testing::Test {
protected:
    void SetUp() override {
        matchrun::options_t o;
        o.mode = GAME_MODE_ARCADE;
        o.control[0] = 0;
        o.control[1] = 1;
        ASSERT_TRUE(matchrun::start(o));
        // leave() reports game->next_screen, so one named while the run started must not be left
        // there.
        game->next_screen = nullptr;
    }
    void TearDown() override { matchrun::stop(); }
    void tick(uint32_t word = 0) {
        const uint32_t words[3] = {word, 0, 0};
        matchrun::tick(words, GAME_TICK_DRAWN);
    }
    // The empty second tick releases the button, so the next press of the same one counts as new.
    void press(uint32_t word) {
        tick(word);
        tick();
    }
    void start(const screen_desc_t* desc) {
        scr_switch_now(desc);
        tick();
    }
    // Screens are told apart by their init function, not by the address of the descriptor.
    bool on(const screen_desc_t* d) const { return game->screen && game->screen->init == d->init; }
    // Ticks until the running screen ends; the screen it names (null when it did not end).
    const screen_desc_t* leave(int limit) {
        // The init function is remembered on entry, so a change to any other screen, or to none,
        // ends the wait. Null is also returned when the limit runs out, so a test comparing the
        // result with a screen fails in both cases.
        const screen_fn init = game->screen ? game->screen->init : nullptr;
        for (int i = 0; i < limit; ++i) {
            if (!game->screen || game->screen->init != init) return game->next_screen ? game->next_screen : nullptr;
            tick();
        }
        return nullptr;
    }
    // Runs until the screen of `desc` has started (the one after the current one).
    bool reach(const screen_desc_t* desc, int limit) {
        for (int i = 0; i < limit && !on(desc); ++i) tick();
        return on(desc);
    }
    // The cast is unchecked, so T must be what the running screen keeps: arcade_map_t on the map,
    // match_ctx_t in the bonus stages, arcade_credits_t in the credits.
    template <typename T> T* data() { return static_cast<T*>(game->screen->data); }
    static match_setup_arcade_t& ladder() { return match_setup_get()->arcade; }
    // A statistic's value in the stand-in's file, -1 when absent.
    static long stat_in_file(const std::string& key) {
        // The value is read from the file and not from memory, so the storefront is polled before
        // the file is opened. MF2_STOREFRONT_DIR must be set, since a std::string cannot be built
        // from a null pointer.
        for (int i = 0; i < 3; ++i) sys_storefront_poll();
        std::ifstream in(std::string(std::getenv("MF2_STOREFRONT_DIR")) + "/Storefront.stats");
        std::string word, name;
        long value = 0;
        // Skips word by word to each "stat", then takes a name and a number. The first entry with
        // the wanted name is returned.
        while (in >> word)
            if (word == "stat" && in >> name >> value && name == key) return value;
        return -1;
    }
    // Treats an absent statistic as 0, so "before + 1" also holds the first time one is raised.
    static long count(const std::string& key) { return std::max(stat_in_file(key), 0L); }
};

// ---- ladder set-up ----

uint16_t lfsr(uint16_t s) { return static_cast<uint16_t>((s >> 1) ^ ((s & 1) ? 0xB400 : 0)); }

TEST_F(Arcade, LadderSetUpOverDifficultiesSeedsAndCharacters) {
    struct row_t { uint8_t difficulty; uint32_t tick; int32_t character; uint8_t credits, strength; uint16_t seed; };
    // The seed is the low 16 bits of the tick counter: 1234 stays 1234, while 0 and 0x10000 both
    // give 0 and are replaced by 0xF9D2. A shift register like lfsr() would stay at 0 for ever if
    // it started there.
    const row_t rows[] = {
        {0, 1234, 0, 2, 16, 1234}, {1, 1235, 5, 1, 48, 1235}, {2, 77, 13, 0, 80, 77},
        {2, 0, 10, 0, 80, 0xF9D2},       // tick 0: the fixed seed
        {0, 0x10000, 11, 2, 16, 0xF9D2},  // a tick whose low 16 bits are 0
        {1, 0xFFFF, 12, 1, 48, 0xFFFF},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.tick);
        match_setup_clear();
        ladder().difficulty = r.difficulty;
        game->character[0] = r.character;
        game->tick_counter = r.tick;
        arcade_ladder_setup();
        const match_setup_arcade_t& a = ladder();
        EXPECT_EQ(a.credits, r.credits);
        EXPECT_EQ(a.cpu_strength, r.strength);
        EXPECT_EQ(static_cast<uint16_t>(a.seed), r.seed);
        // The lowest bit of the seed picks the route, so 1234 gives route 0 and 1235 gives route
        // 1.
        EXPECT_EQ(a.route, r.seed & 1);
        EXPECT_EQ(a.score, 0u);
        EXPECT_EQ(a.stage_kind, 0);
        EXPECT_EQ(game->rules.time_limit, 90);
        EXPECT_EQ(game->rules.points, 15);
        EXPECT_EQ(game->rules.sets, 2);
        std::set<int> seen;
        // Opponents come from 0 to 13 without 10, 11 and the player's own character. That leaves
        // 11 candidates, or 12 when the player is 10 or 11.
        for (uint8_t o : a.opponents) {
            EXPECT_NE(o, r.character);
            EXPECT_NE(o, 10);
            EXPECT_NE(o, 11);
            EXPECT_LE(o, 13);
            seen.insert(o);
        }
        // A set drops duplicates, so a repeated opponent would make it smaller than nine.
        EXPECT_EQ(seen.size(), 9u) << "nine different opponents";
        const auto first = a.opponents[0];
        // The tick counter has not moved since the first call, so the seed is the same again.
        arcade_ladder_setup();
        EXPECT_EQ(ladder().opponents[0], first) << "the same seed, the same ladder";
    }
}

TEST_F(Arcade, OneSeedsOpponentsAndRouteMatchAShuffleComputedHere) {
    match_setup_clear();
    game->character[0] = 4;
    game->tick_counter = 0x2B67;
    arcade_ladder_setup();
    // The candidates in ascending order without the player's 4 and without 10 and 11. The starting
    // order matters, because the shuffle swaps by position.
    std::vector<int> pool = {0, 1, 2, 3, 5, 6, 7, 8, 9, 12, 13};
    uint16_t s = 0x2B67;
    // Each round steps the register first, then swaps the drawn entry to the end of the part still
    // open. In the first round 0x2B67 becomes 0xA1B3, or 41395, and 41395 % 11 = 2, so entries 2
    // and 10 change places. The ladder then uses the first nine entries.
    for (int n = int(pool.size()); n >= 1; --n) {
        s = lfsr(s);
        std::swap(pool[s % n], pool[n - 1]);
    }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ladder().opponents[i], pool[i]) << i;
    EXPECT_EQ(ladder().route, 1);
    arcade_option_t o[2];
    // Node numbers are not stage counters. The bonus courts 11 and 12 belong to nodes 5 and 6
    // here, while the ladder reaches them at counters 2 and 5. Node 4 has a single option with the
    // ninth opponent.
    ASSERT_EQ(arcade_map_node_options(0, o), 2);
    EXPECT_EQ(o[0].court, 0);
    EXPECT_EQ(o[1].court, 1);
    EXPECT_EQ(o[1].opponent, pool[1]);
    ASSERT_EQ(arcade_map_node_options(4, o), 1);
    EXPECT_EQ(o[0].court, 8);
    EXPECT_EQ(o[0].opponent, pool[8]);
    ASSERT_EQ(arcade_map_node_options(5, o), 1);
    EXPECT_EQ(o[0].court, 11);
    ASSERT_EQ(arcade_map_node_options(6, o), 1);
    EXPECT_EQ(o[0].court, 12);
}

// ---- the map ----

class Map : public Arcade {
protected:
    // Puts up the map as if the player came back from stage `counter` with `result`: 0 for a fresh
    // entry, 1 for a win, 2 for a continue.
    void enter(int32_t counter, uint32_t result, uint8_t strength = 16) {
        if (game->screen) scr_switch_now(nullptr);  // the map's exit would clear the stage result
        match_setup_clear();
        game->character[0] = 2;
        game->tick_counter = 500;
        arcade_ladder_setup();
        // These fields are set after arcade_ladder_setup, which would otherwise overwrite them
        // with a new ladder's values, and before the map starts and acts on the result.
        ladder().stage_counter = static_cast<uint8_t>(counter);
        ladder().stage_kind = arcade_stage_kinds[counter];
        ladder().stage_result = result;
        ladder().cpu_strength = strength;
        start(&arcade_map_screen);
    }
    // Waits for the choice, then returns the map's data.
    arcade_map_t* choosing() {
        // Until MAP_CHOOSING the map is still busy with its entry, and by then it has applied the
        // stage result. The returned data belongs to the running map, so it must not be used after
        // the map is left.
        for (int i = 0; i < 600 && data<arcade_map_t>()->state != MAP_CHOOSING; ++i) tick();
        return data<arcade_map_t>();
    }
};

TEST_F(Map, AWonStageAdvancesTheCounterAndStrengthAContinueOffersTheSameStage) {
    enter(1, 1, 16);
    choosing();
    EXPECT_EQ(ladder().stage_counter, 2);
    EXPECT_EQ(ladder().stage_kind, ARCADE_KIND_BONUS_1);
    EXPECT_EQ(ladder().cpu_strength, 16) << "a bonus stage raises no strength";
    // Winning the bonus stage at counter 2 leads to a match, and that raises the strength by 8,
    // from 16 to 24.
    enter(2, 1, 16);
    choosing();
    EXPECT_EQ(ladder().stage_counter, 3);
    EXPECT_EQ(ladder().cpu_strength, 24);
    enter(6, 0, 124);
    choosing();
    EXPECT_EQ(ladder().cpu_strength, 124) << "entering afresh changes nothing";
    // 124 + 8 would be 132, so the limit of 128 takes effect.
    enter(5, 1, 124);
    choosing();
    EXPECT_EQ(ladder().cpu_strength, 128) << "at most 128";
    enter(3, 2, 32);
    arcade_map_t* d = choosing();
    EXPECT_EQ(ladder().stage_counter, 3) << "a continue does not advance";
    EXPECT_EQ(ladder().cpu_strength, 32);
    const int32_t branch = d->branch;
    press(RIGHT);
    // Changing the branch can take the map out of MAP_CHOOSING for a while, and the confirm below
    // needs it back in that state.
    for (int i = 0; i < 40 && d->state != MAP_CHOOSING; ++i) tick();
    EXPECT_EQ(d->branch, 1 - branch) << "the branch may change";
    press(OK);
    EXPECT_EQ(leave(200), &match_versus_screen);
    // Counter 3 is the third match, because counter 2 was a bonus stage. Its two options sit at 2
    // * 2 and 2 * 2 + 1, and courts and opponents share that index.
    EXPECT_EQ(game->court, arcade_route_courts[ladder().route][2 * 2 + (1 - branch)]);
    EXPECT_EQ(game->character[1], ladder().opponents[2 * 2 + (1 - branch)]);
}

TEST_F(Map, ADifficultyZeroLadderReachesStrength48InTheFifthMatch) {
    enter(0, 0, 16);
    // Six wins lead from counter 0 to 6. Counters 1, 3, 4 and 6 are matches and add 8 each, while
    // 2 and 5 are bonus stages and add nothing: 16 + 4 * 8 = 48.
    for (int counter = 0; counter < 6; ++counter) {
        choosing();
        // The map is left before the result is written, because its exit clears the stage result.
        scr_switch_now(nullptr);
        ladder().stage_result = 1;  // the stage was won
        start(&arcade_map_screen);
    }
    choosing();
    EXPECT_EQ(ladder().stage_kind, ARCADE_KIND_LAST_MATCH);
    EXPECT_EQ(ladder().cpu_strength, 48);
}

TEST_F(Map, LeftAndRightDoNothingOnTheLastMatchOrABonusStage) {
    // Counters 2 and 5 are the bonus stages and 6 is the last match. Each has one option, so there
    // is no other branch to move to.
    for (int32_t counter : {2, 5, 6}) {
        SCOPED_TRACE(counter);
        enter(counter, 0);
        arcade_map_t* d = choosing();
        const int32_t marker = d->current;
        for (uint32_t w : {LEFT, RIGHT}) press(w);
        EXPECT_EQ(d->branch, 0);
        EXPECT_EQ(d->state, MAP_CHOOSING);
        EXPECT_EQ(d->current, marker);
    }
}

TEST_F(Map, BackOpensThePopupContinueClosesItAndQuitLeadsToTheMainMenu) {
    enter(0, 0);
    arcade_map_t* d = choosing();
    const float white[4] = {1, 1, 1, 1};
    // The map changes the global clear colour to white, so it has to put black back on the way
    // out, which the last line checks.
    EXPECT_EQ(std::vector<float>(gfx_clear_color(), gfx_clear_color() + 4), std::vector<float>(white, white + 4));
    press(BACK);
    ASSERT_NE(ui_layer()->child, nullptr);
    press(OK);  // entry 0: continue
    // One more tick lets the popup finish closing before the layer is checked.
    tick();
    EXPECT_EQ(ui_layer()->child, nullptr);
    EXPECT_EQ(d->exit_code, MAP_EXIT_NONE);
    press(BACK);
    ASSERT_NE(ui_layer()->child, nullptr);
    // The popup opens on continue, so one step down is needed to reach quit.
    press(0x20000);  // down to quit
    press(OK);
    EXPECT_EQ(leave(20), &menu_main_screen);
    EXPECT_EQ(gfx_clear_color()[0], 0.0f) << "black again after the map";
}

TEST_F(Map, TheBonusStagesLeaveForTheirScreens) {
    enter(2, 0);
    choosing();
    press(OK);
    EXPECT_EQ(leave(200), &arcade_disc_attack_screen);
    EXPECT_EQ(game->court, 11);
    enter(5, 0);
    choosing();
    press(OK);
    EXPECT_EQ(leave(200), &arcade_dog_distance_screen);
    EXPECT_EQ(game->court, 12);
}

// A bonus stage after a match: the match's crowd sequences went with its screen arena.
TEST_F(Map, ABonusStageStartsAfterAVersusMatch) {
    enter(0, 0);
    choosing();
    press(OK);
    ASSERT_TRUE(reach(&match_versus_screen, 200));
    for (int i = 0; i < 300; ++i) tick();
    // The map normally picks this court for the dog stage. The test goes there straight from the
    // match, so it sets the court itself.
    game->court = 12;
    scr_switch_now(&arcade_dog_distance_screen);
    for (int i = 0; i < 100; ++i) tick();
    EXPECT_TRUE(on(&arcade_dog_distance_screen));
}

// ---- disc attack ----

TEST_F(Arcade, DiscAttackServesAll34DiscsWithNoInputAndTalliesOnlyOnceTheLastIsIdle) {
    match_setup_clear();
    game->character[0] = 1;
    // A score other than 0 shows that the tally's total starts from the ladder's score.
    ladder().score = 1000;
    game->court = 11;
    start(&arcade_disc_attack_screen);
    // A bonus stage runs on a match context. Its own state and its tally hang from court_objects
    // as untyped pointers, so the casts must match the stage that was started.
    auto* m = data<match_ctx_t>();
    auto* b = static_cast<arcade_bonus_t*>(m->court_objects.stage);
    auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
    bool tally_with_live_disc = false;
    for (int i = 0; i < 30000 && b->served < 34; ++i) tick();
    EXPECT_EQ(b->served, 34);
    arcade_bonus_disc_event(m, 1);  // a return: what a popping catch reports
    // A row count other than 0 marks the start of the tally. The disc is checked on that same
    // tick, where its state must already be 0, which is idle.
    for (int i = 0; i < 3000 && t->rows == 0; ++i) {
        tick();
        if (t->rows && m->disc.state != 0) tally_with_live_disc = true;
    }
    EXPECT_FALSE(tally_with_live_disc);
    ASSERT_EQ(t->rows, 3);
    // Finished discs and returned discs bring 500 each in separate rows, and the 10000 is paid
    // only if every served disc was finished.
    EXPECT_EQ(t->values[0], b->finished * 500u);
    EXPECT_EQ(t->values[1], b->returned * 500u);
    EXPECT_EQ(t->values[2], b->finished == b->served ? 10000u : 0u);
    EXPECT_EQ(t->total, 1000u);
    const screen_desc_t* next = nullptr;
    for (int i = 0; i < 4000 && !next; ++i) {
        // Confirm is pressed on every second tick, because a button held down would give just one
        // new press and the tally asks for another one at the end.
        tick(i % 2 ? OK : 0);
        if (!on(&arcade_disc_attack_screen)) next = game->next_screen;
    }
    EXPECT_EQ(next, &arcade_map_screen);
    // The map reads 1 as a win, so the ladder moves on after this stage however few discs were
    // finished.
    EXPECT_EQ(ladder().stage_result, 1u);
    EXPECT_GE(stat_in_file("STAT_ARCADE_DISC_ATTACK"), 1);
}

TEST_F(Arcade, DiscAttackScoresEveryDiscFinishedPlusTheAllFinishedBonus) {
    match_setup_clear();
    game->court = 11;
    start(&arcade_disc_attack_screen);
    auto* m = data<match_ctx_t>();
    auto* b = static_cast<arcade_bonus_t*>(m->court_objects.stage);
    auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
    // Sets up the end of the stage by hand: the last of 34 discs served and the disc idle.
    // arcade_disc_attack_play then only has to run out its end ticks.
    b->unlocked = 1;
    b->served = 34;
    m->disc.state = 0;
    for (int returns : {0, 5}) {
        // Clearing done and end_ticks lets the same stage end again with new counts.
        b->finished = 34, b->returned = static_cast<uint16_t>(returns), b->done = 0, b->end_ticks = 0;
        while (arcade_disc_attack_play(m) < 0) {}
        // 34 * 500 + 10000 = 27000 without returns, and five returns make it 29500.
        EXPECT_EQ(t->values[0] + t->values[1] + t->values[2], 34u * 500 + 10000 + 500u * returns);
    }
    b->finished = 33, b->done = 0, b->end_ticks = 0;
    while (arcade_disc_attack_play(m) < 0) {}
    EXPECT_EQ(t->values[2], 0u) << "a disc that left play unfinished loses the bonus";
}

// ---- dog distance ----

TEST(DogDistance, DistanceRowsAndTitle) {
    struct row_t { int32_t x; uint32_t metres; const char* title; };
    // Positions have 14 fractional bits. 3085 units are 20 metres, so a metre is 154.25 units;
    // 3084 is just short and is rounded down to 19. A disc behind the start counts as 0 and not as
    // a negative distance.
    for (const row_t& r : {row_t{3085, 20, " 20 M"}, row_t{-100, 0, "  0 M"}, row_t{3084, 19, " 19 M"},
                           row_t{30850, 200, "200 M"}}) {
        EXPECT_EQ(arcade_dog_metres(r.x << 14), r.metres) << r.x;
        char title[24];
        std::snprintf(title, sizeof title, "%3u M", arcade_dog_metres(r.x << 14));
        EXPECT_STREQ(title, r.title);
    }
    uint32_t rows[3];
    // The rows are distance, catch and food. Each metre is worth 100 points, so 20 metres give
    // 2000.
    arcade_dog_rows(20, 0, 0, rows);
    EXPECT_EQ(rows[0], 2000u);
    EXPECT_EQ(rows[1], 0u);
    // The lowest bit beside DOG_CATCH_REGISTERED marks a catch made in a jump, which doubles the
    // 5000 of a catch on the ground.
    arcade_dog_rows(0, DOG_CATCH_REGISTERED | 1, DOG_FOOD, rows);
    EXPECT_EQ(rows[1], 10000u) << "a catch in a jump";
    EXPECT_EQ(rows[2], 5000u);
    arcade_dog_rows(0, DOG_CATCH_REGISTERED, 0, rows);
    EXPECT_EQ(rows[1], 5000u) << "a catch on the ground";
}

TEST(DogDistance, ADogThatTrippedNeverGetsTheFood) {
    for (bool tripped : {false, true}) {
        arcade_dog_stage_t st = {};
        st.item_x = 4627;
        if (tripped) st.dog.record |= DOG_EVER_TRIPPED;
        arcade_dog_roadside_advance(&st, true, -40000);  // the disc falls fast: the food's turn
        // Both sides are truth values: the food must stand there exactly when the dog has not
        // tripped.
        EXPECT_EQ(st.item_kind == DOG_FOOD_ITEM && !st.item_gone, !tripped);
        // Switching between a falling and a level disc offers the food its turn again and again,
        // so an item that was merely postponed would come back here.
        for (int i = 0; i < 20; ++i) arcade_dog_roadside_advance(&st, true, i % 2 ? -40000 : 0);
        if (tripped) {
            EXPECT_TRUE(st.item_gone) << "removed for good";
        }
    }
}

TEST_F(Arcade, DogDistanceTalliesTheDistanceAndRaisesItsStatistic) {
    match_setup_clear();
    game->character[0] = 3;
    game->court = 12;
    start(&arcade_dog_distance_screen);
    auto* m = data<match_ctx_t>();
    arcade_dog_stage_t* st = arcade_dog_stage(m);
    ASSERT_NE(st, nullptr);
    // The stage runs a countdown first, and a disc placed before the serve would be overwritten by
    // it.
    for (int i = 0; i < 2000 && !st->started; ++i) tick();
    ASSERT_TRUE(st->started);
    for (int i = 0; i < 5; ++i) tick();  // the serve has begun
    m->disc.state = 59;  // at rest where the test puts it
    m->disc.x = 3085 << 14;
    // Setting this by hand makes the next tick measure the disc and open the tally, without
    // playing the run. The disc's x of 3085 gives 20 metres and 2000 points.
    st->run_finished = 1;
    tick();
    auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
    EXPECT_STREQ(t->title, " 20 M");
    EXPECT_EQ(t->values[0], 2000u);
    for (int i = 0; i < 4000 && on(&arcade_dog_distance_screen); ++i) tick(i % 2 ? OK : 0);
    EXPECT_EQ(ladder().stage_result, 1u);
    // The statistic holds metres, not points.
    EXPECT_EQ(stat_in_file("STAT_ARCADE_DOG_DISTANCE"), 20);
}

// The dog's own stage with the countdown over, its dog at the camera with no disc.
class Dog : public Arcade {
protected:
    // Starts the stage for one side. The local side and that side's character are set before the
    // screen starts, because the stage is built from them. The result can be null, so callers
    // assert it first.
    arcade_dog_stage_t* begin(uint8_t side) {
        match_setup_clear();
        ladder().local_side = side;
        game->character[side] = 3;
        game->court = 12;
        start(&arcade_dog_distance_screen);
        m = data<match_ctx_t>();
        st = arcade_dog_stage(m);
        return st;
    }
    // The dog in `state` at the camera, recovering or not, holding `held`.
    void place(uint8_t state, bool recovering, uint8_t held = 0) {
        // Resets the dog's flags, its other bits and its height, so nothing carries over from an
        // earlier row. A test that needs a flag must set it after this call. The upward speed is
        // given only for a jump.
        arcade_dog_t& g = st->dog;
        g.state = state;
        g.bits = recovering ? DOG_RECOVERING : 0;
        g.flags = 0;
        g.held = held;
        g.x = st->camera_x << 14;
        g.y = 0;
        g.height = 0;
        g.vz = state == DOG_JUMP ? 236982 : 0;
    }
    // Counts the effect sprites in use within one unit of the dog's x, which keeps puffs raised
    // elsewhere out of the count.
    int dust_puffs() const {
        int n = 0;
        for (int i = 0; i < MATCH_EFFECT_SPRITES; ++i)
            if ((m->block[i].flags & SPR_IN_USE) && std::abs(m->block[i].x - float(st->dog.x >> 14)) < 1.0f) ++n;
        return n;
    }
    match_ctx_t* m = nullptr;
    arcade_dog_stage_t* st = nullptr;
};

// The dog runs at the disc's speed with a pull back (or, recovering, forward) and jumps with a
// push; on side 1 both turn around, and so does the direction it may not steer while recovering.
TEST_F(Dog, Side1TurnsTheDogsPullsPushesAndBackDirectionAround) {
    constexpr int32_t kDiscSpeed = 5 << 14, kRunPull = 118491, kJump = 19748, kJumpRecover = 138240, kJumpPull = 39496;
    struct row_t { uint8_t side, state; bool recovering; int32_t dx; };
    // A run on side 0 moves 81920 - 118491 = -36571 in one step, so the pull outweighs the disc's
    // speed. On side 1 the same pull is added. The disc's speed keeps its sign on both sides; only
    // the dog's own share turns around.
    const row_t rows[] = {
        {0, DOG_RUN, false, kDiscSpeed - kRunPull},   {0, DOG_RUN, true, kDiscSpeed + kRunPull},
        {1, DOG_RUN, false, kDiscSpeed + kRunPull},   {1, DOG_RUN, true, kDiscSpeed - kRunPull},
        {0, DOG_JUMP, false, kDiscSpeed + kJump - kJumpPull}, {0, DOG_JUMP, true, kDiscSpeed + kJump + kJumpRecover},
        {1, DOG_JUMP, false, kDiscSpeed - kJump + kJumpPull}, {1, DOG_JUMP, true, kDiscSpeed - kJump - kJumpRecover},
    };
    for (uint8_t side : {0, 1}) {
        ASSERT_NE(begin(side), nullptr);
        // A copy, so the chosen speed does not reach the disc the stage is running with.
        disc_t d = m->disc;
        d.vx = kDiscSpeed;
        for (const row_t& r : rows) {
            // The side is fixed when the stage begins, so only the rows of that side can be run in
            // it.
            if (r.side != side) continue;
            SCOPED_TRACE(std::to_string(side) + " " + std::to_string(r.state) + (r.recovering ? " recovering" : ""));
            place(r.state, r.recovering);
            const int32_t x = st->dog.x;
            arcade_dog_state_step(st, &d);
            EXPECT_EQ(st->dog.x - x, r.dx);
        }
        // Recovering, the way back down the field is not steered; the other way is.
        const uint8_t back = side ? PLR_RIGHT : PLR_LEFT, ahead = side ? PLR_LEFT : PLR_RIGHT;
        // The step itself clears the held direction that leads back, so the test looks at the
        // dog's held bits afterwards and not at its position.
        place(DOG_RUN, true, back);
        arcade_dog_state_step(st, &d);
        EXPECT_EQ(st->dog.held & back, 0);
        place(DOG_RUN, true, ahead);
        arcade_dog_state_step(st, &d);
        EXPECT_EQ(st->dog.held & ahead, ahead);
    }
}

// The catch is registered the first tick the carried disc is not rising, as made in a jump when
// the dog is jumping; the tally's second row follows from it.
TEST_F(Dog, ACatchInAJumpCounts10000OnTheGround5000) {
    ASSERT_NE(begin(0), nullptr);
    struct row_t { uint8_t state; int32_t disc_vz; uint8_t flags; uint32_t row; };
    const row_t rows[] = {
        {DOG_JUMP, 0, DOG_CATCH_REGISTERED | 1, 10000}, {DOG_JUMP, -5000, DOG_CATCH_REGISTERED | 1, 10000},
        {DOG_RUN, 0, DOG_CATCH_REGISTERED, 5000},       {DOG_TUMBLE, 0, DOG_CATCH_REGISTERED, 5000},
        {DOG_JUMP, 5000, DOG_HAS_DISC, 0},  // still rising: not yet
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::to_string(r.state) + " " + std::to_string(r.disc_vz));
        place(r.state, false);
        // This must follow place(), which clears the flags.
        st->dog.flags = DOG_HAS_DISC;
        m->disc.vx = 4 << 14;
        // A positive vz means the disc is rising, so 5000 keeps the catch open, while 0 and -5000
        // register it.
        m->disc.vz = r.disc_vz;
        arcade_dog_state_step(st, &m->disc);
        // The flags are compared as a whole, so a leftover or extra bit fails the row as well.
        EXPECT_EQ(st->dog.flags, r.flags);
        uint32_t tally[3];
        arcade_dog_rows(0, st->dog.flags, 0, tally);
        EXPECT_EQ(tally[1], r.row);
    }
}

TEST_F(Dog, RaisesDustUnderItWhileRunningOrTumblingOnly) {
    ASSERT_NE(begin(0), nullptr);
    disc_t d = m->disc;
    d.vx = 0;
    const struct { uint8_t state; bool dust; } rows[] = {{DOG_WAIT, false}, {DOG_RUN, true}, {DOG_TUMBLE, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.state));
        // Frees the puffs of the row before, which would otherwise be counted again.
        for (int i = 0; i < MATCH_EFFECT_SPRITES; ++i) spr_free(&m->block[i]);
        int ticks = 0;
        for (; ticks < 8; ++ticks) {
            // The dog is put back on every tick, so it stays in the state under test and at the
            // same x, where dust_puffs() looks for the sprite.
            place(r.state, true);  // recovering: the stopped disc does not end the run
            st->dog.state_ticks = 1;
            st->dog.speed = 0;
            arcade_dog_state_step(st, &d);
            // arcade_dog_state_step is called directly, so the test advances the dog's tick count
            // itself. The dust is timed by that count, and eight values in a row contain one puff.
            ++st->dog.ticks;
        }
        EXPECT_EQ(dust_puffs(), r.dust ? 1 : 0) << "one puff in eight ticks, at the dog's x";
    }
}

// ---- ending, credits, logo ----

TEST_F(Arcade, EndingStatisticsByCharacterDifficultyAndContinues) {
    struct row_t { int32_t character; uint8_t difficulty, continues; const char* complete; bool hardest, one_credit; };
    // The hardest statistic goes with difficulty 2 alone, whatever the continues. The one-credit
    // statistic needs no continues and a difficulty above 0: character 11 finishes without a
    // continue on difficulty 0 and does not get it, while character 12 does on difficulty 1.
    const row_t rows[] = {
        {11, 0, 0, "STAT_ARCADE_COMPLETE_DRAVIK", false, false},
        {4, 2, 0, "STAT_ARCADE_COMPLETE_FENWYR", true, true},
        {0, 1, 1, "STAT_ARCADE_COMPLETE_TARVO", false, false},
        {12, 1, 0, nullptr, false, true},
        {13, 2, 1, nullptr, true, false},
    };
    long complete_sum = 0;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.character);
        // The counts carry over from row to row, so each row compares with the values read just
        // before it.
        const long hardest = count("STAT_ARCADE_HARDEST"), one = count("STAT_ARCADE_1CC");
        const long before = r.complete ? count(r.complete) : 0;
        std::vector<long> all;
        // Copies the values of the whole arcade range from memory. Characters 12 and 13 have no
        // completion statistic, and the copy shows that none of the others rises in its place.
        for (int i = STATS_ARCADE_FIRST; i <= STATS_ARCADE_LAST; ++i) all.push_back(stats_state.stats[i].value);
        ladder().difficulty = r.difficulty;
        ladder().continues_used = r.continues;
        ladder().local_side = 0;
        game->character[0] = r.character;
        arcade_ending_statistics();
        EXPECT_EQ(count("STAT_ARCADE_HARDEST"), hardest + (r.hardest ? 1 : 0));
        EXPECT_EQ(count("STAT_ARCADE_1CC"), one + (r.one_credit ? 1 : 0));
        if (r.complete) {
            EXPECT_EQ(count(r.complete), before + 1);
        } else {
            for (int i = STATS_ARCADE_FIRST; i <= STATS_ARCADE_LAST; ++i)
                EXPECT_EQ(stats_state.stats[i].value, all[size_t(i - STATS_ARCADE_FIRST)]) << "none for 12 and 13";
        }
        complete_sum += r.complete ? 1 : 0;
    }
    EXPECT_EQ(complete_sum, 3);
}

TEST_F(Arcade, EndingRoutinesKeepTheirCountsAndCharacter11PlaysCharacter3s) {
    // The three tables are indexed by character. Entry 11 equals entry 3 in each (2 sprites, 6
    // phases, no cues), which fits the shared routine checked below.
    const uint8_t sprites[14] = {5, 1, 2, 2, 5, 4, 3, 2, 2, 2, 1, 2, 5, 4};
    const uint8_t phases[14] = {7, 12, 4, 6, 4, 6, 7, 5, 5, 6, 6, 6, 5, 9};
    const uint8_t cues[14] = {4, 3, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0};
    for (int c = 0; c < 14; ++c) {
        const arcade_end_routine_info_t info = arcade_end_routine_info(c);
        EXPECT_EQ(info.sprites, sprites[c]) << c;
        EXPECT_EQ(info.phases, phases[c]) << c;
        EXPECT_EQ(info.cues, cues[c]) << c;
    }
    arcade_end_anim_t a;
    arcade_end_anim_start(&a, 11);
    EXPECT_EQ(a.character, 3);
    // Character 4's routine: 841 + 120 + 480 + 240 ticks of phases, then 240 of the iris.
    arcade_end_anim_start(&a, 4);
    int ticks = 0;
    while (!a.done && ticks < 5000) arcade_end_anim(&a), ++ticks;
    EXPECT_TRUE(a.done);
    // Each phase takes one tick more than its length, so the sum is 1926, and 6 ticks either way
    // are accepted.
    EXPECT_NEAR(ticks, 842 + 121 + 481 + 241 + 241, 6);
}

TEST_F(Arcade, ConfirmDuringTheEndingAnimationSkipsTheCreditsToTheLogo) {
    game->character[0] = 4;
    start(&arcade_credits_screen);
    // Character 4's animation lasts about 1926 ticks, so after 30 the screen is still well inside
    // it.
    for (int i = 0; i < 30; ++i) tick();
    EXPECT_EQ(data<arcade_credits_t>()->state, 1) << "still in the animation";
    press(OK);
    EXPECT_EQ(leave(200), &arcade_logo_screen);
}

TEST_F(Arcade, TheLogoStaysWithoutInputAndLeavesForTheBootScreenOnConfirm) {
    start(&arcade_logo_screen);
    // Far longer than the waits used for the other screens, to show that the logo has no timeout
    // within that span.
    for (int i = 0; i < 3000; ++i) tick();
    EXPECT_TRUE(on(&arcade_logo_screen));
    press(OK);
    EXPECT_EQ(leave(100), &boot_screen);
}

TEST(ArcadeCredits, TheScriptHasItsStepsKindsAndLayout) {
    int kinds[6] = {};
    for (int i = 0; i < ARCADE_CREDITS_STEPS; ++i) {
        const arcade_credits_step_t& s = arcade_credits_script[i];
        // An assertion and not an expectation, because the kind is used as an index into the six
        // counters on the next line.
        ASSERT_LE(s.kind, 5u);
        ++kinds[s.kind];
        EXPECT_EQ(s.reserved, 0u);
        if (s.kind == CREDITS_NAMES || s.kind == CREDITS_NAMES_SMALL) {
            EXPECT_NE(s.first, nullptr);
            // Names fill up from the first, so a step may have one, two or three of them but no
            // gap.
            EXPECT_TRUE(s.second || !s.third) << "no third name without a second";
        }
    }
    // The six counts add up to 240, so the script must have exactly that many steps. Adding,
    // removing or changing the kind of a step means updating this list.
    EXPECT_EQ(std::vector<int>(kinds, kinds + 6), (std::vector<int>{4, 15, 43, 71, 51, 56}));
}

}  // namespace
