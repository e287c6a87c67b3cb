// The online screens through the game tick (watchdog, invitation pull, screen step, interface
// pass) with the scripted service table, in an empty working folder (no content, no GL).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_keys.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/sprite.h"
#include "engine/ui.h"
#include "game/engine/content_fixtures.h"
#include "game/fake_svc.h"
#include "game/user_folder_fixture.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "match/match_versus.h"
#include "modes/menu_common.h"
#include "modes/menu_main.h"
#include "modes/menu_rules.h"
#include "modes/olmenu_common.h"
#include "modes/olmenu_hub.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_leaderboard.h"
#include "modes/olmenu_profile.h"
#include "modes/olmenu_screens.h"
#include "support/heap_calls.h"
#include "support/test_support.h"

namespace {

// Runs the online screens through whole game ticks against a scripted service table and checks
// what they show, which screen follows and which service calls they make. The Online fixture
// builds a game record in its own memory and installs the fake; the fixtures derived from it add
// the text tables, picture sets or a lobby. A test scripts slot answers, starts a screen, presses
// and ticks, then reads the screen's data, the interface layer or the call log. The fake, the
// online match setup, the settings and the interface layer are shared globals, so tests with
// several rounds reinstall the fake.
constexpr uint32_t OK = INPUT_CONFIRM, BACK = INPUT_BACK, DOWN = INPUT_MENU_DOWN;
// Slot numbers of the service table. They are the keys both for the scripted answers and for the
// call log, and tests also use bare numbers such as 47 or 136 for slots that have no name here.
enum {
    SLOT_LOGIN = 10, SLOT_ONLINE_CHECK = 11, SLOT_CLEAR_PENDING = 12, SLOT_STATE = 15, SLOT_FAIL_REASON = 17,
    SLOT_USERS = 21, SLOT_PARTY_CREATE = 22, SLOT_SESSION_OPEN = 30, SLOT_PARTY_MODE = 51, SLOT_PARTY_STATE = 52,
    SLOT_PENDING = 64, SLOT_HUB_GATE = 70, SLOT_HUB_LEAVE = 71, SLOT_LOBBY_STATE = 82, SLOT_LOBBY_NOTICE = 90,
    SLOT_PEERS = 98, SLOT_CONNECTING = 100, SLOT_QUIT = 101, SLOT_LEAVE_SESSION = 106, SLOT_REMOTE_WORD = 110,
    SLOT_LOCAL_SIDE = 111,
};

// One heap block serves as the whole game memory: the record at its start, then the tick arena,
// then the screen arena. The global game pointer, the input state and the fake service all refer
// to this fixture's members, so TearDown has to undo them before the object goes.
class Online : public mf2test::UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        previous_dir = std::filesystem::current_path();
        // The screens look for their content relative to the working folder. An empty one makes
        // them run without pictures or fonts, whatever folder the tests are started from.
        std::filesystem::current_path(empty_dir.path());
        block = std::make_unique<uint8_t[]>(kBlock);
        std::memset(block.get(), 0, kBlock);
        memory = {kBlock, block.get()};
        record = reinterpret_cast<game_record_t*>(block.get());
        mem_arena_init(&record->tick_arena, block.get() + GAME_RECORD_SIZE, GAME_TICK_ARENA_SIZE);
        // The screen arena takes what the record and the tick arena leave of the block. By the
        // definition of kBlock that is exactly 1 << 20 bytes, 1,048,576.
        mem_arena_init(&record->screen_arena, block.get() + GAME_RECORD_SIZE + GAME_TICK_ARENA_SIZE,
                       kBlock - GAME_RECORD_SIZE - GAME_TICK_ARENA_SIZE);
        game = record;
        record->tick_counter = 1;
        // Two gamepads, so the word that tick passes in player 1's place comes from player 1's own
        // device and the keyboard belongs to no player.
        record->device[0] = INPUT_DEVICE_PAD0;
        record->device[1] = INPUT_DEVICE_PAD1;
        input_state = {record->device, record->bindings, &record->input_paused, 1, 0, 0};
        input_start(&input_state);
        save_settings_defaults(save_settings_get());
        gfx_queue_init();
        ui_fade_clear();
        fake_svc::install();
        game_mode_set(GAME_MODE_FRONT_END);
        // Installing the fake and setting the mode may have logged calls of their own. Emptying
        // the log here lets a test count from zero.
        fake_svc::fake.calls.clear();
    }
    // Undoes SetUp while everything is still in place: the screen instance goes first, before the
    // service table is taken out and the game pointer cleared. The old working folder comes back
    // before the temporary folder is destroyed together with the fixture object.
    void TearDown() override {
        if (record->screen) scr_inst_free(record->screen);
        ui_menu_reset(ui_layer());
        ui_layer()->active = 0;
        fake_svc::uninstall();
        game_mode_set(GAME_MODE_FRONT_END);
        input_start(nullptr);
        game = nullptr;
        std::filesystem::current_path(previous_dir);
        UserFolderTest::TearDown();
    }
    // One game tick with input for player 1 alone. The drawing queue is emptied afterwards because
    // there is no renderer here to consume it, and it would otherwise grow from tick to tick.
    void tick(uint32_t p1 = 0) {
        input_frame_t frame = {{p1, 0, 0}};
        game_tick(&memory, &frame);
        gfx_queue_reset();
    }
    // Holds the word for one tick and releases it in the next, so that two presses in a row are
    // two separate presses. It costs two ticks, which matters wherever a test counts towards a
    // limit.
    void press(uint32_t word) {
        tick(word);
        tick();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // Switches to `desc` and ticks until its init ran.
    void start(const screen_desc_t* desc) {
        scr_switch_now(desc);
        // A switch takes effect in a later tick, and the new screen's init runs in a tick too. The
        // loop stops as soon as the screen has left its init state, so a test sees it as early as
        // possible. After three ticks it gives up without a failure, and the test's own checks
        // have to notice.
        for (int i = 0; i < 3 && !(on(desc) && record->screen->state != SCR_STATE_INIT); ++i) tick();
    }
    // The running instance keeps the functions of its screen and not the descriptor, so the init
    // function serves as the identity.
    bool on(const screen_desc_t* d) const { return record->screen && record->screen->init == d->init; }
    // Ticks until the screen `d` runs (at most `limit`).
    bool reach(const screen_desc_t* d, int limit = 200) {
        // Looks before it ticks, so a screen that already runs costs no tick, and a limit of 5
        // means at most five ticks.
        for (int i = 0; i < limit && !on(d); ++i) tick();
        return on(d);
    }
    bool popup_open() const { return ui_layer()->child != nullptr; }
    // The hub, connected, with its fade over.
    void at_hub() {
        // State 4 is the connected state. It must be set before the online mode, because the game
        // tick forces the error screen when the service falls out of it during online mode.
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
        start(&olmenu_hub_screen);
        ticks(20);
    }
    // The online rules menu with its last item confirmed: the friends' party is being made.
    void confirm_friends_rules() {
    fake_svc::set(SLOT_STATE, 4);
    game_mode_set(GAME_MODE_ONLINE);
    start(&menu_rules_screen);
    ticks(20);
    // The rules rows are items 0 to MENU_RULES_ROWS - 1, so this index is the item after them, the
    // one that confirms. The party mode is set before the press so that the new party does not
    // look lost in the very next tick.
    ui_menu_select(ui_layer(), 0, MENU_RULES_ROWS);
    fake_svc::set(SLOT_PARTY_MODE, 1);
    press(OK);
    }

    static constexpr uint64_t kBlock = GAME_RECORD_SIZE + GAME_TICK_ARENA_SIZE + (1 << 20);
    mf2test::TempDir empty_dir;
    std::filesystem::path previous_dir;
    std::unique_ptr<uint8_t[]> block;
    game_memory_t memory = {};
    game_record_t* record = nullptr;
    input_state_t input_state;
};

// The generated text file, so that one message can be told from another.
class OnlineTexts : public Online {
protected:
    // Loads the text tables into an arena of their own, 4 << 20 bytes, and makes them the current
    // ones. The count is asserted because text comparisons would tell nothing apart if the tables
    // were empty.
    void SetUp() override {
        Online::SetUp();
        text_memory = std::make_unique<uint8_t[]>(kTextArena);
        mem_arena_init(&text_arena, text_memory.get(), kTextArena);
        loc_load(&tables, &text_arena, MF2_TEST_CONTENT_DIR "/sets/text.bin");
        tables.language = 0;
        loc_use(&tables);
        ASSERT_GT(tables.count, 0u);
    }
    // The tables live in text_memory, which is freed with the fixture object, so the global text
    // lookup has to let go of them first.
    void TearDown() override {
        loc_use(nullptr);
        Online::TearDown();
    }
    // Whether a popup holds a text sprite with the text of `hash`.
    static bool shows(const ui_menu_t* popup, uint32_t hash) {
        if (!popup) return false;
        // Compares the shown string and not the hash, so two hashes with the same text cannot be
        // told apart. Hidden sprites are not filtered out, and sprites without a text are skipped
        // before the comparison.
        const char* want = loc_get(hash);
        for (const sprite_t& s : popup->pool)
            if ((s.kind == SPR_KIND_TEXT || s.kind == SPR_KIND_TEXT_BOX) && s.text && std::strcmp(s.text, want) == 0)
                return true;
        return false;
    }

    // A slot's answer from `after` ticks on, counted from when the script is played.
    struct step_t {
        int32_t slot;
        int32_t after;
        int64_t value;
    };
    static void play(const std::vector<step_t>& script) {
        // Reads the clock once, so the steps of a script share one origin. With steps {slot, 1, 2}
        // and {slot, 4, 0} the slot answers 2 from the next tick on and 0 from the fourth.
        const uint32_t now = game_tick_count();
        for (const step_t& s : script) fake_svc::at(s.slot, now + uint32_t(s.after), s.value);
    }
    // The failure messages.
    static constexpr uint32_t FAILED = 0xa7e9f16c, FULL = 0xb6fd85d9, CONNECTION = 0x12ebc5e8, NO_OPPONENT = 0x06c1959c;

    static constexpr uint64_t kTextArena = 4 << 20;
    std::unique_ptr<uint8_t[]> text_memory;
    mem_arena_t text_arena;
    loc_tables_t tables = {};
};

// ---- Connect, error, notice ----

TEST_F(Online, ConnectedAlreadyGoesToTheHubWithoutSignIn) {
    fake_svc::set(SLOT_STATE, 4);
    start(&olmenu_connect_screen);
    // Already connected, the connect screen neither logs in nor opens its waiting message. It
    // still takes two more ticks to reach the hub, and the online mode is set on that way.
    EXPECT_EQ(fake_svc::count(SLOT_LOGIN), 0);
    EXPECT_FALSE(popup_open());
    tick();
    tick();
    EXPECT_TRUE(on(&olmenu_hub_screen));
    EXPECT_EQ(game_mode_get(), GAME_MODE_ONLINE);
}

// Runs the connect screen once per service state. States 0, 9 and 10 fail at once, state 1 depends
// on the online check, and state 2 waits until a limit of 5400 ticks. The gate is asked once and
// then the login is called once in every row, even in those that fail.
TEST_F(Online, SignInStatesAndTimeouts) {
    struct row_t {
        const char* what;
        int32_t state;
        int32_t online;
        int32_t wait;            // ticks before the outcome is looked at
        const screen_desc_t* next;
    };
    const row_t rows[] = {
        {"state 0 fails at once", 0, 0, 3, &olmenu_error_screen},
        {"state 9 fails", 9, 0, 3, &olmenu_error_screen},
        {"state 10 fails", 10, 0, 3, &olmenu_error_screen},
        {"state 1 without the online check fails", 1, 0, 3, &olmenu_error_screen},
        {"state 1 with the online check waits", 1, 1, 1000, &olmenu_connect_screen},
        {"state 2 gives up after 5400 ticks", 2, 0, 5403, &olmenu_error_screen},
    };
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, r.state);
        fake_svc::set(SLOT_ONLINE_CHECK, r.online);
        start(&olmenu_connect_screen);
        EXPECT_EQ(fake_svc::count(SLOT_HUB_GATE), 1) << r.what;
        EXPECT_EQ(fake_svc::count(SLOT_LOGIN), 1) << r.what << ": the gate allows the sign-in";
        // The wait allows three ticks for the screen change on top of the limit: 5400 gives 5403.
        // The row that must keep waiting is looked at after 1000 ticks.
        ticks(r.wait);
        EXPECT_TRUE(on(r.next)) << r.what;
        if (r.next == &olmenu_error_screen) {
            EXPECT_GE(fake_svc::count(SLOT_CLEAR_PENDING), 1) << r.what;
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// The connect screen has run for fewer than 30 ticks at the first press, so that press must have
// no effect. With 600 more the same button cancels, clears the pending request and leaves for the
// main menu in front-end mode.
TEST_F(Online, CloseIsIgnoredBefore600AndCancelsAfter) {
    fake_svc::set(SLOT_STATE, 2);
    start(&olmenu_connect_screen);
    ticks(20);
    press(BACK);
    ticks(5);
    EXPECT_TRUE(on(&olmenu_connect_screen)) << "no cancel before tick 600";
    ticks(600);
    press(BACK);
    EXPECT_TRUE(reach(&menu_main_screen, 5));
    EXPECT_GE(fake_svc::count(SLOT_CLEAR_PENDING), 1);
    EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END);
}

TEST_F(OnlineTexts, ErrorScreenTextByReasonThenMainMenu) {
    // Only reason 1 is expected to have a text of its own here; reason 0 shows the general
    // connection error. The fake is installed anew per round so that the count of slot 71 stays at
    // one.
    for (int32_t reason : {0, 1}) {
        fake_svc::install();
        fake_svc::set(SLOT_FAIL_REASON, reason);
        game_mode_set(GAME_MODE_ONLINE);
        start(&olmenu_error_screen);
        EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END) << "the error screen leaves online mode at once";
        ASSERT_TRUE(popup_open());
        EXPECT_TRUE(shows(ui_layer()->child, reason == 1 ? 0xae96d133u : 0x43d4c6c5u)) << reason;
        ticks(20);
        press(OK);
        EXPECT_TRUE(reach(&menu_main_screen, 5)) << reason;
        EXPECT_EQ(fake_svc::count(SLOT_HUB_LEAVE), 1);
    }
}

TEST_F(OnlineTexts, DefaultTableShowsTheConnectionErrorThenTheMainMenu) {
    // Takes the fake out, so the screens now talk to the default service table. TearDown calls
    // uninstall a second time, so it has to be harmless when nothing is installed.
    fake_svc::uninstall();
    start(&olmenu_connect_screen);
    EXPECT_TRUE(reach(&olmenu_error_screen, 5)) << "the default state 1 has no online check";
    tick();
    EXPECT_TRUE(shows(ui_layer()->child, 0x43d4c6c5u));
    ticks(20);
    press(OK);
    EXPECT_TRUE(reach(&menu_main_screen, 5));
}

TEST_F(Online, NoticeClosesItselfAfterALobbyMatchOnly) {
    struct row_t { int32_t kind; int32_t lobby_state; const screen_desc_t* next; };
    // After a lobby match the next screen depends on whether the lobby still stands: state 5 leads
    // to the room, state 2 to the hub. Another kind of match returns to the hub, but only when the
    // player confirms.
    const row_t rows[] = {{4, 5, &olmenu_lobby_room_screen}, {4, 2, &olmenu_hub_screen}, {1, 0, &olmenu_hub_screen}};
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        fake_svc::set(SLOT_LOBBY_STATE, r.lobby_state);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_get()->online.match_kind = r.kind;
        match_setup_online_get()->online.notice_pending = 1;
        start(&olmenu_notice_screen);
        EXPECT_EQ(match_setup_online_get()->online.notice_pending, 0);
        // 118 ticks stay just below the limit of 120 and the four that follow pass it. The other
        // kind of match must still be on the notice after 300 more.
        ticks(118);
        EXPECT_TRUE(on(&olmenu_notice_screen)) << r.kind;
        ticks(4);
        if (r.kind == 4) {
            EXPECT_TRUE(reach(r.next, 4)) << "closed by itself after 120 ticks";
            // The lobby is told that the player is back only when there is a lobby to tell, that
            // is, when its state is above 4.
            EXPECT_EQ(fake_svc::count(SLOT_LOBBY_NOTICE), r.lobby_state > 4 ? 1 : 0);
            if (r.lobby_state > 4) {
                EXPECT_EQ(fake_svc::calls_of(SLOT_LOBBY_NOTICE)[0].args[0], 9);
            }
        } else {
            ticks(300);
            EXPECT_TRUE(on(&olmenu_notice_screen)) << "other matches wait for the player";
            press(OK);
            EXPECT_TRUE(reach(r.next, 5));
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// ---- The game tick ----

TEST_F(Online, WatchdogForcesTheErrorScreenCallingTheExitOnce) {
    at_hub();
    ASSERT_TRUE(on(&olmenu_hub_screen));
    // Drops the calls made on the way into the hub, so that the two counted below belong to the
    // forced change alone.
    fake_svc::fake.calls.clear();
    fake_svc::set(SLOT_STATE, 1);
    tick();
    EXPECT_TRUE(on(&olmenu_error_screen)) << "within one tick";
    EXPECT_EQ(fake_svc::count(SLOT_CLEAR_PENDING), 1 + 1) << "the hub's exit once (to the main menu), the error's init";
    EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END);
    // Forcing the error screen also ended the online mode. Were it still on, the state that stays
    // at 1 would restart the error screen in every tick, and the message could not be read.
    ticks(3);
    EXPECT_TRUE(on(&olmenu_error_screen)) << "no more forcing once offline";
}

TEST_F(Online, WatchdogLeavesABusyPartyAndHandsLostPeersToTheNotice) {
    at_hub();
    // A pending invitation together with a party that is already in use makes the game tick leave
    // the running session, once in this tick. The pending answer is taken back afterwards so that
    // it does not mix with the lost-peer part.
    fake_svc::set(SLOT_PENDING, 1);
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(56, 1);
    fake_svc::set(SLOT_PARTY_STATE, 3);
    tick();
    EXPECT_EQ(fake_svc::count(SLOT_LEAVE_SESSION), 1);
    fake_svc::set(SLOT_PENDING, 0);
    // A running match: the other place is marked as gone.
    match_setup_online_get()->online.notice_pending = 1;
    match_setup_online_get()->online.in_match = 1;
    match_setup_online_get()->online.local_place = 0;
    fake_svc::set(SLOT_PEERS, 0);
    tick();
    // left_sides has one bit per place. The local place is 0, so the lost peer is place 1 and its
    // bit is 1 << 1 = 2.
    EXPECT_EQ(match_setup_online_get()->online.left_sides, 2);
    // Clearing the flag is what makes the loss be handled once. The test has to set it again
    // before it can try the case without a running match.
    EXPECT_EQ(match_setup_online_get()->online.notice_pending, 0);
    // No match running: the notice screen at once.
    match_setup_online_get()->online.notice_pending = 1;
    match_setup_online_get()->online.in_match = 0;
    tick();
    EXPECT_TRUE(on(&olmenu_notice_screen));
}

TEST_F(Online, InvitationPullSwitchesOfflineMenusButNotBootOrHub) {
    // The invitation is given to three screens in turn. From the main menu the game tick switches
    // to the connect screen while the mode is still the front end; the hub stays and joins through
    // slot 47; the boot screen stays untouched.
    fake_svc::set(SLOT_STATE, 2);  // signing in
    start(&menu_main_screen);
    ticks(3);
    ASSERT_TRUE(on(&menu_main_screen));
    fake_svc::set(SLOT_PENDING, 1);
    tick();
    EXPECT_TRUE(on(&olmenu_connect_screen));
    EXPECT_EQ(game_mode_get(), GAME_MODE_FRONT_END);
    fake_svc::install();
    at_hub();
    fake_svc::set(SLOT_PENDING, 1);
    tick();
    EXPECT_FALSE(on(&olmenu_connect_screen)) << "the hub joins the invitation itself";
    EXPECT_EQ(fake_svc::count(47), 1) << "joined at once";
    fake_svc::install();
    // at_hub left the online mode on. It has to go back to the front end here, because otherwise
    // the boot screen would run under the rules for the online screens.
    game_mode_set(GAME_MODE_FRONT_END);
    start(&boot_screen);
    fake_svc::set(SLOT_PENDING, 1);
    tick();
    EXPECT_TRUE(on(&boot_screen)) << "the boot screen is not interrupted";
}

// ---- Hub and match finding ----

TEST_F(Online, QuickMatchOfKind2ReachesCharacterSelect) {
    at_hub();
    // Scripts a party in which this program has side 1, so that a mix-up of the local and the
    // remote place shows in the names and side controls checked at the end.
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(SLOT_LOCAL_SIDE, 1);
    save_settings_get()->online_match = 1;
    svc_profile_t p = {nullptr, 1500, 0, 3, 0};
    fake_svc::set_player(0, p, "left");
    fake_svc::set_player(1, p, "right");
    fake_svc::fake.local_place = 1;
    press(OK);  // item 0: kind 2
    const auto creates = fake_svc::calls_of(SLOT_PARTY_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 2);
    EXPECT_EQ(creates[0].args[1], 1);
    EXPECT_EQ(creates[0].args[2], 1) << "settings byte 14";
    ticks(5);
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    fake_svc::set(SLOT_PEERS, 1);
    // The match flow lies at the start of the hub's screen data, so the same pointer can be read
    // as the flow. It is good only while the hub runs.
    const auto* flow = static_cast<const olmenu_flow_t*>(record->screen->data);
    tick();  // session found
    EXPECT_EQ(flow->state, OLMENU_FLOW_SESSION) << "one tick in state 5 even when the peers are already connected";
    tick();
    EXPECT_EQ(flow->state, OLMENU_FLOW_PEERS);
    // The peer's word answers 0 twice before the real value. Zero means that nothing has arrived
    // yet, so the flow must wait, and 4321 then becomes the start value both programs share.
    fake_svc::next(SLOT_REMOTE_WORD, {0, 0, 4321});
    ticks(3);
    EXPECT_TRUE(reach(&menu_char_select_screen, 5));
    const match_setup_online_t& o = match_setup_online_get()->online;
    EXPECT_EQ(o.local_place, 1);
    EXPECT_EQ(o.match_kind, 2);
    EXPECT_EQ(o.start_value, 4321);
    EXPECT_EQ(o.notice_pending, 1);
    EXPECT_STREQ(o.name[0], "left");
    // The human control must sit on the local place, 1 here, and the remote control on the other
    // one. Character select reads these to decide whose cursor the local input moves.
    EXPECT_EQ(game_side_control_get(1), GAME_SIDE_HUMAN);
    EXPECT_EQ(game_side_control_get(0), GAME_SIDE_REMOTE);
}

// Runs the hub's match flow into one failure per row. Each must end in the message state with its
// own text, leave the session where one was being built, and return to the idle hub after a
// confirm.
TEST_F(OnlineTexts, MatchFlowFailuresShowTheirMessages) {
    struct row_t {
        const char* what;
        int32_t kind;           // the party kind the flow runs with; 0: a pending invitation is joined
        std::vector<step_t> script;  // from the start of the flow
        bool opponent;          // the other place's profile can be read
        int32_t wait;
        uint32_t text;
        int32_t quits;          // slot 101 calls expected at least
    };
    // The invitation is pending from the start and gone from tick 2, as when it has been taken.
    // The party state then tells how the joining goes: 2 from tick 1 means that it still runs, and
    // 0 or 1 from tick 4 that it failed.
    const step_t invited = {SLOT_PENDING, 0, 1}, invitation_taken = {SLOT_PENDING, 2, 0};
    const row_t rows[] = {
        {"joining fails", 0, {invited, invitation_taken, {SLOT_PARTY_STATE, 1, 2}, {SLOT_PARTY_STATE, 4, 0}}, false,
         6, FAILED, 0},
        {"joining fails, the party is full", 0,
         {invited, invitation_taken, {SLOT_PARTY_STATE, 1, 2}, {SLOT_PARTY_STATE, 4, 1}, {57, 0, 1}}, false, 6, FULL, 0},
        {"joining times out", 0, {invited, invitation_taken, {SLOT_PARTY_STATE, 1, 2}}, false, 1805, FAILED, 1},
        {"search of a friends' party loses its party", OLMENU_KIND_FRIEND,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_PARTY_MODE, 2, 0}}, false, 4, CONNECTION, 0},
        {"search of a friends' party loses its full party", OLMENU_KIND_FRIEND,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_PARTY_MODE, 2, 0}, {SLOT_PARTY_STATE, 0, 1}, {57, 0, 1}}, false, 4, FULL, 0},
        {"search of a friends' party times out", OLMENU_KIND_FRIEND, {{SLOT_PARTY_MODE, 0, 1}}, false, 1805,
         CONNECTION, 1},
        {"opponent profile missing", OLMENU_KIND_QUICK, {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}}, false, 3,
         NO_OPPONENT, 1},
        {"the peers never connect", OLMENU_KIND_QUICK, {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}}, true,
         1805, CONNECTION, 1},
        {"the session closes before the peers connect", OLMENU_KIND_QUICK,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}, {SLOT_SESSION_OPEN, 4, 0}}, true, 7, CONNECTION, 1},
        {"the peers never finish connecting", OLMENU_KIND_RANKED,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}, {SLOT_CONNECTING, 0, 1}}, true, 1806, CONNECTION, 1},
    };
    for (const row_t& r : rows) {
        fake_svc::install();
        at_hub();
        if (r.opponent) fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "other");
        // The script counts from here, after the hub's fade, and the log is emptied next to it, so
        // ticks and calls both refer to the flow and not to the way into the hub.
        play(r.script);
        fake_svc::fake.calls.clear();
        auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
        // Kind 0 needs no start call because the pending invitation in the script starts the
        // joining by itself. The other rows begin the search directly, without the menu.
        if (r.kind != 0) olmenu_hub_start_quick(flow, r.kind);
        // The long rows wait a little over 1800 ticks, since the limit counts from the state that
        // is being waited in and the flow needs a few ticks to get there.
        ticks(r.wait);
        EXPECT_EQ(flow->state, OLMENU_FLOW_MESSAGE) << r.what;
        EXPECT_TRUE(shows(&flow->popup, r.text)) << r.what << ": " << loc_get(r.text);
        EXPECT_GE(fake_svc::count(SLOT_QUIT), r.quits) << r.what;
        ticks(20);
        press(OK);
        tick();
        EXPECT_EQ(flow->state, OLMENU_FLOW_IDLE) << r.what << ": back to the menu";
    }
}

TEST_F(Online, InvitedFriendJoinsFromTheHubAsKind3) {
    at_hub();
    // Scripts a joining that succeeds: the invitation is taken at tick 2, the party is ready (4)
    // at tick 3, and the session and its peers are there at tick 5. Slot 27 gives the kind of the
    // party that was joined.
    const uint32_t now = game_tick_count();
    fake_svc::at(SLOT_PENDING, now, 1);
    fake_svc::at(SLOT_PENDING, now + 2, 0);
    fake_svc::at(SLOT_PARTY_STATE, now + 1, 2);
    fake_svc::at(SLOT_PARTY_STATE, now + 3, 4);
    fake_svc::set(27, OLMENU_KIND_FRIEND);
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::at(SLOT_SESSION_OPEN, now + 5, 1);
    fake_svc::at(SLOT_PEERS, now + 5, 1);
    fake_svc::set(SLOT_REMOTE_WORD, 99);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "host");
    ticks(20);
    EXPECT_EQ(fake_svc::count(47), 1) << "the invitation is joined";
    EXPECT_EQ(fake_svc::count(SLOT_PARTY_CREATE), 0);
    EXPECT_TRUE(on(&olmenu_hub_screen)) << "waits for the host's selection record";
    // Until these four bytes arrive the guest stays on the hub, even though session, peers and the
    // shared word are ready. Starting earlier would play with other rules than the host's.
    const uint8_t rules[4] = {90, 15, 0, 1};
    std::memcpy(fake_svc::fake.peer.selection, rules, 4);
    EXPECT_TRUE(reach(&menu_char_select_screen, 5));
    EXPECT_EQ(match_setup_online_get()->online.match_kind, OLMENU_KIND_FRIEND);
    EXPECT_EQ(match_setup_online_get()->online.start_value, 99);
    EXPECT_EQ(game_side_control_get(0), GAME_SIDE_HUMAN);
    EXPECT_EQ(game_side_control_get(1), GAME_SIDE_REMOTE);
}

TEST_F(Online, PeersThatNeverConnectTimeOutAndALobbyIsTold) {
    at_hub();
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "x");
    auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
    olmenu_hub_start_quick(flow, OLMENU_KIND_LOBBY);
    ticks(2);
    // The session state is entered on the second tick. 1799 ticks later it must still hold, and
    // the next one makes 1800 and gives up, so the limit is checked to the tick.
    ASSERT_EQ(flow->state, OLMENU_FLOW_SESSION);
    ticks(1799);
    EXPECT_EQ(flow->state, OLMENU_FLOW_SESSION);
    tick();
    EXPECT_EQ(flow->state, OLMENU_FLOW_MESSAGE);
    ASSERT_EQ(fake_svc::count(SLOT_LOBBY_NOTICE), 1);
    // A lobby waits for the result of the pair it called up, so a lobby match that fails to
    // connect has to report it, here with code 10.
    EXPECT_EQ(fake_svc::calls_of(SLOT_LOBBY_NOTICE)[0].args[0], 10);
}

TEST_F(Online, CancelDuringTheSearchLeavesAndReturnsToTheMenu) {
    at_hub();
    fake_svc::set(SLOT_PARTY_MODE, 1);
    press(OK);
    ticks(20);
    press(BACK);
    tick();
    auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
    EXPECT_EQ(flow->state, OLMENU_FLOW_IDLE);
    // What a cancel calls depends on how far the search has come. Here no session was open, so
    // leaving the party through slot 23 is enough.
    EXPECT_EQ(fake_svc::count(23), 1) << "no session open: the party is left";
    EXPECT_TRUE(on(&olmenu_hub_screen));
}

TEST_F(Online, HubBackGoesToTheMainMenuClearingThePendingParty) {
    at_hub();
    press(BACK);
    EXPECT_TRUE(reach(&menu_main_screen, 5));
    EXPECT_GE(fake_svc::count(SLOT_CLEAR_PENDING), 1);
}

TEST_F(Online, HubFriendItemLeadsToTheRulesScreen) {
    at_hub();
    press(DOWN);
    press(DOWN);
    press(OK);
    EXPECT_TRUE(reach(&menu_rules_screen, 5));
}

// Draws the player panel directly into an empty menu, without a screen. It checks the tier bar,
// the padded score, the level text and the cut name at the ends of their ranges.
TEST_F(Online, PlayerPanelAtTheTopTierIsFullAndCapsItsTexts) {
    ui_menu_t* menu = ui_layer();
    ui_menu_reset(menu);
    struct row_t { int32_t rating, level; const char* score; float fill; const char* level_text; };
    // The fill is the rating's place within its tier. 350 lies in the tier from 200 to 500, so
    // (350 - 200) / (500 - 200) = 0.5; -20 is held at 0. The top tier has no width, so a division
    // there would be by zero, and the bar is simply full. Level 150 is capped at 99 and level 0
    // shows nothing.
    const row_t rows[] = {
        {3500, 150, "  3500 / 3500", 1.0f, "99"},   // the top tier spans 3500..3500
        {9999, 1, "  9999 / 3500", 1.0f, "1"},
        {350, 0, "   350 /  500", 0.5f, ""},
        {-20, 0, "   -20 /  200", 0.0f, ""},
    };
    for (const row_t& r : rows) {
        ui_menu_reset(menu);
        olmenu_panel_t panel;
        const std::string name = std::string(200, 'n');
        svc_profile_t p = {name.c_str(), r.rating, 0, r.level, 0};
        olmenu_player_panel(menu, &panel, 1, &p, 0);
        ASSERT_NE(panel.bar[1], nullptr) << r.rating;
        EXPECT_FLOAT_EQ(panel.bar[1]->scale_x, r.fill) << r.rating;
        EXPECT_STREQ(panel.score_text, r.score);
        EXPECT_STREQ(panel.level_text, r.level_text);
        EXPECT_EQ(std::strlen(panel.name_text), 127u);
    }
    // Names that are format directives, bad UTF-8 and CJK with an emoji stay as they are.
    for (const char* name : {"%s%n%x%s", "bad\xe5", "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"}) {
        ui_menu_reset(menu);
        olmenu_panel_t panel;
        svc_profile_t p = {name, 100, 0, 0, 0};
        olmenu_player_panel(menu, &panel, 0, &p, 0);
        EXPECT_STREQ(panel.name_text, name);
    }
}

TEST_F(Online, HubCounterShowsTheUsersOnline) {
    fake_svc::set(SLOT_USERS, 1234);
    at_hub();
    const auto users = fake_svc::calls_of(SLOT_USERS);
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(users[0].args[0], 0) << "users of kind 0";
    svc_profile_t p = {nullptr, 3500, 0, 150, 0};
    fake_svc::set_local_profile(p, "me");
    // The profile arrives while the hub already runs. The next tick reads it and draws the panel,
    // and the two after that must not, so the count of slot 20 rises by one over three ticks.
    const int32_t before = fake_svc::count(20);
    ticks(3);
    EXPECT_EQ(fake_svc::count(20), before + 1) << "the panel is drawn once, when the profile arrives";
}

// Follows the host of a friends' match step by step: party made, invitation opened, opponent and
// session found, rules sent, peers connected. Each answer is scripted just before the tick that
// needs it, so a step taken too early or twice shows in the call counts.
TEST_F(Online, FriendsMatchHostWalksTheStepsAndSendsTheRules) {
    save_settings_get()->rules[0] = 4;  // no limit
    confirm_friends_rules();
    const auto creates = fake_svc::calls_of(44);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 3);
    EXPECT_EQ(creates[0].args[1], 2);
    fake_svc::set(SLOT_PARTY_STATE, 4);
    tick();
    EXPECT_EQ(fake_svc::count(63), 1) << "the storefront invitation opens";
    ticks(10);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "friend");
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    tick();
    fake_svc::set(SLOT_CONNECTING, 1);
    tick();
    // The rules go out while the peers are still connecting. Choice 4 of the time, no limit, is
    // sent as 255, followed by 15 points, 2 sets and the sender's place.
    const auto sent = fake_svc::calls_of(140);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[0], 255);
    EXPECT_EQ(sent[0].args[1], 15);
    EXPECT_EQ(sent[0].args[2], 2);
    EXPECT_EQ(sent[0].args[3], 0) << "own place";
    fake_svc::set(SLOT_PEERS, 1);
    fake_svc::set(SLOT_REMOTE_WORD, 77);
    // After 30 ticks the rules have not come back yet, since they take about 60. The screen may
    // move on only once they have, and the limit of 60 more ticks covers the rest.
    ticks(30);
    EXPECT_TRUE(on(&menu_rules_screen)) << "the rules arrive a second after sending";
    EXPECT_TRUE(reach(&menu_char_select_screen, 60));
    EXPECT_EQ(match_setup_online_get()->online.match_kind, 3);
    EXPECT_EQ(match_setup_online_get()->online.start_value, 77);
}

TEST_F(Online, FriendsMatchBackGoesToTheHubAndALostPartyShowsItsMessage) {
    confirm_friends_rules();
    fake_svc::set(SLOT_PARTY_STATE, 4);
    ticks(3);
    // Party mode 0 after the party was ready means that it has disappeared. The message keeps the
    // player on the rules screen, and only once it is closed does back lead to the hub.
    fake_svc::set(SLOT_PARTY_MODE, 0);
    tick();
    ASSERT_TRUE(popup_open());
    ticks(20);
    press(OK);
    tick();
    EXPECT_FALSE(popup_open());
    press(BACK);
    EXPECT_TRUE(reach(&olmenu_hub_screen, 40));
}

TEST_F(OnlineTexts, FriendsMatchFailuresShowTheirMessages) {
    struct row_t {
        const char* what;
        std::vector<step_t> script;  // from the confirm
        bool opponent;
        int32_t wait;
        uint32_t text;
        int32_t slot;           // called at least once on the way (0: none)
        bool rules_sent;        // slot 140
    };
    // The party is ready at once and the session opens at tick 3. Rows build on these two steps,
    // and each leaves out or takes back the one thing whose loss it is about.
    const step_t ready = {SLOT_PARTY_STATE, 0, 4}, session = {SLOT_SESSION_OPEN, 3, 1};
    const row_t rows[] = {
        {"the lobby party is not ready within 1800 ticks", {}, false, 1805, FAILED, 48, false},
        {"the party disappears", {ready, {SLOT_PARTY_MODE, 3, 0}}, false, 5, FAILED, 0, false},
        {"the opponent's profile cannot be read", {ready, session}, false, 5, NO_OPPONENT, SLOT_QUIT, false},
        {"the peers do not connect within 1800 ticks", {ready, session}, true, 1810, CONNECTION, SLOT_QUIT, false},
        {"the session closes before the peers connect", {ready, session, {SLOT_SESSION_OPEN, 8, 0}}, true, 10,
         CONNECTION, SLOT_QUIT, false},
        {"the rules do not arrive within 1800 ticks", {ready, session, {SLOT_CONNECTING, 3, 1}}, true, 1810,
         CONNECTION, SLOT_QUIT, true},
    };
    for (const row_t& r : rows) {
        fake_svc::install();
        // Each round confirms the rules anew, because a failure brings the screen back to its
        // menu. The script is played after the confirm, so its ticks count from the moment the
        // party is being made.
        confirm_friends_rules();
        if (r.opponent) fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "friend");
        play(r.script);
        ticks(r.wait);
        EXPECT_TRUE(shows(ui_layer()->child, r.text)) << r.what << ": " << loc_get(r.text);
        if (r.slot) {
            EXPECT_GE(fake_svc::count(r.slot), 1) << r.what;
        }
        // Only the row whose peers begin to connect gets as far as sending the rules. In the
        // others a message on slot 140 would mean that the flow skipped a step.
        EXPECT_EQ(fake_svc::count(140), r.rules_sent ? 1 : 0) << r.what;
        ticks(20);
        press(OK);
        tick();
        EXPECT_FALSE(popup_open()) << r.what << ": back to the menu";
        EXPECT_TRUE(on(&menu_rules_screen)) << r.what;
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// ---- Online character select through the fake peer ----

class OnlineSelect : public Online {
protected:
    // Puts the online setup into the state that the match flow leaves behind, so character and
    // court select can be started directly. Place 0 is the local human and place 1 the peer, and
    // both side controls have to agree with local_place.
    void SetUp() override {
        Online::SetUp();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_get()->online.local_place = 0;
        match_setup_online_get()->online.match_kind = 1;
        game_side_control_set(0, GAME_SIDE_HUMAN);
        game_side_control_set(1, GAME_SIDE_REMOTE);
    }
    // Reads the screen data as character select's. It is valid only while that screen runs, so
    // tests that go on to court select must not use it there.
    menu_char_select_t* select() { return static_cast<menu_char_select_t*>(record->screen->data); }
    int32_t remote_cursor() const { return ui_layer()->cursor_item[1]; }
};

TEST_F(OnlineSelect, InitCallsAndTheRemoteAlternatePick) {
    fake_svc::set(112, 0);
    start(&menu_char_select_screen);
    EXPECT_EQ(fake_svc::count(37), 1);
    ASSERT_EQ(fake_svc::count(116), 1);
    EXPECT_EQ(fake_svc::calls_of(116)[0].args[0], 1);
    ASSERT_EQ(fake_svc::count(139), 1) << "not the host: the cancel message";
    EXPECT_EQ(fake_svc::calls_of(139)[0].args[0], 0);
    ticks(20);
    // Values from 13 on name the alternate of a cell: 15 - 13 = 2. The cursor has to show cell 2,
    // because the alternate has no cell of its own.
    fake_svc::fake.peer.pick[0][1] = 15;  // the alternate of cell 2
    tick();
    EXPECT_EQ(remote_cursor(), 2);
    fake_svc::fake.peer.flag[0][1] = 1;
    tick();
    EXPECT_EQ(select()->sides[1].picked, 11);
}

TEST_F(OnlineSelect, ALobbyMatchTellsTheLobbyThatCharacterSelectStarted) {
    // Tries the four match kinds in a row. The log is emptied before each start, so a notice sent
    // by an earlier round cannot pass for this one's.
    for (int32_t kind : {1, 2, 3, 4}) {
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_get()->online.local_place = 0;
        match_setup_online_get()->online.match_kind = kind;
        fake_svc::fake.calls.clear();
        start(&menu_char_select_screen);
        const auto notices = fake_svc::calls_of(SLOT_LOBBY_NOTICE);
        ASSERT_EQ(notices.size(), kind == 4 ? 1u : 0u) << kind;
        if (kind == 4) {
            EXPECT_EQ(notices[0].args[0], 5);
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(OnlineSelect, ValuesOutsideTheTableLeaveTheRemoteCursor) {
    start(&menu_char_select_screen);
    ticks(20);
    // These values lie outside the 13 cells and their alternates, among them -1 and 255. The
    // remote cursor must stay on cell 1 after each of them.
    for (int32_t v : {26, 100, 254, -1, 255}) {
        fake_svc::fake.peer.pick[0][1] = v;
        tick();
        EXPECT_EQ(remote_cursor(), 1) << v;
    }
    fake_svc::fake.peer.pick[0][1] = 12;
    tick();
    EXPECT_EQ(remote_cursor(), 12) << "cell 12 is a cell";
}

TEST_F(OnlineSelect, LocalMovesPickAndReadyReachCourtSelect) {
    fake_svc::set(112, 1);  // the host
    start(&menu_char_select_screen);
    ticks(20);
    press(DOWN);
    const auto moves = fake_svc::calls_of(135);
    ASSERT_FALSE(moves.empty());
    // The move message carries the stage, 0 for characters, and the new cell. DOWN from cell 0
    // gives 2 because a row has two cells.
    EXPECT_EQ(moves.back().args[0], 0);
    EXPECT_EQ(moves.back().args[1], 2);
    press(OK);
    ASSERT_EQ(fake_svc::count(136), 1);
    EXPECT_EQ(fake_svc::calls_of(136)[0].args[1], 1);
    // Cell 2 holds character 3, so the cell number and the character differ here and a mix-up of
    // the two would show.
    EXPECT_EQ(select()->sides[0].picked, 3);
    EXPECT_EQ(fake_svc::count(137), 0) << "ready only once both have picked";
    fake_svc::fake.peer.pick[0][1] = 5;
    fake_svc::fake.peer.flag[0][1] = 1;
    tick();
    tick();
    EXPECT_EQ(fake_svc::count(137), 1);
    fake_svc::fake.peer.ready[0][1] = 1;  // the peer's ready; ours arrives a second after sending
    // 59 ticks bring the test to just before the local ready arrives, which takes a second. The
    // screen then needs both ready signs before it changes, and up to 20 ticks are allowed for
    // that.
    ticks(59);
    EXPECT_TRUE(reach(&menu_court_select_screen, 20));
    EXPECT_EQ(record->character[0], 3);
    EXPECT_EQ(record->character[1], menu_char_cell_character[5]);
    EXPECT_GE(fake_svc::count(146), 1);
}

TEST_F(OnlineSelect, CountdownExpiryForcesTheLocalPick) {
    fake_svc::set(112, 0);
    start(&menu_char_select_screen);
    // 20 seconds make 1200 ticks. Looking at 1170 and again at 1210 brackets the end without
    // depending on the few ticks that start used.
    ticks(20 * 60 - 30);
    EXPECT_LT(select()->sides[0].picked, 0);
    ticks(40);
    EXPECT_EQ(select()->sides[0].picked, menu_char_cell_character[0]) << "the local cursor's cell";
    EXPECT_EQ(fake_svc::count(136), 1);
}

TEST_F(OnlineSelect, CourtChooserFromTheStartValueAndTheRemoteCursor) {
    // Start values whose first random bit makes each place the chooser.
    for (int32_t want : {0, 1}) {
        uint16_t start_value = 1;
        for (;; ++start_value) {
            rnd_lfsr_t r = start_value;
            // Only the first bit drawn from the seed decides. The draw works on the copy r, so
            // start_value is still the untouched seed when the loop ends.
            if (int32_t(rnd_lfsr_next(&r) & 1) == want) break;
        }
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);  // after the main menu's exit of the last round
        match_setup_online_get()->online.local_place = 0;
        match_setup_online_get()->online.start_value = start_value;
        record->character[0] = 3;
        record->character[1] = 5;
        start(&menu_court_select_screen);
        ticks(20);
        auto* d = static_cast<menu_court_select_t*>(record->screen->data);
        EXPECT_EQ(d->chooser, want);
        if (want == 0) {
            press(INPUT_MENU_RIGHT);
            ASSERT_FALSE(fake_svc::calls_of(135).empty()) << "the local chooser's moves go out";
            EXPECT_EQ(fake_svc::calls_of(135).back().args[1], 1);
        } else {
            // There are ten courts, so 10 is the first value outside. The shared cursor must stay
            // on cell 0 until a valid cell comes from the peer.
            for (int32_t v : {10, 200, 254}) {
                fake_svc::fake.peer.pick[1][1] = v;
                tick();
                EXPECT_EQ(ui_layer()->cursor_item[0], 0) << v;
            }
            fake_svc::fake.peer.pick[1][1] = 3;
            tick();
            EXPECT_EQ(ui_layer()->cursor_item[0], 3);
            press(OK);
            EXPECT_EQ(d->choice, -1) << "the watcher's pad does nothing";
            fake_svc::fake.peer.flag[1][1] = 1;
            tick();
            EXPECT_EQ(d->choice, menu_court_cell_court[3]);
            // Slot 145 has to answer 1 before court select moves on. The loop then ticks until no
            // screen is left, which is the moment between court select and the next screen.
            fake_svc::set(145, 1);
            // The versus screen needs a GL context: stop where court select names it.
            for (int i = 0; i < 100 && record->screen; ++i) tick();
            EXPECT_EQ(record->next_screen, &match_versus_screen);
            EXPECT_EQ(record->court, menu_court_cell_court[3]);
            EXPECT_GE(fake_svc::count(146), 1);
            // Without this the tick below would start the versus screen, which cannot run here.
            record->next_screen = nullptr;
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(OnlineSelect, CourtChooserFollowsThePreviousResult) {
    // A start value whose first random bit is 1, so that a chooser from it differs from side 0.
    uint16_t start_value = 1;
    // A first bit of 1 gives side 1, which differs from a chooser left at 0. A row that expects
    // the start value's choice can thus not pass by accident.
    for (rnd_lfsr_t r = start_value; (rnd_lfsr_next(&r) & 1) == 0; r = ++start_value) {}
    struct row_t {
        const char* what;
        int32_t winner;         // the previous result code
        uint8_t left_sides;
        uint8_t last_chooser;
        int32_t local_place;
        int32_t chooser;
    };
    // Result codes: 0 none yet, 1 a draw, 2 side 0 won, 3 side 1 won. The loser of a won match
    // chooses, and after a draw the side that did not choose last time. Both bits in left_sides
    // turn a win into a draw: winner 3 with last_chooser 0 then gives side 1, although the win
    // alone would give side 0.
    const row_t rows[] = {
        {"first match: the start value's bit", 0, 0, 0, 0, 1},
        {"first match seen from place 1: the same side", 0, 0, 0, 1, 1},
        {"no result yet while both left: still the start value", 0, 3, 0, 0, 1},
        {"a draw: the side that did not choose last time", 1, 0, 1, 0, 0},
        {"a draw after side 0 chose", 1, 0, 0, 1, 1},
        {"side 0 won: side 1", 2, 0, 1, 0, 1},
        {"side 1 won: side 0", 3, 0, 0, 1, 0},
        {"one player left: the result stands", 3, 1, 0, 0, 0},
        {"both players left: counts as a draw", 2, 3, 1, 1, 0},
        {"both players left after a side 1 win", 3, 3, 0, 0, 1},
    };
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_t& o = match_setup_online_get()->online;
        o.local_place = r.local_place;
        o.start_value = start_value;
        o.winner = r.winner;
        o.left_sides = r.left_sides;
        o.last_chooser = r.last_chooser;
        start(&menu_court_select_screen);
        auto* d = static_cast<menu_court_select_t*>(record->screen->data);
        EXPECT_EQ(d->chooser, r.chooser) << r.what;
        // o refers to the global setup, so this reads what the screen wrote during its start and
        // not the row's input from above.
        EXPECT_EQ(o.last_chooser, r.chooser) << r.what << ": kept as the last chooser";
        // There is a single court cursor. On the chooser's program it follows the local input, and
        // on the other program the value 3 keeps local input away from it.
        EXPECT_EQ(ui_layer()->cursor_pad[0], r.chooser == r.local_place ? 1u : 3u)
            << r.what << ": only the chooser's program drives the cursor";
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// The icon's picture through the real frame: OnlineFrame.QuickMatchFromTheHubToTheVersusScreen.
TEST_F(OnlineSelect, CourtCountdownExpiryForcesTheLocalChoosersPick) {
    match_setup_online_get()->online.winner = 3;  // side 1 won: side 0, the local place, chooses
    fake_svc::set(112, 0);
    start(&menu_court_select_screen);
    auto* d = static_cast<menu_court_select_t*>(record->screen->data);
    ASSERT_EQ(d->chooser, 0);
    ticks(20 * 60 - 30);
    EXPECT_EQ(d->choice, -1);
    // The expiry confirms the cell under the cursor as if the player had pressed. The pick also
    // has to go out as a message, once, with stage 1 for courts, or the peer would wait for it.
    ticks(40);
    EXPECT_EQ(d->choice, menu_court_cell_court[0]) << "the cursor's cell";
    const auto sent = fake_svc::calls_of(136);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[0], 1);
    EXPECT_EQ(sent[0].args[1], 1);
}

TEST_F(OnlineSelect, ConnectionQualityFollowsTheRoundTripEveryTick) {
    fake_svc::set(107, 99);
    start(&menu_char_select_screen);
    const olmenu_versus_panel_t& panel = select()->online;
    ASSERT_NE(panel.link, nullptr);
    struct row_t { uint32_t rtt; int32_t quality; };
    const row_t rows[] = {{99, 0}, {100, 1}, {199, 1}, {200, 2}, {99, 0}};
    // The rows sit on both sides of 100 and 200 ms. The last one drops from 200 back to 99 in one
    // tick, so the shown quality may not lag or stick at its worst value.
    for (const row_t& r : rows) {
        fake_svc::set(107, r.rtt);
        tick();
        EXPECT_EQ(panel.link_quality, r.quality) << r.rtt << " ms";
    }
    const auto asked = fake_svc::calls_of(107);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().args[0], 1) << "the other place's round trip";
}

// ---- Shared pieces ----

TEST(OnlineCountdown, CountsSecondsAndEndsBelowOne) {
    olmenu_countdown_t c;
    std::string last;
    // The countdown reports its text through a plain function with an owner pointer. The lambda
    // captures nothing and finds the string through that pointer, which is passed last.
    olmenu_countdown_init(&c, 2, nullptr, nullptr, [](void* o, const char* t) { *static_cast<std::string*>(o) = t; },
                          &last);
    EXPECT_EQ(c.value, 2);
    EXPECT_EQ(last, "1");
    olmenu_countdown_tick(&c);
    EXPECT_EQ(c.state, 1);
    // The text is the value minus one, so a countdown from 2 shows 1 and then 0. One tick before
    // the loop and 59 in it make the first second; 60 more use up the second one, and only then is
    // it done.
    for (int i = 0; i < 59; ++i) olmenu_countdown_tick(&c);
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(last, "0") << "a countdown at 1 shows 0";
    EXPECT_FALSE(olmenu_countdown_done(&c));
    for (int i = 0; i < 60; ++i) olmenu_countdown_tick(&c);
    EXPECT_TRUE(olmenu_countdown_done(&c));
    // Start values are held between 1 and 99, which keeps the text at two digits and makes a zero
    // or negative start last one second.
    olmenu_countdown_init(&c, 500, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.value, 99);
    olmenu_countdown_init(&c, -3, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.value, 1);
}

TEST(OnlineCountdown, WaitsForMayStartAndTakesTheExternalValue) {
    struct owner_t { bool go = false; int32_t word = -1; } o;
    olmenu_countdown_t c;
    olmenu_countdown_init(&c, 20, [](void* p) { return static_cast<owner_t*>(p)->go; },
                          [](void* p) { return static_cast<owner_t*>(p)->word; }, nullptr, &o);
    // 100 ticks are more than a second, so a countdown that did not wait for its owner would have
    // dropped below 20.
    for (int i = 0; i < 100; ++i) olmenu_countdown_tick(&c);
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.value, 20);
    o.go = true;
    o.word = 7;
    olmenu_countdown_tick(&c);
    // A value from outside replaces the local one in the same tick, from 20 straight to 7. A 0
    // from outside ends the countdown without waiting for the local seconds.
    EXPECT_EQ(c.value, 7);
    o.word = 0;
    olmenu_countdown_tick(&c);
    EXPECT_TRUE(olmenu_countdown_done(&c));
}

TEST(OnlineShared, LinkQualityBounds) {
    const uint32_t rtts[] = {0, 99, 100, 199, 200, 5000};
    const int32_t want[] = {0, 0, 1, 1, 2, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(olmenu_link_quality(rtts[i]), want[i]) << rtts[i];
}

TEST(OnlineShared, RemoteValuesOutsideTheirRangesAreIgnored) {
    struct row_t { int32_t value; int32_t character; int32_t court; };
    // For characters 0 to 12 are the cells themselves and 13 to 25 their alternates, so 13 gives
    // 0, 15 gives 2 and 25 gives 12. For courts only 0 to 9 count. Anything else gives -1, which
    // callers must not use as an index.
    const row_t rows[] = {{0, 0, 0}, {9, 9, 9}, {10, 10, -1}, {12, 12, -1}, {13, 0, -1}, {15, 2, -1},
                          {25, 12, -1}, {26, -1, -1}, {254, -1, -1}, {255, -1, -1}, {-1, -1, -1}, {100000, -1, -1}};
    for (const row_t& r : rows) {
        EXPECT_EQ(olmenu_remote_char_cell(r.value), r.character) << r.value;
        EXPECT_EQ(olmenu_remote_court_cell(r.value), r.court) << r.value;
    }
}

TEST(OnlineShared, JoinFailureCodesOutsideTheTableGiveCodeZerosText) {
    EXPECT_EQ(olmenu_join_failure_text(3), 0x9e818566u);
    // Codes without an entry, negative ones included, share the text of code 0, so a code that the
    // service adds later still shows a message.
    for (int32_t code : {0, 6, 9, 10, -1, 1000}) EXPECT_EQ(olmenu_join_failure_text(code), 0x5002e123u) << code;
}

TEST(OnlineShared, ServiceTextsAreCutWithinTheirLimitsOnACharacterBoundary) {
    char out[OLMENU_NAME_MAX + 1];
    const std::string long_name(200, 'a');
    olmenu_copy_text(out, long_name.c_str(), OLMENU_NAME_MAX);
    EXPECT_EQ(std::strlen(out), 127u);
    // 126 letters and a three-byte character make 129 bytes. A plain cut at 127 would keep one
    // byte of the character, so the copy goes back to 126.
    std::string cjk = std::string(126, 'a') + "\xe5\xb0\x8f";  // a 3-byte character across the limit
    olmenu_copy_text(out, cjk.c_str(), OLMENU_NAME_MAX);
    EXPECT_EQ(std::strlen(out), 126u);
    olmenu_copy_text(out, "%s%n%x%s", OLMENU_NAME_MAX);
    EXPECT_STREQ(out, "%s%n%x%s");
    // This text is shorter than the limit, so nothing is cut, and the copy must not trim the
    // incomplete ending either.
    olmenu_copy_text(out, "bad\xe5", OLMENU_NAME_MAX);
    EXPECT_STREQ(out, "bad\xe5") << "a bad ending is kept for the decoder to replace";
    olmenu_copy_text(out, nullptr, OLMENU_NAME_MAX);
    EXPECT_STREQ(out, "");
}

// ---- Leaderboards, profile and the hub's side panel ----

std::vector<int32_t> board_cues;
// A free function with a global list, because ui_menu_cue is a function pointer and cannot carry
// the fixture along.
void record_board_cue(int32_t cue) { board_cues.push_back(cue); }

// Builds n entries that can be told apart: the first field counts from 1, the second falls by 100
// from 3000, and the names differ. With n = 3 the second field is 3000, 2900 and 2800. n = 0 gives
// an empty board.
std::vector<fake_svc::board_row_t> board_rows(int32_t n) {
    std::vector<fake_svc::board_row_t> rows;
    for (int32_t i = 0; i < n; ++i) rows.push_back({i + 1, 3000 - 100 * i, 0, "player " + std::to_string(i)});
    return rows;
}

class OnlineBoards : public Online {
protected:
    void SetUp() override {
        Online::SetUp();
        // The sets must be in the working folder before a screen starts, since that is when the
        // pictures are looked up.
        write_sets();
        connected();
        board_cues.clear();
        // Room for the cues is taken up front, so that recording one does not allocate during a
        // tick. One of the tests below counts heap calls in ticks.
        board_cues.reserve(4096);
        saved_cue = ui_menu_cue;
        ui_menu_cue = record_board_cue;
    }
    void TearDown() override {
        ui_menu_cue = saved_cue;
        // The screen has to go before the sprite sets and the font that its sprites use. The
        // pointer is cleared afterwards so that the base TearDown does not free the same instance
        // again.
        if (record->screen) scr_inst_free(record->screen);
        record->screen = nullptr;
        spr_set_unload(UI_SET_MENU);
        spr_set_unload(MENU_SET_OWN);
        font_outline_shutdown();
        Online::TearDown();
    }
    // Sprite sets of the pictures the checks look for; their page is missing (no GL here).
    void write_sets() {
        const std::pair<const char*, std::vector<uint32_t>> sets[] = {
            {"common", {IMG_OL_ROW, IMG_OL_ROW_CURSOR, IMG_OL_ARROW, IMG_OL_CHAR10_PLAYED, IMG_OL_SIDE_PANEL,
                        IMG_OL_BOARD_TAB, IMG_OL_BOARD_TAB_CURRENT}},
            {"main", {IMG_OL_BOARD_FRAME}},
            {"select", {IMG_SEL_FRAME, IMG_SEL_MARKER_P1}},
        };
        std::filesystem::create_directories(empty_dir.file("data/sets/menu"));
        for (const auto& [file, hashes] : sets) {
            std::vector<uint32_t> sorted = hashes;  // the set is searched by hash
            std::sort(sorted.begin(), sorted.end());
            std::vector<fixtures::image_rec> images;
            // The pictures need nothing but a hash and a plain size here: the checks ask which
            // picture a sprite shows, not what it looks like.
            for (uint32_t h : sorted) images.push_back({h, 0, 0, 0, 64, 64, 32, 32});
            mf2test::write_file(empty_dir.file(std::string("data/sets/menu/") + file + ".spr"),
                                fixtures::spr(256, 256, 1, images));
        }
    }
    // The outline font of the content, so that names are laid out for real.
    void outline_font() { ASSERT_TRUE(font_outline_init(MF2_TEST_CONTENT_DIR "/sets/fonts/NotoSansCJKtc-Black.otf")); }
    void connected() {
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
    }
    olmenu_leaderboard_t* board() const { return static_cast<olmenu_leaderboard_t*>(record->screen->data); }
    olmenu_profile_t* profile() const { return static_cast<olmenu_profile_t*>(record->screen->data); }
    int32_t cue_count(int32_t cue) const { return int32_t(std::count(board_cues.begin(), board_cues.end(), cue)); }
    // The interface layer's sprite showing `hash`, if any.
    const sprite_t* layer_image(uint32_t hash) const {
        // Goes by the sprite's hash and its in-use flag, because freed sprites stay in the pool
        // with old contents. Hidden sprites are found as well, so a caller that cares about
        // visibility must look at the flags.
        for (const sprite_t& s : ui_layer()->pool)
            if ((s.flags & SPR_IN_USE) && s.kind == SPR_KIND_IMAGE && s.image.hash == hash) return &s;
        return nullptr;
    }
    void (*saved_cue)(int32_t) = nullptr;
};

TEST_F(OnlineBoards, RowCountsAndLocalRowsFromTheServiceAreHeldToTheNineRows) {
    struct row_t {
        const char* what;
        int32_t rows, count, local;
        int32_t shown, want_local, highlight;
    };
    // The rows shown are limited by the count, by the rows that really came and by nine. A count
    // of 1,000,000 with nine rows shows 9, and -5 shows 0. A local row outside the rows shown
    // becomes -1; the highlight then starts on row 0, or is -1 when there are no rows.
    const row_t cases[] = {
        {"three rows, local row 1", 3, fake_svc::ROWS_GIVEN, 1, 3, 1, 1},
        {"a board of 12 entries", 9, 12, 4, 9, 4, 4},
        {"a count of 1,000,000", 9, 1000000, 2, 9, 2, 2},
        {"a count of -5", 9, -5, 0, 0, -1, -1},
        {"local row 15", 9, 9, 15, 9, -1, 0},
        {"local row -7", 9, 9, -7, 9, -1, 0},
        {"local row 9, one past the rows", 9, 9, 9, 9, -1, 0},
        {"local row 5 past three rows", 3, 3, 5, 3, -1, 0},
        {"no rows", 0, 0, -1, 0, -1, -1},
    };
    for (const row_t& c : cases) {
        fake_svc::install();
        connected();
        fake_svc::set_board(0, board_rows(c.rows), c.local, c.count);
        start(&olmenu_leaderboard_screen);
        tick();
        ASSERT_TRUE(on(&olmenu_leaderboard_screen)) << c.what;
        const olmenu_leaderboard_t* d = board();
        EXPECT_FALSE(d->waiting) << c.what;
        EXPECT_EQ(d->rows_shown, c.shown) << c.what;
        EXPECT_EQ(d->local_row, c.want_local) << c.what;
        EXPECT_EQ(d->highlight, c.highlight) << c.what;
        EXPECT_EQ(d->status != nullptr, c.shown == 0) << c.what << ": \"no entries\" only without rows";
        for (int32_t i = 0; i < OLMENU_BOARD_ROWS; ++i) {
            EXPECT_NE(d->rows[i].sprites[OLMENU_ROW_BACKING], nullptr) << c.what << ": every place is drawn";
            EXPECT_EQ(d->rows[i].sprites[OLMENU_ROW_NAME] != nullptr, i < c.shown) << c.what << ": row " << i;
        }
        // The local row's colour changes every 16 ticks; every other row stays dimmed.
        float local_colours[2] = {-1, -1};
        // 32 ticks cover two spans of 16, so both slots of local_colours are filled wherever the
        // loop starts in the cycle. If the row did not blink, both would hold the same colour.
        for (int32_t t = 0; t < 32; ++t) {
            tick();
            for (int32_t i = 0; i < c.shown; ++i) {
                const float blue = board()->rows[i].sprites[OLMENU_ROW_RANK]->drawable.color[2];
                if (i == c.want_local) {
                    local_colours[(game_tick_count() / 16) & 1] = blue;
                } else {
                    EXPECT_FLOAT_EQ(blue, 0.6f) << c.what << ": row " << i;
                }
            }
        }
        if (c.want_local >= 0) {
            EXPECT_NE(local_colours[0], local_colours[1]) << c.what << ": the local row blinks";
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// Slot 65 starts a query for a board and slot 66 asks whether it is ready. The first board is left
// without an answer on purpose, so the test can show that a running query does not block the
// change to another board.
TEST_F(OnlineBoards, BoardsAreQueriedPolledAndSwitchedEvenWhileAQueryRuns) {
    start(&olmenu_leaderboard_screen);
    ticks(3);
    ASSERT_EQ(fake_svc::count(65), 1);
    EXPECT_EQ(fake_svc::calls_of(65)[0].args[0], 0) << "no first argument";
    EXPECT_EQ(fake_svc::calls_of(65)[0].args[1], 0) << "board 0 first";
    const auto polls = fake_svc::calls_of(66);
    ASSERT_GE(polls.size(), 3u) << "polled every tick while the query runs";
    EXPECT_EQ(polls.back().args[1], 0) << "group 0";
    EXPECT_EQ(polls.back().args[2], 0);
    EXPECT_TRUE(board()->waiting);
    EXPECT_NE(board()->status, nullptr) << "loading";
    EXPECT_EQ(board()->arrows[0] != nullptr && board()->arrows[1] != nullptr, true);
    // At either end the press has no effect at all: the board stays, no query goes out and no cue
    // sounds. The counts of slot 65 and of the cue are checked together for this.
    press(INPUT_MENU_LEFT);
    EXPECT_EQ(board()->board, 0) << "no board before 0";
    EXPECT_EQ(fake_svc::count(65), 1);
    EXPECT_EQ(cue_count(UI_CUE_VALUE), 0);
    // A query that never becomes ready does not hold the player on its board.
    press(INPUT_MENU_RIGHT);
    EXPECT_EQ(board()->board, 1);
    EXPECT_EQ(cue_count(UI_CUE_VALUE), 1);
    ASSERT_EQ(fake_svc::count(65), 2);
    EXPECT_EQ(fake_svc::calls_of(65)[1].args[1], 1);
    // The answer is given only after board 1 has been asked for, so the next tick's poll finds it
    // and turns the waiting page into four rows.
    fake_svc::set_board(1, board_rows(4), 2);
    tick();
    EXPECT_FALSE(board()->waiting);
    EXPECT_EQ(board()->rows_shown, 4);
    EXPECT_EQ(board()->status, nullptr);
    EXPECT_EQ(fake_svc::calls_of(66).back().args[2], 1) << "the new board is polled";
    press(INPUT_MENU_RIGHT);
    EXPECT_EQ(board()->board, 2);
    EXPECT_TRUE(board()->waiting);
    // The rows of the last board must go as soon as the board changes; otherwise they would stand
    // under the new board's title while it loads.
    EXPECT_EQ(board()->rows_shown, 0) << "loading again";
    EXPECT_NE(board()->status, nullptr);
    int32_t tabs = 0;
    for (auto& t : board()->tabs) tabs += t[0] != nullptr;
    EXPECT_EQ(tabs, 3) << "boards 0 to 2 before and at board 2";
    press(INPUT_MENU_RIGHT);
    EXPECT_EQ(board()->board, 2) << "no board after 2";
    EXPECT_EQ(fake_svc::count(65), 3);
    EXPECT_EQ(cue_count(UI_CUE_VALUE), 2);
}

TEST_F(OnlineBoards, HighlightStartsOnTheLocalRowAndMovesWithinTheRows) {
    fake_svc::set_board(0, board_rows(5), 3);
    start(&olmenu_leaderboard_screen);
    tick();
    EXPECT_EQ(board()->highlight, 3);
    // Reads the backing picture afresh at each call, since moving the highlight swaps the pictures
    // of two rows.
    auto picture = [&](int32_t i) { return board()->rows[i].sprites[OLMENU_ROW_BACKING]->image.hash; };
    EXPECT_EQ(picture(3), uint32_t(IMG_OL_ROW_CURSOR));
    EXPECT_EQ(picture(0), uint32_t(IMG_OL_ROW));
    press(DOWN);
    EXPECT_EQ(board()->highlight, 4);
    EXPECT_EQ(picture(4), uint32_t(IMG_OL_ROW_CURSOR));
    EXPECT_EQ(picture(3), uint32_t(IMG_OL_ROW));
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 1);
    press(DOWN);
    EXPECT_EQ(board()->highlight, 4) << "clamped to the rows shown";
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 1) << "no cue without a move";
    // Six presses from row 4 make four moves and two that are stopped at row 0. Together with the
    // one move down, that is five cues.
    for (int i = 0; i < 6; ++i) press(INPUT_MENU_UP);
    EXPECT_EQ(board()->highlight, 0);
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 5);
    // Without a local row the highlight starts on row 0; without rows there is none to move.
    fake_svc::set_board(1, board_rows(5), -1);
    // An empty board has no row to highlight, so the index is -1 and has to stay there when a
    // direction is pressed.
    fake_svc::set_board(2, {}, -1);
    press(INPUT_MENU_RIGHT);
    tick();
    EXPECT_EQ(board()->highlight, 0);
    press(INPUT_MENU_RIGHT);
    tick();
    EXPECT_EQ(board()->highlight, -1);
    press(DOWN);
    EXPECT_EQ(board()->highlight, -1);
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 5);
}

TEST_F(OnlineBoards, BackFadesOutWithItsCueThenReturnsToTheHub) {
    start(&olmenu_leaderboard_screen);  // the query never becomes ready: back still leaves
    ticks(20);
    press(BACK);
    EXPECT_EQ(cue_count(UI_CUE_BACK), 1);
    EXPECT_TRUE(board()->leaving);
    EXPECT_TRUE(on(&olmenu_leaderboard_screen)) << "while the fade runs";
    EXPECT_TRUE(reach(&olmenu_hub_screen, 20));
}

TEST_F(OnlineBoards, ServiceNamesAreCutDrawnByTheOutlineFontAndLoggedLiterally) {
    outline_font();
    log_init();
    // The four names are too long, made of format directives, cut inside a character, and written
    // in CJK with an emoji. Each must reach its row as it came, apart from the cut of the first.
    const std::string long_name(200, 'n');
    const std::string names[] = {long_name, "%s%n%x%s", "bad\xe5", "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"};
    std::vector<fake_svc::board_row_t> rows;
    for (int32_t i = 0; i < 4; ++i) rows.push_back({i + 1, 1000, 0, names[i]});
    fake_svc::set_board(0, rows, 1);
    start(&olmenu_leaderboard_screen);
    tick();
    const olmenu_leaderboard_t* d = board();
    ASSERT_EQ(d->rows_shown, 4);
    EXPECT_EQ(std::string(d->rows[0].name_text), long_name.substr(0, OLMENU_NAME_MAX));
    for (int32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(std::string(d->rows[i].name_text), names[i]) << "kept as it came, for the decoder to draw";
        const sprite_t* s = d->rows[i].sprites[OLMENU_ROW_NAME];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, uint32_t(SPR_KIND_TEXT_BOX)) << "the outline font";
        // A slot per row keeps the laid-out names apart; rows that shared one would overwrite each
        // other's text.
        EXPECT_EQ(s->set_slot, i) << "a slot of its own per row";
    }
    // Closing the log first makes sure that its contents are in the file before it is read. The
    // local row is the one named "%s%n%x%s", so the log line shows that the name was passed as an
    // argument and not as the format.
    log_shutdown();
    const char* dir = sys_log_dir();
    std::ifstream in(std::string(dir ? dir : ".") + "/" LOG_FILE_NAME);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("local row 1 (%s%n%x%s)"), std::string::npos) << text.str();
}

TEST_F(OnlineBoards, ProfileCountsPercentagesAndTheFoldedCharacter) {
    fake_svc::set_stats(0, {10, 6, 2, 2, 0});
    fake_svc::set_stats(3, {6, 3, 0, 2, 1});
    fake_svc::set_stats(11, {4, 2, 0, 1, 1});
    fake_svc::set_stats(8, {UINT32_MAX, UINT32_MAX, 0, 0, 0});
    fake_svc::set_stats(9, {2, 1, 5, 0, 0});
    fake_svc::set_stats(10, {1, 0, 0, 1, 0});
    start(&olmenu_profile_screen);
    const auto reads = fake_svc::calls_of(150);
    // The profile reads its 14 records once at the start, one per character and in order. Later
    // cursor moves must be served from those records.
    ASSERT_EQ(reads.size(), 14u);
    for (int32_t c = 0; c < 14; ++c) {
        EXPECT_EQ(reads[c].args[1], 1) << "group 1";
        EXPECT_EQ(reads[c].args[2], c);
    }
    for (const auto& v : profile()->values) EXPECT_STREQ(v, "0");
    EXPECT_NE(layer_image(IMG_OL_CHAR10_PLAYED), nullptr) << "character 10 was played";
    struct row_t {
        const char* what;
        int32_t character;
        const char* values[5];
    };
    // The percentage leaves draws out: 6 wins in 10 matches with 2 draws are 6 / 8 = 75%.
    // Character 11 is added to 3, so 6 + 4 = 10 played and 3 + 2 = 5 won give 50%. Counts above
    // 2147483647 are held there, and more draws than matches give 0% and no negative share.
    const row_t cases[] = {
        {"10 played, 6 won, 2 drawn", 0, {"10", "6", "2", "2", "75%"}},
        {"character 11 folded into 3", 3, {"10", "5", "0", "3", "50%"}},
        {"never played", 5, {"0", "0", "0", "0", "0%"}},
        {"counts beyond an i32", 8, {"2147483647", "2147483647", "0", "0", "100%"}},
        {"more draws than matches", 9, {"2", "1", "5", "0", "0%"}},
    };
    for (const row_t& c : cases) {
        // Finds the cell that shows the character. The search has no end of its own, so a case may
        // only name a character that is in the cell table; 11 is covered through 3.
        int32_t cell = 0;
        while (menu_char_cell_character[cell] != c.character) ++cell;
        ui_menu_select(ui_layer(), 0, cell);
        EXPECT_EQ(profile()->shown, c.character) << c.what;
        for (int32_t i = 0; i < 5; ++i) EXPECT_STREQ(profile()->values[i], c.values[i]) << c.what << ", line " << i;
    }
    ticks(20);
    press(BACK);
    EXPECT_TRUE(reach(&olmenu_hub_screen, 5));
}

TEST_F(OnlineBoards, ProfileWithoutRecordsShowsZerosAndNoHiddenCharacterMark) {
    start(&olmenu_profile_screen);
    ticks(20);
    // From cell 0 to cell 2, because DOWN moves by a row of two. This time the pad moves the
    // cursor, so the normal input path updates the numbers.
    press(DOWN);  // cell 0 to cell 2 by the pad
    EXPECT_EQ(profile()->shown, menu_char_cell_character[2]);
    for (const auto& v : profile()->values) EXPECT_TRUE(std::strcmp(v, "0") == 0 || std::strcmp(v, "0%") == 0) << v;
    EXPECT_EQ(layer_image(IMG_OL_CHAR10_PLAYED), nullptr);
}

TEST_F(OnlineBoards, HubLeaderboardsItemAndProfileButtonLeadToTheirScreensAndBack) {
    at_hub();
    // The leaderboards are item 4 of the hub. The profile has no item and opens with a button, so
    // it works from wherever the cursor stands.
    for (int i = 0; i < 4; ++i) press(DOWN);
    press(OK);
    ASSERT_TRUE(reach(&olmenu_leaderboard_screen, 5));
    ticks(20);
    press(BACK);
    ASSERT_TRUE(reach(&olmenu_hub_screen, 20));
    ticks(20);
    press(UI_PAD_ACTION_8);
    ASSERT_TRUE(reach(&olmenu_profile_screen, 5));
    ticks(20);
    press(BACK);
    EXPECT_TRUE(reach(&olmenu_hub_screen, 5));
}

TEST_F(OnlineBoards, HubSidePanelFollowsTheOnlineIntroSettingAndTheCursor) {
    save_settings_get()->online_intro = 1;
    at_hub();
    // The panel belongs to items 0, 1 and 4. On items 2 and 3 its sprite still exists but carries
    // the hidden flag, which is why the loop checks the pointer and the flag separately.
    const bool shown_on[5] = {true, true, false, false, true};
    for (int32_t item = 0; item < 5; ++item) {
        if (item > 0) press(DOWN);
        ASSERT_EQ(ui_layer()->cursor_item[0], item);
        const sprite_t* panel = layer_image(IMG_OL_SIDE_PANEL);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ((panel->flags & SPR_HIDDEN) == 0, shown_on[item]) << "item " << item;
    }
    // The lobby browser's pages carry the same panel, shown.
    press(INPUT_MENU_UP);
    ASSERT_EQ(ui_layer()->cursor_item[0], 3);
    press(OK);
    ticks(5);
    ASSERT_TRUE(on(&olmenu_lobby_browser_screen));
    const sprite_t* browser_panel = layer_image(IMG_OL_SIDE_PANEL);
    ASSERT_NE(browser_panel, nullptr) << "the browser's panel";
    EXPECT_EQ(browser_panel->flags & SPR_HIDDEN, 0u);
    scr_switch_now(&menu_main_screen);
    tick();
    // With the setting off the panel is not made at all, so the check here is for no sprite and
    // not for a hidden one. Both screens have to be started anew, because an instance that already
    // runs was built with the setting on.
    save_settings_get()->online_intro = 0;
    at_hub();
    EXPECT_EQ(layer_image(IMG_OL_SIDE_PANEL), nullptr) << "no panel with the intro off";
    scr_switch_now(&olmenu_lobby_browser_screen);
    tick();
    EXPECT_EQ(layer_image(IMG_OL_SIDE_PANEL), nullptr) << "nor in the browser";
}

// With the outline font: names laid out after a screen started (rows arriving, the hub's panel)
// take FreeType's memory from the font's pool, not the heap.
TEST_F(OnlineBoards, NoHeapCallInTheirTicksButWhereAScreenStarts) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    outline_font();
    // The log would otherwise grow during the counted ticks, and its allocations would look like
    // those of the screens.
    fake_svc::fake.calls.reserve(1 << 16);  // the fake's own log stays off the heap
    at_hub();
    svc_profile_t me = {nullptr, 1200, 0, 3, 0};
    fake_svc::set_local_profile(me, "me");
    struct step_t { uint32_t word; int32_t ticks; };
    // Each step holds a word for a number of ticks, and a word of 0 is a release or a wait. The
    // word ~0u is no input but a mark for the moment when board 1's rows arrive. The steps add up
    // to 170 ticks.
    const step_t script[] = {
        {DOWN, 1}, {0, 1}, {DOWN, 1}, {0, 1}, {DOWN, 1}, {0, 1}, {DOWN, 1}, {0, 1}, {OK, 1}, {0, 30},
        {INPUT_MENU_RIGHT, 1}, {0, 10}, {~0u, 1}, {0, 10}, {DOWN, 1}, {0, 1}, {INPUT_MENU_RIGHT, 1}, {0, 10},
        {BACK, 1}, {0, 40}, {UI_PAD_ACTION_8, 1}, {0, 30}, {DOWN, 1}, {0, 1}, {INPUT_MENU_RIGHT, 1}, {0, 10},
        {BACK, 1}, {0, 10},
    };
    int32_t counted = 0, starts = 0;
    long calls = 0;
    std::string where;
    for (const step_t& s : script) {
        for (int32_t i = 0; i < s.ticks; ++i) {
            uint32_t word = s.word;
            if (word == ~0u) {  // board 1's rows arrive while its page shows "loading"
                fake_svc::set_board(1, board_rows(9), 4);
                word = 0;
            }
            // Remembers the instance and its data before the tick. Both are compared afterwards,
            // because a new screen may get the address of the old one while its data differs.
            const screen_inst_t* before = record->screen;
            const void* data_before = before ? before->data : nullptr;
            mf2test::heap_calls_reset();
            mf2test::heap_calls_count(true);
            tick(word);
            mf2test::heap_calls_count(false);
            const bool switched = record->screen != before || (record->screen && record->screen->data != data_before) ||
                                  record->next_screen != nullptr;
            // A tick that starts or leaves a screen may allocate, so it is counted apart. Of the
            // 170 ticks more than 150 have to remain, or the test would say little about running
            // screens.
            if (switched) {
                ++starts;
                continue;
            }
            ++counted;
            // The text is put together after the counting has been switched off, so its own
            // allocations do not add to the result.
            if (mf2test::heap_calls_ours() > 0) where += " tick " + std::to_string(game_tick_count()) + ":" + std::to_string(mf2test::heap_calls_ours());
            calls += mf2test::heap_calls_ours();
        }
    }
    EXPECT_TRUE(on(&olmenu_hub_screen));
    EXPECT_GE(starts, 4) << "leaderboards, hub, profile, hub";
    EXPECT_GT(counted, 150);
    EXPECT_EQ(calls, 0) << "heap calls in" << where;
}


// ---- Lobbies ----

enum {
    SLOT_PARTY_FAIL = 57, SLOT_KICK = 58, SLOT_PARTY_MEMBER = 61, SLOT_LIST_REQUEST = 72, SLOT_LIST_ENTRY = 73,
    SLOT_LOBBY_CREATE = 74, SLOT_LOBBY_JOIN = 75, SLOT_LOBBY_JOIN_CODE = 76, SLOT_LOBBY_LEAVE = 77,
    SLOT_LOBBY_START = 78, SLOT_MATCH_READY = 80, SLOT_LOBBY_MEMBER = 87, SLOT_PHASE = 93, SLOT_SECONDS = 94,
};
constexpr uint32_t RIGHT = INPUT_MENU_RIGHT, LEFT = INPUT_MENU_LEFT, UP = INPUT_MENU_UP, ACTION8 = UI_PAD_ACTION_8;

// The online screens with the generated texts, so a popup's text tells which hash it shows.
class Lobby : public OnlineTexts {
protected:
    void SetUp() override {
        OnlineTexts::SetUp();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
    }
    olmenu_lobby_browser_t* browser() { return static_cast<olmenu_lobby_browser_t*>(record->screen->data); }
    olmenu_lobby_room_t* room() { return static_cast<olmenu_lobby_room_t*>(record->screen->data); }
    // The browser on a page, reached from its menu.
    void at_page(int32_t page) {
        start(&olmenu_lobby_browser_screen);
        ticks(20);
        // The browser's menu lists its pages from 1 on and the cursor starts on page 1, so page 3
        // takes two presses. Page 0 is the menu itself and needs no confirm.
        for (int32_t i = 1; i < page; ++i) press(DOWN);
        if (page > 0) press(OK);
        tick();
        // An ASSERT in a helper leaves only the helper. The test goes on after a failure here, and
        // its later messages may just follow from this one.
        ASSERT_EQ(browser()->page_shown, page);
    }
    void at_room() {
        start(&olmenu_lobby_room_screen);
        ticks(20);
    }
    // Whether the open popup shows the text of a hash.
    bool popup_shows(uint32_t hash) const {
        // Without a popup the answer is false, so a check that a text is not shown also passes
        // when nothing is open.
        const ui_menu_t* p = ui_layer()->child;
        if (!p) return false;
        for (const sprite_t& s : p->pool)
            if (s.kind == SPR_KIND_TEXT && s.text && std::strcmp(s.text, loc_get(hash)) == 0) return true;
        return false;
    }
    bool layer_shows(const char* text) const {
        // Unlike the popup search this one skips hidden sprites, because the room keeps sprites
        // for rows that have nothing to show.
        for (const sprite_t& s : ui_layer()->pool)
            if (s.kind == SPR_KIND_TEXT && s.text && std::strcmp(s.text, text) == 0 && !(s.flags & SPR_HIDDEN))
                return true;
        return false;
    }
    void close_popup() {
        ticks(20);
        press(OK);
        tick();
    }

};

TEST_F(Lobby, HubLobbyItemLeadsToTheBrowserAndBackReturns) {
    at_hub();
    for (int i = 0; i < 3; ++i) press(DOWN);
    press(OK);
    ASSERT_TRUE(reach(&olmenu_lobby_browser_screen, 5));
    ticks(20);
    press(BACK);
    EXPECT_TRUE(reach(&olmenu_hub_screen, 5));
}

TEST_F(Lobby, CodeFieldsJoinByTheirCodeAndTheRoomFollows) {
    at_page(2);
    EXPECT_STREQ(browser()->code, "000000");
    press(DOWN);
    press(DOWN);
    // Two presses down lead to the third digit and seven to the right raise it from 0 to 7. This
    // gives 007000, and the leading zeros have to survive into the join call, so the code is text
    // and not a number.
    for (int i = 0; i < 7; ++i) press(RIGHT);
    EXPECT_STREQ(browser()->code, "007000");
    press(OK);
    const auto joins = fake_svc::calls_of(SLOT_LOBBY_JOIN_CODE);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].text, "007000");
    EXPECT_TRUE(popup_shows(0xacb7fcb2));
    EXPECT_EQ(fake_svc::fake.lobby.state, 4);
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 40)) << "joined (state 6)";
}

TEST_F(Lobby, CreateFormPassesItsChoicesAndKeepsThemInTheSettings) {
    // Stored bytes out of range read as the defaults: time 90, capacity 8, option no.
    save_settings_get()->rules[0] = 9;
    save_settings_get()->lobby_option[0] = 200;
    save_settings_get()->lobby_option[1] = 7;
    at_page(1);
    const int32_t defaults[5] = {3, 1, 1, 5, 0};
    for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(browser()->form[r], defaults[r]) << r;
    press(ACTION8);
    // The reset gives a capacity choice of 0, while a bad stored byte gave 5. The five presses
    // below therefore start from 0.
    const int32_t reset[5] = {3, 1, 1, 0, 0};
    for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(browser()->form[r], reset[r]) << r;
    press(DOWN);
    press(RIGHT);  // points 21
    press(DOWN);
    press(DOWN);
    for (int i = 0; i < 5; ++i) press(RIGHT);  // capacity choice 5
    press(DOWN);
    press(RIGHT);  // needs its code
    press(OK);
    const auto creates = fake_svc::calls_of(SLOT_LOBBY_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 1) << "kind";
    EXPECT_EQ(creates[0].args[1], 8) << "capacity choice 5 is 8 places";
    EXPECT_EQ(creates[0].args[2], 1) << "option";
    // The three rules are packed into one number, a byte each from the lowest up: 90 + 21 * 256 +
    // 2 * 65536 = 136538.
    EXPECT_EQ(creates[0].args[3], 90 | (21 << 8) | (2 << 16)) << "rules {time, points, sets}";
    EXPECT_TRUE(popup_shows(0x09e3c66f));
    const save_settings_t* s = save_settings_get();
    EXPECT_EQ(s->rules[0], 3);
    EXPECT_EQ(s->rules[1], 2);
    EXPECT_EQ(s->lobby_option[0], 5);
    EXPECT_EQ(s->lobby_option[1], 1);
    save_settings_t stored = {};
    // Reads the file back over the live settings, so the values compared below come from the disk
    // and not from the memory that the form has just changed.
    save_settings_read();
    stored = *save_settings_get();
    EXPECT_EQ(stored.lobby_option[0], 5) << "written to the file";
    EXPECT_EQ(stored.lobby_option[1], 1);
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 40)) << "created (state 5)";
}

TEST_F(Lobby, FailedRequestsShowTheTextOfTheFailureCodeOnce) {
    struct row_t { int32_t code; uint32_t text; };
    const row_t rows[] = {{1, 0x09808d76}, {3, 0x9e818566}, {5, 0xf0a5a5fb}, {9, 0x5002e123}, {-1, 0x5002e123}};
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        // Makes the fake let the join request fail, while slot 57 gives the reason. Codes 9 and -1
        // have no text of their own and fall back to a common one.
        fake_svc::fake.lobby.outcome = 1;
        fake_svc::set(SLOT_PARTY_FAIL, r.code);
        at_page(2);
        press(OK);
        ticks(40);
        EXPECT_TRUE(popup_shows(r.text)) << r.code;
        close_popup();
        // The failure code still answers the same after the message was closed. Five quiet ticks
        // show that the page does not take it for a new failure.
        ticks(5);
        EXPECT_FALSE(popup_open()) << r.code << ": shown once";
        EXPECT_TRUE(on(&olmenu_lobby_browser_screen));
        EXPECT_EQ(browser()->page_shown, 2) << "the page stays";
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(Lobby, ListPagesOfEightAndJoinsTheCursorRow) {
    // 17 entries make pages that start at 0, 8 and 16, the last with a single row. Entry 2 is the
    // one that needs its code, so both ways to join can be tried on the first page.
    for (int i = 0; i < 17; ++i) fake_svc::add_lobby_entry("leader " + std::to_string(i), 2, 4, i == 2);
    at_page(3);
    ASSERT_EQ(fake_svc::count(SLOT_LIST_REQUEST), 1);
    EXPECT_EQ(fake_svc::calls_of(SLOT_LIST_REQUEST)[0].args[2], 1) << "lobbies that need their code are listed";
    ticks(15);
    olmenu_lobby_browser_t* d = browser();
    EXPECT_EQ(d->total, 17);
    EXPECT_EQ(d->rows, 8);
    EXPECT_EQ(d->cursor, 0);
    EXPECT_STREQ(d->row[1].players_text, "2/4");
    EXPECT_STREQ(d->row[1].rules_text, "90  15  2");
    press(RIGHT);
    EXPECT_EQ(d->first, 8);
    EXPECT_EQ(d->rows, 8);
    press(RIGHT);
    EXPECT_EQ(d->first, 16);
    EXPECT_EQ(d->rows, 1);
    press(RIGHT);
    EXPECT_EQ(d->first, 16) << "nothing after the third page";
    press(DOWN);
    EXPECT_EQ(d->cursor, 0) << "clamped to the rows shown";
    press(LEFT);
    press(LEFT);
    EXPECT_EQ(d->first, 0);
    press(DOWN);
    press(DOWN);
    // The cursor is on entry 2. A locked lobby may not be joined directly, so the page for the
    // code opens and no join call goes out.
    press(OK);
    tick();
    EXPECT_EQ(d->page_shown, 4) << "entry 2 needs its code";
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_JOIN), 0);
    press(BACK);
    tick();
    EXPECT_EQ(d->page_shown, 3);
    EXPECT_EQ(d->rows, 8) << "the results stay";
    // One row up is entry 1, which is open. The joined id is lobby-1, so the row is matched to its
    // entry and not to its number on screen.
    press(UP);
    press(OK);
    const auto joins = fake_svc::calls_of(SLOT_LOBBY_JOIN);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].text, "lobby-1");
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 40));
}

TEST_F(Lobby, ListCountsOnlyIndexEntriesTheSearchReturned) {
    struct row_t { int32_t count; int32_t entries; int32_t total; int32_t rows; };
    // The service's count is used for the total, with a negative one held at 0, but it does not
    // decide how many rows there are. Of 1,000,000 reported entries three can be read, so three
    // rows are shown.
    const row_t rows[] = {{1000000, 3, 1000000, 3}, {-5, 3, 0, 0}, {0, 0, 0, 0}};
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        for (int i = 0; i < r.entries; ++i) fake_svc::add_lobby_entry("x", 1, 8, false);
        fake_svc::fake.lobby.list_count = r.count;
        at_page(3);
        ticks(15);
        olmenu_lobby_browser_t* d = browser();
        EXPECT_EQ(d->total, r.total) << r.count;
        EXPECT_EQ(d->rows, r.rows) << r.count;
        EXPECT_EQ(d->cursor, r.rows ? 0 : -1) << r.count;
        press(RIGHT);
        int32_t reads = 0;
        for (const auto& c : fake_svc::calls_of(SLOT_LIST_ENTRY))
            if (c.args[0]) {
                ++reads;
                EXPECT_LT(c.args[1], 9) << "no entry past the first one that failed";
            }
        // With three entries the first page reads 0 to 3 and stops at the failure of 3; the next
        // page reads 8 and stops at once. That makes 5 = 3 + 2 reads, where trusting the count
        // would give 16.
        EXPECT_LE(reads, r.entries + 2) << r.count << ": one failed read a page";
        EXPECT_EQ(d->rows, 0) << r.count << ": the next page has no returned entries";
        press(OK);
        EXPECT_EQ(fake_svc::count(SLOT_LOBBY_JOIN), 0) << r.count;
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(Lobby, ListNamesAreCutAndKeptLiterally) {
    svc_lobby_entry_t unterminated = {};
    // Fills the name field completely, so it has no terminating zero. The copy must stop by the
    // size of the field: 81 bytes give 80 characters and the terminator.
    std::memset(unterminated.info.leader_name, 'x', sizeof unterminated.info.leader_name);
    fake_svc::fake.lobby.entries.push_back(unterminated);
    for (const char* name : {"%s%n%x%s", "bad\xe5", "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"})
        fake_svc::add_lobby_entry(name, 1, 8, false);
    at_page(3);
    ticks(15);
    olmenu_lobby_browser_t* d = browser();
    ASSERT_EQ(d->rows, 4);
    EXPECT_EQ(std::strlen(d->row[0].name_text), 80u) << "never read past the 81-byte field";
    EXPECT_STREQ(d->row[1].name_text, "%s%n%x%s");
    EXPECT_STREQ(d->row[2].name_text, "bad\xe5");
    EXPECT_STREQ(d->row[3].name_text, "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80");
}

// ---- The room ----

class LobbyRoom : public Lobby {
protected:
    // Opens a lobby in state 5 with six places and three members, of whom the local one, index 0,
    // is the leader. The wins of 1000 and 998 lie on both sides of the cap. The room reads all
    // this when it starts, so a test changes it before at_room or ticks afterwards.
    void SetUp() override {
        Lobby::SetUp();
        fake_svc::fake.lobby.state = 5;
        fake_svc::fake.lobby.capacity = 6;
        fake_svc::add_lobby_member("leader", 2, 3).leader = true;
        fake_svc::add_lobby_member("second", 2, 1000);
        fake_svc::add_lobby_member("third", 2, 998);
        fake_svc::fake.lobby.self = 0;
        fake_svc::fake.code = "482913";
    }
    // Gives the member at a position. Erasing or swapping changes who stands there, so a reference
    // should not be kept across such a change.
    fake_svc::lobby_member_t& member(int i) { return fake_svc::fake.lobby.members[size_t(i)]; }
};

TEST_F(LobbyRoom, RowsShowMembersWinsAndEmptyPlaces) {
    member(2).has_party_record = false;
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_STREQ(d->code, "482913");
    EXPECT_EQ(d->members, 3);
    EXPECT_STREQ(d->rows[0].name_text, "leader");
    EXPECT_STREQ(d->rows[1].wins_text, "999+") << "1000 wins";
    EXPECT_STREQ(d->rows[2].wins_text, "998");
    // Six places make rows 0 to 5 and leave 6 and 7 unused at -1. The third member has no party
    // record and so gets kind 1 where the others have 2.
    const int32_t kinds[8] = {2, 2, 1, 0, 0, 0, -1, -1};
    for (int32_t r = 0; r < 8; ++r) EXPECT_EQ(d->rows[r].kind, kinds[r]) << r;
    EXPECT_TRUE(layer_shows(loc_get(0xa8804aca))) << "status 2's text";
    EXPECT_TRUE(layer_shows("Time limit 90"));
}

TEST_F(LobbyRoom, MemberNamesAreCutAndKeptLiterally) {
    const std::string names[4] = {std::string(200, 'n'), "%s%n%x%s", "bad\xe5",
                                  "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"};
    for (int i = 0; i < 3; ++i) member(i).name = names[i];
    fake_svc::add_lobby_member(names[3], 2);
    // Cut to 127 bytes, this id could match another member's that begins the same way, and the
    // wrong one would be removed. The row therefore offers no removal at all.
    member(1).user_id = std::string(300, 'u');
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_EQ(std::strlen(d->rows[0].name_text), 127u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(d->rows[i].name_text, names[i]) << i;
    EXPECT_FALSE(d->rows[1].removable) << "a user id longer than 127 bytes is not cut into another's";
    EXPECT_TRUE(d->rows[2].removable);
}

TEST_F(LobbyRoom, CapacityTwelveShowsEightRowsAndUnknownCodesShowNothing) {
    fake_svc::fake.lobby.capacity = 12;
    for (int i = 3; i < 12; ++i) fake_svc::add_lobby_member("m" + std::to_string(i), 2);
    // Status 11 and phase 9 have no entry in their tables. The lookups give nothing for them, and
    // the room must show an empty place and not read past a table.
    member(1).view.status = 11;
    fake_svc::set(SLOT_PHASE, 9);
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_EQ(d->members, 8);
    for (const auto& c : fake_svc::calls_of(SLOT_LOBBY_MEMBER)) EXPECT_LT(c.args[1], 8) << "slot 87 index";
    EXPECT_TRUE(d->rows[1].status->flags & SPR_HIDDEN) << "status 11 shows nothing";
    EXPECT_FALSE(d->rows[0].status->flags & SPR_HIDDEN);
    EXPECT_STREQ(d->phase->text, "") << "phase code 9 shows nothing";
    fake_svc::set(SLOT_PHASE, 0);
    tick();
    EXPECT_STREQ(d->phase->text, loc_get(0x5089b820));
}

TEST_F(LobbyRoom, CountdownTextAndCuesForACalledPlayer) {
    std::vector<int32_t> cues;
    static std::vector<int32_t>* heard = nullptr;
    // The vector lives in this test, while the recorder can only reach static data, so its address
    // is stored here for every run.
    heard = &cues;
    auto* saved = ui_menu_cue;
    ui_menu_cue = [](int32_t cue) { heard->push_back(cue); };
    member(0).view.status = 3;
    at_room();
    fake_svc::set(SLOT_PHASE, 1);
    // Eight values, 7 to 0, stand for 60 ticks each. The cue belongs to the change of the value
    // from 5 down, so six cues are expected and not one per tick.
    for (int32_t s = 7; s >= 0; --s) {
        fake_svc::set(SLOT_SECONDS, s);
        ticks(60);
    }
    ui_menu_cue = saved;
    const std::vector<int32_t> want = {295, 308, 308, 308, 308, 308, 308};
    std::vector<int32_t> got;
    for (int32_t c : cues)
        if (c == 295 || c == 308) got.push_back(c);
    EXPECT_EQ(got, want) << "called up once, then 5, 4, 3, 2, 1 and 0 seconds";
    EXPECT_STREQ(room()->phase_text, "Starting in 0");
    // Confirm: the ready notice.
    press(OK);
    const auto notices = fake_svc::calls_of(SLOT_LOBBY_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].args[0], 4);
}

TEST_F(LobbyRoom, LeaderRemovesOthersButNotItselfAndNonLeadersRemoveNobody) {
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_FALSE(d->rows[0].removable) << "the leader itself";
    EXPECT_TRUE(d->rows[1].removable);
    press(DOWN);
    press(ACTION8);  // on the leader's own row: nothing
    EXPECT_FALSE(popup_open());
    // The cursor goes from the leader's row to row 1, where the question opens. Its first choice
    // is not "yes", so one more press down is needed before the confirm.
    press(DOWN);
    press(ACTION8);
    ASSERT_TRUE(popup_shows(0x8ec41ceb));
    ticks(20);
    press(DOWN);  // "yes"
    press(OK);
    const auto kicks = fake_svc::calls_of(SLOT_KICK);
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_EQ(kicks[0].text, "user-1");
    // Moves the local player to "second" in a lobby without a leader. The rows must lose the right
    // to remove within one tick, without reopening the room.
    fake_svc::fake.lobby.self = 1;
    member(0).leader = false;
    tick();
    for (int32_t r = 0; r < 3; ++r) EXPECT_FALSE(room()->rows[r].removable) << r;
}

// The rows are refilled while the removal question is open: a member who leaves meanwhile is
// not replaced by the one who moves up into its row.
TEST_F(LobbyRoom, RemovalNamesTheMemberAskedAboutWhateverRowItMovesTo) {
    struct case_t { const char* what; int32_t leaves; const char* kicked; };
    const case_t cases[] = {
        {"the named member left: nobody", 1, nullptr},
        {"a member above it left: the named member from its new row", -1, "user-2"},
    };
    for (const case_t& c : cases) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        fake_svc::fake.lobby.state = 5;
        fake_svc::fake.lobby.capacity = 6;
        fake_svc::add_lobby_member("leader", 2, 3).leader = true;
        fake_svc::add_lobby_member("second", 2, 1);
        fake_svc::add_lobby_member("third", 2, 1);
        fake_svc::add_lobby_member("fourth", 2, 1);
        fake_svc::fake.lobby.self = 0;
        at_room();
        press(DOWN);
        press(DOWN);
        // Both rounds erase "second" below; leaves only decides whom the question is about. When
        // it is "third", the list shrinks above that member and its row number changes while the
        // question is open.
        if (c.leaves >= 0) {
            press(ACTION8);  // on "second"
        } else {
            press(DOWN);
            press(ACTION8);  // on "third"
        }
        ASSERT_TRUE(popup_shows(0x8ec41ceb)) << c.what;
        // "second" leaves: the rows below move up one.
        fake_svc::fake.lobby.members.erase(fake_svc::fake.lobby.members.begin() + 1);
        ticks(20);
        press(DOWN);  // "yes"
        press(OK);
        const auto kicks = fake_svc::calls_of(SLOT_KICK);
        // The check guards kicks[0] itself, because the message is built with it only when the
        // list has an entry.
        if (!c.kicked) {
            EXPECT_TRUE(kicks.empty()) << c.what << ": " << (kicks.empty() ? "" : kicks[0].text);
        } else {
            ASSERT_EQ(kicks.size(), 1u) << c.what;
            EXPECT_EQ(kicks[0].text, c.kicked) << c.what;
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// A row whose member has no party record shows no platform label, not an earlier occupant's.
TEST_F(LobbyRoom, AMemberWithoutItsPartyRecordShowsNoPlatform) {
    at_room();
    ASSERT_NE(room()->rows[1].platform, nullptr);
    ASSERT_NE(room()->rows[1].platform->text, nullptr);
    EXPECT_STRNE(room()->rows[1].platform->text, "") << "a named member's label";
    member(1).has_party_record = false;
    // Two ticks after the record is gone the row must have been filled again, with kind 1 and an
    // empty label, although the member itself stays.
    ticks(2);
    EXPECT_EQ(room()->rows[1].kind, 1) << "a member without party data";
    EXPECT_STREQ(room()->rows[1].platform->text, "");
}

TEST_F(LobbyRoom, LeavingAsksWithTheLobbyNameAndClosingGoesToTheBrowser) {
    fake_svc::fake.code = "%s%n%x%s";
    at_room();
    press(BACK);
    ASSERT_TRUE(popup_open());
    // The code appears unchanged inside the question, so it was inserted as text and its
    // directives were not carried out.
    EXPECT_STREQ(room()->question, "Leave the lobby %s%n%x%s?");
    ticks(20);
    press(OK);
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_LEAVE), 1);
    EXPECT_TRUE(reach(&olmenu_lobby_browser_screen, 5)) << "lobby state 2";
}

TEST_F(LobbyRoom, PartyFailureShowsItsTextThenLeaves) {
    at_room();
    fake_svc::set(SLOT_PARTY_STATE, 1);
    fake_svc::set(SLOT_PARTY_FAIL, 4);
    tick();
    EXPECT_TRUE(popup_shows(0x32e29e31));
    // The lobby has failed already, but the room may not leave by itself while its message is
    // open, or the player would not learn the reason.
    ticks(30);
    EXPECT_TRUE(on(&olmenu_lobby_room_screen)) << "waits for the message";
    close_popup();
    EXPECT_TRUE(reach(&olmenu_lobby_browser_screen, 5));
}

// ready_state goes from asked (1) to dismissed (2) and stays there until the match is no longer
// ready. Left alone, the question starts the match after five seconds, 300 ticks, and does so
// once.
TEST_F(LobbyRoom, ReadyConfirmationStartsTheMatchAfterFiveSeconds) {
    at_room();
    fake_svc::set(SLOT_MATCH_READY, 1);
    tick();
    ASSERT_TRUE(popup_open());
    EXPECT_EQ(room()->ready_state, 1);
    ticks(20);
    press(UI_PAD_ACTION_9);  // cancelled
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(room()->ready_state, 2);
    ticks(400);
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_START), 0) << "not while dismissed";
    fake_svc::set(SLOT_MATCH_READY, 0);
    tick();
    fake_svc::set(SLOT_MATCH_READY, 1);
    tick();
    ASSERT_TRUE(popup_open()) << "the next time the match is ready";
    ticks(5 * 60 + 2);
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_START), 1);
    ticks(3);
    EXPECT_TRUE(popup_shows(0xc433c115)) << "status still 2 after the start";
    // A watcher back from the pause menu starts dismissed.
    scr_switch_now(&menu_main_screen);
    tick();
    fake_svc::install();
    fake_svc::set(SLOT_STATE, 4);
    // The match is ready before the room opens, and the open question would normally follow at
    // once. The watcher_left flag has to suppress it, or a watcher who has just left would be sent
    // back in.
    fake_svc::set(SLOT_MATCH_READY, 1);
    fake_svc::fake.lobby.capacity = 2;
    match_setup_online_get()->online.watcher_left = 1;
    at_room();
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_START), 0);
}

TEST_F(LobbyRoom, AcceptedPlayerGoesThroughTheMatchFlowToCharacterSelect) {
    member(0).view.status = 4;
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(SLOT_LOCAL_SIDE, 0);
    at_room();
    EXPECT_EQ(fake_svc::count(SLOT_PARTY_CREATE), 0) << "waits for phase 3";
    // Phase 3 is the sign that the called pair may connect. Creating the party earlier, with the
    // status at 4 alone, would be too soon, so the call count is checked before and after.
    fake_svc::set(SLOT_PHASE, 3);
    tick();
    const auto creates = fake_svc::calls_of(SLOT_PARTY_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 4);
    EXPECT_EQ(creates[0].args[1], 1);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "other");
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    fake_svc::set(SLOT_PEERS, 1);
    fake_svc::set(SLOT_REMOTE_WORD, 99);
    EXPECT_TRUE(reach(&menu_char_select_screen, 10));
    EXPECT_EQ(match_setup_online_get()->online.match_kind, 4);
}

TEST_F(LobbyRoom, AfterALobbyMatchTheNoticeLeadsBackToTheRoom) {
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_online_get()->online.match_kind = 4;
    start(&olmenu_notice_screen);
    // 121 ticks are one more than the 120 after which the notice closes itself. No button is
    // pressed on the way back to the room.
    ticks(121);
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 4));
    ASSERT_EQ(fake_svc::count(SLOT_LOBBY_NOTICE), 1);
    EXPECT_EQ(fake_svc::calls_of(SLOT_LOBBY_NOTICE)[0].args[0], 9);
}

// The room's tick with eight members, each re-read every tick, against the hub's tick, in one run
// (thread CPU time of game_tick: screen, interface pass and queueing; no GL here). Also the
// layouts a room tick asks for when nothing changed.
TEST_F(LobbyRoom, MeasureRoomTickAgainstTheHubTick) {
    auto cpu_ns = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    };
    constexpr int kTicks = 3000;
    // The fake's call log is reserved and its pages touched first, so that its growth is not measured.
    fake_svc::fake.calls.resize(size_t(kTicks) * 64);
    // Returns the average time of one tick in nanoseconds. The first 100 ticks run before the
    // clock starts, so the cost of opening the screen is not part of it.
    auto per_tick = [&](const std::function<void()>& each) {
        fake_svc::fake.calls.clear();
        for (int i = 0; i < 100; ++i) tick();
        const double from = cpu_ns();
        for (int i = 0; i < kTicks; ++i) {
            each();
            tick();
        }
        return (cpu_ns() - from) / kTicks;
    };
    at_hub();
    const double hub = per_tick([] {});
    fake_svc::fake.lobby.capacity = 8;
    for (int i = 3; i < 8; ++i) fake_svc::add_lobby_member("member " + std::to_string(i), 2, i);
    at_room();
    ASSERT_EQ(room()->members, 8);
    int32_t n = 0;
    const double changing = per_tick([&] {
        // Keeping the wins under 900 stays clear of the 999+ text, which would no longer change
        // and would need no new layout.
        for (auto& m : fake_svc::fake.lobby.members) m.view.wins = ++n % 900;
    });
    const font_layout_counts_t before = font_layout_counts();
    const double same = per_tick([] {});
    const font_layout_counts_t after = font_layout_counts();
    std::printf("hub tick %.2f us, room tick %.2f us (%.2fx), with every member's wins changing each tick %.2f us "
                "(%.2fx); layouts per room tick with nothing changed: outline %.3f, bitmap %.3f (no fonts here)\n",
                hub / 1e3, same / 1e3, same / hub, changing / 1e3, changing / hub,
                double(after.outline - before.outline) / kTicks, double(after.bitmap - before.bitmap) / kTicks);
    // The times above are only printed, since they depend on the machine. The count of outline
    // layouts does not, so it is the one thing that is checked, over the warm-up ticks as well.
    EXPECT_EQ(after.outline, before.outline) << "no outline layout when nothing changed";
}

TEST(OnlineLobbyTables, StatusPhaseWinsAndTime) {
    EXPECT_EQ(olmenu_lobby_status(3)->colour, 4);
    EXPECT_EQ(olmenu_lobby_status(8)->text, olmenu_lobby_status(7)->text);
    EXPECT_EQ(olmenu_lobby_status(9)->colour, 0);
    // Codes outside the table give a null pointer, so callers must test it before they read the
    // text or the colour. For phases the same case is a text hash of 0.
    for (int32_t s : {-1, 10, 11, 1000}) EXPECT_EQ(olmenu_lobby_status(s), nullptr) << s;
    for (int32_t p : {-1, 1, 5, 9}) EXPECT_EQ(olmenu_lobby_phase_text(p), 0u) << p;
    struct row_t { uint32_t wins; const char* text; };
    // The cap begins at 999 itself: 998 is printed as a number and 999 already as 999+. The text
    // is then at most four characters, which fits the buffer of 8 even for UINT32_MAX.
    for (const row_t& r : {row_t{0, "0"}, {998, "998"}, {999, "999+"}, {1000, "999+"}, {UINT32_MAX, "999+"}}) {
        char out[8];
        olmenu_lobby_wins_text(out, r.wins);
        EXPECT_STREQ(out, r.text) << r.wins;
    }
    char out[8];
    // 255 means no time limit and gives the infinity sign, which takes three bytes in UTF-8. Other
    // times are printed as plain numbers.
    olmenu_lobby_time_text(out, 255);
    EXPECT_STREQ(out, "\xe2\x88\x9e");
    olmenu_lobby_time_text(out, 45);
    EXPECT_STREQ(out, "45");
}

}  // namespace
