// Pad words from the platform input record, bindings, names and the device assignment.
#include <gtest/gtest.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "platform/sys.h"

namespace {

// Each key is one bit in a byte map: key 45 lands in byte 5, bit 5, mask 0x20. Bits are only
// added, so presses pile up until a test clears the record. With changed false the key looks held
// since an earlier poll.
void press_key(sys_input_t& in, int key, bool changed = true) {
    in.keys[key / 8] |= static_cast<uint8_t>(1 << (key % 8));
    if (changed) in.keys_changed[key / 8] |= static_cast<uint8_t>(1 << (key % 8));
}

// These are bit positions in the key maps, not GLFW key codes.
enum { KEY_ESCAPE = 0, KEY_ENTER = 2, KEY_B = 21, KEY_V = 41, KEY_X = 43, KEY_Z = 45, KEY_END = 5,
       KEY_UP = 59, KEY_DOWN = 60, KEY_LEFT = 61, KEY_RIGHT = 62, KEY_F1 = 72 };

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        loc_use(nullptr);  // no text tables, whatever an earlier test loaded: the pads' names read them
        start();
    }
    // Detaches the module before the fixture dies, since its state holds pointers into the
    // fixture's members.
    void TearDown() override { input_start(nullptr); }
    void start(bool keyboard = true, bool swap = false) {
        // Filling with junk makes sure that the default bindings and the last_raw of -1 seen by
        // the tests were written by input_start.
        std::memset(records, 0xEE, sizeof records);
        const input_state_t s = {device, records, &paused, keyboard, swap, 0};
        input_start(&s);
        // The local s ends with this function, so tests change settings such as icon_family
        // through the module's own state.
        state = input_current();
    }
    // Maps with a copy of the record, so whatever the mapping writes to it is dropped and records
    // stays as it was. A test that needs last_raw makes its own copy.
    uint32_t keyboard_word() {
        input_binding_rec_t rec = records[INPUT_REC_KEYBOARD];
        return input_map_keyboard(&in, &rec);
    }
    // Works on the record in place, so each call acts as one frame: what was held in the last call
    // decides what counts as newly pressed in the next.
    uint32_t pad_word(int pad = 0) { return input_map_pad(&in, pad, &records[pad]); }
    void stick(float x, float y) {  // y up; the platform's axis 1 points down
        in.pads[0].connected = 1;
        in.pads[0].axes[0] = x;
        in.pads[0].axes[1] = -y;
    }
    // Degrees run counter-clockwise from the right: 0.5 at 60 becomes x 0.25, y 0.43.
    void stick_polar(float radius, float degrees) {
        float r = degrees * 3.14159265f / 180.0f;
        stick(radius * std::cos(r), radius * std::sin(r));
    }

    int32_t device[2] = {INPUT_DEVICE_KEYBOARD, INPUT_DEVICE_NONE};
    input_binding_rec_t records[3];
    // Neither 0 nor 1, so a written pause flag can be told from an untouched one.
    uint8_t paused = 7;
    input_state_t* state = nullptr;
    sys_input_t in = {};
};

TEST_F(Input, KeyboardDefaultsGiveTheActionBits) {
    const struct {
        int key;
        uint32_t word;
    } cases[] = {
        {KEY_UP, INPUT_MENU_UP | INPUT_UP},
        {KEY_ENTER, INPUT_CONFIRM | 0x400000},
        {KEY_ESCAPE, INPUT_BACK | 0x800000},
        {1, 0x1000000},  // Backspace
        {KEY_F1, 0x2000000},
        {KEY_Z, INPUT_BUTTON1},
        {KEY_X, INPUT_BUTTON2},
        {22, INPUT_BUTTON3},  // C
        {KEY_V, INPUT_BUTTON4},
        {KEY_B, INPUT_BUTTON1 | INPUT_BUTTON2},  // action 18: both game buttons
        {KEY_END, 0},
    };
    for (const auto& c : cases) {
        in = {};
        press_key(in, c.key);
        EXPECT_EQ(keyboard_word(), c.word) << c.key;
    }
}

// Opposing keys remove both game direction bits, while the menu bits are passed on as pressed, so
// only the menu half of each pair is expected.
TEST_F(Input, OppositeDirectionsCancelButMenuBitsStay) {
    press_key(in, KEY_LEFT);
    press_key(in, KEY_RIGHT);
    EXPECT_EQ(keyboard_word(), INPUT_MENU_LEFT | INPUT_MENU_RIGHT);
    press_key(in, KEY_UP);
    press_key(in, KEY_DOWN);
    EXPECT_EQ(keyboard_word(), INPUT_MENU_LEFT | INPUT_MENU_RIGHT | INPUT_MENU_UP | INPUT_MENU_DOWN);
}

// Key 3 is the lowest one down but is not marked as changed, so it is passed over; of the new keys
// 45 and 43 the lower, X, wins.
TEST_F(Input, LastKeyIsTheLowestNewlyPressed) {
    press_key(in, KEY_Z);
    press_key(in, KEY_X);
    press_key(in, 3, false);  // held since an earlier poll
    input_binding_rec_t rec = records[INPUT_REC_KEYBOARD];
    input_map_keyboard(&in, &rec);
    EXPECT_EQ(rec.last_raw, KEY_X);
    in = {};
    input_map_keyboard(&in, &rec);
    EXPECT_EQ(rec.last_raw, -1);
}

// The distance from the centre decides whether the stick counts, not each axis alone: 0.5 at 60
// degrees has x at 0.25, yet still gives right along with up. The cut-off lies between 0.29 and
// 0.31. Diagonals still apply at 60 degrees but not at 20 or 80.
TEST_F(Input, StickSectorsAndRadius) {
    const struct {
        float radius, degrees;
        uint32_t bits;
    } cases[] = {
        {0.5f, 45, INPUT_UP | INPUT_RIGHT}, {0.5f, 60, INPUT_UP | INPUT_RIGHT}, {0.5f, 80, INPUT_UP},
        {0.5f, 20, INPUT_RIGHT},            {0.29f, 45, 0},                       {0.31f, 180, INPUT_LEFT},
        {0.5f, -90, INPUT_DOWN},            {0.5f, -135, INPUT_DOWN | INPUT_LEFT}, {0.5f, 170, INPUT_LEFT},
    };
    for (const auto& c : cases) {
        stick_polar(c.radius, c.degrees);
        EXPECT_EQ(pad_word() & 0xF, c.bits) << c.radius << " at " << c.degrees;
    }
}

// A menu direction needs one axis beyond 0.7 while the other stays small: 0.8 with 0.1 moves,
// exactly 0.7 does not, and 0.8 on both axes selects neither direction.
TEST_F(Input, StickMenuDirections) {
    const struct {
        float x, y;
        uint32_t menu;
    } cases[] = {
        {0.8f, 0.8f, 0}, {0.8f, 0.1f, INPUT_MENU_RIGHT}, {-0.8f, 0.1f, INPUT_MENU_LEFT},
        {0.1f, 0.8f, INPUT_MENU_UP}, {0.1f, -0.8f, INPUT_MENU_DOWN}, {0.7f, 0.0f, 0}, {0.6f, 0.6f, 0},
    };
    for (const auto& c : cases) {
        stick(c.x, c.y);
        EXPECT_EQ(pad_word() & 0xF0000, c.menu) << c.x << ", " << c.y;
    }
}

TEST_F(Input, TriggersAndRawButtons) {
    // Bind game button 1 to the left trigger and 2 to the right trigger.
    input_binding_set(INPUT_DEVICE_PAD0, 14, 11);
    input_binding_set(INPUT_DEVICE_PAD0, 15, 12);
    in.pads[0].connected = 1;
    // A trigger at exactly 0.3 counts as pressed, one at 0.29 does not.
    in.pads[0].axes[4] = 0.3f;
    in.pads[0].axes[5] = 0.29f;
    EXPECT_EQ(pad_word(), INPUT_BUTTON1);
    EXPECT_EQ(records[0].raw_held, 0x800u);
    EXPECT_EQ(records[0].last_raw, 11);

    // Held from the last frame: not newly pressed; the new start button alone is not a "last".
    in.pads[0].buttons = SYS_PAD_START;
    pad_word();
    EXPECT_EQ(records[0].raw_pressed, SYS_PAD_START);
    EXPECT_EQ(records[0].last_raw, -1);
    EXPECT_EQ(pad_word() & 0x400000, 0x400000u);  // start: menu action 6

    in.pads[0].buttons = SYS_PAD_START | SYS_PAD_A | SYS_PAD_RB;
    // Only RB can supply button 2 here, as the right trigger is below its threshold and A is bound
    // to neither game button after the rebinding.
    EXPECT_EQ(pad_word() & (INPUT_BUTTON1 | INPUT_BUTTON2), INPUT_BUTTON1 | INPUT_BUTTON2);  // RB is action 18
    // A, 4, and RB, 10, are both new and the higher is kept, whereas the keyboard mapping keeps
    // the lowest.
    EXPECT_EQ(records[0].last_raw, 10);
}

TEST_F(Input, DisconnectedPadGivesZeroAndKeepsItsRecord) {
    records[1].raw_held = 0x30;
    // The button is down but connected is zero, so it must be ignored and the record must not be
    // refreshed either; 0x30 is just a marker.
    in.pads[1].buttons = SYS_PAD_A;
    EXPECT_EQ(pad_word(1), 0u);
    EXPECT_EQ(records[1].raw_held, 0x30u);
}

// The bound values start at 100 and 13, just past the last named button of each device. With 19
// actions the highest are 100 + 18 * 8 = 244 and 13 + 18 * 12 = 229, so the casts to uint8_t do
// not wrap.
TEST_F(Input, BindingsOutsideTheTablesNeverIndexPastThem) {
    for (int a = 0; a < INPUT_ACTIONS; ++a) {
        input_binding_set(INPUT_DEVICE_KEYBOARD, a, static_cast<uint8_t>(100 + a * 8));
        input_binding_set(INPUT_DEVICE_PAD0, a, static_cast<uint8_t>(13 + a * 12));
    }
    std::memset(in.keys, 0xFF, sizeof in.keys);
    in.pads[0].connected = 1;
    in.pads[0].buttons = 0xFFFFFFFFu;
    EXPECT_EQ(keyboard_word(), 0u);
    EXPECT_EQ(pad_word() & 0xFFFFFFF0u, 0u);
    EXPECT_STREQ(input_button_name(INPUT_DEVICE_KEYBOARD, 200), "");
    EXPECT_STREQ(input_button_name(INPUT_DEVICE_PAD0, 13), "");
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_KEYBOARD, 19), 0u);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_KEYBOARD, -1), 0u);
    input_binding_set(INPUT_DEVICE_KEYBOARD, 19, 5);  // ignored, no write past the record
    EXPECT_EQ(records[INPUT_REC_KEYBOARD].last_raw, -1);
}

TEST_F(Input, BindingAccessByDevice) {
    input_binding_set(INPUT_DEVICE_PAD1, 14, 9);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD1, 14), 9);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD0, 14), 4);
    EXPECT_EQ(input_binding_get(0, 14), 4);  // device 0 reads gamepad 0
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_KEYBOARD, 14), KEY_Z);
    EXPECT_EQ(input_binding_get(7, 14), 0);
    input_bindings_reset(INPUT_DEVICE_PAD1);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD1, 14), 4);
    EXPECT_EQ(input_last_button(9), -1);
    records[INPUT_REC_PAD1].last_raw = 7;
    EXPECT_EQ(input_last_button(INPUT_DEVICE_PAD1), 7);

    start(true, true);  // confirm and back exchanged on gamepads only
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD0, 4), 5);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_PAD0, 5), 4);
    EXPECT_EQ(input_binding_get(INPUT_DEVICE_KEYBOARD, 4), KEY_ENTER);
}

TEST_F(Input, MapDevicesFillsTheThreeWords) {
    for (const auto& r : records) EXPECT_EQ(r.last_raw, -1);  // start-up cleared the last buttons
    device[0] = INPUT_DEVICE_PAD0;
    device[1] = INPUT_DEVICE_KEYBOARD;
    in.pads[0].connected = 1;
    in.pads[0].buttons = SYS_PAD_B;
    press_key(in, KEY_Z);
    input_frame_t frame = {{1, 2, 3}};
    input_map_devices(&in, &frame);
    EXPECT_EQ(frame.pad[0], INPUT_BACK | INPUT_BUTTON2);
    EXPECT_EQ(frame.pad[1], INPUT_BUTTON1);
    // The third word equals the keyboard's word and holds nothing from the gamepad.
    EXPECT_EQ(frame.pad[2], INPUT_BUTTON1);
    EXPECT_EQ(paused, 1);  // the window has no focus
    sys_platform.focused = 1;
    input_map_devices(&in, &frame);
    EXPECT_EQ(paused, 0);
    // The platform record is global, so focus goes back to its earlier value for later tests.
    sys_platform.focused = 0;
    device[1] = 4;  // a device that gives no word keeps the old one
    frame.pad[1] = 77;
    input_map_devices(&in, &frame);
    EXPECT_EQ(frame.pad[1], 77u);
}

// In the rows 0 is no device, 1 the keyboard, 2 and 3 joysticks 0 and 1. A new pad replaces the
// keyboard of the player who uses it; if that is player 1, the keyboard passes to player 2, so (1,
// 0) with joystick 0 becomes (2, 1). Unplugging player 1's pad gives the keyboard back, taking it
// from player 2 if needed: (2, 1) becomes (1, 0).
TEST_F(Input, DeviceAssignment) {
    const struct {
        const char* what;
        int32_t p1, p2;
        int joystick;
        bool connected;
        int32_t want1, want2;
    } cases[] = {
        {"first pad while on the keyboard", 1, 0, 0, true, 2, 1},
        {"second pad goes to player 2 on the keyboard", 2, 1, 1, true, 2, 3},
        {"both players on pads: nothing", 2, 3, 1, true, 2, 3},
        {"player 1's pad unplugged", 2, 3, 0, false, 1, 3},
        {"player 2's pad unplugged", 2, 3, 1, false, 2, 1},
        {"player 1's pad unplugged, player 2 on the keyboard", 2, 1, 0, false, 1, 0},
        // Mended: a third pad produces no words, so player 1 keeps the keyboard.
        {"third pad while on the keyboard", 1, 0, 2, true, 1, 0},
        {"third pad while player 2 is on the keyboard", 2, 1, 2, true, 2, 1},
        // Mended: unplugging a pad nobody uses takes nothing away.
        {"unused third pad unplugged", 2, 3, 2, false, 2, 3},
        {"unused second pad unplugged", 1, 2, 1, false, 1, 2},
        {"negative id", 1, 0, -1, true, 1, 0},
    };
    for (const auto& c : cases) {
        device[0] = c.p1;
        device[1] = c.p2;
        input_assign_pad(c.joystick, c.connected);
        EXPECT_EQ(device[0], c.want1) << c.what;
        EXPECT_EQ(device[1], c.want2) << c.what;
    }
    // Without the keyboard as a device.
    state->keyboard_is_device = 0;
    device[0] = 0;
    device[1] = 0;
    input_assign_pad(0, true);
    EXPECT_EQ(device[1], 0);
    input_assign_pad(0, false);
    EXPECT_EQ(device[0], 0);
    // Before start-up nothing happens.
    input_start(nullptr);
    input_assign_pad(0, true);
    EXPECT_EQ(device[0], 0);
}

// Hot-plugging goes through the window library's joystick callback. A joystick counts only when the
// poll's pad reader reads it as a gamepad, as at start-up: a wheel or an unmapped pad (no gamepad
// mapping) leaves every player's device alone.
bool reader_gamepads[SYS_PAD_COUNT];
// Answers from a file-level table, which a plain function pointer can reach without captured
// state. The range check comes before the index, so a number outside the table reads as no
// gamepad.
bool table_reader(int pad, sys_pad_t* out) {
    std::memset(out, 0, sizeof *out);
    return pad >= 0 && pad < SYS_PAD_COUNT && reader_gamepads[pad];
}

TEST_F(Input, HotPlugAssignsOnlyWhatTheStartUpWouldRead) {
    // The reader is shared, so it is saved whole and put back at the end. The checks in between
    // are EXPECTs, which do not leave the test early and skip that.
    const sys_pad_reader_t saved = *sys_pad_reader();
    sys_pad_reader()->read = table_reader;
    const struct {
        const char* what;
        int32_t p1, p2;
        int joystick, event;
        bool gamepad;  // what the pad reader says of that joystick
        int32_t want1, want2;
    } rows[] = {
        {"a mapped pad while on the keyboard", 1, 0, 0, GLFW_CONNECTED, true, 2, 1},
        {"a wheel while on the keyboard", 1, 0, 0, GLFW_CONNECTED, false, 1, 0},
        {"an unmapped second pad while player 2 is on the keyboard", 2, 1, 1, GLFW_CONNECTED, false, 2, 1},
        {"a mapped second pad while player 2 is on the keyboard", 2, 1, 1, GLFW_CONNECTED, true, 2, 3},
        {"a joystick past the pads the poll reads", 1, 0, SYS_PAD_COUNT, GLFW_CONNECTED, true, 1, 0},
        {"a negative joystick", 1, 0, -1, GLFW_CONNECTED, true, 1, 0},
        // Gone: the reader can no longer tell what it was; only a device in use is taken back.
        {"player 1's pad unplugged", 2, 1, 0, GLFW_DISCONNECTED, false, 1, 0},
        {"an unused wheel unplugged", 1, 0, 0, GLFW_DISCONNECTED, false, 1, 0},
        {"another event", 1, 0, 0, 0, true, 1, 0},
    };
    for (const auto& r : rows) {
        device[0] = r.p1;
        device[1] = r.p2;
        std::memset(reader_gamepads, 0, sizeof reader_gamepads);
        // The rows contain -1 and SYS_PAD_COUNT, which must not index the table.
        if (r.joystick >= 0 && r.joystick < SYS_PAD_COUNT) reader_gamepads[r.joystick] = r.gamepad;
        sys_on_joystick(r.joystick, r.event);
        EXPECT_EQ(device[0], r.want1) << r.what;
        EXPECT_EQ(device[1], r.want2) << r.what;
    }
    *sys_pad_reader() = saved;
}

// Keyboard names do not depend on the text tables, so they are right even with none loaded. Key
// numbers without a name, such as 5, 57 and 69, give an empty string.
TEST_F(Input, ButtonAndDirectionNames) {
    const struct {
        uint8_t key;
        const char* name;
    } keys[] = {{0, "Escape key"}, {3, "Space key"}, {10, "0 key"}, {45, "Z key"}, {46, "grave accent key"},
                {51, "\\ key"},    {5, ""},          {57, ""},      {69, ""},      {72, "F1 key"},
                {84, "Keypad 0 key"}, {99, "Keypad enter key"}, {100, ""}};
    for (const auto& k : keys) EXPECT_STREQ(input_button_name(INPUT_DEVICE_KEYBOARD, k.key), k.name) << int(k.key);
    EXPECT_STREQ(input_direction_name(INPUT_DEVICE_KEYBOARD), "Direction key");
    // Gamepad names come from the text tables: here none are loaded.
    EXPECT_STREQ(input_button_name(INPUT_DEVICE_PAD0, 4), "MISSING LANGUAGE!");
    EXPECT_STREQ(input_direction_name(INPUT_DEVICE_PAD1), "MISSING LANGUAGE!");
    EXPECT_STREQ(input_button_name(5, 4), "");
    EXPECT_STREQ(input_direction_name(5), "");
}

TEST_F(Input, IconsByDeviceAndFamily) {
    EXPECT_EQ(input_button_icon(INPUT_DEVICE_KEYBOARD, 45), IMG_KEY_45);
    EXPECT_EQ(input_button_icon(INPUT_DEVICE_KEYBOARD, 100), 0u);
    EXPECT_EQ(input_direction_icon(INPUT_DEVICE_KEYBOARD), IMG_KEY_ARROWS);
    // The number in IMG_PAD0 and IMG_PAD2 is the icon family, not the pad: the second gamepad
    // shows family 0 as well.
    EXPECT_EQ(input_button_icon(INPUT_DEVICE_PAD1, 4), IMG_PAD0_A);
    EXPECT_EQ(input_button_icon(0, 12), IMG_PAD0_RT);
    EXPECT_EQ(input_button_icon(INPUT_DEVICE_PAD0, 13), 0u);
    EXPECT_EQ(input_button_icon(4, 1), 0u);
    EXPECT_EQ(input_direction_icon(4), 0u);
    state->icon_family = 2;
    EXPECT_EQ(input_button_icon(INPUT_DEVICE_PAD0, 4), IMG_PAD2_A);
    EXPECT_EQ(input_direction_icon(INPUT_DEVICE_PAD0), IMG_PAD2_STICK);
    state->icon_family = 9;  // a damaged setting reads as family 0
    EXPECT_EQ(input_direction_icon(INPUT_DEVICE_PAD0), IMG_PAD0_STICK);
}

}  // namespace
