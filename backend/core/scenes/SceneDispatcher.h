// Hands each scene message (first byte 141 to 255) to the scene that the byte stands for on the
// connection the message came from.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/PacketDispatcher.h"

namespace Galewind {

class IConnection;
class ILogger;
class Packet;
class Scene_Impl;

class SceneDispatcher : public IPacketProcessor, public std::enable_shared_from_this<SceneDispatcher> {
public:
    static constexpr uint8_t firstSceneHandle = 141;

    explicit SceneDispatcher(std::shared_ptr<ILogger> logger);

    // std::runtime_error naming a handle outside 141 to 255.
    static void checkSceneHandle(uint8_t handle);

    // Joins the catch-all list, which also sees messages that other processors took.
    void registerProcessor(PacketProcessorConfig& config) override;
    // True when the message was for a scene (delivered, or dropped as unusable).
    bool handlePacket(uint8_t id, const std::shared_ptr<Packet>& packet);

    // Files the scene under its host peer's handle; a handle outside 141 to 255 is refused.
    void addScene(const std::shared_ptr<IConnection>& connection, const std::shared_ptr<Scene_Impl>& scene);
    void removeScene(const std::shared_ptr<IConnection>& connection, uint8_t handle);
    std::shared_ptr<Scene_Impl> getScene(const std::shared_ptr<IConnection>& connection, uint8_t handle);

private:
    std::shared_ptr<ILogger> _logger;
};

// Files the scene under the first free handle among the connection's 115 first (141 to 255) and
// returns it; the search and the store are one step under the table's mutex, so two joins never
// get one handle. std::runtime_error "Failed to generate handle for scene." when none is free.
uint8_t takePeerSceneHandle(IConnection& connection, const std::shared_ptr<Scene_Impl>& scene);

}  // namespace Galewind
