// The arguments of the server's calls of the party procedures, read as the party scene's service
// reads them: the first byte picks the procedure, the rest is the call's arguments (the version,
// then the payload, as consecutive values of one stream).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/ByteStream.h"
#include "foundation/Serializer.h"
#include "plugins/party/PartyRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    using namespace Galewind::Party;
    namespace details = Galewind::Party::details;
    if (size == 0) {
        return 0;
    }
    const uint8_t pick = data[0] % 7;
    ++data, --size;
    try {
        ibytestream stream(data, static_cast<std::streamsize>(size));
        if (pick == 0) {
            Serializer::deserialize<details::PartyState>(stream);
            return 0;
        }
        details::readInt32(Serializer::deserializeObject(stream).get());
        const msgpack::object_handle payload = Serializer::deserializeObject(stream);
        switch (pick) {
        case 1: details::readPartySettingsDto(payload.get()); break;
        case 2: details::readMemberDataUpdate(payload.get()); break;
        case 3: details::readMemberStatusUpdates(payload.get()); break;
        case 4: details::readPartyUserDto(payload.get()); break;
        case 5: details::readMemberDisconnection(payload.get()); break;
        default: details::readString(payload.get()); break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
