/*
 * Connects RpcService to the life of a scene. The service is registered as a singleton of the
 * scene's dependencies, so the reply routes added in sceneCreated and the cleanup in
 * sceneDisconnected resolve the same instance. Each hook repeats the test of the host's metadata,
 * because without it the later ones would ask for a service that was not registered.
 */
#include "scenes/RpcPlugin.h"

#include "foundation/DependencyScope.h"
#include "scenes/RpcService.h"

namespace Galewind {

namespace {

bool rpcEnabled(const Scene& scene) { return scene.getHostMetadata(RpcRoutes::metadataKey) == RpcRoutes::version; }

}  // namespace

PluginDescription RpcPlugin::getDescription() { return PluginDescription("RPC", "1.0.0"); }

void RpcPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    if (!scene || !rpcEnabled(*scene)) {
        return;
    }
    builder
        .registerDependency<RpcService>([](const DependencyScope& scope) {
            return std::make_shared<RpcService>(scope.resolve<Scene>(), scope.resolve<IActionDispatcher>());
        })
        .lifetime = Lifetime::Singleton;
}

void RpcPlugin::sceneCreated(std::shared_ptr<Scene> scene)
{
    if (!scene || !rpcEnabled(*scene)) {
        return;
    }
    RouteOptions options;
    options.originFilter = MessageOriginFilter::Host;
    // Replies are handled on the receiving thread; RpcService then moves each delivery to where
    // that call's own options want it.
    options.dispatchMode = DispatchMode::Immediate;
    const std::pair<const std::string*, void (RpcService::*)(const RpcPacket&)> routes[] = {
        {&RpcRoutes::next, &RpcService::next},
        {&RpcRoutes::cancel, &RpcService::cancel},
        {&RpcRoutes::error, &RpcService::error},
        {&RpcRoutes::completed, &RpcService::complete},
    };
    // The scene's route holds this handler, so a strong pointer to the scene would form a cycle
    // and keep it alive.
    std::weak_ptr<Scene> weakScene = scene;
    for (const auto& [route, handler] : routes) {
        scene->addRoute(
            *route,
            [weakScene, handler = handler](RpcPacket packet) {
                if (auto held = weakScene.lock()) {
                    (held->dependencyResolver().resolve<RpcService>().get()->*handler)(packet);
                }
            },
            options);
    }
}

void RpcPlugin::sceneDisconnected(std::shared_ptr<Scene> scene, std::string reason)
{
    if (!scene || !rpcEnabled(*scene)) {
        return;
    }
    scene->dependencyResolver().resolve<RpcService>()->cancelAll("Scene disconnected: " + reason);
}

}  // namespace Galewind
