// The general msgpack serialiser over the byte streams. Include this only where values are packed
// or read: it brings in msgpack-c.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "foundation/ByteStream.h"

namespace Galewind {

namespace details {

// Unpack limits that no valid value of `bytes` bytes can exceed.
msgpack::unpack_limit boundedUnpackLimit(std::size_t bytes);

// Unpacks one value from data[offset, size) and moves offset past it. Before anything is
// allocated the declared container sizes are checked against the bytes at hand, so a lying header
// fails at once (msgpack::array_size_overflow / map_size_overflow) instead of reserving memory.
// Truncated or malformed input raises msgpack's unpack errors.
msgpack::object_handle unpackBounded(const uint8_t* data, std::size_t size, std::size_t& offset);

// Adapts obytestream to the packer's write(const char*, size_t).
struct PackSink {
    obytestream& stream;
    void write(const char* data, std::size_t size)
    {
        stream.write(reinterpret_cast<const uint8_t*>(data), static_cast<std::streamsize>(size));
    }
};

}  // namespace details

// Stateless. Values are packed one after another with nothing around them; reads take one value
// from the stream's position and move it past exactly that value.
class Serializer {
public:
    template <class... Ts>
    static void serialize(obytestream& stream, const Ts&... values)
    {
        details::PackSink sink{stream};
        msgpack::packer<details::PackSink> packer(sink);
        (packer.pack(values), ...);
    }

    // One value converted to T: a text accepts str, bin or nil (empty); other kinds follow
    // msgpack-c's conversion and raise msgpack::type_error when they do not fit.
    template <class T>
    static T deserialize(ibytestream& stream)
    {
        T value{};
        deserialize(stream, value);
        return value;
    }

    template <class T>
    static void deserialize(ibytestream& stream, T& value)
    {
        const auto start = stream.currentPosition();
        try {
            std::size_t consumed = 0;
            msgpack::object_handle handle = unpackAtPosition(stream, consumed);
            convert(handle.get(), value);
            seekTo(stream, start + static_cast<std::streamsize>(consumed));
        } catch (...) {
            // A failed read leaves the stream after everything that was at hand.
            seekToEnd(stream);
            throw;
        }
    }

    // The raw object, for readers that look values up by field name.
    static msgpack::object_handle deserializeObject(ibytestream& stream);

private:
    static msgpack::object_handle unpackAtPosition(ibytestream& stream, std::size_t& consumed);
    static void seekTo(ibytestream& stream, std::streamsize position);
    static void seekToEnd(ibytestream& stream);

    template <class T>
    static void convert(const msgpack::object& object, T& value)
    {
        object.convert(value);
    }
    static void convert(const msgpack::object& object, std::string& value);
};

}  // namespace Galewind
