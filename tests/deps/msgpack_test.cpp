// msgpack-c: a map round trip, and limits that refuse headers claiming more than the bytes at hand.
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

// Limits bounded by the input size: no element count may exceed the bytes that could encode it.
msgpack::unpack_limit limits_for(size_t bytes) {
    return msgpack::unpack_limit(bytes, bytes, bytes, bytes, bytes, 32);
}

TEST(Msgpack, MapRoundTrip) {
    const std::map<std::string, std::vector<int>> in = {
        {"scores", {0, -1, 127, 128, 65536, -2147483647 - 1}},
        {"empty", {}},
        {"\xC3\xA9t\xC3\xA9", {7}},
    };
    msgpack::sbuffer buf;
    msgpack::pack(buf, in);
    const msgpack::object_handle oh = msgpack::unpack(buf.data(), buf.size(), nullptr, nullptr, limits_for(buf.size()));
    ASSERT_EQ(oh.get().type, msgpack::type::MAP);
    EXPECT_EQ(oh.get().via.map.size, 3u);
    EXPECT_EQ((oh.get().as<std::map<std::string, std::vector<int>>>()), in);
}

TEST(Msgpack, HugeClaimedSizeRefused) {
    // Five-byte headers claiming 2^32-1 elements or bytes; with default limits an array asks for ~100 GB.
    // Strings and binaries are checked against the bytes at hand first; containers only by the limit.
    struct Case {
        const char* name;
        std::string bytes;
        bool container;
    };
    const Case cases[] = {
        {"array32", std::string("\xDD\xFF\xFF\xFF\xFF", 5), true},
        {"map32", std::string("\xDF\xFF\xFF\xFF\xFF", 5), true},
        {"array16 in a map", std::string("\x81\xA1k\xDC\xFF\xFF", 6), true},
        {"str32", std::string("\xDB\xFF\xFF\xFF\xFF", 5), false},
        {"bin32", std::string("\xC6\xFF\xFF\xFF\xFF", 5), false},
    };
    for (const auto& c : cases) {
        const auto unpack = [&] {
            msgpack::unpack(c.bytes.data(), c.bytes.size(), nullptr, nullptr, limits_for(c.bytes.size()));
        };
        if (c.container)
            EXPECT_THROW(unpack(), msgpack::size_overflow) << c.name;
        else
            EXPECT_THROW(unpack(), msgpack::unpack_error) << c.name;
    }
}

TEST(Msgpack, DepthLimitRefusesDeepNesting) {
    const std::string nested(200, '\x91');  // 200 nested one-element arrays around nothing
    EXPECT_THROW(msgpack::unpack(nested.data(), nested.size(), nullptr, nullptr, limits_for(nested.size())),
                 msgpack::depth_size_overflow);
}

TEST(Msgpack, TruncatedAndInvalidInputRejected) {
    msgpack::sbuffer buf;
    msgpack::pack(buf, std::map<std::string, int>{{"alpha", 1}, {"beta", 2}});
    for (size_t len = 0; len < buf.size(); ++len) {
        EXPECT_THROW(msgpack::unpack(buf.data(), len, nullptr, nullptr, limits_for(buf.size())),
                     msgpack::insufficient_bytes)
            << "cut at " << len;
    }
    const char reserved[] = {'\xC1'};  // the one byte value the format never uses
    EXPECT_THROW(msgpack::unpack(reserved, 1, nullptr, nullptr, limits_for(1)), msgpack::parse_error);
    // Well-formed but of the wrong shape: conversion fails with type_error, not a crash.
    const msgpack::object_handle oh = msgpack::unpack(buf.data(), buf.size(), nullptr, nullptr, limits_for(buf.size()));
    EXPECT_THROW(oh.get().as<std::vector<int>>(), msgpack::type_error);
}

}  // namespace
