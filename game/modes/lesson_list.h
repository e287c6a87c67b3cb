// The lesson list of the training menu: the seven lessons, open up to the next one the saved
// progress allows; a chosen lesson starts the lesson match.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/ui_menu.h"

enum { LESSON_LIST_BACK = 8 };

struct menu_pick_t;

// The saved progress as the progress file's reader checked it: its low byte (0..7).
int32_t lesson_progress();

void lesson_list_build(menu_pick_t* d);
void lesson_list_on_event(ui_menu_t* menu, uint64_t event, void* user);

extern const screen_desc_t lesson_list_screen;
