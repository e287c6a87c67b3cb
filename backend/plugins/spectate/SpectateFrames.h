// Spectator frames as the spectate service carries them, and their msgpack readers.
//
// A frame is an array [frameType, sequence, data, origin] read by position: missing trailing
// elements keep their defaults, extra ones are ignored. `sequence` must be a positive integer,
// `data` a string or binary, `origin` nil or a string or binary of exactly 16 bytes; anything else
// fails with msgpack's type error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

namespace Galewind::Spectate {

struct Frame {
    int32_t frameType = 0;
    uint64_t sequence = 0;
    std::string data;
    std::array<uint8_t, 16> origin{};
};

struct FrameList {
    uint64_t sequence = 0;
    std::vector<Frame> frames;
};

Frame readFrame(const msgpack::object& value);
// An array whose elements are all frame arrays.
std::vector<Frame> readFrames(const msgpack::object& value);
FrameList readFrameList(const msgpack::object& value);
// The answer of "Spectate.GetFrames": an array of frame lists.
std::vector<FrameList> readFrameLists(const msgpack::object& value);

}  // namespace Galewind::Spectate

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
{
namespace adaptor {

template <>
struct convert<Galewind::Spectate::Frame> {
    const msgpack::object& operator()(const msgpack::object& o, Galewind::Spectate::Frame& v) const
    {
        v = Galewind::Spectate::readFrame(o);
        return o;
    }
};

template <>
struct convert<Galewind::Spectate::FrameList> {
    const msgpack::object& operator()(const msgpack::object& o, Galewind::Spectate::FrameList& v) const
    {
        v = Galewind::Spectate::readFrameList(o);
        return o;
    }
};

}  // namespace adaptor
}  // MSGPACK_API_VERSION_NAMESPACE
}  // namespace msgpack
