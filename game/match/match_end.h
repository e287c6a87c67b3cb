// The match end screens: the button wait, the arcade tally with its continue countdown and game
// over, and the online results with rating plates and the rematch vote. They draw on the shared
// interface layer and keep their progress outside the match record.
#pragma once

#include <cstdint>

struct match_ctx_t;
struct sprite_t;

// End phases of the results table; each returns -1 (stay) and ends by setting the match-over flag.
// The button wait of versus and training.
int32_t match_end_wait(match_ctx_t* m);
// The arcade end: the score tally of the stage, then, for a lost match, the continue countdown or
// the game over. Its result goes to the set-up record's arcade view (1 won, 2 continue, 3 game over).
int32_t match_end_arcade(match_ctx_t* m);
// The online results: rating plates and the rematch vote. They run inside the world tick, which
// net play re-runs after a restore, so they act only on match ticks above the highest they acted
// on: messages and the set-up record's count go out once, and a press is read on its own tick.
int32_t match_end_online(match_ctx_t* m);
// Starts the end phases afresh; the match screen's init calls it once per match.
void match_end_reset();
// The HUD's set summary after a match: the sliding bars and the points give way to the sets won.
void match_set_summary_show(match_ctx_t* m);

// The countdown prompt of the continue and the rematch vote: a caption, a number that starts at
// 9 and falls every 60 ticks, hints for confirm and back.
struct match_prompt_t {
    sprite_t* sprites[3];         // backdrop, caption, digit
    int32_t digit;                // -1 = no countdown
    int32_t ticks;
};
void match_continue_prompt(match_prompt_t* p, uint32_t caption, uint32_t confirm_text, uint32_t back_text);
// One tick of the countdown; back skips to the next digit at once. True once it passed 0.
bool match_prompt_count(match_prompt_t* p, bool back);
void match_prompt_close(match_prompt_t* p);
// Sprite callbacks: a countdown digit grows in from scale 4 and fades in over its first 5 ticks.
int32_t match_countdown_digit_tick(sprite_t* s, int32_t run, int32_t draw);

// What tests read of the online results.
enum { MATCH_ANSWER_NONE = 0, MATCH_ANSWER_NO = 1, MATCH_ANSWER_YES = 2 };
// Whether the local player's result reached the backend: not known yet, accepted, not accepted
// (the result word gives way to "not recorded"), or no result of the local player to record (a
// watcher, a lobby match, a void end).
enum { MATCH_RECORD_OPEN = 0, MATCH_RECORD_DONE = 1, MATCH_RECORD_MISSING = 2, MATCH_RECORD_NONE = 3 };
enum { MATCH_RATING_SPRITES = 6 };

struct match_rating_plate_t {
    sprite_t* sprites[MATCH_RATING_SPRITES];  // plate, tier icon, bar, arrow, change, rating
    int32_t rating;               // the new rating
    int32_t change;               // what is still to count: the shown rating is rating - change
    int32_t tier, lower, upper;   // of the shown rating
    char change_text[8];          // "%5d" of the size of the change
    char rating_text[24];         // "%6d / %4d" of the shown rating and the tier's upper bound
    int32_t ticks;
    uint8_t shown;
};

struct match_online_end_t {
    uint8_t started;
    uint8_t ended;
    uint8_t rematch_allowed;
    uint32_t highest_tick;        // the highest match tick acted on
    int32_t step;
    int32_t ticks;                // in the current step
    // The two displays the results put into the match record: the match ticks they were made on,
    // so that a re-run of that tick makes them again.
    uint32_t end_display_tick;
    uint32_t summary_tick;
    int32_t answer[2];            // per side: MATCH_ANSWER_*
    match_prompt_t prompt;
    match_rating_plate_t plates[2];
    sprite_t* side_sprites[2][6]; // per side: name plate, name, tier icon, up to three win icons
    sprite_t* you_tag[2];         // under the local player's name plate: plate, text
    sprite_t* answer_sprites[2];
    sprite_t* answer_texts[2];    // the answer in words, on its image
    int32_t record;               // MATCH_RECORD_*
    uint32_t record_tick;         // the match tick the local result word gave way on
    sprite_t* record_sprites[2];  // the "not recorded" notice: plate, text
};
const match_online_end_t* match_end_online_state();
void match_end_online_reset();

// The rating plate of one place from its profile {rating, change}, and its tick: after 119 ticks
// the shown rating moves a point a tick toward the new one; the plate is done when the change is 0.
void match_rating_plate(match_rating_plate_t* plate, int32_t place, int32_t rating, int32_t change);
void match_rating_tick(match_rating_plate_t* plate);
