// The payloads and replies of the system requests that describe (136), connect (134), confirm (16)
// and leave (135, a bare handle) a scene on a server connection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "p2p/P2PMessages.h"

namespace Galewind {

// Payload of request 136: a map {"Token", "Metadata"}.
struct SceneInfosRequestDto {
    std::string token;
    TextMap metadata;  // the server connection's metadata

    template <class Packer>
    void msgpack_pack(Packer& packer) const
    {
        packer.pack_map(2);
        packer.pack("Token"), packer.pack(token);
        packer.pack("Metadata"), packer.pack(metadata);
    }
};

// Reply of request 136, read by key.
struct SceneInfosDto {
    std::string sceneId;
    TextMap metadata;
    std::vector<RouteDto> routes;
    std::string selectedSerializer;

    void msgpack_unpack(const msgpack::object& object);
};

// Payload of request 134: a map {"Token", "Routes", "SceneMetadata", "ConnectionMetadata"}.
struct ConnectToSceneMsg {
    std::string token;
    std::vector<RouteDto> routes;
    TextMap sceneMetadata;
    TextMap connectionMetadata;

    template <class Packer>
    void msgpack_pack(Packer& packer) const
    {
        packer.pack_map(4);
        packer.pack("Token"), packer.pack(token);
        packer.pack("Routes"), packer.pack(routes);
        packer.pack("SceneMetadata"), packer.pack(sceneMetadata);
        packer.pack("ConnectionMetadata"), packer.pack(connectionMetadata);
    }
};

// Reply of request 134, read by key.
struct ConnectionResult {
    uint8_t sceneHandle = 0;
    std::map<std::string, uint16_t> routeMappings;

    void msgpack_unpack(const msgpack::object& object);
};

// Payload of the confirmation request 16: a map {"SceneHandle"}.
struct SceneHandle {
    uint8_t sceneHandle = 0;

    template <class Packer>
    void msgpack_pack(Packer& packer) const
    {
        packer.pack_map(1);
        packer.pack("SceneHandle"), packer.pack(sceneHandle);
    }
};

}  // namespace Galewind
