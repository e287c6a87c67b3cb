// The HTTP API client against a raw server on loopback that answers far too much: the answer is
// refused by its Content-Length before its body is read, or once the bound was read, and neither
// the client's memory nor the bytes it takes grow with the answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../kit/capturing_logger.h"
#include "http/ApiClient.h"
#include "http/TokenHandler.h"

namespace {

using namespace Galewind;

constexpr std::size_t hugeBody = 100u << 20;

// What the server writes after the request's headers: a header block, then `body` when it is not
// empty, else `bodyBytes` blanks (in chunks of 64 KiB when `chunked`); then it closes.
struct Answer {
    Answer(std::string h, std::size_t bytes, bool inChunks = false)
        : headers(std::move(h)), bodyBytes(bytes), chunked(inChunks)
    {
    }
    Answer(std::string h, std::string text) : headers(std::move(h)), body(std::move(text)) {}
    std::string headers;
    std::size_t bodyBytes = 0;
    bool chunked = false;
    std::string body;
};

// One answer for every connection, served one connection at a time until destroyed; counts the
// body bytes the client took.
class RawHttpServer {
public:
    explicit RawHttpServer(Answer answer) : _answer(std::move(answer))
    {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(_listener, 8);
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        _thread = std::thread([this] { serve(); });
    }
    ~RawHttpServer()
    {
        _stop = true;
        _thread.join();
        close(_listener);
    }
    const std::string& endpoint() const { return _endpoint; }
    std::size_t bodyBytesSent() const { return _sent; }

private:
    void serve()
    {
        while (!_stop) {
            pollfd waiting{_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            const int connection = accept(_listener, nullptr, nullptr);
            if (connection < 0) continue;
            answer(connection);
            close(connection);
        }
    }
    // False once the client is gone or the server stops.
    bool send(int connection, const char* data, std::size_t length)
    {
        while (length > 0 && !_stop) {
            pollfd writable{connection, POLLOUT, 0};
            if (poll(&writable, 1, 50) <= 0) continue;
            const ssize_t written = ::send(connection, data, length, MSG_NOSIGNAL);
            if (written <= 0) return false;
            data += written;
            length -= static_cast<std::size_t>(written);
        }
        return length == 0;
    }
    void answer(int connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        if (!send(connection, _answer.headers.data(), _answer.headers.size())) return;
        if (!_answer.body.empty()) {
            send(connection, _answer.body.data(), _answer.body.size());
            return;
        }
        const std::string chunk(64 * 1024, ' ');
        char size[32];
        const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        for (std::size_t left = _answer.bodyBytes; left > 0; left -= chunk.size()) {
            if (_answer.chunked && !send(connection, size, static_cast<std::size_t>(sizeLength))) return;
            if (!send(connection, chunk.data(), chunk.size())) return;
            _sent += chunk.size();
            if (_answer.chunked && !send(connection, "\r\n", 2)) return;
        }
        if (_answer.chunked) send(connection, "0\r\n\r\n", 5);
    }

    Answer _answer;
    int _listener = -1;
    std::string _endpoint;
    std::atomic<bool> _stop{false};
    std::atomic<std::size_t> _sent{0};
    std::thread _thread;
};

// The process's peak resident size in bytes, after the peak was reset to the present size.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::size_t peakMemory()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

enum class Kind { Federation, Token, ServerInfo, Ping };

// "" when the request succeeded, else its error text.
std::string run(Kind kind, const std::string& endpoint)
{
    auto logger = std::make_shared<runtimetest::CapturingLogger>();
    HttpSettings settings;
    settings.serverEndpoints = {endpoint};
    auto api = std::make_shared<ApiClient>(logger, settings, std::make_shared<TokenHandler>(logger));
    const auto none = pplx::cancellation_token::none();
    try {
        switch (kind) {
        case Kind::Federation: api->getFederation({endpoint}, none).get(); break;
        case Kind::Token: api->getSceneEndpoint({endpoint}, "acc", "app", "lobby", {}, none).get(); break;
        case Kind::ServerInfo: api->getServerInfo("/info", none).get(); break;
        case Kind::Ping: api->ping(endpoint, none).get(); break;
        }
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

std::string headersOf(const std::string& status, const std::string& more)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nConnection: close\r\n" + more + "\r\n";
}

TEST(ApiClientAnswerBound, AnswersPastTheBoundFailBeforeTheyAreReadWhole)
{
    const std::string huge = std::to_string(hugeBody);
    const struct {
        const char* what;
        Answer answer;
    } answers[] = {
        {"100 MB after its true Content-Length", {headersOf("200 OK", "Content-Length: " + huge + "\r\n"), hugeBody}},
        {"a Content-Length of 100 MB before 64 KiB", {headersOf("200 OK", "Content-Length: " + huge + "\r\n"), 65536}},
        {"100 MB without a Content-Length", {headersOf("200 OK", ""), hugeBody}},
        {"100 MB in chunks", {headersOf("200 OK", "Transfer-Encoding: chunked\r\n"), hugeBody, true}},
        {"a 503 of 100 MB without a Content-Length", {headersOf("503 Service Unavailable", ""), hugeBody}},
    };
    const struct {
        const char* what;
        Kind kind;
    } kinds[] = {{"federation", Kind::Federation}, {"token", Kind::Token}, {"server information", Kind::ServerInfo}};
    // The HTTP library starts its shared thread pool with the first request: a small answer first,
    // so that the growth measured is the answers' own, not the threads' (each thread's state is
    // megabytes under the thread sanitizer).
    {
        RawHttpServer server(Answer(headersOf("200 OK", ""), R"({"name":"n","version":"v"})"));
        ASSERT_EQ(run(Kind::ServerInfo, server.endpoint()), "");
    }
    for (const auto& answer : answers) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(answer.what) + ", " + kind.what);
            RawHttpServer server(answer.answer);
            resetPeakMemory();
            const std::size_t before = peakMemory();
            const auto start = std::chrono::steady_clock::now();
            const std::string failure = run(kind.kind, server.endpoint());
            EXPECT_NE(failure.find("HTTP answer too large"), std::string::npos) << failure;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            // The bound and what the kernel's socket buffers hold, not the answer's 100 MB.
            // (The kernel may report the high-water mark a little lower than it read before.)
            EXPECT_LT(peakMemory(), before + (std::size_t(48) << 20));
            EXPECT_LT(server.bodyBytesSent(), std::size_t(32) << 20);
        }
    }
}

// A ping drops its answer unread, but the body is received all the same: bounded too.
TEST(ApiClientAnswerBound, APingTakesNoMoreThanTheBound)
{
    RawHttpServer server(Answer(headersOf("200 OK", ""), hugeBody));
    run(Kind::Ping, server.endpoint());
    // The answer's body arrives after the ping's task ended.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t sent = 0;
    do {
        sent = server.bodyBytesSent();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (server.bodyBytesSent() != sent && std::chrono::steady_clock::now() < end);
    EXPECT_LT(server.bodyBytesSent(), std::size_t(32) << 20);
}

// Answers within the bound are read as before, also a large one.
TEST(ApiClientAnswerBound, AnswersWithinTheBoundAreRead)
{
    const std::string federation =
        R"({"current":{"id":"c1","endpoints":["http://a:1"],"tags":[]},"clusters":[]})";
    const std::string info = R"({"name":"n","version":"v"})";
    const std::string padding(maxAnswerBytes - 1024, ' ');
    const struct {
        const char* what;
        Kind kind;
        std::string body;
    } rows[] = {
        {"a federation document", Kind::Federation, federation},
        {"a federation document padded near the bound", Kind::Federation, padding + federation},
        {"the server information", Kind::ServerInfo, info},
        {"the server information padded near the bound", Kind::ServerInfo, padding + info},
    };
    for (const auto& row : rows) {
        for (const bool declared : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (declared ? ", with its length" : ", to the end of the connection"));
            RawHttpServer server(Answer(
                headersOf("200 OK", declared ? "Content-Length: " + std::to_string(row.body.size()) + "\r\n" : ""),
                row.body));
            EXPECT_EQ(run(row.kind, server.endpoint()), "");
        }
    }
}

}  // namespace
