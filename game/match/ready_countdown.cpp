/*
 * Runs the countdown as a small state machine, one call per tick. A call draws the current step
 * from the ticks left, then counts down and picks the next step when they run out. The state sits
 * in the match record, so callers keep calling until it returns true, 113 calls from idle: 112
 * drawn ticks and one that hides the sprite.
 */
#include "match/ready_countdown.h"

#include "engine/content_keys_match.h"
#include "engine/snd.h"
#include "engine/sprite.h"
#include "match/hud.h"
#include "match/match_ctx.h"

namespace {

enum { UI_SET_SLOT = 1, DIGIT_TICKS = 24, GROW_TICKS = 8, PULSE_TICKS = 8, STILL_TICKS = 16, FLATTEN_TICKS = 8 };

// Indexed by the digit itself; entry 0 only fills the gap, since the digit steps run from 3 to 1.
constexpr uint32_t kDigitImages[4] = {0, IMG_COUNTDOWN_1, IMG_COUNTDOWN_2, IMG_COUNTDOWN_3};

sprite_t* countdown_sprite(match_ctx_t* m) { return &m->hud.sprites[HUD_SPR_COUNTDOWN]; }

void show(match_ctx_t* m, uint32_t image) {
    sprite_t* s = countdown_sprite(m);
    spr_init_image(s, UI_SET_SLOT, image);
    spr_set_position(s, 960.0f, 540.0f);
    spr_set_layer(s, COUNTDOWN_LAYER);
}

void enter(arcade_countdown_t& c, uint8_t step, uint8_t ticks) {
    c.step = step;
    c.ticks = ticks;
}

}  // namespace

bool arcade_ready_countdown(match_ctx_t* m) {
    arcade_countdown_t& c = m->countdown;
    sprite_t* s = countdown_sprite(m);
    // Idle falls straight through into the first digit, so the starting call already draws.
    if (c.step == COUNTDOWN_IDLE) {
        c.digit = 3;
        enter(c, COUNTDOWN_DIGITS, DIGIT_TICKS);
    }
    // Each step's first tick starts it; t runs from the step's length down to 1.
    const uint8_t t = c.ticks;
    switch (c.step) {
    case COUNTDOWN_DIGITS:
        if (t == DIGIT_TICKS) {
            show(m, kDigitImages[c.digit]);
            snd_cue_start(COUNTDOWN_CUE_DIGIT);
        }
        // Shrinks from 48/48 at t = 24 to 25/48 at t = 1, about half size.
        spr_set_scale(s, static_cast<float>(t + DIGIT_TICKS) / 48.0f);
        break;
    case COUNTDOWN_GO_GROW:
        if (t == GROW_TICKS) show(m, IMG_COUNTDOWN_GO);
        // Runs from 0 at t = 8 to 7/8 at t = 1; the pulse then takes over around full size.
        spr_set_scale(s, static_cast<float>(GROW_TICKS - t) / 8.0f);
        break;
    case COUNTDOWN_GO_PULSE:
        if (t == PULSE_TICKS) snd_cue_start(COUNTDOWN_CUE_GO);
        spr_set_scale(s, t & 1 ? 0.95f : 1.05f);
        break;
    case COUNTDOWN_GO_STILL: spr_set_scale(s, 1.0f); break;
    case COUNTDOWN_GO_FLATTEN: spr_set_scale_xy(s, 1.0f, static_cast<float>(t) / 8.0f); break;
    default:
        // The step after the flattening: the countdown is over.
        spr_set_visible(s, 0);
        // Zeroing the record also sets the step to COUNTDOWN_IDLE, which lets a later call start
        // again.
        c = {};
        return true;
    }
    if (--c.ticks) return false;
    switch (c.step) {
    case COUNTDOWN_DIGITS:
        if (--c.digit) enter(c, COUNTDOWN_DIGITS, DIGIT_TICKS);
        else enter(c, COUNTDOWN_GO_GROW, GROW_TICKS);
        break;
    case COUNTDOWN_GO_GROW: enter(c, COUNTDOWN_GO_PULSE, PULSE_TICKS); break;
    case COUNTDOWN_GO_PULSE: enter(c, COUNTDOWN_GO_STILL, STILL_TICKS); break;
    case COUNTDOWN_GO_STILL: enter(c, COUNTDOWN_GO_FLATTEN, FLATTEN_TICKS); break;
    // This step has no ticks of its own: the next call ends in the default case above and returns
    // before the decrement, so 0 cannot wrap to 255.
    default: enter(c, COUNTDOWN_GO_FLATTEN + 1, 0); break;
    }
    return false;
}
