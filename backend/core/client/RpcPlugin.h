// The plugin that carries remote procedure calls on scenes; the configuration adds it first.
#pragma once

#include "scenes/Plugin.h"

namespace Galewind {

class RpcPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
};

}  // namespace Galewind
