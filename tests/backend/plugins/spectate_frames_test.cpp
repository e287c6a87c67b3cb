// The spectator frame readers over hand-packed msgpack bodies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "plugins/spectate/SpectateFrames.h"

namespace {

using Galewind::Spectate::Frame;
using Packer = msgpack::packer<msgpack::sbuffer>;

// Gives the writer a fresh buffer and unpacks what it wrote, so each body passes through real
// msgpack bytes. The unpack call gets no reference function, so strings and binaries are copied
// into the handle's own zone and outlive the local buffer.
msgpack::object_handle packedWith(const std::function<void(Packer&)>& write)
{
    msgpack::sbuffer buffer;
    Packer packer(buffer);
    write(packer);
    return msgpack::unpack(buffer.data(), buffer.size());
}

// pack_bin writes only the header with the length; the body call must follow with exactly that
// many bytes, or the next value would be read from the wrong place.
void bin(Packer& packer, const std::string& bytes)
{
    packer.pack_bin(static_cast<uint32_t>(bytes.size()));
    packer.pack_bin_body(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(SpectateFrames, PushedBodiesDecodeOrFailAsAWhole)
{
    struct Case {
        const char* name;
        std::function<void(Packer&)> body;
        bool fails;
        // Compared only when `fails` is false; a failing body yields no frames at all.
        std::vector<Frame> frames;
    };
    const std::string origin(16, '\x07');
    // Origin keeps its default here, and both the three-element and the nil case must come back
    // equal to it.
    Frame three;
    three.frameType = -2, three.sequence = 9, three.data = "ab";
    Frame withOrigin = three;
    withOrigin.origin.fill(7);
    // The outer array is the list and each inner array one frame: type, sequence, data, origin.
    // Data may be text or binary. The negative sequence sits in the second frame behind a good
    // one, which shows that one bad frame fails the whole body. `substr(1)` cuts the 16-byte
    // origin to 15, and 1 << 40 does not fit a 32-bit type.
    const std::vector<Case> cases = {
        {"three elements: zero origin", [](Packer& p) { p.pack_array(1), p.pack_array(3), p.pack(-2), p.pack(9u), p.pack("ab"); }, false, {three}},
        {"nil origin", [](Packer& p) { p.pack_array(1), p.pack_array(4), p.pack(-2), p.pack(9u), bin(p, "ab"), p.pack_nil(); }, false, {three}},
        {"16-byte origin, extra ignored", [&](Packer& p) { p.pack_array(1), p.pack_array(5), p.pack(-2), p.pack(9u), bin(p, "ab"), bin(p, origin), p.pack(1); }, false, {withOrigin}},
        {"empty list", [](Packer& p) { p.pack_array(0); }, false, {}},
        {"missing trailing fields", [](Packer& p) { p.pack_array(1), p.pack_array(0); }, false, {Frame{}}},
        {"negative sequence", [](Packer& p) { p.pack_array(2), p.pack_array(3), p.pack(1), p.pack(1u), p.pack("x"), p.pack_array(3), p.pack(1), p.pack(-1), p.pack("x"); }, true, {}},
        {"nil data", [](Packer& p) { p.pack_array(1), p.pack_array(3), p.pack(1), p.pack(1u), p.pack_nil(); }, true, {}},
        {"15-byte origin", [&](Packer& p) { p.pack_array(1), p.pack_array(4), p.pack(1), p.pack(1u), p.pack("x"), bin(p, origin.substr(1)); }, true, {}},
        {"frame type beyond 32 bits", [](Packer& p) { p.pack_array(1), p.pack_array(1), p.pack(int64_t(1) << 40); }, true, {}},
        {"element not an array", [](Packer& p) { p.pack_array(1), p.pack(1); }, true, {}},
        {"body not an array", [](Packer& p) { p.pack("frames"); }, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const msgpack::object_handle body = packedWith(c.body);
        if (c.fails) {
            EXPECT_THROW(Galewind::Spectate::readFrames(body.get()), msgpack::type_error);
            continue;
        }
        const std::vector<Frame> frames = Galewind::Spectate::readFrames(body.get());
        // Stops here on a length mismatch, as the loop indexes both vectors by the same `i`.
        ASSERT_EQ(frames.size(), c.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].frameType, c.frames[i].frameType);
            EXPECT_EQ(frames[i].sequence, c.frames[i].sequence);
            EXPECT_EQ(frames[i].data, c.frames[i].data);
            EXPECT_EQ(frames[i].origin, c.frames[i].origin);
        }
    }
}

TEST(SpectateFrames, StoredListsCarryTheirIndexAndFrames)
{
    const msgpack::object_handle answer = packedWith([](Packer& p) {
        p.pack_array(2);
        // First entry [0, [[3, 7, "a"]]], then [4], which leaves its frames out and must read as
        // an empty list.
        p.pack_array(2), p.pack(0u), p.pack_array(1), p.pack_array(3), p.pack(3), p.pack(7u), p.pack("a");
        p.pack_array(1), p.pack(4u);
    });
    const auto lists = Galewind::Spectate::readFrameLists(answer.get());
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].sequence, 0u);
    ASSERT_EQ(lists[0].frames.size(), 1u);
    EXPECT_EQ(lists[0].frames[0].data, "a");
    EXPECT_EQ(lists[1].sequence, 4u);
    EXPECT_TRUE(lists[1].frames.empty());
    const msgpack::object_handle negative = packedWith([](Packer& p) { p.pack_array(1), p.pack_array(1), p.pack(-4); });
    EXPECT_THROW(Galewind::Spectate::readFrameLists(negative.get()), msgpack::type_error);
}

}  // namespace
