// GLFW and glad: a hidden 3.3 core, forward-compatible context; the loader finds the entry points;
// a clear and a draw through a bound vertex array come back exactly from glReadPixels.
#include <gtest/gtest.h>
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Checks a hidden 3.3 core context by drawing into its framebuffer and comparing the bytes read
// back. One window and one loaded set of GL functions are made for the whole suite and shared by
// its tests, so GL state set in one test carries into the next unless it is reset. SetUp therefore
// restores the viewport and scissor before each test, and TearDown requires an empty GL error
// flag. Failures during window creation are only recorded here as text; SetUp reports them.
std::string g_glfw_error;

class GlContext : public ::testing::Test {
protected:
    // Runs once before the first test. The early returns leave window null or gl_version 0, which
    // SetUp turns into a failure of each test.
    static void SetUpTestSuite() {
        // Set before glfwInit, which GLFW allows, so that an init failure is recorded too. A later
        // error overwrites an earlier one.
        glfwSetErrorCallback([](int code, const char* text) {
            g_glfw_error = std::to_string(code) + ": " + text;
        });
        if (!glfwInit()) return;
        // Hints affect only windows created after them, so they must come before glfwCreateWindow.
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window = glfwCreateWindow(64, 48, "deps", nullptr, nullptr);
        if (!window) return;
        glfwMakeContextCurrent(window);
        // The loader needs a current context to look up functions, hence its place after
        // glfwMakeContextCurrent. It returns 0 on failure.
        gl_version = gladLoadGL(glfwGetProcAddress);
    }
    static void TearDownTestSuite() {
        if (window) glfwDestroyWindow(window);
        window = nullptr;
        glfwTerminate();
    }
    void SetUp() override {
        ASSERT_NE(window, nullptr) << "no GL window (run under xvfb-run): " << g_glfw_error;
        ASSERT_NE(gl_version, 0) << "glad found no GL entry points";
        // The framebuffer size is in pixels and can differ from the window size in screen
        // coordinates; GL calls need the pixels.
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glDisable(GL_SCISSOR_TEST);
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, and without a window there is
        // no context to ask.
        if (window) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
    // RGBA of one pixel; y counts from the bottom row, as GL does.
    std::array<uint8_t, 4> pixel(int x, int y) {
        std::array<uint8_t, 4> px{};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    static GLFWwindow* window;
    static int gl_version;
    int width = 0, height = 0;
};

GLFWwindow* GlContext::window = nullptr;
int GlContext::gl_version = 0;

TEST_F(GlContext, CoreProfileAtLeast33) {
    // Folds the version into one number: 3.3 gives 33 and 4.6 gives 46.
    EXPECT_GE(GLAD_VERSION_MAJOR(gl_version) * 10 + GLAD_VERSION_MINOR(gl_version), 33);
    EXPECT_TRUE(GLAD_GL_VERSION_3_3);
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_TRUE(flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT);
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_FALSE);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
}

// Clear to one colour, then the lower half to another with a scissor: rows read back bottom-up.
TEST_F(GlContext, ClearReadsBackBottomUp) {
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // glClear obeys the scissor box but not the viewport. With a height of 48 the box covers rows
    // 0 to 23.
    glScissor(0, 0, width, height / 2);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    // The cast comes first so that the product is computed in size_t: 64 * 48 * 4 = 12288 bytes.
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    const auto at = [&](int x, int y) {
        // Rows are tightly packed, four bytes a pixel: (63, 23) starts at (23 * 64 + 63) * 4 =
        // 6140.
        const uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    // Row 23 is the last red row; row 24, checked at the end, is the first that keeps the earlier
    // colour.
    EXPECT_EQ(at(width - 1, height / 2 - 1), (std::array<int, 4>{255, 0, 0, 255}));
    // 0.25, 0.5, 0.75 of 255 round to 64, 128, 191 (allow one step for the conversion rule)
    const auto top = at(width - 1, height - 1);
    EXPECT_NEAR(top[0], 64, 1);
    EXPECT_NEAR(top[1], 128, 1);
    EXPECT_NEAR(top[2], 191, 1);
    EXPECT_EQ(top[3], 255);
    EXPECT_EQ(at(0, height / 2), top);
}

// Returns the shader object even when compiling fails; the caller detects failure by the text
// appended to log.
GLuint compile(GLenum kind, const char* source, std::string* log) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[1024] = {};
        glGetShaderInfoLog(s, sizeof text, nullptr, text);
        *log += text;
    }
    return s;
}

// A triangle over the left half, drawn from a buffer through a bound vertex array (which a core
// context requires for any draw).
TEST_F(GlContext, DrawThroughBoundVertexArray) {
    const char* vs = "#version 330 core\nlayout(location = 0) in vec2 pos;\n"
                     "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
    const char* fs = "#version 330 core\nout vec4 colour;\n"
                     "void main() { colour = vec4(0.0, 1.0, 0.0, 1.0); }\n";
    std::string log;
    const GLuint v = compile(GL_VERTEX_SHADER, vs, &log);
    const GLuint f = compile(GL_FRAGMENT_SHADER, fs, &log);
    ASSERT_TRUE(log.empty()) << log;
    const GLuint program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);

    // Two triangles making the rectangle x in [-1, 0], y in [-1, 1]: the left half of the frame.
    const float verts[] = {-1, -1, 0, -1, 0, 1, -1, -1, 0, 1, -1, 1};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STATIC_DRAW);
    // The null pointer means offset 0 in the buffer bound to GL_ARRAY_BUFFER. The vertex array
    // records that buffer with the attribute, so both must be bound by now.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // Reading the error also clears it, so the later check sees only what the second draw raised.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(pixel(2, 2), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    // The probes stay two pixels from the edge at column 32: column 30 is green and column 34
    // black.
    EXPECT_EQ(pixel(width / 2 - 2, height - 2), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(width / 2 + 2, height / 2), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(width - 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    // Without a vertex array bound a core context refuses the draw.
    glBindVertexArray(0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // This also consumes the expected error, which would otherwise fail TearDown.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));

    glUseProgram(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
}

}  // namespace
