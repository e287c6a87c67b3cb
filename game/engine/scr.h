// The screen state machine: every screen is a constant {init, update, exit} triple; one instance
// runs at a time and names its successor, which starts on a later tick.
#pragma once

#include <cstdint>


struct screen_inst_t;

using screen_fn = int32_t (*)(screen_inst_t* inst);

// init and update finish with any non-zero result; exit finishes only with exactly 1.
struct screen_desc_t {
    screen_fn init;
    screen_fn update;
    screen_fn exit;
};

enum screen_state : int32_t { SCR_STATE_INIT = 0, SCR_STATE_UPDATE = 1, SCR_STATE_EXIT = 2 };

struct screen_inst_t {
    screen_fn init;
    screen_fn update;
    screen_fn exit;
    int32_t state;
    void* data;                   // from the screen arena, null until the screen allocates it
};

screen_inst_t* scr_inst_create(const screen_desc_t* desc);
bool scr_run(screen_inst_t* inst);  // true while the screen still runs
void scr_inst_free(screen_inst_t* inst);
void* scr_alloc_data(screen_inst_t* inst, uint64_t size);
void* scr_get_data(screen_inst_t* inst);
void scr_set_next(const screen_desc_t* desc);
void scr_switch_now(const screen_desc_t* desc);
// The screen step of the game tick: starts the next screen when none runs, else runs the current
// one and frees it when it finishes.
void scr_step();

// Helpers every screen uses: the start line in the log ("screen <name> starts at tick <n>"), the
// interface camera queued each tick, whether this tick draws, and the three pads' pressed words.
void scr_log_start(const char* name);
void scr_queue_ui_camera();
bool scr_drawing_tick();
uint32_t scr_pressed_any();

// Screens the engine starts or looks for without naming them, registered by the front end: the
// first screen of a run, and the online screens the game tick's watchdog and invitation pull
// switch to (or leave running).
enum scr_id : int32_t {
    SCR_ID_BOOT = 0,
    SCR_ID_ONLINE_CONNECT = 1,
    SCR_ID_ONLINE_ERROR = 2,
    SCR_ID_ONLINE_NOTICE = 3,
    SCR_ID_ONLINE_HUB = 4,
    SCR_ID_COUNT = 5,
};
void scr_register(int32_t id, const screen_desc_t* desc);
// The screen registered under `id`; null when none is (or the id is out of range).
const screen_desc_t* scr_registered(int32_t id);
// Whether the instance runs the screen `desc` (false when either is null).
bool scr_runs(const screen_inst_t* inst, const screen_desc_t* desc);
