// The endpoints the backend tries for one peer of a P2P pair, in order: the address its backend link
// comes from (what the backend sees; the peer's link to the backend and its P2P links share one
// socket), then each endpoint of its request-5 answer, without duplicates. The answer is outside
// input: a msgpack array of "IP|port" texts, of which the first `maxAnswerEntries` are read, each at
// most `maxEntryBytes` long and a valid IP literal with a port 1 to 65535; anything else is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testbackend {

constexpr std::size_t maxAnswerEntries = 16;
constexpr std::size_t maxEntryBytes = 64;

// `linkAddress` is the "IP|port" the backend sees (empty when unknown). Loopback endpoints are kept
// only with `offerLoopback` (both peers on the backend's own machine): from another machine a
// loopback address reaches the sender's own socket.
std::vector<std::string> p2pCandidates(const std::string& linkAddress, const std::vector<uint8_t>& answer,
                                       bool offerLoopback);

// The first candidate of the same address family as `listener`, else the first; "" for none.
std::string matchingCandidate(const std::vector<std::string>& candidates, const std::string& listener);

// The ping of a request-7 answer (a msgpack integer, milliseconds); -1 for no pong or a bad answer.
int64_t pingOf(const std::vector<uint8_t>& answer);

}  // namespace testbackend
