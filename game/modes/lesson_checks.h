// The seven lessons, their 24 objectives and the checks that count an objective's repetitions.
// A check reads the pupil (player 0) and the disc of the match record and the per-objective bytes
// of lesson_state, and returns true once per completed repetition.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

struct hud_serve_t;
struct match_ctx_t;

enum { LESSONS = 7, LESSON_OBJECTIVES = 24, LESSON_DIRECTIONS = 8 };

// The lesson screen's own sprites, drawn over the match with the HUD's camera.
enum lesson_sprite_index : int32_t {
    LESSON_SPR_INTRO = 0,         // 3: banner, "LESSON", the lesson's title
    LESSON_SPR_PANEL = 3,         // 3: backing, caption, counter
    LESSON_SPR_PROMPT = 6,        // 14: text backing, text, heading icon, heading text, two icon rows of 5
    LESSON_PROMPT_SPRITES = 14,
    LESSON_SPR_BANNER = 20,       // the success banner
    LESSON_SPRITES = 21,
};

using lesson_check_fn = bool (*)(match_ctx_t* m);

struct lesson_objective_t {
    uint32_t caption;             // text id, shown in the panel
    uint32_t instruction;         // text id of the prompt's format; also picks the prompt's layout
    uint8_t repetitions;
    uint8_t script_length;        // entries of the serve script
    lesson_check_fn check;
    const hud_serve_t* script;    // null: no serves
};

struct lesson_t {
    int32_t character;            // the pupil's
    int32_t objective_count;
    const lesson_objective_t* objectives;
};

extern const lesson_objective_t lesson_objectives[LESSON_OBJECTIVES];
extern const lesson_t lessons[LESSONS];

enum lesson_objective_phase : int32_t { LESSON_ANNOUNCING = 0, LESSON_RUNNING = 1, LESSON_FINISHING = 2 };

// The part of lesson_state cleared at each objective's announcement.
struct lesson_objective_state_t {
    int32_t state;                // lesson_objective_phase
    uint32_t prompt_id;           // instruction text id of the prompt shown, 0 none
    uint8_t done;                 // repetitions done
    uint16_t directions[LESSON_DIRECTIONS];
    uint8_t latch;
    uint8_t block;                // set by a swing's count, cleared by the next serve
    uint16_t ticks;
    char counter_text[16];        // "%d/%d"
};

struct lesson_state_t {
    uint8_t objective;            // index into the lesson's objectives
    uint8_t prompt_shown;
    const hud_serve_t* script;    // the active serve script, null = no serves
    uint8_t script_length;
    uint16_t successes;           // across the lesson's objectives, for the praise cues
    lesson_objective_state_t current;
    char first_counter_text[16];  // "0/%d"
    char prompt_text[256];
    sprite_t sprites[LESSON_SPRITES];
};

extern lesson_state_t lesson_state;
// The lesson the lesson list chose (0..6).
extern int32_t lesson_index;

// The compass index of a held-direction mask: 0 up, 1 up-right, ... 7 up-left, -1 none.
int32_t lesson_compass(uint8_t held);

bool lesson_check_00(match_ctx_t* m);
bool lesson_check_01(match_ctx_t* m);
bool lesson_check_02(match_ctx_t* m);
bool lesson_check_03(match_ctx_t* m);
bool lesson_check_04(match_ctx_t* m);
bool lesson_check_05(match_ctx_t* m);
bool lesson_check_06(match_ctx_t* m);
bool lesson_check_07(match_ctx_t* m);
bool lesson_check_08(match_ctx_t* m);
bool lesson_check_09(match_ctx_t* m);
bool lesson_check_10(match_ctx_t* m);
bool lesson_check_11(match_ctx_t* m);
bool lesson_check_12(match_ctx_t* m);
bool lesson_check_13(match_ctx_t* m);
bool lesson_check_14(match_ctx_t* m);
bool lesson_check_15(match_ctx_t* m);
bool lesson_check_16(match_ctx_t* m);
bool lesson_check_17(match_ctx_t* m);
bool lesson_check_18(match_ctx_t* m);
bool lesson_check_19(match_ctx_t* m);
bool lesson_check_20(match_ctx_t* m);
bool lesson_check_21(match_ctx_t* m);
bool lesson_check_22(match_ctx_t* m);
bool lesson_check_23(match_ctx_t* m);
