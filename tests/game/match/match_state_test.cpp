/*
 * Checks the match record's 144-byte digest, its 32-bit hash, and the slots that save and restore
 * the record. The digest tests need no running match: they fill a record by hand, build the
 * expected bytes independently, then change one copy at a time and compare hashes. The slot tests
 * run a headless match and look at the valid bits in the game state, then replay a tick from a
 * saved slot. Both groups write to the same two file-level records, so each test fills them before
 * reading them.
 */
#include "match/match_state.h"

#include <xxhash.h>

#include <cstring>
#include <functional>
#include <vector>

#include "match/match_ctx.h"
#include "match_session.h"

namespace {

using mf2test::MatchSession;

class MatchState : public MatchSession {};

alignas(16) match_ctx_t record, other;

// Appends the low `bytes` bytes of v, lowest first: 0x01020304 over 4 bytes gives 04 03 02 01. A
// negative field arrives as its two's complement, so -0x70000 gives 00 00 F9 FF.
void le(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Every digest field a distinct value.
void fill_state(match_ctx_t& m) {
    std::memset(&m, 0, sizeof m);
    m.tick = 0x01020304;
    m.points[0] = 5, m.points[1] = 6, m.sets[0] = 7, m.sets[1] = 8;
    // Counting up keeps the values distinct, so two swapped fields would show in the digest. The
    // negated ones also cover the sign bytes. Facing keeps only the low byte: 0x17 for the first
    // player and 0x20 for the second.
    int32_t v = 0x1000;
    for (court_obstacle_t& o : m.obstacles) o.y = v++, o.speed = -(v++), o.sound = v++;
    for (int32_t& w : m.court_words) w = v++;
    disc_t& d = m.disc;
    d.x = v++, d.y = v++, d.z = -(v++), d.vx = v++, d.vy = v++, d.vz = v++;
    d.speed = 0xBEEF, d.heading = 0x00A30000, d.heading_rate = -0x70000;
    for (plr_t& p : m.players) {
        p.x = v++, p.y = v++, p.z = v++, p.vx = -(v++), p.vy = v++, p.vz = v++;
        p.move_speed = uint16_t(v++), p.push_speed = uint16_t(v++), p.facing = uint8_t(v++);
    }
}

// Sizes add up as 8 for tick and scores, 24 for two obstacles, 12 for three court words, 36 for
// the disc and 32 for each player: 144.
std::vector<uint8_t> expected_digest(const match_ctx_t& m) {
    std::vector<uint8_t> b;
    le(b, m.tick, 4);
    for (uint8_t x : {m.points[0], m.points[1], m.sets[0], m.sets[1]}) le(b, x, 1);
    for (const court_obstacle_t& o : m.obstacles) le(b, o.y, 4), le(b, o.speed, 4), le(b, o.sound, 4);
    for (int32_t w : m.court_words) le(b, w, 4);
    const disc_t& d = m.disc;
    for (int32_t x : {d.x, d.y, d.z, d.vx, d.vy, d.vz}) le(b, x, 4);
    // Two zero bytes after the 16-bit speed put the heading at offset 72, a multiple of 4.
    le(b, d.speed, 2), le(b, 0, 2), le(b, d.heading, 4), le(b, d.heading_rate, 4);
    for (const plr_t& p : m.players) {
        for (int32_t x : {p.x, p.y, p.z, p.vx, p.vy, p.vz}) le(b, x, 4);
        // Three zero bytes after facing round a player up to 32 bytes, so the players start at
        // offsets 80 and 112.
        le(b, p.move_speed, 2), le(b, p.push_speed, 2), le(b, p.facing, 1), le(b, 0, 3);
    }
    return b;
}

TEST(MatchDigest, IsTheLittleEndianDigestOf144Bytes) {
    fill_state(record);
    std::vector<uint8_t> b = expected_digest(record);
    // Must hold before the memcmp below, which reads b.size() bytes from an array of
    // MATCH_DIGEST_BYTES.
    ASSERT_EQ(b.size(), size_t(MATCH_DIGEST_BYTES));
    uint8_t digest[MATCH_DIGEST_BYTES];
    match_state_digest(&record, digest);
    EXPECT_EQ(std::memcmp(digest, b.data(), b.size()), 0);
    EXPECT_EQ(match_state_hash(&record), XXH32(b.data(), b.size(), 0));
}

TEST(MatchDigest, OneUnitInAnyFieldChangesItSpritesHudAndCountersDoNot) {
    fill_state(record);
    const uint32_t base = match_state_hash(&record);
    std::vector<std::function<void(match_ctx_t&)>> fields = {
        [](match_ctx_t& m) { ++m.tick; }, [](match_ctx_t& m) { ++m.points[0]; }, [](match_ctx_t& m) { ++m.points[1]; },
        [](match_ctx_t& m) { ++m.sets[0]; }, [](match_ctx_t& m) { ++m.sets[1]; },
        [](match_ctx_t& m) { ++m.disc.speed; }, [](match_ctx_t& m) { ++m.disc.heading; },
        [](match_ctx_t& m) { ++m.disc.heading_rate; },
    };
    // The index is captured by value because these lambdas run after the loop has ended.
    for (int k = 0; k < 2; ++k) {
        fields.push_back([k](match_ctx_t& m) { ++m.obstacles[k].y; });
        fields.push_back([k](match_ctx_t& m) { ++m.obstacles[k].speed; });
        fields.push_back([k](match_ctx_t& m) { ++m.obstacles[k].sound; });
    }
    for (int w = 0; w < 3; ++w) fields.push_back([w](match_ctx_t& m) { ++m.court_words[w]; });
    for (int i = 0; i < 6; ++i) fields.push_back([i](match_ctx_t& m) { ++(&m.disc.x)[i < 3 ? i : 0]; ++(&m.disc.vx)[i < 3 ? 0 : i - 3]; });
    for (int s = 0; s < 2; ++s) {
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].x; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].y; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].z; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].vx; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].vy; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].vz; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].move_speed; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].push_speed; });
        fields.push_back([s](match_ctx_t& m) { ++m.players[s].facing; });
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        // A fresh copy each round, so changes never add up or cancel out.
        other = record;
        fields[i](other);
        EXPECT_NE(match_state_hash(&other), base) << "field " << i;
    }
    // State the hash must ignore: two records that differ only here count as equal by it.
    const std::vector<std::function<void(match_ctx_t&)>> outside = {
        [](match_ctx_t& m) { m.hud.sprites[3].x += 1; }, [](match_ctx_t& m) { m.block[0].layer = 7; },
        [](match_ctx_t& m) { m.disc.body.rot_z = 9; }, [](match_ctx_t& m) { ++m.counters[1][30]; },
        [](match_ctx_t& m) { ++m.players[0].gauge; }, [](match_ctx_t& m) { ++m.random; },
        [](match_ctx_t& m) { m.court_sprites[12].image.hash = 1; }, [](match_ctx_t& m) { ++m.hud.flash; },
    };
    for (size_t i = 0; i < outside.size(); ++i) {
        other = record;
        outside[i](other);
        EXPECT_EQ(match_state_hash(&other), base) << "outside field " << i;
    }
}

TEST_F(MatchState, SlotsSetTheirBitAlone) {
    begin();
    ASSERT_NE(game->state_store, nullptr);
    EXPECT_EQ(game->state_valid, 0u);
    // Bits 0 and 2 are set beforehand. Saving slot 15 adds 0x8000 and keeps them, giving 0x8005;
    // saving slot 0 again changes nothing.
    game->state_valid = 0x5;
    match_state_save(m, 15);
    EXPECT_EQ(game->state_valid, 0x8005u);
    match_state_save(m, 0);
    EXPECT_EQ(game->state_valid, 0x8005u);
    match_state_save(m, 16);  // out of range: nothing
    match_state_save(m, -1);
    EXPECT_EQ(game->state_valid, 0x8005u);
    EXPECT_EQ(std::memcmp(&game->state_store[15], m, sizeof *m), 0);
}

TEST_F(MatchState, LoadPlusATickReproducesTheNextRecordByteForByte) {
    begin(mf2test::on_court(10));
    for (int i = 0; i < 50; ++i) step();
    m->rally |= RALLY_POINT;  // the lights draw from their random state
    // The tick counter lives in the game state, outside the record, so a load does not bring it
    // back. It is put back by hand before each replay.
    const uint32_t counter = game->tick_counter;
    match_state_save(m, 3);
    step(0x11, 0x22, 0);
    // Copied before the five further ticks, which move the live record on and so give the load
    // something to undo.
    record = *m;
    const uint32_t full = matchrun::full_digest(m);
    for (int i = 0; i < 5; ++i) step();
    match_state_load(m, 3);
    game->tick_counter = counter;
    step(0x11, 0x22, 0);
    // Byte for byte, apart from the sprites' built geometry, whose buffer handles name the frame.
    other = *m;
    matchrun::scrub(&other);
    matchrun::scrub(&record);
    EXPECT_EQ(std::memcmp(&other, &record, sizeof record), 0);
    EXPECT_EQ(matchrun::full_digest(m), full);
    // Shown or not, a tick leaves the same record behind.
    match_state_load(m, 3);
    // Slot 3 serves a second load, this time replayed as a re-run tick instead of a drawn one.
    game->tick_counter = counter;
    step(0x11, 0x22, 0, GAME_TICK_RERUN);
    EXPECT_EQ(matchrun::full_digest(m), full);
}

}  // namespace
