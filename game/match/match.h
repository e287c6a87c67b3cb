// The match's surface for the modes: the hooks a mode gives the match it starts, the versus match
// screen that plays it and what a mode asks of a match without driving one. The record itself
// and its parts are the match's own (match_ctx.h); the screens that drive a match of their own,
// the bonus stages and the lessons, include match_drive.h.
#pragma once

#include <cstdint>

struct match_ctx_t;
struct screen_desc_t;

// What the mode that starts a match gives it: the match calls these and names no mode. Any of
// them may be null (no such step in this mode).
struct match_hooks_t {
    // The screen after the match, chosen when the match screen ends.
    const screen_desc_t* (*after_match)() = nullptr;
    // The score tally of the results: the match allocates tally_bytes zeroed bytes at its start
    // (court_objects.tally), tally_fill fills them when the results begin and tally_tick runs one
    // tick, true once the tally is finished.
    uint32_t tally_bytes = 0;
    void (*tally_fill)(match_ctx_t* m) = nullptr;
    bool (*tally_tick)(match_ctx_t* m) = nullptr;
    // A stage's own end, asked by the players' standing step: -1 while it goes on, else 1 for a
    // won stage and 0 for a lost one (the player shows the winning or losing pose).
    int32_t (*stage_result)(const match_ctx_t* m) = nullptr;
    // A disc of the stage is finished: returned by a catch (1) or dropped (0).
    void (*disc_finished)(match_ctx_t* m, int32_t returned) = nullptr;
};

// The versus match screen of offline versus, arcade, training and online play.
extern const screen_desc_t match_versus_screen;
// The hooks the next versus match screen takes (a constant of the mode that starts it; null: none).
void match_versus_hooks_set(const match_hooks_t* hooks);
const match_hooks_t* match_versus_hooks();
// The end of a play session (a match, the arcade ladder).
void game_session_end_hook();

// The screen's current match: set by the match screen's start, cleared by a screen that ends
// one; the match itself never reads it.
extern match_ctx_t* match_current;

// The computer strength a computer side gets in the current mode; -1 = leave it.
int32_t match_cpu_strength();
// Whether the local program only watches an online match.
bool match_watching();

// Loads a court's picture and sequence sets, or a side's character sets, ahead of the match (an
// online select screen does it while it waits for the other side).
void court_sets_load(int32_t court);
void match_character_sets_load(int32_t side, int32_t character);

// The fill of a rating plate's bar, 0..1: how far the rating stands between its tier's bounds.
// Full when the tier has no span (upper <= lower, as the top tier's 3500 and 3500) and held
// within 0..1, since the profile comes from the backend.
float match_rating_bar_fill(int32_t rating, int32_t lower, int32_t upper);

// The interpolated sine and cosine of a 16-bit angle (4096 = 1.0).
int32_t disc_sin16(int32_t a);
int32_t disc_cos16(int32_t a);
