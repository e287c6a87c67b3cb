// The versus match screen of offline versus, arcade, training and online play.
#pragma once

#include "engine/scr.h"

extern const screen_desc_t match_versus_screen;

// The end of a play session (a match, the arcade ladder).
void game_session_end_hook();

struct match_hooks_t;
// The hooks the next versus match screen takes (a constant of the mode that starts it; null: none).
void match_versus_hooks_set(const match_hooks_t* hooks);
