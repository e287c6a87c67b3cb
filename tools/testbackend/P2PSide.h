// The test backend's peer-to-peer side. `p2p-token C` (or a game session) issues a token naming
// client C as host; a request 3 with it drives both clients, each step after the answer to the one
// before: 3 and 5 to both; then, for each candidate endpoint of the host in turn (P2PCandidates.h), 6
// to the host and 7 (the ping) to the client, until a ping comes back; then 8 to the host and 9 to the
// client (direct). When no candidate answers, or every connect attempt fails, or in relay mode, 12 to
// both (relay), after which it forwards 58 between the pair; then the reply to the first 3 and event
// "p2p". direct-then-relay names the client a listener endpoint without a port, so that its direct
// attempt fails. A pair made for a game session is closed (request 4 to each member still linked)
// when one of its members leaves that session; a member's own request 4 closes its pair and tells
// the other member, unless that member closes the session itself within a second (its peer's close
// reaches it directly, and its own close hook then tells the backend).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"
#include "P2PLink.h"
#include "ServerSession.h"

namespace testbackend {

struct P2PSettings {
    bool relay = false;
    // The direct steps first, with a listener endpoint the client cannot use, then the relay.
    bool directThenRelay = false;
    // Direct links through a lossy relay of their own (--p2p-link).
    P2PLinkSettings link;
};

std::vector<Option> p2pOptions(P2PSettings& settings);

// What the P2P side asks of the rest of the backend about addresses.
struct P2PAddresses {
    // The "IP|port" a client's backend link comes from; nothing when it is not linked.
    std::function<std::optional<std::string>(int client)> linkAddress;
    // The IPv4 address the lossy links' sockets bind.
    std::string linkBind = "127.0.0.1";
    // The host a lossy link's stand-in is named by to the peer at that IP.
    std::function<std::string(const std::string& peerIp)> hostFor;
};

class P2PSide {
public:
    // Registers its handlers with the session.
    P2PSide(P2PSettings settings, ServerSession& session, P2PAddresses addresses);
    // Waits for the set-ups under way.
    ~P2PSide();
    P2PSide(const P2PSide&) = delete;
    P2PSide& operator=(const P2PSide&) = delete;

    // A new token naming the client as host (event "p2p-token"); its pair belongs to game session
    // `scene` ("" for none).
    std::string issueToken(int host, const std::string& scene = "");
    // Request 4 for the client's latest P2P session, which is forgotten (the other member's close
    // hook tells the backend in turn); false when it has none.
    bool closeSession(int client);
    // The client left game session `scene` (or its link closed): the pairs of the session it is in
    // are closed, request 4 to each member still linked.
    void leftScene(int client, const std::string& scene);
    // A "link" event for each way of every open lossy link.
    void writeLinkStats() { _links.writeStats(); }

private:
    struct Pair {
        std::vector<uint8_t> sessionId;
        int host = 0;
        int client = 0;
        std::string scene;
    };
    struct Token {
        int host = 0;
        std::string scene;
    };
    // The endpoints a direct link was made with.
    struct Chosen {
        std::string listener;
        std::string endpoint;
    };
    enum class Direct { Linked, NotLinked, Failed };
    static constexpr int stepTimeoutMs = 10000;

    // One step of a set-up (event "p2p-answer"): the client's answer, nothing for none or an error.
    std::optional<ClientReply> step(int to, uint8_t type, const std::vector<uint8_t>& body,
                                    int timeoutMs = stepTimeoutMs);

    void connect(int client, uint16_t id, const std::vector<uint8_t>& payload);
    void run(int client, uint16_t id, Token token);
    // Requests 6 to 9 over the candidates; Failed when the host or the client broke off a step.
    Direct connectDirect(const Pair& pair, const std::map<int, std::vector<std::string>>& candidates, Chosen& chosen);
    void relay(int from, const std::vector<uint8_t>& message);
    // A member's request 4: its pair is closed and the other member told.
    void closedByClient(int client, const std::vector<uint8_t>& payload);
    // Closes the pairs (their lossy links too; event "p2p-closed"), with `tell` request 4 to each
    // member still linked but `except`.
    void end(const std::vector<Pair>& pairs, int except, const char* by, bool tell = true);

    P2PAddresses _addresses;

    P2PSettings _settings;
    ServerSession& _session;
    std::mutex _mutex;  // guards the tables and the threads
    std::map<std::string, Token> _tokens;
    std::vector<Pair> _pairs;
    std::map<std::vector<uint8_t>, int> _closing;  // a closed pair's session -> the member still to tell
    bool _stopping = false;
    std::condition_variable _closed;               // a closing member's own request 4, or the end
    std::vector<std::thread> _runs;
    P2PLinks _links;
};

}  // namespace testbackend
