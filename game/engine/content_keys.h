// Every content key the code uses, listed once. The content generator reads the same tables, so
// the files it writes hold exactly the keys the code looks up.
#pragma once

#include <array>
#include <cstdint>

// Content files below the content folder.
#define CONTENT_DIR "./data/"
#define CONTENT_DISC_MESH "star_plate2.mesh"

// Whole textures: X(name, path below the content folder, width, height, what it shows). The code
// loads them by their "./data/..." paths, TEX_<name>.
#define CONTENT_TEXTURE_KEYS(X) \
    X(BG_OPENING, "sets/texture/bg_opening.png", 1024, 576, "title screen background") \
    X(DISC, "sets/texture/disc.png", 256, 256, "disc surface") \
    X(DISC_SHADE, "sets/clut/clut_discshade.png", 256, 1, "disc light ramp, dark to bright") \
    X(CLAY_DISC, "sets/texture/clay_disc.png", 256, 256, "clay disc surface") \
    X(DISC_LESSON, "sets/texture/disc_lesson.png", 256, 256, "lesson disc surface") \
    X(CASINODISC_1, "sets/texture/casinodisc_1.png", 256, 256, "court-10 disc worth 1") \
    X(CASINODISC_2, "sets/texture/casinodisc_2.png", 256, 256, "court-10 disc worth 2") \
    X(CASINODISC_3, "sets/texture/casinodisc_3.png", 256, 256, "court-10 disc worth 3") \
    X(CASINODISC_5, "sets/texture/casinodisc_5.png", 256, 256, "court-10 disc worth 5") \
    X(CLUT_SC_BLINK01, "sets/clut/clut_sc_blink01.png", 256, 1, "blink marker ramp, first leg") \
    X(CLUT_SC_BLINK02, "sets/clut/clut_sc_blink02.png", 256, 1, "blink marker ramp, second leg") \
    X(CLUT_SC_BLINK03, "sets/clut/clut_sc_blink03.png", 256, 1, "EX blink marker ramp, first leg") \
    X(CLUT_SC_BLINK04, "sets/clut/clut_sc_blink04.png", 256, 1, "EX blink marker ramp, second leg") \
    X(BG_LOGO, "sets/texture/bg_logo.png", 512, 512, "menu background tile") \
    X(BG_LOGO_2, "sets/texture/bg_logo_2.png", 512, 512, "menu background tile, second language variant") \
    X(BG_CHECKER, "sets/texture/bg_checker.png", 256, 256, "checker over the menu background") \
    X(BG_PATTERN, "sets/texture/bg_pattern.png", 128, 128, "pattern background tile") \
    X(BG_RING, "sets/texture/bg_ring.png", 512, 512, "eight bands of the background ring") \
    X(CLUT_DUST, "sets/clut/clut_dust.png", 256, 1, "dust colour ramp") \
    X(BG_EXMOVE, "sets/texture/bg_exmove.png", 256, 256, "special-move cut-in background") \
    X(BG_POWER_TOSS, "sets/texture/bg_power_toss.png", 256, 256, "power-toss cut-in background") \
    X(CLUT_VERSUS, "sets/clut/clut_versus.png", 256, 1, "versus banner palette") \
    X(CLUT_EXMOVE, "sets/clut/clut_exmove.png", 256, 1, "special-move cut-in palette") \
    X(CLUT_POWER_TOSS, "sets/clut/clut_power_toss.png", 256, 1, "power-toss cut-in palette") \
    X(FOCUS_LINES, "sets/texture/focus_lines.png", 512, 256, "focus lines of a power move") \
    X(VERSUS_STRIPES, "sets/texture/versus_stripes.png", 256, 256, "versus banner stripes, palette indices")

#define CONTENT_TEXTURE_PATH(name, path, width, height, what) inline constexpr const char TEX_##name[] = CONTENT_DIR path;
CONTENT_TEXTURE_KEYS(CONTENT_TEXTURE_PATH)
#undef CONTENT_TEXTURE_PATH

// The front end's pictures: "menu"/"main" (main menu, mode menus, options) and "menu"/"select"
// (character and court select). Character c owns 0x4d500000 + 16c + {portrait side 0, side 1, plate,
// name}; court n owns 0x4d510000 + 16n + {preview, name}.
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

// How-to-play and the lesson list: X(name, hash, sprite set, file, what).
#define CONTENT_LESSON_IMAGE_KEYS(X) \
    X(IMG_HOWTO_PAGE_00, 0x4c490100u, "menu", "main", "how to play: picture of page 0") \
    X(IMG_HOWTO_PAGE_01, 0x4c490101u, "menu", "main", "how to play: picture of page 1") \
    X(IMG_HOWTO_PAGE_02, 0x4c490102u, "menu", "main", "how to play: picture of page 2") \
    X(IMG_HOWTO_PAGE_03, 0x4c490103u, "menu", "main", "how to play: picture of page 3") \
    X(IMG_HOWTO_PAGE_04, 0x4c490104u, "menu", "main", "how to play: picture of page 4") \
    X(IMG_HOWTO_PAGE_05, 0x4c490105u, "menu", "main", "how to play: picture of page 5") \
    X(IMG_HOWTO_PAGE_06, 0x4c490106u, "menu", "main", "how to play: picture of page 6") \
    X(IMG_HOWTO_PAGE_07, 0x4c490107u, "menu", "main", "how to play: picture of page 7") \
    X(IMG_HOWTO_PAGE_08, 0x4c490108u, "menu", "main", "how to play: picture of page 8") \
    X(IMG_HOWTO_PAGE_09, 0x4c490109u, "menu", "main", "how to play: picture of page 9") \
    X(IMG_HOWTO_PAGE_10, 0x4c49010au, "menu", "main", "how to play: picture of page 10") \
    X(IMG_HOWTO_PAGE_11, 0x4c49010bu, "menu", "main", "how to play: picture of page 11") \
    X(IMG_HOWTO_PAGE_12, 0x4c49010cu, "menu", "main", "how to play: picture of page 12") \
    X(IMG_HOWTO_PAGE_13, 0x4c49010du, "menu", "main", "how to play: picture of page 13") \
    X(IMG_HOWTO_PAGE_14, 0x4c49010eu, "menu", "main", "how to play: picture of page 14") \
    X(IMG_HOWTO_PAGE_15, 0x4c49010fu, "menu", "main", "how to play: picture of page 15") \
    X(IMG_HOWTO_PAGE_16, 0x4c490110u, "menu", "main", "how to play: picture of page 16") \
    X(IMG_HOWTO_PAGE_17, 0x4c490111u, "menu", "main", "how to play: picture of page 17") \
    X(IMG_HOWTO_TITLE, 0x4c490001u, "menu", "main", "how to play: title") \
    X(IMG_HOWTO_FRAME_0, 0x4c490002u, "menu", "main", "how to play: the book, back frame") \
    X(IMG_HOWTO_FRAME_1, 0x4c490003u, "menu", "main", "how to play: the book, front frame") \
    X(IMG_HOWTO_DECOR, 0x4c490004u, "menu", "common", "how to play: decoration under the book") \
    X(IMG_HOWTO_PLUS, 0x4c490005u, "menu", "main", "how to play: plus sign between two icons") \
    X(IMG_HOWTO_ARROW, 0x4c490006u, "menu", "main", "how to play: arrow laid over a direction icon") \
    X(IMG_LESSON_DONE, 0x4c490007u, "menu", "main", "lesson list: icon of a lesson passed") \
    X(IMG_LESSON_OPEN, 0x4c490008u, "menu", "main", "lesson list: icon of a lesson not passed yet") \
    X(IMG_LESSON_LIST_TITLE, 0x4c490009u, "menu", "main", "lesson list: title")

// The lesson match's pictures in "round"/"ui": X(name, hash, width, height, what).
#define CONTENT_LESSON_UI_IMAGE_KEYS(X) \
    X(IMG_LESSON_BANNER, 0x4c490201u, 1024, 256, "lesson intro: banner") \
    X(IMG_LESSON_PANEL, 0x4c490202u, 512, 128, "lesson: backing of the objective panel") \
    X(IMG_LESSON_PROMPT_BACK, 0x4c490203u, 768, 192, "lesson: backing of the prompt text") \
    X(IMG_LESSON_ROW_BACK, 0x4c490204u, 512, 112, "lesson: backing of a prompt icon row") \
    X(IMG_LESSON_HEADING_ICON, 0x4c490205u, 64, 64, "lesson: icon of the prompt heading") \
    X(IMG_LESSON_PLUS, 0x4c490206u, 64, 64, "lesson: plus sign between two icons") \
    X(IMG_LESSON_ARROW_0, 0x4c490207u, 128, 128, "lesson: curved arrow over a direction icon") \
    X(IMG_LESSON_ARROW_1, 0x4c490208u, 128, 128, "lesson: arrow up over a direction icon") \
    X(IMG_LESSON_ARROW_2, 0x4c490209u, 128, 128, "lesson: arrow down over a direction icon") \
    X(IMG_LESSON_SUCCESS, 0x4c49020au, 1024, 256, "lesson passed: banner crossing the screen") \
    X(IMG_LESSON_TITLE_0, 0x4c490210u, 768, 128, "lesson intro: title of lesson 0") \
    X(IMG_LESSON_TITLE_1, 0x4c490211u, 768, 128, "lesson intro: title of lesson 1") \
    X(IMG_LESSON_TITLE_2, 0x4c490212u, 768, 128, "lesson intro: title of lesson 2") \
    X(IMG_LESSON_TITLE_3, 0x4c490213u, 768, 128, "lesson intro: title of lesson 3") \
    X(IMG_LESSON_TITLE_4, 0x4c490214u, 768, 128, "lesson intro: title of lesson 4") \
    X(IMG_LESSON_TITLE_5, 0x4c490215u, 768, 128, "lesson intro: title of lesson 5") \
    X(IMG_LESSON_TITLE_6, 0x4c490216u, 768, 128, "lesson intro: title of lesson 6")
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_lesson_ui_key : uint32_t { CONTENT_LESSON_UI_IMAGE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

// Picture keys: X(name, hash, sprite set, file, what the picture shows).
// --- Arcade ladder content ---

// The arcade's pictures, written by the generator's arcade writer with these sizes:
// X(name, hash, folder, file, width, height, what). Per-character pictures follow as functions.
#define CONTENT_ARCADE_IMAGE_KEYS(X) \
    X(IMG_OPEN_BACKDROP, 0x41720001u, "menu", "arcade_opening", 1024, 576, "opening: backdrop") \
    X(IMG_OPEN_LAYER_0, 0x41720002u, "menu", "arcade_opening", 512, 512, "opening: first layer") \
    X(IMG_OPEN_LAYER_1, 0x41720003u, "menu", "arcade_opening", 512, 512, "opening: second layer") \
    X(IMG_OPEN_FRAME, 0x41720004u, "menu", "arcade_opening", 1024, 128, "opening: frame") \
    X(IMG_MAP, 0x41720010u, "menu", "arcade_map", 1024, 576, "map of the route, drawn 6.25 times larger") \
    X(IMG_MAP_BACKDROP, 0x41720011u, "menu", "arcade_map", 256, 256, "map: pulsing backdrop") \
    X(IMG_MAP_MARKER, 0x41720012u, "menu", "arcade_map", 128, 128, "map: stage marker") \
    X(IMG_MAP_MARKER_CURRENT, 0x41720013u, "menu", "arcade_map", 128, 128, "map: the current stage's marker") \
    X(IMG_MAP_ARROW_LEFT, 0x41720014u, "menu", "arcade_map", 64, 64, "map: branch arrow, left") \
    X(IMG_MAP_ARROW_RIGHT, 0x41720015u, "menu", "arcade_map", 64, 64, "map: branch arrow, right") \
    X(IMG_MAP_CLEARED, 0x41720016u, "menu", "arcade_map", 1024, 128, "map: stage-cleared banner") \
    X(IMG_MAP_PANEL, 0x41720017u, "menu", "arcade_map", 512, 256, "map: panel") \
    X(IMG_MAP_BONUS_PANEL, 0x41720018u, "menu", "arcade_map", 512, 128, "map: blinking bonus panel") \
    X(IMG_MAP_BONUS_TITLE_1, 0x41720019u, "menu", "arcade_map", 512, 128, "map: title of bonus stage 1") \
    X(IMG_MAP_BONUS_TITLE_2, 0x4172001au, "menu", "arcade_map", 512, 128, "map: title of bonus stage 2") \
    X(IMG_ENDING_BACKDROP, 0x41720020u, "menu", "arcade_ending", 1024, 576, "ending: backdrop") \
    X(IMG_ENDING_GLOW, 0x41720021u, "menu", "arcade_ending", 512, 512, "ending: glow") \
    X(IMG_ENDING_CONGRATS, 0x41720022u, "menu", "arcade_ending", 1024, 256, "ending: congratulation") \
    X(IMG_CREDITS_0, 0x41720030u, "menu", "arcade_credits", 512, 256, "credits: first picture") \
    X(IMG_CREDITS_1, 0x41720031u, "menu", "arcade_credits", 512, 256, "credits: second picture") \
    X(IMG_CREDITS_2, 0x41720032u, "menu", "arcade_credits", 512, 256, "credits: third picture") \
    X(IMG_CREDITS_3, 0x41720033u, "menu", "arcade_credits", 512, 256, "credits: fourth picture") \
    X(IMG_DD_TILE_0, 0x41720050u, "round", "dd", 1024, 256, "dog distance: field tile") \
    X(IMG_DD_TILE_1, 0x41720051u, "round", "dd", 1024, 256, "dog distance: roadside tile") \
    X(IMG_DD_SHADOW, 0x41720052u, "round", "dd", 128, 32, "dog distance: the dog's shadow") \
    X(IMG_DD_SIGN, 0x41720053u, "round", "dd", 128, 128, "dog distance: distance sign") \
    X(IMG_DD_INTRO_SIGN, 0x41720054u, "round", "dd", 512, 256, "dog distance: intro sign") \
    X(IMG_DD_INTRO_PICTURE, 0x41720055u, "round", "dd", 256, 256, "dog distance: intro picture") \
    X(IMG_DD_INTRO_TEXT, 0x41720056u, "round", "dd", 512, 64, "dog distance: intro text") \
    X(IMG_DD_RUNNER, 0x41720057u, "round", "dd", 128, 128, "dog distance: intro runner") \
    X(IMG_DD_FOOD, 0x41720058u, "round", "dd", 128, 128, "dog distance: food") \
    X(IMG_DD_FOOD_TAKEN, 0x41720059u, "round", "dd", 128, 128, "dog distance: food, taken")

// Per-character and numbered arcade pictures (in the sets named beside each).
constexpr uint32_t content_open_picture(int c) { return 0x41720100u + uint32_t(c); }        // arcade_opening
constexpr uint32_t content_map_portrait(int c) { return 0x41720200u + uint32_t(c); }        // arcade_map
constexpr uint32_t content_map_figure(int c, int i) { return 0x41720300u + uint32_t(c) * 2 + uint32_t(i); }
constexpr uint32_t content_ending_picture(int c, int i) { return 0x41720400u + uint32_t(c) * 2 + uint32_t(i); }
constexpr uint32_t content_dd_flag(int frame) { return 0x41720500u + uint32_t(frame); }    // round/dd, 9 frames
constexpr uint32_t content_dd_sign(int n) { return 0x41720510u + uint32_t(n); }            // round/dd, 8 signs
constexpr uint32_t content_dd_label(int n) { return 0x41720520u + uint32_t(n); }           // round/dd, 8 labels
constexpr uint32_t content_dd_person(int n, int hit) { return 0x41720530u + uint32_t(n) * 2 + uint32_t(hit); }
constexpr uint32_t content_end_image(int n) { return 0x41720600u + uint32_t(n); }          // ch0X/end, 1..12
inline constexpr int content_dd_flag_frames = 9, content_dd_signs = 8, content_end_images = 12;

// The dog's sets ("dog"/"main", "pal1" to "pal9", "pala") and its sequences ("dog"/"main".seq,
// frame kind 1: each frame's attachment is the carried disc's position, its second image the
// overlay drawn above the dog while it carries the disc).
#define CONTENT_DOG_IMAGE_KEYS(X) \
    X(IMG_DOG_RUN_0, 0x41720700u, "dog: run, first") \
    X(IMG_DOG_RUN_1, 0x41720701u, "dog: run, second") \
    X(IMG_DOG_SLOW_0, 0x41720702u, "dog: slow run, first") \
    X(IMG_DOG_SLOW_1, 0x41720703u, "dog: slow run, second") \
    X(IMG_DOG_JUMP, 0x41720704u, "dog: jump") \
    X(IMG_DOG_FALL, 0x41720705u, "dog: falling") \
    X(IMG_DOG_TUMBLE_0, 0x41720706u, "dog: tumble, first") \
    X(IMG_DOG_TUMBLE_1, 0x41720707u, "dog: tumble, second") \
    X(IMG_DOG_HAPPY, 0x41720708u, "dog: happy") \
    X(IMG_DOG_SAD, 0x41720709u, "dog: sad") \
    X(IMG_DOG_WAIT_0, 0x4172070au, "dog: waiting, first") \
    X(IMG_DOG_WAIT_1, 0x4172070bu, "dog: waiting, second") \
    X(IMG_DOG_OVERLAY, 0x4172070cu, "dog: jaw over the carried disc")
#define CONTENT_DOG_SEQUENCE_KEYS(X) \
    X(SEQ_DOG_WAIT, 0x41720800u, IMG_DOG_WAIT_0, IMG_DOG_WAIT_1, 1) \
    X(SEQ_DOG_RUN, 0x41720801u, IMG_DOG_RUN_0, IMG_DOG_RUN_1, 1) \
    X(SEQ_DOG_SLOW, 0x41720802u, IMG_DOG_SLOW_0, IMG_DOG_SLOW_1, 1) \
    X(SEQ_DOG_JUMP, 0x41720803u, IMG_DOG_JUMP, IMG_DOG_JUMP, 0) \
    X(SEQ_DOG_FALL, 0x41720804u, IMG_DOG_FALL, IMG_DOG_FALL, 0) \
    X(SEQ_DOG_TUMBLE, 0x41720805u, IMG_DOG_TUMBLE_0, IMG_DOG_TUMBLE_1, 1) \
    X(SEQ_DOG_HAPPY, 0x41720806u, IMG_DOG_HAPPY, IMG_DOG_HAPPY, 1) \
    X(SEQ_DOG_SAD, 0x41720807u, IMG_DOG_SAD, IMG_DOG_SAD, 1)
// "round"/"dd".seq: X(name, hash, first image, second image, loops).
#define CONTENT_DD_SEQUENCE_KEYS(X) \
    X(SEQ_DD_RUNNER, 0x41720810u, IMG_DD_RUNNER, IMG_DD_RUNNER, 1)
inline constexpr const char* content_dog_sets[11] = {"main", "pal1", "pal2", "pal3", "pal4", "pal5",
                                                     "pal6", "pal7", "pal8", "pal9", "pala"};

#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_arcade_key : uint32_t {
    CONTENT_ARCADE_IMAGE_KEYS(CONTENT_KEY_ENUM) CONTENT_DOG_IMAGE_KEYS(CONTENT_KEY_ENUM)
    CONTENT_DOG_SEQUENCE_KEYS(CONTENT_KEY_ENUM) CONTENT_DD_SEQUENCE_KEYS(CONTENT_KEY_ENUM)
};
#undef CONTENT_KEY_ENUM

// The arcade's texts (map panel, quit popup, tally rows, credits headings).
#define CONTENT_ARCADE_TEXT_KEYS(X) \
    X(TXT_OPEN_TITLE, 0x41730000u, "Arcade") \
    X(TXT_MAP_SCORE, 0x41730001u, "Score") \
    X(TXT_MAP_CREDITS, 0x41730002u, "Credits") \
    X(TXT_MAP_STAGE, 0x41730003u, "Stage") \
    X(TXT_MAP_BONUS, 0x41730004u, "Bonus stage") \
    X(TXT_MAP_QUIT_TITLE, 0x41730005u, "Leave the arcade?") \
    X(TXT_MAP_QUIT_CONTINUE, 0x41730006u, "Continue") \
    X(TXT_MAP_QUIT_QUIT, 0x41730007u, "Quit") \
    X(TXT_DA_ROW_FINISHED, 0x41730010u, "Discs finished") \
    X(TXT_DA_ROW_RETURNED, 0x41730011u, "Finished by a return") \
    X(TXT_DA_ROW_ALL, 0x41730012u, "All discs finished") \
    X(TXT_DD_ROW_DISTANCE, 0x41730013u, "Distance") \
    X(TXT_DD_ROW_CATCH, 0x41730014u, "Catch") \
    X(TXT_DD_ROW_FOOD, 0x41730015u, "Food") \
    X(TXT_CREDITS_HEAD_0, 0x41730020u, "Production") \
    X(TXT_CREDITS_HEAD_1, 0x41730021u, "Programming") \
    X(TXT_CREDITS_HEAD_2, 0x41730022u, "Art") \
    X(TXT_CREDITS_HEAD_3, 0x41730023u, "Sound") \
    X(TXT_CREDITS_HEAD_4, 0x41730024u, "Testing") \
    X(TXT_CREDITS_SUB_0, 0x41730030u, "Lead") \
    X(TXT_CREDITS_SUB_1, 0x41730031u, "Team") \
    X(TXT_CREDITS_SUB_2, 0x41730032u, "Assistance") \
    X(TXT_CREDITS_SUB_3, 0x41730033u, "Thanks") \
    X(TXT_LOGO_CLOSING, 0x41730040u, "Thank you for playing")
// The online screens' pictures ("menu"/"common").
#define CONTENT_ONLINE_IMAGE_KEYS(X) \
    X(IMG_OL_ROW_CURSOR, 0xb88a9dbcu, "menu", "common", "lobby list: the cursor row") \
    X(IMG_OL_ROW, 0x6f0ad2d1u, "menu", "common", "lobby list: a row off the cursor") \
    X(IMG_OL_LOCK, 0xf1468c96u, "menu", "common", "lobby room: the lock of a lobby that needs its code") \
    X(IMG_OL_ARROW, 0x1c5bdb67u, "menu", "common", "leaderboards and lobby list: blinking more-rows arrow") \
    X(IMG_OL_CHAR10_PLAYED, 0xcc36a9a8u, "menu", "common", "profile: mark of the hidden character played") \
    X(IMG_OL_LINK_GOOD, 0x4f4c0001u, "menu", "common", "connection icon: round trip below 100 ms") \
    X(IMG_OL_LINK_MEDIUM, 0x4f4c0002u, "menu", "common", "connection icon: round trip 100 to 199 ms") \
    X(IMG_OL_LINK_BAD, 0x4f4c0003u, "menu", "common", "connection icon: round trip 200 ms or more") \
    X(IMG_OL_LEVEL_BADGE, 0x4f4c0004u, "menu", "common", "player panel: level badge") \
    X(IMG_OL_CODE_DIGIT, 0x4f4c0005u, "menu", "common", "lobby code: backing of a digit field")

// The hub's side panel and the leaderboards' pictures.
#define CONTENT_BOARD_IMAGE_KEYS(X) \
    X(IMG_OL_SIDE_PANEL, 0x4f4c0010u, "menu", "common", "hub and lobby browser: backing of the side panel") \
    X(IMG_OL_BOARD_FRAME, 0x4f4c0011u, "menu", "main", "leaderboards: frame around the rows") \
    X(IMG_OL_BOARD_TAB, 0x4f4c0012u, "menu", "common", "leaderboards: tab of a board") \
    X(IMG_OL_BOARD_TAB_CURRENT, 0x4f4c0013u, "menu", "common", "leaderboards: tab of the board shown")

#define CONTENT_IMAGE_KEYS(X) \
    X(IMG_SPLASH_LOGO_0, 0x9a85a075u, "splash", "main", "first splash logo") \
    X(IMG_SPLASH_LOGO_1, 0xcf6d27d6u, "splash", "main", "second splash logo") \
    X(IMG_SPLASH_LOGO_2, 0x94b6f5d3u, "splash", "main", "third splash logo") \
    X(IMG_LOGO_END, 0x41720060u, "splash", "main", "the logo closing the arcade ending") \
    X(IMG_KEY_00, 0xd48d24fdu, "ui", "keys", "icon of key 0 (Escape)") \
    X(IMG_KEY_01, 0xd38d236au, "ui", "keys", "icon of key 1 (Backspace)") \
    X(IMG_KEY_02, 0xd28d21d7u, "ui", "keys", "icon of key 2 (Enter)") \
    X(IMG_KEY_03, 0xd18d2044u, "ui", "keys", "icon of key 3 (Space)") \
    X(IMG_KEY_04, 0xd08d1eb1u, "ui", "keys", "icon of key 4 (Tab)") \
    X(IMG_KEY_05, 0xcf8d1d1eu, "ui", "keys", "icon of key 5 (End)") \
    X(IMG_KEY_06, 0xce8d1b8bu, "ui", "keys", "icon of key 6 (Home)") \
    X(IMG_KEY_07, 0xcd8d19f8u, "ui", "keys", "icon of key 7 (Pause)") \
    X(IMG_KEY_08, 0xcc8d1865u, "ui", "keys", "icon of key 8 (Print Screen)") \
    X(IMG_KEY_09, 0xcb8d16d2u, "ui", "keys", "icon of key 9 (Caps Lock)") \
    X(IMG_KEY_10, 0xce8adcf4u, "ui", "keys", "icon of key 10 (0)") \
    X(IMG_KEY_11, 0xcf8ade87u, "ui", "keys", "icon of key 11 (1)") \
    X(IMG_KEY_12, 0xd08ae01au, "ui", "keys", "icon of key 12 (2)") \
    X(IMG_KEY_13, 0xd18ae1adu, "ui", "keys", "icon of key 13 (3)") \
    X(IMG_KEY_14, 0xca8ad6a8u, "ui", "keys", "icon of key 14 (4)") \
    X(IMG_KEY_15, 0xcb8ad83bu, "ui", "keys", "icon of key 15 (5)") \
    X(IMG_KEY_16, 0xcc8ad9ceu, "ui", "keys", "icon of key 16 (6)") \
    X(IMG_KEY_17, 0xcd8adb61u, "ui", "keys", "icon of key 17 (7)") \
    X(IMG_KEY_18, 0xc68ad05cu, "ui", "keys", "icon of key 18 (8)") \
    X(IMG_KEY_19, 0xc78ad1efu, "ui", "keys", "icon of key 19 (9)") \
    X(IMG_KEY_20, 0x40924c2fu, "ui", "keys", "icon of key 20 (A)") \
    X(IMG_KEY_21, 0x3f924a9cu, "ui", "keys", "icon of key 21 (B)") \
    X(IMG_KEY_22, 0x42924f55u, "ui", "keys", "icon of key 22 (C)") \
    X(IMG_KEY_23, 0x41924dc2u, "ui", "keys", "icon of key 23 (D)") \
    X(IMG_KEY_24, 0x3c9245e3u, "ui", "keys", "icon of key 24 (E)") \
    X(IMG_KEY_25, 0x3b924450u, "ui", "keys", "icon of key 25 (F)") \
    X(IMG_KEY_26, 0x3e924909u, "ui", "keys", "icon of key 26 (G)") \
    X(IMG_KEY_27, 0x3d924776u, "ui", "keys", "icon of key 27 (H)") \
    X(IMG_KEY_28, 0x489258c7u, "ui", "keys", "icon of key 28 (I)") \
    X(IMG_KEY_29, 0x47925734u, "ui", "keys", "icon of key 29 (J)") \
    X(IMG_KEY_30, 0xba8f3aa6u, "ui", "keys", "icon of key 30 (K)") \
    X(IMG_KEY_31, 0xbb8f3c39u, "ui", "keys", "icon of key 31 (L)") \
    X(IMG_KEY_32, 0xb88f3780u, "ui", "keys", "icon of key 32 (M)") \
    X(IMG_KEY_33, 0xb98f3913u, "ui", "keys", "icon of key 33 (N)") \
    X(IMG_KEY_34, 0xbe8f40f2u, "ui", "keys", "icon of key 34 (O)") \
    X(IMG_KEY_35, 0xbf8f4285u, "ui", "keys", "icon of key 35 (P)") \
    X(IMG_KEY_36, 0xbc8f3dccu, "ui", "keys", "icon of key 36 (Q)") \
    X(IMG_KEY_37, 0xbd8f3f5fu, "ui", "keys", "icon of key 37 (R)") \
    X(IMG_KEY_38, 0xc28f473eu, "ui", "keys", "icon of key 38 (S)") \
    X(IMG_KEY_39, 0xc38f48d1u, "ui", "keys", "icon of key 39 (T)") \
    X(IMG_KEY_40, 0x3c833b59u, "ui", "keys", "icon of key 40 (U)") \
    X(IMG_KEY_41, 0x3b8339c6u, "ui", "keys", "icon of key 41 (V)") \
    X(IMG_KEY_42, 0x3a833833u, "ui", "keys", "icon of key 42 (W)") \
    X(IMG_KEY_43, 0x398336a0u, "ui", "keys", "icon of key 43 (X)") \
    X(IMG_KEY_44, 0x408341a5u, "ui", "keys", "icon of key 44 (Y)") \
    X(IMG_KEY_45, 0x3f834012u, "ui", "keys", "icon of key 45 (Z)") \
    X(IMG_KEY_46, 0x3e833e7fu, "ui", "keys", "icon of key 46 (grave accent)") \
    X(IMG_KEY_47, 0x3d833cecu, "ui", "keys", "icon of key 47 (minus)") \
    X(IMG_KEY_48, 0x448347f1u, "ui", "keys", "icon of key 48 (equal)") \
    X(IMG_KEY_49, 0x4383465eu, "ui", "keys", "icon of key 49 (left bracket)") \
    X(IMG_KEY_50, 0x3680f350u, "ui", "keys", "icon of key 50 (right bracket)") \
    X(IMG_KEY_51, 0x3780f4e3u, "ui", "keys", "icon of key 51 (backslash)") \
    X(IMG_KEY_52, 0x3880f676u, "ui", "keys", "icon of key 52 (semicolon)") \
    X(IMG_KEY_53, 0x3980f809u, "ui", "keys", "icon of key 53 (apostrophe)") \
    X(IMG_KEY_54, 0x3a80f99cu, "ui", "keys", "icon of key 54 (comma)") \
    X(IMG_KEY_55, 0x3b80fb2fu, "ui", "keys", "icon of key 55 (period)") \
    X(IMG_KEY_56, 0x3c80fcc2u, "ui", "keys", "icon of key 56 (slash)") \
    X(IMG_KEY_57, 0x3d80fe55u, "ui", "keys", "icon of key 57 (Page Up)") \
    X(IMG_KEY_58, 0x3e80ffe8u, "ui", "keys", "icon of key 58 (Page Down)") \
    X(IMG_KEY_59, 0x3f81017bu, "ui", "keys", "icon of key 59 (Up)") \
    X(IMG_KEY_60, 0x4887cb6bu, "ui", "keys", "icon of key 60 (Down)") \
    X(IMG_KEY_61, 0x4787c9d8u, "ui", "keys", "icon of key 61 (Left)") \
    X(IMG_KEY_62, 0x4a87ce91u, "ui", "keys", "icon of key 62 (Right)") \
    X(IMG_KEY_63, 0x4987ccfeu, "ui", "keys", "icon of key 63 (left Shift)") \
    X(IMG_KEY_64, 0x4c87d1b7u, "ui", "keys", "icon of key 64 (right Shift)") \
    X(IMG_KEY_65, 0x4b87d024u, "ui", "keys", "icon of key 65 (left Control)") \
    X(IMG_KEY_66, 0x4e87d4ddu, "ui", "keys", "icon of key 66 (right Control)") \
    X(IMG_KEY_67, 0x4d87d34au, "ui", "keys", "icon of key 67 (left Alt)") \
    X(IMG_KEY_68, 0x4087bed3u, "ui", "keys", "icon of key 68 (right Alt)") \
    X(IMG_KEY_69, 0x3f87bd40u, "ui", "keys", "icon of key 69 (left Super)") \
    X(IMG_KEY_70, 0x42858362u, "ui", "keys", "icon of key 70 (right Super)") \
    X(IMG_KEY_71, 0x438584f5u, "ui", "keys", "icon of key 71 (Menu)") \
    X(IMG_KEY_72, 0x4085803cu, "ui", "keys", "icon of key 72 (F1)") \
    X(IMG_KEY_73, 0x418581cfu, "ui", "keys", "icon of key 73 (F2)") \
    X(IMG_KEY_74, 0x3e857d16u, "ui", "keys", "icon of key 74 (F3)") \
    X(IMG_KEY_75, 0x3f857ea9u, "ui", "keys", "icon of key 75 (F4)") \
    X(IMG_KEY_76, 0x3c8579f0u, "ui", "keys", "icon of key 76 (F5)") \
    X(IMG_KEY_77, 0x3d857b83u, "ui", "keys", "icon of key 77 (F6)") \
    X(IMG_KEY_78, 0x4a858ffau, "ui", "keys", "icon of key 78 (F7)") \
    X(IMG_KEY_79, 0x4b85918du, "ui", "keys", "icon of key 79 (F8)") \
    X(IMG_KEY_80, 0xc4a09385u, "ui", "keys", "icon of key 80 (F9)") \
    X(IMG_KEY_81, 0xc3a091f2u, "ui", "keys", "icon of key 81 (F10)") \
    X(IMG_KEY_82, 0xc2a0905fu, "ui", "keys", "icon of key 82 (F11)") \
    X(IMG_KEY_83, 0xc1a08eccu, "ui", "keys", "icon of key 83 (F12)") \
    X(IMG_KEY_84, 0xc0a08d39u, "ui", "keys", "icon of key 84 (keypad 0)") \
    X(IMG_KEY_85, 0xbfa08ba6u, "ui", "keys", "icon of key 85 (keypad 1)") \
    X(IMG_KEY_86, 0xbea08a13u, "ui", "keys", "icon of key 86 (keypad 2)") \
    X(IMG_KEY_87, 0xbda08880u, "ui", "keys", "icon of key 87 (keypad 3)") \
    X(IMG_KEY_88, 0xcca0a01du, "ui", "keys", "icon of key 88 (keypad 4)") \
    X(IMG_KEY_89, 0xcba09e8au, "ui", "keys", "icon of key 89 (keypad 5)") \
    X(IMG_KEY_90, 0xbe9e4b7cu, "ui", "keys", "icon of key 90 (keypad 6)") \
    X(IMG_KEY_91, 0xbf9e4d0fu, "ui", "keys", "icon of key 91 (keypad 7)") \
    X(IMG_KEY_92, 0xc09e4ea2u, "ui", "keys", "icon of key 92 (keypad 8)") \
    X(IMG_KEY_93, 0xc19e5035u, "ui", "keys", "icon of key 93 (keypad 9)") \
    X(IMG_KEY_94, 0xba9e4530u, "ui", "keys", "icon of key 94 (keypad decimal)") \
    X(IMG_KEY_95, 0xbb9e46c3u, "ui", "keys", "icon of key 95 (keypad divide)") \
    X(IMG_KEY_96, 0xbc9e4856u, "ui", "keys", "icon of key 96 (keypad multiply)") \
    X(IMG_KEY_97, 0xbd9e49e9u, "ui", "keys", "icon of key 97 (keypad subtract)") \
    X(IMG_KEY_98, 0xc69e5814u, "ui", "keys", "icon of key 98 (keypad add)") \
    X(IMG_KEY_99, 0xc79e59a7u, "ui", "keys", "icon of key 99 (keypad enter)") \
    X(IMG_KEY_ARROWS, 0x8dd285dfu, "ui", "keys", "icon of the arrow keys") \
    X(IMG_PAD0_UP, 0x19e89e32u, "ui", "pads", "gamepad family 0: up button icon") \
    X(IMG_PAD0_DOWN, 0x00dc0d93u, "ui", "pads", "gamepad family 0: down button icon") \
    X(IMG_PAD0_LEFT, 0x3e64e92eu, "ui", "pads", "gamepad family 0: left button icon") \
    X(IMG_PAD0_RIGHT, 0xccc68e03u, "ui", "pads", "gamepad family 0: right button icon") \
    X(IMG_PAD0_A, 0x2e54fd52u, "ui", "pads", "gamepad family 0: a button icon") \
    X(IMG_PAD0_B, 0x2d54fbbfu, "ui", "pads", "gamepad family 0: b button icon") \
    X(IMG_PAD0_X, 0x475524adu, "ui", "pads", "gamepad family 0: x button icon") \
    X(IMG_PAD0_Y, 0x4655231au, "ui", "pads", "gamepad family 0: y button icon") \
    X(IMG_PAD0_START, 0x6c2562edu, "ui", "pads", "gamepad family 0: start button icon") \
    X(IMG_PAD0_LB, 0x21d761a9u, "ui", "pads", "gamepad family 0: lb button icon") \
    X(IMG_PAD0_RB, 0x19ef59f7u, "ui", "pads", "gamepad family 0: rb button icon") \
    X(IMG_PAD0_LT, 0x13d74b9fu, "ui", "pads", "gamepad family 0: lt button icon") \
    X(IMG_PAD0_RT, 0x27ef7001u, "ui", "pads", "gamepad family 0: rt button icon") \
    X(IMG_PAD0_STICK, 0xe613b851u, "ui", "pads", "gamepad family 0: stick icon") \
    X(IMG_PAD1_UP, 0x9f8be7d3u, "ui", "pads", "gamepad family 1: up button icon") \
    X(IMG_PAD1_DOWN, 0x4f0e4706u, "ui", "pads", "gamepad family 1: down button icon") \
    X(IMG_PAD1_LEFT, 0x11cd518bu, "ui", "pads", "gamepad family 1: left button icon") \
    X(IMG_PAD1_RIGHT, 0x926d1294u, "ui", "pads", "gamepad family 1: right button icon") \
    X(IMG_PAD1_A, 0xcadd882du, "ui", "pads", "gamepad family 1: a button icon") \
    X(IMG_PAD1_B, 0xc7dd8374u, "ui", "pads", "gamepad family 1: b button icon") \
    X(IMG_PAD1_X, 0xb1dd60d2u, "ui", "pads", "gamepad family 1: x button icon") \
    X(IMG_PAD1_Y, 0xb2dd6265u, "ui", "pads", "gamepad family 1: y button icon") \
    X(IMG_PAD1_START, 0xa30ffb6eu, "ui", "pads", "gamepad family 1: start button icon") \
    X(IMG_PAD1_LB, 0xb79d56bcu, "ui", "pads", "gamepad family 1: lb button icon") \
    X(IMG_PAD1_RB, 0x978e19d2u, "ui", "pads", "gamepad family 1: rb button icon") \
    X(IMG_PAD1_LT, 0xa59d3a66u, "ui", "pads", "gamepad family 1: lt button icon") \
    X(IMG_PAD1_RT, 0xa18e2990u, "ui", "pads", "gamepad family 1: rt button icon") \
    X(IMG_PAD1_STICK, 0x1f541606u, "ui", "pads", "gamepad family 1: stick icon") \
    X(IMG_PAD2_UP, 0x105c611cu, "ui", "pads", "gamepad family 2: up button icon") \
    X(IMG_PAD2_DOWN, 0x95718809u, "ui", "pads", "gamepad family 2: down button icon") \
    X(IMG_PAD2_LEFT, 0x645b0374u, "ui", "pads", "gamepad family 2: left button icon") \
    X(IMG_PAD2_RIGHT, 0x0731a821u, "ui", "pads", "gamepad family 2: right button icon") \
    X(IMG_PAD2_A, 0x76ca4e68u, "ui", "pads", "gamepad family 2: a button icon") \
    X(IMG_PAD2_B, 0x79ca5321u, "ui", "pads", "gamepad family 2: b button icon") \
    X(IMG_PAD2_X, 0x5fca2a33u, "ui", "pads", "gamepad family 2: x button icon") \
    X(IMG_PAD2_Y, 0x5eca28a0u, "ui", "pads", "gamepad family 2: y button icon") \
    X(IMG_PAD2_START, 0xad2094bbu, "ui", "pads", "gamepad family 2: start button icon") \
    X(IMG_PAD2_LB, 0x14722db7u, "ui", "pads", "gamepad family 2: lb button icon") \
    X(IMG_PAD2_RB, 0x1c58a269u, "ui", "pads", "gamepad family 2: rb button icon") \
    X(IMG_PAD2_LT, 0x227243c1u, "ui", "pads", "gamepad family 2: lt button icon") \
    X(IMG_PAD2_RT, 0x0e588c5fu, "ui", "pads", "gamepad family 2: rt button icon") \
    X(IMG_PAD2_STICK, 0x2b60354bu, "ui", "pads", "gamepad family 2: stick icon") \
    X(IMG_UI_BUTTON, 0xf7984368u, "menu", "common", "menu button") \
    X(IMG_UI_BUTTON_SELECTED, 0x2bf85844u, "menu", "common", "menu button under the cursor") \
    X(IMG_UI_SPINNER, 0x319c7831u, "menu", "common", "digit spinner") \
    X(IMG_UI_SPINNER_SELECTED, 0x9ea9e443u, "menu", "common", "digit spinner under the cursor") \
    X(IMG_UI_ARROW, 0x6ee6c3cdu, "menu", "common", "value arrow of choices and spinners") \
    X(IMG_UI_HINT_BACKDROP, 0x40df91f4u, "menu", "common", "backdrop of a button hint") \
    X(IMG_UI_POPUP_BACKDROP, 0x73e4e291u, "menu", "common", "popup backdrop") \
    X(IMG_UI_ORNAMENT, 0x343ff148u, "menu", "common", "spinning popup ornament") \
    X(IMG_UI_BG_OVERLAY, 0x23ffdae8u, "menu", "common", "overlay of the picture background") \
    X(IMG_UI_BG_BASE, 0x6966f9fdu, "menu", "common", "base of the pattern background") \
    X(IMG_UI_GAUGE_FRAME, 0x2dd1bb65u, "menu", "common", "frame of a gauge") \
    X(IMG_UI_GAUGE_FILL, 0x3dc9fb69u, "menu", "common", "fill of a gauge, scaled by its fraction") \
    X(IMG_UI_GAUGE_CAP, 0xba8e3250u, "menu", "common", "cap over a gauge") \
    X(IMG_UI_TALLY_PANEL, 0xe492f1c3u, "menu", "common", "panel behind a tally row") \
    X(IMG_RATING_TIER_0, 0x6a1c0b01u, "menu", "common", "rating tier 0 picture (ratings from 0)") \
    X(IMG_RATING_TIER_1, 0x6a1c0b02u, "menu", "common", "rating tier 1 picture (from 200)") \
    X(IMG_RATING_TIER_2, 0x6a1c0b03u, "menu", "common", "rating tier 2 picture (from 500)") \
    X(IMG_RATING_TIER_3, 0x6a1c0b04u, "menu", "common", "rating tier 3 picture (from 900)") \
    X(IMG_RATING_TIER_4, 0x6a1c0b05u, "menu", "common", "rating tier 4 picture (from 1400)") \
    X(IMG_RATING_TIER_5, 0x6a1c0b06u, "menu", "common", "rating tier 5 picture (from 2000)") \
    X(IMG_RATING_TIER_6, 0x6a1c0b07u, "menu", "common", "rating tier 6 picture (from 2700)") \
    X(IMG_RATING_TIER_7, 0x6a1c0b08u, "menu", "common", "rating tier 7 picture (from 3500)") \
    X(IMG_TITLE_SKY_LEFT, 0x79f78c45u, "menu", "title", "intro: left background picture") \
    X(IMG_TITLE_SKY_RIGHT, 0xddd8dc9eu, "menu", "title", "intro: right background picture") \
    X(IMG_TITLE_FULLSCREEN, 0xf86d78e7u, "menu", "title", "intro: the full-screen picture that fades in and turns") \
    X(IMG_TITLE_ARROW_0, 0x4d274e20u, "menu", "title", "intro: blinking arrow, picture 0") \
    X(IMG_TITLE_ARROW_1, 0x4e274fb3u, "menu", "title", "intro: blinking arrow, picture 1") \
    X(IMG_TITLE_ARROW_2, 0x4f275146u, "menu", "title", "intro: blinking arrow, picture 2") \
    X(IMG_TITLE_ARROW_3, 0x502752d9u, "menu", "title", "intro: blinking arrow, picture 3") \
    X(IMG_TITLE_SEQ_00, 0xf441ffa2u, "menu", "title", "intro: picture 0 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_01, 0xf5420135u, "menu", "title", "intro: picture 1 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_02, 0xf241fc7cu, "menu", "title", "intro: picture 2 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_03, 0xf341fe0fu, "menu", "title", "intro: picture 3 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_04, 0xf041f956u, "menu", "title", "intro: picture 4 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_05, 0xf141fae9u, "menu", "title", "intro: picture 5 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_06, 0xee41f630u, "menu", "title", "intro: picture 6 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_07, 0xef41f7c3u, "menu", "title", "intro: picture 7 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_08, 0xfc420c3au, "menu", "title", "intro: picture 8 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_09, 0xfd420dcdu, "menu", "title", "intro: picture 9 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_10, 0xfa4447abu, "menu", "title", "intro: picture 10 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_11, 0xf9444618u, "menu", "title", "intro: picture 11 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_12, 0xfc444ad1u, "menu", "title", "intro: picture 12 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_13, 0xfb44493eu, "menu", "title", "intro: picture 13 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_14, 0xfe444df7u, "menu", "title", "intro: picture 14 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_15, 0xfd444c64u, "menu", "title", "intro: picture 15 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_16, 0x0044511du, "menu", "title", "intro: picture 16 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_17, 0xff444f8au, "menu", "title", "intro: picture 17 of the 19-picture sequence") \
    X(IMG_TITLE_SEQ_18, 0xf2443b13u, "menu", "title", "intro: picture 18 of the 19-picture sequence") \
    X(IMG_TITLE_CHARS_0, 0xf73e9e50u, "menu", "title", "intro: characters sliding in, variety 0") \
    X(IMG_TITLE_CHARS_1, 0xf83e9fe3u, "menu", "title", "intro: characters sliding in, variety 1") \
    X(IMG_TITLE_CHARS_2, 0xf93ea176u, "menu", "title", "intro: characters sliding in, variety 2") \
    X(IMG_TITLE_CHARS_3, 0xfa3ea309u, "menu", "title", "intro: characters sliding in, variety 3") \
    X(IMG_TITLE_CHARS_4, 0xfb3ea49cu, "menu", "title", "intro: characters sliding in, variety 4") \
    X(IMG_TITLE_CHARS_5, 0xfc3ea62fu, "menu", "title", "intro: characters sliding in, variety 5") \
    X(IMG_TITLE_FLASH_0, 0xa35d71efu, "menu", "title", "intro: flash picture 0") \
    X(IMG_TITLE_FLASH_1, 0xa25d705cu, "menu", "title", "intro: flash picture 1") \
    X(IMG_TITLE_FLASH_2, 0xa55d7515u, "menu", "title", "intro: flash picture 2") \
    X(IMG_TITLE_FLASH_3, 0xa45d7382u, "menu", "title", "intro: flash picture 3") \
    X(IMG_TITLE_FLASH_4, 0x9f5d6ba3u, "menu", "title", "intro: flash picture 4") \
    X(IMG_TITLE_LOGO, 0xbb5b9065u, "menu", "title", "the game logo") \
    X(IMG_TITLE_LOGO_JA, 0x6e5fedb7u, "menu", "title", "the game logo for Japanese") \
    X(IMG_TITLE_LOGO_GLOW, 0x1b733cabu, "menu", "title", "glow pulsing over the game logo") \
    X(IMG_TITLE_START_PLATE, 0x547089c9u, "menu", "title", "blinking plate under the start prompt") \
    CONTENT_FRONT_END_IMAGE_KEYS(X) \
    CONTENT_ONLINE_IMAGE_KEYS(X) \
    CONTENT_BOARD_IMAGE_KEYS(X) \
    CONTENT_LESSON_IMAGE_KEYS(X) \
    X(IMG_OPT_ROW, 0x4d4d0040u, "menu", "common", "options: a binding row's box") \
    X(IMG_OPT_ROW_SELECTED, 0x4d4d0041u, "menu", "common", "options: a binding row's box under the cursor")

#define CONTENT_KEY_ENUM(name, hash, set, file, what) name = hash,
enum content_image_key : uint32_t { CONTENT_IMAGE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

// Keys of the per-character and per-court pictures above.
constexpr uint32_t content_sel_portrait(int character, int side) { return 0x4d500000u + uint32_t(character) * 16 + uint32_t(side); }
constexpr uint32_t content_sel_plate(int character) { return 0x4d500000u + uint32_t(character) * 16 + 2; }
constexpr uint32_t content_sel_name(int character) { return 0x4d500000u + uint32_t(character) * 16 + 3; }
constexpr uint32_t content_sel_preview(int court) { return 0x4d510000u + uint32_t(court) * 16; }
constexpr uint32_t content_sel_court_name(int court) { return 0x4d510000u + uint32_t(court) * 16 + 1; }

struct content_key_t {
    uint32_t hash;
    const char* name;
    const char* set;
    const char* file;
    const char* what;
};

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

// The match screen's texts: pause overlay, training rows, notices, hints and end screens.
#define CONTENT_MATCH_SCREEN_TEXT_KEYS(X) \
    X(TXT_PAUSE_RESUME, 0x4d170001u, "Resume") \
    X(TXT_PAUSE_QUIT, 0x4d170002u, "Quit the match") \
    X(TXT_PAUSE_QUIT_ONLINE, 0x4d170003u, "Leave the match (counts as a loss)") \
    X(TXT_PAUSE_TRAINING, 0x4d170004u, "Training") \
    X(TXT_TRAINING_SERVE, 0x4d170010u, "Serve") \
    X(TXT_TRAINING_SERVE_0, 0x4d170011u, "By the rules") \
    X(TXT_TRAINING_SERVE_1, 0x4d170012u, "Left side") \
    X(TXT_TRAINING_SERVE_2, 0x4d170013u, "Right side") \
    X(TXT_TRAINING_STRENGTH, 0x4d170014u, "Computer strength") \
    X(TXT_TRAINING_HOLD, 0x4d170015u, "Computer hold") \
    X(TXT_TRAINING_HOLD_0, 0x4d170016u, "Full wait") \
    X(TXT_TRAINING_HOLD_1, 0x4d170017u, "Normal") \
    X(TXT_TRAINING_HOLD_HELP, 0x4d170018u, "Full wait: the computer holds the disc for the longest time before every throw.") \
    X(TXT_TRAINING_GAUGE, 0x4d170019u, "Power gauge") \
    X(TXT_TRAINING_GAUGE_0, 0x4d17001au, "Normal") \
    X(TXT_TRAINING_GAUGE_1, 0x4d17001bu, "Off") \
    X(TXT_TRAINING_GAUGE_2, 0x4d17001cu, "Fast") \
    X(TXT_HINT_SELECT, 0x4d170020u, "Select") \
    X(TXT_HINT_BACK, 0x4d170021u, "Back") \
    X(TXT_NOTICE_CONNECTION, 0x4d170030u, "The connection is unstable.") \
    X(TXT_NOTICE_NO_DEVICE_0, 0x4d170031u, "No controller: connect a controller or press a key.") \
    X(TXT_NOTICE_NO_DEVICE_1, 0x4d170032u, "No controller: connect a wireless controller or press a key.") \
    X(TXT_NOTICE_NO_DEVICE_2, 0x4d170033u, "No controller: connect a controller pair or press a key.") \
    X(TXT_TALLY_TITLE, 0x4d170040u, "Stage bonus") \
    X(TXT_TALLY_TOTAL, 0x4d170041u, "Total") \
    X(TXT_TALLY_CREDITS, 0x4d170042u, "Credits") \
    X(TXT_TALLY_ROW_SETS, 0x4d170043u, "Sets won") \
    X(TXT_TALLY_ROW_CLEAN, 0x4d170044u, "Sets without a point lost") \
    X(TXT_TALLY_ROW_COUNTERS, 0x4d170045u, "Counter throws") \
    X(TXT_TALLY_ROW_SWINGS, 0x4d170046u, "Well-timed catches") \
    X(TXT_RESULTS_REMATCH, 0x4d170050u, "Rematch?") \
    X(TXT_RESULTS_YES, 0x4d170051u, "Yes") \
    X(TXT_RESULTS_NO, 0x4d170052u, "No") \
    X(TXT_RESULTS_CLOSE, 0x4d170053u, "Leave")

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
    X(TXT_OPT_ACTION_2, 0x4d540045u, "Special") \
    X(TXT_OPT_ACTION_3, 0x4d540046u, "Dash") \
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
    X(TXT_OPT_GAME_1, 0x4d540052u, "Online frame delay") \
    X(TXT_OPT_GAME_2, 0x4d540053u, "Online matches") \
    X(TXT_OPT_GAME_DESC_0, 0x4d540054u, "Show the introduction before online play.") \
    X(TXT_OPT_GAME_DESC_1, 0x4d540055u, "Frames of delay online; automatic chooses by the connection.") \
    X(TXT_OPT_GAME_DESC_2, 0x4d540056u, "Take part in online matchmaking.") \
    X(TXT_OPT_DELAY_0, 0x4d540057u, "Automatic") \
    X(TXT_OPT_DELAY_1, 0x4d540058u, "1") \
    X(TXT_OPT_DELAY_2, 0x4d540059u, "2") \
    X(TXT_OPT_DELAY_3, 0x4d54005au, "3") \
    X(TXT_OPT_DELAY_4, 0x4d54005bu, "4") \
    X(TXT_OPT_DELAY_5, 0x4d54005cu, "5")

// The online screens' texts (connect, hub, rules online, lobbies, leaderboards, profile).
#define CONTENT_ONLINE_TEXT_KEYS(X) \
    X(TXT_OL_RULES_GO_ON, 0xf138e381u, "Invite a friend") \
    X(TXT_OL_CREATING_PARTY, 0x7c4d4d12u, "Creating the match...") \
    X(TXT_OL_WAITING_FRIEND, 0xa67e2dbbu, "Waiting for your friend to join...") \
    X(TXT_OL_HINT_BACK, 0xed2313c1u, "Back") \
    X(TXT_OL_PARTY_FAILED, 0xa7e9f16cu, "The match could not be set up.") \
    X(TXT_OL_NO_OPPONENT, 0x06c1959cu, "The other player could not be found.") \
    X(TXT_OL_OPPONENT_FOUND, 0x91c1c25fu, "Opponent found. Connecting...") \
    X(TXT_OL_CONNECTION_FAILED, 0x12ebc5e8u, "The connection to the other player failed.") \
    X(TXT_OL_SIGNING_IN, 0xc9e6c6afu, "Connecting to the online service...") \
    X(TXT_OL_SIGN_IN_REFUSED, 0xae96d133u, "Sign-in was refused.") \
    X(TXT_OL_CONNECTION_LOST, 0x43d4c6c5u, "The connection to the online service was lost.") \
    X(TXT_OL_HUB_RANKED, 0xf6603ad6u, "Ranked match") \
    X(TXT_OL_HUB_QUICK, 0x244d33a8u, "Quick match") \
    X(TXT_OL_HUB_FRIEND, 0x90c25d89u, "Match with a friend") \
    X(TXT_OL_HUB_LOBBIES, 0x361638b3u, "Lobbies") \
    X(TXT_OL_HUB_LEADERBOARDS, 0xf5d63d51u, "Leaderboards") \
    X(TXT_OL_SIDE_PANEL, 0xa5ab6690u, "Ranked matches change your rating.") \
    X(TXT_OL_HUB_HINT_BACK, 0x45cfa4fcu, "Main menu") \
    X(TXT_OL_HUB_HINT_SELECT, 0xcacf563du, "Select") \
    X(TXT_OL_HUB_HINT_PROFILE, 0x576be77eu, "Profile") \
    X(TXT_OL_PLAYERS_ONLINE, 0x85010ea8u, "Players online") \
    X(TXT_OL_JOINING, 0x22ed6769u, "Joining the invitation...") \
    X(TXT_OL_HINT_CANCEL, 0x7c661b58u, "Cancel") \
    X(TXT_OL_SEARCHING, 0xbb17bb9bu, "Searching for an opponent...") \
    X(TXT_OL_PARTY_FULL, 0xb6fd85d9u, "The match is full.") \
    X(TXT_OL_LOBBY_CREATE, 0x095ba1d2u, "Create a lobby") \
    X(TXT_OL_LOBBY_JOIN_CODE, 0xa74c11dau, "Join by code") \
    X(TXT_OL_LOBBY_SEARCH, 0x55a95130u, "Search lobbies") \
    X(TXT_OL_LOBBY_CAPACITY, 0x6b3f93c9u, "Places") \
    X(TXT_OL_LOBBY_PRIVATE, 0x45f722dbu, "Code needed") \
    X(TXT_OL_NO, 0xc8d409e6u, "No") \
    X(TXT_OL_YES, 0xd1a668b8u, "Yes") \
    X(TXT_OL_LOBBY_CREATING, 0x09e3c66fu, "Creating the lobby...") \
    X(TXT_OL_LOBBY_JOINING, 0xacb7fcb2u, "Joining the lobby...") \
    X(TXT_OL_PHASE_0, 0x5089b820u, "Waiting for players") \
    X(TXT_OL_PHASE_2, 0xf1f84852u, "Match starting") \
    X(TXT_OL_PHASE_3, 0x3fd05e13u, "Match in progress") \
    X(TXT_OL_PHASE_4, 0xeac8f808u, "Lobby closing") \
    X(TXT_OL_STATUS_0, 0xd3144defu, "Watching") \
    X(TXT_OL_STATUS_1, 0xcb9fbe9eu, "Joining") \
    X(TXT_OL_STATUS_2, 0xa8804acau, "Waiting") \
    X(TXT_OL_STATUS_3, 0x6eba5cdeu, "Not ready") \
    X(TXT_OL_STATUS_4, 0x7fa27716u, "Ready") \
    X(TXT_OL_STATUS_5, 0xd8e1a044u, "Connecting") \
    X(TXT_OL_STATUS_6, 0x56daf955u, "Selecting") \
    X(TXT_OL_STATUS_7, 0x05ad6281u, "Playing") \
    X(TXT_OL_STATUS_9, 0xf4c8fa17u, "Left") \
    X(TXT_OL_JOIN_FAIL_0, 0x5002e123u, "Could not join the lobby.") \
    X(TXT_OL_JOIN_FAIL_1, 0x09808d76u, "The lobby is full.") \
    X(TXT_OL_JOIN_FAIL_2, 0xaabe0875u, "The lobby no longer exists.") \
    X(TXT_OL_JOIN_FAIL_3, 0x9e818566u, "The code is wrong.") \
    X(TXT_OL_JOIN_FAIL_4, 0x32e29e31u, "You were removed from the lobby.") \
    X(TXT_OL_JOIN_FAIL_5, 0xf0a5a5fbu, "The lobby closed.") \
    X(TXT_OL_ROOM_TITLE, 0x33079b20u, "Lobby") \
    X(TXT_OL_ROOM_HINT_LEAVE, 0x8ed48f5eu, "Leave") \
    X(TXT_OL_ROOM_HINT_READY, 0xb2bd9099u, "Ready") \
    X(TXT_OL_ROOM_HINT_REMOVE, 0xb183b9aeu, "Remove") \
    X(TXT_OL_ROOM_HINT_CANCEL, 0x0dc8df69u, "Cancel") \
    X(TXT_OL_ROOM_COUNTDOWN, 0x30531545u, "Starting in %s") \
    X(TXT_OL_MEMBER_MISSING, 0x988dadcau, "...") \
    X(TXT_OL_MEMBER_EMPTY, 0xdf037fe4u, "Free place") \
    X(TXT_OL_LEAVE_QUESTION, 0x2359c597u, "Leave the lobby %s?") \
    X(TXT_OL_LEAVE_YES, 0x8d3d6e83u, "Leave") \
    X(TXT_OL_LEAVE_NO, 0x878244cfu, "Stay") \
    X(TXT_OL_REMOVE_QUESTION, 0x8ec41cebu, "Remove this member?") \
    X(TXT_OL_NOT_CONFIRMED, 0xc433c115u, "You did not confirm in time.") \
    X(TXT_OL_BOARD_0, 0xae3d8f78u, "Rating") \
    X(TXT_OL_BOARD_1, 0x656d634cu, "Wins") \
    X(TXT_OL_BOARD_2, 0x47e8f532u, "Matches") \
    X(TXT_OL_BOARD_EMPTY, 0x09060544u, "No entries") \
    X(TXT_OL_BOARD_LOADING, 0xdf080da7u, "Loading...") \
    X(TXT_OL_BOARD_HINT_BACK, 0x2551716eu, "Back") \
    X(TXT_OL_STAT_0, 0x4a6423fcu, "Matches") \
    X(TXT_OL_STAT_1, 0xf759a2bbu, "Wins") \
    X(TXT_OL_STAT_2, 0x136a4f6fu, "Draws") \
    X(TXT_OL_STAT_3, 0x7f4fc7fau, "Losses") \
    X(TXT_OL_STAT_4, 0xc2fe0119u, "Win rate") \
    X(TXT_OL_PROFILE_HINT_BACK, 0x8943361eu, "Back")
// How-to-play, the lesson list and the lessons: X(name, hash, English text).
#define CONTENT_LESSON_TEXT_KEYS(X) \
    X(TXT_HOWTO_SECTION_0, 0x4c450001u, "How to play: the basics") \
    X(TXT_HOWTO_SECTION_1, 0x4c450002u, "How to play: in detail") \
    X(TXT_HOWTO_NEXT, 0x4c450003u, "Next page") \
    X(TXT_HOWTO_PREV, 0x4c450004u, "Previous page") \
    X(TXT_LESSON_PROMPT_HEADING, 0x4c450005u, "Controls") \
    X(TXT_HOWTO_HEADING_00, 0x4c450100u, "Moving") \
    X(TXT_HOWTO_HEADING_01, 0x4c450101u, "Throwing") \
    X(TXT_HOWTO_HEADING_02, 0x4c450102u, "Lobbing") \
    X(TXT_HOWTO_HEADING_03, 0x4c450103u, "Curving") \
    X(TXT_HOWTO_HEADING_04, 0x4c450104u, "Power throws") \
    X(TXT_HOWTO_HEADING_05, 0x4c450105u, "Spinning") \
    X(TXT_HOWTO_HEADING_06, 0x4c450106u, "Catching") \
    X(TXT_HOWTO_HEADING_07, 0x4c450107u, "Dashing") \
    X(TXT_HOWTO_HEADING_08, 0x4c450108u, "Swinging at the disc") \
    X(TXT_HOWTO_HEADING_09, 0x4c450109u, "Jumping") \
    X(TXT_HOWTO_HEADING_10, 0x4c45010au, "Special throws") \
    X(TXT_HOWTO_HEADING_11, 0x4c45010bu, "Super throws") \
    X(TXT_HOWTO_HEADING_12, 0x4c45010cu, "Scoring") \
    X(TXT_HOWTO_HEADING_13, 0x4c45010du, "The throw in detail") \
    X(TXT_HOWTO_HEADING_14, 0x4c45010eu, "The lob in detail") \
    X(TXT_HOWTO_HEADING_15, 0x4c45010fu, "Curves in detail") \
    X(TXT_HOWTO_HEADING_16, 0x4c450110u, "The dash in detail") \
    X(TXT_HOWTO_HEADING_17, 0x4c450111u, "Spins in detail") \
    X(TXT_HOWTO_BODY_06, 0x4c450206u, "Press the throw button when the disc reaches you to catch it. A catch in time builds up your power gauge.") \
    X(TXT_HOWTO_BODY_07, 0x4c450207u, "Dash toward the disc to reach it in time; a dash also catches a disc that flies past.") \
    X(TXT_HOWTO_BODY_08, 0x4c450208u, "Swing at a disc that is out of reach: a well-timed swing returns it at once as a dropshot or a slapshot.") \
    X(TXT_HOWTO_BODY_09, 0x4c450209u, "Jump to catch a disc in the air, and throw before you land for a steep throw.") \
    X(TXT_HOWTO_BODY_10, 0x4c45020au, "With a full power gauge, hold the disc and press both buttons for your character's special throw.") \
    X(TXT_HOWTO_BODY_11, 0x4c45020bu, "Super throws need a full gauge too: a super lob from the lob button, a super smash from a jump.") \
    X(TXT_HOWTO_BODY_12, 0x4c45020cu, "A disc that crosses the goal line scores 3 or 5 points by the zone it enters. A disc that falls on your side gives 2 points to your opponent.") \
    X(TXT_HOWTO_BODY_13, 0x4c45020du, "Hold a direction as you throw to aim the disc: up and down send it toward the walls.") \
    X(TXT_HOWTO_BODY_14, 0x4c45020eu, "A long press of the lob button lobs far, a short press lobs short.") \
    X(TXT_HOWTO_BODY_15, 0x4c45020fu, "Turn the direction around as you throw to curve the disc, one way or the other.") \
    X(TXT_HOWTO_BODY_16, 0x4c450210u, "Dash in any direction; while dashing you cannot hold the disc.") \
    X(TXT_HOWTO_BODY_17, 0x4c450211u, "A half turn of the direction before the throw spins the disc; a spinning disc is hard to catch.") \
    X(TXT_LESSON_TITLE_0, 0x4c450300u, "Moving, dashing and catching") \
    X(TXT_LESSON_TITLE_1, 0x4c450301u, "Throwing straight") \
    X(TXT_LESSON_TITLE_2, 0x4c450302u, "Lobs") \
    X(TXT_LESSON_TITLE_3, 0x4c450303u, "Curves") \
    X(TXT_LESSON_TITLE_4, 0x4c450304u, "Swings") \
    X(TXT_LESSON_TITLE_5, 0x4c450305u, "In the air") \
    X(TXT_LESSON_TITLE_6, 0x4c450306u, "Power moves") \
    X(TXT_LESSON_CAPTION_00, 0x4c450400u, "Walk") \
    X(TXT_LESSON_CAPTION_01, 0x4c450401u, "Dash") \
    X(TXT_LESSON_CAPTION_02, 0x4c450402u, "Catch") \
    X(TXT_LESSON_CAPTION_03, 0x4c450403u, "Straight throw") \
    X(TXT_LESSON_CAPTION_04, 0x4c450404u, "Throw up-right") \
    X(TXT_LESSON_CAPTION_05, 0x4c450405u, "Throw up") \
    X(TXT_LESSON_CAPTION_06, 0x4c450406u, "Throw up-left") \
    X(TXT_LESSON_CAPTION_07, 0x4c450407u, "Throw down-right") \
    X(TXT_LESSON_CAPTION_08, 0x4c450408u, "Throw down") \
    X(TXT_LESSON_CAPTION_09, 0x4c450409u, "Throw down-left") \
    X(TXT_LESSON_CAPTION_10, 0x4c45040au, "Power throw") \
    X(TXT_LESSON_CAPTION_11, 0x4c45040bu, "Long lob") \
    X(TXT_LESSON_CAPTION_12, 0x4c45040cu, "Short lob") \
    X(TXT_LESSON_CAPTION_13, 0x4c45040du, "Mirrored curve") \
    X(TXT_LESSON_CAPTION_14, 0x4c45040eu, "Curve") \
    X(TXT_LESSON_CAPTION_15, 0x4c45040fu, "Dropshot") \
    X(TXT_LESSON_CAPTION_16, 0x4c450410u, "Slapshot") \
    X(TXT_LESSON_CAPTION_17, 0x4c450411u, "Recover") \
    X(TXT_LESSON_CAPTION_18, 0x4c450412u, "Catch in the air") \
    X(TXT_LESSON_CAPTION_19, 0x4c450413u, "Throw in the air") \
    X(TXT_LESSON_CAPTION_20, 0x4c450414u, "Special throw") \
    X(TXT_LESSON_CAPTION_21, 0x4c450415u, "Spin throw") \
    X(TXT_LESSON_CAPTION_22, 0x4c450416u, "Super lob") \
    X(TXT_LESSON_CAPTION_23, 0x4c450417u, "Super smash")

// The lessons' instruction formats, one per objective: X(name, hash, English text). Each holds
// exactly the "%s" places of its prompt's fill list (content_lesson_instruction_places), in order;
// the generator refuses a text that does not.
#define CONTENT_LESSON_INSTRUCTION_KEYS(X) \
    X(TXT_LESSON_DO_00, 0x4c450500u, "Walk in all eight directions with %s.") \
    X(TXT_LESSON_DO_01, 0x4c450501u, "Press %s while walking to dash.") \
    X(TXT_LESSON_DO_02, 0x4c450502u, "Walk into the disc's path with %s to catch it.") \
    X(TXT_LESSON_DO_03, 0x4c450503u, "Hold %s right or nothing and press %s to throw straight.") \
    X(TXT_LESSON_DO_04, 0x4c450504u, "Hold %s up-right and press %s.") \
    X(TXT_LESSON_DO_05, 0x4c450505u, "Hold %s up and press %s.") \
    X(TXT_LESSON_DO_06, 0x4c450506u, "Hold %s up-left and press %s.") \
    X(TXT_LESSON_DO_07, 0x4c450507u, "Hold %s down-right and press %s.") \
    X(TXT_LESSON_DO_08, 0x4c450508u, "Hold %s down and press %s.") \
    X(TXT_LESSON_DO_09, 0x4c450509u, "Hold %s down-left and press %s.") \
    X(TXT_LESSON_DO_10, 0x4c45050au, "Press %s the moment you catch the disc for a power throw.") \
    X(TXT_LESSON_DO_11, 0x4c45050bu, "Hold %s forward and press %s for a long lob.") \
    X(TXT_LESSON_DO_12, 0x4c45050cu, "Hold %s back and press %s for a short lob.") \
    X(TXT_LESSON_DO_13, 0x4c45050du, "Turn %s the other way round and press %s.") \
    X(TXT_LESSON_DO_14, 0x4c45050eu, "Turn %s around and press %s to curve the disc.") \
    X(TXT_LESSON_DO_15, 0x4c45050fu, "Press %s as the disc flies past for a dropshot.") \
    X(TXT_LESSON_DO_16, 0x4c450510u, "Press %s as the disc flies past for a slapshot.") \
    X(TXT_LESSON_DO_17, 0x4c450511u, "Press %s to get up quickly after a fall.") \
    X(TXT_LESSON_DO_18, 0x4c450512u, "Press %s to jump and catch the disc in the air.") \
    X(TXT_LESSON_DO_19, 0x4c450513u, "Jump, then hold %s and press %s before you land.") \
    X(TXT_LESSON_DO_20, 0x4c450514u, "With a full gauge, press %s, then %s with both buttons.") \
    X(TXT_LESSON_DO_21, 0x4c450515u, "Turn %s half round and press %s to spin the disc.") \
    X(TXT_LESSON_DO_22, 0x4c450516u, "With a full gauge, hold %s and press %s.") \
    X(TXT_LESSON_DO_23, 0x4c450517u, "Jump, hold %s and press %s with a full gauge.")
inline constexpr uint8_t content_lesson_instruction_places[24] = {1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 2};

// Text keys: X(name, hash, English text). "text.bin" holds exactly these, in every language.
#define CONTENT_TEXT_KEYS(X) \
    X(TXT_PAD0_UP, 0x860da82du, "D-pad up") \
    X(TXT_PAD0_DOWN, 0xaf902f4cu, "D-pad down") \
    X(TXT_PAD0_LEFT, 0xf0cddc81u, "D-pad left") \
    X(TXT_PAD0_RIGHT, 0xd2fd6022u, "D-pad right") \
    X(TXT_PAD0_A, 0x835ca7d3u, "A button") \
    X(TXT_PAD0_B, 0x845ca966u, "B button") \
    X(TXT_PAD0_X, 0x9a5ccc08u, "X button") \
    X(TXT_PAD0_Y, 0x9b5ccd9bu, "Y button") \
    X(TXT_PAD0_START, 0x40f4319cu, "Start button") \
    X(TXT_PAD0_LB, 0x61f7a932u, "Left bumper") \
    X(TXT_PAD0_RB, 0x8206e61cu, "Right bumper") \
    X(TXT_PAD0_LT, 0x6bf7b8f0u, "Left trigger") \
    X(TXT_PAD0_RT, 0x7006c9c6u, "Right trigger") \
    X(TXT_PAD1_UP, 0xe0b9de0cu, "D-pad up") \
    X(TXT_PAD1_DOWN, 0x77d7a999u, "D-pad down") \
    X(TXT_PAD1_LEFT, 0x7fbfed84u, "D-pad left") \
    X(TXT_PAD1_RIGHT, 0xd8854371u, "D-pad right") \
    X(TXT_PAD1_A, 0x26d481b8u, "Cross button") \
    X(TXT_PAD1_B, 0x29d48671u, "Circle button") \
    X(TXT_PAD1_X, 0x2fd48fe3u, "Square button") \
    X(TXT_PAD1_Y, 0x2ed48e50u, "Triangle button") \
    X(TXT_PAD1_START, 0xc3acc50bu, "Options button") \
    X(TXT_PAD1_LB, 0x04802b27u, "L1 button") \
    X(TXT_PAD1_RB, 0xccb77ff9u, "R1 button") \
    X(TXT_PAD1_LT, 0xf2800ed1u, "L2 button") \
    X(TXT_PAD1_RT, 0xdeb79c4fu, "R2 button") \
    X(TXT_PAD2_UP, 0x893619c3u, "D-pad up") \
    X(TXT_PAD2_DOWN, 0xca2d0a56u, "D-pad down") \
    X(TXT_PAD2_LEFT, 0x3252569bu, "D-pad left") \
    X(TXT_PAD2_RIGHT, 0xa3cbd1e4u, "D-pad right") \
    X(TXT_PAD2_A, 0x786d527du, "B button") \
    X(TXT_PAD2_B, 0x756d4dc4u, "A button") \
    X(TXT_PAD2_X, 0x7f6d5d82u, "Y button") \
    X(TXT_PAD2_Y, 0x806d5f15u, "X button") \
    X(TXT_PAD2_START, 0x63a432beu, "Plus button") \
    X(TXT_PAD2_LB, 0x80f9376cu, "L button") \
    X(TXT_PAD2_RB, 0xa1387e22u, "R button") \
    X(TXT_PAD2_LT, 0x8ef94d76u, "ZL button") \
    X(TXT_PAD2_RT, 0x8b385b80u, "ZR button") \
    X(TXT_PAD0_STICK, 0xa12ec160u, "Left stick") \
    X(TXT_PAD1_STICK, 0x619ce61bu, "Left stick") \
    X(TXT_PAD2_STICK, 0xff98cdd6u, "Control stick") \
    X(TXT_UI_OK, 0xcb4f39d6u, "OK") \
    X(TXT_UI_YES, 0x6b94b297u, "Yes") \
    X(TXT_UI_NO, 0xaf4ccf2bu, "No") \
    X(TXT_UI_YES_NO_QUESTION, 0x88d6b884u, "Are you sure?") \
    X(TXT_UI_YES_NO_EXPLANATION, 0xd483cf4bu, "Unsaved changes will be lost.") \
    X(TXT_UI_WAITING, 0x0103c353u, "Waiting for the other player...") \
    X(TXT_UI_WAITING_PLAIN, 0x82a05710u, "Please wait...") \
    X(TXT_TITLE_OPENING, 0x53363036u, "Fourteen throwers. One disc. No second chances.") \
    X(TXT_TITLE_PROMPT_0, 0xdee91cf7u, "Press A or Start") \
    X(TXT_TITLE_PROMPT_1, 0xdde91b64u, "Press Cross or Options") \
    X(TXT_TITLE_PROMPT_2, 0xe0e9201du, "Press B or Plus") \
    X(TXT_TITLE_RIGHTS, 0x53015669u, "Marrowfield 2. Placeholder content; all rights to the final art reserved.") \
    X(TXT_PLATFORM_0, 0x3b7e5a00u, "Steam") \
    X(TXT_PLATFORM_1, 0x3b7e5a01u, "Platform 1") \
    X(TXT_PLATFORM_2, 0x3b7e5a02u, "Platform 2") \
    X(TXT_PLATFORM_3, 0x3b7e5a03u, "Platform 3") \
    X(TXT_PLATFORM_OTHER, 0x3b7e5a06u, "Other platform") \
    X(TXT_HUD_LINK_WARNING, 0xFEED66A4u, "Connection unstable") \
    X(TXT_MATCH_CONTINUE, 0x3c0a1001u, "Continue") \
    CONTENT_MATCH_SCREEN_TEXT_KEYS(X) \
    CONTENT_FRONT_END_TEXT_KEYS(X) \
    CONTENT_ARCADE_TEXT_KEYS(X) \
    CONTENT_ONLINE_TEXT_KEYS(X) \
    CONTENT_LESSON_TEXT_KEYS(X) \
    CONTENT_LESSON_INSTRUCTION_KEYS(X)

#define CONTENT_TEXT_KEY_ENUM(name, hash, english) name = hash,
enum content_text_key : uint32_t { CONTENT_TEXT_KEYS(CONTENT_TEXT_KEY_ENUM) };
#undef CONTENT_TEXT_KEY_ENUM

struct content_text_key_t {
    uint32_t hash;
    const char* name;
    const char* english;
};

#define CONTENT_TEXT_KEY_ROW(name, hash, english) {hash, #name, english},
inline constexpr content_text_key_t content_text_keys[] = {CONTENT_TEXT_KEYS(CONTENT_TEXT_KEY_ROW)};
#undef CONTENT_TEXT_KEY_ROW
inline constexpr int content_text_key_count = sizeof content_text_keys / sizeof content_text_keys[0];

// --- Match content ---

// The version of the generated content's layout; the headless match runner prints it.
inline constexpr uint32_t CONTENT_VERSION = 1;

// Court pictures, the same keys in every court folder ("co00" to "co0d", file "main"):
// X(name, hash, what the picture shows).
#define CONTENT_COURT_IMAGE_KEYS(X) \
    X(IMG_COURT_FLOOR, 0x96B84350u, "court floor") \
    X(IMG_COURT_NET_0, 0x1A7B9A86u, "net, upper part") \
    X(IMG_COURT_NET_1, 0x9861D024u, "net, lower part") \
    X(IMG_COURT_WALL_FAR, 0xE393F33Du, "far wall") \
    X(IMG_COURT_WALL_NEAR, 0x45B7B299u, "near wall") \
    X(IMG_COURT_PROP_A, 0x5102E37Bu, "left court prop") \
    X(IMG_COURT_PROP_B, 0xF2C4239Fu, "right court prop") \
    X(IMG_COURT_BANNER, 0x2FF97421u, "court banner") \
    X(IMG_COURT_LIGHT, 0xEB93D3CBu, "one floor lamp of court 10") \
    X(IMG_COURT_OBSTACLE, 0x108870C6u, "net obstacle") \
    X(IMG_COURT_DECOR_0, 0xDEC00000u, "still decoration 0") \
    X(IMG_COURT_DECOR_1, 0xDEC00001u, "still decoration 1") \
    X(IMG_COURT_DECOR_2, 0xDEC00002u, "animated decoration, first image") \
    X(IMG_COURT_DECOR_3, 0xDEC00003u, "animated decoration, second image") \
    CONTENT_SIDE_FIGURE_KEYS(X) \
    CONTENT_POPUP_IMAGE_KEYS(X) \
    CONTENT_DISC_ATTACK_TITLE_KEYS(X)

// The three title words of disc attack, drawn from court 11's set.
#define CONTENT_DISC_ATTACK_TITLE_KEYS(X) \
    X(IMG_DA_TITLE_0, 0x41720040u, "disc attack: first title word") \
    X(IMG_DA_TITLE_1, 0x41720041u, "disc attack: second title word") \
    X(IMG_DA_TITLE_2, 0x41720042u, "disc attack: third title word")

// The popups at the disc, in every court folder (the popup draws from the court's set).
#define CONTENT_POPUP_IMAGE_KEYS(X) \
    X(IMG_POPUP_5_A, 0xAAC75A8Du, "popup of kind 5, first image") \
    X(IMG_POPUP_5_B, 0xAAC75A8Cu, "popup of kind 5, second image") \
    X(IMG_POPUP_6_A, 0xD1831ABDu, "popup of kind 6, first image") \
    X(IMG_POPUP_6_B, 0xD1831ABCu, "popup of kind 6, second image")

// Side figures: tags 7 to 10 (side 0 far, side 1 far, side 0 near, side 1 near), entries 0..4 by
// zone level, 5 cheering, 6 dismayed.
#define CONTENT_SIDE_FIGURE_ROW(X, tag) \
    X(IMG_FIGURE_##tag##_0, 0xF1600000u + tag * 16 + 0, "side figure, zone level 0") \
    X(IMG_FIGURE_##tag##_1, 0xF1600000u + tag * 16 + 1, "side figure, zone level 1") \
    X(IMG_FIGURE_##tag##_2, 0xF1600000u + tag * 16 + 2, "side figure, zone level 2") \
    X(IMG_FIGURE_##tag##_3, 0xF1600000u + tag * 16 + 3, "side figure, zone level 3") \
    X(IMG_FIGURE_##tag##_4, 0xF1600000u + tag * 16 + 4, "side figure, zone level 4") \
    X(IMG_FIGURE_##tag##_5, 0xF1600000u + tag * 16 + 5, "side figure cheering") \
    X(IMG_FIGURE_##tag##_6, 0xF1600000u + tag * 16 + 6, "side figure dismayed")
#define CONTENT_SIDE_FIGURE_KEYS(X) \
    CONTENT_SIDE_FIGURE_ROW(X, 7) CONTENT_SIDE_FIGURE_ROW(X, 8) CONTENT_SIDE_FIGURE_ROW(X, 9) CONTENT_SIDE_FIGURE_ROW(X, 10)

// Court sequences in every court folder: X(name, hash, first image, second image, loops).
#define CONTENT_COURT_SEQUENCE_KEYS(X) \
    X(SEQ_COURT_NET_0, 0x31B30C93u, IMG_COURT_NET_0, IMG_COURT_NET_1, 1) \
    X(SEQ_COURT_NET_1, 0x6E93E671u, IMG_COURT_NET_1, IMG_COURT_NET_0, 1) \
    X(SEQ_COURT_WALL_FAR_0, 0x7D94C7D2u, IMG_COURT_WALL_FAR, IMG_COURT_WALL_FAR, 1) \
    X(SEQ_COURT_WALL_FAR_1, 0x137A2CB4u, IMG_COURT_WALL_FAR, IMG_COURT_WALL_NEAR, 0) \
    X(SEQ_COURT_WALL_FAR_2, 0x6E924117u, IMG_COURT_WALL_NEAR, IMG_COURT_WALL_FAR, 0) \
    X(SEQ_COURT_WALL_NEAR_0, 0x65970BCEu, IMG_COURT_WALL_NEAR, IMG_COURT_WALL_NEAR, 1) \
    X(SEQ_COURT_WALL_NEAR_1, 0xD94233D0u, IMG_COURT_WALL_NEAR, IMG_COURT_WALL_FAR, 0) \
    X(SEQ_COURT_WALL_NEAR_2, 0x4680E4FBu, IMG_COURT_WALL_FAR, IMG_COURT_WALL_NEAR, 0) \
    X(SEQ_COURT_BANNER, 0x2FF97421u, IMG_COURT_BANNER, IMG_COURT_PROP_A, 1) \
    X(SEQ_COURT_OBSTACLE, 0x108870C5u, IMG_COURT_OBSTACLE, IMG_COURT_OBSTACLE, 1) \
    X(SEQ_COURT_OBSTACLE_HIT, 0xB126CA16u, IMG_COURT_OBSTACLE, IMG_COURT_PROP_B, 0) \
    X(SEQ_COURT_NET_HIT_0A, 0x36E75261u, IMG_COURT_NET_0, IMG_COURT_PROP_A, 0) \
    X(SEQ_COURT_NET_HIT_0B, 0x05E55DF7u, IMG_COURT_NET_1, IMG_COURT_PROP_A, 0) \
    X(SEQ_COURT_NET_HIT_1A, 0x775C94EAu, IMG_COURT_NET_0, IMG_COURT_PROP_B, 0) \
    X(SEQ_COURT_NET_HIT_1B, 0x9CC405E0u, IMG_COURT_NET_1, IMG_COURT_PROP_B, 0) \
    X(SEQ_COURT_DECOR, 0xDEC10000u, IMG_COURT_DECOR_2, IMG_COURT_DECOR_3, 1)

#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_court_image_key : uint32_t { CONTENT_COURT_IMAGE_KEYS(CONTENT_KEY_ENUM) };
enum content_court_sequence_key : uint32_t { CONTENT_COURT_SEQUENCE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

inline constexpr uint32_t content_side_figure_images[4][7] = {
    {IMG_FIGURE_7_0, IMG_FIGURE_7_1, IMG_FIGURE_7_2, IMG_FIGURE_7_3, IMG_FIGURE_7_4, IMG_FIGURE_7_5, IMG_FIGURE_7_6},
    {IMG_FIGURE_8_0, IMG_FIGURE_8_1, IMG_FIGURE_8_2, IMG_FIGURE_8_3, IMG_FIGURE_8_4, IMG_FIGURE_8_5, IMG_FIGURE_8_6},
    {IMG_FIGURE_9_0, IMG_FIGURE_9_1, IMG_FIGURE_9_2, IMG_FIGURE_9_3, IMG_FIGURE_9_4, IMG_FIGURE_9_5, IMG_FIGURE_9_6},
    {IMG_FIGURE_10_0, IMG_FIGURE_10_1, IMG_FIGURE_10_2, IMG_FIGURE_10_3, IMG_FIGURE_10_4, IMG_FIGURE_10_5,
     IMG_FIGURE_10_6},
};

// Court folders with content: "co00" to "co0d" (court 14 uses "co0b").
inline constexpr int content_court_folders = 14;

// Crowd members, in "round"/"spe": 42, 20 and 5 members of kinds 0, 1 and 2. Member i of kind k
// plays sequence content_crowd_sequence(k, i), which shows images content_crowd_image(k, i, 0 or 1).
inline constexpr int content_crowd_counts[3] = {42, 20, 5};
constexpr uint32_t content_crowd_sequence(int kind, int i) { return 0xC40D0000u | uint32_t(kind) << 8 | uint32_t(i); }
constexpr uint32_t content_crowd_image(int kind, int i, int frame) {
    return 0xC40E0000u | uint32_t(kind) << 12 | uint32_t(i) << 4 | uint32_t(frame);
}
constexpr uint16_t content_crowd_depth(int kind, int i) { return uint16_t((i * 7 + kind * 3) % 16); }
// Every seventh member of a kind is drawn facing one way only.
constexpr uint8_t content_crowd_no_mirror(int i) { return i % 7 == 6 ? 1 : 0; }

// Match pictures of "round": X(name, hash, sprite set, file, what).
#define CONTENT_ROUND_IMAGE_KEYS(X) \
    X(IMG_ROUND_FX_DUST, 0xF0000001u, "round", "fx", "dust puff") \
    X(IMG_ROUND_FX_SPARK, 0xF0000002u, "round", "fx", "wall spark") \
    X(IMG_ROUND_SPE_GLOW, 0xF0000003u, "round", "spe", "special throw glow")
#define CONTENT_ROUND_SEQUENCE_KEYS(X) \
    X(SEQ_ROUND_FX_DUST, 0xF0100001u, IMG_ROUND_FX_DUST, IMG_ROUND_FX_SPARK, 0) \
    X(SEQ_ROUND_SPE_GLOW, 0xF0100002u, IMG_ROUND_SPE_GLOW, IMG_ROUND_SPE_GLOW, 1)
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_round_key : uint32_t { CONTENT_ROUND_IMAGE_KEYS(CONTENT_KEY_ENUM) CONTENT_ROUND_SEQUENCE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

// The disc's pictures in "round"/"fx": X(name, hash, what).
#define CONTENT_DISC_IMAGE_KEYS(X) \
    X(IMG_DISC_SHADOW, 0x182A5EB9u, "disc floor shadow") \
    X(IMG_DISC_POWER_TRAIL, 0x1B61389Au, "power throw trail, one picture per tick")
// The disc's effect sequences in "round"/"fx": X(name, hash, loops, what).
#define CONTENT_DISC_SEQUENCE_KEYS(X) \
    X(SEQ_DISC_SPARK_1, 0x302577BAu, 0, "wall spark, small") \
    X(SEQ_DISC_SPARK_2, 0x302577BBu, 0, "wall spark, medium") \
    X(SEQ_DISC_SPARK_3, 0x302577B8u, 0, "wall spark, large") \
    X(SEQ_DISC_GROUND_DUST, 0xE0ADAC9Bu, 0, "dust where the disc lands") \
    X(SEQ_DISC_BOUNCE_DUST, 0x3DA9F083u, 0, "dust of the first floor bounce") \
    X(SEQ_DISC_SMASH, 0xFFFC60DBu, 0, "bonus-stage smash") \
    X(SEQ_DISC_DROP, 0x9014F758u, 0, "lob or smash hitting the floor") \
    X(SEQ_DISC_POWER_SPARK, 0x6B7C3D1Du, 0, "power throw release spark") \
    X(SEQ_DISC_SPIN_RING, 0xEE31A188u, 0, "ring under a spin throw") \
    X(SEQ_DISC_MARKER_HIGH, 0xE89BDBB6u, 1, "landing marker of a high lob") \
    X(SEQ_DISC_MARKER, 0x9A0E2504u, 1, "landing marker") \
    X(SEQ_DISC_LOB_TRAIL, 0xD3CB3345u, 0, "super lob trail") \
    X(SEQ_DISC_SMASH_RING, 0xCEF1D6DDu, 1, "ring of a landed super smash") \
    X(SEQ_DISC_GOAL_SLOW, 0x0605249Du, 0, "goal burst, speed up to 191") \
    X(SEQ_DISC_GOAL_FAST, 0x0605249Cu, 0, "goal burst, faster") \
    X(SEQ_DISC_GOAL_EX, 0xBCAEFD35u, 0, "goal burst of an EX throw")
// The specials' effect sequences, in the "ch0X"/"fx" set of every character whose bit (1 << X)
// is in the mask: X(name, hash, character mask, what).
#define CONTENT_SPECIAL_SEQUENCE_KEYS(X) \
    X(SEQ_SP_TRAIL, 0x74D9E8DEu, 0x3FFFu, "special trail, also the ribbon, grid marker and tracer sparkle") \
    X(SEQ_SP_TRAIL_EX, 0x5948BF5Bu, 0x3FFFu, "EX special trail, also the EX ribbon and grid marker") \
    X(SEQ_SP_WALL_MARK, 0x78C66CD7u, 0x2003u, "mark where a special meets a wall") \
    X(SEQ_SP_TURN, 0x54A58775u, 0x10C6u, "turn flash") \
    X(SEQ_SP_TURN_EX, 0x207C768Eu, 0x1006u, "EX turn flash") \
    X(SEQ_SP_BRAKE, 0x0C404530u, 0x0808u, "brake glow of the straight rocket") \
    X(SEQ_SP_BRAKE_STOP, 0x5C16034Eu, 0x0040u, "brake glow of stop and dart") \
    X(SEQ_SP_DART, 0x5C16034Fu, 0x0040u, "dart burst") \
    X(SEQ_SP_FLASH, 0xA4F86C43u, 0x0240u, "dart flash, also the blink marker") \
    X(SEQ_SP_FLASH_EX, 0x80306F5Au, 0x0040u, "EX dart flash") \
    X(SEQ_SP_ROCKET, 0x007730A1u, 0x0100u, "rebound rocket glow") \
    X(SEQ_SP_SPARKLE, 0x8B6680EAu, 0x0200u, "blink sparkle") \
    X(SEQ_SP_TRACER, 0x2EA64085u, 0x0400u, "tracer glow") \
    X(SEQ_SP_HOMING, 0x1EA95822u, 0x0400u, "homing spark") \
    X(SEQ_SP_CORNER, 0x831A6C9Du, 0x1000u, "grid corner") \
    X(SEQ_SP_CORNER_EX, 0x3AC89A64u, 0x1000u, "EX grid corner")
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_disc_key : uint32_t {
    CONTENT_DISC_IMAGE_KEYS(CONTENT_KEY_ENUM) CONTENT_DISC_SEQUENCE_KEYS(CONTENT_KEY_ENUM)
        CONTENT_SPECIAL_SEQUENCE_KEYS(CONTENT_KEY_ENUM)};
#undef CONTENT_KEY_ENUM

// Characters: folders "ch00" to "ch0d" with body sets "main" and "pal1" (side 1's colours when
// both sides play one character), "main" sequences for every pose and "fx" effect sets.
inline constexpr int content_characters = 14;
inline constexpr uint32_t IMG_CHAR_PORTRAIT = 0x6F2E840Du;
inline constexpr uint32_t IMG_CHAR_FX = 0xC4A20001u;
inline constexpr uint32_t SEQ_CHAR_FX = 0xC4A30001u;
// The players' effects in the characters' "fx" sets, each sequence showing its own picture, in the
// set of every character whose bit (1 << X) is in the mask: X(name, sequence hash, image hash,
// loops, character mask, what).
#define CONTENT_PLAYER_FX_SEQUENCE_KEYS(X) \
    X(SEQ_PFX_SUPER_AURA, 0xC4A30010u, 0xC4A20010u, 1, 0x3FFFu, "super aura around the player") \
    X(SEQ_PFX_FLOOR_AURA, 0xC4A30011u, 0xC4A20011u, 1, 0x3FFFu, "floor aura under the player") \
    X(SEQ_PFX_POWER_TOSS, 0xC4A30012u, 0xC4A20012u, 1, 0x3FFFu, "power toss glow above the player") \
    X(SEQ_PFX_COUNTER, 0xC4A30013u, 0xC4A20013u, 0, 0x3FFFu, "counter ready") \
    X(SEQ_PFX_COUNTER_2, 0xC4A30014u, 0xC4A20014u, 0, 0x2000u, "counter ready, second variant") \
    X(SEQ_PFX_CATCH_SOFT, 0xC4A30015u, 0xC4A20015u, 0, 0x3FFFu, "catch of a disc below speed 192") \
    X(SEQ_PFX_CATCH_FIRM, 0xC4A30016u, 0xC4A20016u, 0, 0x3FFFu, "catch of a disc of speed 192 to 287") \
    X(SEQ_PFX_CATCH_HARD, 0xC4A30017u, 0xC4A20017u, 0, 0x3FFFu, "catch of a disc faster than 287") \
    X(SEQ_PFX_CATCH_LOB, 0xC4A30018u, 0xC4A20018u, 0, 0x3FFFu, "catch of a lob below speed 192") \
    X(SEQ_PFX_CATCH_LOB_HARD, 0xC4A30019u, 0xC4A20019u, 0, 0x3FFFu, "catch of a lob of speed 192 or more") \
    X(SEQ_PFX_BLOCK, 0xC4A3001Au, 0xC4A2001Au, 0, 0x3FFFu, "block at the disc") \
    X(SEQ_PFX_HIT, 0xC4A3001Bu, 0xC4A2001Bu, 0, 0x3FFFu, "hit at the disc") \
    X(SEQ_PFX_WALL_HIT, 0xC4A3001Cu, 0xC4A2001Cu, 0, 0x3FFFu, "player knocked against the end wall")
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_player_fx_key : uint32_t { CONTENT_PLAYER_FX_SEQUENCE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

// The poses of each pose group (sub-poses 0 .. count - 1).
inline constexpr int content_pose_counts[8] = {11, 2, 5, 3, 6, 15, 3, 3};
// Octants fold onto five drawn directions: 0 up, 1 up-right, 2 right, 3 down-right, 4 down; the
// left octants mirror the right ones.
constexpr int content_octant_direction(int octant) { return octant <= 4 ? octant : 8 - octant; }
// The animation table: (character, pose group, sub-pose, octant) -> sequence of the character's
// "main" sequence set. Every character's set holds the same hashes.
constexpr uint32_t content_anim_sequence(int /*character*/, int group, int sub, int octant) {
    return 0xA0000000u | uint32_t(group) << 16 | uint32_t(sub) << 8 | uint32_t(content_octant_direction(octant & 7));
}
// Body images: one per pose and direction and frame.
constexpr uint32_t content_body_image(int group, int sub, int direction, int frame) {
    return 0xB0000000u | uint32_t(group) << 16 | uint32_t(sub) << 8 | uint32_t(direction) << 4 | uint32_t(frame);
}
// Swings and throws are one-shots with their frames held at least 4 ticks; hold poses loop.
constexpr bool content_pose_loops(int group, int sub) {
    return group == 1 || group == 4 || (group == 0 && sub != 7 && sub != 8 && sub != 9 && sub != 10);
}

// The referee, "round"/"ref": X(name, hash, what).
#define CONTENT_REF_IMAGE_KEYS(X) \
    X(IMG_REF_WATCH_0, 0x8EF00000u, "referee looking up the court") \
    X(IMG_REF_WATCH_1, 0x8EF00001u, "referee looking up and right") \
    X(IMG_REF_WATCH_2, 0x8EF00002u, "referee looking right") \
    X(IMG_REF_WATCH_3, 0x8EF00003u, "referee looking left") \
    X(IMG_REF_WATCH_4, 0x8EF00004u, "referee looking up and left") \
    X(IMG_REF_STAND, 0x8EF00005u, "referee standing") \
    X(IMG_REF_SERVE_0, 0x8EF00006u, "referee serving, disc raised") \
    X(IMG_REF_SERVE_1, 0x8EF00007u, "referee serving, arm forward") \
    X(IMG_REF_SIGNAL, 0x8EF00008u, "referee signalling a point") \
    X(IMG_REF_AIDE_0, 0x8EF00009u, "referee's aide, first pair") \
    X(IMG_REF_AIDE_1, 0x8EF0000Au, "referee's aide, second pair") \
    X(IMG_REF_LAUNCHER, 0x8EF0000Bu, "court 12's launcher")
// Sequences: X(name, hash, first image, second image, hand frames); a serve holds the disc on a
// hand attachment for its first frames and releases it on a later one.
#define CONTENT_REF_SEQUENCE_KEYS(X) \
    X(SEQ_REF_SERVE_0, 0x8EF10000u, IMG_REF_SERVE_0, IMG_REF_SERVE_1, 2) \
    X(SEQ_REF_SERVE_1, 0x8EF10001u, IMG_REF_SERVE_0, IMG_REF_SERVE_1, 2) \
    X(SEQ_REF_SIGNAL_0, 0x8EF10002u, IMG_REF_SIGNAL, IMG_REF_STAND, 0) \
    X(SEQ_REF_SIGNAL_1, 0x8EF10003u, IMG_REF_SIGNAL, IMG_REF_STAND, 0) \
    X(SEQ_REF_LAUNCHER, 0x8EF10004u, IMG_REF_LAUNCHER, IMG_REF_LAUNCHER, 2)
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_ref_key : uint32_t { CONTENT_REF_IMAGE_KEYS(CONTENT_KEY_ENUM) CONTENT_REF_SEQUENCE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

// The match interface, "round"/"ui": X(name, hash, width, height, what). Pictures wider than a
// 1024-pixel page are halved; the code sizes the sprites that fill the screen.
#define CONTENT_UI_IMAGE_KEYS(X) \
    X(IMG_HUD_GAUGE_FRAME, 0x9BE11462u, 512, 64, "power gauge frame") \
    X(IMG_HUD_GAUGE_BAR, 0x4AFBA22Eu, 480, 32, "power gauge bar") \
    X(IMG_HUD_GAUGE_FULL_EX_A, 0xB75CF8FDu, 96, 64, "gauge-full lamp of a power move, first") \
    X(IMG_HUD_GAUGE_FULL_EX_B, 0xB75CF8FCu, 96, 64, "gauge-full lamp of a power move, second") \
    X(IMG_HUD_GAUGE_FULL_A, 0x3654BDE6u, 96, 64, "gauge-full lamp, first") \
    X(IMG_HUD_GAUGE_FULL_B, 0x3654BDE7u, 96, 64, "gauge-full lamp, second") \
    X(IMG_HUD_DIGIT_0, 0x888929FAu, 128, 192, "big digit 0") \
    X(IMG_HUD_DIGIT_1, 0x888929FBu, 128, 192, "big digit 1") \
    X(IMG_HUD_DIGIT_2, 0x888929F8u, 128, 192, "big digit 2") \
    X(IMG_HUD_DIGIT_3, 0x888929F9u, 128, 192, "big digit 3") \
    X(IMG_HUD_DIGIT_4, 0x888929FEu, 128, 192, "big digit 4") \
    X(IMG_HUD_DIGIT_5, 0x888929FFu, 128, 192, "big digit 5") \
    X(IMG_HUD_DIGIT_6, 0x888929FCu, 128, 192, "big digit 6") \
    X(IMG_HUD_DIGIT_7, 0x888929FDu, 128, 192, "big digit 7") \
    X(IMG_HUD_DIGIT_8, 0x888929F2u, 128, 192, "big digit 8") \
    X(IMG_HUD_DIGIT_9, 0x888929F3u, 128, 192, "big digit 9") \
    X(IMG_HUD_SEPARATOR, 0x89892B6Du, 64, 192, "points separator") \
    X(IMG_HUD_SETS_BANNER, 0x56F460ECu, 1024, 128, "sets banner: sets") \
    X(IMG_HUD_SETS_0, 0xFD08C1F0u, 128, 128, "sets won: 0") \
    X(IMG_HUD_SETS_1, 0xFD08C1F1u, 128, 128, "sets won: 1") \
    X(IMG_HUD_SETS_2, 0xFD08C1F2u, 128, 128, "sets won: 2") \
    X(IMG_HUD_SETS_3, 0xFD08C1F3u, 128, 128, "sets won: 3") \
    X(IMG_HUD_SETS_4, 0xFD08C1F4u, 128, 128, "sets won: 4") \
    X(IMG_HUD_SETS_5, 0xFD08C1F5u, 128, 128, "sets won: 5") \
    X(IMG_HUD_SET_BANNER, 0x6210B8B0u, 1024, 256, "set banner: set") \
    X(IMG_HUD_SET_BANNER_TRAINING, 0xE847FEF2u, 1024, 256, "training banner") \
    X(IMG_HUD_SET_DECIDING, 0x9884C3DEu, 256, 256, "the deciding set: final") \
    X(IMG_HUD_SET_1, 0x9884C3DFu, 256, 256, "set 1") \
    X(IMG_HUD_SET_2, 0x9884C3DCu, 256, 256, "set 2") \
    X(IMG_HUD_SET_3, 0x9884C3DDu, 256, 256, "set 3") \
    X(IMG_HUD_SET_4, 0x9884C3DAu, 256, 256, "set 4") \
    X(IMG_HUD_SET_5, 0x9884C3DBu, 256, 256, "set 5") \
    X(IMG_HUD_SET_6, 0x9884C3D8u, 256, 256, "set 6") \
    X(IMG_HUD_SET_7, 0x9884C3D9u, 256, 256, "set 7") \
    X(IMG_HUD_SET_8, 0x9884C3D6u, 256, 256, "set 8") \
    X(IMG_HUD_ROUND_0, 0x3957180Cu, 512, 128, "arcade round, stage kind 0") \
    X(IMG_HUD_ROUND_1, 0x3957180Fu, 512, 128, "arcade round, stage kind 1") \
    X(IMG_HUD_ROUND_2, 0x3957180Eu, 512, 128, "arcade round, stage kind 2") \
    X(IMG_HUD_ROUND_3, 0x39571809u, 512, 128, "arcade round, stage kind 3") \
    X(IMG_HUD_ROUND_4, 0x3957180Du, 512, 128, "arcade round, stage kind 4") \
    X(IMG_HUD_BARS_FRAME, 0xA0EC2BA2u, 960, 200, "frame of the sliding bars") \
    X(IMG_HUD_BAR, 0x33F4E51Eu, 960, 16, "sliding bar tile") \
    X(IMG_HUD_WAIT, 0x5DEBE74Cu, 1024, 128, "waiting banner") \
    X(IMG_HUD_WAIT_TEXT, 0xFE2289B9u, 512, 64, "waiting text") \
    X(IMG_HUD_NAME_PLATE, 0xDDB0A7EFu, 640, 64, "name plate and connection indicator") \
    X(IMG_HUD_PING_FRAME, 0xBE254C80u, 192, 64, "ping frame") \
    X(IMG_HUD_PROMPT, 0x5F182150u, 64, 64, "control prompt") \
    X(IMG_HUD_CUTIN_BG, 0x0ADFB6CDu, 960, 540, "cut-in background") \
    X(IMG_HUD_LAUNCHER_A, 0xCDDD6703u, 192, 256, "launcher body, first step") \
    X(IMG_HUD_LAUNCHER_B, 0xCDDD6702u, 192, 256, "launcher body, second step") \
    X(IMG_HUD_LAUNCHER_HEAD, 0x6E893CB2u, 128, 128, "launcher head") \
    X(IMG_HUD_LAUNCHER_HEAD_14, 0x1158FDDDu, 128, 128, "launcher head of court 14") \
    X(IMG_HUD_LAUNCHER_ARM, 0xBF9AE6DDu, 128, 64, "launcher arm") \
    X(IMG_HUD_VERSUS_0, 0x7E5A0000u, 960, 180, "versus banner") \
    X(IMG_HUD_VERSUS_1, 0x7E5A0001u, 960, 100, "second versus banner") \
    X(IMG_HUD_OVERLAY, 0x7E5A0002u, 64, 64, "darkening overlay") \
    X(IMG_HUD_SCORE_FRAME, 0x7E5A0003u, 640, 112, "score frame") \
    X(IMG_HUD_PLATE_OUTER, 0x7E5A0004u, 96, 64, "goal plate, outer zone points") \
    X(IMG_HUD_PLATE_INNER, 0x7E5A0005u, 96, 64, "goal plate, inner zone points") \
    X(IMG_HUD_PLATE_FLOOR, 0x7E5A0006u, 96, 64, "floor-drop plate") \
    X(IMG_HUD_POINT_LEFT_A, 0x7E5A0007u, 256, 128, "point plate, left side, first") \
    X(IMG_HUD_POINT_LEFT_B, 0x7E5A0008u, 256, 128, "point plate, left side, second") \
    X(IMG_HUD_POINT_RIGHT_A, 0x7E5A0009u, 256, 128, "point plate, right side, first") \
    X(IMG_HUD_POINT_RIGHT_B, 0x7E5A000Au, 256, 128, "point plate, right side, second") \
    X(IMG_HUD_POINT_DROP_A, 0x7E5A000Bu, 256, 128, "point plate, floor drop, first") \
    X(IMG_HUD_POINT_DROP_B, 0x7E5A000Cu, 256, 128, "point plate, floor drop, second") \
    X(IMG_HUD_RESULT_WON, 0x7E5A000Du, 512, 160, "result: won") \
    X(IMG_HUD_RESULT_DRAW, 0x7E5A000Eu, 512, 160, "result: draw") \
    X(IMG_HUD_RESULT_LOST, 0x7E5A000Fu, 512, 160, "result: lost") \
    X(IMG_HUD_RESULT_QUIT, 0x7E5A0010u, 512, 160, "result: quit") \
    X(IMG_HUD_RESULT_VOID, 0x7E5A0011u, 512, 160, "result: no contest") \
    X(IMG_HUD_WATCHING, 0x7E5A0012u, 256, 64, "watcher's mark") \
    X(IMG_END_DIGIT_0, 0x7E5B0000u, 128, 192, "countdown digit 0") \
    X(IMG_END_DIGIT_1, 0x7E5B0001u, 128, 192, "countdown digit 1") \
    X(IMG_END_DIGIT_2, 0x7E5B0002u, 128, 192, "countdown digit 2") \
    X(IMG_END_DIGIT_3, 0x7E5B0003u, 128, 192, "countdown digit 3") \
    X(IMG_END_DIGIT_4, 0x7E5B0004u, 128, 192, "countdown digit 4") \
    X(IMG_END_DIGIT_5, 0x7E5B0005u, 128, 192, "countdown digit 5") \
    X(IMG_END_DIGIT_6, 0x7E5B0006u, 128, 192, "countdown digit 6") \
    X(IMG_END_DIGIT_7, 0x7E5B0007u, 128, 192, "countdown digit 7") \
    X(IMG_END_DIGIT_8, 0x7E5B0008u, 128, 192, "countdown digit 8") \
    X(IMG_END_DIGIT_9, 0x7E5B0009u, 128, 192, "countdown digit 9") \
    X(IMG_END_GAME_OVER, 0x7E5B0010u, 1024, 256, "game over") \
    X(IMG_END_RATING_PLATE, 0x7E5B0011u, 640, 192, "rating plate") \
    X(IMG_END_RATING_BAR, 0x7E5B0012u, 400, 24, "rating plate's progress bar, scaled by its fill") \
    X(IMG_END_ARROW_UP, 0x7E5B0013u, 64, 64, "rating rose") \
    X(IMG_END_ARROW_DOWN, 0x7E5B0014u, 64, 64, "rating fell") \
    X(IMG_END_WIN_ICON, 0x7E5B0015u, 64, 64, "one match win") \
    X(IMG_END_SPARKLE, 0x7E5B0016u, 128, 128, "sparkle of a tier rise") \
    X(IMG_END_ANSWER_YES, 0x7E5B0017u, 256, 96, "rematch answer: yes") \
    X(IMG_END_ANSWER_NO, 0x7E5B0018u, 256, 96, "rematch answer: no") \
    X(IMG_END_PLAYER_PLATE, 0x7E5B0019u, 640, 96, "player's name plate of the results") \
    X(IMG_TALLY_PANEL_TITLE, 0x7E5B0020u, 1024, 192, "tally: panel behind the title") \
    X(IMG_TALLY_PANEL_TOTAL, 0x7E5B0021u, 960, 320, "tally: panel behind the total") \
    X(IMG_TALLY_PANEL_CREDITS, 0x7E5B0022u, 640, 96, "tally: panel behind the credits") \
    X(IMG_TALLY_ORNAMENT, 0x7E5B0023u, 128, 128, "tally: ornament at the bonus gauge")
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_ui_key : uint32_t { CONTENT_UI_IMAGE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

// The ready countdown's pictures, also in "round"/"ui": X(name, hash, width, height, what).
#define CONTENT_COUNTDOWN_IMAGE_KEYS(X) \
    X(IMG_COUNTDOWN_3, 0x7E5C0003u, 256, 256, "ready countdown: 3") \
    X(IMG_COUNTDOWN_2, 0x7E5C0002u, 256, 256, "ready countdown: 2") \
    X(IMG_COUNTDOWN_1, 0x7E5C0001u, 256, 256, "ready countdown: 1") \
    X(IMG_COUNTDOWN_GO, 0x7E5C0000u, 512, 256, "ready countdown: go")
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
enum content_countdown_key : uint32_t { CONTENT_COUNTDOWN_IMAGE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

// What a picture is for, which decides how the placeholder content draws it.
enum content_role_t : uint8_t {
    ROLE_PLAIN,           // a flat shape of its own colour
    ROLE_BACKGROUND,      // fills the screen behind everything
    ROLE_COURT_FLOOR,     // the playing area with its lines, net and goal zones
    ROLE_COURT_DECOR,     // walls, props, decorations and the crowd: muted, behind the play
    ROLE_FIGURE_POSE,     // a player or the referee, upright, in its own colour
    ROLE_DISC,
    ROLE_SHADOW,          // a dark translucent ellipse on the floor
    ROLE_EFFECT,          // translucent
    ROLE_HUD_PART,
    ROLE_WIDGET_FRAME,    // a menu item's box: light, with a dark border (dark text reads on it)
    ROLE_WIDGET_CURSOR,   // the same box under the cursor: dark (it is tinted; white text reads on it)
    ROLE_ICON,            // a button or key icon, with the button's or key's name
    ROLE_DIGIT,           // the digit itself
    ROLE_TEXT_PLATE,      // a plate with its word
};

// The pictures whose role or size is not the default (ROLE_PLAIN, 128 x 128): X(hash, role,
// width, height, hot spot height). The hot spot is measured from the picture's bottom, 0 for its
// centre: a menu item's label sits `label offset / 2` above the bottom of the item's box as its
// size gives it (Part of the widget's layout), so its frame is drawn centred on that line. The
// court, character, round and interface sets give their sizes in their own key tables; their
// roles are content_image_role's.
#define CONTENT_IMAGE_LOOKS(X) \
    X(IMG_SPLASH_LOGO_0, ROLE_TEXT_PLATE, 512, 256, 0) \
    X(IMG_SPLASH_LOGO_1, ROLE_TEXT_PLATE, 512, 256, 0) \
    X(IMG_SPLASH_LOGO_2, ROLE_TEXT_PLATE, 512, 256, 0) \
    X(IMG_UI_GAUGE_FRAME, ROLE_PLAIN, 512, 32, 0) \
    X(IMG_UI_GAUGE_FILL, ROLE_PLAIN, 512, 32, 0) \
    X(IMG_UI_GAUGE_CAP, ROLE_PLAIN, 64, 48, 0) \
    X(IMG_UI_TALLY_PANEL, ROLE_WIDGET_CURSOR, 1024, 104, 0) \
    X(IMG_TITLE_SKY_LEFT, ROLE_PLAIN, 256, 256, 0) \
    X(IMG_TITLE_SKY_RIGHT, ROLE_PLAIN, 256, 256, 0) \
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
    X(IMG_OL_LEVEL_BADGE, ROLE_WIDGET_CURSOR, 80, 60, 0) \
    X(IMG_OPT_PANEL, ROLE_PLAIN, 1024, 720, 0) \
    X(IMG_SEL_STAT_BAR, ROLE_PLAIN, 256, 32, 0) \
    X(IMG_SEL_EXTRA_CELL, ROLE_PLAIN, 128, 112, 0)

struct content_look_t {
    uint32_t hash;
    content_role_t role;
    uint16_t width, height;
    uint16_t hot_y;
};
#define CONTENT_LOOK_ROW(hash, role, width, height, hot_y) {hash, role, width, height, hot_y},
inline constexpr content_look_t content_image_looks[] = {CONTENT_IMAGE_LOOKS(CONTENT_LOOK_ROW)};
#undef CONTENT_LOOK_ROW

// Key and pad icons: as wide as the gap between a hint's icon and its label allows (the label
// starts 40 pixels right of the icon's centre).
inline constexpr uint16_t content_icon_width = 76, content_icon_height = 60;

// The court floor picture covers this rectangle of the court's canvas (its sprite is sized to it,
// centred on the floor sprite's position); the picture itself is drawn at 1024 x 576.
inline constexpr int16_t content_floor_left = -800, content_floor_bottom = 286;
inline constexpr uint16_t content_floor_width = 1600, content_floor_height = 900;
inline constexpr uint16_t content_floor_image_width = 1024, content_floor_image_height = 576;

// The role of a picture of the court, character, round and interface sets.
constexpr content_role_t content_image_role(uint32_t hash) {
    if (hash == IMG_COURT_FLOOR) return ROLE_COURT_FLOOR;
    if ((hash & 0xF0000000u) == 0xB0000000u || (hash & 0xFFFFFF00u) == 0x8EF00000u) return ROLE_FIGURE_POSE;
    if (hash == IMG_DISC_SHADOW) return ROLE_SHADOW;
    if ((hash & 0xFFFF0000u) == 0xC40E0000u || (hash & 0xFFFFFF00u) == 0xF1600000u) return ROLE_COURT_DECOR;
    if ((hash >= IMG_HUD_DIGIT_8 && hash <= IMG_HUD_DIGIT_5) || (hash >= IMG_END_DIGIT_0 && hash <= IMG_END_DIGIT_9) ||
        (hash >= IMG_COUNTDOWN_GO && hash <= IMG_COUNTDOWN_3))
        return ROLE_DIGIT;
    switch (hash) {
    case IMG_COURT_NET_0: case IMG_COURT_NET_1: case IMG_COURT_OBSTACLE: return ROLE_HUD_PART;
    case IMG_COURT_WALL_FAR: case IMG_COURT_WALL_NEAR: case IMG_COURT_PROP_A: case IMG_COURT_PROP_B:
    case IMG_COURT_BANNER: case IMG_COURT_DECOR_0: case IMG_COURT_DECOR_1: case IMG_COURT_DECOR_2:
    case IMG_COURT_DECOR_3: return ROLE_COURT_DECOR;
    case IMG_ROUND_FX_DUST: case IMG_ROUND_FX_SPARK: case IMG_ROUND_SPE_GLOW: case IMG_DISC_POWER_TRAIL:
    case IMG_CHAR_FX: return ROLE_EFFECT;
    case IMG_HUD_RESULT_WON: case IMG_HUD_RESULT_DRAW: case IMG_HUD_RESULT_LOST: case IMG_HUD_RESULT_QUIT:
    case IMG_HUD_RESULT_VOID: case IMG_END_GAME_OVER: return ROLE_TEXT_PLATE;
    // The end of a set: the banners, the sets each side has won and the set's number, in words.
    case IMG_HUD_SETS_BANNER: case IMG_HUD_SET_BANNER: case IMG_HUD_SET_DECIDING: case IMG_HUD_SETS_0:
    case IMG_HUD_SETS_1: case IMG_HUD_SETS_2: case IMG_HUD_SETS_3: case IMG_HUD_SETS_4: case IMG_HUD_SETS_5:
    case IMG_HUD_SET_1: case IMG_HUD_SET_2: case IMG_HUD_SET_3: case IMG_HUD_SET_4: case IMG_HUD_SET_5:
    case IMG_HUD_SET_6: case IMG_HUD_SET_7: case IMG_HUD_SET_8: return ROLE_TEXT_PLATE;
    // Dark panels: the tally's light texts read on them whatever the match left behind.
    case IMG_TALLY_PANEL_TITLE: case IMG_TALLY_PANEL_TOTAL: case IMG_TALLY_PANEL_CREDITS: return ROLE_WIDGET_CURSOR;
    default: return ROLE_PLAIN;
    }
}
