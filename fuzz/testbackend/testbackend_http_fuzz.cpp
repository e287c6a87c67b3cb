// The test backend's HTTP side: each input is sent as it is (a request line, headers and a body)
// over a fresh loopback connection to the side, which serves the federation document, scene
// tokens and the server information, with a few paths bent (status, empty, plain, x-version). The
// side's writing is then closed and its answer read (two seconds at most). Whatever the request,
// the side answers or drops it, and keeps serving: a fault, a hang or a side that no longer takes
// connections ends the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testbackend/HttpSide.h"

namespace {

using namespace testbackend;

// Started once and never destroyed; stopped at exit.
uint16_t sidePort()
{
    static const uint16_t port = [] {
        HttpSettings settings;
        settings.port = 0;
        settings.clustersJson = R"([{"id":"c2","endpoints":["http://127.0.0.1:1"]}])";
        settings.bends["/bent-status"].status = 503;
        settings.bends["/bent-empty"].empty = true;
        settings.bends["/bent-plain"].plain = true;
        settings.bends["/_federation"].setVersion = true;
        settings.bends["/_federation"].version = "2";
        static HttpSide& side = *new HttpSide(settings);
        side.start();
        // Its listener stops before the HTTP library's thread pool, which would wait for it.
        std::atexit([] { side.stop(); });
        const std::string fields = side.readyFields();
        return static_cast<uint16_t>(std::stoi(fields.substr(fields.rfind(':') + 1)));
    }();
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The backend's events go to the standard output, one line each.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sidePort());
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) __builtin_trap();
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t written = ::send(connection, data + sent, size - sent, MSG_NOSIGNAL);
        if (written <= 0) break;
        sent += static_cast<std::size_t>(written);
    }
    ::shutdown(connection, SHUT_WR);
    char buffer[4096];
    for (;;) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        if (::recv(connection, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(connection);
    return 0;
}
