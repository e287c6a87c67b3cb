// How each game mode starts the versus match: the hooks it gives the match (the screen after it,
// the arcade score tally).
#pragma once

#include "engine/match_setup.h"

struct match_hooks_t;

// The hooks of the versus match in a game mode (null for the front end).
const match_hooks_t* mode_match_hooks(game_mode_t mode);
// Gives the next versus match the current game mode's hooks and makes it the next screen.
void mode_match_start();
