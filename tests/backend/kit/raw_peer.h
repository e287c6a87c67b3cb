// A bare RakNet peer for tests that play the other end of a link without the client's classes: it
// connects, collects what arrives and sends raw bytes.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <MessageIdentifiers.h>
#include <RakPeerInterface.h>

namespace backendkit {

class RawPeer {
public:
    using Bytes = std::vector<uint8_t>;

    // One socket of the family (AF_INET or AF_INET6) on a free loopback port, accepting up to
    // `incoming` links.
    explicit RawPeer(int family = AF_INET, unsigned short incoming = 0)
        : _peer(RakNet::RakPeerInterface::GetInstance(),
                [](RakNet::RakPeerInterface* peer) { RakNet::RakPeerInterface::DestroyInstance(peer); })
    {
        RakNet::SocketDescriptor socket(0, family == AF_INET6 ? "::1" : "127.0.0.1");
        socket.socketFamily = static_cast<short>(family);
        started = _peer->Startup(8, &socket, 1) == RakNet::RAKNET_STARTED;
        _peer->SetMaximumIncomingConnections(incoming);
    }
    ~RawPeer() { _peer->Shutdown(0); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    RakNet::RakPeerInterface& peer() { return *_peer; }
    uint16_t port() { return _peer->GetMyBoundAddress(0).GetPort(); }

    bool connect(const std::string& host, uint16_t port)
    {
        return _peer->Connect(host.c_str(), port, "", 0) == RakNet::CONNECTION_ATTEMPT_STARTED;
    }

    // The next message whose first byte is `id` (skipping others, which stay collected), within the
    // time; an empty vector when none came. Its sender becomes `lastSender`.
    Bytes waitFor(uint8_t id, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pump();
            for (auto it = _received.begin(); it != _received.end(); ++it) {
                if (!it->bytes.empty() && it->bytes[0] == id) {
                    Bytes bytes = std::move(it->bytes);
                    lastSender = it->guid;
                    _received.erase(it);
                    return bytes;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Ids of everything collected so far that was not taken by waitFor.
    std::vector<uint8_t> collectedIds()
    {
        pump();
        std::vector<uint8_t> ids;
        for (const auto& message : _received) ids.push_back(message.bytes.empty() ? 0 : message.bytes[0]);
        return ids;
    }

    void send(const Bytes& bytes, const RakNet::RakNetGUID& to)
    {
        _peer->Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), MEDIUM_PRIORITY,
                    RELIABLE_ORDERED, 0, to, false);
    }

    bool started = false;
    RakNet::RakNetGUID lastSender;

private:
    struct Message {
        RakNet::RakNetGUID guid;
        Bytes bytes;
    };
    void pump()
    {
        for (RakNet::Packet* p = _peer->Receive(); p; _peer->DeallocatePacket(p), p = _peer->Receive()) {
            _received.push_back({p->guid, Bytes(p->data, p->data + p->length)});
        }
    }

    std::shared_ptr<RakNet::RakPeerInterface> _peer;
    std::deque<Message> _received;
};

}  // namespace backendkit
