/*
 * Registers a host-only route for pushed frames, decodes each packet and raises the result as one
 * event.
 */
#include "plugins/spectate/SpectateService.h"

#include "foundation/Serializer.h"
#include "scenes/Route.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Spectate {

SpectateService::SpectateService(std::shared_ptr<ILogger> logger, std::shared_ptr<RpcService> rpc)
    : _rpc(std::move(rpc)), _logger(std::move(logger))
{
}

void SpectateService::initialize(const std::shared_ptr<Scene>& scene)
{
    // The route's handler holds the service weakly, so the route does not keep it alive, and a
    // packet arriving after its end is ignored.
    const std::weak_ptr<SpectateService> weakSelf = shared_from_this();
    scene->addRoute(
        SpectateNames::sendFrames,
        [weakSelf](std::shared_ptr<ScenePacket> packet) {
            std::shared_ptr<SpectateService> self = weakSelf.lock();
            if (!self) {
                return;
            }
            try {
                self->handleFrames(packet);
            } catch (const std::exception&) {
                // A malformed push is dropped; the plugin logs nothing.
            }
        },
        MessageOriginFilter::Host, {});
}

void SpectateService::handleFrames(const std::shared_ptr<ScenePacket>& packet)
{
    msgpack::object_handle value = Serializer::deserializeObject(packet->stream);
    // The whole list is read before the event is raised, so subscribers do not see the good frames
    // of a malformed push.
    std::vector<Frame> frames = readFrames(value.get());
    onFramesReceived(frames);
}

}  // namespace Galewind::Spectate
