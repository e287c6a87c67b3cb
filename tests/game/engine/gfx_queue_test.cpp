// The render queue without a GL context: sort keys, command memory, drawables, matrices, cameras,
// and the letterbox rectangle of the present step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"

namespace {

// Gives each test an empty queue and one drawable that is ready to submit. Tests push draws and
// cameras into the current buffer, then read its entries, cursor and command pointers directly.
// The queue is reached through free functions and outlives a test, so SetUp has to bring it back
// to a known state.
class GfxQueue : public ::testing::Test {
protected:
    void SetUp() override {
        gfx_queue_init();
        gfx_queue_reset();
        gfx_drawable_init(&material);
        std::memset(&geometry, 0, sizeof geometry);
        // Must be above zero: a geometry with nothing to draw is refused at submit, and the tests
        // would then get null commands.
        geometry.draw_count = 6;
        geometry.layout = GFX_LAYOUT_PT;
    }
    gfx_drawable_t material;
    gfx_geometry_t geometry;
    float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Multiplies a column-major matrix by a column vector: element 4 * c + r is row r of column c, so
// the translation sits in elements 12 to 14.
void transform(const float* m, const float in[4], float out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
}

// Lower groups come first, then lower depths within a group, and a camera goes ahead of the draws
// of its own group. The camera of group 14 therefore lands between the draw of group 13 at depth
// 4095 and the draw of group 14 at depth 0.
TEST_F(GfxQueue, SortOrderFollowsGroupsDepthsAndCameras) {
    // What is queued, in a shuffled order, and the position each must take after the sort.
    struct row_t {
        bool camera;
        uint32_t group;
        uint16_t depth;
        int expected;
    };
    const row_t rows[] = {
        {false, 15, 4095, 7}, {true, 14, 0, 4}, {false, 0, 0, 0},    {false, 14, 10, 6},
        {false, 13, 4095, 3}, {false, 0, 5, 1}, {false, 14, 0, 5},   {false, 1, 0, 2},
        {true, 0, 0, -1},
    };
    // The group-0 camera sorts ahead of every draw: it takes position 0 and the others shift.
    gfx_camera_t cam;
    const void* expect_at[16] = {};
    for (const row_t& r : rows) {
        const void* cmd;
        if (r.camera) {
            gfx_camera_init_ui(&cam, r.group);
            gfx_camera_submit(&cam);
            // Submitting a camera returns its block, not the queued command, so the command is
            // taken from the entry just appended.
            cmd = gfx_queue_current()->entries[gfx_queue_current()->count - 1].command;
        } else {
            gfx_layer_t layer = {r.group, r.depth};
            cmd = gfx_drawable_submit(&geometry, model, &material, layer);
        }
        ASSERT_NE(cmd, nullptr);
        // The row expecting -1 is the group-0 camera, so adding one puts it in slot 0 and moves
        // each draw and the other camera up by one.
        expect_at[r.expected + 1] = cmd;
    }
    const gfx_queue_buffer_t* sorted = gfx_queue_sort_flip();
    ASSERT_EQ(sorted->count, 9u);
    for (uint32_t i = 0; i < sorted->count; ++i) EXPECT_EQ(sorted->entries[i].command, expect_at[i]) << "position " << i;
    EXPECT_EQ(gfx_queue()->index, 1u);
}

// The sort against the comparison it implements, on random keys: largest first, and entries of
// equal keys (the same layer and material bits) in the order they were queued.
TEST_F(GfxQueue, SortEqualsAStableComparisonSortOnRandomKeysWithTies) {
    struct case_t {
        const char* name;
        uint32_t count;
        uint32_t key_mask;  // random bits kept: fewer bits, more ties
        uint32_t key_bits;  // bits set in every key
    };
    // The masks decide how often keys collide. 0x8081C0C1 keeps eight bits, at least one in each
    // byte, which allows at most 256 different keys; a mask of 0 makes every key equal to
    // key_bits, so only queue order can decide.
    const case_t cases[] = {
        {"empty", 0, 0xFFFFFFFFu, 0},
        {"one entry", 1, 0xFFFFFFFFu, 0},
        {"two equal", 2, 0, 0x1234u},
        {"all bits random", 300, 0xFFFFFFFFu, 0},
        {"full buffer, many ties", GFX_QUEUE_ENTRIES, 0x8081C0C1u, 0},
        {"few groups and depths", 200, 0x03800FC0u, 0x00400000u},
        {"one byte differs", 100, 0x00FF0000u, 0xFF00FF00u},
        {"every key equal", 64, 0, GFX_CAMERA_KEY_BITS},
    };
    // The fixed seed repeats the same keys on every run, so a failing position can be reproduced.
    std::mt19937 random(53);
    std::vector<uint8_t> tags(GFX_QUEUE_ENTRIES);  // each entry's command is its queue position's tag
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        gfx_queue_reset();
        for (uint32_t i = 0; i < c.count; ++i)
            ASSERT_TRUE(gfx_queue_push((random() & c.key_mask) | c.key_bits, &tags[i]));
        gfx_queue_buffer_t* b = gfx_queue_current();
        // Copied before sorting, because gfx_queue_sort reorders the buffer in place and the
        // reference sort needs the queued order.
        std::vector<gfx_queue_entry_t> expected(b->entries, b->entries + b->count);
        std::stable_sort(expected.begin(), expected.end(), gfx_queue_compare);
        gfx_queue_sort(b);
        ASSERT_EQ(b->count, c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(b->entries[i].key, expected[i].key) << "position " << i;
            // Equal keys look the same after any reordering. Only the command, a different tag
            // address for each entry, shows whether ties kept their order.
            ASSERT_EQ(b->entries[i].command, expected[i].command) << "position " << i;
        }
    }
}

// A draw key holds 0x1FF minus the group from bit 23 up, 0xFFFF minus the depth from bit 6, and
// the low six bits of the material's address. Group and depth are inverted because the sort puts
// the largest key first.
TEST_F(GfxQueue, KeysHaveTheirBitFields) {
    struct row_t {
        uint32_t group;
        uint16_t depth;
        uintptr_t address;
        uint32_t key;
    };
    // Second row: 0x1FF - 15 = 0x1F0, 0xFFFF - 4095 = 0xF000, and address 0x1007 leaves 7. The
    // last row has the largest group and depth, so both fields become zero.
    const row_t rows[] = {
        {0, 0, 0x1000, 0xFF800000u | 0xFFFFu << 6},
        {15, 4095, 0x1007, (0x1F0u << 23) | (0xF000u << 6) | 7},
        {0x1FF, 0xFFFF, 0x103F, 0x3F},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(gfx_draw_key({r.group, r.depth}, reinterpret_cast<const void*>(r.address)), r.key);
    // 0x401000 includes bit 22, which lies above the depth field and below the group field. That
    // bit puts a camera ahead of any draw in its group without passing a lower group.
    EXPECT_EQ(gfx_camera_key(14), (0x1F1u << 23) | 0x401000u);
    EXPECT_EQ(gfx_camera_key(0), 0xFF800000u | 0x401000u);
}

// Sizes are rounded up to 64 bytes: a request for 1 moves the cursor to 64, and one for exactly 64
// adds no extra step.
TEST_F(GfxQueue, AllocationsAreWholeStepsAndStopAtTheEnd) {
    gfx_queue_buffer_t* b = gfx_queue_current();
    uint8_t* first = static_cast<uint8_t*>(gfx_queue_alloc(1));
    EXPECT_EQ(b->cursor, 64u);
    uint8_t* second = static_cast<uint8_t*>(gfx_queue_alloc(64));
    EXPECT_EQ(b->cursor, 128u);
    EXPECT_EQ(second - first, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    EXPECT_NE(gfx_queue_alloc(GFX_QUEUE_MEMORY - 128), nullptr);
    EXPECT_EQ(gfx_queue_alloc(1), nullptr);
    // Adding 63 to this size in 32 bits gives 0x2F, which rounds down to 0 and would seem to fit
    // in a full buffer.
    EXPECT_EQ(gfx_queue_alloc(0xFFFFFFF0u), nullptr);  // rounding must not wrap
    // The two refused requests left the cursor where it was.
    EXPECT_EQ(b->cursor, static_cast<uint32_t>(GFX_QUEUE_MEMORY));
    gfx_queue_reset();
    EXPECT_EQ(b->cursor, 0u);
    EXPECT_EQ(b->count, 0u);
}

TEST_F(GfxQueue, DrawsPastTheEntryLimitAreDropped) {
    for (int i = 0; i < GFX_QUEUE_ENTRIES; ++i) ASSERT_NE(gfx_drawable_submit(&geometry, model, &material, {0, 0}), nullptr);
    uint32_t cursor = gfx_queue_current()->cursor;
    EXPECT_EQ(gfx_drawable_submit(&geometry, model, &material, {0, 0}), nullptr);
    EXPECT_EQ(gfx_queue_current()->count, static_cast<uint32_t>(GFX_QUEUE_ENTRIES));
    // A refused draw must not use up command memory either, so the cursor stays where the last
    // accepted draw left it.
    EXPECT_EQ(gfx_queue_current()->cursor, cursor);
}

TEST_F(GfxQueue, EmptyGeometryQueuesNothing) {
    geometry.draw_count = 0;
    EXPECT_EQ(gfx_drawable_submit(&geometry, model, &material, {0, 0}), nullptr);
    EXPECT_EQ(gfx_queue_current()->count, 0u);
    EXPECT_EQ(gfx_queue_current()->cursor, 0u);
}

// A reset rewinds both the count and the memory cursor, so later commands may reuse the same
// bytes. Pointers obtained before a reset must not be used after it.
TEST_F(GfxQueue, OnlyTheLastTickOfAFrameSurvives) {
    gfx_drawable_submit(&geometry, model, &material, {1, 0});
    gfx_queue_reset();
    const gfx_draw_cmd_t* second = gfx_drawable_submit(&geometry, model, &material, {2, 0});
    ASSERT_EQ(gfx_queue_current()->count, 1u);
    EXPECT_EQ(gfx_queue_current()->entries[0].command, second);
}

TEST_F(GfxQueue, CommandCarriesMaterialAndUserParameters) {
    material.texture_count = 1;
    material.texture[0] = 7;
    material.texture[1] = 9;  // beyond the texture count: not used
    material.sampler[0] = 2;
    // Choosing the program also sets how many user parameters the material carries, two for this
    // one.
    gfx_drawable_set_shader(&material, GFX_PROG_DISC);
    EXPECT_EQ(material.user_count, 2);
    gfx_user_param_set(material.user[0], 1, 2, 3, 4);
    gfx_user_param_set(material.user[1], 5, 6, 7, 8);
    const gfx_draw_cmd_t* cmd = gfx_drawable_submit(&geometry, model, &material, {0, 0});
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->texture[0], 7);
    EXPECT_EQ(cmd->texture[1], 0);
    EXPECT_EQ(cmd->sampler[0], 2);
    // No offset, scale or rotation was set, so the command carries no texture matrix.
    EXPECT_EQ(cmd->uv_transform, nullptr);
    ASSERT_NE(cmd->user, nullptr);
    EXPECT_EQ(cmd->user_count, 2);
    // The parameters are packed as consecutive groups of four floats, so element 7 is the last
    // value of the second one.
    EXPECT_EQ(cmd->user[7], 8.0f);
    // Indexed by program number. A program added at the end without a value here is expected to
    // take no parameters, since missing elements are zero.
    const int32_t counts[GFX_PROGRAM_COUNT] = {2, 0, 0, 1, 1, 0, 1, 2, 2, 2};
    for (int p = 0; p < GFX_PROGRAM_COUNT; ++p) EXPECT_EQ(gfx_program_user_count(p), counts[p]);
}

TEST_F(GfxQueue, TextureOffsetsAreFractionsOfTheRepeatPeriod) {
    struct row_t {
        int32_t sampler;
        int16_t offset;
        float shift;
    };
    // The offset is a 16-bit fraction of the period, which is 1 for samplers 0, 1 and 2 and 2 for
    // sampler 3. There 0xC000 is 49152 / 65536 = 0.75 of the period, giving 1.5; read as signed it
    // would give -0.5.
    const row_t rows[] = {
        {0, 0x4000, 0.25f}, {2, 0x4000, 0.25f}, {3, 0x4000, 0.5f},
        {3, static_cast<int16_t>(0xC000), 1.5f},  // offsets are read unsigned
        {1, -1, 65535.0f / 65536.0f},
    };
    for (const row_t& r : rows) {
        gfx_queue_reset();
        gfx_drawable_init(&material);
        gfx_drawable_set_sampler(&material, 0, r.sampler);
        gfx_drawable_set_uv_offset(&material, r.offset, 0);
        const gfx_draw_cmd_t* cmd = gfx_drawable_submit(&geometry, model, &material, {0, 0});
        ASSERT_NE(cmd->uv_transform, nullptr);
        // Columns start four floats apart, so element 8 is the x part of the translation column.
        EXPECT_FLOAT_EQ(cmd->uv_transform[8], r.shift) << "sampler " << r.sampler << " offset " << r.offset;
        EXPECT_FLOAT_EQ(cmd->uv_transform[0], 1.0f);
    }
    gfx_queue_reset();
    gfx_drawable_init(&material);
    gfx_drawable_set_uv_scale(&material, 2.0f, 3.0f);
    material.uv_rotation = 16384;  // a quarter turn
    const gfx_draw_cmd_t* cmd = gfx_drawable_submit(&geometry, model, &material, {0, 0});
    // These elements hold the plain quarter turn, cosine 0 and sine 1 or -1; the scale of 2 by 3
    // does not show in them.
    EXPECT_NEAR(cmd->uv_transform[0], 0.0f, 1e-4f);
    EXPECT_NEAR(cmd->uv_transform[1], 1.0f, 1e-4f);
    EXPECT_NEAR(cmd->uv_transform[4], -1.0f, 1e-4f);
}

TEST_F(GfxQueue, ComposeMovesAnchorScalesRotatesAndPlaces) {
    const float angles[3] = {0, 0, 3.14159265f / 2};
    const float scale[3] = {2, 2, 1};
    const float anchor[3] = {10, 0, 0};
    const float position[3] = {100, 50, 0};
    float* m = gfx_matrix_compose(angles, scale, anchor, position);
    ASSERT_NE(m, nullptr);
    const float p[4] = {11, 0, 0, 1};  // one unit right of the anchor
    float out[4];
    transform(m, p, out);
    // The point is 1 from the anchor, becomes 2 after scaling, turns from x to y, and lands at
    // (100, 50 + 2).
    EXPECT_NEAR(out[0], 100.0f, 1e-4f);
    EXPECT_NEAR(out[1], 52.0f, 1e-4f);

    // Ry(b) * Rx(a) * Rz(c): z first, then x, then y.
    float r[16];
    gfx_matrix_rotation(r, 3.14159265f / 2, 0, 3.14159265f / 2);
    const float x_axis[4] = {1, 0, 0, 0};
    transform(r, x_axis, out);  // z turns x to y, x turns y to z
    EXPECT_NEAR(out[2], 1.0f, 1e-5f);
}

// An unturned sprite's matrix is the full chain's, element for element: T(position) * R(0) * S *
// T(-anchor) multiplied out, for flips, odd scales and anchors off the grid.
TEST_F(GfxQueue, ComposeWithoutATurnIsTheFullChainsProduct) {
    const struct { float scale[3], anchor[3], position[3]; } cases[] = {
        {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {{-1, 1, 1}, {64, 32, 0}, {960.5f, 540.25f, 0}},
        {{0.3f, -2.7f, 0.3f}, {17.3f, -4.1f, 2.5f}, {-12.75f, 1e4f, -3}},
        {{0, 0, 0}, {5, 5, 5}, {1, 2, 3}},
    };
    const float zero[3] = {0, 0, 0};
    for (const auto& c : cases) {
        const float* m = gfx_matrix_compose(zero, c.scale, c.anchor, c.position);
        ASSERT_NE(m, nullptr);
        float t_anchor[16], s[16], r[16], t_pos[16], want[16];
        gfx_matrix_identity(t_anchor);
        gfx_matrix_identity(s);
        gfx_matrix_identity(t_pos);
        for (int i = 0; i < 3; ++i) {
            t_anchor[12 + i] = -c.anchor[i];
            // Elements 0, 5 and 10 are the diagonal.
            s[5 * i] = c.scale[i];
            t_pos[12 + i] = c.position[i];
        }
        gfx_matrix_rotation(r, 0, 0, 0);
        // The first operand is applied to a point first, so the chain reads anchor, scale,
        // rotation, position. The later calls also pass the output as an input, which
        // gfx_matrix_mul has to allow.
        gfx_matrix_mul(want, t_anchor, s);
        gfx_matrix_mul(want, want, r);
        gfx_matrix_mul(want, want, t_pos);
        // Compared exactly, so a shortcut for unturned sprites must round as the full product
        // does. In the flipped case element 12 is 960.5 + 64 = 1024.5.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], want[i]) << "element " << i << ", scale " << c.scale[0];
    }
}

TEST_F(GfxQueue, CameraProjectionsMapTheCanvas) {
    gfx_camera_t cam;
    gfx_camera_init_ui(&cam, 3);
    const gfx_camera_block_t* block = gfx_camera_submit(&cam);
    ASSERT_NE(block, nullptr);
    const gfx_queue_entry_t& e = gfx_queue_current()->entries[0];
    EXPECT_EQ(e.key, gfx_camera_key(3));
    EXPECT_EQ(static_cast<const gfx_camera_cmd_t*>(e.command)->block, block);
    EXPECT_EQ(block->viewport[2], 1920u);
    // Opposite canvas corners: the origin maps to the lower left of clip space and (1920, 1080) to
    // the upper right, so y grows upwards.
    const float corners[2][4] = {{0, 0, 0, 1}, {1920, 1080, 0, 1}};
    const float clip[2][2] = {{-1, -1}, {1, 1}};
    for (int i = 0; i < 2; ++i) {
        float v[4], c[4];
        transform(block->view, corners[i], v);
        transform(block->projection, v, c);
        EXPECT_NEAR(c[0], clip[i][0], 1e-5f);
        EXPECT_NEAR(c[1], clip[i][1], 1e-5f);
    }

    // Scaled orthographic with zoom 1/960 around (960, 540): x spans 0..1920, y 0..1080.
    cam.kind = GFX_PROJ_SCALED_ORTHO;
    cam.fov = 1.0f / 960.0f;
    gfx_camera_set_position(&cam, 960, 540, 0);
    block = gfx_camera_submit(&cam);
    const float edge[4] = {1920, 1080, 0, 1};
    float v[4], c[4];
    transform(block->view, edge, v);
    transform(block->projection, v, c);
    // Relative to the camera the edge is at (960, 540). 960 / 960 gives 1 in x, and y also reaches
    // 1 because its scale is larger by 16/9.
    EXPECT_NEAR(c[0], 1.0f, 1e-5f);
    EXPECT_NEAR(c[1], 1.0f, 1e-5f);

    cam.kind = GFX_PROJ_PERSPECTIVE;
    cam.fov = 3.14159265f / 2;
    cam.near_plane = 1;
    cam.far_plane = 100;
    block = gfx_camera_submit(&cam);
    // Element 0 scales x by 1 / tan(45 degrees) = 1, so the field of view spans the width.
    // Elements 11 and 15 make clip w equal to -z, the perspective divide for a camera looking down
    // negative z.
    EXPECT_NEAR(block->projection[0], 1.0f, 1e-5f);
    EXPECT_EQ(block->projection[11], -1.0f);
    EXPECT_EQ(block->projection[15], 0.0f);
}

TEST(GfxLetterbox, PictureIsCentredAtSixteenByNine) {
    struct row_t {
        int32_t w, h;
        gfx_rect_t r;
    };
    // Sizes round down: 1000 wide gives 562.5, so 562 high, with (1000 - 562) / 2 = 219 above and
    // below. A 1x1 window leaves no height, and an empty window must give an empty rectangle.
    const row_t rows[] = {
        {1000, 1000, {0, 219, 1000, 562}}, {2560, 1080, {320, 0, 1920, 1080}}, {1280, 1024, {0, 152, 1280, 720}},
        {1920, 1080, {0, 0, 1920, 1080}},  {1, 1, {0, 0, 1, 0}},               {0, 0, {0, 0, 0, 0}},
    };
    for (const row_t& r : rows) {
        gfx_rect_t got = gfx_letterbox(r.w, r.h);
        EXPECT_EQ(got.x, r.r.x) << r.w << "x" << r.h;
        EXPECT_EQ(got.y, r.r.y) << r.w << "x" << r.h;
        EXPECT_EQ(got.w, r.r.w) << r.w << "x" << r.h;
        EXPECT_EQ(got.h, r.r.h) << r.w << "x" << r.h;
    }
}

TEST(GfxHandle, FieldsRoundTripAndStreamingHandlesLiveOneFrame) {
    uint64_t h = gfx_handle_make(false, 3200, 0x1FFFFF, 32, 0x12345);
    EXPECT_FALSE(gfx_handle_is_static(h));
    EXPECT_EQ(gfx_handle_offset(h), 0x1FFFFFu);
    EXPECT_EQ(gfx_handle_alignment(h), 32u);
    // Only the low 14 bits of the frame number are stored, so 0x12345 reads back as 0x2345.
    EXPECT_EQ(gfx_handle_frame(h), 0x2345u);
    EXPECT_EQ((h >> 40) & 1, 0u);
    uint64_t made_in_frame_7 = gfx_handle_make(false, 16, 0, 16, 7);
    EXPECT_FALSE(gfx_handle_stale(made_in_frame_7, 8));  // drawn by the execute that follows
    EXPECT_TRUE(gfx_handle_stale(made_in_frame_7, 9));
    // A handle is good only in the frame right after the one that made it; its own frame counts as
    // stale too.
    EXPECT_TRUE(gfx_handle_stale(made_in_frame_7, 7));
    // Frame 0x3FFF is followed by 0x4000, whose low 14 bits are 0, so the comparison has to wrap
    // in the same way.
    EXPECT_FALSE(gfx_handle_stale(gfx_handle_make(false, 16, 0, 16, 0x3FFF), 0x4000));  // the 14 bits wrap
}

}  // namespace
