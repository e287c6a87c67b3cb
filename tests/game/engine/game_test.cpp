// The game tick without a display: pad words, the tick arena, the counter, the invitation pull,
// and the tick pass the main loop leaves for offline ticks.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <cstring>

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "modes/front_end_module.h"
#include "modes/olmenu_screens.h"
#include "modes/title_screen.h"
#include "netplay/svc.h"
#include "platform/sys.h"
#include "support/test_support.h"

namespace {

int exits = 0;
int32_t stay(screen_inst_t*) { return 0; }
int32_t done(screen_inst_t*) { return 1; }
int32_t count_exit(screen_inst_t*) { return ++exits, 2; }
const screen_desc_t menu_like = {done, stay, count_exit};

bool pending_true() { return true; }

// A game record at the base of a block, carved as start-up does, without loading anything. It
// runs in an empty working folder, so the screens it starts find no content to load (there is
// no GL context here), wherever the test program is started.
class GameTick : public ::testing::Test {
protected:
    void SetUp() override {
        front_end_register_screens();  // the screens the watchdog and the invitation pull switch to
        previous_dir = std::filesystem::current_path();
        std::filesystem::current_path(empty_dir.path());
        block = static_cast<uint8_t*>(std::aligned_alloc(64, GAME_MEMORY_SIZE));
        memory = {GAME_MEMORY_SIZE, block};
        game = reinterpret_cast<game_record_t*>(block);
        std::memset(game, 0, sizeof *game);
        mem_arena_init(&game->tick_arena, block + GAME_RECORD_SIZE, GAME_TICK_ARENA_SIZE);
        mem_arena_init(&game->screen_arena, block + GAME_RECORD_SIZE + GAME_TICK_ARENA_SIZE, 65536);
        exits = 0;
        gfx_queue_init();  // the tick queues its drawing, as under the main loop
    }
    void TearDown() override {
        svc_reset_defaults();
        if (game->screen) scr_inst_free(game->screen);
        game = nullptr;
        std::free(block);
        std::filesystem::current_path(previous_dir);
    }
    mf2test::TempDir empty_dir;
    std::filesystem::path previous_dir;
    uint8_t* block;
    game_memory_t memory;
};

TEST_F(GameTick, PadWordsArenaAndCounter) {
    struct row_t {
        uint32_t in[3];
        uint32_t pressed[3];
    };
    const row_t rows[] = {
        {{0x10, 0, 0x100000}, {0x10, 0, 0x100000}},
        {{0x30, 0x1, 0x100000}, {0x20, 0x1, 0}},  // held bits are not pressed again
        {{0x20, 0, 0}, {0, 0, 0}},
        {{0x30, 0x1, 0x100000}, {0x10, 0x1, 0x100000}},
    };
    uint32_t ticks = 0;
    for (const row_t& r : rows) {
        mem_arena_alloc(&game->tick_arena, 512, 4);
        input_frame_t frame = {{r.in[0], r.in[1], r.in[2]}};
        game_tick(&memory, &frame);
        EXPECT_EQ(game->tick_arena.used, 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(game->pads[i].held, r.in[i]) << "tick " << ticks << " word " << i;
            EXPECT_EQ(game->pads[i].pressed, r.pressed[i]) << "tick " << ticks << " word " << i;
        }
        EXPECT_EQ(game_tick_count(), ++ticks);
    }
}

TEST_F(GameTick, InvitationSwitchesMenusButNotTheBootScreen) {
    input_frame_t frame = {{0, 0, 0}};
    game->next_screen = &menu_like;
    game_tick(&memory, &frame);
    ASSERT_NE(game->screen, nullptr);
    svc_table.party_has_pending = pending_true;
    game_tick(&memory, &frame);
    EXPECT_EQ(exits, 1);  // the menu's exit ran once, although it asked for more ticks
    // The connect screen started at once; on the default table it fails to the error screen.
    EXPECT_EQ(game->screen, nullptr);
    EXPECT_EQ(game->next_screen, &olmenu_error_screen);

    game->next_screen = &boot_screen;
    svc_table.party_has_pending = []() { return false; };
    game_tick(&memory, &frame);
    ASSERT_NE(game->screen, nullptr);
    svc_table.party_has_pending = pending_true;
    game_tick(&memory, &frame);
    EXPECT_NE(game->screen, nullptr);  // the boot screen is not interrupted
}

// Online, with the connection ready: a pending invitation leaves the session only while the party
// is busy; in every other case the other player's departure notice is handled, here by switching
// from the running (boot) screen to the notice screen at once.
int leaves = 0;
int32_t party_mode = 0, party_state = 0;
bool party_busy = false;

TEST_F(GameTick, WatchdogLeavesABusyPartyElseHandlesTheDepartureNotice) {
    struct row_t {
        const char* name;
        int32_t mode;
        bool busy;
        int32_t state;
        int leaves;
        bool notice_handled;
    };
    const row_t rows[] = {
        {"busy party", 1, true, 3, 1, false},
        {"party mode 0", 0, true, 3, 0, true},
        {"party not busy", 1, false, 3, 0, true},
        {"party state 5", 1, true, 5, 0, true},
    };
    input_frame_t frame = {{0, 0, 0}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        if (game->screen) scr_inst_free(game->screen);
        game->screen = nullptr;
        game->next_screen = &boot_screen;
        game_tick(&memory, &frame);
        ASSERT_NE(game->screen, nullptr);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_online_get()->online.notice_pending = 1;
        leaves = 0;
        party_mode = r.mode, party_busy = r.busy, party_state = r.state;
        svc_table.app_get_state = []() { return int32_t(4); };
        svc_table.party_has_pending = pending_true;
        svc_table.party_get_mode = []() { return party_mode; };
        svc_table.party_is_busy = []() { return party_busy; };
        svc_table.party_get_state = []() { return party_state; };
        svc_table.netplay_leave_session = []() { ++leaves; };
        game_tick(&memory, &frame);
        EXPECT_EQ(leaves, r.leaves);
        EXPECT_EQ(game->screen && game->screen->init == olmenu_notice_screen.init, r.notice_handled);
        svc_reset_defaults();
        game_mode_set(GAME_MODE_FRONT_END);
    }
}

// What the main loop's offline path leaves in the record, whatever net play wrote last.
void fake_tick(game_memory_t*, input_frame_t*) {}
void fake_map(sys_input_t*, input_frame_t*) {}
void fake_init(game_memory_t*, sys_input_t*) {}
const game_module_t fake_module = {fake_init, fake_map, fake_tick, nullptr};

TEST_F(GameTick, OfflineTicksAreLastTicks) {
    sys_loop_set_module(&fake_module);
    game->tick_pass = 1;  // a run code of net play: a middle or re-run tick
    input_frame_t frame = {{0, 0, 0}};
    EXPECT_FALSE(sys_frame_ticks(2, 50, false, &frame));
    EXPECT_EQ(game->tick_pass, GAME_TICK_DRAWN);
    sys_loop_set_module(nullptr);
}

}  // namespace
