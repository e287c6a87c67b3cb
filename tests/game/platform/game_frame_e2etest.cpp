// The real game frame end to end under Xvfb, through the shared harness (tests/game/e2e/harness.h):
// boot and title on their fixed ticks, the confirms that lead to the main menu, the window-mode key
// and the idle cursor, the poll's focus gate, and the presses that come between two polls.
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/font.h"
#include "engine/game.h"
#include "engine/save.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "engine/scr.h"
#include "game/e2e/harness.h"
#include "platform/sys.h"
#include "modes/title_screen.h"

namespace {

// Screen starts with no input. Tick 0 starts the boot screen. Each logo: its fade-in is busy for 17
// ticks, then the logo is held while its counter runs 1..180, the tick where the counter passes 180
// starts the 17-tick fade-out, and one more tick sees the fade over: 17 + 180 + 17 + 1 = 215. After
// three logos the boot screen finishes in tick 644 and the title starts in the next one.
constexpr uint32_t kLogoTicks = 17 + 180 + 17 + 1;
constexpr uint32_t kTitleAt = 3 * kLogoTicks;  // 645
// The title's intro phases, then its loop of 1801 ticks whose last tick times out (no fade: the
// boot screen's fade-in from white follows), and one tick that finishes the screen; boot starts in
// the next tick.
constexpr uint32_t kIntroTicks = 181 + 121 + 141 + 61 + 121 + 81 + 5 * 4;  // 726
constexpr uint32_t kLoopAt = kTitleAt + kIntroTicks;                        // 1371: phase 10, counter 0
constexpr uint32_t kBootAgainAt = kLoopAt + 1801 + 1;                       // 3173

// Scripted confirms: the first press lands in the intro and skips to the loop at once; the second,
// in the loop, starts the 49-tick confirm phase (its tick is the first of the 49), whose last tick
// starts the 17-tick fade-out; one tick sees the fade over and finishes the title, and the main menu
// starts in the next one.
constexpr uint32_t kFirstConfirmAt = kTitleAt + 50;
constexpr uint32_t kSecondConfirmAt = kFirstConfirmAt + 150;
constexpr uint32_t kMenuAt = kSecondConfirmAt + 48 + 17 + 1;  // 911

// Captured frames: the first logo's hold, and the title loop after its logo has appeared.
constexpr uint32_t kLogoHoldAt = 100;
constexpr uint32_t kTitleShotAfter = 120;  // ticks into the loop

// The poll's focus gate, through the pad reader: with the focus the reader's state reaches the
// input record and the game; without it the pads keep their last state and the game's input is
// paused; a gamepad the reader does not report is not connected.
uint32_t gate_buttons = 0;
bool gate_pad(int pad, sys_pad_t* out) {
    if (pad != 0) return false;
    std::memset(out, 0, sizeof *out);
    out->buttons = gate_buttons;
    out->axes[0] = gate_buttons ? 0.5f : 0.0f;
    return true;
}
void ignore_focus_events(GLFWwindow*, int) {}

int run_focus_gate() {
    sys_pad_reader()->read = gate_pad;
    sys_main_loop_start();
    glfwSetWindowFocusCallback(sys_platform.window, ignore_focus_events);  // the test owns the focus
    const sys_pad_t* pads = sys_input()->pads;
    auto fail = [](int code, const char* what) {
        std::fprintf(stderr, "%s\n", what);
        return code;
    };
    sys_on_focus(nullptr, 1);
    gate_buttons = SYS_PAD_A;
    sys_main_loop_frame();
    if (!pads[0].connected || pads[0].buttons != SYS_PAD_A || pads[0].axes[0] != 0.5f)
        return fail(20, "focused: the reader's pad did not reach the input record");
    if (pads[1].connected) return fail(21, "a pad the reader does not report is connected");
    if (game->input_paused) return fail(22, "focused, yet the game's input is paused");
    // Keys and the mouse as the window library reports them while focused.
    const int key_a = sys_key_index(GLFW_KEY_A);
    const sys_input_t* in = sys_input();
    auto key_down = [&](int k) { return (in->keys[k / 8] >> (k % 8)) & 1; };
    sys_on_key(sys_platform.window, GLFW_KEY_A, 0, GLFW_PRESS, 0);
    sys_on_cursor(sys_platform.window, 100, 200);
    sys_on_mouse_button(sys_platform.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    sys_main_loop_frame();
    if (!key_down(key_a) || in->mouse_x != 100 || in->mouse_y != 200 || in->mouse_buttons != 1)
        return fail(26, "focused: the keys and the mouse did not reach the input record");
    sys_on_focus(nullptr, 0);
    gate_buttons = SYS_PAD_B;
    sys_on_key(sys_platform.window, GLFW_KEY_A, 0, GLFW_RELEASE, 0);
    sys_on_cursor(sys_platform.window, 300, 400);
    sys_on_mouse_button(sys_platform.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    sys_main_loop_frame();
    if (pads[0].buttons != SYS_PAD_A || pads[0].axes[0] != 0.5f) return fail(23, "unfocused: the pad did not keep its state");
    if (!game->input_paused) return fail(24, "unfocused, yet the game's input is not paused");
    if (!key_down(key_a) || in->mouse_x != 100 || in->mouse_y != 200 || in->mouse_buttons != 1)
        return fail(27, "unfocused: the keys and the mouse did not keep their state");
    sys_on_focus(nullptr, 1);
    sys_main_loop_frame();
    if (pads[0].buttons != SYS_PAD_B) return fail(25, "focused again: the reader's new state did not arrive");
    if (key_down(key_a) || in->mouse_x != 300 || in->mouse_y != 400 || in->mouse_buttons != 0)
        return fail(28, "focused again: the keys and the mouse did not follow");
    std::fflush(nullptr);
    glfwSetWindowShouldClose(sys_platform.window, GLFW_TRUE);
    sys_quit();
}

// What the poll reports of the events between two polls, for one key and the left mouse button:
// a press counts in the next poll even when its release came before it (or when the key was down
// all along and went up and down again, or repeated), and the poll after that sees it up.
int run_poll_presses() {
    sys_main_loop_start();
    glfwSetWindowFocusCallback(sys_platform.window, ignore_focus_events);
    sys_on_focus(nullptr, 1);
    GLFWwindow* w = sys_platform.window;
    const int key = sys_key_index(GLFW_KEY_DOWN);
    const sys_input_t* in = sys_input();
    auto bit = [](const uint8_t* bits, int k) { return (bits[k / 8] >> (k % 8)) & 1; };
    enum : int { P = GLFW_PRESS, R = GLFW_RELEASE, REP = GLFW_REPEAT };
    struct row_t {
        const char* what;
        bool held_before;                  // down at the poll before the events
        std::vector<int> events;           // key actions between the two polls
        int down, changed;                 // at the next poll
        int down_after, changed_after;     // at the poll after it, with no events
    };
    const row_t rows[] = {
        {"a tap between two polls", false, {P, R}, 1, 1, 0, 1},
        {"two taps between two polls: one press", false, {P, R, P, R}, 1, 1, 0, 1},
        {"a press that stays down", false, {P}, 1, 1, 1, 0},
        {"down all along, released and pressed again", true, {R, P}, 1, 1, 1, 0},
        {"down all along, a repeat", true, {REP}, 1, 1, 1, 0},
        {"down all along, nothing new", true, {}, 1, 0, 1, 0},
        {"down all along, released", true, {R}, 0, 1, 0, 0},
    };
    for (const row_t& r : rows) {
        sys_on_key(w, GLFW_KEY_DOWN, 0, r.held_before ? P : R, 0);
        sys_main_loop_frame();
        sys_main_loop_frame();
        for (int action : r.events) sys_on_key(w, GLFW_KEY_DOWN, 0, action, 0);
        sys_main_loop_frame();
        const int got[2] = {bit(in->keys, key), bit(in->keys_changed, key)};
        sys_main_loop_frame();
        const int after[2] = {bit(in->keys, key), bit(in->keys_changed, key)};
        if (got[0] != r.down || got[1] != r.changed || after[0] != r.down_after || after[1] != r.changed_after) {
            std::fprintf(stderr, "%s: down %d changed %d, then down %d changed %d\n", r.what, got[0], got[1], after[0],
                         after[1]);
            return 20;
        }
    }
    sys_on_key(w, GLFW_KEY_DOWN, 0, R, 0);
    sys_main_loop_frame();
    sys_on_mouse_button(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    sys_on_mouse_button(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    sys_main_loop_frame();
    const uint16_t clicked = in->mouse_buttons;
    sys_main_loop_frame();
    if (clicked != 1 || in->mouse_buttons != 0) {
        std::fprintf(stderr, "a click between two polls: buttons %u, then %u\n", unsigned(clicked), unsigned(in->mouse_buttons));
        return 21;
    }
    std::fflush(nullptr);
    glfwSetWindowShouldClose(sys_platform.window, GLFW_TRUE);
    sys_quit();
}

// Alt+Enter toggles the window mode and is not recorded as a key; with Shift held it is just a
// key. The fullscreen round trip gives the window back its rectangle. The cursor hides after three
// idle seconds of the window library's clock and shows again when the mouse moves.
int run_window_checks() {
    save_settings_defaults(save_settings_get());
    save_settings_get()->windowed = 1;  // start windowed
    if (!save_settings_write()) return 11;
    sys_main_loop_start();
    glfwSetWindowFocusCallback(sys_platform.window, ignore_focus_events);
    sys_on_focus(nullptr, 1);
    auto fail = [](int code, const char* what) {
        std::fprintf(stderr, "%s\n", what);
        return code;
    };
    GLFWwindow* w = sys_platform.window;
    const int enter = sys_key_index(GLFW_KEY_ENTER);
    const sys_input_t* in = sys_input();
    auto enter_down = [&] { return (in->keys[enter / 8] >> (enter % 8)) & 1; };
    if (!sys_window_is_windowed()) return fail(20, "the saved windowed mode was not applied");

    // The round trip: a moved and resized window comes back where it was.
    glfwSetWindowPos(w, 100, 80);
    glfwSetWindowSize(w, 1024, 576);
    for (int i = 0; i < 20; ++i) sys_main_loop_frame();
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    glfwGetWindowPos(w, &x0, &y0);
    glfwGetWindowSize(w, &w0, &h0);

    sys_on_key(w, GLFW_KEY_ENTER, 0, GLFW_PRESS, GLFW_MOD_ALT);
    sys_main_loop_frame();
    if (sys_window_is_windowed() || !glfwGetWindowMonitor(w)) return fail(21, "Alt+Enter did not go fullscreen");
    if (enter_down()) return fail(22, "Alt+Enter was recorded as Enter");
    sys_on_key(w, GLFW_KEY_ENTER, 0, GLFW_REPEAT, GLFW_MOD_ALT);
    sys_main_loop_frame();
    if (enter_down()) return fail(27, "a repeat of Alt+Enter was recorded as Enter");
    if (sys_window_is_windowed()) return fail(28, "a repeat of Alt+Enter toggled the window mode");
    sys_on_key(w, GLFW_KEY_ENTER, 0, GLFW_RELEASE, GLFW_MOD_ALT);
    sys_on_key(w, GLFW_KEY_ENTER, 0, GLFW_PRESS, GLFW_MOD_ALT);
    for (int i = 0; i < 20; ++i) sys_main_loop_frame();
    if (!sys_window_is_windowed() || glfwGetWindowMonitor(w)) return fail(23, "Alt+Enter did not come back windowed");
    int x1 = 0, y1 = 0, w1 = 0, h1 = 0;
    glfwGetWindowPos(w, &x1, &y1);
    glfwGetWindowSize(w, &w1, &h1);
    if (x1 != x0 || y1 != y0 || w1 != w0 || h1 != h0) {
        std::fprintf(stderr, "before %d,%d %dx%d after %d,%d %dx%d\n", x0, y0, w0, h0, x1, y1, w1, h1);
        return fail(24, "the window rectangle was not restored");
    }
    sys_on_key(w, GLFW_KEY_ENTER, 0, GLFW_RELEASE, GLFW_MOD_ALT);
    sys_on_key(w, GLFW_KEY_ENTER, 0, GLFW_PRESS, GLFW_MOD_ALT | GLFW_MOD_SHIFT);
    sys_main_loop_frame();
    if (!enter_down()) return fail(25, "Alt+Shift+Enter was not recorded as Enter");
    if (!sys_window_is_windowed()) return fail(26, "Alt+Shift+Enter toggled the window mode");
    sys_on_key(w, GLFW_KEY_ENTER, 0, GLFW_RELEASE, GLFW_MOD_ALT | GLFW_MOD_SHIFT);

    // The idle cursor, on the window library's clock.
    sys_on_cursor(w, 10, 10);
    sys_main_loop_frame();
    if (glfwGetInputMode(w, GLFW_CURSOR) != GLFW_CURSOR_NORMAL) return fail(30, "the cursor is hidden while moving");
    glfwSetTime(glfwGetTime() + 2.5);
    sys_main_loop_frame();
    if (glfwGetInputMode(w, GLFW_CURSOR) != GLFW_CURSOR_NORMAL) return fail(31, "the cursor hid before 3 idle seconds");
    glfwSetTime(glfwGetTime() + 1.0);
    sys_main_loop_frame();
    if (glfwGetInputMode(w, GLFW_CURSOR) != GLFW_CURSOR_HIDDEN || !sys_platform.cursor_hidden)
        return fail(32, "the cursor did not hide after 3 idle seconds");
    sys_on_cursor(w, 11, 10);
    sys_main_loop_frame();
    if (glfwGetInputMode(w, GLFW_CURSOR) != GLFW_CURSOR_NORMAL || sys_platform.cursor_hidden)
        return fail(33, "the cursor did not show again when the mouse moved");
    std::fflush(nullptr);
    glfwSetWindowShouldClose(w, GLFW_TRUE);
    sys_quit();
}

}  // namespace

namespace {

using mf2e2e::Frame;
using mf2e2e::rgb_t;
using mf2e2e::screen_start_t;
using GameFrame = mf2e2e::Test;

TEST_F(GameFrame, NoInputBootTitleBootOnFixedTicksEveryRun) {
    auto script = [](mf2e2e::Run& run) {
        run.plug(0).ticks(kBootAgainAt + 3);
    };
    mf2e2e::Run run;
    script(run);
    run.capture(kLogoHoldAt, "boot_logo_hold")
        .capture(kLoopAt + kTitleShotAfter, "title_loop")
        .measure("title loop drawn", kLoopAt + 10, kLoopAt + 40)
        .measure("title loop undrawn", kLoopAt + 130, kLoopAt + 1790, false);
    const std::vector<screen_start_t> expected = {{"boot", 0}, {"title", kTitleAt}, {"boot", kBootAgainAt}};

    mf2e2e::Result first = run.go();
    mf2e2e::expect_ran(first);
    EXPECT_EQ(first.starts, expected) << first.log;
    mf2e2e::expect_no_heap_in_ticks(first);

    {
        SCOPED_TRACE("the first logo's hold: the generated logo at the centre over white");
        Frame f = first.frame("boot_logo_hold");
        ASSERT_TRUE(f.ok());
        const rgb_t white = {255, 255, 255};
        for (auto [x, y] : {std::pair{20, 20}, {1899, 20}, {20, 1059}, {1899, 1059}})
            EXPECT_EQ(distance(f.at(x, y), white), 0) << x << "," << y;
        EXPECT_GT(distance(f.at(960, 540), white), 60) << "the logo at the centre";
    }
    {
        SCOPED_TRACE("the title loop: disc, prompt and game logo over the background");
        Frame f = first.frame("title_loop");
        ASSERT_TRUE(f.ok());
        const rgb_t background = f.at(40, 1040);
        EXPECT_GT(distance(f.at(960, 620), background), 60) << "the disc at rest";
        EXPECT_GT(distance(f.at(960, 860), background), 60) << "the game logo";
        // The disc's rim is about 180 px from its centre: inside it the disc, beyond it the
        // background of the same row (the background changes from row to row only).
        for (int dx : {-150, 150}) EXPECT_GT(distance(f.at(960 + dx, 620), f.at(40, 620)), 60) << "disc at " << dx;
        for (int dx : {-260, 260}) EXPECT_LT(distance(f.at(960 + dx, 620), f.at(40, 620)), 24) << "no disc at " << dx;
        // The prompt's colour as the sRGB target stores it; the box allows for its width and
        // anti-aliased edges, and its pixels are centred on the prompt's place.
        const rgb_t prompt = {190, 37, 144};
        double centre[2];
        EXPECT_GT(f.count_near(560, 290, 1360, 390, prompt, 30, centre), 50) << "the start prompt";
        EXPECT_NEAR(centre[0], 960, 24);
        EXPECT_NEAR(centre[1], 340, 16);
        EXPECT_EQ(f.count_near(0, 0, 1919, 200, prompt, 30), 0) << "no prompt colour far from the prompt";
    }

    // The same ticks again in a second run: nothing depends on the wall clock or the machine.
    mf2e2e::Run again;
    script(again);
    mf2e2e::Result second = again.go();
    mf2e2e::expect_ran(second);
    EXPECT_EQ(second.starts, first.starts) << second.log;
}

// What the boot screen does not draw (the UI font's page, the outline font, the button icons)
// loads once the first frame is shown, outside the ticks, and is there from the second tick on.
TEST_F(GameFrame, WhatTheBootScreenDoesNotDrawLoadsAfterTheFirstFrame) {
    mf2e2e::Run run;
    run.plug(0).ticks(3).probe(0, "loaded", [] {
        return std::to_string(game->ui_font.page_texture != 0) + std::to_string(font_outline_ready()) +
               std::to_string(spr_set_page_texture(UI_SET_PAD_ICONS, 0) != 0) +
               std::to_string(spr_set_page_texture(UI_SET_KEY_ICONS, 0) != 0);
    });
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    mf2e2e::expect_no_heap_in_ticks(r);
    EXPECT_EQ(r.probes["loaded"], "1111");
    const size_t shown = r.log.find("first frame presented"), late = r.log.find("game_init_late");
    ASSERT_NE(shown, std::string::npos) << r.log;
    ASSERT_NE(late, std::string::npos) << r.log;
    EXPECT_LT(shown, late) << r.log;
    EXPECT_EQ(r.log.find("game_init_late", late + 1), std::string::npos) << "once:\n" << r.log;
}

TEST_F(GameFrame, ConfirmSkipsTheIntroAndASecondLeadsToTheMenu) {
    mf2e2e::Run run;
    run.plug(0)
        .press(0, kFirstConfirmAt, SYS_PAD_A)
        .press(0, kSecondConfirmAt, SYS_PAD_A)
        .probe(kFirstConfirmAt, "phase",
               [] { return std::to_string(static_cast<const title_data_t*>(game->screen->data)->phase); })
        .capture(kMenuAt + 25, "main_menu")  // after its 17-tick fade-in
        .ticks(kMenuAt + 30);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_EQ(r.probes["phase"], std::to_string(TITLE_PHASE_LOOP)) << "the first confirm skips the intro";
    const std::vector<screen_start_t> expected = {{"boot", 0}, {"title", kTitleAt}, {"menu", kMenuAt}};
    EXPECT_EQ(r.starts, expected) << r.log;
    mf2e2e::expect_no_heap_in_ticks(r);
    {
        SCOPED_TRACE("the main menu: the first item's description picture right of the buttons");
        Frame f = r.frame("main_menu");
        ASSERT_TRUE(f.ok());
        // The generated picture is one colour with a dark outline, centred on its place.
        const rgb_t picture = f.at(1260, 520);
        double centre[2];
        EXPECT_GT(f.count_near(1060, 400, 1460, 640, picture, 30, centre), 20000);
        EXPECT_NEAR(centre[0], 1260, 12);
        EXPECT_NEAR(centre[1], 520, 12);
    }
}

// A start screen set after start-up, input by screen, pads plugged and unplugged mid-run, keys,
// frames of three ticks, and the screen arena's use: the harness's own script steps through the
// real frame.
TEST_F(GameFrame, HarnessStartScreenPluggingAndKeys) {
    mf2e2e::Run run;
    run.plug(0)
        .start_at(&title_screen, [] { game->title_variety = 0; }, 10)
        .probe(10, "screen", [] { return std::to_string(game->screen->init == title_screen.init); })
        .on_screen(&title_screen, 5, 0, SYS_PAD_X, 2)
        .on_screen(&boot_screen, 5, 0, SYS_PAD_Y, 2, 0, 1)  // boot's second run: none here
        .probe(15, "by screen", [] { return std::to_string(sys_input()->pads[0].buttons); })
        .probe(17, "by screen after", [] { return std::to_string(sys_input()->pads[0].buttons); })
        .plug(1, 20)
        .probe(20, "devices", [] { return std::to_string(game->device[0]) + " " + std::to_string(game->device[1]); })
        .unplug(0, 30)
        .probe(30, "devices after", [] { return std::to_string(game->device[0]) + " " + std::to_string(game->device[1]); })
        .key_down(40, GLFW_KEY_A)
        .probe(40, "key", [] { return std::to_string(sys_input()->keys[sys_key_index(GLFW_KEY_A) / 8]); })
        .key_up(41, GLFW_KEY_A)
        .probe(41, "key after", [] { return std::to_string(sys_input()->keys[sys_key_index(GLFW_KEY_A) / 8]); })
        .hold(1, 50, SYS_PAD_B)
        .stick(1, 50, 0, -1.0f)
        .probe(50, "pad 1", [] {
            const sys_pad_t& p = sys_input()->pads[1];
            return std::to_string(p.buttons) + " " + std::to_string(p.axes[0]);
        })
        .fast(60, 90)
        .probe(73, "fast", [] { return std::to_string(game_tick_count()); })
        .ticks(100);
    mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const std::vector<screen_start_t> expected = {{"boot", 0}, {"title", 10}};
    EXPECT_EQ(r.starts, expected) << "boot until tick 10, then the screen set after start-up";
    EXPECT_EQ(r.probes["screen"], "1");
    EXPECT_EQ(r.probes["by screen"], std::to_string(SYS_PAD_X)) << "5 ticks into the title's run";
    EXPECT_EQ(r.probes["by screen after"], "0");
    const std::string pads = std::to_string(GAME_DEVICE_PAD0) + " " + std::to_string(GAME_DEVICE_PAD1);
    EXPECT_EQ(r.probes["devices"], pads) << "pad 1 plugged: player 2's device";
    EXPECT_EQ(r.probes["devices after"], std::to_string(GAME_DEVICE_KEYBOARD) + " " + std::to_string(GAME_DEVICE_PAD1))
        << "pad 0 unplugged: player 1 falls back to the keyboard";
    const int bit = 1 << (sys_key_index(GLFW_KEY_A) % 8);
    EXPECT_EQ(r.probes["key"], std::to_string(bit));
    EXPECT_EQ(r.probes["key after"], "0");
    EXPECT_EQ(r.probes["pad 1"], std::to_string(SYS_PAD_B) + " " + std::to_string(-1.0f));
    EXPECT_EQ(r.probes["fast"], "75") << "frames of three ticks from tick 60: the one that ran tick 73 ran 72 to 74";
    EXPECT_GT(r.arena_peak(r.started("title")), 0u) << "the title's data in the screen arena";
    EXPECT_LT(r.arena_peak(r.started("title")), r.arena_size);
    mf2e2e::expect_no_heap_in_ticks(r);
}

TEST_F(GameFrame, TwoRunsOnTheRealClockPlaySideBySide) {
    // Probes of the monotonic clock, which both children share with the parent.
    auto now_ms = [] {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    };
    mf2e2e::Run a, b;
    for (mf2e2e::Run* run : {&a, &b}) run->real_clock().probe(10, "from", now_ms).probe(130, "to", now_ms).ticks(140);
    a.start();
    b.start();
    const mf2e2e::Result ra = a.wait(), rb = b.wait();
    for (const mf2e2e::Result* r : {&ra, &rb}) {
        EXPECT_FALSE(r->process.timed_out);
        EXPECT_EQ(r->process.exit_code, 0) << r->process.err;
    }
    const long long a0 = std::stoll(ra.probes.at("from")), a1 = std::stoll(ra.probes.at("to"));
    const long long b0 = std::stoll(rb.probes.at("from")), b1 = std::stoll(rb.probes.at("to"));
    // 120 ticks at 60 a second take two seconds of the platform's clock, not a virtual moment.
    EXPECT_GE(a1 - a0, 1800);
    EXPECT_GE(b1 - b0, 1800);
    EXPECT_LT(std::max(a0, b0), std::min(a1, b1)) << "the two runs overlap";
}

TEST_F(GameFrame, WindowModeKeyFullscreenRoundTripAndIdleCursor) {
    mf2e2e::Run run;
    auto r = run.go_with(run_window_checks);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(GameFrame, PollReadsThePadReaderOnlyWhileFocused) {
    mf2e2e::Run run;
    auto r = run.go_with(run_focus_gate);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(GameFrame, APressBetweenTwoPollsCountsInTheNextOne) {
    mf2e2e::Run run;
    auto r = run.go_with(run_poll_presses);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
