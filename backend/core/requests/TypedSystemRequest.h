// The typed form of RequestProcessor::sendSystemRequest: the reply value read with the serialiser.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>

#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "foundation/TypeId.h"
#include "requests/RequestProcessor.h"

namespace Galewind {

// The untyped overload does the sending; this one only adds a continuation that reads its packet
// as a T. A failed or cancelled send therefore skips the continuation and comes out of the
// returned task unchanged.
template <class T>
pplx::task<T> RequestProcessor::sendSystemRequest(std::shared_ptr<IConnection> connection, uint8_t requestType,
                                                  const StreamWriter& writer, int priority,
                                                  pplx::cancellation_token token)
{
    auto reply = sendSystemRequest(std::move(connection), requestType, writer, priority, std::move(token));
    // The logger and type are captured by value, so the continuation does not need the processor
    // to be still alive when the reply arrives.
    return reply.then([logger = _logger, requestType](std::shared_ptr<Packet> packet) -> T {
        if (!packet) {
            const std::string message = "Tried to return " + std::string(typeName<T>()) +
                                        " from a system request of type " + std::to_string(requestType) +
                                        " that returned void.";
            logger->log(LogLevel::Error, "systemrequests", message, "");
            throw std::runtime_error(message);
        }
        // Discarded at compile time when T is void, so no void deserialiser is ever instantiated.
        if constexpr (!std::is_void_v<T>) {
            return Serializer::deserialize<T>(packet->stream);
        }
    });
}

}  // namespace Galewind
