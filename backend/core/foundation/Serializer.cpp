/*
 * Reads single msgpack values from a byte stream in two passes: a first parse builds nothing and
 * only adds up the declared container sizes, and a second one builds the object. The stream is
 * positioned by hand afterwards, just past the value on success and at its end on failure.
 */
#include "foundation/Serializer.h"

namespace Galewind {

namespace details {

namespace {

// Checks, before anything is allocated, that the containers declared so far could fit in the
// bytes at hand: every element (and every key and value of a map) takes at least one byte.
struct SizeCheck : msgpack::null_visitor {
    explicit SizeCheck(std::size_t bytes) : budget(bytes) {}

    bool start_array(uint32_t count)
    {
        // Written as a subtraction so it cannot overflow; declared never exceeds budget, so it
        // cannot wrap either. With 10 bytes at hand, an outer array of 4 leaves 6, and a nested
        // array of 7 is refused.
        if (count > budget - declared) {
            throw msgpack::array_size_overflow("array size overflow");
        }
        declared += count;
        return true;
    }
    bool start_map(uint32_t count)
    {
        // Widened before doubling: in 32 bits a count of 0x80000000 would double to 0 and pass.
        const std::size_t entries = 2 * static_cast<std::size_t>(count);
        if (entries > budget - declared) {
            throw msgpack::map_size_overflow("map size overflow");
        }
        declared += entries;
        return true;
    }
    void parse_error(std::size_t, std::size_t) { throw msgpack::parse_error("parse error"); }
    void insufficient_bytes(std::size_t, std::size_t) { throw msgpack::insufficient_bytes("insufficient bytes"); }

    std::size_t budget;
    std::size_t declared = 0;
};

}  // namespace

msgpack::unpack_limit boundedUnpackLimit(std::size_t bytes)
{
    // The map limit is half of the others because an entry needs at least two bytes, one for its
    // key and one for its value.
    return msgpack::unpack_limit(bytes, bytes / 2, bytes, bytes, bytes, bytes);
}

msgpack::object_handle unpackBounded(const uint8_t* data, std::size_t size, std::size_t& offset)
{
    if (data == nullptr || offset >= size) {
        throw msgpack::insufficient_bytes("insufficient bytes");
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t atHand = size - offset;
    // The check advances its own copy, so offset still marks the start of the value for the real
    // unpack below.
    std::size_t checkOffset = offset;
    SizeCheck check(atHand);
    if (!msgpack::parse(bytes, size, checkOffset, check)) {
        throw msgpack::insufficient_bytes("insufficient bytes");
    }
    return msgpack::unpack(bytes, size, offset, nullptr, nullptr, boundedUnpackLimit(atHand));
}

}  // namespace details

msgpack::object_handle Serializer::unpackAtPosition(ibytestream& stream, std::size_t& consumed)
{
    // A stream that is no longer good reads nothing, as its own reads would.
    if (!stream.good()) {
        throw msgpack::insufficient_bytes("insufficient bytes");
    }
    const uint8_t* data = stream.currentPtr();
    const std::size_t atHand = static_cast<std::size_t>(stream.available());
    // Counted from the stream's current position, so the result is the length of the value and not
    // an absolute position.
    std::size_t offset = 0;
    msgpack::object_handle handle = details::unpackBounded(data, atHand, offset);
    consumed = offset;
    return handle;
}

void Serializer::seekTo(ibytestream& stream, std::streamsize position)
{
    stream.rdbuf()->pubseekpos(position, std::ios_base::in);
}

void Serializer::seekToEnd(ibytestream& stream)
{
    stream.rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::in);
}

msgpack::object_handle Serializer::deserializeObject(ibytestream& stream)
{
    const auto start = stream.currentPosition();
    try {
        std::size_t consumed = 0;
        msgpack::object_handle handle = unpackAtPosition(stream, consumed);
        seekTo(stream, start + static_cast<std::streamsize>(consumed));
        return handle;
    } catch (...) {
        seekToEnd(stream);
        throw;
    }
}

void Serializer::convert(const msgpack::object& object, std::string& value)
{
    // msgpack's own string conversion refuses nil, so it is handled before that call.
    if (object.type == msgpack::type::NIL) {
        value.clear();
        return;
    }
    object.convert(value);
}

}  // namespace Galewind
