// The replies a client reads at its session start-up: the session reply (request 14: the token
// and the session id) and the clock's pong (request 2: the server time). A client with a stand-in
// transport sends the request over a memory connection; the input's first byte picks the request
// and the reply kind (value or error), the rest is the reply's payload.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "../../tests/backend/kit/connection_pair.h"
#include "../../tests/backend/kit/fake_transport.h"
#include "client/Client.h"
#include "requests/SyncClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The id of the last request of `type` on the wire, waiting up to 200 ms for it; -1 when none.
int requestId(const backendkit::MemoryConnection& connection, uint8_t type)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    do {
        for (const Bytes& sent : connection.wire()) {
            if (sent.size() >= 4 && sent[0] == 134 && sent[1] == type) {
                return sent[2] | (sent[3] << 8);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    if (size == 0) {
        return 0;
    }
    auto configuration = Configuration::create("", "acc", "app", "5.0.2");
    for (IPlugin* plugin : configuration->plugins) delete plugin;
    configuration->plugins.clear();
    configuration->transportFactory = [](const DependencyScope&) -> std::shared_ptr<ITransport> {
        return std::make_shared<backendkit::FakeTransport>();
    };
    auto client = std::dynamic_pointer_cast<Client>(IClient::create(configuration));
    backendkit::Services services(false);
    auto connection = std::make_shared<backendkit::MemoryConnection>("c1", services);
    connection->setMetadata("type", "p2p");  // plain on the wire
    connection->setConnectionState(ConnectionState::Connecting);
    connection->setConnectionState(ConnectionState::Connected);

    const bool clockReply = data[0] & 1;
    const bool errorReply = data[0] & 2;
    pplx::task<void> session = pplx::task_from_result();
    std::shared_ptr<SyncClock> clock;
    if (clockReply) {
        clock = client->dependencyResolver().resolve<SyncClock>();
        clock->start(connection, pplx::cancellation_token::none());
    } else {
        session = client->requestSessionToken(connection, 0, pplx::cancellation_token::none());
    }
    const int id = requestId(*connection, clockReply ? 2 : 14);
    if (id >= 0) {
        Bytes reply{static_cast<uint8_t>(errorReply ? 139 : 137), static_cast<uint8_t>(id & 0xFF),
                    static_cast<uint8_t>(id >> 8)};
        reply.insert(reply.end(), data + 1, data + size);
        try {
            client->dispatchPacket(std::make_shared<Packet>(connection, std::move(reply)));
            if (!errorReply) {
                client->dispatchPacket(std::make_shared<Packet>(
                    connection, Bytes{138, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), 1}));
            }
        } catch (const std::exception&) {
        }
    }
    if (clock) {
        clock->stopIfRunning();
    }
    connection->close("end");
    try {
        session.wait();
        session.get();
    } catch (const std::exception&) {
    }
    return 0;
}
