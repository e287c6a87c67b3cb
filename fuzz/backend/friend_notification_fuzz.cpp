// The reader of a friend list notification.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "plugins/friends/Friends.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        Galewind::Friends::readFriendNotification(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
