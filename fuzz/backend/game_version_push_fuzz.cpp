// The versions the server pushes: the input is a series of [route][length][payload] records, each
// delivered from the host to a connected scene as a "gameVersion.update" (route byte even) or
// "serverVersion.update" message, the dispatcher run after each; whatever the payload, the routes
// read it inside its bytes and hand a version on only as a text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "../../tests/backend/kit/scene_kit.h"
#include "plugins/gameversion/GameVersion.h"
#include "scenes/SceneDispatcher.h"
#include "scenes/Scene_Impl.h"

using namespace Galewind;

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
    GameVersion::detail::GameVersionService service(scene);
    std::size_t versions = 0;
    service.callbacks().onGameVersionUpdate = [&versions](const std::string& text) { versions += text.size() + 1; };
    service.callbacks().onServerVersionUpdate = [&versions](const std::string& text) { versions += text.size() + 1; };
    scene->initialize(services.scope);
    ConnectionResult result;
    result.sceneHandle = 142;
    result.routeMappings = {{"gameVersion.update", 5}, {"serverVersion.update", 6}};
    scene->setConnectionState({ConnectionState::Connecting, ""}, false);
    scene->completeConnectionInitialization(result);
    services.scenes->addScene(connection, scene);
    scene->setConnectionState({ConnectionState::Connected, ""}, false);

    std::size_t at = 0;
    while (at + 1 < size) {
        const uint16_t route = (data[at] & 1) ? 6 : 5;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        obytestream message;
        message << uint8_t(142) << route;
        message << std::vector<uint8_t>(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        try {
            services.dispatcher->dispatchPacket(std::make_shared<Packet>(connection, message.bytes()));
        } catch (const std::exception&) {
        }
        services.actions->update(std::chrono::milliseconds(1));
    }
    return versions > size + 2 * size ? 1 : 0;
}
