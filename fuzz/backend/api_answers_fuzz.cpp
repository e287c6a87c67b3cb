// The client's HTTP answers: a server on loopback answers each request with the input after its
// first byte (status line, headers and body as sent) and closes, and the first byte picks the
// request: the federation document, a scene token or the server information. Whatever the answer,
// the request ends (with a value or an exception) and the process survives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/Logger.h"
#include "http/ApiClient.h"
#include "http/TokenHandler.h"

namespace {

using namespace Galewind;

// Serves the answer of the moment to each connection in turn. Never destroyed (nor is the client):
// its thread and the client's tasks run to the end of the process.
class RawAnswerServer {
public:
    RawAnswerServer()
    {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_listener, 16);
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        std::thread([this] { serve(); }).detach();
    }
    const std::string& endpoint() const { return _endpoint; }
    void setAnswer(std::string answer)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _answer = std::move(answer);
    }

private:
    void serve()
    {
        for (;;) {
            const int connection = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            answer(connection);
            ::close(connection);
        }
    }
    // Reads the request's headers (a second at most), writes the answer and leaves.
    void answer(int connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 1000) <= 0) return;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            answer = _answer;
        }
        const char* at = answer.data();
        for (std::size_t left = answer.size(); left > 0;) {
            const ssize_t written = ::send(connection, at, left, MSG_NOSIGNAL);
            if (written <= 0) return;
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        ::shutdown(connection, SHUT_WR);
    }

    int _listener = -1;
    std::string _endpoint;
    std::mutex _mutex;
    std::string _answer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static RawAnswerServer& server = *new RawAnswerServer;
    static const std::shared_ptr<ApiClient>& api = *new std::shared_ptr<ApiClient>([] {
        HttpSettings settings;
        settings.serverEndpoints = {server.endpoint()};
        const std::shared_ptr<ILogger> logger = NullLogger::instance();
        return std::make_shared<ApiClient>(logger, settings, std::make_shared<TokenHandler>(logger));
    }());
    if (size == 0) {
        return 0;
    }
    server.setAnswer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const auto none = pplx::cancellation_token::none();
    try {
        switch (data[0] % 3) {
        case 0: api->getFederation({server.endpoint()}, none).get(); break;
        case 1: api->getSceneEndpoint({server.endpoint()}, "acc", "app", "lobby", {}, none).get(); break;
        default: api->getServerInfo("/info", none).get(); break;
        }
    } catch (const std::exception&) {
        // A refused answer fails its request: the expected outcome for most inputs.
    }
    return 0;
}
