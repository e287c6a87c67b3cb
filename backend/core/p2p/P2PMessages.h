// The msgpack records of the peer-to-peer exchanges, between a client and the server and between
// two clients, and the route record that scene connections share. Written and read through the
// Serializer; the readers follow the field readers of foundation/RecordReading.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/RecordReading.h"

namespace Galewind {

using TextMap = std::map<std::string, std::string>;

// One route of a scene: a map {"Name", "Handle", "Metadata"}.
struct RouteDto {
    std::string name;
    uint16_t handle = 0;
    TextMap metadata;

    template <class Packer>
    void msgpack_pack(Packer& packer) const
    {
        packer.pack_map(3);
        packer.pack("Name"), packer.pack(name);
        packer.pack("Handle"), packer.pack(handle);
        packer.pack("Metadata"), packer.pack(metadata);
    }
    void msgpack_unpack(const msgpack::object& object);
    bool operator==(const RouteDto&) const = default;
};

// Join request and answer between two clients (system request 134): an array of 5.
struct P2PConnectToSceneMessage {
    std::string sceneId;  // the scene's URI
    uint8_t sceneHandle = 0;
    std::vector<RouteDto> routes;
    TextMap sceneMetadata;
    TextMap connectionMetadata;

    template <class Packer>
    void msgpack_pack(Packer& packer) const
    {
        packer.pack_array(5);
        packer.pack(sceneId), packer.pack(sceneHandle), packer.pack(routes);
        packer.pack(sceneMetadata), packer.pack(connectionMetadata);
    }
    // An array of fewer than two elements carries no scene handle and is refused as a type error.
    void msgpack_unpack(const msgpack::object& object);
    // One message from data[offset, size); offset moves past the bytes it used.
    static P2PConnectToSceneMessage read(const uint8_t* data, std::size_t size, std::size_t& offset);
    bool operator==(const P2PConnectToSceneMessage&) const = default;
};

// Leave request and answer between two clients (system request 135): an array of 2.
struct P2PDisconnectFromSceneMessage {
    std::string sceneId;
    std::string reason;

    template <class Packer>
    void msgpack_pack(Packer& packer) const
    {
        packer.pack_array(2);
        packer.pack(sceneId), packer.pack(reason);
    }
    void msgpack_unpack(const msgpack::object& object);
};

// The server's create-session request (3): a map, read only.
struct P2PSession {
    std::vector<uint8_t> sessionId;
    uint64_t remotePeerId = 0;
    std::string sceneId;
    std::string remoteSessionId;
    std::string owningSessionId;
    int32_t status = 3;

    void msgpack_unpack(const msgpack::object& object);
};

// The server's answer to request 3 and the payload of the relay request 12: an array of 4, read only.
struct P2PSessionResult {
    std::vector<uint8_t> sessionId;
    uint64_t reserved = 0;
    std::string address;
    std::string remoteSessionId;

    void msgpack_unpack(const msgpack::object& object);
};

// An array of 2: the endpoint text and a number that is read and not used.
struct P2PEndpoint {
    std::string address;
    int32_t reserved = 0;

    void msgpack_unpack(const msgpack::object& object);
};

// The server's pairing of two clients (requests 6 to 9): an array of 9, read only.
struct P2PPairing {
    uint64_t reserved1 = 0;
    uint64_t number = 0;
    P2PEndpoint listenerEndpoint;
    P2PEndpoint clientEndpoint;
    std::vector<uint8_t> sessionId;
    std::vector<uint8_t> reserved2;
    int32_t reserved3 = 0;
    std::vector<uint8_t> listenerSessionId;
    std::vector<uint8_t> clientSessionId;

    void msgpack_unpack(const msgpack::object& object);
};

// The hosting client's answer to the open-tunnel request 11: an array of 3. Elements missing
// from a shorter array keep their defaults.
struct OpenTunnelResult {
    bool useTunnel = false;
    std::string endpoint;
    uint8_t handle = 0;

    template <class Packer>
    void msgpack_pack(Packer& packer) const
    {
        packer.pack_array(3);
        packer.pack(useTunnel), packer.pack(endpoint), packer.pack(handle);
    }
    void msgpack_unpack(const msgpack::object& object);
};

}  // namespace Galewind
