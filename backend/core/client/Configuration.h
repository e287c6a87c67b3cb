// The record a backend client is made from. Filled once before the client exists, read-only after.
// The services left empty (dispatcher, logger, scheduler, factories) and the RPC plugin are the
// client's defaults, which IClient::create puts here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Galewind {

class DependencyScope;
class IActionDispatcher;
class ILogger;
class IPacketDispatcher;
class IPlugin;
class IScheduler;
class ITransport;

class Configuration {
public:
    Configuration(const std::string& endpoint, const std::string& account, const std::string& application,
                  const char* headersVersion);
    static std::shared_ptr<Configuration> create(const std::string& endpoint, const std::string& account,
                                                 const std::string& application, const char* headersVersion);
    // Releases everything it holds except the plugins, which belong to the client.
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // The client calls the plugins' hooks in the order they were added (the RPC plugin, which the
    // client adds, first).
    void addPlugin(IPlugin* plugin);
    void addServerEndpoint(const std::string& endpoint);

    std::string account;
    std::string application;
    uint16_t maxPeers = 10;
    uint16_t localPort = 0;
    bool reservedFlag = true;      // read by nothing here
    int32_t reservedNumber = 0;    // read by nothing here
    uint16_t tunnelServerPort = 7777;
    std::vector<std::string> p2pLocalAddresses;
    uint32_t p2pLocalPort = 0;
    bool p2pUseTransportAddresses = true;
    std::string serverEndpointOverride;
    std::shared_ptr<IActionDispatcher> actionDispatcher;  // default SameThreadActionDispatcher
    bool synchronisedClock = true;
    int32_t synchronisedClockInterval = 5000;  // milliseconds
    int32_t endpointSelectionMode = 0;         // 0 given order, 1 random order
    std::shared_ptr<ILogger> logger;  // default NullLogger
    int64_t connectionTimeout = 5000;  // milliseconds
    bool validateCertificates = true;
    bool encryptionEnabled = false;
    uint16_t tunnelClientPort = 0;
    bool tunnelUseIpv6 = false;
    bool useClusterEndpoints = true;
    std::map<std::string, std::string> additionalParameters;
    std::map<std::string, std::string> tokenRequestHeaders;
    std::vector<std::string> reservedTexts;  // read by nothing here
    // DefaultPacketDispatcher by default.
    std::function<std::shared_ptr<IPacketDispatcher>(const DependencyScope&)> packetDispatcherFactory;
    // Makes the reliable-UDP transport (RakNetTransport by default).
    std::function<std::shared_ptr<ITransport>(const DependencyScope&)> transportFactory;
    std::vector<IPlugin*> plugins;
    std::vector<std::string> serverEndpoints;
    std::shared_ptr<IScheduler> scheduler;  // default DefaultScheduler
    const char* headersVersion = nullptr;
};

}  // namespace Galewind
