#include "transport/SendPath.h"

#include <stdexcept>

namespace Galewind {

std::vector<uint8_t> writeOutgoingMessage(IPacketTransform* transform, const std::string& keyId,
                                          const StreamWriter& writer, const SendMetadata& metadata)
{
    StreamWriter final = writer;
    if (transform) {
        transform->onSend(final, keyId, metadata);
    }
    obytestream output;
    if (final) {
        final(output);
    }
    if (!output.good()) {
        throw std::runtime_error("The message could not be written.");
    }
    return output.bytes();
}

}  // namespace Galewind
