// The options screen: a top page and four pages (display and sound, gamepad controls, keyboard
// controls, game options) over the settings record and the bindings.
#pragma once

#include "engine/scr.h"

extern const screen_desc_t menu_options_screen;
