// The title screen: the scripted intro, then the title loop waiting for the player; with nobody
// pressing anything it times out back to the boot screen (the attract cycle).
#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/mem.h"
#include "engine/menu_placeholder.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "platform/sys.h"

namespace {

enum { TITLE_SPRITES = 13 };
enum { CUE_TITLE_CONFIRM = 299, CUE_TITLE_VOICE = 354, CUE_TITLE_VOICE_JA = 355, MUSIC_TITLE = 371 };
enum { LANGUAGE_JAPANESE = 1 };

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
    scr_log_start("title");
    auto* d = static_cast<title_data_t*>(scr_alloc_data(inst, sizeof(title_data_t)));
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    gfx_set_clear_color(black);
    spr_set_load(1, "menu", "title");
    snd_stop_all();
    ui_fade_start(UI_FADE_WHITE_IN);
    // Buttons already held when the screen starts count as old in the raw words, so holding one
    // over from the screen before does not skip the intro.
    d->prev_raw[0] = game->bindings[GAME_BIND_PAD0].raw_held;
    d->prev_raw[1] = game->bindings[GAME_BIND_PAD1].raw_held;
    return 1;
}

// Finds buttons that went down since the last call by comparing both pads' raw words with the
// stored ones, then stores the new words. It has to run on every update, or a later call would
// compare against stale words.
bool title_input(title_data_t* d) {
    const uint32_t buttons = SYS_PAD_A | SYS_PAD_B | SYS_PAD_X | SYS_PAD_Y | SYS_PAD_START;
    uint32_t raw0 = game->bindings[GAME_BIND_PAD0].raw_held, raw1 = game->bindings[GAME_BIND_PAD1].raw_held;
    uint32_t new_raw = ((raw0 & ~d->prev_raw[0]) | (raw1 & ~d->prev_raw[1])) & buttons;
    d->prev_raw[0] = raw0;
    d->prev_raw[1] = raw1;
    return new_raw != 0 || (scr_pressed_any() & 0xF00000u) != 0;
}

int32_t title_update(screen_inst_t* inst) {
    auto* d = static_cast<title_data_t*>(scr_get_data(inst));
    int32_t result = 0;
    // title_input stands first so that the stored words stay current even in phases that ignore
    // presses. A press in the intro jumps to the loop and a press in the loop confirms; the
    // branches below run the new phase from counter 0 in the same tick.
    if (title_input(d) && d->phase <= TITLE_PHASE_LOOP) {
        d->phase = d->phase == TITLE_PHASE_LOOP ? TITLE_PHASE_CONFIRMED : TITLE_PHASE_LOOP;
        d->counter = 0;
    }
    if (d->phase < TITLE_PHASE_LOOP) {
        for (const title_cue_t& c : kTitleCues)
            if (c.phase == d->phase && c.tick == d->counter) snd_ui_play(c.cue);
        // Plays at ticks 0, 16, 32, 48, 64 and 80 of the phase.
        if (d->phase == 1 && d->counter <= 90 && d->counter % 16 == 0) snd_ui_play(395);
        if (d->phase == 4 && d->counter == 7 * 3) snd_ui_play(399);
        // Cycles through 0 to 5. Skipping the intro before phase 5 leaves the value as it was.
        if (d->phase == 5 && d->counter == 0) game->title_variety = static_cast<uint8_t>((game->title_variety + 1) % 6);
        // The counter rises before the test, so phase 5 with its 81 ticks sees counters 0 to 80
        // and the cue set for tick 80 still plays on its last tick.
        if (++d->counter >= kTitleIntroTicks[d->phase]) {
            d->counter = 0;
            d->phase = d->phase == 6 ? TITLE_PHASE_LOOP : d->phase + 1;
        }
    } else if (d->phase == TITLE_PHASE_LOOP) {
        // A confirm before this tick leaves both the voice and the music unplayed.
        if (d->counter == 90) {
            snd_ui_play(game->text.language == LANGUAGE_JAPANESE ? CUE_TITLE_VOICE_JA : CUE_TITLE_VOICE);
            snd_music_play(MUSIC_TITLE);
        }
        if (++d->counter >= TITLE_LOOP_TICKS) {
            d->timed_out = 1;
            d->phase = TITLE_PHASE_WAIT_FADE;
            ui_fade_start(UI_FADE_WHITE_OUT);
        }
    } else if (d->phase == TITLE_PHASE_CONFIRMED) {
        if (d->counter == 0) snd_ui_play(CUE_TITLE_CONFIRM);
        if (++d->counter >= 49) {
            d->phase = TITLE_PHASE_WAIT_FADE;
            ui_fade_start(UI_FADE_WHITE_OUT);
        }
    } else if (d->phase == TITLE_PHASE_WAIT_FADE) {
        if (!ui_fade_busy()) result = 1;
    }
    scr_queue_ui_camera();
    return result;
}

int32_t title_exit(screen_inst_t* inst) {
    auto* d = static_cast<title_data_t*>(scr_get_data(inst));
    // Missing screen data counts as not timed out and leads to the menu.
    scr_set_next(d && d->timed_out ? &boot_screen : &menu_placeholder_screen);
    spr_set_unload(1);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t title_screen = {title_init, title_update, title_exit};
