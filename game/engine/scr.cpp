/*
 * Drives the current screen through init, update and exit, one scr_step call at a time. A screen
 * names its successor in game->next_screen, and scr_step turns that into a live instance once no
 * screen is running. scr_switch_now instead ends the current screen at once.
 */
#include "engine/scr.h"

#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/log.h"
#include "engine/mem.h"

screen_inst_t* scr_inst_create(const screen_desc_t* desc) {
    auto* inst = static_cast<screen_inst_t*>(mem_alloc(sizeof(screen_inst_t)));
    inst->init = desc->init;
    inst->update = desc->update;
    inst->exit = desc->exit;
    inst->state = SCR_STATE_INIT;
    inst->data = nullptr;
    return inst;
}

// The states fall through, so one call can finish init, update once and even exit. An exit result
// other than 1 keeps the screen alive, and exit is called again next time.
bool scr_run(screen_inst_t* inst) {
    if (inst->state == SCR_STATE_INIT) {
        if (inst->init(inst) == 0) return true;
        inst->state = SCR_STATE_UPDATE;
    }
    if (inst->state == SCR_STATE_UPDATE) {
        if (inst->update(inst) == 0) return true;
        inst->state = SCR_STATE_EXIT;
    }
    if (inst->state == SCR_STATE_EXIT) return inst->exit(inst) != 1;
    return true;
}

void scr_inst_free(screen_inst_t* inst) { mem_free(inst); }

// The memory belongs to the screen arena, so scr_inst_free does not return it; data is null when
// the arena is full.
void* scr_alloc_data(screen_inst_t* inst, uint64_t size) {
    void* data = mem_arena_alloc(&game->screen_arena, size, 16);
    if (data) mem_zero(data, size);
    inst->data = data;
    return data;
}

void* scr_get_data(screen_inst_t* inst) { return inst->data; }

void scr_set_next(const screen_desc_t* desc) { game->next_screen = desc; }

void scr_switch_now(const screen_desc_t* desc) {
    if (game->screen) {
        // The exit result is ignored here, and exit runs even if init has not finished.
        game->screen->exit(game->screen);
        scr_inst_free(game->screen);
        game->screen = nullptr;
    }
    game->next_screen = nullptr;
    game->next_screen = desc;
}

void scr_step() {
    if (!game->screen && game->next_screen) {
        game->screen = scr_inst_create(game->next_screen);
        game->next_screen = nullptr;
    }
    // A screen created above gets its first run in this same call, while the successor of one that
    // ends here waits for the next call.
    if (game->screen && !scr_run(game->screen)) {
        scr_inst_free(game->screen);
        game->screen = nullptr;
    }
}

namespace {
const screen_desc_t* registered[SCR_ID_COUNT];
}  // namespace

void scr_register(int32_t id, const screen_desc_t* desc) {
    if (id >= 0 && id < SCR_ID_COUNT) registered[id] = desc;
}

const screen_desc_t* scr_registered(int32_t id) { return id >= 0 && id < SCR_ID_COUNT ? registered[id] : nullptr; }

// Compares the three functions because an instance copies them and keeps no pointer to its
// descriptor.
bool scr_runs(const screen_inst_t* inst, const screen_desc_t* desc) {
    return inst && desc && inst->init == desc->init && inst->update == desc->update && inst->exit == desc->exit;
}

void scr_log_start(const char* name) { LOG("screen %s starts at tick %u", name, game_tick_count()); }

void scr_queue_ui_camera() {
    gfx_camera_t cam;
    gfx_camera_init_ui(&cam, 0);
    gfx_camera_submit(&cam);
}

bool scr_drawing_tick() { return game->tick_pass == GAME_TICK_DRAWN; }

uint32_t scr_pressed_any() { return game->pads[0].pressed | game->pads[1].pressed | game->pads[2].pressed; }
