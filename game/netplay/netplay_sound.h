// Net play's sound queue: during a rollback match the sounds a tick starts are filed under the
// frame being simulated and played once that frame is confirmed; the operations of a frame that
// runs again are thrown away (the re-run files them anew).
#pragma once

#include <cstdint>
#include <vector>

struct netplay_sound_op_t {
    int32_t kind;      // 0 start, 1 stop, 2 parameter, 3 pitch
    int32_t cue;
    float value;       // start: the value handed over; parameter: its value; pitch: the pitch
    void* reuse;       // start: an existing instance (may be null)
    void** handle;     // start: where the new instance goes; other kinds: the instance (may be null)
    int32_t index;     // parameter index
};

struct netplay_sound_frame_t {
    uint32_t frame;
    std::vector<netplay_sound_op_t> ops;
};

// The sound functions operations end in (the engine's unless a test put its own).
struct netplay_sound_out_t {
    void* (*play)(int32_t cue, float value, void* reuse);
    void (*stop)(void* instance);
    void (*param)(void* instance, int32_t index, float value);
    void (*pitch)(void* instance, float pitch);
};
void netplay_sound_out_set(const netplay_sound_out_t* out);

// Slots 131 to 134: true when net play took the operation.
bool netplay_sound_play(int32_t cue, float value, void* reuse, void** out);
bool netplay_sound_stop(void** instance);
bool netplay_sound_param(void** instance, int32_t index, float value);
bool netplay_sound_pitch(void** instance, float pitch);

void netplay_sound_queue(const netplay_sound_op_t& op);
void netplay_sound_exec(const netplay_sound_op_t& op);
// After every frame advance of net play.
void netplay_sound_frame_step();
// Every filed operation played in order, then freed; or freed unplayed.
void netplay_sound_flush();
void netplay_sound_drop();
// The module reset: in input mode 1 what is filed plays, then the list is empty.
void netplay_sound_reset();
