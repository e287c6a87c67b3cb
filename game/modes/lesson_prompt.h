// The lesson prompt: an objective's instruction with the names of player 1's controls filled in,
// and rows of the controls' icons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modes/lesson_howto.h"

enum { LESSON_PROMPT_ROWS = 2, LESSON_PROMPT_FILLS = 2 };

struct lesson_prompt_layout_t {
    uint8_t fill_count;
    uint8_t fills[LESSON_PROMPT_FILLS];   // lesson_icon_kind of each "%s" place
    lesson_icon_row_t rows[LESSON_PROMPT_ROWS];
};
// One layout per objective.
extern const lesson_prompt_layout_t lesson_prompt_layouts[24];

// Fills objective n's instruction into out (TEXT_FILL_MAX bytes); returns its length.
size_t lesson_prompt_fill(int32_t objective, char* out);
// Builds objective n's prompt into lesson_state: the filled text over its backing, the heading
// and the icon rows.
void lesson_prompt_build(int32_t objective);
void lesson_prompt_add_icons(int32_t objective);
void lesson_prompt_free();
