// The fourteen character specials (states 26..39) and their EX twins (40..53).
#include "match/disc.h"
#include "match/match.h"

void disc_special_enter(disc_t* d) {
    d->speed = disc_speed_from_hold(d);
    disc_velocity_from_heading(d);
    disc_set_in_play();
}

void disc_special_update(disc_t* d) {
    disc_spin_step(d);
    disc_move(d);
    disc_collide(d);
    if (d->contact == 1) disc_bounce(d);
}
