/*
 * Registers the processors for messages that arrive on behalf of a peer. A relayed message has its
 * header read off the stream and its connection replaced by the peer's, then is handed back for
 * further dispatch. A tunnel datagram ends here.
 */
#include "p2p/P2PPacketDispatcher.h"

#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "foundation/Utilities.h"
#include "p2p/P2PTunnels.h"
#include "transport/ConnectionsRepository.h"
#include "transport/MessageIds.h"
#include "transport/RelayConnection.h"

namespace Galewind {

P2PPacketDispatcher::P2PPacketDispatcher(std::shared_ptr<IConnectionManager> connections,
                                         std::shared_ptr<ILogger> logger, std::weak_ptr<Serializer> serializer,
                                         std::shared_ptr<P2PTunnels> tunnels)
    : _connections(std::move(connections)),
      _logger(std::move(logger)),
      _serializer(std::move(serializer)),
      _tunnels(std::move(tunnels))
{
}

void P2PPacketDispatcher::registerProcessor(PacketProcessorConfig& config)
{
    // The serializer and the repository are captured weakly, so a registered processor does not
    // keep them alive.
    config.addProcessor(
        ID_P2P_RELAY, [weakSerializer = _serializer, weakConnections = std::weak_ptr<IConnectionManager>(_connections),
                       logger = _logger](std::shared_ptr<Packet> packet) {
            if (!weakSerializer.lock()) {
                throw ObjectDeletedException("Serializer (ID_P2P_RELAY processor) (this is a bug!)");
            }
            auto connections = weakConnections.lock();
            if (!connections) {
                throw ObjectDeletedException("IConnectionManager (ID_P2P_RELAY processor) (this is a bug!)");
            }
            // Tested before the header is read, because the header decides whose message this
            // becomes and only the server may choose that.
            if (!packet->connection || !isServerConnection(*packet->connection)) {
                logger->log(LogLevel::Warn, "p2p", "Relayed message from a connection other than the server dropped",
                            packet->connection ? packet->connection->id() : std::string());
                return true;
            }
            // Reading the id moves the stream to the start of the inner message, which the next
            // processor then finds.
            const auto peer = Serializer::deserialize<std::vector<uint8_t>>(packet->stream);
            const std::string peerId = toBase64String(peer);
            auto connection = connections->getConnection(peerId);
            if (!connection) {
                throw std::runtime_error("ID_P2P_RELAY processor: Connection for peer Id " + peerId + " was not found");
            }
            // From here on the packet looks as if the peer had sent it directly; false lets the
            // dispatch go on with the inner message.
            packet->connection = std::move(connection);
            return false;
        });
    config.addProcessor(ID_TUNNEL_DATAGRAM, [tunnels = _tunnels](std::shared_ptr<Packet> packet) {
        if (tunnels && packet->connection) {
            tunnels->receive(packet->connection->id(), packet->stream);
        }
        // True in both cases: a datagram that was not delivered is finished too and must not reach
        // another processor.
        return true;
    });
}

}  // namespace Galewind
