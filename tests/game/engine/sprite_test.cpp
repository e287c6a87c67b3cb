// Sprites without a GL context: animation stepping, sequences, images, the geometry of set images
// and tiles, and bitmap texts laid out again only when they change.
#include "engine/sprite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/mem.h"
#include "engine/spr_set.h"
#include "game/engine/content_fixtures.h"
#include "support/test_support.h"

namespace {

// Sprite sets and sequence sets live in separate tables, so a sprite needs both numbers. The tile
// test also uses kSet + 1.
constexpr int kSet = 4, kSeqSet = 9;

// Gives each test one sprite bound to a small image set and a sequence set, both written to a
// temporary directory and loaded from there. The sprite has no image yet: a test starts a sequence
// or sets an image first.
class SpriteFixture : public ::testing::Test {
protected:
    mf2test::TempDir dir;
    std::string old_cwd = std::filesystem::current_path().string();
    alignas(16) uint8_t arena_bytes[1 << 18];
    mem_arena_t arena{};
    sprite_t s{};

    void SetUp() override {
        std::filesystem::create_directories(dir.file("data/sets/t"));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        mem_arena_init(&arena, arena_bytes, sizeof arena_bytes);
        // An image record reads hash, page, x, y, width, height and hot spot x, y. So 0x10 is 64 x
        // 32 at the page's bottom-left corner with its hot spot at (8, 4).
        mf2test::write_file(dir.file("data/sets/t/a.spr"),
                            fixtures::spr(256, 128, 1,
                                          {{0x10, 0, 0, 0, 64, 32, 8, 4}, {0x20, 0, 64, 32, 16, 16, 0, 0},
                                           {0x30, 0, 128, 64, 20, 10, 0, 0}}));
        // 0x100 loops from frame 2: end times 4, 8, 12, 16; 0x200 plays once; 0x300's loop spans
        // no time; 0x400 loops from frame 0.
        mf2test::write_file(dir.file("data/sets/t/a.seq"),
                            fixtures::seq(0, {{0x100, 1, 2, {{0x10, 4}, {0x20, 8, 3, -5}, {0x30, 12}, {0x20, 16}}},
                                              {0x200, 0, 0, {{0x10, 2}, {0x20, 5}}},
                                              {0x300, 1, 1, {{0x10, 6}, {0x20, 6}}},
                                              {0x400, 1, 0, {{0x10, 3}, {0x20, 6}}}}));
        spr_set_load(kSet, "t", "a");
        ASSERT_EQ(spr_seq_set_load_from(&arena, kSeqSet, "t", "a", nullptr), 1);
        spr_init(&s, kSet, "");
        spr_set_seq_set(&s, kSeqSet);
    }
    void TearDown() override {
        spr_set_unload(kSet);
        // The loaded sequences live in the arena member, which dies with the fixture, so the
        // global slot must not keep referring to them.
        spr_seq_sets[kSeqSet] = {};
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    // Starting a sequence resets time and frame, so both are overwritten after it. Time is fixed
    // point with 14 fraction bits, one tick being 1 << 14. The frame is set on its own and may lag
    // behind the time, which lets a test make one step cross several frames.
    void at(uint32_t seq, int32_t ticks, uint16_t frame = 0) {
        spr_seq_start(&s, kSeqSet, seq);
        s.anim.time = ticks << 14;
        s.anim.frame = frame;
    }
};

// A frame's end time is exclusive: stepping 0x100 from 3 to 4 reaches the end of frame 0 and shows
// frame 1. Stepping from 10 to 11 with frame 0 set passes the ends 4 and 8 in one call and settles
// on frame 2, which ends at 12.
TEST_F(SpriteFixture, AnimationTable) {
    struct row {
        const char* name;
        uint32_t seq;
        int32_t time_before;   // ticks, before this tick's step of one tick
        uint16_t frame_before;
        int32_t frame;         // returned
        int32_t time_after;    // ticks << 14
        // A one-shot that reaches its end stops with time set back to that end: 0x200 stepped from
        // 90 to 91 is left at 5 on frame 1. Sequence 0x300 loops from frame 1, where time is 6, to
        // its end, also 6; a span of 0 cannot be wrapped by a remainder, so it stops as well.
        uint32_t mode;
    };
    // A loop returns to the end time of the frame before its start. For 0x100 that is 8, with a
    // span of 16 - 8 = 8, so time 21 becomes 8 + 13 % 8 = 13. The step still returns frame 2,
    // although 13 is past that frame's end at 12; the frame is not advanced again in the same
    // call. With loop start 0 the overshoot is dropped: 0x400 stepped to 8, two past its end,
    // restarts at 0 and not at 2.
    const row rows[] = {
        {"first tick stays on frame 0", 0x100, 0, 0, 0, 1 << 14, SPR_ANIM_RUNNING},
        {"reaching an end time moves on", 0x100, 3, 0, 1, 4 << 14, SPR_ANIM_RUNNING},
        {"several frames at once", 0x100, 10, 0, 2, 11 << 14, SPR_ANIM_RUNNING},
        {"loop start 2 keeps the overshoot", 0x100, 20, 3, 2, (8 + (21 - 8) % 8) << 14, SPR_ANIM_RUNNING},
        {"exactly at the end loops to start", 0x100, 15, 3, 2, 8 << 14, SPR_ANIM_RUNNING},
        {"loop start 0 restarts at exactly 0", 0x400, 7, 1, 0, 0, SPR_ANIM_RUNNING},
        {"a one-shot stops on its last frame", 0x200, 4, 1, 1, 5 << 14, SPR_ANIM_STOPPED},
        {"far past the end of a one-shot", 0x200, 90, 0, 1, 5 << 14, SPR_ANIM_STOPPED},
        {"a loop of no time stops instead", 0x300, 6, 1, 1, 6 << 14, SPR_ANIM_STOPPED},
    };
    for (const row& r : rows) {
        at(r.seq, r.time_before, r.frame_before);
        EXPECT_EQ(spr_anim_advance(&s.anim), r.frame) << r.name;
        EXPECT_EQ(s.anim.time, r.time_after) << r.name;
        EXPECT_EQ(s.anim.mode, r.mode) << r.name;
    }
}

TEST_F(SpriteFixture, HeldAndStoppedAnimationsDoNotMoveTime) {
    at(0x100, 5, 1);
    spr_anim_set_running(&s, 0);
    EXPECT_EQ(spr_anim_advance(&s.anim), 1);
    EXPECT_EQ(s.anim.time, 5 << 14);
    s.anim.mode = SPR_ANIM_STOPPED;
    // Time 5 belongs to frame 1, so getting 3 back shows that a stopped animation returns its
    // stored frame and does not work it out from the time.
    s.anim.frame = 3;
    EXPECT_EQ(spr_anim_advance(&s.anim), 3);
    EXPECT_EQ(s.anim.time, 5 << 14);
}

TEST_F(SpriteFixture, AFrameBeyondASwitchedSequenceIsClampedAndAMissingSequenceIsLeftAlone) {
    at(0x100, 1, 3);
    // The index is the sequence's place in the file, so 1 is 0x200. Switching this way leaves the
    // frame at 3, and it is the next advance that brings it down to 1.
    spr_anim_set_seq_index(&s.anim, 1);  // two frames only
    EXPECT_EQ(spr_anim_advance(&s.anim), 1) << "clamped to the shorter sequence's last frame, never past it";
    // The set has four sequences, so index 200 finds none, and there is no frame count to clamp 7
    // against.
    spr_anim_set_seq_index(&s.anim, 200);
    s.anim.frame = 7;
    EXPECT_EQ(spr_anim_advance(&s.anim), 7);
}

TEST_F(SpriteFixture, StepShowsTheFrameImageAndOffsetsAndStepFreeFreesWhenDone) {
    // The step takes time from 3 to 4, which selects frame 1 of 0x100: image 0x20 with offset (3,
    // -5). The y offset is the return value, the x offset goes into the image state, and the
    // sprite takes the width of the new image.
    at(0x100, 3);
    EXPECT_EQ(spr_anim_step(&s, 1, 1), -5);
    EXPECT_EQ(s.image.hash, 0x20u);
    EXPECT_EQ(s.image.frame_x, 3);
    EXPECT_EQ(s.width, 16);

    // Two steps take 0x200 from 3 to 4, still inside frame 1, and then to its end at 5, where the
    // animation stops and the sprite is freed in the same call. The return value 0 is that frame's
    // y offset.
    at(0x200, 3, 1);
    EXPECT_EQ(spr_anim_step_free(&s, 1, 1), 0);
    EXPECT_EQ(s.flags & SPR_IN_USE, SPR_IN_USE) << "still running";
    spr_anim_step_free(&s, 1, 1);
    EXPECT_EQ(s.flags & SPR_IN_USE, 0) << "freed in the tick it stopped";
    EXPECT_EQ(s.kind, uint32_t(SPR_KIND_FREE));
}

TEST_F(SpriteFixture, PlayDoesNotRestartARunningSequenceAndFallsBackToSequenceZero) {
    EXPECT_EQ(spr_seq_play(&s, 0x200), 1);
    s.anim.time = 3 << 14;
    EXPECT_EQ(spr_seq_play(&s, 0x200), 1);
    EXPECT_EQ(s.anim.time, 3 << 14) << "running: not restarted";
    s.anim.mode = SPR_ANIM_STOPPED;
    spr_seq_play(&s, 0x200);
    EXPECT_EQ(s.anim.time, 0) << "stopped: restarted";
    // An unknown hash returns 0, yet the sprite does not stay as it was: sequence 0 of the set is
    // started in its place.
    EXPECT_EQ(spr_seq_play(&s, 0xDEAD), 0);
    EXPECT_EQ(s.anim.seq_index, 0);
    EXPECT_EQ(s.anim.mode, uint32_t(SPR_ANIM_RUNNING));
    EXPECT_EQ(spr_seq_start(&s, kSeqSet, 0x400), 1);
    EXPECT_EQ(s.image.hash, 0x10u) << "start shows frame 0 at once";
}

TEST_F(SpriteFixture, SetImageKeepsTheSpriteWhenTheHashIsMissing) {
    EXPECT_EQ(spr_set_image(&s, 0x30), 1);
    EXPECT_EQ(s.width, 20);
    // A failed lookup changes neither hash nor size, so the sprite goes on showing 0x30.
    EXPECT_EQ(spr_set_image(&s, 0x99), 0);
    EXPECT_EQ(s.image.hash, 0x30u);
    EXPECT_EQ(s.width, 20);
}

TEST_F(SpriteFixture, ImageQuadUsesHotSpotFrameOffsetAndPageRectangle) {
    ASSERT_EQ(spr_init_image(&s, kSet, 0x10), 1);
    s.image.frame_x = 2;
    ASSERT_EQ(spr_build_image(&s), 1);
    const float* v = static_cast<const float*>(s.drawable.geometry.vertices);
    ASSERT_EQ(v, s.quad);
    // (x0, y0) = frame offset - hot spot; the image sits at the page's bottom-left.
    const float want[16] = {-6, -4, 0, 1, 58, -4, 0.25f, 1, -6, 28, 0, 0.75f, 58, 28, 0.25f, 0.75f};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(v[i], want[i]) << i;
    EXPECT_EQ(s.drawable.geometry.draw_count, 4u);
    EXPECT_EQ(s.drawable.geometry.primitive, 3u);
    EXPECT_GE(s.drawable.texture_count, 1);
}

TEST_F(SpriteFixture, AnImageThatWentMissingKeepsItsOwnLastQuad) {
    ASSERT_EQ(spr_init_image(&s, kSet, 0x20), 1);
    ASSERT_EQ(spr_build_image(&s), 1);
    float before[16];
    std::memcpy(before, s.quad, sizeof before);
    // Unloading after a successful build makes the lookup fail while the sprite still has its
    // quad. The rebuild reports 0 and must leave those 16 floats and the pointer to them alone.
    spr_set_unload(kSet);  // the image is gone from its set
    EXPECT_EQ(spr_build_image(&s), 0);
    EXPECT_EQ(s.drawable.geometry.vertices, s.quad) << "the geometry never points at tick memory";
    EXPECT_EQ(std::memcmp(before, s.quad, sizeof before), 0);
    sprite_t never{};
    spr_init_image(&never, kSet, 0x20);
    spr_build_image(&never);
    EXPECT_EQ(never.drawable.geometry.draw_count, 0u) << "never built: nothing to draw";
}

TEST_F(SpriteFixture, TilesCoverTheSizeAndWrapTheScroll) {
    mf2test::write_file(dir.file("data/sets/t/w.spr"), fixtures::spr(128, 128, 1, {{0x50, 0, 0, 0, 64, 32, 0, 0}}));
    spr_set_load(kSet + 1, "t", "w");
    spr_init_image(&s, kSet + 1, 0x50);
    s.kind = SPR_KIND_TILES;
    // Set after spr_init_image, which gives the sprite the size of its image; for tiles the size
    // is the area to cover. 1920 / 64 makes 30 columns and 32 / 32 one row.
    s.width = 1920, s.height = 32;
    s.tiles.scroll_x = 10;
    ASSERT_EQ(spr_build_tiles(&s, &arena), 1);
    EXPECT_EQ(s.drawable.geometry.vertex_count, 31u * 4) << "30 columns + 1 for the scroll";
    EXPECT_EQ(s.drawable.geometry.draw_count, 31u * 6);
    EXPECT_EQ(s.tiles.scroll_x, 10);
    const float* v = static_cast<const float*>(s.drawable.geometry.vertices);
    EXPECT_FLOAT_EQ(v[0], -10);
    // Four vertices of four floats make 16 floats a tile, so v[16] is the second tile's first x:
    // -10 + 64 = 54.
    EXPECT_FLOAT_EQ(v[16], 54) << "the next column one cell on";
    const uint16_t* idx = s.drawable.geometry.indices;
    // Six indices a tile: 6 to 11 belong to the second tile, whose vertices start at 4. Its index
    // run begins and ends on that first vertex.
    EXPECT_EQ(idx[6], 4);
    EXPECT_EQ(idx[11], 4);

    // The cell is 64 wide, as the spacing set below affects y alone, so -70 wraps to -6. A
    // negative scroll moves the tiles right by 6, and the first column therefore starts a cell
    // earlier, at 6 - 64 = -58, to leave no gap at the left edge.
    s.tiles.scroll_x = -70;
    s.tiles.spacing = 0x00020000;  // y spacing 2
    ASSERT_EQ(spr_build_tiles(&s, &arena), 1);
    EXPECT_EQ(s.tiles.scroll_x, -6) << "wrapped, sign kept";
    EXPECT_FLOAT_EQ(static_cast<const float*>(s.drawable.geometry.vertices)[0], 6 - 64);

    // Unlike a single image, which keeps its last quad, tiles whose image is missing have their
    // draw count cleared.
    s.image.hash = 0x77;
    EXPECT_EQ(spr_build_tiles(&s, &arena), 0);
    EXPECT_EQ(s.drawable.geometry.draw_count, 0u) << "no image: no tiles";
    spr_set_unload(kSet + 1);

    // More tiles than 16-bit vertex numbers can index, and an image of no width, build nothing.
    mf2test::write_file(dir.file("data/sets/t/z.spr"),
                        fixtures::spr(128, 128, 1, {{0x60, 0, 0, 0, 1, 1, 0, 0}, {0x61, 0, 0, 0, 0, 8, 0, 0}}));
    spr_set_load(kSet + 1, "t", "z");
    spr_init_image(&s, kSet + 1, 0x60);
    s.kind = SPR_KIND_TILES;
    // 1 x 1 tiles over this area would be 2,073,600 tiles with four vertices each, far beyond the
    // 65,536 that 16-bit indices can reach.
    s.width = 1920, s.height = 1080;
    EXPECT_EQ(spr_build_tiles(&s, &arena), 0);
    EXPECT_EQ(s.drawable.geometry.draw_count, 0u);
    spr_set_image(&s, 0x61);
    // Must follow spr_set_image, which overwrites the size with the image's own. The area is not
    // empty, so it is the image width of 0 that makes the build fail: there is no column count to
    // divide out.
    s.width = 100, s.height = 100;
    EXPECT_EQ(spr_build_tiles(&s, &arena), 0);
    spr_set_unload(kSet + 1);
}

TEST(SpriteSetters, AnchorLayerFlagsAndPools) {
    sprite_t pool[3]{};
    sprite_t* a = spr_find_free(pool, 3);
    ASSERT_EQ(a, &pool[0]);
    spr_init(a, 0, "x");
    EXPECT_EQ(spr_find_free(pool, 3), &pool[1]);
    // The size comes first because the anchor is stored in pixels worked out from it: x = 0.5 *
    // 100 = 50 and y = (1 - 0.25) * 40 = 30. The layer checks below rest on a similar split: the
    // group replaces the top 4 bits, 0x1234 to 0xB234, and the depth the lower 12, so the 5 of
    // 0x5FFF is dropped and 0xBFFF remains.
    spr_set_size(a, 100, 40);
    spr_set_anchor(a, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(a->anchor_x, 50);
    EXPECT_FLOAT_EQ(a->anchor_y, 30) << "fy is measured from the top";
    spr_set_layer(a, 0x1234);
    spr_set_layer_group(a, 0xB);
    EXPECT_EQ(a->layer, 0xB234);
    spr_set_depth(a, 0x5FFF);
    EXPECT_EQ(a->layer, 0xBFFF);
    EXPECT_EQ(spr_set_visible(a, 0) & SPR_HIDDEN, SPR_HIDDEN);
    EXPECT_EQ(a->flags & SPR_HIDDEN, SPR_HIDDEN);
    spr_set_visible(a, 1);
    EXPECT_EQ(a->flags & SPR_HIDDEN, 0);
    spr_set_color_preset(a, 12);
    EXPECT_FLOAT_EQ(a->drawable.color[1], 0.545f);
    // Fixed point with 14 fraction bits: 3 << 14 is 3 and -(1 << 13) is half a unit below zero.
    spr_set_position_fx(a, 3 << 14, -(1 << 13));
    EXPECT_FLOAT_EQ(a->x, 3);
    EXPECT_FLOAT_EQ(a->y, -0.5f);
    EXPECT_EQ(spr_free(a) & SPR_IN_USE, 0);
    EXPECT_EQ(spr_find_free(pool, 3), &pool[0]);
}

// Text sprites drawn tick after tick with the game's font: their quads are always those a fresh
// layout of what they show gives, and they are laid out again only when that changes.
class TextSprites : public ::testing::Test {
public:
    // Public because the change table calls it through a TextSprites pointer. A second call reuses
    // the same font_t and the arena from its start, so a reloaded font cannot be told from the old
    // one by the address of its font_t. SetUp checks the environment variable before the first
    // call.
    void load_font() {
        mem_arena_reset(&font_arena);
        font_load(&font, &font_arena, (std::string(std::getenv("MF2_CONTENT_DIR")) + "/sets/fonts/MF2RegularComplete.fnt").c_str(),
                  false);
    }

protected:
    void SetUp() override {
        const char* content = std::getenv("MF2_CONTENT_DIR");
        ASSERT_NE(content, nullptr);
        std::memset(record.get(), 0, sizeof *record);
        // The sprite code reaches the record and the fonts through globals. They point into this
        // fixture, so TearDown has to clear them.
        game = record.get();
        mem_arena_init(&record->tick_arena, tick_memory.data(), tick_memory.size());
        mem_arena_init(&font_arena, font_memory.data(), font_memory.size());
        mem_arena_init(&scratch, scratch_memory.data(), scratch_memory.size());
        load_font();
        ASSERT_GT(font.glyph_count, 0u);
        spr_fonts = &font;
        spr_font_count = 1;
        gfx_queue_init();
    }
    void TearDown() override {
        spr_fonts = nullptr;
        spr_font_count = 0;
        game = nullptr;
    }
    // A drawn tick of the sprites.
    void tick(std::vector<sprite_t*> sprites) {
        // Starts a new tick and hands the tick arena out again from its start, so memory the
        // previous tick took from it may be overwritten by this one.
        ++record->tick_counter;
        mem_arena_reset(&record->tick_arena);
        gfx_queue_reset();
        for (sprite_t* s : sprites) spr_update(s, 1, 1);
    }
    // Whether the sprite's quads are those of a fresh layout of its text.
    bool as_laid_out(const sprite_t& s) {
        // Lays the text out directly with the font, past whatever the sprite code keeps, and
        // compares counts and then bytes. An empty layout counts as wrong, so two blank results
        // cannot pass as equal. Because this is a layout too, the tests take both readings of
        // layouts() with no call to it in between.
        font_text_box_t box{s.text, s.text_style.size, s.text_style.align, s.width, s.height};
        font_geometry_t fresh{};
        mem_arena_reset(&scratch);
        font_text_layout(&font, &box, &scratch, &fresh);
        const gfx_geometry_t& g = s.drawable.geometry;
        return fresh.vertex_count > 0 && g.vertex_count == fresh.vertex_count && g.draw_count == fresh.draw_count &&
               std::memcmp(g.vertices, fresh.vertices, sizeof(font_vertex_t) * fresh.vertex_count) == 0 &&
               std::memcmp(g.indices, fresh.indices, sizeof(uint16_t) * fresh.draw_count) == 0;
    }
    static uint64_t layouts() { return font_layout_counts().bitmap; }

    std::unique_ptr<game_record_t> record = std::make_unique<game_record_t>();
    std::vector<uint8_t> tick_memory = std::vector<uint8_t>(1 << 21), font_memory = std::vector<uint8_t>(1 << 20),
                         scratch_memory = std::vector<uint8_t>(1 << 16);
    mem_arena_t font_arena{}, scratch{};
    font_t font{};
};

TEST_F(TextSprites, LaidOutAgainOnlyWhenTheTextItsSizeAlignmentBoxOrFontChange) {
    struct row_t {
        const char* change;
        // A plain function pointer, which lambdas convert to when they capture nothing; what a row
        // changes therefore arrives as arguments.
        void (*apply)(TextSprites* t, sprite_t* s, char* bytes);
        uint64_t layouts;  // in the tick after the change
    };
    const row_t rows[] = {
        {"nothing", [](TextSprites*, sprite_t*, char*) {}, 0},
        {"the same bytes at another address",
         [](TextSprites*, sprite_t* s, char* bytes) {
             // The sprite keeps a pointer to its text and not a copy, so the buffer must outlive
             // this lambda. For the same reason the next row can rewrite the bytes without calling
             // a setter.
             static char copy[64];
             std::snprintf(copy, sizeof copy, "%s", bytes);
             spr_set_text(s, copy);
         },
         0},
        {"the bytes rewritten in place", [](TextSprites*, sprite_t*, char* bytes) { bytes[0] = 'W'; }, 1},
        {"the size", [](TextSprites*, sprite_t* s, char*) { s->text_style.size = 40; }, 1},
        {"the alignment", [](TextSprites*, sprite_t* s, char*) { s->text_style.align = FONT_ALIGN_RIGHT; }, 1},
        {"the box (the text wraps)", [](TextSprites*, sprite_t* s, char*) { spr_set_size(s, 200, 0); }, 1},
        {"the font, loaded again", [](TextSprites* t, sprite_t*, char*) { t->load_font(); }, 1},
    };
    int n = 0;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.change);
        // Each row's own text, so that no row finds what another one laid out.
        static char bytes[64];
        std::snprintf(bytes, sizeof bytes, "Marrowfield two, row %d", n++);
        sprite_t s;
        spr_init_text(&s, 0, 64, FONT_ALIGN_LEFT, bytes);
        tick({&s});
        ASSERT_TRUE(as_laid_out(s));
        const uint64_t before = layouts();
        tick({&s});
        EXPECT_EQ(layouts(), before) << "a second tick of the same text";
        r.apply(this, &s, bytes);
        // Read again after the change is applied, so the difference covers the following tick
        // alone.
        const uint64_t changed = layouts();
        tick({&s});
        EXPECT_EQ(layouts() - changed, r.layouts);
        EXPECT_TRUE(as_laid_out(s));
        tick({&s});
        EXPECT_TRUE(as_laid_out(s)) << "the tick after";
    }
}

// More texts than are kept: each still shows its own quads at the end of every tick, also the
// texts found kept earlier in the tick before the store ran out of room (nothing kept is given
// away within a tick), tick after tick; a screen of a few texts afterwards is kept again.
TEST_F(TextSprites, MoreTextsThanAreKeptStayRightThroughEachTick) {
    // The few stand for a normal screen; the large number is meant to exceed what the store of
    // layouts holds.
    constexpr int kFew = 5, kTexts = 300;
    std::vector<std::string> texts;
    std::vector<sprite_t> sprites(kTexts);
    std::vector<sprite_t*> all;
    for (int i = 0; i < kTexts; ++i) texts.push_back("Text number " + std::to_string(i) + " of the crowded screen");
    // A loop of its own, because sprites hold c_str() pointers: a push_back that made texts grow
    // could move the strings and leave those pointers dangling.
    for (int i = 0; i < kTexts; ++i) {
        spr_init_text(&sprites[size_t(i)], 0, 48, FONT_ALIGN_LEFT, texts[size_t(i)].c_str());
        all.push_back(&sprites[size_t(i)]);
    }
    const std::vector<sprite_t*> few(all.begin(), all.begin() + kFew);
    auto wrong = [&] {
        int n = 0;
        for (const sprite_t& s : sprites) n += !as_laid_out(s);
        return n;
    };
    tick(few);
    tick(few);  // the few are found kept, and drawn first in the crowded ticks
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        tick(all);
        EXPECT_EQ(wrong(), 0);
    }
    tick(few);
    // Read after one tick of the few, which may lay them out again if the crowd displaced them.
    // The tick after that must add no layout.
    const uint64_t before = layouts();
    tick(few);
    EXPECT_EQ(layouts(), before);
    EXPECT_EQ(wrong(), 0);
}

}  // namespace
