// The title screen: the scripted intro (background pictures and an opening line, the disc flying
// in, a full-screen picture, blinking arrows, a picture sequence, the characters, five flashes),
// then the title loop with the disc at rest, the start prompt, the logo and the rights notice,
// waiting for the player; with nobody pressing anything it times out back to the boot screen.
#include "modes/title_screen.h"

#include <cmath>
#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/loc.h"
#include "engine/mem.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/tex.h"
#include "engine/ui.h"
#include "modes/menu_main.h"
#include "platform/sys.h"

namespace {

enum { CUE_TITLE_CONFIRM = 299, CUE_TITLE_VOICE = 354, CUE_TITLE_VOICE_JA = 355, MUSIC_TITLE = 371 };
enum { LANGUAGE_JAPANESE = 9, TITLE_SET_SLOT = 1, CONFIRM_TICKS = 49 };

const float kPi = 3.14159265f;
const char kVersionText[] = "1.1.1";
const float kPromptColor[4] = {0.51563f, 0.01855f, 0.2793f, 1.0f};

// Where the disc rests in the title loop, and its size on the canvas.
const float kDiscRestX = 960.0f, kDiscRestY = 620.0f, kDiscRadius = 180.0f, kDiscTilt = -1.0f;

const uint32_t kSequence[19] = {
    IMG_TITLE_SEQ_00, IMG_TITLE_SEQ_01, IMG_TITLE_SEQ_02, IMG_TITLE_SEQ_03, IMG_TITLE_SEQ_04,
    IMG_TITLE_SEQ_05, IMG_TITLE_SEQ_06, IMG_TITLE_SEQ_07, IMG_TITLE_SEQ_08, IMG_TITLE_SEQ_09,
    IMG_TITLE_SEQ_10, IMG_TITLE_SEQ_11, IMG_TITLE_SEQ_12, IMG_TITLE_SEQ_13, IMG_TITLE_SEQ_14,
    IMG_TITLE_SEQ_15, IMG_TITLE_SEQ_16, IMG_TITLE_SEQ_17, IMG_TITLE_SEQ_18,
};
const uint32_t kCharacters[6] = {IMG_TITLE_CHARS_0, IMG_TITLE_CHARS_1, IMG_TITLE_CHARS_2,
                                 IMG_TITLE_CHARS_3, IMG_TITLE_CHARS_4, IMG_TITLE_CHARS_5};
const uint32_t kFlashes[5] = {IMG_TITLE_FLASH_0, IMG_TITLE_FLASH_1, IMG_TITLE_FLASH_2, IMG_TITLE_FLASH_3, IMG_TITLE_FLASH_4};
const uint32_t kPrompts[3] = {TXT_TITLE_PROMPT_0, TXT_TITLE_PROMPT_1, TXT_TITLE_PROMPT_2};

// The scripted intro: phase lengths in ticks; the last one (6) is five flashes of 4 ticks.
const int32_t kTitleIntroTicks[7] = {181, 121, 141, 61, 121, 81, 20};

struct title_cue_t {
    int32_t phase;
    int32_t tick;
    int32_t cue;
};

// One-off cues of the intro; phase 1's every-16-ticks cue and the sequence cue are below.
const title_cue_t kTitleCues[] = {{0, 0, 394}, {2, 0, 396}, {2, 40, 397}, {3, 0, 398}, {5, 0, 400}, {5, 80, 401}};

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

sprite_t* slot(title_data_t* d, int32_t i) { return &d->sprites[i]; }

sprite_t* picture(title_data_t* d, int32_t i, uint32_t hash, float x, float y, float scale, uint16_t layer) {
    sprite_t* s = slot(d, i);
    spr_free(s);
    spr_init_image(s, TITLE_SET_SLOT, hash);
    spr_set_position(s, x, y);
    spr_set_scale(s, scale);
    spr_set_layer(s, layer);
    return s;
}

sprite_t* text(title_data_t* d, int32_t i, const char* str, int16_t size, uint8_t align, float x, float y, uint16_t layer) {
    sprite_t* s = slot(d, i);
    spr_free(s);
    spr_init_text(s, 0, size, align, str);
    spr_set_position(s, x, y);
    spr_set_layer(s, layer);
    return s;
}

// The intro's pictures go when the title loop starts; the background stays.
void free_intro(title_data_t* d) {
    for (int32_t i = TITLE_SPR_SKY_LEFT; i <= TITLE_SPR_FLASH; ++i) spr_free(slot(d, i));
}

// Darkens or brightens the background pictures together.
void set_brightness(title_data_t* d, float v) {
    for (int32_t i = TITLE_SPR_BACKGROUND; i <= TITLE_SPR_SKY_RIGHT; ++i)
        if (slot(d, i)->flags & SPR_IN_USE) spr_set_rgb(slot(d, i), v, v, v);
}

void disc_init(title_data_t* d) {
    gfx_drawable_t* m = &d->disc;
    gfx_drawable_init(m);
    gfx_drawable_set_shader(m, GFX_PROG_DISC);
    gfx_drawable_set_blend(m, GFX_BLEND_OFF);
    m->texture[0] = gfx_texture_load_cached(TEX_DISC);
    m->texture[1] = gfx_texture_load_cached(TEX_DISC_SHADE);
    m->texture_count = 2;
    gfx_drawable_set_sampler(m, 1, 0);
    std::memcpy(m->color, game->disc_colors[0], sizeof m->color);
    gfx_user_param_set(m->user[0], 0.0f, 0.0f, 0.0f, 0.0f);  // texture not mirrored, no shear
    gfx_user_param_set(m->user[1], 0.35f, 12.0f, 0.0f, 0.0f);  // specular strength and power
    m->state = GFX_STATE_DEPTH;
    d->disc_x = kDiscRestX;
    d->disc_y = kDiscRestY;
}

void disc_draw(title_data_t* d) {
    const gfx_geometry_t* mesh = &game->disc_mesh[0];
    if (!d->disc_shown || mesh->draw_count == 0) return;
    const float angles[3] = {kDiscTilt, 0.0f, d->disc_spin * (2.0f * kPi / 65536.0f)};
    const float scale[3] = {kDiscRadius, kDiscRadius, kDiscRadius};
    const float anchor[3] = {0.0f, 0.0f, 0.0f};
    const float position[3] = {d->disc_x, d->disc_y, 0.0f};
    float* model = gfx_matrix_compose(angles, scale, anchor, position);
    if (model) gfx_drawable_submit(mesh, model, &d->disc, gfx_layer_t{0, TITLE_DEPTH_DISC});
}

// Phase 1: the disc flies in from the left on a sine arc in 90 ticks, spinning.
void disc_fly_in(title_data_t* d, int32_t t) {
    d->disc_shown = 1;
    float f = clamp01(static_cast<float>(t) / 90.0f);
    d->disc_x = -kDiscRadius + (kDiscRestX + kDiscRadius) * f;
    d->disc_y = kDiscRestY + 260.0f * std::sin(kPi * f);
}

void enter_loop(title_data_t* d) {
    free_intro(d);
    set_brightness(d, 1.0f);
    d->disc_shown = 1;
    d->disc_x = kDiscRestX;
    d->disc_y = kDiscRestY;
}

// The title loop's pictures: the prompt and its plate at tick 60, the logo and the notices at 90.
void loop_step(title_data_t* d) {
    const int32_t t = d->counter;
    if (t == 60) {
        sprite_t* s = text(d, TITLE_SPR_PROMPT, loc_get(kPrompts[input_icon_family()]), 64, FONT_ALIGN_HCENTRE, 960, 340, 0xE01E);
        spr_set_rgba(s, kPromptColor);
        s = picture(d, TITLE_SPR_PLATE, IMG_TITLE_START_PLATE, 960, 192, 1.0f, 0xE014);
        spr_set_alpha(s, 0.8f);
        spr_set_callback(s, title_blink_cb, &d->owner);
    }
    if (t == 90) {
        bool japanese = game->text.language == LANGUAGE_JAPANESE;
        sprite_t* logo = picture(d, TITLE_SPR_LOGO, japanese ? IMG_TITLE_LOGO_JA : IMG_TITLE_LOGO, 960, 860, 1.0f, 0xE028);
        spr_set_scale_xy(logo, 1.0f, 0.0f);
        spr_set_callback(logo, title_scale_in_cb, nullptr);
        sprite_t* glow = picture(d, TITLE_SPR_GLOW, IMG_TITLE_LOGO_GLOW, 960, 860, 1.0f, 0xE029);
        title_follow_set_base_alpha(glow, 0.5f);
        spr_set_callback(glow, title_blink_follow_cb, logo);
        text(d, TITLE_SPR_RIGHTS, loc_get(TXT_TITLE_RIGHTS), 32, FONT_ALIGN_HCENTRE, 960, 60, 0xE01E);
        if (sys_platform.cap_version_text)
            text(d, TITLE_SPR_VERSION, kVersionText, 32, FONT_ALIGN_RIGHT, 1880, 30, 0xE01E);
        snd_ui_play(japanese ? CUE_TITLE_VOICE_JA : CUE_TITLE_VOICE);
        snd_music_play(MUSIC_TITLE);
    }
    d->disc_spin = static_cast<uint16_t>(d->disc_spin + 256);
}

// One tick of the intro phase d->phase at its counter.
void intro_step(title_data_t* d) {
    const int32_t t = d->counter;
    switch (d->phase) {
    case 0:  // the background pictures slide in; the opening line at tick 30
        if (t == 0) {
            picture(d, TITLE_SPR_SKY_LEFT, IMG_TITLE_SKY_LEFT, -480, 540, 3.75f, 0x0014);
            picture(d, TITLE_SPR_SKY_RIGHT, IMG_TITLE_SKY_RIGHT, 2400, 540, 3.75f, 0x0014);
        }
        if (t <= 60) {
            float f = std::sin(0.5f * kPi * static_cast<float>(t) / 60.0f);
            spr_set_position(slot(d, TITLE_SPR_SKY_LEFT), -480 + 960 * f, 540);
            spr_set_position(slot(d, TITLE_SPR_SKY_RIGHT), 2400 - 960 * f, 540);
        }
        if (t == 30) {
            sprite_t* s = text(d, TITLE_SPR_OPENING, loc_get(TXT_TITLE_OPENING), 64, FONT_ALIGN_HCENTRE, 960, 540, 0xE032);
            spr_set_callback(s, title_text_fade_cb, nullptr);
        }
        break;
    case 1:  // the disc flies in; the pictures darken from tick 70
        disc_fly_in(d, t);
        if (t <= 90) d->disc_spin = static_cast<uint16_t>(d->disc_spin + 2048);
        if (t >= 70) set_brightness(d, 1.0f - 0.55f * clamp01(static_cast<float>(t - 70) / 50.0f));
        break;
    case 2:  // the pictures brighten; at tick 40 the full-screen picture fades in and turns
        if (t <= 15) set_brightness(d, 0.45f + 0.55f * static_cast<float>(t) / 15.0f);
        if (t == 40) spr_set_alpha(picture(d, TITLE_SPR_FULL, IMG_TITLE_FULLSCREEN, 960, 540, 3.75f, 0x0028), 0.0f);
        if (t >= 40) {
            sprite_t* s = slot(d, TITLE_SPR_FULL);
            spr_set_alpha(s, clamp01(static_cast<float>(t - 40) / 30.0f));
            spr_set_rotation_z(s, static_cast<uint16_t>((t - 40) * 96));
        }
        break;
    case 3:  // two arrows blink every 2 ticks, changing pictures
        if (t == 0) {
            spr_free(slot(d, TITLE_SPR_FULL));
            title_arrows_init(slot(d, TITLE_SPR_ARROW_A), slot(d, TITLE_SPR_ARROW_B), &d->owner);
        }
        d->owner.arrow_state = static_cast<uint32_t>(t / 2);
        spr_set_visible(slot(d, TITLE_SPR_ARROW_A), (t / 2) % 2 == 0);
        spr_set_visible(slot(d, TITLE_SPR_ARROW_B), (t / 2) % 2 == 0);
        break;
    case 4:  // a 19-picture sequence, one picture every 3 ticks
        if (t == 0) {
            spr_free(slot(d, TITLE_SPR_ARROW_A));
            spr_free(slot(d, TITLE_SPR_ARROW_B));
            picture(d, TITLE_SPR_SEQUENCE, kSequence[0], 960, 540, 3.0f, 0x0032);
        }
        spr_set_image(slot(d, TITLE_SPR_SEQUENCE), kSequence[t / 3 < 19 ? t / 3 : 18]);
        break;
    case 5:  // the characters of this run's variety slide in from the right
        if (t == 0) {
            spr_free(slot(d, TITLE_SPR_SEQUENCE));
            picture(d, TITLE_SPR_CHARACTERS, kCharacters[game->title_variety % 6], 2400, 540, 3.0f, 0x0032);
            game->title_variety = static_cast<uint8_t>((game->title_variety + 1) % 6);
        }
        spr_set_position(slot(d, TITLE_SPR_CHARACTERS), 2400 - 1440 * std::sin(0.5f * kPi * clamp01(t / 40.0f)), 540);
        break;
    case 6:  // five flash pictures, 4 ticks each
        if (t == 0) spr_free(slot(d, TITLE_SPR_CHARACTERS));
        if (t % 4 == 0) picture(d, TITLE_SPR_FLASH, kFlashes[t / 4 < 5 ? t / 4 : 4], 960, 540, 4.5f, 0x003C);
        spr_set_alpha(slot(d, TITLE_SPR_FLASH), 1.0f - static_cast<float>(t % 4) / 4.0f);
        break;
    default:
        break;
    }
}

int32_t title_init(screen_inst_t* inst) {
    auto* d = static_cast<title_data_t*>(scr_alloc_data(inst, sizeof(title_data_t)));
    if (!d) return 0;  // no room for the screen's data yet: init again next tick
    scr_log_start("title");
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    gfx_set_clear_color(black);
    spr_set_load(TITLE_SET_SLOT, "menu", "title");
    snd_music_stop();
    snd_stop_all();
    spr_array_free(d->sprites, TITLE_SPRITES);
    sprite_t* bg = slot(d, TITLE_SPR_BACKGROUND);
    spr_init_texture(bg, gfx_texture_load_cached(TEX_BG_OPENING), "title background");
    spr_set_size(bg, 1920, 1080);
    spr_set_anchor(bg, 0.5f, 0.5f);
    spr_set_position(bg, 960, 540);
    spr_set_layer(bg, 0x0005);
    disc_init(d);
    ui_fade_start(UI_FADE_WHITE_IN);
    d->prev_raw[0] = game->bindings[GAME_BIND_PAD0].raw_held;
    d->prev_raw[1] = game->bindings[GAME_BIND_PAD1].raw_held;
    return 1;
}

// A new press of A, B, X, Y or start on either gamepad's raw buttons, or a new confirm, back or
// menu action 6 or 7 in any pressed word.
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
    if (title_input(d) && d->phase <= TITLE_PHASE_LOOP) {
        if (d->phase < TITLE_PHASE_LOOP) enter_loop(d);
        d->phase = d->phase == TITLE_PHASE_LOOP ? TITLE_PHASE_CONFIRMED : TITLE_PHASE_LOOP;
        d->counter = 0;
    }
    if (d->phase < TITLE_PHASE_LOOP) {
        for (const title_cue_t& c : kTitleCues)
            if (c.phase == d->phase && c.tick == d->counter) snd_ui_play(c.cue);
        if (d->phase == 1 && d->counter <= 90 && d->counter % 16 == 0) snd_ui_play(395);
        if (d->phase == 4 && d->counter == 7 * 3) snd_ui_play(399);
        intro_step(d);
        if (++d->counter >= kTitleIntroTicks[d->phase]) {
            d->counter = 0;
            if (d->phase == 6) {
                enter_loop(d);
                d->phase = TITLE_PHASE_LOOP;
            } else {
                ++d->phase;
            }
        }
    } else if (d->phase == TITLE_PHASE_LOOP) {
        loop_step(d);
        if (++d->counter >= TITLE_LOOP_TICKS) {  // nobody pressed anything: back to the logos
            d->timed_out = 1;
            d->phase = TITLE_PHASE_WAIT_FADE;
        }
    } else if (d->phase == TITLE_PHASE_CONFIRMED) {
        if (d->counter == 0) snd_ui_play(CUE_TITLE_CONFIRM);
        d->disc_spin = static_cast<uint16_t>(d->disc_spin + 1024);
        if (++d->counter >= CONFIRM_TICKS) {
            d->phase = TITLE_PHASE_WAIT_FADE;
            ui_fade_start(UI_FADE_WHITE_OUT);
        }
    } else if (d->phase == TITLE_PHASE_WAIT_FADE) {
        if (!ui_fade_busy()) result = 1;
    }
    d->owner.mode = d->phase;
    scr_queue_ui_camera();
    const bool draw = scr_drawing_tick();
    spr_array_update(d->sprites, TITLE_SPRITES, 1, draw);
    if (draw) disc_draw(d);
    return result;
}

int32_t title_exit(screen_inst_t* inst) {
    auto* d = static_cast<title_data_t*>(scr_get_data(inst));
    if (d) spr_array_free(d->sprites, TITLE_SPRITES);
    scr_set_next(d && d->timed_out ? &boot_screen : &menu_main_screen);
    spr_set_unload(TITLE_SET_SLOT);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t title_screen = {title_init, title_update, title_exit};
