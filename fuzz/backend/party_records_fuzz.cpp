// The party records as the server sends them: the first byte picks the reader (the whole state
// from a buffer, a member, settings, a member-change message, the failure route's record, a
// revision text), the rest is the input.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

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
    const uint8_t pick = data[0] % 8;
    ++data, --size;
    try {
        ibytestream stream(data, static_cast<std::streamsize>(size));
        switch (pick) {
        case 0: {
            std::size_t offset = 0;
            details::readPartyState(data, size, offset);
            break;
        }
        case 1: Serializer::deserialize<details::PartyState>(stream); break;
        case 2: Serializer::deserialize<PartyUserDto>(stream); break;
        case 3: Serializer::deserialize<PartySettingsDto>(stream); break;
        case 4: Serializer::deserialize<MemberDataUpdate>(stream); break;
        case 5: Serializer::deserialize<MemberDisconnection>(stream); break;
        case 6: Serializer::deserialize<PartyGameFinderFailure>(stream); break;
        default: details::parseRevision(std::string(reinterpret_cast<const char*>(data), size)); break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
