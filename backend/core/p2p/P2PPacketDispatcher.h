// The processor of relayed messages (58): the server's relay header names the sending peer, whose
// connection becomes the packet's origin before the inner message is dispatched. Tunnel datagrams
// (59) go to the tunnels, with the sending peer's id.
#pragma once

#include <memory>

#include "transport/PacketDispatcher.h"

namespace Galewind {

class IConnectionManager;
class ILogger;
class P2PTunnels;
class Serializer;

class P2PPacketDispatcher : public IPacketProcessor {
public:
    P2PPacketDispatcher(std::shared_ptr<IConnectionManager> connections, std::shared_ptr<ILogger> logger,
                        std::weak_ptr<Serializer> serializer, std::shared_ptr<P2PTunnels> tunnels = nullptr);

    // Claims 58. Only the server relays: a 58 from any other connection is logged and dropped.
    // The peer is read as msgpack bin or str (msgpack's errors propagate); an unknown peer throws
    // "ID_P2P_RELAY processor: Connection for peer Id <base64> was not found".
    // Claims 59. A datagram from a packet without connection (no sender to name), or one without
    // tunnels, is dropped.
    void registerProcessor(PacketProcessorConfig& config) override;

private:
    std::shared_ptr<IConnectionManager> _connections;
    std::shared_ptr<ILogger> _logger;
    std::weak_ptr<Serializer> _serializer;
    std::shared_ptr<P2PTunnels> _tunnels;
};

}  // namespace Galewind
