// The Party plugin: the client's party protocol revisions in its metadata, the party interface and
// the platform support of the client's scope, and the party and management services of the scenes
// whose host announces them.
#pragma once

#include "scenes/Plugin.h"

namespace Galewind::Party {

class PartyPlugin : public IPlugin {
public:
    static constexpr const char* pluginName = "Party";
    static constexpr const char* pluginRevision = "2020-08-21.1";

    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void clientInitialized(std::shared_ptr<IClient> client) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void sceneCreated(std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::Party
