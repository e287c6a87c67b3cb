// The match rules menu: time limit, points, sets and (in local play) the computer level, kept as
// choice indices in the settings; the offline screen writes the rules into the game record and
// goes on to character select. The rows are the one table every reader of the rules uses.
#pragma once

#include <cstdint>

#include "engine/scr.h"

enum { MENU_RULES_ROWS = 4, MENU_RULES_LEVEL_ROW = 3, MENU_RULES_MAX_CHOICES = 8, MENU_RULES_NO_LIMIT = 255 };

struct menu_rules_row_t {
    uint32_t label;                            // text hash of the row
    uint8_t count;
    uint8_t values[MENU_RULES_MAX_CHOICES];
    const char* labels[MENU_RULES_MAX_CHOICES];  // shown as they stand
    uint8_t fallback;                          // the settings default, also used for a stored index out of range
};

// Time limit (255 = no limit), points, sets, computer level.
extern const menu_rules_row_t menu_rules_rows[MENU_RULES_ROWS];

// The choice index of a row as stored in its settings byte (15 + row), checked against the row.
uint8_t menu_rules_index(int32_t row, uint8_t stored);
// Whether a value is one of the row's choices (for a received selection record).
bool menu_rules_value_valid(int32_t row, uint8_t value);

extern const screen_desc_t menu_rules_screen;
