// Hex texts of bytes and of packed values, as the test programs' commands and events carry them.
#pragma once

#include <msgpack.hpp>

#include <cstddef>
#include <string>

namespace backendkit {

inline std::string hexOf(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Any contiguous byte container: a text, a byte vector, a msgpack buffer.
template <class Bytes>
std::string hexOf(const Bytes& bytes)
{
    return hexOf(bytes.data(), bytes.size());
}

// The values packed one after another.
template <class... Values>
std::string packedHex(const Values&... values)
{
    msgpack::sbuffer packed;
    msgpack::packer<msgpack::sbuffer> packer(packed);
    (packer.pack(values), ...);
    return hexOf(packed);
}

}  // namespace backendkit
