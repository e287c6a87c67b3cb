// A window with the game's OpenGL 3.3 core, forward-compatible context, for GL tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <thread>

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"

namespace mf2test {

// Opens a 1920 x 1080 window (hidden unless the test reads the window's own pixels) with the
// context current and the loader ready; null on failure, with the window library's reason on
// standard error.
inline GLFWwindow* gl_window_open(const char* title, bool visible = false) {
    glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error 0x%x: %s\n", code, text); });
    // The shared X server of a parallel test run may refuse a connection for a moment while many
    // programs connect at once: a few tries before the window counts as unavailable.
    bool initialised = false;
    for (int attempt = 0; attempt < 10 && !(initialised = glfwInit()); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!initialised) return nullptr;
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(1920, 1080, title, nullptr, nullptr);
    if (!window) return nullptr;
    glfwMakeContextCurrent(window);
    if (!gladLoadGL(glfwGetProcAddress)) {
        glfwDestroyWindow(window);
        return nullptr;
    }
    return window;
}

// Starts the GL backend and the render queue with the 1920 x 1080 off-screen target, in the
// order of the video start-up (the window reports its size first).
inline void gfx_start(GLFWwindow* window) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    gfx_backend_resize(w, h);
    gfx_backend_init();
    gfx_queue_init();
    const gfx_target_desc_t target = {GFX_TARGET_WIDTH, GFX_TARGET_HEIGHT, 1};
    gfx_targets_create(&target, 1);
}

inline void gl_window_close(GLFWwindow* window) {
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace mf2test
