/*
 * Ties game sessions to the client's lifetime and to the lifetime of each scene. One session
 * object is registered for the client, and a service is registered for each scene whose host
 * metadata has a value under SessionNames::sceneKey. The scene callbacks repeat that metadata test
 * and then pass the event to the session, the service or both, so the plugin keeps no state of its
 * own. A scene's dependencies must be registered before sceneCreated runs, because that callback
 * resolves the service.
 */
#include "plugins/gamesessions/GameSessionsPlugin.h"

#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "http/TokenHandler.h"
#include "plugins/gamesessions/GameSessionService.h"
#include "plugins/gamesessions/GameSession_Impl.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Scene.h"

namespace Galewind::GameSessions {

namespace {

// A null scene counts as no session scene, so the callbacks can test and return without a null
// check of their own.
bool isSessionScene(const std::shared_ptr<Scene>& scene)
{
    return scene && !scene->getHostMetadata(SessionNames::sceneKey).empty();
}

// The scene's service, or null for a scene whose scope has none.
std::shared_ptr<details::GameSessionService> serviceOf(const std::shared_ptr<Scene>& scene)
{
    try {
        return scene->dependencyResolver().resolve<details::GameSessionService>();
    } catch (const DependencyResolutionException&) {
        return nullptr;
    }
}

// The session is registered in the client's builder but looked up through the scene's resolver.
// Unlike serviceOf, a failed lookup is not caught here and reaches the caller.
std::shared_ptr<details::GameSession_Impl> sessionOf(const std::shared_ptr<Scene>& scene)
{
    return scene->dependencyResolver().resolve<details::GameSession_Impl>();
}

}  // namespace

PluginDescription GameSessionsPlugin::getDescription() { return {SessionNames::pluginName, SessionNames::pluginVersion}; }

void GameSessionsPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    builder
        .registerDependency<details::GameSession_Impl>([](const DependencyScope& scope) {
            return std::make_shared<details::GameSession_Impl>(scope.resolve<ILogger>(), scope.resolve<ITokenHandler>(),
                                                               scope.resolve<IActionDispatcher>(),
                                                               scope.resolve<IClient>());
        })
        .as<details::GameSession_Impl>()
        .as<GameSession>()
        .lifetime = Lifetime::Singleton;
}

void GameSessionsPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    if (!isSessionScene(scene)) {
        return;
    }
    builder
        .registerDependency<details::GameSessionService>([](const DependencyScope& scope) {
            // The logger is optional: when none resolves, the pointer stays null and the service
            // is built with it.
            std::shared_ptr<ILogger> logger;
            try {
                logger = scope.resolve<ILogger>();
            } catch (const DependencyResolutionException&) {
            }
            return std::make_shared<details::GameSessionService>(scope.resolve<Scene>(), logger);
        })
        .lifetime = Lifetime::Singleton;
}

void GameSessionsPlugin::sceneCreated(std::shared_ptr<Scene> scene)
{
    if (!isSessionScene(scene)) {
        return;
    }
    // Resolved directly rather than through serviceOf, so a session scene without its service
    // fails here with an exception. The routes are added before the session hears of the scene.
    scene->dependencyResolver().resolve<details::GameSessionService>()->registerRoutes();
    sessionOf(scene)->onSceneCreated(scene);
}

void GameSessionsPlugin::sceneConnecting(std::shared_ptr<Scene> scene)
{
    if (isSessionScene(scene)) {
        sessionOf(scene)->onSceneConnecting(scene);
    }
}

void GameSessionsPlugin::sceneDisconnecting(std::shared_ptr<Scene> scene)
{
    if (!isSessionScene(scene)) {
        return;
    }
    // Looked up before the session is touched: a scene without the service leaves the session's
    // state as it was.
    std::shared_ptr<details::GameSessionService> service = serviceOf(scene);
    if (!service) {
        return;
    }
    std::shared_ptr<details::GameSession_Impl> session = sessionOf(scene);
    session->dropContainerOf(scene);
    session->onSceneDisconnecting(scene);
    service->onSceneDisconnecting();
}

void GameSessionsPlugin::sceneDisconnected(std::shared_ptr<Scene> scene, std::string reason)
{
    if (isSessionScene(scene) && serviceOf(scene)) {
        sessionOf(scene)->onSceneDisconnected(reason);
    }
}

}  // namespace Galewind::GameSessions
