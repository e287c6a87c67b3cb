// Incoming messages of the request processor and the 135 processor: the input is one payload
// handed to a dispatcher with both processors, a fixed key under the connection's id, a handler
// for request type 1 and a pending request with id 1. The first byte picks the message id among
// 134, 135, 137, 138 and 139 so that every reader is reached; the rest follows it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "../../tests/backend/kit/connection_pair.h"
#include "foundation/Serializer.h"
#include "transport/RequestContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    if (size == 0) {
        return 0;
    }
    static const uint8_t ids[] = {134, 135, 137, 138, 139};
    backendkit::Services services(true);
    services.addKey("fuzz", std::vector<uint8_t>(32, 0x11));
    services.requests->addSystemRequestHandler(1, [](std::shared_ptr<RequestContext> context) {
        Serializer::deserialize<std::string>(context->inputStream());
        return pplx::task_from_result();
    });
    services.registerProcessors();
    auto connection = std::make_shared<backendkit::MemoryConnection>("fuzz", services);
    connection->setConnectionState(ConnectionState::Connecting);
    auto pending = services.requests->sendSystemRequest(connection, 1, {}, 0, pplx::cancellation_token::none());
    std::vector<uint8_t> payload(data, data + size);
    payload[0] = ids[data[0] % 5];
    try {
        services.dispatcher->dispatchPacket(std::make_shared<Packet>(connection, std::move(payload)));
    } catch (const std::exception&) {
        // Refused input is the expected outcome for most of it.
    }
    connection->close("end");
    try {
        pending.wait();
        pending.get();
    } catch (const std::exception&) {
    }
    return 0;
}
