// The answer to "party.sendinvitation", read as the party scene's service reads its reply value:
// the first msgpack value of the reply converted to the recipient's bool.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/ByteStream.h"
#include "foundation/Serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    try {
        ibytestream stream(data, static_cast<std::streamsize>(size));
        Serializer::deserialize<bool>(stream);
    } catch (const std::exception&) {
    }
    return 0;
}
