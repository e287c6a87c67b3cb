// The management scene's answer to a party search.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/ByteStream.h"
#include "foundation/Serializer.h"
#include "plugins/party/PartyRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        Galewind::ibytestream stream(data, static_cast<std::streamsize>(size));
        // The parsed result is dropped. A std::exception counts as refused input, so a run fails
        // on a crash or on an exception of another type.
        Galewind::Serializer::deserialize<Galewind::Party::SearchResult>(stream);
    } catch (const std::exception&) {
    }
    return 0;
}
