// Where the main menu will be: the title's successor until the main menu exists. It shows the
// menu background and one disabled button naming the menu, and waits.
#pragma once

#include "engine/scr.h"

extern const screen_desc_t menu_placeholder_screen;
