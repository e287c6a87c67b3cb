// The online leaderboards: one of three boards at a time, up to nine rows {rank, rating, tier,
// platform, name} on row plates, the local player's row tagged "You"; left and right change the
// board, up and down move the highlight, back returns to the hub.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"
#include "modes/olmenu_common.h"
#include "netplay/svc.h"

enum { OLMENU_BOARDS = 3, OLMENU_BOARD_ROWS = SVC_LEADERBOARD_ROWS };

enum olmenu_board_row_sprite : int32_t {
    OLMENU_ROW_BACKING = 0, OLMENU_ROW_RANK, OLMENU_ROW_TIER, OLMENU_ROW_NAME, OLMENU_ROW_PLATFORM, OLMENU_ROW_RATING,
    OLMENU_ROW_YOU, OLMENU_ROW_SPRITES,
};

struct olmenu_board_row_t {
    sprite_t* sprites[OLMENU_ROW_SPRITES];
    char rank_text[12];
    char rating_text[12];
    char name_text[OLMENU_NAME_MAX + 1];
    uint32_t tier_picture;
    uint32_t platform_label;   // 0 none
};

struct olmenu_leaderboard_t {
    uint8_t board;             // 0..2
    uint8_t board_count;       // 3
    int16_t highlight;         // -1 none
    int16_t rows_shown;        // 0..9
    int16_t local_row;         // -1 none; always below rows_shown
    uint8_t waiting;           // the board's query runs
    uint8_t leaving;
    sprite_t* tabs[OLMENU_BOARDS][2];  // picture, name
    sprite_t* arrows[2];
    sprite_t* status;          // "loading" or "no entries"
    olmenu_board_row_t rows[OLMENU_BOARD_ROWS];
};

extern const screen_desc_t olmenu_leaderboard_screen;
