// The window and its OpenGL context, the fullscreen toggle and the window-library callbacks.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glad/gl.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/gfx_queue.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "platform/storefront.h"
#include "platform/sys.h"
#include "platform/sys_gl_keep.h"

namespace {

volatile std::sig_atomic_t close_signalled = 0;

void on_close_signal(int) { close_signalled = 1; }

void on_glfw_error(int, const char* description) { std::fprintf(stderr, "Error: %s\n", description); }

// Extra gamepad mappings from "gamecontrollerdb.txt" in the working folder, when present.
void load_pad_mappings() {
    uint64_t size = 0;
    uint8_t* text = sys_file_load("gamecontrollerdb.txt", (64u << 20) - 1, &size);  // zero-terminated
    if (text && size > 0) glfwUpdateGamepadMappings(reinterpret_cast<const char*>(text));
    mem_free(text);
}

}  // namespace

void sys_window_create() {
    sys_platform_t& p = sys_platform;
    glfwSetErrorCallback(on_glfw_error);
#ifdef __SANITIZE_ADDRESS__
    // The leak check at exit would report what the GL driver keeps once the window library has
    // unloaded it.
    sys_gl_libraries_keep_loaded();
#endif
    // A display server busy with many programs connecting at once may refuse a connection for a
    // moment: a few tries, two seconds in all, before the game gives up.
    bool initialised = false;
    for (int attempt = 0; attempt < 10 && !(initialised = glfwInit()); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!initialised) {
        sys_message_box("Initialization error", "Unable to initialize rendering context for Marrowfield 2.");
        sys_fatal_exit("Unable to initialize rendering context for Marrowfield 2.");
    }
    load_pad_mappings();

    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, GLFW_DONT_CARE);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);

    // The storefront stand-in offers no big-screen mode, so the window starts windowed.
    p.saved_x = 64;
    p.saved_y = 64;
    p.saved_w = 1280;
    p.saved_h = 720;
    p.windowed = 1;
    p.window = glfwCreateWindow(1280, 720, "Marrowfield 2", nullptr, nullptr);
    if (!p.window) sys_fatal_exit("Unable to create window.");

    glfwSetKeyCallback(p.window, sys_on_key);
    glfwSetCursorPosCallback(p.window, sys_on_cursor);
    glfwSetMouseButtonCallback(p.window, sys_on_mouse_button);
    glfwSetScrollCallback(p.window, sys_on_scroll);
    glfwSetJoystickCallback(sys_on_joystick);
    glfwSetWindowFocusCallback(p.window, sys_on_focus);
    glfwSetWindowIconifyCallback(p.window, sys_on_iconify);
    glfwSetFramebufferSizeCallback(p.window, sys_on_framebuffer_size);

    glfwSetWindowAspectRatio(p.window, 16, 9);
    glfwSetWindowSizeLimits(p.window, GLFW_DONT_CARE, 540, GLFW_DONT_CARE, GLFW_DONT_CARE);

    int w = 0, h = 0;
    glfwGetFramebufferSize(p.window, &w, &h);
    gfx_backend_resize(w, h);
    p.focused = 1;

    glfwMakeContextCurrent(p.window);
    if (!gladLoadGL(glfwGetProcAddress)) sys_fatal_exit("Unable to load OpenGL.");
}

void sys_window_destroy() {
    if (!sys_platform.window) return;
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(sys_platform.window);
    sys_platform.window = nullptr;
    glfwTerminate();
}

bool sys_window_is_windowed() { return sys_platform.windowed != 0; }

bool sys_window_should_close() {
    return close_signalled || (sys_platform.window && glfwWindowShouldClose(sys_platform.window));
}

void sys_close_signals_install() {
    struct sigaction action = {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void sys_swap_buffers() {
    if (sys_platform.window) glfwSwapBuffers(sys_platform.window);
}

bool sys_input_paused() { return !sys_platform.focused || sys_storefront_overlay_open(); }

const char* sys_pad_name(int pad) { return glfwJoystickIsGamepad(pad) ? glfwGetGamepadName(pad) : nullptr; }

int32_t sys_overlap_area(const sys_rect_t& a, const sys_rect_t& b) {
    int32_t w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    int32_t h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    return w * h;
}

int sys_best_monitor(const sys_rect_t& window, const sys_rect_t* monitors, int count) {
    int best = -1;
    int32_t best_area = 0;
    for (int i = 0; i < count; ++i) {
        int32_t area = sys_overlap_area(window, monitors[i]);
        if (area > best_area) {  // the first one wins a tie
            best = i;
            best_area = area;
        }
    }
    return best;
}

void sys_window_toggle_fullscreen() {
    sys_platform_t& p = sys_platform;
    if (!p.window) return;
    if (glfwGetWindowMonitor(p.window)) {
        glfwSetWindowMonitor(p.window, nullptr, p.saved_x, p.saved_y, p.saved_w, p.saved_h, GLFW_DONT_CARE);
        p.windowed = 1;
    } else {
        sys_rect_t win;
        glfwGetWindowPos(p.window, &win.x, &win.y);
        glfwGetWindowSize(p.window, &win.w, &win.h);
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        if (count > 16) count = 16;
        sys_rect_t rects[16];
        for (int i = 0; i < count; ++i) {
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
            glfwGetMonitorPos(monitors[i], &rects[i].x, &rects[i].y);
            rects[i].w = mode ? mode->width : 0;
            rects[i].h = mode ? mode->height : 0;
        }
        int best = sys_best_monitor(win, rects, count);
        if (best >= 0) {
            p.saved_x = win.x;
            p.saved_y = win.y;
            p.saved_w = win.w;
            p.saved_h = win.h;
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[best]);
            glfwSetWindowMonitor(p.window, monitors[best], 0, 0, mode->width, mode->height, mode->refreshRate);
            p.windowed = 0;
        }
    }
    glfwSwapInterval(1);
}

void sys_on_key(GLFWwindow*, int key, int, int action, int mods) {
    // Alt+Enter toggles the window mode; neither it nor its repeats are a key of the game.
    if (key == GLFW_KEY_ENTER && action != GLFW_RELEASE && mods == GLFW_MOD_ALT) {
        if (action == GLFW_PRESS) sys_window_toggle_fullscreen();
        return;
    }
    sys_key_event(key, action);
}

void sys_on_cursor(GLFWwindow*, double x, double y) { sys_cursor_event(x, y); }

void sys_on_mouse_button(GLFWwindow*, int button, int action, int) { sys_mouse_button_event(button, action); }

void sys_on_scroll(GLFWwindow*, double, double dy) { sys_scroll_event(dy); }

void sys_on_focus(GLFWwindow*, int focused) { sys_platform.focused = focused ? 1 : 0; }

void sys_on_iconify(GLFWwindow*, int iconified) { sys_platform.iconified = iconified ? 1 : 0; }

void sys_on_framebuffer_size(GLFWwindow*, int width, int height) { gfx_backend_resize(width, height); }

// A joystick counts as connected exactly when the poll would read it as a gamepad (the pad reader:
// only joysticks with a gamepad mapping), as at start-up; a wheel or an unmapped pad takes no
// player's device.
void sys_on_joystick(int joystick, int event) {
    if (event == GLFW_DISCONNECTED) {
        input_assign_pad(joystick, false);
    } else if (event == GLFW_CONNECTED) {
        sys_pad_t state{};
        if (joystick >= 0 && joystick < SYS_PAD_COUNT && sys_pad_reader()->read(joystick, &state))
            input_assign_pad(joystick, true);
    }
}
