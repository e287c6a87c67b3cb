/*
 * Runs the game from a script and reports what it did. A Run collects inputs, captures, probes and
 * measures by tick; start() forks a child that plays them through the main loop, by default on a
 * virtual clock, and wait() turns the child's output and the game's log into a Result for the
 * expect_ helpers. After the fork the two processes share no memory, so results come back only as
 * printed lines, the log and PNG files. The printf formats in Child::main and the sscanf patterns
 * in Run::wait must therefore change together, and a script must be complete before start().
 */
#include "game/e2e/harness.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <stb_image.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "game/user_folder_fixture.h"
#include "support/heap_calls.h"

namespace mf2e2e {

std::ostream& operator<<(std::ostream& os, rgb_t c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }
// Sum of the channel differences: (10,20,30) and (12,20,25) are 7 apart. The (-1,-1,-1) that
// Frame::at gives for a bad position is only 3 from black, so check ok() before comparing dark
// colours.
int distance(rgb_t a, rgb_t b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }
std::ostream& operator<<(std::ostream& os, const screen_start_t& s) { return os << s.name << "@" << s.tick; }

// A missing or undecodable file leaves px_ empty, which ok() reports. Three channels are requested
// whatever the file stores, so alpha is dropped and at() can step by three bytes.
Frame::Frame(const std::string& path) {
    int n = 0;
    const std::string bytes = mf2test::read_file(path);
    stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w_, &h_, &n, 3);
    if (p) px_.assign(p, p + size_t(w_) * h_ * 3);
    stbi_image_free(p);
}

// A readable PNG of any other size is refused as well, since tests address pixels in canvas
// coordinates.
bool Frame::ok() const { return w_ == GFX_TARGET_WIDTH && h_ == GFX_TARGET_HEIGHT && !px_.empty(); }

rgb_t Frame::at(int x, int y) const {
    if (!ok() || x < 0 || y < 0 || x >= w_ || y >= h_) return {-1, -1, -1};
    // Canvas y counts upwards but the PNG's top row comes first, so y = 0 reads stored row 1079 of
    // 1080.
    const uint8_t* p = &px_[(size_t(h_ - 1 - y) * w_ + x) * 3];
    return {p[0], p[1], p[2]};
}

// Both corners are inclusive and are clamped to the picture. The centre is the mean position of
// the matching pixels, or -1, -1 when none match; pass null when it is not needed.
int Frame::count_near(int x0, int y0, int x1, int y1, rgb_t colour, int tolerance, double centre[2]) const {
    int n = 0;
    double sx = 0, sy = 0;
    for (int y = std::max(y0, 0); y <= std::min(y1, h_ - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, w_ - 1); ++x)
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

Frame Result::frame(const std::string& name) const { return Frame(frames_dir + "/" + name + ".png"); }

// nth counts from 0, and it goes down only when the name matches because && stops earlier. With
// starts a, b, a, asking for ("a", 1) gives the third entry's tick; UINT32_MAX means there was no
// such start.
uint32_t Result::started(const std::string& name, int nth) const {
    for (const screen_start_t& s : starts)
        if (s.name == name && nth-- == 0) return s.tick;
    return UINT32_MAX;
}

std::vector<std::string> Result::start_names() const {
    std::vector<std::string> names;
    for (const screen_start_t& s : starts) names.push_back(s.name);
    return names;
}

// Looks from from_tick up to the next screen start, relying on starts being in tick order.
// arena_used has entries only where the figure changed, so a span without a change gives 0.
uint64_t Result::arena_peak(uint32_t from_tick) const {
    uint32_t to = UINT32_MAX;
    for (const screen_start_t& s : starts)
        if (s.tick > from_tick) {
            to = s.tick;
            break;
        }
    uint64_t peak = 0;
    for (const auto& [tick, used] : arena_used)
        if (tick >= from_tick && tick < to) peak = std::max(peak, used);
    return peak;
}

// One folder a test: tests that run at once write frames of the same name ("online_hub").
std::string frames_dir() {
    // The child calls this as well and gets the same folder, because it was forked while the same
    // test was current. Call wait() from the test that called start().
    std::string dir = mf2test::binary_dir() + "/e2e-frames";
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        // Names of parameterised tests contain slashes, which would otherwise create nested
        // folders.
        std::replace(name.begin(), name.end(), '/', '_');
        dir += "/" + name;
    }
    std::filesystem::create_directories(dir);
    return dir;
}

// ---- The script ----

Run::Run() {
    // data/ links each file of the built content; its endpoints list is the run's own, naming a
    // port where no backend listens until the test names one (endpoint).
    const char* content = std::getenv("MF2_CONTENT_DIR");
    const std::filesystem::path data = work_.file("data");
    std::filesystem::create_directories(data);
    // With the error code, an unset or unreadable content folder gives an empty loop instead of an
    // exception. The content path should be absolute, since a relative link target is resolved
    // from the link's own folder.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(content ? content : "", missing))
        if (entry.path().filename() != "endpoints.list")
            std::filesystem::create_symlink(entry.path(), data / entry.path().filename());
    endpoint("http://127.0.0.1:9");
    std::filesystem::create_directories(home() + "/Marrowfield 2");
}

Run& Run::endpoint(const std::string& url) {
    // Opening with "wb" empties the file, so the last endpoint named before the run starts is the
    // one in force.
    FILE* f = std::fopen(work_.file("data/endpoints.list").c_str(), "wb");
    if (f) {
        std::fprintf(f, "%s\n", url.c_str());
        std::fclose(f);
    }
    return *this;
}

Run& Run::netns(const std::string& name) {
    netns_ = name;
    return *this;
}

Run& Run::hold(int pad, uint32_t at, uint32_t buttons) {
    // Fields are tick, pad, bits to set, bits to clear, stick axis and value. Axis -1 marks a
    // change of buttons alone.
    pad_changes_.push_back({at, pad, buttons, 0, -1, 0});
    return *this;
}
Run& Run::release(int pad, uint32_t at, uint32_t buttons) {
    pad_changes_.push_back({at, pad, 0, buttons, -1, 0});
    return *this;
}
// Held from at up to but not including at + ticks: a press at 100 for 3 ticks is down in ticks
// 100, 101 and 102.
Run& Run::press(int pad, uint32_t at, uint32_t buttons, uint32_t ticks) {
    return hold(pad, at, buttons).release(pad, at + ticks, buttons);
}
Run& Run::stick(int pad, uint32_t at, int axis, float value) {
    // The value stays until another stick call for the same axis; nothing returns it to the
    // centre.
    pad_changes_.push_back({at, pad, 0, 0, axis, value});
    return *this;
}
Run& Run::pad_fn(std::function<uint32_t(int, uint32_t)> fn) {
    pad_fn_ = std::move(fn);
    return *this;
}
Run& Run::on_screen(const screen_desc_t* screen, uint32_t after, int pad, uint32_t buttons, uint32_t ticks,
                   uint32_t every, int nth) {
    screen_presses_.push_back({screen, after, pad, buttons, ticks, every, nth});
    return *this;
}
// Calls the platform's key handler directly, so no real key event or window focus is involved. The
// window is looked up when the lambda runs, since it exists only in the child.
Run& Run::key_down(uint32_t at, int glfw_key, int mods) {
    return before(at, [glfw_key, mods] { sys_on_key(sys_platform.window, glfw_key, 0, GLFW_PRESS, mods); });
}
Run& Run::key_up(uint32_t at, int glfw_key, int mods) {
    return before(at, [glfw_key, mods] { sys_on_key(sys_platform.window, glfw_key, 0, GLFW_RELEASE, mods); });
}
Run& Run::key(uint32_t at, int glfw_key, int mods, uint32_t ticks) {
    return key_down(at, glfw_key, mods).key_up(at + ticks, glfw_key, mods);
}
Run& Run::plug(int pad, uint32_t at) {
    // A pad present from tick 0 is marked before the fork, so the start-up already finds it. A
    // later one changes the bit first and then announces the device, so a read from then on sees
    // the new state.
    if (at == 0) {
        plugged_ |= 1u << pad;
        return *this;
    }
    return before(at, [this, pad] {
        plugged_ |= 1u << pad;  // in the child's copy of the run
        sys_on_joystick(GLFW_JOYSTICK_1 + pad, GLFW_CONNECTED);
    });
}
Run& Run::unplug(int pad, uint32_t at) {
    return before(at, [this, pad] {
        plugged_ &= ~(1u << pad);
        sys_on_joystick(GLFW_JOYSTICK_1 + pad, GLFW_DISCONNECTED);
    });
}
// prepare runs before the switch, so modes and side settings are in place when the screen starts.
// It may be empty.
Run& Run::start_at(const screen_desc_t* screen, std::function<void()> prepare, uint32_t at) {
    return before(at, [screen, prepare] {
        if (prepare) prepare();
        scr_switch_now(screen);
    });
}
// The function runs in the child, after that tick's pad changes and before its frame. What it
// writes to captured variables does not reach the test; use probe() to bring a value back.
Run& Run::before(uint32_t at, std::function<void()> fn) {
    before_.push_back({at, std::move(fn)});
    return *this;
}
Run& Run::capture(uint32_t at, const std::string& name) {
    captures_.push_back({at, name});
    return *this;
}
// Taken at most once. The name needs to be free of spaces and at most 63 characters long, or
// wait() does not read its tick back from the "captured" line.
Run& Run::capture_when(const std::string& name, std::function<bool()> ready) {
    captures_when_.push_back({name, std::move(ready)});
    return *this;
}
// The function runs after the frame that contains the tick. Its result must be a single line and
// the name must not contain ": ", because wait() splits the printed line there.
Run& Run::probe(uint32_t at, const std::string& name, std::function<std::string()> fn) {
    probes_.push_back({at, name, std::move(fn)});
    return *this;
}
// Covers from up to but not including to. Spans with the same name add up to one measure, and the
// name may contain spaces but no colon.
Run& Run::measure(const std::string& name, uint32_t from, uint32_t to, bool drawn) {
    measures_.push_back({name, from, to, drawn});
    return *this;
}
Run& Run::fast(uint32_t from, uint32_t to, uint32_t per_frame) {
    EXPECT_TRUE(per_frame == 2 || per_frame == 3) << per_frame;
    fast_.push_back({"", from, to, false, per_frame});
    return *this;
}
Run& Run::wall_paced(uint32_t from, uint32_t to) {
    wall_paced_.push_back({"", from, to, false, 1});
    return *this;
}
Run& Run::env(const std::string& name, const std::string& value) {
    env_.push_back({name, value});
    return *this;
}
Run& Run::ticks(uint32_t count) {
    ticks_ = count;
    return *this;
}
// done is asked after each frame until it first holds; the run then goes on for extra more ticks.
// The count given to ticks() remains the upper limit.
Run& Run::until(std::function<bool()> done, uint32_t extra) {
    done_ = std::move(done);
    extra_ = extra;
    return *this;
}

// ---- The child ----

namespace {

// The pad reader is a plain function pointer with no argument for context, so the child's run has
// to be reachable through a global.
Run* run_now = nullptr;
uint32_t pad_buttons[SYS_PAD_COUNT];
float pad_axes[SYS_PAD_COUNT][6];
uint32_t virtual_ms = 1000;  // 0 would mean "not read yet" to the pacing
std::vector<uint32_t> tick_allocs;
double frame_ticks_s = 0;  // the game thread's CPU time in the ticks of the frame running
// Entry i is the tick in which heap trace i was recorded; the two are printed together at the end.
uint32_t trace_ticks[mf2test::HEAP_TRACES];
struct started_t {
    const screen_desc_t* screen;
    uint32_t tick;
    int run;  // how many runs of the same screen came before
};
std::vector<started_t> screen_starts;
int focus_losses = 0;

uint32_t virtual_time_ms() { return virtual_ms; }
// The pacing's length of tick k: 16, 17, 17, 16, ... ms (100 s per 6000 ticks).
uint32_t tick_length_ms(uint32_t k) { return uint32_t((uint64_t(k) + 1) * 100000 / 6000 - uint64_t(k) * 100000 / 6000); }
void virtual_yield() { ++virtual_ms; }  // the pacing spins 16 or 17 times: one tick per frame

// The poll reads input only while the window is focused. On the shared test display there is no
// window manager: the window never gets a focus-in event (it runs focused because the platform
// starts so), and any other test's window that is shown takes the focus away, which would freeze
// the scripted pads. The child's window therefore keeps its focus; the losses are counted.
void keep_focus(GLFWwindow*, int focused) {
    if (!focused) ++focus_losses;
    // Reports the window as focused whichever way the event went, so a loss never reaches the
    // platform's state.
    sys_on_focus(nullptr, 1);
}

double seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Sleeps until `*next` on the monotonic clock and sets the tick after it. The first paced frame,
// and one after a frame that overran a whole tick, starts at once and restarts the count.
void wait_for_wall_tick(double* next) {
    const double now = seconds(CLOCK_MONOTONIC);
    if (*next == 0 || now > *next + 1.0 / 60) {
        *next = now + 1.0 / 60;
        return;
    }
    const double at = *next;
    // Splits seconds into whole and nanosecond parts: 12.25 becomes 12 and 250000000.
    timespec ts{static_cast<time_t>(at), static_cast<long>((at - std::floor(at)) * 1e9)};
    // The deadline is absolute, so going back to sleep after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    *next = at + 1.0 / 60;
}

// Reads the 1920 x 1080 target (canvas y up, so canvas (x, y) is row y) and writes it as a PNG,
// top row first.
void write_capture(const std::string& path) {
    std::vector<uint8_t> px(size_t(GFX_TARGET_WIDTH) * GFX_TARGET_HEIGHT * 4);
    // Reads the game's own render target rather than the window, so the size of the window and
    // whatever covers it do not matter.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gfx_backend()->framebuffers[1].name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GFX_TARGET_WIDTH, GFX_TARGET_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // glReadPixels delivers the bottom row first. The flag makes the writer turn the rows round,
    // and Frame::at turns the coordinate back when reading.
    stbi_flip_vertically_on_write(1);
    if (stbi_write_png(path.c_str(), GFX_TARGET_WIDTH, GFX_TARGET_HEIGHT, 4, px.data(), GFX_TARGET_WIDTH * 4))
        std::printf("frame %s\n", path.c_str());
}

// Heap calls of the game thread while a tick runs, per tick; ticks where no screen starts keep
// the backtraces of the first few.
void counted_tick(game_memory_t* memory, input_frame_t* frame) {
    // Read before the tick runs, because the count has moved on by the time the results are
    // stored.
    const uint32_t tick = game_tick_count();
    // A screen starts in this tick when none is current and one is waiting. Such ticks are
    // expected to allocate, so they are counted but leave no backtraces.
    const bool starts = game && game->screen == nullptr && game->next_screen != nullptr;
    const bool trace = game && !starts;
    if (starts) {
        // Counts earlier starts of the same screen: the order A, B, A gives 0, 0, 1. This is the
        // number on_screen's nth is compared with. The push_back comes before counting is switched
        // on, so it is not charged to the game.
        int run = 0;
        for (const started_t& s : screen_starts) run += s.screen == game->next_screen;
        screen_starts.push_back({game->next_screen, tick, run});
    }
    const long before = mf2test::heap_calls_ours();
    const int traces_before = mf2test::heap_trace_count();
    mf2test::heap_calls_count(true, trace);
    const double t0 = seconds(CLOCK_THREAD_CPUTIME_ID);
    game_module.game_tick(memory, frame);
    frame_ticks_s += seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    mf2test::heap_calls_count(false);
    // A fast frame that begins just before the end can run beyond the last scripted tick; such
    // ticks have no entry and are left out.
    if (tick < tick_allocs.size()) tick_allocs[tick] = static_cast<uint32_t>(mf2test::heap_calls_ours() - before);
    for (int i = traces_before; i < mf2test::heap_trace_count(); ++i) trace_ticks[i] = tick;
}
// The game's own start (its screens registered, then game_init) with the counted tick.
void counted_init(game_memory_t* memory, sys_input_t* input) { game_module.game_init(memory, input); }
void counted_init_late(game_memory_t* memory) { game_module.game_init_late(memory); }
// Handed to the main loop in place of the game's own module. The init functions pass straight
// through; only the tick is wrapped.
const game_module_t counted_module = {counted_init, input_map_devices, counted_tick, counted_init_late};

}  // namespace

// What runs on the far side of the fork. main plays a script and with runs a test's own function;
// both begin with setup.
struct Child {
    static bool pad(int pad, sys_pad_t* out);
    static void setup(Run& run);
    static int main(void* arg);
    static int with(void* arg);
};

// The scripted state of a plugged pad; the tick about to run is the game's tick count.
bool Child::pad(int pad, sys_pad_t* out) {
    // False tells the platform that there is no pad in this slot, which is how unplugging takes
    // effect.
    if (pad < 0 || pad >= SYS_PAD_COUNT || !(run_now->plugged_ & (1u << pad))) return false;
    std::memset(out, 0, sizeof *out);
    out->buttons = pad_buttons[pad];
    const uint32_t tick = game_tick_count();
    if (run_now->pad_fn_) out->buttons |= run_now->pad_fn_(pad, tick);
    if (!screen_starts.empty()) {
        const started_t& now = screen_starts.back();  // the screen that runs (or the last that ran)
        for (const Run::screen_press_t& p : run_now->screen_presses_) {
            if (p.pad != pad || p.screen != now.screen || (p.nth >= 0 && p.nth != now.run) || tick < now.tick + p.after)
                continue;
            // Cannot wrap below zero, because presses whose first tick is still ahead were skipped
            // above.
            const uint32_t t = tick - now.tick - p.after;
            // For a screen that started at tick 100, with after 30, ticks 2 and every 10, the
            // buttons are down in ticks 130, 131, 140, 141 and so on. With every 0 they are down
            // in 130 and 131 only.
            if (p.every > 0 ? t % p.every < p.ticks : t < p.ticks) out->buttons |= p.buttons;
        }
    }
    std::memcpy(out->axes, pad_axes[pad], sizeof out->axes);
    return true;
}

void Child::setup(Run& run) {
    if (!run.netns_.empty()) {
        const std::string path = "/run/netns/" + run.netns_;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves only the calling thread, and threads created later inherit its namespace. It
        // therefore has to come before the game starts any thread.
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "cannot enter the network namespace %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(11);
        }
        close(fd);
    }
    for (const auto& [name, value] : run.env_) setenv(name.c_str(), value.c_str(), 1);
    // Set after the script's own variables, so a test cannot redirect the run away from its
    // private home by accident.
    setenv("XDG_DATA_HOME", run.home().c_str(), 1);
    mf2test::forget_user_dir();
    // Makes the linked data folder reachable by the relative path "data". Exit codes 10 and 11
    // tell a failed setup from a failed game.
    if (chdir(run.work_.path().c_str()) != 0) std::exit(10);
    // On the virtual clock time moves only when the pacing yields or a fast frame adds to it, so
    // the ticks per frame do not depend on how busy the machine is.
    if (!run.real_clock_) {
        sys_clock()->time_ms = virtual_time_ms;
        sys_clock()->yield = virtual_yield;
    }
    sys_pad_reader()->read = Child::pad;
}

int Child::main(void* arg) {
    Run& run = *static_cast<Run*>(arg);
    run_now = &run;
    setup(run);
    sys_loop_set_module(&counted_module);
    // Sized before the first tick so that counted_tick only writes into it; tick 0 up to and
    // including ticks_ has an entry.
    tick_allocs.assign(run.ticks_ + 1, 0);
    screen_starts.reserve(256);

    sys_main_loop_start();
    // Possible only now, as the start-up creates the window.
    glfwSetWindowFocusCallback(sys_platform.window, keep_focus);
    // A loss already during the start-up: take the focus back, and hand over the pads the start-up's
    // poll missed the way newly connected gamepads are.
    if (!sys_platform.focused) {
        ++focus_losses;
        sys_on_focus(nullptr, 1);
    }
    for (int pad = 0; pad < SYS_PAD_COUNT; ++pad)
        if ((run.plugged_ & (1u << pad)) && !sys_input()->pads[pad].connected) {
            std::printf("pad %d connected after the start-up\n", pad);
            sys_on_joystick(GLFW_JOYSTICK_1 + pad, GLFW_CONNECTED);
        }

    size_t next_change = 0, next_before = 0;
    std::vector<measure_t> measured(run.measures_.size(), measure_t{});
    // Spans of one name are one measure, kept at the first of them.
    std::vector<size_t> measure_of(run.measures_.size());
    for (size_t i = 0; i < run.measures_.size(); ++i) {
        // For spans named a, b, a this gives 0, 1, 0, so the third span adds to the first one's
        // totals and the third measure stays empty and is not printed.
        measure_of[i] = i;
        for (size_t j = 0; j < i; ++j)
            if (run.measures_[j].name == run.measures_[i].name) {
                measure_of[i] = j;
                break;
            }
    }
    std::vector<std::vector<double>> thread_frames(run.measures_.size()), tick_frames(run.measures_.size());
    uint32_t more_than_one_tick = 0, end = run.ticks_;
    // Differs from any real figure, so the first frame prints the arena's use.
    uint64_t last_used = UINT64_MAX;
    double next_wall_tick = 0;
    bool done = false, first_frame = true;
    std::vector<char> when_taken(run.captures_when_.size(), 0);
    std::vector<size_t> when_now;
    when_now.reserve(run.captures_when_.size());
    // As the program's own loop: a close request (the window's, or SIGTERM) ends the run.
    while (game_tick_count() < end && !sys_window_should_close()) {
        const uint32_t tick = game_tick_count();
        // Changes are applied between frames only. In a fast span with frames at 100 and 103, a
        // press at 101 for 2 ticks is set and cleared together before frame 103 and never seen, so
        // make presses in fast spans longer than a frame.
        for (; next_change < run.pad_changes_.size() && run.pad_changes_[next_change].tick <= tick; ++next_change) {
            const Run::pad_change_t& c = run.pad_changes_[next_change];
            pad_buttons[c.pad] = (pad_buttons[c.pad] | c.set) & ~c.clear;
            if (c.axis >= 0) pad_axes[c.pad][c.axis] = c.value;
        }
        for (; next_before < run.before_.size() && run.before_[next_before].tick <= tick; ++next_before)
            run.before_[next_before].fn();
        // The time of the next n ticks passes before the frame (the pacing's remainder is 0 after
        // every frame here): the pacing grants exactly n. Three ticks are the frame limit's worth
        // (50 ms). (Not before the pacing's first reading, which only starts its clock.)
        uint32_t per_frame = 1;
        for (const Run::span_t& f : run.fast_)
            if (tick >= f.from && tick < f.to) per_frame = f.per_frame;
        if (sys_pacing()->last_ms == 0) per_frame = 1;
        // An ordinary frame adds no time here: the pacing's own yields move the virtual clock
        // through the tick.
        const bool fast = per_frame > 1;
        for (uint32_t i = 0; fast && i < per_frame; ++i) virtual_ms += tick_length_ms(sys_pacing()->tick_index + i);
        // Only the frames something reads are drawn and shown: the first (the start-up's first
        // picture), a captured tick's and a measured span's. The others run the same ticks (their
        // screen starts and heap calls are recorded alike) without the GL driver's drawing.
        const uint32_t last = tick + per_frame;
        bool draw = first_frame;
        // A capture inside a fast frame shows the picture at that frame's end: asked for tick 101
        // in a frame of 100 to 102, it shows the state after 102.
        for (const auto& c : run.captures_) draw = draw || (c.first >= tick && c.first < last);
        for (const Run::span_t& m : run.measures_) draw = draw || (m.drawn && tick >= m.from && tick < m.to);
        when_now.clear();
        // The condition is asked before the frame because the answer decides whether to draw it.
        // It sees the state after the previous frame, and the picture is one frame newer.
        for (size_t i = 0; i < run.captures_when_.size(); ++i)
            if (!when_taken[i] && run.captures_when_[i].second()) {
                when_taken[i] = 1;
                when_now.push_back(i);
                draw = true;
            }
        first_frame = false;
        bool paced = false;
        for (const Run::span_t& p : run.wall_paced_) paced = paced || (tick >= p.from && tick < p.to);
        if (paced) wait_for_wall_tick(&next_wall_tick);
        frame_ticks_s = 0;
        // Thread time is this thread's CPU use, process time adds that of the other threads, and
        // monotonic time also includes waiting. Taking them right around the frame keeps the
        // script's own work out.
        const double t0 = seconds(CLOCK_THREAD_CPUTIME_ID), p0 = seconds(CLOCK_PROCESS_CPUTIME_ID),
                     w0 = seconds(CLOCK_MONOTONIC);
        sys_main_loop_frame(draw);
        const double t1 = seconds(CLOCK_THREAD_CPUTIME_ID), p1 = seconds(CLOCK_PROCESS_CPUTIME_ID),
                     w1 = seconds(CLOCK_MONOTONIC);
        // A frame belongs to a span by its first tick. Spans of different names may overlap, and
        // the frame then counts for each of them.
        for (size_t span = 0; span < run.measures_.size(); ++span)
            if (tick >= run.measures_[span].from && tick < run.measures_[span].to) {
                const size_t i = measure_of[span];
                measured[i].thread_ms += (t1 - t0) * 1e3;
                measured[i].process_ms += (p1 - p0) * 1e3;
                measured[i].wall_ms += (w1 - w0) * 1e3;
                measured[i].ticks_ms += frame_ticks_s * 1e3;
                thread_frames[i].push_back((t1 - t0) * 1e3);
                tick_frames[i].push_back(frame_ticks_s * 1e3);
                ++measured[i].frames;
            }
        const uint32_t ran_to = game_tick_count();
        // Counts frames that ran other than the planned number of ticks, which would shift the
        // script against the game. expect_ran requires this to be 0.
        if (ran_to != tick + per_frame) ++more_than_one_tick;
        // Printed only when the figure changes; Result::arena_peak works from these lines.
        if (game->screen_arena.used != last_used) {
            last_used = game->screen_arena.used;
            std::printf("arena %u: %llu\n", tick, static_cast<unsigned long long>(last_used));
        }
        for (const auto& [at, name] : run.captures_)
            if (at >= tick && at < ran_to) write_capture(frames_dir() + "/" + name + ".png");
        for (size_t i : when_now) {
            write_capture(frames_dir() + "/" + run.captures_when_[i].first + ".png");
            std::printf("captured %s at tick %u\n", run.captures_when_[i].first.c_str(), ran_to - 1);
        }
        for (const Run::probe_t& p : run.probes_)
            if (p.tick >= tick && p.tick < ran_to) std::printf("probe %s: %s\n", p.name.c_str(), p.fn().c_str());
        if (!done && run.done_ && run.done_()) {
            done = true;
            // With a limit of 6000, a condition met at tick 500 and 60 extra ticks, the run ends
            // at 560. Taking the smaller value keeps the extra ticks from passing the limit.
            end = std::min(end, game_tick_count() + run.extra_);
        }
    }
    std::printf("ran to tick %u\n", game_tick_count());
    std::printf("frames with other than one tick (three in fast spans): %u\n", more_than_one_tick);
    std::printf("focus losses: %d\n", focus_losses);
    std::printf("arena size: %llu\n", static_cast<unsigned long long>(game->screen_arena.size));
    std::printf("GL driver heap calls in ticks: %ld\n", mf2test::heap_calls_driver());
    for (size_t i = 0; i < measured.size(); ++i)
        if (measured[i].frames > 0) {
            const measure_t& m = measured[i];
            // Takes the upper middle value: 1, 2, 3, 4 gives 3. It reorders the list and needs at
            // least one entry, which the frame count checked above ensures.
            auto median = [](std::vector<double>& v) {
                std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
                return v[v.size() / 2];
            };
            // Order matters to wait(): mean thread, process and wall time, the frame count, mean
            // tick time, then the medians of thread and tick time.
            std::printf("measure %s: %.4f %.4f %.4f %u %.4f %.4f %.4f\n", run.measures_[i].name.c_str(),
                        m.thread_ms / m.frames, m.process_ms / m.frames, m.wall_ms / m.frames, m.frames,
                        m.ticks_ms / m.frames, median(thread_frames[i]), median(tick_frames[i]));
        }
    for (uint32_t t = 0; t < tick_allocs.size(); ++t)
        if (tick_allocs[t] > 0) std::printf("allocating tick %u: %u\n", t, tick_allocs[t]);
    for (int i = 0; i < mf2test::heap_trace_count(); ++i) {
        std::printf("backtrace of tick %u (addr2line -fCpe <program> <offset> names the frames):\n", trace_ticks[i]);
        // backtrace_symbols_fd writes straight to descriptor 1, past stdio's buffer. Without the
        // flush the traces would appear ahead of their headings.
        std::fflush(stdout);
        backtrace_symbols_fd(mf2test::heap_trace(i).frames, mf2test::heap_trace(i).depth, 1);
    }
    std::fflush(stdout);
    glfwSetWindowShouldClose(sys_platform.window, GLFW_TRUE);
    sys_quit();  // ends the child with 0
}

// ---- The parent ----

Run::~Run() {
    // A std::thread destroyed while joinable ends the program. Joining here also keeps the run's
    // members alive until the thread has stored its result in started_.
    if (waiter_.joinable()) waiter_.join();
}

Run& Run::real_clock() {
    real_clock_ = true;
    return *this;
}

void Run::start(int timeout_ms) {
    auto by_tick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // A stable sort keeps the order of the calls for equal ticks. A press at 100 for 5 ticks
    // followed by another at 105 releases first and then holds, so the button stays down.
    std::stable_sort(pad_changes_.begin(), pad_changes_.end(), by_tick);
    std::stable_sort(before_.begin(), before_.end(), by_tick);
    // The child gets a copy of the script as it is now; changing the run after this has no effect
    // on it.
    const mf2test::ForkedChild child = mf2test::start_forked(Child::main, this);
    // The child's output is read while it runs, beside the other runs.
    waiter_ = std::thread([this, child, timeout_ms] { started_ = mf2test::wait_forked(child, timeout_ms); });
}

Result Run::go(int timeout_ms) {
    start(timeout_ms);
    return wait();
}

// Joins the waiting thread first, since started_ is written there. A run that timed out or crashed
// still gives a Result with whatever it printed, so call expect_ran before trusting the rest.
Result Run::wait() {
    if (waiter_.joinable()) waiter_.join();
    Result r;
    r.frames_dir = frames_dir();
    r.process = started_;
    r.log = mf2test::read_file(user_file("mfd.log"));
    std::istringstream log_lines(r.log);
    for (std::string line; std::getline(log_lines, line);) {
        char name[32];
        unsigned tick = 0;
        // Searched for anywhere in the line, so text in front of it does not matter. A screen name
        // over 31 characters would not match and its start would be missing.
        size_t at = line.find("screen ");
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "screen %31s starts at tick %u", name, &tick) == 2)
            r.starts.push_back({name, tick});
    }
    // The child's report; what it measured and where its frames went go to the test's output.
    std::istringstream out_lines(r.process.out);
    for (std::string line; std::getline(out_lines, line);) {
        unsigned tick = 0, calls = 0, frames = 0;
        unsigned long long used = 0;
        char name[64];
        measure_t m{};
        // Each pattern is tried on each line, and the number of converted fields decides. "arena
        // size: 5" is not taken for a tick's figure because %u cannot read "size".
        if (std::sscanf(line.c_str(), "allocating tick %u: %u", &tick, &calls) == 2) r.allocating_ticks[tick] = calls;
        if (std::sscanf(line.c_str(), "arena %u: %llu", &tick, &used) == 2) r.arena_used[tick] = used;
        if (std::sscanf(line.c_str(), "arena size: %llu", &used) == 1) r.arena_size = used;
        if (std::sscanf(line.c_str(), "measure %63[^:]: %lf %lf %lf %u %lf %lf %lf", name, &m.thread_ms, &m.process_ms,
                        &m.wall_ms, &frames, &m.ticks_ms, &m.thread_median_ms, &m.ticks_median_ms) == 8) {
            m.frames = frames;
            r.measures[name] = m;
        }
        if (std::sscanf(line.c_str(), "captured %63s at tick %u", name, &tick) == 2) r.captured[name] = tick;
        if (line.rfind("probe ", 0) == 0) {
            // The search begins after the 6 characters of "probe ". "probe score: 3" gives the key
            // "score" and the value "3".
            const size_t colon = line.find(": ", 6);
            if (colon != std::string::npos) r.probes[line.substr(6, colon - 6)] = line.substr(colon + 2);
        }
        for (const char* shown : {"measure ", "frame ", "focus losses", "pad ", "allocating tick", "GL driver"})
            if (line.rfind(shown, 0) == 0) std::printf("%s\n", line.c_str());
    }
    return r;
}

// Carries two pointers through the single argument a forked function takes.
struct body_call_t {
    Run* run;
    int (*body)();
};

// Runs the body under the same surroundings as a script but without starting the main loop, which
// is left to the body. run_now is needed because setup installs the scripted pad reader.
int Child::with(void* arg) {
    const body_call_t& c = *static_cast<const body_call_t*>(arg);
    run_now = c.run;
    setup(*c.run);
    return c.body();
}

mf2test::ChildResult Run::go_with(int (*body)(), int timeout_ms) {
    body_call_t call = {this, body};
    return mf2test::run_forked(Child::with, &call, timeout_ms);
}

void expect_ran(const Result& r) {
    EXPECT_FALSE(r.process.timed_out);
    EXPECT_EQ(r.process.exit_code, 0) << r.process.err;
    // The line must appear exactly once: the first search demands it, and the second, starting one
    // character later, rejects a repeat.
    const size_t presented = r.log.find("first frame presented\n");
    EXPECT_NE(presented, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("first frame presented", presented + 1), std::string::npos) << "logged once";
    EXPECT_NE(r.process.out.find("frames with other than one tick (three in fast spans): 0\n"), std::string::npos) << r.process.out;
}

// Allocations are allowed around screen starts and in the ticks named in also; any other
// allocating tick fails with the child's output, which holds the backtraces.
void expect_no_heap_in_ticks(const Result& r, const std::set<uint32_t>& also) {
    if (!mf2test::heap_calls_counted) {
        std::printf("heap calls are not counted under a sanitizer's allocator\n");
        return;
    }
    std::set<uint32_t> changes;  // a start's tick and the one before, where its predecessor's exit ran
    // A start at tick 200 excuses 199 and 200. For a start at tick 0 the second value wraps to
    // UINT32_MAX, which matches no recorded tick.
    for (const auto& s : r.starts) changes.insert({s.tick, s.tick - 1});
    changes.insert(also.begin(), also.end());
    // The counting works: a screen start makes the instance's heap copy.
    ASSERT_FALSE(r.starts.empty());
    EXPECT_GT(r.allocating_ticks.count(r.starts[0].tick), 0u) << "no heap call counted when the first screen started";
    for (const auto& [tick, calls] : r.allocating_ticks)
        EXPECT_TRUE(changes.count(tick)) << calls << " heap calls in tick " << tick << "\n" << r.process.out;
}

// Compares the init functions rather than the descriptors' addresses, so a separate descriptor
// with the same init counts as the same screen.
bool screen_is(const screen_desc_t* desc) { return game && game->screen && game->screen->init == desc->init; }

void front_end() { game_mode_set(GAME_MODE_FRONT_END); }

void local_versus() {
    game_mode_set(GAME_MODE_LOCAL);
    game_side_control_set(0, GAME_SIDE_HUMAN);
    game_side_control_set(1, GAME_SIDE_HUMAN);
}

// Returns what follows the prefix on each line that begins with it, in order; a prefix further
// along a line does not count.
std::vector<std::string> lines_with(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

// Gives one line, the number of threads, how many are the game's own, then their names, so that it
// fits a probe's result. The format is read back by expect_signed_in_threads.
std::string threads_listed() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return "-1 -1";
    int n = 0, own = 0;
    std::string names;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ++n;
        std::string name;
        // A thread that ends between the listing and this read leaves an empty name but is still
        // counted.
        std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
        // The main thread's id equals the process id, so it counts as the game's own whatever its
        // name; the others are recognised by prefix.
        if (std::atoi(e->d_name) == getpid() || name.rfind("gw-", 0) == 0 || name.rfind("mf2-", 0) == 0) ++own;
        names += " " + name;
    }
    closedir(d);
    return std::to_string(n) + " " + std::to_string(own) + names;
}

void expect_signed_in_threads(const std::string& listed) {
    int all = 0, own = 0;
    ASSERT_EQ(std::sscanf(listed.c_str(), "%d %d", &all, &own), 2) << listed;
    EXPECT_LE(all, kSignedInThreads) << "threads in the game process (all, the game's own, names): " << listed;
    EXPECT_LE(own, kSignedInGameThreads) << "threads in the game process (all, the game's own, names): " << listed;
    // The lower limit keeps the check meaningful: if the threads lost their names, own would drop
    // and the upper limit would pass for nothing. It also catches the "-1 -1" of a failed listing.
    EXPECT_GE(own, 6) << "the pool's threads and RakNet's carry their names: " << listed;
}

void Test::SetUp() {
    // No display skips the test, while missing content fails it. In both cases gtest does not run
    // the test's body.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    ASSERT_NE(std::getenv("MF2_CONTENT_DIR"), nullptr) << "the game reads the generated content";
}

}  // namespace mf2e2e
