// The real game start-up and ticks under a GL context: the boot screen shows the generated splash
// logo at the canvas centre over white, hands over to the title after its three logos, and the
// title times out back to the boot screen, on the same ticks every run; scripted confirms skip the
// intro and then leave the title after its confirm phase and fade.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "game/gl_test_context.h"
#include "engine/content_keys_interface.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "modes/menu_main.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "platform/sys.h"
#include "support/test_support.h"
#include "modes/title_screen.h"

namespace {

struct rgb_t {
    uint8_t r, g, b;
};

double seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

rgb_t target_pixel(int x, int y) {
    uint8_t px[4] = {0, 0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gfx_backend()->framebuffers[1].name);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return {px[0], px[1], px[2]};
}

// Tick 1 starts the boot screen; each logo takes 215 ticks (fade-in, 180 held, fade-out).
constexpr int kTitleAt = 3 * 215;
// The title's intro, its 1801-tick loop and the tick that finishes it (the time-out starts no fade).
constexpr int kTitleTicks = 181 + 121 + 141 + 61 + 121 + 81 + 20 + 1801 + 1;

class BootTitle : public ::testing::Test {
protected:
    void SetUp() override {
        start_wall = seconds(CLOCK_MONOTONIC);
        const char* content = std::getenv("MF2_CONTENT_DIR");
        ASSERT_NE(content, nullptr) << "the tests read the generated content";
        // The game reads ./data: give it the generated folder under that name.
        std::filesystem::create_directory_symlink(content, dir.file("data"));
        old_cwd = std::filesystem::current_path();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // Every case starts the game anew: forget the sets an earlier case loaded (their pages
        // belonged to the backend of that case).
        for (int slot = 0; slot < SPR_SET_SLOTS; ++slot) {
            mem_free(spr_sets[slot].images);
            spr_sets[slot] = spr_set_t{};
            spr_set_paths[slot][0] = '\0';
        }
        window = mf2test::gl_window_open("boot");
        ASSERT_NE(window, nullptr);
        mf2test::gfx_start(window);
        block = std::aligned_alloc(64, GAME_MEMORY_SIZE);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0, GAME_MEMORY_SIZE);
        memory = {GAME_MEMORY_SIZE, static_cast<uint8_t*>(block)};
        sys_input_t input;
        std::memset(&input, 0, sizeof input);
        game_module.game_init(&memory, &input);
        ASSERT_EQ(game->next_screen, &boot_screen);
    }
    void TearDown() override {
        if (game && game->screen) scr_inst_free(game->screen);
        game = nullptr;
        std::free(block);
        if (window) mf2test::gl_window_close(window);
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    // One frame as the main loop runs it, with the menu word held for this frame only: one tick,
    // or several as after a late frame (each tick fills the queue anew, the last one's is drawn).
    // `each` runs after every tick. Stretches that no check looks at frame by frame run three
    // ticks a frame, and only the first frame and those whose last tick is in drawn_ticks are
    // drawn: the software GL driver's drawing is most of a frame's cost.
    template <typename Each = void (*)()>
    void frame(uint32_t menu_word, int ticks = 1, Each each = [] {}) {
        input_frame_t f = {{0, 0, menu_word}};
        const bool first = tick == 0;
        gfx_queue_sort_flip();
        for (int i = 0; i < ticks; ++i) {
            gfx_queue_reset();
            game_tick(&memory, &f);
            ++tick;
            each();
        }
        gfx_queue_submit(false, first || drawn_ticks.count(tick) > 0);
        if (first) game_module.game_init_late(&memory);  // as the main loop does after its first frame
    }
    bool idle_before(const screen_desc_t* next) const { return !game->screen && game->next_screen == next; }

    mf2test::TempDir dir;
    std::filesystem::path old_cwd;
    GLFWwindow* window = nullptr;
    void* block = nullptr;
    game_memory_t memory;
    int tick = 0;
    std::set<int> drawn_ticks;  // frames a check reads, by their last tick
    double start_wall = 0;
};

TEST_F(BootTitle, NoInputLogosThenTitleThenBootAgainOnFixedTicks) {
    int title_at = -1, boot_again_at = -1;
    // After the first frame three ticks a frame; tick 100, where the picture is read, ends one.
    static_assert((100 - 1) % 3 == 0);
    drawn_ticks.insert(100);
    while (tick < 4000 && boot_again_at < 0) {
        frame(0, tick == 0 ? 1 : 3, [&] {
            if (idle_before(&title_screen) && title_at < 0) title_at = tick;
            if (idle_before(&boot_screen) && title_at > 0) boot_again_at = tick;
        });
        if (tick == 1) std::printf("start-up to the first presented frame: %.1f ms\n", (seconds(CLOCK_MONOTONIC) - start_wall) * 1e3);
        if (tick == 100) {
            // The first logo's hold: the fade-in is over, the logo sits at the centre over white.
            rgb_t centre = target_pixel(960, 540), corner = target_pixel(20, 20);
            EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255) << "white clear colour";
            EXPECT_LT(centre.r + centre.g + centre.b, 3 * 255 - 60) << "the generated logo";
            auto* d = static_cast<boot_data_t*>(game->screen->data);
            EXPECT_NE(spr_set_find_image(1, IMG_SPLASH_LOGO_0), nullptr);
            EXPECT_EQ(d->picture.image.hash, uint32_t(IMG_SPLASH_LOGO_0));
        }
    }
    EXPECT_EQ(title_at, kTitleAt);
    EXPECT_EQ(boot_again_at - title_at, kTitleTicks);
}

TEST_F(BootTitle, ConfirmSkipsTheIntroAndASecondLeavesAfterItsPhaseAndFade) {
    static_assert(kTitleAt % 3 == 0);
    while (tick < kTitleAt) frame(0, 3);
    ASSERT_TRUE(idle_before(&title_screen));
    for (int i = 0; i < 50; ++i) frame(0);  // into the intro
    auto* d = static_cast<title_data_t*>(game->screen->data);
    ASSERT_LT(d->phase, TITLE_PHASE_LOOP);
    frame(INPUT_CONFIRM);
    EXPECT_EQ(d->phase, TITLE_PHASE_LOOP);
    for (int i = 0; i < 100; ++i) frame(0);
    EXPECT_EQ(d->phase, TITLE_PHASE_LOOP);
    frame(INPUT_CONFIRM);
    EXPECT_EQ(d->phase, TITLE_PHASE_CONFIRMED);
    // 48 more ticks of the confirm phase, then the 17 of the fade-out to white.
    for (int i = 0; i < 48 + 16; ++i) frame(0);
    ASSERT_NE(game->screen, nullptr);
    frame(0);
    EXPECT_EQ(game->screen, nullptr);
    EXPECT_EQ(game->next_screen, &menu_main_screen) << "not the attract cycle";
    frame(0);
    EXPECT_NE(game->screen, nullptr) << "the stand-in for the main menu runs";
}

// The interface start-up loads no sprite set; the main menu loads the widget's set "menu"/"common"
// into slot 0 itself, as every menu screen does, and its first button is drawn from it.
TEST_F(BootTitle, TheMainMenuLoadsTheWidgetsSetItself) {
    EXPECT_EQ(spr_set_paths[UI_SET_MENU][0], '\0') << "the start-up left slot 0 empty";
    EXPECT_EQ(spr_sets[UI_SET_MENU].image_count, 0);
    scr_switch_now(&menu_main_screen);
    for (int i = 0; i < 20; ++i) frame(0);  // its fade-in
    EXPECT_STREQ(spr_set_paths[UI_SET_MENU], "./data/sets/menu/common.spr");
    for (uint32_t hash : {uint32_t(IMG_UI_BUTTON), uint32_t(IMG_UI_BUTTON_SELECTED), uint32_t(IMG_UI_BG_OVERLAY)})
        EXPECT_NE(spr_set_find_image(UI_SET_MENU, hash), nullptr) << std::hex << hash;
    const sprite_t* button = ui_layer()->items[0].sprites[0];
    ASSERT_NE(button, nullptr);
    EXPECT_NE(button->drawable.texture[0], 0u) << "the button's page is bound";
    bool from_the_set = false;
    for (int page = 0; page < spr_sets[UI_SET_MENU].page_count; ++page)
        from_the_set = from_the_set || button->drawable.texture[0] == spr_set_page_texture(UI_SET_MENU, page);
    EXPECT_TRUE(from_the_set);
}

}  // namespace
