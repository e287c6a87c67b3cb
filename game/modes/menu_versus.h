// The versus menu: two players at one machine, or one against the computer, then the rules.
#pragma once

#include "engine/scr.h"

extern const screen_desc_t menu_versus_screen;
