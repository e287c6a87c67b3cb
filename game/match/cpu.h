// The computer opponent: the automatic control path writes a player's input bits, pressed
// buttons and both-buttons flag from the player's random value and the disc, and the player then
// acts on them as on pad input.
#pragma once

#include <cstdint>

struct disc_t;
struct match_ctx_t;
struct plr_t;

// The strength tables (index 0..7, 0 weakest).
struct cpu_strength_t {
    uint8_t hold_base, hold_shift, wait_after_arriving, lob_chase_mask;
    uint8_t reaction_distance_x, reaction_minimum, cache_ticks, special_chase_mask;
    uint16_t side_step_threshold;
    uint8_t strike_minimum;
};
extern const cpu_strength_t cpu_strengths[8];

void cpu_control(match_ctx_t* m, plr_t* p);
void cpu_hold_decide(plr_t* p);
void cpu_field_play(match_ctx_t* m, plr_t* p);
void cpu_intercept(plr_t* p, const disc_t* d);
void cpu_go_to(plr_t* p, int32_t x, int32_t y, int32_t low, int32_t high);
void plr_cpu_walk_to_serve(match_ctx_t* m, plr_t* p);
// Steers toward a point in whole pixels; returns the steering angle.
uint8_t cpu_steer_to(plr_t* p, int32_t x, int32_t y);
