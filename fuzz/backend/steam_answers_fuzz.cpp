// The readers of the backend's answers to the storefront plugin: user ids of storefront ids, and
// decoded party bearer tokens; and the friend list the plugin writes back from what it read.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "plugins/steam/SteamService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        Galewind::Steam::readUserIds(data, size);
    } catch (const std::exception&) {
    }
    try {
        Galewind::Steam::readDecodedTokens(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
