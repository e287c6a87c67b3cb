// A TCP endpoint on 127.0.0.1 that nothing listens on: connecting is refused.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace backendkit {

inline std::string refusedHttpEndpoint()
{
    // Bound and never listened on, and held for the process's life: a connection to it is refused,
    // and no other program can take the port meanwhile (a port closed again could be).
    static const std::string endpoint = [] {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }();
    return endpoint;
}

}  // namespace backendkit
