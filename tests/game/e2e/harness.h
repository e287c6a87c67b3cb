// The real game frame end to end under Xvfb: platform poll, ticks, render and present, in a forked
// child with a user folder of its own, on a virtual clock (exactly one 60 Hz tick per frame), with
// scripted gamepads and keys. The parent gets the log's screen starts, named captures, probes of
// the game record, CPU-time measures, the screen arena's use and the heap calls of every tick.
//
//   mf2e2e::Run run;
//   run.plug(0).plug(1)                             // pads 0 and 1 connected from the start
//      .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
//      .press(0, 40, SYS_PAD_DOWN).press(1, 60, SYS_PAD_A)
//      .key(80, GLFW_KEY_ENTER, GLFW_MOD_ALT)
//      .capture(100, "menu")                        // PNG of tick 100's frame
//      .probe(100, "mode", [] { return std::to_string(game_mode_get()); })
//      .ticks(120);
//   mf2e2e::Result r = run.go();
//   mf2e2e::expect_ran(r);
//   EXPECT_EQ(r.started("menu"), 0u);
//   mf2e2e::rgb_t c = r.frame("menu").at(1260, 520);   // game coordinates: 1920 x 1080, y up
//   mf2e2e::expect_no_heap_in_ticks(r);
//
// Ticks are the game's tick count: an action "at tick t" happens just before the frame that runs
// tick t, a capture or probe "at tick t" just after it. Only the first frame, the frames of captured
// ticks and those of drawn measures are drawn and shown; the others run their ticks alike without
// the GL driver's drawing, which is most of a frame's cost on the software driver. Pads are the game's gamepads 0 and 1 (and
// up to SYS_PAD_COUNT); pad buttons are sys_pad_t's bits, keys GLFW key codes. Every callback runs
// in the child (a fork: it may use what the test set up before go()). The program links
// tests/support/heap_calls.cpp for the heap report.
#pragma once

#include <thread>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/test_support.h"

struct screen_desc_t;

namespace mf2e2e {

struct rgb_t {
    int r, g, b;
};
std::ostream& operator<<(std::ostream& os, rgb_t c);
int distance(rgb_t a, rgb_t b);  // sum of the channel differences

// A captured frame read back; pixels addressed in game coordinates (1920 x 1080, y up).
class Frame {
public:
    explicit Frame(const std::string& path);
    bool ok() const;
    rgb_t at(int x, int y) const;
    // Pixels of the box [x0, x1] x [y0, y1] within `tolerance` of the colour; their mean position
    // goes to `centre` ({-1, -1} when none).
    int count_near(int x0, int y0, int x1, int y1, rgb_t colour, int tolerance, double centre[2] = nullptr) const;

private:
    int w_ = 0, h_ = 0;
    std::vector<uint8_t> px_;
};

struct screen_start_t {
    std::string name;
    uint32_t tick;
    bool operator==(const screen_start_t& o) const { return name == o.name && tick == o.tick; }
};
std::ostream& operator<<(std::ostream& os, const screen_start_t& s);

struct measure_t {
    double thread_ms, process_ms, wall_ms;  // per frame
    uint32_t frames;
    // Per frame, the game thread's CPU time in the game's ticks alone (the screens, the interface
    // pass, the sprites' geometry and the draw queue): the frame's thread time without the poll,
    // the GL driver's drawing and the swap.
    double ticks_ms;
    // The medians of the frames' thread and tick times (a loaded machine's outliers left aside).
    double thread_median_ms, ticks_median_ms;
};

struct Result {
    mf2test::ChildResult process;
    std::string log;                                 // the game's log file
    std::vector<screen_start_t> starts;              // in log order
    std::map<uint32_t, uint32_t> allocating_ticks;   // tick -> heap calls of ours in it
    std::map<std::string, std::string> probes;       // name -> what the probe returned
    std::map<std::string, uint32_t> captured;        // capture_when's name -> the tick its frame ran
    std::map<std::string, measure_t> measures;
    std::map<uint32_t, uint64_t> arena_used;         // tick -> screen arena bytes in use after it, on change
    uint64_t arena_size = 0;
    std::string frames_dir;

    Frame frame(const std::string& name) const;
    // The tick where the nth (0-based) start of the named screen was logged; UINT32_MAX if none.
    uint32_t started(const std::string& name, int nth = 0) const;
    // The names of the starts, in order.
    std::vector<std::string> start_names() const;
    // The largest screen-arena use from the start at `from_tick` up to the next start.
    uint64_t arena_peak(uint32_t from_tick) const;
};

class Run {
public:
    Run();
    ~Run();  // waits for a started child
    // Pad state: `buttons` held on [from, from + ticks); hold and release split that in two.
    Run& press(int pad, uint32_t at, uint32_t buttons, uint32_t ticks = 4);
    Run& hold(int pad, uint32_t at, uint32_t buttons);
    Run& release(int pad, uint32_t at, uint32_t buttons);
    Run& stick(int pad, uint32_t at, int axis, float value);  // stays until set again
    // Buttons computed each poll (ORed with the script), for input that depends on the game state.
    Run& pad_fn(std::function<uint32_t(int pad, uint32_t tick)> fn);
    // Input by screen rather than by tick: `buttons` held on `pad` for `ticks` from `after` ticks
    // past the start of the nth run of `screen` (every run when nth < 0), and again every `every`
    // ticks while that run lasts when every > 0.
    Run& on_screen(const screen_desc_t* screen, uint32_t after, int pad, uint32_t buttons, uint32_t ticks = 4,
                   uint32_t every = 0, int nth = 0);
    // A key pressed at `at` with modifiers and released `ticks` later; key_down / key_up apart.
    Run& key(uint32_t at, int glfw_key, int mods = 0, uint32_t ticks = 4);
    Run& key_down(uint32_t at, int glfw_key, int mods = 0);
    Run& key_up(uint32_t at, int glfw_key, int mods = 0);
    // Pads connected from the start (at = 0) or plugged and unplugged later.
    Run& plug(int pad, uint32_t at = 0);
    Run& unplug(int pad, uint32_t at);
    // The screen started after start-up (at tick `at`, before that tick's frame); `prepare` runs
    // first (game mode, match set-up record, rules, characters).
    Run& start_at(const screen_desc_t* screen, std::function<void()> prepare = {}, uint32_t at = 0);
    // Runs in the child just before tick `at`'s frame.
    Run& before(uint32_t at, std::function<void()> fn);
    Run& capture(uint32_t at, const std::string& name);
    // A PNG of the first frame before which `ready` returns true (checked in the child before each
    // frame), for runs on the real clock whose ticks a test cannot name; its tick goes to the
    // result's `captured`.
    Run& capture_when(const std::string& name, std::function<bool()> ready);
    Run& probe(uint32_t at, const std::string& name, std::function<std::string()> fn);
    // CPU time per frame of the frames that run ticks [from, to): drawn and shown, or with `drawn`
    // false as the run's other frames are. Spans given one name are measured together.
    Run& measure(const std::string& name, uint32_t from, uint32_t to, bool drawn = true);
    // Frames that start in [from, to) run `per_frame` ticks each, 2 or 3 (the loop's catch-up
    // after a late frame): for long stretches nothing looks at tick by tick, and for the input
    // that a slow machine reads once for several ticks. Input is read once per frame there, and a
    // capture or probe of a tick there comes after the frame that ran it.
    Run& fast(uint32_t from, uint32_t to, uint32_t per_frame = 3);
    // Frames that start in [from, to) also start on the wall clock's ticks, a sixtieth of a second
    // apart, as a game paced on the real clock does (the run's frames otherwise follow each other at
    // once): sounds then last as many frames as in play, and each frame follows a rest.
    Run& wall_paced(uint32_t from, uint32_t to);
    Run& env(const std::string& name, const std::string& value);
    // The backend endpoint of the run's data/endpoints.list (by default a port where none listens).
    Run& endpoint(const std::string& url);
    // The child runs in the named network namespace (/run/netns/NAME): it enters it first thing
    // after the fork, before any socket is made. The X display's file socket is reachable from any
    // namespace.
    Run& netns(const std::string& name);
    // Run until the game's tick count reaches `count`, or earlier once `done` returns true after a
    // frame (checked in the child; `extra` more ticks run after it).
    Run& ticks(uint32_t count);
    Run& until(std::function<bool()> done, uint32_t extra = 0);
    // The per-user folder (holds "Marrowfield 2/"): write files there before go().
    const std::string& home() const { return home_.path(); }
    std::string user_file(const std::string& name) const { return home() + "/Marrowfield 2/" + name; }

    // The platform's clock in place of the virtual one: frames run as time passes, as in the
    // shipped program (for two programs that talk to each other).
    Run& real_clock();
    Result go(int timeout_ms = 600000);
    // go() in two halves: start() forks the child and returns at once; wait() ends like go(). Two
    // runs started one after the other play side by side.
    void start(int timeout_ms = 600000);
    Result wait();
    // The same child set-up (environment, folders, virtual clock, scripted pads) around a body of
    // the test's own, which starts the main loop itself and ends with sys_quit or its exit code.
    mf2test::ChildResult go_with(int (*body)(), int timeout_ms = 60000);

    struct event_t {
        uint32_t tick;
        std::function<void()> fn;
    };
    struct probe_t {
        uint32_t tick;
        std::string name;
        std::function<std::string()> fn;
    };
    struct span_t {
        std::string name;
        uint32_t from, to;
        bool drawn;
        uint32_t per_frame = 1;  // fast spans: ticks a frame
    };
    struct screen_press_t {
        const screen_desc_t* screen;
        uint32_t after;
        int pad;
        uint32_t buttons, ticks, every;
        int nth;
    };
    struct pad_change_t {
        uint32_t tick;
        int pad;
        uint32_t set, clear;  // button bits
        int axis;             // -1: none
        float value;
    };

private:
    friend struct Child;
    mf2test::TempDir home_, work_;
    std::vector<pad_change_t> pad_changes_;
    std::function<uint32_t(int, uint32_t)> pad_fn_;
    std::vector<screen_press_t> screen_presses_;
    std::vector<event_t> before_;
    std::vector<std::pair<uint32_t, std::string>> captures_;
    std::vector<std::pair<std::string, std::function<bool()>>> captures_when_;
    std::vector<probe_t> probes_;
    std::vector<span_t> measures_, fast_, wall_paced_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::string netns_;
    uint32_t plugged_ = 0;  // bit per pad: the reader reports it
    uint32_t ticks_ = 0;
    std::function<bool()> done_;
    uint32_t extra_ = 0;
    bool real_clock_ = false;
    std::thread waiter_;
    mf2test::ChildResult started_;
};

// The child exited 0 without timing out, presented its first frame once and ran one tick a frame
// (a fast span's count in fast spans).
void expect_ran(const Result& r);
// Every tick but those where the screen changes ran without a heap call of ours: a start (its
// instance is a heap copy and its init loads files) and the tick before it, where the previous
// screen's exit ran (an exit may write a save file, opened through the heap); and the ticks in
// `also`, where the test knows the game loads files.
void expect_no_heap_in_ticks(const Result& r, const std::set<uint32_t>& also = {});
// The folder for the running test's captured frames, under the build folder; never committed.
std::string frames_dir();

// In the child: whether the game shows the screen `desc` describes.
bool screen_is(const screen_desc_t* desc);
// Start-up preparations (start_at): the front end; a local versus of two human sides.
void front_end();
void local_versus();
// The rest of each line of `out` that starts with `prefix`.
std::vector<std::string> lines_with(const std::string& out, const std::string& prefix);

// In the child: this process's threads as /proc lists them: their count, the count of the game's
// own (the main thread and those it names "gw-" or "mf2-"), then their names.
std::string threads_listed();
// Signed in, on the hub and in an online match alike, the game and its online client run 9
// threads of their own: the main thread, the task pool's four ("mf2-pool"), the one timer thread,
// the transport's event loop and RakNet's update thread and IPv4 receive thread. The network
// library's name resolver runs only while a request looks a name up, RakNet's IPv6 receive thread
// only once an attempt goes over IPv6. The audio library's two and the software renderer's two
// come on top: with LP_NUM_THREADS=1 (which these tests set) it runs one rasterizer thread and
// one of its own beside it; each further rasterizer adds two.
inline constexpr int kSignedInGameThreads = 9;
inline constexpr int kSignedInThreads = 13;
// In the parent: a child's `threads_listed` line holds those counts.
void expect_signed_in_threads(const std::string& listed);

// Fixture of the end-to-end tests: skipped without a display, needs the generated content.
class Test : public ::testing::Test {
protected:
    void SetUp() override;
};

}  // namespace mf2e2e
