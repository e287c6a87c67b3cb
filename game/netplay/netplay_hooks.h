// The online layer's calls into the game (sm_hooks_t) as net play fills them: the log, the client
// version, party events handed to the handler set of the party mode, and the game session's life:
// its in-match routes, the local place, the connect handshake, the peer endpoint and the
// spectate channels.
#pragma once

#include <cstdint>

#include "online/online.h"

// The party-event hooks (entries 5 to 28) of one party mode, in the hook table's order.
struct party_mode_handlers_t {
#define NETPLAY_PARTY_HOOK(entry, name, result, args) result(*name) args;
#define NETPLAY_PARTY_HOOKS(X)                                                                                 \
    X(5, party_code, void, (const char*))                                                                       \
    X(6, party_joined, void, ())                                                                                \
    X(7, party_exited, void, ())                                                                                \
    X(8, party_failed, void, ())                                                                                \
    X(9, layer_destroyed, void, ())                                                                             \
    X(10, party_left, void, ())                                                                                 \
    X(11, settings_changed, void, (const uint8_t*, uint32_t, const char*, uint32_t))                            \
    X(12, settings_sent, bool, (const uint8_t*, uint32_t, const char*, uint32_t))                               \
    X(13, member_added, void, (uint32_t))                                                                       \
    X(14, member_changed, void, (uint32_t))                                                                     \
    X(15, member_removed, void, (uint32_t, uint32_t))                                                           \
    X(16, member_dropped, void, (uint32_t, uint32_t))                                                           \
    X(17, member_data, void, (uint32_t, const uint8_t*, uint32_t))                                              \
    X(18, member_data_sent, bool, (uint32_t, const uint8_t*, uint32_t))                                         \
    X(19, member_leader, void, (uint32_t))                                                                      \
    X(20, member_not_leader, void, (uint32_t))                                                                  \
    X(21, place_user, bool, (int32_t, uint32_t*))                                                               \
    X(22, is_count_three, bool, ())                                                                             \
    X(23, is_count_two, bool, ())                                                                               \
    X(24, local_is_player, bool, ())                                                                            \
    X(25, match_ready, bool, ())                                                                                \
    X(26, notice_two, void, ())                                                                                 \
    X(27, notice_eight, void, ())                                                                               \
    X(28, party_task_done, void, ())
    NETPLAY_PARTY_HOOKS(NETPLAY_PARTY_HOOK)
#undef NETPLAY_PARTY_HOOK
};

enum { NETPLAY_PARTY_MODES = 5 };
// The handler set of each party mode 0..4; every set starts as the hook table's defaults (an
// empty slot, a null pointer, does nothing and answers false).
extern party_mode_handlers_t netplay_party_handlers[NETPLAY_PARTY_MODES];

// Fills the hook table (entries 32, 36 and 40 keep their defaults).
void sm_hooks_install();

// The in-match route handlers on the game thread: the sender's session id and the scene
// message's bytes. A connect message is acted on at once; the channels' messages are taken in as
// arrivals (pings answered at once) and reach the transport at the next receive phase.
void netplay_route_connect(const char* sender, const uint8_t* bytes, uint32_t length);
void netplay_route_channel_0(const char* sender, const uint8_t* bytes, uint32_t length);
void netplay_route_channel_1(const char* sender, const uint8_t* bytes, uint32_t length);
// A peer of the game session's scene is gone (the peer-disconnected hook, by id).
void netplay_peer_lost(const char* id, int32_t reason);

// The connect message body: a two-element array [place, kind] in the shortest integer forms.
uint32_t netplay_connect_body(int32_t place, uint32_t kind, uint8_t* out);
// Reads a body; false (and nothing happens) unless it is an array of at least two integers with
// the place a signed 32-bit value and the kind in 0..2^32-1. *elements tells a short array.
bool netplay_connect_read(const uint8_t* bytes, uint32_t length, int32_t* place, uint32_t* kind, uint32_t* elements);

const char* netplay_client_version();
