// A scene's way in and out, each against the bare layer under it, in one run: a 1,000-byte scene
// message through the scene dispatcher to an Immediate route against the packet dispatcher handing
// the same bytes to a bare catch-all processor, and a 1,000-byte host send through the scene
// against the connection's own send.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../../tests/backend/kit/scene_kit.h"
#include "scenes/SceneDispatcher.h"
#include "scenes/Scene_Impl.h"

namespace {

using namespace Galewind;

constexpr std::size_t payloadSize = 1000;

// A connected scene with handle 142, an Immediate local route "in" on handle 5 and the host's
// route "out" on handle 9, over an unencrypted connection of one end's services.
struct ConnectedScene {
    explicit ConnectedScene(std::size_t* delivered)
    {
        services.registerProcessors();
        connection->setMetadata("type", "server");
        connection->setConnectionState(ConnectionState::Connecting);
        connection->setConnectionState(ConnectionState::Connected);
        SceneInfosDto infos;
        infos.routes = {{"out", 9, {}}};
        scene = std::make_shared<Scene_Impl>(connection, client, SceneAddress{"c", "app", "acc", "s"}, "token", infos,
                                             services.scope, std::vector<IPlugin*>{});
        RouteOptions immediate;
        immediate.dispatchMode = DispatchMode::Immediate;
        scene->addRoute("in", [delivered](std::shared_ptr<ScenePacket> packet) {
            *delivered += static_cast<std::size_t>(packet->stream.available());
        }, immediate);
        scene->initialize(services.scope);
        ConnectionResult result;
        result.sceneHandle = 142;
        result.routeMappings = {{"in", 5}};
        scene->setConnectionState({ConnectionState::Connecting, ""}, false);
        scene->completeConnectionInitialization(result);
        services.scenes->addScene(connection, scene);
        scene->setConnectionState({ConnectionState::Connected, ""}, false);
    }

    backendkit::Services services{false};
    std::shared_ptr<backendkit::MemoryConnection> connection =
        std::make_shared<backendkit::MemoryConnection>("host", services);
    std::shared_ptr<backendkit::NoSceneClient> client = std::make_shared<backendkit::NoSceneClient>();
    std::shared_ptr<Scene_Impl> scene;
};

std::vector<uint8_t> sceneMessage()
{
    std::vector<uint8_t> bytes{142, 5, 0};
    bytes.resize(3 + payloadSize, 0x5a);
    return bytes;
}

void BM_SceneMessageToImmediateRoute(benchmark::State& state)
{
    std::size_t delivered = 0;
    ConnectedScene setup(&delivered);
    const std::vector<uint8_t> bytes = sceneMessage();
    for (auto _ : state) {
        setup.services.dispatcher->dispatchPacket(std::make_shared<Packet>(setup.connection, bytes));
    }
    if (delivered != state.iterations() * payloadSize) {
        state.SkipWithError("a message was not delivered");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payloadSize));
}
BENCHMARK(BM_SceneMessageToImmediateRoute);

// The baseline: the packet dispatcher hands the same bytes to a catch-all processor alone.
void BM_SceneMessageToBareCatchAll(benchmark::State& state)
{
    std::size_t delivered = 0;
    ConnectedScene setup(&delivered);
    struct Bare : IPacketProcessor {
        explicit Bare(std::size_t* seen) : count(seen) {}
        void registerProcessor(PacketProcessorConfig& config) override
        {
            config.addGeneralProcessor([this](uint8_t, std::shared_ptr<Packet> packet) {
                *count += static_cast<std::size_t>(packet->stream.available()) - 2;
                return true;
            });
        }
        std::size_t* count;
    };
    // The dispatcher keeps the handlers, not the processor: the handler refers to it, so it lives here.
    const auto bare = std::make_shared<Bare>(&delivered);
    auto dispatcher = std::make_shared<DefaultPacketDispatcher>(setup.services.logger);
    dispatcher->addProcessor(bare);
    const std::vector<uint8_t> bytes = sceneMessage();
    for (auto _ : state) {
        dispatcher->dispatchPacket(std::make_shared<Packet>(setup.connection, bytes));
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payloadSize));
}
BENCHMARK(BM_SceneMessageToBareCatchAll);

void BM_SceneHostSend(benchmark::State& state)
{
    std::size_t delivered = 0;
    ConnectedScene setup(&delivered);
    const std::vector<uint8_t> payload(payloadSize, 0x5a);
    const StreamWriter writer = [&payload](obytestream& stream) { stream << payload; };
    int64_t sent = 0;
    for (auto _ : state) {
        setup.scene->send("out", writer);
        if (++sent % 1024 == 0) {
            setup.connection->clearWire();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payloadSize));
}
BENCHMARK(BM_SceneHostSend);

// The baseline: the same frame through the connection's own send.
void BM_ConnectionSend(benchmark::State& state)
{
    std::size_t delivered = 0;
    ConnectedScene setup(&delivered);
    const std::vector<uint8_t> payload(payloadSize, 0x5a);
    const StreamWriter writer = [&payload](obytestream& stream) {
        stream << uint8_t{142} << uint16_t{9};
        stream << payload;
    };
    int64_t sent = 0;
    for (auto _ : state) {
        setup.connection->send(writer, 0, PacketPriority::Medium, PacketReliability::ReliableOrdered, SendMetadata());
        if (++sent % 1024 == 0) {
            setup.connection->clearWire();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payloadSize));
}
BENCHMARK(BM_ConnectionSend);

}  // namespace
