// The answer of "GameSession.GetP2PToken" read as the host information: token, host flag, host data.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/Serializer.h"
#include "plugins/gamesessions/GameSessionRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        std::size_t offset = 0;
        msgpack::object_handle value = Galewind::details::unpackBounded(data, size, offset);
        Galewind::GameSessions::readHostInfos(value.get());
    } catch (const std::exception&) {
    }
    return 0;
}
