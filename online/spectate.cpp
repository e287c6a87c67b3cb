/*
 * Makes spectating states and puts used ones back to their idle start, so that a new state and a
 * reused one begin from equal values.
 */
#include "online/spectate.h"

std::shared_ptr<sm_spectate_t> sm_spectate_create()
{
    auto spectate = std::make_shared<sm_spectate_t>();
    sm_spectate_reset(*spectate);
    return spectate;
}

void sm_spectate_reset(sm_spectate_t& spectate)
{
    spectate.spectate_req.reset();
    spectate.send_req.reset();
    spectate.role = 0;
    spectate.scene.reset();
    spectate.frame_counter = 0;
    spectate.frames = decltype(spectate.frames)(8);
    spectate.frames.max_load_factor(1.0f);
    spectate.senders.clear();
}
