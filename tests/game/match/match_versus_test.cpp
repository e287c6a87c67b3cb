// The versus match screen: the exit by game mode, the selection-record rules, the pause overlay,
// the notices and the online pre-match steps, with service-table slots filled by the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/match_setup.h"
#include "engine/ui.h"
#include "match/match_ctx.h"
#include "match/match_pause.h"
#include "matchrun/matchrun.h"
#include "modes/arcade_ending.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
#include "modes/menu_char_select.h"
#include "modes/menu_main.h"
#include "modes/olmenu_screens.h"
#include "game/fake_svc.h"
#include "netplay/svc.h"

namespace {

// The online answers of a match on the shared fake: connected, peers connected, the peer's rules.
void fill_online_slots() {
    // Installing comes first; the numbered slots and the peer's record are then filled on top of
    // it. Tests override single answers after this call.
    fake_svc::install();
    fake_svc::set(15, 4);     // connected
    fake_svc::set(98, 1);     // peers connected
    fake_svc::set(104, 1);    // the forfeit goes out
    const uint8_t rules[4] = {90, 15, 2, 0};
    std::memcpy(fake_svc::fake.peer.selection, rules, 4);
}

// The messages the match sent, in order (slot numbers; net play's stop as -114).
std::vector<int32_t> sent() {
    // Slot 114 is told apart by its first argument, nonzero for start and zero for stop. Calls to
    // slots not named here are dropped, so a test can compare the result with an exact list.
    std::vector<int32_t> out;
    for (const fake_svc::call_t& c : fake_svc::fake.calls) {
        if (c.slot == 114) out.push_back(c.args[0] ? 114 : -114);
        else if (c.slot == 139 || c.slot == 137 || c.slot == 101 || c.slot == 104 || c.slot == 79 || c.slot == 69)
            out.push_back(c.slot);
    }
    return out;
}

// Runs the match screen through matchrun with the service table answered by the fake. Tests that
// loop over rows stop the match and reset the table after each row, so they fill the slots again
// at the top of the next one.
class Versus : public ::testing::Test {
protected:
    // Starts a computer-vs-computer match in `mode`; `before` runs between the mode change and
    // the screen's init.
    template <typename F>
    void begin(int32_t mode, F before, int32_t control0 = 1) {
        // Control 1 makes a side a computer player and 0 a human one. A failed ASSERT here returns
        // from begin() alone, so the calling test goes on with m as it was.
        matchrun::options_t o;
        o.mode = mode;
        o.control[0] = control0;
        o.control[1] = 1;
        ASSERT_TRUE(matchrun::start(o));
        before();
        // The first step runs the screen's init and already one update, which is why tests set the
        // slots that init or the first update reads before calling begin().
        step();
        m = matchrun::match();
        ASSERT_NE(m, nullptr);
    }
    void begin(int32_t mode) {
        begin(mode, [] {});
    }
    void step(uint32_t p1 = 0, uint32_t p2 = 0, uint32_t keyboard = 0) {
        const uint32_t words[3] = {p1, p2, keyboard};
        matchrun::tick(words, GAME_TICK_DRAWN);
    }
    // Compares the init functions, not the descriptors' addresses, so a copy of the descriptor
    // matches too. With no current screen the answer is false.
    bool on(const screen_desc_t* next) const { return game->screen && game->screen->init == next->init; }
    void SetUp() override { fill_online_slots(); }
    void TearDown() override {
        // The match is stopped while the fake still answers, and the table goes back to its
        // defaults after that. This also runs when an ASSERT has ended the test early.
        matchrun::stop();
        svc_reset_defaults();
        game_mode_set(GAME_MODE_FRONT_END);
    }
    match_ctx_t* m = nullptr;
};

TEST_F(Versus, ExitLeadsToTheScreenOfTheGameMode) {
    // The arcade results are 1 for won, 2 for continue and 3 for game over. Online, kind 4 goes to
    // the after-match screen even with rematch set, while kind 2 needs both the rematch and
    // connected peers to reach character selection.
    struct row_t {
        const char* what;
        int32_t mode;
        uint32_t arcade_result;
        uint8_t stage;
        int32_t kind;
        uint8_t rematch;
        bool peers;
        const screen_desc_t* next;
    };
    const screen_desc_t* const charselect = &menu_char_select_screen;
    const row_t rows[] = {
        {"versus", GAME_MODE_LOCAL, 0, 0, 0, 0, false, charselect},
        {"training", GAME_MODE_TRAINING, 0, 0, 0, 0, false, charselect},
        {"arcade won", GAME_MODE_ARCADE, 1, 4, 0, 0, false, &arcade_map_screen},
        {"arcade won the fifth match", GAME_MODE_ARCADE, 1, 6, 0, 0, false, &arcade_ending_screen},
        {"arcade continue", GAME_MODE_ARCADE, 2, 6, 0, 0, false, &arcade_map_screen},
        {"arcade game over", GAME_MODE_ARCADE, 3, 1, 0, 0, false, &menu_main_screen},
        {"online lobby", GAME_MODE_ONLINE, 0, 0, 4, 1, true, &olmenu_after_match_screen},
        {"online rematch", GAME_MODE_ONLINE, 0, 0, 2, 1, true, charselect},
        {"online rematch, peers lost", GAME_MODE_ONLINE, 0, 0, 2, 1, false, &olmenu_notice_screen},
        {"online", GAME_MODE_ONLINE, 0, 0, 1, 0, true, &olmenu_hub_screen},
    };
    for (const row_t& r : rows) {
        fill_online_slots();
        // Must follow fill_online_slots(), which sets slot 98 to 1.
        fake_svc::set(98, r.peers);
        // The start flag, without which an online match with connected peers would stay in its
        // pre-match steps.
        fake_svc::set(145, 1);
        begin(r.mode, [&] {
            if (r.mode == GAME_MODE_ARCADE) {
                match_setup_get()->arcade.stage_counter = r.stage;
                // The stage kind is looked up from the counter so that the two agree, here before
                // init reads the record.
                match_setup_get()->arcade.stage_kind = arcade_stage_kinds[r.stage];
            }
            if (r.mode == GAME_MODE_ONLINE) {
                match_setup_online_get()->online.match_kind = r.kind;
                match_setup_online_get()->online.local_place = 0;
            }
        });
        // Lets the match get under way before its outcome is written by hand; the results are set
        // after init, not through the begin() callback.
        for (int i = 0; i < 30; ++i) step();
        if (r.mode == GAME_MODE_ARCADE) match_setup_get()->arcade.stage_result = r.arcade_result;
        if (r.mode == GAME_MODE_ONLINE) match_setup_online_get()->online.rematch = r.rematch;
        // Asks the screen to end without playing the match out. The loop below then allows up to
        // three ticks for the successor to be named.
        m->over = 1;
        // The after-match screen passes in the tick it starts: the match names it as next.
        const auto named = [&] { return on(r.next) || game->next_screen == r.next; };
        for (int i = 0; i < 3 && !named(); ++i) step();
        EXPECT_TRUE(named()) << r.what;
        if (r.mode == GAME_MODE_ONLINE) {
            // Init sets in_match to 1, so leaving the screen has to clear it whichever way the
            // match goes.
            EXPECT_EQ(match_setup_online_get()->online.in_match, 0) << r.what;
        }
        matchrun::stop();
        svc_reset_defaults();
    }
}

// Fields are checked one by one, and a bad one falls back to its own default (90, 15 or 2) without
// touching its neighbours: 90, 13, 1 becomes 90, 15, 1, and 7, 12, 3 becomes 90, 12, 3.
TEST(SelectionRules, OnlyTheRulesMenusValuesAreTaken) {
    struct row_t { uint8_t in[3]; uint8_t out[3]; };
    const row_t rows[] = {
        {{15, 12, 1}, {15, 12, 1}}, {{30, 15, 2}, {30, 15, 2}}, {{45, 21, 3}, {45, 21, 3}},
        {{255, 21, 3}, {255, 21, 3}}, {{90, 15, 0}, {90, 15, 2}}, {{90, 15, 4}, {90, 15, 2}},
        {{90, 15, 255}, {90, 15, 2}}, {{90, 13, 1}, {90, 15, 1}}, {{7, 12, 3}, {90, 12, 3}},
        {{0, 0, 0}, {90, 15, 2}},
    };
    for (const row_t& r : rows) {
        const uint8_t selection[4] = {r.in[0], r.in[1], r.in[2], 0};
        // A time limit of 1 and 1 point are not menu values, so a field left unwritten would show.
        // The computer level 5 must survive although the selection's fourth byte is 0.
        game_rules_t rules = {1, 1, 1, 5};
        match_rules_from_selection(selection, &rules);
        EXPECT_EQ(rules.time_limit, r.out[0]) << int(r.in[0]);
        EXPECT_EQ(rules.points, r.out[1]) << int(r.in[1]);
        EXPECT_EQ(rules.sets, r.out[2]) << int(r.in[2]);
        EXPECT_EQ(rules.cpu_level, 5) << "the computer level is not the selection's";
    }
}

TEST_F(Versus, OnlineInitSeedsFromTheStartValueAndTakesCheckedRules) {
    // Slot 141 sends the set-up record's start value to the watchers: what it holds at that call.
    static uint16_t announced;
    for (uint16_t start : {0, 1234}) {
        fill_online_slots();
        announced = 0;
        // Replaces the slot after the fake is installed, and before begin(), since the message is
        // sent during init.
        svc_table.netplay_send_match_setup = [] { announced = match_setup_online_get()->online.start_value; };
        fake_svc::fake.peer.selection[2] = 0;  // sets 0 from the peer
        begin(GAME_MODE_ONLINE, [&] { match_setup_online_get()->online.start_value = start; });
        // A start value of 0 is replaced by 1; any other is used as it is. An LFSR whose state is
        // 0 would stay at 0.
        const uint16_t used = start ? start : 1;
        EXPECT_EQ(m->random_start, used);
        EXPECT_EQ(announced, used) << "the watchers start from the value this match plays from";
        EXPECT_EQ(game->rules.sets, 2) << "sets 0 becomes the default";
        EXPECT_EQ(match_setup_online_get()->online.in_match, 1);
        // Works out the expected successor: the record ends up one step past the value this match
        // used, so a second match does not repeat the same sequence.
        rnd_lfsr_t next = used;
        rnd_lfsr_next(&next);
        EXPECT_EQ(match_setup_online_get()->online.start_value, next) << "stepped for the next match";
        matchrun::stop();
        svc_reset_defaults();
    }
}

// The lobby's 15, 12, 1 must win over the peer's 90, 15, 2 for both roles. Place 0 is a player and
// gives one notice; place -1 is a watcher and gives none.
TEST_F(Versus, ALobbyMatchPlaysTheLobbysRulesOnItsPlayersAndItsWatchers) {
    struct row_t {
        const char* who;
        int32_t place;
        int32_t notices;  // the lobby told that this player plays
    } rows[] = {{"a player", 0, 1}, {"a watcher", -1, 0}};
    static int32_t notices;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.who);
        fill_online_slots();  // the peer's record says 90, 15, 2
        const uint8_t lobby_rules[3] = {15, 12, 1};
        std::memcpy(fake_svc::fake.lobby.flags, lobby_rules, 3);
        // The counter is static and would otherwise carry over from the previous row.
        notices = 0;
        // Stores the selection the match sets in the peer's record, the place the fake holds the
        // peer's rules, so a later read sees the lobby's values.
        svc_table.netplay_set_selection = [](const uint8_t* record) {
            std::memcpy(fake_svc::fake.peer.selection, record, 4);
        };
        svc_table.lobby_notify = [](int32_t) { ++notices; };
        begin(GAME_MODE_ONLINE, [&] {
            match_setup_online_get()->online.match_kind = 4;
            match_setup_online_get()->online.local_place = r.place;
        });
        EXPECT_EQ(game->rules.time_limit, 15);
        EXPECT_EQ(game->rules.points, 12);
        EXPECT_EQ(game->rules.sets, 1);
        EXPECT_EQ(notices, r.notices);
        matchrun::stop();
        svc_reset_defaults();
    }
}

TEST_F(Versus, PrematchStepsForAPlayerAndAWatcher) {
    // A host player: waits in step 0 for the other, then step 1 for the start flag, then runs.
    fake_svc::set(112, 1);
    begin(GAME_MODE_ONLINE, [] {
        match_setup_online_get()->online.start_value = 77;
        match_setup_online_get()->online.local_place = 0;
    });
    EXPECT_EQ(m->online_step, 0u);
    const uint32_t tick = m->tick;
    step();
    EXPECT_EQ(m->tick, tick) << "held back";
    // Slot 144 reports the other player, which moves step 0 to step 1 and no further in that tick.
    fake_svc::set(144, 1);
    step();
    EXPECT_EQ(m->online_step, 1u);
    fake_svc::set(145, 1);
    // An arbitrary value that has to be overwritten: the counter restarts from the shared 77 and
    // this tick makes it 78. A player goes from step 1 straight to 3; step 2 belongs to watchers.
    game->tick_counter = 999;
    step();
    EXPECT_EQ(m->online_step, 3u);
    EXPECT_EQ(m->tick, tick + 1) << "the match runs on the tick step 1 ends";
    EXPECT_EQ(game->tick_counter, 78u) << "the shared start value, counted by this tick";
    const std::vector<int32_t> calls = sent();
    ASSERT_GE(calls.size(), 2u);
    // Only the first two messages are compared, as the ones after them depend on the match flags.
    // 114 is positive here, so net play was started and not stopped.
    EXPECT_EQ(std::vector<int32_t>(calls.begin(), calls.begin() + 2), (std::vector<int32_t>{137, 114}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 69), (m->flags & 0x54) ? 0 : 1)
        << "the per-tick hook runs unless match flags 0x54 are set";
    matchrun::stop();
    svc_reset_defaults();

    // A watcher: step 1 at once, then 2 until the time sync, then 3.
    fill_online_slots();
    // Slot 96 makes this side a watcher, which waits for neither the other player nor the start
    // flag.
    fake_svc::set(96, 1);
    begin(GAME_MODE_ONLINE);
    EXPECT_EQ(m->online_step, 2u) << "step 1 ran on the first update";
    step();
    EXPECT_EQ(m->online_step, 2u);
    // The time sync arrives, and the next update leaves step 2.
    fake_svc::set(119, 2);
    step();
    EXPECT_EQ(m->online_step, 3u);
}

TEST_F(Versus, PrematchGivesUpAfter360TicksAndLostPeersStartAtOnce) {
    // Not the host: sends message 19 and waits in step 1.
    begin(GAME_MODE_ONLINE);
    // The host's first message was 137; the side that is not the host opens with 139.
    EXPECT_EQ(sent().front(), 139);
    // With the update inside begin() this makes 360, the last count at which nothing may be given
    // up. The two further steps go past the limit.
    for (int i = 0; i < 359; ++i) step();
    EXPECT_EQ(fake_svc::count(101), 0);
    step();
    step();
    EXPECT_GT(fake_svc::count(101), 0) << "past 360 ticks net play quits";
    EXPECT_EQ(m->online_step, 1u);
    // Quitting left the match waiting in step 1. Losing the peers ends the wait in one tick,
    // without a start flag.
    fake_svc::set(98, 0);
    step();
    EXPECT_EQ(m->online_step, 3u);
}

// Offline, either pad or the keyboard opens the overlay and the match freezes. Online it runs on
// under the overlay, and the second pad is ignored.
TEST_F(Versus, PauseOpensByPadOfflineFrozenAndOnlineOnlyByPlayerOneAndKeyboard) {
    struct row_t { int32_t mode; int32_t pad; bool opens; uint8_t freeze; };
    const row_t rows[] = {
        {GAME_MODE_LOCAL, 0, true, 1}, {GAME_MODE_LOCAL, 1, true, 1}, {GAME_MODE_LOCAL, 2, true, 1},
        {GAME_MODE_ONLINE, 0, true, 0}, {GAME_MODE_ONLINE, 1, false, 0}, {GAME_MODE_ONLINE, 2, true, 0},
    };
    for (const row_t& r : rows) {
        fill_online_slots();
        fake_svc::set(98, 0);  // online: start at once
        begin(r.mode);
        step();
        // Set by hand so the test need not play on to the point where pausing is allowed.
        m->pause_allowed = 1;
        uint32_t words[3] = {};
        words[r.pad] = MATCH_PAD_PAUSE;
        step(words[0], words[1], words[2]);
        EXPECT_EQ(m->side_rec->paused, r.opens ? 1 : 0) << r.mode << " pad " << r.pad;
        EXPECT_EQ(m->freeze, r.freeze) << r.mode << " pad " << r.pad;
        if (r.opens) {
            // The pause input acts on a fresh press, so it has to be released for a tick before
            // the next press can close the overlay.
            step();  // released
            step(words[0], words[1], words[2]);
            EXPECT_EQ(m->side_rec->paused, 0) << "pressing again closes";
            // paused_prev holds the state of the tick before, so input stays blocked for the tick
            // in which the overlay closes.
            EXPECT_EQ(m->side_rec->paused_prev, 1) << "the closing tick reads no player input";
            step(words[0], words[1], words[2]);
            EXPECT_EQ(m->side_rec->paused, 0) << "the held press does nothing next tick";
            EXPECT_EQ(m->freeze, 0);
        }
        matchrun::stop();
        svc_reset_defaults();
    }
}

TEST_F(Versus, TrainingOpensOnceByItselfAndItsRowsSetTheRecord) {
    begin(GAME_MODE_TRAINING);
    step();
    EXPECT_EQ(m->side_rec->paused, 0) << "not before pausing is allowed";
    m->pause_allowed = 1;
    step();
    EXPECT_EQ(m->side_rec->paused, 1);
    step(MATCH_PAD_PAUSE);
    EXPECT_EQ(m->side_rec->paused, 0);
    // pause_allowed is still 1 here, so these ticks would reopen the overlay if it were not
    // remembered as already shown.
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(m->side_rec->paused, 0) << "once only";
    match_pause_open(m);
    ui_menu_t* layer = ui_layer();
    // Pairs a menu row with the value to give it and the training field that has to receive it.
    struct row_t { int32_t item, value; uint8_t* field; };
    const row_t rows[] = {{1, 2, &game->training.serve_side}, {2, 6, &game->training.cpu_strength},
                          {3, 1, &game->training.cpu_hold}, {4, 2, &game->training.gauge}};
    for (const row_t& r : rows) {
        // The value goes into the menu item first: the event word names just the row, and the
        // handler has to take the value from the item.
        ui_menu_item_set_value(layer, r.item, r.value);
        match_pause_training_event(layer, ui_event_word(UI_EVENT_VALUE, r.item, 0), m);
        EXPECT_EQ(*r.field, r.value) << "row " << r.item;
    }
    // The strength row also reaches both running players, not just the training record, so the
    // change applies at once.
    EXPECT_EQ(m->players[0].cpu_strength, 6);
    EXPECT_EQ(m->players[1].cpu_strength, 6);
    match_pause_training_event(layer, ui_event_word(UI_EVENT_CONFIRMED, 0, 0), m);
    EXPECT_EQ(m->side_rec->paused, 0);
    EXPECT_EQ(m->over, 0);
    // Confirming row 0 closed the overlay and let the match go on; it is opened again to try row
    // 5, which ends the match.
    match_pause_open(m);
    match_pause_training_event(layer, ui_event_word(UI_EVENT_CONFIRMED, 5, 0), m);
    EXPECT_EQ(m->over, 1);
}

TEST_F(Versus, QuitOnlineForfeitsOnceForAPlayerAndLeavesForAWatcher) {
    fake_svc::set(98, 0);
    begin(GAME_MODE_ONLINE, [] { match_setup_online_get()->online.local_place = 1; });
    ui_menu_t* layer = ui_layer();
    match_pause_open(m);
    // Drops the messages sent while the match started, so the list holds just what the quit row
    // sends.
    fake_svc::fake.calls.clear();
    match_pause_online_event(layer, ui_event_word(UI_EVENT_CONFIRMED, 1, 0), m);
    // The sides that left are kept as bits: place 1 gives 1 << 1 = 2. The second confirm below
    // finds the side already marked and sends nothing more.
    EXPECT_EQ(match_setup_online_get()->online.left_sides, 2);
    match_pause_online_event(layer, ui_event_word(UI_EVENT_CONFIRMED, 1, 0), m);
    EXPECT_EQ(sent(), (std::vector<int32_t>{104})) << "the forfeit goes out once";
    EXPECT_EQ(m->over, 0) << "the match ends through the forfeit path";
    // Turns the same match into a watched one. Leaving then sends 79 instead of a forfeit and ends
    // the screen directly.
    match_setup_online_get()->online.spectating = 1;
    fake_svc::fake.calls.clear();
    match_pause_online_event(layer, ui_event_word(UI_EVENT_CONFIRMED, 1, 0), m);
    EXPECT_EQ(sent(), (std::vector<int32_t>{79}));
    EXPECT_EQ(m->over, 1);
    EXPECT_EQ(match_setup_online_get()->online.watcher_left, 1);
}

TEST_F(Versus, NoticeTwoFreezesOfflineNeverOnlineAndNoticeOneReplacesIt) {
    for (int32_t mode : {GAME_MODE_LOCAL, GAME_MODE_ONLINE}) {
        fill_online_slots();
        fake_svc::set(98, 0);
        // A computer side needs no device, so side 0 has to be human for the missing one to
        // matter.
        begin(mode, [] {}, 0);  // side 0 human
        game->device[0] = GAME_DEVICE_NONE;
        step();
        EXPECT_EQ(m->side_rec->notice_shown, MATCH_NOTICE_NO_DEVICE) << mode;
        EXPECT_EQ(m->freeze, mode == GAME_MODE_LOCAL ? 1 : 0) << mode;
        match_notice_show(m, MATCH_NOTICE_CONNECTION);
        EXPECT_EQ(m->side_rec->notice_shown, MATCH_NOTICE_CONNECTION) << "notice 1 replaces notice 2";
        // The device is still missing, so this step would show notice 2 again if it could displace
        // notice 1.
        step();
        EXPECT_EQ(m->side_rec->notice_shown, MATCH_NOTICE_CONNECTION) << "notice 2 does not replace notice 1";
        // Both causes are removed before the step: notice 1 by this call, notice 2 by the
        // keyboard. The step then leaves no notice and no freeze.
        match_notice_clear(m, MATCH_NOTICE_CONNECTION);
        game->device[0] = GAME_DEVICE_KEYBOARD;
        step();
        EXPECT_EQ(m->side_rec->notice_shown, 0);
        EXPECT_EQ(m->freeze, 0);
        matchrun::stop();
        svc_reset_defaults();
    }
}

}  // namespace
