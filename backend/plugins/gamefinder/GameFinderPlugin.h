// The matchmaking plugin: GameFinder_Impl for the client (as GameFinderApi), a GameFinderService
// on every scene whose host names itself a game finder.
#pragma once

#include "scenes/Plugin.h"

namespace Galewind::GameFinder {

class GameFinderPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void clientInitialized(std::shared_ptr<IClient> client) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void sceneCreated(std::shared_ptr<Scene> scene) override;
    void sceneDisconnecting(std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::GameFinder
