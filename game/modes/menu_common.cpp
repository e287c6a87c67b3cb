/*
 * Small pieces the front-end screens call: loading their pictures, drawing a random cell, fitting
 * text and marking the cursor. The blink and the flash each keep their state in the sprite's owner
 * words and install their own callback, so a sprite can run one of them at a time.
 */
#include "modes/menu_common.h"

#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/spr_set.h"
#include "engine/ui.h"

namespace {

constexpr int32_t kFlashTicks = 10;

}  // namespace

void menu_sets_load(const char* own_file) {
    ui_sets_load();
    spr_set_load(MENU_SET_OWN, UI_SET_MENU_FOLDER, own_file);
}

int32_t menu_random_cell(rnd_lfsr_t* state, int32_t current, int32_t count) {
    int32_t cell = int32_t(rnd_lfsr_next(state) % uint32_t(count));
    // A draw equal to the current cell moves on by half the count: 3 of 10 becomes 8. With a count
    // of 1 it would stay where it is.
    if (cell == current) cell = (cell + count / 2) % count;
    return cell;
}

int32_t menu_confirming_cursor(const ui_menu_t* menu, uint64_t event) {
    if (menu->separate_cursors) return int32_t(ui_event_cursor(event));
    if (!game) return 0;
    const bool first = game->pads[GAME_PAD_PLAYER1].pressed & UI_PAD_CONFIRM;
    const bool second = game->pads[GAME_PAD_PLAYER2].pressed & UI_PAD_CONFIRM;
    return second && !first && menu->cursor_pad[1] == 2 ? 1 : 0;
}

sprite_t* menu_fitted_text(ui_menu_t* layer, int16_t x, int16_t y, uint16_t size, float width, uint32_t preset,
                           const char* text) {
    ui_text_style_t st = ui_button_style;
    st.align = FONT_ALIGN_HCENTRE | FONT_ALIGN_VCENTRE;
    st.preset = preset;
    st.size = size;
    // The size drops by 2 until the text fits or the size is 12 or less, so a very long text may
    // still be wider than asked.
    if (spr_fonts && st.font < spr_font_count)
        while (st.size > 12 && font_text_width(&spr_fonts[st.font], text, int16_t(st.size)) > width) st.size = uint16_t(st.size - 2);
    return ui_menu_add_text_at(layer, ui_pack_position(x, y), &st, text);
}

void menu_cue(int32_t cue) {
    if (ui_menu_cue) ui_menu_cue(cue);
}

int32_t menu_blink_cursor_cb(sprite_t* s, int32_t, int32_t) {
    if (s->owner_word[1]) spr_set_visible(s, (game_tick_count() & 2) == uint32_t(2 * s->owner_word[0]));
    return 1;
}

void menu_blink_start(sprite_t* s, int32_t side) {
    if (!s) return;
    s->owner_word[0] = side;
    s->owner_word[1] = 1;
    spr_set_callback(s, menu_blink_cursor_cb, nullptr);
}

void menu_blink_stop(sprite_t* s) {
    if (!s) return;
    s->owner_word[1] = 0;
    // The blink may stop in its hidden phase, so the marker is shown again.
    spr_set_visible(s, 1);
}

int32_t menu_flash_fade_cb(sprite_t* s, int32_t, int32_t) {
    gfx_drawable_t* d = spr_get_drawable(s);
    if (s->owner_word[0] > 0) {
        --s->owner_word[0];
        gfx_drawable_set_shader(d, GFX_PROG_TINT);
        // The tint runs from 0.9 to 0; the call after that restores the plain shader and drops the
        // callback.
        d->user[0][0] = float(s->owner_word[0]) / float(kFlashTicks);
    } else {
        gfx_drawable_set_shader(d, GFX_PROG_SPRITE);
        spr_set_callback(s, nullptr, nullptr);
    }
    return 1;
}

void menu_flash_start(sprite_t* s) {
    if (!s) return;
    s->owner_word[0] = kFlashTicks;
    spr_set_rgb(s, 1.0f, 1.0f, 1.0f);
    spr_set_callback(s, menu_flash_fade_cb, nullptr);
}
