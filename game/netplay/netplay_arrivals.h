// Scene messages of net play's routes as they arrive, on whatever thread the online layer hands
// them over. A ping from a peer whose channel is open is answered there and then, and a pong from
// one is timed there, so a round trip costs the wire and not the frames of the two programs;
// everything else waits, in arrival order, for the game thread's next receive phase, which hands
// it to the routes' handlers and the peer transport. This record is the only thing the two sides
// share, behind its own lock: the arriving side reads nothing of net play's context.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Sends a buffer on a route to the sender of the message being handled (flag 1 reliable, 0 not);
// callable from the thread the message arrived on.
using netplay_answer_fn = std::function<void(const char* route, const uint8_t* bytes, uint32_t length, int32_t flag)>;

enum netplay_arrival_route_t : uint32_t {
    NETPLAY_ARRIVAL_CHANNEL_0 = 0,
    NETPLAY_ARRIVAL_CHANNEL_1 = 1,
    NETPLAY_ARRIVAL_CONNECT = 2,
};
// What may wait for the game thread; what arrives beyond it is dropped (a stalled game thread or
// a flood, not a match: a frame's packets are a few hundred bytes).
enum : uint64_t { NETPLAY_ARRIVALS_MAX_BYTES = 1024 * 1024 };

struct netplay_arrival_t {
    uint32_t route;
    std::string sender;
    std::vector<uint8_t> bytes;  // the scene message, less the pings answered and the pongs timed
    uint64_t arrival_us;         // the link clock when it arrived
    std::vector<uint64_t> pongs; // the echoed clocks of the pongs it carried
};

class netplay_arrivals_t {
public:
    // Any thread: one scene message of a route from `sender`, at `arrival_us` of the link clock.
    void arrive(uint32_t route, const char* sender, const uint8_t* bytes, uint32_t length, uint64_t arrival_us,
                const netplay_answer_fn& answer);
    // Game thread: the senders whose pings are answered as they arrive (peers with an open channel).
    void answer_senders(const std::vector<std::string>& senders);
    // Game thread: what arrived since the last call, oldest first.
    std::vector<netplay_arrival_t> take();

private:
    std::mutex lock_;
    std::vector<netplay_arrival_t> waiting_;
    uint64_t waiting_bytes_ = 0;
    std::vector<std::string> answered_;
};

// Game thread, at each receive phase: hands what arrived to the connect handler and the peer
// transport, records the pongs' round trips, and renews the senders answered on arrival.
void netplay_arrivals_deliver();
// Game thread: a message of a route as it arrives on the game thread (the in-memory links of tests
// and tools hand their packets over this way).
void netplay_arrivals_arrive_here(uint32_t route, const char* sender, const uint8_t* bytes, uint32_t length);
// The round trip of a pong whose echoed clock is `echo`, taken in at `now` (net_clock_ms): an echo
// from the future names no ping of ours.
void netplay_pong_taken(struct net_conn_t* record, uint64_t echo, uint64_t now);
