// The reader of a profile lookup's reply.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "plugins/profiles/Profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        Galewind::Profiles::readProfilesResult(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
