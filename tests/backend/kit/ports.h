// UDP ports for tests: one free on both loopback families, and one held until the holder goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace backendkit {

// Binds a UDP socket to the IPv4 wildcard address on `port` (0: a free one) and keeps it.
class HeldUdpPort {
public:
    explicit HeldUdpPort(uint16_t port = 0) : _fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            _port = ntohs(address.sin_port);
        }
    }
    ~HeldUdpPort() { release(); }
    HeldUdpPort(const HeldUdpPort&) = delete;
    HeldUdpPort& operator=(const HeldUdpPort&) = delete;

    uint16_t port() const { return _port; }  // 0 when binding failed
    void release()
    {
        if (_fd >= 0) close(_fd);
        _fd = -1;
    }

private:
    int _fd;
    uint16_t _port = 0;
};

// A UDP port that is free on both 127.0.0.1 and ::1 at the time of asking (0 when none was found).
inline uint16_t freePortOnBothFamilies()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        HeldUdpPort v4;
        const int v6 = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(v4.port());
        const bool both = v4.port() != 0 && bind(v6, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(v6);
        if (both) return v4.port();
    }
    return 0;
}

}  // namespace backendkit
