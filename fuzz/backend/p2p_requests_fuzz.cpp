// The P2P request handlers fed sequences of server requests, as they read them: the input is a
// series of [type choice][length][payload] records, each dispatched as a system request from the
// server connection to a client with the module's handlers, a stand-in transport and a peer link.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "../../tests/backend/kit/connection_pair.h"
#include "../../tests/backend/kit/fake_transport.h"
#include "foundation/Serializer.h"
#include "foundation/Utilities.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PPacketDispatcher.h"
#include "p2p/P2PRequestModule.h"
#include "p2p/P2PSessions.h"

// Each input gets its own services, repository, sessions and connections, so no pending request or
// session carries over to the next input. Within one input the records share that state, so a
// later record can act on what an earlier one set up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    // Picked by remainder, so each selector byte is valid: with nine entries, byte 10 gives index
    // 1, type 4.
    static const uint8_t types[] = {3, 4, 5, 6, 7, 8, 9, 12, 13};
    backendkit::Services services(false);
    auto settings = std::make_shared<P2PSettings>();
    settings->connectionTimeout = 50;
    auto repository = std::make_shared<ConnectionsRepository>(services.logger);
    auto sessions = std::make_shared<P2PSessions>(repository);
    auto serializer = std::make_shared<Serializer>();
    auto transport = std::make_shared<backendkit::FakeTransport>();
    pplx::cancellation_token_source clientStop;
    // The lambda holds a copy of the token source, which shares its state with clientStop. Nothing
    // here cancels it.
    auto module = std::make_shared<P2PRequestModule>(transport, repository, sessions, serializer, services.logger,
                                                     settings, services.requests,
                                                     [clientStop] { return clientStop.get_token(); });
    services.requests->registerModules({module});
    services.dispatcher->addProcessor(std::make_shared<P2PPacketDispatcher>(repository, services.logger, serializer));
    services.registerProcessors();
    auto server = std::make_shared<backendkit::MemoryConnection>("c1", services);
    auto peer = std::make_shared<backendkit::MemoryConnection>(toBase64String(std::vector<uint8_t>(16, 0x22)), services);
    server->setMetadata("type", "server");
    peer->setMetadata("type", "p2p");
    for (auto& connection : {server, peer}) {
        connection->setConnectionState(ConnectionState::Connecting);
        connection->setConnectionState(ConnectionState::Connected);
        repository->addConnection(connection);
    }
    repository->setSessionId("own");

    uint16_t id = 1;
    std::size_t at = 0;
    // A record needs its two leading bytes, so a single byte left at the end is ignored.
    while (at + 2 <= size) {
        const uint8_t type = types[data[at] % sizeof(types)];
        // The length is cut to what is left: with size 5, at 0 and a length byte of 200, it
        // becomes 3 and the loop then ends.
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        std::vector<uint8_t> message(4 + length);
        // The request id goes low byte first: id 258 is written as 2, 1.
        message[0] = 134, message[1] = type, message[2] = static_cast<uint8_t>(id & 0xFF), message[3] = static_cast<uint8_t>(id >> 8);
        if (length > 0) std::memcpy(message.data() + 4, data + at + 2, length);
        ++id;
        at += 2 + length;
        try {
            // An exception ends just this record; the loop goes on with the same connections and
            // sessions.
            services.dispatcher->dispatchPacket(std::make_shared<Packet>(server, std::move(message)));
        } catch (const std::exception&) {
        }
    }
    // The transport's requests end unanswered; the handlers' tasks end with them.
    for (auto& request : transport->connects) {
        request.completion.set_exception(std::runtime_error("fuzz"));
    }
    return 0;
}
