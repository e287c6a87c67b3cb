// Relayed messages (58) and tunnel datagrams (59) through a client's dispatcher, its 58/59
// processor and the tunnels, which hold one open host-side tunnel (handle 0) of a known peer. The
// first byte picks the form, the rest follows the id: 59 from the peer, 59 from a packet without
// connection, 58 from the server with a fuzzed relay header, or a 58 naming the peer around a 59.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "../../tests/backend/kit/connection_pair.h"
#include "foundation/Serializer.h"
#include "foundation/Utilities.h"
#include "p2p/P2PPacketDispatcher.h"
#include "p2p/P2PTunnels.h"
#include "transport/ConnectionsRepository.h"

namespace {

using namespace Galewind;
using Bytes = std::vector<uint8_t>;

const Bytes peerBytes(16, 0x22);

// A loopback port that takes the forwarded datagrams (never read: the kernel drops the surplus).
uint16_t sinkPort()
{
    static const int fd = [] {
        const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return sink;
    }();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Built once: a tunnel's socket and thread per input would measure nothing but their set-up. Never
// destroyed: at exit the task pool may still hold a continuation that reaches it.
struct World {
    World()
    {
        services.dispatcher->addProcessor(
            std::make_shared<P2PPacketDispatcher>(repository, services.logger, serializer, tunnels));
        services.registerProcessors();
        server->setMetadata("type", "server");
        peer->setMetadata("type", "p2p");
        for (auto& connection : {server, peer}) {
            connection->setConnectionState(ConnectionState::Connecting);
            connection->setConnectionState(ConnectionState::Connected);
            repository->addConnection(connection);
        }
        registration = tunnels->addServer("S", tunnels);
        tunnels->createServerHandle("S", peer->id());
    }

    backendkit::Services services{false};
    std::shared_ptr<ConnectionsRepository> repository = std::make_shared<ConnectionsRepository>(services.logger);
    std::shared_ptr<Serializer> serializer = std::make_shared<Serializer>();
    std::shared_ptr<P2PTunnels> tunnels = std::make_shared<P2PTunnels>(
        services.requests, repository, services.logger, TunnelSettings{sinkPort(), 0, false, false});
    std::shared_ptr<backendkit::MemoryConnection> server =
        std::make_shared<backendkit::MemoryConnection>("c1", services);
    std::shared_ptr<backendkit::MemoryConnection> peer =
        std::make_shared<backendkit::MemoryConnection>(toBase64String(peerBytes), services);
    std::shared_ptr<P2PTunnel> registration;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static World& world = *new World;
    if (size == 0) {
        return 0;
    }
    Bytes message;
    std::shared_ptr<IConnection> origin = world.peer;
    switch (data[0] % 4) {
    case 0:
        message = {59};
        break;
    case 1:
        message = {59};
        origin = nullptr;
        break;
    case 2:
        message = {58};
        origin = world.server;
        break;
    default:
        message = {58, 0xC4, static_cast<uint8_t>(peerBytes.size())};
        message.insert(message.end(), peerBytes.begin(), peerBytes.end());
        message.push_back(59);
        origin = world.server;
        break;
    }
    message.insert(message.end(), data + 1, data + size);
    try {
        world.services.dispatcher->dispatchPacket(std::make_shared<Packet>(origin, std::move(message)));
    } catch (const std::exception&) {
        // Refused input is the expected outcome for much of it.
    }
    return 0;
}
