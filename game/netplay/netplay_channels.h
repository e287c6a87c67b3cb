// Net play's channels: channel records made for peers, the spectate feed, the watcher channel and
// the local record; the send paths (a place, every other place, every other connection,
// scheduled for a time or a frame); the player and watcher handler sets that act on received
// messages; the scheduled lists.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "netplay/netplay_transport.h"

struct netplay_msg_t;

enum netplay_target_t : int32_t {
    NETPLAY_TO_OTHER_PLACES = -1,
    NETPLAY_TO_OTHER_CONNECTIONS = -2,
    NETPLAY_TO_SELF = -3,
};
enum netplay_set_t : int32_t { NETPLAY_SET_PLAYER = 0, NETPLAY_SET_WATCHER = 1 };
// Waiting scheduled messages one channel record may hold; more are dropped.
enum { NETPLAY_SCHEDULED_LIMIT = 64 };

// A channel record: kind 0 on an endpoint, kind 1 the local record.
net_conn_t* netplay_conn_create(uint32_t kind, const net_conn_desc_t& desc);
// Descriptions of the record kinds net play makes.
net_conn_desc_t netplay_peer_desc(net_endpoint_t* endpoint, const char* key);
net_conn_desc_t netplay_feed_desc(net_endpoint_t* endpoint, const char* key);
net_conn_desc_t netplay_watcher_desc(net_endpoint_t* endpoint, const char* key);
net_conn_desc_t netplay_local_desc();

// Send paths. Fixed-family bodies take their fields in table order.
void netplay_send_ex(int32_t target, uint16_t kind, std::initializer_list<uint64_t> fields, uint32_t channel);
void netplay_send(int32_t target, uint16_t kind, std::initializer_list<uint64_t> fields = {});
void netplay_send_unreliable(int32_t target, uint16_t kind, std::initializer_list<uint64_t> fields = {});
void netplay_send_message(int32_t target, const netplay_msg_t& message, uint32_t channel);
void netplay_reply(net_conn_t* record, uint16_t kind, std::initializer_list<uint64_t> fields = {});
// Keeps the message for the local record and sends it as kind 9 to the target (-3: local only).
void netplay_schedule(int32_t target, uint32_t list, uint32_t due, uint16_t kind, std::initializer_list<uint64_t> fields);
void netplay_join_request(int32_t place);

// The handler sets and the closed handlers.
int32_t netplay_msg_player(net_conn_t* record, netplay_msg_t* message);
int32_t netplay_msg_watcher(net_conn_t* record, netplay_msg_t* message);
int32_t netplay_channel_closed(net_conn_t* record, const char* key, int32_t code, int32_t remote);
int32_t netplay_watch_closed(net_conn_t* record, const char* key, int32_t code, int32_t remote);

// Scheduled lists: deliver what is due; drop what aims at a record; empty both.
void netplay_scheduled_add(uint32_t list, uint32_t due, net_conn_t* record, const uint8_t* bytes, uint32_t n);
void netplay_scheduled_due_time(float clock);
void netplay_scheduled_due_frame(uint32_t frame);
void netplay_scheduled_drop(net_conn_t* record);
void netplay_scheduled_clear();
uint32_t netplay_scheduled_count(const net_conn_t* record);

// A record going away: places bound to it are let go.
void netplay_channel_forget(net_conn_t* record);
// A removed place's picks are reset (255, 0, 0) in every entry.
void netplay_selection_place_reset(int32_t place);
// The place of a record (-1 none) and the sender's place of a received message.
int32_t netplay_place_of(const net_conn_t* record);
