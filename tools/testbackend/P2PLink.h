// A bad link for the direct P2P links the backend brokers: each link runs through a UDP relay of its
// own, two IPv4 sockets on the backend's listen address (127.0.0.1 by default) that stand for the two
// peers in the addresses handed to the other. Each way takes datagrams only from its sender's own
// address and port and sends them to the other peer's.
// Each datagram waits the delay plus a uniform draw from -jitter to +jitter (never below 0); from
// one second after the link's first datagram a share of each way is dropped and another sent
// twice. An outage drops every datagram of the backend's first link for a time from its first
// datagram: a link that is down while the first handshake runs. Event "link" {from, to, forwarded, dropped, duplicated}, one per way, every 5 s, on
// `link-stats` and when the link closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testbackend {

struct P2PLinkSettings {
    bool enabled = false;
    int delayMs = 0;
    int jitterMs = 0;
    int lossPercent = 0;
    int duplicatePercent = 0;
    int outageMs = 0;  // the first link's
    uint32_t seed = 1;
};

// "delay=MS,jitter=MS,loss=PCT[,dup=PCT][,outage=MS][,seed=N]": delay, jitter and loss each once,
// in any order; milliseconds 0 to 10000 (an outage to 60000), shares 0 to 100. False (settings
// unchanged) for anything else.
bool parseP2PLink(const std::string& text, P2PLinkSettings& settings);

class P2PRelay;

class P2PLinks {
public:
    // The stand-in sockets bind `bindAddress` (an IPv4 literal, 0.0.0.0 for every address).
    P2PLinks(P2PLinkSettings settings, std::string bindAddress);
    // Closes every link that is still open.
    ~P2PLinks();
    P2PLinks(const P2PLinks&) = delete;
    P2PLinks& operator=(const P2PLinks&) = delete;

    bool enabled() const { return _settings.enabled; }

    // The stand-in ports of a new link between the host's and the client's "IPv4|port" endpoints:
    // first the one to hand the client for the host, then the one to hand the host for the client.
    // Nothing (event "link-failed") when a socket could not be opened or an endpoint is no IPv4 one.
    std::optional<std::pair<uint16_t, uint16_t>> open(const std::vector<uint8_t>& sessionId, int host,
                                                      const std::string& hostEndpoint, int client,
                                                      const std::string& clientEndpoint);
    // Closes the link of that P2P session (its last "link" events); false when none is open.
    bool close(const std::vector<uint8_t>& sessionId);
    // A "link" event for each way of every open link.
    void writeStats();

private:
    P2PLinkSettings _settings;
    std::string _bindAddress;
    std::mutex _mutex;  // guards the links and the seed count
    std::map<std::vector<uint8_t>, std::unique_ptr<P2PRelay>> _links;
    uint32_t _opened = 0;
};

}  // namespace testbackend
