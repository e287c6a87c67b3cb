/*
 * Reads spectator frames out of unpacked msgpack values, from the lists of a whole answer down to
 * a single frame. Each reader calls the one for the level below and returns by value. A type error
 * in one frame therefore fails the outermost call, with no partial result.
 */
#include "plugins/spectate/SpectateFrames.h"

#include "foundation/RecordReading.h"

#include <cstring>

namespace Galewind::Spectate {

namespace {

// Msgpack gives zero the positive type too, so 0 passes, while negative integers and floats are
// refused.
uint64_t readSequence(const msgpack::object& value)
{
    if (value.type != msgpack::type::POSITIVE_INTEGER) {
        throw msgpack::type_error();
    }
    return value.via.u64;
}

}  // namespace

Frame readFrame(const msgpack::object& value)
{
    const msgpack::object_array& array = Galewind::details::readArray(value);
    Frame frame;
    if (array.size > 0) {
        frame.frameType = array.ptr[0].as<int32_t>();
    }
    if (array.size > 1) {
        frame.sequence = readSequence(array.ptr[1]);
    }
    if (array.size > 2) {
        frame.data = Galewind::details::readByteText(array.ptr[2]);
    }
    // A nil origin keeps the zero bytes the frame starts with, just like an absent one.
    if (array.size > 3 && array.ptr[3].type != msgpack::type::NIL) {
        const std::string origin = Galewind::details::readByteText(array.ptr[3]);
        // Checked before the copy into the fixed array: 16 bytes are copied, 15 or 17 fail.
        if (origin.size() != frame.origin.size()) {
            throw msgpack::type_error();
        }
        std::memcpy(frame.origin.data(), origin.data(), origin.size());
    }
    return frame;
}

std::vector<Frame> readFrames(const msgpack::object& value)
{
    const msgpack::object_array& array = Galewind::details::readArray(value);
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < array.size; ++i) {
        frames.push_back(readFrame(array.ptr[i]));
    }
    return frames;
}

FrameList readFrameList(const msgpack::object& value)
{
    const msgpack::object_array& array = Galewind::details::readArray(value);
    FrameList list;
    // Also read by position: [7] gives sequence 7 without frames, and [] gives the defaults.
    if (array.size > 0) {
        list.sequence = readSequence(array.ptr[0]);
    }
    if (array.size > 1) {
        list.frames = readFrames(array.ptr[1]);
    }
    return list;
}

std::vector<FrameList> readFrameLists(const msgpack::object& value)
{
    const msgpack::object_array& array = Galewind::details::readArray(value);
    std::vector<FrameList> lists;
    for (uint32_t i = 0; i < array.size; ++i) {
        lists.push_back(readFrameList(array.ptr[i]));
    }
    return lists;
}

}  // namespace Galewind::Spectate
