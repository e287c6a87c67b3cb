/*
 * Stands for the scene's host by passing calls on to the scene. The scene owns this peer, so the
 * peer holds the scene weakly; a strong pointer would keep both alive for ever. Once the scene is
 * gone, sceneId and send throw.
 */
#include "scenes/ScenePeer.h"

#include "foundation/Exceptions.h"
#include "scenes/Scene_Impl.h"

namespace Galewind {

ScenePeer::ScenePeer(std::shared_ptr<IConnection> connection, uint8_t handle, RouteMap routes,
                     std::weak_ptr<Scene_Impl> scene)
    : _handle(handle), _routes(std::move(routes)), _connection(std::move(connection)), _scene(std::move(scene))
{
}

std::string ScenePeer::sceneId() const
{
    auto scene = _scene.lock();
    if (!scene) {
        throw ObjectDeletedException("Scene");
    }
    return scene->id();
}

void ScenePeer::send(const std::string& routeName, const StreamWriter& writer, int32_t priority, int32_t reliability,
                     const std::string& channelIdentifier)
{
    auto scene = _scene.lock();
    if (!scene) {
        throw ObjectDeletedException("");
    }
    scene->send(routeName, writer, priority, reliability, channelIdentifier);
}

pplx::task<void> ScenePeer::disconnect(pplx::cancellation_token token)
{
    auto scene = _scene.lock();
    if (!scene) {
        // A scene that no longer exists has nothing left to leave, so this succeeds instead of
        // throwing.
        return pplx::task_from_result();
    }
    return scene->disconnect(token);
}

}  // namespace Galewind
