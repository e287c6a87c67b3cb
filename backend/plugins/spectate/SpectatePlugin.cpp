/*
 * Gives a scene a SpectateService when its host metadata has a value for the spectate key,
 * registering it first and initializing it once the scene is created, with the same test guarding
 * both steps.
 */
#include "plugins/spectate/SpectatePlugin.h"

#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "plugins/spectate/SpectateService.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Spectate {

namespace {

bool offersSpectating(const std::shared_ptr<Scene>& scene)
{
    return scene && !scene->getHostMetadata(SpectateNames::sceneKey).empty();
}

}  // namespace

PluginDescription SpectatePlugin::getDescription() { return {SpectateNames::pluginName, SpectateNames::pluginVersion}; }

void SpectatePlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    if (!offersSpectating(scene)) {
        return;
    }
    builder
        .registerDependency<SpectateService>([](const DependencyScope& scope) {
            std::shared_ptr<ILogger> logger;
            // A logger that cannot be resolved is replaced by the null logger, but a failure to
            // resolve RpcService still escapes.
            try {
                logger = scope.resolve<ILogger>();
            } catch (const DependencyResolutionException&) {
                logger = NullLogger::instance();
            }
            return std::make_shared<SpectateService>(logger, scope.resolve<RpcService>());
        })
        .lifetime = Lifetime::Singleton;
}

void SpectatePlugin::sceneCreated(std::shared_ptr<Scene> scene)
{
    if (offersSpectating(scene)) {
        // Initialization is kept out of the factory's constructor call because it uses
        // shared_from_this, which needs an owning shared_ptr.
        scene->dependencyResolver().resolve<SpectateService>()->initialize(scene);
    }
}

}  // namespace Galewind::Spectate
