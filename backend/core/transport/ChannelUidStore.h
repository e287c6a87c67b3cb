// The ordering channels of one connection: each logical stream of messages (a scene route, a
// tunnel) gets one of 16 channels by its identifier; a new identifier takes the channel used
// longest ago.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace Galewind {

class ChannelUidStore {
public:
    static constexpr int channelCount = 16;

    ChannelUidStore();
    // 0 to 15. std::runtime_error "No channelUid available" when no channel can be taken.
    int getChannelUid(const std::string& channelIdentifier);

private:
    struct Slot {
        std::string identifier;
        int64_t lastUse;  // nanoseconds of the steady clock
    };
    std::mutex _mutex;
    std::array<Slot, channelCount> _slots;
};

}  // namespace Galewind
