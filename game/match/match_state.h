// Rollback hooks: the match record saved into and restored from a store of 16 slots, and the
// 144-byte digest whose hash both peers compare every confirmed tick.
#pragma once

#include <cstdint>

struct match_ctx_t;

enum { MATCH_DIGEST_BYTES = 144 };

// Copies the whole record into store slot n (0..15) and marks the slot valid.
void match_state_save(const match_ctx_t* m, int32_t n);
// Copies store slot n into dst; the caller restores only slots it saved.
void match_state_load(match_ctx_t* dst, int32_t n);
// Fills the little-endian digest of the record (positions, velocities, speeds and directions of
// the disc and players, the score, the court-object words and the tick count).
void match_state_digest(const match_ctx_t* m, uint8_t out[MATCH_DIGEST_BYTES]);
// XXH32 (seed 0) of the digest.
uint32_t match_state_hash(const match_ctx_t* m);
