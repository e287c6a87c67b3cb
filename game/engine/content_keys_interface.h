// Content keys of the interface every screen shares: the splash logos, the title's pictures, the
// key and pad icons, and the texts of buttons, keys and platforms.
#pragma once

#include "engine/content_keys_base.h"

// Picture keys: X(name, hash, sprite set, file, what the picture shows).
#define CONTENT_INTERFACE_IMAGE_KEYS(X) \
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
    X(IMG_TITLE_START_PLATE, 0x547089c9u, "menu", "title", "blinking plate under the start prompt")

// Runs the row list once with CONTENT_KEY_CONSTANT as X, so the first row becomes
// CONTENT_KEY_CONSTANT(IMG_SPLASH_LOGO_0, 0x9a85a075u, "splash", "main", "first splash logo"). The
// rows have no separators and no semicolon follows here, so that macro has to end its own output.
// It also has to accept both five arguments, as in these picture rows, and three, as in the text
// rows below. The list takes X as a parameter, so another macro can expand the same rows
// differently without a second copy of the names and hashes. When adding a row, keep a backslash
// on every row but the last, or the list ends early.
CONTENT_INTERFACE_IMAGE_KEYS(CONTENT_KEY_CONSTANT)

// Text keys: X(name, hash, English text).
#define CONTENT_INTERFACE_TEXT_KEYS(X) \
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
    X(TXT_MATCH_CONTINUE, 0x3c0a1001u, "Continue")

CONTENT_INTERFACE_TEXT_KEYS(CONTENT_KEY_CONSTANT)


// Key and pad icons: as wide as the gap between a hint's icon and its label allows (the label
// starts 40 pixels right of the icon's centre).
inline constexpr uint16_t content_icon_width = 76, content_icon_height = 60;
