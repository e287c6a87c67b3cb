// The hosting side's scene requests as they read them: the input is a series of
// [type choice][length][payload] records, each dispatched as a system request 134, 137 or 135
// from a peer link, or 135 from the server connection, to a client that hosts the scene "game";
// the action dispatcher is run between records.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "../../tests/backend/kit/connection_pair.h"
#include "../../tests/backend/kit/fake_transport.h"
#include "../../tests/backend/kit/scene_kit.h"
#include "p2p/P2PSessions.h"
#include "scenes/PeerSceneRequests.h"
#include "transport/ConnectionsRepository.h"

namespace {

using namespace Galewind;

// The client's scene table with one scene, its URI known; leaving by handle ends at once.
class OneScene : public IConnectedScenes {
public:
    // An empty URI gives a failed task, the URI built from the scene's own address gives the
    // scene, and a different one gives a completed task holding null. A non-empty URI dereferences
    // `scene`, so it must be set before the first such call.
    pplx::task<std::shared_ptr<Scene>> getConnectedScene(const std::string& uri, pplx::cancellation_token) override
    {
        if (uri.empty()) {
            return pplx::task_from_exception<std::shared_ptr<Scene>>(std::runtime_error("SceneId is empty"));
        }
        return pplx::task_from_result(uri == buildSceneUri(scene->address()) ? std::shared_ptr<Scene>(scene) : nullptr);
    }
    pplx::task<void> disconnectSceneByHandle(std::shared_ptr<IConnection>, uint8_t, bool, const std::string&) override
    {
        // The arguments are ignored and the scene stays in place, so later records can still find
        // it after a disconnection.
        return pplx::task_from_result();
    }
    // Filled in after the handlers have received this table, but before the first record is
    // dispatched.
    std::shared_ptr<Scene_Impl> scene;
};

}  // namespace

// The client is rebuilt for each input, while the records of one input run against the same scene
// and connections. The order of records therefore matters: one can act on what an earlier one left
// behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    struct Kind {
        uint8_t type;
        bool fromServer;
    };
    // Each row pairs a request type with its sender. 135 appears twice so that it arrives both
    // from the peer and from the server connection.
    static const Kind kinds[] = {{134, false}, {137, false}, {135, false}, {135, true}};
    backendkit::Services services(false);
    auto repository = std::make_shared<ConnectionsRepository>(services.logger);
    auto transport = std::make_shared<backendkit::FakeTransport>();
    auto p2p = std::make_shared<P2PService>(repository, services.requests, transport, std::make_shared<Serializer>());
    ContainerBuilder builder;
    builder.registerInstance<ILogger>(services.logger);
    builder.registerInstance<RequestProcessor>(services.requests);
    builder.registerInstance<IActionDispatcher>(services.actions);
    builder.registerInstance<P2PService>(p2p);
    DependencyScope clientScope = builder.build();

    auto scenes = std::make_shared<OneScene>();
    // The builder passes each handler on to the request processor under its type. The lambda
    // refers to the local `services`, which outlives `handlers` because it is declared earlier.
    SystemRequestHandlerBuilder handlers([&](uint8_t type, SystemRequestHandler handler) {
        services.requests->addSystemRequestHandler(type, std::move(handler));
    });
    addPeerSceneHandlers(handlers, scenes, services.logger);
    services.registerProcessors();
    auto server = std::make_shared<backendkit::MemoryConnection>("c1", services);
    auto peer = std::make_shared<backendkit::MemoryConnection>("peer", services);
    server->setMetadata("type", "server");
    peer->setMetadata("type", "p2p");
    for (auto& connection : {server, peer}) {
        connection->setConnectionState(ConnectionState::Connecting);
        connection->setConnectionState(ConnectionState::Connected);
    }
    auto client = std::make_shared<backendkit::NoSceneClient>();
    scenes->scene = std::make_shared<Scene_Impl>(server, client, SceneAddress{"c1", "app", "acc", "game"}, "token",
                                                 SceneInfosDto{}, clientScope, std::vector<IPlugin*>{});
    scenes->scene->initialize(clientScope);
    RouteOptions open;
    // The filter admits messages whatever their origin, so the route is open to the peer as well
    // as to the host.
    open.originFilter = MessageOriginFilter::All;
    scenes->scene->addRoute("chat", [](std::shared_ptr<ScenePacket>) {}, open);

    uint16_t id = 1;
    std::size_t at = 0;
    while (at + 2 <= size) {
        // The remainder keeps the index inside the table: byte 7 gives 3, a 135 from the server.
        const Kind kind = kinds[data[at] % (sizeof(kinds) / sizeof(kinds[0]))];
        // A length byte larger than the rest of the input is cut to it, so the last record may be
        // shorter than it says.
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        std::vector<uint8_t> message{134, kind.type, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
        message.insert(message.end(), data + at + 2, data + at + 2 + length);
        ++id;
        at += 2 + length;
        try {
            // The sender is part of the case: the same bytes come in over the server connection or
            // the peer link, as the row says.
            services.dispatcher->dispatchPacket(
                std::make_shared<Packet>(kind.fromServer ? server : peer, std::move(message)));
        } catch (const std::exception&) {
        }
        // This stands outside the try, so it also runs after a record that threw, and queued
        // actions get a turn before the next record.
        services.actions->update(std::chrono::milliseconds(5));
    }
    return 0;
}
