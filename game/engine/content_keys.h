// Every content key the code uses, listed once. The content generator reads the same tables, so
// the files it writes hold exactly the keys the code looks up.
#pragma once

#include <cstdint>

// Content files below the content folder.
#define CONTENT_DIR "./data/"
#define CONTENT_DISC_MESH "star_plate2.mesh"

// Picture keys: X(name, hash, sprite set, file, what the picture shows).
#define CONTENT_IMAGE_KEYS(X) \
    X(IMG_SPLASH_LOGO_0, 0x9a85a075u, "splash", "main", "first splash logo") \
    X(IMG_SPLASH_LOGO_1, 0xcf6d27d6u, "splash", "main", "second splash logo") \
    X(IMG_SPLASH_LOGO_2, 0x94b6f5d3u, "splash", "main", "third splash logo") \
    X(IMG_TEST_QUAD_0, 0x16b6f102u, "test", "quad", "first of four test images on one page") \
    X(IMG_TEST_QUAD_1, 0x17b6f295u, "test", "quad", "second of four test images on one page") \
    X(IMG_TEST_QUAD_2, 0x14b6eddcu, "test", "quad", "third of four test images on one page") \
    X(IMG_TEST_QUAD_3, 0x15b6ef6fu, "test", "quad", "fourth of four test images on one page")

#define CONTENT_KEY_ENUM(name, hash, set, file, what) name = hash,
enum content_image_key : uint32_t { CONTENT_IMAGE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM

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
// sequence shows the images of the sprite set of the same folder and file in turn, looping.
#define CONTENT_SEQUENCE_KEYS(X) \
    X(SEQ_TEST_QUAD_CYCLE, 0x74fdbe48u, "test", "quad", "the four test images in turn")

#define CONTENT_KEY_ENUM(name, hash, set, file, what) name = hash,
enum content_sequence_key : uint32_t { CONTENT_SEQUENCE_KEYS(CONTENT_KEY_ENUM) };
#undef CONTENT_KEY_ENUM
#define CONTENT_KEY_ROW(name, hash, set, file, what) {hash, #name, set, file, what},
inline constexpr content_key_t content_sequence_keys[] = {CONTENT_SEQUENCE_KEYS(CONTENT_KEY_ROW)};
#undef CONTENT_KEY_ROW
inline constexpr int content_sequence_key_count = sizeof content_sequence_keys / sizeof content_sequence_keys[0];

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
    X(TXT_PAD2_STICK, 0xff98cdd6u, "Control stick")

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
