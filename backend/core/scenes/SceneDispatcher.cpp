/*
 * Keeps, for each connection, a table from scene handle to scene, and routes incoming scene
 * messages through it. The handle is the message's first byte; entryOf turns it into a table index
 * for handlePacket, removeScene and getScene. The table comes from the connection's dependency
 * scope, so the same handle can mean different scenes on different connections. Entries are weak
 * pointers read and written under the table's mutex, so being listed does not keep a scene alive.
 */
#include "scenes/SceneDispatcher.h"

#include <stdexcept>
#include <string>

#include "foundation/Logger.h"
#include "scenes/Scene_Impl.h"
#include "transport/SceneTable.h"

namespace Galewind {

namespace {

// The table entry of a handle; none for a handle that no scene can have.
bool entryOf(uint8_t handle, std::size_t& index)
{
    if (handle < SceneDispatcher::firstSceneHandle) {
        return false;
    }
    // Handle 141 gives entry 0 and handle 255 gives entry 114.
    index = handle - SceneDispatcher::firstSceneHandle;
    return index < SceneTable::size;
}

}  // namespace

SceneDispatcher::SceneDispatcher(std::shared_ptr<ILogger> logger) : _logger(std::move(logger)) {}

void SceneDispatcher::checkSceneHandle(uint8_t handle)
{
    std::size_t index = 0;
    if (!entryOf(handle, index)) {
        throw std::runtime_error("Scene handle " + std::to_string(handle) + " is outside 141 to 255");
    }
}

void SceneDispatcher::registerProcessor(PacketProcessorConfig& config)
{
    // The packet dispatcher's handler keeps this processor alive.
    config.addGeneralProcessor([self = shared_from_this()](uint8_t id, std::shared_ptr<Packet> packet) {
        return self->handlePacket(id, packet);
    });
}

bool SceneDispatcher::handlePacket(uint8_t id, const std::shared_ptr<Packet>& packet)
{
    std::size_t index = 0;
    if (!entryOf(id, index) || !packet || !packet->connection) {
        return false;
    }
    const std::string handleText = std::to_string(id);
    // The two bytes are the route handle that Scene_Impl::receivePacket reads next; they are only
    // counted here, not consumed.
    if (packet->stream.available() < 2) {
        _logger->log(LogLevel::Trace, "SceneDispatcher",
                     "Dropped a scene message without a route handle. sceneHandle=" + handleText,
                     packet->connection->ipAddress());
        return true;
    }
    auto table = packet->connection->dependencyScope().resolve<SceneTable>();
    std::shared_ptr<Scene_Impl> scene;
    {
        // The lock covers just the lookup. Delivery runs outside it because a handler that added
        // or removed a scene on this connection would lock the same non-recursive mutex again; the
        // shared pointer keeps the scene alive meanwhile.
        std::lock_guard<std::mutex> lock(table->mutex);
        scene = table->scenes[index].lock();
    }
    if (!scene) {
        _logger->log(LogLevel::Trace, "SceneDispatcher",
                     "Skipped message because scene not available. sceneHandle=" + handleText,
                     packet->connection->ipAddress());
        return true;
    }
    // Set before delivery, because the scene copies the packet's metadata into what it hands to
    // the handlers.
    packet->metadata["scene"] = scene->id();
    scene->receivePacket(packet);
    return true;
}

void SceneDispatcher::addScene(const std::shared_ptr<IConnection>& connection, const std::shared_ptr<Scene_Impl>& scene)
{
    // The handle is read from the host peer, so a scene without one cannot be filed yet and is
    // passed over without an error.
    if (!connection || !scene || !scene->host()) {
        return;
    }
    const uint8_t handle = scene->host()->handle();
    checkSceneHandle(handle);
    std::size_t index = handle - firstSceneHandle;
    auto table = connection->dependencyScope().resolve<SceneTable>();
    std::lock_guard<std::mutex> lock(table->mutex);
    // Replaces whatever the entry held; unlike takePeerSceneHandle, this does not look for a free
    // place, since the handle is already settled.
    table->scenes[index] = scene;
}

void SceneDispatcher::removeScene(const std::shared_ptr<IConnection>& connection, uint8_t handle)
{
    std::size_t index = 0;
    if (!connection || !entryOf(handle, index)) {
        return;
    }
    auto table = connection->dependencyScope().resolve<SceneTable>();
    std::lock_guard<std::mutex> lock(table->mutex);
    table->scenes[index].reset();
}

std::shared_ptr<Scene_Impl> SceneDispatcher::getScene(const std::shared_ptr<IConnection>& connection, uint8_t handle)
{
    std::size_t index = 0;
    if (!connection || !entryOf(handle, index)) {
        return {};
    }
    auto table = connection->dependencyScope().resolve<SceneTable>();
    std::lock_guard<std::mutex> lock(table->mutex);
    return table->scenes[index].lock();
}

uint8_t takePeerSceneHandle(IConnection& connection, const std::shared_ptr<Scene_Impl>& scene)
{
    constexpr std::size_t peerHandles = 115;
    auto table = connection.dependencyScope().resolve<SceneTable>();
    std::lock_guard<std::mutex> lock(table->mutex);
    for (std::size_t i = 0; i < peerHandles; ++i) {
        // An entry is expired when it was never filled, was reset, or its scene has been
        // destroyed, so a handle becomes free again even without removeScene.
        if (table->scenes[i].expired()) {
            table->scenes[i] = scene;
            return static_cast<uint8_t>(SceneDispatcher::firstSceneHandle + i);
        }
    }
    throw std::runtime_error("Failed to generate handle for scene.");
}

}  // namespace Galewind
