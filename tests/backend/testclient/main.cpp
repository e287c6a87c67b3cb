// A client program for the backend's two-process tests: one Client set up by its options, commands
// on standard input, one JSON object per line on standard output. The main-thread dispatcher is
// pumped every 10 ms, as the game does.
//
// Options: --http URL (the backend), --no-encryption, --tunnel-server-port N.
// Commands: open | p2p TOKEN | request ID TYPE [HEX] | raw ID HEX | close ID | show ID | sessions | quit
// Tunnels: register SERVER | tunnel ID SERVER [COUNT] | drop NAME | tunnels
// ID is a connection id; "server" names the server connection. A registered server or an opened
// tunnel is kept under a name ("t1", "t2", ...) until `drop` releases it.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client/Client.h"
#include "client/Configuration.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "http/ApiClient.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TaskFailureReport.h"
#include "requests/RequestProcessor.h"
#include "transport/RelayConnection.h"

namespace {

using namespace Galewind;
using Fields = std::vector<std::pair<std::string, std::string>>;

std::mutex outputMutex;

std::string escape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void emit(const std::string& event, const Fields& fields)
{
    std::string line = "{\"event\":\"" + escape(event) + "\"";
    for (const auto& [name, value] : fields) {
        line += ",\"" + escape(name) + "\":\"" + escape(value) + "\"";
    }
    line += "}\n";
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string hex(const uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

bool unhex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Lines up to Info, and every line of the close hook's category.
class LineLogger : public ILogger {
public:
    using ILogger::log;
    void log(LogLevel level, const std::string& category, const std::string& message,
             const std::string& data) override
    {
        if (level <= LogLevel::Info || category == "P2PRequestModule") {
            emit("log", {{"level", std::to_string(static_cast<int>(level))},
                         {"category", category},
                         {"message", message},
                         {"data", data}});
        }
    }
};

class Program {
public:
    Program(const std::string& http, bool encryption, uint16_t tunnelServerPort)
    {
        auto configuration = Configuration::create(http, "acc", "app", "5.0.2");
        configuration->tunnelServerPort = tunnelServerPort;
        configuration->logger = std::make_shared<LineLogger>();
        configuration->encryptionEnabled = encryption;
        configuration->actionDispatcher = _dispatcher;
        _client = std::dynamic_pointer_cast<Client>(IClient::create(configuration));
    }

    void pump() { _dispatcher->update(std::chrono::milliseconds(5)); }

    void run(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, first, second, third;
        in >> verb >> first >> second >> third;
        try {
            if (verb == "open") open();
            else if (verb == "p2p") p2p(first);
            else if (verb == "request") request(first, second, third);
            else if (verb == "raw") raw(first, second);
            else if (verb == "close") connection(first)->close("");
            else if (verb == "show") show(first);
            else if (verb == "sessions") sessions();
            else if (verb == "register") registerServer(first);
            else if (verb == "tunnel") openTunnels(first, second, third);
            else if (verb == "drop") drop(first);
            else if (verb == "tunnels") listTunnels();
            else if (!verb.empty()) emit("failed", {{"command", line}, {"message", "unknown command"}});
        } catch (const std::exception& failure) {
            emit("failed", {{"command", line}, {"message", failure.what()}});
        }
    }

private:
    std::shared_ptr<IConnectionManager> connections() const
    {
        return _client->dependencyResolver().resolve<IConnectionManager>();
    }
    std::shared_ptr<IConnection> connection(const std::string& id) const
    {
        auto found = connections()->getConnection(id == "server" ? "c1" : id);
        if (!found) {
            throw std::runtime_error("no connection " + id);
        }
        return found;
    }
    template <class T>
    static void report(pplx::task<T> task, const std::string& command, std::function<void(T)> done)
    {
        task.then([command, done](pplx::task<T> finished) {
            try {
                done(finished.get());
            } catch (...) {
                emit("failed", {{"command", command}, {"message", failureText(std::current_exception())}});
            }
        });
    }

    void open()
    {
        std::weak_ptr<Client> weak = _client;
        auto none = pplx::cancellation_token::none();
        auto opened = _client->getFederation(none)
                          .then([weak, none](Federation federation) {
                              auto client = weak.lock();
                              auto api = client->dependencyResolver().resolve<ApiClient>();
                              return api->getSceneEndpoint(federation.current.endpoints, "acc", "app", "lobby", {},
                                                           none);
                          })
                          .then([weak, none](SceneEndpoint endpoint) {
                              return weak.lock()->getServerConnection("c1", endpoint, none);
                          });
        report<std::shared_ptr<IConnection>>(opened, "open", [weak](std::shared_ptr<IConnection>) {
            emit("opened", {{"sessionId", weak.lock()->sessionId()}});
        });
    }

    void p2p(const std::string& token)
    {
        auto service = _client->dependencyResolver().resolve<P2PService>();
        report<std::shared_ptr<IConnection>>(
            service->connect(connection("server"), token, pplx::cancellation_token::none()), "p2p",
            [](std::shared_ptr<IConnection> peer) { describe("p2p", peer); });
    }

    void request(const std::string& id, const std::string& typeText, const std::string& payloadHex)
    {
        std::vector<uint8_t> payload;
        if (typeText.empty() || !unhex(payloadHex, payload)) {
            throw std::invalid_argument("usage: request ID TYPE [HEX]");
        }
        const int type = std::stoi(typeText);
        auto processor = _client->dependencyResolver().resolve<RequestProcessor>();
        auto reply = processor->sendSystemRequest(
            connection(id), static_cast<uint8_t>(type),
            [payload](obytestream& stream) { stream.write(payload.data(), static_cast<std::streamsize>(payload.size())); },
            0, pplx::cancellation_token::none());
        report<std::shared_ptr<Packet>>(reply, "request", [id, typeText](std::shared_ptr<Packet> packet) {
            std::string value;
            if (packet) {
                const auto rest = static_cast<std::size_t>(packet->stream.available());
                std::vector<uint8_t> bytes(rest);
                packet->stream.read(bytes.data(), static_cast<std::streamsize>(rest));
                value = hex(bytes.data(), bytes.size());
            }
            emit("reply", {{"id", id}, {"type", typeText}, {"value", value}});
        });
    }

    void raw(const std::string& id, const std::string& bytesHex)
    {
        std::vector<uint8_t> bytes;
        if (!unhex(bytesHex, bytes) || bytes.empty()) {
            throw std::invalid_argument("usage: raw ID HEX");
        }
        connection(id)->send(
            [bytes](obytestream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
            0, PacketPriority::Medium, PacketReliability::ReliableOrdered, SendMetadata());
        emit("sent", {{"id", id}});
    }

    static void describe(const std::string& event, const std::shared_ptr<IConnection>& peer)
    {
        emit(event, {{"id", peer->id()},
                     {"type", peer->getMetadata("type")},
                     {"state", std::to_string(peer->getConnectionState().state)},
                     {"relay", peer->typeId() == typeId<RelayConnection>() ? "1" : "0"}});
    }

    void show(const std::string& id)
    {
        auto found = connections()->getConnection(id == "server" ? "c1" : id);
        if (!found) {
            emit("connection", {{"id", id}, {"present", "0"}});
            return;
        }
        describe("connection", found);
    }

    void sessions()
    {
        std::string list;
        for (const auto& [key, status] : _client->dependencyResolver().resolve<P2PSessions>()->list()) {
            list += (list.empty() ? "" : ";") + key + "=" + std::to_string(status);
        }
        emit("sessions", {{"sessionId", _client->sessionId()}, {"list", list}});
    }

    // Tunnels ------------------------------------------------------------------------------
    struct Kept {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<P2PTunnel>> tunnels;
        int next = 0;
        std::string keep(std::shared_ptr<P2PTunnel> tunnel)
        {
            std::lock_guard<std::mutex> lock(mutex);
            const std::string name = "t" + std::to_string(++next);
            tunnels[name] = std::move(tunnel);
            return name;
        }
    };

    static Fields tunnelFields(const std::string& name, const P2PTunnel& tunnel)
    {
        return {{"name", name}, {"serverId", tunnel.serverId}, {"address", tunnel.address},
                {"port", std::to_string(tunnel.port)}};
    }

    void registerServer(const std::string& serverId)
    {
        auto tunnel = _client->dependencyResolver().resolve<P2PService>()->registerServer(serverId);
        emit("registered", tunnelFields(_kept->keep(tunnel), *tunnel));
    }

    // COUNT requests at once; each tunnel or failure is its own event.
    void openTunnels(const std::string& peer, const std::string& serverId, const std::string& countText)
    {
        const int count = countText.empty() ? 1 : std::stoi(countText);
        auto service = _client->dependencyResolver().resolve<P2PService>();
        for (int i = 0; i < count; ++i) {
            report<std::shared_ptr<P2PTunnel>>(service->openTunnel(peer, serverId, pplx::cancellation_token::none()),
                                               "tunnel", [kept = _kept, peer](std::shared_ptr<P2PTunnel> tunnel) {
                                                   Fields fields = tunnelFields(kept->keep(tunnel), *tunnel);
                                                   fields.emplace_back("peer", peer);
                                                   emit("tunnel", fields);
                                               });
        }
    }

    void drop(const std::string& name)
    {
        std::shared_ptr<P2PTunnel> released;
        {
            std::lock_guard<std::mutex> lock(_kept->mutex);
            const auto found = _kept->tunnels.find(name);
            if (found == _kept->tunnels.end()) {
                throw std::runtime_error("no tunnel " + name);
            }
            released = std::move(found->second);
            _kept->tunnels.erase(found);
        }
        released.reset();
        emit("dropped", {{"name", name}});
    }

    // "handle:peer:server:host|client:port;" for every open tunnel end.
    void listTunnels()
    {
        std::string list;
        int count = 0;
        for (const auto& entry : _client->dependencyResolver().resolve<P2PTunnels>()->list()) {
            list += std::to_string(entry.handle) + ":" + entry.peerSessionId + ":" + entry.serverId + ":" +
                    (entry.hostSide ? "host" : "client") + ":" + std::to_string(entry.port) + ";";
            ++count;
        }
        emit("tunnels", {{"count", std::to_string(count)}, {"list", list}});
    }

    std::shared_ptr<MainThreadActionDispatcher> _dispatcher = std::make_shared<MainThreadActionDispatcher>();
    std::shared_ptr<Client> _client;
    std::shared_ptr<Kept> _kept = std::make_shared<Kept>();
};

}  // namespace

int main(int argc, char** argv)
{
    std::string http;
    bool encryption = true;
    uint16_t tunnelServerPort = 7777;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--http" && i + 1 < argc) {
            http = argv[++i];
        } else if (argument == "--no-encryption") {
            encryption = false;
        } else if (argument == "--tunnel-server-port" && i + 1 < argc) {
            tunnelServerPort = static_cast<uint16_t>(std::stoul(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: backend_testclient --http URL [--no-encryption] [--tunnel-server-port N]\n");
            return 2;
        }
    }
    Program program(http, encryption, tunnelServerPort);
    std::printf("testclient ready\n");
    std::fflush(stdout);
    std::string pending;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 10) > 0) {
            char buffer[4096];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            bool quit = false;
            for (std::size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                quit = line == "quit";
                if (!quit) {
                    program.run(line);
                }
            }
            if (quit) {
                break;
            }
        }
        program.pump();
    }
    return 0;
}
