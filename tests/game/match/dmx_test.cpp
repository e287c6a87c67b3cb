// The scoreboard: the checked reading of dotmatrix.dmc, stepping, blits, numbers, lamps and the
// versus driver's handler choice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/le.h"
#include "engine/mem.h"
#include "match/dmx.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "match_session.h"
#include "support/test_support.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Appends the low byte first, so 0x1234 goes in as 34 12; put32 builds on it with the low half
// first. The byte patches in the tests below count on this order.
void put16(bytes_t& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void put32(bytes_t& b, uint32_t v) { put16(b, uint16_t(v)), put16(b, uint16_t(v >> 16)); }

struct spec_t {
    uint16_t w, h, loop;
    std::vector<uint8_t> steps;   // duration, image
    int images;
};

// A file of the given animations; each image filled with its index + 1.
bytes_t dmc(const std::vector<spec_t>& specs) {
    // The head is 8 bytes (a zero word, then the count at byte 4) and 12 bytes per animation:
    // offset, step count, width, height and loop. With two animations the data therefore starts at
    // byte 8 + 24 = 32.
    bytes_t head, data;
    put32(head, 0), put32(head, uint32_t(specs.size()));
    for (const spec_t& s : specs) {
        // The offset counts from the start of the data, not of the file, so it can be written
        // before the table's final size is known.
        put32(head, uint32_t(data.size()));
        // A step is two bytes, so the step count is half the size of `steps`.
        put16(head, uint16_t(s.steps.size() / 2)), put16(head, s.w), put16(head, s.h), put16(head, s.loop);
        data.insert(data.end(), s.steps.begin(), s.steps.end());
        for (int i = 0; i < s.images; ++i) data.insert(data.end(), size_t(s.w) * s.h, uint8_t(i + 1));
    }
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

struct arena_t {
    alignas(16) uint8_t block[1 << 16];
    mem_arena_t arena{};
    arena_t() { mem_arena_init(&arena, block, sizeof block); }
};

TEST(DmxParse, DamagedFilesAndAnimationsAreDroppedNeverRead) {
    // Laid out, the first animation takes 4 step bytes and two 8-byte images, 20 in all; the
    // second starts at offset 20 with 2 step bytes and one 9-byte image. The file is 32 + 31 = 63
    // bytes. Losing its last byte hurts the second animation only, while a cut at 20 leaves just
    // one of the two table entries.
    const bytes_t good = dmc({{4, 2, 0, {2, 0, 2, 1}, 2}, {3, 3, 1, {1, 0}, 1}});
    struct row_t { const char* what; bytes_t bytes; int32_t count; bool first_ok, second_ok; };
    std::vector<row_t> rows = {
        {"good", good, 2, true, true},
        {"shorter than the header", bytes_t(good.begin(), good.begin() + 6), 0, false, false},
        {"truncated in the data", bytes_t(good.begin(), good.end() - 1), 2, true, false},
        {"truncated in the table", bytes_t(good.begin(), good.begin() + 20), 0, false, false},
    };
    bytes_t huge_n = good;
    // Bytes 4 to 7 become 0x7FFFFFFF, the largest positive 32-bit count, far more entries than the
    // file can hold.
    huge_n[4] = 0xFF, huge_n[5] = 0xFF, huge_n[6] = 0xFF, huge_n[7] = 0x7F;
    rows.push_back({"N past the file", huge_n, 0, false, false});
    bytes_t bad_offset = good;
    // The first entry's offset goes from 0 to 0xFF0000F0; the second entry is untouched and must
    // still load.
    bad_offset[8] = 0xF0, bad_offset[11] = 0xFF;
    rows.push_back({"offset past the data", bad_offset, 2, false, true});
    bytes_t bad_image = good;
    // Image 9 would begin at 4 + 9 * 8 = 76, past the 31 bytes of data.
    bad_image[8 + 24 + 3] = 9;  // the first animation's second step names image 9
    rows.push_back({"image index past the data", bad_image, 2, false, true});
    bytes_t wide = good;
    // The product is 0xFFFE0001, whose low 16 bits are 1: a size kept in 16 bits would look like a
    // one-byte image and pass the bounds check.
    wide[8 + 6] = 0xFF, wide[8 + 7] = 0xFF, wide[8 + 8] = 0xFF, wide[8 + 9] = 0xFF;  // 65535 x 65535 wraps 16 bits
    rows.push_back({"image size past 16 bits", wide, 2, false, true});
    bytes_t no_steps = good;
    no_steps[8 + 4] = 0, no_steps[8 + 5] = 0;
    rows.push_back({"no steps", no_steps, 2, false, true});
    for (const row_t& r : rows) {
        arena_t a;
        // A copy of exactly the file's size, so that a read past its end shows under asan.
        std::vector<uint8_t> exact(r.bytes);
        dmx_anim_t* table = nullptr;
        // Starts at -1 so that the check also proves the count is written when the whole file is
        // refused, where 0 is expected.
        int32_t dropped = -1;
        const int32_t n = dmx_parse(exact.data(), exact.size(), &a.arena, &table, &dropped);
        EXPECT_EQ(n, r.count) << r.what;
        EXPECT_EQ(dropped, n < 2 ? 0 : int32_t(!r.first_ok) + int32_t(!r.second_ok)) << r.what;
        if (n < 2) continue;
        // A dropped animation keeps its slot with no steps, so the indices of the ones after it do
        // not shift.
        EXPECT_EQ(table[0].steps > 0, r.first_ok) << r.what;
        EXPECT_EQ(table[1].steps > 0, r.second_ok) << r.what;
    }
}

class Dmx : public mf2test::MatchSession {
protected:
    // Needs begin() first, because the table is allocated from the game's arena. The file is
    // copied into the fixture before parsing, so the parsed bytes live as long as the board even
    // when the argument is a temporary.
    void load(const bytes_t& file) {
        bytes = file;
        dmx_anim_t* table = nullptr;
        b.anim_count = dmx_parse(bytes.data(), bytes.size(), &game->screen_arena, &table);
        b.anims = table;
        b.anim = -1;
    }
    // Rows are stored one after another. Nothing is range checked, so x and y must lie on the
    // board.
    uint8_t at(int x, int y) const { return b.pixels[y * DMX_WIDTH + x]; }
    bytes_t bytes;
    dmx_board_t b{};
};

// The board's file, cut, garbled or with an animation outside its data, is named with why on
// standard error when the board loads it; a whole file and a missing one say nothing.
TEST_F(Dmx, ADamagedFileIsNamedOnStandardErrorWhenTheBoardLoads) {
    begin();
    const bytes_t good = dmc({{4, 2, 0, {2, 0, 2, 1}, 2}, {3, 3, 1, {1, 0}, 1}});
    bytes_t garbled = good;
    // Bytes 4 and 7 are hit first, which turns the count 2 into 0x5A000058; that alone is more
    // than the file can hold.
    for (size_t i = 4; i < garbled.size(); i += 3) garbled[i] ^= 0x5A;
    const struct {
        const char* what;
        bytes_t file;
        int refused;
    } cases[] = {
        {"whole", good, 0},
        {"cut in its header", bytes_t(good.begin(), good.begin() + 6), 1},
        {"cut in its data", bytes_t(good.begin(), good.end() - 1), 1},
        {"garbled", garbled, 1},
    };
    mf2test::TempDir dir;
    std::filesystem::create_directories(dir.file("data/sets/round"));
    const std::string cwd = std::filesystem::current_path().string();
    // The board opens its file by a path relative to the working directory, so the test moves into
    // the temporary one. The checks from here to the move back are EXPECTs, so a failed one does
    // not leave the process in the wrong directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    sprite_t board_sprite{};
    for (const auto& c : cases) {
        mf2test::write_file(dir.file("data/sets/round/dotmatrix.dmc"), std::string(c.file.begin(), c.file.end()));
        testing::internal::CaptureStderr();
        dmx_load(&b, &board_sprite);
        EXPECT_EQ(mf2test::refused_lines(testing::internal::GetCapturedStderr(), "./data/sets/round/dotmatrix.dmc"), c.refused)
            << c.what;
    }
    std::filesystem::remove(dir.file("data/sets/round/dotmatrix.dmc"));
    testing::internal::CaptureStderr();
    dmx_load(&b, &board_sprite);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "missing";
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(Dmx, ThreeStepsOfTwoTicksShowThreeTicksEachAndEndAfterNine) {
    begin();
    load(dmc({{4, 2, 0, {2, 0, 2, 1, 2, 2}, 3}}));
    dmx_play(&b, 0);
    std::vector<uint8_t> shown;
    // A duration of 2 keeps a step up for three ticks, so three steps end after nine. The limit of
    // 12 leaves room to catch an animation that runs too long without looping for ever.
    for (int t = 0; t < 12 && b.anim == 0; ++t) {
        dmx_anim_step(&b);
        // Column 62 is where a 4-wide image starts when centred on 128 columns: (128 - 4) / 2. The
        // pixel's value is the image's index + 1, so it tells which step is up.
        shown.push_back(at(62, 15));
    }
    EXPECT_EQ(shown, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(b.anim, -1);
}

TEST_F(Dmx, BlitsCutAtTheEdgesAndNumbersClamp) {
    begin();
    // Exactly 36 animations, so 35 is the last valid index and the 36 tried at the end is the
    // first one past it.
    std::vector<spec_t> specs(36, spec_t{2, 2, 0, {1, 0}, 1});
    // Wider than the board: placed at -10 it covers columns -10 to 189 and is cut on both sides in
    // one blit.
    specs[0] = {200, 2, 0, {1, 0}, 1};
    // Step k names image k, which is filled with k + 1, so a pixel's colour gives away the digit
    // image that was drawn.
    specs[DMX_ANIM_BIG_DIGITS] = {2, 2, 0, {1, 0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1, 8, 1, 9}, 10};
    load(dmc(specs));
    dmx_blit(&b, 0, 0, -10, 0);
    EXPECT_EQ(at(0, 0), 1);
    EXPECT_EQ(at(127, 1), 1);
    // Without this the earlier blit's pixels would fail the check that nothing is drawn. The two
    // blits that follow sit just off the board, at columns -200 to -1 and from 128 on.
    dmx_clear(&b);
    dmx_blit(&b, 0, 0, -200, 0);  // x + width < 0: nothing
    dmx_blit(&b, 0, 0, 128, 0);
    for (uint8_t p : b.pixels) ASSERT_EQ(p, 0);
    dmx_draw_big_number(&b, 123);  // 99: image 9 - 9 = 0 (colour 1) on both digits
    EXPECT_EQ(at(20, 5), 1);
    EXPECT_EQ(at(66, 5), 1);
    // Drawn over the 99 with no clear between: each digit's image replaces the old one, and the
    // tens place shows its 0 instead of staying blank.
    dmx_draw_big_number(&b, 7);
    EXPECT_EQ(at(20, 5), 10);  // tens 0: image 9
    EXPECT_EQ(at(66, 5), 3);   // units 7: image 2
    // An animation index at or past the count draws nothing.
    dmx_clear(&b);
    dmx_blit(&b, 36, 0, 0, 0);
    dmx_blit(&b, -1, 0, 0, 0);
    for (uint8_t p : b.pixels) ASSERT_EQ(p, 0);
}

TEST_F(Dmx, SetLampsBySetsToPlay) {
    begin();
    struct row_t { uint8_t sets_to_play; int lamps; } rows[] = {{1, 0}, {2, 1}, {3, 2}};
    for (const row_t& r : rows) {
        game->rules.sets = r.sets_to_play;
        dmx_clear(&b);
        dmx_draw_side(&b, 0, 2, 5);
        // Counts the lamps by one pixel of each one's top edge, which lies one column right of the
        // lamp's corner. The lamps sit at rows 4 and 1, and there is one fewer than the sets to
        // play.
        const int lamps = (at(5, 4) == DMX_LAMP_COLOUR) + (at(5, 1) == DMX_LAMP_COLOUR);
        EXPECT_EQ(lamps, r.lamps) << int(r.sets_to_play);
    }
    dmx_clear(&b);
    // A lamp at (4, 4) leaves its corner pixel alone, draws its edge in the lamp colour, as at (5,
    // 4) and (4, 5), and fills its inside, as at (6, 5), only when lit.
    dmx_draw_lamp(&b, 4, 4, true);
    EXPECT_EQ(at(5, 4), DMX_LAMP_COLOUR);
    EXPECT_EQ(at(4, 5), DMX_LAMP_COLOUR);
    EXPECT_EQ(at(6, 5), DMX_LIT_COLOUR);
    EXPECT_EQ(at(4, 4), 0);
    // Drawn over the lit lamp on purpose: turning a lamp off on the board takes a clear first,
    // since this call alone does not put it out.
    dmx_draw_lamp(&b, 4, 4, false);
    EXPECT_EQ(at(6, 5), DMX_LIT_COLOUR) << "an unlit lamp leaves its inside as it was";
}

TEST_F(Dmx, HandlerChoiceByFlagsPointAndTime) {
    begin();
    // The rows fix the order of precedence. A timed set's tie break gives 6 even with the results
    // shown and a point scored; results or time up give 2 ahead of a point; a point gives 4, or 5
    // in the row on court 10; after those the time left decides between 3 and -1, which means no
    // handler.
    struct row_t { uint16_t flags; uint8_t rally; uint8_t time; int32_t court; int32_t handler; } rows[] = {
        {MATCH_SET_BY_TIME | MATCH_TIE_BREAK, 0, 50, 0, 6},
        {MATCH_SET_BY_TIME | MATCH_TIE_BREAK | MATCH_RESULTS_SHOWN, RALLY_POINT, 31, 0, 6},
        {MATCH_RESULTS_SHOWN, RALLY_POINT, 31, 0, 2},
        {MATCH_TIME_UP, 0, 0, 0, 2},
        {0, RALLY_POINT, 31, 0, 4},
        {0, RALLY_POINT, 50, 10, 5},
        {0, 0, 31, 0, 3},
        {0, 0, 16, 0, 3},
        {0, 0, 30, 0, -1},
        {0, 0, 255, 0, -1},
    };
    for (const row_t& r : rows) {
        m->flags = r.flags;
        m->rally = r.rally;
        m->time_left = r.time;
        m->phase_table = MATCH_TABLE_RALLY;
        game->court = r.court;
        EXPECT_EQ(dmx_handler_choice(m), r.handler) << std::hex << r.flags << " " << int(r.rally) << std::dec << " "
                                                     << int(r.time) << " court " << r.court;
    }
    // The end animation is not chosen again once the results reach the next set's display.
    m->flags = MATCH_RESULTS_SHOWN;
    m->rally = 0;
    // The same flag gave handler 2 in the rally table above; the later place in the results is
    // what turns it into -1.
    m->phase_table = MATCH_TABLE_RESULTS, m->phase = 2, m->sub_step = 2;
    EXPECT_EQ(dmx_handler_choice(m), -1);
}

TEST_F(Dmx, TheGeneratedFileHoldsEveryAnimation) {
    begin();
    ASSERT_EQ(m->board.anim_count, DMX_ANIMS);
    // The count alone would not show damage, because an animation dropped while reading still
    // counts but has no steps.
    for (int32_t i = 0; i < DMX_ANIMS; ++i) EXPECT_GT(m->board.anims[i].steps, 0) << i;
    EXPECT_GT(m->board.anims[DMX_ANIM_SUDDEN_DEATH].width, DMX_WIDTH);
    EXPECT_TRUE(m->board.anims[DMX_ANIM_INTRO].loop);
    EXPECT_TRUE(m->board.anims[DMX_ANIM_SUDDEN_DEATH].loop);
}

}  // namespace
