// The main loop: start-up, the per-frame poll, fixed-step pacing, the tick loop and shut-down.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/log.h"
#include "engine/snd.h"
#include "netplay/svc.h"
#include "platform/storefront.h"
#include "platform/sys.h"

const sys_frame_config_t sys_frame_config = {1.0f, 50, 283, 1};

namespace {

// Window-library key codes in key-index order.
const int kKeyCodes[SYS_KEY_CODES] = {
    GLFW_KEY_ESCAPE, GLFW_KEY_BACKSPACE, GLFW_KEY_ENTER, GLFW_KEY_SPACE, GLFW_KEY_TAB,
    GLFW_KEY_END, GLFW_KEY_HOME, GLFW_KEY_PAUSE, GLFW_KEY_PRINT_SCREEN, GLFW_KEY_CAPS_LOCK,
    GLFW_KEY_0, GLFW_KEY_1, GLFW_KEY_2, GLFW_KEY_3, GLFW_KEY_4,
    GLFW_KEY_5, GLFW_KEY_6, GLFW_KEY_7, GLFW_KEY_8, GLFW_KEY_9,
    GLFW_KEY_A, GLFW_KEY_B, GLFW_KEY_C, GLFW_KEY_D, GLFW_KEY_E, GLFW_KEY_F, GLFW_KEY_G,
    GLFW_KEY_H, GLFW_KEY_I, GLFW_KEY_J, GLFW_KEY_K, GLFW_KEY_L, GLFW_KEY_M, GLFW_KEY_N,
    GLFW_KEY_O, GLFW_KEY_P, GLFW_KEY_Q, GLFW_KEY_R, GLFW_KEY_S, GLFW_KEY_T, GLFW_KEY_U,
    GLFW_KEY_V, GLFW_KEY_W, GLFW_KEY_X, GLFW_KEY_Y, GLFW_KEY_Z,
    GLFW_KEY_GRAVE_ACCENT, GLFW_KEY_MINUS, GLFW_KEY_EQUAL, GLFW_KEY_LEFT_BRACKET,
    GLFW_KEY_RIGHT_BRACKET, GLFW_KEY_BACKSLASH, GLFW_KEY_SEMICOLON, GLFW_KEY_APOSTROPHE,
    GLFW_KEY_COMMA, GLFW_KEY_PERIOD, GLFW_KEY_SLASH, GLFW_KEY_PAGE_UP, GLFW_KEY_PAGE_DOWN,
    GLFW_KEY_UP, GLFW_KEY_DOWN, GLFW_KEY_LEFT, GLFW_KEY_RIGHT,
    GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL,
    GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER, GLFW_KEY_MENU,
    GLFW_KEY_F1, GLFW_KEY_F2, GLFW_KEY_F3, GLFW_KEY_F4, GLFW_KEY_F5, GLFW_KEY_F6,
    GLFW_KEY_F7, GLFW_KEY_F8, GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11, GLFW_KEY_F12,
    GLFW_KEY_KP_0, GLFW_KEY_KP_1, GLFW_KEY_KP_2, GLFW_KEY_KP_3, GLFW_KEY_KP_4,
    GLFW_KEY_KP_5, GLFW_KEY_KP_6, GLFW_KEY_KP_7, GLFW_KEY_KP_8, GLFW_KEY_KP_9,
    GLFW_KEY_KP_DECIMAL, GLFW_KEY_KP_DIVIDE, GLFW_KEY_KP_MULTIPLY, GLFW_KEY_KP_SUBTRACT,
    GLFW_KEY_KP_ADD, GLFW_KEY_KP_ENTER,  // codes 320..335
};

// The window library's state of gamepad `pad`: six axes and the button bits (the back, guide and
// thumb buttons are not used).
bool read_glfw_pad(int pad, sys_pad_t* out) {
    GLFWgamepadstate st;
    if (glfwGetGamepadState(GLFW_JOYSTICK_1 + pad, &st) != GLFW_TRUE) return false;
    out->axes[0] = st.axes[GLFW_GAMEPAD_AXIS_LEFT_X];
    out->axes[1] = st.axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    out->axes[2] = st.axes[GLFW_GAMEPAD_AXIS_RIGHT_X];
    out->axes[3] = st.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y];
    out->axes[4] = st.axes[GLFW_GAMEPAD_AXIS_LEFT_TRIGGER];
    out->axes[5] = st.axes[GLFW_GAMEPAD_AXIS_RIGHT_TRIGGER];
    static const struct { int button; uint32_t bit; } kButtons[] = {
        {GLFW_GAMEPAD_BUTTON_A, SYS_PAD_A}, {GLFW_GAMEPAD_BUTTON_B, SYS_PAD_B},
        {GLFW_GAMEPAD_BUTTON_X, SYS_PAD_X}, {GLFW_GAMEPAD_BUTTON_Y, SYS_PAD_Y},
        {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, SYS_PAD_LB}, {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, SYS_PAD_RB},
        {GLFW_GAMEPAD_BUTTON_START, SYS_PAD_START}, {GLFW_GAMEPAD_BUTTON_DPAD_UP, SYS_PAD_UP},
        {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, SYS_PAD_RIGHT}, {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, SYS_PAD_DOWN},
        {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, SYS_PAD_LEFT},
    };
    out->buttons = 0;
    for (const auto& b : kButtons)
        if (st.buttons[b.button] == GLFW_PRESS) out->buttons |= b.bit;
    return true;
}

// What the callbacks record between polls, and the poll's own memory.
// A press (or a key's repeat) also sets the key's bit in the pressed bits, which the next poll
// reports and clears: a press and its release between two polls still count as one press.
struct sys_poll_state_t {
    uint8_t keys_now[SYS_KEY_BYTES];
    uint8_t keys_pressed[SYS_KEY_BYTES];
    uint8_t keys_prev[SYS_KEY_BYTES];
    uint8_t keys_reported[SYS_KEY_BYTES];  // the pressed bits the last poll reported
    int32_t mouse_x, mouse_y, scroll;
    uint16_t mouse_buttons;
    uint16_t mouse_pressed, mouse_reported;
    uint64_t last_poll_us;
};

struct sys_loop_t {
    sys_clock_t clock;
    sys_pad_reader_t pads;
    sys_pacing_t pacing;
    sys_input_t input;
    sys_poll_state_t poll;
    const game_module_t* module;
    game_memory_t memory;
    input_frame_t frame;
    bool presented;  // the first frame has been presented
    bool started;    // the start-up's second step has run
};

sys_loop_t loop = {{sys_time_ms, sys_yield}, {read_glfw_pad}, {0, 0.0, 0}, {}, {}, &game_module, {0, nullptr}, {}, false, false};

uint32_t tick_length_ms(uint32_t k) {
    return static_cast<uint32_t>((static_cast<uint64_t>(k) + 1) * 100000 / 6000 - static_cast<uint64_t>(k) * 100000 / 6000);
}

bool netplay_online() { return svc_table.netplay_peers_connected() || svc_table.netplay_is_spectating(); }

}  // namespace

sys_clock_t* sys_clock() { return &loop.clock; }
sys_pad_reader_t* sys_pad_reader() { return &loop.pads; }
sys_pacing_t* sys_pacing() { return &loop.pacing; }
sys_input_t* sys_input() { return &loop.input; }
void sys_loop_set_module(const game_module_t* module) { loop.module = module ? module : &game_module; }

int sys_key_index(int glfw_key) {
    for (int i = 0; i < SYS_KEY_CODES; ++i)
        if (kKeyCodes[i] == glfw_key) return i;
    return -1;
}

void sys_key_event(int glfw_key, int action) {
    int k = sys_key_index(glfw_key);
    if (k < 0) return;
    uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        loop.poll.keys_now[k / 8] |= bit;
        loop.poll.keys_pressed[k / 8] |= bit;
    } else if (action == GLFW_RELEASE) {
        loop.poll.keys_now[k / 8] &= static_cast<uint8_t>(~bit);
    }
}

void sys_cursor_event(double x, double y) {
    loop.poll.mouse_x = static_cast<int32_t>(x);
    loop.poll.mouse_y = static_cast<int32_t>(y);
    sys_platform.idle_cursor_s = 0.0;
}

void sys_mouse_button_event(int button, int action) {
    if (button < 0 || button > 15) return;
    uint16_t bit = static_cast<uint16_t>(1u << button);
    if (action == GLFW_PRESS) {
        loop.poll.mouse_buttons |= bit;
        loop.poll.mouse_pressed |= bit;
    } else if (action == GLFW_RELEASE) loop.poll.mouse_buttons &= static_cast<uint16_t>(~bit);
}

void sys_scroll_event(double dy) { loop.poll.scroll = static_cast<int32_t>(dy); }

uint32_t sys_ticks_due(int32_t limit_ms) {
    sys_pacing_t& p = loop.pacing;
    if (p.last_ms == 0) p.last_ms = loop.clock.time_ms();
    uint32_t count = 0;
    for (;;) {
        uint32_t now = loop.clock.time_ms();
        uint32_t elapsed = now - p.last_ms;
        if (limit_ms >= 0 && elapsed > static_cast<uint32_t>(limit_ms)) elapsed = static_cast<uint32_t>(limit_ms);
        p.last_ms = now;
        p.accumulator_ms += static_cast<double>(sys_frame_config.time_scale) * elapsed;
        for (uint32_t len = tick_length_ms(p.tick_index); p.accumulator_ms >= len; len = tick_length_ms(p.tick_index)) {
            p.accumulator_ms -= len;
            ++p.tick_index;
            ++count;
        }
        if (count > 0) return count;
        loop.clock.yield();
    }
}

void sys_poll(sys_input_t* input) {
    sys_platform_t& p = sys_platform;
    glfwPollEvents();
    sys_storefront_poll();

    // Hide the cursor after 3 idle seconds; any movement shows it again.
    if (p.window) {
        double now = glfwGetTime();
        if (p.idle_cursor_last > 0.0) p.idle_cursor_s += now - p.idle_cursor_last;
        p.idle_cursor_last = now;
        bool hide = p.started && p.idle_cursor_s >= 3.0;
        if (hide != (p.cursor_hidden != 0)) {
            glfwSetInputMode(p.window, GLFW_CURSOR, hide ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);
            p.cursor_hidden = hide ? 1 : 0;
        }
    }

    // The switch itself runs outside the lock.
    uint8_t guid[16];
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(p.device_lock);
        if (p.device_changed) {
            p.device_changed = 0;
            std::memcpy(guid, p.device_guid, sizeof guid);
            changed = true;
        }
    }
    if (changed) snd_follow_default_device(guid);

    if (p.focused) {
        sys_poll_state_t& s = loop.poll;
        input->mouse_x = s.mouse_x;
        input->mouse_y = s.mouse_y;
        input->scroll = s.scroll;
        // A key pressed since the last poll is down in this one, and newly pressed (changed)
        // even when it was down in the last one too (released and pressed again, or repeated).
        input->mouse_buttons = static_cast<uint16_t>(s.mouse_buttons | s.mouse_pressed);
        s.mouse_reported = s.mouse_pressed;
        s.mouse_pressed = 0;
        for (int i = 0; i < SYS_KEY_BYTES; ++i) {
            const uint8_t down = s.keys_now[i] | s.keys_pressed[i];
            input->keys_changed[i] = static_cast<uint8_t>((s.keys_prev[i] ^ down) | s.keys_pressed[i]);
            input->keys[i] = down;
            s.keys_prev[i] = down;
            s.keys_reported[i] = s.keys_pressed[i];
            s.keys_pressed[i] = 0;
        }
        for (int pad = 0; pad < SYS_PAD_COUNT; ++pad) {
            sys_pad_t read{};
            sys_pad_t& out = input->pads[pad];
            out.connected = loop.pads.read(pad, &read) ? 1 : 0;
            if (!out.connected) continue;
            std::memcpy(out.axes, read.axes, sizeof out.axes);
            out.buttons = read.buttons;
        }
    }

    uint64_t now_us = sys_time_us();
    if (loop.poll.last_poll_us == 0) loop.poll.last_poll_us = now_us;
    uint64_t dt = now_us - loop.poll.last_poll_us;
    loop.poll.last_poll_us = now_us;
    input->frame_us = dt > 4294967295u ? 4294967295u : static_cast<uint32_t>(dt);
}

void sys_poll_keep_presses() {
    sys_poll_state_t& s = loop.poll;
    for (int i = 0; i < SYS_KEY_BYTES; ++i) s.keys_pressed[i] |= s.keys_reported[i];
    s.mouse_pressed |= s.mouse_reported;
}

bool sys_frame_ticks(uint32_t n, int32_t limit_ms, bool online, input_frame_t* frame) {
    if (!online) {
        gfx_queue_sort_flip();
        game_set_tick_pass(GAME_TICK_DRAWN);
        for (uint32_t i = 0; i < n; ++i) {
            gfx_queue_reset();
            loop.module->game_tick(&loop.memory, frame);
        }
        return false;
    }
    // The players' words are net play's from here: their presses are those words' own edges.
    frame->menu_pressed[0] = frame->menu_pressed[1] = 0;
    const uint32_t saved[2] = {frame->pad[0], frame->pad[1]};
    uint32_t remaining = n;
    uint32_t extra = 0;
    bool extra_taken = false;
    bool flipped = false;
    bool ticked = false;
    while (remaining > 0) {
        uint32_t first = 0;
        if (remaining == n) {
            frame->pad[0] = saved[0];
            frame->pad[1] = saved[1];
            first = n;
        }
        if (!svc_table.netplay_frame_advance(&frame->pad[0], &frame->pad[1], remaining > 1, first, &extra)) break;
        --remaining;
        if (!extra_taken && extra > 0) {
            remaining += extra;
            extra_taken = true;
            continue;
        }
        if (!flipped) {
            gfx_queue_sort_flip();
            flipped = true;
        }
        gfx_queue_reset();
        loop.module->game_tick(&loop.memory, frame);
        ticked = true;
    }
    if (!ticked) {
        // Count the next frame's elapsed time from one limit earlier.
        loop.pacing.last_ms -= static_cast<uint32_t>(limit_ms);
        return true;
    }
    return false;
}

void sys_main_loop_start() {
    sys_platform_init();
    gfx_video_init();
    snd_init();
    loop.memory.size = GAME_MEMORY_SIZE;
    loop.memory.base = static_cast<uint8_t*>(sys_mem_reserve(GAME_MEMORY_SIZE));
    if (!loop.memory.base) sys_fatal_exit("Unable to reserve the game memory.");
    sys_poll(&loop.input);
    loop.module->game_init(&loop.memory, &loop.input);
}

void sys_main_loop_frame(bool present) {
    const uint8_t split = sys_frame_config.split_service_tick;
    sys_poll(&loop.input);
    svc_table.tick(split ? 1 : 3, static_cast<float>(loop.input.frame_us * 0.000001));
    loop.module->input_map_devices(&loop.input, &loop.frame);
    bool online = netplay_online();
    int32_t limit = (online && svc_table.netplay_rollback_enabled()) ? sys_frame_config.max_elapsed_rollback_ms
                                                                      : sys_frame_config.max_elapsed_ms;
    uint32_t n = sys_ticks_due(limit);
    bool repeat = sys_frame_ticks(n, limit, online, &loop.frame);
    // No tick saw this frame's presses: the next poll reports them again.
    if (repeat) sys_poll_keep_presses();
    gfx_queue_submit(repeat, present);
    if (split) svc_table.tick(2, 0.0f);
    snd_update();
    if (present) {
        sys_swap_buffers();
        // Once, for the start-up time: the log's elapsed prefix dates the first picture on screen.
        // From then on the programs not drawn with yet are built, one after each shown frame, so
        // that the first draw of a later screen does not wait for a compile.
        if (!loop.presented) {
            loop.presented = true;
            LOG("first frame presented");
        } else {
            gfx_program_build_next();
        }
    }
    // What the first frame does not draw is loaded once it has run.
    if (!loop.started) {
        loop.started = true;
        if (loop.module->game_init_late) loop.module->game_init_late(&loop.memory);
    }
}

void sys_main_loop_run() {
    sys_main_loop_start();
    while (!sys_window_should_close()) sys_main_loop_frame();
    sys_quit();
}

void sys_quit() {
    snd_shutdown();
    sys_platform_shutdown();
    sys_exit();
}
