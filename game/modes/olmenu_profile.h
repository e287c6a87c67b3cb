// The online profile: the local player's panel and, on the character grid of character select,
// each character's online match counts from the statistics file with a win percentage.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"
#include "modes/olmenu_common.h"

enum { OLMENU_PROFILE_CHARACTERS = 14, OLMENU_PROFILE_LINES = 5, OLMENU_PROFILE_GROUP = 1 };
enum olmenu_profile_line : int32_t {
    OLMENU_STAT_PLAYED = 0, OLMENU_STAT_WINS, OLMENU_STAT_DRAWS, OLMENU_STAT_LOSSES, OLMENU_STAT_PERCENT,
};

struct olmenu_profile_t {
    int32_t stats[OLMENU_PROFILE_CHARACTERS][OLMENU_PROFILE_LINES];
    olmenu_panel_t panel;
    sprite_t* lines[OLMENU_PROFILE_LINES][3];  // tally rows: panel, caption, value
    char values[OLMENU_PROFILE_LINES][16];
    sprite_t* marker;                          // over the cursor's cell
    int32_t shown;                             // the character shown, -1 none yet
    uint8_t done;
};

extern const screen_desc_t olmenu_profile_screen;
