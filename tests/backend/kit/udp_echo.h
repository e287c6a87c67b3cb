// Plain UDP on 127.0.0.1 for the tunnel tests: an echo server that records what it received, and a
// local program's socket that sends a datagram and waits for the answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace backendkit {

using Datagram = std::vector<uint8_t>;

// A UDP socket on 127.0.0.1 with a free port.
class UdpSocket {
public:
    UdpSocket()
    {
        _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            _port = ntohs(address.sin_port);
        }
    }
    ~UdpSocket()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    uint16_t port() const { return _port; }
    bool sendTo(uint16_t port, const Datagram& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The next datagram (up to 64 KiB) and its source port, or nothing within the time.
    std::optional<std::pair<Datagram, uint16_t>> receive(std::chrono::milliseconds timeout) const
    {
        pollfd wait{_fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        Datagram bytes(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(got));
        return std::make_pair(std::move(bytes), ntohs(from.sin_port));
    }
    // Sends and waits for the answer's bytes.
    std::optional<Datagram> roundTrip(uint16_t port, const Datagram& bytes,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const
    {
        if (!sendTo(port, bytes)) {
            return std::nullopt;
        }
        auto answer = receive(timeout);
        if (!answer) {
            return std::nullopt;
        }
        return answer->first;
    }

private:
    int _fd = -1;
    uint16_t _port = 0;
};

// Answers every datagram with the same bytes, on a thread of its own; keeps what it received.
class UdpEcho {
public:
    UdpEcho() : _thread([this] { run(); }) {}
    ~UdpEcho()
    {
        _stop = true;
        _thread.join();
    }
    UdpEcho(const UdpEcho&) = delete;
    UdpEcho& operator=(const UdpEcho&) = delete;

    uint16_t port() const { return _socket.port(); }
    std::vector<Datagram> received() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }

private:
    void run()
    {
        while (!_stop) {
            auto datagram = _socket.receive(std::chrono::milliseconds(20));
            if (!datagram) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _received.push_back(datagram->first);
            }
            _socket.sendTo(datagram->second, datagram->first);
        }
    }

    UdpSocket _socket;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    std::vector<Datagram> _received;
    std::thread _thread;  // last: starts once the rest is built
};

}  // namespace backendkit
