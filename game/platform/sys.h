// The game's only contact with the operating system: entry, start-up and shut-down, window and
// context, per-user folder, files, clocks, memory reservation, the per-frame poll and the main loop.
#pragma once

#include <cstdint>
#include <mutex>

struct GLFWwindow;

enum { SYS_MAX_ARGS = 64, SYS_KEY_BYTES = 16, SYS_PAD_COUNT = 4, SYS_KEY_CODES = 100 };

// One static record of the platform layer, zero-filled at entry.
struct sys_platform_t {
    int32_t argc;
    char* argv[SYS_MAX_ARGS];            // multibyte heap strings, each possibly null
    int instance_lock_fd;                // the single-instance lock file, -1 when none
    GLFWwindow* window;
    int32_t saved_x, saved_y, saved_w, saved_h;  // window rectangle to return to from fullscreen
    uint8_t windowed;
    uint8_t focused;
    uint8_t iconified;
    uint8_t cursor_hidden;
    uint8_t started;                     // set as the last step of sys_platform_init
    char* user_dir;                      // UTF-8, computed once and cached
    const char* connect_lobby;           // start-up lobby id (points into argv), null when none
    float safe_area_scale;
    double ticks_per_us;
    double idle_cursor_s;                // seconds since the mouse last moved
    double idle_cursor_last;             // clock reading of the idle-cursor accumulation
    // Default-audio-device record, written by the audio device listener's thread.
    std::mutex device_lock;
    uint8_t device_guid[16];
    uint8_t device_changed;
    // Capability flags read by other modules.
    uint8_t cap_online_match;
    int32_t cap_pad_icons;
    uint8_t cap_keyboard_player;
    uint8_t cap_swap_confirm;
    uint8_t cap_options_screen;
    uint8_t cap_version_text;
    uint8_t cap_quit_item;
};

extern sys_platform_t sys_platform;

// A file opened by sys_file_open.
struct sys_file_t {
    int fd;
    int mapping;   // -1 when none
    void* view;    // null when none
    uint64_t view_size;
};

enum sys_file_flags : uint32_t {
    SYS_FILE_READ = 1u << 0,
    SYS_FILE_WRITE = 1u << 1,
    SYS_FILE_APPEND = 1u << 2,
    SYS_FILE_CREATE_NEW = 1u << 3,
};

// Gamepad button bits of sys_pad_t::buttons.
enum sys_pad_button : uint32_t {
    SYS_PAD_UP = 0x1, SYS_PAD_DOWN = 0x2, SYS_PAD_LEFT = 0x4, SYS_PAD_RIGHT = 0x8,
    SYS_PAD_A = 0x10, SYS_PAD_B = 0x20, SYS_PAD_X = 0x40, SYS_PAD_Y = 0x80,
    SYS_PAD_START = 0x100, SYS_PAD_LB = 0x200, SYS_PAD_RB = 0x400,
};

struct sys_pad_t {
    float axes[6];   // left x, left y, right x, right y, left trigger, right trigger
    uint32_t buttons;
    uint8_t connected;
};

// The per-frame platform input record written by sys_poll.
struct sys_input_t {
    uint32_t frame_us;
    uint8_t keys[SYS_KEY_BYTES];
    uint8_t keys_changed[SYS_KEY_BYTES];
    sys_pad_t pads[SYS_PAD_COUNT];
    int32_t mouse_x, mouse_y;
    int32_t scroll;
    uint16_t mouse_buttons;
};

// Constants of the frame.
struct sys_frame_config_t {
    float time_scale;
    int32_t max_elapsed_ms;
    int32_t max_elapsed_rollback_ms;
    uint8_t split_service_tick;
};
extern const sys_frame_config_t sys_frame_config;

// The clock the loop paces by and the yield between its readings; tests put a virtual clock here.
struct sys_clock_t {
    uint32_t (*time_ms)();
    void (*yield)();
};

// Where the poll reads the gamepads: fills pad `pad`'s axes and buttons and returns true when a
// gamepad is connected there. The window library's gamepads by default; tests put scripted pads here.
struct sys_pad_reader_t {
    bool (*read)(int pad, sys_pad_t* out);
};

// Pacing state of sys_ticks_due.
struct sys_pacing_t {
    uint32_t last_ms;      // 0 = not read yet
    double accumulator_ms;
    uint32_t tick_index;   // counts every tick ever granted
};

// Entry and life cycle.
int sys_entry(int argc, char** argv);  // the program's main
void sys_args_set(int argc, char** argv);
int sys_instance_lock();               // 1 when this process holds the per-user instance lock
void sys_platform_init();
void sys_platform_shutdown();
[[noreturn]] void sys_exit();
[[noreturn]] void sys_fatal_exit(const char* message);
void sys_message_box(const char* caption, const char* text);
int sys_kernel_version_ok(const char* release);  // "major.minor..." at least 3.10
// At start-up, after the log opens: when the content folder ./data is missing or empty, says so
// in one line on standard error and in the log, naming the folder, and returns 0 (the game runs
// on: every loader has its fallback); 1 when it holds something.
int sys_content_check();

// Window and context.
void sys_window_create();
void sys_window_destroy();        // releases the context, destroys the window, ends GLFW
bool sys_window_is_windowed();
void sys_window_toggle_fullscreen();
// True once the window was closed or the process was asked to end (SIGTERM, SIGINT): either way
// the main loop ends and the shut-down runs (the online match is left, the peer told).
bool sys_window_should_close();
void sys_close_signals_install();
void sys_swap_buffers();
bool sys_input_paused();
const char* sys_pad_name(int pad);

// Files.
sys_file_t* sys_file_open(const char* path, uint32_t flags);
uint64_t sys_file_size(sys_file_t* file);
int32_t sys_file_read(sys_file_t* file, void* buffer, int32_t count);
int32_t sys_file_write(sys_file_t* file, const void* bytes, int32_t count);
void sys_file_close(sys_file_t* file);
// The one way to read a whole file (sys_files.cpp): open, take the size, refuse a file larger
// than max_bytes, read all of it (a read that ends short fails), close. `place` is asked once for
// room for the file's size (it may be 0) and returns where the bytes go, or null to refuse.
enum sys_read_status : int32_t { SYS_READ_OK = 0, SYS_READ_MISSING = 1, SYS_READ_FAILED = 2 };
using sys_read_place_fn = void* (*)(void* context, uint64_t size);
sys_read_status sys_file_read_whole(const char* path, uint64_t max_bytes, sys_read_place_fn place, void* context,
                                    uint64_t* size);
// The same into a heap block (mem_alloc) with one zero byte after the bytes, so text can be read
// in place; null unless the whole file was read. Free it with mem_free.
uint8_t* sys_file_load(const char* path, uint64_t max_bytes, uint64_t* size, sys_read_status* status = nullptr);
const char* sys_user_dir();
const char* sys_log_dir();

// Clocks, memory, scheduling.
uint64_t sys_time_us();
uint32_t sys_time_ms();
void* sys_mem_reserve(uint64_t size);
void sys_yield();
float sys_safe_area_scale();

// Main loop.
[[noreturn]] void sys_main_loop_run();
[[noreturn]] void sys_quit();
void sys_main_loop_start();            // start-up half of sys_main_loop_run
// One frame. With present false its ticks run as in any frame, but their queued picture is neither
// drawn nor shown (the streaming buffers still move on): for programs that look at few frames.
void sys_main_loop_frame(bool present = true);
uint32_t sys_ticks_due(int32_t limit_ms);
void sys_poll(sys_input_t* input);
// The presses the last poll reported count again in the next one (for a frame that ran no tick).
void sys_poll_keep_presses();
int sys_key_index(int glfw_key);       // position in the key-code table, -1 when not listed

sys_clock_t* sys_clock();
sys_pad_reader_t* sys_pad_reader();
sys_pacing_t* sys_pacing();
sys_input_t* sys_input();

// Fullscreen target choice: the monitor with the largest overlap with the window, the first on a
// tie, -1 when none overlaps.
struct sys_rect_t { int32_t x, y, w, h; };
int32_t sys_overlap_area(const sys_rect_t& a, const sys_rect_t& b);
int sys_best_monitor(const sys_rect_t& window, const sys_rect_t* monitors, int count);

// What the callbacks record for the next poll.
void sys_key_event(int glfw_key, int action);
void sys_cursor_event(double x, double y);
void sys_mouse_button_event(int button, int action);
void sys_scroll_event(double dy);
// The game module the loop drives (the real game by default; tests drive fakes).
struct game_module_t;
void sys_loop_set_module(const game_module_t* module);
// The tick part of one frame: runs the n due ticks offline, or asks net play for each one
// online; returns true when no tick ran (the last picture is presented again).
struct input_frame_t;
bool sys_frame_ticks(uint32_t n, int32_t limit_ms, bool online, input_frame_t* frame);

// Window-library callbacks.
void sys_on_key(GLFWwindow* w, int key, int scancode, int action, int mods);
void sys_on_cursor(GLFWwindow* w, double x, double y);
void sys_on_mouse_button(GLFWwindow* w, int button, int action, int mods);
void sys_on_scroll(GLFWwindow* w, double dx, double dy);
void sys_on_focus(GLFWwindow* w, int focused);
void sys_on_iconify(GLFWwindow* w, int iconified);
void sys_on_framebuffer_size(GLFWwindow* w, int width, int height);
void sys_on_joystick(int joystick, int event);

// Hands a new default audio output over to the game thread (called from the device listener).
void sys_default_device_changed(const uint8_t guid[16]);
