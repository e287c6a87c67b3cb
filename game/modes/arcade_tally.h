// The score tally after an arcade stage: the caller fills the title, the rows and the shown total;
// the tally reveals the rows, pours them into the ladder score, fills the bonus gauge (a credit for
// each 50000 points) and waits for confirm or back.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

enum { ARCADE_TALLY_ROWS = 4, ARCADE_GAUGE_CREDIT = 50000, ARCADE_CREDITS_MAX = 99 };

struct arcade_tally_t {
    char title[24];               // empty: the default title
    const char* captions[ARCADE_TALLY_ROWS];
    uint32_t values[ARCADE_TALLY_ROWS];
    uint32_t total;               // the caller sets it to the ladder score
    uint8_t rows;
    // The tally's own part.
    char value_texts[ARCADE_TALLY_ROWS][20];
    char total_text[20];
    char credits_text[4];
    sprite_t* row_sprites[ARCADE_TALLY_ROWS][3];
    sprite_t* total_sprite;
    sprite_t* credits_sprite;
    sprite_t* gauge[3];
    uint32_t counter;
    uint32_t phase;
    uint32_t row;
    uint8_t fast;
    uint8_t blink;                // a credit was won: the credits text blinks
};

// One tick; 1 once the tally is finished and confirm or back was pressed, else 0.
int32_t arcade_score_tally(arcade_tally_t* t);
