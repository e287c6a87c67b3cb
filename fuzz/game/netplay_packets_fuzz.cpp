// Peer packets: whatever a peer sends on either channel route, the check, the batch decoding and
// the player handler stay inside the bytes and the pick, schedule and place tables.
#include "netplay_peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    netplay_fuzz_feed(data, size, netplay_peer_desc);
    return 0;
}
