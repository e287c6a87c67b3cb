// Input mapping: devices of the two players to three 32-bit pad words per tick.
#pragma once

#include <cstdint>

struct sys_input_t;

// The three pad words of one tick: player 1, player 2, keyboard and menus.
struct input_frame_t {
    uint32_t pad[3];
};

void input_map_devices(sys_input_t* input, input_frame_t* frame);
// Device assignment on a gamepad connection event.
void input_assign_pad(int joystick, bool connected);
