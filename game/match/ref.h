// The referee: a sprite of the match record that watches the disc, serves it from its hand and
// signals points, with its four aides on courts that have them.
#pragma once

#include <cstdint>

struct match_ctx_t;

enum ref_variant : int32_t { REF_WATCH = 0, REF_SERVE = 1, REF_SIGNAL = 2 };
enum { REF_SET_SLOT = 9, REF_SEQ_SLOT = 2, REF_SERVE_SPEED = 128 };

void ref_setup(match_ctx_t* m);
int32_t ref_get_variant(const match_ctx_t* m);
// A change of variant restarts the referee's animation.
void ref_set_variant(match_ctx_t* m, int32_t variant);
// The watch image for an 8-bit angle from the referee's base to what it watches (0..4).
int32_t ref_watch_image_index(uint8_t angle);
