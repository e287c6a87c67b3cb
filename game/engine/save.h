// The settings and progress files in the per-user folder: fixed-size little-endian records,
// read and checked once at start-up, kept in memory, written whole on every change.
#pragma once

#include <cstdint>

enum { SAVE_SETTINGS_SIZE = 48, SAVE_PROGRESS_SIZE = 12, SAVE_BINDINGS = 19, SAVE_LESSONS_MAX = 7 };

#define SAVE_SETTINGS_FILE "Settings.bin"
#define SAVE_PROGRESS_FILE "Progress.bin"

// "Settings.bin".
struct save_settings_t {
    char magic[4];            // "MFGS"
    uint32_t version;         // 1
    uint8_t flag;             // 0 or 1, not otherwise used
    uint8_t windowed;         // 1 windowed, 0 fullscreen
    uint8_t music_volume;     // tenths, 0..10 (buses music and jingles)
    uint8_t sfx_volume;       // tenths, 0..10 (buses effects and voices)
    uint8_t online_intro;     // 0 or 1
    uint8_t online_delay;     // 0 automatic, 1..5 fixed minimum
    uint8_t online_match;     // 0 or 1
    uint8_t rules[4];         // match rules choices: time limit, points, sets, computer level
    uint8_t unused19;
    uint8_t lobby_option[2];
    uint8_t unused22[2];
    int32_t pad_icons;        // gamepad icon family
    uint8_t pad_buttons[2][5];  // gamepad 0 and 1 bindings of actions 14..18
    uint8_t key_buttons[5];   // keyboard bindings of actions 14..18
    uint8_t key_directions[4];  // keyboard bindings of actions 10..13
    uint8_t unused47;
};
static_assert(sizeof(save_settings_t) == SAVE_SETTINGS_SIZE);

// "Progress.bin".
struct save_progress_t {
    char magic[4];            // "MFGP"
    uint32_t version;         // 1
    uint32_t lessons_passed;  // its low byte is checked (at most 7)
};
static_assert(sizeof(save_progress_t) == SAVE_PROGRESS_SIZE);

// Where the settings' bindings go: the 19 binding bytes of gamepad 0, gamepad 1 and the
// keyboard (the game record's binding records); null entries are skipped.
struct save_binding_targets_t {
    uint8_t* device[3];
};

// The records kept for the run.
struct save_state_t {
    save_settings_t settings;
    save_progress_t progress;
    save_binding_targets_t bindings;
};
extern save_state_t save_state;

save_settings_t* save_settings_get();
save_progress_t* save_progress_get();
void save_settings_defaults(save_settings_t* settings);
void save_progress_defaults(save_progress_t* progress);
// True when the record passes every check of the load (magic, version, ranges, bindings).
bool save_settings_valid(const save_settings_t* settings);
bool save_progress_valid(const save_progress_t* progress);

// Reads and checks "Settings.bin" (defaults taken and written back when it is missing or
// damaged; without a user folder the defaults are used and nothing is written), then applies
// it: icon family, online option, bindings, volumes.
void save_settings_read();
void save_settings_apply(const save_settings_t* settings);
// Reads and checks "Progress.bin" the same way.
void save_progress_read();
// A stored choice index (the rules bytes 15 to 18, the lobby bytes 20 and 21): kept as stored and
// checked where it is used, so an index outside its row of count choices reads as the fallback.
uint8_t save_settings_choice(uint8_t stored, uint8_t count, uint8_t fallback);
// Write the whole record through a temporary file and a rename; false when it failed.
bool save_settings_write();
// Writes bytes as the file `name` of the user folder through a temporary file beside it and a
// rename, so an interrupted write leaves the old file whole; false when it failed.
bool save_write_file(const char* name, const void* bytes, int32_t size);
bool save_progress_write();
