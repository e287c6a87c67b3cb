// Spectator frames: the first byte picks the reader (a pushed frame list, or the frame lists that
// "Spectate.GetFrames" answers), the rest is the msgpack value.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/Serializer.h"
#include "plugins/spectate/SpectateFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    try {
        std::size_t offset = 0;
        msgpack::object_handle value = Galewind::details::unpackBounded(data + 1, size - 1, offset);
        if (data[0] & 1) {
            Galewind::Spectate::readFrameLists(value.get());
        } else {
            Galewind::Spectate::readFrames(value.get());
        }
    } catch (const std::exception&) {
    }
    return 0;
}
