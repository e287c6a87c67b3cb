// The title screen's sprite callbacks: the opening line's colour, fade and end, the following glow,
// the arrows' pictures and flips, the logo's scale-in and the start plate's blink.
#include "modes/title_sprites.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "engine/content_keys_interface.h"
#include "engine/game.h"
#include "engine/spr_set.h"
#include "game/engine/content_fixtures.h"
#include "support/test_support.h"

namespace {

// Gives each test one sprite, a game record of its own and a small title picture set in slot 1.
// The tests put a callback on a sprite, step it with run() and read the sprite's fields directly,
// so nothing is drawn.
class TitleSprites : public ::testing::Test {
protected:
    mf2test::TempDir dir;
    // Read while the fixture is constructed, before SetUp changes directory, so TearDown can
    // return to the starting place.
    std::string old_cwd = std::filesystem::current_path().string();
    game_record_t record{};
    sprite_t s{};

    void SetUp() override {
        std::filesystem::create_directories(dir.file("data/sets/menu"));
        // The directory change has to come before spr_set_load, which is given only a folder and a
        // set name and finds the file under the working directory.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        mf2test::write_file(dir.file("data/sets/menu/title.spr"),
                            fixtures::spr(256, 256, 1,
                                          {{IMG_TITLE_ARROW_0, 0, 0, 0, 16, 16, 8, 8},
                                           {IMG_TITLE_ARROW_1, 0, 16, 0, 16, 16, 8, 8},
                                           {IMG_TITLE_ARROW_2, 0, 32, 0, 16, 16, 8, 8},
                                           {IMG_TITLE_ARROW_3, 0, 48, 0, 16, 16, 8, 8}}));
        spr_set_load(1, "menu", "title");
        // The global points into this fixture, so it is valid only until TearDown clears it. The
        // glow test drives its pulse through this record's tick_counter.
        game = &record;
    }
    void TearDown() override {
        spr_set_unload(1);
        game = nullptr;
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    // One spr_update call counts as one tick, and the tests' tick totals rely on that.
    void run(sprite_t* sprite, int ticks) {
        for (int i = 0; i < ticks; ++i) spr_update(sprite, 1, 0);
    }
};

TEST_F(TitleSprites, OpeningLineDarkensThenFadesAndIsFreedAt210) {
    spr_init_text(&s, 0, 64, 0, "line");
    spr_set_callback(&s, title_text_fade_cb, nullptr);
    struct row_t {
        int ticks;  // total ticks run
        float r, g, b, a;
    };
    // Each colour channel falls by a fixed step for 60 ticks and then holds: red ends at 0.184 -
    // 0.134 = 0.05, and green and blue reach 0.05 too. Alpha stays at 1 up to tick 180, then loses
    // 1/30 a tick, so 15 ticks later it is 0.5.
    const row_t rows[] = {
        {1, 0.18431373f - 0.002238562f, 0.81960785f - 0.012826798f, 1.0f - 0.015833333f, 1.0f},
        {60, 0.18431373f - 0.002238562f * 60, 0.81960785f - 0.012826798f * 60, 1.0f - 0.015833333f * 60, 1.0f},
        {180, 0.18431373f - 0.002238562f * 60, 0.81960785f - 0.012826798f * 60, 1.0f - 0.015833333f * 60, 1.0f},
        {195, 0.18431373f - 0.002238562f * 60, 0.81960785f - 0.012826798f * 60, 1.0f - 0.015833333f * 60, 0.5f},
    };
    int done = 0;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.ticks);
        // Rows hold running totals, so only the difference is run: 1, 59, 120, then 15 ticks. Rows
        // must stay in rising order.
        run(&s, r.ticks - done);
        done = r.ticks;
        const float* c = s.drawable.color;
        EXPECT_NEAR(c[0], r.r, 1e-5f);
        EXPECT_NEAR(c[1], r.g, 1e-5f);
        EXPECT_NEAR(c[2], r.b, 1e-5f);
        EXPECT_NEAR(c[3], r.a, 1e-5f);
    }
    run(&s, 209 - done);
    EXPECT_TRUE(s.flags & SPR_IN_USE);
    run(&s, 1);
    EXPECT_FALSE(s.flags & SPR_IN_USE) << "freed at its 210th tick";
}

TEST_F(TitleSprites, GlowFollowsItsLeaderAndPulsesAroundItsBaseAlpha) {
    sprite_t leader{};
    spr_init(&leader, 1, "leader");
    spr_init(&s, 1, "glow");
    title_follow_set_base_alpha(&s, 0.5f);
    spr_set_callback(&s, title_blink_follow_cb, &leader);
    // These ticks sample the cosine near its top, middle and bottom: the alpha is 0.5 at tick 0,
    // about 0.35 at 63 and about 0.2 at 125.
    for (uint32_t tick : {0u, 63u, 125u}) {
        SCOPED_TRACE(tick);
        spr_set_position(&leader, 300.0f + tick, 400.0f - tick);
        record.tick_counter = tick;
        run(&s, 1);
        EXPECT_FLOAT_EQ(s.x, 300.0f + tick);
        EXPECT_FLOAT_EQ(s.y, 400.0f - tick);
        EXPECT_NEAR(s.drawable.color[3], 0.5f * (0.7f + 0.3f * std::cos(tick * 0.025f)), 1e-5f);
    }
}

TEST_F(TitleSprites, ArrowsPickTheirPictureAndFlipFromTheOwnerState) {
    title_owner_t owner{0, 0};
    sprite_t plain{}, flipped{};
    title_arrows_init(&plain, &flipped, &owner);
    ASSERT_TRUE(flipped.flags & SPR_FLIP_X);
    ASSERT_FALSE(plain.flags & SPR_FLIP_X);
    const uint32_t arrows[4] = {IMG_TITLE_ARROW_0, IMG_TITLE_ARROW_1, IMG_TITLE_ARROW_2, IMG_TITLE_ARROW_3};
    // The same two sprites go through all eight states, so a y flip set by one state must be
    // cleared again by a later one. State 5, for example, gives the plain arrow picture 2 ^ 3 = 1
    // with no y flip, and the flipped arrow picture 2 with one.
    for (uint32_t state = 0; state < 8; ++state) {
        SCOPED_TRACE(state);
        owner.arrow_state = state;
        run(&plain, 1);
        run(&flipped, 1);
        EXPECT_EQ(plain.image.hash, arrows[((state >> 1) & 3) ^ 3]);
        EXPECT_EQ(flipped.image.hash, arrows[(state >> 1) & 3]);
        EXPECT_EQ((plain.flags & SPR_FLIP_Y) != 0, (state & 2) != 0);
        EXPECT_EQ((flipped.flags & SPR_FLIP_Y) != 0, (state & 1) != 0);
        EXPECT_TRUE(flipped.flags & SPR_FLIP_X) << "the flipped arrow stays flipped in x";
        for (const sprite_t* a : {&plain, &flipped}) {
            EXPECT_FLOAT_EQ(a->x, 960);
            EXPECT_FLOAT_EQ(a->y, 540);
            EXPECT_FLOAT_EQ(a->scale_x, 2);
            EXPECT_EQ(a->layer, 0xE00A);
        }
    }
}

TEST_F(TitleSprites, ScaleInReachesOneAfter30TicksAndRemovesItself) {
    spr_init(&s, 1, "logo");
    spr_set_scale_xy(&s, 1.0f, 0.0f);
    spr_set_callback(&s, title_scale_in_cb, nullptr);
    run(&s, 29);
    EXPECT_LT(s.scale_y, 1.0f);
    EXPECT_NEAR(s.scale_y, 29.0f / 30.0f, 1e-4f);
    // The 30th tick completes the scale; the 31st leaves room for the callback to take itself off.
    run(&s, 2);
    EXPECT_FLOAT_EQ(s.scale_x, 1.0f);
    EXPECT_FLOAT_EQ(s.scale_y, 1.0f);
    EXPECT_EQ(s.callback, nullptr);
}

TEST_F(TitleSprites, StartPlateBlinksFastOnlyWhileConfirmed) {
    title_owner_t owner{10, 0};
    spr_init(&s, 1, "plate");
    spr_set_callback(&s, title_blink_cb, &owner);
    // Counter values 0..63 before each tick: shown when bit 4 or 5 is set, or bit 1 in mode 11.
    for (int32_t mode : {10, 11}) {
        SCOPED_TRACE(mode);
        owner.mode = mode;
        // The first mode leaves the sprite's counter at 64, so it is set back to keep it in step
        // with the loop's.
        s.owner_word[0] = 0;
        for (int counter = 0; counter < 64; ++counter) {
            run(&s, 1);
            // In mode 10 the plate is hidden for counts 0 to 15 and shown for 16 to 63; in mode 11
            // it changes every two ticks.
            bool shown = mode == 11 ? (counter & 0x02) != 0 : (counter & 0x30) != 0;
            EXPECT_EQ((s.flags & SPR_HIDDEN) == 0, shown) << counter;
        }
        EXPECT_FLOAT_EQ(s.x, 960);
        EXPECT_FLOAT_EQ(s.y, 192);
        EXPECT_EQ(s.layer, 0xE014);
    }
    // The loops stop at 64, so the counter is put at its last value by hand to see the next tick
    // wrap it to 0.
    s.owner_word[0] = 255;
    run(&s, 1);
    EXPECT_EQ(s.owner_word[0], 0) << "an 8-bit counter";
}

}  // namespace
