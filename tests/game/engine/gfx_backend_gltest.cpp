// The GL backend under a real 3.3 core, forward-compatible context: programs, pixels read back
// from the off-screen target and the window, streaming-handle lifetime, letterboxing, and the game
// tick's heap use.
#include <gtest/gtest.h>

#include <cstring>

#include "game/gl_test_context.h"
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_mesh.h"
#include "engine/scr.h"
#include "engine/gfx_queue.h"
#include "platform/sys.h"
#include "support/heap_calls.h"
#include "support/test_support.h"
#include "modes/title_screen.h"


namespace {

// One pixel read back from a framebuffer, with channels 0 to 255. Alpha is dropped here, so a
// check of alpha has to read raw bytes, as the batching test does.
struct rgb_t {
    int r, g, b;
};

// The window and its GL context live for the whole suite, while gtest builds a new fixture object
// for each test, so the geometry ring and the material are per test. Tests queue their draws
// inside frame() and then read pixels back with target() or screen().
class GfxBackend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window = mf2test::gl_window_open("gfx test", true);
        ASSERT_NE(window, nullptr);
    }
    static void TearDownTestSuite() { mf2test::gl_window_close(window); }
    // In the order of the video start-up: the window reports its size before the backend starts.
    void SetUp() override {
        // This runs before each test, not once per suite: the first-use test expects program names
        // of 0, so programs built by an earlier test must not still be in the backend.
        mf2test::gfx_start(window);
    }

    // A rectangle in canvas pixels with vertex colour, layout 3, streamed this frame.
    gfx_geometry_t* rect(float x0, float y0, float x1, float y1, const float rgba[4]) {
        // Four vertices of eight floats: x, y, the four colour channels, then u and v. This order
        // has to match GFX_LAYOUT_PCT, because the bytes are streamed as they stand.
        float v[4][8];
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        // The two bits of i give the texture coordinates: corner 0 is (0,0), 1 is (1,0), 2 is
        // (0,1) and 3 is (1,1), the same order as the positions in corners.
        for (int i = 0; i < 4; ++i) {
            float row[8] = {corners[i][0], corners[i][1], rgba[0], rgba[1], rgba[2], rgba[3],
                            static_cast<float>(i & 1), static_cast<float>(i >> 1)};
            std::memcpy(v[i], row, sizeof row);
        }
        // The eight records form a ring, so a returned pointer keeps its contents until the ninth
        // call counted from its own. A frame must not queue more than eight rectangles, or the
        // first record is overwritten before submit.
        gfx_geometry_t& g = geometries[geometry_count++ % 8];
        // Clearing leaves the index handle and the vertices pointer at zero. A test that needs a
        // CPU copy of the corners sets vertices itself.
        std::memset(&g, 0, sizeof g);
        g.vertex_handle = gfx_stream_vertex_alloc(4, GFX_LAYOUT_PCT, v);
        g.vertex_count = 4;
        g.draw_count = 4;
        g.primitive = 3;
        g.layout = GFX_LAYOUT_PCT;
        return &g;
    }
    void queue_camera() {
        gfx_camera_t cam;
        gfx_camera_init_ui(&cam, 0);
        gfx_camera_submit(&cam);
    }
    // Starts from a freshly initialised material each time, so nothing set by an earlier draw
    // carries over. Texture slot 0 means no texture, and texture_count is then left as the
    // initialiser set it.
    void queue(const gfx_geometry_t* g, int32_t program, uint32_t texture = 0) {
        gfx_drawable_init(&material);
        gfx_drawable_set_shader(&material, program);
        if (texture) {
            material.texture_count = 1;
            material.texture[0] = texture;
            material.sampler[0] = 1;
        }
        gfx_drawable_submit(g, nullptr, &material, {1, 0});
    }
    // One frame as the main loop runs it: flip, reset, the tick's queueing, submit.
    template <typename F>
    void frame(F tick) {
        // The flip and the reset come before the callback, so what it queues is what submit
        // executes. Streamed vertices must be allocated inside the callback too, since a handle
        // from an earlier frame is skipped when drawn. Passing false marks a frame with a new
        // tick; true executes the last picture again.
        gfx_queue_sort_flip();
        gfx_queue_reset();
        tick();
        gfx_queue_submit(false);
    }
    // Reads one pixel, with y counted from the bottom as GL does. The bytes start at zero, so a
    // failed read gives black; a check for black alone therefore does not prove that the read
    // worked.
    static rgb_t read(uint32_t framebuffer, int x, int y) {
        uint8_t px[4] = {0, 0, 0, 0};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        // The default framebuffer is read from its back buffer, whose contents are undefined after
        // a swap, so screen() has to be called before any swap.
        if (framebuffer == 0) glReadBuffer(GL_BACK);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return {px[0], px[1], px[2]};
    }
    // The off-screen target is 1920 x 1080, so its pixel positions are canvas positions. Those of
    // screen() agree with them only while the window has that size too.
    static rgb_t target(int x, int y) { return read(gfx_backend()->framebuffers[1].name, x, y); }
    static rgb_t screen(int x, int y) { return read(0, x, y); }

    static GLFWwindow* window;
    gfx_drawable_t material;
    gfx_geometry_t geometries[8];
    // Grows without wrapping; rect() takes it modulo 8.
    int geometry_count = 0;
};
GLFWwindow* GfxBackend::window = nullptr;

// The pixel expression is evaluated once into g_, so one read serves all three channels. As a
// macro it reports a failure at the caller's line, and the do-while makes it a single statement. A
// tolerance of 0 asks for the exact byte.
#define EXPECT_RGB(got, R, G, B, tol)                                                                       \
    do {                                                                                                    \
        rgb_t g_ = (got);                                                                                   \
        EXPECT_NEAR(g_.r, R, tol);                                                                          \
        EXPECT_NEAR(g_.g, G, tol);                                                                          \
        EXPECT_NEAR(g_.b, B, tol);                                                                          \
    } while (0)

// A log longer than 4095 characters is cut off. The zero fill makes the result an empty string
// when GL writes nothing.
std::string shader_log(GLuint shader) {
    char log[4096] = {0};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    return log;
}

TEST_F(GfxBackend, AllTenProgramsCompileAndLink) {
    for (int i = 0; i < GFX_PROGRAM_COUNT; ++i) {
        // Start-up compiles nothing, so the program has to be requested before its status and
        // uniform count can be checked below.
        gfx_program_ready(i);
        // Each stage on its own, behind its version-120 header, so a failure shows its log.
        const struct {
            GLenum kind;
            const char* header;
            const char* source;
        } stages[2] = {{GL_VERTEX_SHADER, gfx_vertex_header, gfx_shader_vertex(i)},
                       {GL_FRAGMENT_SHADER, gfx_fragment_header, gfx_shader_fragment(i)}};
        for (const auto& st : stages) {
            GLuint s = glCreateShader(st.kind);
            // GL joins the two strings in order. The header must come first because a #version
            // directive has to precede everything else in a shader.
            const GLchar* src[2] = {st.header, st.source};
            glShaderSource(s, 2, src, nullptr);
            glCompileShader(s);
            GLint ok = 0;
            glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
            EXPECT_EQ(ok, GL_TRUE) << "program " << i << (st.kind == GL_VERTEX_SHADER ? " vertex" : " fragment")
                                   << " stage:\n" << shader_log(s);
            glDeleteShader(s);
        }
        char log[4096];
        EXPECT_TRUE(gfx_program_status(i, log, sizeof log)) << "program " << i << " link:\n" << log;
        EXPECT_GT(gfx_backend()->programs[i].uniform_count, 0u) << "program " << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The start-up compiles no program: a draw builds its own on first use, and the main loop's
// one-a-frame step builds the rest, each once.
TEST_F(GfxBackend, ProgramsAreBuiltOnFirstUseOrOneAFrame) {
    // A name of 0 marks a program that has not been built. This check has to come before the first
    // draw, which builds one.
    for (int i = 0; i < GFX_PROGRAM_COUNT; ++i) EXPECT_EQ(gfx_backend()->programs[i].name, 0u) << "program " << i;
    const float red[4] = {1, 0, 0, 1};
    frame([&] {
        queue_camera();
        queue(rect(100, 100, 500, 300, red), GFX_PROG_COLOR);
    });
    EXPECT_RGB(target(300, 200), 255, 0, 0, 0);
    for (int i = 0; i < GFX_PROGRAM_COUNT; ++i)
        EXPECT_EQ(gfx_backend()->programs[i].name != 0, i == GFX_PROG_COLOR) << "program " << i;
    const uint32_t color = gfx_backend()->programs[GFX_PROG_COLOR].name;
    // With ten programs, one of them already built by the draw, and two batch programs, the count
    // must end at 10 - 1 + 2 = 11. The assertion inside the loop also stops a build step that
    // would keep answering true for ever.
    int built = 0;
    // The nine others, then the two batch programs.
    while (gfx_program_build_next()) ASSERT_LE(++built, GFX_PROGRAM_COUNT - 1 + GFX_BATCH_PROGRAMS);
    EXPECT_EQ(built, GFX_PROGRAM_COUNT - 1 + GFX_BATCH_PROGRAMS);
    for (int i = 0; i < GFX_PROGRAM_COUNT; ++i) {
        char log[4096];
        EXPECT_TRUE(gfx_program_status(i, log, sizeof log)) << "program " << i << " link:\n" << log;
    }
    for (const gfx_program_t& batch : gfx_backend()->batch.programs) {
        // Starting at 0 makes a batch program without a name fail the check below, without asking
        // GL about name 0, which would raise an error of its own.
        GLint linked = 0;
        if (batch.name) glGetProgramiv(batch.name, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << "batch program";
    }
    EXPECT_EQ(gfx_backend()->programs[GFX_PROG_COLOR].name, color);  // not built again
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxBackend, ProgramFailuresAreReportedWithTheirLog) {
    // Only the vertex stage is broken, by an undeclared identifier; the fragment stage is the real
    // one. The failure and its log therefore come from this string.
    const char* bad = "void main() { gl_Position = undeclared; }\n";
    const char* fs = gfx_shader_fragment(GFX_PROG_COLOR);
    EXPECT_EQ(gfx_program_build(GFX_PROG_COLOR, bad, static_cast<int32_t>(std::strlen(bad)), fs,
                                static_cast<int32_t>(std::strlen(fs))),
              0);
    char log[4096];
    EXPECT_FALSE(gfx_program_status(GFX_PROG_COLOR, log, sizeof log));
    EXPECT_GT(std::strlen(log), 0u);
    // A draw with it keeps the failed program instead of compiling again at every draw.
    const uint32_t failed = gfx_backend()->programs[GFX_PROG_COLOR].name;
    const float red[4] = {1, 0, 0, 1};
    frame([&] {
        queue_camera();
        queue(rect(100, 100, 500, 300, red), GFX_PROG_COLOR);
    });
    EXPECT_EQ(gfx_backend()->programs[GFX_PROG_COLOR].name, failed);
    // The status can be asked for without a log by passing a null buffer and size 0.
    EXPECT_FALSE(gfx_program_status(GFX_PROG_COLOR, nullptr, 0));
    // Using a program that did not link raises GL errors, and glGetError hands back one flag at a
    // time. Emptying them here keeps them out of the error checks of later tests, which share this
    // context.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The fault mended: a core context draws nothing without a bound vertex array object.
TEST_F(GfxBackend, RedRectangleOverBlackWithProgramTwo) {
    // The binding is read before any frame is run, so it must come from the backend's start-up and
    // not from a draw.
    GLint vao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_NE(vao, 0);
    const float red[4] = {1, 0, 0, 1};
    frame([&] {
        queue_camera();
        queue(rect(100, 100, 500, 300, red), GFX_PROG_COLOR);
    });
    // The samples also fix the orientation: y runs upwards, so the rectangle covers rows 100 to
    // 300. Flipped, it would cover 780 to 980 and row 200 would be black. (101, 101) tests the
    // corner one pixel inside the edge.
    EXPECT_RGB(target(300, 200), 255, 0, 0, 0);
    EXPECT_RGB(target(101, 101), 255, 0, 0, 0);
    EXPECT_RGB(target(50, 50), 0, 0, 0, 0);
    EXPECT_RGB(target(600, 200), 0, 0, 0, 0);
    EXPECT_RGB(target(300, 350), 0, 0, 0, 0);
    // The present step copies it 1:1 into a 16:9 window whose size was reported before start-up.
    EXPECT_RGB(screen(300, 200), 255, 0, 0, 0);
    EXPECT_RGB(screen(50, 50), 0, 0, 0, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxBackend, MidGreyIsStoredAsItsSrgbEncoding) {
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    frame([&] {
        queue_camera();
        queue(rect(0, 0, 1920, 1080, grey), GFX_PROG_COLOR);
    });
    // Linear 0.5 encodes as 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, and 0.735 * 255 is about 188.
    // Stored without the encoding it would be about 128. The tolerance of 1 allows for rounding.
    EXPECT_RGB(target(960, 540), 188, 188, 188, 1);
}

TEST_F(GfxBackend, ClearColourAndLayersOrderTheDraws) {
    const float white[4] = {1, 1, 1, 1};
    gfx_set_clear_color(white);
    // Blue is submitted first but carries the higher layer, 3 against 2. Drawn in submission
    // order, red would cover it at (200, 200), so the first check shows that the layer decides and
    // not the order of the calls.
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    frame([&] {
        queue_camera();
        gfx_drawable_init(&material);
        gfx_drawable_set_shader(&material, GFX_PROG_COLOR);
        gfx_drawable_submit(rect(0, 0, 400, 400, blue), nullptr, &material, {3, 0});  // in front
        gfx_drawable_submit(rect(0, 0, 800, 800, red), nullptr, &material, {2, 0});
    });
    EXPECT_RGB(target(200, 200), 0, 0, 255, 0);
    EXPECT_RGB(target(600, 600), 255, 0, 0, 0);
    EXPECT_RGB(target(1000, 1000), 255, 255, 255, 0);
}

TEST_F(GfxBackend, StreamingDrawFromAnEarlierFrameIsSkipped) {
    const float red[4] = {1, 0, 0, 1};
    gfx_geometry_t* g = nullptr;
    frame([&] {
        queue_camera();
        g = rect(100, 100, 500, 300, red);
        queue(g, GFX_PROG_COLOR);
    });
    EXPECT_RGB(target(300, 200), 255, 0, 0, 0);
    // No tick ran: the same picture is executed again, streaming data still valid.
    gfx_queue_submit(true);
    EXPECT_RGB(target(300, 200), 255, 0, 0, 0);
    // Taken after the repeated submit, so the comparison below counts just the stale draw.
    uint32_t skipped = gfx_backend()->draws_skipped;
    // The next frame queues the old geometry again without re-streaming it: the handle is stale.
    frame([&] {
        queue_camera();
        queue(g, GFX_PROG_COLOR);
    });
    // Black means that the draw was dropped as a whole: the frame was still cleared, but no old or
    // foreign streaming bytes reached the picture.
    EXPECT_RGB(target(300, 200), 0, 0, 0, 0);
    EXPECT_EQ(gfx_backend()->draws_skipped, skipped + 1);
}

// Format 6 feeds its one red channel to all four: the swizzle is core in 3.3, listed or not.
TEST_F(GfxBackend, SingleChannelTextureIsSwizzledToGrey) {
    // Only the first byte is the texel. Without the swizzle it would be sampled as (1, 0, 0, 1)
    // and the white quad would come out red.
    const uint8_t texel[4] = {255, 0, 0, 0};
    gfx_texture_desc_t desc = {1, 1, GFX_TEX_2D, 6};
    uint32_t slot = gfx_texture_create(&desc, texel, 0);
    ASSERT_NE(slot, 0u);
    const float white[4] = {1, 1, 1, 1};
    frame([&] {
        queue_camera();
        queue(rect(0, 0, 200, 200, white), GFX_PROG_SPRITE, slot);
    });
    EXPECT_RGB(target(100, 100), 255, 255, 255, 0);
    gfx_texture_release(slot);
    EXPECT_EQ(gfx_backend()->textures[slot].name, 0u);
    // The outputs start at 7, a size no texture here has, so the check shows that a call with 1024
    // leaves them as they were.
    uint32_t w = 7, h = 7;
    gfx_texture_get_size(1024, &w, &h);
    EXPECT_EQ(w, 7u);
}

// A texture's update shows its new texels in the next frame: one of the same size written into
// the storage it has, one of another size given new storage (and its size reported).
TEST_F(GfxBackend, AnUpdatedTextureShowsItsNewTexels) {
    const uint8_t red_green[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    gfx_texture_desc_t desc = {2, 1, GFX_TEX_2D, 2};
    const uint32_t slot = gfx_texture_create(&desc, red_green, 0);
    ASSERT_NE(slot, 0u);
    // One update followed by one draw. A width of 0 means no update, the height is 1 throughout,
    // and texels holds four bytes for each texel of width. left and right are the colours expected
    // in the two halves of the quad.
    struct step_t {
        const char* what;
        uint32_t width;
        std::vector<uint8_t> texels;
        rgb_t left, right;
    };
    // The order matters, since each step starts from the storage the step before left: two updates
    // fit the 2 x 1 texture as it is, and the last one shrinks it to 1 x 1.
    const step_t steps[] = {
        {"as created", 0, {}, {255, 0, 0}, {0, 255, 0}},
        {"the same size", 2, {0, 0, 255, 255, 255, 255, 255, 255}, {0, 0, 255}, {255, 255, 255}},
        {"the same size again", 2, {255, 255, 0, 255, 0, 0, 0, 255}, {255, 255, 0}, {0, 0, 0}},
        {"another size", 1, {0, 255, 255, 255}, {0, 255, 255}, {0, 255, 255}},
    };
    const float white[4] = {1, 1, 1, 1};
    for (const step_t& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.width) gfx_texture_update(slot, step.width, 1, step.texels.data());
        frame([&] {
            queue_camera();
            queue(rect(0, 0, 400, 200, white), GFX_PROG_SPRITE, slot);
        });
        // Two texels stretched over 400 pixels put their centres at x = 100 and x = 300, so each
        // sample falls in the middle of one texel. After the last step a single texel covers both
        // points.
        EXPECT_RGB(target(100, 100), step.left.r, step.left.g, step.left.b, 0);
        EXPECT_RGB(target(300, 100), step.right.r, step.right.g, step.right.b, 0);
    }
    uint32_t w = 0, h = 0;
    gfx_texture_get_size(slot, &w, &h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
    gfx_texture_release(slot);
}

// Sprite draws of one material merge into one call only where the picture stays the one drawn
// draw by draw: scenes where merging could go wrong, each drawn with batching off and on and
// compared pixel by pixel, with the calls each needs.
TEST_F(GfxBackend, BatchedDrawsGiveThePictureOfDrawsAlone) {
    // Two 2 x 2 textures with translucent texels, sampled with the nearest filter.
    const uint8_t texels_a[16] = {255, 0, 0, 128, 0, 255, 0, 200, 0, 0, 255, 255, 255, 255, 0, 90};
    const uint8_t texels_b[16] = {0, 255, 255, 160, 255, 0, 255, 64, 128, 128, 128, 255, 20, 40, 60, 220};
    gfx_texture_desc_t desc = {2, 2, GFX_TEX_2D, 2};
    const uint32_t tex_a = gfx_texture_create(&desc, texels_a, 0), tex_b = gfx_texture_create(&desc, texels_b, 0);
    ASSERT_TRUE(tex_a && tex_b);
    enum { NONE = 0, A = 1, B = 2, UNBOUND = 3, CAMERA = 4 };  // a quad's texture, or a camera moved by 40 px
    // For a CAMERA entry only what is read; the corners and the colour are ignored.
    struct quad_t {
        int what;
        float x0, y0, x1, y1;
        float rgba[4];
    };
    struct scene_t {
        const char* name;
        std::vector<quad_t> quads;  // in drawing order (each one layer step above the last)
        uint32_t calls;             // GL draw calls with batching on
    };
    // The expected calls follow from overlap. In the first scene B covers parts of both A quads,
    // so the second A cannot move ahead of it: 3 calls. In the second, B ends at x = 700 and the
    // last A starts at 800, so the two A quads can share a call: 2. The three untextured quads
    // differ only in place and colour, which does not split a batch: 1. A camera change does split
    // one. In the last scene the unbound quad must sample A, drawn just before it; regrouping as
    // A, A, B would leave B bound.
    const scene_t scenes[] = {
        {"translucent B between two overlapping A",
         {{A, 100, 100, 500, 500, {1, 1, 1, 0.6f}}, {B, 300, 300, 700, 700, {1, 1, 1, 0.5f}},
          {A, 450, 450, 900, 900, {1, 1, 1, 0.7f}}},
         3},
        {"texture change in the middle, the two A apart from it",
         {{A, 0, 0, 300, 300, {1, 1, 1, 0.8f}}, {B, 400, 0, 700, 300, {1, 1, 1, 0.8f}},
          {A, 800, 0, 1100, 300, {0.5f, 1, 1, 0.8f}}},
         2},
        {"overlapping quads of one material keep their order",
         {{NONE, 0, 0, 600, 600, {1, 0, 0, 0.5f}}, {NONE, 300, 300, 900, 900, {0, 0, 1, 0.5f}},
          {NONE, 500, 100, 1200, 700, {0, 1, 0, 0.5f}}},
         1},
        {"camera change between two A",
         {{A, 0, 0, 500, 500, {1, 1, 1, 0.9f}}, {CAMERA, 0, 0, 0, 0, {}}, {A, 200, 200, 700, 700, {1, 1, 1, 0.9f}}},
         2},
        {"a unit without a texture samples what the draws before it left bound",
         {{A, 0, 0, 200, 200, {1, 1, 1, 1}}, {B, 300, 0, 500, 200, {1, 1, 1, 1}}, {A, 600, 0, 800, 200, {1, 1, 1, 1}},
          {UNBOUND, 0, 400, 800, 800, {1, 1, 1, 1}}},
         3},
    };
    const float white[4] = {1, 1, 1, 1};
    gfx_set_clear_color(white);
    std::vector<uint8_t> alone(1920 * 1080 * 4), batched(alone.size());
    // Declared outside the callback because the queued geometry points into it, and the queue is
    // executed only after the callback has returned.
    float vertices[8][4][8];
    for (const scene_t& scene : scenes) {
        // Eight is the limit for both the vertices array and the ring of records that rect() hands
        // out.
        ASSERT_LE(scene.quads.size(), 8u);
        // The pass with batching off comes first and gives the reference picture for the second.
        for (int on = 0; on < 2; ++on) {
            gfx_backend_set_batching(on != 0);
            frame([&] {
                queue_camera();
                // Rises by one for each quad drawn, so later quads lie above earlier ones. Camera
                // entries skip the increment.
                uint16_t depth = 0;
                for (size_t q = 0; q < scene.quads.size(); ++q) {
                    const quad_t& d = scene.quads[q];
                    if (d.what == CAMERA) {
                        gfx_camera_t cam;
                        gfx_camera_init_ui(&cam, 1);
                        gfx_camera_set_position(&cam, -40, -40, 0);
                        gfx_camera_submit(&cam);
                        continue;
                    }
                    gfx_geometry_t* g = rect(d.x0, d.y0, d.x1, d.y1, white);
                    const float corners[4][2] = {{d.x0, d.y0}, {d.x1, d.y0}, {d.x0, d.y1}, {d.x1, d.y1}};
                    for (int i = 0; i < 4; ++i) {
                        // The same row that rect() streams for a white rectangle. The two copies
                        // have to agree, or the picture could depend on which of them the backend
                        // reads. The quad's own colour goes into the material instead.
                        const float row[8] = {corners[i][0], corners[i][1], 1, 1, 1, 1, float(i & 1), float(i >> 1)};
                        std::memcpy(vertices[q][i], row, sizeof row);
                    }
                    g->vertices = vertices[q];
                    gfx_drawable_init(&material);
                    gfx_drawable_set_shader(&material, d.what == NONE ? GFX_PROG_COLOR : GFX_PROG_SPRITE);
                    gfx_drawable_set_blend(&material, GFX_BLEND_ALPHA);
                    std::memcpy(material.color, d.rgba, sizeof material.color);
                    // An UNBOUND quad uses the sprite program with no texture at all, so it
                    // samples whatever the unit still holds. That makes the result depend on the
                    // order in which textures were bound.
                    material.texture_count = d.what == A || d.what == B ? 1 : 0;
                    material.texture[0] = d.what == A ? tex_a : d.what == B ? tex_b : 0;
                    material.sampler[0] = 1;
                    // Only the quad directly after a CAMERA entry gets group 1. A scene must
                    // therefore place no more than one quad after its camera, or the next one
                    // falls back into group 0.
                    const uint32_t group = q > 0 && scene.quads[q - 1].what == CAMERA ? 1 : 0;
                    gfx_drawable_submit(g, nullptr, &material, {group, depth++});
                }
            });
            std::vector<uint8_t>& out = on ? batched : alone;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, gfx_backend()->framebuffers[1].name);
            glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            // The number of calls is checked only with batching on; the other pass supplies just
            // the picture.
            if (on) {
                EXPECT_EQ(gfx_backend()->draw_calls, scene.calls) << scene.name;
            }
        }
        size_t differ = 0;
        // Counts differing bytes, not pixels, and includes alpha, so one wrong pixel can add up to
        // four.
        for (size_t i = 0; i < alone.size(); ++i) differ += alone[i] != batched[i];
        EXPECT_EQ(differ, 0u) << scene.name;
    }
    gfx_backend_set_batching(true);
    // Other tests in this suite expect black outside their rectangles.
    const float black[4] = {0, 0, 0, 1};
    gfx_set_clear_color(black);
    gfx_texture_release(tex_a);
    gfx_texture_release(tex_b);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxBackend, LetterboxBarsInASquareWindow) {
    // A 16:9 picture in a 1000 x 1000 window is 1000 * 9 / 16 = 562.5 high, leaving bars of 218.75
    // at the bottom and the top. It spans rows 218.75 to 781.25, so rows 217 and 783 are black
    // while 221 and 778 are red, with a little room for rounding.
    glfwSetWindowSize(window, 1000, 1000);
    // The window system may apply a new size late, so events are polled several times before the
    // size is read back.
    for (int i = 0; i < 20; ++i) glfwPollEvents();
    int w, h;
    glfwGetFramebufferSize(window, &w, &h);
    if (w != 1000 || h != 1000) GTEST_SKIP() << "window manager kept the size " << w << "x" << h;
    // The backend is told the new size explicitly, since the presenting step needs it to place the
    // bars.
    gfx_backend_resize(w, h);
    const float red[4] = {1, 0, 0, 1};
    frame([&] {
        queue_camera();
        queue(rect(0, 0, 1920, 1080, red), GFX_PROG_COLOR);
    });
    EXPECT_RGB(screen(500, 100), 0, 0, 0, 0);
    EXPECT_RGB(screen(500, 217), 0, 0, 0, 0);
    EXPECT_RGB(screen(500, 221), 255, 0, 0, 0);
    EXPECT_RGB(screen(500, 500), 255, 0, 0, 0);
    EXPECT_RGB(screen(500, 778), 255, 0, 0, 0);
    EXPECT_RGB(screen(500, 783), 0, 0, 0, 0);
    // The window is shared by the suite, and checks through screen() elsewhere rely on a 1:1 copy.
    glfwSetWindowSize(window, 1920, 1080);
    for (int i = 0; i < 20; ++i) glfwPollEvents();
}

TEST_F(GfxBackend, MeshRecordsPointIntoTheStaticBuffers) {
    mf2test::TempDir dir;
    std::vector<uint8_t> file;
    // Appends the value with its lowest byte first, independent of the byte order of the machine.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The header holds the number of meshes, then a vertex count and an index count for each: 100
    // and 30, then 50 and 12. After it come 150 vertices of 32 bytes and 42 indices of 2 bytes.
    put(2);
    put(100);
    put(30);
    put(50);
    put(12);
    file.resize(file.size() + 150 * 32, 0);
    for (int j = 0; j < 42; ++j) {
        file.push_back(static_cast<uint8_t>(j % 3));
        file.push_back(0);
    }
    mf2test::write_file(dir.file("disc.mesh"), std::string(file.begin(), file.end()));
    gfx_geometry_t records[GAME_MESH_RECORDS];
    EXPECT_EQ(game_load_mesh(records, dir.file("disc.mesh").c_str()), 2u);
    // Each mesh fills two records, so 0 and 1 belong to the first mesh and 2 and 3 to the second.
    // Both records of a pair start at the same vertex, as the two offsets of 3200 below show.
    for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(gfx_handle_is_static(records[r].vertex_handle));
        EXPECT_EQ(records[r].primitive, 2u);
        EXPECT_EQ(records[r].layout, static_cast<uint32_t>(GFX_LAYOUT_PNT));
        EXPECT_EQ(records[r].vertices, nullptr);
    }
    // Offset 0 holds only if nothing was placed in the static buffers before this load.
    EXPECT_EQ(gfx_handle_offset(records[0].vertex_handle), 0u);
    // 100 vertices of 32 bytes precede the second mesh, and 30 indices of 2 bytes give its index
    // offset of 60.
    EXPECT_EQ(gfx_handle_offset(records[2].vertex_handle), 3200u);  // base vertex 100
    EXPECT_EQ(gfx_handle_offset(records[3].vertex_handle), 3200u);
    EXPECT_EQ(gfx_handle_alignment(records[2].vertex_handle), 32u);
    EXPECT_EQ(gfx_handle_offset(records[2].index_handle), 60u);
    EXPECT_EQ(records[2].draw_count, 12u);
    EXPECT_EQ(records[4].draw_count, 0u);

    // One byte short of what the header promises: the load returns 0 and clears the draw count
    // that the successful load left in records, so nothing can be drawn from a rejected file.
    mf2test::write_file(dir.file("short.mesh"), std::string(file.begin(), file.end() - 1));
    EXPECT_EQ(game_load_mesh(records, dir.file("short.mesh").c_str()), 0u);
    EXPECT_EQ(records[0].draw_count, 0u);
    EXPECT_EQ(game_load_mesh(records, dir.file("missing.mesh").c_str()), 0u);
}

// A counting backend over the real one: it counts the whole-buffer mappings and the range writes,
// and honours a discard as a driver may, handing out garbage for an invalidated buffer (the
// software driver keeps the bytes, so without this no test would see a wiped buffer).
struct buffer_calls_t {
    // Counts successful mappings that carry the invalidate-buffer flag. The two range fields below
    // describe the last write only, with -1 standing for none yet.
    int whole_maps = 0;
    int range_writes = 0;
    GLintptr range_offset = -1;
    GLsizeiptr range_length = -1;
};
// Global because the functions put in place of the GL entry points have no parameter through which
// a test could pass its own state.
buffer_calls_t buffer_calls;
PFNGLMAPBUFFERRANGEPROC real_map_range;
PFNGLBUFFERSUBDATAPROC real_buffer_sub_data;
void* GLAD_API_PTR counting_map_range(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
    void* p = real_map_range(target, offset, length, access);
    if (p && (access & GL_MAP_INVALIDATE_BUFFER_BIT)) {
        ++buffer_calls.whole_maps;
        // Filling the mapping at once, before the caller writes, means that any range the caller
        // does not write again reads back as garbage.
        std::memset(p, 0xCD, static_cast<size_t>(length));
    }
    return p;
}
void GLAD_API_PTR counting_buffer_sub_data(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
    ++buffer_calls.range_writes;
    buffer_calls.range_offset = offset;
    buffer_calls.range_length = size;
    real_buffer_sub_data(target, offset, size, data);
}

// Reads floats back from the static vertex buffer, starting at the handle's byte offset. The
// buffer must not be mapped at that moment, or GL refuses the read, so the call belongs after the
// first frame.
std::vector<float> static_vertex_bytes(uint64_t handle, size_t floats) {
    std::vector<float> out(floats);
    const gfx_backend_t* b = gfx_backend();
    glBindBuffer(GL_ARRAY_BUFFER, b->buffers[b->pairs[GFX_PAIR_STATIC].vertex_entry].name);
    glGetBufferSubData(GL_ARRAY_BUFFER, gfx_handle_offset(handle), GLsizeiptr(floats * sizeof(float)), out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

// Static ranges are placed at start-up through one mapping of each static buffer; a range
// allocated after the first frame is written alone and the earlier ranges keep their bytes.
TEST_F(GfxBackend, AStaticRangeAfterTheFirstFrameWritesOnlyItself) {
    // GL calls go through these pointers, so swapping them catches the backend's calls without
    // changing it. They are put back before the checks, which keeps the read-backs out of the
    // counts and leaves later tests with the real functions.
    real_map_range = glad_glMapBufferRange;
    real_buffer_sub_data = glad_glBufferSubData;
    glad_glMapBufferRange = counting_map_range;
    glad_glBufferSubData = counting_buffer_sub_data;
    buffer_calls = {};

    // Sixteen floats make four vertices of 16 bytes, so each range takes 64 bytes. The three value
    // sets are distinct, so a range overwritten by another would show.
    const std::vector<float> early = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::vector<float> second = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
    const std::vector<float> late = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    // The start-up: two ranges and an index range, one mapping of each static buffer.
    uint64_t a = gfx_static_vertex_alloc(4, GFX_LAYOUT_PT, early.data());
    uint64_t b = gfx_static_vertex_alloc(4, GFX_LAYOUT_PT, second.data());
    uint64_t ia = gfx_static_index_alloc(6, indices);
    // Three allocations but two mappings: the second vertex range reuses the mapping opened for
    // the first.
    EXPECT_EQ(buffer_calls.whole_maps, 2) << "the vertex and the index buffer, mapped together once";
    gfx_backend_execute(nullptr, false);  // the first frame unmaps them
    // Read after the frame, so mappings made while executing it do not count against the late
    // allocations.
    const int maps_at_start = buffer_calls.whole_maps;

    uint64_t c = gfx_static_vertex_alloc(4, GFX_LAYOUT_PT, late.data());
    uint64_t ic = gfx_static_index_alloc(6, indices);
    glad_glMapBufferRange = real_map_range;
    glad_glBufferSubData = real_buffer_sub_data;

    EXPECT_EQ(buffer_calls.whole_maps, maps_at_start) << "no whole-buffer mapping after the first frame";
    EXPECT_EQ(buffer_calls.range_writes, 2) << "the late vertex and index ranges, each on its own";
    // The index range was allocated last, so the recorded write is that one: six indices of 2
    // bytes, 12 bytes in all.
    EXPECT_EQ(buffer_calls.range_offset, GLintptr(gfx_handle_offset(ic)));
    EXPECT_EQ(buffer_calls.range_length, GLsizeiptr(sizeof indices));
    EXPECT_EQ(gfx_handle_offset(c), gfx_handle_offset(b) + 64u) << "placed after the earlier ranges";
    EXPECT_EQ(gfx_handle_offset(ic), gfx_handle_offset(ia) + 12u);
    EXPECT_EQ(static_vertex_bytes(a, 16), early) << "the first range kept its bytes";
    EXPECT_EQ(static_vertex_bytes(b, 16), second);
    EXPECT_EQ(static_vertex_bytes(c, 16), late);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Indexed static geometry: the second mesh's indices are relative to its own first vertex.
TEST_F(GfxBackend, SecondMeshDrawsFromItsBaseVertex) {
    mf2test::TempDir dir;
    std::vector<uint8_t> file;
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        file.insert(file.end(), b, b + n);
    };
    // Two meshes: the first with 3 vertices and 3 indices, the second with 4 and 6.
    const uint32_t head[5] = {2, 3, 3, 4, 6};
    put(head, sizeof head);
    auto vertex = [&](float x, float y) {
        const float v[8] = {x, y, 0, 0, 0, 1, 0, 0};
        put(v, sizeof v);
    };
    vertex(1500, 900);  // mesh 0: a triangle in the top right
    vertex(1700, 900);
    vertex(1600, 1000);
    vertex(200, 200);   // mesh 1: a square in the bottom left
    vertex(400, 200);
    vertex(200, 400);
    vertex(400, 400);
    // The first three indices belong to the triangle and the other six to the square, counted from
    // 0 again. If the base vertex were ignored, the square's draw would start from the triangle's
    // vertices in the top right.
    const uint16_t indices[9] = {0, 1, 2, 0, 1, 2, 2, 1, 3};
    put(indices, sizeof indices);
    mf2test::write_file(dir.file("two.mesh"), std::string(file.begin(), file.end()));
    gfx_geometry_t records[GAME_MESH_RECORDS];
    ASSERT_EQ(game_load_mesh(records, dir.file("two.mesh").c_str()), 2u);
    frame([&] {
        queue_camera();
        gfx_drawable_init(&material);
        gfx_drawable_set_shader(&material, GFX_PROG_COLOR);
        const float green[4] = {0, 1, 0, 1};
        // The vertices carry position, normal and texture coordinates but no colour, so the green
        // has to come from the material.
        std::memcpy(material.color, green, sizeof green);
        gfx_drawable_submit(&records[2], nullptr, &material, {1, 0});
    });
    EXPECT_RGB(target(300, 300), 0, 255, 0, 0);
    EXPECT_RGB(target(1600, 930), 0, 0, 0, 0);  // mesh 0 is not what was drawn
    EXPECT_RGB(target(500, 300), 0, 0, 0, 0);
    // The static data stays valid in later frames (it is never mapped again).
    frame([&] {
        queue_camera();
        // The material still holds the program and colour set in the first frame. At y = 930 the
        // triangle spans x from 1530 to 1670, so (1600, 930) lies inside it.
        gfx_drawable_submit(&records[0], nullptr, &material, {1, 0});
    });
    EXPECT_RGB(target(1600, 930), 0, 255, 0, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The shaded disc program with the generated mesh: a one-dimensional shade texture of height 1.
TEST_F(GfxBackend, GeneratedDiscShadesWithProgramZero) {
    const char* content = std::getenv("MF2_CONTENT_DIR");
    if (!content) GTEST_SKIP() << "MF2_CONTENT_DIR not set";
    gfx_geometry_t records[GAME_MESH_RECORDS];
    ASSERT_EQ(game_load_mesh(records, (std::string(content) + "/star_plate2.mesh").c_str()), 1u);
    // The picture texel is fully transparent and the shade is white, so the material's red should
    // arrive unchanged.
    const uint8_t clear_texel[4] = {0, 0, 0, 0}, white[4] = {255, 255, 255, 255};
    gfx_texture_desc_t picture = {1, 1, GFX_TEX_2D, 2}, shade = {1, 1, GFX_TEX_1D, 2};
    uint32_t tex0 = gfx_texture_create(&picture, clear_texel, 0);
    uint32_t tex1 = gfx_texture_create(&shade, white, 0);
    ASSERT_NE(tex1, 0u);
    frame([&] {
        queue_camera();
        gfx_drawable_init(&material);
        gfx_drawable_set_shader(&material, GFX_PROG_DISC);
        material.texture_count = 2;
        material.texture[0] = tex0;
        material.texture[1] = tex1;
        const float red[4] = {1, 0, 0, 1};
        std::memcpy(material.color, red, sizeof red);
        const float angles[3] = {0, 0, 0}, scale[3] = {200, 200, 200}, anchor[3] = {0, 0, 0}, at[3] = {960, 540, 0};
        // Both records of the mesh are drawn with the same transform: the first with the disc
        // program on layer 1, the second with the outline program on layer 0, beneath it.
        gfx_drawable_submit(&records[0], gfx_matrix_compose(angles, scale, anchor, at), &material, {1, 0});
        gfx_drawable_set_shader(&material, GFX_PROG_OUTLINE);
        gfx_drawable_submit(&records[1], gfx_matrix_compose(angles, scale, anchor, at), &material, {0, 0});
    });
    EXPECT_RGB(target(960, 540), 255, 0, 0, 0);  // base colour through a white shade, no specular
    EXPECT_RGB(target(960, 900), 0, 0, 0, 0);
    gfx_texture_release(tex0);
    gfx_texture_release(tex1);
}

TEST_F(GfxBackend, GameInitCarvesTheBlockAndTicksUseNoHeap) {
    void* block = std::aligned_alloc(64, GAME_MEMORY_SIZE);
    ASSERT_NE(block, nullptr);
    // A non-zero fill makes any field that the initialisation forgets hold garbage, so the checks
    // below do not pass by luck on zeroed memory.
    std::memset(block, 0xCD, GAME_MEMORY_SIZE);
    game_memory_t memory = {GAME_MEMORY_SIZE, static_cast<uint8_t*>(block)};
    sys_input_t input;
    std::memset(&input, 0, sizeof input);
    game_module.game_init(&memory, &input);
    game_module.game_init_late(&memory);
    ASSERT_EQ(static_cast<void*>(game), block);
    // The block is laid out as the record, the tick arena and then the screen arena, which must
    // run exactly to the end of the block. The start of the screen arena is checked as a lower
    // bound, so something may lie between the two arenas.
    EXPECT_EQ(game->tick_arena.base, memory.base + GAME_RECORD_SIZE);
    EXPECT_EQ(game->tick_arena.size, static_cast<uint64_t>(GAME_TICK_ARENA_SIZE));
    EXPECT_GE(game->screen_arena.base, game->tick_arena.base + GAME_TICK_ARENA_SIZE);
    EXPECT_EQ(game->screen_arena.base + game->screen_arena.size, memory.base + GAME_MEMORY_SIZE);
    EXPECT_EQ(game->rules.time_limit, 90);
    EXPECT_EQ(game->rules.points, 15);
    EXPECT_EQ(game->rules.sets, 2);
    EXPECT_LT(game->title_variety, 6);
    EXPECT_EQ(game->next_screen, &boot_screen);

    input_frame_t frame = {{0, 0, 0}};
    game_tick(&memory, &frame);  // starts the boot screen (its instance is the one heap object)
    // The probe proves that the counter sees an allocation; without it, the zero expected after
    // the loop could mean that nothing was being counted. It is freed with counting off.
    if (mf2test::heap_calls_counted) {  // the counter sees our calls
        mf2test::heap_calls_reset();
        mf2test::heap_calls_count(true);
        void* probe = mem_alloc(16);
        mf2test::heap_calls_count(false);
        mem_free(probe);
        EXPECT_EQ(mf2test::heap_calls_ours(), 1);
    }
    mf2test::heap_calls_reset();
    for (int t = 0; t < 400; ++t) {
        // Pressed on ticks 0, 50 and so on up to 350, and released on the others, so each one is a
        // fresh press and not a held bit.
        frame.pad[2] = (t % 50 == 0) ? 0x1u : 0u;  // presses that skip nothing: the boot screen keeps running
        // What the last tick left in the tick arena (its text and texture quads) plus this block
        // is gone when the tick starts.
        mem_arena_alloc(&game->tick_arena, 4096, 4);
        // Counting covers the flip, the reset and the tick. The test's own arena allocation and
        // the submit stay outside, so heap use while executing GL calls is not part of the claim.
        mf2test::heap_calls_count(true);
        gfx_queue_sort_flip();
        gfx_queue_reset();
        game_tick(&memory, &frame);
        mf2test::heap_calls_count(false);
        // The tick makes arena allocations of its own, so the level is not zero afterwards. Had
        // the 4096-byte block survived, it would be at least 4096.
        EXPECT_LT(game->tick_arena.used, 4096u) << "the tick arena is emptied before every tick";
        gfx_queue_submit(false);
    }
    if (mf2test::heap_calls_counted) {
        EXPECT_EQ(mf2test::heap_calls_ours(), 0);
    }
    // One tick started the boot screen and 400 ran in the loop. The last has t = 399, where 399 %
    // 50 is 49, so its pad word is 0 and nothing is newly pressed.
    EXPECT_EQ(game_tick_count(), 401u);
    EXPECT_EQ(game->pads[2].pressed, 0u);
    // The screen instance is a separate heap object reached through the record, so it has to go
    // before the block does. The global is cleared because it would otherwise point into freed
    // memory.
    if (game->screen) scr_inst_free(game->screen);
    game = nullptr;
    std::free(block);
}

}  // namespace
