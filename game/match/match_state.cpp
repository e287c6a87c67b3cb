/*
 * Copies the whole match record to and from numbered slots, and reduces the part of it that peers
 * compare to one hash. Saving and loading are plain memory copies that do nothing when there is no
 * store or the slot is out of range. Hashing first writes chosen fields one by one in a fixed byte
 * order, so padding and pointers in the record never reach the hash.
 */
#include "match/match_state.h"

#include <xxhash.h>

#include <bit>
#include <cstring>
#include <initializer_list>

#include "engine/game.h"
#include "match/match_ctx.h"

namespace {

// Little-endian fields; on a little-endian machine each is one unaligned store.
struct digest_writer_t {
    uint8_t* p;
    void u8(uint32_t v) { *p++ = static_cast<uint8_t>(v); }
    void u16(uint32_t v) {
        if constexpr (std::endian::native == std::endian::little) {
            const auto w = static_cast<uint16_t>(v);
            std::memcpy(p, &w, 2), p += 2;
        } else {
            u8(v), u8(v >> 8);
        }
    }
    void u32(uint32_t v) {
        if constexpr (std::endian::native == std::endian::little) std::memcpy(p, &v, 4), p += 4;
        else u16(v), u16(v >> 16);
    }
    void zero(int n) {
        while (n-- > 0) u8(0);
    }
};

// Takes 32 bytes: six 4-byte words, two 2-byte speeds, the facing byte and three zero bytes that
// keep the length a multiple of four.
void write_player(digest_writer_t& w, const plr_t& p) {
    for (int32_t v : {p.x, p.y, p.z, p.vx, p.vy, p.vz}) w.u32(static_cast<uint32_t>(v));
    w.u16(p.move_speed);
    w.u16(p.push_speed);
    w.u8(p.facing);
    w.zero(3);
}

}  // namespace

void match_state_save(const match_ctx_t* m, int32_t n) {
    if (!game || !game->state_store || n < 0 || n >= MATCH_STATE_SLOTS) return;
    std::memcpy(&game->state_store[n], m, sizeof *m);
    game->state_valid |= 1u << n;
}

void match_state_load(match_ctx_t* dst, int32_t n) {
    if (!game || !game->state_store || n < 0 || n >= MATCH_STATE_SLOTS) return;
    std::memcpy(dst, &game->state_store[n], sizeof *dst);
}

void match_state_digest(const match_ctx_t* m, uint8_t out[MATCH_DIGEST_BYTES]) {
    digest_writer_t w{out};
    w.u32(m->tick);
    w.u8(m->points[0]), w.u8(m->points[1]);
    w.u8(m->sets[0]), w.u8(m->sets[1]);
    for (const court_obstacle_t& o : m->obstacles)
        for (int32_t v : {o.y, o.speed, o.sound}) w.u32(static_cast<uint32_t>(v));
    for (int32_t v : m->court_words) w.u32(static_cast<uint32_t>(v));
    const disc_t& d = m->disc;
    for (int32_t v : {d.x, d.y, d.z, d.vx, d.vy, d.vz}) w.u32(static_cast<uint32_t>(v));
    w.u16(d.speed);
    w.zero(2);
    w.u32(d.heading);
    w.u32(static_cast<uint32_t>(d.heading_rate));
    write_player(w, m->players[0]);
    write_player(w, m->players[1]);
}

uint32_t match_state_hash(const match_ctx_t* m) {
    // Starts uninitialised, so the digest must fill every byte; a field added there has to change
    // MATCH_DIGEST_BYTES too, since the writer checks no bounds.
    uint8_t digest[MATCH_DIGEST_BYTES];
    match_state_digest(m, digest);
    return XXH32(digest, sizeof digest, 0);
}
