// What a connection is built with for its sends: the packet transform its messages go through
// (encryption, made once by whoever knows the cipher) and the request layer that carries its
// peer-metadata update. Both come from above the transport; it only knows these interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "transport/Transport.h"

namespace Galewind {

class IPacketTransform {
public:
    virtual ~IPacketTransform() = default;
    // May replace `writer` by one that writes the transformed message.
    virtual void onSend(StreamWriter& writer, std::string keyId, const SendMetadata& metadata) = 0;
    // May rewrite the packet's bytes from its stream position and point the stream at the result.
    virtual void onReceive(Packet& packet, std::string keyId) = 0;
    // Writes the message of `writer` into `output` as it goes on the wire: what the writer that
    // onSend makes would write, which this default makes and runs.
    virtual void writeMessage(obytestream& output, const StreamWriter& writer, const std::string& keyId,
                              const SendMetadata& metadata);
};

// The system requests of the request layer, as a connection sends them.
class ISystemRequestSender {
public:
    virtual ~ISystemRequestSender() = default;
    virtual pplx::task<std::shared_ptr<Packet>> sendSystemRequest(std::shared_ptr<IConnection> connection,
                                                                  uint8_t requestType, const StreamWriter& writer,
                                                                  int priority, pplx::cancellation_token token) = 0;
};

struct ConnectionServices {
    std::shared_ptr<IPacketTransform> transform;  // empty: messages go out as written
    std::weak_ptr<ISystemRequestSender> requests;  // empty or gone: the update fails
};

// The bytes one send puts on the wire: the writer's message through `transform` (if any).
// std::runtime_error "The message could not be written." when the stream fails.
std::vector<uint8_t> writeOutgoingMessage(IPacketTransform* transform, const std::string& keyId,
                                          const StreamWriter& writer, const SendMetadata& metadata);

}  // namespace Galewind
