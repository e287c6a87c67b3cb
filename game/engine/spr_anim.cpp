/*
 * Steps a sprite's animation through its sequence and picks the frame from the elapsed time. Each
 * frame stores its end time, so the search moves forward from the current frame; at the end the
 * animation stops on its last frame or wraps to the loop start.
 */
#include "engine/spr_anim.h"

#include "engine/spr_set.h"

namespace {
int32_t end_fx(const spr_seq_t* seq, int32_t i) { return int32_t(spr_seq_frame(seq, i)->end_time) << 14; }

int32_t stop_on_last(spr_anim_t* a, int32_t end, int32_t last) {
    a->mode = SPR_ANIM_STOPPED;
    a->time = end;
    a->frame = static_cast<uint16_t>(last);
    return last;
}
}  // namespace

void spr_anim_restart_state(spr_anim_t* a) {
    a->mode = SPR_ANIM_RUNNING;
    a->time = 0;
    a->frame = 0;
    a->speed = SPR_ANIM_ONE_TICK;
}

int32_t spr_anim_advance(spr_anim_t* a) {
    if (a->mode == SPR_ANIM_STOPPED) return a->frame;
    // A held animation gains no time but still has its frame looked up.
    if (a->mode == SPR_ANIM_RUNNING) a->time += a->speed;
    const spr_seq_t* seq = spr_seq_get(a->set_slot, a->seq_index);
    if (!seq || seq->frame_count == 0) return a->frame;
    int32_t n = seq->frame_count;
    int32_t last = n - 1;
    int32_t end = end_fx(seq, last);
    // The sequence index may have been switched to a shorter sequence under a running frame.
    if (a->frame > last) a->frame = static_cast<uint16_t>(last);
    if (a->time < end) {
        int32_t f = a->frame;
        while (f < last && a->time >= end_fx(seq, f)) ++f;
        a->frame = static_cast<uint16_t>(f);
        return f;
    }
    if (!(seq->flags & SPR_SEQ_LOOP)) return stop_on_last(a, end, last);
    int32_t s = seq->loop_start;
    if (s > 0) {
        int32_t loop_from = end_fx(seq, s - 1);
        if (end <= loop_from) return stop_on_last(a, end, last);  // the loop spans no time
        // Keeps the overshoot: with the loop from tick 3 to 10, time 11 becomes 3 + 8 % 7 = 4.
        a->time = loop_from + (a->time - loop_from) % (end - loop_from);
    } else {
        a->time = 0;
    }
    a->frame = static_cast<uint16_t>(s);
    return s;
}
