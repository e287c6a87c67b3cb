// Stand-in definitions of the disc calls until the disc's states are linked in: a disc state
// change only records the state.
#include "match/plr_disc_link.h"

#include "engine/mem.h"

// Weak definitions give each disc call a default, so a strong definition elsewhere in the link
// replaces it without an edit here. The toss, heading and leftward calls do change the disc, while
// the tick does nothing, the velocity comes back as zero and the catch box reports no lob.
__attribute__((weak)) void disc_state_enter(disc_t* d, int32_t n) { d->state = n; }
__attribute__((weak)) void disc_tick(disc_t*) {}
__attribute__((weak)) bool disc_catch_box(const disc_t* d, int32_t box[4]) {
    box[0] = d->x >> 14, box[1] = d->y >> 14, box[2] = 38, box[3] = (d->flags & DISC_FLAT) ? 9 : 38;
    return false;
}
__attribute__((weak)) void disc_serve_toss(disc_t* d, int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y,
                                           int32_t speed) {
    d->x = from_x << 14, d->y = from_y << 14, d->z = 0;
    d->flags = 0, d->hold_ticks = 0;
    // Angle 0 of the arctangent is +x, which is heading 64, and the two turn opposite ways: a toss
    // towards -x gives 64 - 128, masked to 192.
    const int32_t h = (64 - (math_atan2(static_cast<int16_t>(to_y - from_y), static_cast<int16_t>(to_x - from_x)) >> 8)) & 0xFF;
    d->heading = uint32_t(h) << 16;
    d->speed = static_cast<uint16_t>(speed);
    d->state = 15;
}
__attribute__((weak)) void disc_velocity_of(int32_t, int32_t, int32_t* vx, int32_t* vy) { *vx = *vy = 0; }
__attribute__((weak)) uint16_t disc_heading_get(const disc_t* d) { return static_cast<uint16_t>(d->heading >> 16); }
__attribute__((weak)) void disc_heading_set(disc_t* d, int32_t h) { d->heading = uint32_t(h) << 16; }
__attribute__((weak)) void disc_set_leftward(disc_t* d, int32_t on) {
    if (on) d->flags |= DISC_LEFTWARD;
    else d->flags &= ~DISC_LEFTWARD;
}
