/*
 * Reads the plugin's flags and its start-up lobby from a map of text parameters. The flags are set
 * at construction; the lobby text can later be taken away, so its readers share a mutex.
 */
#include <mutex>
#include <string>

#include "client/Configuration.h"
#include "plugins/steam/Steam.h"

namespace Galewind::Steam {

namespace {

bool flagOf(const std::unordered_map<std::string, std::string>& parameters, const std::string& key)
{
    auto found = parameters.find(key);
    // A missing key counts as on, and so does any other text, such as "False" or "0".
    return found == parameters.end() || found->second != "false";
}

std::unordered_map<std::string, std::string> parametersOf(const Configuration& configuration)
{
    return {configuration.additionalParameters.begin(), configuration.additionalParameters.end()};
}

}  // namespace

// The temporary map lives until the delegated constructor has finished reading it.
SteamConfiguration::SteamConfiguration(const Configuration& configuration) : SteamConfiguration(parametersOf(configuration))
{
}

SteamConfiguration::SteamConfiguration(const std::unordered_map<std::string, std::string>& parameters)
    : authenticationEnabled(flagOf(parameters, "steam.authentication.enabled")),
      steamApiInitialize(flagOf(parameters, "steam.steamApi.initialize")),
      steamApiRunCallbacks(flagOf(parameters, "steam.steamApi.runCallbacks"))
{
    auto found = parameters.find("steam.connectLobby");
    if (found != parameters.end()) {
        _connectLobby = found->second;
    }
}

std::string SteamConfiguration::connectLobby() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _connectLobby;
}

std::string SteamConfiguration::takeConnectLobby()
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::string value;
    // Swapping under one lock gives the text to a single caller; later calls get an empty string.
    value.swap(_connectLobby);
    return value;
}

}  // namespace Galewind::Steam
