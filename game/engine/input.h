// Input mapping: devices of the two players to three 32-bit pad words per tick, the bindings of
// each device, and the names of keys and buttons for the controls pages.
#pragma once

#include <cstdint>

struct sys_input_t;

// The three pad words of one tick: player 1, player 2, keyboard and menus. `menu_pressed` holds
// the menu bits (INPUT_MENU_BITS) of keys pressed again or repeated while held since the last
// poll, which the words alone cannot show as a press; the frame's first tick takes them.
struct input_frame_t {
    uint32_t pad[3];
    uint32_t menu_pressed[3] = {};
};

enum : uint32_t {
    INPUT_MENU_UP = 0x10000, INPUT_MENU_DOWN = 0x20000, INPUT_MENU_LEFT = 0x40000,
    INPUT_MENU_RIGHT = 0x80000, INPUT_CONFIRM = 0x100000, INPUT_BACK = 0x200000,
    INPUT_UP = 0x1, INPUT_DOWN = 0x2, INPUT_LEFT = 0x4, INPUT_RIGHT = 0x8,
    INPUT_BUTTON1 = 0x10, INPUT_BUTTON2 = 0x20, INPUT_BUTTON3 = 0x40, INPUT_BUTTON4 = 0x80,
    INPUT_MENU_BITS = 0x3FF0000,  // the bits of actions 0..9
};

enum {
    INPUT_ACTIONS = 19,
    INPUT_PAD_BUTTONS = 13,  // raw gamepad buttons: dpad 0-3, A B X Y, start, bumpers, triggers
    INPUT_ICON_FAMILIES = 3,
};

// Device codes of the players: 0 none, 1 keyboard, 2 + j gamepad j (only 1..3 give words).
enum : int32_t { INPUT_DEVICE_NONE = 0, INPUT_DEVICE_KEYBOARD = 1, INPUT_DEVICE_PAD0 = 2, INPUT_DEVICE_PAD1 = 3 };

// The pad-word bit(s) of each action.
extern const uint32_t input_action_bits[INPUT_ACTIONS];
extern const uint8_t input_default_keys[INPUT_ACTIONS];
extern const uint8_t input_default_buttons[INPUT_ACTIONS];

// One device's bindings (the game record holds three). For gamepads raw bits are the pad's button
// bits plus 0x800 / 0x1000 for the left / right trigger at 0.3 or more; for the keyboard only the
// last key is kept.
struct input_binding_rec_t {
    uint32_t raw_pressed;
    uint32_t raw_held;
    int32_t last_raw;  // last raw button or key newly pressed, -1 when none this frame
    uint8_t binding[INPUT_ACTIONS];
};

enum { INPUT_REC_PAD0 = 0, INPUT_REC_PAD1 = 1, INPUT_REC_KEYBOARD = 2 };

// What the input module works on: the game record's device codes, binding records and paused
// flag, and the platform and settings values it follows.
struct input_state_t {
    int32_t* device;               // two: player 1, player 2
    input_binding_rec_t* records;  // three: gamepad 0, gamepad 1, keyboard
    uint8_t* paused;               // window without focus or overlay open
    uint8_t keyboard_is_device;    // the platform lets a player use the keyboard
    uint8_t swap_confirm;          // the platform exchanges confirm and back on gamepads
    int32_t icon_family;           // 0..2, from the settings
};

// Start-up: takes the game record's fields (the state is copied), clears the raw bits and
// writes the default bindings of the three devices. Before it (or after input_start(nullptr))
// the mapping gives zero words and gamepad events do nothing.
void input_start(const input_state_t* state);
input_state_t* input_current();
// The gamepad icon family (0..2) of the settings; 0 before start-up or for a value out of range.
int32_t input_icon_family();

void input_map_devices(sys_input_t* input, input_frame_t* frame);
// Device assignment on a gamepad connection event.
void input_assign_pad(int joystick, bool connected);

uint8_t input_binding_get(int32_t device, int32_t action);
void input_binding_set(int32_t device, int32_t action, uint8_t binding);
void input_bindings_reset(int32_t device);
int32_t input_last_button(int32_t device);
// The digit (0..9) of the key newly pressed in this frame, on the top row or the keypad; -1 for
// none or another key. Like the last key, it belongs to the frame's first tick only.
int32_t input_typed_digit();
const char* input_button_name(int32_t device, uint8_t binding);
const char* input_direction_name(int32_t device);
// Image hashes: a gamepad button's icon in the current family or a key's icon; 0 otherwise.
uint32_t input_button_icon(int32_t device, uint8_t binding);
uint32_t input_direction_icon(int32_t device);

// The mappings themselves, on explicit records (input_map_devices applies them). The keyboard's
// also gives the menu bits of the keys newly pressed in this poll when `menu_pressed` is set.
uint32_t input_map_keyboard(const sys_input_t* input, input_binding_rec_t* rec, uint32_t* menu_pressed = nullptr);
uint32_t input_map_pad(const sys_input_t* input, int pad, input_binding_rec_t* rec);
