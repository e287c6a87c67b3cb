// Sprite-set and sequence-set files: loading into slots, look-ups, and damaged files refused whole.
#include "engine/spr_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/game.h"
#include "engine/mem.h"
#include "game/engine/content_fixtures.h"
#include "support/test_support.h"

namespace {

using fixtures::bytes_t;

// Runs in a temporary folder holding ./data/sets, with every slot empty.
class SprFiles : public ::testing::Test {
protected:
    mf2test::TempDir dir;
    // Read when the fixture is constructed, before SetUp() changes the folder.
    std::string old_cwd = std::filesystem::current_path().string();
    // Backs the sequence records that the tests load. It belongs to the fixture, so a slot still
    // pointing here after the test would dangle.
    alignas(16) uint8_t arena_bytes[65536];
    mem_arena_t arena{};

    // Slots are global and outlive a test, hence the clearing here as well as in TearDown(). The
    // folder change must come before any load, since the loaders use paths relative to
    // ./data/sets.
    void SetUp() override {
        std::filesystem::create_directories(dir.file("data/sets/f"));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        mem_arena_init(&arena, arena_bytes, sizeof arena_bytes);
        // An image set is released through its unload call, while a sequence set is just zeroed,
        // because its records lie in an arena.
        for (int s = 0; s < SPR_SET_SLOTS; ++s) spr_set_unload(s), spr_seq_sets[s] = {};
    }
    // Empties the slots while the arena still exists and leaves the temporary folder before dir is
    // destroyed.
    void TearDown() override {
        for (int s = 0; s < SPR_SET_SLOTS; ++s) spr_set_unload(s), spr_seq_sets[s] = {};
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    void put(const std::string& name, const bytes_t& bytes) { mf2test::write_file(dir.file("data/sets/f/" + name), bytes); }
};

// Hashes rise as unsigned numbers; read as signed, 0x80000000 would be negative and sort first.
// The second field is the page index, so these records need at least two pages.
const std::vector<fixtures::image_rec> kImages = {
    {0x10, 0, 0, 0, 32, 16, 1, 2}, {0x20, 1, 32, 0, 8, 8, 0, 0}, {0x80000000u, 1, 0, 64, 4, 4, 0, 0}};

TEST_F(SprFiles, LoadsASetAndFindsImagesByUnsignedHash) {
    put("a.spr", fixtures::spr(256, 128, 2, kImages));
    spr_set_load(3, "f", "a");
    EXPECT_STREQ(spr_set_paths[3], "./data/sets/f/a.spr");
    EXPECT_EQ(spr_sets[3].image_count, 3);
    EXPECT_EQ(spr_sets[3].page_count, 2);
    uint16_t w = 0, h = 0;
    spr_set_page_size(3, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    const spr_frame_t* img = spr_set_find_image(3, 0x10);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 32);
    EXPECT_EQ(img->hot_y, 2);
    ASSERT_NE(spr_set_find_image(3, 0x80000000u), nullptr);
    // 0x30 falls between two stored hashes, so the search has to fail in the middle of the range
    // and not just at its ends.
    EXPECT_EQ(spr_set_find_image(3, 0x30), nullptr);
    EXPECT_EQ(spr_set_find_image(4, 0x10), nullptr) << "another slot holds nothing";
    EXPECT_EQ(spr_set_page_texture(3, 0), 0u) << "no page files: slot 0";
    // Page 10 is past the set's two pages and gives 0 as well, not a read outside the table.
    EXPECT_EQ(spr_set_page_texture(3, 10), 0u);
}

TEST_F(SprFiles, TheSamePathAgainReadsNothingAndAnotherReplacesIt) {
    put("a.spr", fixtures::spr(64, 64, 1, {{0x10, 0, 0, 0, 8, 8, 0, 0}}));
    spr_set_load(0, "f", "a");
    // With the file gone, a second read would empty the slot, as the load of "missing" does at the
    // end of this test.
    std::filesystem::remove(dir.file("data/sets/f/a.spr"));
    spr_set_load(0, "f", "a");
    EXPECT_NE(spr_set_find_image(0, 0x10), nullptr) << "kept without opening the file again";
    put("b.spr", fixtures::spr(64, 64, 1, {{0x99, 0, 0, 0, 8, 8, 0, 0}}));
    spr_set_load(0, "f", "b");
    EXPECT_EQ(spr_set_find_image(0, 0x10), nullptr);
    EXPECT_NE(spr_set_find_image(0, 0x99), nullptr);
    spr_set_load(0, "f", "missing");
    EXPECT_EQ(spr_sets[0].image_count, 0) << "the old set was unloaded; the missing one leaves the slot empty";
    EXPECT_STREQ(spr_set_paths[0], "");
}

TEST_F(SprFiles, DamagedSetsAreRefusedAndLeaveTheSlotEmpty) {
    const bytes_t good = fixtures::spr(64, 64, 2, kImages);
    bytes_t count_past_end = good;
    // Bytes 10 and 11 belong to the image count; 0xFF in both asks for far more than the three
    // records present.
    count_past_end[10] = char(0xFF), count_past_end[11] = char(0xFF);
    struct row {
        const char* name;
        bytes_t file;
    };
    // Each row breaks one rule. The second keeps the images but declares one page, so the records
    // on page 1 point past it.
    const row rows[] = {
        {"eleven pages", fixtures::spr(64, 64, 11, kImages)},
        {"page index past the page count", fixtures::spr(64, 64, 1, kImages)},
        {"image count past the end", count_past_end},
        {"zero page size", fixtures::spr(0, 64, 2, kImages)},
        {"last record cut", good.substr(0, good.size() - 1)},
        {"header cut", good.substr(0, 11)},
        {"empty", bytes_t()},
    };
    for (const row& r : rows) {
        put("bad.spr", r.file);
        // All rows share one path, and a load of the path a slot already holds reads nothing.
        // Unloading first makes sure each row's file is really read.
        spr_set_unload(5);
        testing::internal::CaptureStderr();
        spr_set_load(5, "f", "bad");
        EXPECT_EQ(mf2test::refused_lines(testing::internal::GetCapturedStderr(), "./data/sets/f/bad.spr"), 1) << r.name;
        EXPECT_EQ(spr_sets[5].image_count, 0) << r.name;
        EXPECT_EQ(spr_sets[5].images, nullptr) << r.name;
        EXPECT_STREQ(spr_set_paths[5], "") << r.name;
    }
    for (size_t n = 0; n < good.size(); ++n) {
        // Each cut gets its own block, so a read past n cannot find the rest of the good file
        // there. The extra byte gives n = 0 a real allocation.
        auto p = std::make_unique<uint8_t[]>(n + 1);
        std::memcpy(p.get(), good.data(), n);
        EXPECT_EQ(spr_set_validate(p.get(), n), 0) << n;
    }
    // Only the four magic bytes differ. This is refused with one line like the rows above, but
    // those clear the slot's path and this does not.
    put("other.spr", "NOPE" + good.substr(4));
    testing::internal::CaptureStderr();
    spr_set_load(6, "f", "other");
    EXPECT_EQ(mf2test::refused_lines(testing::internal::GetCapturedStderr(), "./data/sets/f/other.spr"), 1) << "another magic";
    EXPECT_STREQ(spr_set_paths[6], "./data/sets/f/other.spr") << "another magic keeps the path";
    EXPECT_EQ(spr_sets[6].image_count, 0);
    // A good set and a missing one say nothing.
    put("good.spr", good);
    // One capture spans both loads, so neither the good set nor the missing one may print.
    testing::internal::CaptureStderr();
    spr_set_load(7, "f", "good");
    spr_set_load(8, "f", "missing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each frame's second number is its end time, counted from the start of the sequence: the first
// one's four frames end at 4, 8, 12 and 16. Its loop start, 2, is valid because it has four
// frames.
const std::vector<fixtures::seq_rec> kSeqs = {
    {0x100, 1, 2, {{0x10, 4}, {0x20, 8}, {0x10, 12}, {0x20, 16}}},
    {0x200, 0, 0, {{0x20, 5}}},
    {0xF0000000u, 1, 0, {{0x10, 3}, {0x20, 6}}},
};

TEST_F(SprFiles, SequencesAreLaidOutByFrameKind) {
    // Both rounds reuse the same name and slot. The second finds the new layout, so a sequence
    // load reads its file again even for the same path, unlike spr_set_load().
    for (uint16_t kind : {0, 1}) {
        put("s.seq", fixtures::seq(kind, kSeqs));
        ASSERT_EQ(spr_seq_set_load_from(&arena, 2, "f", "s", nullptr), 1) << kind;
        ASSERT_EQ(spr_seq_sets[2].count, 3);
        const auto* a = reinterpret_cast<const uint8_t*>(spr_seq_get(2, 0));
        const auto* b = reinterpret_cast<const uint8_t*>(spr_seq_get(2, 1));
        // The first sequence has four frames after a 16-byte head, so the second starts 16 + 4 *
        // 16 = 80 bytes on for kind 0 and 16 + 4 * 24 = 112 for kind 1.
        EXPECT_EQ(b - a, 16 + (kind ? 24 : 16) * 4) << kind;
        EXPECT_EQ(spr_seq_index(2, 0x200), 1);
        EXPECT_EQ(spr_seq_index(2, 0xF0000000u), 2);
        EXPECT_EQ(spr_seq_index(2, 0x300), -1);
        EXPECT_EQ(spr_seq_find(2, 0x300), nullptr);
        const spr_seq_t* s = spr_seq_find(2, 0x100);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(spr_seq_frame(s, 3)->end_time, 16);
        // Four frames have indexes 0 to 3, so 4 is the first one past the end and gives null.
        EXPECT_EQ(spr_seq_frame(s, 4), nullptr);
        EXPECT_EQ(spr_seq_frame(nullptr, 0), nullptr);
        if (kind == 1) {
            ASSERT_NE(spr_seq_extra(s, 3), nullptr);
            EXPECT_EQ(spr_seq_extra(s, 3)->x, 3);
        } else {
            EXPECT_EQ(spr_seq_extra(s, 0), nullptr) << "frame kind 0 has no attachment records";
        }
        // Gives the next round the whole arena. The pointers taken above must not be used after
        // this.
        mem_arena_reset(&arena);
    }
}

TEST_F(SprFiles, BoxSetsArePassedOutWhenTheFileHasThem) {
    spr_box_set_t* boxes = nullptr;
    put("s.seq", fixtures::seq(0, kSeqs));
    ASSERT_EQ(spr_seq_set_load_from(&arena, 1, "f", "s", &boxes), 1);
    // A file without box sets leaves the caller's pointer null, so a caller can tell the two kinds
    // of file apart.
    EXPECT_EQ(boxes, nullptr);
    put("b.seq", fixtures::seq(1, kSeqs, 3));
    ASSERT_EQ(spr_seq_set_load_from(&arena, 1, "f", "b", &boxes), 1);
    ASSERT_NE(boxes, nullptr);
    EXPECT_EQ(boxes[1].a, 30);
    // Three box sets come out of the same file, and the sequences must still begin on a multiple
    // of 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(spr_seq_get(1, 0)) % 8, 0u) << "sequences start aligned";
    EXPECT_EQ(spr_seq_index(1, 0x200), 1);
}

TEST_F(SprFiles, DamagedSequenceFilesAreRefusedAndLeaveTheSlotEmpty) {
    const bytes_t good = fixtures::seq(1, kSeqs, 1);
    bytes_t count_high = good, count_low = good, kind2 = good, boxes_past_end = good;
    // Byte 6 is the low byte of the sequence count, 3 in the good file; byte 4 is the frame kind,
    // of which 0 and 1 are known. A 0xFF in byte 8 makes the box sets reach beyond the file.
    count_high[6] = 4;
    count_low[6] = 2;
    kind2[4] = 2;
    boxes_past_end[8] = char(0xFF);
    struct row {
        const char* name;
        bytes_t file;
    };
    // The data must be used up exactly: a count of 2 leaves the third sequence over and is
    // refused, just like one trailing byte. A loop start of 2 is refused with two frames, whose
    // last index is 1.
    const row rows[] = {
        {"more sequences than data", count_high},
        {"fewer sequences than data", count_low},
        {"unknown frame kind", kind2},
        {"box sets past the end", boxes_past_end},
        {"a sequence of no frames", fixtures::seq(0, {{0x1, 0, 0, {}}})},
        {"loop start past the last frame", fixtures::seq(0, {{0x1, 1, 2, {{0x10, 4}, {0x20, 8}}}})},
        {"header cut", good.substr(0, 11)},
        {"trailing byte", good + "x"},
    };
    for (const row& r : rows) {
        put("s.seq", fixtures::seq(0, kSeqs));
        // Fills the slot with a good set first, so that finding it empty afterwards shows the
        // refused load cleared it.
        ASSERT_EQ(spr_seq_set_load_from(&arena, 7, "f", "s", nullptr), 1);
        // Taken after the good load, so the check below expects the arena back at this mark and
        // not at zero.
        uint64_t used = arena.used;
        put("bad.seq", r.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(spr_seq_set_load_from(&arena, 7, "f", "bad", nullptr), 0) << r.name;
        EXPECT_EQ(mf2test::refused_lines(testing::internal::GetCapturedStderr(), "./data/sets/f/bad.seq"), 1) << r.name;
        EXPECT_EQ(spr_seq_sets[7].count, 0) << r.name;
        EXPECT_EQ(spr_seq_get(7, 0), nullptr) << r.name;
        EXPECT_EQ(arena.used, used) << r.name << ": the arena is given back";
        mem_arena_reset(&arena);
    }
    // Includes n = 0: an empty file counts as damage and prints a line, whereas a missing file
    // prints nothing.
    for (size_t n = 0; n < good.size(); ++n) {
        put("cut.seq", good.substr(0, n));
        testing::internal::CaptureStderr();
        EXPECT_EQ(spr_seq_set_load_from(&arena, 7, "f", "cut", nullptr), 0) << n;
        EXPECT_EQ(mf2test::refused_lines(testing::internal::GetCapturedStderr(), "./data/sets/f/cut.seq"), 1) << n;
    }
    // A missing file empties the slot: what it held may lie in an arena emptied since, where the
    // next screen's records now are.
    put("s.seq", fixtures::seq(0, kSeqs));
    ASSERT_EQ(spr_seq_set_load_from(&arena, 7, "f", "s", nullptr), 1);
    // From here the slot's pointers lead into memory the arena may hand out again, which is why
    // the failed load must clear them.
    mem_arena_reset(&arena);
    testing::internal::CaptureStderr();
    EXPECT_EQ(spr_seq_set_load_from(&arena, 7, "f", "missing", nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing file is no damage";
    EXPECT_EQ(spr_seq_sets[7].count, 0);
    EXPECT_EQ(spr_seq_get(7, 0), nullptr);
    EXPECT_EQ(spr_seq_find(7, kSeqs[0].hash), nullptr);
}

// This load takes no arena argument and finds one through the global game pointer, so a record has
// to be in place during the call.
TEST_F(SprFiles, TheGameLoadTakesTheScreenArena) {
    auto record = std::make_unique<game_record_t>();
    mem_arena_init(&record->screen_arena, arena_bytes, sizeof arena_bytes);
    game_record_t* saved = game;
    game = record.get();
    put("s.seq", fixtures::seq(0, kSeqs));
    spr_seq_set_load(8, "f", "s", nullptr);
    // Restored before the checks, because the record is freed when the test ends and the global
    // must not keep pointing at it.
    game = saved;
    EXPECT_EQ(spr_seq_sets[8].count, 3);
    EXPECT_GT(record->screen_arena.used, 0u);
    // The offset from the start of the buffer shows which arena the records came from.
    EXPECT_LT(reinterpret_cast<uint8_t*>(spr_seq_sets[8].seqs[0]) - arena_bytes, 65536) << "inside the screen arena";
}

TEST_F(SprFiles, AFileLargerThanTheArenaIsRefused) {
    bytes_t big = fixtures::seq(0, {{0x1, 0, 0, std::vector<fixtures::frame_rec>(255, {0x10, 1})}});
    // In memory each of these takes 16 + 20 * 16 = 336 bytes, so 300 need 100800, more than the
    // arena's 65536.
    std::vector<fixtures::seq_rec> many(300, {0x1, 0, 0, std::vector<fixtures::frame_rec>(20, {0x10, 1})});
    // Gives the copies distinct, rising hashes, like those in kSeqs, so that size is what sets
    // this file apart.
    for (size_t i = 0; i < many.size(); ++i) many[i].hash = uint32_t(i + 1);
    put("big.seq", fixtures::seq(0, many));
    EXPECT_EQ(spr_seq_set_load_from(&arena, 0, "f", "big", nullptr), 0);
    // The refusal must leave nothing allocated, or the next load would start with less room.
    EXPECT_EQ(arena.used, 0u);
    // Despite its name, `big` is the file that fits: one sequence of 255 frames takes 16 + 255 *
    // 16 = 4096 bytes.
    put("one.seq", big);
    EXPECT_EQ(spr_seq_set_load_from(&arena, 0, "f", "one", nullptr), 1);
}

}  // namespace
