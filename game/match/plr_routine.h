// The characters' winning routines: a constant table of {start, step} pairs, one per character,
// that steer the winner of a match until the results take over.
#pragma once

#include <cstdint>

#include "match/plr.h"

struct plr_routine_t {
    void (*start)(plr_t* p);
    void (*step)(match_ctx_t* m, plr_t* p);
};
extern const plr_routine_t plr_special_routine_table[PLR_CHARACTERS];

// Runs the routine's step; the automatic control path calls it in place of the computer while the
// routine steers (control bit PLR_ROUTINE_STEERS), after clearing the input bits and latches.
void plr_special_step(match_ctx_t* m, plr_t* p);
// Steers toward (x, y) in whole pixels; true once the player stands in the target's 32-pixel cell.
bool plr_walk_to(plr_t* p, int32_t x, int32_t y);
// The walk state's pose: the routine walk for a steered player, the ordinary walk otherwise.
void plr_walk_pose(plr_t* p);
