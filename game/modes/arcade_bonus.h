// The arcade's two bonus stages between the matches: disc attack on court 11 (a launcher serves 34
// discs, each one the player finishes scores) and dog distance on court 12 (a throw down a long
// field and a dog that runs after it). Both run on a match record with the player's character,
// end with the score tally and always count as a won stage.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"
#include "match/match_drive.h"

struct match_ctx_t;
struct arcade_tally_t;

enum { ARCADE_DISC_ATTACK_SERVES = 34, ARCADE_BONUS_END_TICKS = 240 };

// Disc attack's record (screen arena, on the match record's stage pointer).
struct arcade_bonus_t {
    uint16_t served;
    uint16_t finished;
    uint16_t returned;            // finished by a return
    uint8_t done;
    uint8_t unlocked;             // the countdown is over and the player moves
    int32_t ticks;                // the current step's ticks
    int32_t step;                 // the intro's step
    int32_t end_ticks;            // after the last disc
    sprite_t titles[3];
};

// The launcher's serve list: 34 entries, then the terminator (state byte 0).
extern const hud_serve_t arcade_disc_attack_serves[ARCADE_DISC_ATTACK_SERVES + 1];

extern const screen_desc_t arcade_disc_attack_screen;
extern const screen_desc_t arcade_dog_distance_screen;

// A disc of disc attack is finished: by falling below the floor after the player's throw
// (returned = 0), or by a catch that pops, tosses, drop-shots or slap-shots it (returned = 1).
void arcade_bonus_disc_event(match_ctx_t* m, int32_t returned);
// Runs the stage's tally; sets the match's done flag once the tally is over.
int32_t arcade_tally_phase(match_ctx_t* m);
// The stage's records, for the players' stand poses on the bonus courts (null outside them).
const arcade_bonus_t* arcade_bonus_record(const match_ctx_t* m);

// Phases of disc attack (also run by the tests).
int32_t arcade_disc_attack_intro(match_ctx_t* m);
int32_t arcade_disc_attack_play(match_ctx_t* m);
int32_t arcade_disc_attack_launcher_cb(sprite_t* body, int32_t run, int32_t draw);

// Shared by both stages. Begin: the match record with the player's character at (x, y) px, the
// court of game->court, the match's interface sets, the stage's tally, music 367. The world tick:
// the cameras, the player, the disc, the catch test, the court's sprites, the board's bonus
// driver, `extra` (null: none), the phase machine over `phases` and the draw.
match_ctx_t* arcade_bonus_begin(screen_inst_t* inst, int32_t x, int32_t y, const match_hooks_t* hooks);
void arcade_bonus_world_tick(match_ctx_t* m, const match_phase_fn* phases, void (*extra)(match_ctx_t* m));
// The stages' exit: waiting statistics commit, every sound stops, stage result 1, the map next.
int32_t arcade_bonus_exit(screen_inst_t* inst);
// Fills the tally: three rows with their captions, the title (empty: the default) and the total.
void arcade_bonus_fill_tally(arcade_tally_t* t, const char* title, const uint32_t rows[3], const uint32_t captions[3]);
