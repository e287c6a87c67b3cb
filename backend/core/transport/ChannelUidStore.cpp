#include "transport/ChannelUidStore.h"

#include <chrono>
#include <limits>
#include <stdexcept>

namespace Galewind {

namespace {
int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

ChannelUidStore::ChannelUidStore()
{
    const int64_t now = nowNanoseconds();
    for (Slot& slot : _slots) {
        slot.lastUse = now;
    }
}

int ChannelUidStore::getChannelUid(const std::string& channelIdentifier)
{
    // One clock reading and one lock: a send asks for its channel every time.
    const int64_t now = nowNanoseconds();
    std::lock_guard<std::mutex> lock(_mutex);
    int found = -1;
    for (int i = 0; i < channelCount; ++i) {
        if (_slots[i].identifier == channelIdentifier) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        // The slot used longest ago; on equal times the lowest index. A slot last used at this
        // very clock reading is still free to take.
        int64_t best = std::numeric_limits<int64_t>::max();
        for (int i = 0; i < channelCount; ++i) {
            if (_slots[i].lastUse <= now && _slots[i].lastUse < best) {
                best = _slots[i].lastUse;
                found = i;
            }
        }
        if (found < 0) {
            throw std::runtime_error("No channelUid available");
        }
        _slots[found].identifier = channelIdentifier;
    }
    _slots[found].lastUse = now;
    return found;
}

}  // namespace Galewind
