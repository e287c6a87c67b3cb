// The test backend's reliable-UDP side: one RakNet peer listening on 127.0.0.1 and ::1, or on the
// address of --listen (its family's socket; the other stays on loopback), or on 0.0.0.0 and ::. It numbers
// its clients in accept order, sends each new one the connection result (140) unless told not to,
// and reports links and payloads as event lines. Commands send bytes to a client or close its link.
// It holds at most `maxClients` links: RakNet refuses a link beyond them with its "no free incoming
// connections" reply, and a link that got past that check together with others is closed at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <RakNetTypes.h>

#include "NetworkAddress.h"

namespace RakNet {
class RakPeerInterface;
}

namespace testbackend {

struct RakNetSettings {
    uint16_t port = 48081;  // 0: a free port for each address family
    bool sendConnectionResult = true;
    unsigned maxClients = 256;  // open links at most; RakNet answers more with "no free incoming connections"
    ListenAddress listen;
};

// Takes every payload a client sends (after its "received" event), on the receive thread.
using MessageHandler = std::function<void(int client, const std::vector<uint8_t>& bytes)>;
// Told of a link's end (after its "closed" event), whichever side ended it.
using ClosedHandler = std::function<void(int client)>;

class RakNetSide {
public:
    explicit RakNetSide(RakNetSettings settings);
    // Closes the links (stop) and releases the peer.
    ~RakNetSide();
    RakNetSide(const RakNetSide&) = delete;
    RakNetSide& operator=(const RakNetSide&) = delete;

    // Set before start.
    void setMessageHandler(MessageHandler handler) { _messageHandler = std::move(handler); }
    void setClosedHandler(ClosedHandler handler) { _closedHandler = std::move(handler); }
    // Binds both addresses and starts receiving; std::runtime_error naming what failed.
    void start();
    // "raknet=127.0.0.1:P raknet6=::1|Q", the endpoints in the forms the client connects to (the
    // listen address of its family in place of the loopback one).
    std::string readyFields() const;
    // "127.0.0.1:P" (or the listen address)
    std::string ipv4Endpoint() const { return _settings.listen.localIpv4() + ":" + std::to_string(_port4); }
    uint16_t ipv4Port() const { return _port4; }
    uint16_t ipv6Port() const { return _port6; }
    // The "IP|port" a client's link comes from, as the backend sees it; nothing when not linked.
    std::optional<std::string> linkAddress(int client) const;

    // false when there is no such client (nothing sent).
    bool send(int client, const std::vector<uint8_t>& bytes);
    // Sends the close details (115) and then closes the link with a notice; false for no such client.
    bool close(int client, const std::string& details);
    // Closes every link with a notice and stops receiving; later calls do nothing.
    void stop();

private:
    void receiveLoop();
    void handle(const RakNet::Packet& packet);
    int clientOf(const RakNet::RakNetGUID& guid);
    // Sends on the ordered channel 0, so that a close notice never overtakes what went before.
    void sendTo(int client, const RakNet::RakNetGUID& guid, const std::vector<uint8_t>& bytes);

    RakNetSettings _settings;
    MessageHandler _messageHandler;
    ClosedHandler _closedHandler;
    std::shared_ptr<RakNet::RakPeerInterface> _peer;
    uint16_t _port4 = 0;
    uint16_t _port6 = 0;
    std::thread _receiver;
    std::atomic<bool> _running{false};
    // RakNet's update thread tells the receive thread that packets wait (or that it is to stop).
    std::mutex _wakeMutex;
    std::condition_variable _wakeUp;
    bool _packetsWaiting = false;

    mutable std::mutex _mutex;  // guards the client tables
    int _nextClient = 1;
    std::map<int, RakNet::RakNetGUID> _guids;
    std::map<int, std::string> _addresses;  // "IP|port" of each link
    std::unordered_map<uint64_t, int> _clients;
};

}  // namespace testbackend
