// Animation state of a sprite over a sequence-set slot: time in ticks with 14 fraction bits.
#pragma once

#include <cstdint>

enum { SPR_ANIM_STOPPED = 0, SPR_ANIM_RUNNING = 1, SPR_ANIM_HELD = 2, SPR_ANIM_ONE_TICK = 0x4000 };

struct spr_anim_t {
    uint8_t set_slot;    // sequence-set slot
    uint8_t seq_index;   // position of the sequence in its set
    int32_t time;        // ticks << 14
    int32_t speed;       // added per tick while running
    uint16_t frame;      // current frame
    uint32_t mode;       // SPR_ANIM_*
};

// Advances the animation one tick and returns the current frame. A loop whose frames span no
// time, and a sequence that is not there, stop instead of looping.
int32_t spr_anim_advance(spr_anim_t* anim);
void spr_anim_restart_state(spr_anim_t* anim);  // running from time 0, frame 0, one tick per tick
