/*
 * Converts raw keyboard and gamepad state into words of action bits through rebindable tables, and
 * supplies names and icons for the bound controls. input_start has to attach a complete state
 * first; until then mapping yields an empty frame and record lookups find nothing.
 * input_map_devices then maps the keyboard once, shares that word with players assigned to it, and
 * maps the gamepads of the others. input_assign_pad changes those assignments as gamepads come and
 * go. Mapping also leaves the latest new press in the binding record, where input_last_button and
 * input_typed_digit read it.
 */
#include "engine/input.h"

#include <cmath>
#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/loc.h"
#include "platform/sys.h"

// This table and the two default tables below share the action index, so they must be reordered
// together. The last action carries 0x30, the bits of actions 14 and 15 together, so one control
// triggers both.
const uint32_t input_action_bits[INPUT_ACTIONS] = {
    0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000, 0x800000, 0x1000000, 0x2000000,
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x30,
};
// Values are indexes into key_names. Keys 59 to 62, the arrows, serve actions 0 to 3 and again 10
// to 13, so holding Up sets both 0x10000 and 0x1.
const uint8_t input_default_keys[INPUT_ACTIONS] = {59, 60, 61, 62, 2, 0, 2, 0, 1, 72,
                                                   59, 60, 61, 62, 45, 43, 22, 41, 21};
// Values are raw button numbers in the column order of button_name_keys. Button 8 serves actions 6
// and 7, so one press sets both bits.
const uint8_t input_default_buttons[INPUT_ACTIONS] = {0, 1, 2, 3, 4, 5, 8, 8, 6, 7,
                                                      0, 1, 2, 3, 4, 5, 6, 7, 10};

namespace {

// A shallow copy of the caller's struct: the memory it points to stays the caller's and must
// outlive its use here.
input_state_t attached;
// Either null or the address of attached; null is the test for not started.
input_state_t* active = nullptr;

// Key labels in key-index order; the keys without a name have "".
const char* const key_names[SYS_KEY_CODES] = {
    "Escape key", "Backspace key", "Enter key", "Space key", "Tab key", "", "", "", "", "Caps lock key",
    "0 key", "1 key", "2 key", "3 key", "4 key", "5 key", "6 key", "7 key", "8 key", "9 key",
    "A key", "B key", "C key", "D key", "E key", "F key", "G key", "H key", "I key", "J key", "K key",
    "L key", "M key", "N key", "O key", "P key", "Q key", "R key", "S key", "T key", "U key", "V key",
    "W key", "X key", "Y key", "Z key",
    "grave accent key", "- key", "= key", "[ key", "] key", "\\ key", "; key", "' key", ", key",
    ". key", "/ key", "", "",
    "Up key", "Down key", "Left key", "Right key", "Left shift key", "Right shift key",
    "Left control key", "Right control key", "Left alt key", "Right alt key", "", "", "",
    "F1 key", "F2 key", "F3 key", "F4 key", "F5 key", "F6 key", "F7 key", "F8 key", "F9 key",
    "F10 key", "F11 key", "F12 key",
    "Keypad 0 key", "Keypad 1 key", "Keypad 2 key", "Keypad 3 key", "Keypad 4 key", "Keypad 5 key",
    "Keypad 6 key", "Keypad 7 key", "Keypad 8 key", "Keypad 9 key", "Keypad . key", "Keypad / key",
    "Keypad * key", "Keypad - key", "Keypad + key", "Keypad enter key",
};

// Localised names of the raw gamepad buttons and of the stick, per icon family.
const uint32_t button_name_keys[INPUT_ICON_FAMILIES][INPUT_PAD_BUTTONS] = {
    {TXT_PAD0_UP, TXT_PAD0_DOWN, TXT_PAD0_LEFT, TXT_PAD0_RIGHT, TXT_PAD0_A, TXT_PAD0_B, TXT_PAD0_X,
     TXT_PAD0_Y, TXT_PAD0_START, TXT_PAD0_LB, TXT_PAD0_RB, TXT_PAD0_LT, TXT_PAD0_RT},
    {TXT_PAD1_UP, TXT_PAD1_DOWN, TXT_PAD1_LEFT, TXT_PAD1_RIGHT, TXT_PAD1_A, TXT_PAD1_B, TXT_PAD1_X,
     TXT_PAD1_Y, TXT_PAD1_START, TXT_PAD1_LB, TXT_PAD1_RB, TXT_PAD1_LT, TXT_PAD1_RT},
    {TXT_PAD2_UP, TXT_PAD2_DOWN, TXT_PAD2_LEFT, TXT_PAD2_RIGHT, TXT_PAD2_A, TXT_PAD2_B, TXT_PAD2_X,
     TXT_PAD2_Y, TXT_PAD2_START, TXT_PAD2_LB, TXT_PAD2_RB, TXT_PAD2_LT, TXT_PAD2_RT},
};
const uint32_t stick_name_keys[INPUT_ICON_FAMILIES] = {TXT_PAD0_STICK, TXT_PAD1_STICK, TXT_PAD2_STICK};

// Uses the same key index as key_names, so the two tables must stay in step.
const uint32_t key_icons[SYS_KEY_CODES] = {
    IMG_KEY_00, IMG_KEY_01, IMG_KEY_02, IMG_KEY_03, IMG_KEY_04, IMG_KEY_05, IMG_KEY_06, IMG_KEY_07, IMG_KEY_08, IMG_KEY_09,
    IMG_KEY_10, IMG_KEY_11, IMG_KEY_12, IMG_KEY_13, IMG_KEY_14, IMG_KEY_15, IMG_KEY_16, IMG_KEY_17, IMG_KEY_18, IMG_KEY_19,
    IMG_KEY_20, IMG_KEY_21, IMG_KEY_22, IMG_KEY_23, IMG_KEY_24, IMG_KEY_25, IMG_KEY_26, IMG_KEY_27, IMG_KEY_28, IMG_KEY_29,
    IMG_KEY_30, IMG_KEY_31, IMG_KEY_32, IMG_KEY_33, IMG_KEY_34, IMG_KEY_35, IMG_KEY_36, IMG_KEY_37, IMG_KEY_38, IMG_KEY_39,
    IMG_KEY_40, IMG_KEY_41, IMG_KEY_42, IMG_KEY_43, IMG_KEY_44, IMG_KEY_45, IMG_KEY_46, IMG_KEY_47, IMG_KEY_48, IMG_KEY_49,
    IMG_KEY_50, IMG_KEY_51, IMG_KEY_52, IMG_KEY_53, IMG_KEY_54, IMG_KEY_55, IMG_KEY_56, IMG_KEY_57, IMG_KEY_58, IMG_KEY_59,
    IMG_KEY_60, IMG_KEY_61, IMG_KEY_62, IMG_KEY_63, IMG_KEY_64, IMG_KEY_65, IMG_KEY_66, IMG_KEY_67, IMG_KEY_68, IMG_KEY_69,
    IMG_KEY_70, IMG_KEY_71, IMG_KEY_72, IMG_KEY_73, IMG_KEY_74, IMG_KEY_75, IMG_KEY_76, IMG_KEY_77, IMG_KEY_78, IMG_KEY_79,
    IMG_KEY_80, IMG_KEY_81, IMG_KEY_82, IMG_KEY_83, IMG_KEY_84, IMG_KEY_85, IMG_KEY_86, IMG_KEY_87, IMG_KEY_88, IMG_KEY_89,
    IMG_KEY_90, IMG_KEY_91, IMG_KEY_92, IMG_KEY_93, IMG_KEY_94, IMG_KEY_95, IMG_KEY_96, IMG_KEY_97, IMG_KEY_98, IMG_KEY_99,
};
const uint32_t button_icons[INPUT_ICON_FAMILIES][INPUT_PAD_BUTTONS] = {
    {IMG_PAD0_UP, IMG_PAD0_DOWN, IMG_PAD0_LEFT, IMG_PAD0_RIGHT, IMG_PAD0_A, IMG_PAD0_B, IMG_PAD0_X,
     IMG_PAD0_Y, IMG_PAD0_START, IMG_PAD0_LB, IMG_PAD0_RB, IMG_PAD0_LT, IMG_PAD0_RT},
    {IMG_PAD1_UP, IMG_PAD1_DOWN, IMG_PAD1_LEFT, IMG_PAD1_RIGHT, IMG_PAD1_A, IMG_PAD1_B, IMG_PAD1_X,
     IMG_PAD1_Y, IMG_PAD1_START, IMG_PAD1_LB, IMG_PAD1_RB, IMG_PAD1_LT, IMG_PAD1_RT},
    {IMG_PAD2_UP, IMG_PAD2_DOWN, IMG_PAD2_LEFT, IMG_PAD2_RIGHT, IMG_PAD2_A, IMG_PAD2_B, IMG_PAD2_X,
     IMG_PAD2_Y, IMG_PAD2_START, IMG_PAD2_LB, IMG_PAD2_RB, IMG_PAD2_LT, IMG_PAD2_RT},
};
const uint32_t stick_icons[INPUT_ICON_FAMILIES] = {IMG_PAD0_STICK, IMG_PAD1_STICK, IMG_PAD2_STICK};

constexpr float kTriggerPressed = 0.3f;
constexpr float kStickRadiusSq = 0.09f;     // radius 0.3
// Neighbouring sectors overlap by 2 * 68 - 90 = 46 degrees. Between 22 and 68 degrees both right
// and up are set, which is how diagonals arise.
constexpr float kStickSectorDeg = 68.0f;    // half width of each direction's sector
constexpr float kMenuStick = 0.7f;

// Keys are packed eight to a byte: key 59 is bit 3 of byte 7. The range test comes first so that a
// bad index does not read past the bits.
bool key_down(const uint8_t* bits, uint32_t key) {
    return key < SYS_KEY_CODES && (bits[key >> 3] >> (key & 7)) & 1;
}

// A binding outside the key or button table is a damaged record: it is simply never down.
bool button_down(uint32_t raw, uint32_t button) { return button < INPUT_PAD_BUTTONS && (raw >> button) & 1; }

// Holding both directions of an axis counts as holding neither. The axes are treated separately,
// so left, right and up together leave up.
uint32_t cancel_opposites(uint32_t word) {
    if ((word & (INPUT_LEFT | INPUT_RIGHT)) == (INPUT_LEFT | INPUT_RIGHT)) word &= ~(INPUT_LEFT | INPUT_RIGHT);
    if ((word & (INPUT_UP | INPUT_DOWN)) == (INPUT_UP | INPUT_DOWN)) word &= ~(INPUT_UP | INPUT_DOWN);
    return word;
}

// Takes the shorter way round the circle. Without it, -170 degrees would seem 350 away from the
// left sector at 180 instead of 10.
float angle_between_deg(float a, float b) {
    float d = std::fabs(a - b);
    return d > 180.0f ? 360.0f - d : d;
}

// Expects y to grow upwards. The stick at (0.5, 0.2) points to 21.8 degrees, 68.2 from up, so it
// gives right alone; (0.5, 0.3) at 31 degrees gives right and up.
uint32_t stick_word(float x, float y) {
    uint32_t word = 0;
    if (x * x + y * y >= kStickRadiusSq) {
        float deg = std::atan2(y, x) * (180.0f / 3.14159265f);
        static const struct { float towards; uint32_t bit; } sectors[] = {
            {0.0f, INPUT_RIGHT}, {90.0f, INPUT_UP}, {180.0f, INPUT_LEFT}, {-90.0f, INPUT_DOWN}};
        for (const auto& s : sectors)
            if (angle_between_deg(deg, s.towards) <= kStickSectorDeg) word |= s.bit;
    }
    // Menu bits need one axis past the threshold and the other within it, so menus do not move
    // diagonally: (0.9, 0.5) gives menu right, while (0.9, 0.8) gives no menu bit.
    float ax = std::fabs(x), ay = std::fabs(y);
    if (ax > kMenuStick && ay <= kMenuStick) {
        if (x >= kMenuStick) word |= INPUT_MENU_RIGHT;
        if (x <= -kMenuStick) word |= INPUT_MENU_LEFT;
    } else if (ax <= kMenuStick) {
        if (y >= kMenuStick) word |= INPUT_MENU_UP;
        if (y <= -kMenuStick) word |= INPUT_MENU_DOWN;
    }
    return word;
}

// The record a device code reads: devices 0 and 2 gamepad 0, 3 gamepad 1, 1 the keyboard.
input_binding_rec_t* record_of(int32_t device) {
    // Callers rely on this null to fall back to neutral results before input_start.
    if (!active) return nullptr;
    switch (device) {
        case 0:
        case INPUT_DEVICE_PAD0: return &active->records[INPUT_REC_PAD0];
        case INPUT_DEVICE_PAD1: return &active->records[INPUT_REC_PAD1];
        case INPUT_DEVICE_KEYBOARD: return &active->records[INPUT_REC_KEYBOARD];
        default: return nullptr;
    }
}

bool is_gamepad_device(int32_t device) { return device == 0 || device == INPUT_DEVICE_PAD0 || device == INPUT_DEVICE_PAD1; }

}  // namespace

// The result indexes the name and icon tables directly, so an out-of-range family is replaced by
// 0.
int32_t input_icon_family() {
    int32_t f = active ? active->icon_family : 0;
    return f >= 0 && f < INPUT_ICON_FAMILIES ? f : 0;
}

// Down together with changed means newly pressed. last_raw takes the lowest such key index, bound
// or not, and is cleared on every call, so it must be read before the next mapping. New menu
// presses are collected before opposite directions are cancelled.
uint32_t input_map_keyboard(const sys_input_t* input, input_binding_rec_t* rec, uint32_t* menu_pressed) {
    rec->last_raw = -1;
    for (uint32_t k = 0; k < SYS_KEY_CODES; ++k) {
        if (key_down(input->keys, k) && key_down(input->keys_changed, k)) {
            rec->last_raw = static_cast<int32_t>(k);
            break;
        }
    }
    uint32_t word = 0, pressed = 0;
    for (int a = 0; a < INPUT_ACTIONS; ++a) {
        const uint32_t key = rec->binding[a];
        if (!key_down(input->keys, key)) continue;
        word |= input_action_bits[a];
        if (key_down(input->keys_changed, key)) pressed |= input_action_bits[a];
    }
    if (menu_pressed) *menu_pressed = pressed & INPUT_MENU_BITS;
    return cancel_opposites(word);
}

uint32_t input_map_pad(const sys_input_t* input, int pad, input_binding_rec_t* rec) {
    if (pad < 0 || pad >= SYS_PAD_COUNT) return 0;
    const sys_pad_t& p = input->pads[pad];
    if (!p.connected) return 0;
    uint32_t raw = p.buttons;
    // The analogue triggers become raw buttons 11 and 12, so they can be bound, named and shown
    // like the digital ones.
    if (p.axes[4] >= kTriggerPressed) raw |= 0x800;
    if (p.axes[5] >= kTriggerPressed) raw |= 0x1000;
    // Must be computed before raw_held is overwritten, or the comparison with the previous state
    // would find no new press.
    rec->raw_pressed = raw & ~rec->raw_held;
    rec->raw_held = raw;
    rec->last_raw = -1;
    // The mask covers bits 4 to 7 and 9 to 12, so a press of directions or button 8 alone leaves
    // last_raw at -1. The search runs downwards: buttons 5 and 11 pressed together report 11.
    if (rec->raw_pressed & 0x1EF0) {
        for (int b = 12; b >= 4; --b) {
            if ((rec->raw_pressed >> b) & 1) {
                rec->last_raw = b;
                break;
            }
        }
    }
    uint32_t word = 0;
    for (int a = 0; a < INPUT_ACTIONS; ++a)
        if (button_down(raw, rec->binding[a])) word |= input_action_bits[a];
    // The vertical axis is negated because stick_word takes up as positive. The stick adds to the
    // bound buttons before opposites are cancelled, so stick left with button right gives neither.
    word |= stick_word(p.axes[0], -p.axes[1]);
    return cancel_opposites(word);
}

// An incomplete state detaches input instead of being half used. A successful start resets the
// bindings of all three devices, so saved bindings have to be applied afterwards.
void input_start(const input_state_t* state) {
    if (!state || !state->device || !state->records || !state->paused) {
        active = nullptr;
        return;
    }
    attached = *state;
    active = &attached;
    // active has to be set before this loop, since record_of and input_bindings_reset both go
    // through it.
    for (int32_t device = INPUT_DEVICE_KEYBOARD; device <= INPUT_DEVICE_PAD1; ++device) {
        input_binding_rec_t* rec = record_of(device);
        rec->raw_pressed = rec->raw_held = 0;
        rec->last_raw = -1;
        input_bindings_reset(device);
    }
}

// Hands out the live state, not a copy, so changes made through it take effect in the next
// mapping. Null while nothing is attached.
input_state_t* input_current() { return active; }

void input_map_devices(sys_input_t* input, input_frame_t* frame) {
    if (!active) {
        *frame = {};
        return;
    }
    input_binding_rec_t* keyboard = &active->records[INPUT_REC_KEYBOARD];
    uint32_t keyboard_pressed = 0;
    // Slot 2 holds the keyboard's word whoever is assigned to it; players on the keyboard copy it
    // below, so the keyboard must be mapped first.
    frame->pad[2] = input_map_keyboard(input, keyboard, &keyboard_pressed);
    frame->menu_pressed[2] = keyboard_pressed;
    for (int player = 0; player < 2; ++player) {
        int32_t device = active->device[player];
        frame->menu_pressed[player] = 0;
        if (device == INPUT_DEVICE_KEYBOARD) {
            frame->pad[player] = frame->pad[2];
            frame->menu_pressed[player] = keyboard_pressed;
        } else if (device == INPUT_DEVICE_PAD0 || device == INPUT_DEVICE_PAD1) {
            // Device codes 2 and 3 become gamepad indexes 0 and 1.
            frame->pad[player] = input_map_pad(input, device - INPUT_DEVICE_PAD0, record_of(device));
        }
    }
    *active->paused = sys_input_paused();
}

void input_assign_pad(int joystick, bool connected) {
    // Only the first two gamepads have binding records and produce words.
    if (!active || joystick < 0 || joystick > 1) return;
    int32_t d = joystick + INPUT_DEVICE_PAD0;
    int32_t* p1 = &active->device[0];
    int32_t* p2 = &active->device[1];
    bool k = active->keyboard_is_device;
    if (connected) {
        // A gamepad goes to player 1 first, displacing the keyboard. With the keyboard on player 1
        // and player 2 empty, connecting gamepad 0 gives gamepad 0 and keyboard; gamepad 1 then
        // takes player 2. Two players already on gamepads keep them.
        if (*p1 == INPUT_DEVICE_NONE || *p1 == INPUT_DEVICE_KEYBOARD) {
            *p1 = d;
            if (*p2 == INPUT_DEVICE_NONE && k) *p2 = INPUT_DEVICE_KEYBOARD;
        } else if (*p2 == INPUT_DEVICE_NONE || *p2 == INPUT_DEVICE_KEYBOARD) {
            *p2 = d;
        }
        return;
    }
    if (*p1 == d)
        *p1 = k ? INPUT_DEVICE_KEYBOARD : INPUT_DEVICE_NONE;
    else if (*p2 == d)
        *p2 = INPUT_DEVICE_NONE;
    else
        return;  // neither player used it: nobody loses a device
    // When the keyboard counts as a device, it ends up with exactly one player after a loss. From
    // gamepad 0 and keyboard, losing gamepad 0 gives keyboard and none; from gamepads 0 and 1,
    // losing gamepad 1 gives gamepad 0 and keyboard.
    if (!k) return;
    if (*p1 != INPUT_DEVICE_KEYBOARD)
        *p2 = INPUT_DEVICE_KEYBOARD;
    else if (*p2 == INPUT_DEVICE_KEYBOARD)
        *p2 = INPUT_DEVICE_NONE;
}

// 0 is returned for a bad device or action but is also a real binding (Escape, or up on a
// gamepad), so it cannot serve as an error test.
uint8_t input_binding_get(int32_t device, int32_t action) {
    input_binding_rec_t* rec = record_of(device);
    if (!rec || action < 0 || action >= INPUT_ACTIONS) return 0;
    return rec->binding[action];
}

// Device 0 can be read as gamepad 0 but not written. The binding value is stored unchecked; one
// outside the key or button table simply does not register as down.
void input_binding_set(int32_t device, int32_t action, uint8_t binding) {
    if (device == 0 || action < 0 || action >= INPUT_ACTIONS) return;
    if (input_binding_rec_t* rec = record_of(device)) rec->binding[action] = binding;
}

void input_bindings_reset(int32_t device) {
    if (device == 0) return;
    input_binding_rec_t* rec = record_of(device);
    if (!rec) return;
    if (device == INPUT_DEVICE_KEYBOARD) {
        std::memcpy(rec->binding, input_default_keys, INPUT_ACTIONS);
        return;
    }
    std::memcpy(rec->binding, input_default_buttons, INPUT_ACTIONS);
    // Exchanges the buttons of actions 4 and 5 only: action 4 gets button 5 and action 5 button 4.
    // Actions 14 and 15 keep their defaults.
    if (active->swap_confirm) {
        rec->binding[4] = input_default_buttons[5];
        rec->binding[5] = input_default_buttons[4];
    }
}

// -1 means no qualifying new press in the latest mapping, or no record for the device.
int32_t input_last_button(int32_t device) {
    input_binding_rec_t* rec = record_of(device);
    return rec ? rec->last_raw : -1;
}

int32_t input_typed_digit() {
    enum { KEY_0 = 10, KEY_PAD_0 = 84 };  // key indexes of the top row's 0 and the keypad's
    const int32_t key = input_last_button(INPUT_DEVICE_KEYBOARD);
    // Both digit rows occupy ten consecutive key indexes in ascending order, so subtraction yields
    // the digit: key 12 gives 2 and keypad key 87 gives 3.
    for (const int32_t first : {KEY_0, KEY_PAD_0})
        if (key >= first && key < first + 10) return key - first;
    return -1;
}

// Keyboard names are fixed English strings, while gamepad names are localised per icon family. An
// unknown device or binding gives an empty string rather than null.
const char* input_button_name(int32_t device, uint8_t binding) {
    if (device == INPUT_DEVICE_KEYBOARD) return binding < SYS_KEY_CODES ? key_names[binding] : "";
    if (is_gamepad_device(device) && binding < INPUT_PAD_BUTTONS) return loc_get(button_name_keys[input_icon_family()][binding]);
    return "";
}

const char* input_direction_name(int32_t device) {
    if (device == INPUT_DEVICE_KEYBOARD) return "Direction key";
    if (is_gamepad_device(device)) return loc_get(stick_name_keys[input_icon_family()]);
    return "";
}

// 0 stands for no icon, covering unknown devices and bindings outside the tables.
uint32_t input_button_icon(int32_t device, uint8_t binding) {
    if (device == INPUT_DEVICE_KEYBOARD) return binding < SYS_KEY_CODES ? key_icons[binding] : 0;
    if (is_gamepad_device(device) && binding < INPUT_PAD_BUTTONS) return button_icons[input_icon_family()][binding];
    return 0;
}

uint32_t input_direction_icon(int32_t device) {
    if (device == INPUT_DEVICE_KEYBOARD) return IMG_KEY_ARROWS;
    if (is_gamepad_device(device)) return stick_icons[input_icon_family()];
    return 0;
}
