// The disc calls the players make: entering a disc state, the disc's catch box, the serve toss
// and the heading and velocity helpers.
#pragma once

#include <cstdint>

#include "match/disc.h"

void disc_state_enter(disc_t* d, int32_t n);
void disc_tick(disc_t* d);
// {x, y, half-width, half-height} in pixels; true when the box stands for a lob's landing point.
bool disc_catch_box(const disc_t* d, int32_t box[4]);
void disc_serve_toss(disc_t* d, int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y, int32_t speed);
void disc_velocity_of(int32_t speed, int32_t heading, int32_t* vx, int32_t* vy);
uint16_t disc_heading_get(const disc_t* d);
void disc_heading_set(disc_t* d, int32_t h);
void disc_set_leftward(disc_t* d, int32_t on);
