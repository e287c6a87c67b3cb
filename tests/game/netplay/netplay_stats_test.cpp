// Stats.bin: the file byte for byte, the counters, damaged and oversized files, and a write that
// fails part way, each through the statistics slots of the service table.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "game/netplay/netplay_fixture.h"
#include "game/user_folder_fixture.h"
#include "netplay/netplay_stats.h"
#include "netplay/svc.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Checks the statistics file and its counters by building file images by hand and comparing them
// with what the service table's slots write and report. An image is a 16-byte header followed by
// 20-byte records, group by group, with every number stored low byte first by `put_stats`. The
// fixture gives each test its own context and the installed table; tests load first, then count.
// Replacing `ctx.stats` with an empty value empties the memory but not the file, so a later load
// shows what was really stored.
void put_stats(bytes_t& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A record's 20 bytes with its check (or a wrong one).
bytes_t record(uint32_t played, uint32_t wins, uint32_t draws, uint32_t losses, bool damaged = false) {
    bytes_t b;
    put_stats(b, played);
    put_stats(b, wins);
    put_stats(b, draws);
    put_stats(b, losses);
    // The check is taken over all 20 bytes with its own field at zero. The cut to 16 bytes below
    // then removes that zero to make room for the result.
    put_stats(b, 0);
    const uint32_t check = XXH32(b.data(), b.size(), 0) + (damaged ? 1 : 0);
    b.resize(16);
    put_stats(b, check);
    return b;
}

bytes_t stats_header(uint32_t entries, uint32_t groups, const char* magic = "ZOZO") {
    // Takes exactly four characters, without the literal's ending zero.
    bytes_t b(magic, magic + 4);
    put_stats(b, 1);
    put_stats(b, entries);
    put_stats(b, groups);
    return b;
}

struct stats_fixture : mf2test::UserFolderTest {
    netplay_ctx_t ctx;
    netplay_ctx_t* saved = nullptr;
    void SetUp() override {
        UserFolderTest::SetUp();
        saved = netplay_ctx();
        netplay_ctx_init(&ctx, netplay_test::fake_link());
        netplay_ctx_set(&ctx);
        svc_install();
        ASSERT_NE(sys_user_dir(), nullptr);
    }
    void TearDown() override {
        svc_reset_defaults();
        netplay_ctx_set(saved);
        UserFolderTest::TearDown();
    }
    std::string path() const { return std::string(sys_user_dir()) + "/Stats.bin"; }
    void write_file(const bytes_t& b) const {
        // The unnamed stream closes at the end of this statement, so the file is complete when the
        // caller loads it.
        std::ofstream(path(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    bytes_t read_file() const {
        std::ifstream in(path(), std::ios::binary);
        return bytes_t(std::istreambuf_iterator<char>(in), {});
    }
    svc_stats_t get(int32_t group, int32_t character) {
        svc_stats_t s = {};
        EXPECT_TRUE(svc_table.stats_get(&s, group, character));
        return s;
    }
};

TEST_F(stats_fixture, AddWritesTheWholeFileByteForByte) {
    save_stats_load();
    svc_table.stats_add(STATS_PLAYED, 1, 3);
    svc_table.stats_add(STATS_WINS, 1, 3);
    svc_table.stats_add(STATS_DRAWS, 3, 13);
    bytes_t want = stats_header(14, 4);
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 14; ++c) {
            // A record never counted is 20 zeros, its check field included. The second one was
            // given a draw alone, and that made its played 1.
            bytes_t r = g == 1 && c == 3 ? record(1, 1, 0, 0) : g == 3 && c == 13 ? record(1, 0, 1, 0) : bytes_t(20, 0);
            want.insert(want.end(), r.begin(), r.end());
        }
    // 16 bytes of header and 4 x 14 records of 20 bytes: 16 + 1120.
    EXPECT_EQ(want.size(), 1136u);
    EXPECT_EQ(read_file(), want);
    // Read back, the counts are those written.
    ctx.stats = save_stats_t{};
    save_stats_load();
    const svc_stats_t s = get(1, 3);
    EXPECT_EQ(s.played, 1u);
    EXPECT_EQ(s.wins, 1u);
    EXPECT_EQ(s.unfinished, 0u);
    EXPECT_EQ(get(3, 13).draws, 1u);
}

TEST_F(stats_fixture, CountersKeepPlayedAtLeastTheirSum) {
    save_stats_load();
    svc_table.stats_add(STATS_DRAWS, 0, 0);  // a draw on played 0 makes played 1
    EXPECT_EQ(get(0, 0).played, 1u);
    svc_table.stats_add(STATS_PLAYED, 0, 0);
    svc_table.stats_add(STATS_PLAYED, 0, 0);
    svc_table.stats_add(STATS_LOSSES, 0, 0);  // within played: played stays
    // Played is 1 + 2 = 3, and a draw and a loss make 2, so 1 match is left without a result.
    const svc_stats_t s = get(0, 0);
    EXPECT_EQ(s.played, 3u);
    EXPECT_EQ(s.losses, 1u);
    EXPECT_EQ(s.unfinished, 1u);  // a match that started and got no result
    const bytes_t before = read_file();
    svc_table.stats_add(4, 0, 0);  // no such counter: nothing changes or is written
    svc_table.stats_add(-1, 0, 0);
    EXPECT_EQ(get(0, 0).played, 3u);
    EXPECT_EQ(read_file(), before);
}

TEST_F(stats_fixture, LoadTakesWhatTheHeaderNamesFromItsOffsets) {
    struct row_t {
        const char* what;
        uint32_t entries, groups;
        const char* magic;
    };
    const row_t rows[] = {
        {"2 groups of 14", 14, 2, "ZOZO"},
        {"5 groups of 20", 20, 5, "ZOZO"},
        {"4 groups of 3", 3, 4, "ZOZO"},
        {"wrong magic", 14, 4, "ZOZA"},
    };
    for (const row_t& row : rows) {
        // Record (g, e) holds played = 100 g + e, wins 1; record (0, 1) is damaged.
        bytes_t file = stats_header(row.entries, row.groups, row.magic);
        for (uint32_t g = 0; g < row.groups; ++g)
            for (uint32_t e = 0; e < row.entries; ++e) {
                // The 1 added to played keeps every stored count different from the 0 of a record
                // not taken: record (0, 0) holds 1 and (1, 2) holds 103.
                const bytes_t r = record(100 * g + e + 1, 1, 0, 0, g == 0 && e == 1);
                file.insert(file.end(), r.begin(), r.end());
            }
        write_file(file);
        // Nothing empties `ctx.stats` between rows, so the row with the wrong magic also shows
        // that a load drops the counts of the row before.
        save_stats_load();
        const bool magic_ok = std::string(row.magic) == "ZOZO";
        for (uint32_t g = 0; g < STATS_GROUPS; ++g)
            for (uint32_t e = 0; e < STATS_ENTRIES; ++e) {
                // Where a record lies depends on the entries in the header: with 20 of them, (1,
                // 0) starts at 16 + 20 x 20 = 416, with 14 at 296.
                const bool in_file = magic_ok && g < row.groups && e < row.entries && !(g == 0 && e == 1);
                EXPECT_EQ(get(int32_t(g), int32_t(e)).played, in_file ? 100 * g + e + 1 : 0u)
                    << row.what << " record " << g << "," << e;
            }
    }
}

TEST_F(stats_fixture, AFailedWriteKeepsTheOldFile) {
    save_stats_load();
    svc_table.stats_add(STATS_WINS, 2, 5);
    const bytes_t before = read_file();
    ASSERT_EQ(before.size(), 1136u);
    // The temporary file leads to a device that is always full: the write fails part way.
    ASSERT_EQ(symlink("/dev/full", (path() + ".tmp").c_str()), 0);
    // The write goes to the temporary name first, so its failure does not touch Stats.bin, which
    // still holds the first win.
    svc_table.stats_add(STATS_WINS, 2, 5);
    EXPECT_EQ(read_file(), before);
    EXPECT_EQ(get(2, 5).wins, 2u);  // the count stays in memory
}

TEST_F(stats_fixture, MatchAndResultCountOnlyOnlineByKind) {
    save_stats_load();
    game_record_t record = {};
    game_record_t* const saved_game = game;
    game = &record;
    // Index 1 matches the local place set below, so the counts go to character 6.
    record.character[1] = 6;
    struct row_t {
        int32_t kind, local, other, reason;
        uint32_t played, wins, draws, losses;
    };
    // With reason 0 the scores decide: 3 to 1 wins, 1 to 3 loses, 2 to 2 draws. Reason 2 is a win
    // even at 0 to 0, and reason 1 leaves the match played without a result even at 3 to 0.
    const row_t rows[] = {
        {2, 3, 1, 0, 1, 1, 0, 0}, {2, 1, 3, 0, 1, 0, 0, 1}, {2, 2, 2, 0, 1, 0, 1, 0},
        {2, 0, 0, 2, 1, 1, 0, 0}, {2, 3, 0, 1, 1, 0, 0, 0}, {5, 3, 1, 0, 0, 0, 0, 0},
    };
    for (const row_t& row : rows) {
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_t* setup = match_setup_get();
        setup->online.local_place = 1;
        setup->online.match_kind = row.kind;
        ctx.stats = save_stats_t{};
        svc_table.stats_count_match();
        svc_table.stats_count_result(row.local, row.other, row.reason);
        // The group is the kind less 1, so kind 2 is read from group 1. Kind 5 would give 4, past
        // the last group, so group 0 is read and must be empty.
        const svc_stats_t s = get(row.kind - 1 < 4 ? row.kind - 1 : 0, 6);
        EXPECT_EQ(s.played, row.played) << row.kind << " " << row.reason;
        EXPECT_EQ(s.wins, row.wins);
        EXPECT_EQ(s.draws, row.draws);
        EXPECT_EQ(s.losses, row.losses);
    }
    game_mode_set(GAME_MODE_FRONT_END);
    ctx.stats = save_stats_t{};
    svc_table.stats_count_match();
    EXPECT_EQ(get(1, 6).played, 0u);
    // `record` ends with this test, so the global must not keep pointing at it.
    game = saved_game;
}

}  // namespace
