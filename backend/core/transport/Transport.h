// The transport's connections and incoming packets, as far as the foundations use them.
// The reliable-UDP transport itself implements ITransport.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ByteStream.h"

namespace Galewind {

// One connection to the server or a peer.
class IConnection {
public:
    virtual ~IConnection() = default;
};

// The client's transport.
class ITransport {
public:
    virtual ~ITransport() = default;
};

// An incoming packet: its origin connection, its metadata and a stream over its bytes,
// positioned at the first unread byte.
class Packet {
public:
    Packet(std::shared_ptr<IConnection> origin, std::vector<uint8_t> bytes)
        : connection(std::move(origin)), _bytes(std::move(bytes)),
          stream(_bytes.data(), static_cast<std::streamsize>(_bytes.size()))
    {
    }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    std::shared_ptr<IConnection> connection;
    std::map<std::string, std::string> metadata;

private:
    std::vector<uint8_t> _bytes;  // before `stream`, which reads it

public:
    ibytestream stream;
};

}  // namespace Galewind
