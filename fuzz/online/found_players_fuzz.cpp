// The found game's player list as the game-found event carries it: whatever the bytes, the reader
// stays inside them, moves its position only forward within them, and every entry it gives turns
// into a profile.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "online/found_players.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<uint8_t> exact(data, data + size);
    std::size_t position = 0;
    try {
        while (position < exact.size()) {
            const std::size_t before = position;
            for (const sm_found_player_t& entry : sm_found_players_read(exact.data(), exact.size(), position))
                sm_found_player_to_profile(entry);
            if (position <= before || position > exact.size()) __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
