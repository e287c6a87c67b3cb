// The game-version check: the client's version goes with every login, a refusal for a bad
// version becomes BadVersionException, and one scene at a time tells the current game and server
// versions.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Event.h"
#include "plugins/users/Users.h"
#include "scenes/Plugin.h"

namespace Galewind {
class ILogger;
class Scene;
}

namespace Galewind::GameVersion {

// The key of the client's version in the configuration's additional parameters and in the login.
inline constexpr const char* clientVersionKey = "gameVersion.clientVersion";
// A scene host's metadata key that declares the service.
inline constexpr const char* metadataKey = "galewind.gameVersion";

class BadVersionException : public std::exception {
public:
    explicit BadVersionException(std::string serverVersion);
    const char* what() const noexcept override { return _message.c_str(); }
    const std::string& serverVersion() const { return _serverVersion; }

private:
    std::string _serverVersion;
    std::string _message;
};

// The version a bad-version refusal names: none when `failure` holds no "badGameVersion"; else the
// value of "serverVersion=" in the query after it (empty when there is none).
std::optional<std::string> expectedVersionOf(const std::string& failure);

namespace detail {

class AuthEventHandler : public Users::IAuthenticationEventHandler {
public:
    explicit AuthEventHandler(std::shared_ptr<Configuration> configuration);
    pplx::task<void> retrieveCredentials(Users::CredentialsContext& context) override;
    void onLoginFailed(Users::LoginFailedContext& context) override;

private:
    std::shared_ptr<Configuration> _configuration;
};

// The two update routes of one scene; each text goes to its callback. The routes hold the
// callbacks weakly, so an update after the service is gone is read and dropped.
class GameVersionService {
public:
    struct Callbacks {
        std::function<void(const std::string&)> onGameVersionUpdate;
        std::function<void(const std::string&)> onServerVersionUpdate;
    };

    // Registers "gameVersion.update" and "serverVersion.update"; the scene must be disconnected.
    explicit GameVersionService(const std::shared_ptr<Scene>& scene);
    // Set before the scene connects.
    Callbacks& callbacks() { return *_callbacks; }

private:
    std::shared_ptr<Callbacks> _callbacks = std::make_shared<Callbacks>();
};

}  // namespace detail

class GameVersionApi : public std::enable_shared_from_this<GameVersionApi> {
public:
    explicit GameVersionApi(std::shared_ptr<ILogger> logger);

    // Takes the scene while no other lives; a second one is ignored with a warning.
    void sceneCreated(const std::shared_ptr<Scene>& scene);
    // "unknown" until the first update. Not to be called from a gameVersionUpdated handler.
    std::string gameVersion();

    Event<std::string> gameVersionUpdated;
    Event<std::string> serverVersionUpdated;

private:
    std::shared_ptr<ILogger> _logger;
    std::string _gameVersion = "unknown";
    std::mutex _mutex;
    std::weak_ptr<Scene> _scene;
};

class GameVersionPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void sceneCreated(std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::GameVersion
