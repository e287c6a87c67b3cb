// The match's interface records: the HUD sprite list stepped by the match draw and the disc
// launcher of the bonus stages and lessons. They are part of the match record and roll back
// with it.
#pragma once

#include <cstdint>

#include "engine/snd.h"
#include "engine/sprite.h"

enum { HUD_SPRITES = 64 };

// One disc-launching machine.
struct hud_launcher_t {
    snd_instance_t walk_sound;    // null when none
    int16_t y;                    // pixels
    uint16_t target_y;
    uint8_t state;                // 0 idle, 1 walking, 2 arrived
    uint8_t delay;
};

// A launcher's serve entry, from a mode's serve list.
struct hud_serve_t {
    uint8_t mode_byte;
    uint8_t disc_state;
    uint8_t hold_ticks;
    uint8_t heading_index;
};

struct hud_t {
    sprite_t sprites[HUD_SPRITES];
    hud_launcher_t launcher;
    uint8_t cutin_side;           // the side whose power move shows
    uint8_t flash;                // flash effect ticks
};
