// The reader of a leaderboard query's reply.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "plugins/leaderboards/Leaderboards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        Galewind::Leaderboards::readLeaderboardResult(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
