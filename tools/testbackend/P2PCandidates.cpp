/*
 * Turns what a peer reports into a short list of endpoints to try, and reads its ping answer. Each
 * endpoint passes through `normalEndpoint`, whether it comes from the link or from the answer, so
 * both obey the same rules and duplicates show up as equal texts. Answers that do not decode are
 * absorbed here and do not throw to the caller.
 */
#include "P2PCandidates.h"

#include <algorithm>

#include "BoundedUnpack.h"
#include "NetworkAddress.h"

namespace testbackend {

namespace {

// The endpoint in its normal text (an IPv4-mapped address as IPv4), or nothing when it is not valid.
std::optional<std::string> normalEndpoint(const std::string& text, bool offerLoopback)
{
    auto endpoint = parseEndpoint(text);
    if (!endpoint) return std::nullopt;
    endpoint->address = unmapped(endpoint->address);
    if (!offerLoopback && isLoopback(endpoint->address)) return std::nullopt;
    return endpointText(*endpoint);
}

}  // namespace

std::vector<std::string> p2pCandidates(const std::string& linkAddress, const std::vector<uint8_t>& answer,
                                       bool offerLoopback)
{
    std::vector<std::string> candidates;
    auto add = [&](const std::string& text) {
        const auto endpoint = normalEndpoint(text, offerLoopback);
        if (endpoint && std::find(candidates.begin(), candidates.end(), *endpoint) == candidates.end()) {
            candidates.push_back(*endpoint);
        }
    };
    // Added before the answer is read, so it comes first and remains even when the answer is
    // unusable.
    add(linkAddress);
    try {
        const msgpack::object_handle handle =
            unpackBounded(reinterpret_cast<const char*>(answer.data()), answer.size());
        const msgpack::object& list = handle.get();
        if (list.type != msgpack::type::ARRAY) return candidates;
        // Dropped entries count towards the limit: of 20 entries the first 16 are looked at,
        // however many of them are valid.
        const uint32_t count = std::min<uint32_t>(list.via.array.size, maxAnswerEntries);
        for (uint32_t i = 0; i < count; ++i) {
            const msgpack::object& entry = list.via.array.ptr[i];
            if (entry.type == msgpack::type::STR && entry.via.str.size <= maxEntryBytes) {
                // Copied with its length because msgpack texts have no terminating zero. The copy
                // also outlives `handle`, which owns the unpacked data.
                add(std::string(entry.via.str.ptr, entry.via.str.size));
            }
        }
    } catch (const std::exception&) {
        // An answer that does not read offers nothing beyond the link's address.
    }
    return candidates;
}

std::string matchingCandidate(const std::vector<std::string>& candidates, const std::string& listener)
{
    const auto wanted = parseEndpoint(listener);
    for (const std::string& candidate : candidates) {
        const auto endpoint = parseEndpoint(candidate);
        // The family is read from the candidate's normal text, so an address that arrived
        // IPv4-mapped matches an IPv4 listener. A listener that does not parse matches nothing and
        // leads to the first candidate.
        if (wanted && endpoint && endpoint->v6 == wanted->v6) return candidate;
    }
    return candidates.empty() ? "" : candidates.front();
}

int64_t pingOf(const std::vector<uint8_t>& answer)
{
    try {
        const msgpack::object_handle handle =
            unpackBounded(reinterpret_cast<const char*>(answer.data()), answer.size());
        const msgpack::object& ping = handle.get();
        // Negative integers have their own msgpack type and so end as -1, as do values above
        // 2147483647. A ping of 0 is valid and stays distinct from no pong.
        if (ping.type == msgpack::type::POSITIVE_INTEGER && ping.via.u64 <= INT32_MAX) {
            return static_cast<int64_t>(ping.via.u64);
        }
    } catch (const std::exception&) {
    }
    return -1;
}

}  // namespace testbackend
