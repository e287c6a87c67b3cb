// A watcher's frame store and playback on frames as the spectate service (other programs' data)
// may send them. The input is a list of frames, each: an origin byte (of four senders), a frame
// number (8 bytes, little-endian; its top bits often cleared so that numbers stay near), a data
// length (2 bytes) and the data; after every frame a playback tick runs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "online/app.h"
#include "online/online.h"
#include "online/session.h"
#include "online/spectate.h"
#include "online/spectate_frames.h"

namespace {

void played(const uint8_t* data, uint32_t length)
{
    // Reads every byte handed on, so that the sanitizer sees a read past the frame.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    sm_hooks = sm_hooks_defaults();
    sm_hooks.sm_hook_watch_data = played;
    auto session = std::make_shared<sm_session_t>();
    sm_session_reset(*session, true);
    session->spectate->spectate_req.begin();
    session->spectate->role = 2;
    session->spectate->spectate_req.value.state = 3;
    std::size_t at = 0;
    while (size - at >= 11) {
        Galewind::Spectate::Frame frame;
        frame.frameType = 1;
        frame.origin[0] = data[at] & 3;
        uint64_t number = 0;
        std::memcpy(&number, data + at + 1, 8);
        if ((data[at] & 4) == 0) number &= 0x3ff;
        frame.sequence = number;
        std::size_t length = static_cast<std::size_t>(data[at + 9]) | static_cast<std::size_t>(data[at + 10]) << 8;
        at += 11;
        if (length > size - at) length = size - at;
        frame.data.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        sm_spectate_store_frames(session->spectate, {frame});
        session->clock += 0.016f;
        sm_spectate_playback(session, nullptr);
    }
    return 0;
}
