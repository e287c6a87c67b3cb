// Content keys of the arcade ladder: its pictures, the dog's sets and sequences, the bonus stage's
// signs and the arcade's texts.
#pragma once

#include "engine/content_keys_base.h"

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
    X(IMG_MAP_PANEL, 0x41720017u, "menu", "arcade_map", 600, 568, "map: panel behind the panel's parts") \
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
// Portraits start 0x100 above the opening pictures and end where the map figures begin at
// 0x41720300, so c has room for 256 values. c = 13 gives 0x4172020d. The argument is not checked:
// a c of -1 wraps to 0x417201ff, a key in the opening pictures' block.
constexpr uint32_t content_map_portrait(int c) { return 0x41720200u + uint32_t(c); }        // arcade_map
// Two figures per c, so i must be 0 or 1. c = 3, i = 1 gives 0x41720307, while i = 2 would already
// be the first figure of c = 4.
constexpr uint32_t content_map_figure(int c, int i) { return 0x41720300u + uint32_t(c) * 2 + uint32_t(i); }
// Same pairing as the map figures, in a block of its own: c = 3, i = 0 gives 0x41720406.
constexpr uint32_t content_ending_picture(int c, int i) { return 0x41720400u + uint32_t(c) * 2 + uint32_t(i); }
// The signs start at 0x41720510, so this block has room for 16 frames. Frame 8, the last of the
// nine counted from 0, is 0x41720508.
constexpr uint32_t content_dd_flag(int frame) { return 0x41720500u + uint32_t(frame); }    // round/dd, 9 frames
// Signs and labels lie 0x10 apart, so sign n and label n differ only in that digit: n = 5 gives
// 0x41720515 here and 0x41720525 for the label.
constexpr uint32_t content_dd_sign(int n) { return 0x41720510u + uint32_t(n); }            // round/dd, 8 signs
// Sixteen keys fit before the persons start at 0x41720530; a larger n would return a person's key.
constexpr uint32_t content_dd_label(int n) { return 0x41720520u + uint32_t(n); }           // round/dd, 8 labels
// Each person has two neighbouring keys chosen by hit, which must be 0 or 1: person 3 is
// 0x41720536 with hit 0 and 0x41720537 with hit 1.
constexpr uint32_t content_dd_person(int n, int hit) { return 0x41720530u + uint32_t(n) * 2 + uint32_t(hit); }
// Counted from 1, so 0x41720600 itself stays unused and the last key is 0x4172060c. The character
// is not part of the key: the same n gives the same key in every character's set, and the set that
// is looked in decides whose picture it is.
constexpr uint32_t content_end_image(int n) { return 0x41720600u + uint32_t(n); }          // ch0X/end, 1..12
// Loops over flag frames run from 0 to below the count, but end images run from 1 up to and
// including theirs. More than 16 flag frames or signs would run into the next block of keys, so
// raising a count past that means moving the blocks first.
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
// The columns are name, hash, first image, second image, loops. A pose with a single picture names
// it twice, so that each row has both images. Jump and fall are the rows that do not loop; happy
// and sad loop over one repeated picture.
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
// The index is the palette number: 0 is the main set, 1 to 9 are "pal1" to "pal9", and 10 is
// written as the hexadecimal digit a. The size is fixed, so a twelfth name does not compile, while
// a removed one would leave a null pointer at the end.
inline constexpr const char* content_dog_sets[11] = {"main", "pal1", "pal2", "pal3", "pal4", "pal5",
                                                     "pal6", "pal7", "pal8", "pal9", "pala"};

// The trailing dots swallow the columns after the hash, which lets one macro take picture rows of
// seven columns, dog rows of three and sequence rows of five. It is undefined after use because
// content_keys.h defines the same name with another parameter list.
#define CONTENT_KEY_ENUM(name, hash, ...) name = hash,
// Unscoped, so the names are used directly and convert to uint32_t where a key is expected. A
// repeated name fails to compile, but two names with the same hash are accepted silently, so a new
// row's hash has to be compared with the rows and the numbered functions above.
enum content_arcade_key : uint32_t {
    // The lists need no separators because each row expands with its own comma, and an enum allows
    // one after the last entry.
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
    X(TXT_LOGO_CLOSING, 0x41730040u, "Thank you for playing") \
    X(TXT_CREDITS_HINT_SKIP, 0x41730041u, "Skip") \
    X(TXT_LOGO_HINT_GO_ON, 0x41730042u, "Continue")

// Texts become constants of their own instead of entries of the enum. The English column is
// dropped here; content_keys.h expands the same list again to keep it in the text table.
CONTENT_ARCADE_TEXT_KEYS(CONTENT_KEY_CONSTANT)
