// The lesson match: a one-player match on the lesson court in which the pupil meets the lesson's
// objectives one after the other, against discs a launcher serves from each objective's script.
// A passed lesson raises the saved progress and writes Progress.bin.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"

struct match_ctx_t;

// Match flag 0x40 on the lesson court: the lesson was passed (the lesson runs its own phases, so
// the versus meaning of the bit never meets it).
inline constexpr uint16_t MATCH_LESSON_PASSED = 0x0040;

enum lesson_cue : int32_t {
    LESSON_CUE_PRAISE_1 = 291, LESSON_CUE_PRAISE_2 = 292, LESSON_CUE_LONG_WHISTLE = 293, LESSON_CUE_WHISTLE = 294,
    LESSON_CUE_BANNER = 333, LESSON_MUSIC = 367,
};

enum {
    LESSON_INTRO_HOLD = 180, LESSON_INTRO_FADE = 16, LESSON_ANNOUNCE_TICKS = 300, LESSON_FINISH_TICKS = 90,
    LESSON_BANNER_AT = 120, LESSON_DONE_AFTER = 396, LESSON_RANDOM_START = 32341,
};

// One tick of the current objective; true once the lesson's last objective is met.
bool lesson_objective_step(match_ctx_t* m);
void lesson_world_tick(match_ctx_t* m);
int32_t lesson_phase_intro(match_ctx_t* m);
int32_t lesson_phase_objectives(match_ctx_t* m);
int32_t lesson_launcher_cb(sprite_t* body, int32_t run, int32_t draw);
int32_t lesson_banner_scroll_cb(sprite_t* s, int32_t run, int32_t draw);
// Exposed for tests: the launcher's serve state.
void lesson_launcher_serve(match_ctx_t* m);

extern const screen_desc_t lesson_match_screen;
