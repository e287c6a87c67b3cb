/*
 * Wires matchmaking into the client and its scenes. The client gets a single GameFinder_Impl,
 * while a scene whose host metadata carries the finder key gets its own GameFinderService. The
 * scene hooks repeat the metadata test used at registration, because the service can be resolved
 * only where it was registered. Registration therefore comes before sceneCreated, which opens the
 * update route, and sceneDisconnecting, which ends a search still under way.
 */
#include "plugins/gamefinder/GameFinderPlugin.h"

#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "plugins/gamefinder/GameFinderService.h"
#include "plugins/gamefinder/GameFinder_Impl.h"
#include "plugins/users/UsersApi.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::GameFinder {

namespace {

bool isFinderScene(const std::shared_ptr<Scene>& scene)
{
    // Only the presence of a value counts: whatever non-empty text the host gives marks a finder,
    // and a null scene is not one.
    return scene && !scene->getHostMetadata(FinderNames::sceneKey).empty();
}

}  // namespace

PluginDescription GameFinderPlugin::getDescription() { return {FinderNames::pluginName, FinderNames::pluginVersion}; }

void GameFinderPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    builder
        .registerDependency<GameFinder_Impl>([](const DependencyScope& scope) {
            return std::make_shared<GameFinder_Impl>(scope.resolve<Users::UsersApi>());
        })
        .as<GameFinder_Impl>()
        .as<GameFinderApi>()
        .lifetime = Lifetime::Singleton;
}

void GameFinderPlugin::clientInitialized(std::shared_ptr<IClient> client)
{
    client->setMetadata(FinderNames::protocolKey, FinderNames::pluginVersion);
}

void GameFinderPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    if (!isFinderScene(scene)) {
        return;
    }
    builder
        .registerDependency<GameFinderService>([](const DependencyScope& scope) {
            std::shared_ptr<ILogger> logger;
            // A logger is optional. When none can be resolved, null is passed on and the service's
            // constructor puts a NullLogger in its place.
            try {
                logger = scope.resolve<ILogger>();
            } catch (const DependencyResolutionException&) {
            }
            return std::make_shared<GameFinderService>(scope.resolve<Scene>(), scope.resolve<RpcService>(), logger);
        })
        .lifetime = Lifetime::Singleton;
}

void GameFinderPlugin::sceneCreated(std::shared_ptr<Scene> scene)
{
    if (isFinderScene(scene)) {
        scene->dependencyResolver().resolve<GameFinderService>()->initialize();
    }
}

void GameFinderPlugin::sceneDisconnecting(std::shared_ptr<Scene> scene)
{
    if (isFinderScene(scene)) {
        scene->dependencyResolver().resolve<GameFinderService>()->onSceneDisconnecting();
    }
}

}  // namespace Galewind::GameFinder
