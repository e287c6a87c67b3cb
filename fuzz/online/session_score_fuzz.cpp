// The server's answer to a match report ("gamesession.postresults"), read as the score worker reads
// it and applied to both players' score words for each party kind and result, from score words as
// the players' profiles may give them (any 32-bit value). Whatever the bytes, the reader gives an
// answer or raises; from words of 0 or more, an applied score is never above the best and no word
// but the last change goes negative (a count at its top stays there).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>

#include "foundation/ByteStream.h"
#include "online/session.h"
#include "online/session_score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    sm_server_result_t answer;
    try {
        Galewind::ibytestream stream(data, static_cast<std::streamsize>(size));
        answer = sm_server_result_read(stream);
    } catch (const std::exception&) {
        return 0;
    }
    constexpr int32_t starts[] = {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    constexpr struct {
        int score, best, change;
    } words[] = {{15, 17, 18}, {3, 5, 6}};
    for (const int32_t start : starts) {
        for (int32_t party_kind = 1; party_kind <= 2; ++party_kind) {
            for (int32_t result_kind = 0; result_kind <= 2; ++result_kind) {
                sm_session_player_t players[2];
                for (sm_session_player_t& player : players)
                    for (int32_t& word : player.profile.stats) word = start;
                const sm_score_report_t report = sm_score_build(3, 1, result_kind, 0, "u1", "u2");
                sm_score_apply(players, party_kind, report, result_kind, answer);
                if (start < 0) continue;  // a negative stored word is the profile's, not the answer's
                const auto& [score, best, change] = words[party_kind - 1];
                for (const sm_session_player_t& player : players) {
                    const int32_t(&stats)[24] = player.profile.stats;
                    if (stats[score] > stats[best]) __builtin_trap();
                    for (int word = 0; word < 24; ++word)
                        if (word != change && stats[word] < 0) __builtin_trap();
                }
            }
        }
    }
    return 0;
}
