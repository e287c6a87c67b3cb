// Dog distance, the second bonus stage (court 12): the player throws the disc down a long field,
// then steers a dog that runs after it, jumps to catch it, trips over people and may find food.
// The distance scores 100 points a metre (3085 px are 20 m).
#pragma once

#include <cstdint>

#include "engine/sprite.h"

struct match_ctx_t;
struct disc_t;

enum arcade_dog_state : uint8_t { DOG_WAIT = 0, DOG_RUN = 1, DOG_JUMP = 2, DOG_TUMBLE = 3, DOG_DONE = 4 };
enum : uint8_t {
    DOG_HAS_DISC = 0x01, DOG_CATCH_REGISTERED = 0x80,   // flags (bit 0 after the catch: made in a jump)
    DOG_TRIPPED = 0x01, DOG_RECOVERING = 0x80,          // state bits
    DOG_EVER_TRIPPED = 0x01, DOG_FOOD = 0x80,           // record bits
    DOG_FALL_SHOWN = 0x01, DOG_SLOW_SHOWN = 0x02,       // motion bits
};
enum { DOG_ITEMS = 7, DOG_FOOD_ITEM = 6, DOG_INTRO_SPRITES = 12 };
enum : uint8_t { DOG_INTRO_FINISHED = 0x01, DOG_INTRO_START = 0x80 };

struct arcade_dog_item_t {
    uint16_t half_width, half_height;
    int16_t cue;
};
extern const arcade_dog_item_t arcade_dog_items[DOG_ITEMS];

struct arcade_dog_t {
    sprite_t sprite;
    sprite_t shadow;
    sprite_t overlay;             // drawn above the dog while it carries the disc
    uint8_t state;
    uint8_t held;                 // direction bits and buttons copied from the player
    uint8_t flags, bits, record, motion;
    int32_t x, y;                 // 18.14
    int32_t vz;                   // 18.14 a tick
    int32_t height;               // 18.14
    int32_t speed;                // tumbling: its own horizontal speed
    int32_t ticks;                // from the stage's start
    int32_t state_ticks;
};

// Dog distance's record (screen arena, on the match record's stage pointer).
struct arcade_dog_stage_t {
    arcade_dog_t dog;
    sprite_t scenery[4];          // two rows of two tiles
    sprite_t sign;                // the distance sign
    sprite_t item;                // a person or the food
    sprite_t intro[DOG_INTRO_SPRITES];
    int32_t sign_x, item_x, item_y;  // px
    uint8_t sign_index;
    uint8_t item_kind;            // 0..6
    uint8_t item_hit;
    uint8_t item_gone;
    uint8_t follow;               // the camera follows the disc
    uint8_t passed_start;         // the disc has passed x 600 px once
    uint8_t intro_bits;
    uint8_t label_bits;
    uint8_t run_finished;
    uint8_t started;              // the countdown is over and the throw began
    int32_t camera_speed;         // 18.14 a tick
    int32_t camera_x;             // px: the centre of the view
    int32_t intro_ticks;
    match_ctx_t* match;           // the stage's match record (its callbacks reach it through the stage)
};

// The distance of a disc stopped at x (18.14): 20 m for every 3085 px, never below 0.
uint32_t arcade_dog_metres(int32_t disc_x);
// The tally's rows: distance x 100, 5000 for the catch and 5000 more for one in a jump, 5000 for
// the food.
void arcade_dog_rows(uint32_t metres, uint8_t flags, uint8_t record, uint32_t rows[3]);
// A roadside sprite the camera has left behind moves on: a sign 3085 px ahead with the next
// image; the item becomes the food (while the disc falls fast, unless the dog ever tripped, which
// removes it for good) or the next person.
void arcade_dog_roadside_advance(arcade_dog_stage_t* st, bool item, int32_t disc_vz);
// One tick of the dog's state, by the disc (its callback runs it every tick).
void arcade_dog_state_step(arcade_dog_stage_t* st, disc_t* d);
// The dog's tick (its sprite callback runs it).
int32_t arcade_dog_cb(sprite_t* s, int32_t run, int32_t draw);
int32_t arcade_dog_phase_intro(match_ctx_t* m);
int32_t arcade_dog_phase_play(match_ctx_t* m);
void arcade_dog_world_tick(match_ctx_t* m);
arcade_dog_stage_t* arcade_dog_stage(const match_ctx_t* m);
