#include "engine/scr.h"

#include <cstring>

#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/mem.h"
#include "engine/menu_placeholder.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "platform/sys.h"

namespace {

// Calls into modules not built yet; each is one named call site that does nothing for now.
void pending_cue_play(int32_t cue) { snd_ui_play(cue); }  // an interface sound cue, played directly
void pending_music_play(int32_t cue) { snd_music_play(cue); }
void pending_sound_stop_all() { snd_stop_all(); }
void pending_screen_sprites_update(int32_t, bool) {}  // a screen's sprites; draws when true
void pending_title_load_pictures() {}           // background, disc drawable, start prompt

enum { FADE_IN = 4, FADE_OUT_WHITE = 5, TITLE_SPRITES = 13 };
enum { CUE_TITLE_CONFIRM = 299, CUE_TITLE_VOICE = 354, CUE_TITLE_VOICE_JA = 355, MUSIC_TITLE = 371 };
enum { LANGUAGE_JAPANESE = 1 };

const uint32_t kBootLogos[3] = {IMG_SPLASH_LOGO_0, IMG_SPLASH_LOGO_1, IMG_SPLASH_LOGO_2};

// The camera every screen queues each tick: the interface canvas.
void queue_ui_camera() {
    gfx_camera_t cam;
    gfx_camera_init_ui(&cam, 0);
    gfx_camera_submit(&cam);
}

bool drawing_tick() { return game->tick_pass == GAME_TICK_LAST; }

uint32_t pressed_any() { return game->pads[0].pressed | game->pads[1].pressed | game->pads[2].pressed; }

int32_t boot_init(screen_inst_t* inst) {
    auto* d = static_cast<boot_data_t*>(scr_alloc_data(inst, sizeof(boot_data_t)));
    spr_set_load(1, "splash", "main");
    if (d) {
        spr_init(&d->picture, 1, "splash");
        spr_set_position(&d->picture, 960, 540);
    }
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    gfx_set_clear_color(white);
    ui_menu_reset(ui_layer());
    return 1;
}

int32_t boot_update(screen_inst_t* inst) {
    auto* d = static_cast<boot_data_t*>(scr_get_data(inst));
    int32_t result = 0;
    if (d->phase == 0) {
        spr_set_image(&d->picture, kBootLogos[d->logo < 3 ? d->logo : 2]);
        d->limit = BOOT_LOGO_TICKS;
        ++d->logo;
        d->counter = 0;
        d->phase = 1;
        ui_fade_start(FADE_IN);
    }
    if (d->phase == 1 && !ui_fade_busy()) d->phase = 2;
    if (d->phase == 2) {
        ++d->counter;
        if ((pressed_any() & SCR_SKIP_BITS) || d->counter > d->limit) {
            d->phase = 3;
            ui_fade_start(FADE_OUT_WHITE);
        }
    } else if (d->phase == 3 && !ui_fade_busy()) {
        if (d->logo >= 3) result = 1;
        else d->phase = 0;
    }
    queue_ui_camera();
    spr_update(&d->picture, 1, drawing_tick());
    return result;
}

int32_t boot_exit(screen_inst_t*) {
    scr_set_next(&title_screen);
    spr_set_unload(1);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

// The scripted intro: phase lengths in ticks; the last one (6) is five flashes of 4 ticks.
const int32_t kTitleIntroTicks[7] = {181, 121, 141, 61, 121, 81, 20};

struct title_cue_t {
    int32_t phase;
    int32_t tick;
    int32_t cue;
};

// One-off cues of the intro; phase 1's every-16-ticks cue and the sequence cue are below.
const title_cue_t kTitleCues[] = {{0, 0, 394}, {2, 0, 396}, {2, 40, 397}, {3, 0, 398}, {5, 0, 400}, {5, 80, 401}};

int32_t title_init(screen_inst_t* inst) {
    auto* d = static_cast<title_data_t*>(scr_alloc_data(inst, sizeof(title_data_t)));
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    gfx_set_clear_color(black);
    spr_set_load(1, "menu", "title");
    pending_sound_stop_all();
    pending_title_load_pictures();
    ui_fade_start(FADE_IN);
    d->prev_raw[0] = game->bindings[GAME_BIND_PAD0].raw_held;
    d->prev_raw[1] = game->bindings[GAME_BIND_PAD1].raw_held;
    return 1;
}

bool title_input(title_data_t* d) {
    const uint32_t buttons = SYS_PAD_A | SYS_PAD_B | SYS_PAD_X | SYS_PAD_Y | SYS_PAD_START;
    uint32_t raw0 = game->bindings[GAME_BIND_PAD0].raw_held, raw1 = game->bindings[GAME_BIND_PAD1].raw_held;
    uint32_t new_raw = ((raw0 & ~d->prev_raw[0]) | (raw1 & ~d->prev_raw[1])) & buttons;
    d->prev_raw[0] = raw0;
    d->prev_raw[1] = raw1;
    return new_raw != 0 || (pressed_any() & 0xF00000u) != 0;
}

int32_t title_update(screen_inst_t* inst) {
    auto* d = static_cast<title_data_t*>(scr_get_data(inst));
    int32_t result = 0;
    if (title_input(d) && d->phase <= TITLE_PHASE_LOOP) {
        d->phase = d->phase == TITLE_PHASE_LOOP ? TITLE_PHASE_CONFIRMED : TITLE_PHASE_LOOP;
        d->counter = 0;
    }
    if (d->phase < TITLE_PHASE_LOOP) {
        for (const title_cue_t& c : kTitleCues)
            if (c.phase == d->phase && c.tick == d->counter) pending_cue_play(c.cue);
        if (d->phase == 1 && d->counter <= 90 && d->counter % 16 == 0) pending_cue_play(395);
        if (d->phase == 4 && d->counter == 7 * 3) pending_cue_play(399);
        if (d->phase == 5 && d->counter == 0) game->title_variety = static_cast<uint8_t>((game->title_variety + 1) % 6);
        if (++d->counter >= kTitleIntroTicks[d->phase]) {
            d->counter = 0;
            d->phase = d->phase == 6 ? TITLE_PHASE_LOOP : d->phase + 1;
        }
    } else if (d->phase == TITLE_PHASE_LOOP) {
        if (d->counter == 90) {
            pending_cue_play(game->text.language == LANGUAGE_JAPANESE ? CUE_TITLE_VOICE_JA : CUE_TITLE_VOICE);
            pending_music_play(MUSIC_TITLE);
        }
        if (++d->counter >= TITLE_LOOP_TICKS) {
            d->timed_out = 1;
            d->phase = TITLE_PHASE_WAIT_FADE;
            ui_fade_start(FADE_OUT_WHITE);
        }
    } else if (d->phase == TITLE_PHASE_CONFIRMED) {
        if (d->counter == 0) pending_cue_play(CUE_TITLE_CONFIRM);
        if (++d->counter >= 49) {
            d->phase = TITLE_PHASE_WAIT_FADE;
            ui_fade_start(FADE_OUT_WHITE);
        }
    } else if (d->phase == TITLE_PHASE_WAIT_FADE) {
        if (!ui_fade_busy()) result = 1;
    }
    queue_ui_camera();
    pending_screen_sprites_update(TITLE_SPRITES, drawing_tick());
    return result;
}

int32_t title_exit(screen_inst_t* inst) {
    auto* d = static_cast<title_data_t*>(scr_get_data(inst));
    scr_set_next(d && d->timed_out ? &boot_screen : &menu_placeholder_screen);
    spr_set_unload(1);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t boot_screen = {boot_init, boot_update, boot_exit};
const screen_desc_t title_screen = {title_init, title_update, title_exit};

screen_inst_t* scr_inst_create(const screen_desc_t* desc) {
    auto* inst = static_cast<screen_inst_t*>(mem_alloc(sizeof(screen_inst_t)));
    inst->init = desc->init;
    inst->update = desc->update;
    inst->exit = desc->exit;
    inst->state = SCR_STATE_INIT;
    inst->data = nullptr;
    return inst;
}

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
    if (game->screen && !scr_run(game->screen)) {
        scr_inst_free(game->screen);
        game->screen = nullptr;
    }
}
