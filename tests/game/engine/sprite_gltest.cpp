// Sprites and textures under a real GL context: generated content drawn through the render queue
// and read back from the off-screen target; the texture cache over real texture slots.
#include <gtest/gtest.h>
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>
#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb_dxt.h>

#include "engine/content_keys.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/mem.h"
#include "engine/spr_set.h"
#include "engine/sprite.h"
#include "engine/tex.h"
#include "game/engine/content_fixtures.h"
#include "game/gl_test_context.h"
#include "support/test_support.h"

namespace {

struct rgb_t {
    int r, g, b;
};

// The tests' own sprite set "test"/"quad" (not content the game uses): four 64 x 64 images in
// flat colours on one 128 x 128 page, as a PNG and its packed twin (DXT5), and a sequence showing
// the four in turn.
enum : uint32_t {
    // The values rise in the order 2, 3, 0, 1, not by the number in the name, which is why hashes
    // below starts with IMG_TEST_QUAD_2.
    IMG_TEST_QUAD_0 = 0x16b6f102u, IMG_TEST_QUAD_1 = 0x17b6f295u, IMG_TEST_QUAD_2 = 0x14b6eddcu,
    IMG_TEST_QUAD_3 = 0x15b6ef6fu, SEQ_TEST_QUAD_CYCLE = 0x74fdbe48u,
};

// One RGBA buffer feeds both the PNG and the compressed twin, so the two differ by compression
// loss alone, and a test can take its expected colour from the PNG while the twin is what gets
// drawn.
void write_quad_set(const std::string& dir) {
    // In hash order, as a set file lists its images; each fills one quarter of the page.
    const uint32_t hashes[4] = {IMG_TEST_QUAD_2, IMG_TEST_QUAD_3, IMG_TEST_QUAD_0, IMG_TEST_QUAD_1};
    // Indexed by place in hashes, not by the number in the name: IMG_TEST_QUAD_2 gets the red
    // {230, 40, 40} and IMG_TEST_QUAD_0 the blue {50, 90, 230}.
    const uint8_t colours[4][3] = {{230, 40, 40}, {40, 200, 60}, {50, 90, 230}, {240, 200, 30}};
    const int page = 128, side = 64;
    std::vector<uint8_t> rgba(size_t(page) * page * 4);
    std::vector<fixtures::image_rec> images;
    for (int i = 0; i < 4; ++i) {
        // The set file measures y from the bottom of the page while the buffer's rows run from the
        // top, hence the flip in the row loop. For i = 0, y = 0 fills rows 64 to 127, the lower
        // half; for i = 2, y = 64 fills rows 0 to 63.
        const uint16_t x = uint16_t((i % 2) * side), y = uint16_t((i / 2) * side);  // y from the bottom
        images.push_back({hashes[i], 0, x, y, uint16_t(side), uint16_t(side), int16_t(side / 2), int16_t(side / 2)});
        for (int row = page - y - side; row < page - y; ++row)
            for (int col = x; col < x + side; ++col) {
                uint8_t* px = &rgba[(size_t(row) * page + col) * 4];
                px[0] = colours[i][0], px[1] = colours[i][1], px[2] = colours[i][2], px[3] = 255;
            }
    }
    std::filesystem::create_directories(dir);
    mf2test::write_file(dir + "/quad.spr", fixtures::spr(page, page, 1, images));
    int png_len = 0;
    // The encoder returns a heap buffer that the caller owns; its bytes are copied into a string
    // before STBIW_FREE releases it.
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), page * 4, page, page, 4, &png_len);
    mf2test::write_file(dir + "/quad00.png", std::string(reinterpret_cast<char*>(png), size_t(png_len)));
    STBIW_FREE(png);
    // A DDS file opens with a 4-byte magic and a 124-byte header. Those 128 bytes are kept from
    // the fixture and its own pixel data is dropped, so the blocks appended below become level 0.
    fixtures::bytes_t dds = fixtures::dds(page, page).substr(0, 128);
    for (int by = 0; by < page; by += 4)
        for (int bx = 0; bx < page; bx += 4) {
            // A DXT5 block packs 4 x 4 pixels, 64 bytes of RGBA, into 16 bytes; the 1 passed to
            // the compressor asks for the alpha part. The page makes 32 x 32 blocks, 16384 bytes,
            // from the top row down like the PNG.
            uint8_t block[64], out[16];
            for (int j = 0; j < 4; ++j) std::memcpy(&block[j * 16], &rgba[(size_t(by + j) * page + bx) * 4], 16);
            stb_compress_dxt_block(out, block, 1, STB_DXT_HIGHQUAL);
            dds.append(reinterpret_cast<char*>(out), 16);
        }
    mf2test::write_file(dir + "/quad00.img", fixtures::lz4(dds));
    std::vector<fixtures::frame_rec> frames;
    // The second value is when the frame ends, counted from the start of the sequence, not how
    // long it lasts: 8, 16, 24, 32.
    for (int i = 0; i < 4; ++i) frames.push_back({hashes[i], uint16_t(8 * (i + 1))});
    mf2test::write_file(dir + "/quad.seq", fixtures::seq(0, {{SEQ_TEST_QUAD_CYCLE, SPR_SEQ_LOOP, 0, frames}}));
}

// The window and the graphics start-up are shared by the suite; the content directory, the working
// directory and the loaded sets belong to a single test.
class SpriteGl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window = mf2test::gl_window_open("sprite test");
        ASSERT_NE(window, nullptr);
        mf2test::gfx_start(window);
    }
    static void TearDownTestSuite() { mf2test::gl_window_close(window); }
    void SetUp() override {
        const char* content = std::getenv("MF2_CONTENT_DIR");
        ASSERT_NE(content, nullptr) << "the tests read the generated content";
        // The game reads ./data: the generated sets, linked one by one, and the tests' own set.
        std::filesystem::create_directories(dir.file("data/sets"));
        // Linking the entries one by one leaves data/sets a real directory, so the test set is
        // written beside the links and not into the generated content. A link stores its target
        // path as given, so MF2_CONTENT_DIR has to be absolute.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(content) / "sets"))
            std::filesystem::create_symlink(entry.path(), dir.file("data/sets") + "/" + entry.path().filename().string());
        write_quad_set(dir.file("data/sets/test"));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // Unloading gives up the pages the test's sets hold, so the next test starts with empty
        // slots. Sequence sets are not covered here: a test that loads one clears its slot itself.
        for (int s = 0; s < SPR_SET_SLOTS; ++s) spr_set_unload(s);
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    // Runs one frame around the callback. The queue is reset and the camera submitted before tick,
    // and the queue is drawn after it, so checks on queued commands belong inside the callback and
    // pixel reads after frame returns.
    template <typename F>
    void frame(F tick) {
        gfx_queue_sort_flip();
        gfx_queue_reset();
        gfx_camera_t cam;
        gfx_camera_init_ui(&cam, 0);
        gfx_camera_submit(&cam);
        tick();
        gfx_queue_submit(false);
    }
    // Reads one pixel, with y counted from the bottom as GL does, from the off-screen framebuffer
    // and not the window. The read binding is put back to 0 afterwards.
    static rgb_t target(int x, int y) {
        uint8_t px[4] = {0, 0, 0, 0};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, gfx_backend()->framebuffers[1].name);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return {px[0], px[1], px[2]};
    }
    uint32_t draws() const { return gfx_queue_current()->count; }

    static GLFWwindow* window;
    mf2test::TempDir dir;
    // Taken when the fixture is constructed, which is before SetUp changes the directory.
    std::string old_cwd = std::filesystem::current_path().string();
};
GLFWwindow* SpriteGl::window = nullptr;

TEST_F(SpriteGl, ImageThreeOfAGeneratedPageDrawsItsColourAtTheCanvasCentre) {
    spr_set_load(0, "test", "quad");
    ASSERT_EQ(spr_sets[0].image_count, 4);
    ASSERT_NE(spr_set_page_texture(0, 0), 0u);
    EXPECT_EQ(gfx_backend()->textures[spr_set_page_texture(0, 0)].format, uint32_t(GFX_TEX_FORMAT_DXT5))
        << "the packed twin was used";

    // The colour the generator painted at image 3's centre, from the PNG page.
    const spr_frame_t* img = spr_set_find_image(0, IMG_TEST_QUAD_3);
    ASSERT_NE(img, nullptr);
    std::string page = mf2test::read_file("data/sets/test/quad00.png");
    gfx_image_t png{};
    ASSERT_EQ(gfx_png_decode(reinterpret_cast<const uint8_t*>(page.data()), page.size(), &png), 1);
    // Turns the image's bottom-up y into a row of the decoded PNG, which runs from the top. Image
    // 3 sits at x = 64, y = 0, so its centre is row 128 - 0 - 32 = 96 and column 64 + 32 = 96.
    size_t row = png.height - img->y - img->height / 2, col = img->x + img->width / 2;
    const uint8_t* want = png.pixels + (row * png.width + col) * 4;
    rgb_t colour{want[0], want[1], want[2]};
    gfx_image_free(&png);

    sprite_t s;
    ASSERT_EQ(spr_init_image(&s, 0, IMG_TEST_QUAD_3), 1);
    spr_set_position(&s, 960, 540);
    spr_set_layer_group(&s, 1);
    const float clear[4] = {0, 0, 0, 1};
    gfx_set_clear_color(clear);
    frame([&] { spr_update(&s, 1, 1); });
    rgb_t centre = target(960, 540);
    // The tolerance absorbs the loss of DXT5 compression, since the wanted colour comes from the
    // PNG and the drawn one from the twin.
    EXPECT_NEAR(centre.r, colour.r, 12);
    EXPECT_NEAR(centre.g, colour.g, 12);
    EXPECT_NEAR(centre.b, colour.b, 12);
    // The hot spot is the image's centre: just outside its half-size the canvas is clear.
    for (auto [x, y] : {std::pair{960 + img->width / 2 + 2, 540}, std::pair{960 - img->width / 2 - 3, 540},
                        std::pair{960, 540 + img->height / 2 + 2}, std::pair{960, 540 - img->height / 2 - 3}}) {
        // With a 64-pixel image the quad covers 928 to 991 across. The probes at 994 and 925 each
        // leave two pixels between themselves and its edge, and the black clear colour makes a sum
        // of 0 mean untouched.
        rgb_t out = target(x, y);
        EXPECT_EQ(out.r + out.g + out.b, 0) << x << "," << y;
    }
}

TEST_F(SpriteGl, HiddenAndMaskedSpritesQueueNoDrawAndFlipsNegateTheScale) {
    spr_set_load(0, "test", "quad");
    sprite_t s;
    ASSERT_EQ(spr_init_image(&s, 0, IMG_TEST_QUAD_0), 1);
    spr_set_layer_group(&s, 3);
    frame([&] {
        // Counts are compared with this starting value and not with 0, so entries queued before
        // the callback do not matter.
        uint32_t before = draws();
        spr_set_visible(&s, 0);
        spr_update(&s, 1, 1);
        EXPECT_EQ(draws(), before) << "hidden";
        EXPECT_NE(s.drawable.geometry.vertex_handle, 0u) << "a hidden sprite still uploads its vertices";
        spr_set_visible(&s, 1);
        // The mask holds one bit per layer group; clearing bit 3 gives 0xFFF7 and shuts out the
        // group set above.
        spr_set_layer_mask(0xFFFF & ~(1u << 3));
        spr_update(&s, 1, 1);
        EXPECT_EQ(draws(), before) << "group 3 masked";
        // The mask is shared by all sprites and outlives this one, so it must be restored or later
        // draws in group 3 would be dropped too.
        spr_set_layer_mask(0xFFFF);
        spr_set_scale(&s, 2);
        spr_set_flip(&s, 1, 0);
        spr_update(&s, 1, 1);
        // A failed ASSERT leaves just this lambda, which is enough to protect the entries[before]
        // access below; frame still goes on to submit.
        ASSERT_EQ(draws(), before + 1);
        const auto* cmd = static_cast<const gfx_draw_cmd_t*>(gfx_queue_current()->entries[before].command);
        // Elements 0, 5 and 10 are the diagonal of the 4 x 4 matrix. A scale of 2 with a
        // horizontal flip gives -2 in x and leaves y and z at 2.
        EXPECT_FLOAT_EQ(cmd->model[0], -2);
        EXPECT_FLOAT_EQ(cmd->model[5], 2);
        EXPECT_FLOAT_EQ(cmd->model[10], 2);
    });
}

// A figure of the generated content faces left by the sprite's flip, yet its picture is drawn as it
// is (its number and pose word read the right way round); the character's portrait in the same set
// and the test set's square mirror as before.
TEST_F(SpriteGl, AFlippedFigureKeepsItsWritingReadableOtherPicturesMirror) {
    spr_set_load(0, "test", "quad");
    spr_set_load(1, "ch03", "main");
    struct row_t { int slot; uint32_t hash; float model_x; const char* what; };
    const row_t rows[] = {
        {1, content_body_image(0, 0, 2, 0), 1, "figure standing"},
        {1, content_body_image(5, 0, 1, 0), 1, "figure throwing"},
        {1, IMG_CHAR_PORTRAIT, -1, "portrait"},
        {0, IMG_TEST_QUAD_0, -1, "test square"},
    };
    for (const row_t& r : rows) {
        sprite_t s;
        ASSERT_EQ(spr_init_image(&s, r.slot, r.hash), 1) << r.what;
        spr_set_layer_group(&s, 3);
        spr_set_flip(&s, 1, 0);
        frame([&] {
            const uint32_t before = draws();
            spr_update(&s, 1, 1);
            ASSERT_EQ(draws(), before + 1) << r.what;
            const auto* cmd = static_cast<const gfx_draw_cmd_t*>(gfx_queue_current()->entries[before].command);
            // The sprite keeps its default scale, so the sign alone tells whether the flip reached
            // the matrix: 1 for figures, -1 for pictures that mirror.
            EXPECT_FLOAT_EQ(cmd->model[0], r.model_x) << r.what;
        });
    }
}

TEST_F(SpriteGl, ATextureLoadedTwiceOpensOnceAndSharesItsSlot) {
    mf2test::TempDir copy;
    std::filesystem::copy_file("data/sets/test/quad00.png", copy.file("p.png"));
    std::filesystem::copy_file("data/sets/test/quad00.img", copy.file("p.img"));
    std::string path = copy.file("p.png");
    uint32_t slot = gfx_texture_load_cached(path.c_str());
    ASSERT_NE(slot, 0u);
    // Both files have to go, because the loader can build the texture from the .img twin even when
    // the .png is absent.
    std::filesystem::remove(copy.file("p.png"));
    std::filesystem::remove(copy.file("p.img"));
    EXPECT_EQ(gfx_texture_load_cached(path.c_str()), slot) << "served from the cache, no file needed";
    // One release after two loads is expected to empty the slot, so callers of the cache must not
    // count on a release per load. Pages shared between sprite sets are a separate case, tested
    // below.
    gfx_texture_release_cached(slot);
    EXPECT_EQ(gfx_backend()->textures[slot].name, 0u) << "released";
    EXPECT_EQ(gfx_texture_load_cached(path.c_str()), 0u) << "gone from the cache and the disk";
}

TEST_F(SpriteGl, ReplacingASetKeepsAPageAnotherSlotStillHolds) {
    spr_set_load(0, "test", "quad");
    spr_set_load(1, "test", "quad");
    // Noted before slot 0 is replaced, since afterwards that slot reports the new set's page.
    uint32_t page = spr_set_page_texture(0, 0);
    ASSERT_EQ(spr_set_page_texture(1, 0), page) << "one texture for both slots";
    spr_set_load(0, "splash", "main");
    EXPECT_NE(gfx_backend()->textures[page].name, 0u) << "slot 1 still holds it";
    spr_set_unload(1);
    EXPECT_EQ(gfx_backend()->textures[page].name, 0u) << "the last holder released it";
}

TEST_F(SpriteGl, EveryListedImageAndSequenceIsInTheGeneratedContent) {
    for (const content_key_t& k : content_image_keys) {
        spr_set_load(2, k.set, k.file);
        const spr_frame_t* img = spr_set_find_image(2, k.hash);
        ASSERT_NE(img, nullptr) << k.name;
        EXPECT_NE(spr_set_page_texture(2, img->page), 0u) << k.name;
    }
    // 64 KiB of 8-byte-aligned storage. The arena is not reset inside the loop, so it has to hold
    // the sequence sets of the whole list together.
    static uint64_t block[8192];
    mem_arena_t arena;
    mem_arena_init(&arena, block, sizeof block);
    for (const content_key_t& k : content_sequence_keys) {  // none yet: the game draws no sequence
        ASSERT_EQ(spr_seq_set_load_from(&arena, 3, k.set, k.file, nullptr), 1) << k.name;
        const spr_seq_t* seq = spr_seq_find(3, k.hash);
        ASSERT_NE(seq, nullptr) << k.name;
        spr_set_load(2, k.set, k.file);
        for (int f = 0; f < seq->frame_count; ++f)
            EXPECT_NE(spr_set_find_image(2, spr_seq_frame(seq, f)->image), nullptr) << k.name << " frame " << f;
    }
    // The slot would otherwise go on referring to storage that belongs to this test's arena;
    // TearDown does not clear it.
    spr_seq_sets[3] = {};
}

TEST_F(SpriteGl, TheTestSetsSequenceShowsItsImagesInTurn) {
    static uint64_t block[1024];
    mem_arena_t arena;
    mem_arena_init(&arena, block, sizeof block);
    ASSERT_EQ(spr_seq_set_load_from(&arena, 3, "test", "quad", nullptr), 1);
    const spr_seq_t* seq = spr_seq_find(3, SEQ_TEST_QUAD_CYCLE);
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->frame_count, 4);
    // A sequence names its images by hash alone. They are looked up in a sprite set, whose slot
    // number, here 2, is independent of the sequence slot 3.
    spr_set_load(2, "test", "quad");
    for (int f = 0; f < seq->frame_count; ++f)
        EXPECT_NE(spr_set_find_image(2, spr_seq_frame(seq, f)->image), nullptr) << "frame " << f;
    spr_seq_sets[3] = {};
}

// A twin whose DDS holds further mip levels behind level 0: level 0 alone is uploaded, with no GL
// error (handing GL every byte after the header as level 0 fails the upload: a blank texture).
TEST_F(SpriteGl, ATwinWithMipLevelsUploadsItsLevelZero) {
    std::string dds = fixtures::dds(16, 16);
    // In DXT5 a level takes 16 bytes per 4 x 4 block, and one smaller than a block still takes a
    // whole one: 8 x 8 needs 4 * 16, 4 x 4 needs 16, 2 x 2 needs 16, 96 bytes in total.
    dds.append(4 * 16 + 16 + 16, '\x55');  // levels 1 (8 x 8), 2 (4 x 4), 3 (2 x 2)...
    mf2test::write_file(dir.file("m.img"), fixtures::lz4(dds));
    // GL keeps errors until they are read, so older ones are drained first; the check after the
    // load then sees what the upload caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    // No m.png exists: the caller names the PNG and the loader finds the twin beside it.
    uint32_t slot = gfx_texture_load(dir.file("m.png").c_str());
    ASSERT_NE(slot, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(gfx_backend()->textures[slot].format, uint32_t(GFX_TEX_FORMAT_DXT5));
    gfx_texture_release(slot);
}

}  // namespace
