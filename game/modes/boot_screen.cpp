// The boot screen: three splash pictures, each faded in from white, held for 180 ticks (or until a
// new press of a game button, confirm, back or menu action 6 or 7) and faded out to white.
#include "modes/boot_screen.h"

#include "engine/content_keys_interface.h"
#include "engine/game.h"
#include "engine/mem.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "modes/title_screen.h"

namespace {

const uint32_t kBootLogos[3] = {IMG_SPLASH_LOGO_0, IMG_SPLASH_LOGO_1, IMG_SPLASH_LOGO_2};

int32_t boot_init(screen_inst_t* inst) {
    auto* d = static_cast<boot_data_t*>(scr_alloc_data(inst, sizeof(boot_data_t)));
    if (!d) return 0;  // no room for the screen's data yet: init again next tick
    scr_log_start("boot");
    spr_set_load(1, "splash", "main");
    spr_init(&d->picture, 1, "splash");
    spr_set_position(&d->picture, 960, 540);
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
        ui_fade_start(UI_FADE_WHITE_IN);
    }
    if (d->phase == 1 && !ui_fade_busy()) d->phase = 2;
    if (d->phase == 2) {
        ++d->counter;
        if ((scr_pressed_any() & SCR_SKIP_BITS) || d->counter > d->limit) {
            d->phase = 3;
            ui_fade_start(UI_FADE_WHITE_OUT);
        }
    } else if (d->phase == 3 && !ui_fade_busy()) {
        if (d->logo >= 3) result = 1;
        else d->phase = 0;
    }
    scr_queue_ui_camera();
    // Under the opaque white at a fade's start the picture is not queued: the run's first frame
    // then needs no picture drawn, and is shown before the picture's first draw is prepared.
    spr_update(&d->picture, 1, scr_drawing_tick() && !ui_fade_covers());
    return result;
}

int32_t boot_exit(screen_inst_t*) {
    scr_set_next(&title_screen);
    spr_set_unload(1);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t boot_screen = {boot_init, boot_update, boot_exit};
