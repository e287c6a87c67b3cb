// The storefront plugin: registers its settings, its service object, its sign-in hook and the
// scene services of the backend's storefront scene and of party scenes, and starts the service
// object once the client is initialised.
#pragma once

#include "scenes/Plugin.h"

namespace Galewind::Steam {

class SteamPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void clientInitialized(std::shared_ptr<IClient> client) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::Steam
