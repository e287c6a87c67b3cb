// A small bot for lesson 6 (the special throw, the spin throw, the super lob and the super smash,
// each a counter throw): it reads the pupil and the disc from the match record and returns the
// pupil's pad word. Under the default bindings the gamepad's buttons give the same bits.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "engine/spr_set.h"
#include "match/disc.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "modes/lesson_checks.h"

namespace mf2test {

struct lesson_six_bot_t {
    int32_t script = 0;           // the throw's remaining pad words, newest last
    uint32_t words[3] = {};

    uint32_t operator()(const match_ctx_t* m, uint32_t tick) {
        if (lesson_state.current.state != LESSON_RUNNING) return script = 0, 0;
        const plr_t& p = m->players[0];
        const disc_t& d = m->disc;
        if (script > 0) return words[--script];
        const bool counter = p.flags & PLR_COUNTER_PENDING;
        const int32_t objective = lesson_state.objective;
        if (p.pose == 1793) return PLR_BUTTON_THROW;  // hovering with the disc: the air throw
        if (p.flags & PLR_HOLDING) {
            if (p.flags & PLR_IN_AIR) return 0;
            if (!counter || objective == 0) return tick % 2 ? uint32_t(PLR_BUTTON_THROW) : 0u;
            if (objective == 1) {  // a clockwise turn of the stick, then the throw: a curve +
                words[2] = PLR_UP, words[1] = PLR_UP | PLR_RIGHT, words[0] = PLR_RIGHT | PLR_BUTTON_THROW;
                script = 3;
                return 0;
            }
            return tick % 2 ? uint32_t(PLR_BUTTON_LOB) : 0u;  // the super lob, or any throw on the ground
        }
        if (d.state == DISC_ST_IDLE || d.side == 0) return 0;
        if (p.pose == 1 && !(objective == 3 && counter)) return 0;  // waiting under the disc
        // A disc coming down from high: stand with the first catch box on its landing point.
        int32_t gx = 0, gy = 0;
        if (d.flags & DISC_LOB) {
            const spr_box_set_t* boxes = plr_catch_boxes(&p);
            gx = d.target_x - (boxes ? boxes->boxes[0][0] : 0);
            gy = d.target_y - 19 - (boxes ? boxes->boxes[0][1] : 0);
        } else {
            // A served disc flies on its own heading (and off the walls): stand where it will
            // cross the pupil's line.
            gx = p.x >> 14;
            const int64_t ahead = d.vx != 0 ? (int64_t(p.x) - d.x) / d.vx : 0;
            gy = int32_t((d.y + (ahead > 0 ? d.vy * ahead : 0)) >> 14);
        }
        const int32_t dx = gx - (p.x >> 14), dy = gy - (p.y >> 14);
        // The super smash: with the counter ready, up to meet the lob as it comes down.
        // The height it jumps at changes from one lob to the next until a catch on the way up.
        if (objective == 3 && counter && (d.flags & DISC_LOB) && d.vz < 0 &&
            (p.pose == 1 || std::abs(dx) + std::abs(dy) < 24) && (d.z >> 14) < 320 - 12 * int32_t((tick / 97) % 8))
            return tick % 2 ? uint32_t(PLR_BUTTON_JUMP) : 0u;
        if (p.pose == 1) return 0;
        uint32_t w = 0;
        if (dx > 6) w |= PLR_RIGHT;
        if (dx < -6) w |= PLR_LEFT;
        if (dy > 6) w |= PLR_UP;
        if (dy < -6) w |= PLR_DOWN;
        // In place for a straight disc: step toward it, so that the catch from the front
        // deflects it up (the counter follows the wait under it).
        if (w == 0 && !(d.flags & DISC_LOB)) w = PLR_RIGHT;
        return w;
    }
};

}  // namespace mf2test
