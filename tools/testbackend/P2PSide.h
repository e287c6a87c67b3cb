// The test backend's peer-to-peer side. `p2p-token C` issues a token naming client C as host; a
// request 3 with it drives both clients, each step after the answer to the one before: 3 and 5 to
// both, then 6 to the host, 7 to the client, 8 to the host and 9 to the client (direct), or 12 to
// both (relay), or the direct steps with a request 9 bound to fail and then 12 to both
// (direct-then-relay); then the reply to the first 3. Clients are named to each other by 127.0.0.1 and the
// port of their request-5 answer. In relay mode it forwards 58 between the pair. Request 4 from a
// client is acknowledged and logged.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"
#include "P2PLink.h"

namespace testbackend {

class ServerSession;

struct P2PSettings {
    bool relay = false;
    // The direct steps first, with a listener endpoint the client cannot use, then the relay.
    bool directThenRelay = false;
    // Direct links through a lossy relay of their own (--p2p-link).
    P2PLinkSettings link;
};

std::vector<Option> p2pOptions(P2PSettings& settings);

class P2PSide {
public:
    // Registers its handlers with the session.
    P2PSide(P2PSettings settings, ServerSession& session);
    // Waits for the set-ups under way.
    ~P2PSide();
    P2PSide(const P2PSide&) = delete;
    P2PSide& operator=(const P2PSide&) = delete;

    // A new token naming the client as host (event "p2p-token").
    std::string issueToken(int host);
    // Request 4 for the client's latest P2P session; false when it has none.
    bool closeSession(int client);
    // A "link" event for each way of every open lossy link.
    void writeLinkStats() { _links.writeStats(); }

private:
    struct Pair {
        std::vector<uint8_t> sessionId;
        int host = 0;
        int client = 0;
    };

    void connect(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void run(int client, uint16_t id, int host);
    void relay(int from, const std::vector<uint8_t>& message);
    // Request 4's session: its lossy link closes when one of its pair closes it.
    void closeLink(int client, const std::vector<uint8_t>& payload);

    P2PSettings _settings;
    ServerSession& _session;
    std::mutex _mutex;  // guards the tables and the threads
    std::map<std::string, int> _tokens;
    std::vector<Pair> _pairs;
    std::vector<std::thread> _runs;
    P2PLinks _links;
};

}  // namespace testbackend
