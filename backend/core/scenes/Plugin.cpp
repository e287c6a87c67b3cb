/*
 * Holds a plugin's name and version and joins them for display, as in "RPC(1.0.0)".
 */
#include "scenes/Plugin.h"

namespace Galewind {

PluginDescription::PluginDescription(std::string name, std::string version)
    : name(std::move(name)), version(std::move(version))
{
}

std::string PluginDescription::displayText() const { return name + "(" + version + ")"; }

}  // namespace Galewind
