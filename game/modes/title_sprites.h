// The small sprite callbacks of the title screen's intro and loop. Callbacks that take the title's
// owner record read its mode (the title phase) and its arrow state from it.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

struct title_owner_t {
    int32_t mode;                 // the title phase
    uint32_t arrow_state;         // picks and flips the two arrows
};

// Counter in owner word 0: cyan darkening over 60 ticks, fading out from 180, freed at 210.
int32_t title_text_fade_cb(sprite_t* s, int32_t run, int32_t draw);
// Follows the sprite given as data; alpha = base alpha (owner word 0, a float) pulsing 0.7-1.0.
int32_t title_blink_follow_cb(sprite_t* s, int32_t run, int32_t draw);
// An arrow at the centre whose picture and vertical flip come from the owner record's state.
int32_t title_arrow_cb(sprite_t* s, int32_t run, int32_t draw);
// Grows the y scale to 1 over 30 ticks, then removes itself.
int32_t title_scale_in_cb(sprite_t* s, int32_t run, int32_t draw);
// The start plate at (960, 192), blinking fast while the owner's mode is 11, slowly otherwise.
int32_t title_blink_cb(sprite_t* s, int32_t run, int32_t draw);
// Two arrow sprites of set slot 1 with no picture yet, the second flipped in x, both following the
// owner record.
void title_arrows_init(sprite_t* first, sprite_t* second, title_owner_t* owner);

// Base alpha of a following sprite (title_blink_follow_cb).
void title_follow_set_base_alpha(sprite_t* s, float alpha);
