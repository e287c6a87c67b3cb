// The event loop's own readers: the advertise-peer message (48), the close details (115) and the
// time of an unconnected pong (28). The input is the message after its id byte; each reader gets
// it with its own id in front.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "transport/LinkMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind::details;
    for (uint8_t id : {48, 115, 28}) {
        std::vector<uint8_t> message{id};
        message.insert(message.end(), data, data + size);
        try {
            switch (id) {
            case 48: readAdvertisePeer(message.data(), message.size()); break;
            case 115: readCloseDetails(message.data(), message.size()); break;
            default: readPongTime(message.data(), message.size()); break;
            }
        } catch (const std::exception&) {
            // Refused input is the expected outcome for most of it.
        }
    }
    return 0;
}
