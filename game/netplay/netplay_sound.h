// Net play's sound queue: during a rollback match the sounds a tick starts are filed under the
// frame being simulated and played once that frame is confirmed; the operations of a frame that
// runs again are thrown away (the re-run files them anew).
#pragma once

#include <cstdint>

struct netplay_sound_op_t {
    int32_t kind;      // 0 start, 1 stop, 2 parameter, 3 pitch
    int32_t cue;
    float value;       // start: the value handed over; parameter: its value; pitch: the pitch
    void* reuse;       // start: an existing instance (may be null)
    void** handle;     // start: where the new instance goes; other kinds: the instance (may be null)
    int32_t index;     // parameter index
};

// The operations filed under one frame. A frame holds at most NETPLAY_SOUND_OPS; more are dropped
// (logged once).
enum : uint32_t { NETPLAY_SOUND_OPS = 16, NETPLAY_SOUND_FRAMES = 64 };
struct netplay_sound_frame_t {
    uint32_t frame;
    uint32_t count;
    netplay_sound_op_t ops[NETPLAY_SOUND_OPS];
};
// The frames with sounds waiting for confirmation, oldest first, in a fixed ring; a frame gets its
// record with its first sound. A full ring plays its oldest frame early (logged once).
struct netplay_sound_ring_t {
    netplay_sound_frame_t frames[NETPLAY_SOUND_FRAMES];
    uint32_t first;         // ring index of the oldest frame
    uint32_t count;
    uint32_t filing_frame;  // the frame this step files under
    uint8_t filing;         // 0: operations play at once
    uint32_t newest;        // the newest frame stepped: a frame not above it runs again
    uint8_t full_logged;    // the ring or a frame was full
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
