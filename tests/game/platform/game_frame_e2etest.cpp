// The real game frame end to end under Xvfb: platform poll, ticks, render and present, driven by a
// virtual clock (exactly one 60 Hz tick per frame) and scripted gamepad input through the poll's pad
// reader, in a forked child with its own user folder. The child prints what it saw; the parent
// checks the log's screen starts, the pixels of captured frames, and the heap calls of every tick.
#include <gtest/gtest.h>
#include <execinfo.h>
#include <time.h>
#include <unistd.h>

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "game/user_folder_fixture.h"
#include "platform/sys.h"
#include "support/heap_calls.h"
#include "support/test_support.h"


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
constexpr uint32_t kPressTicks = 4;                           // each press is held this long

// Captured frames: the first logo's hold, and the title loop after its logo has appeared.
constexpr uint32_t kLogoHoldAt = 100;
constexpr uint32_t kTitleShotAfter = 120;  // ticks into the loop

constexpr uint32_t kMaxTicks = 4096;

// ---- The child: the real frame with a virtual clock and a scripted pad ----

struct script_t {
    uint32_t press_at[2];  // ticks where pad 0's A goes down (0: none)
    int presses;
    uint32_t frames;       // frames to run (one tick each)
    uint32_t loop_from, loop_to;  // ticks of the title loop measured for CPU time
    const char* logo_shot;        // file name of the logo-hold capture, null for none
    const char* title_shot;       // file name of the title-loop capture, null for none
    uint32_t title_shot_at;
};

struct child_run_t {
    std::string home, work, frames_dir;
    script_t script;
};

const child_run_t* run_now = nullptr;
uint32_t virtual_ms = 1000;  // 0 would mean "not read yet" to the pacing
uint32_t tick_allocs[kMaxTicks];

uint32_t virtual_time_ms() { return virtual_ms; }
void virtual_yield() { ++virtual_ms; }  // the pacing spins 16 or 17 times: one tick per frame

// Gamepad 0 is connected from the start (so the first player uses it); A is held for a few ticks
// from each scripted press. The tick about to run is the game's tick count: one tick per frame.
bool scripted_pad(int pad, sys_pad_t* out) {
    if (pad != 0) return false;
    std::memset(out, 0, sizeof *out);
    const uint32_t tick = game_tick_count();
    for (int i = 0; i < run_now->script.presses; ++i) {
        uint32_t at = run_now->script.press_at[i];
        if (tick >= at && tick < at + kPressTicks) out->buttons |= SYS_PAD_A;
    }
    return true;
}

// The poll reads input only while the window is focused. On the shared test display there is no
// window manager: the window never gets a focus-in event (it runs focused because the platform
// starts so), and any other test's window that is shown takes the focus away, which would freeze
// the scripted pad. The child's window therefore keeps its focus; the losses are counted.
int focus_losses = 0;
void keep_focus(GLFWwindow*, int focused) {
    if (!focused) ++focus_losses;
    sys_on_focus(nullptr, 1);
}

// Heap calls of the game thread while a tick runs, per tick; ticks where no screen starts keep
// the backtraces of the first few.
uint32_t trace_ticks[mf2test::HEAP_TRACES];
void counted_tick(game_memory_t* memory, input_frame_t* frame) {
    const uint32_t tick = game_tick_count();
    const bool trace = game && !(game->screen == nullptr && game->next_screen != nullptr);
    const long before = mf2test::heap_calls_ours();
    const int traces_before = mf2test::heap_trace_count();
    mf2test::heap_calls_count(true, trace);
    game_module.game_tick(memory, frame);
    mf2test::heap_calls_count(false);
    if (tick < kMaxTicks) tick_allocs[tick] = static_cast<uint32_t>(mf2test::heap_calls_ours() - before);
    for (int i = traces_before; i < mf2test::heap_trace_count(); ++i) trace_ticks[i] = tick;
}
const game_module_t counted_module = {game_init, input_map_devices, counted_tick};

double seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Reads the 1920 x 1080 target (canvas y up, so canvas (x, y) is row y) and writes it as a PNG,
// top row first.
void capture(const std::string& path) {
    std::vector<uint8_t> px(size_t(GFX_TARGET_WIDTH) * GFX_TARGET_HEIGHT * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gfx_backend()->framebuffers[1].name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GFX_TARGET_WIDTH, GFX_TARGET_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    stbi_flip_vertically_on_write(1);
    if (stbi_write_png(path.c_str(), GFX_TARGET_WIDTH, GFX_TARGET_HEIGHT, 4, px.data(), GFX_TARGET_WIDTH * 4))
        std::printf("frame %s\n", path.c_str());
}

int run_child(void* arg) {
    const child_run_t* run = static_cast<const child_run_t*>(arg);
    run_now = run;
    const script_t& s = run->script;
    setenv("XDG_DATA_HOME", run->home.c_str(), 1);
    mf2test::forget_user_dir();
    if (chdir(run->work.c_str()) != 0) return 10;
    sys_clock()->time_ms = virtual_time_ms;
    sys_clock()->yield = virtual_yield;
    sys_pad_reader()->read = scripted_pad;
    sys_loop_set_module(&counted_module);

    sys_main_loop_start();
    glfwSetWindowFocusCallback(sys_platform.window, keep_focus);
    // A loss already during the start-up: take the focus back, and when the start-up's poll missed
    // the pad, hand it over the way a newly connected gamepad is.
    if (!sys_platform.focused) {
        ++focus_losses;
        sys_on_focus(nullptr, 1);
    }
    if (game->device[0] != GAME_DEVICE_PAD0) {
        std::printf("pad 0 connected after the start-up\n");
        sys_on_joystick(GLFW_JOYSTICK_1, GLFW_CONNECTED);
    }
    if (game->device[0] != GAME_DEVICE_PAD0) return 11;
    double loop_thread = 0, loop_process = 0, loop_wall = 0;
    uint32_t loop_frames = 0, more_than_one_tick = 0;
    int phase_after_first = -1;
    for (uint32_t f = 0; f < s.frames; ++f) {
        const uint32_t tick = game_tick_count();
        const bool measured = tick >= s.loop_from && tick < s.loop_to;
        double t0 = seconds(CLOCK_THREAD_CPUTIME_ID), p0 = seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
        sys_main_loop_frame();
        if (measured) {
            loop_thread += seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
            loop_process += seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
            loop_wall += seconds(CLOCK_MONOTONIC) - w0;
            ++loop_frames;
        }
        if (game_tick_count() != tick + 1) ++more_than_one_tick;
        if (s.presses > 0 && tick == s.press_at[0] && game->screen && game->screen->data)
            phase_after_first = static_cast<const title_data_t*>(game->screen->data)->phase;
        if (s.logo_shot && tick == kLogoHoldAt) capture(run->frames_dir + "/" + s.logo_shot);
        if (s.title_shot && tick == s.title_shot_at) capture(run->frames_dir + "/" + s.title_shot);
    }
    std::printf("frames with other than one tick: %u\n", more_than_one_tick);
    std::printf("phase after first confirm: %d\n", phase_after_first);
    std::printf("focus losses: %d\n", focus_losses);
    std::printf("GL driver heap calls in ticks: %ld\n", mf2test::heap_calls_driver());
    if (loop_frames > 0)
        std::printf("title loop per frame: %.3f ms thread CPU, %.3f ms process CPU, %.3f ms wall over %u frames\n",
                    loop_thread * 1e3 / loop_frames, loop_process * 1e3 / loop_frames, loop_wall * 1e3 / loop_frames,
                    loop_frames);
    const uint32_t ticks = game_tick_count() < kMaxTicks ? game_tick_count() : kMaxTicks;
    for (uint32_t t = 0; t < ticks; ++t)
        if (tick_allocs[t] > 0) std::printf("allocating tick %u: %u\n", t, tick_allocs[t]);
    for (int i = 0; i < mf2test::heap_trace_count(); ++i) {
        std::printf("backtrace of tick %u (addr2line -fCpe <program> <offset> names the frames):\n", trace_ticks[i]);
        std::fflush(stdout);
        backtrace_symbols_fd(mf2test::heap_trace(i).frames, mf2test::heap_trace(i).depth, 1);
    }
    std::fflush(stdout);
    glfwSetWindowShouldClose(sys_platform.window, GLFW_TRUE);
    sys_quit();  // ends the child with 0
}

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

int run_focus_gate(void* arg) {
    const child_run_t* run = static_cast<const child_run_t*>(arg);
    setenv("XDG_DATA_HOME", run->home.c_str(), 1);
    mf2test::forget_user_dir();
    if (chdir(run->work.c_str()) != 0) return 10;
    sys_clock()->time_ms = virtual_time_ms;
    sys_clock()->yield = virtual_yield;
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

// Alt+Enter toggles the window mode and is not recorded as a key; with Shift held it is just a
// key. The fullscreen round trip gives the window back its rectangle. The cursor hides after three
// idle seconds of the window library's clock and shows again when the mouse moves.
int run_window_checks(void* arg) {
    const child_run_t* run = static_cast<const child_run_t*>(arg);
    setenv("XDG_DATA_HOME", run->home.c_str(), 1);
    mf2test::forget_user_dir();
    if (chdir(run->work.c_str()) != 0) return 10;
    save_settings_defaults(save_settings_get());
    save_settings_get()->windowed = 1;  // start windowed
    if (!save_settings_write()) return 11;
    sys_clock()->time_ms = virtual_time_ms;
    sys_clock()->yield = virtual_yield;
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

// ---- The parent: runs children and checks what they left ----

struct rgb_t {
    int r, g, b;
};

int distance(rgb_t a, rgb_t b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// A PNG the child wrote, read back; pixels addressed in canvas coordinates (y up).
class Frame {
public:
    explicit Frame(const std::string& path) {
        int n = 0;
        const std::string bytes = mf2test::read_file(path);
        stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w_, &h_, &n, 3);
        if (p) px_.assign(p, p + size_t(w_) * h_ * 3);
        stbi_image_free(p);
    }
    bool ok() const { return w_ == GFX_TARGET_WIDTH && h_ == GFX_TARGET_HEIGHT && !px_.empty(); }
    rgb_t at(int x, int y) const {
        const uint8_t* p = &px_[(size_t(h_ - 1 - y) * w_ + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // Pixels of the box within `tolerance` (sum of channel differences) of the colour.
    // Their count and their mean position in `centre`.
    int count_near(int x0, int y0, int x1, int y1, rgb_t colour, int tolerance, double centre[2] = nullptr) const {
        int n = 0;
        double sx = 0, sy = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (distance(at(x, y), colour) <= tolerance) {
                    ++n;
                    sx += x;
                    sy += y;
                }
        if (centre) {
            centre[0] = n ? sx / n : -1;
            centre[1] = n ? sy / n : -1;
        }
        return n;
    }

private:
    int w_ = 0, h_ = 0;
    std::vector<uint8_t> px_;
};

struct screen_start_t {
    std::string name;
    uint32_t tick;
    bool operator==(const screen_start_t& o) const { return name == o.name && tick == o.tick; }
};

std::ostream& operator<<(std::ostream& os, const screen_start_t& s) { return os << s.name << "@" << s.tick; }

struct child_result_t {
    mf2test::ChildResult process;
    std::string log;
    std::vector<screen_start_t> starts;
    std::map<uint32_t, uint32_t> allocating_ticks;  // tick -> our heap calls in it
};

// The folder for captured frames, under the build folder; never committed.
std::string frames_dir() {
    std::string dir = mf2test::binary_dir() + "/e2e-frames";
    std::filesystem::create_directories(dir);
    return dir;
}

child_result_t run_game(const script_t& script) {
    mf2test::TempDir home, work;
    const char* content = std::getenv("MF2_CONTENT_DIR");
    std::filesystem::create_directory_symlink(content ? content : "", work.file("data"));
    child_run_t run = {home.path(), work.path(), frames_dir(), script};
    child_result_t r;
    r.process = mf2test::run_forked(run_child, &run, 600000);
    r.log = mf2test::read_file(home.path() + "/Marrowfield 2/mfd.log");
    std::istringstream log_lines(r.log);
    for (std::string line; std::getline(log_lines, line);) {
        char name[32];
        unsigned tick = 0;
        size_t at = line.find("screen ");
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "screen %31s starts at tick %u", name, &tick) == 2)
            r.starts.push_back({name, tick});
    }
    // The child's heap report; what it measured and where its frames went go to the test's output.
    std::istringstream out_lines(r.process.out);
    for (std::string line; std::getline(out_lines, line);) {
        unsigned tick = 0, calls = 0;
        if (std::sscanf(line.c_str(), "allocating tick %u: %u", &tick, &calls) == 2) r.allocating_ticks[tick] = calls;
        for (const char* shown : {"title loop per frame", "frame ", "focus losses", "pad 0 connected", "allocating tick", "GL driver"})
            if (line.rfind(shown, 0) == 0) std::printf("%s\n", line.c_str());
    }
    return r;
}

void expect_ran(const child_result_t& r) {
    EXPECT_FALSE(r.process.timed_out);
    EXPECT_EQ(r.process.exit_code, 0) << r.process.err;
    const size_t presented = r.log.find("first frame presented\n");
    EXPECT_NE(presented, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("first frame presented", presented + 1), std::string::npos) << "logged once";
    EXPECT_NE(r.process.out.find("frames with other than one tick: 0\n"), std::string::npos) << r.process.out;
}

// Every tick but those where a screen starts (its instance is a heap copy and its init loads
// files) runs without a heap call of ours.
void expect_no_heap_in_ticks(const child_result_t& r) {
    if (!mf2test::heap_calls_counted) {
        std::printf("heap calls are not counted under a sanitizer's allocator\n");
        return;
    }
    std::set<uint32_t> starts;
    for (const auto& s : r.starts) starts.insert(s.tick);
    // The counting works: a screen start makes the instance's heap copy.
    ASSERT_FALSE(r.starts.empty());
    EXPECT_GT(r.allocating_ticks.count(r.starts[0].tick), 0u) << "no heap call counted when the first screen started";
    for (const auto& [tick, calls] : r.allocating_ticks)
        EXPECT_TRUE(starts.count(tick)) << calls << " heap calls in tick " << tick << "\n" << r.process.out;
}

class GameFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
        ASSERT_NE(std::getenv("MF2_CONTENT_DIR"), nullptr) << "the game reads the generated content";
    }
};

TEST_F(GameFrame, NoInputBootTitleBootOnFixedTicksEveryRun) {
    script_t script = {};
    script.frames = kBootAgainAt + 3;
    script.loop_from = kLoopAt + 10;
    script.loop_to = kLoopAt + 1790;
    script.logo_shot = "boot_logo_hold.png";
    script.title_shot = "title_loop.png";
    script.title_shot_at = kLoopAt + kTitleShotAfter;
    const std::vector<screen_start_t> expected = {{"boot", 0}, {"title", kTitleAt}, {"boot", kBootAgainAt}};

    child_result_t first = run_game(script);
    expect_ran(first);
    EXPECT_EQ(first.starts, expected) << first.log;
    expect_no_heap_in_ticks(first);

    {
        SCOPED_TRACE("the first logo's hold: the generated logo at the centre over white");
        Frame f(frames_dir() + "/boot_logo_hold.png");
        ASSERT_TRUE(f.ok());
        const rgb_t white = {255, 255, 255};
        for (auto [x, y] : {std::pair{20, 20}, {1899, 20}, {20, 1059}, {1899, 1059}})
            EXPECT_EQ(distance(f.at(x, y), white), 0) << x << "," << y;
        EXPECT_GT(distance(f.at(960, 540), white), 60) << "the logo at the centre";
    }
    {
        SCOPED_TRACE("the title loop: disc, prompt and game logo over the background");
        Frame f(frames_dir() + "/title_loop.png");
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
    script.logo_shot = script.title_shot = nullptr;
    child_result_t second = run_game(script);
    expect_ran(second);
    EXPECT_EQ(second.starts, first.starts) << second.log;
}

TEST_F(GameFrame, ConfirmSkipsTheIntroAndASecondLeadsToTheMenu) {
    script_t script = {};
    script.press_at[0] = kFirstConfirmAt;
    script.press_at[1] = kSecondConfirmAt;
    script.presses = 2;
    script.frames = kMenuAt + 30;
    script.title_shot = "main_menu.png";
    script.title_shot_at = kMenuAt + 25;  // after its 17-tick fade-in
    child_result_t r = run_game(script);
    expect_ran(r);
    EXPECT_NE(r.process.out.find("phase after first confirm: 10\n"), std::string::npos) << r.process.out;
    const std::vector<screen_start_t> expected = {{"boot", 0}, {"title", kTitleAt}, {"menu", kMenuAt}};
    EXPECT_EQ(r.starts, expected) << r.log;
    expect_no_heap_in_ticks(r);
    {
        SCOPED_TRACE("the main menu: the first item's description picture right of the buttons");
        Frame f(frames_dir() + "/main_menu.png");
        ASSERT_TRUE(f.ok());
        // The generated picture is one colour with a dark outline, centred on its place.
        const rgb_t picture = f.at(1260, 520);
        double centre[2];
        EXPECT_GT(f.count_near(1060, 400, 1460, 640, picture, 30, centre), 20000);
        EXPECT_NEAR(centre[0], 1260, 12);
        EXPECT_NEAR(centre[1], 520, 12);
    }
}

TEST_F(GameFrame, WindowModeKeyFullscreenRoundTripAndIdleCursor) {
    mf2test::TempDir home, work;
    std::filesystem::create_directory_symlink(std::getenv("MF2_CONTENT_DIR"), work.file("data"));
    child_run_t run = {home.path(), work.path(), frames_dir(), {}};
    auto r = mf2test::run_forked(run_window_checks, &run, 60000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(GameFrame, PollReadsThePadReaderOnlyWhileFocused) {
    mf2test::TempDir home, work;
    std::filesystem::create_directory_symlink(std::getenv("MF2_CONTENT_DIR"), work.file("data"));
    child_run_t run = {home.path(), work.path(), frames_dir(), {}};
    auto r = mf2test::run_forked(run_focus_gate, &run, 60000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
