// Fades without a GL context: lengths, reverse, busy ticks, and what each tick queues.
#include <gtest/gtest.h>

#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/ui.h"

namespace {

class UiFade : public ::testing::Test {
protected:
    void SetUp() override {
        gfx_queue_init();
        gfx_queue_reset();
        // The static buffers as at start-up, with room for the unit quad: games started earlier in
        // the process (each match start loads its court's meshes there) may have filled them.
        saved_static = gfx_backend()->pairs[GFX_PAIR_STATIC];
        gfx_backend()->pairs[GFX_PAIR_STATIC].vertex_cursor = 0;
        ui_init();  // places the unit quad the rectangles are drawn with, as the start-up does
        ui_fade_clear();
    }
    void TearDown() override { gfx_backend()->pairs[GFX_PAIR_STATIC] = saved_static; }
    gfx_buffer_pair_t saved_static = {};
    // Runs one tick's fade drawing into an empty buffer; returns the first draw queued, or null.
    // Only the curtains queue two (the bars), or none while fully open.
    const gfx_draw_cmd_t* tick() {
        gfx_queue_reset();
        ui_fade_draw();
        const gfx_queue_buffer_t* b = gfx_queue_current();
        EXPECT_LE(b->count, 2u);
        return b->count ? static_cast<const gfx_draw_cmd_t*>(b->entries[0].command) : nullptr;
    }
};

// What the drawn fraction f shows in the command of each drawing kind.
float shown_fraction(uint32_t type, const gfx_draw_cmd_t* cmd) {
    if (type == 4 || type == 5 || type == 8 || type == 9) return 1.0f - cmd->color[3];
    if (type == 6 || type == 7 || type == 10 || type == 11) return cmd->user[2] / 960.0f;
    if (!cmd) return 1.0f;                    // curtains fully open
    EXPECT_EQ(gfx_queue_current()->count, 2u);  // two bars
    const auto* right = static_cast<const gfx_draw_cmd_t*>(gfx_queue_current()->entries[1].command);
    EXPECT_FLOAT_EQ(cmd->model[0], right->model[0]) << "the bars are equally wide";
    return 1.0f - cmd->model[0] / 960.0f;     // the left bar's width is 960 - 960 f
}

TEST_F(UiFade, EveryTypeRunsItsLengthPlusOneDrawnTicksThenHoldsOrOpens) {
    struct row_t {
        uint32_t type;
        int32_t ticks;
        int program;          // -1: nothing drawn while running
        float held[4];        // colour held after the fade; alpha 0 = nothing held
    } rows[] = {
        {0, 16, -1, {0, 0, 0, 0}},  {1, 16, -1, {0, 0, 0, 1}},  {2, 16, GFX_PROG_COLOR, {0, 0, 0, 0}},
        {3, 16, GFX_PROG_COLOR, {0, 0, 0, 1}},  {4, 16, GFX_PROG_COLOR, {0, 0, 0, 0}},
        {5, 16, GFX_PROG_COLOR, {1, 1, 1, 1}},  {6, 16, GFX_PROG_CIRCLE_MASK, {0, 0, 0, 0}},
        {7, 16, GFX_PROG_CIRCLE_MASK, {0, 0, 0, 1}}, {8, 64, GFX_PROG_COLOR, {0, 0, 0, 0}},
        {9, 64, GFX_PROG_COLOR, {1, 1, 1, 1}},  {10, 64, GFX_PROG_CIRCLE_MASK, {0, 0, 0, 0}},
        {11, 64, GFX_PROG_CIRCLE_MASK, {0, 0, 0, 1}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.type);
        ui_fade_start(r.type);
        EXPECT_EQ(ui_frame()->fade.total, r.ticks);
        int busy = 0;
        float first = -2, last = -2;
        while (ui_fade_busy() && busy < 1000) {
            ++busy;
            const gfx_draw_cmd_t* cmd = tick();
            if (r.program < 0) {
                EXPECT_EQ(cmd, nullptr);
                continue;
            }
            bool curtains = r.type == 2 || r.type == 3;
            if (!curtains || cmd) {
                ASSERT_NE(cmd, nullptr);
                EXPECT_EQ(cmd->program, r.program);
                const gfx_queue_entry_t& e = gfx_queue_current()->entries[0];
                EXPECT_EQ(e.key >> 6, gfx_draw_key(gfx_layer_t{15, 4095}, nullptr) >> 6) << "over everything";
            }
            float f = shown_fraction(r.type, cmd);
            if (busy == 1) first = f;
            last = f;
        }
        EXPECT_EQ(busy, r.ticks + 1);
        if (r.program >= 0) {
            // A fade-out ends fully covered (f = 0); a fade-in ends fully open (f = 1).
            EXPECT_FLOAT_EQ(first, (r.type & 1) ? 1.0f : 0.0f);
            EXPECT_FLOAT_EQ(last, (r.type & 1) ? 0.0f : 1.0f);
        }
        // After the fade: every tick a full-screen rectangle in the held colour, or nothing.
        for (int i = 0; i < 3; ++i) {
            const gfx_draw_cmd_t* cmd = tick();
            if (r.held[3] == 0) {
                EXPECT_EQ(cmd, nullptr);
            } else {
                ASSERT_NE(cmd, nullptr);
                for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(cmd->color[k], r.held[k]);
            }
        }
    }
}

TEST_F(UiFade, ReverseTurnsAFadeOutIntoItsFadeInAndEndsAFadeIn) {
    struct row_t {
        uint32_t start;
        uint32_t type_after;
        uint8_t running_after;
        int32_t total_after;
    } rows[] = {
        {3, 2, 1, 16}, {9, 8, 1, 64}, {11, 10, 1, 64}, {5, 4, 1, 16}, {1, 0, 1, 16},
        {4, 0, 0, -1}, {8, 0, 0, -1}, {2, 0, 0, -1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.start);
        ui_fade_start(r.start);
        for (int i = 0; i < 40; ++i) tick();  // part-way through, or ended and held
        ui_fade_reverse();
        EXPECT_EQ(ui_frame()->fade.type, r.type_after);
        EXPECT_EQ(ui_fade_busy(), r.running_after);
        if (r.total_after > 0) {
            EXPECT_EQ(ui_frame()->fade.total, r.total_after);
            EXPECT_EQ(ui_frame()->fade.remaining, r.total_after);
        }
    }
    ui_fade_clear();
    ui_fade_reverse();  // type 0: nothing
    EXPECT_EQ(ui_frame()->fade.type, 0u);
    EXPECT_EQ(ui_fade_busy(), 0);
    EXPECT_EQ(tick(), nullptr);
}

TEST_F(UiFade, AHeldFadeOutStaysUntilAFadeInOrClear) {
    ui_fade_start(UI_FADE_CURTAIN_OUT);
    while (ui_fade_busy()) tick();
    for (int i = 0; i < 100; ++i) ASSERT_NE(tick(), nullptr);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    int drawn = 0;
    while (ui_fade_busy()) {
        tick();
        ++drawn;
    }
    EXPECT_EQ(drawn, 17);
    EXPECT_EQ(tick(), nullptr);
    ui_fade_start(UI_FADE_WHITE_OUT);
    while (ui_fade_busy()) tick();
    ui_fade_clear();
    EXPECT_EQ(tick(), nullptr);
}

TEST_F(UiFade, RectangleQueuesAStripAtItsLayerWord) {
    const float c[4] = {0.0f, 0.2f, 0.5f, 0.7f};
    gfx_draw_rect(0, 0, 1920, 1080, c, 0xF000);
    const gfx_queue_buffer_t* b = gfx_queue_current();
    ASSERT_EQ(b->count, 1u);
    const auto* cmd = static_cast<const gfx_draw_cmd_t*>(b->entries[0].command);
    EXPECT_EQ(cmd->program, GFX_PROG_COLOR);
    EXPECT_EQ(cmd->blend, uint32_t(GFX_BLEND_ALPHA));
    EXPECT_EQ(cmd->geometry->primitive, 3u);
    EXPECT_EQ(cmd->geometry->vertex_count, 4u);
    EXPECT_EQ(cmd->geometry->layout, uint32_t(GFX_LAYOUT_PT));
    EXPECT_TRUE(gfx_handle_is_static(cmd->geometry->vertex_handle)) << "no vertex data written per tick";
    EXPECT_FLOAT_EQ(cmd->color[3], 0.7f);
    EXPECT_EQ(b->entries[0].key >> 6, gfx_draw_key(gfx_layer_t{15, 0}, nullptr) >> 6);
}

// ui_fade_covers tells a screen that nothing under this tick's fade shows: whenever it says so,
// the tick draws an opaque rectangle over the canvas; a white fade-in covers on its first tick.
TEST_F(UiFade, CoversOnlyWhereAnOpaqueRectangleIsDrawn) {
    for (uint32_t type = 0; type < 12; ++type) {
        SCOPED_TRACE(type);
        ui_fade_start(type);
        int covered = 0, first_covered = -1;
        for (int t = 0; t < 70; ++t) {  // the whole fade and a few held ticks
            const bool covers = ui_fade_covers();
            const gfx_draw_cmd_t* cmd = tick();
            if (!covers) continue;
            ASSERT_NE(cmd, nullptr) << "tick " << t;
            EXPECT_EQ(cmd->program, GFX_PROG_COLOR) << "tick " << t;
            EXPECT_FLOAT_EQ(cmd->color[3], 1.0f) << "tick " << t;
            if (first_covered < 0) first_covered = t;
            ++covered;
        }
        if (type == UI_FADE_WHITE_IN || type == UI_FADE_WHITE_SLOW_IN) {
            EXPECT_EQ(first_covered, 0);
            EXPECT_EQ(covered, 1);
        } else if (type % 2 == 0) {
            EXPECT_EQ(covered, 0) << "other fade-ins leave what is under them visible";
        }
        ui_fade_clear();
    }
}

}  // namespace
