// The first byte of every payload on the reliable-UDP wire. RakNet's own ids keep RakNet's names;
// 48 and 115 are RakNet numbers whose RakNet meaning is unused here and that carry messages of
// this wire instead. Only 58, 59, 134 to 139 and 141 to 255 reach the packet dispatcher.
#pragma once

#include <cstdint>

namespace Galewind {

enum MessageId : uint8_t {
    ID_UNCONNECTED_PING = 1,
    ID_UNCONNECTED_PING_OPEN_CONNECTIONS = 2,
    ID_CONNECTION_REQUEST_ACCEPTED = 16,
    ID_CONNECTION_ATTEMPT_FAILED = 17,
    ID_ALREADY_CONNECTED = 18,
    ID_NEW_INCOMING_CONNECTION = 19,
    ID_NO_FREE_INCOMING_CONNECTIONS = 20,
    ID_DISCONNECTION_NOTIFICATION = 21,
    ID_CONNECTION_LOST = 22,
    ID_CONNECTION_BANNED = 23,
    ID_INVALID_PASSWORD = 24,
    ID_INCOMPATIBLE_PROTOCOL_VERSION = 25,
    ID_IP_RECENTLY_CONNECTED = 26,
    ID_UNCONNECTED_PONG = 28,
    ID_ADVERTISE_SYSTEM = 29,
    ID_ADVERTISE_PEER = 48,       // who is on the other end of a fresh direct link
    ID_P2P_RELAY = 58,            // a message relayed by the server between two peers
    ID_TUNNEL_DATAGRAM = 59,      // one datagram of a local UDP tunnel
    ID_CLOSE_DETAILS = 115,       // why the server will close the link
    ID_SYSTEM_REQUEST = 134,      // request type, 16-bit request id, payload
    ID_ENCRYPTED_PACKET = 135,    // nonce, AES-GCM ciphertext of the inner message, tag
    ID_REPLY_NEXT = 137,          // request id, one value of the reply
    ID_REPLY_COMPLETE = 138,      // request id, 1 when a value went out before
    ID_REPLY_ERROR = 139,         // request id, the error text as one msgpack string
    ID_CONNECTION_RESULT = 140,   // the server has taken our connection
    ID_SCENES = 141,              // 141 to 255: the scene whose handle is the id minus 141
};

}  // namespace Galewind
