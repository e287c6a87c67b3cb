/*
 * Decodes one msgpack value in two passes: a visitor that builds nothing walks it and weighs the
 * container headers against the remaining bytes, then msgpack unpacks the same bytes for real.
 */
#include "BoundedUnpack.h"

namespace testbackend {
namespace {

// Counts the elements declared so far against the bytes at hand.
struct SizeCheck : msgpack::null_visitor {
    explicit SizeCheck(std::size_t bytes) : budget(bytes) {}

    bool start_array(uint32_t count)
    {
        // declared stays at or below budget, so the subtraction cannot wrap. With 5 bytes at hand,
        // a header claiming 6 elements throws here.
        if (count > budget - declared) {
            throw msgpack::array_size_overflow("array size overflow");
        }
        declared += count;
        return true;
    }
    bool start_map(uint32_t count)
    {
        // Widened before doubling: in 32 bits a count of 0x80000000 would double to 0.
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

msgpack::object_handle unpackBounded(const char* data, std::size_t size, std::size_t& offset)
{
    if (data == nullptr || offset >= size) {
        throw msgpack::insufficient_bytes("insufficient bytes");
    }
    const std::size_t atHand = size - offset;
    // The check moves an offset of its own, so the real unpack starts at the same byte.
    std::size_t checkOffset = offset;
    SizeCheck check(atHand);
    if (!msgpack::parse(data, size, checkOffset, check)) {
        throw msgpack::insufficient_bytes("insufficient bytes");
    }
    // A map entry takes at least two bytes, hence the half.
    const msgpack::unpack_limit limit(atHand, atHand / 2, atHand, atHand, atHand, atHand);
    return msgpack::unpack(data, size, offset, nullptr, nullptr, limit);
}

msgpack::object_handle unpackBounded(const char* data, std::size_t size)
{
    std::size_t offset = 0;
    return unpackBounded(data, size, offset);
}

}  // namespace testbackend
