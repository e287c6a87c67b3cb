// The plugin that carries remote procedure calls on scenes; the client puts it first in its
// configuration, so its hooks run before those of the service plugins. A scene whose host
// announces RPC support (host metadata "galewind.plugins.rpc" = "1.1.0") gets one RpcService and
// the four reply routes; any other scene gets neither.
#pragma once

#include "scenes/Plugin.h"

namespace Galewind {

class RpcPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void sceneCreated(std::shared_ptr<Scene> scene) override;
    void sceneDisconnected(std::shared_ptr<Scene> scene, std::string reason) override;
    using IPlugin::sceneDisconnected;
};

}  // namespace Galewind
