// Relayed messages with nested layers through the dispatcher of a client: the 58 processor, the
// request processor and the 135 processor, a server connection with a key and a peer the relay
// header can name. The first byte picks the layering, the rest is the innermost message's body:
// 58 alone, 58 in 58, 135 in 58, or 58 sealed in a 135 from the server.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "../../tests/backend/kit/connection_pair.h"
#include "foundation/Serializer.h"
#include "foundation/Utilities.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PPacketDispatcher.h"
#include "transport/RequestContext.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 58 and the relay header naming `peer` (its session id as msgpack bin).
Bytes relayHeader(const Bytes& peer)
{
    Bytes bytes{58, 0xC4, static_cast<uint8_t>(peer.size())};
    bytes.insert(bytes.end(), peer.begin(), peer.end());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    if (size == 0) {
        return 0;
    }
    const Bytes peerBytes(16, 0x22);
    backendkit::Services services(true);
    services.addKey("c1", Bytes(32, 0x11));
    services.requests->addSystemRequestHandler(1, [](std::shared_ptr<RequestContext>) {
        return pplx::task_from_result();
    });
    auto repository = std::make_shared<ConnectionsRepository>(services.logger);
    auto serializer = std::make_shared<Serializer>();
    services.dispatcher->addProcessor(std::make_shared<P2PPacketDispatcher>(repository, services.logger, serializer));
    services.registerProcessors();
    auto server = std::make_shared<backendkit::MemoryConnection>("c1", services);
    auto peer = std::make_shared<backendkit::MemoryConnection>(toBase64String(peerBytes), services);
    server->setMetadata("type", "server");
    peer->setMetadata("type", "p2p");
    for (auto& connection : {server, peer}) {
        connection->setConnectionState(ConnectionState::Connecting);
        connection->setConnectionState(ConnectionState::Connected);
        repository->addConnection(connection);
    }

    const Bytes body(data + 1, data + size);
    Bytes message;
    switch (data[0] % 4) {
    case 0:
        message = {58};
        break;
    case 1:
        message = relayHeader(peerBytes);
        message.push_back(58);
        break;
    case 2:
        message = relayHeader(peerBytes);
        message.push_back(135);
        break;
    default: {
        // The server's own send seals it under its key: what arrives is that 135.
        server->send([&body](obytestream& stream) {
            stream << uint8_t{58};
            for (uint8_t byte : body) stream << byte;
        }, 0, 2, 2, SendMetadata());
        message = server->wire().back();
        server->clearWire();
        break;
    }
    }
    if (data[0] % 4 != 3) {
        message.insert(message.end(), body.begin(), body.end());
    }
    try {
        services.dispatcher->dispatchPacket(std::make_shared<Packet>(server, std::move(message)));
    } catch (const std::exception&) {
        // Refused input is the expected outcome for most of it.
    }
    return 0;
}
