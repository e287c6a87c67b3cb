// Content keys of the front end's menus: main menu, mode menus, rules, options, character and
// court select.
#pragma once

#include "engine/content_keys_base.h"

// The front end's pictures: "menu"/"main" (main menu, mode menus, options) and "menu"/"select"
// (character and court select). Character c owns 0x4d500000 + 16c + {portrait side 0, side 1, plate,
// name, roster cell}; court n owns 0x4d510000 + 16n + {preview, name}.
#define CONTENT_FRONT_END_IMAGE_KEYS(X) \
    X(IMG_MAIN_LOGO, 0x4d4d0001u, "menu", "main", "main menu: the game logo") \
    X(IMG_MAIN_LOGO_JA, 0x4d4d0002u, "menu", "main", "main menu: the game logo for Japanese") \
    X(IMG_MAIN_DECOR_0, 0x4d4d0003u, "menu", "main", "main menu: decoration layer behind the buttons") \
    X(IMG_MAIN_DECOR_1, 0x4d4d0004u, "menu", "main", "main menu: decoration layer over the background") \
    X(IMG_MAIN_TITLE, 0x4d4d0005u, "menu", "main", "title image of the mode menus") \
    X(IMG_MAIN_FRAME, 0x4d4d0006u, "menu", "main", "frame over the versus, rules and options screens") \
    X(IMG_MAIN_BOX_LARGE_A, 0x4d4d0007u, "menu", "common", "main menu: large button, first variant") \
    X(IMG_MAIN_BOX_LARGE_A_SELECTED, 0x4d4d0008u, "menu", "common", "main menu: large button, first variant under the cursor") \
    X(IMG_MAIN_BOX_LARGE_B, 0x4d4d0009u, "menu", "common", "main menu: large button, second variant") \
    X(IMG_MAIN_BOX_LARGE_B_SELECTED, 0x4d4d000au, "menu", "common", "main menu: large button, second variant under the cursor") \
    X(IMG_MAIN_BOX_WIDE, 0x4d4d000bu, "menu", "common", "main menu: wide button") \
    X(IMG_MAIN_BOX_WIDE_SELECTED, 0x4d4d000cu, "menu", "common", "main menu: wide button under the cursor") \
    X(IMG_MAIN_ICON_0, 0x4d4d000du, "menu", "main", "main menu: icon of Online") \
    X(IMG_MAIN_ICON_1, 0x4d4d000eu, "menu", "main", "main menu: icon of Arcade") \
    X(IMG_MAIN_ICON_2, 0x4d4d000fu, "menu", "main", "main menu: icon of Versus") \
    X(IMG_MAIN_ICON_3, 0x4d4d0010u, "menu", "main", "main menu: icon of Training") \
    X(IMG_MAIN_ICON_4, 0x4d4d0011u, "menu", "main", "main menu: icon of Options") \
    X(IMG_MAIN_ICON_5, 0x4d4d0012u, "menu", "main", "main menu: icon of Quit") \
    X(IMG_MAIN_DESC_0, 0x4d4d0013u, "menu", "main", "main menu: description picture of Online") \
    X(IMG_MAIN_DESC_1, 0x4d4d0014u, "menu", "main", "main menu: description picture of Arcade") \
    X(IMG_MAIN_DESC_2, 0x4d4d0015u, "menu", "main", "main menu: description picture of Versus") \
    X(IMG_MAIN_DESC_3, 0x4d4d0016u, "menu", "main", "main menu: description picture of Training") \
    X(IMG_MAIN_DESC_4, 0x4d4d0017u, "menu", "main", "main menu: description picture of Options") \
    X(IMG_MAIN_DESC_5, 0x4d4d0018u, "menu", "main", "main menu: description picture of Quit") \
    X(IMG_TRAINING_ICON_0, 0x4d4d0019u, "menu", "main", "training menu: icon of how to play") \
    X(IMG_TRAINING_ICON_1, 0x4d4d001au, "menu", "main", "training menu: icon of lessons") \
    X(IMG_TRAINING_ICON_2, 0x4d4d001bu, "menu", "main", "training menu: icon of free training") \
    X(IMG_OPT_ICON_0, 0x4d4d001cu, "menu", "main", "options: icon of display and sound") \
    X(IMG_OPT_ICON_1, 0x4d4d001du, "menu", "main", "options: icon of gamepad controls") \
    X(IMG_OPT_ICON_2, 0x4d4d001eu, "menu", "main", "options: icon of keyboard controls") \
    X(IMG_OPT_ICON_3, 0x4d4d001fu, "menu", "main", "options: icon of game options") \
    X(IMG_OPT_PANEL, 0x4d4d0020u, "menu", "common", "options: panel behind every page") \
    X(IMG_OPT_SOUND_ART, 0x4d4d0021u, "menu", "main", "options: picture of the display and sound page") \
    X(IMG_OPT_PAD_DECOR, 0x4d4d0022u, "menu", "main", "options: decoration of the gamepad page (drawn twice, mirrored)") \
    X(IMG_OPT_PAD_ART_0, 0x4d4d0023u, "menu", "main", "options: first picture of the gamepad page") \
    X(IMG_OPT_PAD_ART_1, 0x4d4d0024u, "menu", "main", "options: second picture of the gamepad page") \
    X(IMG_OPT_KEY_ART_0, 0x4d4d0025u, "menu", "main", "options: first picture of the keyboard page") \
    X(IMG_OPT_KEY_ART_1, 0x4d4d0026u, "menu", "main", "options: second picture of the keyboard page") \
    X(IMG_OPT_MARKER_0, 0x4d4d0027u, "menu", "main", "options: row marker of side 0") \
    X(IMG_OPT_MARKER_1, 0x4d4d0028u, "menu", "main", "options: row marker of side 1") \
    X(IMG_SEL_FRAME, 0x4d530001u, "menu", "select", "character select: background frame") \
    X(IMG_SEL_TITLE, 0x4d530002u, "menu", "select", "character select: title image") \
    X(IMG_SEL_EXTRA_CELL, 0x4d530003u, "menu", "select", "character select: the revealed extra cell") \
    X(IMG_SEL_BANNER_0, 0x4d530004u, "menu", "select", "banner of side 0") \
    X(IMG_SEL_BANNER_1, 0x4d530005u, "menu", "select", "banner of side 1") \
    X(IMG_SEL_MARKER_P1, 0x4d530006u, "menu", "select", "cursor marker of player 1") \
    X(IMG_SEL_MARKER_P2, 0x4d530007u, "menu", "select", "cursor marker of player 2") \
    X(IMG_SEL_MARKER_CPU, 0x4d530008u, "menu", "select", "cursor marker of the computer") \
    X(IMG_SEL_STAT_BAR, 0x4d530009u, "menu", "select", "stat bar") \
    X(IMG_SEL_BACKING, 0x4d53000au, "menu", "select", "backing of a side panel") \
    X(IMG_SEL_COURT_FRAME, 0x4d53000bu, "menu", "select", "court select: frame over the preview") \
    X(IMG_SEL_COURT_MARK_0_L, 0x4d53000cu, "menu", "select", "court select: left marker of side 0") \
    X(IMG_SEL_COURT_MARK_0_R, 0x4d53000du, "menu", "select", "court select: right marker of side 0") \
    X(IMG_SEL_COURT_MARK_1_L, 0x4d53000eu, "menu", "select", "court select: left marker of side 1") \
    X(IMG_SEL_COURT_MARK_1_R, 0x4d53000fu, "menu", "select", "court select: right marker of side 1") \
    X(IMG_SEL_PORTRAIT_0_0, 0x4d500000u, "menu", "select", "portrait of character 0 (Ash), side 0") \
    X(IMG_SEL_PORTRAIT_0_1, 0x4d500001u, "menu", "select", "portrait of character 0 (Ash), side 1") \
    X(IMG_SEL_PLATE_0, 0x4d500002u, "menu", "select", "name plate of character 0") \
    X(IMG_SEL_NAME_0, 0x4d500003u, "menu", "select", "name logo of character 0") \
    X(IMG_SEL_PORTRAIT_1_0, 0x4d500010u, "menu", "select", "portrait of character 1 (Bram), side 0") \
    X(IMG_SEL_PORTRAIT_1_1, 0x4d500011u, "menu", "select", "portrait of character 1 (Bram), side 1") \
    X(IMG_SEL_PLATE_1, 0x4d500012u, "menu", "select", "name plate of character 1") \
    X(IMG_SEL_NAME_1, 0x4d500013u, "menu", "select", "name logo of character 1") \
    X(IMG_SEL_PORTRAIT_2_0, 0x4d500020u, "menu", "select", "portrait of character 2 (Cora), side 0") \
    X(IMG_SEL_PORTRAIT_2_1, 0x4d500021u, "menu", "select", "portrait of character 2 (Cora), side 1") \
    X(IMG_SEL_PLATE_2, 0x4d500022u, "menu", "select", "name plate of character 2") \
    X(IMG_SEL_NAME_2, 0x4d500023u, "menu", "select", "name logo of character 2") \
    X(IMG_SEL_PORTRAIT_3_0, 0x4d500030u, "menu", "select", "portrait of character 3 (Dax), side 0") \
    X(IMG_SEL_PORTRAIT_3_1, 0x4d500031u, "menu", "select", "portrait of character 3 (Dax), side 1") \
    X(IMG_SEL_PLATE_3, 0x4d500032u, "menu", "select", "name plate of character 3") \
    X(IMG_SEL_NAME_3, 0x4d500033u, "menu", "select", "name logo of character 3") \
    X(IMG_SEL_PORTRAIT_4_0, 0x4d500040u, "menu", "select", "portrait of character 4 (Edda), side 0") \
    X(IMG_SEL_PORTRAIT_4_1, 0x4d500041u, "menu", "select", "portrait of character 4 (Edda), side 1") \
    X(IMG_SEL_PLATE_4, 0x4d500042u, "menu", "select", "name plate of character 4") \
    X(IMG_SEL_NAME_4, 0x4d500043u, "menu", "select", "name logo of character 4") \
    X(IMG_SEL_PORTRAIT_5_0, 0x4d500050u, "menu", "select", "portrait of character 5 (Finn), side 0") \
    X(IMG_SEL_PORTRAIT_5_1, 0x4d500051u, "menu", "select", "portrait of character 5 (Finn), side 1") \
    X(IMG_SEL_PLATE_5, 0x4d500052u, "menu", "select", "name plate of character 5") \
    X(IMG_SEL_NAME_5, 0x4d500053u, "menu", "select", "name logo of character 5") \
    X(IMG_SEL_PORTRAIT_6_0, 0x4d500060u, "menu", "select", "portrait of character 6 (Gale), side 0") \
    X(IMG_SEL_PORTRAIT_6_1, 0x4d500061u, "menu", "select", "portrait of character 6 (Gale), side 1") \
    X(IMG_SEL_PLATE_6, 0x4d500062u, "menu", "select", "name plate of character 6") \
    X(IMG_SEL_NAME_6, 0x4d500063u, "menu", "select", "name logo of character 6") \
    X(IMG_SEL_PORTRAIT_7_0, 0x4d500070u, "menu", "select", "portrait of character 7 (Hale), side 0") \
    X(IMG_SEL_PORTRAIT_7_1, 0x4d500071u, "menu", "select", "portrait of character 7 (Hale), side 1") \
    X(IMG_SEL_PLATE_7, 0x4d500072u, "menu", "select", "name plate of character 7") \
    X(IMG_SEL_NAME_7, 0x4d500073u, "menu", "select", "name logo of character 7") \
    X(IMG_SEL_PORTRAIT_8_0, 0x4d500080u, "menu", "select", "portrait of character 8 (Ivo), side 0") \
    X(IMG_SEL_PORTRAIT_8_1, 0x4d500081u, "menu", "select", "portrait of character 8 (Ivo), side 1") \
    X(IMG_SEL_PLATE_8, 0x4d500082u, "menu", "select", "name plate of character 8") \
    X(IMG_SEL_NAME_8, 0x4d500083u, "menu", "select", "name logo of character 8") \
    X(IMG_SEL_PORTRAIT_9_0, 0x4d500090u, "menu", "select", "portrait of character 9 (Juno), side 0") \
    X(IMG_SEL_PORTRAIT_9_1, 0x4d500091u, "menu", "select", "portrait of character 9 (Juno), side 1") \
    X(IMG_SEL_PLATE_9, 0x4d500092u, "menu", "select", "name plate of character 9") \
    X(IMG_SEL_NAME_9, 0x4d500093u, "menu", "select", "name logo of character 9") \
    X(IMG_SEL_PORTRAIT_10_0, 0x4d5000a0u, "menu", "select", "portrait of character 10 (Kit), side 0") \
    X(IMG_SEL_PORTRAIT_10_1, 0x4d5000a1u, "menu", "select", "portrait of character 10 (Kit), side 1") \
    X(IMG_SEL_PLATE_10, 0x4d5000a2u, "menu", "select", "name plate of character 10") \
    X(IMG_SEL_NAME_10, 0x4d5000a3u, "menu", "select", "name logo of character 10") \
    X(IMG_SEL_PORTRAIT_11_0, 0x4d5000b0u, "menu", "select", "portrait of character 11 (Cora-X), side 0") \
    X(IMG_SEL_PORTRAIT_11_1, 0x4d5000b1u, "menu", "select", "portrait of character 11 (Cora-X), side 1") \
    X(IMG_SEL_PLATE_11, 0x4d5000b2u, "menu", "select", "name plate of character 11") \
    X(IMG_SEL_NAME_11, 0x4d5000b3u, "menu", "select", "name logo of character 11") \
    X(IMG_SEL_PORTRAIT_12_0, 0x4d5000c0u, "menu", "select", "portrait of character 12 (Lark), side 0") \
    X(IMG_SEL_PORTRAIT_12_1, 0x4d5000c1u, "menu", "select", "portrait of character 12 (Lark), side 1") \
    X(IMG_SEL_PLATE_12, 0x4d5000c2u, "menu", "select", "name plate of character 12") \
    X(IMG_SEL_NAME_12, 0x4d5000c3u, "menu", "select", "name logo of character 12") \
    X(IMG_SEL_PORTRAIT_13_0, 0x4d5000d0u, "menu", "select", "portrait of character 13 (Moss), side 0") \
    X(IMG_SEL_PORTRAIT_13_1, 0x4d5000d1u, "menu", "select", "portrait of character 13 (Moss), side 1") \
    X(IMG_SEL_PLATE_13, 0x4d5000d2u, "menu", "select", "name plate of character 13") \
    X(IMG_SEL_NAME_13, 0x4d5000d3u, "menu", "select", "name logo of character 13") \
    X(IMG_SEL_PREVIEW_0, 0x4d510000u, "menu", "select", "preview of court 0") \
    X(IMG_SEL_COURT_NAME_0, 0x4d510001u, "menu", "select", "name of court 0") \
    X(IMG_SEL_PREVIEW_1, 0x4d510010u, "menu", "select", "preview of court 1") \
    X(IMG_SEL_COURT_NAME_1, 0x4d510011u, "menu", "select", "name of court 1") \
    X(IMG_SEL_PREVIEW_2, 0x4d510020u, "menu", "select", "preview of court 2") \
    X(IMG_SEL_COURT_NAME_2, 0x4d510021u, "menu", "select", "name of court 2") \
    X(IMG_SEL_PREVIEW_3, 0x4d510030u, "menu", "select", "preview of court 3") \
    X(IMG_SEL_COURT_NAME_3, 0x4d510031u, "menu", "select", "name of court 3") \
    X(IMG_SEL_PREVIEW_4, 0x4d510040u, "menu", "select", "preview of court 4") \
    X(IMG_SEL_COURT_NAME_4, 0x4d510041u, "menu", "select", "name of court 4") \
    X(IMG_SEL_PREVIEW_6, 0x4d510060u, "menu", "select", "preview of court 6") \
    X(IMG_SEL_COURT_NAME_6, 0x4d510061u, "menu", "select", "name of court 6") \
    X(IMG_SEL_PREVIEW_7, 0x4d510070u, "menu", "select", "preview of court 7") \
    X(IMG_SEL_COURT_NAME_7, 0x4d510071u, "menu", "select", "name of court 7") \
    X(IMG_SEL_PREVIEW_8, 0x4d510080u, "menu", "select", "preview of court 8") \
    X(IMG_SEL_COURT_NAME_8, 0x4d510081u, "menu", "select", "name of court 8") \
    X(IMG_SEL_PREVIEW_9, 0x4d510090u, "menu", "select", "preview of court 9") \
    X(IMG_SEL_COURT_NAME_9, 0x4d510091u, "menu", "select", "name of court 9") \
    X(IMG_SEL_PREVIEW_10, 0x4d5100a0u, "menu", "select", "preview of court 10") \
    X(IMG_SEL_COURT_NAME_10, 0x4d5100a1u, "menu", "select", "name of court 10")

// Each row becomes a compile-time constant, which is what lets CONTENT_IMAGE_LOOKS name these
// pictures in a constexpr table. The folder, file and description columns are dropped here and
// kept by content_image_keys, which expands the same list. A name used twice fails to compile, but
// a hash used twice does not, so a new row's number has to be compared by hand with the rows here,
// in the binding rows and in the roster. The per-character and per-court rows write out their
// hashes, and the functions further down compute the same numbers, so the two must be changed
// together.
CONTENT_FRONT_END_IMAGE_KEYS(CONTENT_KEY_CONSTANT)

// The options' binding rows, listed last in the image table (after the lesson keys) so that the
// pictures listed before them keep their generated colours.
#define CONTENT_OPTIONS_ROW_IMAGE_KEYS(X) \
    X(IMG_OPT_ROW, 0x4d4d0040u, "menu", "common", "options: a binding row's box") \
    X(IMG_OPT_ROW_SELECTED, 0x4d4d0041u, "menu", "common", "options: a binding row's box under the cursor")

CONTENT_OPTIONS_ROW_IMAGE_KEYS(CONTENT_KEY_CONSTANT)

// The roster of character select, one cell per character, listed after the options' rows for the
// same reason.
#define CONTENT_ROSTER_IMAGE_KEYS(X) \
    X(IMG_SEL_CELL_0, 0x4d500004u, "menu", "select", "roster cell of character 0") \
    X(IMG_SEL_CELL_1, 0x4d500014u, "menu", "select", "roster cell of character 1") \
    X(IMG_SEL_CELL_2, 0x4d500024u, "menu", "select", "roster cell of character 2") \
    X(IMG_SEL_CELL_3, 0x4d500034u, "menu", "select", "roster cell of character 3") \
    X(IMG_SEL_CELL_4, 0x4d500044u, "menu", "select", "roster cell of character 4") \
    X(IMG_SEL_CELL_5, 0x4d500054u, "menu", "select", "roster cell of character 5") \
    X(IMG_SEL_CELL_6, 0x4d500064u, "menu", "select", "roster cell of character 6") \
    X(IMG_SEL_CELL_7, 0x4d500074u, "menu", "select", "roster cell of character 7") \
    X(IMG_SEL_CELL_8, 0x4d500084u, "menu", "select", "roster cell of character 8") \
    X(IMG_SEL_CELL_9, 0x4d500094u, "menu", "select", "roster cell of character 9") \
    X(IMG_SEL_CELL_10, 0x4d5000a4u, "menu", "select", "roster cell of character 10") \
    X(IMG_SEL_CELL_11, 0x4d5000b4u, "menu", "select", "roster cell of character 11") \
    X(IMG_SEL_CELL_12, 0x4d5000c4u, "menu", "select", "roster cell of character 12") \
    X(IMG_SEL_CELL_13, 0x4d5000d4u, "menu", "select", "roster cell of character 13")

CONTENT_ROSTER_IMAGE_KEYS(CONTENT_KEY_CONSTANT)

// Keys of the per-character and per-court pictures above; a roster cell's size (its name is
// written on its lower part by the screen), the size of a court's preview and of a name plate.
inline constexpr uint16_t content_sel_cell_width = 144, content_sel_cell_height = 112;
// The previews have no row in CONTENT_IMAGE_LOOKS, so their size is given here and not there. It
// is a 16:9 picture (24 x 16 by 24 x 9), the same size as the main menu's description pictures.
// The court select frame drawn over it is listed there as 664 x 236, which is 280 wider and 20
// higher, so a change to the preview's size has to be weighed against that frame. The type matches
// the width and height fields of content_look_t, which are 16 bits wide as well.
inline constexpr uint16_t content_sel_preview_width = 384, content_sel_preview_height = 216;
// Name plates are likewise absent from CONTENT_IMAGE_LOOKS, and this one size stands for the
// plates of all fourteen characters, IMG_SEL_PLATE_0 to IMG_SEL_PLATE_13. The plate is 16 wider
// and 32 higher than the side panel's backing, IMG_SEL_BACKING, which that table lists as 264 x
// 40. The sizes are constants, not properties read from a picture, so a change here has to reach
// both the generated content and the screen that draws it.
inline constexpr uint16_t content_sel_plate_width = 280, content_sel_plate_height = 72;
// Sixteen keys per character make the character the second hexadecimal digit from the right and
// the picture the last one: character 13, side 1 gives 0x4d5000d1, the value of
// IMG_SEL_PORTRAIT_13_1. side must be 0 or 1, since 2 would return the plate's key and 3 the
// name's. character must be 0 to 13: 14 gives 0x4d5000e0, which no row of the lists has, and -1
// wraps to 0x4d4ffff0, also without a row. Neither argument is checked, so a cursor that stands on
// no character has to be handled before the call.
constexpr uint32_t content_sel_portrait(int character, int side) { return 0x4d500000u + uint32_t(character) * 16 + uint32_t(side); }
// The plate follows the two portraits, so there is one for both sides and no side argument.
// Character 11 gives 0x4d500000 + 176 + 2 = 0x4d5000b2, the value of IMG_SEL_PLATE_11. The offset
// is tied to the order of the keys inside a character's sixteen: a third portrait per character
// could not simply take the next number, because that number is this plate. The picture is
// content_sel_plate_width by content_sel_plate_height.
constexpr uint32_t content_sel_plate(int character) { return 0x4d500000u + uint32_t(character) * 16 + 2; }
// The name logo is a picture of its own beside the plate, one key above it: character 10 gives
// 0x4d500000 + 160 + 3 = 0x4d5000a3, the value of IMG_SEL_NAME_10. It is not a text key, although
// the text keys of this area start with similar digits (0x4d54). The same range of 0 to 13 applies
// as for the portraits. CONTENT_IMAGE_LOOKS has no row for these logos.
constexpr uint32_t content_sel_name(int character) { return 0x4d500000u + uint32_t(character) * 16 + 3; }
// The cells take the fifth key of each character's sixteen although their rows stand in a separate
// list, CONTENT_ROSTER_IMAGE_KEYS: a row's place in the lists and its number are independent.
// Character 12 gives 0x4d500000 + 192 + 4 = 0x4d5000c4, the value of IMG_SEL_CELL_12. Offsets 5 to
// 15 are still free in each character's sixteen, so another picture per character can be added
// without renumbering. The revealed extra cell does not belong to this series: it has the single
// key IMG_SEL_EXTRA_CELL, 0x4d530003, and this function never returns it for a character from 0 to
// 13.
constexpr uint32_t content_sel_cell(int character) { return 0x4d500000u + uint32_t(character) * 16 + 4; }
// Courts use the same step of sixteen from their own base, 0x10000 above the characters', so the
// two series stay apart for any real character number. Court 10 gives 0x4d5100a0, the value of
// IMG_SEL_PREVIEW_10. The courts with rows are 0 to 4 and 6 to 10. Court 5 is left out of the
// numbering, but the function does not know that: it returns 0x4d510050, a key without a row in
// the lists. Code that steps through the courts therefore has to skip 5 and cannot treat every
// number up to 10 as selectable.
constexpr uint32_t content_sel_preview(int court) { return 0x4d510000u + uint32_t(court) * 16; }
// One above the court's preview, so court 7 gives 0x4d510071, the value of IMG_SEL_COURT_NAME_7.
// Like the characters' names this is a picture key, to be looked up among the images and not in
// the text file. It has the same gap as the previews: court 5 would give 0x4d510051, which no row
// has. The remaining fourteen numbers of each court's sixteen are unused, which leaves room for
// further pictures per court.
constexpr uint32_t content_sel_court_name(int court) { return 0x4d510000u + uint32_t(court) * 16 + 1; }

// The front end's texts; the rules rows keep their fixed hashes.
#define CONTENT_FRONT_END_TEXT_KEYS(X) \
    X(TXT_MENU_SELECT, 0x4d540001u, "Select") \
    X(TXT_MENU_BACK, 0x4d540002u, "Back") \
    X(TXT_MENU_RANDOM, 0x4d540003u, "Random") \
    X(TXT_MENU_DEFAULTS, 0x4d540004u, "Defaults") \
    X(TXT_MAIN_ITEM_0, 0x4d540005u, "Online") \
    X(TXT_MAIN_DESC_0, 0x4d540006u, "Play against people over the internet.") \
    X(TXT_MAIN_ITEM_1, 0x4d540007u, "Arcade") \
    X(TXT_MAIN_DESC_1, 0x4d540008u, "Climb the ladder against the computer.") \
    X(TXT_MAIN_ITEM_2, 0x4d540009u, "Versus") \
    X(TXT_MAIN_DESC_2, 0x4d54000au, "Two players at one machine, or one against the computer.") \
    X(TXT_MAIN_ITEM_3, 0x4d54000bu, "Training") \
    X(TXT_MAIN_DESC_3, 0x4d54000cu, "How to play, lessons and free training.") \
    X(TXT_MAIN_ITEM_4, 0x4d54000du, "Options") \
    X(TXT_MAIN_DESC_4, 0x4d54000eu, "Display, sound, controls and game options.") \
    X(TXT_MAIN_ITEM_5, 0x4d54000fu, "Quit") \
    X(TXT_MAIN_DESC_5, 0x4d540010u, "Leave the game.") \
    X(TXT_DIFFICULTY_0, 0x4d540011u, "Easy") \
    X(TXT_DIFFICULTY_1, 0x4d540012u, "Normal") \
    X(TXT_DIFFICULTY_2, 0x4d540013u, "Hard") \
    X(TXT_TRAINING_ITEM_0, 0x4d540014u, "How to play") \
    X(TXT_TRAINING_ITEM_1, 0x4d540015u, "Lessons") \
    X(TXT_TRAINING_ITEM_2, 0x4d540016u, "Free training") \
    X(TXT_VERSUS_ITEM_0, 0x4d540017u, "Two players") \
    X(TXT_VERSUS_ITEM_1, 0x4d540018u, "Against the computer") \
    X(TXT_VERSUS_NEEDS_PAD, 0x4d540190u, "Two players needs a gamepad for player 2.") \
    X(TXT_RULES_TIME, 0x3899ed57u, "Time limit") \
    X(TXT_RULES_POINTS, 0x7fad6a39u, "Points") \
    X(TXT_RULES_SETS, 0xd0c24ac7u, "Sets") \
    X(TXT_RULES_LEVEL, 0x531a2650u, "Computer level") \
    X(TXT_RULES_GO_ON, 0xc7d4085du, "Go on to character select") \
    X(TXT_RULES_EXPLAIN_0, 0x4d540019u, "Seconds in each set.") \
    X(TXT_RULES_EXPLAIN_1, 0x4d54001au, "Points that win a set.") \
    X(TXT_RULES_EXPLAIN_2, 0x4d54001bu, "Sets that win the match.") \
    X(TXT_RULES_EXPLAIN_3, 0x4d54001cu, "How strong the computer plays.") \
    X(TXT_RULES_EXPLAIN_4, 0x4d54001du, "Choose the characters.") \
    X(TXT_OPT_TITLE_0, 0x4d54001eu, "Options") \
    X(TXT_OPT_TITLE_1, 0x4d54001fu, "Display and sound") \
    X(TXT_OPT_TITLE_2, 0x4d540020u, "Gamepad controls") \
    X(TXT_OPT_TITLE_3, 0x4d540021u, "Keyboard controls") \
    X(TXT_OPT_TITLE_4, 0x4d540022u, "Game options") \
    X(TXT_OPT_TOP_0, 0x4d540023u, "Display and sound") \
    X(TXT_OPT_TOP_1, 0x4d540024u, "Gamepad controls") \
    X(TXT_OPT_TOP_2, 0x4d540025u, "Keyboard controls") \
    X(TXT_OPT_TOP_3, 0x4d540026u, "Game options") \
    X(TXT_OPT_TOP_DESC_0, 0x4d540027u, "Window mode and volumes.") \
    X(TXT_OPT_TOP_DESC_1, 0x4d540028u, "Keyboard bindings.") \
    X(TXT_OPT_TOP_DESC_2, 0x4d540029u, "Online intro, frame delay and online matches.") \
    X(TXT_OPT_PAD_DESC_0, 0x4d54002au, "Gamepad bindings (Xbox style buttons).") \
    X(TXT_OPT_PAD_DESC_1, 0x4d54002bu, "Gamepad bindings (PlayStation style buttons).") \
    X(TXT_OPT_PAD_DESC_2, 0x4d54002cu, "Gamepad bindings (Nintendo style buttons).") \
    X(TXT_OPT_PAD_PAGE_DESC_0, 0x4d54002du, "Confirm a row, then press the new button (Xbox style).") \
    X(TXT_OPT_PAD_PAGE_DESC_1, 0x4d54002eu, "Confirm a row, then press the new button (PlayStation style).") \
    X(TXT_OPT_PAD_PAGE_DESC_2, 0x4d54002fu, "Confirm a row, then press the new button (Nintendo style).") \
    X(TXT_OPT_SOUND_0, 0x4d540030u, "Windowed") \
    X(TXT_OPT_SOUND_1, 0x4d540031u, "Music volume") \
    X(TXT_OPT_SOUND_2, 0x4d540032u, "Effects volume") \
    X(TXT_OPT_SOUND_DESC_0, 0x4d540033u, "Play in a window or on the whole screen.") \
    X(TXT_OPT_SOUND_DESC_1, 0x4d540034u, "Volume of the music.") \
    X(TXT_OPT_SOUND_DESC_2, 0x4d540035u, "Volume of the effects and voices.") \
    X(TXT_OPT_OFF, 0x4d540036u, "Off") \
    X(TXT_OPT_ON, 0x4d540037u, "On") \
    X(TXT_OPT_VOLUME_0, 0x4d540038u, "0%") \
    X(TXT_OPT_VOLUME_1, 0x4d540039u, "10%") \
    X(TXT_OPT_VOLUME_2, 0x4d54003au, "20%") \
    X(TXT_OPT_VOLUME_3, 0x4d54003bu, "30%") \
    X(TXT_OPT_VOLUME_4, 0x4d54003cu, "40%") \
    X(TXT_OPT_VOLUME_5, 0x4d54003du, "50%") \
    X(TXT_OPT_VOLUME_6, 0x4d54003eu, "60%") \
    X(TXT_OPT_VOLUME_7, 0x4d54003fu, "70%") \
    X(TXT_OPT_VOLUME_8, 0x4d540040u, "80%") \
    X(TXT_OPT_VOLUME_9, 0x4d540041u, "90%") \
    X(TXT_OPT_VOLUME_10, 0x4d540042u, "100%") \
    X(TXT_OPT_ACTION_0, 0x4d540043u, "Throw") \
    X(TXT_OPT_ACTION_1, 0x4d540044u, "Lob") \
    X(TXT_OPT_ACTION_2, 0x4d540045u, "Slapshot") \
    X(TXT_OPT_ACTION_3, 0x4d540046u, "Jump") \
    X(TXT_OPT_ACTION_4, 0x4d540047u, "Power") \
    X(TXT_OPT_DIRECTION_0, 0x4d540048u, "Up") \
    X(TXT_OPT_DIRECTION_1, 0x4d540049u, "Down") \
    X(TXT_OPT_DIRECTION_2, 0x4d54004au, "Left") \
    X(TXT_OPT_DIRECTION_3, 0x4d54004bu, "Right") \
    X(TXT_OPT_RESET, 0x4d54004cu, "Restore defaults") \
    X(TXT_OPT_PAD_1, 0x4d54004du, "Gamepad 1") \
    X(TXT_OPT_PAD_2, 0x4d54004eu, "Gamepad 2") \
    X(TXT_OPT_NO_PAD, 0x4d54004fu, "No gamepad") \
    X(TXT_OPT_KEY_DESC, 0x4d540050u, "Confirm a row, then press the new key.") \
    X(TXT_OPT_GAME_0, 0x4d540051u, "Online intro") \
    X(TXT_OPT_GAME_1, 0x4d540052u, "Frame delay") \
    X(TXT_OPT_GAME_2, 0x4d540053u, "Online matches") \
    X(TXT_OPT_GAME_DESC_0, 0x4d540054u, "Show the introduction before online play.") \
    X(TXT_OPT_GAME_DESC_1, 0x4d540055u, "Frames of delay online; automatic chooses by the connection.") \
    X(TXT_OPT_GAME_DESC_2, 0x4d540056u, "Take part in online matchmaking.") \
    X(TXT_OPT_DELAY_0, 0x4d540057u, "Automatic") \
    X(TXT_OPT_DELAY_1, 0x4d540058u, "1") \
    X(TXT_OPT_DELAY_2, 0x4d540059u, "2") \
    X(TXT_OPT_DELAY_3, 0x4d54005au, "3") \
    X(TXT_OPT_DELAY_4, 0x4d54005bu, "4") \
    X(TXT_OPT_DELAY_5, 0x4d54005cu, "5") \
    X(TXT_SEL_COMPUTER_PICK, 0x4d54005du, "Now pick for the computer") \
    X(TXT_SEL_COURT_YOURS, 0x4d540070u, "You choose the court") \
    X(TXT_SEL_COURT_THEIRS, 0x4d540071u, "Your opponent chooses the court")


// A numbered name does not promise neighbouring hashes. The volumes do run on, so TXT_OPT_VOLUME_7
// is TXT_OPT_VOLUME_0 + 7, but main menu items and descriptions alternate: item 3 is 0x4d540005 +
// 2 x 3 = 0x4d54000b, and its description is one more. The first five rules rows follow no series
// at all. Indexes can differ between families too: TXT_OPT_TOP_1 is the gamepad entry, while
// TXT_OPT_TOP_DESC_1 describes the keyboard, because the gamepad's descriptions are the three
// TXT_OPT_PAD_DESC texts, one per button style.
CONTENT_FRONT_END_TEXT_KEYS(CONTENT_KEY_CONSTANT)
