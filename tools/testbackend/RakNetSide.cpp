#include "RakNetSide.h"

#include <netinet/in.h>

#include <chrono>
#include <stdexcept>

#include <MessageIdentifiers.h>
#include <PluginInterface2.h>
#include <RakPeer.h>
#include <RakPeerInterface.h>
#include <msgpack.hpp>

#include "EventLog.h"

namespace testbackend {

namespace {

// RakNet checks the incoming limit against the links that finished their handshake and needs a
// slot for each handshake under way: a full backend keeps room to answer those with its refusal.
constexpr unsigned handshakeRoom = 64;
constexpr uint8_t idCloseDetails = 115;
constexpr uint8_t idSystemRequest = 134;
constexpr uint8_t idConnectionResult = 140;

std::string addressText(const RakNet::SystemAddress& address)
{
    return address.ToString(true, '|');
}

// RakNet's peer with a word from its update thread when received packets wait for Receive. The
// update thread turns datagrams into packets; at the top of each of its cycles (every 10 ms) the
// peer looks whether any wait. A datagram wakes the thread for one more cycle at once, so that
// its packet is told of as soon as it is made, not at the next 10 ms cycle.
class NotifyingPeer final : public RakNet::RakPeer {
public:
    // `onPacketsWaiting` runs on RakNet's update thread; it must not call into the peer.
    explicit NotifyingPeer(std::function<void()> onPacketsWaiting)
        : _onPacketsWaiting(std::move(onPacketsWaiting)), _wake(*this)
    {
        SetUserUpdateThread(&NotifyingPeer::everyCycle, this);
        AttachPlugin(&_wake);
    }
    // The update thread ends here, before what it calls goes.
    ~NotifyingPeer() override
    {
        Shutdown(0);
        DetachPlugin(&_wake);
    }
    NotifyingPeer(const NotifyingPeer&) = delete;
    NotifyingPeer& operator=(const NotifyingPeer&) = delete;

private:
    class DatagramWake final : public RakNet::PluginInterface2 {
    public:
        explicit DatagramWake(NotifyingPeer& peer) : _peer(peer) {}
        bool UsesReliabilityLayer() const override { return true; }
        void OnDirectSocketReceive(const char*, const RakNet::BitSize_t, RakNet::SystemAddress) override
        {
            _peer.quitAndDataEvents.SetEvent();
        }
        void OnInternalPacket(RakNet::InternalPacket*, unsigned, RakNet::SystemAddress, RakNet::TimeMS,
                              int isSend) override
        {
            if (!isSend) {
                _peer.quitAndDataEvents.SetEvent();
            }
        }

    private:
        NotifyingPeer& _peer;
    };

    static void everyCycle(RakNet::RakPeerInterface*, void* data)
    {
        auto* self = static_cast<NotifyingPeer*>(data);
        self->packetReturnMutex.Lock();
        const bool waiting = self->packetReturnQueue.Size() > 0;
        self->packetReturnMutex.Unlock();
        if (waiting) {
            self->_onPacketsWaiting();
        }
    }

    const std::function<void()> _onPacketsWaiting;
    DatagramWake _wake;
};

}  // namespace

RakNetSide::RakNetSide(RakNetSettings settings) : _settings(settings) {}

RakNetSide::~RakNetSide()
{
    stop();
}

void RakNetSide::start()
{
    _peer.reset(new NotifyingPeer([this] {
        {
            std::lock_guard<std::mutex> lock(_wakeMutex);
            _packetsWaiting = true;
        }
        _wakeUp.notify_one();
    }));
    const ListenAddress& listen = _settings.listen;
    // This RakNet opens its IPv6 socket without IPV6_V6ONLY, so "::" also takes IPv4 and cannot share a
    // port with 0.0.0.0: listening on every address, the IPv6 socket takes a free port of its own.
    const uint16_t port6 = listen.kind == ListenAddress::All ? 0 : _settings.port;
    const std::string bind4 = listen.ipv4Bind();
    const std::string bind6 = listen.ipv6Bind();
    RakNet::SocketDescriptor sockets[2] = {RakNet::SocketDescriptor(_settings.port, bind4.c_str()),
                                           RakNet::SocketDescriptor(port6, bind6.c_str())};
    sockets[0].socketFamily = AF_INET;
    sockets[1].socketFamily = AF_INET6;
    const RakNet::StartupResult result = _peer->Startup(_settings.maxClients + handshakeRoom, sockets, 2);
    if (result != RakNet::RAKNET_STARTED) {
        _peer.reset();
        throw std::runtime_error("RakNet could not listen on " + bind4 + " and " + bind6 + " port " +
                                 std::to_string(_settings.port) + " (StartupResult " + std::to_string(result) + ")");
    }
    _peer->SetMaximumIncomingConnections(static_cast<unsigned short>(_settings.maxClients));
    _port4 = _peer->GetMyBoundAddress(0).GetPort();
    _port6 = _peer->GetMyBoundAddress(1).GetPort();
    _running = true;
    _receiver = std::thread([this] { receiveLoop(); });
}

std::string RakNetSide::readyFields() const
{
    return "raknet=" + ipv4Endpoint() + " raknet6=" + _settings.listen.localIpv6() + "|" + std::to_string(_port6);
}

std::optional<std::string> RakNetSide::linkAddress(int client) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _addresses.find(client);
    return found == _addresses.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void RakNetSide::receiveLoop()
{
    while (_running) {
        while (RakNet::Packet* packet = _peer->Receive()) {
            if (packet->length > 0) {
                handle(*packet);
            }
            _peer->DeallocatePacket(packet);
        }
        // Until the update thread tells of packets; every 10 ms (its cycle) in any case.
        std::unique_lock<std::mutex> lock(_wakeMutex);
        _wakeUp.wait_for(lock, std::chrono::milliseconds(10), [this] { return _packetsWaiting || !_running; });
        _packetsWaiting = false;
    }
}

int RakNetSide::clientOf(const RakNet::RakNetGUID& guid)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _clients.find(guid.g);
    return found == _clients.end() ? 0 : found->second;
}

void RakNetSide::handle(const RakNet::Packet& packet)
{
    const uint8_t id = packet.data[0];
    if (id == ID_NEW_INCOMING_CONNECTION) {
        int client = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_clients.size() < _settings.maxClients) {
                client = _nextClient++;
                _guids[client] = packet.guid;
                _clients[packet.guid.g] = client;
                _addresses[client] = addressText(packet.systemAddress);
            }
        }
        if (client == 0) {
            // Its handshake ran beside others that filled the backend: it goes without a connection
            // result, and the client's next attempt meets RakNet's refusal.
            _peer->CloseConnection(packet.guid, true, 0, LOW_PRIORITY);
            writeEvent("full", {{"address", addressText(packet.systemAddress)}});
            return;
        }
        writeEvent("opened", {{"client", client}, {"address", addressText(packet.systemAddress)}});
        if (_settings.sendConnectionResult) {
            sendTo(client, packet.guid, {idConnectionResult});
        }
        return;
    }
    if (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST) {
        int client = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto found = _clients.find(packet.guid.g);
            if (found == _clients.end()) {
                return;  // already closed from this side
            }
            client = found->second;
            _clients.erase(found);
            _guids.erase(client);
            _addresses.erase(client);
        }
        writeEvent("closed", {{"client", client}, {"by", id == ID_CONNECTION_LOST ? "lost" : "client"}});
        if (_closedHandler) {
            _closedHandler(client);
        }
        return;
    }
    const int client = clientOf(packet.guid);
    const std::string bytes = hexBytes(packet.data, packet.length);
    if (id == idSystemRequest && packet.length >= 4) {
        // [134][request type][request id, 2 bytes little-endian][payload]
        const int requestId = packet.data[2] | (packet.data[3] << 8);
        writeEvent("received", {{"client", client}, {"id", id}, {"type", packet.data[1]},
                                {"request", requestId}, {"bytes", bytes}});
    } else {
        writeEvent("received", {{"client", client}, {"id", id}, {"bytes", bytes}});
    }
    // The session takes this system's messages: 58 and 59, and 115 and above.
    if (_messageHandler && client != 0 && (id >= idCloseDetails || id == 58 || id == 59)) {
        _messageHandler(client, std::vector<uint8_t>(packet.data, packet.data + packet.length));
    }
}

void RakNetSide::sendTo(int client, const RakNet::RakNetGUID& guid, const std::vector<uint8_t>& bytes)
{
    // Immediate: RakNet wakes its update thread for the message, which goes on the wire at once
    // instead of at the thread's next cycle (up to 10 ms later). One channel, so order is kept.
    _peer->Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), IMMEDIATE_PRIORITY,
                RELIABLE_ORDERED, 0, guid, false);
    writeEvent("sent", {{"client", client}, {"id", bytes.empty() ? -1 : bytes[0]},
                        {"bytes", hexBytes(bytes.data(), bytes.size())}});
}

bool RakNetSide::send(int client, const std::vector<uint8_t>& bytes)
{
    RakNet::RakNetGUID guid;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _guids.find(client);
        if (found == _guids.end() || bytes.empty()) {
            return false;
        }
        guid = found->second;
    }
    sendTo(client, guid, bytes);
    return true;
}

bool RakNetSide::close(int client, const std::string& details)
{
    RakNet::RakNetGUID guid;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _guids.find(client);
        if (found == _guids.end()) {
            return false;
        }
        guid = found->second;
        _clients.erase(guid.g);
        _guids.erase(found);
        _addresses.erase(client);
    }
    msgpack::sbuffer packed;
    packed.write(reinterpret_cast<const char*>(&idCloseDetails), 1);
    msgpack::pack(packed, details);
    sendTo(client, guid, std::vector<uint8_t>(packed.data(), packed.data() + packed.size()));
    _peer->CloseConnection(guid, true, 0, LOW_PRIORITY);
    writeEvent("closed", {{"client", client}, {"by", "backend"}});
    if (_closedHandler) {
        _closedHandler(client);
    }
    return true;
}

void RakNetSide::stop()
{
    if (!_running.exchange(false)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_wakeMutex);
    }
    _wakeUp.notify_one();
    _receiver.join();
    std::map<int, RakNet::RakNetGUID> guids;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        guids.swap(_guids);
        _clients.clear();
        _addresses.clear();
    }
    for (const auto& [client, guid] : guids) {
        writeEvent("closed", {{"client", client}, {"by", "backend"}});
    }
    // Sends every remaining link its disconnection notice before the sockets close.
    _peer->Shutdown(500, 0, LOW_PRIORITY);
    _peer.reset();
}

}  // namespace testbackend
