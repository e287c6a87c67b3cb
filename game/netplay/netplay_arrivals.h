// Scene messages of net play's routes as they arrive, on whatever thread the online layer hands
// them over. A ping from a peer whose channel is open is answered there and then, and a pong from
// one is timed there, so a round trip costs the wire and not the frames of the two programs;
// everything else waits, in arrival order, for the game thread's next receive phase, which hands
// it to the routes' handlers and the peer transport. What a sender the session does not know sends
// is dropped there and then, and each sender may keep only so much waiting. This record is the
// only thing the two sides share, behind its own lock: the arriving side reads nothing of net
// play's context (the game thread tells it whose messages to take).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
// What one sender may have waiting for the game thread, its unreliable channel at most half of it;
// what arrives beyond it is dropped (a stalled game thread or a flood, not a match: a frame's
// packets are a few hundred bytes). Each sender has its own share, so nobody's flood crowds out
// another's packets, nor a flood on a sender's unreliable channel its reliable one.
enum : uint64_t { NETPLAY_ARRIVALS_SENDER_BYTES = 1024 * 1024 };

struct netplay_arrival_t {
    uint32_t route;
    std::string sender;
    std::vector<uint8_t> bytes;  // the scene message, less the pings answered and the pongs timed
    uint64_t arrival_us;         // the link clock when it arrived
    std::vector<uint64_t> pongs; // the echoed clocks of the pongs it carried
};

// Whose messages are taken in, as the game thread last saw the session.
struct netplay_senders_t {
    std::vector<std::string> members;   // the peers of the open endpoint and the players named for the places
    std::vector<std::string> answered;  // of those, whose pings are answered as they arrive (an open channel)
    bool connect_open = true;           // a place waits for a connect from a player not named yet
};

// What the game thread takes: the arrivals, oldest first; the senders a reliable packet of was
// dropped (their channel has a gap nothing fills); how many packets were dropped, and whether
// that began since the last take (a flood is logged once, as it starts).
struct netplay_taken_t {
    std::vector<netplay_arrival_t> arrivals;
    std::vector<std::string> lost;
    uint64_t dropped = 0;
    bool drops_began = false;
};

class netplay_arrivals_t {
public:
    // Any thread: one scene message of a route from `sender`, at `arrival_us` of the link clock.
    // A sender who is no member is dropped before anything is done with it, but for a connect
    // message while a place waits for one (a share the non-members have together).
    void arrive(uint32_t route, const char* sender, const uint8_t* bytes, uint32_t length, uint64_t arrival_us,
                const netplay_answer_fn& answer);
    // Game thread: renews whose messages are taken in.
    void senders_set(const netplay_senders_t& senders);
    // Game thread: what arrived since the last call.
    netplay_taken_t take();

private:
    std::mutex lock_;
    std::vector<netplay_arrival_t> waiting_;
    std::map<std::string, uint64_t> held_;  // the bytes waiting by member
    uint64_t others_held_ = 0;              // and those of the others' connect messages
    std::vector<std::string> lost_;
    uint64_t dropped_ = 0;
    bool dropping_ = false;  // the last take had drops
    netplay_senders_t senders_;
};

// Game thread, at each receive phase: hands what arrived to the connect handler and the peer
// transport, records the pongs' round trips, ends the channel of a sender whose reliable packet
// was dropped, and renews whose messages are taken in.
void netplay_arrivals_deliver();
// Game thread: a message of a route as it arrives on the game thread (the in-memory links of tests
// and tools hand their packets over this way).
void netplay_arrivals_arrive_here(uint32_t route, const char* sender, const uint8_t* bytes, uint32_t length);
// The round trip of a pong whose echoed clock is `echo`, taken in at `now` (net_clock_ms): an echo
// from the future names no ping of ours.
void netplay_pong_taken(struct net_conn_t* record, uint64_t echo, uint64_t now);
