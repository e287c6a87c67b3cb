// Content keys of the match: the match screen's texts, courts, crowd, round, disc, characters,
// referee, the match interface and the countdown.
#pragma once

#include "engine/content_keys_arcade.h"
#include "engine/content_keys_base.h"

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
    X(TXT_TALLY_ROW_CLEAN, 0x4d170044u, "Perfect sets") \
    X(TXT_TALLY_ROW_COUNTERS, 0x4d170045u, "Counter throws") \
    X(TXT_TALLY_ROW_SWINGS, 0x4d170046u, "Well-timed catches") \
    X(TXT_RESULTS_REMATCH, 0x4d170050u, "Rematch?") \
    X(TXT_RESULTS_YES, 0x4d170051u, "Yes") \
    X(TXT_RESULTS_NO, 0x4d170052u, "No") \
    X(TXT_RESULTS_CLOSE, 0x4d170053u, "Leave") \
    X(TXT_RESULTS_NOT_RECORDED, 0x4d170054u, "Not recorded") \
    X(TXT_RESULTS_ANSWER_YES, 0x4d170055u, "Rematch: yes") \
    X(TXT_RESULTS_ANSWER_NO, 0x4d170056u, "Rematch: no")

CONTENT_MATCH_SCREEN_TEXT_KEYS(CONTENT_KEY_CONSTANT)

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
    X(IMG_HUD_BARS_FRAME, 0xA0EC2BA2u, 960, 200, "frame of the sliding bars: results") \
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
    X(IMG_TALLY_PANEL_TITLE, 0x7E5B0020u, 800, 148, "tally: panel behind the title") \
    X(IMG_TALLY_PANEL_TOTAL, 0x7E5B0021u, 880, 248, "tally: panel behind the total and the bonus gauge") \
    X(IMG_TALLY_PANEL_CREDITS, 0x7E5B0022u, 600, 80, "tally: panel behind the credits and the continue caption") \
    X(IMG_TALLY_ORNAMENT, 0x7E5B0023u, 48, 48, "tally: ornament on the bonus gauge")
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

// The court floor picture covers this rectangle of the court's canvas (its sprite is sized to it,
// centred on the floor sprite's position); the picture itself is drawn at 1024 x 576.
inline constexpr int16_t content_floor_left = -800, content_floor_bottom = 286;
inline constexpr uint16_t content_floor_width = 1600, content_floor_height = 900;
inline constexpr uint16_t content_floor_image_width = 1024, content_floor_image_height = 576;

// The role of a picture of the court, character, round and interface sets.
constexpr content_role_t content_image_role(uint32_t hash) {
    if (hash == IMG_COURT_FLOOR) return ROLE_COURT_FLOOR;
    // The ping's frame, a dark panel under its light figures (its hash has the poses' first digit).
    if (hash == IMG_HUD_PING_FRAME) return ROLE_WIDGET_CURSOR;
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
    case IMG_HUD_RESULT_VOID: case IMG_END_GAME_OVER: case IMG_HUD_BARS_FRAME: return ROLE_TEXT_PLATE;
    // The end of a set: the banners, the sets each side has won and the set's number, in words.
    case IMG_HUD_SETS_BANNER: case IMG_HUD_SET_BANNER: case IMG_HUD_SET_DECIDING: case IMG_HUD_SETS_0:
    case IMG_HUD_SETS_1: case IMG_HUD_SETS_2: case IMG_HUD_SETS_3: case IMG_HUD_SETS_4: case IMG_HUD_SETS_5:
    case IMG_HUD_SET_1: case IMG_HUD_SET_2: case IMG_HUD_SET_3: case IMG_HUD_SET_4: case IMG_HUD_SET_5:
    case IMG_HUD_SET_6: case IMG_HUD_SET_7: case IMG_HUD_SET_8: return ROLE_TEXT_PLATE;
    // Dark panels: the tally's, the name plates' and the arcade map's light texts read on them
    // whatever the match or the map left behind.
    case IMG_TALLY_PANEL_TITLE: case IMG_TALLY_PANEL_TOTAL: case IMG_TALLY_PANEL_CREDITS: case IMG_MAP_PANEL:
    case IMG_HUD_NAME_PLATE: return ROLE_WIDGET_CURSOR;
    default: return ROLE_PLAIN;
    }
}
