// The receivers of a scene message: the scene's host, listed peers by session id, or every peer.
// The filter checks nothing; the scene applies it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Galewind {

class PeerFilter {
public:
    enum Type : int32_t {
        MatchHost = 0,
        MatchPeers = 1,
        MatchAll = 2,
    };
    struct AllPeers {};

    PeerFilter() = default;
    explicit PeerFilter(std::string peerId) : type(MatchPeers), peerIds{std::move(peerId)} {}
    explicit PeerFilter(std::vector<std::string> ids) : type(MatchPeers), peerIds(std::move(ids)) {}
    explicit PeerFilter(AllPeers) : type(MatchAll) {}
    virtual ~PeerFilter() = default;
    PeerFilter(const PeerFilter&) = default;
    PeerFilter& operator=(const PeerFilter&) = default;

    bool is(int32_t value) const { return type == value; }

    int32_t type = MatchHost;
    std::vector<std::string> peerIds;
};

}  // namespace Galewind
