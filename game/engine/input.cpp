#include "engine/input.h"

#include <cstring>

// Until device bindings exist, no device produces pad words.
void input_map_devices(sys_input_t* input, input_frame_t* frame) {
    (void)input;
    std::memset(frame, 0, sizeof *frame);
}

void input_assign_pad(int joystick, bool connected) {
    (void)joystick;
    (void)connected;
}
