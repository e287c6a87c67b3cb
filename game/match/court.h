// Courts: the fifteen constant court records, the court part of a match's set-up, the layout file
// that places a court's decorations and crowd, the reactions of walls, nets and obstacles, the
// swinging net obstacles of court 6 and the floor lights of court 10.
#pragma once

#include <cstdint>

#include "engine/mem.h"
#include "engine/sprite.h"

struct match_ctx_t;

enum {
    COURT_COUNT = 15,
    COURT_SPRITES = 19,
    COURT_LAYOUT_SPRITES = 512,
    COURT_LIGHT_COLUMNS = 23,
    COURT_LIGHT_ROWS = 12,
    COURT_LIGHT_CELLS = COURT_LIGHT_COLUMNS * COURT_LIGHT_ROWS,
    COURT_LIGHT_FLOATS = 8,       // position 2, colour 4, texture 2
    COURT_LIGHT_BUFFER_BYTES = 53008,
    COURT_ZONE_LEVELS = 5,
    COURT_LAYOUT_SEED = 0x5EED,
};

// Court sprite array entries.
enum court_sprite_index : int32_t {
    COURT_SPR_FLOOR = 0, COURT_SPR_NET_0 = 1, COURT_SPR_NET_1 = 2, COURT_SPR_WALL_FAR = 3, COURT_SPR_WALL_NEAR = 4,
    COURT_SPR_LAUNCHER = 4, COURT_SPR_FIGURE_FAR_0 = 5, COURT_SPR_FIGURE_FAR_1 = 6, COURT_SPR_FIGURE_NEAR_0 = 7,
    COURT_SPR_FIGURE_NEAR_1 = 8, COURT_SPR_PROP_A = 9, COURT_SPR_PROP_B = 10, COURT_SPR_BANNER = 11,
    COURT_SPR_BOARD = 12, COURT_SPR_OBSTACLE_0 = 13, COURT_SPR_OBSTACLE_1 = 14,
};

// Sprite-set and sequence-set slots of a court and its crowd.
enum { COURT_SET_SLOT = 2, COURT_SEQ_SLOT = 0, COURT_CROWD_SET_SLOT = 3, COURT_CROWD_SEQ_SLOT = 1 };

struct court_t {
    int16_t x_min, x_max;         // goal lines, pixels
    int16_t y_far, y_near;        // side walls (y_far the larger)
    uint8_t disc_color[4];
    uint8_t referee_flag;         // bit 0: the referee stands 24 pixels lower
    uint8_t obstacles;            // 0 none, 1 or 2
    uint8_t zone_scheme;
    uint8_t start_zone_level;
    uint8_t inner_points, outer_points;
    uint8_t floor_points;
    uint8_t spare[5];
};

extern const court_t* const court_table[COURT_COUNT];

// What a court is beyond its measures: the stage it serves and the traits the match reads.
enum court_kind : uint8_t {
    COURT_KIND_MATCH = 0,         // a versus court (0..10)
    COURT_KIND_DISC_ATTACK = 1,   // bonus stage 1: the player catches served discs alone
    COURT_KIND_DOG_DISTANCE = 2,  // bonus stage 2: the launcher serves, the camera follows the run
    COURT_KIND_OPEN = 3,          // no walls, goals or obstacles (offered by no screen)
    COURT_KIND_LESSON = 4,        // the lessons' court
};

struct court_traits_t {
    uint8_t kind = COURT_KIND_MATCH;  // court_kind
    uint8_t folder = 0;               // the court whose picture folder it uses
    uint8_t player_walls = 1;         // the players stop at the walls and slide along them in a dash
    uint8_t disc_walls = 1;           // the disc meets walls, goals and obstacles
    uint8_t power_gauge = 1;          // the power gauge fills and the super throw runs
    uint8_t swinging_nets = 0;        // its net obstacles swing every running tick
    uint8_t net_wall_cues = 0;        // its walls sound as nets (the disc's cue 259, the dash's 240)
    uint8_t floor_lights = 0;         // lit floor cells that draw each point's value
    uint8_t loud_points = 0;          // the loud point cues (302.., not 305..)
    uint8_t animated_banner = 0;      // the banner plays its sequence
    uint8_t grey_power_trail = 0;     // the power trail is grey, not the disc's colour
    uint8_t launcher_serves = 0;      // the launcher, not the referee, serves
    uint8_t referee_signals = 1;      // the referee signals points and results
    uint8_t referee_aides = 1;        // the referee's four aides stand at the court
    uint8_t point_poses = 1;          // the players show a point's scorer and conceder poses
    uint16_t serve_inset = 77;        // pixels from the goal line to where a server stands
};

// One row per court (0..COURT_COUNT-1); an unknown court reads court 0's row.
extern const court_traits_t court_traits_table[COURT_COUNT];
const court_traits_t* court_traits(int32_t court);
// The traits of the court being played (game->court).
const court_traits_t* court_traits_current();
// Zone widths by scheme and by the conceding side's zone level.
extern const uint16_t court_zone_widths[4][COURT_ZONE_LEVELS];

// One net obstacle's motion.
struct court_obstacle_t {
    int32_t y;                    // 18.14
    int32_t speed;
    int32_t sound;                // accumulator; cue 314 when it passes 0xFFFF
};

// Court 10's floor lights: one byte per cell, bit 7 on, bits 4..6 colour, bits 0..3 intensity.
struct court_lights_t {
    uint8_t cells[COURT_LIGHT_ROWS][COURT_LIGHT_COLUMNS];
    uint8_t set_up;
    uint8_t mode;                 // 0 idle, 1 roulette, 2 reset
    uint8_t roulette_seen;        // a roulette ran since the last idle
    uint8_t palette[8][3];
    rnd_lfsr_t random;
    int32_t mode_ticks;
    int32_t phase;
    float* vertices;              // screen arena, COURT_LIGHT_BUFFER_BYTES, taken on first use
};

// The court's object records in the match record.
struct court_objects_t {
    sprite_t light_sprite;
    court_lights_t lights;
    sprite_t* layout;             // COURT_LAYOUT_SPRITES in the screen arena
    int32_t layout_count;         // sprites placed
    void* stage;                  // bonus-stage or lesson record, null in a versus match
    void* tally;                  // arcade tally record (screen arena), arcade only
};

const court_t* court_get_current();
int32_t court_net_half_width();
// "co00" with its last character replaced by the court's hexadecimal digit (14 uses 11's).
void court_folder(char out[5], int32_t court);
void court_setup(match_ctx_t* m, int32_t court, uint32_t seed, uint8_t density);

// Reads a layout file into the layout sprites (count of them given); returns the sprites placed.
// Only records that lie wholly inside the file are placed; a damaged file is named on stderr and in
// the log.
int32_t main_lay_read(const char* path, uint32_t seed, uint8_t density, sprite_t* sprites, int32_t count);
// The same over bytes in memory (what the reader uses once the file is read); `damaged`, when
// given, says whether the bytes were too short for their header or their counts.
int32_t main_lay_parse(const uint8_t* bytes, uint64_t size, uint32_t seed, uint8_t density, sprite_t* sprites,
                       int32_t count, bool* damaged = nullptr);

// Crowd members by crowd kind: sequence, depth offset, no-mirror flag.
struct court_crowd_member_t {
    uint32_t sequence;
    uint16_t depth;
    uint8_t no_mirror;
    uint8_t spare;
};
struct court_crowd_table_t {
    const court_crowd_member_t* members;
    int32_t count;
};
extern const court_crowd_table_t court_crowd_tables[3];

void court_wall_hit_anim(match_ctx_t* m, int32_t wall, int32_t strength);
void court_obstacle_hit_anim(match_ctx_t* m, int32_t obstacle, int32_t strength);
void court_net_hit_anim(match_ctx_t* m, int32_t side);
// Court 6's swinging net obstacles, once per running tick.
void court_obstacles_move(match_ctx_t* m);
void court_lights_update(match_ctx_t* m, int32_t run, int32_t shown);
// Kind-5 geometry: two triangles per lit cell; returns the vertex count.
int32_t court_lights_geometry(sprite_t* light);
