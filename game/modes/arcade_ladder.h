// The arcade ladder: its constant tables, the set-up at the start of a ladder, the branch options
// of a stage and the opening screen. The ladder's state lives in the set-up record's arcade view.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"

enum {
    ARCADE_STAGES = 7,            // positions on the ladder
    ARCADE_KIND_LAST_MATCH = 4,
    ARCADE_KIND_BONUS_1 = 5,
    ARCADE_KIND_BONUS_2 = 6,
    ARCADE_ROUTE_COURTS = 9,
    ARCADE_MARKERS = 10,
    ARCADE_CHARACTERS = 14,
    ARCADE_STRENGTH_STEP = 8,
    ARCADE_STRENGTH_MAX = 128,
    ARCADE_DEFAULT_SEED = 0xF9D2,
    ARCADE_COURT_DISC_ATTACK = 11,
    ARCADE_COURT_DOG_DISTANCE = 12,
};

struct arcade_marker_t {
    int16_t sprite_x, sprite_y;
    int16_t camera_x, camera_y;
};

// Stage kind by stage counter: 0..4 the matches, 5 and 6 the bonus stages.
extern const int32_t arcade_stage_kinds[ARCADE_STAGES];
// Courts by route, at 2 x stage kind + branch (stage kind 4 has index 8 only).
extern const uint8_t arcade_route_courts[2][ARCADE_ROUTE_COURTS];
// Map marker of courts 0..12.
extern const uint8_t arcade_court_markers[13];
extern const arcade_marker_t arcade_markers[ARCADE_MARKERS];
extern const uint8_t arcade_start_strength[3];
extern const char* const arcade_short_names[ARCADE_CHARACTERS];

struct arcade_option_t {
    int32_t court;
    int32_t opponent;             // -1 on a bonus stage
};

// The stage's choices: two for the first four matches, one for the last match and the bonus
// stages. Returns the count.
int32_t arcade_map_node_options(int32_t stage_kind, arcade_option_t out[2]);
// A new ladder from the game tick: route, seed, credits, strength, the rules and the opponents.
void arcade_ladder_setup();

struct arcade_opening_t {
    int32_t ticks;
    sprite_t backdrop, title, layers[2], picture, frame;
};

extern const screen_desc_t arcade_opening_screen;
