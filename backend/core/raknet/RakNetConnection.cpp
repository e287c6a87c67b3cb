/*
 * Carries out the transport-specific part of a connection: sending bytes, reading the address and
 * ping, and setting the timeout for one remote system. Each RakNet call first turns the weak _peer
 * into a strong reference and rebuilds the remote's GUID from the two stored numbers. When the
 * RakNet instance is gone, the queries return a placeholder value, while sending and setting the
 * timeout throw.
 */
#include "raknet/RakNetConnection.h"

#include <stdexcept>

#include <RakNetTypes.h>
#include <RakPeerInterface.h>

#include "foundation/Exceptions.h"
#include "foundation/TypeId.h"
#include "raknet/AddressText.h"
#include "raknet/WakeablePeer.h"

namespace Galewind {

RakNetConnection::RakNetConnection(uint64_t guid, uint16_t systemIndex, std::string id, std::string parentId,
                                   std::weak_ptr<RakNet::RakPeerInterface> peer, std::shared_ptr<ILogger> logger,
                                   const DependencyScope& parentScope, ConnectionServices services)
    : ConnectionBase(std::move(id), std::move(parentId), std::move(logger), parentScope, std::move(services),
                     {"raknetConnection", "RakNetConnection::setTimeout", "timeout value doesn't fit in RakNet::TimeMS",
                      "RakNetConnection::updatePeerMetadata"}),
      _guid(guid),
      _systemIndex(systemIndex),
      _peer(std::move(peer))
{
}

namespace {
// The index lets RakNet go straight to the remote's slot instead of searching its systems for the
// guid.
RakNet::RakNetGUID remoteGuid(uint64_t guid, uint16_t systemIndex)
{
    RakNet::RakNetGUID remote(guid);
    remote.systemIndex = systemIndex;
    return remote;
}
}  // namespace

// The caller must hold the returned reference for the whole RakNet call, since this object alone
// doesn't keep the instance alive.
std::shared_ptr<RakNet::RakPeerInterface> RakNetConnection::lockPeer() const
{
    auto peer = _peer.lock();
    if (!peer) {
        throw ObjectDeletedException("RakPeerInterface");
    }
    return peer;
}

std::string RakNetConnection::ipAddress() const
{
    auto peer = _peer.lock();
    if (!peer) {
        return "";
    }
    const RakNet::SystemAddress address = peer->GetSystemAddressFromGuid(remoteGuid(_guid, _systemIndex));
    return addressText(address, false) + ":" + std::to_string(address.GetPort());
}

int32_t RakNetConnection::ping() const
{
    auto peer = _peer.lock();
    return peer ? peer->GetLastPing(remoteGuid(_guid, _systemIndex)) : -1;
}

uint64_t RakNetConnection::typeId() const
{
    return Galewind::typeId<RakNetConnection>();
}

void RakNetConnection::sendBytes(const std::vector<uint8_t>& bytes, int32_t channelUid, int32_t priority,
                                 int32_t reliability)
{
    auto peer = lockPeer();
    // The remainder picks the ordering channel, so uids 3 and 19 both use channel 3 and ordered
    // messages of the two wait for each other. Send returns 0 when it refuses the message.
    const uint32_t sent = peer->Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                     static_cast<::PacketPriority>(priority),
                                     static_cast<::PacketReliability>(reliability), static_cast<char>(channelUid % 16),
                                     RakNet::AddressOrGUID(remoteGuid(_guid, _systemIndex)), false, 0);
    if (sent == 0) {
        throw std::runtime_error("Raknet failed to send the message.");
    }
    // RakNet wakes its update thread itself for an immediate message only.
    if (priority != ::IMMEDIATE_PRIORITY) {
        if (auto* wakeable = dynamic_cast<WakeablePeer*>(peer.get())) {
            wakeable->wakeUpdateThread();
        }
    }
}

void RakNetConnection::applyTimeout(uint32_t timeoutMs)
{
    auto peer = lockPeer();
    // SetTimeoutTime takes a system address, so the GUID is translated first.
    peer->SetTimeoutTime(timeoutMs, peer->GetSystemAddressFromGuid(remoteGuid(_guid, _systemIndex)));
}

}  // namespace Galewind
