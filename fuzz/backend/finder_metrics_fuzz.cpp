// The answer of "gamefinder.getmetrics" read as the finder's counters.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "foundation/Serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Galewind::ibytestream stream(data, static_cast<std::streamsize>(size));
    try {
        Galewind::Serializer::deserialize<std::map<std::string, int32_t>>(stream);
    } catch (const std::exception&) {
    }
    return 0;
}
