// The msgpack serialiser over the byte streams, and reads of hostile input.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <map>

#include "address_space_limit.h"
#include "foundation/Serializer.h"

namespace {

using namespace Galewind;
using runtimetest::addressSpaceLimitsWork;
using runtimetest::exitCodeUnderAddressSpaceLimit;
using Bytes = std::vector<uint8_t>;

struct PlayerRecord {
    std::string userId;
    int32_t status = 0;
    std::string data;
    bool leader = false;
    MSGPACK_DEFINE(userId, status, data, leader);
};

Bytes packed(const std::function<void(obytestream&)>& writer)
{
    obytestream out;
    writer(out);
    return out.bytes();
}

TEST(Serializer, WritesSmallestFormsBackToBack)
{
    EXPECT_TRUE(packed([](obytestream& out) { Serializer::serialize(out); }).empty());
    EXPECT_EQ(packed([](obytestream& out) { Serializer::serialize(out, std::string("abc"), 200, true, false, -1); }),
              (Bytes{0xa3, 'a', 'b', 'c', 0xcc, 0xc8, 0xc3, 0xc2, 0xff}));
    EXPECT_EQ(packed([](obytestream& out) { Serializer::serialize(out, std::map<std::string, std::string>{{"k", "v"}}); }),
              (Bytes{0x81, 0xa1, 'k', 0xa1, 'v'}));
    const Bytes str8 = packed([](obytestream& out) { Serializer::serialize(out, std::string(32, 'x')); });
    EXPECT_EQ(str8[0], 0xd9);
    EXPECT_EQ(str8[1], 32);
    EXPECT_EQ(packed([](obytestream& out) { Serializer::serialize(out, PlayerRecord{"u", 1, "", true}); }),
              (Bytes{0x94, 0xa1, 'u', 0x01, 0xa0, 0xc3}));
}

TEST(Serializer, RoundTripsMessageShapes)
{
    obytestream out;
    const std::map<std::string, std::string> metadata = {{"type", "p2p"}, {"serializer", "msgpack/map"}};
    const std::vector<std::string> ids = {"a", "", std::string(300, 'z')};
    const std::vector<uint8_t> sessionId(16, 0xAB);
    const PlayerRecord player{"user-1", 1, "{\"x\":1}", true};
    const std::vector<PlayerRecord> players = {player, PlayerRecord{"user-2", 0, "", false}};
    Serializer::serialize(out, std::string("route"), uint16_t(65535), int64_t(-5000000000), uint64_t(1) << 63, 0.25,
                          metadata, ids, sessionId, player, players);
    const Bytes bytes = out.bytes();
    ibytestream in(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(Serializer::deserialize<std::string>(in), "route");
    EXPECT_EQ(Serializer::deserialize<uint16_t>(in), 65535);
    EXPECT_EQ(Serializer::deserialize<int64_t>(in), -5000000000);
    EXPECT_EQ(Serializer::deserialize<uint64_t>(in), uint64_t(1) << 63);
    EXPECT_EQ(Serializer::deserialize<double>(in), 0.25);
    EXPECT_EQ((Serializer::deserialize<std::map<std::string, std::string>>(in)), metadata);
    EXPECT_EQ(Serializer::deserialize<std::vector<std::string>>(in), ids);
    EXPECT_EQ(Serializer::deserialize<std::vector<uint8_t>>(in), sessionId);
    const auto readPlayer = Serializer::deserialize<PlayerRecord>(in);
    EXPECT_EQ(readPlayer.userId, "user-1");
    EXPECT_EQ(readPlayer.data, "{\"x\":1}");
    EXPECT_TRUE(readPlayer.leader);
    EXPECT_EQ(Serializer::deserialize<std::vector<PlayerRecord>>(in).size(), 2u);
    EXPECT_EQ(in.available(), 0);
}

TEST(Serializer, TextReadsAndPositions)
{
    const Bytes bytes = {0xa2, 'h', 'i', 0x05, 0xc0, 0xc4, 0x02, 'o', 'k', 0x07};
    ibytestream in(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(Serializer::deserialize<std::string>(in), "hi");
    EXPECT_EQ(in.currentPosition(), 3);  // at the first byte of the next value
    EXPECT_EQ(Serializer::deserialize<int>(in), 5);
    EXPECT_EQ(Serializer::deserialize<std::string>(in), "");  // nil
    EXPECT_EQ(Serializer::deserialize<std::string>(in), "ok");  // bin
    // A value of another kind: msgpack's type error, and the stream is left after the rest.
    EXPECT_THROW(Serializer::deserialize<std::string>(in), msgpack::type_error);
    EXPECT_EQ(in.available(), 0);
    // Empty remainder.
    EXPECT_THROW(Serializer::deserialize<std::string>(in), msgpack::unpack_error);

    // A stream that is no longer good reads no value, even with bytes left.
    const Bytes more = {0x01, 0x02};
    ibytestream failed(more.data(), 2);
    failed.setstate(std::ios_base::failbit);
    EXPECT_THROW(Serializer::deserialize<int>(failed), msgpack::unpack_error);
}

TEST(Serializer, ConversionsThatDoNotFit)
{
    const std::pair<Bytes, std::function<void(ibytestream&)>> cases[] = {
        {{0xcf, 0, 0, 0, 1, 0, 0, 0, 0}, [](ibytestream& in) { Serializer::deserialize<uint32_t>(in); }},  // 2^32
        {{0xff}, [](ibytestream& in) { Serializer::deserialize<uint32_t>(in); }},                           // -1
        {{0xa1, 'x'}, [](ibytestream& in) { Serializer::deserialize<int>(in); }},
        {{0xc3}, [](ibytestream& in) { Serializer::deserialize<std::vector<uint8_t>>(in); }},
    };
    for (const auto& [bytes, read] : cases) {
        ibytestream in(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_THROW(read(in), msgpack::type_error);
    }
    // A record given a shorter array keeps its missing trailing fields at their defaults.
    const Bytes shorter = {0x92, 0xa1, 'u', 0x03};
    ibytestream in(shorter.data(), 4);
    const auto record = Serializer::deserialize<PlayerRecord>(in);
    EXPECT_EQ(record.userId, "u");
    EXPECT_EQ(record.status, 3);
    EXPECT_FALSE(record.leader);
}

// Nested containers that each declare up to `count` elements, padded with nils to `size` bytes.
// Each header alone fits a per-container limit of `size`; together they claim far more.
Bytes nestedClaims(uint8_t header, uint32_t count, int depth, std::size_t size)
{
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
        bytes.insert(bytes.end(), {header, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)});
    }
    bytes.resize(size, 0xc0);
    return bytes;
}

// Headers that claim more than the bytes at hand fail at once (msgpack's own errors), without
// reserving memory for them: the check runs with 256 MB of address space to grow into.
TEST(Serializer, RefusesLyingHeadersQuicklyWithLittleMemory)
{
    constexpr std::size_t mib = 1024 * 1024;
    Bytes nested;
    for (int i = 0; i < 200000; ++i) {
        // Arrays of 0x000fffff elements, one inside the other.
        nested.insert(nested.end(), {0xdd, 0x00, 0x0f, 0xff, 0xff});
    }
    const Bytes cases[] = {
        {0xdd, 0xff, 0xff, 0xff, 0xff},        // array 32 of 4 G elements
        {0xdf, 0xff, 0xff, 0xff, 0xff},        // map 32
        {0xdc, 0xff, 0xff, 0x01},              // array 16
        {0xdb, 0xff, 0xff, 0xff, 0xff, 'a'},   // str 32
        {0xc6, 0x7f, 0xff, 0xff, 0xff},        // bin 32
        {0xc9, 0x7f, 0xff, 0xff, 0xff, 0x01},  // ext 32
        {0x92, 0x01},                          // truncated array
        {0xa5, 'a', 'b'},                      // truncated str
        {0xc1},                                // never used byte
        nested,
        // Only the check of the sizes declared so far refuses these: every single header is
        // within the per-container limits, while a reader trusting them reserves gigabytes.
        nestedClaims(0xdd, 512 * 1024, 60, mib),  // arrays of half the bytes, 60 deep
        nestedClaims(0xdf, 256 * 1024, 60, mib),  // maps of a quarter of the bytes
    };
    const auto check = [&cases]() {
        const auto start = std::chrono::steady_clock::now();
        for (const Bytes& bytes : cases) {
            try {
                ibytestream in(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                Serializer::deserialize<std::vector<int>>(in);
                return 1;
            } catch (const msgpack::unpack_error&) {
            } catch (...) {
                return 2;  // bad_alloc: the sizes were believed
            }
            try {
                ibytestream again(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                Serializer::deserializeObject(again);
                return 1;
            } catch (const msgpack::unpack_error&) {
            } catch (...) {
                return 2;
            }
        }
        return std::chrono::steady_clock::now() - start < std::chrono::seconds(2) ? 0 : 3;
    };
    if (addressSpaceLimitsWork) {
        EXPECT_EQ(exitCodeUnderAddressSpaceLimit(256 * mib, check), 0) << "1 accepted, 2 other failure, 3 too slow";
    } else {
        EXPECT_EQ(check(), 0);
    }
    // A failed read leaves the stream after everything that was at hand.
    ibytestream in(cases[0].data(), static_cast<std::streamsize>(cases[0].size()));
    EXPECT_THROW(Serializer::deserialize<std::vector<int>>(in), msgpack::unpack_error);
    EXPECT_EQ(in.available(), 0);
}

TEST(Serializer, BoundedUnpackFromAnOffset)
{
    const Bytes bytes = {0x01, 0x93, 0x01, 0x02, 0x03, 0xc0};
    std::size_t offset = 1;
    auto handle = details::unpackBounded(bytes.data(), bytes.size(), offset);
    EXPECT_EQ(offset, 5u);
    EXPECT_EQ(handle.get().as<std::vector<int>>(), (std::vector<int>{1, 2, 3}));
    offset = 6;
    EXPECT_THROW(details::unpackBounded(bytes.data(), bytes.size(), offset), msgpack::unpack_error);
    std::size_t none = 0;
    EXPECT_THROW(details::unpackBounded(nullptr, 4, none), msgpack::unpack_error);
    const auto limit = details::boundedUnpackLimit(10);
    EXPECT_EQ(limit.array(), 10u);
    EXPECT_EQ(limit.map(), 5u);
    EXPECT_EQ(limit.str(), 10u);
}

TEST(Serializer, ObjectByFieldName)
{
    obytestream out;
    Serializer::serialize(out, std::map<std::string, int>{{"SceneId", 4}, {"Version", 1}}, 9);
    const Bytes bytes = out.bytes();
    ibytestream in(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto handle = Serializer::deserializeObject(in);
    ASSERT_EQ(handle.get().type, msgpack::type::MAP);
    EXPECT_EQ(handle.get().via.map.size, 2u);
    EXPECT_EQ(Serializer::deserialize<int>(in), 9);
}

}  // namespace
