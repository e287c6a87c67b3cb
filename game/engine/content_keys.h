// Every content key in one place: the areas' headers and the tables gathered from them, which the
// content generator writes from, so that the files it writes hold exactly the keys the code looks
// up. Code includes the area headers it uses (content_keys_<area>.h), so that a new key recompiles
// its area only.
#pragma once

#include <array>
#include <cstdint>

#include "engine/content_keys_arcade.h"
#include "engine/content_keys_base.h"
#include "engine/content_keys_front_end.h"
#include "engine/content_keys_interface.h"
#include "engine/content_keys_lesson.h"
#include "engine/content_keys_match.h"
#include "engine/content_keys_online.h"

// The sprite sets' picture keys: X(name, hash, sprite set, file, what the picture shows).
#define CONTENT_IMAGE_KEYS(X) \
    CONTENT_INTERFACE_IMAGE_KEYS(X) \
    CONTENT_FRONT_END_IMAGE_KEYS(X) \
    CONTENT_ONLINE_IMAGE_KEYS(X) \
    CONTENT_BOARD_IMAGE_KEYS(X) \
    CONTENT_LESSON_IMAGE_KEYS(X) \
    CONTENT_OPTIONS_ROW_IMAGE_KEYS(X) \
    CONTENT_ROSTER_IMAGE_KEYS(X)

#define CONTENT_KEY_ROW(name, hash, set, file, what) {hash, #name, set, file, what},
inline constexpr content_key_t content_image_keys[] = {CONTENT_IMAGE_KEYS(CONTENT_KEY_ROW)};
#undef CONTENT_KEY_ROW
inline constexpr int content_image_key_count = sizeof content_image_keys / sizeof content_image_keys[0];

// Sequence keys: X(name, hash, sequence set folder, file, what the sequence shows). Each generated
// sequence shows the images of the sprite set of the same folder and file in turn, looping. The
// game draws no sequence yet, so the list is empty (the table may be).
#define CONTENT_SEQUENCE_KEYS(X)

#define CONTENT_KEY_ENUM(name, hash, set, file, what) name = hash,
enum content_sequence_key : uint32_t { CONTENT_SEQUENCE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM
#define CONTENT_KEY_COUNT(name, hash, set, file, what) +1
inline constexpr int content_sequence_key_count = 0 CONTENT_SEQUENCE_KEYS(CONTENT_KEY_COUNT);
#undef CONTENT_KEY_COUNT
#define CONTENT_KEY_ROW(name, hash, set, file, what) content_key_t{hash, #name, set, file, what},
inline constexpr std::array<content_key_t, content_sequence_key_count> content_sequence_keys = {{
    CONTENT_SEQUENCE_KEYS(CONTENT_KEY_ROW)}};
#undef CONTENT_KEY_ROW

// Text keys: X(name, hash, English text). "text.bin" holds exactly these, in every language.
#define CONTENT_TEXT_KEYS(X) \
    CONTENT_INTERFACE_TEXT_KEYS(X) \
    CONTENT_MATCH_SCREEN_TEXT_KEYS(X) \
    CONTENT_FRONT_END_TEXT_KEYS(X) \
    CONTENT_ARCADE_TEXT_KEYS(X) \
    CONTENT_ONLINE_TEXT_KEYS(X) \
    CONTENT_LESSON_TEXT_KEYS(X) \
    CONTENT_LESSON_INSTRUCTION_KEYS(X)

#define CONTENT_TEXT_KEY_ROW(name, hash, english) {hash, #name, english},
inline constexpr content_text_key_t content_text_keys[] = {CONTENT_TEXT_KEYS(CONTENT_TEXT_KEY_ROW)};
#undef CONTENT_TEXT_KEY_ROW
inline constexpr int content_text_key_count = sizeof content_text_keys / sizeof content_text_keys[0];

// The pictures whose role or size is not the default (ROLE_PLAIN, 128 x 128): X(hash, role,
// width, height, hot spot height). The hot spot is measured from the picture's bottom, 0 for its
// centre: a menu item's label sits `label offset / 2` above the bottom of the item's box as its
// size gives it (the widget's layout), so its frame is drawn centred on that line. The
// court, character, round and interface sets give their sizes in their own key tables; their
// roles are content_image_role's.
#define CONTENT_IMAGE_LOOKS(X) \
    X(IMG_SPLASH_LOGO_0, ROLE_TEXT_PLATE, 512, 256, 0) \
    X(IMG_SPLASH_LOGO_1, ROLE_TEXT_PLATE, 512, 256, 0) \
    X(IMG_SPLASH_LOGO_2, ROLE_TEXT_PLATE, 512, 256, 0) \
    X(IMG_UI_GAUGE_FRAME, ROLE_PLAIN, 512, 32, 0) \
    X(IMG_UI_GAUGE_FILL, ROLE_PLAIN, 512, 32, 0) \
    X(IMG_UI_GAUGE_CAP, ROLE_PLAIN, 64, 48, 0) \
    X(IMG_UI_TALLY_PANEL, ROLE_WIDGET_CURSOR, 560, 90, 33) \
    X(IMG_TITLE_SKY_LEFT, ROLE_PALE_BACKDROP, 256, 256, 0) \
    X(IMG_TITLE_SKY_RIGHT, ROLE_PALE_BACKDROP, 256, 256, 0) \
    X(IMG_TITLE_FULLSCREEN, ROLE_PLAIN, 512, 288, 0) \
    X(IMG_TITLE_CHARS_0, ROLE_PLAIN, 256, 128, 0) \
    X(IMG_TITLE_CHARS_1, ROLE_PLAIN, 256, 128, 0) \
    X(IMG_TITLE_CHARS_2, ROLE_PLAIN, 256, 128, 0) \
    X(IMG_TITLE_CHARS_3, ROLE_PLAIN, 256, 128, 0) \
    X(IMG_TITLE_CHARS_4, ROLE_PLAIN, 256, 128, 0) \
    X(IMG_TITLE_CHARS_5, ROLE_PLAIN, 256, 128, 0) \
    X(IMG_TITLE_FLASH_0, ROLE_PLAIN, 256, 256, 0) \
    X(IMG_TITLE_FLASH_1, ROLE_PLAIN, 256, 256, 0) \
    X(IMG_TITLE_FLASH_2, ROLE_PLAIN, 256, 256, 0) \
    X(IMG_TITLE_FLASH_3, ROLE_PLAIN, 256, 256, 0) \
    X(IMG_TITLE_FLASH_4, ROLE_PLAIN, 256, 256, 0) \
    X(IMG_TITLE_LOGO, ROLE_PLAIN, 512, 192, 0) \
    X(IMG_TITLE_LOGO_JA, ROLE_PLAIN, 512, 192, 0) \
    X(IMG_TITLE_LOGO_GLOW, ROLE_PLAIN, 512, 192, 0) \
    X(IMG_TITLE_START_PLATE, ROLE_PLAIN, 512, 64, 0) \
    X(IMG_MAIN_LOGO, ROLE_PLAIN, 512, 192, 0) \
    X(IMG_MAIN_LOGO_JA, ROLE_PLAIN, 512, 192, 0) \
    X(IMG_MAIN_DESC_0, ROLE_PLAIN, 384, 216, 0) \
    X(IMG_MAIN_DESC_1, ROLE_PLAIN, 384, 216, 0) \
    X(IMG_MAIN_DESC_2, ROLE_PLAIN, 384, 216, 0) \
    X(IMG_MAIN_DESC_3, ROLE_PLAIN, 384, 216, 0) \
    X(IMG_MAIN_DESC_4, ROLE_PLAIN, 384, 216, 0) \
    X(IMG_MAIN_DESC_5, ROLE_PLAIN, 384, 216, 0) \
    X(IMG_MAIN_BOX_LARGE_A, ROLE_WIDGET_FRAME, 512, 128, 104) \
    X(IMG_MAIN_BOX_LARGE_A_SELECTED, ROLE_WIDGET_CURSOR, 512, 128, 104) \
    X(IMG_MAIN_BOX_LARGE_B, ROLE_WIDGET_FRAME, 512, 128, 104) \
    X(IMG_MAIN_BOX_LARGE_B_SELECTED, ROLE_WIDGET_CURSOR, 512, 128, 104) \
    X(IMG_MAIN_BOX_WIDE, ROLE_WIDGET_FRAME, 512, 96, 76) \
    X(IMG_MAIN_BOX_WIDE_SELECTED, ROLE_WIDGET_CURSOR, 512, 96, 76) \
    X(IMG_UI_BUTTON, ROLE_WIDGET_FRAME, 1000, 100, 92) \
    X(IMG_UI_BUTTON_SELECTED, ROLE_WIDGET_CURSOR, 1000, 100, 92) \
    X(IMG_UI_SPINNER, ROLE_WIDGET_FRAME, 96, 100, 92) \
    X(IMG_UI_SPINNER_SELECTED, ROLE_WIDGET_CURSOR, 96, 100, 92) \
    X(IMG_UI_ARROW, ROLE_ICON, 40, 48, 0) \
    X(IMG_UI_HINT_BACKDROP, ROLE_WIDGET_FRAME, 340, 72, 0) \
    X(IMG_OPT_ROW, ROLE_WIDGET_FRAME, 840, 60, 52) \
    X(IMG_OPT_ROW_SELECTED, ROLE_WIDGET_CURSOR, 840, 60, 52) \
    X(IMG_OL_SIDE_PANEL, ROLE_WIDGET_FRAME, 400, 320, 0) \
    X(IMG_OL_BOARD_TAB, ROLE_PLAIN, 260, 90, 0) \
    X(IMG_OL_BOARD_TAB_CURRENT, ROLE_PLAIN, 260, 90, 0) \
    X(IMG_OL_LEVEL_BADGE, ROLE_WIDGET_CURSOR, 80, 60, 0) \
    X(IMG_OPT_PANEL, ROLE_PLAIN, 1024, 720, 0) \
    X(IMG_MAIN_FRAME, ROLE_PLAIN, 900, 800, 0) \
    X(IMG_UI_ORNAMENT, ROLE_PLAIN, 64, 64, 0) \
    X(IMG_UI_POPUP_BACKDROP, ROLE_WIDGET_FRAME, 1000, 600, 0) \
    X(IMG_SEL_STAT_BAR, ROLE_PLAIN, 256, 32, 0) \
    X(IMG_SEL_BACKING, ROLE_PLAIN, 264, 40, 0) \
    X(IMG_SEL_EXTRA_CELL, ROLE_ROSTER_CELL, content_sel_cell_width, content_sel_cell_height, 0) \
    X(IMG_SEL_FRAME, ROLE_PLAIN, 480, 790, 0) \
    X(IMG_SEL_TITLE, ROLE_PLAIN, 400, 32, 0) \
    X(IMG_SEL_BANNER_0, ROLE_TEXT_PLATE, 140, 56, 0) \
    X(IMG_SEL_BANNER_1, ROLE_TEXT_PLATE, 140, 56, 0) \
    X(IMG_SEL_MARKER_P1, ROLE_CELL_MARKER, content_sel_cell_width + 12, content_sel_cell_height + 12, 0) \
    X(IMG_SEL_MARKER_P2, ROLE_CELL_MARKER, content_sel_cell_width + 12, content_sel_cell_height + 12, 0) \
    X(IMG_SEL_MARKER_CPU, ROLE_CELL_MARKER, content_sel_cell_width + 12, content_sel_cell_height + 12, 0) \
    X(IMG_SEL_COURT_FRAME, ROLE_PLAIN, 664, 236, 0) \
    X(IMG_SEL_COURT_MARK_0_L, ROLE_PLAIN, 16, 56, 0) \
    X(IMG_SEL_COURT_MARK_0_R, ROLE_PLAIN, 16, 56, 0) \
    X(IMG_SEL_COURT_MARK_1_L, ROLE_PLAIN, 16, 56, 0) \
    X(IMG_SEL_COURT_MARK_1_R, ROLE_PLAIN, 16, 56, 0) \
    X(IMG_HOWTO_PLUS, ROLE_PLAIN, 56, 56, 0)

struct content_look_t {
    uint32_t hash;
    content_role_t role;
    uint16_t width, height;
    uint16_t hot_y;
};
#define CONTENT_LOOK_ROW(hash, role, width, height, hot_y) {hash, role, width, height, hot_y},
inline constexpr content_look_t content_image_looks[] = {CONTENT_IMAGE_LOOKS(CONTENT_LOOK_ROW)};
#undef CONTENT_LOOK_ROW
