// The shared background and its ring without a GL context: which sprites each type sets up, the
// per-tick scrolling of the draw pass, and the ring's shader parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/ui.h"
#include "support/test_support.h"

namespace {

// Runs in an empty working folder: the background textures are missing (slot 0), which the
// pass handles like any other texture.
class UiBackground : public ::testing::Test {
protected:
    void SetUp() override {
        previous_dir = std::filesystem::current_path();
        std::filesystem::current_path(empty_dir.path());
        gfx_queue_init();
        gfx_queue_reset();
        ui_background_set(UI_BG_NONE);
        ui_layer()->active = 0;
    }
    void TearDown() override {
        ui_background_set(UI_BG_NONE);
        spr_free(&ui_frame()->background.sprites[3]);
        std::filesystem::current_path(previous_dir);
    }
    void pass() {
        gfx_queue_reset();
        ui_draw_pass();
    }
    sprite_t* sprite(int i) { return &ui_frame()->background.sprites[i]; }
    mf2test::TempDir empty_dir;
    std::filesystem::path previous_dir;
};

TEST_F(UiBackground, PictureScrollsItsBaseDiagonallyAndPatternScrollsItsTileAcross) {
    struct row_t {
        uint32_t type;
        int scrolled;          // the sprite whose texture offset moves
        int16_t dx, dy;        // per tick
        uint16_t layers[3];    // sprites 0-2
    };
    // Texture scale (2, 1) for the picture: 96 and 48 per tick; the missing pattern texture
    // keeps scale 1: 64 across.
    const row_t rows[] = {
        {UI_BG_PICTURE, 0, 96, 48, {100, 101, 110}},
        {UI_BG_PATTERN, 1, 64, 0, {100, 110, 0}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.type);
        ui_background_set(r.type);
        ASSERT_EQ(ui_frame()->background.type, r.type);
        for (int i = 0; i < 3; ++i)
            if (r.layers[i]) {
                EXPECT_EQ(sprite(i)->layer, r.layers[i]) << i;
            }
        gfx_drawable_t* d = spr_get_drawable(sprite(r.scrolled));
        int16_t x0 = d->uv_offset[0], y0 = d->uv_offset[1];
        for (int t = 0; t < 3; ++t) pass();
        EXPECT_EQ(int16_t(d->uv_offset[0] - x0), int16_t(3 * r.dx));
        EXPECT_EQ(int16_t(d->uv_offset[1] - y0), int16_t(3 * r.dy));
        ui_background_set(UI_BG_NONE);
    }
}

TEST_F(UiBackground, SettingTheCurrentTypeKeepsItsSpritesAndUnknownTypesMeanNone) {
    ui_background_set(UI_BG_PICTURE);
    for (int t = 0; t < 5; ++t) pass();
    int16_t scrolled = spr_get_drawable(sprite(0))->uv_offset[0];
    ui_background_set(UI_BG_PICTURE);
    EXPECT_EQ(spr_get_drawable(sprite(0))->uv_offset[0], scrolled) << "not set up again";
    EXPECT_TRUE(sprite(2)->flags & SPR_IN_USE);
    ui_background_set(7);
    EXPECT_EQ(ui_frame()->background.type, uint32_t(UI_BG_NONE));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(sprite(i)->flags & SPR_IN_USE) << i;
}

TEST_F(UiBackground, RingTurnsBy34EachTickAndIsDrawnOnlyWithABackground) {
    ui_ring_set(3.0f);
    const sprite_t* ring = sprite(3);
    EXPECT_EQ(ring->layer, 0xE096);
    const gfx_drawable_t& d = ring->drawable;
    EXPECT_EQ(d.program, GFX_PROG_RING);
    EXPECT_FLOAT_EQ(d.user[0][0], 960.0f);
    EXPECT_FLOAT_EQ(d.user[0][2], 554.0f);
    EXPECT_FLOAT_EQ(d.user[0][3], 108.0f);
    pass();
    EXPECT_FLOAT_EQ(d.user[1][1], 0.0f) << "no background: the ring does not run";
    ui_background_set(UI_BG_PATTERN);
    EXPECT_FALSE(ring->flags & SPR_IN_USE) << "a new background frees all four sprites";
    ui_ring_set(3.0f);
    const float turn = 6.2831853f / 65536.0f;
    for (int t = 0; t < 3; ++t) {
        pass();
        EXPECT_FLOAT_EQ(d.user[1][0], 3.0f);
        EXPECT_NEAR(d.user[1][1], (0x2000 + 34 * t) * turn, 1e-6f) << t;
    }
}

// Online ticks that are not the frame's last (net play's run codes 1 and 2) run the sprites'
// callbacks but build and queue no drawing; the last tick (0) draws.
TEST_F(UiBackground, TicksThatAreNotDrawnRunCallbacksAndQueueNoDraw) {
    game_record_t record;
    std::memset(&record, 0, sizeof record);
    static uint64_t scratch[8192];  // the tick arena the sprites build their geometry in
    mem_arena_init(&record.tick_arena, scratch, sizeof scratch);
    game = &record;
    ui_background_set(UI_BG_PATTERN);
    ui_ring_set(1.0f);
    const gfx_drawable_t& ring = sprite(3)->drawable;
    const float turn = 6.2831853f / 65536.0f;
    int ticks = 0;
    for (int32_t pass : {1, 2, 1}) {
        SCOPED_TRACE(pass);
        game->tick_pass = pass;
        this->pass();
        EXPECT_NEAR(ring.user[1][1], (0x2000 + 34 * ticks++) * turn, 1e-6f) << "the ring's callback ran";
        EXPECT_EQ(gfx_queue_current()->count, 2u) << "the two cameras, no sprite";
    }
    game->tick_pass = GAME_TICK_DRAWN;
    this->pass();
    EXPECT_NEAR(ring.user[1][1], (0x2000 + 34 * ticks) * turn, 1e-6f);
    EXPECT_GT(gfx_queue_current()->count, 2u) << "the last tick of the frame draws";
    game = nullptr;
}

}  // namespace
