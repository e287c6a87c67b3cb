/*
 * Decodes three link messages from raw bytes, starting after the id byte, whose value is not
 * checked. Two go through unpackBounded and a check of the msgpack type; the third is assembled by
 * hand.
 */
#include "transport/LinkMessages.h"

#include <stdexcept>

#include "foundation/Serializer.h"

namespace Galewind::details {

AdvertisePeerMessage readAdvertisePeer(const uint8_t* data, std::size_t length)
{
    std::size_t offset = 1;
    msgpack::object_handle handle = unpackBounded(data, length, offset);
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::ARRAY) {
        throw msgpack::type_error();
    }
    AdvertisePeerMessage message;
    const msgpack::object_array& items = root.via.array;
    // Element 0 is not read. An array of 3 fills parentId and p2pSessionId and leaves isRequest
    // false.
    if (items.size > 1) items.ptr[1].convert(message.parentId);
    if (items.size > 2) items.ptr[2].convert(message.p2pSessionId);
    if (items.size > 3) items.ptr[3].convert(message.isRequest);
    if (items.size > 4) items.ptr[4].convert(message.peerSessionId);
    return message;
}

std::string readCloseDetails(const uint8_t* data, std::size_t length)
{
    std::size_t offset = 1;
    msgpack::object_handle handle = unpackBounded(data, length, offset);
    if (handle.get().type != msgpack::type::STR) {
        throw msgpack::type_error();
    }
    return handle.get().as<std::string>();
}

uint32_t readPongTime(const uint8_t* data, std::size_t length)
{
    // One id byte plus four of time; extra bytes are ignored.
    if (length < 5) {
        throw std::runtime_error("Truncated pong");
    }
    // Time bytes 0, 0, 1, 2 give 258.
    return static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
           static_cast<uint32_t>(data[3]) << 8 | static_cast<uint32_t>(data[4]);
}

}  // namespace Galewind::details
