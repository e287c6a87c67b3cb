// The game-session plugin: one GameSession for the client, a GameSessionService on every scene
// whose host names itself a game session, and the session's scene events.
#pragma once

#include "scenes/Plugin.h"

namespace Galewind::GameSessions {

class GameSessionsPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void sceneCreated(std::shared_ptr<Scene> scene) override;
    void sceneConnecting(std::shared_ptr<Scene> scene) override;
    void sceneDisconnecting(std::shared_ptr<Scene> scene) override;
    void sceneDisconnected(std::shared_ptr<Scene> scene, std::string reason) override;
    using IPlugin::sceneDisconnected;
};

}  // namespace Galewind::GameSessions
