// The spectating state of a game session: the role, the frames sent and the frames received from
// each sender. The session singleton holds the current one and replaces it at every reset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "online/requests.h"

namespace Galewind {
class Scene;
}

struct sm_spectate_slot_t {
    uint8_t present = 0;
    uint64_t frame = 0;
    std::vector<uint8_t> data;
};

// One sender's frames, indexed by frame number, and its playback cursor (the next frame to play).
struct sm_spectate_sender_t {
    std::vector<sm_spectate_slot_t> slots;
    uint64_t next = 0;
    uint8_t header_bad = 0;    // frame 0's header ran past the frame: this sender is never played
    uint8_t drop_logged = 0;   // a frame too far ahead was dropped and logged
};

struct sm_spectate_t {
    sm_async_req_value_t<sm_spectate_value_t> spectate_req;
    sm_async_req_t send_req;
    int32_t role = 0;  // 0 none, 1 frame sender, 2 watcher
    std::weak_ptr<Galewind::Scene> scene;
    uint64_t frame_counter = 0;
    std::unordered_map<std::string, sm_spectate_sender_t> frames;  // by sender key
    // The sender keys in order of first appearance: playback takes the senders in this order, so
    // a sender arriving later never takes another's cursor whatever the map's iteration order.
    std::vector<std::string> senders;
};

// A new spectating state, reset.
std::shared_ptr<sm_spectate_t> sm_spectate_create();
// Both requests reset, role 0, scene cleared, frame counter 0, frame store emptied to 8 buckets.
void sm_spectate_reset(sm_spectate_t& spectate);
