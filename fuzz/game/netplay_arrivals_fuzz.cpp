// Messages as they arrive on the network thread, from a peer whose pings are answered there: a
// leading route byte, then packets split at each 0xff byte, each fed once as it is (mostly refused
// by its check) and once with its check made right. Every answer is one checked packet of whole
// pongs, each echoing a ping of the packet; what waits for the game thread stays within its cap
// and, where pings or pongs were taken out, is again a checked packet.
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netplay/netplay_arrivals.h"
#include "netplay/netplay_messages.h"

namespace {

uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool checked(const uint8_t* p, size_t n) { return n >= 4 && XXH32(p + 4, n - 4, 0) == u32_at(p); }

void require(bool holds) {
    if (!holds) std::abort();
}

// An answer: a checked packet of whole pongs only.
void check_answer(const uint8_t* p, uint32_t n) {
    require(checked(p, n) && n > 4);
    for (uint32_t at = 4; at < n; at += NETPLAY_FAMILY_EIGHT) {
        require(n - at >= NETPLAY_FAMILY_EIGHT);
        require((p[at] | p[at + 1] << 8) == NETPLAY_FAMILY_EIGHT && (p[at + 2] | p[at + 3] << 8) == NETPLAY_MSG_PONG);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    netplay_arrivals_t arrivals;
    arrivals.senders_set({{"peer"}, {"peer"}, false});
    const uint32_t route = size ? data[0] % 3 : 0;
    const netplay_answer_fn answer = [](const char*, const uint8_t* p, uint32_t n, int32_t) { check_answer(p, n); };
    std::vector<std::vector<uint8_t>> fed;
    size_t at = size ? 1 : 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0xff) ++end;
        const size_t n = end - at;
        arrivals.arrive(route, "peer", data + at, uint32_t(n), at, answer);
        std::vector<uint8_t> packet(n + 4);
        std::memcpy(packet.data() + 4, data + at, n);
        const uint32_t check = XXH32(packet.data() + 4, n, 0);
        std::memcpy(packet.data(), &check, 4);
        arrivals.arrive(route, "peer", packet.data(), uint32_t(packet.size()), at, answer);
        fed.push_back(std::move(packet));
        at = end + 1;
    }
    uint64_t waiting = 0;
    for (const netplay_arrival_t& a : arrivals.take().arrivals) {
        waiting += a.bytes.size();
        require(a.sender == "peer" && a.route == route);
        // A packet whose pings or pongs were taken out is checked again; one left whole is as it came.
        require(a.bytes.empty() || checked(a.bytes.data(), a.bytes.size()) || a.pongs.empty());
    }
    require(waiting <= NETPLAY_ARRIVALS_SENDER_BYTES);
    require(arrivals.take().arrivals.empty());
    return 0;
}
