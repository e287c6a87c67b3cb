// The readers of the messages the transport's event loop acts on itself: the advertise-peer
// message (48), the close details (115) and the time an unconnected pong carries (28). Each reads
// a whole message, its id byte first, and throws on one it cannot read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Galewind::details {

struct AdvertisePeerMessage {
    std::string parentId;
    std::string p2pSessionId;
    bool isRequest = false;
    std::string peerSessionId;
};

// One msgpack array of 5 after the id byte; missing trailing elements keep their defaults. A
// value of the wrong type, or a payload that is no array, is a msgpack type error.
AdvertisePeerMessage readAdvertisePeer(const uint8_t* data, std::size_t length);
// One msgpack string after the id byte.
std::string readCloseDetails(const uint8_t* data, std::size_t length);
// The 32-bit time after the id byte, in network byte order; std::runtime_error "Truncated pong".
uint32_t readPongTime(const uint8_t* data, std::size_t length);

}  // namespace Galewind::details
