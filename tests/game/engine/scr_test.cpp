// The screen machine's return codes and switch rules, the boot and title screens' logic, and the
// listener lists.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/scr.h"
#include "engine/ui.h"
#include "platform/sys.h"
#include "support/test_support.h"
#include "modes/title_screen.h"

namespace {

// A screen whose three functions return scripted values and count their calls.
struct scripted_t {
    std::vector<int32_t> init, update, exit;
    int calls[3] = {0, 0, 0};
};
scripted_t* script;

int32_t next_of(std::vector<int32_t>& v, int& calls) {
    int32_t r = v.empty() ? 1 : v[std::min<size_t>(calls, v.size() - 1)];
    ++calls;
    return r;
}
int32_t s_init(screen_inst_t*) { return next_of(script->init, script->calls[0]); }
int32_t s_update(screen_inst_t*) { return next_of(script->update, script->calls[1]); }
int32_t s_exit(screen_inst_t*) { return next_of(script->exit, script->calls[2]); }
const screen_desc_t scripted_screen = {s_init, s_update, s_exit};

// The boot and title screens load content when some is found: the tests run in an empty working
// folder, where they find none and need no GL context.
class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        previous_dir = std::filesystem::current_path();
        std::filesystem::current_path(empty_dir.path());
        std::memset(&record, 0, sizeof record);
        mem_arena_init(&record.screen_arena, arena, sizeof arena);
        game = &record;
        script = &s;
        gfx_queue_init();
        ui_fade_clear();
    }
    void TearDown() override {
        if (record.screen) scr_inst_free(record.screen);
        game = nullptr;
        std::filesystem::current_path(previous_dir);
    }
    // The screen step and the fade pass of one game tick.
    void tick() {
        scr_step();
        gfx_queue_reset();
        ui_fade_draw();
    }
    // Ticks until the screen machine is idle or the limit is reached; the count of ticks run.
    int run_until_idle(int limit) {
        for (int t = 1; t <= limit; ++t) {
            tick();
            if (!record.screen) return t;
        }
        return -1;
    }
    mf2test::TempDir empty_dir;
    std::filesystem::path previous_dir;
    game_record_t record;
    alignas(16) uint8_t arena[65536];
    scripted_t s;
};

TEST_F(Screens, ReturnCodesDriveTheStates) {
    struct row_t {
        std::vector<int32_t> init, update, exit;
        int ticks;  // until finished
        int calls[3];
    };
    const row_t rows[] = {
        {{1}, {1}, {1}, 1, {1, 1, 1}},              // all three in the first tick
        {{0, 0, 5}, {1}, {1}, 3, {3, 1, 1}},         // init's 0 keeps it running; any non-zero ends it
        {{1}, {0, -1}, {1}, 2, {1, 2, 1}},           // update finishes with -1 too
        {{1}, {1}, {2, 2, 0, 1}, 4, {1, 1, 4}},      // exit runs again every tick until it returns 1
    };
    for (const row_t& r : rows) {
        s = {r.init, r.update, r.exit, {0, 0, 0}};
        screen_inst_t* inst = scr_inst_create(&scripted_screen);
        int ticks = 0;
        while (scr_run(inst) && ticks < 10) ++ticks;
        scr_inst_free(inst);
        EXPECT_EQ(ticks + 1, r.ticks);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.calls[i], r.calls[i]) << "function " << i;
    }
    s = {{1}, {1}, {1}, {0, 0, 0}};
    screen_inst_t* odd = scr_inst_create(&scripted_screen);
    odd->state = 3;  // outside 0..2: nothing runs, the screen stays
    EXPECT_TRUE(scr_run(odd));
    EXPECT_EQ(s.calls[0] + s.calls[1] + s.calls[2], 0);
    scr_inst_free(odd);
}

TEST_F(Screens, NextScreenStartsOnTheFollowingTick) {
    s = {{1}, {1}, {1}, {0, 0, 0}};
    scr_set_next(&scripted_screen);
    EXPECT_EQ(run_until_idle(1), 1);  // started and finished in one tick
    EXPECT_EQ(s.calls[2], 1);
    scr_set_next(&scripted_screen);   // as an exit would choose it
    EXPECT_EQ(record.screen, nullptr);
    EXPECT_EQ(s.calls[0], 1);         // no screen code of the next screen ran yet
    tick();
    EXPECT_EQ(s.calls[0], 2);
}

TEST_F(Screens, SwitchNowRunsExitOnce) {
    s = {{1}, {0}, {2}, {0, 0, 0}};
    scr_set_next(&scripted_screen);
    tick();
    ASSERT_NE(record.screen, nullptr);
    scr_switch_now(&boot_screen);
    EXPECT_EQ(s.calls[2], 1);
    EXPECT_EQ(record.screen, nullptr);
    EXPECT_EQ(record.next_screen, &boot_screen);
}

TEST_F(Screens, DataComesZeroedFromTheScreenArena) {
    screen_inst_t* inst = scr_inst_create(&scripted_screen);
    std::memset(arena, 0xAB, sizeof arena);
    mem_arena_reset(&record.screen_arena);
    mem_arena_alloc(&record.screen_arena, 3, 1);
    auto* d = static_cast<uint8_t*>(scr_alloc_data(inst, 100));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(d[i], 0);
    EXPECT_EQ(scr_get_data(inst), d);
    scr_inst_free(inst);
}

// The boot screen: each logo fades in (17 ticks), shows for 180 ticks, fades out (17 ticks) and
// the next starts on the tick after: 215 ticks a logo. Confirm, first pressed on the tick the
// first fade-in ends and then held, skips only that logo.
TEST_F(Screens, BootShowsThreeLogosAndHoldingConfirmSkipsOnlyTheFirst) {
    const uint32_t confirm = 1u << 20;
    for (int held : {0, 1}) {
        std::memset(record.pads, 0, sizeof record.pads);
        record.next_screen = &boot_screen;
        uint32_t prev = 0;
        int t = 0;
        for (; t < 2000; ++t) {
            uint32_t now = (held && t >= 17) ? confirm : 0;
            record.pads[GAME_PAD_MENU].pressed = now & ~prev;
            prev = now;
            tick();
            if (!record.screen && record.next_screen == &title_screen) break;
        }
        EXPECT_EQ(t + 1, held ? 18 + 17 + 2 * 215 : 3 * 215) << (held ? "held" : "idle");
        mem_arena_reset(&record.screen_arena);
    }
}

TEST_F(Screens, TitleSkipsIntroThenStartsOrTimesOut) {
    // No input: intro, then 1801 ticks of the title loop and one that finishes the screen (the
    // time-out starts no fade), then back to the boot screen.
    record.next_screen = &title_screen;
    int ticks = run_until_idle(5000);
    EXPECT_EQ(ticks, 181 + 121 + 141 + 61 + 121 + 81 + 20 + 1801 + 1);
    EXPECT_EQ(record.next_screen, &boot_screen);
    EXPECT_EQ(record.title_variety, 1);  // advanced once by the intro

    // A new press of A on gamepad 0 skips the intro; a menu confirm in the loop starts the game.
    record.next_screen = &title_screen;
    tick();
    tick();
    record.bindings[GAME_BIND_PAD0].raw_held = SYS_PAD_A;
    tick();
    auto* d = static_cast<title_data_t*>(record.screen->data);
    EXPECT_EQ(d->phase, TITLE_PHASE_LOOP);
    tick();  // still held: not a new press
    EXPECT_EQ(d->phase, TITLE_PHASE_LOOP);
    record.pads[GAME_PAD_PLAYER2].pressed = 1u << 20;
    tick();
    EXPECT_EQ(d->phase, TITLE_PHASE_CONFIRMED);
    record.pads[GAME_PAD_PLAYER2].pressed = 0;
    int rest = run_until_idle(100);
    EXPECT_EQ(rest, 48 + 17);  // phase 11 lasts 49 ticks counting the press tick, then the fade-out
    EXPECT_NE(record.next_screen, &boot_screen);
}

int32_t calls_a, calls_b, calls_c;
int32_t listener_a(void*) { return ++calls_a, 1; }
int32_t listener_once(void*) { return ++calls_b, 0; }
int32_t listener_c(void* arg) { return ++calls_c, *static_cast<int32_t*>(arg); }

TEST(GameListeners, DuplicatesAreRefusedAndZeroRemoves) {
    game_listeners_t* t = nullptr;
    game_listeners_create(&t, 3);
    ASSERT_NE(t, nullptr);
    calls_a = calls_b = calls_c = 0;
    game_listener_node_t* first = game_listeners_add(t, 1, listener_a);
    EXPECT_EQ(game_listeners_add(t, 1, listener_a), first);
    game_listeners_add(t, 1, listener_once);
    game_listeners_add(t, 1, listener_c);
    EXPECT_EQ(game_listeners_add(t, 3, listener_a), nullptr);  // no such list
    int32_t keep = 1;
    game_listeners_notify(t, 1, &keep);
    game_listeners_notify(t, 1, &keep);
    EXPECT_EQ(calls_a, 2);  // once per notify, not twice
    EXPECT_EQ(calls_b, 1);  // removed after returning 0
    EXPECT_EQ(calls_c, 2);
    game_listeners_notify(t, 0, &keep);  // other lists are untouched
    EXPECT_EQ(calls_a, 2);
    int32_t drop = 0;
    game_listeners_notify(t, 1, &drop);  // the last node removed while the walk goes on
    game_listeners_notify(t, 1, &drop);
    EXPECT_EQ(calls_c, 3);
    EXPECT_NE(game_listeners_add(t, 1, listener_once), nullptr);
    EXPECT_EQ(calls_a, 4);
    game_listeners_clear(t);
    game_listeners_notify(t, 1, &keep);
    EXPECT_EQ(calls_a, 4);  // cleared lists call nothing
    game_listeners_destroy(&t);
    EXPECT_EQ(t, nullptr);
    game_listeners_destroy(&t);  // a second destroy does nothing
}

TEST(GameRecord, SideControlAndDelaySetting) {
    game_record_t record;
    std::memset(&record, 0, sizeof record);
    game = &record;
    game_side_control_set(1, GAME_SIDE_REMOTE);
    game_side_control_set(2, GAME_SIDE_COMPUTER);  // out of range: ignored
    EXPECT_EQ(game_side_control_get(1), GAME_SIDE_REMOTE);
    EXPECT_EQ(game_side_control_get(0), GAME_SIDE_HUMAN);
    EXPECT_EQ(game_side_control_get(-1), 0);
    game = nullptr;
}

TEST(GameRecord, DevicesFollowTheConnectedPads) {
    struct row_t {
        bool pad0, pad1;
        int32_t p1, p2;
    };
    const row_t rows[] = {
        {true, true, GAME_DEVICE_PAD0, GAME_DEVICE_PAD1},
        {true, false, GAME_DEVICE_PAD0, GAME_DEVICE_KEYBOARD},
        {false, true, GAME_DEVICE_KEYBOARD, GAME_DEVICE_NONE},
        {false, false, GAME_DEVICE_KEYBOARD, GAME_DEVICE_NONE},
    };
    uint8_t saved = sys_platform.cap_keyboard_player;
    sys_platform.cap_keyboard_player = 1;
    for (const row_t& r : rows) {
        game_record_t record;
        std::memset(&record, 0, sizeof record);
        sys_input_t input;
        std::memset(&input, 0, sizeof input);
        input.pads[0].connected = r.pad0;
        input.pads[1].connected = r.pad1;
        game_assign_devices(&record, &input);
        EXPECT_EQ(record.device[0], r.p1);
        EXPECT_EQ(record.device[1], r.p2);
    }
    sys_platform.cap_keyboard_player = saved;
}

}  // namespace
