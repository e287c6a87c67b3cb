// The spectate plugin: a SpectateService on every scene whose host offers spectating.
#pragma once

#include "scenes/Plugin.h"

namespace Galewind::Spectate {

class SpectatePlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void sceneCreated(std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::Spectate
