// Bitmap text drawn for real: a text sprite with the generated font through the render queue,
// read back from the off-screen target. The ink lies inside the box the layout reports.
#include <gtest/gtest.h>

#include "game/gl_test_context.h"
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/sprite.h"
#include "support/test_support.h"

namespace {

TEST(FontGl, DrawnWordHasInkOnlyInsideItsBox) {
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr);
    GLFWwindow* window = mf2test::gl_window_open("font test");
    ASSERT_NE(window, nullptr);
    mf2test::gfx_start(window);

    static game_record_t record;
    static uint8_t arena_memory[1 << 16], tick_memory[1 << 16];
    game = &record;
    mem_arena_t arena;
    mem_arena_init(&arena, arena_memory, sizeof arena_memory);
    mem_arena_init(&record.tick_arena, tick_memory, sizeof tick_memory);
    // The hooks must be in place, with the GL context current, before font_load, which loads the
    // page texture through them.
    font_set_texture_hooks(&font_gl_hooks);
    font_load(&record.ui_font, &arena, (std::string(content) + "/sets/fonts/MF2RegularComplete.fnt").c_str());
    ASSERT_GT(record.ui_font.glyph_count, 0u);
    ASSERT_NE(record.ui_font.page_texture, 0u);
    spr_fonts = &record.ui_font;
    spr_font_count = 1;

    const char* word = "Marrow";
    const float x0 = 600, y0 = 400;
    const int16_t size = 96;
    sprite_t s;
    // Left and bottom alignment make the sprite's position the origin of the layout, so adding x0
    // and y0 to the layout's vertices below gives screen coordinates.
    spr_init_text(&s, 0, size, FONT_ALIGN_LEFT | FONT_ALIGN_BOTTOM, word);
    spr_set_position(&s, x0, y0);
    spr_set_layer_group(&s, 1);
    const float black[4] = {0, 0, 0, 1};
    gfx_set_clear_color(black);
    gfx_queue_sort_flip();
    // The queue and the tick arena are emptied before the camera and the sprite are submitted;
    // resetting either between spr_update and gfx_queue_submit could drop what was queued.
    gfx_queue_reset();
    mem_arena_reset(&record.tick_arena);
    gfx_camera_t cam;
    gfx_camera_init_ui(&cam, 0);
    gfx_camera_submit(&cam);
    spr_update(&s, 1, 1);
    gfx_queue_submit(false);

    // The box the layout reports for the same text.
    font_text_box_t box = {word, size, FONT_ALIGN_LEFT | FONT_ALIGN_BOTTOM, 0, 0};
    font_geometry_t g;
    // The frame has been submitted by now, so the arena can be used again for the reference
    // layout.
    mem_arena_reset(&record.tick_arena);
    font_text_layout(&record.ui_font, &box, &record.tick_arena, &g);
    // Six letters with four vertices each: 24.
    ASSERT_EQ(g.vertex_count, 4u * 6);
    float left = 1e9f, right = -1e9f, bottom = 1e9f, top = -1e9f;
    for (uint32_t i = 0; i < g.vertex_count; ++i) {
        left = std::min(left, g.vertices[i].x + x0);
        right = std::max(right, g.vertices[i].x + x0);
        bottom = std::min(bottom, g.vertices[i].y + y0);
        top = std::max(top, g.vertices[i].y + y0);
    }

    std::vector<uint8_t> px(1920 * 1080 * 4);
    // GL returns rows from the bottom up, the same direction as the layout's y, so no flip is
    // needed.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gfx_backend()->framebuffers[1].name);
    glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int inside = 0, outside = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            const uint8_t* p = &px[(static_cast<size_t>(y) * 1920 + x) * 4];
            // Over the black clear colour, a pixel whose channels sum to less than 60 of 765
            // counts as background.
            if (p[0] + p[1] + p[2] < 60) continue;
            // One pixel of slack on each side allows for edges that fall between pixel centres.
            bool in = x >= left - 1 && x <= right + 1 && y >= bottom - 1 && y <= top + 1;
            (in ? inside : outside)++;
        }
    // Without a minimum of ink inside, a blank frame would pass the check that nothing lies
    // outside.
    EXPECT_GT(inside, 1500) << "box " << left << ".." << right << " x " << bottom << ".." << top;
    EXPECT_EQ(outside, 0);

    // These globals point at this test's record and must not stay set for later tests.
    spr_fonts = nullptr;
    spr_font_count = 0;
    game = nullptr;
    mf2test::gl_window_close(window);
}

}  // namespace
