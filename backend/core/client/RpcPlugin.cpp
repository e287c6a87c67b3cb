/*
 * Gives the name and version the RPC plugin reports.
 */
#include "client/RpcPlugin.h"

namespace Galewind {

PluginDescription RpcPlugin::getDescription() { return PluginDescription("RPC", "1.0.0"); }

}  // namespace Galewind
