// The RPC readers as the scene hands them messages: the input is a series of
// [route][length][bytes] records, each delivered from the host to a connected RPC scene on one of
// its reply routes (value, error, completion, cancellation) or on a procedure's route (a call).
// Before each record a typed, a void and a raw-packet call are made, so the ids a record names are
// often pending; the dispatcher is run between records and the scene disconnects at the end.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "../../tests/backend/kit/rpc_kit.h"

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
    RpcPlugin plugin;
    auto scene = std::make_shared<Scene_Impl>(connection, client, SceneAddress{"c", "app", "acc", "s"}, "token",
                                              backendkit::rpcHostInfos("1.1.0"), services.scope,
                                              std::vector<IPlugin*>{&plugin});
    scene->initialize(services.scope);
    auto rpc = scene->dependencyResolver().resolve<RpcService>();
    std::size_t read = 0;
    rpc->addProcedure("proc", [&read](std::shared_ptr<RpcRequestContext> context) {
        const std::string text = Serializer::deserialize<std::string>(context->inputStream());
        read += text.size();
        context->sendValue([&text](obytestream& stream) { Serializer::serialize(stream, text); });
        return pplx::task_from_result();
    });
    ConnectionResult result;
    result.sceneHandle = 142;
    result.routeMappings = {{"galewind.rpc.next", 1}, {"galewind.rpc.error", 2}, {"galewind.rpc.completed", 3},
                            {"galewind.rpc.cancel", 4}, {"proc", 5}};
    scene->setConnectionState({ConnectionState::Connecting, ""}, false);
    scene->completeConnectionInitialization(result);
    services.scenes->addScene(connection, scene);
    scene->setConnectionState({ConnectionState::Connected, ""}, false);

    std::vector<pplx::task<std::string>> texts;
    std::vector<pplx::task<void>> voids;
    std::vector<pplx::task<RpcPacket>> packets;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const uint16_t route = static_cast<uint16_t>(1 + data[at] % 5);
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        std::vector<uint8_t> message{142, static_cast<uint8_t>(route), 0};
        message.insert(message.end(), data + at + 2, data + at + 2 + length);
        at += 2 + length;
        texts.push_back(rpc->rpc<std::string>("game", pplx::cancellation_token::none(), 1));
        voids.push_back(rpc->rpc<void>("game", pplx::cancellation_token::none()));
        packets.push_back(rpc->observableToPacketTask(rpc->rpcObservable("game", StreamWriter()), "game",
                                                      pplx::cancellation_token::none()));
        try {
            services.dispatcher->dispatchPacket(std::make_shared<Packet>(connection, std::move(message)));
        } catch (const std::exception&) {
        }
        services.actions->update(std::chrono::milliseconds(1));
    }
    scene->setConnectionState({ConnectionState::Disconnecting, ""}, false);
    scene->setConnectionState({ConnectionState::Disconnected, "end"}, false);
    services.actions->update(std::chrono::milliseconds(5));
    return read == SIZE_MAX ? 1 : 0;
}
