// Content keys of how-to-play, the lesson list and the lessons.
#pragma once

#include "engine/content_keys_base.h"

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

// Keeps the pictures and texts of how-to-play, the lesson list and the lessons as X-macro lists,
// so that a key's name, its hash and its description stay together in one row. A user passes its
// own macro as X and takes the arguments it needs. The "round"/"ui" pictures become enumerators
// through CONTENT_KEY_ENUM, which keeps name and hash and drops the rest; the other lists go
// through CONTENT_KEY_CONSTANT. All these names land in one scope, so a repeated name fails to
// compile, while a repeated hash under two names does not. Picture hashes start with 0x4c49 and
// text hashes with 0x4c45, which keeps the two ranges apart.
CONTENT_LESSON_IMAGE_KEYS(CONTENT_KEY_CONSTANT)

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

// How-to-play, the lesson list and the lessons: X(name, hash, English text).
#define CONTENT_LESSON_TEXT_KEYS(X) \
    X(TXT_HOWTO_SECTION_0, 0x4c450001u, "How to play: the basics") \
    X(TXT_HOWTO_SECTION_1, 0x4c450002u, "How to play: in detail") \
    X(TXT_HOWTO_NEXT, 0x4c450003u, "Next page") \
    X(TXT_HOWTO_PREV, 0x4c450004u, "Previous page") \
    X(TXT_LESSON_PROMPT_HEADING, 0x4c450005u, "Controls") \
    X(TXT_HOWTO_HEADING_00, 0x4c450100u, "Moving") \
    X(TXT_HOWTO_HEADING_01, 0x4c450101u, "Throwing") \
    X(TXT_HOWTO_HEADING_02, 0x4c450102u, "Jumping") \
    X(TXT_HOWTO_HEADING_03, 0x4c450103u, "Curving") \
    X(TXT_HOWTO_HEADING_04, 0x4c450104u, "Lobbing") \
    X(TXT_HOWTO_HEADING_05, 0x4c450105u, "Spinning") \
    X(TXT_HOWTO_HEADING_06, 0x4c450106u, "Catching") \
    X(TXT_HOWTO_HEADING_07, 0x4c450107u, "Dashing") \
    X(TXT_HOWTO_HEADING_08, 0x4c450108u, "Swinging at the disc") \
    X(TXT_HOWTO_HEADING_09, 0x4c450109u, "Slapshots") \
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
    X(TXT_HOWTO_BODY_09, 0x4c450209u, "Hold a direction and press the slapshot button as the disc flies past: it goes straight back, flat and fast.") \
    X(TXT_HOWTO_BODY_10, 0x4c45020au, "With a full power gauge, hold the disc and press both buttons for your character's special throw.") \
    X(TXT_HOWTO_BODY_11, 0x4c45020bu, "Super throws need a full gauge too: a super lob from the lob button, a super smash from a jump.") \
    X(TXT_HOWTO_BODY_12, 0x4c45020cu, "A disc that crosses the goal line scores 3 or 5 points by the zone it enters. A disc that falls on your side gives 2 points to your opponent.") \
    X(TXT_HOWTO_BODY_13, 0x4c45020du, "Hold a direction as you throw to aim the disc: up and down send it toward the walls.") \
    X(TXT_HOWTO_BODY_14, 0x4c45020eu, "Hold the direction forward as you press the lob button for a long lob, back for a short one.") \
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
// Entry n counts the "%s" places of TXT_LESSON_DO_n, so the order here must follow the instruction
// list: entry 2 is 1 for "Walk into the disc's path with %s to catch it.", entry 3 is 2 for "Hold
// %s right or nothing and press %s to throw straight." Change a text's places and its entry
// together. The count says nothing about order: a translation that swaps the direction and the
// button still has two places, yet would show each in the other's spot. The size is fixed at 24,
// so an entry left out at the end becomes 0 without a compile error.
inline constexpr uint8_t content_lesson_instruction_places[24] = {1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 2};

// The number in a key's name is decimal and its hash counts in hex, so TXT_LESSON_CAPTION_10 ends
// in 0x0a and TXT_LESSON_CAPTION_23 is 0x4c450400 + 23 = 0x4c450417. Keep this step when adding a
// row, or code that adds an index to the first hash would miss it. Captions and instructions share
// their numbering: number 15 is "Dropshot" in one list and the dropshot instruction in the other,
// so an objective needs a row in both, at the same number. Body texts start at 06, so headings 00
// to 05 have no body key in this list.
CONTENT_LESSON_TEXT_KEYS(CONTENT_KEY_CONSTANT)
CONTENT_LESSON_INSTRUCTION_KEYS(CONTENT_KEY_CONSTANT)
