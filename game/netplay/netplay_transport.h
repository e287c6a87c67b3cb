// The peer transport: moves byte batches between channel records and peers over the in-match
// routes of the game session, checks every packet with an XXH32 checksum (a check against damage,
// not an authentication code) and keeps each peer channel alive with pings and a time-out. It
// knows nothing of message kinds; the codec and handlers of a record come from net play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mem.h"

struct netplay_msg_t;
struct net_transport_t;
struct net_endpoint_t;
struct net_conn_t;

enum net_phase_t : uint32_t { NET_PHASE_RECEIVE = 1, NET_PHASE_SEND = 2 };
enum net_event_id_t : int32_t {
    NET_EVENT_OPENED = 0,
    NET_EVENT_CLOSED_REMOTE = 1,
    NET_EVENT_CLOSED = 2,
    NET_EVENT_DATA = 3,
    NET_EVENT_ERROR = 4,
    NET_EVENTS = 5,
};
enum net_conn_state_t : int32_t { NET_CONN_NEW = 0, NET_CONN_OPEN = 2, NET_CONN_CLOSING = 3 };
enum net_failure_t : int32_t {
    NET_FAIL_TIMEOUT = 1, NET_FAIL_REFUSED = 2, NET_FAIL_LEFT = 3, NET_FAIL_PEER_LOST = 4,
    NET_FAIL_MISMATCH = 5, NET_FAIL_DAMAGED = 6,
};
enum net_flags_t : uint32_t {
    NET_OPEN = 1, NET_DISPATCH = 2, NET_SEND = 4, NET_CLOSING = 8,             // endpoints
    NET_PEER_ACCEPT_IN = 8, NET_PEER_ACCEPT_OUT = 16,                          // peers
    NET_CONN_FLAGS_PEER = 10, NET_CONN_FLAGS_FEED = 12, NET_CONN_ALL_OTHERS = 4,  // records
};
enum {
    NET_STREAM_BYTES = 1024, NET_PING_INTERVAL_MS = 2000, NET_PING_LIMIT = 9, NET_CLOSE_GRACE_MS = 1000,
    // How long a peer of a running match may send no new input: as long as a silent link lasts
    // before its pings time out.
    NET_SILENT_MS = NET_PING_INTERVAL_MS * (NET_PING_LIMIT + 1),
};

struct net_peer_t {
    std::string key;
    uint32_t flags;                 // a new peer has 31
    net_endpoint_t* endpoint;
    mem_stream_t in[2], out[2];
};

// Creates the peer of an unknown sender, or answers null.
using net_unknown_sender_fn = net_peer_t* (*)(net_endpoint_t* endpoint, const char* key);

struct net_endpoint_t {
    uint32_t serial, kind;
    uint32_t flags;                 // a new endpoint has 7
    uint64_t close_time;
    net_transport_t* owner;
    net_unknown_sender_fn unknown_sender;
    std::vector<net_peer_t*> peers;
};

// A channel record's event handlers and codec (net play supplies both).
struct net_conn_handlers_t {
    int32_t (*opened)(net_conn_t* record);
    int32_t (*closed)(net_conn_t* record, const char* key, int32_t code, int32_t remote);
    int32_t (*message)(net_conn_t* record, netplay_msg_t* message);
    int32_t (*error)(net_conn_t* record);
};
struct net_codec_t {
    void (*encode)(mem_stream_t* stream, const netplay_msg_t* message);
    int32_t (*decode)(mem_stream_t* stream, netplay_msg_t** out);
    void (*free)(netplay_msg_t* message);
};
using net_ping_fn = void (*)(net_conn_t* record, uint64_t clock_ms);

// What a channel record is made from.
struct net_conn_desc_t {
    uint32_t flags;
    net_endpoint_t* endpoint;
    net_conn_handlers_t handlers;
    net_codec_t codec;
    net_ping_fn ping;
    uint8_t no_ping;
    const char* key;
};

// Record kinds: 0 attached to an endpoint, 1 the local record (attached to nothing).
struct net_conn_t {
    uint32_t kind;
    std::string key;
    uint32_t flags;
    int32_t state;
    int32_t failure;
    uint64_t deadline;
    uint8_t opened_once;
    net_endpoint_t* endpoint;
    net_transport_t* transport;
    std::vector<netplay_msg_t*> queue[2];
    mem_stream_t in[2];
    net_conn_handlers_t handlers;
    net_codec_t codec;
    net_ping_fn ping;
    uint8_t ping_enabled;
    uint64_t last_ping;
    uint32_t unanswered;
    uint64_t rtt_last, rtt_avg, rtt_min, rtt_max;
    uint8_t scheduled_capped;       // scheduled messages over the limit were dropped (logged once)
};

struct net_event_t {
    net_peer_t* peer;
    const uint8_t* bytes;
    uint64_t length;
    uint32_t channel;
};
// A handler answers 0 to pass the event on, 2 to end the dispatch, anything else to end the loop.
struct net_event_entry_t {
    int32_t (*handler)(net_transport_t* transport, const net_event_t& event, void* context);
    void* context;
};

struct net_transport_t {
    std::vector<net_endpoint_t*> endpoints;
    uint32_t serial[1];
    std::vector<net_event_entry_t> events[NET_EVENTS];
    std::vector<net_conn_t*> records;
};

// Milliseconds since the first reading (which returns 0); the 16-bit form is never 0.
uint64_t net_clock_ms();
// net_clock_ms of a reading `us` of the link clock (0 before the zero).
uint64_t net_clock_ms_at(uint64_t us);
uint16_t net_clock_ms16();

net_transport_t* net_transport_create();
void net_transport_destroy(net_transport_t* transport);
void net_transport_poll(net_transport_t* transport, uint32_t phase, uint64_t now);

net_endpoint_t* net_endpoint_create(net_transport_t* transport, uint32_t kind, net_unknown_sender_fn unknown_sender);
void net_endpoint_close(net_endpoint_t* endpoint, net_transport_t* transport, uint64_t deadline);
net_peer_t* net_peer_find(net_endpoint_t* endpoint, const char* key);
net_peer_t* net_peer_find_or_add(net_endpoint_t* endpoint, const char* key);
void net_recv(net_endpoint_t* endpoint, const char* key, const uint8_t* bytes, uint64_t length, uint32_t channel);
void net_queue(net_endpoint_t* endpoint, const char* key, const uint8_t* bytes, uint64_t length, uint32_t channel);
void net_poll(net_endpoint_t* endpoint, uint32_t phase);

net_conn_t* net_conn_create(uint32_t kind, const net_conn_desc_t& desc);
void net_conn_destroy(net_conn_t* record);
bool net_conn_register(net_transport_t* transport, net_conn_t* record);
net_conn_t* net_conn_find(net_transport_t* transport, const char* key);
bool net_conn_queue(net_conn_t* record, netplay_msg_t* message, uint32_t channel);
// Sends what the record queued at once, ahead of the send phase (for a channel about to end).
void net_conn_flush(net_conn_t* record);
void net_conn_fail(net_conn_t* record, int32_t code);
void net_conn_close(net_conn_t* record);
void net_conn_record_rtt(net_conn_t* record, uint64_t ms);
// Empties a record's queues and inbound streams.
void net_conn_empty(net_conn_t* record);

// The in-match routes of the game-session scene.
#define NETPLAY_ROUTE_CONNECT "692001863bfd3cc986c1d3c96950bed5a4664586"
#define NETPLAY_ROUTE_CHANNEL_0 "c67c5d190415de92f6b210efd0916345c0db91f8"
#define NETPLAY_ROUTE_CHANNEL_1 "fa1bb210b737f1d60bc21d40c8102102a566ef0a"
