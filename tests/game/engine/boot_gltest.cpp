// The real game start-up and ticks under a GL context with no input: the boot screen shows the
// generated splash logo at the canvas centre over white, hands over to the title after its three
// logos, and the title times out back to the boot screen, on the same ticks every run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "game/gl_test_context.h"
#include "engine/game.h"
#include "engine/scr.h"
#include "engine/content_keys.h"
#include "engine/spr_set.h"
#include "platform/sys.h"
#include "support/test_support.h"

namespace {

struct rgb_t {
    uint8_t r, g, b;
};

rgb_t target_pixel(int x, int y) {
    uint8_t px[4] = {0, 0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gfx_backend()->framebuffers[1].name);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return {px[0], px[1], px[2]};
}

TEST(BootTitle, LogosThenTitleThenBootAgainOnFixedTicks) {
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr) << "the tests read the generated content";
    // The game reads ./data: give it the generated folder under that name.
    mf2test::TempDir dir;
    std::filesystem::create_directory_symlink(content, dir.file("data"));
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    GLFWwindow* window = mf2test::gl_window_open("boot");
    ASSERT_NE(window, nullptr);
    mf2test::gfx_start(window);
    void* block = std::aligned_alloc(64, GAME_MEMORY_SIZE);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, GAME_MEMORY_SIZE);
    game_memory_t memory = {GAME_MEMORY_SIZE, static_cast<uint8_t*>(block)};
    sys_input_t input;
    std::memset(&input, 0, sizeof input);
    game_init(&memory, &input);
    ASSERT_EQ(game->next_screen, &boot_screen);

    input_frame_t frame = {{0, 0, 0}};
    int title_at = -1, boot_again_at = -1;
    bool checked_logo = false;
    for (int t = 1; t <= 4000 && boot_again_at < 0; ++t) {
        gfx_queue_sort_flip();
        gfx_queue_reset();
        game_tick(&memory, &frame);
        gfx_queue_submit(false);
        if (t == 100) {
            // The first logo's hold: the fade-in is over, the logo sits at the centre over white.
            rgb_t centre = target_pixel(960, 540), corner = target_pixel(20, 20);
            EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255) << "white clear colour";
            EXPECT_LT(centre.r + centre.g + centre.b, 3 * 255 - 60) << "the generated logo";
            checked_logo = true;
            auto* d = static_cast<boot_data_t*>(game->screen->data);
            EXPECT_NE(spr_set_find_image(1, IMG_SPLASH_LOGO_0), nullptr);
            EXPECT_EQ(d->picture.image.hash, uint32_t(IMG_SPLASH_LOGO_0));
            EXPECT_TRUE(d->picture.flags & SPR_IN_USE);
        }
        if (!game->screen && game->next_screen == &title_screen && title_at < 0) title_at = t;
        if (!game->screen && game->next_screen == &boot_screen && title_at > 0) boot_again_at = t;
    }
    EXPECT_TRUE(checked_logo);
    // Tick 1 starts the boot screen; each logo takes 215 ticks (fade-in, 180 held, fade-out).
    EXPECT_EQ(title_at, 1 + 3 * 215 - 1);
    // The title starts the tick after and runs its intro, its 1801-tick loop and its fade-out.
    EXPECT_EQ(boot_again_at - title_at, 1 + 181 + 121 + 141 + 61 + 121 + 81 + 20 + 1801 + 17 - 1);
    if (game->screen) scr_inst_free(game->screen);
    game = nullptr;
    std::free(block);
    mf2test::gl_window_close(window);
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
}

}  // namespace
