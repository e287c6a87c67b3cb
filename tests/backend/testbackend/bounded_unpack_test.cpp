// The test backend's reader of client msgpack: values read as msgpack reads them, and headers that
// claim more entries than the bytes hold fail at once, without reserving memory (checked in a child
// process whose address space may grow by 64 MB only).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "../core/address_space_limit.h"
#include "BoundedUnpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* chars(const Bytes& bytes) { return reinterpret_cast<const char*>(bytes.data()); }

TEST(TestBackendUnpack, ReadsValuesOneAfterAnother)
{
    const Bytes bytes = {0x92, 0x01, 0xa1, 'x', 0x81, 0xa1, 'k', 0xc3};
    std::size_t offset = 0;
    EXPECT_EQ(testbackend::unpackBounded(chars(bytes), bytes.size(), offset).get().as<std::vector<msgpack::object>>().size(), 2u);
    EXPECT_EQ(offset, 4u);
    EXPECT_TRUE((testbackend::unpackBounded(chars(bytes), bytes.size(), offset).get().as<std::map<std::string, bool>>().at("k")));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_THROW(testbackend::unpackBounded(chars(bytes), bytes.size(), offset), msgpack::insufficient_bytes);
    EXPECT_THROW(testbackend::unpackBounded(chars(bytes), 3), msgpack::insufficient_bytes) << "a cut array";
}

TEST(TestBackendUnpack, HeadersLargerThanTheBytesFailBeforeAnythingIsReserved)
{
    Bytes nested;  // a thousand arrays, each claiming 4096 elements, each the first element of the last
    for (int i = 0; i < 1000; ++i) nested.insert(nested.end(), {0xdd, 0x00, 0x00, 0x10, 0x00});
    const std::vector<Bytes> messages = {
        {0xdf, 0x93, 0x00, 0x81, 0x73},
        {0x9e, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd},
        {0xdd, 0xff, 0xff, 0xff, 0xff, 0xc0},
        {0xc6, 0xff, 0xff, 0xff, 0xff},
        nested,
    };
    for (const Bytes& message : messages) {
        const auto check = [&] {
            try {
                testbackend::unpackBounded(chars(message), message.size());
            } catch (const std::bad_alloc&) {
                return 1;
            } catch (const msgpack::unpack_error&) {
                return 0;
            }
            return 2;
        };
        if (runtimetest::addressSpaceLimitsWork) {
            EXPECT_EQ(runtimetest::exitCodeUnderAddressSpaceLimit(64 << 20, check), 0)
                << message.size() << " bytes: 1 ran out of memory, 2 read";
        } else {
            EXPECT_EQ(check(), 0) << message.size() << " bytes";
        }
    }
}

}  // namespace
