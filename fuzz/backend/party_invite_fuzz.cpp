// The argument of a received "party.invite", read as the backend's invitation provider reads it:
// one msgpack value that must be a text (the sender's party scene id).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/ByteStream.h"
#include "foundation/Serializer.h"
#include "plugins/party/PartyRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    try {
        ibytestream stream(data, static_cast<std::streamsize>(size));
        const msgpack::object_handle argument = Serializer::deserializeObject(stream);
        Party::details::readInvitationSceneId(argument.get());
    } catch (const std::exception&) {
    }
    return 0;
}
