// The connection of one peer that the RakNet transport talks to directly: the game server or
// another client. Sends go through its packet transform (unless "type" is "p2p") to RakNet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transport/ConnectionBase.h"

namespace RakNet {
class RakPeerInterface;
}

namespace Galewind {

class RakNetConnection : public ConnectionBase {
public:
    // `guid` and `systemIndex` name the remote system inside RakNet.
    RakNetConnection(uint64_t guid, uint16_t systemIndex, std::string id, std::string parentId,
                     std::weak_ptr<RakNet::RakPeerInterface> peer, std::shared_ptr<ILogger> logger,
                     const DependencyScope& parentScope, ConnectionServices services);

    // "address:port"; "" when the RakNet peer is gone.
    std::string ipAddress() const override;
    // RakNet's last ping; -1 when the RakNet peer is gone.
    int32_t ping() const override;
    uint64_t typeId() const override;

    uint64_t guid() const { return _guid; }
    // The text that came with the peer's disconnection notice.
    std::string closeDetails;

protected:
    // Ordering channel channelUid modulo 16. ObjectDeletedException "RakPeerInterface" when the
    // peer is gone; std::runtime_error "Raknet failed to send the message." when RakNet refuses.
    void sendBytes(const std::vector<uint8_t>& bytes, int32_t channelUid, int32_t priority,
                   int32_t reliability) override;
    void applyTimeout(uint32_t timeoutMs) override;

private:
    std::shared_ptr<RakNet::RakPeerInterface> lockPeer() const;

    uint64_t _guid;
    uint16_t _systemIndex;
    std::weak_ptr<RakNet::RakPeerInterface> _peer;
};

}  // namespace Galewind
