// Scene messages in, as the packet dispatcher hands them over: the input is a series of
// [length][bytes] records, each dispatched from the host connection to a connected scene whose
// routes deliver at once, on the action dispatcher, or only from peers; the dispatcher is run
// between records and one state change is applied half-way through.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "../../tests/backend/kit/scene_kit.h"
#include "scenes/Plugin.h"
#include "scenes/SceneDispatcher.h"
#include "scenes/Scene_Impl.h"

namespace {

using namespace Galewind;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    backendkit::Services services(false);
    services.registerProcessors();
    auto connection = std::make_shared<backendkit::MemoryConnection>("host", services);
    connection->setMetadata("type", "server");
    connection->setConnectionState(ConnectionState::Connecting);
    connection->setConnectionState(ConnectionState::Connected);
    auto client = std::make_shared<backendkit::NoSceneClient>();
    auto scene = std::make_shared<Scene_Impl>(connection, client, SceneAddress{"c", "app", "acc", "s"}, "token",
                                              SceneInfosDto{}, services.scope, std::vector<IPlugin*>{});
    std::size_t delivered = 0;
    RouteOptions immediate;
    immediate.dispatchMode = DispatchMode::Immediate;
    RouteOptions peers;
    peers.originFilter = MessageOriginFilter::Peer;
    scene->addRoute("now", [&delivered](std::shared_ptr<ScenePacket> p) { delivered += p->stream.available(); },
                    immediate);
    scene->addRoute("later", [&delivered](std::shared_ptr<ScenePacket> p) {
        std::vector<uint8_t> rest;
        p->stream >> rest;
        delivered += rest.size();
        if (!rest.empty() && rest[0] == 0xEE) {
            throw std::runtime_error("refused");
        }
    });
    scene->addRoute("peers", [&delivered](std::shared_ptr<ScenePacket>) { ++delivered; }, peers);
    scene->initialize(services.scope);
    ConnectionResult result;
    result.sceneHandle = 142;
    result.routeMappings = {{"now", 5}, {"later", 6}, {"peers", 7}};
    scene->setConnectionState({ConnectionState::Connecting, ""}, false);
    scene->completeConnectionInitialization(result);
    services.scenes->addScene(connection, scene);

    std::size_t at = 0;
    bool connected = false;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        std::vector<uint8_t> message(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        if (!connected && at * 2 >= size) {
            scene->setConnectionState({ConnectionState::Connected, ""}, false);
            connected = true;
        }
        try {
            services.dispatcher->dispatchPacket(std::make_shared<Packet>(connection, std::move(message)));
        } catch (const std::exception&) {
        }
        services.actions->update(std::chrono::milliseconds(1));
    }
    return delivered == SIZE_MAX ? 1 : 0;
}
