/*
 * Checks the court's tables, net width, drawn point values, moving obstacles, layout reader,
 * lights and character animation sets. The layout tests build byte images in memory, pass them
 * through court_parse and compare the number of sprites placed with a count worked out from the
 * same random sequence. Records share one stream of draws, so an expected count has to take its
 * draws in the order of the records. Tests that use the match or the game state call begin first
 * and then change fields directly, either calling one court function or stepping the whole match.
 */
#include "match/court.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/content_keys_match.h"
#include "engine/spr_set.h"
#include "match/match_ctx.h"
#include "match_session.h"
#include "netplay/svc.h"
#include "support/test_support.h"

namespace {

using mf2test::MatchSession;
using bytes_t = std::vector<uint8_t>;

// Adds nothing to the session; it gives these tests their own suite name. CourtTable stays a plain
// TEST because it reads constant tables and needs no running match.
class Court : public MatchSession {};

// Low byte first whatever the host's byte order: 0x1234 is stored as 0x34, 0x12. The 32-bit writer
// below keeps the same order by sending its low half first.
void court_put16(bytes_t& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void court_put32(bytes_t& b, uint32_t v) { court_put16(b, uint16_t(v)), court_put16(b, uint16_t(v >> 16)); }

// Twelve bytes: two counts of decorations, then the count of crowd rows. The counts are written as
// given and need not match the records that follow, which the damaged-file tests rely on.
bytes_t court_header(uint32_t n1, uint32_t n2, uint32_t n3) {
    bytes_t b;
    court_put32(b, n1), court_put32(b, n2), court_put32(b, n3);
    return b;
}
// One 16-byte record: a 32-bit image key and six 16-bit fields. The size matters to the cut-file
// test, which divides by 16. Flag 4 makes the record optional, so a random draw decides whether it
// is placed.
void decoration(bytes_t& b, uint16_t flags) {
    court_put32(b, IMG_COURT_DECOR_0), court_put16(b, flags), court_put16(b, 0), court_put16(b, 5), court_put16(b, 0), court_put16(b, 10), court_put16(b, 20);
}
// One 20-byte record: four single bytes, then eight 16-bit values. The count is a single byte, so
// a row holds at most 255 members and larger crowds need several rows. Flag 4 makes the whole row
// optional.
void crowd_row(bytes_t& b, uint8_t kind, uint8_t flags, uint8_t count) {
    b.push_back(kind), b.push_back(flags), b.push_back(count), b.push_back(1);
    court_put16(b, 0), court_put16(b, 1);
    for (int16_t v : {4, 4, 10, 0, 0, 500}) court_put16(b, uint16_t(v));
}

// Shared output list for the layout tests, exactly as long as the limit passed to the reader, so a
// sprite written beyond that limit would leave the buffer.
std::vector<sprite_t> sprites(COURT_LAYOUT_SPRITES);

// Returns the number of sprites placed. The list is cleared first so that nothing from an earlier
// parse remains, and an empty image is passed as a null pointer with size 0.
int32_t court_parse(const bytes_t& b, uint32_t seed, uint8_t density) {
    std::memset(sprites.data(), 0, sprites.size() * sizeof(sprite_t));
    // An exact-size copy on the heap, so a read past the end shows under the address sanitizer.
    std::vector<uint8_t> exact(b.begin(), b.end());
    return main_lay_parse(exact.empty() ? nullptr : exact.data(), exact.size(), seed, density, sprites.data(),
                          COURT_LAYOUT_SPRITES);
}

// The reader's random sequence, for the expected counts.
struct draws_t {
    // Every call to next or members moves this state on, so one object has to follow a layout from
    // its first record to its last, and each new parse needs a fresh object.
    rnd_lfsr_t state;
    explicit draws_t(uint32_t seed) : state(rnd_lfsr_t(seed + COURT_LAYOUT_SEED)) {}
    uint16_t next() { return rnd_lfsr_next(&state); }
    // Takes one draw for each member, placed or not, and counts those strictly below the
    // threshold. The state therefore always moves by count draws, whatever the density.
    int32_t members(int count, uint32_t threshold) {
        int32_t n = 0;
        for (int i = 0; i < count; ++i) n += next() < threshold;
        return n;
    }
};

TEST(CourtTable, RecordsFoldersAndNetWidth) {
    EXPECT_EQ(court_table[4], court_table[5]) << "courts 4 and 5 share one record";
    const char* folders[COURT_COUNT] = {"co00", "co01", "co02", "co03", "co04", "co05", "co06", "co07",
                                        "co08", "co09", "co0a", "co0b", "co0c", "co0d", "co0b"};
    for (int c = 0; c < COURT_COUNT; ++c) {
        // Four characters and the terminating zero.
        char folder[5];
        court_folder(folder, c);
        EXPECT_STREQ(folder, folders[c]) << c;
    }
    EXPECT_EQ(court_table[6]->x_min, -771);
    EXPECT_EQ(court_table[12]->y_near, -540);
    EXPECT_EQ(court_table[10]->zone_scheme, 3);
}

TEST_F(Court, FourteenLoadsTheFolderOfEleven) {
    begin(mf2test::on_court(14));
    EXPECT_STREQ(spr_set_paths[COURT_SET_SLOT], "./data/sets/co0b/main.spr");
    EXPECT_GT(m->court_objects.layout_count, 0);
    EXPECT_EQ(court_net_half_width(), 19);
    // The width follows the court number at the time of the call, so changing the number is enough
    // and no other court is loaded. The last line puts back the court the session began with.
    game->court = 6;
    EXPECT_EQ(court_net_half_width(), 57);
    game->court = 9;
    EXPECT_EQ(court_net_half_width(), 57);
    game->court = 14;
}

TEST_F(Court, CourtTenDrawsPointValuesByTheTickCount) {
    begin(mf2test::on_court(10));
    int counts[9] = {};
    for (uint32_t t = 0; t < 32; ++t) {
        game->tick_counter = t;
        int32_t v = court_draw_point_value(m);
        // Has to stop the test on a bad value, because the next line uses v as an index into the
        // nine counters.
        ASSERT_TRUE(v == 1 || v == 2 || v == 3 || v == 5 || v == 8) << v;
        ++counts[v];
        const uint8_t level = v == 2 ? 1 : v == 3 ? 2 : v == 5 ? 3 : v == 8 ? 4 : 0;
        EXPECT_EQ(m->zone_level[0], level);
        EXPECT_EQ(m->zone_level[1], level);
    }
    // The five counts add up to the 32 ticks tried (6 + 9 + 9 + 6 + 2), so every draw is accounted
    // for.
    EXPECT_EQ(counts[1], 6);
    EXPECT_EQ(counts[2], 9);
    EXPECT_EQ(counts[3], 9);
    EXPECT_EQ(counts[5], 6);
    EXPECT_EQ(counts[8], 2);
}

std::vector<int32_t> court_cues;
bool court_record_cue(int32_t cue, float, void*, void**) {
    court_cues.push_back(cue);
    return false;
}

TEST_F(Court, SixsObstaclesRebound_StopBelow16_AndPlayTheirCue) {
    begin(mf2test::on_court(6));
    // Positions and speeds carry 14 fraction bits: 800 << 14 is pixel 800, and >> 14 gives the
    // pixel back.
    EXPECT_EQ(m->obstacles[0].y, 800 << 14);
    EXPECT_EQ(m->obstacles[1].y, 642 << 14);
    // The service table outlives this test, so the entry is saved and put back. Only non-fatal
    // checks stand between the two steps; a fatal one there would return early and leave the
    // recorder installed.
    auto saved = svc_table.netplay_sound_play;
    svc_table.netplay_sound_play = court_record_cue;
    court_cues.clear();
    m->obstacles[0].speed = 60 << 14;  // fast up: 240 pixels in all, past its upper bound 982
    m->obstacles[1].speed = -15;       // too slow: stops at once
    bool rebounded = false;
    // The limit of 100 moves ends the loop even if the swing never dies out; the speed check after
    // it then fails.
    for (int i = 0; i < 100 && m->obstacles[0].speed != 0; ++i) {
        court_obstacles_move(m);
        // The turn counts only if the speed is already negative while the obstacle still stands at
        // 982, so the move that reaches the bound must also reverse it.
        if (m->obstacles[0].speed < 0) rebounded = rebounded || (m->obstacles[0].y >> 14) == 982;
        EXPECT_GE(m->obstacles[0].y >> 14, 782);
        EXPECT_LE(m->obstacles[0].y >> 14, 982);
    }
    svc_table.netplay_sound_play = saved;
    EXPECT_TRUE(rebounded);
    EXPECT_EQ(m->obstacles[0].speed, 0) << "the swing dies out below 16";
    EXPECT_EQ(m->obstacles[1].speed, 0);
    EXPECT_EQ(m->obstacles[1].y, 642 << 14);
    ASSERT_FALSE(court_cues.empty());
    for (int32_t c : court_cues) EXPECT_EQ(c, 314);
    EXPECT_EQ(m->court_sprites[COURT_SPR_OBSTACLE_0].y, float(m->obstacles[0].y >> 14));
}

TEST_F(Court, LayoutDrawsAndDensities) {
    begin();
    // An optional record takes one draw whether it is placed or not; a skipped crowd row none.
    bytes_t one = court_header(1, 0, 1);
    decoration(one, 4);
    crowd_row(one, 1, 0, 16);
    bytes_t rows = court_header(0, 0, 2);
    crowd_row(rows, 1, 4, 20);
    crowd_row(rows, 1, 0, 16);
    for (uint32_t seed = 0; seed < 64; ++seed) {
        // For the single optional decoration: one draw above 0x7FFF places it, then 16 draws
        // follow for the crowd. Density 128 gives the threshold 128 * 257 = 32896, about half of
        // the 16-bit range.
        draws_t d(seed);
        int32_t expected = d.next() > 0x7FFF;
        expected += d.members(16, 128 * 257);
        EXPECT_EQ(court_parse(one, seed, 128), expected) << seed;
        draws_t e(seed);
        // If the first row is skipped, its 20 member draws are not taken and the second row starts
        // right after the single deciding draw. Taking them anyway would shift every later result.
        int32_t members = e.next() > 0x7FFF ? e.members(20, 128 * 257) : 0;
        members += e.members(16, 128 * 257);
        EXPECT_EQ(court_parse(rows, seed, 128), members) << seed;
    }
    // Two rows of 250 make 500 members, which stays under the 512-sprite limit, so only the
    // density can lower the count.
    bytes_t many = court_header(0, 0, 2);
    crowd_row(many, 0, 0, 250);
    crowd_row(many, 2, 0, 250);
    EXPECT_EQ(court_parse(many, 7, 0), 0) << "density 0 places no one";
    draws_t all(7);
    int32_t below = all.members(500, 65535);
    EXPECT_EQ(court_parse(many, 7, 255), below) << "density 255 places every draw below 65535";
    // The list holds 512 sprites.
    bytes_t full = court_header(600, 0, 0);
    for (int i = 0; i < 600; ++i) decoration(full, 0);
    EXPECT_EQ(court_parse(full, 0, 255), COURT_LAYOUT_SPRITES);
    EXPECT_EQ(main_lay_read("./data/sets/none/main.lay", 0, 255, sprites.data(), COURT_LAYOUT_SPRITES), 0);
}

// A whole layout of three decorations and one crowd row of three: six sprites.
bytes_t whole_layout() {
    bytes_t good = court_header(2, 1, 1);
    decoration(good, 0);
    decoration(good, 8);
    decoration(good, 0);
    crowd_row(good, 2, 0, 3);
    return good;
}

TEST_F(Court, DamagedLayoutsPlaceOnlyWholeRecords) {
    begin();
    const bytes_t good = whole_layout();
    const int32_t all = court_parse(good, 3, 255);
    ASSERT_EQ(all, 6);
    for (size_t n = 0; n < good.size(); ++n) {
        bytes_t cut(good.begin(), good.begin() + long(n));
        // The expected count for a file cut to n bytes: n = 43 leaves (43 - 12) / 16 = 1 whole
        // decoration. From n = 60 it stays at 3, as a crowd row that is cut places none of its
        // members.
        int32_t whole = n < 12 ? 0 : int32_t(std::min<size_t>((n - 12) / 16, 3));
        EXPECT_EQ(court_parse(cut, 3, 255), whole) << n;
    }
    // Counts that promise more than the file holds.
    for (uint32_t n : {3u, 1000u, 0x10000000u, 0xFFFFFFFFu}) {
        bytes_t lying = good;
        lying[0] = uint8_t(n), lying[1] = uint8_t(n >> 8), lying[2] = uint8_t(n >> 16), lying[3] = uint8_t(n >> 24);
        EXPECT_LE(court_parse(lying, 3, 255), 4) << n;
    }
}

// A layout file that is cut or whose counts run past its end is named, with why, as the reader
// places what it can; a whole file and a missing one say nothing.
TEST_F(Court, ADamagedLayoutFileIsNamedOnStandardError) {
    begin();
    const bytes_t good = whole_layout();
    bytes_t lying = good;
    // Raises the second count from 1 to 255 while the file keeps its length.
    lying[4] = 0xFF;
    const struct {
        const char* what;
        bytes_t file;
        int refused;
    } cases[] = {
        {"whole", good, 0},
        {"cut in its header", bytes_t(good.begin(), good.begin() + 7), 1},
        {"cut in a record", bytes_t(good.begin(), good.end() - 5), 1},
        {"empty", {}, 1},
        {"a count past its end", lying, 1},
    };
    mf2test::TempDir dir;
    const std::string path = dir.file("main.lay");
    for (const auto& c : cases) {
        // Built from iterators, not from a C string, so the many zero bytes of the image are kept.
        mf2test::write_file(path, std::string(c.file.begin(), c.file.end()));
        testing::internal::CaptureStderr();
        main_lay_read(path.c_str(), 3, 255, sprites.data(), COURT_LAYOUT_SPRITES);
        EXPECT_EQ(mf2test::refused_lines(testing::internal::GetCapturedStderr(), path), c.refused) << c.what;
    }
    testing::internal::CaptureStderr();
    main_lay_read(dir.file("missing.lay").c_str(), 3, 255, sprites.data(), COURT_LAYOUT_SPRITES);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Court, TenLightsFollowThePointFlagAndTheLitCells) {
    begin(mf2test::on_court(10));
    court_lights_t& l = m->court_objects.lights;
    ASSERT_NE(l.vertices, nullptr);
    EXPECT_EQ(l.set_up, 1);
    EXPECT_EQ(l.mode, 0);
    m->rally |= RALLY_POINT;
    step();
    EXPECT_EQ(l.mode, 1);
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(l.mode, 1);
    m->rally &= static_cast<uint8_t>(~RALLY_POINT);
    step();
    EXPECT_EQ(l.mode, 2);
    for (int i = 0; i < 60; ++i) step();
    EXPECT_EQ(l.mode, 0) << "the reset sweep returns to idle";
    for (int lit : {0, 1, 137, int(COURT_LIGHT_CELLS)}) {
        // Clears the cells of the previous round, then lights the first ones row by row. Each lit
        // cell adds six vertices, so 137 cells give 822.
        std::memset(l.cells, 0, sizeof l.cells);
        for (int c = 0; c < lit; ++c) l.cells[c / COURT_LIGHT_COLUMNS][c % COURT_LIGHT_COLUMNS] = 0x80 | 0x30 | 9;
        EXPECT_EQ(court_lights_geometry(&m->court_objects.light_sprite), lit * 6);
        EXPECT_EQ(m->court_objects.light_sprite.drawable.geometry.vertex_count, uint32_t(lit * 6));
    }
    EXPECT_LE(COURT_LIGHT_CELLS * 6 * COURT_LIGHT_FLOATS * sizeof(float), size_t(COURT_LIGHT_BUFFER_BYTES));
    // Through the match tick: the sprite update builds the lit cells with the builder the court
    // registered for its kind.
    for (auto& row : l.cells)
        for (uint8_t& c : row) c = 0x80 | 0x30 | 9;
    // Set to 0 so that a count above 0 after the step can only come from the tick's own build, not
    // from the direct calls above.
    m->court_objects.light_sprite.drawable.geometry.vertex_count = 0;
    step();
    EXPECT_GT(m->court_objects.light_sprite.drawable.geometry.vertex_count, 0u);
}

TEST_F(Court, EveryAnimationKeyResolvesInEveryCharacterSet) {
    begin();
    for (int character = 0; character < content_characters; ++character) {
        char folder[5];
        plr_folder(folder, character);
        spr_box_set_t* boxes = nullptr;
        ASSERT_EQ(spr_seq_set_load_from(&game->screen_arena, 9, folder, "main", &boxes), 1) << folder;
        ASSERT_NE(boxes, nullptr);
        // The sequences in slot 9 are loaded once per character, while slot 10 is reloaded for
        // each palette, so every frame's image has to exist in both.
        for (const char* palette : {"main", "pal1"}) {
            spr_set_load(10, folder, palette);
            ASSERT_NE(spr_set_find_image(10, IMG_CHAR_PORTRAIT), nullptr) << folder << palette;
            for (int group = 0; group < 8; ++group)
                for (int sub = 0; sub < content_pose_counts[group]; ++sub)
                    for (int octant = 0; octant < 8; ++octant) {
                        const spr_seq_t* seq = spr_seq_find(9, content_anim_sequence(character, group, sub, octant));
                        ASSERT_NE(seq, nullptr) << folder << " " << group << " " << sub << " " << octant;
                        for (int f = 0; f < seq->frame_count; ++f)
                            EXPECT_NE(spr_set_find_image(10, spr_seq_frame(seq, f)->image), nullptr);
                        if (!(seq->flags & SPR_SEQ_LOOP)) {
                            // End times run on from the start of the sequence, so a frame lasts
                            // its end time less the previous one, and the first is measured from
                            // 0. End times 4 and 10 mean lengths of 4 and 6. Looping sequences are
                            // exempt from the minimum of 4.
                            for (int f = 0; f < seq->frame_count; ++f)
                                EXPECT_GE(spr_seq_frame(seq, f)->end_time - (f ? spr_seq_frame(seq, f - 1)->end_time : 0), 4);
                        }
                    }
        }
    }
    spr_set_unload(10);
}

}  // namespace
