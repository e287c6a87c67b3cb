// Two RakNet transports linked by the advertise exchange, their messages encrypted and opened by
// the 135 processor, against two bare RakNet peers each polled every millisecond on a thread of its
// own: round trips of one message echoed back, and a stream of messages one way.
#include <benchmark/benchmark.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../../tests/backend/kit/raw_peer.h"
#include "../../tests/backend/kit/transport_end.h"
#include "crypto/AESGcmCipher.h"
#include "crypto/PacketTransform.h"
#include "transport/PacketDispatcher.h"
#include "transport/MessageIds.h"

namespace {

using namespace Galewind;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const uint8_t messageId = ID_SCENES;
const std::chrono::seconds arrivalLimit(10);

// Messages counted on one end; the benchmark thread waits for a count.
class Arrivals {
public:
    void add()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_count;
        _arrived.notify_all();
    }
    bool waitFor(int64_t count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _arrived.wait_for(lock, arrivalLimit, [&] { return _count >= count; });
    }
    int64_t count()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }

private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    int64_t _count = 0;
};

// Two linked ends: `near` sends, `far` counts and, while `echoSize` is not 0, answers each message
// with one of that size, which `near` counts.
class Link {
public:
    virtual ~Link() = default;
    virtual void sendFromNear(const Bytes& message) = 0;
    Arrivals atNear;
    Arrivals atFar;
    std::atomic<std::size_t> echoSize{0};
};

// Runs until every send is answered; one iteration is one round trip.
void measureRoundTrips(benchmark::State& state, Link& link)
{
    const Bytes message(static_cast<std::size_t>(state.range(0)), messageId);
    link.echoSize = message.size();
    int64_t expected = link.atNear.count();
    for (auto _ : state) {
        link.sendFromNear(message);
        if (!link.atNear.waitFor(++expected)) {
            state.SkipWithError("an echo did not come back");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One iteration is a burst of messages sent one way, ended once all of them have arrived.
void measureStream(benchmark::State& state, Link& link)
{
    const int burst = 100;
    const Bytes message(static_cast<std::size_t>(state.range(0)), messageId);
    link.echoSize = 0;
    int64_t expected = link.atFar.count();
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) {
            link.sendFromNear(message);
        }
        expected += burst;
        if (!link.atFar.waitFor(expected)) {
            state.SkipWithError("the stream stalled");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.SetBytesProcessed(state.iterations() * burst * state.range(0));
}

// ---- Two transports ----

// A transport end whose packets go through a dispatcher with the 135 processor, and whose messages
// of `messageId` reach `onMessage` opened.
struct EncryptedEnd {
    explicit EncryptedEnd(const std::string& sessionId)
        : end(
              sessionId,
              [this](ContainerBuilder& builder) {
                  builder.registerInstance<KeyStore>(keys);
                  builder.registerInstance<IAES>(cipher);
              },
              ConnectionServices{std::make_shared<AESPacketTransform>(cipher, true), {}})
    {
        end.configuration->encryptionEnabled = true;
        dispatcher->addProcessor(std::make_shared<PacketTransformProcessor>(
            std::make_shared<AESPacketTransform>(cipher, end.configuration->encryptionEnabled)));
        dispatcher->addProcessor(std::make_shared<Handler>(this));
        end.transport->onPacketReceived([this](std::shared_ptr<Packet> packet) {
            if (packet->size() > 0 && packet->data()[0] == ID_ENCRYPTED_PACKET) {
                ++sealedReceived;
            }
            dispatcher->dispatchPacket(std::move(packet));
        });
    }
    void addKey(const std::string& keyId, const Bytes& material)
    {
        keys->keys[keyId] = material;
        cipher->addKey(keyId);
    }

    struct Handler : IPacketProcessor {
        explicit Handler(EncryptedEnd* owner) : owner(owner) {}
        void registerProcessor(PacketProcessorConfig& config) override
        {
            // The dispatcher keeps the handler, not this processor.
            config.addProcessor(messageId, [owner = owner](std::shared_ptr<Packet> packet) {
                owner->onMessage(packet);
                return true;
            });
        }
        EncryptedEnd* owner;
    };

    std::shared_ptr<KeyStore> keys = std::make_shared<KeyStore>();
    std::shared_ptr<AESGcmCipher> cipher = std::make_shared<AESGcmCipher>(keys);
    std::shared_ptr<DefaultPacketDispatcher> dispatcher =
        std::make_shared<DefaultPacketDispatcher>(NullLogger::instance());
    std::atomic<int64_t> sealedReceived{0};
    std::function<void(const std::shared_ptr<Packet>&)> onMessage = [](const std::shared_ptr<Packet>&) {};
    backendkit::TransportEnd end;
};

void sendReliable(IConnection& connection, const Bytes& message)
{
    connection.send([&message](obytestream& stream) { stream << message; }, 0, MEDIUM_PRIORITY, RELIABLE_ORDERED,
                    SendMetadata());
}

// Near awaits far's session and far connects to it; near first takes a link to a bare server peer,
// which is what gives it a RakNet peer to be reached on.
class TransportLink : public Link {
public:
    TransportLink()
    {
        const Bytes key(32, 0x5a);
        for (EncryptedEnd* end : {&_near, &_far}) {
            end->addKey("near", key);  // the far end's connection to the near end
            end->addKey("far", key);   // the near end's connection to the far end
            end->end.start();
        }
        _far.onMessage = [this](const std::shared_ptr<Packet>& packet) {
            atFar.add();
            if (echoSize != 0) {
                sendReliable(*packet->connection, Bytes(echoSize, messageId));
            }
        };
        _near.onMessage = [this](const std::shared_ptr<Packet>&) { atNear.add(); };

        auto server = _near.end.connect("127.0.0.1:" + std::to_string(_server.port()), "server");
        _server.waitFor(::ID_NEW_INCOMING_CONNECTION);
        _server.send({ID_CONNECTION_RESULT}, _server.lastSender);
        server.get();

        auto awaited = _near.end.connections->addPendingConnection("far");
        const std::string nearEndpoint = "127.0.0.1|" + std::to_string(_near.end.transport->localPort());
        auto toNear = _far.end.connect(nearEndpoint, "near", "server");
        toNear.wait();
        _toFar = awaited.get();
        toNear.get();

        sendFromNear(Bytes(8, messageId));
        if (!atFar.waitFor(1) || _far.sealedReceived == 0) {
            throw std::runtime_error("the first message did not arrive encrypted");
        }
    }
    void sendFromNear(const Bytes& message) override { sendReliable(*_toFar, message); }

private:
    EncryptedEnd _near{"near"};
    EncryptedEnd _far{"far"};
    backendkit::RawPeer _server{AF_INET, 4};
    std::shared_ptr<IConnection> _toFar;
};

// ---- Two bare peers ----

// A RakNet peer drained every millisecond on its own thread; user messages go to `onMessage`.
class PolledPeer {
public:
    explicit PolledPeer(std::function<void(RakNet::RakPeerInterface&, const RakNet::Packet&)> onMessage)
        : _onMessage(std::move(onMessage)), _thread([this] { poll(); })
    {
    }
    ~PolledPeer()
    {
        _stopping = true;
        _thread.join();
    }
    PolledPeer(const PolledPeer&) = delete;
    PolledPeer& operator=(const PolledPeer&) = delete;

    backendkit::RawPeer raw{AF_INET, 1};
    std::atomic<bool> accepted{false};
    RakNet::RakNetGUID remote;

private:
    void poll()
    {
        RakNet::RakPeerInterface& peer = raw.peer();
        while (!_stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (RakNet::Packet* p = peer.Receive(); p; peer.DeallocatePacket(p), p = peer.Receive()) {
                if (p->data[0] == ::ID_CONNECTION_REQUEST_ACCEPTED || p->data[0] == ::ID_NEW_INCOMING_CONNECTION) {
                    remote = p->guid;
                    accepted = true;
                } else if (p->data[0] == messageId) {
                    _onMessage(peer, *p);
                }
            }
        }
    }

    std::function<void(RakNet::RakPeerInterface&, const RakNet::Packet&)> _onMessage;
    std::atomic<bool> _stopping{false};
    std::thread _thread;  // last: starts once the rest is built
};

void sendRaw(RakNet::RakPeerInterface& peer, const RakNet::RakNetGUID& to, const uint8_t* data, std::size_t size)
{
    peer.Send(reinterpret_cast<const char*>(data), static_cast<int>(size), MEDIUM_PRIORITY, RELIABLE_ORDERED, 0, to,
              false);
}

class RawLink : public Link {
public:
    RawLink()
    {
        _near.raw.connect("127.0.0.1", _far.raw.port());
        const auto end = Clock::now() + arrivalLimit;
        while (!(_near.accepted && _far.accepted) && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!(_near.accepted && _far.accepted)) {
            throw std::runtime_error("the bare peers did not link");
        }
    }
    void sendFromNear(const Bytes& message) override
    {
        sendRaw(_near.raw.peer(), _near.remote, message.data(), message.size());
    }

private:
    PolledPeer _near{[this](RakNet::RakPeerInterface&, const RakNet::Packet&) { atNear.add(); }};
    PolledPeer _far{[this](RakNet::RakPeerInterface& peer, const RakNet::Packet& packet) {
        atFar.add();
        if (echoSize != 0) {
            const Bytes reply(echoSize, messageId);
            sendRaw(peer, packet.guid, reply.data(), reply.size());
        }
    }};
};

template <typename LinkType, void (*measure)(benchmark::State&, Link&)>
void BM_Link(benchmark::State& state)
{
    std::unique_ptr<Link> link;
    try {
        link = std::make_unique<LinkType>();
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    measure(state, *link);
}

BENCHMARK_TEMPLATE(BM_Link, TransportLink, measureRoundTrips)->Name("BM_TransportRoundTrip")->Arg(64)->Arg(1000)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Link, RawLink, measureRoundTrips)->Name("BM_RawPeersRoundTrip")->Arg(64)->Arg(1000)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Link, TransportLink, measureStream)->Name("BM_TransportStream")->Arg(1000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Link, RawLink, measureStream)->Name("BM_RawPeersStream")->Arg(1000)->UseRealTime();

}  // namespace
