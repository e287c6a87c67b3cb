// The arguments of the backend's operations on the storefront plugin, read as the plugin reads them
// from a request: the friend list's count, a lobby to create, a lobby to join.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/ByteStream.h"
#include "plugins/steam/SteamService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    const auto length = static_cast<std::streamsize>(size);
    try {
        ibytestream stream(data, length);
        Steam::readFriendCount(stream);
    } catch (const std::exception&) {
    }
    try {
        ibytestream stream(data, length);
        Steam::readCreateLobbyArguments(stream);
    } catch (const std::exception&) {
    }
    try {
        ibytestream stream(data, length);
        Steam::readJoinLobbyArgument(stream);
    } catch (const std::exception&) {
    }
    return 0;
}
