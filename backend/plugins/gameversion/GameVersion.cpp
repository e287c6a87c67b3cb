/*
 * Sends the client's version with each login and relays the versions that a scene's host
 * announces. On the login side, AuthEventHandler copies the version from the configuration and
 * turns a bad-version refusal into an exception. On the scene side, GameVersionService receives
 * the updates and passes them through its callbacks to the client-wide GameVersionApi, which
 * raises its events. The API fills those callbacks in sceneCreated, after the service has been
 * registered for the scene.
 */
#include "GameVersion.h"

#include "client/Configuration.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "scenes/Scene.h"

namespace Galewind::GameVersion {

namespace detail {

AuthEventHandler::AuthEventHandler(std::shared_ptr<Configuration> configuration)
    : _configuration(std::move(configuration))
{
}

// Works synchronously and returns a finished task. A missing entry does not fail the login: it
// only leaves the version out of the parameters and logs a warning.
pplx::task<void> AuthEventHandler::retrieveCredentials(Users::CredentialsContext& context)
{
    const auto& additional = _configuration->additionalParameters;
    const auto entry = additional.find(clientVersionKey);
    // A configuration without a logger falls back to the null logger, so the calls below need no
    // check.
    const std::shared_ptr<ILogger> logger = _configuration->logger ? _configuration->logger : NullLogger::instance();
    if (entry != additional.end()) {
        // Assignment through operator[] replaces a value already stored under this key.
        context.authParameters->parameters[clientVersionKey] = entry->second;
        logger->log(LogLevel::Trace, "GameVersion",
                    std::string("'") + clientVersionKey + "' is set to '" + entry->second + "'", "");
    } else {
        logger->log(LogLevel::Warn, "GameVersion",
                    std::string("Entry '") + clientVersionKey +
                        "' was not found in Configuration::additionalParameters. You should set this value to the "
                        "game client's version if server - side version checking is enabled.",
                    "");
    }
    return pplx::task_from_result();
}

void AuthEventHandler::onLoginFailed(Users::LoginFailedContext& context)
{
    // The test is whether a refusal was recognised, not whether it names a version: an optional
    // holding an empty string is still true, so the exception is then set with an empty version.
    // Other failures leave the context as it was.
    if (std::optional<std::string> version = expectedVersionOf(context.errorMessage)) {
        context.exception = std::make_exception_ptr(BadVersionException(*version));
    }
}

namespace {

using Callback = std::function<void(const std::string&)> GameVersionService::Callbacks::*;

// Reads the one text an update carries (a payload of another kind throws, and the route drops
// it), then hands it to the callback when one is set.
std::function<void(std::shared_ptr<ScenePacket>)> textRoute(std::weak_ptr<GameVersionService::Callbacks> callbacks,
                                                            Callback callback)
{
    return [callbacks, callback](std::shared_ptr<ScenePacket> packet) {
        const std::string text = Serializer::deserialize<std::string>(packet->stream);
        if (auto alive = callbacks.lock()) {
            // An unset callback is an empty std::function, and calling one would throw, so the
            // text is dropped instead.
            if (const auto& handler = (*alive).*callback) {
                handler(text);
            }
        }
    };
}

}  // namespace

GameVersionService::GameVersionService(const std::shared_ptr<Scene>& scene)
{
    // _callbacks is created by its member initializer, so it already exists here. The route reads
    // the callback at each packet, not at registration, which lets the API fill it in after the
    // constructor returns.
    scene->addRoute("gameVersion.update", textRoute(_callbacks, &Callbacks::onGameVersionUpdate),
                    MessageOriginFilter::Host, {});
    scene->addRoute("serverVersion.update", textRoute(_callbacks, &Callbacks::onServerVersionUpdate),
                    MessageOriginFilter::Host, {});
}

}  // namespace detail

GameVersionApi::GameVersionApi(std::shared_ptr<ILogger> logger) : _logger(std::move(logger)) {}

void GameVersionApi::sceneCreated(const std::shared_ptr<Scene>& scene)
{
    // The scene is held weakly, so once it is destroyed the lock fails and a later scene can take
    // its place. An ignored scene keeps its service, but its callbacks stay empty and its updates
    // are dropped.
    if (auto current = _scene.lock()) {
        _logger->log(LogLevel::Warn, "GameVersionApi::sceneCreated",
                     "GameVersion supports only a single scene. Current scene: " + current->id() +
                         ", new scene: " + scene->id() + ". Ignoring the new scene.",
                     "");
        return;
    }
    _scene = scene;
    auto service = scene->dependencyResolver().resolve<detail::GameVersionService>();
    // The callbacks capture the API weakly, so the service does not keep it alive. This needs the
    // API to be owned by a shared_ptr, as the plugin's registration makes it.
    std::weak_ptr<GameVersionApi> weakSelf = weak_from_this();
    service->callbacks().onGameVersionUpdate = [weakSelf](const std::string& version) {
        if (auto self = weakSelf.lock()) {
            // The lock is held while the event is raised as well as for the store. The mutex is
            // not recursive, so a handler must take the version from its argument.
            std::lock_guard<std::mutex> lock(self->_mutex);
            self->_gameVersion = version;
            self->gameVersionUpdated(version);
        }
    };
    // The server version is not stored: a subscriber that comes after an update has to wait for
    // the next one.
    service->callbacks().onServerVersionUpdate = [weakSelf](const std::string& version) {
        if (auto self = weakSelf.lock()) {
            self->serverVersionUpdated(version);
        }
    };
}

std::string GameVersionApi::gameVersion()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _gameVersion;
}

PluginDescription GameVersionPlugin::getDescription()
{
    return {"GameVersion", "1.0.0"};
}

void GameVersionPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    builder
        .registerDependency<GameVersionApi>(
            [](const DependencyScope& scope) { return std::make_shared<GameVersionApi>(scope.resolve<ILogger>()); })
        .lifetime = Lifetime::Singleton;
    builder
        .registerDependency<detail::AuthEventHandler>([](const DependencyScope& scope) {
            return std::make_shared<detail::AuthEventHandler>(scope.resolve<Configuration>());
        })
        .as<Users::IAuthenticationEventHandler>();
}

void GameVersionPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    // The same test guards sceneCreated, whose call into the API resolves this service. Change
    // both together, or a scene could reach that call without a service.
    if (scene->getHostMetadata(metadataKey).empty()) {
        return;
    }
    builder
        .registerDependency<detail::GameVersionService>([](const DependencyScope& scope) {
            return std::make_shared<detail::GameVersionService>(scope.resolve<Scene>());
        })
        .lifetime = Lifetime::Singleton;
}

void GameVersionPlugin::sceneCreated(std::shared_ptr<Scene> scene)
{
    if (scene->getHostMetadata(metadataKey).empty()) {
        return;
    }
    scene->dependencyResolver().resolve<GameVersionApi>()->sceneCreated(scene);
}

}  // namespace Galewind::GameVersion
