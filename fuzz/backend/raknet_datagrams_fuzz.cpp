// Datagrams from a connected peer into the reliable-UDP library's reliability layer, as the
// network thread hands them over: whatever the split counts, split ids, ACK and NAK ranges and
// message headers say, the layer neither faults nor allocates past the fuzzer's memory bound nor
// spins, and what it sends back stays within a datagram. Before the datagrams the layer sends a few
// messages of its own, so that ACKs and NAKs name datagrams in flight and split messages exist.
//   byte 0: bits 0-2 the reliable messages sent first, bit 3 one more of several datagrams (split)
//   then datagrams: a little-endian 16-bit length and that many bytes (cut at the MTU), repeated
// After each datagram the layer's update runs 10 ms later and every message it delivers is taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <GetTime.h>
#include <MTUSize.h>
#include <PluginInterface2.h>
#include <RakMemoryOverride.h>
#include <RakNetSocket2.h>
#include <Rand.h>
#include <ReliabilityLayer.h>

namespace {

constexpr int mtu = MAXIMUM_MTU_SIZE;

// A socket that takes what the layer sends and drops it.
class DroppingSocket : public RakNet::RakNetSocket2 {
public:
    RakNet::RNS2SendResult Send(RakNet::RNS2_SendParameters* parameters, const char*, unsigned int) override
    {
        if (parameters->length < 0 || parameters->length > mtu) __builtin_trap();
        return parameters->length;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    static DroppingSocket socket;
    static RakNet::RakNetRandom random;
    DataStructures::List<RakNet::PluginInterface2*> plugins;
    RakNet::SystemAddress peer("127.0.0.1", 40000);
    RakNet::BitStream scratch;
    auto layer = std::make_unique<RakNet::ReliabilityLayer>();
    layer->Reset(true, mtu, false);
    RakNet::TimeUS now = RakNet::GetTimeUS();

    // Messages of the layer's own, sent before the peer's datagrams arrive.
    std::vector<char> message(mtu * 3, 'm');
    const int sends = (data[0] & 7) + ((data[0] & 8) ? 1 : 0);
    for (int i = 0; i < sends; ++i) {
        const std::size_t bytes = (data[0] & 8) && i == sends - 1 ? message.size() : 16;
        layer->Send(message.data(), BYTES_TO_BITS(bytes), HIGH_PRIORITY, RELIABLE_ORDERED, 0, true, mtu, now, 0);
    }
    layer->Update(&socket, peer, mtu, now, 0, plugins, &random, scratch);

    std::size_t at = 1;
    std::vector<char> datagram;
    while (at + 2 <= size && !layer->IsDeadConnection()) {
        std::size_t length = data[at] | std::size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min({length, size - at, std::size_t(mtu)});
        datagram.assign(data + at, data + at + length);
        at += length;
        now += 10000;
        layer->HandleSocketReceiveFromConnectedPlayer(datagram.data(), static_cast<unsigned int>(datagram.size()), peer,
                                                      plugins, mtu, &socket, &random, now, scratch);
        layer->Update(&socket, peer, mtu, now, 0, plugins, &random, scratch);
        unsigned char* delivered = nullptr;
        while (layer->Receive(&delivered) > 0) {
            rakFree_Ex(delivered, _FILE_AND_LINE_);
            delivered = nullptr;
        }
    }
    return 0;
}
