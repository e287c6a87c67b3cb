// Reading msgpack values that a client sent: the container headers are checked against the bytes at
// hand before anything is allocated (every element, key and value takes at least one byte), so a
// few bytes claiming billions of entries fail at once instead of reserving memory.
#pragma once

#include <cstddef>

#include <msgpack.hpp>

namespace testbackend {

// One value from data[offset, size); moves offset past it. Raises msgpack's unpack errors
// (array_size_overflow or map_size_overflow for a header larger than the bytes).
msgpack::object_handle unpackBounded(const char* data, std::size_t size, std::size_t& offset);

// The first value of data[0, size).
msgpack::object_handle unpackBounded(const char* data, std::size_t size);

}  // namespace testbackend
