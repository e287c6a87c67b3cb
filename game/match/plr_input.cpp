// A human player's input: the side's pad words, the demo step lists and the button latches.
#include "engine/game.h"
#include "engine/match_setup.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "match/plr_demo.h"

namespace {
// Builds one tick of input for a player: plr_read_input takes the pad words, blanks them during an
// offline pause, turns releases into presses for a holder, then lets a demo replace or record the
// result. The latches come last so that they see the demo's buttons rather than the pad's.
constexpr int32_t kLatchTicks = 5;
constexpr int32_t kDemoServeOffset = 1250;
constexpr int32_t kDemoServeSpeed = 256;

void demo_play(match_ctx_t* m, plr_t* p, plr_demo_t* demo) {
    const uint16_t count = demo->count[p->side];
    if (p->demo_step >= count) {
        p->input = p->pressed = 0;
        return;
    }
    const plr_demo_step_t& step = demo->steps[p->side][p->demo_step];
    p->input = step.input;
    p->pressed = step.pressed;
    // A pressed value of exactly 1 marks a serve: on the step's first tick the press is swallowed
    // and the disc is tossed at the player from 1250 pixels along +x.
    if (step.pressed == 1 && p->demo_tick == 0 && m) {
        p->pressed = 0;
        disc_serve_toss(m, &m->disc, (p->x >> 14) + kDemoServeOffset, p->y >> 14, p->x >> 14, p->y >> 14,
                        kDemoServeSpeed);
    }
    if (++p->demo_tick >= step.duration) {
        p->demo_tick = 0;
        ++p->demo_step;
    }
}

void demo_record(const plr_t* p, plr_demo_t* demo) {
    uint16_t& count = demo->count[p->side];
    plr_demo_step_t* steps = demo->steps[p->side];
    // Only the high four bits of the presses split a step, so a button press and the held ticks
    // after it become two steps, and playback gives the press for one tick.
    const uint8_t pressed_high = p->pressed & 0xF0;
    if (count > 0) {
        plr_demo_step_t& last = steps[count - 1];
        if (last.input == p->input && (last.pressed & 0xF0) == pressed_high) {
            if (last.duration < 0xFFFF) ++last.duration;
            return;
        }
    }
    if (count >= PLR_DEMO_STEPS) return;
    steps[count++] = {p->input, p->pressed, 1};
}

// A latch holds 5 on the press and runs down while held, so the second button may follow up to
// four ticks later.
void latch_update(uint8_t* latch, uint8_t held, uint8_t pressed, uint8_t button) {
    if (!(held & button)) *latch = 0;
    else if (pressed & button) *latch = kLatchTicks;
    else if (*latch > 0) --*latch;
}
}  // namespace

void plr_latches_update(plr_t* p) {
    latch_update(&p->latch_a, p->input, p->pressed, PLR_BUTTON_THROW);
    latch_update(&p->latch_b, p->input, p->pressed, PLR_BUTTON_LOB);
    if (p->latch_a && p->latch_b) {
        p->both_buttons |= 1;
        p->latch_a = p->latch_b = 0;
    }
}

void plr_read_input(match_ctx_t* m, plr_t* p, plr_demo_t* demo) {
    const input_pad_state_t& pad = game->pads[p->side];
    p->input = static_cast<uint8_t>(pad.held & 0xFF);
    p->pressed = static_cast<uint8_t>(pad.pressed & 0xFF);
    const match_side_rec_t* rec = m ? m->side_rec : nullptr;
    if (rec && rec->paused_prev && game_mode_get() != GAME_MODE_ONLINE) p->input = p->pressed = 0;
    if (p->flags & PLR_HOLDING) p->pressed |= p->input_prev & ~p->input & 0xF0;
    p->input_prev = p->input;
    if (demo && demo->mode == PLR_DEMO_PLAY) demo_play(m, p, demo);
    else if (demo && demo->mode == PLR_DEMO_RECORD) demo_record(p, demo);
    plr_latches_update(p);
}
